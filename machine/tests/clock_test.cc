#include "machine/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace machine {
namespace {

constexpr uint32_t Ms(int h, int m, int s, int hh) {
  return ((h * 60 + m) * 60 + s) * 1000 + hh * 10;
}

TEST(Clock, VirtualTimeStandsStillUntilAdvanced) {
  Clock c(ClockMode::kVirtual, DosDate{2026, 12, 21, 1}, Ms(13, 7, 42, 50));
  DosTime t = c.GetTime();
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 7);
  EXPECT_EQ(t.second, 42);
  EXPECT_EQ(t.hundredths, 50);
  // The DOS clock only moves in timer ticks of about 55 ms.
  c.Advance(50000);
  EXPECT_EQ(c.GetTime().hundredths, 50);
  c.Advance(10000);
  EXPECT_EQ(c.GetTime().hundredths, 55);
  c.Advance(940000);
  EXPECT_EQ(c.GetTime().second, 43);
}

TEST(Clock, ReleasingTheTimeSliceMovesToTheNextTick) {
  Clock c(ClockMode::kVirtual, DosDate{}, 0);
  uint64_t ticks = c.TicksSinceStart();
  c.ReleaseTimeSlice();
  EXPECT_EQ(c.TicksSinceStart(), ticks + 1);
  EXPECT_NEAR(static_cast<double>(c.NowMicros()), 54925.0, 1.0);
  for (int i = 0; i < 18; ++i) c.ReleaseTimeSlice();
  EXPECT_EQ(c.TicksSinceStart(), ticks + 19);
  EXPECT_EQ(c.GetTime().second, 1);
}

TEST(Clock, MidnightCarriesIntoTheDateAndTheTickCountWraps) {
  Clock c(ClockMode::kVirtual, DosDate{2024, 12, 31, 2}, Ms(23, 59, 59, 90));
  EXPECT_GT(c.BiosTicks(), kTicksPerDay - 4);
  c.Advance(500000);
  DosTime t = c.GetTime();
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.minute, 0);
  EXPECT_LT(c.BiosTicks(), 10u);
  DosDate d = c.GetDate();
  EXPECT_EQ(d.year, 2025);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.weekday, 3);  // 1 January 2025 was a Wednesday
}

TEST(Clock, SetTimeMayGoBackwardsWhileMachineTimeRunsOn) {
  Clock c(ClockMode::kVirtual, DosDate{}, Ms(12, 0, 0, 0));
  c.Advance(2000000);
  uint64_t before = c.NowMicros();
  EXPECT_TRUE(c.SetTime(DosTime{11, 0, 0, 0}));
  EXPECT_EQ(c.GetTime().hour, 11);
  EXPECT_EQ(c.NowMicros(), before);
  EXPECT_FALSE(c.SetTime(DosTime{24, 0, 0, 0}));
  EXPECT_FALSE(c.SetDate(DosDate{2023, 2, 29, 0}));
  EXPECT_TRUE(c.SetDate(DosDate{2024, 2, 29, 0}));
  EXPECT_EQ(c.GetDate().weekday, 4);  // a Thursday
}

TEST(Clock, DaysAndDatesConvertBothWays) {
  for (uint32_t days : {0u, 59u, 365u, 366u, 7000u, 16801u, 43000u}) {
    EXPECT_EQ(Clock::DaysFromDate(Clock::DateFromDays(days)), days);
  }
  DosDate d = Clock::DateFromDays(0);
  EXPECT_EQ(d.year, 1980);
  EXPECT_EQ(d.weekday, 2);
}

TEST(Clock, RealClockFollowsTheMonotonicClock) {
  Clock c(ClockMode::kReal, DosDate{}, 0);
  uint64_t a = c.NowMicros();
  c.ReleaseTimeSlice();
  EXPECT_GT(c.NowMicros(), a);
  c.Advance(10000000);  // a real clock cannot be moved
  EXPECT_LT(c.NowMicros(), a + 10000000);
}

// The timer's ticks of a real clock come from the host's coarse clock: never ahead of the
// precise time, and behind it by a few milliseconds at most.
TEST(Clock, RealTicksFollowThePreciseTimeAtMostAFewMillisecondsLate) {
  Clock c(ClockMode::kReal, DosDate{}, 0);
  constexpr double kTicksPerMicro = 1193180.0 / 65536.0 / 1e6;
  uint64_t last = c.TicksSinceStart();
  for (int i = 0; i < 4; ++i) {
    const timespec pause{0, 60000000};
    nanosleep(&pause, nullptr);
    const uint64_t before = c.NowMicros();
    const uint64_t ticks = c.TicksSinceStart();
    const uint64_t after = c.NowMicros();
    EXPECT_GE(ticks, last);
    EXPECT_LE(ticks, static_cast<uint64_t>(after * kTicksPerMicro));
    EXPECT_GE(ticks + 1, static_cast<uint64_t>((before - 20000) * kTicksPerMicro));
    last = ticks;
  }
  EXPECT_GE(last, 3u);  // four pauses of 60 ms span at least three ticks of 55 ms
}

}  // namespace
}  // namespace machine
