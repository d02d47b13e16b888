#include "engine/timing.h"

#include <gtest/gtest.h>

#include "dosrecorder.h"
#include "machine/machine.h"

namespace {

machine::MachineConfig VirtualPcAt(uint32_t ms_of_day) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.start_ms_of_day = ms_of_day;
  return cfg;
}

TEST(Timing, MillisecondsSinceMidnightFollowTheDosClock) {
  machine::Machine m(VirtualPcAt(13 * 3600000 + 7 * 60000 + 42000));
  uint32_t now = UtilMsSinceMidnight();
  EXPECT_EQ(now % 10, 0u);
  EXPECT_NEAR(now, 47262000.0, 60.0);
  m.clock().Advance(3000000);
  EXPECT_NEAR(UtilMsSinceMidnight(), now + 3000.0, 60.0);
}

// The reading is DOS's get time: one int 21h AH=2Ch a reading, whose CH, CL, DH and DL make the
// milliseconds.
TEST(Timing, MillisecondsSinceMidnightComeFromDosGetTime) {
  machine::Machine m(VirtualPcAt(13 * 3600000 + 7 * 60000 + 42000));
  machine::DosRecorder dos(m);
  UtilMsSinceMidnight();
  UtilMsSinceMidnight();
  using Call = machine::DosRecorder::Call;
  EXPECT_EQ(dos.Calls(), (std::vector<Call>{{.ax = 0x2C00}, {.ax = 0x2C00}}));

  // What DOS answers is what the reading is made of, whatever the machine's clock says.
  struct Answer {
    static void Dos(void*, machine::Regs& r) {
      r.cx = 0x1733;  // 23:51
      r.dx = 0x2C63;  // 44.99
    }
  };
  m.pic().SetVector(0x21, {&Answer::Dos, nullptr});
  EXPECT_EQ(UtilMsSinceMidnight(), 23 * 3600000u + 51 * 60000u + 44 * 1000u + 990u);
}

TEST(Timing, ElapsedTimeIsTakenModuloADay) {
  struct Case {
    uint32_t from, to, elapsed;
  };
  const Case cases[] = {
      {1000, 1500, 500},      {86399990, 0, 10},  // across midnight
      {86399900, 400, 500},   {5000, 5000, 0},
      {5000, 4000, 86399000},  // a clock set back looks like almost a day
  };
  for (const Case& c : cases) EXPECT_EQ(UtilElapsedMs(c.from, c.to), c.elapsed);
  EXPECT_TRUE(UtilTimedOut(86399000, 500, 1500));
  EXPECT_FALSE(UtilTimedOut(86399000, 400, 1500));
}

TEST(Timing, ADelayOfZeroReturnsAtOnce) {
  machine::Machine m(VirtualPcAt(1000000));
  uint64_t t0 = m.clock().NowMicros();
  uint32_t now = UtilMsSinceMidnight();
  EXPECT_EQ(UtilDelayMs(0), now);
  EXPECT_EQ(m.clock().NowMicros(), t0);
}

TEST(Timing, DelaysYieldAndEndOnTime) {
  machine::Machine m(VirtualPcAt(1000000));
  uint64_t t0 = m.clock().NowMicros();
  UtilDelayMs(2000);
  uint64_t waited = m.clock().NowMicros() - t0;
  EXPECT_GE(waited, 2000000u - 60000u);  // readings come in ticks of about 55 ms
  EXPECT_LE(waited, 2000000u + 120000u);
}

TEST(Timing, ADelayAcrossMidnightEndsShortlyAfterIt) {
  machine::Machine m(VirtualPcAt(86399900));  // 23:59:59.90
  uint32_t target = UtilDelayMs(500);
  EXPECT_LT(target, 1000u);
  uint32_t now = UtilMsSinceMidnight();
  EXPECT_GE(now, 400u);
  EXPECT_LT(now, 1000u) << "the delay must end shortly after midnight, not a day later";
}

TEST(Timing, AClockSetBackwardsEndsTheWait) {
  machine::Machine m(VirtualPcAt(10 * 3600000));
  // A tick hook that sets the clock back an hour in the middle of the wait.
  static machine::InterruptVector previous;
  static bool done;
  done = false;
  previous = m.pic().GetVector(0x08);
  m.pic().SetVector(0x08, {[](void*, machine::Regs& r) {
                             machine::Machine& mm = machine::Machine::Current();
                             if (!done && mm.clock().NowMicros() > 1000000) {
                               done = true;
                               mm.clock().SetTime(machine::DosTime{9, 0, 0, 0});
                             }
                             machine::Pic::Call(previous, r);
                           },
                           nullptr});
  uint64_t t0 = m.clock().NowMicros();
  UtilDelayMs(60000);
  EXPECT_TRUE(done);
  EXPECT_LT(m.clock().NowMicros() - t0, 61000000u);
}

}  // namespace
