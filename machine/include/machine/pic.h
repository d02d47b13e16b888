// Interrupt vectors and the 8259 interrupt controller. There are no threads: code that the PC ran
// at interrupt level is a handler registered on a vector, and pending hardware interrupts are
// delivered at defined points (a platform service, a clock read, a yield, the release of an
// interrupt guard). A handler runs with interrupts disabled, as on the processor; one that enables
// them again can be interrupted by a line of higher priority.
#pragma once

#include <cstdint>

#include "machine/arena.h"
#include "machine/regs.h"

namespace machine {

using InterruptProc = void (*)(void* context, Regs& regs);

// A vector: what a far pointer in the interrupt table would name. Chaining code keeps the vector
// it replaced and calls it through Pic::Call. `entry` is the handler's address, for a resident
// program whose handler a caller finds by the bytes there (int 21h AH=35h answers it); a vector
// without one answers kDefaultVectorEntry.
struct InterruptVector {
  InterruptProc proc = nullptr;
  void* context = nullptr;
  FarPtr entry{};
  friend bool operator==(const InterruptVector&, const InterruptVector&) = default;
};

// The BIOS's dummy interrupt return, where a vector with no handler address of its own leads.
inline constexpr FarPtr kDefaultVectorEntry{0xF000, 0xFF53};

class Pic {
 public:
  Pic();

  InterruptVector GetVector(uint8_t n) const { return vectors_[n]; }
  void SetVector(uint8_t n, InterruptVector v) { vectors_[n] = v; }

  // Software interrupt `int n`: runs the handler on vector n (an empty vector returns at once).
  void Int(uint8_t n, Regs& regs) { Call(vectors_[n], regs); }
  // Runs a given vector as a far call with interrupt-return would (chaining).
  static void Call(const InterruptVector& v, Regs& regs) {
    if (v.proc != nullptr) v.proc(v.context, regs);
  }

  // Hardware interrupt lines 0 to 15 (master 0-7 on vectors 08h-0Fh, slave 8-15 on 70h-77h).
  // The slave is wired to the master's line 2, so its lines rank between the master's 1 and 3;
  // a request on line 2 reaches the slave's line 9, as the AT wires it.
  void RaiseIrq(int irq);
  bool IrqPending(int irq) const { return (irr_ >> irq) & 1; }
  bool InService(int irq) const { return (isr_ >> irq) & 1; }
  // The end of interrupt a handler sends for the line it serves: for a slave line to both chips.
  void EndOfInterrupt();
  // A non-specific end of interrupt to one chip (port 20h or A0h, value 20h): clears that
  // chip's highest-priority line in service.
  void EndOfMasterInterrupt();
  void EndOfSlaveInterrupt();
  uint16_t mask() const { return imr_; }
  void set_mask(uint16_t m) { imr_ = m; }

  // The processor's interrupt flag (cli / sti).
  bool interrupts_enabled() const { return if_; }
  void Disable() { if_ = false; }
  // Enabling interrupts is a delivery point.
  void Enable();

  // Delivers every pending, unmasked line whose priority is above those in service, while
  // interrupts are enabled. Inside a handler that has enabled interrupts again this delivers
  // the lines that outrank it (nested interrupts); a masked line 2 holds back the whole slave.
  // (The check for a request to deliver is in line: it is made at every service point.)
  void Deliver() {
    if (if_ && (irr_ & ~imr_) != 0) DeliverRequests();
  }

  static uint8_t VectorOfIrq(int irq) {
    return static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
  }

 private:
  InterruptVector vectors_[256];
  uint16_t irr_ = 0;  // requested
  uint16_t isr_ = 0;  // in service
  uint16_t imr_ = 0;  // masked
  // The line to deliver next, or -1.
  int NextLine() const;
  void DeliverRequests();

  bool if_ = true;
};

// The stand-in for cli ... sti around a hand-over with interrupt-level code: interrupts are off
// for the guard's lifetime and the previous state comes back at its end (delivering what waited).
class InterruptGuard {
 public:
  explicit InterruptGuard(Pic& pic);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  Pic& pic_;
  bool was_enabled_;
};

}  // namespace machine
