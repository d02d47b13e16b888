// The Pictolan order encoder: orders and their fields into a caller's buffer, each value checked
// against the form that is to carry it.
#include "testserver/pnencoder.h"

#include <cstring>

namespace {

bool Put(PnWriter* w, const uint8_t* bytes, uint32_t n) {
  if (n > w->capacity - w->length) return false;
  if (n > 0) std::memcpy(w->data + w->length, bytes, n);
  w->length += n;
  return true;
}

bool PutByte(PnWriter* w, uint8_t byte) {
  return Put(w, &byte, 1);
}

bool PutWord(PnWriter* w, uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return Put(w, bytes, 2);
}

bool InRange(int32_t v, int32_t low, int32_t high) {
  return v >= low && v <= high;
}

// The low `bits` bits of a two's-complement delta that must lie in the field's range.
bool Delta(int32_t v, unsigned bits, uint32_t* field) {
  const int32_t half = 1 << (bits - 1);
  if (!InRange(v, -half, half - 1)) return false;
  *field = static_cast<uint32_t>(v) & ((1u << bits) - 1);
  return true;
}

// Runs one order's writes; a refused one leaves the buffer as it was.
template <typename Body>
bool Order(PnWriter* w, Body body) {
  const uint32_t start = w->length;
  if (body()) return true;
  w->length = start;
  return false;
}

bool PutPlace(PnWriter* w, const PnPlace& place) {
  if (place.x > 0x7FF || place.y > 0x3FF || place.size_type > 7) return false;
  uint8_t b[3];
  PnEncodePackedPosition(place.x, place.y, place.size_type, b);
  uint8_t size[3];
  return Put(w, b, 3) && PnEncodeSize(place.size_type, place.width, place.height, size) &&
         Put(w, size, kPnSizeBytes[place.size_type]);
}

bool PutRop(PnWriter* w, uint8_t rop, const PnBrush& brush) {
  return PutByte(w, rop) && (!PnRopUsesPattern(rop) || PnPutBrush(w, brush));
}

bool PutDefinition(PnWriter* w, const PnBrushDefinition& d, bool transient) {
  const uint8_t f = d.flags;
  const bool colour = (f & kPnBrushColourMask) == kPnBrushColourPattern;
  const bool two = !colour && (f & kPnBrushFlagColours) != 0;
  const uint8_t handle_high = colour ? (f & 0x0F) : (f & 0x03);
  if (!transient && (d.handle >> 8) != handle_high) return false;
  const uint8_t size = colour ? kPnColourPatternBytes
                              : (two ? kPnTwoColourPatternBytes : kPnSixteenColourPatternBytes);
  const bool pattern = transient || (f & kPnBrushFlagPatternFollows) != 0;
  if (d.pattern_bytes != (pattern ? size : 0)) return false;
  if (!PutByte(w, f)) return false;
  if (!transient && !PutByte(w, static_cast<uint8_t>(d.handle))) return false;
  if (two) {
    if (w->colour_index == 1) {
      if (!PutByte(w, d.colour_one) || !PutByte(w, d.colour_zero)) return false;
    } else {
      if (d.colour_one > 0x0F || d.colour_zero > 0x0F) return false;
      if (!PutByte(w, static_cast<uint8_t>((d.colour_one << 4) | d.colour_zero))) return false;
    }
  }
  if ((f & kPnBrushFlagOrigin) != 0 && !PutByte(w, d.origin)) return false;
  return Put(w, d.pattern, d.pattern_bytes);
}

bool PutRectItem(PnWriter* w, const PnRectItem& item, uint8_t next) {
  const uint32_t n = static_cast<uint32_t>(next) << 13;
  uint32_t dl, dr;
  switch (item.type) {
    case 0: {
      if (!InRange(item.a, 0, 0x7FF) || !InRange(item.b, 0, 0x3FF) || !InRange(item.c, 1, 4096) ||
          !InRange(item.d, 1, 4096)) {
        return false;
      }
      uint8_t size[3];
      PnEncodePoint(static_cast<uint16_t>(item.c - 1), static_cast<uint16_t>(item.d - 1), size);
      return PutWord(w, static_cast<uint16_t>(n | (item.a << 2) | (item.b >> 8))) &&
             PutByte(w, static_cast<uint8_t>(item.b)) && Put(w, size, 3);
    }
    case 1:
      return Delta(item.a, 3, &dl) && Delta(item.b, 2, &dr) &&
             PutByte(w, static_cast<uint8_t>((next << 5) | (dl << 2) | dr));
    case 2:
      return InRange(item.a, 1, 8) && Delta(item.b, 5, &dl) && Delta(item.c, 5, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 10) | (dl << 5) | dr));
    case 3:
      return InRange(item.a, 1, 128) && Delta(item.b, 3, &dl) && Delta(item.c, 3, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 6) | (dl << 3) | dr));
    case 4:
      return InRange(item.a, 1, 512) && Delta(item.b, 6, &dl) && Delta(item.c, 6, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 4) | (dl >> 2))) &&
             PutByte(w, static_cast<uint8_t>(((dl & 3) << 6) | dr));
    case 5:
      return InRange(item.a, 1, 64) && InRange(item.b, 1, 128) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 7) | (item.b - 1)));
    case 6:
      return InRange(item.a, 1, 1024) && InRange(item.b, 1, 2048) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 3) | ((item.b - 1) >> 8))) &&
             PutByte(w, static_cast<uint8_t>(item.b - 1));
    default:
      return false;
  }
}

bool PutBox(PnWriter* w, const PnBoxItem& box, bool more) {
  if (box.left > 0x7FF || box.top > 0x3FF || box.extra > 3) return false;
  const uint32_t v = (more ? 1u : 0u) | (uint32_t{box.extra} << 1) | (uint32_t{box.left} << 3) |
                     (uint32_t{box.top} << 14);
  const uint8_t head[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16)};
  if (!Put(w, head, 3)) return false;
  const uint32_t wide = box.width - 1u;
  const uint32_t high = box.height - 1u;
  switch (box.extra) {
    case 0:
      return true;
    case 1:
      return box.width >= 1 && box.width <= 256 && PutByte(w, static_cast<uint8_t>(wide));
    case 2:
      return box.width >= 1 && box.width <= 2048 && box.height >= 1 && box.height <= 32 &&
             PutWord(w, static_cast<uint16_t>(wide | (high << 11)));
    default: {
      if (box.width < 1 || box.width > 2048 || box.height < 1 || box.height > 1024) return false;
      const uint32_t e = wide | (high << 11);
      const uint8_t bytes[3] = {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8),
                                static_cast<uint8_t>(e >> 16)};
      return Put(w, bytes, 3);
    }
  }
}

}  // namespace

void PnWriterInit(PnWriter* w, uint8_t* data, uint32_t capacity) {
  *w = PnWriter{data, capacity, 0, 0};
}

bool PnPutBrush(PnWriter* w, const PnBrush& brush) {
  return Order(w, [&] {
    switch (brush.kind) {
      case PnBrushKind::kKeep:
        return PutByte(w, kPnBrushKeep);
      case PnBrushKind::kSolid:
        if (w->colour_index == 1 && brush.colour <= 0x09) return PutByte(w, brush.colour);
        if (brush.colour >= 0xF6) return PutByte(w, static_cast<uint8_t>(brush.colour - 0x76));
        return PutByte(w, kPnBrushSolidByte) && PutByte(w, brush.colour);
      case PnBrushKind::kSelect:
        return brush.slot < kPnBrushSlots &&
               PutByte(w, static_cast<uint8_t>(kPnBrushSelectFirst + brush.slot));
      case PnBrushKind::kDefine:
        return brush.slot < kPnBrushSlots &&
               PutByte(w, static_cast<uint8_t>(kPnBrushDefineFirst + brush.slot)) &&
               PutDefinition(w, brush.definition, false);
      case PnBrushKind::kTransient:
        return PutByte(w, kPnBrushTransient) && PutDefinition(w, brush.definition, true);
    }
    return false;
  });
}

bool PnPutRectList(PnWriter* w, const PnRectItem* items, uint32_t count) {
  // The decoder reads the first item as type 0 whatever came before.
  if (count == 0 || items[0].type != 0) return false;
  return Order(w, [&] {
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t next = i + 1 < count ? items[i + 1].type : kPnRectListEnd;
      if (next >= kPnRectListEnd && i + 1 < count) return false;
      if (!PutRectItem(w, items[i], next)) return false;
    }
    return true;
  });
}

bool PnPutNop(PnWriter* w) {
  return PutByte(w, ORD_NOP);
}

bool PnPutMode(PnWriter* w, uint16_t colour_flags, uint16_t width, uint16_t height,
               uint16_t resolution_offset) {
  // The record as the server builds it from the client's current-mode area: one resolution
  // pair at offset 20, wherever the offset field points.
  uint8_t record[1 + kPnModeRecordSize] = {ORD_MODE};
  uint8_t* r = record + 1;
  r[8] = 1;
  r[kPnModeColourFlags] = static_cast<uint8_t>(colour_flags);
  r[kPnModeColourFlags + 1] = static_cast<uint8_t>(colour_flags >> 8);
  r[kPnModeResolutionOffset] = static_cast<uint8_t>(resolution_offset);
  r[kPnModeResolutionOffset + 1] = static_cast<uint8_t>(resolution_offset >> 8);
  r[18] = 1;
  r[kPnModeResolution] = static_cast<uint8_t>(width);
  r[kPnModeResolution + 1] = static_cast<uint8_t>(width >> 8);
  r[kPnModeResolution + 2] = static_cast<uint8_t>(height);
  r[kPnModeResolution + 3] = static_cast<uint8_t>(height >> 8);
  if (!Put(w, record, sizeof record)) return false;
  w->colour_index = PnColourIndex(colour_flags);
  return true;
}

bool PnPutPatBlt(PnWriter* w, uint8_t rop, const PnBrush& brush, const PnPlace& place) {
  return Order(
      w, [&] { return PutByte(w, ORD_PATBLT) && PutRop(w, rop, brush) && PutPlace(w, place); });
}

bool PnPutPatBltList(PnWriter* w, uint8_t rop, const PnBrush& brush, const PnRectItem* items,
                     uint32_t count) {
  return Order(w, [&] {
    return PutByte(w, ORD_PATBLT_LIST) && PutRop(w, rop, brush) && PnPutRectList(w, items, count);
  });
}

namespace {

bool PutScrBltHead(PnWriter* w, uint16_t sx, uint16_t sy, bool clipped, bool source_copy,
                   uint8_t rop, const PnBrush& brush) {
  if (sx > 0x7FF || sy > 0x7FF) return false;
  uint8_t b[3];
  PnEncodePoint(static_cast<uint16_t>(sx | (clipped ? kPnScrBltClipped : 0)),
                static_cast<uint16_t>(sy | (source_copy ? kPnScrBltSourceCopy : 0)), b);
  return PutByte(w, ORD_SCRBLT) && Put(w, b, 3) && (source_copy || PutRop(w, rop, brush));
}

}  // namespace

bool PnPutScrBlt(PnWriter* w, uint16_t sx, uint16_t sy, bool source_copy, uint8_t rop,
                 const PnBrush& brush, const PnPlace& place) {
  return Order(w, [&] {
    return PutScrBltHead(w, sx, sy, false, source_copy, rop, brush) && PutPlace(w, place);
  });
}

bool PnPutScrBltClipped(PnWriter* w, uint16_t sx, uint16_t sy, bool source_copy, uint8_t rop,
                        const PnBrush& brush, uint16_t dx, uint16_t dy, const PnRectItem* items,
                        uint32_t count) {
  if (dx > 0xFFF || dy > 0xFFF) return false;
  return Order(w, [&] {
    uint8_t b[3];
    PnEncodePoint(dx, dy, b);
    return PutScrBltHead(w, sx, sy, true, source_copy, rop, brush) && Put(w, b, 3) &&
           PnPutRectList(w, items, count);
  });
}

bool PnPutFills(PnWriter* w, const PnBoxItem* boxes, uint32_t count) {
  if (count == 0) return false;
  return Order(w, [&] {
    if (!PutByte(w, ORD_FILLS)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!PutBox(w, boxes[i], i + 1 < count)) return false;
    }
    return true;
  });
}
