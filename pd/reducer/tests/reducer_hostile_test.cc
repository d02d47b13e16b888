// Hostile and broken input: blocks from a peer that lies about lengths, references bytes it never
// sent or sizes the memory was not allocated for. Each is refused and reported; nothing is read
// or written outside the block and the ring (the sanitizer build checks the "outside").
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "reducer_link.h"

namespace {

using reducertest::Bytes;
using reducertest::Link;
using reducertest::Random;
using reducertest::RandomBytes;
using reducertest::SessionStream;

const ReducerApi& Api() {
  return *ReducerTable();
}

Bytes StoredHeader(uint16_t count) {
  const uint16_t header = static_cast<uint16_t>(~count);
  return {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An expander of power 10 (a 1024-byte ring) whose block is copied into memory of exactly its
// size, so that any read past it is caught.
class HostileExpander : public ::testing::Test {
 protected:
  void SetUp() override {
    ring_.reset(new uint8_t[1024]);
    Api().ReducerInitExpander(&state_, 10, ring_.get(), 0);
  }
  uint32_t Expand(const Bytes& block) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size() + 1]);
    if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
    return Api().ReducerExpand(exact.get(), static_cast<uint32_t>(block.size()), &state_);
  }
  void Accept(const Bytes& block) {
    ASSERT_EQ(Expand(block), state_.write_position);
    const uint8_t* spans[2];
    uint32_t lengths[2];
    ASSERT_LE(Api().ReducerReadExpanded(&state_, spans, lengths), 2);
  }

  std::unique_ptr<uint8_t[]> ring_;
  ReducerState state_{};
};

TEST_F(HostileExpander, BadBlocksAreRefusedAndChangeNoPosition) {
  struct Case {
    const char* what;
    Bytes history;  // accepted first (stored), then the bad block
    Bytes block;
  };
  const Case cases[] = {
      {"no block at all", {}, {}},
      {"half a header", {}, {0x01}},
      {"stored length beyond the ring", {}, Concat({StoredHeader(1025), Bytes(1025, 'x')})},
      {"stored length beyond the bytes given", {}, Concat({StoredHeader(10), Bytes(5, 'x')})},
      {"the largest stored length with nothing behind it", {}, StoredHeader(0x7FFF)},
      {"token count beyond the bit stream", {}, {0x03, 0x00, 0x90, 0xA4, 0x01}},
      {"32767 tokens and no stream", {}, {0xFF, 0x7F}},
      // a, then 1, 01 (length 3), k=0: distance 2, but only 1 byte was ever written
      {"a distance before the start of the history", {}, {0x02, 0x00, 0xC2, 0x06}},
      // 1, 01, k=10, v=0: distance 2^10 + 1 = 1025, more than the ring holds
      {"a distance beyond the ring", Bytes(1000, 'h'), {0x01, 0x00, 0x53, 0x00, 0x00}},
      // 1, 11, 111, 11111, 11111111, 13 bits 8191, k=0: more than the ring has room for
      {"a match longer than the ring", Bytes(2, 'h'), {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      // 1, 00, k=7, v=255: distance 511 with 10 bytes of history
      {"a short distance before the history", Bytes(10, 'h'), {0x01, 0x00, 0xF9, 0x3F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.history.empty()) {
      Accept(Concat({StoredHeader(static_cast<uint16_t>(c.history.size())), c.history}));
    }
    const ReducerState before = state_;
    const uint32_t result = Expand(c.block);
    EXPECT_NE(result, state_.write_position);
    EXPECT_EQ(result, kReducerExpandFailed);
    EXPECT_EQ(state_.write_position, before.write_position);
    EXPECT_EQ(state_.read_position, before.read_position);
    EXPECT_EQ(state_.history, before.history);
    const uint8_t* spans[2];
    uint32_t lengths[2];
    EXPECT_EQ(Api().ReducerReadExpanded(&state_, spans, lengths), 0);
  }
}

TEST_F(HostileExpander, ARefusalDiffersFromTheWritePositionEvenAtItsLargestValue) {
  state_.read_position = state_.write_position = kReducerExpandFailed;
  const uint32_t result = Expand(Concat({StoredHeader(2000), Bytes(2000, 'x')}));
  EXPECT_NE(result, state_.write_position);
  EXPECT_EQ(state_.write_position, kReducerExpandFailed);
  // A good block from there wraps to small positions.
  EXPECT_EQ(Expand(Concat({StoredHeader(3), Bytes(3, 'x')})), 2u);
}

TEST_F(HostileExpander, BlocksThatWouldOverwriteUnreadBytesAreRefused) {
  // Two blocks without a read between them: the second would pass the ring's room.
  Accept(Concat({StoredHeader(10), Bytes(10, 'a')}));
  ASSERT_EQ(Expand(Concat({StoredHeader(700), Bytes(700, 'b')})), 710u);
  EXPECT_EQ(Expand(Concat({StoredHeader(400), Bytes(400, 'c')})), kReducerExpandFailed);
  const uint8_t* spans[2];
  uint32_t lengths[2];
  ASSERT_EQ(Api().ReducerReadExpanded(&state_, spans, lengths), 1);
  EXPECT_EQ(lengths[0], 700u);
  EXPECT_EQ(Bytes(spans[0], spans[0] + 700), Bytes(700, 'b'));
}

TEST_F(HostileExpander, AnOverflowOfTheRingIsReportedNotDropped) {
  state_.write_position = state_.read_position + 1025;
  const uint8_t* spans[2] = {nullptr, nullptr};
  uint32_t lengths[2] = {1, 1};
  EXPECT_EQ(Api().ReducerReadExpanded(&state_, spans, lengths), kReducerReadOverflow);
  EXPECT_EQ(state_.write_position, state_.read_position);
  EXPECT_EQ(spans[0], nullptr);
  EXPECT_EQ(lengths[0], 0u);
}

TEST(ReducerHostile, GarbageAndDamagedBlocksNeverLeaveTheirMemory) {
  const ReducerApi* api = ReducerTable();
  Random random(1234);
  // Damaged copies of real blocks: bit flips, cut ends, random bytes.
  Link sender(12, 11, 11, 2050);
  Random cuts(8);
  const Bytes stream = sender.SendAll(SessionStream(20000, 3), [&] { return 1 + cuts.Below(900); });
  ASSERT_EQ(sender.status(), STATUS_SUCCESS);
  for (int round = 0; round < 3000; ++round) {
    Bytes block;
    if (round % 3 == 0) {
      block = RandomBytes(&random, random.Below(300));
    } else {
      const size_t at = random.Below(static_cast<uint32_t>(stream.size() - 64));
      block.assign(stream.begin() + at, stream.begin() + at + 1 + random.Below(64));
      if (round % 3 == 1)
        block[random.Below(static_cast<uint32_t>(block.size()))] ^= 1 << random.Below(8);
    }
    std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size() + 1]);
    if (!block.empty()) std::memcpy(exact.get(), block.data(), block.size());
    std::unique_ptr<uint8_t[]> ring(new uint8_t[1024]);
    ReducerState state{};
    api->ReducerInitExpander(&state, 10, ring.get(), 0);
    const uint32_t result =
        api->ReducerExpand(exact.get(), static_cast<uint32_t>(block.size()), &state);
    const uint8_t* spans[2];
    uint32_t lengths[2];
    const uint16_t count = api->ReducerReadExpanded(&state, spans, lengths);
    if (result == state.write_position) {
      ASSERT_LE(count, 2);
    } else {
      ASSERT_EQ(count, 0);
    }
    // The same bytes through the gatherer with a small gather memory.
    uint8_t gather_memory[64];
    ReducerGather gather;
    ReducerGatherInit(&gather, gather_memory, sizeof gather_memory);
    api->ReducerInitExpander(&state, 10, ring.get(), 0);
    ReducerGatherFeed(
        &gather, api, &state, exact.get(), static_cast<uint32_t>(block.size()),
        [](void*, const uint8_t*, uint32_t) -> Status { return STATUS_SUCCESS; }, nullptr);
  }
}

TEST(ReducerHostile, TheGathererReportsEveryBrokenDirection) {
  struct Case {
    const char* what;
    uint32_t gather_capacity;
    Bytes stream;
    Status status;
  };
  const Case cases[] = {
      {"a stored block longer than the gather memory", 100, StoredHeader(0x7FFF),
       ERR_INVALID_BUFFER_SIZE},
      {"a token stream running past the gather memory",
       8,
       {0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       ERR_INVALID_BUFFER_SIZE},
      {"a distance before the history", 100, {0x02, 0x00, 0xC2, 0x06}, ERR_INVALID_PARAMETER},
      {"a stored block beyond the ring", 2000, Concat({StoredHeader(1500), Bytes(1500, 'x')}),
       ERR_INVALID_PARAMETER},
      {"a good block, then a bad one", 100,
       Concat({StoredHeader(2), {'o', 'k'}, {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}}),
       ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes ring(1024);
    ReducerState state{};
    Api().ReducerInitExpander(&state, 10, ring.data(), 0);
    Bytes gather_memory(c.gather_capacity);
    ReducerGather gather;
    ReducerGatherInit(&gather, gather_memory.data(), c.gather_capacity);
    Bytes received;
    auto sink = [](void* context, const uint8_t* data, uint32_t length) -> Status {
      static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), data,
                                           data + length);
      return STATUS_SUCCESS;
    };
    // Whole, and a byte at a time: the same verdict.
    EXPECT_EQ(ReducerGatherFeed(&gather, &Api(), &state, c.stream.data(),
                                static_cast<uint32_t>(c.stream.size()), sink, &received),
              c.status);
    Api().ReducerInitExpander(&state, 10, ring.data(), 0);
    ReducerGatherInit(&gather, gather_memory.data(), c.gather_capacity);
    Status status = STATUS_SUCCESS;
    for (size_t i = 0; i < c.stream.size() && status == STATUS_SUCCESS; ++i) {
      status = ReducerGatherFeed(&gather, &Api(), &state, &c.stream[i], 1, sink, &received);
    }
    EXPECT_EQ(status, c.status);
  }
}

TEST(ReducerHostile, ASinksErrorStopsTheFeed) {
  Link link(12, 11, 11, 2050);
  const Bytes first = link.Send(Bytes(10, 'a'));
  const Bytes second = link.Send(Bytes(10, 'b'));
  const Bytes stream = Concat({first, second});
  Bytes ring(2048), gather_memory(ReducerGatherSize(11));
  ReducerState state{};
  Api().ReducerInitExpander(&state, 11, ring.data(), 0);
  ReducerGather gather;
  ReducerGatherInit(&gather, gather_memory.data(), static_cast<uint32_t>(gather_memory.size()));
  int calls = 0;
  auto sink = [](void* context, const uint8_t*, uint32_t) -> Status {
    ++*static_cast<int*>(context);
    return ERR_NO_MEMORY;
  };
  EXPECT_EQ(ReducerGatherFeed(&gather, &Api(), &state, stream.data(),
                              static_cast<uint32_t>(stream.size()), sink, &calls),
            ERR_NO_MEMORY);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReducerGatherFeed(nullptr, &Api(), &state, stream.data(), 1, sink, &calls),
            ERR_NULL_POINTER);
}

// Sizes the memory was not allocated for are never used.
TEST(ReducerHostile, PowersAreUsedOnlyWhenTheirMemoryFits) {
  const ReducerApi* api = ReducerTable();
  EXPECT_TRUE(ReducerExpanderFits(api, 15, 32768));
  EXPECT_FALSE(ReducerExpanderFits(api, 15, 32767));
  EXPECT_TRUE(ReducerExpanderFits(api, 10, 32768));
  EXPECT_FALSE(ReducerExpanderFits(api, 32, 0xFFFFFFFFu));
  EXPECT_FALSE(ReducerExpanderFits(api, 300, 0xFFFFFFFFu));
  const uint32_t size = api->ReducerCompressorSize(12, 11);
  EXPECT_TRUE(ReducerCompressorFits(api, 12, 11, size, 2048));
  EXPECT_FALSE(ReducerCompressorFits(api, 12, 11, size - 1, 2048));
  EXPECT_FALSE(ReducerCompressorFits(api, 12, 11, size, 2049));  // OutBufLength past 2048
  EXPECT_FALSE(ReducerCompressorFits(api, 16, 11, 0xFFFFFFFFu, 100));
  EXPECT_EQ(ReducerGatherSize(10), 2u + 1152u);
  EXPECT_EQ(ReducerGatherSize(15), 2u + 36864u);

  // An init the library does not take leaves a state that refuses all work.
  Bytes memory(64);
  ReducerState state{};
  EXPECT_EQ(api->ReducerInitCompressor(&state, 9, 11, memory.data(), 0), 0u);
  EXPECT_EQ(state.ring_size, 0u);
  OutBuf buffer{};
  buffer.memory = memory.data();
  buffer.data = memory.data() + 2;
  buffer.capacity = 20;
  buffer.length = 5;
  EXPECT_EQ(ReducerCompressBuffer(api, &state, &buffer, nullptr), ERR_INVALID_PARAMETER);
  EXPECT_EQ(api->ReducerInitExpander(&state, 32, memory.data(), 5), 5u);
  EXPECT_EQ(state.ring_size, 0u);
  const uint8_t block[] = {0xFF, 0xFF};
  EXPECT_NE(api->ReducerExpand(block, 2, &state), state.write_position);
}

// A payload larger than the compressor's ring would overwrite its own start in the ring before it
// is compressed: it is refused, not sent corrupted.
TEST(ReducerHostile, APayloadLargerThanTheHistoryRingIsRefused) {
  const ReducerApi* api = ReducerTable();
  Bytes memory(api->ReducerCompressorSize(10, 11));
  ReducerState state{};
  ASSERT_EQ(api->ReducerInitCompressor(&state, 10, 11, memory.data(), 0), 1024u);
  Bytes storage(2100, 'p');
  OutBuf buffer{};
  buffer.memory = storage.data();
  buffer.data = storage.data() + 2;
  buffer.capacity = 2098;
  buffer.length = 2049;
  EXPECT_EQ(ReducerCompressBuffer(api, &state, &buffer, nullptr), ERR_INVALID_BUFFER_SIZE);
  EXPECT_EQ(buffer.data, storage.data() + 2);
  EXPECT_EQ(buffer.length, 2049);
  EXPECT_EQ(state.write_position, 0u);
  // Called directly with more history than the ring holds: nothing is consumed or sent.
  buffer.data = storage.data();
  EXPECT_EQ(api->ReducerCompress(&state, &buffer, 0, 2049, 0), 0u);
  EXPECT_EQ(buffer.length, 0);
  // No room for the block header before the data.
  buffer.data = storage.data() + 1;
  buffer.length = 10;
  EXPECT_EQ(ReducerCompressBuffer(api, &state, &buffer, nullptr), ERR_INVALID_BUFFER_SIZE);
  // A capacity below the header.
  buffer.data = storage.data();
  buffer.capacity = 1;
  EXPECT_EQ(api->ReducerCompress(&state, &buffer, 0, 0, 0), 0u);
  EXPECT_EQ(buffer.length, 0);
}

}  // namespace
