// The line orders' fields (ORD_LINES, ORD_LINES_SHORT), shared by the client's reader and the
// test server's encoder: the header and figure bits, point records, run records, the bounding
// box and the short order's words. Plain code, no machine. Coordinates are in 1/16 pixel as
// signed 16-bit values; whole-pixel fields are multiplied by 16 in 16-bit arithmetic.
#pragma once

#include <cstdint>

#include "display/pictolan.h"

// ORD_LINES's header byte.
inline constexpr uint8_t kPnLinesClipMask = 0x03;
inline constexpr uint8_t kPnLinesClipRegion = 0;  // the current clip region (3 too)
inline constexpr uint8_t kPnLinesClipBox = 1;     // a bounding box follows
inline constexpr uint8_t kPnLinesClipRuns = 2;    // each segment carries its runs
inline constexpr uint8_t kPnLinesStyleShift = 2;  // bits 2-4
inline constexpr uint8_t kPnLinesGapFirst = 0x20;
inline constexpr uint8_t kPnLinesKeptPen = 0x40;  // no colours follow

// A figure byte.
inline constexpr uint8_t kPnFigureLast = 0x01;
inline constexpr uint8_t kPnFigureFromPath = 0x02;
inline constexpr uint8_t kPnFigureBezier = 0x04;
inline constexpr uint8_t kPnFigureClose = 0x08;
inline constexpr uint8_t kPnFigureRemember = 0x10;
inline constexpr uint8_t kPnFigureTypeShift = 5;
inline constexpr uint8_t kPnFigureEnd = 0xE0;  // (f & 0xE0) == 0xE0 ends the order
inline constexpr uint8_t kPnFigurePolyline = 0;
inline constexpr uint8_t kPnFigureHorizontal = 1;
inline constexpr uint8_t kPnFigureVertical = 2;
inline constexpr uint8_t kPnFigureSegment = 3;
inline constexpr uint8_t kPnFigureEllipse = 4;  // a polyline, or with the Bezier bit an ellipse

// Whether a figure of `type` goes on with point records after its first point.
inline constexpr bool PnFigureHasMorePoints(uint8_t type) {
  return type == kPnFigurePolyline || type >= kPnFigureEllipse;
}

// A point record: its first byte's bits 0-1 give the form and so its length.
inline constexpr uint8_t kPnPointRecordBytes[4] = {4, 9, 3, 4};
inline constexpr uint8_t kPnPointRecordLast = 0x04;
inline constexpr uint8_t kPnPointRecordMost = 9;

struct PnLinePoint {
  int16_t x;
  int16_t y;
  bool last;  // the last point of the figure
};

namespace pnlines_detail {
inline uint32_t Le32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) |
         (static_cast<uint32_t>(b[3]) << 24);
}
inline int16_t Sixteenths(int32_t whole) {
  return static_cast<int16_t>(static_cast<uint16_t>(whole * 16));
}
inline int32_t Signed12(uint32_t v) {
  return (v & 0x800) ? static_cast<int32_t>(v) - 0x1000 : static_cast<int32_t>(v);
}
}  // namespace pnlines_detail

// Decodes a point record from its kPnPointRecordBytes[b[0] & 3] bytes.
inline PnLinePoint PnDecodePointRecord(const uint8_t* b) {
  using namespace pnlines_detail;
  const bool last = (b[0] & kPnPointRecordLast) != 0;
  switch (b[0] & 3) {
    case 0: {
      const uint32_t v = Le32(b);
      return {static_cast<int16_t>((v >> 3) & 0x7FFF), static_cast<int16_t>((v >> 18) & 0x3FFF),
              last};
    }
    case 1:
      return {static_cast<int16_t>(b[1] | (b[2] << 8)), static_cast<int16_t>(b[5] | (b[6] << 8)),
              last};
    case 2: {
      const uint32_t v = static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16));
      return {Sixteenths(static_cast<int32_t>((v >> 3) & 0x7FF)),
              Sixteenths(static_cast<int32_t>((v >> 14) & 0x3FF)), last};
    }
    default: {
      const uint32_t v = Le32(b);
      return {Sixteenths(Signed12((v >> 3) & 0xFFF)), Sixteenths(Signed12((v >> 18) & 0xFFF)),
              last};
    }
  }
}

// Encodes (x, y) as a point record of `form`: its length, or 0 when that form cannot carry the
// point (forms 2 and 3 carry whole pixels only).
inline uint8_t PnEncodePointRecord(uint8_t form, int16_t x, int16_t y, bool last,
                                   uint8_t out[kPnPointRecordMost]) {
  const uint32_t flag = last ? kPnPointRecordLast : 0;
  const auto put = [out](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const bool whole = (x & 15) == 0 && (y & 15) == 0;
  switch (form) {
    case 0:
      if (x < 0 || y < 0 || y > 0x3FFF) return 0;
      put(0u | flag | (static_cast<uint32_t>(x) << 3) | (static_cast<uint32_t>(y) << 18), 4);
      return 4;
    case 1:
      for (int i = 0; i < 9; ++i) out[i] = 0;
      out[0] = static_cast<uint8_t>(1 | flag);
      out[1] = static_cast<uint8_t>(x);
      out[2] = static_cast<uint8_t>(static_cast<uint16_t>(x) >> 8);
      out[5] = static_cast<uint8_t>(y);
      out[6] = static_cast<uint8_t>(static_cast<uint16_t>(y) >> 8);
      return 9;
    case 2:
      if (!whole || x < 0 || y < 0 || (x >> 4) > 0x7FF || (y >> 4) > 0x3FF) return 0;
      put(2u | flag | (static_cast<uint32_t>(x >> 4) << 3) | (static_cast<uint32_t>(y >> 4) << 14),
          3);
      return 3;
    case 3:
      if (!whole) return 0;
      put(3u | flag | ((static_cast<uint32_t>(x >> 4) & 0xFFF) << 3) |
              ((static_cast<uint32_t>(y >> 4) & 0xFFF) << 18),
          4);
      return 4;
    default:
      return 0;
  }
}

// A run record: 4 bytes.
inline constexpr uint8_t kPnRunRecordBytes = 4;
struct PnLineRun {
  uint16_t first;
  uint16_t last;
  bool last_run;
};
inline PnLineRun PnDecodeRunRecord(const uint8_t b[kPnRunRecordBytes]) {
  const uint32_t v = pnlines_detail::Le32(b);
  return {static_cast<uint16_t>((v >> 2) & 0x7FFF), static_cast<uint16_t>((v >> 17) & 0x7FFF),
          (v & 1) != 0};
}
inline void PnEncodeRunRecord(uint16_t first, uint16_t last, bool last_run,
                              uint8_t out[kPnRunRecordBytes]) {
  const uint32_t v = (last_run ? 1u : 0u) | ((first & 0x7FFFu) << 2) | ((last & 0x7FFFu) << 17);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The bounding box: a 24-bit value (size type, x, y in whole pixels), then the size field of its
// type. The box covers columns x to x + w and rows y to y + h inclusive.
inline constexpr uint8_t kPnLineBoxHeadBytes = 3;
inline constexpr uint8_t kPnLineBoxSizeBytes[8] = {1, 1, 2, 3, 1, 2, 2, 2};
inline uint8_t PnLineBoxType(const uint8_t head[kPnLineBoxHeadBytes]) {
  return head[0] & 7;
}
inline PnRect PnDecodeLineBox(const uint8_t head[kPnLineBoxHeadBytes], const uint8_t* size) {
  const uint32_t v = static_cast<uint32_t>(head[0] | (head[1] << 8) | (head[2] << 16));
  const int32_t x = static_cast<int32_t>((v >> 3) & 0x7FF),
                y = static_cast<int32_t>((v >> 14) & 0x3FF);
  const uint32_t b = size[0];
  const uint32_t w16 =
      b | (kPnLineBoxSizeBytes[v & 7] > 1 ? static_cast<uint32_t>(size[1]) << 8 : 0);
  const uint32_t v24 =
      w16 | (kPnLineBoxSizeBytes[v & 7] > 2 ? static_cast<uint32_t>(size[2]) << 16 : 0);
  uint32_t w = 0, h = 0;
  switch (v & 7) {
    case 0:
      w = b & 7;
      h = (b >> 3) & 31;
      break;
    case 1:
      w = b & 31;
      h = b >> 5;
      break;
    case 2:
      w = w16 & 0x7FF;
      h = w16 >> 11;
      break;
    case 3:
      w = v24 & 0x7FF;
      h = (v24 >> 11) & 0x3FF;
      break;
    case 4:
      w = b & 15;
      h = b >> 4;
      break;
    case 5:
      w = w16 & 0x3FF;
      h = w16 >> 10;
      break;
    case 6:
      w = w16 & 0x3F;
      h = w16 >> 6;
      break;
    default:
      w = b;
      h = size[1];
      break;
  }
  return {x, y, x + static_cast<int32_t>(w) + 1, y + static_cast<int32_t>(h) + 1};
}
// Encodes the box (x, y) with extents w, h (the box covers x to x + w) in size type `type`: the
// byte count, or 0 when the type cannot carry them.
inline uint8_t PnEncodeLineBox(uint8_t type, uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                               uint8_t out[kPnLineBoxHeadBytes + 3]) {
  if (type > 7 || x > 0x7FF || y > 0x3FF) return 0;
  static constexpr uint16_t kMostW[8] = {7, 31, 0x7FF, 0x7FF, 15, 0x3FF, 0x3F, 0xFF};
  static constexpr uint16_t kMostH[8] = {31, 7, 31, 0x3FF, 15, 63, 0x3FF, 0xFF};
  if (w > kMostW[type] || h > kMostH[type]) return 0;
  const uint32_t v = type | (static_cast<uint32_t>(x) << 3) | (static_cast<uint32_t>(y) << 14);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
  static constexpr uint8_t kShift[8] = {3, 5, 11, 11, 4, 10, 6, 8};
  const uint32_t s = w | (static_cast<uint32_t>(h) << kShift[type]);
  for (int i = 0; i < kPnLineBoxSizeBytes[type]; ++i)
    out[3 + i] = static_cast<uint8_t>(s >> (8 * i));
  return static_cast<uint8_t>(kPnLineBoxHeadBytes + kPnLineBoxSizeBytes[type]);
}

// ORD_LINES_SHORT's first word W: bit 0 the segment starts at the path position, bits 1-2 the
// type (polyline, horizontal, vertical, one segment).
inline constexpr uint16_t kPnShortFromPath = 0x0001;
inline constexpr uint8_t PnShortType(uint16_t w) {
  return static_cast<uint8_t>((w >> 1) & 3);
}
// A word and the byte after it as a point in whole pixels (11-bit x from bit 3, 10-bit y from
// bit 14 of the 24-bit value), in 1/16 pixel.
inline PnLinePoint PnDecodeShortPoint(uint16_t w, uint8_t b) {
  const uint32_t v = w | (static_cast<uint32_t>(b) << 16);
  return {pnlines_detail::Sixteenths(static_cast<int32_t>((w >> 3) & 0x7FF)),
          pnlines_detail::Sixteenths(static_cast<int32_t>((v >> 14) & 0x3FF)), false};
}
// The end of a horizontal or vertical short segment: bits 3-15 of E in whole pixels.
inline int16_t PnDecodeShortCoordinate(uint16_t e) {
  return static_cast<int16_t>(static_cast<uint16_t>((e & 0xFFF8) * 2));
}
