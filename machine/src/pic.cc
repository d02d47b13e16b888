#include "machine/pic.h"

namespace machine {
namespace {

constexpr int kCascade = 2;  // the master's line the slave is wired to
constexpr uint16_t kMasterLines = 0x00FF;
constexpr uint16_t kSlaveLines = 0xFF00;

// The lines from the highest priority down: the master's 0 and 1, the slave's 8 to 15 in the
// place of the master's line 2, then the master's 3 to 7.
constexpr int kByPriority[15] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15, 3, 4, 5, 6, 7};

bool IsSlave(int irq) {
  return irq >= 8;
}

uint16_t Bit(int irq) {
  return static_cast<uint16_t>(1u << irq);
}

// The highest-priority line of `lines` set in `bits`, or -1. Each chip ranks its own lines by
// number.
int Highest(uint16_t bits, uint16_t lines) {
  const uint16_t set = bits & lines;
  for (int irq = 0; irq < 16; ++irq) {
    if (set & Bit(irq)) return irq;
  }
  return -1;
}

}  // namespace

Pic::Pic() = default;

void Pic::RaiseIrq(int irq) {
  if (irq < 0 || irq > 15) return;
  if (irq == kCascade) irq = 9;
  irr_ = static_cast<uint16_t>(irr_ | Bit(irq));
}

void Pic::EndOfInterrupt() {
  // The handler of the line in service ends it: a slave line at the slave and then at the
  // master (its cascade line).
  const int master = Highest(isr_, kMasterLines);
  if (master == kCascade) EndOfSlaveInterrupt();
  EndOfMasterInterrupt();
}

void Pic::EndOfMasterInterrupt() {
  const int line = Highest(isr_, kMasterLines);
  if (line >= 0) isr_ = static_cast<uint16_t>(isr_ & ~Bit(line));
}

void Pic::EndOfSlaveInterrupt() {
  const int line = Highest(isr_, kSlaveLines);
  if (line >= 0) isr_ = static_cast<uint16_t>(isr_ & ~Bit(line));
}

void Pic::Enable() {
  if_ = true;
  Deliver();
}

int Pic::NextLine() const {
  for (int irq : kByPriority) {
    // A line in service holds back itself and every line below it; while a slave line is in
    // service the master's cascade line is, so the whole slave waits.
    const int at_master = IsSlave(irq) ? kCascade : irq;
    if (isr_ & Bit(at_master)) return -1;
    if (IsSlave(irq) && (isr_ & Bit(irq))) return -1;
    const bool masked = (imr_ & Bit(irq)) || (IsSlave(irq) && (imr_ & Bit(kCascade)));
    if ((irr_ & Bit(irq)) && !masked) return irq;
  }
  return -1;
}

void Pic::DeliverRequests() {
  // A handler that enables interrupts again is itself a delivery point: a line of higher
  // priority than every line in service interrupts it, as on the PC.
  while (if_) {
    const int line = NextLine();
    if (line < 0) break;
    irr_ = static_cast<uint16_t>(irr_ & ~Bit(line));
    isr_ = static_cast<uint16_t>(isr_ | Bit(line));
    if (IsSlave(line)) isr_ = static_cast<uint16_t>(isr_ | Bit(kCascade));
    Regs regs;
    if_ = false;  // the processor clears the interrupt flag on entry
    Int(VectorOfIrq(line), regs);
    if_ = true;  // and the interrupt return restores it
  }
}

InterruptGuard::InterruptGuard(Pic& pic) : pic_(pic), was_enabled_(pic.interrupts_enabled()) {
  pic_.Disable();
}

InterruptGuard::~InterruptGuard() {
  if (was_enabled_) pic_.Enable();
}

}  // namespace machine
