// The brush fields in 16 colours.
#include "vga16/brush.h"

#include <cstring>

namespace vga16 {
namespace {

// A pattern byte moved right by the x origin, wrapping round.
uint8_t Rotate(uint8_t bits, uint8_t by) {
  by &= 7;
  // The cast drops what the left shift pushes above bit 7: 0x81 moved by 3 is 0x10 | 0x20 = 0x30.
  return by == 0 ? bits : static_cast<uint8_t>((bits >> by) | (bits << (8 - by)));
}

// Pattern row r of the screen: received row 7 - ((r - y origin) mod 8).
uint8_t Received(int r, uint8_t origin) {
  // The y origin sits above the three x bits. With origin 0x10 it is 2, so screen row 0 takes
  // received row 7 - 6 = 1.
  return static_cast<uint8_t>(7 - ((r - (origin >> 3)) & 7));
}

}  // namespace

// Slot contents may stay, since defined_ guards them; size 0 marks a pattern handle as empty.
void VgaBrushes::Clear() {
  current_ = BltBrush{};
  for (bool& d : defined_) d = false;
  std::memset(pattern_sizes_, 0, sizeof pattern_sizes_);
}

// Takes the pattern from the order or from the handle store, then turns and rotates it into out,
// which is written only on success.
bool VgaBrushes::Define(const PnBrushDefinition& f, bool transient, BltBrush* out) {
  uint8_t pattern[kPnColourPatternBytes];
  if (f.pattern_bytes != 0) {
    std::memcpy(pattern, f.pattern, f.pattern_bytes);
  } else if (f.colour_pattern) {
    // Colour patterns are not kept under a handle, so one without its own bytes cannot be found.
    return false;
  } else {
    const uint16_t handle = f.handle & (kPatternHandles - 1);
    const uint8_t want = f.two_colour ? kPnTwoColourPatternBytes : kPnSixteenColourPatternBytes;
    // The size kept with the handle tells the two pattern forms apart; a two-colour pattern is not
    // read as a sixteen-colour one.
    if (pattern_sizes_[handle] != want) return false;
    std::memcpy(pattern, patterns_[handle], want);
  }
  if (!transient && !f.colour_pattern && f.pattern_bytes != 0) {
    const uint16_t handle = f.handle & (kPatternHandles - 1);
    std::memcpy(patterns_[handle], pattern, f.pattern_bytes);
    pattern_sizes_[handle] = f.pattern_bytes;
  }
  const uint8_t origin = f.has_origin ? f.origin : 0;
  BltBrush b{};
  if (f.two_colour) {
    b.kind = BltBrushKind::kMono;
    b.foreground = f.colour_one & 0x0F;
    b.background = f.colour_zero & 0x0F;
    for (int r = 0; r < 8; ++r) b.mono[r] = Rotate(pattern[Received(r, origin)], origin);
  } else {
    b.kind = BltBrushKind::kPlanar;
    for (int r = 0; r < 8; ++r) {
      const uint8_t row = Received(r, origin);
      uint8_t packed[4];
      if (f.colour_pattern) {
        for (int i = 0; i < 4; ++i) {
          // Pixels come one to a byte, and two are packed with the left one high: 0x03 and 0x0A
          // give 0x3A.
          packed[i] = static_cast<uint8_t>(((pattern[row * 8 + 2 * i] & 0x0F) << 4) |
                                           (pattern[row * 8 + 2 * i + 1] & 0x0F));
        }
      } else {
        std::memcpy(packed, pattern + row * 4, 4);
      }
      uint8_t planes[4];
      PlanarFromPacked(packed, planes, 4);
      // All four planes turn by the same amount, so the bits of a pixel stay together.
      for (int p = 0; p < 4; ++p) b.planes[p][r] = Rotate(planes[p], origin);
    }
  }
  *out = b;
  return true;
}

// On false current_ keeps the brush it had.
bool VgaBrushes::Take(const PnBrush& brush) {
  switch (brush.kind) {
    case PnBrushKind::kKeep:
      return true;
    case PnBrushKind::kSolid:
      current_ = BltBrush{};
      current_.colour = brush.colour & 0x0F;
      return true;
    case PnBrushKind::kSelect:
      if (brush.slot >= kSlots || !defined_[brush.slot]) return false;
      current_ = slots_[brush.slot];
      return true;
    case PnBrushKind::kDefine:
    case PnBrushKind::kTransient:
      if (brush.slot >= kSlots ||
          !Define(brush.definition, brush.kind == PnBrushKind::kTransient, &slots_[brush.slot]))
        return false;
      // A transient brush overwrites its slot but leaves it marked undefined, so a later select of
      // that slot is refused.
      defined_[brush.slot] = brush.kind == PnBrushKind::kDefine;
      current_ = slots_[brush.slot];
      return true;
  }
  return false;
}

}  // namespace vga16
