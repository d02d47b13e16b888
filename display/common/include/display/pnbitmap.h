// The bitmap orders' wire fields that both ends share (ORD_BITMAP, ORD_BITMAP_PART and
// ORD_BITMAP_LIST): the shape bytes of a bitmap in the order, the chunk header and the codes of
// the two chunk compressions. Plain code, no machine.
#pragma once

#include <cstdint>

// Pixel formats (bits 0-1 of a bitmap's format flags).
inline constexpr uint8_t kPnBitmapOneBit = 0;
inline constexpr uint8_t kPnBitmapFourBit = 1;
inline constexpr uint8_t kPnBitmapEightBit = 2;

inline constexpr uint8_t PnBitsPerPixel(uint8_t format) {
  return format == kPnBitmapOneBit ? 1 : (format == kPnBitmapFourBit ? 4 : 8);
}

// The header's point: Y's flags, and the destination y it leaves.
inline constexpr uint16_t kPnBitmapColours = 0x800;  // in Y: the one-bit colours follow
inline constexpr uint16_t kPnBitmapRop = 0x400;      // in Y: a raster-operation byte follows
inline constexpr uint16_t kPnBitmapYMask = 0x3FF;

// The first header byte b0.
inline constexpr uint8_t kPnBitmapCached = 0x80;       // 0x80 to 0xBF: a cached bitmap
inline constexpr uint8_t kPnBitmapUndefined = 0xC0;    // 0xC0 and above are not defined
inline constexpr uint8_t kPnBitmapCachedKind1 = 0x20;  // cached: kind 1, else kind 0
inline constexpr uint8_t kPnBitmapCachedTile = 0x10;   // cached: a square 4-bit tile
inline constexpr uint8_t kPnBitmapStore = 0x40;        // in the order: also kept in the cache
inline constexpr uint8_t kPnBitmapFormatMask = 0x30;   // in the order: the pixel format << 4
inline constexpr uint8_t kPnBitmapKindMask = 0x0C;     // in the order: the cache-kind choice
inline constexpr uint8_t kPnBitmapMapMask = 0x03;      // in the order: the colour-map choice

// The tiles a cached reference may name without a stored description: side and stride.
inline constexpr uint16_t kPnTileKind1Side = 32;
inline constexpr uint16_t kPnTileKind0Side = 64;

// A bitmap's size and row layout.
struct PnBitmapShape {
  uint8_t format;  // kPnBitmapOneBit, kPnBitmapFourBit or kPnBitmapEightBit
  uint8_t start;   // the first pixel's place in its first byte: a bit (1 bit) or nibble (4 bits)
  uint16_t width;
  uint16_t height;
  uint16_t stride;  // bytes from one row to the next
};

// The stride of a bitmap of `format` and `width` whose first pixel is at `start`.
inline constexpr uint16_t PnBitmapStride(uint8_t format, uint8_t start, uint16_t width) {
  const uint32_t used = uint32_t{start} + width;
  if (format == kPnBitmapOneBit) {
    const uint32_t bytes = (used + 7) / 8;
    return static_cast<uint16_t>(bytes + (bytes & 1));
  }
  if (format == kPnBitmapFourBit) return static_cast<uint16_t>(((used + 1) / 2 + 3) / 4 * 4);
  return static_cast<uint16_t>((uint32_t{width} + 3) / 4 * 4);
}

// The bytes of a row that a compressed chunk carries: those its pixels occupy, from the row's
// first byte (the rest of the stride is not sent).
inline constexpr uint16_t PnBitmapRowBytes(const PnBitmapShape& shape) {
  const uint32_t bits = (uint32_t{shape.start} + shape.width) * PnBitsPerPixel(shape.format);
  return static_cast<uint16_t>((bits + 7) / 8);
}

// The shape of a bitmap in the order from b0 (below 0x80), b1, c0 and c1: false for the pixel
// format 0x30, which is not defined.
inline constexpr bool PnDecodeBitmapShape(uint8_t b0, uint8_t b1, uint8_t c0, uint8_t c1,
                                          PnBitmapShape* shape) {
  const uint8_t format = static_cast<uint8_t>((b0 & kPnBitmapFormatMask) >> 4);
  uint32_t width = 0, height = 0, start = 0;
  if (format == kPnBitmapOneBit) {
    width = ((((b1 >> 2) & 7u) << 8) | c0) + 1;
    height = (((b1 & 3u) << 8) | c1) + 1;
    start = b1 >> 5;
  } else if (format == kPnBitmapFourBit) {
    width = ((((b1 >> 3) & 0x0Fu) << 8) | c0) + 1;
    height = (((b1 & 7u) << 8) | c1) + 1;
    start = b1 >> 7;
  } else if (format == kPnBitmapEightBit) {
    width = ((((b1 >> 3) & 7u) << 8) | c0) + 1;
    height = (((b1 & 7u) << 8) | c1) + 1;
  } else {
    return false;
  }
  *shape = {format, static_cast<uint8_t>(start), static_cast<uint16_t>(width),
            static_cast<uint16_t>(height),
            PnBitmapStride(format, static_cast<uint8_t>(start), static_cast<uint16_t>(width))};
  return true;
}

// b1, c0 and c1 of a shape, and b0's format bits: false when the format's fields cannot carry it.
inline constexpr bool PnEncodeBitmapShape(uint8_t format, uint8_t start, uint16_t width,
                                          uint16_t height, uint8_t* format_bits, uint8_t out[3]) {
  if (width == 0 || height == 0) return false;
  const uint32_t w = width - 1u, h = height - 1u;
  uint32_t b1 = 0;
  if (format == kPnBitmapOneBit) {
    if (start > 7 || w > 0x7FF || h > 0x3FF) return false;
    b1 = (uint32_t{start} << 5) | ((w >> 8) << 2) | (h >> 8);
  } else if (format == kPnBitmapFourBit) {
    if (start > 1 || w > 0xFFF || h > 0x7FF) return false;
    b1 = (uint32_t{start} << 7) | ((w >> 8) << 3) | (h >> 8);
  } else if (format == kPnBitmapEightBit) {
    if (start != 0 || w > 0x7FF || h > 0x7FF) return false;
    b1 = ((w >> 8) << 3) | (h >> 8);
  } else {
    return false;
  }
  *format_bits = static_cast<uint8_t>(format << 4);
  out[0] = static_cast<uint8_t>(b1);
  out[1] = static_cast<uint8_t>(w);
  out[2] = static_cast<uint8_t>(h);
  return true;
}

// The 8-bit colour-map field's first byte m.
inline constexpr uint8_t kPnMapNone = 1;          // no map
inline constexpr uint8_t kPnMapFromCache = 0x80;  // m >> 6 = 2: a kind-1 handle byte follows
inline constexpr uint8_t kPnMapStore = 0x40;      // m >> 6 = 1: the received map is kept too
inline constexpr uint8_t kPnMapHandleByte = 63;   // above it, a handle byte precedes the count

// A chunk of pixel data: a 16-bit header, then (header & kPnChunkLengthMask) bytes.
inline constexpr uint16_t kPnChunkLengthMask = 0x0FFF;
inline constexpr uint16_t kPnChunkCompressed = 0x8000;
enum class PnChunkCoding : uint8_t { kRows, kRunLength, kPackedIndex };
inline constexpr PnChunkCoding PnChunkCodingOf(uint16_t header, uint8_t colour_index) {
  if ((header & kPnChunkCompressed) == 0) return PnChunkCoding::kRows;
  if (colour_index == 1 && ((header >> 12) & 7) != 0) return PnChunkCoding::kPackedIndex;
  return PnChunkCoding::kRunLength;
}
inline constexpr uint8_t PnChunkSelector(uint16_t header) {
  return static_cast<uint8_t>((header >> 12) & 7);
}

// Run-length compression: 0x82 escapes a control byte.
inline constexpr uint8_t kPnRunEscape = 0x82;
inline constexpr uint8_t kPnRunLiteralEscape = 0xFF;  // the control byte for one literal 0x82

// Packed-index compression: the table size and the bits per index of each selector (1 to 4).
struct PnPackedForm {
  uint8_t entries;
  uint8_t bits;
};
inline constexpr PnPackedForm kPnPackedForms[5] = {{0, 0}, {2, 1}, {4, 2}, {16, 4}, {14, 4}};
inline constexpr uint8_t kPnPackedEscapes = 4;      // the selector with escape codes
inline constexpr uint8_t kPnPackedOneLiteral = 14;  // code: one literal byte follows
inline constexpr uint8_t kPnPackedLiterals = 15;    // code: a count nibble and literals follow
