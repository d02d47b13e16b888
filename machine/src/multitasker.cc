/*
 * Answers one installation check on interrupt 21h and keeps a nesting depth for the begin and end
 * critical section calls on interrupt 15h. Other calls go on to the handlers that held the vectors
 * before, which the constructor must read before it puts its own in.
 */
#include "machine/multitasker.h"

#include "machine/machine.h"

namespace machine {

Multitasker::Multitasker(Machine& machine) : machine_(machine) {
  Pic& pic = machine_.pic();
  previous_21_ = pic.GetVector(0x21);
  previous_15_ = pic.GetVector(0x15);
  pic.SetVector(0x21, {&Multitasker::Int21, this});
  pic.SetVector(0x15, {&Multitasker::Int15, this});
}

Multitasker::~Multitasker() {
  Pic& pic = machine_.pic();
  // A handler set later stays: putting the old vector back over it would cut it off.
  if (pic.GetVector(0x21) == InterruptVector{&Multitasker::Int21, this}) {
    pic.SetVector(0x21, previous_21_);
  }
  if (pic.GetVector(0x15) == InterruptVector{&Multitasker::Int15, this}) {
    pic.SetVector(0x15, previous_15_);
  }
}

void Multitasker::Int21(void* context, Regs& r) {
  auto* self = static_cast<Multitasker*>(context);
  if (r.ax == kMultitaskerCheck && r.cx == kMultitaskerCheckCx && r.dx == kMultitaskerCheckDx) {
    r.ax = kMultitaskerVersion;
    return;
  }
  Pic::Call(self->previous_21_, r);
}

void Multitasker::Int15(void* context, Regs& r) {
  auto* self = static_cast<Multitasker*>(context);
  if (r.ax == kMultitaskerBeginCritical) {
    ++self->depth_;
    ++self->entries_;
    return;
  }
  if (r.ax == kMultitaskerEndCritical) {
    if (self->depth_ > 0) --self->depth_;
    return;
  }
  Pic::Call(self->previous_15_, r);
}

}  // namespace machine
