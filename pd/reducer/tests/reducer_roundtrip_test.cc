// Both ends together: whatever the sender compresses, in buffers of any size and however the
// block stream is cut into chunks, the receiver expands to the same bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "reducer_link.h"

namespace {

using reducertest::Bytes;
using reducertest::Link;
using reducertest::Random;
using reducertest::RandomBytes;
using reducertest::SessionStream;

// The directions as the WinStation driver and the test server set them up: the client's
// compressor (history bits 11) into a server expander of 2^11, the server's compressor (history
// bits = the client's power) into client expanders of 2^10 and 2^15.
struct Direction {
  const char* name;
  uint32_t power, history_bits, expander_power;
  uint16_t out_buf_length;
};
const Direction kDirections[] = {
    {"client to server", 12, 11, 11, 2050},
    {"server to client, power 10", 10, 10, 10, 1026},
    {"server to client, power 15", 15, 15, 15, 2050},
};

TEST(ReducerRoundTrip, RandomPayloadsOfEverySize) {
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    Link link(d.power, d.history_bits, d.expander_power, d.out_buf_length);
    Random random(7);
    Bytes sent;
    const size_t cap = link.payload_capacity();
    for (size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{100}, cap - 1, cap}) {
      SCOPED_TRACE(size);
      // Incompressible bytes go out stored, with the payload unchanged behind the header.
      const Bytes noise = RandomBytes(&random, size);
      const Bytes stored = link.Send(noise);
      ASSERT_EQ(link.status(), STATUS_SUCCESS);
      if (size >= 3) {
        ASSERT_EQ(stored.size(), size + 2);
        EXPECT_EQ(stored[0] | (stored[1] << 8), static_cast<uint16_t>(~size));
        EXPECT_EQ(Bytes(stored.begin() + 2, stored.end()), noise);
      }
      // Bytes of a small alphabet compress into tokens.
      Bytes letters(size);
      for (uint8_t& b : letters) b = static_cast<uint8_t>('a' + random.Below(3));
      const Bytes tokens = link.Send(letters);
      ASSERT_EQ(link.status(), STATUS_SUCCESS);
      EXPECT_LE(tokens.size(), size + 2);
      if (size >= 100) {
        EXPECT_LT(tokens.size(), size * 3 / 4);
      }
      ASSERT_EQ(link.Receive(stored), STATUS_SUCCESS);
      ASSERT_EQ(link.Receive(tokens), STATUS_SUCCESS);
      sent.insert(sent.end(), noise.begin(), noise.end());
      sent.insert(sent.end(), letters.begin(), letters.end());
      ASSERT_EQ(link.received(), sent);
    }
    EXPECT_EQ(link.compressor().read_position, sent.size());
    EXPECT_EQ(link.expander().counter, sent.size());
  }
}

TEST(ReducerRoundTrip, ARecordedSessionStream) {
  const Bytes session = SessionStream(200000, 42);
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    Link link(d.power, d.history_bits, d.expander_power, d.out_buf_length);
    Random cuts(3);
    const Bytes stream = link.SendAll(session, [&] { return 1 + cuts.Below(1000); });
    ASSERT_EQ(link.status(), STATUS_SUCCESS);
    EXPECT_LT(stream.size(), session.size() * 6 / 10) << "compressed " << stream.size();
    ASSERT_EQ(link.Receive(stream), STATUS_SUCCESS);
    EXPECT_EQ(link.received(), session);
  }
}

// The block stream cut into chunks anywhere: every block is gathered whole and expanded once.
TEST(ReducerRoundTrip, BlocksSplitOverChunksAreGathered) {
  const Bytes session = SessionStream(6000, 5);
  Link sender(12, 11, 11, 2050);
  Random cuts(11);
  const Bytes stream = sender.SendAll(session, [&] { return 1 + cuts.Below(700); });
  ASSERT_EQ(sender.status(), STATUS_SUCCESS);

  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    Link receiver(12, 11, 11, 2050);
    ASSERT_EQ(receiver.Receive(stream.data(), cut), STATUS_SUCCESS) << cut;
    ASSERT_EQ(receiver.Receive(stream.data() + cut, stream.size() - cut), STATUS_SUCCESS) << cut;
    ASSERT_EQ(receiver.received(), session) << "cut at " << cut;
    ASSERT_EQ(receiver.gather().count, 0u);
  }

  Link bytewise(12, 11, 11, 2050);
  for (uint8_t byte : stream) ASSERT_EQ(bytewise.Receive(&byte, 1), STATUS_SUCCESS);
  EXPECT_EQ(bytewise.received(), session);

  Random chunks(19);
  Link chunked(12, 11, 11, 2050);
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(1 + chunks.Below(3000), stream.size() - at);
    ASSERT_EQ(chunked.Receive(stream.data() + at, n), STATUS_SUCCESS);
    at += n;
  }
  EXPECT_EQ(chunked.received(), session);
}

// Positions are byte counts since the init; past 4 GiB they wrap and the history still counts.
TEST(ReducerRoundTrip, PositionsWrapPast4GiB) {
  const Bytes session = SessionStream(30000, 9);
  Link link(12, 11, 11, 2050);
  const uint32_t near_end = 0xFFFFFFFFu - 10000;
  link.compressor().read_position = link.compressor().write_position = near_end;
  link.expander().read_position = link.expander().write_position = near_end;
  Random cuts(4);
  const Bytes stream = link.SendAll(session, [&] { return 1 + cuts.Below(2048); });
  ASSERT_EQ(link.status(), STATUS_SUCCESS);
  ASSERT_EQ(link.Receive(stream), STATUS_SUCCESS);
  EXPECT_EQ(link.received(), session);
  EXPECT_EQ(link.expander().write_position, near_end + 30000u);
}

}  // namespace
