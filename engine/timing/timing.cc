#include "engine/timing.h"

#include "machine/machine.h"

uint32_t UtilMsSinceMidnight() {
  machine::Regs r;
  r.set_ah(0x2C);
  machine::Machine::Current().Int(0x21, r);
  return r.ch() * 3600000u + r.cl() * 60000u + r.dh() * 1000u + r.dl() * 10u;
}

void UtilReleaseTimeSlice() {
  machine::Regs r;
  r.ax = 0x1680;
  machine::Machine::Current().Int(0x2F, r);
}

void UtilYield() {
  UtilReleaseTimeSlice();
}

// The wait counts the time that passes between readings instead of comparing against a target
// corrected at midnight: a reading smaller than the one before is the clock passing midnight,
// and a clock set backwards ends the wait instead of stretching it to a day or more.
uint32_t UtilDelayMs(uint32_t ms) {
  uint32_t previous = UtilMsSinceMidnight();
  const uint32_t target = static_cast<uint32_t>((uint64_t{previous} + ms) % kMsPerDay);
  uint64_t waited = 0;
  while (waited < ms) {
    UtilYield();
    uint32_t now = UtilMsSinceMidnight();
    uint32_t step = UtilElapsedMs(previous, now);
    // A step of more than half a day cannot happen between two readings of a running clock.
    if (step > kMsPerDay / 2) break;
    waited += step;
    previous = now;
  }
  return target;
}
