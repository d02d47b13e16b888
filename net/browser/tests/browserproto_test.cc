// The browser datagrams, byte for byte as the tables lay them out.
#include "net/browserproto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The 28-byte header with a zero sender field.
Bytes Header(uint16_t length, uint8_t version, uint8_t command) {
  // The array below fills only bytes 0 to 7, so bytes 8 to 27 stay zero as the 20-byte sender
  // field. A test that expects a sender writes its address over them afterwards.
  Bytes b(28, 0);
  // The length goes low byte first: 38 becomes 0x26, 0x00. The same order applies to the two magic
  // words that close these eight bytes.
  const uint8_t head[] = {static_cast<uint8_t>(length),
                          static_cast<uint8_t>(length >> 8),
                          version,
                          command,
                          0x02,
                          0xFD,
                          0xA8,
                          0xE3};
  std::memcpy(b.data(), head, sizeof head);
  return b;
}

// Copying exactly n bytes lets one vector comparison check both the length an encoder reported and
// the content it wrote.
Bytes Out(const uint8_t* p, uint16_t n) {
  return Bytes(p, p + n);
}

// All encoders share one buffer and one length, so each call is an ASSERT: after a failed encode
// the comparison would look at what the previous call left behind.
TEST(BrowserFormat, RequestsAreLaidOutAsTheTablesSay) {
  uint8_t out[256];
  uint16_t n = 0;

  ASSERT_TRUE(BrowserEncodeLocateMaster({0x0003}, out, sizeof(out), &n));
  // 28 header bytes plus one word of flags give 30; the length word counts the header too.
  Bytes want = Header(30, 1, 0x30);
  want.insert(want.end(), {0x03, 0x00});
  EXPECT_EQ(Out(out, n), want);

  ASSERT_TRUE(BrowserEncodeMasterCheck(out, sizeof(out), &n));
  want = Header(32, 1, 0x36);
  want.insert(want.end(), {0, 0, 0, 0});
  EXPECT_EQ(Out(out, n), want);

  ASSERT_TRUE(BrowserEncodeEnumerate({BRWENUM_APPLICATIONS, 2}, out, sizeof(out), &n));
  // The body is 8 bytes, so 28 + 8 = 36. The kind comes first as the word 33, then the 2 from the
  // request, each low byte first.
  want = Header(36, 1, 0x32);
  want.insert(want.end(), {33, 0, 2, 0, 0, 0, 0, 0});
  EXPECT_EQ(Out(out, n), want);

  ASSERT_TRUE(BrowserEncodeWake(nullptr, out, sizeof(out), &n));
  // With no argument the 26 bytes after the header are expected as zeros, 28 + 26 = 54.
  want = Header(54, 1, 0x01);
  want.resize(54, 0);
  EXPECT_EQ(Out(out, n), want);

  // Name query: name at 38, payload (1, 4, client name) right after the name's terminator.
  const uint8_t payload[] = {1, 0, 4, 0, 'P', 'C', 0};
  ASSERT_TRUE(BrowserEncodeNameQuery({"SRV", 3, BRWQUERY_ALTERNATE_ADDRESS, payload, 7}, out,
                                     sizeof(out), &n));
  // The name starts at 38, after the header and five words. Three letters, the terminator and 7
  // payload bytes bring the total to 49. Name queries and their replies carry version 2, the other
  // datagrams here version 1.
  want = Header(38 + 3 + 1 + 7, 2, 0x34);
  // The second word, 11, counts the name with its terminator and the payload, 4 + 7. The third is
  // the payload's offset, 38 + 4 = 42.
  want.insert(want.end(),
              {38, 0, 11, 0, 42, 0, 0, 0, 0, 0, 'S', 'R', 'V', 0, 1, 0, 4, 0, 'P', 'C', 0});
  EXPECT_EQ(Out(out, n), want);

  // Without a payload its offset is 0.
  ASSERT_TRUE(BrowserEncodeNameQuery({"A", 1, BRWQUERY_ADDRESS, nullptr, 0}, out, sizeof(out), &n));
  want = Header(40, 2, 0x34);
  // Here the second word is 2, just the letter and its terminator.
  want.insert(want.end(), {38, 0, 2, 0, 0, 0, 0, 0, 0, 0, 'A', 0});
  EXPECT_EQ(Out(out, n), want);
}

TEST(BrowserFormat, RepliesAndAddressesAreLaidOutAsTheTablesSay) {
  uint8_t out[256];
  uint16_t n = 0;
  // 10.0.0.9 port 1604 (0x0644): family 2, port and address in network order, 12 zeros.
  const BrowserAddress ip = BrowserIpAddress(0x0A000009, 1604);
  const Bytes ip_bytes = {2, 0, 0x06, 0x44, 10, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  uint8_t raw[20];
  BrowserPutAddress(raw, ip);
  EXPECT_EQ(Out(raw, 20), ip_bytes);

  // The same address serves as sender and as body, so the expected bytes hold it twice, at 8 and
  // at 28, and the length is 28 + 20 = 48.
  ASSERT_TRUE(BrowserEncodeLocateMasterReply(&ip, {ip}, out, sizeof(out), &n));
  Bytes want = Header(48, 1, 0x31);
  std::copy(ip_bytes.begin(), ip_bytes.end(), want.begin() + 8);  // a filled sender field
  want.insert(want.end(), ip_bytes.begin(), ip_bytes.end());
  EXPECT_EQ(Out(out, n), want);

  ASSERT_TRUE(BrowserEncodeError(nullptr, {14}, out, sizeof(out), &n));
  want = Header(30, 1, 0x3A);
  want.insert(want.end(), {14, 0});
  EXPECT_EQ(Out(out, n), want);

  const uint8_t data[] = {9, 9, 9, 9, 'x'};
  ASSERT_TRUE(BrowserEncodeNameQueryReply(nullptr, data, 5, out, sizeof(out), &n));
  // Three words precede the data, which puts it at 28 + 6 = 34; its length 5 and that offset are
  // the second and third words.
  want = Header(39, 2, 0x35);
  want.insert(want.end(), {0, 0, 5, 0, 34, 0, 9, 9, 9, 9, 'x'});
  EXPECT_EQ(Out(out, n), want);

  const uint8_t names[] = {'A', 0};
  ASSERT_TRUE(BrowserEncodeEnumerateReply(nullptr, 1, {3, 1, 0, names, 2}, out, sizeof(out), &n));
  // The names begin at 28 + 8 = 36, the value of the last of the four words. Their size has no
  // word of its own and shows only in the total of 38.
  want = Header(38, 1, 0x33);
  want.insert(want.end(), {3, 0, 1, 0, 0, 0, 36, 0, 'A', 0});
  EXPECT_EQ(Out(out, n), want);
}

TEST(BrowserFormat, HeaderChecksLengthWordAndBothMagicWords) {
  uint8_t good[30];
  uint16_t n = 0;
  ASSERT_TRUE(BrowserEncodeError(nullptr, {5}, good, sizeof(good), &n));
  BrowserPacketHeader h;
  // The untouched datagram must decode first; only then can a rejection below be put down to the
  // one changed byte.
  ASSERT_TRUE(BrowserDecodeHeader(good, 30, &h));
  EXPECT_EQ(h.command, BRWCMD_ERROR);
  EXPECT_EQ(h.version, 1);

  // Each case overwrites one byte at an offset and states how many bytes are said to have been
  // received. In the 27-byte case the length word agrees with the size, so the refusal has to come
  // from the datagram being shorter than a header.
  struct Case {
    const char* what;
    int offset;
    uint8_t value;
    uint16_t received;
  } cases[] = {
      {"length word one above the size", 0, 31, 30},
      {"length word one below the size", 0, 29, 30},
      {"length word 27 on 27 bytes", 0, 27, 27},
      {"first magic word", 4, 0x03, 30},
      {"second magic word", 7, 0xE4, 30},
  };
  for (const Case& c : cases) {
    uint8_t d[30];
    // A fresh copy for each case keeps one case's damage out of the next.
    std::memcpy(d, good, sizeof(d));
    d[c.offset] = c.value;
    EXPECT_FALSE(BrowserDecodeHeader(d, c.received, &h)) << c.what;
  }
}

TEST(BrowserFormat, BodyDecodersKeepOffsetsInsideTheDatagram) {
  uint8_t d[128];
  uint16_t n = 0;
  // The datagram is 42 bytes long: the name sits at 38 to 40 and its terminator at 41, the very
  // last byte. Dropping one byte therefore loses the terminator.
  ASSERT_TRUE(BrowserEncodeNameQuery({"SRV", 3, 2, nullptr, 0}, d, sizeof(d), &n));
  BrowserNameQuery q;
  ASSERT_TRUE(BrowserDecodeNameQuery(d, n, &q));
  EXPECT_EQ(std::string(q.name, q.name_length), "SRV");
  EXPECT_EQ(q.payload_length, 0);
  // The name without its terminator inside the datagram.
  EXPECT_FALSE(BrowserDecodeNameQuery(d, n - 1, &q));
  // A name offset beyond the datagram, or into the header.
  d[28] = 200;
  // Byte 28 is the low byte of the name offset, normally 38.
  EXPECT_FALSE(BrowserDecodeNameQuery(d, n, &q));
  d[28] = 10;
  EXPECT_FALSE(BrowserDecodeNameQuery(d, n, &q));

  // A reply whose data run past the datagram hands on only what lies inside it.
  const uint8_t data[24] = {};
  // The reply is 28 + 6 + 24 = 58 bytes. A claimed length of 200 from offset 34 would end at 234,
  // so the decoder cuts it to 58 - 34 = 24.
  ASSERT_TRUE(BrowserEncodeNameQueryReply(nullptr, data, 24, d, sizeof(d), &n));
  d[30] = 200;  // data length word far beyond
  BrowserNameQueryReply r;
  ASSERT_TRUE(BrowserDecodeNameQueryReply(d, n, &r));
  EXPECT_EQ(r.data_in_datagram, 24);
  d[32] = 250;  // data offset beyond the datagram
  // A bad data offset does not fail the decode; it yields a null data pointer, which a caller has
  // to test before reading.
  ASSERT_TRUE(BrowserDecodeNameQueryReply(d, n, &r));
  EXPECT_EQ(r.data, nullptr);

  BrowserLocateMasterReply lm;
  // One byte short of the full 28 + 20 = 48; the error datagram below is likewise one short of 28
  // + 2 = 30.
  EXPECT_FALSE(BrowserDecodeLocateMasterReply(d, 47, &lm));
  BrowserError e;
  EXPECT_FALSE(BrowserDecodeError(d, 29, &e));
}

}  // namespace
