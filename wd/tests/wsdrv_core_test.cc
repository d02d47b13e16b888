// The driver's core: open and its failures, the pool of output buffers, the output routines'
// buffer handling and the compressor's place in a buffer, and module information.
#include <gtest/gtest.h>

#include <cstring>

#include "pd/stack.h"
#include "wdharness.h"

namespace {

// The output routines a virtual driver gets.
struct Output {
  VdChannelRegistration r{};
  Status Reserve(uint16_t n) { return r.reserve(r.output, n); }
  Status Begin(uint16_t channel, uint16_t n) { return r.begin(r.output, channel, n); }
  Status Append(const Bytes& b) {
    return r.append(r.output, b.data(), static_cast<uint16_t>(b.size()));
  }
  Status Commit() { return r.commit(r.output); }
};

Output Register(WdHarness& h, uint16_t channel) {
  Output o;
  o.r.channel = channel;
  EXPECT_EQ(h.Set(WDINFO_CHANNEL_REGISTER, &o.r, sizeof o.r), STATUS_SUCCESS);
  return o;
}

TEST(WsdrvOpen, FailuresLeaveNothingBehind) {
  struct Case {
    const char* what;
    uint16_t out_buf_length;
    uint16_t count;
    uint16_t header;
    Status want;
  };
  const Case cases[] = {
      {"no buffers", 512, 0, 0, ERR_INVALID_BUFFER_SIZE},
      {"buffers no larger than the reserves", 12, 4, 10, ERR_INVALID_BUFFER_SIZE},
      {"a pool larger than the heap", 60000, 40, 0, ERR_NO_MEMORY},
      {"a good stack", 512, 4, 6, STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    WdHarness h;
    WdHarnessOptions o;
    o.out_buf_length = c.out_buf_length;
    o.out_buf_count_client = c.count;
    o.header_reserve = c.header;
    EXPECT_EQ(h.Start(o), c.want) << c.what;
    EXPECT_EQ(h.loop.bound, c.want == STATUS_SUCCESS) << c.what;
  }
}

TEST(WsdrvPool, BuffersArePositionedForTheStack) {
  WdHarness h;
  WdHarnessOptions o;
  o.out_buf_length = 100;
  o.out_buf_count_client = 3;
  o.header_reserve = 7;
  o.trailer_reserve = 3;
  o.per_buffer_reserve = 16;
  ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
  Output out = Register(h, 5);
  EXPECT_EQ(out.r.max_payload, 2048);
  // 200 bytes: two full buffers of 90 go out as they fill, the rest stays current until commit.
  ASSERT_EQ(out.Append(Bytes(200, 0x55)), STATUS_SUCCESS);
  ASSERT_EQ(h.loop.writes.size(), 2u);
  for (const LoopWrite& w : h.loop.writes) {
    EXPECT_EQ(w.bytes.size(), 90u);
    EXPECT_EQ(w.offset, 7);
    EXPECT_EQ(w.capacity, 90);
    EXPECT_TRUE(w.per_buffer_zeroed);
    EXPECT_EQ(w.flags, kOutBufCompressible);
  }
  ASSERT_EQ(out.Commit(), STATUS_SUCCESS);
  ASSERT_EQ(h.loop.writes.size(), 3u);
  EXPECT_EQ(h.loop.writes[2].bytes.size(), 20u);
  // A commit with nothing current, and of an empty buffer, sends nothing.
  EXPECT_EQ(out.Commit(), STATUS_SUCCESS);
  EXPECT_EQ(out.Append({}), STATUS_SUCCESS);
  EXPECT_EQ(out.Commit(), STATUS_SUCCESS);
  EXPECT_EQ(h.loop.writes.size(), 3u);
}

TEST(WsdrvPool, NoFreeBufferIsReportedAndBuffersComeBack) {
  WdHarness h;
  WdHarnessOptions o;
  o.out_buf_length = 64;
  o.out_buf_count_client = 2;
  ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
  Output out = Register(h, 5);
  h.loop.hold = true;
  EXPECT_EQ(out.Reserve(64), STATUS_SUCCESS);  // two buffers free
  EXPECT_EQ(out.Reserve(129), ERR_NO_OUTPUT_BUFFER);
  ASSERT_EQ(out.Append(Bytes(64, 1)), STATUS_SUCCESS);
  EXPECT_EQ(out.Reserve(1), STATUS_SUCCESS);
  ASSERT_EQ(out.Append(Bytes(64, 2)), STATUS_SUCCESS);
  EXPECT_EQ(out.Reserve(1), ERR_NO_OUTPUT_BUFFER);
  // An append that needs a buffer when none is free: 1016, the bytes before it written.
  EXPECT_EQ(out.Append(Bytes(3, 3)), ERR_NO_OUTPUT_BUFFER);
  h.loop.Release(1);
  EXPECT_EQ(out.Reserve(1), STATUS_SUCCESS);
  h.loop.Release();
  EXPECT_EQ(out.Reserve(128), STATUS_SUCCESS);
  // The stack's send window is answered first.
  h.loop.send_window = ERR_IO_PENDING;
  EXPECT_EQ(out.Reserve(1), ERR_IO_PENDING);
}

TEST(WsdrvPool, RoomCountsTheStacksFlags) {
  struct Case {
    uint16_t flags;
    uint16_t bytes;
    Status want;  // with 2 free buffers of 60 bytes
  };
  const Case cases[] = {
      {0, 120, STATUS_SUCCESS},
      {0, 121, ERR_NO_OUTPUT_BUFFER},
      {kStackOneMoreBuffer, 60, STATUS_SUCCESS},
      {kStackOneMoreBuffer, 61, ERR_NO_OUTPUT_BUFFER},
      {kStackDoubles, 60, STATUS_SUCCESS},
      {kStackDoubles, 61, ERR_NO_OUTPUT_BUFFER},
  };
  for (const Case& c : cases) {
    WdHarness h;
    WdHarnessOptions o;
    o.out_buf_length = 60;
    o.out_buf_count_client = 2;
    o.stack_flags = c.flags;
    ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
    Output out = Register(h, 5);
    EXPECT_EQ(out.Reserve(c.bytes), c.want) << c.flags << " " << c.bytes;
  }
}

TEST(WsdrvPool, CompressedBufferCarriesTheBlockHeaderBeforeThePayload) {
  WdHarness h;
  WdHarnessOptions o;
  o.reducer = true;
  o.header_reserve = 4;
  o.settings = {"ConnectTTYDelay=0", "ClientToServerBuffPowerOf2=10"};
  ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake(6, 6, 10, 0));
  Output out = Register(h, 5);
  size_t first = h.loop.writes.size();
  ASSERT_EQ(out.Reserve(14), STATUS_SUCCESS);
  ASSERT_EQ(out.Begin(5, 9), STATUS_SUCCESS);
  ASSERT_EQ(out.Append(Bytes(9, 'x')), STATUS_SUCCESS);
  ASSERT_EQ(out.Commit(), STATUS_SUCCESS);
  ASSERT_EQ(h.loop.writes.size(), first + 1);
  const LoopWrite& w = h.loop.writes[first];
  // The payload began 2 bytes further in (header reserve 4 + 2); the block starts at 4 with its
  // 2-byte header.
  EXPECT_EQ(w.offset, 4);
  ASSERT_GE(w.bytes.size(), 2u);
  uint16_t header = static_cast<uint16_t>(w.bytes[0] | (w.bytes[1] << 8));
  if (header & 0x8000) {
    EXPECT_EQ(static_cast<uint16_t>(~header), 12);  // stored: 30 0A 05 and nine bytes
  } else {
    EXPECT_LE(header, 12);  // tokens
  }
}

TEST(WsdrvModuleInfo, SizeQueryAndShortBuffer) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  DriverModuleInfoRequest request{nullptr, 0};
  ASSERT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request),
            ERR_BUFFER_TOO_SMALL);
  uint16_t needed = request.size;
  EXPECT_EQ(needed, 82 + 8 * 12);  // four standard rows and four VESA rows, no channel rows
  Bytes record(needed);
  request = {record.data(), static_cast<uint16_t>(needed - 1)};
  EXPECT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request),
            ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.size, needed);
  request = {record.data(), needed};
  ASSERT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request), STATUS_SUCCESS);
  // Fixed offsets checked by hand: length, class, versions, host name, row offsets, all ones.
  EXPECT_EQ(WdGetU16(&record[0]), needed);
  EXPECT_EQ(record[3], 2);
  EXPECT_EQ(record[4], 1);
  EXPECT_EQ(record[5], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[19])), "WDZRA");
  EXPECT_EQ(WdGetU16(&record[52]), 8);
  EXPECT_EQ(WdGetU16(&record[54]), 82);
  EXPECT_EQ(WdGetU32(&record[62]), 0xFFFFFFFFu);
  EXPECT_EQ(WdGetU16(&record[72]), 0);
  EXPECT_EQ(WdGetU16(&record[74]), 82 + 8 * 12);
  // Row 0: id 0, 40 x 25, 640 x 200, 8 x 16.
  const Bytes row0 = {0, 0, 40, 0, 25, 0, 0x80, 0x02, 200, 0, 8, 16};
  EXPECT_EQ(Bytes(record.begin() + 82, record.begin() + 94), row0);
}

}  // namespace
