#include "pd/reliable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/timing.h"
#include "machine/faultline.h"
#include "pd/reliableend.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBufSize = 300;
constexpr uint16_t kLowerHeader = 5;  // room the layers below keep in front of ours

// One end of the protocol with fakes of its neighbours: a pool of buffers above, and below a
// line that records each frame and reports it sent at once (or when the test says).
struct End {
  explicit End(uint16_t window = 8, uint16_t host_window = 8, ReliableKeys keys = {},
               size_t buffers = 32) {
    storage.resize(buffers);
    bufs.resize(buffers);
    for (size_t i = 0; i < buffers; ++i) {
      storage[i] = std::make_unique<uint8_t[]>(kBufSize);
      free.push_back(&bufs[i]);
    }
    ReliablePeer p;
    p.context = this;
    p.Alloc = [](void* c, OutBuf** out) -> Status {
      auto* e = static_cast<End*>(c);
      if (e->no_alloc) return ERR_NO_OUTPUT_BUFFER;
      *out = e->Take(kLowerHeader);
      return *out != nullptr ? 0 : ERR_NO_OUTPUT_BUFFER;
    };
    p.Down = [](void* c, OutBuf* b) -> Status { return static_cast<End*>(c)->Down(b); };
    p.Up = [](void* c, OutBuf* b, bool sent) {
      auto* e = static_cast<End*>(c);
      (sent ? e->up_sent : e->up_not_sent)++;
      b->next = nullptr;
      e->free.push_back(b);
    };
    p.Deliver = [](void* c, const uint8_t* d, uint16_t n) -> Status {
      auto* e = static_cast<End*>(c);
      e->delivered.insert(e->delivered.end(), d, d + n);
      ++e->deliveries;
      return 0;
    };
    p.ProtocolVersion = [](void* c) { return static_cast<End*>(c)->version; };
    p.Ready = [](void* c) { ++static_cast<End*>(c)->ready; };
    link.Open(keys, p, window, host_window);
  }

  // A buffer from the pool with its data at `header` bytes from the start of its memory.
  OutBuf* Take(uint16_t header) {
    if (free.empty()) return nullptr;
    OutBuf* b = free.back();
    free.pop_back();
    std::memset(b, 0, sizeof(*b));
    b->memory = storage[static_cast<size_t>(b - bufs.data())].get();
    b->data = b->memory + header;
    b->capacity = static_cast<uint16_t>(kBufSize - header);
    b->flags = kOutBufCompressible;
    return b;
  }

  // Writes a data buffer as the layer above would.
  Status Write(const Bytes& payload) {
    OutBuf* b = Take(kLowerHeader + kReliableHeaderMax);
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return ERR_NO_OUTPUT_BUFFER;
    std::memcpy(b->data, payload.data(), payload.size());
    b->length = static_cast<uint16_t>(payload.size());
    return link.Write(b);
  }

  Status Down(OutBuf* b) {
    if (down_status != 0) {
      // The layer below refuses: it hands the buffer back not sent.
      if (send_piece_before_failing) {
        OutBuf* piece = Take(kLowerHeader);
        OutBufDerive(piece, b);
        piece->length = 1;
        piece->data[0] = 0x7E;
        link.Sent(piece);
      }
      (void)b;
      up_not_sent++;
      free.push_back(b);
      return down_status;
    }
    frames.emplace_back(b->data, b->data + b->length);
    flags.push_back(b->flags);
    if (hold) {
      held.push_back(b);
    } else {
      link.Sent(b);
    }
    return 0;
  }
  void CompleteHeld() {
    std::deque<OutBuf*> h;
    h.swap(held);
    for (OutBuf* b : h) link.Sent(b);
  }

  Status Poll(uint32_t now) {
    bool lower = false;
    const Status s = link.Poll(now, &lower);
    if (lower) ++lower_polls;
    return s;
  }
  Status Receive(const Bytes& frame) {
    return link.Receive(frame.data(), static_cast<uint16_t>(frame.size()));
  }
  Bytes TakeFrames() {
    Bytes all;
    for (const Bytes& f : frames) all.insert(all.end(), f.begin(), f.end());
    frames.clear();
    flags.clear();
    return all;
  }

  ReliableLink link;
  std::vector<std::unique_ptr<uint8_t[]>> storage;
  std::vector<OutBuf> bufs;
  std::vector<OutBuf*> free;
  std::vector<Bytes> frames;  // what went down, in order
  std::vector<uint16_t> flags;
  std::deque<OutBuf*> held;
  bool hold = false;
  bool no_alloc = false;
  Status down_status = 0;
  bool send_piece_before_failing = false;
  int up_sent = 0, up_not_sent = 0, ready = 0, deliveries = 0, lower_polls = 0;
  uint8_t version = 0;
  Bytes delivered;
};

Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// ---------------------------------------------------------------------------------------------
// The frame header, byte for byte.

TEST(ReliableHeaderTest, EncodesAsTheTableGivesIt) {
  struct Case {
    ReliableFrameHeader h;
    Bytes bytes;
  };
  const Case cases[] = {
      {{ReliableKind::kData, false, false, 0x00, 0}, B({0x04, 0x00})},
      {{ReliableKind::kData, false, true, 0x7F, 0xFE}, B({0x14, 0x7F, 0xFE})},
      {{ReliableKind::kData, true, false, 0x00, 0}, B({0x24, 0x00})},
      {{ReliableKind::kData, true, true, 0x00, 0x09}, B({0x34, 0x00, 0x09})},
      {{ReliableKind::kAck, false, false, 0xFF, 0}, B({0x02, 0xFF})},
      {{ReliableKind::kRequest, false, false, 0x10, 0}, B({0x01, 0x10})},
  };
  for (const Case& c : cases) {
    uint8_t out[kReliableHeaderMax] = {};
    const uint16_t n = ReliableHeaderEncode(c.h, out);
    EXPECT_EQ(Bytes(out, out + n), c.bytes);
  }
}

TEST(ReliableHeaderTest, DecodesFramesAndRefusesWhatIsNone) {
  struct Case {
    Bytes frame;
    uint16_t header;  // 0: no frame
    ReliableKind kind;
    bool resync, carries_ack;
    uint8_t sequence, ack;
  };
  const Case cases[] = {
      {B({0x04, 0x05, 'a', 'b'}), 2, ReliableKind::kData, false, false, 5, 0},
      {B({0x04, 0x05}), 2, ReliableKind::kData, false, false, 5, 0},
      {B({0x14, 0x05, 0x07, 'x'}), 3, ReliableKind::kData, false, true, 5, 7},
      {B({0x14, 0x05}), 0, ReliableKind::kData, false, false, 0, 0},  // its ack is missing
      {B({0x24, 0x00}), 2, ReliableKind::kData, true, false, 0, 0},
      {B({0x34, 0x00, 0x03}), 3, ReliableKind::kData, true, true, 0, 3},
      {B({0x02, 0x09}), 2, ReliableKind::kAck, false, false, 9, 0},
      {B({0x01, 0x03}), 2, ReliableKind::kRequest, false, false, 3, 0},
      {B({0x02, 0x09, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},  // not two bytes
      {B({0x01}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x04}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x00, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x03, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x06, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x44, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x84, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
      {B({0x12, 0x00}), 0, ReliableKind::kData, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    ReliableFrameHeader h;
    const uint16_t n =
        ReliableHeaderDecode(c.frame.data(), static_cast<uint16_t>(c.frame.size()), &h);
    EXPECT_EQ(n, c.header) << ::testing::PrintToString(c.frame);
    if (n == 0) continue;
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(h.resync, c.resync);
    EXPECT_EQ(h.carries_ack, c.carries_ack);
    EXPECT_EQ(h.sequence, c.sequence);
    if (c.carries_ack) {
      EXPECT_EQ(h.ack, c.ack);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sending.

TEST(ReliableLinkTest, DataFramesCarryTheirNumberAndAPendingAcknowledgement) {
  End e;
  e.Poll(1000);
  ASSERT_EQ(e.Write(B({'h', 'i'})), 0);
  ASSERT_EQ(e.frames.size(), 1u);
  EXPECT_EQ(e.frames[0], B({0x04, 0x00, 'h', 'i'}));
  // A frame arrives: the next data frame carries its acknowledgement (next expected - 1 = 0)
  // and the delayed acknowledgement is no longer due.
  ASSERT_EQ(e.Receive(B({0x04, 0x00, 'y', 'o'})), 0);
  EXPECT_EQ(e.delivered, B({'y', 'o'}));
  EXPECT_TRUE(e.link.ack_pending());
  ASSERT_EQ(e.Write(B({'!'})), 0);
  EXPECT_EQ(e.frames[1], B({0x14, 0x01, 0x00, '!'}));
  EXPECT_FALSE(e.link.ack_pending());
  e.Poll(1000 + 200);
  EXPECT_EQ(e.frames.size(), 2u) << "no standalone acknowledgement after a piggybacked one";
  // Both frames are kept, numbered, until acknowledged.
  ASSERT_NE(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.queue()->sequence, 0);
  EXPECT_EQ(e.link.queue()->next->sequence, 1);
  EXPECT_EQ(e.link.in_flight(), 2);
  EXPECT_EQ(e.up_sent, 0);
  ASSERT_EQ(e.Receive(B({0x02, 0x01})), 0);
  EXPECT_EQ(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.in_flight(), 0);
  EXPECT_EQ(e.up_sent, 2);
}

TEST(ReliableLinkTest, SequenceNumbersWrapFrom255To0) {
  End e(8, 8);
  e.Poll(10);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(e.Write(B({i & 0xFF})), 0);
    ASSERT_EQ(e.frames.back()[0], 0x04);
    ASSERT_EQ(e.frames.back()[1], i & 0xFF) << i;
    ASSERT_EQ(e.Receive(B({0x02, i & 0xFF})), 0) << i;
    ASSERT_EQ(e.link.queue(), nullptr) << i;
  }
  EXPECT_EQ(e.up_sent, 300);
  EXPECT_EQ(e.link.last_acked(), 299 & 0xFF);
}

TEST(ReliableLinkTest, SendWindowIsFullWhileInFlightReachesTheCongestionWindow) {
  End e(8, 8);
  e.Poll(0);
  // Slow start: each acknowledgement opens the congestion window by one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(e.Write(B({i})), 0);
    ASSERT_EQ(e.Receive(B({0x02, i})), 0);
  }
  ASSERT_EQ(e.link.congestion_window(), 4);
  for (int i = 3; i < 7; ++i) {
    EXPECT_EQ(e.link.SendWindow(), 0) << i;
    ASSERT_EQ(e.Write(B({i})), 0);
  }
  EXPECT_EQ(e.link.in_flight(), 4);
  EXPECT_EQ(e.link.SendWindow(), ERR_NO_OUTPUT_BUFFER);
  ASSERT_EQ(e.Receive(B({0x02, 3})), 0);
  EXPECT_EQ(e.link.SendWindow(), 0);
  EXPECT_EQ(e.link.in_flight(), 3);
}

TEST(ReliableLinkTest, CongestionWindowGrowsSlowlyPastTheThresholdAndStopsAtTheWindow) {
  End e(4, 4);
  e.Poll(0);
  // The threshold starts at the window (4): slow start to 4, then no further.
  std::vector<int> windows;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(e.Write(B({i})), 0);
    ASSERT_EQ(e.Receive(B({0x02, i})), 0);
    windows.push_back(e.link.congestion_window());
  }
  EXPECT_EQ(windows, (std::vector<int>{2, 3, 4, 4, 4, 4}));
  // A time-out halves the threshold (at least 2) and restarts the window at 1; past the
  // threshold it grows by one each time more acknowledgements than the window have come.
  ASSERT_EQ(e.Write(B({9})), 0);
  e.Poll(500);
  EXPECT_EQ(e.link.slow_start_threshold(), 2);
  EXPECT_EQ(e.link.congestion_window(), 1);
  windows.clear();
  for (int i = 0; i < 12; ++i) {
    ASSERT_EQ(e.Receive(B({0x02, 6})), 0);  // the frame numbered 6, acknowledged again
    windows.push_back(e.link.congestion_window());
  }
  EXPECT_EQ(windows, (std::vector<int>{2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4, 4}));
}

// A frame exactly a window behind the last acknowledged number counts as acknowledged both when
// it comes back from the line and when an acknowledgement releases the queue.
TEST(ReliableLinkTest, AFrameExactlyAWindowBehindIsAcknowledgedEverywhere) {
  End e(4, 4);
  e.Poll(0);
  e.hold = true;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(e.Write(B({i})), 0);
  // Frames 1 to 4 come back from the line and are kept; 0 is still on its way.
  for (int i = 1; i < 5; ++i) e.link.Sent(e.held[static_cast<size_t>(i)]);
  OutBuf* first = e.held.front();
  e.held.clear();
  EXPECT_EQ(e.link.in_flight(), 4);
  ASSERT_EQ(e.Receive(B({0x02, 4})), 0);  // frame 1 is 3 behind, frame 4 is 0 behind
  EXPECT_EQ(e.link.queue(), nullptr);
  EXPECT_EQ(e.up_sent, 4);
  // Frame 0, 4 behind (exactly the window), returns: it goes up, it is not kept.
  e.link.Sent(first);
  EXPECT_EQ(e.link.queue(), nullptr);
  EXPECT_EQ(e.up_sent, 5);
  EXPECT_EQ(e.link.in_flight(), 0);
}

// More frames on their way down than the window holds, acknowledged before they come back:
// each one is let go when it returns, not kept again for retransmission behind newer frames.
TEST(ReliableLinkTest, FramesAcknowledgedWhileBelowAreLetGoWhenTheyReturn) {
  End e(2, 2);
  e.Poll(0);
  e.hold = true;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(e.Write(B({i})), 0);
  std::deque<OutBuf*> below;
  below.swap(e.held);
  ASSERT_EQ(e.Receive(B({0x02, 4})), 0);  // 0 to 4 acknowledged, 4 frames behind for frame 0
  for (OutBuf* b : below) e.link.Sent(b);
  ASSERT_NE(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.queue()->sequence, 5);  // only frame 5 is kept
  EXPECT_EQ(e.link.queue()->next, nullptr);
  EXPECT_EQ(e.up_sent, 5);
  EXPECT_EQ(e.link.in_flight(), 1);
}

TEST(ReliableLinkTest, AcknowledgementsOutsideWhatWasSentAreIgnored) {
  End e;
  e.Poll(0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Write(B({i})), 0);
  // Sent 0..2 with nothing acknowledged (last acknowledged 255): 3 and beyond were never sent,
  // 254 is older than anything acknowledged.
  for (const Bytes& f :
       {B({0x02, 3}), B({0x02, 200}), B({0x02, 254}), B({0x01, 4}), B({0x14, 0x00, 0x05})}) {
    e.Receive(f);
    EXPECT_EQ(e.link.in_flight(), 3) << ::testing::PrintToString(f);
    EXPECT_EQ(e.link.last_acked(), 255);
  }
  ASSERT_EQ(e.Receive(B({0x02, 1})), 0);
  EXPECT_EQ(e.link.in_flight(), 1);
  EXPECT_EQ(e.Receive(B({0x02, 0})), 0) << "an older acknowledgement";
  EXPECT_EQ(e.link.last_acked(), 1);
}

// ---------------------------------------------------------------------------------------------
// Retransmission and back-off.

TEST(ReliableLinkTest, TimeOutsDoubleUpToThirtySecondsAndResendEveryQueuedFrame) {
  ReliableKeys keys;
  keys.max_retry_time = 1'000'000;
  End e(8, 8, keys);
  e.Poll(0);
  ASSERT_EQ(e.Write(B({'a'})), 0);
  ASSERT_EQ(e.Write(B({'b'})), 0);
  e.TakeFrames();
  std::vector<uint32_t> resent_at, timeouts;
  for (uint32_t t = 1; t <= 200'000; ++t) {
    e.Poll(t);
    if (!e.frames.empty()) {
      resent_at.push_back(t);
      timeouts.push_back(e.link.timeout());
      EXPECT_EQ(e.TakeFrames(), B({0x04, 0x00, 'a', 0x04, 0x01, 'b'})) << t;
    }
  }
  EXPECT_EQ(resent_at, (std::vector<uint32_t>{500, 1500, 3500, 7500, 15500, 31500, 61500, 91500,
                                              121500, 151500, 181500}));
  EXPECT_EQ(timeouts, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000,
                                             30000, 30000, 30000}));
  EXPECT_EQ(e.link.in_flight(), 2) << "a retransmission is not counted twice";
  EXPECT_EQ(e.link.backoff_spent(), 181500u);
}

// A dead link: the back-off reaches MaxRetryTime exactly then, and the link is dropped; from then
// on polls and writes give 1069 and every buffer goes back.
TEST(ReliableLinkTest, ADeadLinkIsDroppedWhenMaxRetryTimeOfBackOffIsSpent) {
  struct Case {
    uint32_t max_retry;
    uint32_t start;  // ms since midnight of the first send
  };
  const Case cases[] = {{60000, 1000}, {60000, kMsPerDay - 20'000}, {2000, 5}, {500, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_retry);
    SCOPED_TRACE(c.start);
    ReliableKeys keys;
    keys.max_retry_time = c.max_retry;
    End e(8, 8, keys);
    e.Poll(c.start);
    ASSERT_EQ(e.Write(B({'x'})), 0);
    Status s = 0;
    uint32_t t = 0;
    for (t = 1; t <= c.max_retry; ++t) {
      s = e.Poll((c.start + t) % kMsPerDay);
      if (s == ERR_CONNECTION_DROPPED) break;
    }
    EXPECT_EQ(s, ERR_CONNECTION_DROPPED);
    EXPECT_EQ(t, c.max_retry);
    EXPECT_TRUE(e.link.dropped());
    EXPECT_EQ(e.link.queue(), nullptr);
    EXPECT_EQ(e.up_not_sent, 1) << "the kept frame goes back not sent";
    EXPECT_EQ(e.Poll((c.start + t + 1) % kMsPerDay), ERR_CONNECTION_DROPPED);
    EXPECT_EQ(e.Write(B({'y'})), ERR_CONNECTION_DROPPED);
    EXPECT_EQ(e.up_not_sent, 2);
  }
}

TEST(ReliableLinkTest, RoundTripSamplesSetTheTimeOutAndRetransmittedFramesGiveNone) {
  End e;
  e.Poll(10'000);
  ASSERT_EQ(e.Write(B({1})), 0);
  e.Poll(10'100);
  ASSERT_EQ(e.Receive(B({0x02, 0})), 0);
  // m = 100: S = 8 * 500 + (100 - 500) = 3600, D = 400, r = (900 + 400) / 2 = 650,
  // time-out = 650 + 162 + 100.
  EXPECT_EQ(e.link.timeout(), 912u);

  // A frame resent after a time-out, then acknowledged: Karn's rule keeps the doubled
  // time-out, but the back-off ends because the peer answered.
  ASSERT_EQ(e.Write(B({2})), 0);
  e.Poll(10'100 + 912);
  EXPECT_EQ(e.link.timeout(), 1824u);
  EXPECT_EQ(e.link.backoff_spent(), 912u);
  ASSERT_EQ(e.Receive(B({0x02, 1})), 0);
  EXPECT_EQ(e.link.timeout(), 1824u);
  EXPECT_EQ(e.link.backoff_spent(), 0u);

  // A frame sent once gives a sample again: m = 40 from S = 3600, D = 400:
  // err = 40 - 450 = -410, S = 3190, D = 400 + 410 - 100 = 710, r = (797 + 710) / 2 = 753,
  // time-out = 753 + 188 + 100.
  const uint32_t t = 10'100 + 912;
  ASSERT_EQ(e.Write(B({3})), 0);
  e.Poll(t + 40);
  ASSERT_EQ(e.Receive(B({0x02, 2})), 0);
  EXPECT_EQ(e.link.timeout(), 1041u);
}

TEST(ReliableLinkTest, APeersRetransmitRequestResendsAtTheNextPollWithoutBackOff) {
  End e;
  e.Poll(0);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(e.Write(B({'a' + i})), 0);
  e.TakeFrames();
  // The peer has 0 and asks for 1: 0 is released, 1..3 go again at the next poll.
  ASSERT_EQ(e.Receive(B({0x01, 0x01})), 0);
  EXPECT_EQ(e.link.in_flight(), 3);
  EXPECT_TRUE(e.frames.empty());
  e.Poll(1);
  EXPECT_EQ(e.TakeFrames(), B({0x04, 1, 'b', 0x04, 2, 'c', 0x04, 3, 'd'}));
  for (uint16_t f : e.flags) EXPECT_NE(f & kOutBufPassThrough, 0) << "sent unchanged below";
  EXPECT_EQ(e.link.timeout(), kReliableInitialTimeout);
  EXPECT_EQ(e.link.backoff_spent(), 0u);
  EXPECT_EQ(e.link.congestion_window(), 1);
  EXPECT_EQ(e.link.in_flight(), 3);
  // A request for a frame that is not first in the queue resends nothing.
  ASSERT_EQ(e.Receive(B({0x01, 0x01})), 0);
  ASSERT_EQ(e.Receive(B({0x02, 0x01})), 0);
  e.Poll(2);
  EXPECT_TRUE(e.frames.empty());
}

TEST(ReliableLinkTest, AnIdleLinkHasNoRetransmissionDeadline) {
  End e;
  e.Poll(0);
  ASSERT_EQ(e.Write(B({1})), 0);
  ASSERT_EQ(e.Receive(B({0x01, 0x01})), 0);  // acknowledges 0 and asks for 1, never sent
  for (uint32_t t = 1; t < 200'000; t += 100) ASSERT_EQ(e.Poll(t), 0) << t;
  EXPECT_EQ(e.link.backoff_spent(), 0u);
  EXPECT_FALSE(e.link.dropped());
}

// ---------------------------------------------------------------------------------------------
// Receiving.

TEST(ReliableLinkTest, ADuplicateIsDroppedAndAcknowledgedAfterDelayedAckTime) {
  End e;
  e.Poll(0);
  ASSERT_EQ(e.Receive(B({0x04, 0x00, 'a'})), 0);
  e.Poll(200);
  EXPECT_EQ(e.TakeFrames(), B({0x02, 0x00}));
  e.Poll(300);
  ASSERT_EQ(e.Receive(B({0x04, 0x00, 'a'})), 0);
  EXPECT_EQ(e.delivered, B({'a'}));
  e.Poll(499);
  EXPECT_TRUE(e.frames.empty());
  e.Poll(500);
  EXPECT_EQ(e.TakeFrames(), B({0x02, 0x00}));
  for (uint16_t f : e.flags) EXPECT_NE(f & kOutBufUnsequenced, 0);
  EXPECT_EQ(e.up_sent, 2) << "acknowledgements are not kept";
  // After a standalone acknowledgement the next in-order frame is acknowledged at once.
  ASSERT_EQ(e.Receive(B({0x04, 0x01, 'b'})), 0);
  e.Poll(500);
  EXPECT_EQ(e.TakeFrames(), B({0x02, 0x01}));
}

TEST(ReliableLinkTest, ALostFrameIsAskedForAtOnceAndStallsAreReportedUntilTheGapCloses) {
  End e;
  e.Poll(1000);
  ASSERT_EQ(e.Receive(B({0x04, 0x00, 'a'})), 0);
  ASSERT_EQ(e.Receive(B({0x04, 0x02, 'c'})), 0);  // 1 was lost
  EXPECT_TRUE(e.link.gap_open());
  EXPECT_EQ(e.Poll(1000), ENG_EVENT_SEND_STALLED);
  EXPECT_EQ(e.TakeFrames(), B({0x01, 0x01}));
  EXPECT_FALSE(e.link.ack_pending()) << "the request stands for the acknowledgement";
  ASSERT_EQ(e.Receive(B({0x04, 0x03, 'd'})), 0);
  e.Poll(1001);
  EXPECT_TRUE(e.frames.empty()) << "one request per gap";
  std::vector<uint32_t> stalls;
  for (uint32_t t = 1001; t <= 17'000; ++t) {
    if (e.Poll(t) == ENG_EVENT_SEND_STALLED) stalls.push_back(t);
    if (t == 12'000) {
      EXPECT_EQ(e.link.Stats().gap_time, 11'000u);
      ASSERT_EQ(e.Receive(B({0x04, 0x01, 'b'})), 0);
      EXPECT_EQ(e.link.Stats().gap_time, 0u);
    }
  }
  EXPECT_EQ(stalls, (std::vector<uint32_t>{6000, 11000}));
  EXPECT_EQ(e.delivered, B({'a', 'b'})) << "frames after a gap are dropped, not kept";
  EXPECT_EQ(e.link.next_expected(), 2);
}

TEST(ReliableLinkTest, TheLowerDriverIsPolledOnlyWhenNoStallIsReported) {
  End e;
  e.Poll(0);
  EXPECT_EQ(e.lower_polls, 1);
  ASSERT_EQ(e.Receive(B({0x04, 0x05})), 0);
  EXPECT_EQ(e.Poll(1), ENG_EVENT_SEND_STALLED);
  EXPECT_EQ(e.lower_polls, 1);
  EXPECT_EQ(e.Poll(2), 0);
  EXPECT_EQ(e.lower_polls, 2);
}

// ---------------------------------------------------------------------------------------------
// Resynchronising.

TEST(ReliableLinkTest, AResynchroniseRestartsNumberingAndIsAnsweredOncePerReset) {
  End e;
  e.Poll(0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Receive(B({0x04, i, 'a' + i})), 0);
  ASSERT_EQ(e.Write(B({'q'})), 0);
  e.TakeFrames();
  // The peer restarts: our queue goes up as sent, our numbering restarts with a bare 24 00.
  ASSERT_EQ(e.Receive(B({0x24, 0x00})), 0);
  EXPECT_EQ(e.ready, 1);
  EXPECT_EQ(e.TakeFrames(), B({0x24, 0x00}));
  EXPECT_EQ(e.link.next_expected(), 1);
  EXPECT_EQ(e.link.next_to_send(), 1);
  EXPECT_EQ(e.link.in_flight(), 1) << "the resynchronise is kept like any frame";
  EXPECT_EQ(e.up_sent, 1);
  // Its copy (a retransmission) is an ordinary frame 0: no second answer, no second restart.
  ASSERT_EQ(e.Receive(B({0x24, 0x00})), 0);
  EXPECT_TRUE(e.frames.empty());
  EXPECT_EQ(e.link.next_expected(), 1);
  EXPECT_EQ(e.ready, 1);
  ASSERT_EQ(e.Receive(B({0x04, 0x01, 'z'})), 0);
  EXPECT_EQ(e.delivered, B({'a', 'b', 'c', 'z'}));
  // A longer resynchronise is taken only while the server's version is unknown.
  e.link.ProtocolReset(false);
  e.version = 3;
  ASSERT_EQ(e.Receive(B({0x34, 0x00, 0xFF, 'p'})), 0);
  EXPECT_TRUE(e.frames.empty());
  EXPECT_EQ(e.ready, 1);
  EXPECT_EQ(e.delivered.back(), 'p') << "frame 0 of the numbering after the reset";
  e.link.ProtocolReset(false);
  e.version = 0;
  ASSERT_EQ(e.Receive(B({0x34, 0x00, 0xFF, 'p'})), 0);
  EXPECT_EQ(e.ready, 2);
  EXPECT_EQ(e.TakeFrames(), B({0x24, 0x00}));
}

TEST(ReliableLinkTest, TwoEndsAnsweringResynchronisesDoNotAnswerEachOtherForever) {
  End a, b;
  a.Poll(0);
  b.Poll(0);
  ASSERT_EQ(a.Receive(B({0x24, 0x00})), 0);  // a resynchronise reaches a
  int frames = 0;
  for (int round = 0; round < 20; ++round) {
    for (End* from : {&a, &b}) {
      End* to = from == &a ? &b : &a;
      std::vector<Bytes> f;
      f.swap(from->frames);
      from->flags.clear();
      for (const Bytes& x : f) {
        ++frames;
        to->Receive(x);
      }
      from->Poll(static_cast<uint32_t>(round * 300));
    }
  }
  EXPECT_EQ(a.ready, 1);
  EXPECT_EQ(b.ready, 1);
  EXPECT_LT(frames, 10);
  EXPECT_EQ(a.link.in_flight(), 0);
  EXPECT_EQ(b.link.in_flight(), 0);
}

TEST(ReliableLinkTest, ProtocolResetAcknowledgesAndRestartsTheNumbering) {
  End e;
  e.Poll(0);
  ASSERT_EQ(e.Receive(B({0x04, 0x00, 'a'})), 0);
  ASSERT_EQ(e.Write(B({'x'})), 0);
  ASSERT_EQ(e.Write(B({'y'})), 0);
  e.Poll(500);  // time-out: back-off
  e.TakeFrames();
  e.link.ProtocolReset(true);
  EXPECT_EQ(e.TakeFrames(), B({0x02, 0x00}));
  EXPECT_EQ(e.link.next_to_send(), 0);
  EXPECT_EQ(e.link.next_expected(), 0);
  EXPECT_EQ(e.link.last_acked(), 255);
  EXPECT_EQ(e.link.timeout(), kReliableInitialTimeout);
  EXPECT_EQ(e.link.congestion_window(), 1);
  EXPECT_EQ(e.link.slow_start_threshold(), 8);
  EXPECT_EQ(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.in_flight(), 0);
  for (uint32_t t = 501; t < 100'000; t += 50) ASSERT_EQ(e.Poll(t), 0);
  ASSERT_EQ(e.Write(B({'z'})), 0);
  EXPECT_EQ(e.frames.back(), B({0x04, 0x00, 'z'}));
}

// ---------------------------------------------------------------------------------------------
// Timers across midnight: each deadline set shortly before midnight falls due after it, at its
// interval, neither at once nor never.

TEST(ReliableLinkTest, DeadlinesHoldAcrossMidnight) {
  const uint32_t before = kMsPerDay - 100;
  struct Case {
    const char* what;
    void (*arm)(End& e);
    uint32_t interval;
    Bytes frame;
  };
  const Case cases[] = {
      {"delayed acknowledgement",
       [](End& e) {
         e.Receive(B({0x04, 0x00}));
       },
       200, B({0x02, 0x00})},
      {"retransmission", [](End& e) { e.Write(B({'r'})); }, 500, B({0x04, 0x00, 'r'})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    End e;
    e.Poll(before);
    c.arm(e);
    e.TakeFrames();
    e.Poll(kMsPerDay - 1);
    e.Poll(0);
    e.Poll((before + c.interval - 1) % kMsPerDay);
    EXPECT_TRUE(e.frames.empty());
    e.Poll((before + c.interval) % kMsPerDay);
    EXPECT_EQ(e.TakeFrames(), c.frame);
  }
  // The stall report every 5000 ms and the gap time.
  End e;
  e.Poll(before);
  e.Receive(B({0x04, 0x03}));
  EXPECT_EQ(e.Poll(before), ENG_EVENT_SEND_STALLED);
  EXPECT_EQ(e.Poll(4899), 0);
  EXPECT_EQ(e.link.Stats().gap_time, 4999u);
  EXPECT_EQ(e.Poll(4900), ENG_EVENT_SEND_STALLED);
}

// ---------------------------------------------------------------------------------------------
// A write the layers below refuse after sending a piece of it (a framing layer that found no
// buffer half-way): the piece is not kept, the number goes to the next frame.

TEST(ReliableLinkTest, APieceOfARefusedWriteIsNotKeptAndItsNumberIsReused) {
  End e;
  e.Poll(0);
  ASSERT_EQ(e.Receive(B({0x04, 0x00})), 0);  // an acknowledgement is pending
  e.down_status = ERR_NO_OUTPUT_BUFFER;
  e.send_piece_before_failing = true;
  EXPECT_EQ(e.Write(B({'a'})), ERR_NO_OUTPUT_BUFFER);
  EXPECT_EQ(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.in_flight(), 0);
  EXPECT_EQ(e.link.next_to_send(), 0);
  EXPECT_TRUE(e.link.ack_pending());
  // A piece still on its way when the write failed comes back later: not kept either.
  e.down_status = 0;
  e.send_piece_before_failing = false;
  e.hold = true;
  ASSERT_EQ(e.Write(B({'b'})), 0);
  EXPECT_EQ(e.frames.back(), B({0x14, 0x00, 0x00, 'b'}));
  e.down_status = ERR_NO_OUTPUT_BUFFER;
  EXPECT_EQ(e.Write(B({'c'})), ERR_NO_OUTPUT_BUFFER);
  e.down_status = 0;
  // The framing layer had passed a piece of 'c' (numbered 1, tagged) down before failing.
  OutBuf* piece = e.Take(kLowerHeader);
  piece->sequence = 1;
  piece->send_time = 3;  // the tag of the third write
  piece->length = 1;
  e.link.Sent(piece);
  e.CompleteHeld();
  EXPECT_EQ(e.link.in_flight(), 1);
  ASSERT_NE(e.link.queue(), nullptr);
  EXPECT_EQ(e.link.queue()->sequence, 0);
  EXPECT_EQ(e.link.queue()->next, nullptr);
  ASSERT_EQ(e.Write(B({'d'})), 0);
  EXPECT_EQ(e.frames.back(), B({0x04, 0x01, 'd'}));
}

TEST(ReliableLinkTest, TimersWithoutABufferAreRetriedAtTheNextPoll) {
  End e;
  e.Poll(0);
  ASSERT_EQ(e.Receive(B({0x04, 0x00})), 0);
  e.no_alloc = true;
  e.Poll(200);
  EXPECT_TRUE(e.frames.empty());
  EXPECT_TRUE(e.link.ack_pending());
  e.no_alloc = false;
  e.Poll(201);
  EXPECT_EQ(e.TakeFrames(), B({0x02, 0x00}));
  // A resynchronise without a buffer is owed.
  e.no_alloc = true;
  e.link.ProtocolReset(false);
  ASSERT_EQ(e.Receive(B({0x24, 0x00})), ERR_NO_OUTPUT_BUFFER);
  e.no_alloc = false;
  e.Poll(300);
  EXPECT_EQ(e.TakeFrames(), B({0x24, 0x00}));
}

TEST(ReliableLinkTest, CloseOutputGivesTheQueueBackNotSent) {
  End e;
  e.Poll(0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(e.Write(B({i})), 0);
  e.link.CloseOutput();
  EXPECT_EQ(e.up_not_sent, 3);
  EXPECT_EQ(e.link.in_flight(), 0);
  EXPECT_EQ(e.link.queue(), nullptr);
  for (uint32_t t = 1; t < 100'000; t += 100) ASSERT_EQ(e.Poll(t), 0);
}

// ---------------------------------------------------------------------------------------------
// Two ends over a line that loses, repeats and reorders one frame in ten each way: a megabyte of
// random data arrives whole and in order, and the receiver reports stalls while gaps are open.

TEST(ReliableLinkTest, AMegabyteCrossesALineThatLosesRepeatsAndReordersFrames) {
  machine::LineFaults faults;
  faults.seed = 15;
  faults.drop = 10;
  faults.duplicate = 10;
  faults.reorder = 10;
  faults.reorder_ms = 30;
  faults.delay_ms = 5;
  machine::FaultLine to_b(faults, 0), to_a(faults, 1);
  End a(8, 8, {}, 64), b(8, 8, {}, 64);
  // Each frame crosses as one burst with its length in front.
  auto carry = [](End& from, machine::FaultLine& line, uint64_t now) {
    for (const Bytes& f : from.frames) {
      const uint8_t n[2] = {static_cast<uint8_t>(f.size()), static_cast<uint8_t>(f.size() >> 8)};
      line.Push(n, 2, now);
      line.Push(f.data(), f.size(), now);
      line.EndBurst();
    }
    from.frames.clear();
    from.flags.clear();
  };
  auto deliver = [](machine::FaultLine& line, End& to, uint64_t now) {
    std::vector<uint8_t> bytes;
    line.Take(now, &bytes, SIZE_MAX);
    for (size_t i = 0; i + 2 <= bytes.size();) {
      const size_t n = bytes[i] | bytes[i + 1] << 8;
      ASSERT_LE(i + 2 + n, bytes.size());
      to.link.Receive(bytes.data() + i + 2, static_cast<uint16_t>(n));
      i += 2 + n;
    }
  };
  Bytes data(1 << 20);
  std::mt19937 rng(7);
  for (uint8_t& x : data) x = static_cast<uint8_t>(rng());
  size_t sent = 0;
  int stalls_with_gap = 0;
  uint64_t now = 0;
  for (; now < 50'000'000 && b.delivered.size() < data.size(); now += 10) {
    const uint32_t tod = static_cast<uint32_t>((now + kMsPerDay - 60'000) % kMsPerDay);
    while (sent < data.size() && a.link.SendWindow() == 0 && a.free.size() > 4) {
      const size_t n = std::min<size_t>(200, data.size() - sent);
      ASSERT_EQ(a.Write(Bytes(data.begin() + sent, data.begin() + sent + n)), 0);
      sent += n;
    }
    carry(a, to_b, now);
    deliver(to_b, b, now);
    carry(b, to_a, now);
    deliver(to_a, a, now);
    ASSERT_NE(a.Poll(tod), ERR_CONNECTION_DROPPED);
    const bool gap = b.link.gap_open();
    if (b.Poll(tod) == ENG_EVENT_SEND_STALLED && gap) ++stalls_with_gap;
    ASSERT_FALSE(HasFatalFailure());
  }
  EXPECT_EQ(b.delivered.size(), data.size());
  EXPECT_TRUE(b.delivered == data) << "the data arrived changed or out of order";
  EXPECT_GT(stalls_with_gap, 0);
  EXPECT_GT(to_b.counts().dropped, to_b.counts().bursts / 20);
  EXPECT_GT(to_b.counts().duplicated, to_b.counts().bursts / 20);
  EXPECT_GT(to_b.counts().reordered, to_b.counts().bursts / 20);
  EXPECT_GT(to_a.counts().dropped, 0u);
  RecordProperty("virtual_ms", std::to_string(now));
  RecordProperty("frames_to_b", std::to_string(to_b.counts().bursts));
}

// ---------------------------------------------------------------------------------------------
// The test server's end: it starts a resynchronise, the client answers it once, and then data
// crosses both ways in frames the server cuts to its buffers.

TEST(ReliableEndTest, TheServerStartsAResynchroniseAndDataCrossesBothWays) {
  End client;
  struct Wire {
    std::vector<Bytes> to_client;
    Bytes received;
  } wire;
  ReliableEnd::Callbacks callbacks = {&wire,
                                      [](void* c, const uint8_t* f, uint16_t n) {
                                        static_cast<Wire*>(c)->to_client.emplace_back(f, f + n);
                                      },
                                      [](void* c, const uint8_t* d, uint16_t n) {
                                        auto* w = static_cast<Wire*>(c);
                                        w->received.insert(w->received.end(), d, d + n);
                                      }};
  ReliableEnd server(ReliableKeys{}, 8, 8, 64, 16, callbacks);
  client.Poll(0);
  server.Poll(0);
  ASSERT_EQ(server.StartResync(), 0);
  ASSERT_EQ(wire.to_client.size(), 1u);
  EXPECT_EQ(wire.to_client[0], B({0x24, 0x00}));
  Bytes down(1000), up(500);
  for (size_t i = 0; i < down.size(); ++i) down[i] = static_cast<uint8_t>(i * 7);
  for (size_t i = 0; i < up.size(); ++i) up[i] = static_cast<uint8_t>(i * 13);
  server.Send(down.data(), down.size());
  int answers = 0;
  size_t written = 0;
  for (uint32_t t = 0; t < 5'000; t += 10) {
    std::vector<Bytes> frames;
    frames.swap(wire.to_client);
    for (const Bytes& f : frames) client.Receive(f);
    while (written < up.size() && client.link.SendWindow() == 0) {
      const size_t n = std::min<size_t>(100, up.size() - written);
      ASSERT_EQ(client.Write(Bytes(up.begin() + written, up.begin() + written + n)), 0);
      written += n;
    }
    for (const Bytes& f : client.frames) {
      if (f == B({0x24, 0x00})) ++answers;
      server.Receive(f.data(), static_cast<uint16_t>(f.size()));
    }
    client.frames.clear();
    client.Poll(t);
    server.Poll(t);
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(client.ready, 1);
  EXPECT_TRUE(client.delivered == down);
  EXPECT_TRUE(wire.received == up);
  for (const Bytes& f : wire.to_client) EXPECT_LE(f.size(), 64u);
  EXPECT_TRUE(server.idle());
  EXPECT_GT(server.frames_sent(), 1000u / 61);
  EXPECT_EQ(server.frames_resent(), 0u) << "nothing was lost";
}

}  // namespace

namespace {

// What the test server gives its end one call at a time arrives as one frame each: a payload that
// waited for the window is not joined to the next one.
TEST(ReliableEndTest, EachSendGoesInFramesOfItsOwn) {
  std::vector<Bytes> frames;
  ReliableEnd::Callbacks callbacks = {&frames,
                                      [](void* c, const uint8_t* f, uint16_t n) {
                                        static_cast<std::vector<Bytes>*>(c)->emplace_back(f, f + n);
                                      },
                                      [](void*, const uint8_t*, uint16_t) {}};
  ReliableEnd server(ReliableKeys{}, 1, 1, 64, 8, callbacks);
  server.Poll(0);
  const Bytes ab = {'a', 'b'}, cd = {'c', 'd'}, ef = {'e', 'f'};
  server.Send(ab.data(), ab.size());
  server.Send(cd.data(), cd.size());
  server.Send(ef.data(), ef.size());
  ASSERT_EQ(frames.size(), 1u);  // a window of one
  EXPECT_EQ(frames[0], B({0x04, 0x00, 'a', 'b'}));
  for (uint8_t acked = 0; acked < 2; ++acked) {
    const Bytes ack = {0x02, acked};
    server.Receive(ack.data(), static_cast<uint16_t>(ack.size()));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1], B({0x04, 0x01, 'c', 'd'}));
  EXPECT_EQ(frames[2], B({0x04, 0x02, 'e', 'f'}));
}

}  // namespace
