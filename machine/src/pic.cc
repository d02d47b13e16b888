#include "machine/pic.h"

namespace machine {

Pic::Pic() = default;

void Pic::Int(uint8_t n, Regs& regs) {
  Call(vectors_[n], regs);
}

void Pic::Call(const InterruptVector& v, Regs& regs) {
  if (v.proc != nullptr) v.proc(v.context, regs);
}

void Pic::RaiseIrq(int irq) {
  if (irq < 0 || irq > 15) return;
  irr_ = static_cast<uint16_t>(irr_ | (1u << irq));
}

void Pic::EndOfInterrupt() {
  // Lower line numbers have the higher priority.
  for (int irq = 0; irq < 16; ++irq) {
    if (isr_ & (1u << irq)) {
      isr_ = static_cast<uint16_t>(isr_ & ~(1u << irq));
      return;
    }
  }
}

void Pic::Enable() {
  if_ = true;
  Deliver();
}

void Pic::Deliver() {
  // A handler that enables interrupts again must not recurse into delivery of its own line.
  if (delivering_) return;
  delivering_ = true;
  while (if_) {
    int line = -1;
    for (int irq = 0; irq < 16; ++irq) {
      if (isr_ & (1u << irq)) break;  // a line of higher priority is in service
      if ((irr_ & ~imr_) & (1u << irq)) {
        line = irq;
        break;
      }
    }
    if (line < 0) break;
    irr_ = static_cast<uint16_t>(irr_ & ~(1u << line));
    isr_ = static_cast<uint16_t>(isr_ | (1u << line));
    Regs regs;
    if_ = false;  // the processor clears the interrupt flag on entry
    Int(VectorOfIrq(line), regs);
    if_ = true;  // and the interrupt return restores it
  }
  delivering_ = false;
}

InterruptGuard::InterruptGuard(Pic& pic) : pic_(pic), was_enabled_(pic.interrupts_enabled()) {
  pic_.Disable();
}

InterruptGuard::~InterruptGuard() {
  if (was_enabled_) pic_.Enable();
}

}  // namespace machine
