#include "machine/faultline.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/uart.h"

namespace machine {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Burst(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 3);
  return b;
}

LineFaults Faults(const std::string& text) {
  LineFaults f;
  std::string error;
  EXPECT_TRUE(ParseLineFaults(text, &f, &error)) << text << ": " << error;
  return f;
}

// Pushes bursts at 1 ms intervals from `start` and takes everything once `until` has come.
Bytes Pass(FaultLine* line, const std::vector<Bytes>& bursts, uint64_t until, uint64_t start = 1) {
  Bytes out;
  uint64_t t = start;
  for (const Bytes& b : bursts) {
    line->Push(b.data(), b.size(), t);
    line->Take(t, &out, SIZE_MAX);
    ++t;
  }
  line->Take(std::max(t, until), &out, SIZE_MAX);
  return out;
}

TEST(LineFaultsTest, SettingWords) {
  LineFaults f = Faults(
      "seed=7 drop=10 duplicate=20 reorder=30 truncate=4 corrupt=5 delay=15 jitter=9 "
      "reorder_ms=80 strip7 silent=1000+250 direction=rx");
  EXPECT_EQ(f.seed, 7u);
  EXPECT_EQ(f.drop, 10);
  EXPECT_EQ(f.duplicate, 20);
  EXPECT_EQ(f.reorder, 30);
  EXPECT_EQ(f.truncate, 4);
  EXPECT_EQ(f.corrupt, 5);
  EXPECT_EQ(f.delay_ms, 15u);
  EXPECT_EQ(f.jitter_ms, 9u);
  EXPECT_EQ(f.reorder_ms, 80u);
  EXPECT_TRUE(f.strip7);
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.silent_at_ms, 1000u);
  EXPECT_EQ(f.silent_for_ms, 250u);
  EXPECT_TRUE(f.rx);
  EXPECT_FALSE(f.tx);

  f = Faults("  SILENT=500\tDirection=TX ");
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.silent_for_ms, 0u) << "for good";
  EXPECT_FALSE(f.rx);
  EXPECT_TRUE(f.tx);
  f = Faults("");
  EXPECT_EQ(f.drop, 0);
  EXPECT_TRUE(f.rx && f.tx);

  for (const char* bad :
       {"drop=101", "drop=", "drop", "drop=-1", "loss=5", "strip7=1", "silent=5+0", "silent=+5",
        "direction=up", "delay=99999999999999", "seed=4294967296"}) {
    LineFaults unchanged;
    unchanged.drop = 42;
    std::string error;
    EXPECT_FALSE(ParseLineFaults(bad, &unchanged, &error)) << bad;
    EXPECT_EQ(unchanged.drop, 42) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

TEST(FaultLineTest, ASoundLinePassesBurstsAsTheyCameOnceTheMillisecondIsOver) {
  FaultLine line(LineFaults{}, 0);
  const Bytes a = Burst(5, 1), b = Burst(3, 100);
  Bytes out;
  line.Push(a.data(), 2, 10);
  line.Push(a.data() + 2, 3, 10);
  EXPECT_EQ(line.Take(10, &out, SIZE_MAX), 0u) << "the burst is still open at 10 ms";
  EXPECT_EQ(line.held(), 5u);
  line.Push(b.data(), b.size(), 11);  // ends the first burst
  EXPECT_EQ(line.Take(11, &out, SIZE_MAX), 5u);
  EXPECT_EQ(out, a);
  EXPECT_EQ(line.Take(12, &out, SIZE_MAX), 3u);
  EXPECT_EQ(line.held(), 0u);
  EXPECT_EQ(line.counts().bursts, 2u);

  // A long write is cut into bursts of kFaultBurstMax.
  LineFaults drop_all;
  drop_all.drop = 100;
  FaultLine dropping(drop_all, 0);
  const Bytes big = Burst(2 * kFaultBurstMax + 10, 0);
  dropping.Push(big.data(), big.size(), 5);
  dropping.EndBurst();
  EXPECT_EQ(dropping.counts().bursts, 3u);
  EXPECT_EQ(dropping.counts().dropped, 3u);
  EXPECT_EQ(dropping.held(), 0u);
}

// Each fault at 100 per cent on its own, against what it must do to one 40-byte burst.
TEST(FaultLineTest, EachFaultDoesWhatItSays) {
  const Bytes in = Burst(40, 0x81);
  struct Case {
    const char* faults;
    uint64_t released_at;  // first time the burst is out
    void (*check)(const Bytes& in, const Bytes& out);
  };
  const Case cases[] = {
      {"", 2, [](const Bytes& i, const Bytes& o) { EXPECT_EQ(o, i); }},
      {"drop=100", 2, [](const Bytes&, const Bytes& o) { EXPECT_TRUE(o.empty()); }},
      {"duplicate=100", 2,
       [](const Bytes& i, const Bytes& o) {
         Bytes twice = i;
         twice.insert(twice.end(), i.begin(), i.end());
         EXPECT_EQ(o, twice);
       }},
      {"truncate=100", 2,
       [](const Bytes& i, const Bytes& o) {
         ASSERT_LT(o.size(), i.size());
         EXPECT_TRUE(std::equal(o.begin(), o.end(), i.begin()));
       }},
      {"corrupt=100", 2,
       [](const Bytes& i, const Bytes& o) {
         ASSERT_EQ(o.size(), i.size());
         int bits = 0;
         for (size_t k = 0; k < i.size(); ++k) bits += __builtin_popcount(i[k] ^ o[k]);
         EXPECT_EQ(bits, 1);
       }},
      {"strip7", 2,
       [](const Bytes& i, const Bytes& o) {
         ASSERT_EQ(o.size(), i.size());
         for (size_t k = 0; k < i.size(); ++k) EXPECT_EQ(o[k], i[k] & 0x7F);
       }},
      {"delay=30", 31, [](const Bytes& i, const Bytes& o) { EXPECT_EQ(o, i); }},
      {"reorder=100 reorder_ms=20", 21, [](const Bytes& i, const Bytes& o) { EXPECT_EQ(o, i); }},
      {"silent=0", 2, [](const Bytes&, const Bytes& o) { EXPECT_TRUE(o.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    FaultLine line(Faults(c.faults), 0);
    line.Push(in.data(), in.size(), 1);
    Bytes out;
    line.Take(c.released_at - 1, &out, SIZE_MAX);
    EXPECT_TRUE(out.empty()) << "released before its time";
    line.Take(c.released_at, &out, SIZE_MAX);
    c.check(in, out);
    EXPECT_EQ(line.held(), 0u);
  }
}

// At 10 per cent of each, over many bursts: the counts are near their rates, every burst that
// comes out is one that went in, whole, and a reordered one is overtaken.
TEST(FaultLineTest, RatesHoldAndWhatArrivesIsWholeBursts) {
  FaultLine line(Faults("seed=3 drop=10 duplicate=10 reorder=10 reorder_ms=5"), 0);
  std::vector<Bytes> bursts;
  for (int i = 0; i < 5000; ++i) {
    Bytes b(4);
    b[0] = static_cast<uint8_t>(i >> 8);
    b[1] = static_cast<uint8_t>(i);
    b[2] = static_cast<uint8_t>(~i >> 8);
    b[3] = static_cast<uint8_t>(~i);
    bursts.push_back(b);
  }
  const Bytes out = Pass(&line, bursts, 10000);
  const FaultCounts& c = line.counts();
  EXPECT_EQ(c.bursts, 5000u);
  for (uint64_t n : {c.dropped, c.duplicated, c.reordered}) {
    EXPECT_GT(n, 400u);
    EXPECT_LT(n, 600u);
  }
  ASSERT_EQ(out.size() % 4, 0u);
  EXPECT_EQ(out.size() / 4, 5000 - c.dropped + c.duplicated);
  int overtaken = 0, last = -1;
  for (size_t k = 0; k < out.size(); k += 4) {
    const int i = out[k] << 8 | out[k + 1];
    EXPECT_EQ(out[k + 2], static_cast<uint8_t>(~i >> 8));
    EXPECT_EQ(out[k + 3], static_cast<uint8_t>(~i));
    if (i < last) ++overtaken;
    last = i;
  }
  EXPECT_GT(overtaken, 100);
}

TEST(FaultLineTest, ASeedMeansTheSameFaultsAndDirectionsDrawApart) {
  const std::vector<Bytes> bursts(200, Burst(16, 0));
  const LineFaults f = Faults("seed=11 drop=30 truncate=30 corrupt=30 jitter=7");
  FaultLine a(f, 0), b(f, 0), other_stream(f, 1), other_seed(Faults("seed=12 drop=30"), 0);
  const Bytes out = Pass(&a, bursts, 1000);
  EXPECT_EQ(Pass(&b, bursts, 1000), out);
  EXPECT_NE(Pass(&other_stream, bursts, 1000), out);
  EXPECT_NE(Pass(&other_seed, bursts, 1000), out);
}

TEST(FaultLineTest, SilenceLosesWhatEntersAndWhatFallsDueInIt) {
  // Silent from 100 ms for 50 ms; each burst is one byte, its value its arrival time.
  FaultLine line(Faults("silent=100+50 delay=10"), 0);
  Bytes out;
  for (uint64_t t = 80; t < 170; ++t) {
    const uint8_t v = static_cast<uint8_t>(t);
    line.Push(&v, 1, t);
    line.Take(t, &out, SIZE_MAX);
  }
  line.Take(1000, &out, SIZE_MAX);
  Bytes expected;
  for (uint64_t t = 80; t < 170; ++t) {
    // Lost: entered while silent (100 to 149) or released while silent (released at t + 10).
    if ((t >= 100 && t < 150) || (t + 10 >= 100 && t + 10 < 150)) continue;
    expected.push_back(static_cast<uint8_t>(t));
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(line.counts().silenced, 90u - expected.size());
}

TEST(FaultLineTest, ABurstThatDoesNotFitTheTakerWaits) {
  FaultLine line(LineFaults{}, 0);
  const Bytes a = Burst(6, 0), b = Burst(6, 50);
  line.Push(a.data(), a.size(), 1);
  line.Push(b.data(), b.size(), 2);
  line.EndBurst();
  Bytes out(3, 0xEE);
  EXPECT_EQ(line.Take(5, &out, 10), 6u);
  EXPECT_EQ(line.Take(5, &out, 10), 0u) << "the second burst would pass the limit";
  EXPECT_EQ(line.held(), 6u);
  out.clear();
  EXPECT_EQ(line.Take(5, &out, 10), 6u);
  EXPECT_EQ(out, b);
  // Draining hands over everything, released or not.
  line.Push(a.data(), a.size(), 7);
  out.clear();
  line.Drain(&out);
  EXPECT_EQ(out, a);
  EXPECT_EQ(line.held(), 0u);
}

// On the UART: the faults sit between the chip and its far end, on machine time, in the
// directions asked for; the settings file puts them there.
class FaultyUartTest : public ::testing::Test {
 protected:
  static MachineConfig Config() {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    std::string error;
    EXPECT_TRUE(ParseSerialSetting("COM1.faults", "delay=100 direction=rx", &cfg.serial, &error));
    return cfg;
  }
  FaultyUartTest() : m_(Config()), uart_(*m_.serial().port(0)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    uart_.SetFarEndFd(sv_[0]);
    uart_.SetRtsFlowControl(false);
    m_.Out(0x3F8 + kUartFcr, kFcrEnable);
  }
  ~FaultyUartTest() override { close(sv_[1]); }
  std::string Received() {
    std::string s;
    while (m_.In(0x3F8 + kUartLsr) & kLsrDataReady) s.push_back(char(m_.In(0x3F8 + kUartData)));
    return s;
  }
  Machine m_;
  Uart& uart_;
  int sv_[2];
};

TEST_F(FaultyUartTest, TheSettingsDelayWhatArrivesAndLeaveWhatIsSentAlone) {
  ASSERT_NE(uart_.rx_faults(), nullptr);
  EXPECT_EQ(uart_.tx_faults(), nullptr);
  ASSERT_EQ(write(sv_[1], "late", 4), 4);
  m_.ServicePoint();
  EXPECT_EQ(Received(), "");
  m_.clock().Advance(99'000);
  m_.ServicePoint();
  EXPECT_EQ(Received(), "");
  m_.clock().Advance(1'000);
  m_.ServicePoint();
  EXPECT_EQ(Received(), "late");

  m_.Out(0x3F8 + kUartData, 'x');
  m_.ServicePoint();
  char c = 0;
  ASSERT_EQ(read(sv_[1], &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

TEST_F(FaultyUartTest, ALineThatStripsBitSevenOnTheWayOut) {
  uart_.SetLineFaults(Faults("strip7 direction=tx"));
  EXPECT_EQ(uart_.rx_faults(), nullptr);
  for (uint8_t b : {0xC1, 0x7E, 0x80}) m_.Out(0x3F8 + kUartData, b);
  m_.clock().Advance(1'000);
  m_.ServicePoint();
  uint8_t got[8];
  ASSERT_EQ(read(sv_[1], got, sizeof(got)), 3);
  EXPECT_EQ(got[0], 0x41);
  EXPECT_EQ(got[1], 0x7E);
  EXPECT_EQ(got[2], 0x00);
  EXPECT_EQ(uart_.tx_faults()->counts().bursts, 1u) << "three bytes in one millisecond";
}

// The transmitter sends a frame a byte at a time while the clock moves on, across several
// milliseconds; the line takes the run as one burst once the transmitter pauses, so a burst that
// is repeated comes again whole, and the next frame after the pause is a burst of its own.
TEST_F(FaultyUartTest, WhatTheTransmitterSendsWithoutAPauseIsOneBurst) {
  uart_.SetLineFaults(Faults("duplicate=100 direction=tx"));
  const Bytes first = Burst(200, 1), second = Burst(50, 7);
  for (const Bytes* frame : {&first, &second}) {
    for (uint8_t b : *frame) {
      m_.Out(0x3F8 + kUartData, b);
      m_.ServicePoint();
      m_.clock().Advance(30);  // 6 ms for the first frame
    }
    m_.clock().Advance(1'000);
    m_.ServicePoint();
  }
  Bytes expected = first;
  expected.insert(expected.end(), first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  expected.insert(expected.end(), second.begin(), second.end());
  Bytes got(2 * expected.size());
  const ssize_t n = recv(sv_[1], got.data(), got.size(), MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(uart_.tx_faults()->counts().bursts, 2u);
}

TEST_F(FaultyUartTest, BytesOnTheLineStillArriveWhenTheFarEndCloses) {
  ASSERT_EQ(write(sv_[1], "bye", 3), 3);
  m_.ServicePoint();
  close(sv_[1]);
  sv_[1] = -1;
  for (int i = 0; i < 100 && uart_.far_end_open(); ++i) m_.ServicePoint();
  EXPECT_FALSE(uart_.far_end_open());
  m_.ServicePoint();
  EXPECT_EQ(Received(), "bye");
}

// The program ends, or the machine goes away, with bytes still on a slow line and in the
// transmitter: they are on the wire, so the far end gets them all the same.
TEST(FaultyUartCloseTest, WhatWasSentReachesTheFarEndWhenTheProgramEnds) {
  for (const bool exits : {false, true}) {
    SCOPED_TRACE(exits ? "the program exits" : "the machine is destroyed");
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    std::string error;
    ASSERT_TRUE(ParseSerialSetting("COM1.faults", "delay=100 direction=tx", &cfg.serial, &error));
    auto m = std::make_unique<Machine>(cfg);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    m->serial().port(0)->SetFarEndFd(sv[0]);
    for (char c : std::string("bye")) m->Out(0x3F8 + kUartData, static_cast<uint8_t>(c));
    m->ServicePoint();
    m->clock().Advance(1'000);
    m->ServicePoint();
    char got[8];
    EXPECT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), -1) << "held on the line for 100 ms";
    m->Out(0x3F8 + kUartData, '!');  // still in the transmitter
    if (exits) {
      EXPECT_EXIT(m->Exit(0), ::testing::ExitedWithCode(0), "");
    } else {
      m.reset();
    }
    ASSERT_EQ(recv(sv[1], got, sizeof got, MSG_DONTWAIT), 4);
    EXPECT_EQ(std::string(got, 4), "bye!");
    close(sv[1]);
  }
}

}  // namespace
}  // namespace machine
