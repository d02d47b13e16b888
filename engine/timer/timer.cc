#include <new>

#include "engine/vnttimer.h"
#include "machine/machine.h"

struct TimerState {
  const VntClib* clib;
  ClibHookNode* hooks;
  uint32_t ticks;
  // Set while the hook list is being changed: the handler then leaves the hooks alone.
  bool changing;
  // Set while the handler runs the hooks, so that a tick arriving meanwhile only counts.
  bool running;
  machine::InterruptVector previous;
};

namespace {

TimerState* g_timer = nullptr;

// The timer interrupt (IRQ 0). The hooks run with interrupts enabled, so other devices are served
// while they run; a tick that comes meanwhile is counted and chained, and its hooks are skipped.
void TimerInterrupt(void* context, machine::Regs& regs) {
  auto* st = static_cast<TimerState*>(context);
  ++st->ticks;
  if (!st->running) {
    st->running = true;
    machine::Pic& pic = machine::Machine::Current().pic();
    const bool was_enabled = pic.interrupts_enabled();
    pic.Enable();
    if (!st->changing) {
      ClibHookNode* node = st->hooks;
      while (node != nullptr) {
        // The next node is taken first: a hook may remove itself.
        ClibHookNode* next = node->next;
        if (node->routine != nullptr) node->routine();
        node = next;
      }
    }
    if (!was_enabled) pic.Disable();
    st->running = false;
  }
  // The previous handler keeps the BIOS tick count and sends the end of interrupt.
  machine::Pic::Call(st->previous, regs);
}

Status TimerAddHook(ClibHookProc routine) {
  TimerState* st = g_timer;
  if (st == nullptr) return ERR_NOT_OPEN;
  st->changing = true;
  Status s = st->clib->ClibListAdd(&st->hooks, routine);
  st->changing = false;
  return s;
}

Status TimerRemoveHook(ClibHookProc routine) {
  TimerState* st = g_timer;
  if (st == nullptr) return ERR_NOT_OPEN;
  st->changing = true;
  st->clib->ClibListRemove(&st->hooks, routine);
  st->changing = false;
  return STATUS_SUCCESS;
}

const VntTimer kTimerTable = {
    TimerAddHook,     // 0
    TimerRemoveHook,  // 1
};

}  // namespace

size_t TimerStateSize() {
  return sizeof(TimerState);
}

Status TimerInit(void* storage, const VntClib* clib) {
  if (storage == nullptr || clib == nullptr) return ERR_NULL_POINTER;
  if (g_timer != nullptr) TimerShutdown();
  auto* st = new (storage) TimerState{};
  st->clib = clib;
  machine::Pic& pic = machine::Machine::Current().pic();
  {
    machine::InterruptGuard guard(pic);
    st->previous = pic.GetVector(0x08);
    pic.SetVector(0x08, {&TimerInterrupt, st});
  }
  g_timer = st;
  return STATUS_SUCCESS;
}

void TimerShutdown() {
  TimerState* st = g_timer;
  if (st == nullptr) return;
  if (machine::Machine::HasCurrent()) {
    machine::Pic& pic = machine::Machine::Current().pic();
    machine::InterruptGuard guard(pic);
    pic.SetVector(0x08, st->previous);
  }
  TimerRemoveHook(nullptr);
  g_timer = nullptr;
  st->~TimerState();
}

const VntTimer* TimerTable() {
  return &kTimerTable;
}

uint32_t TimerTickCount() {
  return g_timer != nullptr ? g_timer->ticks : 0;
}
