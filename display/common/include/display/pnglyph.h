// The glyph runs' fields (ORD_TEXT, ORD_TEXT_BOXED, ORD_TEXT_CLIPPED): the codecs that the
// client's glyph decoder and the test server's encoder share. Plain code, no machine; every
// multi-byte value is little-endian. The encoders refuse a value their form cannot carry.
#pragma once

#include <cstdint>

#include "display/pictolan.h"

// Run flags, the first byte of a run.
inline constexpr uint8_t kPnRunKeepColours = 0x01;   // no colours: the last ones stay
inline constexpr uint8_t kPnRunOpaque = 0x02;        // the box's background is painted
inline constexpr uint8_t kPnRunFixedPitch = 0x04;    // glyphs step by the pitch
inline constexpr uint8_t kPnRunAutoAdvance = 0x08;   // glyphs step by the previous advance
inline constexpr uint8_t kPnRunWidthAdvance = 0x10;  // a glyph's advance is its width
inline constexpr uint8_t kPnRunShortBox = 0x20;      // the box is one byte after the last one
inline constexpr uint8_t kPnRunPositionShift = 6;    // bits 6-7: the first glyph's position mode

// Whether the run's flags carry a pitch word.
inline constexpr bool PnRunHasPitch(uint8_t flags) {
  return (flags & kPnRunFixedPitch) != 0 && (flags & kPnRunAutoAdvance) == 0;
}

// The run box: 3 bytes, then the size bytes of its type.
struct PnRunBoxHead {
  uint8_t type;  // 0 to 7
  uint16_t left;
  uint16_t top;
};
inline constexpr uint8_t kPnRunBoxSizeBytes[8] = {0, 1, 2, 3, 2, 2, 2, 2};
inline constexpr PnRunBoxHead PnDecodeRunBoxHead(const uint8_t b[3]) {
  const uint32_t v = b[0] | (b[1] << 8) | (uint32_t{b[2]} << 16);
  return {static_cast<uint8_t>(v & 7), static_cast<uint16_t>((v >> 3) & 0x7FF),
          static_cast<uint16_t>((v >> 14) & 0x3FF)};
}
inline void PnEncodeRunBoxHead(const PnRunBoxHead& head, uint8_t out[3]) {
  const uint32_t v = (head.type & 7u) | ((head.left & 0x7FFu) << 3) | ((head.top & 0x3FFu) << 14);
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v >> 16);
}
// Applies the size bytes of `type` to the remembered width - 1 and height - 1.
inline constexpr void PnApplyRunBoxSize(uint8_t type, const uint8_t* b, PnSize* less_one) {
  if (type == 0 || type > 7) return;
  const uint32_t x = b[0] | (type >= 2 ? b[1] << 8 : 0);
  switch (type) {
    case 1:
      less_one->width = b[0];
      break;
    case 2:
      *less_one = {static_cast<uint16_t>(x & 0x7FF), static_cast<uint16_t>(x >> 11)};
      break;
    case 3: {
      const uint32_t e = x | (uint32_t{b[2]} << 16);
      *less_one = {static_cast<uint16_t>(e & 0x7FF), static_cast<uint16_t>((e >> 11) & 0x3FF)};
      break;
    }
    case 4:
      less_one->width = static_cast<uint16_t>(x);
      break;
    case 5:
      *less_one = {static_cast<uint16_t>(x & 0x3FF), static_cast<uint16_t>(x >> 10)};
      break;
    case 6:
      *less_one = {static_cast<uint16_t>(x & 0x1FF), static_cast<uint16_t>(x >> 9)};
      break;
    case 7:
      *less_one = {b[0], b[1]};
      break;
    default:
      break;
  }
}
// The size bytes of `type` for width - 1 `w` and height - 1 `h` (types 1 and 4 carry only the
// width, type 0 nothing); false when the type cannot carry them.
inline bool PnEncodeRunBoxSize(uint8_t type, uint16_t w, uint16_t h, uint8_t* out) {
  uint32_t v = 0;
  bool fits = true;
  switch (type) {
    case 0:
      return true;
    case 1:
      fits = w <= 0xFF, v = w;
      break;
    case 2:
      fits = w <= 0x7FF && h <= 0x1F, v = w | (uint32_t{h} << 11);
      break;
    case 3:
      fits = w <= 0x7FF && h <= 0x3FF, v = w | (uint32_t{h} << 11);
      break;
    case 4:
      v = w;
      break;
    case 5:
      fits = w <= 0x3FF && h <= 0x3F, v = w | (uint32_t{h} << 10);
      break;
    case 6:
      fits = w <= 0x1FF && h <= 0x7F, v = w | (uint32_t{h} << 9);
      break;
    case 7:
      fits = w <= 0xFF && h <= 0xFF, v = w | (uint32_t{h} << 8);
      break;
    default:
      return false;
  }
  for (uint8_t i = 0; i < kPnRunBoxSizeBytes[type]; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * i));
  return fits;
}

// The clip rectangles of ORD_TEXT_CLIPPED: a count byte, then rectangles of four forms (the low
// 2 bits of the first byte), each after the first relative to the one before it.
inline constexpr uint8_t kPnClipRectBytes[4] = {2, 3, 3, 6};
inline constexpr uint8_t kPnClipRectsMost = 255;

namespace pnglyph_detail {
inline constexpr int32_t Signed(uint64_t v, unsigned shift, unsigned bits) {
  const uint64_t field = (v >> shift) & ((uint64_t{1} << bits) - 1);
  return static_cast<int32_t>(field) - ((field >> (bits - 1)) != 0 ? (int32_t{1} << bits) : 0);
}
inline constexpr uint32_t Unsigned(uint64_t v, unsigned shift, unsigned bits) {
  return static_cast<uint32_t>((v >> shift) & ((uint64_t{1} << bits) - 1));
}
// Little-endian value of `n` bytes.
inline constexpr uint64_t Value(const uint8_t* b, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= uint64_t{b[i]} << (8 * i);
  return v;
}
// Bit widths of the delta fields (left, top, right, bottom) of forms 0 and 1.
inline constexpr uint8_t kDeltaBits[2][4] = {{4, 3, 4, 3}, {6, 5, 6, 5}};
}  // namespace pnglyph_detail

// One clip rectangle from its bytes (kPnClipRectBytes[b[0] & 3] of them) after `previous`
// (the first rectangle comes after an all-zero one, which makes its values absolute).
inline constexpr PnRect PnDecodeClipRect(const uint8_t* b, const PnRect& previous) {
  using namespace pnglyph_detail;
  const uint8_t form = b[0] & 3;
  const uint64_t v = Value(b, kPnClipRectBytes[form]);
  if (form <= 1) {
    const uint8_t* bits = kDeltaBits[form];
    unsigned shift = 2;
    int32_t d[4] = {};
    for (int i = 0; i < 4; ++i) {
      d[i] = Signed(v, shift, bits[i]);
      shift += bits[i];
    }
    return {previous.left + d[0], previous.top + d[1], previous.right + d[2],
            previous.bottom + d[3]};
  }
  if (form == 2) {
    const int32_t left = previous.right + static_cast<int32_t>(Unsigned(v, 2, 11));
    return {left, previous.top, left + static_cast<int32_t>(Unsigned(v, 13, 11)), previous.bottom};
  }
  return {static_cast<int32_t>(Unsigned(v, 2, 12)), static_cast<int32_t>(Unsigned(v, 14, 11)),
          static_cast<int32_t>(Unsigned(v, 25, 12)), static_cast<int32_t>(Unsigned(v, 37, 11))};
}
// The bytes of `rect` in `form` after `previous`; false when the form cannot carry it.
inline bool PnEncodeClipRect(uint8_t form, const PnRect& rect, const PnRect& previous, uint8_t* out,
                             uint8_t* length) {
  using namespace pnglyph_detail;
  if (form > 3) return false;
  uint64_t v = form;
  const auto put = [&v](int64_t field, unsigned shift, unsigned bits, bool is_signed) {
    const int64_t low = is_signed ? -(int64_t{1} << (bits - 1)) : 0;
    const int64_t high = is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
    if (field < low || field > high) return false;
    v |= (static_cast<uint64_t>(field) & ((uint64_t{1} << bits) - 1)) << shift;
    return true;
  };
  bool fits = true;
  if (form <= 1) {
    const int64_t d[4] = {int64_t{rect.left} - previous.left, int64_t{rect.top} - previous.top,
                          int64_t{rect.right} - previous.right,
                          int64_t{rect.bottom} - previous.bottom};
    unsigned shift = 2;
    for (int i = 0; i < 4; ++i) {
      fits = put(d[i], shift, kDeltaBits[form][i], true) && fits;
      shift += kDeltaBits[form][i];
    }
  } else if (form == 2) {
    fits = rect.top == previous.top && rect.bottom == previous.bottom &&
           put(int64_t{rect.left} - previous.right, 2, 11, false) &&
           put(int64_t{rect.right} - rect.left, 13, 11, false);
  } else {
    fits = put(rect.left, 2, 12, false) && put(rect.top, 14, 11, false) &&
           put(rect.right, 25, 12, false) && put(rect.bottom, 37, 11, false);
  }
  *length = kPnClipRectBytes[form];
  for (uint8_t i = 0; i < *length; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return fits;
}

// A glyph's header: 7 bytes, one little-endian value.
inline constexpr uint8_t kPnGlyphHeaderBytes = 7;
struct PnGlyphHeader {
  uint16_t width;    // 0 to 2047
  uint16_t height;   // 0 to 1023
  int16_t y_offset;  // -1024 to 1023: the glyph's top below the baseline y
  bool wide;         // the width advance is one more than the width
  int16_t x_offset;  // -2048 to 2047: the glyph's left edge right of the pen
  uint16_t advance;  // 0 to 2047
};
inline constexpr PnGlyphHeader PnDecodeGlyphHeader(const uint8_t b[kPnGlyphHeaderBytes]) {
  using namespace pnglyph_detail;
  const uint64_t h = Value(b, kPnGlyphHeaderBytes);
  return {static_cast<uint16_t>(Unsigned(h, 0, 11)), static_cast<uint16_t>(Unsigned(h, 11, 10)),
          static_cast<int16_t>(Signed(h, 21, 11)),   ((h >> 32) & 1) != 0,
          static_cast<int16_t>(Signed(h, 33, 12)),   static_cast<uint16_t>(Unsigned(h, 45, 11))};
}
inline bool PnEncodeGlyphHeader(const PnGlyphHeader& g, uint8_t out[kPnGlyphHeaderBytes]) {
  const bool fits = g.width <= 0x7FF && g.height <= 0x3FF && g.y_offset >= -1024 &&
                    g.y_offset <= 1023 && g.x_offset >= -2048 && g.x_offset <= 2047 &&
                    g.advance <= 0x7FF;
  const uint64_t h = uint64_t{g.width & 0x7FFu} | (uint64_t{g.height & 0x3FFu} << 11) |
                     (uint64_t{static_cast<uint16_t>(g.y_offset) & 0x7FFu} << 21) |
                     (uint64_t{g.wide} << 32) |
                     (uint64_t{static_cast<uint16_t>(g.x_offset) & 0xFFFu} << 33) |
                     (uint64_t{g.advance & 0x7FFu} << 45);
  for (uint8_t i = 0; i < kPnGlyphHeaderBytes; ++i) out[i] = static_cast<uint8_t>(h >> (8 * i));
  return fits;
}
// The bytes of one row of a glyph's bits.
inline constexpr uint32_t PnGlyphRowBytes(uint16_t width) {
  return (width + 7u) / 8u;
}

// Glyph items.
enum class PnGlyphItemForm : uint8_t {
  kIndexed,  // 1 byte: the glyph of an index-table entry, from storage
  kSpace,    // 1 byte: the pen moves by a count of pitches, nothing drawn
  kNone,     // 1 byte: nothing drawn; may end the run
  kFull,     // 3 bytes (+1 with an index): handle and kind given
  kShort,    // 2 bytes: handle and kind from an index-table entry
  kStored,   // 2 bytes: a handle of kind 2 or 3, from storage
};
struct PnGlyphItem {
  PnGlyphItemForm form;
  bool last;          // the run ends after this item
  bool from_storage;  // the glyph's header (and bits) come from storage
  bool store;         // the glyph's bits follow and go into storage
  bool new_advance;   // a new advance follows
  bool sets_index;    // kFull: an index byte follows, its entry becomes handle and kind
  uint8_t index;      // kIndexed, kShort, and kFull with sets_index: 0 to 127
  uint16_t handle;    // kFull, kStored: 12 bits
  uint8_t kind;       // kFull, kStored: 0 to 3
  uint8_t spaces;     // kSpace: 0 to 31
};
inline constexpr PnGlyphItemForm PnGlyphItemFormOf(uint8_t g) {
  if (g & 1) return PnGlyphItemForm::kIndexed;
  const uint8_t bits = (g >> 1) & 3;
  if (bits == 3) return PnGlyphItemForm::kSpace;
  if (bits == 2) return PnGlyphItemForm::kStored;
  if (g & 0x08) return PnGlyphItemForm::kNone;
  return bits == 0 ? PnGlyphItemForm::kFull : PnGlyphItemForm::kShort;
}
// The bytes of the item that starts with `g`, the index byte of kFull not counted.
inline constexpr uint8_t PnGlyphItemBytes(uint8_t g) {
  switch (PnGlyphItemFormOf(g)) {
    case PnGlyphItemForm::kFull:
      return 3;
    case PnGlyphItemForm::kShort:
    case PnGlyphItemForm::kStored:
      return 2;
    default:
      return 1;
  }
}
// An item from its PnGlyphItemBytes(b[0]) bytes; the index byte of kFull (when sets_index) is
// the caller's to read.
inline constexpr PnGlyphItem PnDecodeGlyphItem(const uint8_t* b) {
  using namespace pnglyph_detail;
  PnGlyphItem item{};
  item.form = PnGlyphItemFormOf(b[0]);
  const uint32_t v = static_cast<uint32_t>(Value(b, PnGlyphItemBytes(b[0])));
  switch (item.form) {
    case PnGlyphItemForm::kIndexed:
      item.from_storage = true;
      item.index = static_cast<uint8_t>(b[0] >> 1);
      break;
    case PnGlyphItemForm::kSpace:
      item.spaces = static_cast<uint8_t>(b[0] >> 3);
      break;
    case PnGlyphItemForm::kNone:
      item.last = (b[0] & 0x10) != 0;
      break;
    case PnGlyphItemForm::kFull:
    case PnGlyphItemForm::kShort:
      item.last = (v & 0x10) != 0;
      item.from_storage = (v & 0x40) != 0;
      item.store = (v & 0x80) != 0;
      item.new_advance = (v & 0x100) != 0;
      if (item.form == PnGlyphItemForm::kFull) {
        item.sets_index = (v & 0x20) != 0;
        item.handle = static_cast<uint16_t>(Unsigned(v, 9, 12));
        item.kind = static_cast<uint8_t>(Unsigned(v, 21, 2));
      } else {
        item.index = static_cast<uint8_t>(v >> 9);
      }
      break;
    case PnGlyphItemForm::kStored:
      item.from_storage = true;
      item.handle = static_cast<uint16_t>(Unsigned(v, 3, 12));
      item.kind = (v & 0x8000) != 0 ? 3 : 2;
      break;
  }
  return item;
}
// The bytes of `item` (with kFull's index byte when sets_index); false when its form cannot
// carry it.
inline bool PnEncodeGlyphItem(const PnGlyphItem& item, uint8_t* out, uint8_t* length) {
  uint32_t v = 0;
  const uint32_t flags = (item.last ? 0x10u : 0) | (item.from_storage ? 0x40u : 0) |
                         (item.store ? 0x80u : 0) | (item.new_advance ? 0x100u : 0);
  // What each form carries: kIndexed and kStored always come from storage, kNone may end the run,
  // kSpace carries nothing; only kFull has an index byte.
  uint32_t carried = 0x10u | 0x40u | 0x80u | 0x100u;
  if (item.form == PnGlyphItemForm::kIndexed || item.form == PnGlyphItemForm::kStored) {
    carried = 0x40u;
  } else if (item.form == PnGlyphItemForm::kNone) {
    carried = 0x10u;
  } else if (item.form == PnGlyphItemForm::kSpace) {
    carried = 0;
  }
  bool fits = (flags & ~carried) == 0 && (!item.sets_index || item.form == PnGlyphItemForm::kFull);
  switch (item.form) {
    case PnGlyphItemForm::kIndexed:
      fits = fits && item.index <= 0x7F, v = 1u | (uint32_t{item.index} << 1), *length = 1;
      break;
    case PnGlyphItemForm::kSpace:
      fits = fits && item.spaces <= 0x1F, v = 0x06u | (uint32_t{item.spaces} << 3), *length = 1;
      break;
    case PnGlyphItemForm::kNone:
      v = 0x08u | (item.last ? 0x10u : 0), *length = 1;
      break;
    case PnGlyphItemForm::kFull:
      fits = fits && item.handle <= 0xFFF && item.kind <= 3 && item.index <= 0x7F;
      v = flags | (item.sets_index ? 0x20u : 0) | (uint32_t{item.handle & 0xFFFu} << 9) |
          (uint32_t{item.kind & 3u} << 21);
      *length = 3;
      break;
    case PnGlyphItemForm::kShort:
      fits = fits && item.index <= 0x7F;
      v = 0x02u | flags | (uint32_t{item.index & 0x7Fu} << 9), *length = 2;
      break;
    case PnGlyphItemForm::kStored:
      fits = fits && item.handle <= 0xFFF && (item.kind == 2 || item.kind == 3);
      v = 0x04u | (uint32_t{item.handle & 0xFFFu} << 3) | (item.kind == 3 ? 0x8000u : 0);
      *length = 2;
      break;
  }
  for (uint8_t i = 0; i < *length; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  if (item.form == PnGlyphItemForm::kFull && item.sets_index) {
    out[(*length)++] = item.index;
  }
  return fits;
}

// A glyph's position: one byte relative to the previous glyph (bit 0 set), or three bytes of an
// absolute x (12 bits) and y (11 bits).
inline constexpr bool PnGlyphPositionIsRelative(uint8_t b0) {
  return (b0 & 1) != 0;
}
// The x step of a relative position: bits 1-7 as a signed value.
inline constexpr int32_t PnGlyphRelativeStep(uint8_t b0) {
  return pnglyph_detail::Signed(b0, 1, 7);
}
inline constexpr PnPoint PnDecodeGlyphPosition(const uint8_t b[3]) {
  const uint32_t v = b[0] | (b[1] << 8) | (uint32_t{b[2]} << 16);
  return {static_cast<uint16_t>((v >> 1) & 0xFFF), static_cast<uint16_t>((v >> 13) & 0x7FF)};
}
inline bool PnEncodeGlyphPosition(uint16_t x, uint16_t y, uint8_t out[3]) {
  const uint32_t v = ((x & 0xFFFu) << 1) | ((y & 0x7FFu) << 13);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return x <= 0xFFF && y <= 0x7FF;
}
inline bool PnEncodeGlyphRelativeStep(int32_t step, uint8_t* out) {
  *out = static_cast<uint8_t>(1u | ((static_cast<uint32_t>(step) & 0x7Fu) << 1));
  return step >= -64 && step <= 63;
}
