// The machine's one clock. The PC's time of day is the BIOS tick count (18.2 ticks a second,
// 0x1800B0 ticks a day) from which DOS derives hours, minutes, seconds and hundredths. In a
// virtual run the clock stands still until the code waits or releases its time slice; in a real
// run it follows the host's monotonic clock from the local time of day at start.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr uint32_t kTicksPerDay = 0x1800B0;

struct DosTime {
  uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  uint8_t weekday = 2;  // 0 = Sunday; 1 January 1980 was a Tuesday
};

enum class ClockMode { kVirtual, kReal };

class Clock {
 public:
  Clock(ClockMode mode, DosDate start_date, uint32_t start_ms_of_day);

  ClockMode mode() const { return mode_; }

  // Microseconds of machine time since the machine started. Never goes back.
  uint64_t NowMicros();

  // BIOS tick count since midnight, 0 to kTicksPerDay - 1.
  uint32_t BiosTicks();
  // Whole ticks since the machine started (for the timer interrupt). Asked at every service
  // point: a virtual clock keeps the count as it moves, a real one reads the host's coarse
  // monotonic clock (a few milliseconds behind the precise one at most).
  uint64_t TicksSinceStart() {
    return mode_ == ClockMode::kVirtual ? virtual_ticks_ : RealTicksSinceStart();
  }

  // DOS get time and date (int 21h AH=2Ch, AH=2Ah), derived from the tick count as DOS does.
  DosTime GetTime();
  DosDate GetDate();
  // DOS set time and date: the time of day jumps (possibly backwards); machine time runs on.
  bool SetTime(DosTime t);
  bool SetDate(DosDate d);

  // Virtual clock only: machine time moves forward by `micros`.
  void Advance(uint64_t micros);
  // Releases the rest of the time slice: a virtual clock moves to the next timer tick; a real one
  // sleeps briefly so that the host processor is not held.
  void ReleaseTimeSlice();

  static DosDate DateFromDays(uint32_t days_since_1980);
  static uint32_t DaysFromDate(DosDate d);

 private:
  uint64_t TodMicros();  // microseconds since the last midnight, with days carried into the date
  static uint64_t TicksAt(uint64_t micros);
  uint64_t RealTicksSinceStart();

  ClockMode mode_;
  uint64_t virtual_now_us_ = 0;
  uint64_t virtual_ticks_ = 0;  // whole ticks in virtual_now_us_
  uint64_t real_start_ns_ = 0;
  // The coarse clock's last reading and the ticks it gave: it moves only at the host kernel's
  // timer interrupts, so most service points read the same value again.
  uint64_t coarse_ns_ = 0;
  uint64_t coarse_ticks_ = 0;
  // Time of day and date at machine time `base_us_`.
  uint64_t base_us_ = 0;
  uint64_t base_tod_us_ = 0;
  uint32_t base_days_ = 0;
};

}  // namespace machine
