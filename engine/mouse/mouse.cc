/*
 * Turns the mouse driver's interrupt reports into a ring of queued events that callers poll
 * through a function table. The driver calls EventHandler, which works out button changes and
 * movement from the previous report, posts button events at once through PostEvent and leaves pure
 * moves for IntervalTick to post. ReadEvents takes events off the other end, scales them if asked
 * and runs the event hooks. Everything shares one MouseState in storage the caller supplies, and
 * queue changes are made under an InterruptGuard because the driver and timer routines work on the
 * same fields. MouseInit must come first, and apart from the extent and speed setters the table's
 * calls report no mouse or no events until it has found one.
 */
#include "machine/mouse.h"

#include <new>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "machine/machine.h"

namespace {

constexpr uint16_t kDefaultInterval = 2;
constexpr uint16_t kDefaultQueueSize = 19;  // 20 slots
constexpr uint16_t kDefaultBox = 4;
constexpr uint16_t kEventMaskAll = 127;
// The event handler's far address, which the library gives the driver. Code is not reached
// through far pointers on this machine: the address stands for the handler, registered as a far
// entry, and lies in the ROM area, where no program data can be mistaken for it.
constexpr machine::FarPtr kHandlerEntry{0xF000, 0xE600};
constexpr uint8_t kButtonDownFlags = kMouseLeftDown | kMouseRightDown | kMouseMiddleDown;
constexpr uint8_t kButtonUpFlags = kMouseLeftUp | kMouseRightUp | kMouseMiddleUp;

}  // namespace

struct MouseState {
  const VntClib* clib;
  const VntTimer* timer;
  const VntLog* log;
  bool present;  // the probe at start-up found a mouse

  // The queue: a ring of `slots` events (one stays empty), written at `head`, read at `tail`.
  MouseEvent* ring;
  // Head equal to tail means empty, so a ring of n slots holds n - 1 events.
  uint16_t slots;
  uint16_t head, tail;
  bool reading;
  bool overflow;
  // Meaningful only while the queue is not empty; PostEvent tests for that before relying on it.
  uint8_t last_flags;  // flags of the last queued event

  // Parameters.
  uint16_t interval;
  uint16_t interval_count;
  // The time is counted in timer ticks and starts at zero, so no double-click is recognised until
  // MouseSetParameters supplies one.
  uint16_t dc_time, dc_width, dc_height;

  // The open double-click pair: ticks left and the box of its button-down.
  uint16_t dc_left;
  // The upper edges are exclusive: a press at x1 or y1 is already outside the box.
  uint16_t box_x0, box_x1, box_y0, box_y1;

  // A button counts as held from its button-down until its button-up or the fourth tick after.
  bool held;
  bool held_counting;
  uint16_t held_count;

  // A pure move waiting for the interval tick.
  bool move_waiting;
  MouseEvent move;

  // Screen extent used for normalising and delta positioning.
  bool extent_set;
  uint16_t width, height;

  // MouseSetSpeed.
  bool speed_given;
  MouseSpeed speed;
  // Takes effect with the next driver report, unlike the speed values, which wait for the next
  // Probe.
  bool swap;

  ClibHookNode* event_hooks;
  ClibHookNode* raw_hooks;
  bool interval_hook;

  // The event handler's memory of the previous report.
  uint16_t last_buttons;
  uint16_t last_x, last_y;
  uint16_t last_mickeys_x, last_mickeys_y;
  bool delta;  // a raw hook asked for delta positioning at the previous report
  MouseRegisters record;
};

namespace {

MouseState* g_mouse = nullptr;

machine::Machine& M() {
  return machine::Machine::Current();
}

// The registers are both input and answer, so callers clear them before they build the next
// request.
void Int33(machine::Regs& r) {
  M().Int(machine::kMouseVector, r);
}

bool DriverPresent() {
  return M().pic().GetVector(machine::kMouseVector).proc != nullptr;
}

// Adding the slot count keeps the difference from going negative once head has wrapped: head 2,
// tail 18 and 20 slots give (2 + 20 - 18) % 20 = 4.
uint16_t Count(const MouseState* st) {
  return static_cast<uint16_t>((st->head + st->slots - st->tail) % st->slots);
}

// Guards divisions and the "extent - 1" limits, since MouseSetExtent accepts a zero for one
// dimension when the other is set.
uint16_t Divisor(uint16_t v) {
  return v == 0 ? 1 : v;
}

// Queues one event for the driver handler, the interval tick or a caller. The guard covers the
// whole body because the replace decision, the double-click state and the head must all refer to
// the same queue contents.
Status PostEvent(MouseState* st, MouseEvent ev) {
  machine::InterruptGuard guard(M().pic());
  const bool empty = st->head == st->tail;
  uint16_t at = st->head;
  bool replace = false;
  // A newer event overwrites a plain move at the end of the queue, because it carries the later
  // position itself. During a read the event is appended instead, so moves are not merged then.
  if (!empty && st->last_flags == kMouseMove && !st->reading) {
    at = static_cast<uint16_t>((st->head + st->slots - 1) % st->slots);
    replace = true;
  }
  // The held mark is updated before the full-queue test, so it follows the button even when the
  // event itself is dropped.
  if ((ev.flags & kButtonUpFlags) != 0) st->held = false;
  if ((ev.flags & kButtonDownFlags) != 0) {
    st->held = true;
    st->held_counting = false;
  }
  // Replacing needs no free slot, so a full queue whose last event is a move still accepts an
  // event.
  if (!replace && static_cast<uint16_t>((st->head + 1) % st->slots) == st->tail) {
    st->overflow = true;
    return ERR_QUEUE_FULL;
  }
  if ((ev.flags & kButtonDownFlags) != 0) {
    // The second press must come before dc_left runs out and inside the box of the first. With a
    // width of 4, a press at x = 100 opens the range 98 to 101.
    if (st->dc_left != 0 && ev.x >= st->box_x0 && ev.x < st->box_x1 && ev.y >= st->box_y0 &&
        ev.y < st->box_y1) {
      ev.flags |= kMouseDoubleClick;
      // Closing the pair makes a third quick press start a new pair instead of counting as another
      // double-click.
      st->dc_left = 0;
    } else {
      st->dc_left = st->dc_time;
      const uint16_t hw = st->dc_width / 2, hh = st->dc_height / 2;
      st->box_x0 = ev.x < st->dc_width ? 0 : static_cast<uint16_t>(ev.x - hw);
      st->box_x1 = static_cast<uint16_t>(ev.x + hw);
      st->box_y0 = ev.y < st->dc_height ? 0 : static_cast<uint16_t>(ev.y - hh);
      st->box_y1 = static_cast<uint16_t>(ev.y + hh);
    }
  }
  st->ring[at] = ev;
  if (!replace) st->head = static_cast<uint16_t>((st->head + 1) % st->slots);
  st->last_flags = ev.flags;
  return STATUS_SUCCESS;
}

// Tick hook: the held-button mark ends on the fourth tick after the button-down.
void HeldTick() {
  // With a press before tick 1, tick 1 sets the count to 2, ticks 2 and 3 bring it to 0 and tick 4
  // clears the mark. PostEvent resets held_counting, so a new press starts the count again.
  MouseState* st = g_mouse;
  if (st == nullptr || !st->held) return;
  if (!st->held_counting) {
    st->held_counting = true;
    st->held_count = 2;
  } else if (st->held_count != 0) {
    --st->held_count;
  } else {
    st->held = false;
  }
}

// Tick hook: counts the double-click time down and posts a waiting move once per interval.
void IntervalTick() {
  MouseState* st = g_mouse;
  if (st == nullptr) return;
  // This runs on every tick, ahead of the interval test, so the double-click time does not depend
  // on the move interval.
  if (st->dc_left != 0) --st->dc_left;
  if (++st->interval_count < st->interval) return;
  st->interval_count = 0;
  if (st->move_waiting) {
    st->move_waiting = false;
    PostEvent(st, st->move);
  }
}

// Exchanges two bits and keeps the others: with left 1 and right 2, 0x05 becomes 0x06, and 0x03
// stays 0x03.
uint16_t SwapLeftRight(uint16_t bits, uint16_t left, uint16_t right) {
  const uint16_t rest = bits & static_cast<uint16_t>(~(left | right));
  return static_cast<uint16_t>(rest | ((bits & left) ? right : 0) | ((bits & right) ? left : 0));
}

// The mouse driver's event handler.
void EventHandler(void* context, machine::Regs& r) {
  auto* st = static_cast<MouseState*>(context);
  uint16_t buttons = r.bx;
  uint16_t condition = r.ax;
  if (st->swap) {
    buttons = SwapLeftRight(buttons, 0x01, 0x02);
    // The condition is swapped only for the record the raw hooks see; the queued flags are derived
    // from the buttons below.
    condition = SwapLeftRight(condition, kMouseLeftDown, kMouseRightDown);
    condition = SwapLeftRight(condition, kMouseLeftUp, kMouseRightUp);
  }
  uint16_t x = r.cx, y = r.dx;
  // In delta mode the driver's own position is ignored and the movement counters are added to the
  // last position, then clamped to the extent.
  if (st->delta) {
    const int w = Divisor(st->width), h = Divisor(st->height);
    // The 16-bit signed cast keeps the difference right when the counter wraps: from 0xFFFE to
    // 0x0002 is +4.
    int nx = st->last_x + static_cast<int16_t>(r.si - st->last_mickeys_x);
    int ny = st->last_y + static_cast<int16_t>(r.di - st->last_mickeys_y);
    nx = nx < 0 ? 0 : (nx > w - 1 ? w - 1 : nx);
    ny = ny < 0 ? 0 : (ny > h - 1 ? h - 1 : ny);
    x = static_cast<uint16_t>(nx);
    y = static_cast<uint16_t>(ny);
  }

  uint8_t flags = 0;
  // One report can hold several changes: going from buttons 0x01 to 0x02 gives changed 0x03, which
  // yields a left-up and a right-down in the same event.
  const uint16_t changed = (buttons ^ st->last_buttons) & 0x07;
  static const uint8_t kDown[3] = {kMouseLeftDown, kMouseRightDown, kMouseMiddleDown};
  static const uint8_t kUp[3] = {kMouseLeftUp, kMouseRightUp, kMouseMiddleUp};
  for (int b = 0; b < 3; ++b) {
    if (changed & (1u << b)) flags |= (buttons & (1u << b)) ? kDown[b] : kUp[b];
  }
  if (x != st->last_x || y != st->last_y) flags |= kMouseMove;
  st->last_buttons = buttons & 0x07;
  st->last_x = x;
  st->last_y = y;
  st->last_mickeys_x = r.si;
  st->last_mickeys_y = r.di;

  // Only the latest move is kept until the tick, which limits how fast moves enter the queue.
  if (flags == kMouseMove && st->interval != 0) {
    st->move = MouseEvent{x, y, flags};
    st->move_waiting = true;
  } else if (flags != 0) {
    // A waiting move is older than this event; posted later, it would put a stale position behind
    // the button change.
    st->move_waiting = false;
    PostEvent(st, MouseEvent{x, y, flags});
  }

  st->record = MouseRegisters{condition, buttons, x, y, r.si, r.di};
  for (ClibHookNode* node = st->raw_hooks; node != nullptr;) {
    // The successor is read before the call, so the walk does not touch the node again after its
    // routine has run.
    ClibHookNode* next = node->next;
    reinterpret_cast<MouseRawHook>(node->routine)(&st->record);
    node = next;
  }
  // Hooks answer through the record they were given: the delta bit left set in its buttons
  // switches the next report to delta positioning. It is then cleared from the stored record.
  st->delta = (st->record.buttons & kMouseDeltaPositioning) != 0;
  st->record.buttons &= static_cast<uint16_t>(~kMouseDeltaPositioning);
}

// Takes the current buttons and position as the previous report, so the first real report yields
// only true changes. It has to follow any driver reset, because a reset drops the installed
// handler.
void RegisterHandler(MouseState* st) {
  machine::Regs r;
  r.ax = 0x0003;
  Int33(r);
  st->last_buttons = r.bx & 0x07;
  st->last_x = r.cx;
  st->last_y = r.dx;
  // The movement counters have no earlier reading yet, so delta positioning must wait until one
  // report has stored them.
  st->delta = false;
  M().RegisterFarEntry(kHandlerEntry, &EventHandler, st);
  r = machine::Regs{};
  r.ax = 0x000C;
  r.cx = kEventMaskAll;
  r.es = kHandlerEntry.seg;
  r.dx = kHandlerEntry.off;
  Int33(r);
}

// Two zeros ask for the driver's own maximum, with 640 by 200 as the fallback. The driver answers
// the largest coordinate, so 639 becomes a width of 640.
Status SetExtent(MouseState* st, uint16_t width, uint16_t height) {
  st->extent_set = true;
  if (width != 0 || height != 0) {
    st->width = width;
    st->height = height;
    return STATUS_SUCCESS;
  }
  st->width = 640;
  st->height = 200;
  if (DriverPresent()) {
    machine::Regs r;
    r.ax = 0x0026;
    Int33(r);
    if (r.cx != 0 || r.dx != 0) {
      st->width = static_cast<uint16_t>(r.cx + 1);
      st->height = static_cast<uint16_t>(r.dx + 1);
    }
  }
  return STATUS_SUCCESS;
}

// Finds the mouse and gives it the limits and the speed.
bool Probe(MouseState* st) {
  if (!DriverPresent()) return false;
  machine::Regs r;
  r.ax = 0x0021;
  Int33(r);
  // The software reset is tried first; a driver that does not answer it gets the full reset, and
  // only a failure of both means no mouse.
  if (r.ax != 0xFFFF) {
    r = {};
    r.ax = 0x0000;
    Int33(r);
    if (r.ax != 0xFFFF) return false;
  }
  // An extent set earlier by a caller is kept across later probes.
  if (!st->extent_set) SetExtent(st, 0, 0);
  r = {};
  r.ax = 0x0007;
  r.cx = 0;
  // Driver limits are inclusive, so a width of 640 gives a maximum of 639.
  r.dx = static_cast<uint16_t>(Divisor(st->width) - 1);
  Int33(r);
  r = {};
  r.ax = 0x0008;
  r.cx = 0;
  r.dx = static_cast<uint16_t>(Divisor(st->height) - 1);
  Int33(r);
  const MouseSpeed& s = st->speed;
  // A value of -1 means "not given", and the driver call needs all three values, so one missing
  // value leaves its speed alone.
  if (st->speed_given && s.horizontal_speed != -1 && s.vertical_speed != -1 && s.threshold != -1) {
    r = {};
    r.ax = 0x001A;
    r.bx = static_cast<uint16_t>(s.horizontal_speed);
    r.cx = static_cast<uint16_t>(s.vertical_speed);
    r.dx = static_cast<uint16_t>(s.threshold);
    Int33(r);
  }
  return true;
}

// On entry *count is the room in the caller's array, on success the number of events stored.
// Events are taken one at a time under the guard, so logging and hooks run with the guard
// released.
Status ReadEvents(MouseEvent* events, uint16_t* count, bool normalise) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  if (events == nullptr || count == nullptr) return ERR_NULL_POINTER;
  machine::Pic& pic = M().pic();
  st->overflow = false;
  st->reading = true;
  uint16_t taken = 0;
  while (taken < *count) {
    MouseEvent ev;
    {
      machine::InterruptGuard guard(pic);
      if (st->head == st->tail) break;
      ev = st->ring[st->tail];
      st->tail = static_cast<uint16_t>((st->tail + 1) % st->slots);
    }
    MouseEvent out = ev;
    if (normalise) {
      // The added 1 makes up for truncation, so the value maps back through MouseSetPosition. At
      // width 640, x = 1 gives 102 + 1 = 103, and 103 * 640 / 65536 is 1 again, where 102 would
      // give 0.
      out.x = static_cast<uint16_t>(uint32_t{ev.x} * 65536u / Divisor(st->width) + 1);
      out.y = static_cast<uint16_t>(uint32_t{ev.y} * 65536u / Divisor(st->height) + 1);
      if (st->log != nullptr && st->log->LogPrintf != nullptr) {
        st->log->LogPrintf(kLogClassNormal, kLogEventKeyboard, "MOUSE: st=0x%x X=%04x Y=%04x",
                           unsigned{out.flags}, unsigned{out.x}, unsigned{out.y});
      }
    }
    events[taken++] = out;
    for (ClibHookNode* node = st->event_hooks; node != nullptr;) {
      ClibHookNode* next = node->next;
      // Hooks get the unscaled coordinates even when the caller reads normalised ones.
      reinterpret_cast<MouseEventHook>(node->routine)(ev.x, ev.y, ev.flags, 4);
      node = next;
    }
  }
  st->reading = false;
  *count = taken;
  return taken != 0 ? STATUS_SUCCESS : ENG_EVENT_IDLE;
}

Status MouseReadEvents(MouseEvent* events, uint16_t* count) {
  return ReadEvents(events, count, true);
}

Status MouseReadRawEvents(MouseEvent* events, uint16_t* count) {
  return ReadEvents(events, count, false);
}

Status MouseEventsPending(uint16_t* count) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ENG_EVENT_IDLE;
  uint16_t n = 0;
  bool held = false;
  {
    machine::InterruptGuard guard(M().pic());
    n = Count(st);
    held = st->held;
  }
  if (count != nullptr) *count = n;
  // While a button counts as held the answer is idle even though *count may be above zero.
  return n == 0 || held ? ENG_EVENT_IDLE : STATUS_SUCCESS;
}

Status MousePostEvent(const MouseEvent* event) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  if (event == nullptr) return ERR_NULL_POINTER;
  return PostEvent(st, *event);
}

Status MouseSetPosition(uint16_t x, uint16_t y) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  machine::Regs r;
  r.ax = 0x0004;
  // Scales 0 to 65535 onto the extent: 0x8000 at width 640 becomes 320. The product of two 16-bit
  // values fits in 32 bits.
  r.cx = static_cast<uint16_t>(uint32_t{x} * st->width / 65536u);
  r.dx = static_cast<uint16_t>(uint32_t{y} * st->height / 65536u);
  Int33(r);
  return STATUS_SUCCESS;
}

Status MouseShowPointer(uint16_t show) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  machine::Regs r;
  r.ax = show != 0 ? 0x0001 : 0x0002;
  Int33(r);
  return STATUS_SUCCESS;
}

Status MouseReset() {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  {
    machine::InterruptGuard guard(M().pic());
    st->dc_left = 0;
  }
  if (!Probe(st)) return ERR_MOUSE_NOT_AVAILABLE;
  // Probe has reset the driver, so without this step no further reports would arrive.
  RegisterHandler(st);
  return STATUS_SUCCESS;
}

Status MouseSetParameters(const MouseParameters* p) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  if (p == nullptr) return ERR_NULL_POINTER;
  // The queue is resized before the other parameters are stored, so a failed allocation returns
  // with all of them unchanged.
  if (p->queue_size != 0 && uint32_t{p->queue_size} + 1 != st->slots) {
    const uint32_t slots = uint32_t{p->queue_size} + 1;
    const uint32_t bytes = slots * sizeof(MouseEvent);
    if (bytes > 0xFFFF) return ERR_NO_MEMORY;
    auto* ring = static_cast<MouseEvent*>(st->clib->ClibMalloc(static_cast<uint16_t>(bytes)));
    if (ring == nullptr) return ERR_NO_MEMORY;
    MouseEvent* old = nullptr;
    {
      // The queued events move over in order, as many as the new ring holds.
      machine::InterruptGuard guard(M().pic());
      uint16_t n = 0;
      // Copying starts at the oldest event and leaves one slot free. A queue size of 3 makes 4
      // slots and keeps at most 3 events; any newer ones are dropped.
      while (st->tail != st->head && n + 1u < slots) {
        ring[n++] = st->ring[st->tail];
        st->tail = static_cast<uint16_t>((st->tail + 1) % st->slots);
      }
      old = st->ring;
      st->ring = ring;
      st->slots = static_cast<uint16_t>(slots);
      st->head = n;
      st->tail = 0;
      st->last_flags = n != 0 ? ring[n - 1].flags : 0;
    }
    // The old ring is freed only after the state points to the new one, so an interrupt cannot
    // write into released memory.
    st->clib->ClibFree(old);
  }
  if (p->interval != 0) st->interval = p->interval;
  if (p->double_click_width != 0) st->dc_width = p->double_click_width;
  if (p->double_click_height != 0) st->dc_height = p->double_click_height;
  // Zero means "leave unchanged" for the other parameters, but here it is stored and turns
  // double-click detection off.
  st->dc_time = p->double_click_time;
  if (!st->interval_hook && (st->interval != 0 || st->dc_time != 0)) {
    st->interval_hook = st->timer->TimerAddHook(&IntervalTick) == STATUS_SUCCESS;
  }
  return STATUS_SUCCESS;
}

Status MouseAddHook(uint16_t raw, ClibHookProc routine) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  return st->clib->ClibListAdd(raw != 0 ? &st->raw_hooks : &st->event_hooks, routine);
}

Status MouseRemoveHook(uint16_t raw, ClibHookProc routine) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  return st->clib->ClibListRemove(raw != 0 ? &st->raw_hooks : &st->event_hooks, routine);
}

Status MouseSetExtent(uint16_t width, uint16_t height) {
  MouseState* st = g_mouse;
  if (st == nullptr) return STATUS_SUCCESS;
  return SetExtent(st, width, height);
}

Status MouseSetLimits(uint16_t x_min, uint16_t x_max, uint16_t y_min, uint16_t y_max) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  machine::Regs r;
  r.ax = 0x0007;
  r.cx = x_min;
  r.dx = x_max;
  Int33(r);
  r = {};
  r.ax = 0x0008;
  r.cx = y_min;
  r.dx = y_max;
  Int33(r);
  return STATUS_SUCCESS;
}

Status MouseSetScreenPosition(uint16_t x, uint16_t y) {
  MouseState* st = g_mouse;
  if (st == nullptr || !st->present) return ERR_MOUSE_NOT_AVAILABLE;
  machine::Regs r;
  r.ax = 0x0004;
  r.cx = x;
  r.dx = y;
  Int33(r);
  return STATUS_SUCCESS;
}

Status MouseSetSpeed(const MouseSpeed* speed) {
  MouseState* st = g_mouse;
  if (st == nullptr) return STATUS_SUCCESS;
  if (speed == nullptr) return ERR_NULL_POINTER;
  // The values are only stored; the driver receives them when MouseReset probes again.
  st->speed = *speed;
  st->speed_given = true;
  if (speed->swap_buttons != -1) st->swap = speed->swap_buttons != 0;
  return STATUS_SUCCESS;
}

// The initialisers are positional, so their order must match the fields of VntMouse.
const VntMouse kMouseTable = {
    MouseReadEvents,         // 0
    MouseReadRawEvents,      // 1
    MouseEventsPending,      // 2
    MousePostEvent,          // 3
    MouseSetPosition,        // 4
    MouseShowPointer,        // 5
    MouseReset,              // 6
    MouseSetParameters,      // 7
    MouseAddHook,            // 8
    MouseRemoveHook,         // 9
    MouseSetExtent,          // 10
    MouseSetLimits,          // 11
    MouseSetScreenPosition,  // 12
    MouseSetSpeed,           // 13
};

}  // namespace

size_t MouseStateSize() {
  return sizeof(MouseState);
}

Status MouseInit(void* storage, const VntClib* clib, const VntTimer* timer, const VntLog* log) {
  if (storage == nullptr || clib == nullptr || timer == nullptr) return ERR_NULL_POINTER;
  // An earlier instance must be taken down before the new state is built, since storage may be the
  // same block and its ring and hooks would be lost.
  if (g_mouse != nullptr) MouseShutdown();
  auto* st = new (storage) MouseState{};
  st->clib = clib;
  st->timer = timer;
  st->log = log;
  st->interval = kDefaultInterval;
  st->dc_width = kDefaultBox;
  st->dc_height = kDefaultBox;
  st->slots = kDefaultQueueSize + 1;
  st->speed = MouseSpeed{-1, -1, -1, -1};
  // Set even when no mouse is found, so extent and speed calls still have a state to write to.
  g_mouse = st;

  // A mouse the probe does not find stays absent for the whole run.
  if (!Probe(st)) return STATUS_SUCCESS;
  // The driver's own limits and speed are in force again until the next MouseReset.
  machine::Regs r;
  r.ax = 0x0000;
  Int33(r);
  st->ring = static_cast<MouseEvent*>(
      clib->ClibMalloc(static_cast<uint16_t>(st->slots * sizeof(MouseEvent))));
  if (st->ring == nullptr) return ERR_NO_MEMORY;
  timer->TimerAddHook(&HeldTick);
  if (st->interval != 0 || st->dc_time != 0) {
    st->interval_hook = timer->TimerAddHook(&IntervalTick) == STATUS_SUCCESS;
  }
  // Set only once the ring exists, so after a failed allocation the calls that need a mouse refuse
  // to run.
  st->present = true;
  RegisterHandler(st);
  return STATUS_SUCCESS;
}

void MouseShutdown() {
  MouseState* st = g_mouse;
  if (st == nullptr) return;
  // Without a present mouse there is no handler, tick hook or ring to undo.
  if (st->present && machine::Machine::HasCurrent()) {
    machine::Regs r;
    r.ax = 0x000C;
    r.cx = 0;
    r.es = 0;
    r.dx = 0;
    // An empty event mask stops the driver's reports first, because EventHandler uses the ring and
    // hook lists released below.
    Int33(r);
    M().UnregisterFarEntry(kHandlerEntry);
    st->timer->TimerRemoveHook(&HeldTick);
    st->timer->TimerRemoveHook(&IntervalTick);
    st->clib->ClibListRemove(&st->raw_hooks, nullptr);
    st->clib->ClibListRemove(&st->event_hooks, nullptr);
    st->clib->ClibFree(st->ring);
  }
  g_mouse = nullptr;
  st->~MouseState();
}

void MouseSetLog(const VntLog* log) {
  // Null is accepted and turns logging off, as ReadEvents tests the pointer before each use.
  if (g_mouse != nullptr) g_mouse->log = log;
}

const VntMouse* MouseTable() {
  return &kMouseTable;
}
