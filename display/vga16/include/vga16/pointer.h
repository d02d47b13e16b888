// The 16-colour driver's software mouse pointer: a 32x32 shape drawn by the driver itself over
// planar memory, at interrupt time from the mouse hook as the mouse moves and at each timer tick,
// while the main line may be in the middle of any drawing. Every such drawing keeps the whole
// adapter state (registers and latches) around itself through PlanarSaveState and
// PlanarRestoreState.
//
// The pointer is composed in off-screen video memory: the screen under it is kept in the save
// area (5 bytes a row, 32 rows, at offset 60000) and the pointer is put together in the work area
// (9 bytes a row, at offset 60160) before it is copied to the screen in one pass; every copy goes
// through the latches, four planes a byte. Columns and rows off the screen are neither read nor
// written.
//
// Between the main line and the interrupt-time code stands the lock byte (1 while nobody draws
// the pointer, taken by exchanging it with 0 with interrupts off) and the move's re-entry byte;
// a busy lock only defers the pointer to a later tick. The main line declares what it is about to
// draw with PointerExclude; a pointer in that rectangle is taken off and comes back at the first
// tick after PointerUnexclude.
//
// Life: hidden until the first visible shape; enabled (redrawn at each tick) from the first mode
// set; a mode set marks it for drawing at the next tick, the screen under it being gone.
#pragma once

#include <cstdint>

#include "vga16/modes.h"
#include "vga16/orderenv.h"
#include "vga16/planar.h"

struct MouseRegisters;

namespace vga16 {

inline constexpr int32_t kPointerSize = 32;
inline constexpr uint16_t kPointerSaveArea = 60000;
inline constexpr uint16_t kPointerWorkArea = 60160;
inline constexpr uint8_t kPointerRowBytes = 5;   // a mask row with its pad byte
inline constexpr uint8_t kPointerWorkBytes = 9;  // 72 pixels across

// A shape as the pointer-shape order gives it: 32 rows of 4 bytes each, the leftmost pixel in
// bit 7. A monochrome shape is the AND mask and the XOR mask; a colour shape the AND mask and
// the image as four planes.
struct PointerShape {
  bool colour = false;
  uint8_t hot_x = 0, hot_y = 0;  // 0 to 31
  uint8_t and_mask[128] = {};
  uint8_t xor_mask[128] = {};
  uint8_t planes[4][128] = {};
};

// The rectangle the main line is about to draw, widened to whole 16-pixel columns (inclusive
// edges). Exclusions may nest (an order's around the engine's): the rectangle then covers all of
// them and stays active until the outermost one ends.
struct ExclusionRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool active = false;
  uint8_t nesting = 0;
};

struct Pointer {
  // The engine record the pointer saves the adapter state in, apart from the main line's own.
  Planar engine;
  bool enabled = false;  // from the first mode set
  // The hot spot's position, and the shape's hot spot: top-left = position - hot spot.
  int32_t x = 0, y = 0;
  uint8_t hot_x = 0, hot_y = 0;
  // Where the pointer is drawn now (its top-left), when shown.
  bool shown = false;
  int32_t drawn_x = 0, drawn_y = 0;
  bool removed = false;  // taken off for the exclusion rectangle
  bool hidden = true;    // by the shape order (and until the first visible shape)
  bool redraw_pending = false;
  volatile uint8_t lock = 1;
  volatile uint8_t reentry = 0;
  uint8_t exclusion_depth = 0;
  ExclusionRect exclusion;
  // The click feedback.
  uint16_t click_ticks = 0;
  uint16_t countdown = 0;
  bool redraw_inverted = false;
  bool redraw_normal = false;
  // The shape and its mask buffers, shifted right by `shift` pixels within their 5-byte rows.
  PointerShape shape;
  uint8_t shift = 0;
  uint8_t and_rows[kPointerSize][kPointerRowBytes] = {};
  uint8_t xor_rows[kPointerSize][kPointerRowBytes] = {};
  uint8_t plane_rows[4][kPointerSize][kPointerRowBytes] = {};
};

// The raw mouse hook: a left or right button going down starts the click feedback (or, during
// one, asks for the normal pointer and restarts it a tick longer); the event's position becomes
// the pointer's, which then moves.
void PointerMouseHook(Pointer& pointer, const MouseRegisters& event);
// The timer hook: redraws when enabled, then counts the click feedback down.
void PointerTimerHook(Pointer& pointer);
// Moves the drawn pointer to the current position (deferred when the lock is busy or an
// exclusion is being set up).
void PointerMove(Pointer& pointer);
// A position from the server, in screen pixels.
void PointerSetPosition(Pointer& pointer, int32_t x, int32_t y);
// Around the main line's drawing of `rect` (right and bottom exclusive).
void PointerExclude(Pointer& pointer, const PnRect& rect);
void PointerUnexclude(Pointer& pointer);
// A shape from the pointer-shape order; null hides the pointer. A visible shape ends any click
// feedback. The pointer shows it at the next tick.
void PointerSetShape(Pointer& pointer, const PointerShape* shape);
// The mode set: the screen's geometry, the pointer enabled and marked for the next tick.
void PointerModeSet(Pointer& pointer, const ScreenGeometry& geometry);
// The exclusion the engine and the order handlers call, filled with the pointer's.
PointerExclusion PointerExclusionHooks(Pointer& pointer);

}  // namespace vga16
