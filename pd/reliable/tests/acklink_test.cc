/*
 * Drives the acklink driver between a fake layer above and a fake line below, and checks the bytes
 * that go down, the data that goes up and how each buffer is handed back. Stack loads, opens and
 * binds the driver and, unless told not to, starts protocol mode; the tests then write from above,
 * inject frames from below and poll. Time is just the number given to Poll, so deadlines can be
 * checked to the millisecond.
 */
#include "pd/acklink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/timing.h"
#include "engine/vntmemini.h"
#include "pdharness.h"

namespace {

// Built from a list because frames hold zero bytes, which would end a string made from a plain
// literal.
std::string S(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s.push_back(static_cast<char>(x));
  return s;
}

// A connection image with only the [Reliable] keys the test sets.
uint32_t g_max_retry = 0;
// A g_max_retry of 0 leaves MaxRetryTime at the driver's fallback, while DelayedAckTime is 150 in
// every test.
uint32_t GetLong(const char* section, const char* key, uint32_t fallback) {
  if (std::strcmp(section, "Reliable") != 0) return fallback;
  if (std::strcmp(key, "MaxRetryTime") == 0 && g_max_retry != 0) return g_max_retry;
  if (std::strcmp(key, "DelayedAckTime") == 0) return 150;
  return fallback;
}

class AcklinkTest : public ::testing::Test {
 protected:
  AcklinkTest() : upper(512, kReliableHeaderMax, 0, 16), calls(lower.link()) {
    memini.MemIniGetLong = GetLong;
    driver.pd.hooks = AcklinkHooks();
  }
  // The limit is a global, so it is cleared here or it would carry over into the next test.
  ~AcklinkTest() override { g_max_retry = 0; }

  void Stack(bool protocol = true) {
    ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
    params.memini = &memini;
    ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
    ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
    if (protocol) {
      ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
    }
  }
  Status Write(const std::string& bytes) { return calls.Write(upper.Take(bytes)); }

  FakeLower lower;
  FakeUpper upper;
  AcklinkData driver{};
  VntMemIni memini{};
  PdOpenParams params{};
  PdStackCalls calls;
};

TEST_F(AcklinkTest, OpenReportsItsReservesAndTheRecordCarriesItsKeys) {
  // Set beforehand so that the check for 0 below proves Open wrote the field.
  params.flags = 0xFFFF;
  Stack(false);
  EXPECT_EQ(params.header_reserve, 3);
  EXPECT_EQ(params.trailer_reserve, 0);
  EXPECT_EQ(params.per_buffer_reserve, 0);
  EXPECT_EQ(params.flags, 0);
  EXPECT_EQ(driver.pd.context.pd_type, PDTYPE_RELIABLE);

  uint8_t record[64];
  std::memset(record, 0xAA, sizeof record);
  DriverModuleInfoRequest request{record, sizeof record};
  ASSERT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  EXPECT_EQ(request.size, 52);
  // +0 the record's length, then the class, versions 1 and 1, no name; +36 the PD type 10;
  // MaxRetryTime 60000, RetransmitTimeDelta 100 and DelayedAckTime 150 (from the image).
  EXPECT_EQ(record[0], 52);
  EXPECT_EQ(record[1], 0);
  EXPECT_EQ(record[6], 0) << "no module name";
  // Four little-endian numbers: 0x60 0xEA, for example, is 0xEA60 = 60000.
  const uint8_t tail[] = {0x0A, 0x00, 0x00, 0x00, 0x60, 0xEA, 0x00, 0x00,
                          0x64, 0x00, 0x00, 0x00, 0x96, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(record + 36, tail, sizeof tail), 0);
  EXPECT_EQ(record[52], 0xAA) << "nothing written past the record";
  // One byte too short: the call fails but still reports the 52 bytes it needs.
  request = {record, 51};
  EXPECT_EQ(calls.Call(kPdProcModuleInfo, &request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.size, 52);
}

TEST_F(AcklinkTest, BeforeProtocolModeEverythingPassesUntouched) {
  Stack(false);
  ASSERT_EQ(Write("ATDT"), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), "ATDT");
  EXPECT_EQ(upper.done.size(), 1u) << "handed back sent, not kept";
  // In protocol mode this would be data frame 0 and lose its first two bytes; here all three go
  // up.
  ASSERT_EQ(lower.Receive(S({0x04, 0x00, 'x'})), STATUS_SUCCESS);
  EXPECT_EQ(upper.received.back(), S({0x04, 0x00, 'x'}));
  EXPECT_EQ(calls.Query(PDINFO_SEND_WINDOW, nullptr, 0), STATUS_SUCCESS);
}

TEST_F(AcklinkTest, FramesAreNumberedKeptAndReleasedByTheAcknowledgement) {
  Stack();
  ASSERT_EQ(calls.Poll(1000), ENG_EVENT_IDLE);
  ASSERT_EQ(Write("one"), STATUS_SUCCESS);
  ASSERT_EQ(lower.frames.size(), 1u);
  EXPECT_EQ(lower.frames[0], S({0x04, 0x00}) + "one");
  EXPECT_TRUE(upper.done.empty()) << "kept for retransmission";
  // The congestion window starts at 1, so a single unacknowledged frame fills it.
  EXPECT_EQ(calls.Query(PDINFO_SEND_WINDOW, nullptr, 0), ERR_NO_OUTPUT_BUFFER);
  ASSERT_EQ(lower.Receive(S({0x02, 0x00})), STATUS_SUCCESS);
  EXPECT_EQ(upper.done.size(), 1u);
  EXPECT_EQ(calls.Query(PDINFO_SEND_WINDOW, nullptr, 0), STATUS_SUCCESS);

  // Received data goes up without its header and is acknowledged after DelayedAckTime (150).
  ASSERT_EQ(lower.Receive(S({0x04, 0x00}) + "hello"), STATUS_SUCCESS);
  // The second copy is no longer the expected number: it is not delivered again, and it leaves the
  // running acknowledgement deadline alone.
  ASSERT_EQ(lower.Receive(S({0x04, 0x00}) + "hello"), STATUS_SUCCESS);
  EXPECT_EQ(upper.received, std::vector<std::string>{"hello"});
  // The data came at 1000, so its acknowledgement is due at 1000 + 150 = 1150 and not a
  // millisecond sooner.
  calls.Poll(1149);
  EXPECT_EQ(lower.frames.size(), 1u);
  calls.Poll(1150);
  ASSERT_EQ(lower.frames.size(), 2u);
  EXPECT_EQ(lower.frames[1], S({0x02, 0x00}));
  // A pass-through buffer goes down as it is and is not kept.
  ASSERT_EQ(calls.Write(upper.Take("raw", kOutBufPassThrough)), STATUS_SUCCESS);
  EXPECT_EQ(lower.frames.back(), "raw");
}

TEST_F(AcklinkTest, TheStatisticsRecordAsTheTableGivesIt) {
  Stack();
  calls.Poll(100);
  ASSERT_EQ(lower.Receive(S({0x04, 0x02})), STATUS_SUCCESS);  // 0 and 1 are missing: a gap
  EXPECT_EQ(calls.Poll(100), ENG_EVENT_SEND_STALLED);
  // The request names the first missing number, 0, not the 2 that arrived.
  EXPECT_EQ(lower.frames.back(), S({0x01, 0x00}));
  // The gap opened at 100, so its age is now 0x1234, which appears as 34 12 at offset 8 of the
  // record.
  calls.Poll(0x1234 + 100);
  uint8_t stats[16];
  std::memset(stats, 0xAA, sizeof stats);
  EXPECT_EQ(calls.Query(PDINFO_RELIABLE_STATS, stats, sizeof stats), STATUS_SUCCESS);
  // The record is 12 bytes; the 13th must still hold the fill value, and a buffer of 11 is refused
  // below.
  const uint8_t expected[] = {0x60, 0xEA, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x34, 0x12, 0x00, 0x00, 0xAA};
  EXPECT_EQ(std::memcmp(stats, expected, sizeof expected), 0);
  EXPECT_EQ(calls.Query(PDINFO_RELIABLE_STATS, stats, 11), ERR_BUFFER_TOO_SMALL);
}

// A dead link: after MaxRetryTime of back-off the driver reports 1069, closes its output side,
// hands everything back and answers 1069 from then on without polling below.
TEST_F(AcklinkTest, ADeadLinkEndsWith1069AtMaxRetryTime) {
  g_max_retry = 10000;
  Stack();
  const uint32_t start = kMsPerDay - 3000;  // the back-off runs across midnight
  calls.Poll(start);
  ASSERT_EQ(Write("lost"), STATUS_SUCCESS);
  Status s = 0;
  uint32_t t = 0;
  // Time-outs of 500, 1000, 2000 and 4000 add up to 7500; the next, 8000, is cut to the 2500 left,
  // so the drop falls at exactly 10000.
  for (t = 1; t <= 20000; ++t) {
    s = calls.Poll((start + t) % kMsPerDay);
    if (s == ERR_CONNECTION_DROPPED) break;
  }
  EXPECT_EQ(s, ERR_CONNECTION_DROPPED);
  EXPECT_EQ(t, 10000u);
  EXPECT_EQ(upper.errors.size(), 1u) << "the kept frame goes back not sent";
  EXPECT_NE(std::find(lower.sets.begin(), lower.sets.end(), PDINFO_FLUSH_OUTPUT), lower.sets.end());
  const int polls = lower.polls_seen;
  EXPECT_EQ(calls.Poll(start + t + 1), ERR_CONNECTION_DROPPED);
  EXPECT_EQ(lower.polls_seen, polls);
  EXPECT_EQ(Write("more"), ERR_CONNECTION_DROPPED);
  EXPECT_EQ(upper.errors.size(), 2u);
}

TEST_F(AcklinkTest, TheConnectedEventIsNotHeldBack) {
  Stack(false);
  lower.polls = {ENG_EVENT_CONNECTED};
  // The first poll answers 0; the event comes out at the second, once, and the third is idle.
  EXPECT_EQ(calls.Poll(0), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(0), ENG_EVENT_CONNECTED);
  EXPECT_EQ(calls.Poll(0), ENG_EVENT_IDLE);
}

TEST_F(AcklinkTest, AResynchroniseAsksTheLayerAboveForTheServersVersion) {
  Stack();
  calls.Poll(0);
  // With a version known, only a resynchronise of exactly two bytes restarts the numbering, and
  // the frame below has three.
  upper.protocol_version = 2;
  // A resynchronise carrying data while the version is known is an ordinary frame 0.
  ASSERT_EQ(lower.Receive(S({0x24, 0x00, 'a'})), STATUS_SUCCESS);
  EXPECT_TRUE(lower.frames.empty());
  EXPECT_EQ(upper.received, std::vector<std::string>{"a"});
  // The bare one is always taken and answered with our own, frame 0 of our new numbering.
  calls.Set(PDINFO_PROTOCOL_RESET);
  calls.Set(PDINFO_PROTOCOL_START);
  // The reset sends an acknowledgement of its own, which must not be counted as the answer.
  lower.frames.clear();
  ASSERT_EQ(lower.Receive(S({0x24, 0x00})), STATUS_SUCCESS);
  ASSERT_EQ(lower.frames.size(), 1u);
  EXPECT_EQ(lower.frames[0], S({0x24, 0x00}));
}

TEST_F(AcklinkTest, ProtocolResetAcknowledgesWhatCameAndRestarts) {
  Stack();
  calls.Poll(0);
  ASSERT_EQ(lower.Receive(S({0x04, 0x00, 'a'})), STATUS_SUCCESS);
  ASSERT_EQ(lower.Receive(S({0x04, 0x01, 'b'})), STATUS_SUCCESS);
  ASSERT_EQ(Write("x"), STATUS_SUCCESS);
  // 0x14 is data carrying an acknowledgement: our frame 0, and 1 as the last number received.
  EXPECT_EQ(lower.frames.back(), S({0x14, 0x00, 0x01}) + "x");
  calls.Set(PDINFO_PROTOCOL_RESET);
  // The reset acknowledges frame 1 again although the data frame above already carried that
  // number.
  EXPECT_EQ(lower.frames.back(), S({0x02, 0x01}));
  EXPECT_EQ(upper.done.size(), 2u) << "the acknowledgement, and the frame of the old numbering";
  calls.Set(PDINFO_PROTOCOL_START);
  ASSERT_EQ(Write("y"), STATUS_SUCCESS);
  // Numbered 0 again and without an acknowledgement, since nothing has arrived since the reset.
  EXPECT_EQ(lower.frames.back(), S({0x04, 0x00}) + "y");
}

TEST_F(AcklinkTest, FlushGivesTheKeptFramesBackNotSent) {
  Stack();
  calls.Poll(0);
  ASSERT_EQ(Write("a"), STATUS_SUCCESS);
  // Accepted although the window of one is full: the window is only reported by the query, and a
  // write does not check it.
  ASSERT_EQ(Write("b"), STATUS_SUCCESS);
  ASSERT_EQ(calls.Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  EXPECT_EQ(upper.errors.size(), 2u);
  EXPECT_EQ(upper.free_buffers(), 16);
  EXPECT_EQ(Write("c"), STATUS_SUCCESS) << "the latched status after a flush is 0";
  // The write reports 0, yet its buffer comes back not sent, so the count goes from 2 to 3.
  EXPECT_EQ(upper.errors.size(), 3u);
}

}  // namespace
