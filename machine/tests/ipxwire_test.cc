/*
 * Checks the IPX, SPX and SAP encoders and decoders against packets written out by hand, so that a
 * mistake made alike in both directions cannot cancel itself out. Decoded fields are compared one
 * by one, then encoded again and compared with the original bytes. The length rules are tested at
 * their borders, since the decoders are given a received size and a length field that may
 * disagree.
 */
#include "machine/ipxwire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An SPX data packet of 5 data bytes, written out byte by byte from the header layouts.
const uint8_t kSpxPacket[] = {0xFF, 0xFF,                          // checksum
                              0x00, 0x2F,                          // length 47
                              0x00,                                // transport control
                              0x05,                                // packet type SPX
                              0x00, 0x00, 0x1A, 0x2B,              // destination network
                              0x00, 0x00, 0x1B, 0x2C, 0x3D, 0x4E,  // destination node
                              0x10, 0x90,                          // destination socket
                              0x00, 0x00, 0x00, 0x01,              // source network
                              0x00, 0x00, 0x7F, 0x00, 0x00, 0x01,  // source node
                              0x40, 0x01,                          // source socket
                              0x10,        // connection control: end of message
                              0xFE,        // datastream type
                              0x20, 0x01,  // source connection
                              0x12, 0x34,  // destination connection
                              0x00, 0x07,  // sequence
                              0x00, 0x03,  // acknowledge
                              0x00, 0x09,  // allocation
                              'h',  'e',  'l',  'l',  'o'};

TEST(IpxWire, SpxPacketGoldenBytes) {
  IpxHeader ipx{};
  SpxHeader spx{};
  // The length field and the array agree: 42 bytes of headers and 5 of data make 47, or 0x2F.
  ASSERT_TRUE(SpxDecodePacket(kSpxPacket, sizeof(kSpxPacket), &ipx, &spx));
  EXPECT_EQ(ipx.checksum, 0xFFFF);
  EXPECT_EQ(ipx.length, 47);
  EXPECT_EQ(ipx.packet_type, kIpxPacketTypeSpx);
  const uint8_t net[4] = {0, 0, 0x1A, 0x2B};
  const uint8_t node[6] = {0, 0, 0x1B, 0x2C, 0x3D, 0x4E};
  EXPECT_EQ(std::memcmp(ipx.destination.network, net, 4), 0);
  EXPECT_EQ(std::memcmp(ipx.destination.node, node, 6), 0);
  EXPECT_EQ(ipx.destination.socket, kIpxSocketZra);
  EXPECT_EQ(ipx.source.socket, 0x4001);
  EXPECT_EQ(spx.connection_control, 0x10);
  EXPECT_EQ(spx.datastream_type, kSpxEndOfConnection);
  EXPECT_EQ(spx.source_connection, 0x2001);
  EXPECT_EQ(spx.destination_connection, 0x1234);
  EXPECT_EQ(spx.sequence, 7);
  EXPECT_EQ(spx.acknowledge, 3);
  EXPECT_EQ(spx.allocation, 9);

  // The array starts uninitialised and the data is put in by hand, so the comparison holds only if
  // the two encoders fill in the 42 header bytes between them.
  uint8_t out[sizeof(kSpxPacket)];
  std::memcpy(out + kSpxPacketHeaderSize, "hello", 5);
  IpxEncodeHeader(ipx, out);
  SpxEncodeHeader(spx, out + kIpxHeaderSize);
  EXPECT_EQ(std::memcmp(out, kSpxPacket, sizeof(out)), 0);
}

TEST(IpxWire, HeaderLengthsAreChecked) {
  // A packet is accepted when its length field covers the header and does not exceed the bytes
  // received. The minimum is 30 for IPX and 42 for SPX, so a length of 41 passes the first decoder
  // and fails the second.
  struct Case {
    size_t received;
    uint16_t length_field;
    bool ipx, spx;
  } cases[] = {
      {29, 30, false, false},  // shorter than the header
      {47, 29, false, false},  // a length below the header
      {47, 48, false, false},  // a length beyond what arrived
      {47, 41, true, false},   // an IPX packet, too short for SPX
      {47, 42, true, true},   {47, 47, true, true},
  };
  for (const Case& c : cases) {
    // The full 47 bytes are there in each case; the received size is just what the decoder is
    // told.
    std::vector<uint8_t> p(kSpxPacket, kSpxPacket + sizeof(kSpxPacket));
    p[2] = static_cast<uint8_t>(c.length_field >> 8);
    p[3] = static_cast<uint8_t>(c.length_field);
    IpxHeader ipx{};
    SpxHeader spx{};
    EXPECT_EQ(IpxDecodeHeader(p.data(), c.received, &ipx), c.ipx)
        << c.received << " " << c.length_field;
    EXPECT_EQ(SpxDecodePacket(p.data(), c.received, &ipx, &spx), c.spx)
        << c.received << " " << c.length_field;
  }
  IpxHeader h{};
  // A null packet is refused even though the size given would be enough for a header.
  EXPECT_FALSE(IpxDecodeHeader(nullptr, 30, &h));
}

TEST(IpxWire, SapGoldenBytes) {
  uint8_t query[kSapQuerySize];
  SapEncodeQuery({kSapNearestQuery, 0x083D}, query);
  const uint8_t kQuery[] = {0x00, 0x03, 0x08, 0x3D};
  EXPECT_EQ(std::memcmp(query, kQuery, 4), 0);
  SapQuery q{};
  ASSERT_TRUE(SapDecodeQuery(kQuery, 4, &q));
  EXPECT_EQ(q.query_type, 3);
  EXPECT_EQ(q.server_type, 0x083D);
  // One byte less than the four of a query is too short.
  EXPECT_FALSE(SapDecodeQuery(kQuery, 3, &q));

  // The name takes 48 bytes from offset 4, and the rest of the array is zero, which pads it.
  uint8_t answer[kSapAnswerSize] = {0x00, 0x04, 0x08, 0x3D, 'B', 'R', 'O', 'W', 'S', 'E', 'R'};
  const uint8_t tail[] = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x7F,
                          0x00, 0x00, 0x02, 0x85, 0xBA, 0x00, 0x01};
  // The address starts at 4 + 48 = 52 and takes 12 bytes: network, node and socket. The hop count
  // fills the last two, which makes 66.
  std::memcpy(answer + 52, tail, sizeof(tail));
  SapAnswer a{};
  EXPECT_FALSE(SapDecodeAnswer(answer, 65, &a));
  ASSERT_TRUE(SapDecodeAnswer(answer, 66, &a));
  EXPECT_EQ(a.response_type, kSapNearestAnswer);
  EXPECT_EQ(a.server_type, 0x083D);
  EXPECT_STREQ(a.name, "BROWSER");
  EXPECT_EQ(a.address.node[5], 0x02);
  EXPECT_EQ(a.address.socket, kIpxSocketBrowser);
  EXPECT_EQ(a.hops, 1);
  // This array is not cleared first, so the comparison also shows that the encoder writes the
  // zeros behind the name.
  uint8_t again[kSapAnswerSize];
  SapEncodeAnswer(a, again);
  EXPECT_EQ(std::memcmp(again, answer, sizeof(answer)), 0);
}

}  // namespace
