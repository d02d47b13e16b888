/*
 * Checks buffer positioning, binding and hook requests, write room and record bytes against
 * hand-computed values. Pool stands at the top of a small driver stack and hands out buffers
 * through its binding, while MiddleDriver passes allocations up to the binding it holds. The
 * allocation tests chain the two and compare data offsets and capacities after each level. The
 * record tests compare encoded bytes with literal arrays, then decode them and compare the fields.
 */
#include "pd/stack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A pool of output buffers as the WinStation driver keeps it: taking positions a buffer for the
// stack's reserve sums.
struct Pool {
  uint16_t out_buf_length = 0;
  uint16_t header = 0;   // the stack's header reserve sum
  uint16_t trailer = 0;  // the stack's trailer reserve sum
  std::vector<std::vector<uint8_t>> memories;
  std::vector<OutBuf> buffers;
  std::vector<OutBuf*> free_list;
  // Records the buffers handed back through NotSent, so a test can tell a returned buffer from one
  // that was never taken.
  std::vector<OutBuf*> returned_not_sent;

  // Both vectors get their full size before any address is taken. The buffers point into memories,
  // and free_list points into buffers, so growing either vector later could leave those pointers
  // dangling.
  Pool(int count, uint16_t length, uint16_t header_sum, uint16_t trailer_sum)
      : out_buf_length(length), header(header_sum), trailer(trailer_sum) {
    memories.resize(count, std::vector<uint8_t>(length));
    buffers.resize(count);
    for (int i = 0; i < count; ++i) {
      buffers[i] = OutBuf{};
      buffers[i].memory = memories[i].data();
      free_list.push_back(&buffers[i]);
    }
  }

  // Takes from the back of the list, so the buffer returned last is handed out first. Positioning
  // happens at this point and not in the constructor, which means a reused buffer is reset each
  // time.
  static Status Alloc(void* owner, OutBuf** out) {
    auto* pool = static_cast<Pool*>(owner);
    if (pool->free_list.empty()) return ERR_NO_OUTPUT_BUFFER;
    OutBuf* buffer = pool->free_list.back();
    pool->free_list.pop_back();
    const Status status = OutBufTake(buffer, pool->out_buf_length, pool->header, pool->trailer);
    if (status != STATUS_SUCCESS) return status;
    *out = buffer;
    return STATUS_SUCCESS;
  }
  static Status NotSent(void* owner, OutBuf* buffer) {
    auto* pool = static_cast<Pool*>(owner);
    pool->returned_not_sent.push_back(buffer);
    pool->free_list.push_back(buffer);
    return STATUS_SUCCESS;
  }

  // The binding holds the pool's address, so the pool must outlive it and stay where it is.
  PdUpperBinding Binding() {
    PdUpperBinding binding{};
    binding.owner = this;
    binding.PdOutBufAlloc = Alloc;
    binding.PdOutBufError = NotSent;
    binding.PdOutBufDone = NotSent;
    return binding;
  }
};

// A protocol driver in the middle of the stack: the binding it installs below allocates through
// the binding it received and positions the buffer for its own header and trailer.
struct MiddleDriver {
  PdUpperBinding upper{};
  uint16_t header = 0;
  uint16_t trailer = 0;

  // Runs as the allocator that the driver below calls. It asks its own upper binding and claims
  // this driver's header and trailer, so the driver below receives a buffer already moved by this
  // driver's share.
  static Status Alloc(void* owner, OutBuf** out) {
    auto* self = static_cast<MiddleDriver*>(owner);
    return PdAllocOutBuf(&self->upper, self->header, self->trailer, out);
  }
  PdUpperBinding Binding() {
    PdUpperBinding binding = upper;
    binding.owner = this;
    binding.PdOutBufAlloc = Alloc;
    return binding;
  }
};

TEST(OutBuf, TakingPositionsTheBufferForTheStacksReserves) {
  std::vector<uint8_t> memory(512);
  OutBuf buffer{};
  // OutBufTake computes data from memory and does not set memory itself, so it has to be filled in
  // first.
  buffer.memory = memory.data();
  // Left over from an earlier trip down the stack.
  buffer.next = &buffer;
  buffer.data = memory.data() + 100;
  buffer.length = 77;
  buffer.saved_data = memory.data() + 3;
  buffer.saved_length = 9;
  buffer.flags = kOutBufUnsequenced | kOutBufPassThrough;
  buffer.sequence = 5;
  buffer.sub_buffer_count = 2;
  buffer.send_time = 1234;

  // Data lands at offset 11 and the capacity is 512 - 11 - 3 = 498. Every field given a stale
  // value above, apart from send_time, is then checked for its reset value.
  ASSERT_EQ(OutBufTake(&buffer, 512, 11, 3), STATUS_SUCCESS);
  EXPECT_EQ(buffer.next, nullptr);
  EXPECT_EQ(buffer.data, memory.data() + 11);
  EXPECT_EQ(buffer.capacity, 512 - 11 - 3);
  EXPECT_EQ(buffer.length, 0);
  EXPECT_EQ(buffer.saved_data, nullptr);
  EXPECT_EQ(buffer.saved_length, 0);
  EXPECT_EQ(buffer.flags, kOutBufCompressible);
  EXPECT_EQ(buffer.sequence, 0);
  EXPECT_EQ(buffer.sub_buffer_count, 0);

  // Reserves that leave no payload are refused and the buffer is left alone.
  EXPECT_EQ(OutBufTake(&buffer, 14, 11, 3), ERR_INVALID_BUFFER_SIZE);
  // Here the header alone is larger than the buffer; without the check, 10 - 11 would wrap to a
  // huge 16-bit capacity.
  EXPECT_EQ(OutBufTake(&buffer, 10, 11, 0), ERR_INVALID_BUFFER_SIZE);
  EXPECT_EQ(buffer.data, memory.data() + 11);
  EXPECT_EQ(buffer.capacity, 512 - 11 - 3);
}

TEST(OutBuf, ADerivedBufferInheritsTheSourcesFieldsAndCountsAsASubBuffer) {
  OutBuf source{};
  source.send_time = 0x01020304;
  source.sequence = 200;
  source.sub_buffer_count = 3;
  source.flags = kOutBufUnsequenced | kOutBufPassThrough;
  OutBuf derived{};
  // The derived buffer starts with a flag the source lacks, which shows that inheriting also
  // clears flags and does not merely add them.
  derived.flags = kOutBufCompressible;
  OutBufDerive(&derived, &source);
  EXPECT_EQ(derived.send_time, 0x01020304u);
  EXPECT_EQ(derived.sequence, 200);
  EXPECT_EQ(derived.sub_buffer_count, 3);
  EXPECT_EQ(derived.flags, kOutBufUnsequenced | kOutBufPassThrough);
  EXPECT_EQ(source.sub_buffer_count, 4);
  // A second derivation sees the count the first one left behind, so the two derived buffers carry
  // 3 and 4.
  OutBuf second{};
  OutBufDerive(&second, &source);
  EXPECT_EQ(second.sub_buffer_count, 4);
  EXPECT_EQ(source.sub_buffer_count, 5);
}

// The stack: WinStation driver (pool) / driver A (header 1) / driver B (header 6, trailer 3) /
// transport (header 1). A buffer B asks for arrives with its data at the transport's header.
TEST(PdAllocOutBuf, EachDriverOnTheWayUpPositionsTheBufferForTheOneBelow) {
  constexpr uint16_t kLength = 600;
  // The header sum is 1 + 6 + 1 = 8 and the trailer sum 3, so a freshly taken buffer has its data
  // at offset 8 and a capacity of 600 - 11 = 589.
  Pool pool(2, kLength, 1 + 6 + 1, 3);
  MiddleDriver a;
  a.upper = pool.Binding();
  a.header = 1;
  const PdUpperBinding a_below = a.Binding();

  // A's own buffer: positioned for A's header and payload.
  const PdUpperBinding wd = pool.Binding();
  OutBuf* own = nullptr;
  // Driver A allocates directly from the pool's binding: offset 8 - 1 = 7 and capacity 589 + 1 =
  // 590. The rest of the reserve stays free for the drivers below.
  ASSERT_EQ(PdAllocOutBuf(&wd, 1, 0, &own), STATUS_SUCCESS);
  EXPECT_EQ(own->data, own->memory + 7);
  EXPECT_EQ(own->capacity, kLength - 11 + 1);

  // B's own buffer, through A's binding.
  OutBuf* buffer = nullptr;
  // A's binding first moves the data from 8 to 7, then B's header of 6 moves it to 1, which leaves
  // one byte for the transport's header. The capacity grows from 589 to 590 and then by 6 + 3 to
  // 599.
  ASSERT_EQ(PdAllocOutBuf(&a_below, 6, 3, &buffer), STATUS_SUCCESS);
  EXPECT_EQ(buffer->data, buffer->memory + 1);
  EXPECT_EQ(buffer->capacity, kLength - 1);
  EXPECT_EQ(buffer->flags, kOutBufCompressible);

  // An empty pool: the error of the layer above comes back unchanged.
  OutBuf* none = nullptr;
  // Both of the pool's buffers are out by now, so the pool's error passes through A's allocator
  // and the outer call.
  EXPECT_EQ(PdAllocOutBuf(&a_below, 6, 3, &none), ERR_NO_OUTPUT_BUFFER);
  EXPECT_EQ(none, nullptr);
}

TEST(PdAllocOutBuf, ABufferWithoutRoomForTheHeaderGoesBackUnsent) {
  // The header reserve is 2 but the call below asks for 3, so moving the data back would put it
  // before the start of memory.
  Pool pool(1, 100, 2, 0);
  const PdUpperBinding binding = pool.Binding();
  OutBuf* buffer = nullptr;
  EXPECT_EQ(PdAllocOutBuf(&binding, 3, 0, &buffer), ERR_INVALID_BUFFER_SIZE);
  EXPECT_EQ(buffer, nullptr);
  // One entry here together with a full free list shows that the buffer was taken and then given
  // back, not refused before allocation.
  ASSERT_EQ(pool.returned_not_sent.size(), 1u);
  EXPECT_EQ(pool.free_list.size(), 1u);

  // A zeroed binding has no allocator, which gives the same error as a missing binding.
  PdUpperBinding unbound{};
  EXPECT_EQ(PdAllocOutBuf(&unbound, 0, 0, &buffer), ERR_NULL_POINTER);
  EXPECT_EQ(PdAllocOutBuf(nullptr, 0, 0, &buffer), ERR_NULL_POINTER);
}

TEST(PdBind, OnlyTheDesignedRecordSizeIsAccepted) {
  PdUpperBinding binding{};
  DriverInfoRequest request = PdBindRequest(&binding);
  EXPECT_EQ(request.info_class, PDINFO_BIND);
  EXPECT_EQ(request.size, 28);
  PdUpperBinding* got = nullptr;
  ASSERT_EQ(PdBindingOf(&request, &got), STATUS_SUCCESS);
  EXPECT_EQ(got, &binding);
  // A zeroed binding reads as an unbind; setting the owner alone is enough to change that.
  EXPECT_TRUE(PdBindingIsUnbind(*got));
  binding.owner = &request;
  EXPECT_FALSE(PdBindingIsUnbind(*got));

  // The cast to int gives the list a single element type, which the range loop needs. As sizeof is
  // among the refused sizes, the test needs a build where the host struct is not 28 bytes long.
  for (uint16_t size : {0, 27, 29, static_cast<int>(sizeof(PdUpperBinding))}) {
    SCOPED_TRACE(size);
    request.size = size;
    got = nullptr;
    EXPECT_EQ(PdBindingOf(&request, &got), ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(got, nullptr);
  }
  request.size = kPdUpperBindingSize;
  // The size is valid again, so this call gets past the size check and reaches the null check.
  request.buffer = nullptr;
  EXPECT_EQ(PdBindingOf(&request, &got), ERR_NULL_POINTER);
}

// Only the address of this routine matters; the test does not call it.
void RecordingHook(const uint8_t*, uint16_t) {}

TEST(PdHooks, TheRequestsBufferPointerIsTheRoutine) {
  const DriverInfoRequest request = PdHookRequest(PDINFO_RECEIVE_HOOK_SET, RecordingHook);
  EXPECT_EQ(request.info_class, PDINFO_RECEIVE_HOOK_SET);
  EXPECT_EQ(PdHookOf(request), &RecordingHook);
}

TEST(StackWriteRoom, BuffersNeededFollowTheStacksFlags) {
  struct Case {
    uint32_t bytes;
    uint16_t capacity;
    uint16_t flags;
    uint32_t needed;
  };
  // The row with 51 bytes and both flags traces as 102 bytes after doubling, 2 buffers after
  // rounding up, and 3 with the extra one. Zero bytes need no buffer unless the extra one is asked
  // for.
  const Case cases[] = {
      {0, 100, 0, 0},
      {1, 100, 0, 1},
      {100, 100, 0, 1},
      {101, 100, 0, 2},
      {100, 100, kStackOneMoreBuffer, 2},
      {50, 100, kStackDoubles, 1},
      {51, 100, kStackDoubles, 2},
      {51, 100, kStackDoubles | kStackOneMoreBuffer, 3},
      {0, 100, kStackOneMoreBuffer, 1},
      {0xFFFFFFFFu, 1, kStackDoubles, 0xFFFFFFFFu},  // saturates, never wraps
      {10, 0, 0, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.bytes << " bytes, capacity " << c.capacity << ", flags " << c.flags);
    EXPECT_EQ(StackBuffersNeeded(c.bytes, c.capacity, c.flags), c.needed);
    // A need that fits 16 bits is tested at its exact limit: that many free buffers pass and one
    // fewer fails. A larger need must fail even with 0xFFFF free.
    if (c.needed <= 0xFFFF) {
      const uint16_t enough = static_cast<uint16_t>(c.needed);
      EXPECT_EQ(StackWriteRoom(STATUS_SUCCESS, c.bytes, c.capacity, c.flags, enough),
                STATUS_SUCCESS);
      // With a need of 0, enough - 1 would become 65535 as a 16-bit argument, and the write would
      // be accepted.
      if (enough > 0) {
        EXPECT_EQ(StackWriteRoom(STATUS_SUCCESS, c.bytes, c.capacity, c.flags, enough - 1),
                  ERR_NO_OUTPUT_BUFFER);
      }
    } else {
      EXPECT_EQ(StackWriteRoom(STATUS_SUCCESS, c.bytes, c.capacity, c.flags, 0xFFFF),
                ERR_NO_OUTPUT_BUFFER);
    }
  }
  // A full send window is answered at once, whatever the pool holds.
  EXPECT_EQ(StackWriteRoom(ERR_NO_OUTPUT_BUFFER, 1, 100, 0, 50), ERR_NO_OUTPUT_BUFFER);
  // One byte and 50 free buffers would succeed by themselves, so this error can only come from the
  // window status. It also differs from the shortage error, unlike the case above.
  EXPECT_EQ(StackWriteRoom(ERR_CONNECTION_DROPPED, 1, 100, 0, 50), ERR_CONNECTION_DROPPED);
}

TEST(StackRecords, LastErrorBytes) {
  DriverLastError record{};
  // A memcpy is needed because the name has zeros inside its 10 bytes, where a string copy would
  // stop at the first.
  std::memcpy(record.driver_name, "SERIAL\0\0\0\0", 10);
  record.code = 0x0406;
  std::memcpy(record.text, "Port busy", 10);
  uint8_t bytes[kDriverLastErrorSize];
  // The filler makes any byte the encoder skips show up as 0xEE in the comparisons below.
  std::memset(bytes, 0xEE, sizeof bytes);
  DriverLastErrorEncode(record, bytes);
  // Ten name bytes come first, then the code 0x0406 as 06 04, then the text with its terminator.
  const uint8_t head[] = {'S',  'E', 'R', 'I', 'A', 'L', 0,   0,   0,   0,   0x06,
                          0x04, 'P', 'o', 'r', 't', ' ', 'b', 'u', 's', 'y', 0};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
  for (size_t i = sizeof head; i < kDriverLastErrorSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
  DriverLastError back{};
  DriverLastErrorDecode(bytes, &back);
  // Both records start zeroed, so the comparison covers the unused tail of the text as well.
  EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
}

TEST(StackRecords, BufferParamsStatisticsAndReliableFigures) {
  uint8_t params[kPdBufferParamsSize];
  PdBufferParamsEncode({512, 6, 7}, params);
  // 512 is 0x0200, so its low byte 00 comes before 02.
  const uint8_t params_bytes[] = {0x00, 0x02, 0x06, 0x00, 0x07, 0x00};
  EXPECT_EQ(std::memcmp(params, params_bytes, sizeof params_bytes), 0);
  PdBufferParams p{};
  PdBufferParamsDecode(params_bytes, &p);
  EXPECT_EQ(p.out_buf_length, 512);
  EXPECT_EQ(p.out_buf_count_host, 6);
  EXPECT_EQ(p.out_buf_count_client, 7);

  // The first word of the statistics record stays as the caller had it.
  uint8_t stats[kPdStatisticsSize];
  std::memset(stats, 0xAB, sizeof stats);
  // The first values have four different bytes, so a swapped order would show. The last one has
  // its only set bit in the top byte, which catches a lost high byte.
  PdStatisticsEncode({0x11223344, 0x55667788, 1, 2, 3, 0x01000000}, stats);
  const uint8_t stats_bytes[] = {0xAB, 0xAB, 0xAB, 0xAB, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                                 0x66, 0x55, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(stats, stats_bytes, sizeof stats_bytes), 0);
  PdStatistics s{};
  PdStatisticsDecode(stats_bytes, &s);
  EXPECT_EQ(s.bytes_received, 0x11223344u);
  EXPECT_EQ(s.bytes_sent, 0x55667788u);
  EXPECT_EQ(s.reads, 1u);
  EXPECT_EQ(s.writes, 2u);
  EXPECT_EQ(s.read_errors, 3u);
  EXPECT_EQ(s.write_errors, 0x01000000u);

  uint8_t reliable[kPdReliableStatsSize];
  PdReliableStatsEncode({60000, 1500, 7}, reliable);
  // 60000 is 0xEA60 and 1500 is 0x05DC, each stored low byte first in four bytes.
  const uint8_t reliable_bytes[] = {0x60, 0xEA, 0x00, 0x00, 0xDC, 0x05,
                                    0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(reliable, reliable_bytes, sizeof reliable_bytes), 0);
  PdReliableStats r{};
  PdReliableStatsDecode(reliable_bytes, &r);
  EXPECT_EQ(r.max_retry_time, 60000u);
  EXPECT_EQ(r.backoff_spent, 1500u);
  EXPECT_EQ(r.gap_time, 7u);
}

}  // namespace
