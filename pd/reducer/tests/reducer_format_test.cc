// The block format, bit by bit: blocks written by hand from the format's tables decode to the
// expected bytes, the compressor writes the same codes, and the measure finds each block's end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pd/reducer.h"

namespace {

using Bytes = std::vector<uint8_t>;

const ReducerApi& Api() {
  return *ReducerTable();
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes StoredBlock(const Bytes& raw) {
  const uint16_t header = static_cast<uint16_t>(~raw.size());
  return Concat({{static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)}, raw});
}

Bytes Repeat(const std::string& unit, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An expander over its own ring; Feed expands one block and reads back what it produced.
class Expander {
 public:
  explicit Expander(uint32_t power) : ring_(Api().ReducerExpanderSize(power)) {
    Api().ReducerInitExpander(&state_, power, ring_.data(), 0);
  }
  bool Feed(const Bytes& block, Bytes* out) {
    if (Api().ReducerExpand(block.data(), static_cast<uint32_t>(block.size()), &state_) !=
        state_.write_position) {
      return false;
    }
    const uint8_t* spans[2];
    uint32_t lengths[2];
    const uint16_t count = Api().ReducerReadExpanded(&state_, spans, lengths);
    if (count > 2) return false;
    for (uint16_t i = 0; i < count; ++i) out->insert(out->end(), spans[i], spans[i] + lengths[i]);
    return true;
  }
  ReducerState& state() { return state_; }

 private:
  Bytes ring_;
  ReducerState state_{};
};

// Token blocks (header, then the bit stream) written from the tables. Bits are listed in stream
// order per field, least significant bit first within each field.
struct HandBlock {
  const char* what;
  Bytes block;
  Bytes expanded;
};

std::vector<HandBlock> HandBlocks() {
  return {
      {"0 tokens expand to nothing", {0x00, 0x00}, {}},
      {"stored block of 100 bytes has header FF9B",
       Concat({{0x9B, 0xFF}, Repeat("0123456789", 10)}), Repeat("0123456789", 10)},
      {"stored block of 0 bytes", {0xFF, 0xFF}, {}},
      // literal H: 0, 0x48; literal i: 0, 0x69 (18 bits)
      {"two literals", {0x02, 0x00, 0x90, 0xA4, 0x01}, Text("Hi")},
      // a, b, then match length 2 at distance 2: 1, 00, k=000, one bit 0
      {"length 2 at distance 2", {0x03, 0x00, 0xC2, 0x88, 0x05, 0x00}, Text("abab")},
      // a, b, then 1, length code 01 (3), k=0000 (distance 2)
      {"length 3 overlapping its source", {0x03, 0x00, 0xC2, 0x88, 0x0D, 0x00}, Text("ababa")},
      // a, b, c, then 1, length code 10 (4), k=1 and v=0 (distance 2 + 0 + 1 = 3)
      {"length 4 at distance 3", {0x04, 0x00, 0xC2, 0x88, 0x19, 0x6B, 0x00}, Text("abcabca")},
      // a, b, c, then 1, 11, k=010 (7), distance k=1 v=0
      {"length 7 by the 3-bit form",
       {0x04, 0x00, 0xC2, 0x88, 0x19, 0xBB, 0x02},
       Text("abcabcabca")},
      // a, b, then 1, 11, 111, k=01000 (20), distance k=0
      {"length 20 by the 5-bit form", {0x03, 0x00, 0xC2, 0x88, 0xFD, 0x08, 0x00}, Repeat("ab", 11)},
      // a, b, then 1, 11, 111, 11111, k=57 (100), distance k=0
      {"length 100 by the 8-bit form",
       {0x03, 0x00, 0xC2, 0x88, 0xFD, 0x3F, 0x07, 0x00},
       Repeat("ab", 51)},
      // a, b, then 1, 11, 111, 11111, 11111111, 13 bits 300, distance k=0
      {"length 300 by the 13-bit form",
       {0x03, 0x00, 0xC2, 0x88, 0xFD, 0xFF, 0x9F, 0x25, 0x00},
       Repeat("ab", 151)},
  };
}

TEST(ReducerFormat, HandBuiltBlocksExpand) {
  for (const HandBlock& c : HandBlocks()) {
    SCOPED_TRACE(c.what);
    Expander expander(10);
    Bytes out;
    ASSERT_TRUE(expander.Feed(c.block, &out));
    EXPECT_EQ(out, c.expanded);
    EXPECT_EQ(expander.state().write_position, c.expanded.size());
    EXPECT_EQ(expander.state().counter, c.expanded.size());
  }
}

TEST(ReducerFormat, LongDistancesReachIntoEarlierBlocks) {
  Bytes history(1000);
  for (size_t i = 0; i < history.size(); ++i) history[i] = static_cast<uint8_t>(i * 7 + i / 251);
  Expander expander(10);
  Bytes out;
  ASSERT_TRUE(expander.Feed(StoredBlock(history), &out));
  // 1, 01 (length 3), k=9 (4 bits), v=487 (9 bits): distance 2^9 + 487 + 1 = 1000.
  ASSERT_TRUE(expander.Feed({0x01, 0x00, 0xCB, 0xF3}, &out));
  // 1, 00 (length 2), k=7 (3 bits), v=44 (8 bits): distance 2^8 OR 44 = 300.
  ASSERT_TRUE(expander.Feed({0x01, 0x00, 0x39, 0x0B}, &out));
  Bytes expected = history;
  expected.insert(expected.end(), history.begin(), history.begin() + 3);  // from 1003 - 1000
  const Bytes pair(expected.end() - 300, expected.end() - 298);           // from 1003 - 300
  expected.insert(expected.end(), pair.begin(), pair.end());
  EXPECT_EQ(out, expected);
}

TEST(ReducerFormat, PowersAbove16ShiftTheDistanceCode) {
  struct Bias {
    uint32_t power;
    uint32_t a, b;
  };
  const Bias biases[] = {{10, 0xFFFFFFFFu, 1}, {16, 0xFFFFFFFFu, 1}, {17, 0, 2}, {20, 14, 5}};
  for (const Bias& bias : biases) {
    SCOPED_TRACE(bias.power);
    ReducerState state{};
    Bytes memory(16);
    EXPECT_EQ(Api().ReducerInitExpander(&state, bias.power, memory.data(), 0x12345678),
              0x12345678u);
    EXPECT_EQ(state.start_value, 0x12345678u);
    EXPECT_EQ(state.distance_bias, bias.a);
    EXPECT_EQ(state.count_bias, bias.b);
    EXPECT_EQ(state.ring_size, 1u << bias.power);
    EXPECT_EQ(state.ring_mask, (1u << bias.power) - 1);
    EXPECT_EQ(state.memory, memory.data());
  }
  // Power 17 (a = 0, b = 2): a, b, c, d, e, then 1, 01 (length 3), k=1, then k + 1 = 2 bits
  // v=1: distance 2^2 OR 1 = 5.
  Expander expander(17);
  Bytes out;
  ASSERT_TRUE(expander.Feed({0x06, 0x00, 0xC2, 0x88, 0x19, 0x43, 0xA6, 0x6C, 0x11}, &out));
  EXPECT_EQ(out, Text("abcdeabc"));
}

TEST(ReducerFormat, ExpandedBytesComeBackInTwoSpansAcrossTheRingsEnd) {
  Expander expander(10);
  Bytes first(1000, 'x');
  Bytes out;
  ASSERT_TRUE(expander.Feed(StoredBlock(first), &out));
  Bytes second;
  for (int i = 0; i < 100; ++i) second.push_back(static_cast<uint8_t>(i));
  ReducerState& state = expander.state();
  ASSERT_EQ(Api().ReducerExpand(StoredBlock(second).data(), 102, &state), 1100u);
  const uint8_t* spans[2];
  uint32_t lengths[2];
  ASSERT_EQ(Api().ReducerReadExpanded(&state, spans, lengths), 2);
  EXPECT_EQ(lengths[0], 24u);
  EXPECT_EQ(lengths[1], 76u);
  EXPECT_EQ(Bytes(spans[0], spans[0] + 24), Bytes(second.begin(), second.begin() + 24));
  EXPECT_EQ(Bytes(spans[1], spans[1] + 76), Bytes(second.begin() + 24, second.end()));
  EXPECT_EQ(state.read_position, 1100u);
  EXPECT_EQ(state.counter, 1100u);
  EXPECT_EQ(Api().ReducerReadExpanded(&state, spans, lengths), 0);
}

// The compressor's blocks for payloads whose best coding is plain: the same bytes as the hand
// blocks above.
class Compressor {
 public:
  explicit Compressor(uint32_t power = 12, uint32_t history_bits = 11)
      : memory_(Api().ReducerCompressorSize(power, static_cast<uint8_t>(history_bits))) {
    Api().ReducerInitCompressor(&state_, power, history_bits, memory_.data(), 0);
  }
  // One buffer of `capacity` payload bytes carrying `payload`, turned into a block.
  Bytes Block(const Bytes& payload, uint16_t capacity = 2000) {
    Bytes memory(capacity + 2u);
    OutBuf buffer{};
    buffer.memory = memory.data();
    buffer.data = memory.data() + 2;
    buffer.capacity = capacity;
    buffer.length = static_cast<uint16_t>(payload.size());
    if (!payload.empty()) std::memcpy(buffer.data, payload.data(), payload.size());
    uint32_t consumed = 0;
    status_ = ReducerCompressBuffer(&Api(), &state_, &buffer, &consumed);
    if (status_ != STATUS_SUCCESS || consumed != payload.size()) return {};
    return Bytes(buffer.data, buffer.data + buffer.length);
  }
  ReducerState& state() { return state_; }
  Status status() const { return status_; }

 private:
  Bytes memory_;
  ReducerState state_{};
  Status status_ = STATUS_SUCCESS;
};

TEST(ReducerFormat, TheCompressorWritesTheTablesCodes) {
  struct Case {
    const char* what;
    Bytes payload;
    Bytes block;
  };
  const Case cases[] = {
      {"an empty payload is a block of 0 tokens", {}, {0x00, 0x00}},
      {"a payload that does not compress goes out stored",
       Text("wxyz"),
       {0xFB, 0xFF, 'w', 'x', 'y', 'z'}},
      {"5-bit length form", Repeat("ab", 11), {0x03, 0x00, 0xC2, 0x88, 0xFD, 0x08, 0x00}},
      {"8-bit length form", Repeat("ab", 51), {0x03, 0x00, 0xC2, 0x88, 0xFD, 0x3F, 0x07, 0x00}},
      {"13-bit length form",
       Repeat("ab", 151),
       {0x03, 0x00, 0xC2, 0x88, 0xFD, 0xFF, 0x9F, 0x25, 0x00}},
      // a, a, then 1, 11, k=011 (8), distance k=0 (2): the distance 1 cannot be coded.
      {"a run starts at distance 2", Repeat("a", 10), {0x03, 0x00, 0xC2, 0x84, 0x7D, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compressor compressor;
    EXPECT_EQ(compressor.Block(c.payload), c.block);
    EXPECT_EQ(compressor.state().read_position, c.payload.size());
    EXPECT_EQ(compressor.state().write_position, c.payload.size());
    EXPECT_EQ(compressor.state().counter, 1024 + c.payload.size());
  }
}

TEST(ReducerFormat, ABlockNeverPassesTheBuffersCapacity) {
  // Tokens stop 8 bytes before the capacity; a payload whose tokens would not fit goes stored.
  Compressor compressor;
  Bytes payload;
  for (int i = 0; i < 40; ++i) payload.push_back(static_cast<uint8_t>(i * 37));
  const Bytes block = compressor.Block(payload, 40);
  ASSERT_EQ(block.size(), 42u);
  EXPECT_EQ(block[0], 0xD7);  // ~40
  EXPECT_EQ(block[1], 0xFF);
  EXPECT_EQ(Bytes(block.begin() + 2, block.end()), payload);
}

TEST(ReducerFormat, SizesAndInit) {
  struct Size {
    uint32_t power;
    uint8_t history_bits;
    uint32_t bytes;
  };
  const Size sizes[] = {
      {9, 11, 0},
      {10, 11, 2048 + 8192 + 64},
      {12, 11, 2048 + 32768 + 64},
      {15, 11, 2048 + 262144 + 64},
      {16, 11, 0},
      {10, 0, 0},
      {10, 17, 0},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(testing::Message() << "p " << s.power << ", h " << int{s.history_bits});
    EXPECT_EQ(Api().ReducerCompressorSize(s.power, s.history_bits), s.bytes);
  }
  EXPECT_EQ(Api().ReducerExpanderSize(10), 1024u);
  EXPECT_EQ(Api().ReducerExpanderSize(15), 32768u);
  EXPECT_EQ(Api().ReducerExpanderSize(31), 0x80000000u);
  EXPECT_EQ(Api().ReducerExpanderSize(32), 0u);

  Bytes memory(Api().ReducerCompressorSize(10, 11), 0xCC);
  ReducerState state{};
  EXPECT_EQ(Api().ReducerInitCompressor(&state, 10, 11, memory.data(), 7), 1024u);
  EXPECT_EQ(state.start_value, 1024u);
  EXPECT_EQ(state.distance_bias, 0xFFFFFFFFu);
  EXPECT_EQ(state.count_bias, 1u);
  EXPECT_EQ(state.memory, memory.data());
  EXPECT_EQ(state.ring_size, 2048u);
  EXPECT_EQ(state.ring_mask, 2047u);
  EXPECT_EQ(state.read_position, 0u);
  EXPECT_EQ(state.write_position, 0u);
  EXPECT_EQ(state.counter, 1024u);
  // The header behind the ring: power, 2^power, 8 zero bytes, a far pointer to the tables.
  const uint8_t header[16] = {10, 0, 0, 0, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(memory.data() + 2048, header, sizeof header), 0);
  uint32_t pointer = 0;
  std::memcpy(&pointer, memory.data() + 2048 + 16, 4);
  EXPECT_NE(pointer, 0u);
  for (size_t i = 2048 + 20; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0) << i;
}

// The measure finds the end of every hand block, whole or a byte at a time, and also when the
// block is followed by the next one.
TEST(ReducerFormat, TheMeasureFindsEachBlocksEnd) {
  for (const HandBlock& c : HandBlocks()) {
    SCOPED_TRACE(c.what);
    Bytes stream = Concat({c.block, {0xAA, 0x55, 0xAA}});
    uint32_t length = 0;
    ReducerBlockScan scan;
    ReducerBlockScanReset(&scan);
    ASSERT_EQ(ReducerBlockScanStep(&scan, stream.data(), static_cast<uint32_t>(stream.size()), 1,
                                   4096, &length),
              kReducerScanDone);
    EXPECT_EQ(length, c.block.size());

    ReducerBlockScanReset(&scan);
    uint32_t size = 0;
    ReducerScanResult result = kReducerScanMore;
    while (result == kReducerScanMore && size < stream.size()) {
      result = ReducerBlockScanStep(&scan, stream.data(), ++size, 1, 4096, &length);
    }
    ASSERT_EQ(result, kReducerScanDone);
    EXPECT_EQ(size, c.block.size());
    EXPECT_EQ(length, c.block.size());

    ReducerBlockScanReset(&scan);
    if (c.block.size() > 2) {
      EXPECT_EQ(ReducerBlockScanStep(&scan, stream.data(), static_cast<uint32_t>(stream.size()), 1,
                                     static_cast<uint32_t>(c.block.size() - 1), &length),
                kReducerScanTooLong);
    }
  }
}

}  // namespace
