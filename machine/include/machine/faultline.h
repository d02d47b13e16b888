// A faulty stretch of serial line: one direction of the wire between a UART and its far end that
// loses, repeats, reorders, delays, corrupts and cuts short what passes it, strips bit 7, or goes
// silent. It runs on machine time (milliseconds since the machine started, which never wraps),
// so with a virtual clock every fault is deterministic for a given seed.
//
// Bytes enter in bursts: what is pushed within one millisecond of machine time forms one burst
// (at most kFaultBurstMax bytes), which is how a sender's write reaches the line when the clock
// stands still while it writes. Each fault is decided per burst; a burst leaves the line whole or
// not at all, once its release time has come. Release times are arrival + delay + a random part
// of the jitter, + reorder_ms for a burst picked to be reordered, so later bursts overtake it.
// Bursts leave in the order of their release times (arrival order among equal times).
//
// Settings (the [serial] key COMn.faults of the machine's file, words separated by blanks):
//   seed=N        the random sequence (default 1); each direction draws its own
//   drop=P        per cent of bursts lost
//   duplicate=P   per cent of bursts that arrive twice
//   reorder=P     per cent of bursts held back by reorder_ms (default 50 ms)
//   truncate=P    per cent of bursts cut short (a random number of their last bytes lost)
//   corrupt=P     per cent of bursts with one bit of one byte inverted
//   delay=MS      every burst waits this long; jitter=MS adds a random 0 to MS more
//   strip7        every byte loses bit 7
//   silent=MS[+LEN]  from MS of machine time on, for LEN milliseconds (for good without +LEN),
//                 nothing passes: what enters is lost
//   reorder_ms=MS  how long a reordered burst is held back
//   direction=both|rx|tx  where the faults apply: both ways (default), only towards the UART
//                 (rx), only from it (tx)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace machine {

inline constexpr size_t kFaultBurstMax = 512;

struct LineFaults {
  uint32_t seed = 1;
  uint8_t drop = 0;  // per cent, 0 to 100
  uint8_t duplicate = 0;
  uint8_t reorder = 0;
  uint8_t truncate = 0;
  uint8_t corrupt = 0;
  uint32_t delay_ms = 0;
  uint32_t jitter_ms = 0;
  uint32_t reorder_ms = 50;
  bool strip7 = false;
  bool silent = false;         // a silence is set
  uint64_t silent_at_ms = 0;   // machine time it starts
  uint64_t silent_for_ms = 0;  // 0: for good
  bool rx = true;              // towards the UART
  bool tx = true;              // from the UART
};

// Parses the words of a COMn.faults setting; false with `error` filled on a bad word.
bool ParseLineFaults(const std::string& text, LineFaults* faults, std::string* error);

// What a line did to what passed it, for tests.
struct FaultCounts {
  uint64_t bursts = 0;  // bursts that entered
  uint64_t dropped = 0;
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
  uint64_t truncated = 0;
  uint64_t corrupted = 0;
  uint64_t silenced = 0;  // bursts lost to a silence
};

class FaultLine {
 public:
  // `stream` picks this direction's own random sequence from the seed.
  FaultLine(const LineFaults& faults, uint32_t stream);

  // Bytes entering the line at `now_ms`; they join the open burst while the time is the same
  // and the burst has room.
  void Push(const uint8_t* data, size_t count, uint64_t now_ms);
  // Ends the open burst (a sender that knows where its units end says so).
  void EndBurst();
  // Appends to `out` the bursts released by `now_ms`, as long as `out` stays within `limit`
  // bytes (a burst that does not fit waits). An open burst from an earlier millisecond is ended
  // first. Returns the bytes appended.
  size_t Take(uint64_t now_ms, std::vector<uint8_t>* out, size_t limit);
  // Everything still on the line, released or not (the far end is gone).
  void Drain(std::vector<uint8_t>* out);

  // Bytes on the line (open burst and bursts waiting).
  size_t held() const { return held_; }
  const FaultCounts& counts() const { return counts_; }

 private:
  struct Burst {
    uint64_t release_ms;
    std::vector<uint8_t> bytes;
  };
  uint32_t Next();
  bool Chance(uint8_t percent);
  bool Silent(uint64_t now_ms) const;
  void Schedule(std::vector<uint8_t> bytes, uint64_t release_ms);

  LineFaults faults_;
  uint64_t state_;
  std::vector<uint8_t> open_;
  uint64_t open_ms_ = 0;
  std::deque<Burst> waiting_;  // sorted by release time
  size_t held_ = 0;
  FaultCounts counts_;
};

}  // namespace machine
