// The Pictolan order stream's codes and the field codecs that both ends share: the client's
// decoder (display/pndecoder.h) and the test server's encoder. Plain code, no machine. Every
// multi-byte integer is little-endian.
#pragma once

#include <algorithm>
#include <cstdint>

// A little-endian 16-bit word of the stream, or of a record kept beside it.
inline uint16_t PnWord(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void PnPutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Order codes.
inline constexpr uint8_t ORD_NOP = 0x01;
inline constexpr uint8_t ORD_BITMAP = 0x02;
inline constexpr uint8_t ORD_PATBLT = 0x03;
inline constexpr uint8_t ORD_SCRBLT = 0x04;
inline constexpr uint8_t ORD_POINTER = 0x05;
inline constexpr uint8_t ORD_PATBLT_LIST = 0x06;
inline constexpr uint8_t ORD_SAVE_BITS = 0x07;
inline constexpr uint8_t ORD_RESTORE_BITS = 0x08;
inline constexpr uint8_t ORD_BITMAP_PART = 0x09;
inline constexpr uint8_t ORD_BITMAP_LIST = 0x0A;
inline constexpr uint8_t ORD_LINES = 0x80;
inline constexpr uint8_t ORD_LINES_SHORT = 0x81;
inline constexpr uint8_t ORD_TEXT = 0x82;
inline constexpr uint8_t ORD_MODE = 0x83;
inline constexpr uint8_t ORD_TEXT_BOXED = 0x84;
inline constexpr uint8_t ORD_TEXT_CLIPPED = 0x85;
inline constexpr uint8_t ORD_FILLS = 0x86;
inline constexpr uint8_t ORD_PALETTE = 0x87;

// Whether `code` starts an order (0x01 to 0x0A, 0x80 to 0x87); 0 is the out-of-sync code and
// every other byte is skipped.
inline constexpr bool PnIsOrderCode(uint8_t code) {
  return (code >= ORD_NOP && code <= ORD_BITMAP_LIST) || (code >= ORD_LINES && code <= ORD_PALETTE);
}

// A point: two 12-bit values in 3 bytes.
struct PnPoint {
  uint16_t x;
  uint16_t y;
};
inline constexpr PnPoint PnDecodePoint(const uint8_t b[3]) {
  return {static_cast<uint16_t>(((b[2] & 0xF0) << 4) | b[0]),
          static_cast<uint16_t>(((b[2] & 0x0F) << 8) | b[1])};
}
inline void PnEncodePoint(uint16_t x, uint16_t y, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>(x);
  out[1] = static_cast<uint8_t>(y);
  out[2] = static_cast<uint8_t>(((x >> 4) & 0xF0) | ((y >> 8) & 0x0F));
}

// A packed position: x (11 bits), y (10 bits) and a 3-bit type in 3 bytes.
struct PnPackedPosition {
  uint16_t x;
  uint16_t y;
  uint8_t type;
};
inline constexpr PnPackedPosition PnDecodePackedPosition(const uint8_t b[3]) {
  return {static_cast<uint16_t>((b[0] >> 2) | ((b[1] & 0x1F) << 6)),
          static_cast<uint16_t>(((b[0] & 0x03) << 8) | b[2]), static_cast<uint8_t>(b[1] >> 5)};
}
inline void PnEncodePackedPosition(uint16_t x, uint16_t y, uint8_t type, uint8_t out[3]) {
  out[0] = static_cast<uint8_t>(((x & 0x3F) << 2) | ((y >> 8) & 0x03));
  out[1] = static_cast<uint8_t>(((x >> 6) & 0x1F) | ((type & 7) << 5));
  out[2] = static_cast<uint8_t>(y);
}

// A width and height.
struct PnSize {
  uint16_t width;
  uint16_t height;
};

// The bytes that follow a packed position of size type `type` (0 to 7).
inline constexpr uint8_t kPnSizeBytes[8] = {0, 1, 1, 1, 1, 2, 2, 3};

// The size of type 1 to 7 from its bytes (type 0 is the order's last size).
inline constexpr PnSize PnDecodeSize(uint8_t type, const uint8_t* b) {
  switch (type) {
    case 1:
      return {1, static_cast<uint16_t>(b[0] + 1)};
    case 2:
      return {static_cast<uint16_t>(b[0] + 1), 1};
    case 3:
      return {static_cast<uint16_t>((b[0] >> 6) + 1), static_cast<uint16_t>((b[0] & 0x3F) + 1)};
    case 4:
      return {static_cast<uint16_t>((b[0] & 0x3F) + 1), static_cast<uint16_t>((b[0] >> 6) + 1)};
    case 5:
      return {static_cast<uint16_t>(b[0] + 1), static_cast<uint16_t>(b[1] + 1)};
    case 6: {
      const uint16_t w = static_cast<uint16_t>(b[0] | (b[1] << 8));
      return {static_cast<uint16_t>((w & 0x1FF) + 1), static_cast<uint16_t>((w >> 9) + 1)};
    }
    case 7: {
      const PnPoint p = PnDecodePoint(b);
      return {static_cast<uint16_t>(p.x + 1), static_cast<uint16_t>(p.y + 1)};
    }
    default:
      return {0, 0};
  }
}

// The bytes of size type `type` for width x height: false when that type cannot carry them
// (type 0 writes nothing and carries any size: the order's last one).
inline bool PnEncodeSize(uint8_t type, uint16_t width, uint16_t height, uint8_t* out) {
  const auto in = [](uint16_t v, uint16_t most) { return v >= 1 && v <= most; };
  switch (type) {
    case 0:
      return true;
    case 1:
      out[0] = static_cast<uint8_t>(height - 1);
      return width == 1 && in(height, 256);
    case 2:
      out[0] = static_cast<uint8_t>(width - 1);
      return height == 1 && in(width, 256);
    case 3:
      out[0] = static_cast<uint8_t>(((width - 1) << 6) | (height - 1));
      return in(width, 4) && in(height, 64);
    case 4:
      out[0] = static_cast<uint8_t>(((height - 1) << 6) | (width - 1));
      return in(width, 64) && in(height, 4);
    case 5:
      out[0] = static_cast<uint8_t>(width - 1);
      out[1] = static_cast<uint8_t>(height - 1);
      return in(width, 256) && in(height, 256);
    case 6: {
      const uint16_t w = static_cast<uint16_t>((width - 1) | ((height - 1) << 9));
      out[0] = static_cast<uint8_t>(w);
      out[1] = static_cast<uint8_t>(w >> 8);
      return in(width, 512) && in(height, 128);
    }
    case 7:
      PnEncodePoint(static_cast<uint16_t>(width - 1), static_cast<uint16_t>(height - 1), out);
      return in(width, 4096) && in(height, 4096);
    default:
      return false;
  }
}

// Rectangle-list items: the bytes of each item type, and the type that ends a list.
inline constexpr uint8_t kPnRectItemBytes[7] = {6, 1, 2, 2, 3, 2, 3};
inline constexpr uint8_t kPnRectListEnd = 7;

// A box of the rectangle fills (and the glyph runs' position): 3 bytes, then `extra` bytes that
// update the remembered width and height.
struct PnBoxHead {
  bool more;      // another box follows
  uint8_t extra;  // 0 to 3 bytes
  uint16_t left;
  uint16_t top;
};
inline constexpr PnBoxHead PnDecodeBoxHead(const uint8_t b[3]) {
  const uint32_t v = b[0] | (b[1] << 8) | (uint32_t{b[2]} << 16);
  return {(v & 1) != 0, static_cast<uint8_t>((v >> 1) & 3), static_cast<uint16_t>((v >> 3) & 0x7FF),
          static_cast<uint16_t>((v >> 14) & 0x3FF)};
}

// The mode record of ORD_MODE.
inline constexpr uint16_t kPnModeRecordSize = 24;
inline constexpr uint16_t kPnModeColourFlags = 12;
inline constexpr uint16_t kPnModeResolutionOffset = 16;
inline constexpr uint16_t kPnModeResolution = 20;  // where the server puts the pair

// The colour index of a mode record's colour flags: the lowest set bit among bits 0 to 3 (bit 0:
// 16 colours, bit 1: 256 colours), 0 when none is set.
inline constexpr uint8_t PnColourIndex(uint16_t colour_flags) {
  for (uint8_t bit = 0; bit < 4; ++bit) {
    if (colour_flags & (1u << bit)) return bit;
  }
  return 0;
}
// Whether a resolution offset leaves the 4-byte pair inside the record.
inline constexpr bool PnResolutionInside(uint16_t offset) {
  return offset <= kPnModeRecordSize - 4;
}

// Brush-field codes (256-colour mode, and 16-colour mode where noted).
inline constexpr uint8_t kPnBrushKeep = 0x8E;
inline constexpr uint8_t kPnBrushSolidByte = 0x8D;  // 256 colours: a colour byte follows
inline constexpr uint8_t kPnBrushTransient = 0x8F;
inline constexpr uint8_t kPnBrushSelectFirst = 0x10;  // 0x10 to 0x7F select slot k - 0x10
inline constexpr uint8_t kPnBrushDefineFirst = 0x90;  // 0x90 to 0xFF define slot (k & 0x7F) - 0x10
inline constexpr uint8_t kPnBrushSolidHigh = 0x80;    // 0x80 to 0x89: colour k + 0x76
inline constexpr uint8_t kPnBrushSlots = 112;
inline constexpr uint8_t kPnBrushTransientSlot = 114;

// Brush-definition flags.
inline constexpr uint8_t kPnBrushFlagPatternFollows = 0x80;
inline constexpr uint8_t kPnBrushFlagOrigin = 0x20;
inline constexpr uint8_t kPnBrushFlagColours = 0x10;  // two-colour pattern, its colours follow
// A colour pattern (64 palette indices) when (flags & kPnBrushColourMask) == kPnBrushColourPattern.
inline constexpr uint8_t kPnBrushColourMask = 0x50;
inline constexpr uint8_t kPnBrushColourPattern = 0x40;

// Pattern bytes of each brush form.
inline constexpr uint8_t kPnColourPatternBytes = 64;
inline constexpr uint8_t kPnTwoColourPatternBytes = 8;
inline constexpr uint8_t kPnSixteenColourPatternBytes = 32;

// Whether the raster operation of index `rop` uses the pattern (and a brush field follows it).
inline constexpr bool PnRopUsesPattern(uint8_t rop) {
  return (rop >> 4) != (rop & 0x0F);
}
inline constexpr uint8_t kPnRopSourceCopy = 0xCC;

// ORD_SCRBLT's flags in the point's high bits.
inline constexpr uint16_t kPnScrBltClipped = 0x800;     // in X: a destination and a list follow
inline constexpr uint16_t kPnScrBltSourceCopy = 0x800;  // in Y: source copy, no operation byte

// A rectangle, exclusive right and bottom. Rectangle-list edges move by deltas without bound, so
// they may lie anywhere (even right of right or below bottom): the drawing code clips.
struct PnRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const PnRect&, const PnRect&) = default;
};
// What lies in both (empty when they do not meet).
inline PnRect PnIntersect(const PnRect& a, const PnRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

// A raster operation: its index (0 to 255) and whether it uses the pattern.
struct PnRop {
  uint8_t index;
  bool uses_pattern;
};

// A brush field as received.
enum class PnBrushKind : uint8_t {
  kKeep,       // the current brush stays
  kSolid,      // a solid brush of `colour`
  kSelect,     // select `slot`, defined earlier
  kDefine,     // define `slot` as `definition` and select it
  kTransient,  // define the transient slot (114, not kept for reuse) and select it
};
struct PnBrushDefinition {
  uint8_t flags;
  bool colour_pattern;  // 64 palette indices; otherwise a two-colour or 16-colour pattern
  bool two_colour;      // the two colours are given and the pattern has one bit per pixel
  uint16_t handle;      // colour pattern: cache handle; otherwise pattern handle; 0 when transient
  uint8_t colour_one;   // two-colour: the colour of 1 bits
  uint8_t colour_zero;  // and of 0 bits (16-colour mode: the high and low nibble of one byte)
  bool has_origin;
  uint8_t origin;         // bits 0 to 2 the x origin, 3 to 5 the y origin
  uint8_t pattern_bytes;  // 0 (taken from the cache or pattern store), 8, 32 or 64
  uint8_t pattern[kPnColourPatternBytes];
};
struct PnBrush {
  PnBrushKind kind;
  uint8_t colour;                // kSolid
  uint8_t slot;                  // kSelect, kDefine (0 to 111), kTransient (114)
  PnBrushDefinition definition;  // kDefine, kTransient
};
