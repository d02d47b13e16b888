#include "machine/clock.h"

#include <ctime>

namespace machine {
namespace {

constexpr uint64_t kMicrosPerDay = 86400ull * 1000000ull;
// The 8253 runs at 1,193,180 Hz and the BIOS counts one tick per 65,536 of its cycles.
constexpr uint64_t kPitHz = 1193180;
constexpr uint64_t kPitDivisor = 65536;

uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

bool IsLeap(uint32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

uint32_t DaysInMonth(uint32_t y, uint32_t m) {
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

}  // namespace

Clock::Clock(ClockMode mode, DosDate start_date, uint32_t start_ms_of_day) : mode_(mode) {
  real_start_ns_ = MonotonicNs();
  base_tod_us_ = (uint64_t{start_ms_of_day} * 1000) % kMicrosPerDay;
  base_days_ = DaysFromDate(start_date);
}

uint64_t Clock::NowMicros() {
  if (mode_ == ClockMode::kVirtual) return virtual_now_us_;
  return (MonotonicNs() - real_start_ns_) / 1000;
}

// Machine time rounded down to the last timer tick: the DOS clock only moves when the timer
// interrupt counts a tick.
static uint64_t AtLastTick(uint64_t micros) {
  uint64_t ticks = micros * kPitHz / (kPitDivisor * 1000000ull);
  return ticks * kPitDivisor * 1000000ull / kPitHz;
}

uint64_t Clock::TodMicros() {
  uint64_t now = NowMicros();
  // The time of day is the time it was set to plus the ticks counted since.
  uint64_t tod = base_tod_us_ + (AtLastTick(now) - AtLastTick(base_us_));
  if (tod >= kMicrosPerDay) {
    // Carry whole days into the date, so that the date moves on at midnight.
    uint64_t days = tod / kMicrosPerDay;
    base_days_ += static_cast<uint32_t>(days);
    base_tod_us_ = tod % kMicrosPerDay;
    base_us_ = AtLastTick(now);
    tod = base_tod_us_;
  }
  return tod;
}

uint32_t Clock::BiosTicks() {
  uint64_t ticks = TodMicros() * kPitHz / (kPitDivisor * 1000000ull);
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : static_cast<uint32_t>(ticks);
}

uint64_t Clock::TicksAt(uint64_t micros) {
  return micros * kPitHz / (kPitDivisor * 1000000ull);
}

// Asked at every service point, so read from the coarse monotonic clock: the same clock as of
// the host kernel's last timer interrupt, a few milliseconds behind at most, at a fraction of the
// precise clock's cost. A 55 ms tick may be raised that much later; the count the BIOS then
// writes is read from the precise clock.
uint64_t Clock::RealTicksSinceStart() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  const uint64_t ns =
      static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  if (ns != coarse_ns_) {
    coarse_ns_ = ns;
    coarse_ticks_ = ns > real_start_ns_ ? TicksAt((ns - real_start_ns_) / 1000) : 0;
  }
  return coarse_ticks_;
}

DosTime Clock::GetTime() {
  uint64_t cs = TodMicros() / 10000;
  DosTime t;
  t.hundredths = static_cast<uint8_t>(cs % 100);
  t.second = static_cast<uint8_t>(cs / 100 % 60);
  t.minute = static_cast<uint8_t>(cs / 6000 % 60);
  t.hour = static_cast<uint8_t>(cs / 360000);
  return t;
}

DosDate Clock::GetDate() {
  TodMicros();
  return DateFromDays(base_days_);
}

bool Clock::SetTime(DosTime t) {
  if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.hundredths > 99) return false;
  TodMicros();
  base_us_ = NowMicros();
  base_tod_us_ =
      ((t.hour * 3600ull + t.minute * 60ull + t.second) * 100ull + t.hundredths) * 10000ull;
  return true;
}

bool Clock::SetDate(DosDate d) {
  if (d.year < 1980 || d.year > 2099 || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > DaysInMonth(d.year, d.month)) {
    return false;
  }
  TodMicros();
  base_days_ = DaysFromDate(d);
  return true;
}

void Clock::Advance(uint64_t micros) {
  if (mode_ != ClockMode::kVirtual) return;
  virtual_now_us_ += micros;
  virtual_ticks_ = TicksAt(virtual_now_us_);
}

void Clock::ReleaseTimeSlice() {
  if (mode_ == ClockMode::kVirtual) {
    // Time moves to the next timer tick: what the processor would have spent waiting for it.
    uint64_t next_tick = TicksSinceStart() + 1;
    uint64_t at = (next_tick * kPitDivisor * 1000000ull + kPitHz - 1) / kPitHz;
    if (at > virtual_now_us_) virtual_now_us_ = at;
    virtual_ticks_ = TicksAt(virtual_now_us_);
    return;
  }
  timespec ts{0, 1000000};  // 1 ms: enough to leave the host processor alone
  nanosleep(&ts, nullptr);
}

DosDate Clock::DateFromDays(uint32_t days) {
  DosDate d;
  d.weekday = static_cast<uint8_t>((days + 2) % 7);
  uint32_t y = 1980;
  while (days >= (IsLeap(y) ? 366u : 365u)) {
    days -= IsLeap(y) ? 366 : 365;
    ++y;
  }
  uint32_t m = 1;
  while (days >= DaysInMonth(y, m)) {
    days -= DaysInMonth(y, m);
    ++m;
  }
  d.year = static_cast<uint16_t>(y);
  d.month = static_cast<uint8_t>(m);
  d.day = static_cast<uint8_t>(days + 1);
  return d;
}

uint32_t Clock::DaysFromDate(DosDate d) {
  uint32_t days = 0;
  for (uint32_t y = 1980; y < d.year; ++y) days += IsLeap(y) ? 366 : 365;
  for (uint32_t m = 1; m < d.month && m <= 12; ++m) days += DaysInMonth(d.year, m);
  return days + (d.day > 0 ? d.day - 1u : 0u);
}

}  // namespace machine
