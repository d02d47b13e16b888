// VNTMOUSE: the engine's owner of the mouse driver's event handler. The handler turns the
// driver's reports into a queue of compact events (with double-click detection and move
// coalescing) and the read procedures hand them out in screen coordinates or normalised to
// 0..65535. Two hook lists let other modules watch the mouse: raw hooks run at interrupt level on
// every report of the driver, event hooks at task level for every event read.
//
// Without a mouse driver every procedure answers ERR_MOUSE_NOT_AVAILABLE, except
// MouseEventsPending (ENG_EVENT_IDLE), MouseSetExtent and MouseSetSpeed (0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"
#include "engine/vntclib.h"

struct VntLog;
struct VntTimer;

// MouseEvent flags.
inline constexpr uint8_t kMouseMove = 0x01;
inline constexpr uint8_t kMouseLeftDown = 0x02;
inline constexpr uint8_t kMouseLeftUp = 0x04;
inline constexpr uint8_t kMouseRightDown = 0x08;
inline constexpr uint8_t kMouseRightUp = 0x10;
inline constexpr uint8_t kMouseMiddleDown = 0x20;
inline constexpr uint8_t kMouseMiddleUp = 0x40;
inline constexpr uint8_t kMouseDoubleClick = 0x80;

// One queued event: position (screen pixels, or 0..65535 from MouseReadEvents) and flags.
struct MouseEvent {
  uint16_t x;
  uint16_t y;
  uint8_t flags;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// MouseSetParameters. A zero keeps the current value, except the double-click time, which is
// always taken (0 = no double clicks).
struct MouseParameters {
  uint16_t interval;             // move interval in timer ticks (default 2)
  uint16_t queue_size;           // events the queue holds (default 19: 20 slots)
  uint16_t double_click_time;    // in timer ticks (default 0)
  uint16_t double_click_width;   // box width in pixels (default 4)
  uint16_t double_click_height;  // box height in pixels (default 4)
};

// MouseSetSpeed: -1 leaves the driver's value.
struct MouseSpeed {
  int16_t swap_buttons;  // non-zero: left and right are exchanged
  int16_t horizontal_speed;
  int16_t vertical_speed;
  int16_t threshold;  // double-speed threshold
};

// What a raw hook receives: the registers the mouse driver passed to the event handler, with the
// buttons already swapped and the position already computed under delta positioning.
struct MouseRegisters {
  uint16_t condition;  // AX: the event flags 0x01 to 0x40 of this report
  uint16_t buttons;    // BX: bit 0 left, bit 1 right, bit 2 middle
  uint16_t x;          // CX
  uint16_t y;          // DX
  uint16_t mickeys_x;  // SI: horizontal motion counter
  uint16_t mickeys_y;  // DI: vertical motion counter
};
// A raw hook that sets this bit in `buttons` asks for delta positioning at the next report.
inline constexpr uint16_t kMouseDeltaPositioning = 0x8000;

// Hook routines. The lists hold them as ClibHookProc; MouseHookProc converts.
using MouseRawHook = void (*)(MouseRegisters* registers);
// Event hooks get the event's screen position, its flags in the low byte and the constant 4.
using MouseEventHook = void (*)(uint16_t x, uint16_t y, uint16_t flags, uint16_t kind);
inline ClibHookProc MouseHookProc(MouseRawHook hook) {
  return reinterpret_cast<ClibHookProc>(hook);
}
inline ClibHookProc MouseHookProc(MouseEventHook hook) {
  return reinterpret_cast<ClibHookProc>(hook);
}
inline constexpr uint16_t kMouseEventHooks = 0;  // MouseAddHook's raw flag
inline constexpr uint16_t kMouseRawHooks = 1;

struct VntMouse {
  // Take up to *count events (in: room, out: taken), normalised (MouseReadEvents) or in screen
  // coordinates (MouseReadRawEvents): 0, or ENG_EVENT_IDLE when none was taken.
  Status (*MouseReadEvents)(MouseEvent* events, uint16_t* count);     // 0
  Status (*MouseReadRawEvents)(MouseEvent* events, uint16_t* count);  // 1
  // The number of queued events: 0, or ENG_EVENT_IDLE when none is queued or a button is held.
  Status (*MouseEventsPending)(uint16_t* count);  // 2
  // Queues an event: 0 or ERR_QUEUE_FULL.
  Status (*MousePostEvent)(const MouseEvent* event);  // 3
  // Moves the pointer to a normalised position (0..65535).
  Status (*MouseSetPosition)(uint16_t x, uint16_t y);  // 4
  // Shows (non-zero) or hides the driver's pointer.
  Status (*MouseShowPointer)(uint16_t show);                        // 5
  Status (*MouseReset)();                                           // 6
  Status (*MouseSetParameters)(const MouseParameters* parameters);  // 7
  // Adds or removes a hook on the raw (1) or event (0) list: as ClibListAdd / ClibListRemove.
  Status (*MouseAddHook)(uint16_t raw, ClibHookProc routine);     // 8
  Status (*MouseRemoveHook)(uint16_t raw, ClibHookProc routine);  // 9
  // The screen size in pixels used for normalising; (0, 0) asks the driver.
  Status (*MouseSetExtent)(uint16_t width, uint16_t height);  // 10
  Status (*MouseSetLimits)(uint16_t x_min, uint16_t x_max, uint16_t y_min,
                           uint16_t y_max);                  // 11
  Status (*MouseSetScreenPosition)(uint16_t x, uint16_t y);  // 12
  Status (*MouseSetSpeed)(const MouseSpeed* speed);          // 13
};
static_assert(sizeof(VntMouse) == 14 * sizeof(void*));

// The mouse library. Its state (queue, parameters, double-click and button-held state, hook
// lists, the position kept for delta positioning) lives in storage the engine provides.
struct MouseState;
size_t MouseStateSize();

// Builds the library in `storage` (MouseStateSize() bytes, pointer-aligned) and probes the mouse
// driver; with a mouse it allocates the queue from `clib`'s heap, installs its tick hooks through
// `timer` and registers the event handler. Without a mouse the library counts the mouse as absent
// for the whole run. `log` may be null. 0 (also without a mouse), ERR_NULL_POINTER, or
// ERR_NO_MEMORY.
Status MouseInit(void* storage, const VntClib* clib, const VntTimer* timer, const VntLog* log);
// Removes the event handler and the tick hooks, frees the queue and the hooks.
void MouseShutdown();
void MouseSetLog(const VntLog* log);
// The table of the library built last.
const VntMouse* MouseTable();
