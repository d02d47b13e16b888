// The Pictolan order encoder: orders and their fields into a caller's buffer, each value checked
// against the form that is to carry it.
#include "testserver/pnencoder.h"

#include <cstring>

namespace {

// Every byte the encoder appends to a PnWriter goes through here. The room test subtracts rather
// than adds, so a huge n can't wrap past the check as long as length stays within capacity. A
// refused write changes nothing, and n of zero succeeds without touching bytes, which may then be
// null.
bool Put(PnWriter* w, const uint8_t* bytes, uint32_t n) {
  if (n > w->capacity - w->length) return false;
  if (n > 0) std::memcpy(w->data + w->length, bytes, n);
  w->length += n;
  return true;
}

bool PutByte(PnWriter* w, uint8_t byte) {
  return Put(w, &byte, 1);
}

// Words go low byte first whatever the host's byte order: 0x1234 is written as 34 12.
bool PutWord(PnWriter* w, uint16_t word) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
  return Put(w, bytes, 2);
}

bool InRange(int32_t v, int32_t low, int32_t high) {
  return v >= low && v <= high;
}

// The low `bits` bits of a two's-complement delta that must lie in the field's range.
bool Delta(int32_t v, unsigned bits, uint32_t* field) {
  // With bits = 3 the field holds -4 to 3: -1 is stored as 7, while 4 is refused rather than cut
  // down to a wrong value.
  const int32_t half = 1 << (bits - 1);
  if (!InRange(v, -half, half - 1)) return false;
  *field = static_cast<uint32_t>(v) & ((1u << bits) - 1);
  return true;
}

// Runs one order's writes; a refused one leaves the buffer as it was.
template <typename Body>
bool Order(PnWriter* w, Body body) {
  // Orders nest: PnPutPatBltList wraps PnPutBrush and PnPutRectList, which have their own
  // rollback. An inner failure returns to the inner start, then the outer one returns to its own,
  // so nothing of the whole order stays counted. Just the length goes back; bytes beyond it may
  // hold leftovers of the refused attempt.
  const uint32_t start = w->length;
  if (body()) return true;
  w->length = start;
  return false;
}

// The size type must be checked first because it later indexes kPnSizeBytes. The position is
// written before the size is encoded, so a size that can't be encoded fails with three bytes
// already out; callers need to run this inside Order.
bool PutPlace(PnWriter* w, const PnPlace& place) {
  if (place.x > 0x7FF || place.y > 0x3FF || place.size_type > 7) return false;
  uint8_t b[3];
  PnEncodePackedPosition(place.x, place.y, place.size_type, b);
  uint8_t size[3];
  return Put(w, b, 3) && PnEncodeSize(place.size_type, place.width, place.height, size) &&
         Put(w, size, kPnSizeBytes[place.size_type]);
}

// The brush follows the rop byte just when the rop reads a pattern. For other rops the brush
// argument is ignored, so it isn't validated either.
bool PutRop(PnWriter* w, uint8_t rop, const PnBrush& brush) {
  return PutByte(w, rop) && (!PnRopUsesPattern(rop) || PnPutBrush(w, brush));
}

// Writes the flags, the handle's low byte, the colours, the origin and the pattern, in that order.
// The flags byte decides which of them are present, so the checks up front make sure the caller's
// other fields agree with it.
bool PutDefinition(PnWriter* w, const PnBrushDefinition& d, bool transient) {
  const uint8_t f = d.flags;
  const bool colour = (f & kPnBrushColourMask) == kPnBrushColourPattern;
  const bool two = !colour && (f & kPnBrushFlagColours) != 0;
  const uint8_t handle_high = colour ? (f & 0x0F) : (f & 0x03);
  // The handle's high bits travel inside the flags byte, four of them for a colour pattern and two
  // otherwise. Handle 0x2A5 therefore needs flags whose low bits read 2, and just A5 is sent after
  // them. A transient brush has no handle, so nothing is compared.
  if (!transient && (d.handle >> 8) != handle_high) return false;
  const uint8_t size = colour ? kPnColourPatternBytes
                              : (two ? kPnTwoColourPatternBytes : kPnSixteenColourPatternBytes);
  const bool pattern = transient || (f & kPnBrushFlagPatternFollows) != 0;
  // The pattern length has to match the form exactly. A transient brush must bring its pattern, a
  // cached one does so when its flag says so, and without that flag pattern_bytes must be 0, which
  // makes the final Put a no-op.
  if (d.pattern_bytes != (pattern ? size : 0)) return false;
  if (!PutByte(w, f)) return false;
  if (!transient && !PutByte(w, static_cast<uint8_t>(d.handle))) return false;
  if (two) {
    // Colour one precedes colour zero in both layouts. With colour_index 1 they take a byte each;
    // otherwise they share one, so colour one 3 and colour zero 0xA give 0x3A.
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

// Each item carries the type of the item after it in its top three bits, since its own type was
// announced by its predecessor. What a to d mean, and how many bits they get, depends on
// item.type; sizes and counts are stored less one.
bool PutRectItem(PnWriter* w, const PnRectItem& item, uint8_t next) {
  // Places the next type in bits 13 to 15 of a leading word. Type 1 is a single byte and shifts
  // next by 5 itself.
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
      // Eleven bits of a and the top two of b share the word, and b's low byte follows. With next
      // 1, a 0x123 and b 0x2FF the word is 0x248E, written 8E 24, then FF. The size adds three
      // bytes.
      return PutWord(w, static_cast<uint16_t>(n | (item.a << 2) | (item.b >> 8))) &&
             PutByte(w, static_cast<uint8_t>(item.b)) && Put(w, size, 3);
    }
    case 1:
      // Three bits of next, three of a and two of b fill one byte: next 1, a = -1 and b = 1 give
      // 0x20 | 0x1C | 0x01 = 0x3D.
      return Delta(item.a, 3, &dl) && Delta(item.b, 2, &dr) &&
             PutByte(w, static_cast<uint8_t>((next << 5) | (dl << 2) | dr));
    case 2:
      return InRange(item.a, 1, 8) && Delta(item.b, 5, &dl) && Delta(item.c, 5, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 10) | (dl << 5) | dr));
    case 3:
      return InRange(item.a, 1, 128) && Delta(item.b, 3, &dl) && Delta(item.c, 3, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 6) | (dl << 3) | dr));
    case 4:
      // The 24 bits are 3 for next, 9 for a and 6 for each delta, so the first delta straddles the
      // word and the byte. For b = -19 the field is 0x2D: the word takes its upper four bits, 0xB,
      // and the byte takes the lower two as 0x40.
      return InRange(item.a, 1, 512) && Delta(item.b, 6, &dl) && Delta(item.c, 6, &dr) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 4) | (dl >> 2))) &&
             PutByte(w, static_cast<uint8_t>(((dl & 3) << 6) | dr));
    case 5:
      return InRange(item.a, 1, 64) && InRange(item.b, 1, 128) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 7) | (item.b - 1)));
    case 6:
      // The value b - 1 needs eleven bits: three end the word and eight fill the byte. For b =
      // 2048 that is 7 and then FF.
      return InRange(item.a, 1, 1024) && InRange(item.b, 1, 2048) &&
             PutWord(w, static_cast<uint16_t>(n | ((item.a - 1) << 3) | ((item.b - 1) >> 8))) &&
             PutByte(w, static_cast<uint8_t>(item.b - 1));
    default:
      return false;
  }
}

// Packs a 24-bit head: bit 0 says another box follows, bits 1 and 2 hold extra, then come eleven
// bits of left and ten of top. The extra value also picks how many size bytes follow: none, one,
// two or three.
bool PutBox(PnWriter* w, const PnBoxItem& box, bool more) {
  if (box.left > 0x7FF || box.top > 0x3FF || box.extra > 3) return false;
  const uint32_t v = (more ? 1u : 0u) | (uint32_t{box.extra} << 1) | (uint32_t{box.left} << 3) |
                     (uint32_t{box.top} << 14);
  const uint8_t head[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16)};
  if (!Put(w, head, 3)) return false;
  // These wrap to a huge number when a dimension is 0, but each case tests the dimensions it sends
  // before using them. Cases 0 and 1 leave unsent dimensions unchecked.
  const uint32_t wide = box.width - 1u;
  const uint32_t high = box.height - 1u;
  switch (box.extra) {
    case 0:
      return true;
    case 1:
      return box.width >= 1 && box.width <= 256 && PutByte(w, static_cast<uint8_t>(wide));
    case 2:
      // Eleven bits of width and five of height fill a word: width 100 and height 5 give 99 | (4
      // << 11) = 0x2063.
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

// Until PnPutMode runs, colour_index is 0 and sixteen_colours is false. Colour pairs then take
// their shared-byte forms, while PnPutSaveBits still sends its block count.
void PnWriterInit(PnWriter* w, uint8_t* data, uint32_t capacity) {
  *w = PnWriter{data, capacity, 0, 0, false};
}

// The first byte tells the brush kinds apart, and the other fields of the brush are read just for
// the kind that needs them. It may be called alone or inside another order through PutRop.
bool PnPutBrush(PnWriter* w, const PnBrush& brush) {
  return Order(w, [&] {
    switch (brush.kind) {
      case PnBrushKind::kKeep:
        return PutByte(w, kPnBrushKeep);
      case PnBrushKind::kSolid:
        // Solid colours at either end of the palette have one-byte forms. With colour_index 1,
        // 0x00 to 0x09 stand for themselves; 0xF6 to 0xFF map to 0x80 to 0x89 in either mode. Any
        // other colour, such as 0x0A, costs the marker byte and then the colour.
        if (w->colour_index == 1 && brush.colour <= 0x09) return PutByte(w, brush.colour);
        if (brush.colour >= 0xF6) return PutByte(w, static_cast<uint8_t>(brush.colour - 0x76));
        return PutByte(w, kPnBrushSolidByte) && PutByte(w, brush.colour);
      case PnBrushKind::kSelect:
        // The slot is added to a base code, so one out of range would run into the codes beyond
        // this kind's block.
        return brush.slot < kPnBrushSlots &&
               PutByte(w, static_cast<uint8_t>(kPnBrushSelectFirst + brush.slot));
      case PnBrushKind::kDefine:
        return brush.slot < kPnBrushSlots &&
               PutByte(w, static_cast<uint8_t>(kPnBrushDefineFirst + brush.slot)) &&
               PutDefinition(w, brush.definition, false);
      case PnBrushKind::kTransient:
        return PutByte(w, kPnBrushTransient) && PutDefinition(w, brush.definition, true);
    }
    // Reached when kind holds a value outside the enumeration; the order is refused.
    return false;
  });
}

bool PnPutRectList(PnWriter* w, const PnRectItem* items, uint32_t count) {
  // The decoder reads the first item as type 0 whatever came before.
  if (count == 0 || items[0].type != 0) return false;
  return Order(w, [&] {
    for (uint32_t i = 0; i < count; ++i) {
      // Looks one item ahead because the type is sent early: for types 0, 5, 1 the first item
      // carries 5, the second 1 and the third the end marker.
      const uint8_t next = i + 1 < count ? items[i + 1].type : kPnRectListEnd;
      // A type at or above the end marker in mid-list would be taken as the end or spill out of
      // its three bits, so it is refused before the item is written.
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
  // Offsets below count from the record itself, leaving out the order byte in front of it.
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
  // The colour state changes after the whole record has gone in, so a refused mode order leaves
  // the writer describing the mode still in force.
  if (!Put(w, record, sizeof record)) return false;
  // Later brushes, bitmaps, text, lines and pointers choose their colour layout by colour_index,
  // so the mode order has to be put before the orders drawn under it.
  w->colour_index = PnColourIndex(colour_flags);
  w->sixteen_colours = w->colour_index == 0;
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
  // Eleven-bit coordinates leave the top bit of each twelve-bit half free for the clipped and
  // source-copy flags that are merged in below.
  if (sx > 0x7FF || sy > 0x7FF) return false;
  uint8_t b[3];
  PnEncodePoint(static_cast<uint16_t>(sx | (clipped ? kPnScrBltClipped : 0)),
                static_cast<uint16_t>(sy | (source_copy ? kPnScrBltSourceCopy : 0)), b);
  // A source copy needs no rop, so both the rop byte and the brush are left out and those
  // arguments go unread.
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
  // The destination origin has no flags merged into it, so it may use all twelve bits, one more
  // than the source point.
  if (dx > 0xFFF || dy > 0xFFF) return false;
  return Order(w, [&] {
    uint8_t b[3];
    PnEncodePoint(dx, dy, b);
    return PutScrBltHead(w, sx, sy, true, source_copy, rop, brush) && Put(w, b, 3) &&
           PnPutRectList(w, items, count);
  });
}

bool PnPutFills(PnWriter* w, const PnBoxItem* boxes, uint32_t count) {
  // The list has no count; its end is the box whose more bit is clear. An empty list can't be
  // expressed and is refused.
  if (count == 0) return false;
  return Order(w, [&] {
    if (!PutByte(w, ORD_FILLS)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (!PutBox(w, boxes[i], i + 1 < count)) return false;
    }
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// The bitmap orders.

bool PnCompressRunLength(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room,
                         uint32_t* written) {
  // A local writer over the caller's output lends its bounds checks to the compressor. On failure
  // out may be partly filled, but *written is set on success alone. Empty input succeeds with zero
  // bytes.
  PnWriter w;
  PnWriterInit(&w, out, room);
  constexpr uint32_t kShortest = 3, kShortMost = 33, kLongMost = 0x1FFF;
  for (uint32_t i = 0; i < length;) {
    const uint8_t v = in[i];
    uint32_t run = 1;
    while (i + run < length && in[i + run] == v && run < kLongMost) ++run;
    // A coded run of an ordinary value costs at least three bytes, so one or two are cheaper as
    // they are. The loop then advances by one byte, not by run, and a pair of escape bytes comes
    // out as two separate escaped literals.
    if (run < kShortest) {
      const bool ok = v == kPnRunEscape
                          ? PutByte(&w, kPnRunEscape) && PutByte(&w, kPnRunLiteralEscape)
                          : PutByte(&w, v);
      if (!ok) return false;
      ++i;
      continue;
    }
    // The forms of 0x00 and 0xFF carry no value byte.
    const uint8_t form = v == 0x00 ? 0x40 : (v == 0xFF ? 0x80 : 0x00);
    bool ok = PutByte(&w, kPnRunEscape);
    if (run <= kShortMost) {
      // Lengths 3 to 33 become 1 to 31 in the low five bits. Ten bytes of 0x41 give the escape,
      // 0x08 and 0x41.
      ok = ok && PutByte(&w, static_cast<uint8_t>(form | (run - 2)));
    } else {
      // Bit 0x20 marks the long form, with thirteen bits of length sent unreduced: 300 is 0x12C,
      // so an ordinary value gets 0x21, 0x2C and the value byte. The scan stops at 0x1FFF, which
      // keeps the high part within five bits and splits longer runs.
      ok = ok && PutByte(&w, static_cast<uint8_t>(form | 0x20 | (run >> 8))) &&
           PutByte(&w, static_cast<uint8_t>(run));
    }
    if (form == 0x00) ok = ok && PutByte(&w, v);
    if (!ok) return false;
    i += run;
  }
  *written = w.length;
  return true;
}

// Writes the colour table and then the codes, packed from the top bit down. The selector picks the
// entry count and the code width, and is checked before it indexes kPnPackedForms.
bool PnPackIndices(uint8_t selector, bool four_bit, const uint8_t* table, const uint8_t* codes,
                   uint32_t count, uint8_t* out, uint32_t room, uint32_t* written) {
  if (selector < 1 || selector > kPnPackedEscapes) return false;
  const PnPackedForm form = kPnPackedForms[selector];
  const uint32_t table_bytes = four_bit ? form.entries / 2u : form.entries;
  const uint64_t bits = uint64_t{count} * form.bits;
  // The rest of the function writes to out directly, without a PnWriter, so the full size is
  // tested here. The bit count is 64 bits wide, so a large count can't wrap and pass.
  if (table_bytes + (bits + 7) / 8 > room) return false;
  for (uint32_t e = 0; e < form.entries; ++e) {
    if (four_bit && table[e] > 0x0F) return false;
  }
  for (uint32_t e = 0; e < table_bytes; ++e) {
    out[e] = four_bit ? static_cast<uint8_t>(table[2 * e] << 4 | table[2 * e + 1]) : table[e];
  }
  uint8_t* packed = out + table_bytes;
  // The packing loop just sets bits, so the area must start at zero; this also leaves the padding
  // after the last code clear.
  std::memset(packed, 0, (bits + 7) / 8);
  for (uint32_t i = 0; i < count; ++i) {
    // A code too wide for the form is refused in mid-packing: out is then partly written, and
    // *written keeps its old value.
    if (codes[i] >> form.bits != 0) return false;
    for (unsigned b = 0; b < form.bits; ++b) {
      const uint64_t at = uint64_t{i} * form.bits + b;
      // The highest bit of a code goes first. In a three-bit form, code 5 at index 1 covers bits 3
      // to 5 and sets the first and last of them, adding 0x10 and 0x04 to byte 0.
      if ((codes[i] >> (form.bits - 1 - b)) & 1) packed[at / 8] |= 0x80 >> (at % 8);
    }
  }
  *written = static_cast<uint32_t>(table_bytes + (bits + 7) / 8);
  return true;
}

namespace {

// The byte m decides what follows: nothing, a handle byte alone for a map already in the cache, or
// a counted table with or without a handle byte before it. The order of the tests matters, as the
// cache form must leave before the comparison with kPnMapHandleByte.
bool PutColourMapField(PnWriter* w, const PnColourMapField& map) {
  if (!PutByte(w, map.m)) return false;
  if (map.m == kPnMapNone) return true;
  if ((map.m >> 6) == (kPnMapFromCache >> 6)) return PutByte(w, map.handle_byte);
  if (map.m > kPnMapHandleByte && !PutByte(w, map.handle_byte)) return false;
  // The count is sent less one so that 256 entries fit a byte as 0xFF; zero entries can't be
  // expressed and are refused.
  return map.count >= 1 && map.count <= 256 && map.entries != nullptr &&
         PutByte(w, static_cast<uint8_t>(map.count - 1)) && Put(w, map.entries, map.count);
}

// Shared by the three bitmap orders. It writes the place, then optional colours and rop, and then
// one of two tails: a cached handle, or the format and shape of bitmap data that PutBitmapBody
// appends. Colour maps are sent under colour_index 1 alone.
bool PutBitmapHeader(PnWriter* w, const PnBitmapHeader& h) {
  const bool full = w->colour_index == 1;
  // The y limit keeps the coordinate clear of the two flags merged into the same twelve-bit field.
  if (h.x > 0xFFF || h.y > kPnBitmapYMask) return false;
  uint8_t b[3];
  PnEncodePoint(h.x,
                static_cast<uint16_t>(h.y | (h.colours ? kPnBitmapColours : 0) |
                                      (h.rop_byte ? kPnBitmapRop : 0)),
                b);
  if (!Put(w, b, 3)) return false;
  if (h.colours) {
    if (full) {
      // Colour zero comes first here, the reverse of PutDefinition. In the shared byte, zero 2 and
      // one 0xF give 0x2F.
      if (!PutByte(w, h.colour_zero) || !PutByte(w, h.colour_one)) return false;
    } else if (h.colour_zero > 0x0F || h.colour_one > 0x0F ||
               !PutByte(w, static_cast<uint8_t>(h.colour_zero << 4 | h.colour_one))) {
      return false;
    }
  }
  if (h.rop_byte && !PutRop(w, h.rop, h.brush)) return false;
  const uint8_t format = h.shape.format;
  // A cached bitmap is named by a twelve-bit handle, its top four bits in the flag byte and the
  // rest in the next. No shape is sent, though shape.format is still read to decide which map
  // belongs here.
  if (h.cached) {
    if (h.handle > 0xFFF || h.kind > 1) return false;
    if (h.tile && format != kPnBitmapFourBit) return false;
    const uint8_t b0 =
        static_cast<uint8_t>(kPnBitmapCached | (h.kind == 1 ? kPnBitmapCachedKind1 : 0) |
                             (h.tile ? kPnBitmapCachedTile : 0) | (h.handle >> 8));
    if (!PutByte(w, b0) || !PutByte(w, static_cast<uint8_t>(h.handle))) return false;
    if (!full) return true;
    if (format == kPnBitmapFourBit) {
      if (!PutByte(w, h.map16_m)) return false;
      // The sixteen map bytes follow when the top two bits of map16_m are 01, that is for 0x40 to
      // 0x7F; other values stand alone.
      return (h.map16_m >> 6) != 1 || (h.map16 != nullptr && Put(w, h.map16, 16));
    }
    return format != kPnBitmapEightBit || PutColourMapField(w, h.map);
  }
  // Each choice has two bits in the byte below, so a larger value would spill into its neighbour.
  if (h.kind_choice > 3 || h.map_choice > 3) return false;
  uint8_t format_bits, shape[3];
  if (!PnEncodeBitmapShape(format, h.shape.start, h.shape.width, h.shape.height, &format_bits,
                           shape)) {
    return false;
  }
  const uint8_t b0 = static_cast<uint8_t>((h.store ? kPnBitmapStore : 0) | format_bits |
                                          (h.kind_choice << 2) | h.map_choice);
  if (!PutByte(w, b0) || !Put(w, shape, 3)) return false;
  if (!full) return true;
  if (format == kPnBitmapFourBit && h.map_choice == 1) {
    return h.map16 != nullptr && Put(w, h.map16, 16);
  }
  // For eight-bit data both odd choices, 1 and 3, carry a map, whereas the four-bit case above
  // wants exactly 1.
  if (format == kPnBitmapEightBit && (h.map_choice & 1) != 0) return PutColourMapField(w, h.map);
  return true;
}

bool PutBitmapBody(PnWriter* w, const PnBitmapHeader& h, const PnBitmapChunk* chunks,
                   uint32_t count) {
  // A cached bitmap has no data of its own, so chunks passed with one are refused rather than
  // dropped.
  if (h.cached) return count == 0;
  for (uint32_t i = 0; i < count; ++i) {
    const PnBitmapChunk& c = chunks[i];
    if (c.length > kPnChunkLengthMask) return false;
    uint16_t header = static_cast<uint16_t>(c.length);
    // The data is copied as it stands; coding just labels it, so the caller must have run the
    // matching compressor already. Run-length chunks set the compressed flag with no selector,
    // packed ones add it from bit 12 up (selector 3 adds 0x3000), and other chunks go out
    // unmarked.
    if (c.coding == PnChunkCoding::kRunLength) {
      header |= kPnChunkCompressed;
    } else if (c.coding == PnChunkCoding::kPackedIndex) {
      if (w->colour_index != 1 || c.selector < 1 || c.selector > kPnPackedEscapes) return false;
      header |= static_cast<uint16_t>(kPnChunkCompressed | c.selector << 12);
    }
    // The chunk's handle precedes its length word, and is present just when the header asked for
    // the bitmap to be stored.
    if (h.store && !PutWord(w, c.handle)) return false;
    if (!PutWord(w, header) || !Put(w, c.data, c.length)) return false;
  }
  return true;
}

}  // namespace

bool PnPutBitmap(PnWriter* w, const PnBitmapHeader& header, const PnBitmapChunk* chunks,
                 uint32_t count) {
  return Order(w, [&] {
    return PutByte(w, ORD_BITMAP) && PutBitmapHeader(w, header) &&
           PutBitmapBody(w, header, chunks, count);
  });
}

bool PnPutBitmapPart(PnWriter* w, const PnBitmapPart& part, const PnBitmapHeader& header,
                     const PnBitmapChunk* chunks, uint32_t count) {
  if (part.width < 1 || part.width > 0x800 || part.height < 1 || part.height > 0x400 ||
      part.k > 6) {
    return false;
  }
  return Order(w, [&] {
    uint8_t b[3];
    // The three bits of k are split over the spare top bits of the two size fields: bit 2 joins
    // the width, bits 0 and 1 the height. For k = 6 both fields gain 0x800.
    PnEncodePoint(static_cast<uint16_t>((part.width - 1) | (part.k >= 4 ? 0x800 : 0)),
                  static_cast<uint16_t>((part.height - 1) | ((part.k & 3) << 10)), b);
    if (!PutByte(w, ORD_BITMAP_PART) || !Put(w, b, 3)) return false;
    // The value of k also fixes which source offsets follow: both for 0, sx for 1, sy for 2 and
    // none for 3 to 6.
    if (part.k == 0) {
      if (part.sx > 0xFFF || part.sy > 0xFFF) return false;
      PnEncodePoint(part.sx, part.sy, b);
      if (!Put(w, b, 3)) return false;
    } else if (part.k == 1 || part.k == 2) {
      if (!PutWord(w, part.k == 1 ? part.sx : part.sy)) return false;
    }
    return PutBitmapHeader(w, header) && PutBitmapBody(w, header, chunks, count);
  });
}

bool PnPutBitmapList(PnWriter* w, uint16_t ox, uint16_t oy, const PnBitmapHeader& header,
                     const PnBitmapChunk* chunks, uint32_t count, const PnRectItem* items,
                     uint32_t item_count) {
  if (ox > 0xFFF || oy > 0xFFF) return false;
  return Order(w, [&] {
    uint8_t b[3];
    PnEncodePoint(ox, oy, b);
    // The rectangle list comes after the bitmap data, so a bad item is found once all the chunks
    // are in; the enclosing Order takes them back out.
    return PutByte(w, ORD_BITMAP_LIST) && Put(w, b, 3) && PutBitmapHeader(w, header) &&
           PutBitmapBody(w, header, chunks, count) && PnPutRectList(w, items, item_count);
  });
}

bool PnPutSaveBits(PnWriter* w, const uint16_t* handles, uint32_t count, uint16_t x, uint16_t y,
                   uint16_t width, uint16_t height) {
  // The count is sent less one in a word, which is why 0x10000 blocks are still accepted. Width
  // and height are also stored less one, in eleven and ten bits.
  if (count == 0 || count > 0x10000 || x > 0x7FF || y > 0x3FF || width == 0 || width > 2048 ||
      height == 0 || height > 1024) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (handles[i] > 0xFFF) return false;
  }
  return Order(w, [&] {
    const uint16_t h = handles[0], wm = static_cast<uint16_t>(width - 1),
                   hm = static_cast<uint16_t>(height - 1);
    // High bits are gathered in bytes 0 and 2 and the low bytes follow. For x 0x123, y 0x45 and
    // width 0x201, byte 2 is (2 << 5) | 1 = 0x41, followed by 23 45. The first block's handle is
    // part of this head, so the loop below starts at block 1.
    const uint8_t head[7] = {
        static_cast<uint8_t>(((hm >> 8) << 4) | (h >> 8)),
        static_cast<uint8_t>(h),
        static_cast<uint8_t>(((wm >> 8) << 5) | ((y >> 8) << 3) | (x >> 8)),
        static_cast<uint8_t>(x),
        static_cast<uint8_t>(y),
        static_cast<uint8_t>(hm),
        static_cast<uint8_t>(wm),
    };
    // The 16-colour driver's form carries no block count: it works it out from the area.
    if (!PutByte(w, ORD_SAVE_BITS) || !Put(w, head, sizeof head) ||
        (!w->sixteen_colours && !PutWord(w, static_cast<uint16_t>(count - 1)))) {
      return false;
    }
    // Odd blocks carry their own handle, and the next (even) block's when one follows.
    for (uint32_t i = 1; i < count; i += 2) {
      const uint16_t now = handles[i];
      if (i + 1 == count) {
        const uint8_t c[2] = {static_cast<uint8_t>(now >> 8), static_cast<uint8_t>(now)};
        if (!Put(w, c, 2)) return false;
      } else {
        const uint16_t after = handles[i + 1];
        // Two twelve-bit handles fit three bytes, the later one's high bits in the upper nibble:
        // 0x123 and then 0x456 give 41 23 56. A lone last handle takes two bytes, 01 23.
        const uint8_t c[3] = {static_cast<uint8_t>(((after >> 8) << 4) | (now >> 8)),
                              static_cast<uint8_t>(now), static_cast<uint8_t>(after)};
        if (!Put(w, c, 3)) return false;
      }
    }
    return true;
  });
}

bool PnPutRestoreBits(PnWriter* w, uint16_t handle, bool moved, uint16_t x, uint16_t y) {
  if (handle > 0xFFF || (moved && (x > 0x7FF || y > 0x3FF))) return false;
  return Order(w, [&] {
    // Bit 0x80 tells whether a new place follows. When moved is false, x and y are neither checked
    // nor sent.
    const uint8_t head[3] = {ORD_RESTORE_BITS,
                             static_cast<uint8_t>((moved ? 0x80 : 0) | (handle >> 8)),
                             static_cast<uint8_t>(handle)};
    const uint8_t place[3] = {static_cast<uint8_t>(((y >> 8) << 3) | (x >> 8)),
                              static_cast<uint8_t>(x), static_cast<uint8_t>(y)};
    return Put(w, head, 3) && (!moved || Put(w, place, 3));
  });
}

namespace {

bool DrawsGlyph(PnGlyphItemForm form) {
  return form != PnGlyphItemForm::kSpace && form != PnGlyphItemForm::kNone;
}

bool FromStorage(const PnGlyphItem& item) {
  return item.form == PnGlyphItemForm::kIndexed || item.form == PnGlyphItemForm::kStored ||
         item.from_storage;
}

// An item can close a run in these three forms alone. The last flag on another form doesn't count,
// so PnPutGlyphRun refuses a run that finishes on one.
bool EndsRun(const PnGlyphItem& item) {
  return item.last && (item.form == PnGlyphItemForm::kNone || item.form == PnGlyphItemForm::kFull ||
                       item.form == PnGlyphItemForm::kShort);
}

bool PutRunBox(PnWriter* w, const PnRunBox& box) {
  if (box.short_form) {
    return InRange(box.step, -128, 127) && PutByte(w, static_cast<uint8_t>(box.step));
  }
  const PnRunBoxHead& h = box.head;
  // The type is bounded before it indexes kPnRunBoxSizeBytes, which says how many of the scratch
  // size bytes are sent.
  if (h.type > 7 || h.left > 0x7FF || h.top > 0x3FF) return false;
  uint8_t b[3], size[3];
  PnEncodeRunBoxHead(h, b);
  return PnEncodeRunBoxSize(h.type, box.width_less_one, box.height_less_one, size) &&
         Put(w, b, 3) && Put(w, size, kPnRunBoxSizeBytes[h.type]);
}

// The place of a drawing item: the run's first glyph takes its position mode's field, the others
// a position unless the run steps by the pitch or the advance.
bool PutGlyphPlace(PnWriter* w, uint8_t flags, bool first, const PnGlyphPut& g) {
  PnGlyphPlace want = PnGlyphPlace::kAbsolute;  // kAbsolute stands for "a position"
  // The position mode applies to the first drawn glyph: 1 and 3 send no place, 2 sends a one-byte
  // shift and 0 a position. Later glyphs use mode 0 unless the pitch or advance flag removes their
  // place.
  const uint8_t mode = first ? static_cast<uint8_t>(flags >> kPnRunPositionShift) : 0;
  if (!first && (flags & (kPnRunFixedPitch | kPnRunAutoAdvance)) != 0) {
    want = PnGlyphPlace::kNone;
  } else if (mode == 1 || mode == 3) {
    want = PnGlyphPlace::kNone;
  } else if (mode == 2) {
    want = PnGlyphPlace::kShift;
  }
  uint8_t b[3];
  switch (g.place) {
    case PnGlyphPlace::kNone:
      return want == PnGlyphPlace::kNone;
    case PnGlyphPlace::kShift:
      return want == PnGlyphPlace::kShift && InRange(g.step, -128, 127) &&
             PutByte(w, static_cast<uint8_t>(g.step));
    case PnGlyphPlace::kStep:
      // A relative step is accepted wherever a position is wanted, taking one byte instead of
      // three; steps the encoder can't express are refused.
      return want == PnGlyphPlace::kAbsolute && PnEncodeGlyphRelativeStep(g.step, b) &&
             Put(w, b, 1);
    case PnGlyphPlace::kAbsolute:
      return want == PnGlyphPlace::kAbsolute && PnEncodeGlyphPosition(g.x, g.y, b) && Put(w, b, 3);
  }
  return false;
}

bool PutGlyphData(PnWriter* w, const PnGlyphPut& g) {
  if (FromStorage(g.item)) {
    // A glyph from storage sends no header or bits, at most a new advance of up to eleven bits.
    return !g.item.new_advance || (g.advance <= 0x7FF && PutWord(w, g.advance));
  }
  uint8_t header[kPnGlyphHeaderBytes];
  if (!PnEncodeGlyphHeader(g.header, header)) return false;
  // Without a new advance the header's last byte, the advance's high bits, is not sent.
  if (!g.item.new_advance && header[kPnGlyphHeaderBytes - 1] != 0) return false;
  // The bitmap's length comes from the header's size, so g.bits must hold height times row bytes.
  // It may be null when that product is 0.
  const uint32_t bits = uint32_t{g.header.height} * PnGlyphRowBytes(g.header.width);
  if (bits > 0 && g.bits == nullptr) return false;
  return Put(w, header, g.item.new_advance ? kPnGlyphHeaderBytes : kPnGlyphHeaderBytes - 1u) &&
         Put(w, g.bits, bits);
}

}  // namespace

bool PnPutGlyphRun(PnWriter* w, const PnRunHead& head, const PnGlyphPut* items, uint32_t count) {
  const bool clipped = head.code == ORD_TEXT_CLIPPED;
  if ((head.code != ORD_TEXT && head.code != ORD_TEXT_BOXED && !clipped) ||
      (!clipped && head.clip_count > 0) || head.clip_count > kPnClipRectsMost || count == 0) {
    return false;
  }
  return Order(w, [&] {
    if (!PutByte(w, head.code) || !PutByte(w, head.flags)) return false;
    if ((head.flags & kPnRunKeepColours) == 0) {
      // After a mode order for 16 colours one byte: the background's nibble, then the text's.
      const bool written =
          w->colour_index == 1
              ? PutByte(w, head.text_colour) && PutByte(w, head.back_colour)
              : head.text_colour <= 0x0F && head.back_colour <= 0x0F &&
                    PutByte(w, static_cast<uint8_t>(head.back_colour << 4 | head.text_colour));
      if (!written) return false;
    }
    if (PnRunHasPitch(head.flags) && !PutWord(w, head.pitch)) return false;
    if (!PutRunBox(w, head.box)) return false;
    if (clipped) {
      if (!PutByte(w, static_cast<uint8_t>(head.clip_count))) return false;
      // Each clip rectangle is encoded against the one before it, the first against an all-zero
      // one, so their order affects the bytes.
      PnRect previous{};
      for (uint32_t i = 0; i < head.clip_count; ++i) {
        uint8_t b[6], n = 0;
        if (!PnEncodeClipRect(head.clips[i].form, head.clips[i].rect, previous, b, &n) ||
            !Put(w, b, n)) {
          return false;
        }
        previous = head.clips[i].rect;
      }
    }
    // Items that draw nothing don't clear this, so after leading spaces the first real glyph still
    // takes the run's position mode.
    bool first = true;
    for (uint32_t i = 0; i < count; ++i) {
      const PnGlyphPut& g = items[i];
      uint8_t b[4], n = 0;
      // The item that ends the run must be exactly the last in the array: an early end or a
      // missing one refuses the whole order.
      if (EndsRun(g.item) != (i + 1 == count) || !PnEncodeGlyphItem(g.item, b, &n) ||
          !Put(w, b, n)) {
        return false;
      }
      if (!DrawsGlyph(g.item.form)) {
        if (g.place != PnGlyphPlace::kNone) return false;
        continue;
      }
      if (!PutGlyphPlace(w, head.flags, first, g) || !PutGlyphData(w, g)) return false;
      first = false;
    }
    return true;
  });
}

// Writes the head alone. The points, coordinates and runs are appended by separate calls
// afterwards, so the rollback here doesn't cover them.
bool PnPutLinesHead(PnWriter* w, const PnLinesHead& h) {
  if (h.clipping > 3 || h.style > 7) return false;
  const bool runs = h.clipping == kPnLinesClipRuns;
  return Order(w, [&] {
    const uint8_t header = static_cast<uint8_t>(h.clipping | (h.style << kPnLinesStyleShift) |
                                                (h.gap_first ? kPnLinesGapFirst : 0) |
                                                (h.kept_pen ? kPnLinesKeptPen : 0));
    if (!PutByte(w, ORD_LINES) || !PutByte(w, header)) return false;
    if (!h.kept_pen) {
      if (w->colour_index == 1 && !PutByte(w, h.mix)) return false;
      if (!PutByte(w, h.colour)) return false;
    }
    if (h.style == 6 && !PutByte(w, h.pattern)) return false;
    // The phase is sent for any style but 0, except when clipping is by runs. Styles 6 and 7 also
    // bring their own pattern: 6 a byte ahead of the phase, 7 a count and its words behind it.
    if (h.style != 0 && !runs && !PutByte(w, h.phase)) return false;
    if (h.style == 7) {
      if (!PutByte(w, h.dash_count)) return false;
      for (uint32_t i = 0; i < h.dash_count; ++i) {
        if (!PutWord(w, h.dashes[i])) return false;
      }
    }
    if (h.clipping == kPnLinesClipBox) {
      uint8_t box[kPnLineBoxHeadBytes + 3];
      const uint8_t n = PnEncodeLineBox(h.box_type, h.box_x, h.box_y, h.box_w, h.box_h, box);
      // A length of zero is the box encoder's refusal; Put would accept it as an empty write, so
      // it needs its own test.
      if (n == 0 || !Put(w, box, n)) return false;
    }
    return true;
  });
}

bool PnPutLinesByte(PnWriter* w, uint8_t byte) {
  return PutByte(w, byte);
}

bool PnPutLinePoint(PnWriter* w, uint8_t form, int16_t x, int16_t y, bool last) {
  const bool whole = form == 2 || form == 3;
  // Forms 2 and 3 take whole units and are scaled by 16 below; these limits keep the product in
  // sixteen bits, from -32768 to 32752. Other forms pass their values on unscaled.
  if (whole && (x < -2048 || x > 2047 || y < -2048 || y > 2047)) return false;
  uint8_t out[kPnPointRecordMost];
  const auto sixteenths = [whole](int16_t v) {
    return whole ? static_cast<int16_t>(static_cast<uint16_t>(v * 16)) : v;
  };
  const uint8_t n = PnEncodePointRecord(form, sixteenths(x), sixteenths(y), last, out);
  return n != 0 && Put(w, out, n);
}

bool PnPutLineCoordinate(PnWriter* w, int16_t value) {
  return PutWord(w, static_cast<uint16_t>(value));
}

bool PnPutLineRun(PnWriter* w, uint16_t first, uint16_t last, bool last_run) {
  if (first > 0x7FFF || last > 0x7FFF) return false;
  uint8_t out[kPnRunRecordBytes];
  PnEncodeRunRecord(first, last, last_run, out);
  return Put(w, out, kPnRunRecordBytes);
}

bool PnPutLinesShort(PnWriter* w, uint8_t type, bool from_path, uint16_t sx, uint16_t sy,
                     uint16_t ex, uint16_t ey, bool end_last) {
  // A horizontal or vertical figure sends just the one end coordinate that changes, with thirteen
  // bits of room instead of eleven or ten. The other end coordinate is ignored.
  const bool straight = type == kPnFigureHorizontal || type == kPnFigureVertical;
  const uint16_t along = type == kPnFigureHorizontal ? ex : ey;
  if (type > 3 || (!from_path && (sx > 0x7FF || sy > 0x3FF)) || (straight && along > 0x1FFF) ||
      (!straight && (ex > 0x7FF || ey > 0x3FF))) {
    return false;
  }
  // From the path the end shares the first word with the flags, whose bit 2 is the type's.
  if (from_path && type == kPnFigurePolyline && end_last) return false;
  const uint16_t flags = static_cast<uint16_t>((from_path ? kPnShortFromPath : 0) | (type << 1));
  // The end's x sits at bits 3 to 13 with the two low bits of y above it; the rest of y goes in a
  // later byte. End (5, 6) gives 0x28 | 0x8000 = 0x8028 and then 0x01. The low three bits stay
  // free for flags, which the from-path form merges in.
  const uint16_t end = straight
                           ? static_cast<uint16_t>(along << 3)
                           : static_cast<uint16_t>((ex << 3) | ((ey & 3) << 14) |
                                                   (type == kPnFigurePolyline && end_last ? 4 : 0));
  return Order(w, [&] {
    if (!PutByte(w, ORD_LINES_SHORT)) return false;
    if (from_path) {
      if (!PutWord(w, static_cast<uint16_t>(flags | end))) return false;
    } else {
      const uint16_t word = static_cast<uint16_t>(flags | (sx << 3) | ((sy & 3) << 14));
      if (!PutWord(w, word) || !PutByte(w, static_cast<uint8_t>(sy >> 2)) || !PutWord(w, end)) {
        return false;
      }
    }
    return straight || PutByte(w, static_cast<uint8_t>(ey >> 2));
  });
}
bool PnPutPointer(PnWriter* w, const PnPointerShape& shape) {
  const uint8_t f = shape.flags;
  // Sends a twelve-bit handle in two bytes, with high_bits sharing the first, so callers must pass
  // nothing in its low nibble.
  auto handle = [&](uint8_t high_bits, uint16_t h) {
    return h <= 0xFFF && PutByte(w, static_cast<uint8_t>(high_bits | (h >> 8))) &&
           PutByte(w, static_cast<uint8_t>(h));
  };
  return Order(w, [&] {
    if (!PutByte(w, ORD_POINTER) || !PutByte(w, f)) return false;
    // With 0x80 set the order ends after the flags byte, and no other field of the shape is read.
    if (f & 0x80) return true;
    if (f & 0x20) {
      if (shape.hotspot_x > 31 || shape.hotspot_y > 31) return false;
      if (!PutByte(w, shape.hotspot_x) || !PutByte(w, shape.hotspot_y)) return false;
    }
    if ((f & 0x40) == 0) {
      if (f & 0x10) return true;
      return shape.and_mask != nullptr && shape.xor_mask != nullptr &&
             Put(w, shape.and_mask, 128) && Put(w, shape.xor_mask, 128);
    }
    // Flag 0x08 sends the mask's handle and the mask, 0x10 the handle alone, and neither of them
    // the mask alone.
    if ((f & 0x18) != 0 && !handle(0, shape.mask_handle)) return false;
    if ((f & 0x10) == 0 && (shape.and_mask == nullptr || !Put(w, shape.and_mask, 128))) {
      return false;
    }
    // Just the top two bits are allowed, since the low nibble takes the colour handle's high bits.
    // A value of 0 sends one zero byte and no handle; with 0x80 set the handle stands in for the
    // image and the order ends there.
    if ((shape.colour_cache & ~0xC0) != 0) return false;
    if (shape.colour_cache == 0 ? !PutByte(w, 0)
                                : !handle(shape.colour_cache, shape.colour_handle)) {
      return false;
    }
    if (shape.colour_cache & 0x80) return true;
    // A 32 by 32 image takes 1024 bytes at a byte per pixel and 512 at two pixels per byte; the
    // larger one needs both colour_index 1 and flag 0x02.
    const uint32_t bytes = w->colour_index == 1 && (f & 0x02) != 0 ? 1024 : 512;
    return shape.image != nullptr && Put(w, shape.image, bytes);
  });
}

void PnArrowPointer(uint8_t and_mask[128], uint8_t xor_mask[128]) {
  // Rows of the arrow: 'X' white (AND 0, XOR 1), 'o' black (AND 0, XOR 0), '.' the screen.
  static const char* const kRows[] = {
      "o",        "oo",       "oXo",       "oXXo",       "oXXXo",      "oXXXXo",
      "oXXXXXo",  "oXXXXXXo", "oXXXXXXXo", "oXXXXXXXXo", "oXXXXXoooo", "oXXoXXo",
      "oXo.oXXo", "oo..oXXo", "o....oXXo", ".....oXXo",  "......oo",
  };
  // Starts with AND 1 and XOR 0 everywhere, which keeps the screen, so pixels outside the arrow
  // need no further work.
  for (int i = 0; i < 128; ++i) {
    and_mask[i] = 0xFF;
    xor_mask[i] = 0x00;
  }
  for (size_t y = 0; y < sizeof kRows / sizeof kRows[0]; ++y) {
    for (size_t x = 0; kRows[y][x] != '\0'; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      // A mask row is four bytes with the leftmost pixel in the top bit. Row 2, "oXo", lands in
      // byte 8 and leaves AND 0x1F and XOR 0x40.
      const size_t at = y * 4 + x / 8;
      if (kRows[y][x] == '.') continue;
      and_mask[at] &= static_cast<uint8_t>(~bit);
      if (kRows[y][x] == 'X') xor_mask[at] |= bit;
    }
  }
}
