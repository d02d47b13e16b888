/*
 * Checks the encoding and decoding of a bindery property request and its reply against fixed
 * bytes. One good request serves as the model: it is encoded, decoded, and then spoiled one byte
 * or one length at a time to see that the decoder refuses it. The encoder reports a refusal as
 * size 0, the decoders as false.
 */
#include "machine/ncpwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Read Property Value of ZRABROWSER's NET_ADDRESS, segment 1, byte by byte from the request's
// fragments.
const std::vector<uint8_t> kRequest = {0x00, 0x1B,  // the rest of the request: 10 + 11 + 6 bytes
                                       0x3D,        // subfunction 61
                                       0x08, 0x3D,  // object type 083Dh
                                       0x0A,        // object-name length
                                       'Z',  'R',  'A', 'B', 'R', 'O', 'W', 'S', 'E', 'R',
                                       0x01,  // segment number
                                       0x0B,  // property-name length
                                       'N',  'E',  'T', '_', 'A', 'D', 'D', 'R', 'E', 'S', 'S'};

TEST(NcpWire, PropertyRequestGoldenBytes) {
  uint8_t out[kNcpMaxPropertyRequest];
  // The 29 bytes are the length word and the 27 (1Bh) it counts; the word does not count itself.
  ASSERT_EQ(NcpEncodePropertyRequest(0x083D, "ZRABROWSER", 1, "NET_ADDRESS", out), kRequest.size());
  EXPECT_EQ(std::vector<uint8_t>(out, out + kRequest.size()), kRequest);

  NcpPropertyRequest r{};
  ASSERT_TRUE(NcpDecodePropertyRequest(kRequest.data(), kRequest.size(), &r));
  EXPECT_EQ(r.object_type, 0x083D);
  // The strings are built from the name and its length, not by looking for a NUL.
  EXPECT_EQ(std::string(r.object, r.object_length), "ZRABROWSER");
  EXPECT_EQ(r.segment, 1);
  EXPECT_EQ(std::string(r.property, r.property_length), "NET_ADDRESS");
}

TEST(NcpWire, NamesOutsideTheBinderyLimitsAreNotEncoded) {
  uint8_t out[kNcpMaxPropertyRequest + 8];
  const std::string longest(kNcpMaxObjectName, 'A');
  // The longest name allowed still encodes, and the 11 is the length of NET_ADDRESS. One letter
  // more, just below, gives 0.
  EXPECT_EQ(NcpEncodePropertyRequest(0x083D, longest.c_str(), 1, "NET_ADDRESS", out),
            kNcpPropertyRequestFixed + kNcpMaxObjectName + 11);
  EXPECT_EQ(NcpEncodePropertyRequest(0x083D, (longest + "A").c_str(), 1, "NET_ADDRESS", out), 0u);
  EXPECT_EQ(NcpEncodePropertyRequest(0x083D, "", 1, "NET_ADDRESS", out), 0u);
  EXPECT_EQ(NcpEncodePropertyRequest(0x083D, "X", 1, "", out), 0u);
  // Sixteen characters, one more than a bindery property name may have.
  EXPECT_EQ(NcpEncodePropertyRequest(0x083D, "X", 1, "SIXTEEN_LETTERS!", out), 0u);
}

TEST(NcpWire, MalformedRequestsAreRefused) {
  // One way to spoil the good request: a changed byte, a shorter length, or both.
  struct Case {
    const char* what;
    size_t at;  // a byte changed, or SIZE_MAX for none
    uint8_t value;
    size_t length;  // the bytes given
  };
  const size_t whole = kRequest.size();
  // Offset 1 is the low byte of the length word, 5 the object-name length and 17 the property-name
  // length. In the last row 0Ch claims 12 characters where 11 bytes remain.
  const Case cases[] = {
      {"cut inside the fixed bytes", SIZE_MAX, 0, 7},
      {"cut inside the property name", SIZE_MAX, 0, whole - 1},
      {"length word one too large", 1, 0x1C, whole},
      {"length word one too small", 1, 0x1A, whole},
      {"another subfunction", 2, 0x3C, whole},
      {"object name of length 0", 5, 0x00, whole},
      {"object name past the bytes", 5, 0xF0, whole},
      {"object name longer than a bindery name", 5, kNcpMaxObjectName + 1, whole},
      {"property name of length 0", 17, 0x00, whole},
      {"property name past the bytes", 17, 0x0C, whole},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that changes do not pile up.
    std::vector<uint8_t> bytes = kRequest;
    if (c.at != SIZE_MAX) bytes[c.at] = c.value;
    NcpPropertyRequest r{};
    EXPECT_FALSE(NcpDecodePropertyRequest(bytes.data(), c.length, &r)) << c.what;
  }
  // A byte beyond the request is no part of it.
  std::vector<uint8_t> longer = kRequest;
  longer.push_back(0);
  NcpPropertyRequest r{};
  EXPECT_FALSE(NcpDecodePropertyRequest(longer.data(), longer.size(), &r));
}

TEST(NcpWire, PropertyReplyGoldenBytes) {
  // 128 bytes of value, then the more-segments byte and the flags byte.
  std::vector<uint8_t> reply(130, 0);
  const uint8_t address[12] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                               0x7F, 0x00, 0x00, 0x01, 0x85, 0xBA};
  std::memcpy(reply.data(), address, sizeof(address));
  reply[128] = 0xFF;  // more segments follow
  reply[129] = 0x02;  // property flags
  NcpPropertyReply r{};
  ASSERT_TRUE(NcpDecodePropertyReply(reply.data(), reply.size(), &r));
  EXPECT_EQ(std::memcmp(r.value, address, sizeof(address)), 0);
  EXPECT_EQ(r.more_segments, 0xFF);
  EXPECT_EQ(r.flags, 0x02);
  uint8_t out[kNcpPropertyReplySize];
  NcpEncodePropertyReply(r, out);
  // Encoding the decoded reply must give back all 130 bytes, the zero padding included.
  EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), reply);
  // One byte short is refused outright; a reply is not decoded in part.
  EXPECT_FALSE(NcpDecodePropertyReply(reply.data(), 129, &r));
  EXPECT_FALSE(NcpDecodePropertyReply(reply.data(), 0, &r));
}

}  // namespace
