// The planar drawing engine of the 16-colour driver: every access to the VGA's video memory and
// registers. Solid-colour writes through the set/reset logic (rectangle fills, the strip drawers
// of the line orders, glyphs, the pointer's masks), the raster-operation block transfer over
// planar memory (bitmaps, patterns, screen-to-screen copies), packed 4-bit pixels turned into
// planes, and the save and restore of the adapter's register state around the pointer's
// interrupt-time drawing.
//
// Video memory is segment A000h in four planes: pixel (x, y) is bit 7 - (x mod 8) of byte
// y x bytes per row + x / 8 of each plane, plane p holding bit p of the colour. Every access goes
// through the machine's ports and video memory accessors, because a read loads the latches that
// the next write combines with. Every primitive leaves the adapter in the plain state: write and
// read mode 0, function replace, no set/reset, bit mask FFh and all four planes enabled.
//
// Drawing stays on the screen: rectangles, strips and transfers are cut to the mode's width and
// height, so no write reaches the spare bytes beyond it (the latch copies, the plane numbers).
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "vga16/modes.h"
#include "vga16/orderenv.h"

namespace vga16 {

// The graphics controller's function select values.
inline constexpr uint8_t kFunctionReplace = 0x00;
inline constexpr uint8_t kFunctionAnd = 0x08;
inline constexpr uint8_t kFunctionOr = 0x10;
inline constexpr uint8_t kFunctionXor = 0x18;

// How a line or glyph mix (the low nibble of a pen byte) draws: the colour written, the function
// it is combined with, and whether the destination is inverted first. A mix that inverts first is
// drawn twice over the same figure: once in colour 15 with XOR, then as the table says.
enum class MixColour : uint8_t { kOnes, kZeros, kPen, kNotPen };
struct MixEntry {
  MixColour colour;
  uint8_t function;
  bool invert_first;
};
extern const MixEntry MixTable[16];

// The colour entry `mix` writes with pen colour `pen` (4 bits; the complement in 4 bits for ~P).
uint8_t MixColourFor(uint8_t mix, uint8_t pen);

// An 8x8 pattern as four planes of eight bytes (row 0 first), with the colours a 1-bit pattern
// was expanded for.
struct Brush {
  uint8_t planes[4][8] = {};
  uint8_t foreground = 0, background = 0;
};

// The adapter's registers as PlanarSaveState keeps them, and the read map select it recovered
// from the plane-number byte.
struct PlanarState {
  uint8_t seq_index = 0, map_mask = 0;
  uint8_t gc_index = 0, set_reset = 0, enable_set_reset = 0, colour_compare = 0, function = 0,
          read_map = 0, mode = 0, dont_care = 0, bit_mask = 0;
};

// What the engine keeps between primitives: the screen's geometry, the pointer's exclusion (which
// the driver fills), the last 1-bit brush expansion and the kept register state.
struct Planar {
  ScreenGeometry geometry;
  PointerExclusion pointer;
  Brush mono_brush;
  uint8_t mono_bits[8] = {};
  bool mono_valid = false;
  PlanarState saved;
};

// Solid colour: set/reset := colour, function select := function, write mode 3 with read mode 1,
// colour don't care := 0. Until PlanarEndColour, a read of a video byte answers FFh and loads the
// latches, and writing a byte M puts the colour, combined with the latched destination by the
// function, into exactly the pixels whose bits are set in M.
void PlanarSetColour(uint8_t colour, uint8_t function);
void PlanarEndColour();

// Writes one byte of the screen with `mask` as the pixel mask in the colour PlanarSetColour set.
void PlanarWriteMasked(uint16_t offset, uint8_t mask);

// Fills `rect` in `colour` combined by `function`, cut by each rectangle of `clips` (an empty
// intersection is skipped), or by itself when `clip_count` is 0.
void PlanarFillRects(const Planar& engine, uint8_t colour, uint8_t function, const PnRect& rect,
                     const PnRect* clips, uint32_t clip_count);

// The strip drawers: a line as a list of strips, each a run of pixels in one direction.
enum class StripKind : uint8_t {
  kHorizontal,       // right along the row; next strip one row on
  kVertical,         // along the column; next strip one pixel right
  kDiagonalShallow,  // right and a row on; next strip one pixel right
  kDiagonalSteep,    // a row on and right; next strip one row on
  kDashedHorizontal,
  kDashedVertical,
  kPatternHorizontal,
  kPatternVertical,
};

// The style a dashed or bit-pattern drawer walks. Dashed: the entries (lengths in pixels) in
// turn, each pixel counting down the current one (`left` of it remain); when it is used up the
// next one (wrapping from the last to the first) starts with dash and gap exchanged, entries of
// 0 passing at once. Bit pattern: a pixel is drawn where the current bit of `pattern` is 0, and
// the bit moves on (from bit 7 down) after `pixels_per_bit` pixels.
struct StripStyle {
  const uint32_t* entries = nullptr;
  uint8_t count = 0;  // 0: one endless dash
  uint8_t current = 0;
  uint32_t left = 0;
  bool drawn = true;
  uint8_t pattern = 0;
  uint8_t bit = 0x80;
  uint8_t pixels_per_bit = 1;
  uint8_t pixels_left = 1;
};

// Starts a dashed style at its first entry (a dash), or a bit pattern at bit 7.
StripStyle DashedStyle(const uint32_t* entries, uint8_t count);
StripStyle PatternStyle(uint8_t pattern, uint8_t pixels_per_bit);

// One line being drawn: where its next strip starts (the pixel; pixels off the screen are not
// written), whether rows step upward, and its style. After a call the record holds the start of
// the strip that follows the last one drawn, so a line may come in several calls.
struct StripRecord {
  int32_t x = 0, y = 0;
  bool up = false;
  StripStyle style;
};

// Draws `count` strips of the given lengths in `colour` combined by `function`, writing only the
// pixels inside `clip` and the screen.
void PlanarStrips(const Planar& engine, StripRecord& record, StripKind kind, const int32_t* lengths,
                  uint32_t count, uint8_t colour, uint8_t function, const PnRect& clip);

// The block transfer's source.
enum class BltSourceKind : uint8_t {
  kNone,
  kScreen,        // the screen itself
  kPlanar,        // a colour bitmap: per row, `stride` bytes of plane 0, then planes 1, 2 and 3
  kMono,          // a 1-bit bitmap: `stride` bytes a row; 1 bits foreground, 0 bits background
  kScreenAsMono,  // the screen read as 1 bit through colour compare: 1 where it equals
                  // `background`, then drawn as a 1-bit source
};
struct BltSource {
  BltSourceKind kind = BltSourceKind::kNone;
  const uint8_t* bits = nullptr;
  uint32_t stride = 0;
  uint16_t width = 0, height = 0;  // of the bitmap; a transfer never reads beyond them
  int32_t x = 0, y = 0;            // the source pixel of the destination's top left pixel
  uint8_t foreground = 0, background = 0;
};

// The block transfer's pattern: one colour, a planar 8x8 pattern (`planes`, row 0 first), or a
// 1-bit one (`mono`, 1 bits foreground). The pattern repeats over the screen from (0, 0).
enum class BltBrushKind : uint8_t { kSolid, kPlanar, kMono };
struct BltBrush {
  BltBrushKind kind = BltBrushKind::kSolid;
  uint8_t colour = 0;
  uint8_t planes[4][8] = {};
  uint8_t mono[8] = {};
  uint8_t foreground = 0, background = 0;
};

// Draws `dest` with the ternary raster operation `rop` (result bit = bit 4P + 2S + D of it, for
// the brush P, the source S and the destination D, plane by plane), cut by each rectangle of
// `clips` or by `dest` itself when `clip_count` is 0, and by the screen and the source's bounds;
// the pointer is kept off the destination and a screen source meanwhile.
// `brush` may be null when the operation does not use the pattern.
void PlanarBlt(Planar& engine, const PnRect& dest, const BltSource& source, const BltBrush* brush,
               uint8_t rop, const PnRect* clips, uint32_t clip_count);

// Whether a raster operation uses the pattern: its two nibbles differ.
inline constexpr bool RopUsesPattern(uint8_t rop) {
  return (rop >> 4) != (rop & 0x0F);
}

// Packed 4-bit pixels (two a byte, the high nibble first) of one row of `bytes` bytes to planes:
// each four source bytes give one byte in each plane, bit p of each pixel to plane p, the first
// pixel in bit 7; the row's plane 0 bytes first, then planes 1, 2 and 3. A last group of fewer
// than four bytes is taken as padded with 0. `planes` receives 4 x PlanarRowBytes(bytes) bytes.
inline constexpr uint32_t PlanarRowBytes(uint32_t packed_bytes) {
  return (packed_bytes + 3) / 4;
}
void PlanarFromPacked(const uint8_t* packed, uint8_t* planes, uint32_t bytes);

// Keeps the registers and the latches in `engine.saved` and sets the plain state; the restore
// puts everything back, the latches first and the graphics controller's index last.
void PlanarSaveState(Planar& engine);
void PlanarRestoreState(const Planar& engine);

}  // namespace vga16
