// Timing helpers that every module carries: the time of day in milliseconds since midnight from
// the DOS clock, and waits that give the processor away between clock readings. The clock wraps
// at midnight, so every elapsed-time and deadline test goes through UtilElapsedMs.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMsPerDay = 86400000;

// Milliseconds since midnight from DOS get time: 0 to 86,399,990 in steps of 10.
uint32_t UtilMsSinceMidnight();
// Gives the rest of the time slice to a multitasking host (int 2Fh AX=1680h).
void UtilReleaseTimeSlice();
void UtilYield();
// Waits `ms` milliseconds, yielding between clock readings; returns the clock value waited for.
uint32_t UtilDelayMs(uint32_t ms);
// Milliseconds from reading `from` to reading `to`, across midnight (modulo one day).
inline uint32_t UtilElapsedMs(uint32_t from, uint32_t to) {
  return (to + kMsPerDay - from % kMsPerDay) % kMsPerDay;
}
// Whether `limit` milliseconds have passed since reading `since`.
inline bool UtilTimedOut(uint32_t since, uint32_t now, uint32_t limit) {
  return UtilElapsedMs(since, now) >= limit;
}
