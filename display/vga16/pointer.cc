// The software pointer.
#include "vga16/pointer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/vntmouse.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/video.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

constexpr uint16_t kButtonsDown = kMouseLeftDown | kMouseRightDown;
// The work region spans both places when they lie closer than this across and down.
constexpr int32_t kJoinAcross = 40;
constexpr int32_t kJoinDown = 33;

machine::Machine& M() {
  return machine::Machine::Current();
}

int32_t FloorDiv(int32_t v, int32_t d) {
  return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// The byte at `from` to `to` in all four planes through the latches (bit mask 00h).
void LatchCopy(uint32_t from, uint32_t to) {
  machine::Video& video = M().video();
  video.ReadMemory(VideoAt(from));
  video.WriteMemory(VideoAt(to), 0);
}

// A byte read (loading the latches) and written back as `value` combined by the function set.
void Combine(uint32_t offset, uint8_t value) {
  machine::Video& video = M().video();
  video.ReadMemory(VideoAt(offset));
  video.WriteMemory(VideoAt(offset), value);
}

class Lock {
 public:
  // Takes the lock by an exchange with interrupts off; false when someone holds it.
  static bool Take(Pointer& p) {
    machine::InterruptGuard guard(M().pic());
    const uint8_t was = p.lock;
    p.lock = 0;
    return was == 1;
  }
  static void Release(Pointer& p) { p.lock = 1; }
};

struct TopLeft {
  int32_t x, y;
  friend bool operator==(const TopLeft&, const TopLeft&) = default;
};

TopLeft Current(const Pointer& p) {
  machine::InterruptGuard guard(M().pic());
  return {p.x - p.hot_x, p.y - p.hot_y};
}

bool Meets(const Pointer& p, TopLeft at) {
  const ExclusionRect& e = p.exclusion;
  return e.active && at.x <= e.right && at.x + kPointerSize - 1 >= e.left && at.y <= e.bottom &&
         at.y + kPointerSize - 1 >= e.top;
}

bool OnScreen(const Pointer& p, int32_t column, int32_t row) {
  const ScreenGeometry& g = p.engine.geometry;
  return column >= 0 && column < g.bytes_per_row && row >= 0 && row < g.height;
}

uint32_t ScreenOffset(const Pointer& p, int32_t column, int32_t row) {
  return static_cast<uint32_t>(row * p.engine.geometry.bytes_per_row + column);
}

// The screen under the drawn pointer back from the save area (bit mask 00h set).
void RestoreUnder(const Pointer& p) {
  const int32_t column = FloorDiv(p.drawn_x, 8);
  for (int32_t r = 0; r < kPointerSize; ++r) {
    for (int32_t i = 0; i < kPointerRowBytes; ++i) {
      if (!OnScreen(p, column + i, p.drawn_y + r)) continue;
      LatchCopy(kPointerSaveArea + r * kPointerRowBytes + i,
                ScreenOffset(p, column + i, p.drawn_y + r));
    }
  }
}

void Erase(Pointer& p) {
  PlanarSaveState(p.engine);
  PutIndexed(kGcIndex, kGcBitMask, 0x00);
  RestoreUnder(p);
  PlanarRestoreState(p.engine);
  p.shown = false;
}

// One 4-byte shape row and its pad byte, shifted right by `shift` pixels into 5 bytes.
void ShiftRow(const uint8_t* row, uint8_t pad, uint8_t shift, uint8_t* out) {
  uint64_t v = (uint64_t{row[0]} << 32) | (uint64_t{row[1]} << 24) | (uint64_t{row[2]} << 16) |
               (uint64_t{row[3]} << 8) | pad;
  v >>= shift;
  if (pad != 0) v |= ((uint64_t{1} << shift) - 1) << (40 - shift);
  for (int i = 0; i < kPointerRowBytes; ++i) out[i] = static_cast<uint8_t>(v >> (32 - 8 * i));
}

void ShiftMasks(Pointer& p, uint8_t shift) {
  for (int32_t r = 0; r < kPointerSize; ++r) {
    ShiftRow(p.shape.and_mask + 4 * r, 0xFF, shift, p.and_rows[r]);
    ShiftRow(p.shape.xor_mask + 4 * r, 0x00, shift, p.xor_rows[r]);
    for (int plane = 0; plane < 4; ++plane) {
      ShiftRow(p.shape.planes[plane] + 4 * r, 0x00, shift, p.plane_rows[plane][r]);
    }
  }
  p.shift = shift;
}

// The pointer at top-left `at`, composed in the work area and copied to the screen in one pass.
void DrawAt(Pointer& p, TopLeft at) {
  PlanarSaveState(p.engine);
  // 2. The work region: both places when they lie close, else the new one alone.
  const int32_t new_column = FloorDiv(at.x, 8);
  int32_t column = new_column, top = at.y, rows = kPointerSize;
  if (p.shown) {
    const int32_t left = FloorDiv(std::min(p.drawn_x, at.x), 8) * 8;
    const int32_t right = std::max(p.drawn_x, at.x);
    const int32_t down = std::abs(p.drawn_y - at.y);
    if (right - left < kJoinAcross && down < kJoinDown) {
      column = left / 8;
      top = std::min(p.drawn_y, at.y);
      rows = down + kPointerSize;
    }
  }
  PutIndexed(kGcIndex, kGcBitMask, 0x00);
  // 3. The screen under the drawn pointer back.
  if (p.shown) RestoreUnder(p);
  // 4. The region into the work area.
  auto work = [&](int32_t i, int32_t r) {
    return static_cast<uint32_t>(kPointerWorkArea + r * kPointerWorkBytes + i);
  };
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < kPointerWorkBytes; ++i) {
      if (OnScreen(p, column + i, top + r))
        LatchCopy(ScreenOffset(p, column + i, top + r), work(i, r));
    }
  }
  // 5. What lies under the new place into the save area.
  const int32_t across = new_column - column, down = at.y - top;
  for (int32_t r = 0; r < kPointerSize; ++r) {
    for (int32_t i = 0; i < kPointerRowBytes; ++i) {
      LatchCopy(work(across + i, down + r), kPointerSaveArea + r * kPointerRowBytes + i);
    }
  }
  // 6, 7. The masks at the new shift, combined in the work area.
  const uint8_t shift = static_cast<uint8_t>(at.x - new_column * 8);
  if (shift != p.shift) ShiftMasks(p, shift);
  const bool inverted = p.countdown != 0 && !p.redraw_normal;
  PutIndexed(kGcIndex, kGcBitMask, 0xFF);
  PutIndexed(kGcIndex, kGcFunction, kFunctionAnd);
  for (int32_t r = 0; r < kPointerSize; ++r) {
    for (int32_t i = 0; i < kPointerRowBytes; ++i)
      Combine(work(across + i, down + r), p.and_rows[r][i]);
  }
  PutIndexed(kGcIndex, kGcFunction, kFunctionXor);
  if (!p.shape.colour) {
    for (int32_t r = 0; r < kPointerSize; ++r) {
      for (int32_t i = 0; i < kPointerRowBytes; ++i) {
        const uint8_t x = p.xor_rows[r][i];
        Combine(work(across + i, down + r),
                inverted ? static_cast<uint8_t>(~p.and_rows[r][i] ^ x) : x);
      }
    }
  } else {
    for (int plane = 0; plane < 4; ++plane) {
      PutIndexed(kSeqIndex, kSeqMapMask, static_cast<uint8_t>(1 << plane));
      for (int32_t r = 0; r < kPointerSize; ++r) {
        for (int32_t i = 0; i < kPointerRowBytes; ++i) {
          Combine(work(across + i, down + r),
                  inverted ? static_cast<uint8_t>(~p.and_rows[r][i]) : p.plane_rows[plane][r][i]);
        }
      }
    }
    PutIndexed(kSeqIndex, kSeqMapMask, 0x0F);
  }
  p.redraw_normal = false;
  p.redraw_inverted = false;
  // 8. The work area back to the screen.
  PutIndexed(kGcIndex, kGcFunction, kFunctionReplace);
  PutIndexed(kGcIndex, kGcBitMask, 0x00);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t i = 0; i < kPointerWorkBytes; ++i) {
      if (OnScreen(p, column + i, top + r))
        LatchCopy(work(i, r), ScreenOffset(p, column + i, top + r));
    }
  }
  // 9.
  PlanarRestoreState(p.engine);
  p.shown = true;
  p.drawn_x = at.x;
  p.drawn_y = at.y;
}

// Draws the pointer where it is now, again while the position changes during the drawing; inside
// the exclusion rectangle it is taken off instead. The lock is held.
void Follow(Pointer& p) {
  for (TopLeft at = Current(p);;) {
    if (Meets(p, at)) {
      if (p.shown) Erase(p);
      p.removed = true;
      return;
    }
    DrawAt(p, at);
    p.removed = false;
    p.redraw_pending = false;
    const TopLeft now = Current(p);
    if (now == at) return;
    at = now;
  }
}

// The timer tick's redraw: the pointer comes back after an exclusion, shows a new shape or the
// click feedback, or catches up with a move the lock deferred.
void PointerRedraw(Pointer& p) {
  if (!Lock::Take(p)) return;
  if (!p.hidden) {
    const TopLeft at = Current(p);
    const bool moved = p.shown && (at.x != p.drawn_x || at.y != p.drawn_y);
    if (p.removed || p.redraw_pending || p.redraw_inverted || p.redraw_normal || moved) Follow(p);
  }
  Lock::Release(p);
}

}  // namespace

void PointerMouseHook(Pointer& p, const MouseRegisters& event) {
  if ((event.condition & kButtonsDown) != 0 && p.click_ticks != 0) {
    if (p.countdown == 0) {
      p.countdown = p.click_ticks;
      p.redraw_inverted = true;
    } else {
      p.countdown = static_cast<uint16_t>(p.click_ticks + 1);
      p.redraw_normal = true;
    }
  }
  {
    machine::InterruptGuard guard(M().pic());
    p.x = event.x;
    p.y = event.y;
  }
  PointerMove(p);
}

void PointerTimerHook(Pointer& p) {
  if (p.enabled) PointerRedraw(p);
  if (p.countdown != 0 && --p.countdown == 0) p.redraw_normal = true;
}

void PointerMove(Pointer& p) {
  if (p.reentry != 0) return;
  p.reentry = 1;
  bool taken = false;
  {
    machine::InterruptGuard guard(M().pic());
    if (p.exclusion_depth == 0 && p.lock == 1) {
      p.lock = 0;
      taken = true;
    }
  }
  if (taken) {
    if (p.enabled && !p.hidden && !p.removed) {
      const TopLeft at = Current(p);
      if (!(p.shown && at.x == p.drawn_x && at.y == p.drawn_y)) Follow(p);
    }
    Lock::Release(p);
  }
  p.reentry = 0;
}

void PointerSetPosition(Pointer& p, int32_t x, int32_t y) {
  {
    machine::InterruptGuard guard(M().pic());
    p.x = x;
    p.y = y;
  }
  PointerMove(p);
}

void PointerExclude(Pointer& p, const PnRect& rect) {
  ++p.exclusion_depth;
  ExclusionRect e{FloorDiv(rect.left, 16) * 16,
                  rect.top,
                  FloorDiv(rect.right - 1, 16) * 16 + 15,
                  rect.bottom - 1,
                  true,
                  static_cast<uint8_t>(p.exclusion.nesting + 1)};
  if (p.exclusion.active) {
    e.left = std::min(e.left, p.exclusion.left);
    e.top = std::min(e.top, p.exclusion.top);
    e.right = std::max(e.right, p.exclusion.right);
    e.bottom = std::max(e.bottom, p.exclusion.bottom);
  }
  {
    machine::InterruptGuard guard(M().pic());
    p.exclusion = e;
  }
  if (p.shown && Meets(p, {p.drawn_x, p.drawn_y}) && Lock::Take(p)) {
    Erase(p);
    p.removed = true;
    Lock::Release(p);
  }
  --p.exclusion_depth;
}

void PointerUnexclude(Pointer& p) {
  machine::InterruptGuard guard(M().pic());
  if (p.exclusion.nesting > 0 && --p.exclusion.nesting == 0) p.exclusion.active = false;
}

void PointerSetShape(Pointer& p, const PointerShape* shape) {
  if (!Lock::Take(p)) return;
  p.redraw_pending = true;
  if (shape == nullptr) {
    p.hidden = true;
    if (p.shown) Erase(p);
  } else {
    // The position stays the hot spot's; the top-left follows the new hot spot.
    p.shape = *shape;
    p.hot_x = shape->hot_x & 0x1F;
    p.hot_y = shape->hot_y & 0x1F;
    ShiftMasks(p, 0);
    p.hidden = false;
    p.countdown = 0;
    p.redraw_inverted = false;
    p.redraw_normal = false;
  }
  Lock::Release(p);
}

void PointerModeSet(Pointer& p, const ScreenGeometry& geometry) {
  p.engine.geometry = geometry;
  p.enabled = true;
  p.shown = false;
  p.redraw_pending = true;
}

PointerExclusion PointerExclusionHooks(Pointer& pointer) {
  PointerExclusion hooks;
  hooks.exclude = [](void* context, const PnRect& rect) {
    PointerExclude(*static_cast<Pointer*>(context), {rect.left, rect.top, rect.right, rect.bottom});
  };
  hooks.unexclude = [](void* context) { PointerUnexclude(*static_cast<Pointer*>(context)); };
  hooks.context = &pointer;
  return hooks;
}

}  // namespace vga16
