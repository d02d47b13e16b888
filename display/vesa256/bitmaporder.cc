// The bitmap orders: header, colour maps, chunked body, the cache and the hand-over to the blit
// engine.
#include "vesa256/bitmaporder.h"

#include <algorithm>
#include <cstring>

#include "display/pictolan.h"
#include "display/pnchunks.h"
#include "vesa256/bmcache.h"
#include "vesa256/screen.h"

namespace vesa256 {
namespace {

// The 16 map bytes of a 4-bit bitmap, and the bytes of a kind-1 map entry: its count less one as
// a word, then the entries.
constexpr uint32_t kFourBitMapBytes = 16;
constexpr uint32_t kMapEntryHead = 2;

}  // namespace

// Gives the drawing context's current colours, which ReadHeader takes as defaults before an
// order's own colours replace them.
void BlitCanvas::OneBitColours(uint8_t* zero, uint8_t* one) {
  *zero = draw_.colour_zero();
  *one = draw_.colour_one();
}

void BlitCanvas::Blit(const uint8_t* pixels, uint16_t width, uint16_t height, int32_t x, int32_t y,
                      PnRop rop) {
  // The pixels handed over are 8-bit colour indices, so nothing is drawn in another screen mode.
  if (draw_.screen().colour_index() != kColours256) return;
  // A header on the stack around the caller's pixels, with no copy made. The flags are 0, so it
  // does not claim to own them, and the blit reads them without writing, which is what makes the
  // const_cast acceptable.
  const MemoryBitmap rows{0, width, height, 1, 8, const_cast<uint8_t*>(pixels)};
  draw_.BlitArea(&rows, x, y, width, height, nullptr, 0, 0, BlitRop(rop.index));
}

// Accepts a description only if its shape can be encoded again and its stride is the one computed
// from format, start and width. Later code divides by the stride and steps through rows with it.
// The caller's shape changes only on success.
bool DecodeBitmapDescription(const uint8_t in[8], PnBitmapShape* shape) {
  const PnBitmapShape s = PnDecodeBitmapDescription(in);
  uint8_t format_bits, bytes[3];
  if (!PnEncodeBitmapShape(s.format, s.start, s.width, s.height, &format_bits, bytes) ||
      s.stride != PnBitmapStride(s.format, s.start, s.width)) {
    return false;
  }
  *shape = s;
  return true;
}

void ExpandBitmapRow(const PnBitmapShape& shape, const uint8_t* row, uint32_t first, uint32_t count,
                     const BitmapColours& colours, uint8_t* out) {
  // The start counts pixels skipped at the front of a packed row. For one-bit rows, start 3 and
  // first 6 give bit 9, which is byte 1 shifted right by 6; the leftmost pixel is in bit 7.
  const uint32_t at = shape.start + first;
  if (shape.format == kPnBitmapOneBit) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t bit = at + i;
      out[i] = ((row[bit / 8] >> (7 - bit % 8)) & 1) != 0 ? colours.one : colours.zero;
    }
  } else if (shape.format == kPnBitmapFourBit) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t nibble = at + i;
      const uint8_t b = row[nibble / 2];
      // The even pixel is in the high half: nibble 3 is the low half of byte 1.
      out[i] = colours.map[nibble % 2 == 0 ? b >> 4 : b & 0x0F];
    }
  } else {
    // Eight-bit rows are indexed from first alone, without the start.
    for (uint32_t i = 0; i < count; ++i) out[i] = colours.map[row[first + i]];
  }
}

// Reads the fields in stream order, as each decides which ones follow. go_on is set at the very
// end, so an early return leaves it as the caller had it.
PnTask BitmapOrders::ReadHeader(PnDecoder& d, bool* go_on) {
  const bool full_colour = d.colour_index() == 1;
  uint8_t b[3];
  co_await d.Read(b, 3);
  const PnPoint p = PnDecodePoint(b);
  x_ = p.x;
  // The y word also carries the flags tested below, so they are masked off the coordinate.
  y_ = p.y & kPnBitmapYMask;
  canvas_->OneBitColours(&colours_.zero, &colours_.one);
  if ((p.y & kPnBitmapColours) != 0) {
    if (full_colour) {
      co_await d.Read(b, 2);
      colours_.zero = b[0];
      colours_.one = b[1];
    } else {
      co_await d.Read(b, 1);
      // One byte holds both colours here: 0x4F takes standard colour 4 for zero bits and 15 for
      // one bits.
      colours_.zero = kStandardColours[b[0] >> 4];
      colours_.one = kStandardColours[b[0] & 0x0F];
    }
  }
  rop_ = {kPnRopSourceCopy, false};
  if ((p.y & kPnBitmapRop) != 0) {
    bool drawable = false;
    co_await d.ReadRop(&rop_, &drawable);
    if (!drawable) co_return;
  }
  // Starts from the identity map, so that pixels keep their own value when no map is sent or a
  // cached map is not found.
  for (uint32_t i = 0; i < 256; ++i) colours_.map[i] = static_cast<uint8_t>(i);
  // Otherwise Finished would store a map left over from an earlier order.
  store_map_ = false;

  bool known = false;
  co_await ReadSource(d, &known);
  if (!known) co_return;
  const uint8_t b0 = source_.b0;
  if (source_.reference) {
    if (!source_.tile) {
      // Without its description the fields that follow are not known: the order ends.
      const CacheEntry entry =
          cache_ != nullptr ? cache_->LookUp(source_.handle, source_.kind) : CacheEntry{};
      if (entry.data == nullptr || entry.length < kBitmapDescriptionSize ||
          !DecodeBitmapDescription(entry.data, &shape_)) {
        co_return;
      }
    }
    // A reference has its map selector in a byte of its own; a bitmap sent in full has it in b0,
    // as in the other branch.
    if (full_colour && shape_.format == kPnBitmapFourBit) {
      uint8_t m;
      co_await d.Read(&m, 1);
      if ((m >> 6) == 1) co_await d.Read(colours_.map, kFourBitMapBytes);
    } else if (full_colour && shape_.format == kPnBitmapEightBit) {
      co_await ReadMap(d);
    }
  } else {
    if (full_colour && shape_.format == kPnBitmapFourBit && (b0 & kPnBitmapMapMask) == 1) {
      co_await d.Read(colours_.map, kFourBitMapBytes);
    } else if (full_colour && shape_.format == kPnBitmapEightBit && (b0 & 1) != 0) {
      co_await ReadMap(d);
    }
  }
  *go_on = true;
}

PnTask BitmapOrders::ReadMap(PnDecoder& d) {
  uint8_t m;
  co_await d.Read(&m, 1);
  if (m == kPnMapNone) co_return;
  uint8_t handle_byte = 0;
  if ((m >> 6) == (kPnMapFromCache >> 6)) {
    co_await d.Read(&handle_byte, 1);
    // A 12-bit handle: low bits 3 in m and a second byte of 0x21 give 0x321.
    const uint16_t handle = static_cast<uint16_t>(((m & 0x0F) << 8) | handle_byte);
    const CacheEntry entry = cache_ != nullptr ? cache_->LookUp(handle, 1) : CacheEntry{};
    if (entry.data == nullptr || entry.length < kMapEntryHead) co_return;
    const uint32_t count = PnWord(entry.data) + 1u;
    // The count comes from cached bytes, so it is held to the map's 256 entries and to the entry's
    // length before the copy. A refused entry leaves the map unchanged and the order continues.
    if (count > 256 || kMapEntryHead + count > entry.length) co_return;
    std::memcpy(colours_.map, entry.data + kMapEntryHead, count);
    co_return;
  }
  if (m > kPnMapHandleByte) co_await d.Read(&handle_byte, 1);
  uint8_t n;
  co_await d.Read(&n, 1);
  // The byte is the count less one: 0 means 1 entry and 255 means 256, which needs the wider type.
  map_count_ = static_cast<uint16_t>(n + 1);
  co_await d.Read(colours_.map, map_count_);
  if ((m >> 6) == (kPnMapStore >> 6)) {
    // Only noted here; Finished writes the map to the cache from colours_.map.
    store_map_ = true;
    map_handle_ = static_cast<uint16_t>(((m & 0x0F) << 8) | handle_byte);
  }
}

// Reads chunks until the shape's height is reached. Coded chunks are decoded from the lower half
// of the work buffer into the upper half, and the rows then go to the cache or to the screen.
PnTask BitmapOrders::ReadBody(PnDecoder& d, bool draw) {
  const uint8_t colour_index = d.colour_index();
  const uint32_t row_bytes = PnBitmapRowBytes(shape_);
  uint8_t* const in = work_;
  uint8_t* const out = work_ + kBitmapHalfBuffer;
  rows_read_ = 0;
  chunk_ = 0;
  store_length_ = 0;
  while (rows_read_ < shape_.height) {
    uint16_t handle, header;
    co_await ReadChunkHead(d, &handle, &header);
    const uint32_t length = header & kPnChunkLengthMask;
    co_await d.Read(in, length);
    const uint8_t* rows = in;
    uint32_t pitch = shape_.stride;
    // Whole rows only: 100 bytes at a stride of 8 are 12 rows, and the last 4 bytes are ignored.
    uint32_t count = length / shape_.stride;
    const PnChunkCoding coding = PnChunkCodingOf(header, colour_index);
    if (coding != PnChunkCoding::kRows) {
      // Stays at length 0, hence no rows, for a one-bit bitmap with a coding other than run
      // length.
      PnChunkDecoded decoded{0, false};
      if (coding == PnChunkCoding::kRunLength) {
        decoded = PnDecodeRunLength(in, length, out, kBitmapHalfBuffer);
      } else if (shape_.format != kPnBitmapOneBit) {
        decoded = PnDecodePackedIndex(PnChunkSelector(header), shape_.format == kPnBitmapFourBit,
                                      in, length, out, kBitmapHalfBuffer);
      }
      rows = out;
      // Decoded rows are packed without the stride's padding, so both the step and the count use
      // the bare row size.
      pitch = row_bytes;
      count = decoded.length / row_bytes;
    }
    // With 16 of 20 rows read, a chunk of 12 rows gives 4.
    count = std::min<uint32_t>(count, shape_.height - rows_read_);
    if (source_.stored) {
      StoreChunkRows(handle, rows, pitch, count);
    } else if (draw) {
      DrawRows(rows, pitch, rows_read_, count, part_);
    }
    rows_read_ += count;
    ++chunk_;
  }
  // Closes a kind-0 chain with the length of its last block. A nonzero store_length_ also proves
  // that a cache exists, since StoreChunkRows returns before setting it otherwise.
  if (source_.stored && source_.kind == 0 && store_length_ != 0) cache_->CommitEntry(store_length_);
}

void BitmapOrders::StoreChunkRows(uint16_t handle, const uint8_t* rows, uint32_t pitch,
                                  uint32_t count) {
  // The first chunk's handle names the whole bitmap, and DrawStored looks it up by that. It is
  // kept even when nothing can be stored.
  if (chunk_ == 0) source_.handle = handle;
  if (cache_ == nullptr || source_.kind == kPnBitmapNoKind) return;
  const uint32_t offset = chunk_ == 0 && !source_.tile ? kBitmapDescriptionSize : 0;
  const uint32_t unit = kCacheUnit[source_.kind];
  // Rows that do not fit the unit are dropped: a tile with stride 24 in a 512-byte unit keeps at
  // most 21 rows.
  const uint32_t stored = std::min<uint32_t>(count, (unit - offset) / shape_.stride);
  const uint32_t length = offset + stored * shape_.stride;
  uint8_t* at = nullptr;
  if (source_.kind == 0) {
    // One chain: its first block, then each later chunk's block appended; committed at the end.
    at = chunk_ == 0 ? cache_->BeginEntry(handle, 0, 0) : cache_->BeginEntry(handle, 0, 0, handle);
    // Zero keeps ReadBody from committing. A failed BeginEntry also drops the pending block, so
    // later chunks cannot be appended to a broken chain.
    store_length_ = at != nullptr ? length : 0;
  } else if (length > 0) {
    at = cache_->BeginEntry(handle, 1, length);
  }
  if (at == nullptr) return;
  if (offset != 0) PnEncodeBitmapDescription(shape_, source_.kind_bits, at);
  // Cached rows are laid out by the stride whatever the source's pitch: pitch 5 and stride 8 copy
  // 5 bytes and clear 3.
  const uint32_t copy = std::min<uint32_t>(pitch, shape_.stride);
  for (uint32_t i = 0; i < stored; ++i) {
    uint8_t* row = at + offset + i * shape_.stride;
    std::memcpy(row, rows + i * pitch, copy);
    std::memset(row + copy, 0, shape_.stride - copy);
  }
  if (source_.kind == 1) cache_->CommitEntry(length);
}

void BitmapOrders::DrawRows(const uint8_t* rows, uint32_t pitch, int64_t first, int64_t count,
                            const Window& w) {
  const PnBitmapCut cut = PnBitmapRowsShown(w, first, count, shape_.width, shape_.height);
  if (cut.empty()) return;
  const uint32_t width = static_cast<uint32_t>(cut.c1 - cut.c0);
  // As many whole rows as the pixel buffer holds. If that is 7, rows 3 to 19 go out as 3-9, 10-16
  // and 17-19.
  const int64_t per_blit = kBitmapPixelBytes / width;
  for (int64_t r = cut.r0; r < cut.r1; r += per_blit) {
    const uint32_t n = static_cast<uint32_t>(std::min(per_blit, cut.r1 - r));
    for (uint32_t i = 0; i < n; ++i) {
      // The rows pointer stands at row `first` of the bitmap, so that is subtracted from the row
      // number.
      ExpandBitmapRow(shape_, rows + static_cast<uint32_t>(r + i - first) * pitch,
                      static_cast<uint32_t>(cut.c0), width, colours_, pixels_ + i * width);
    }
    // (w.sx, w.sy) is the bitmap pixel shown at (w.x, w.y): with x 100, sx 4 and a cut starting at
    // column 10, drawing starts at 106.
    canvas_->Blit(pixels_, static_cast<uint16_t>(width), static_cast<uint16_t>(n),
                  static_cast<int32_t>(w.x + (cut.c0 - w.sx)),
                  static_cast<int32_t>(w.y + (r - w.sy)), rop_);
  }
}

void BitmapOrders::DrawStored(const Window& w) {
  if (cache_ == nullptr || source_.kind == kPnBitmapNoKind) return;
  // Rows go block after block: a kind-0 bitmap along its chain, a kind-1 one in its unit.
  // Each block holds the whole rows that fit it (the first after the description), the last
  // one those its length gives.
  uint32_t row = 0;
  for (uint16_t n = 0; row < shape_.height; ++n) {
    const CacheEntry entry = cache_->LookUp(source_.handle, source_.kind, n);
    const uint32_t offset = n == 0 && !source_.tile ? kBitmapDescriptionSize : 0;
    // A missing block, or one with nothing after the description, ends the drawing; rows already
    // drawn stay.
    if (entry.data == nullptr || entry.length <= offset) return;
    const uint32_t fit = (kCacheUnit[source_.kind] - offset) / shape_.stride;
    const uint32_t count =
        std::min<uint32_t>({fit, (entry.length - offset) / shape_.stride, shape_.height - row});
    // Without a whole row the loop would make no progress.
    if (count == 0) return;
    // The entry is valid only until the cache's next call: the rows are drawn from a copy.
    std::memcpy(work_, entry.data + offset, count * shape_.stride);
    DrawRows(work_, shape_.stride, row, count, w);
    row += count;
    if (source_.kind != 0) return;
  }
}

void BitmapOrders::Finished() {
  if (!store_map_ || cache_ == nullptr) return;
  // A full map of 256 entries takes 258 bytes, and its leading word is 255, the form ReadMap
  // checks when it loads one.
  const uint32_t length = kMapEntryHead + map_count_;
  uint8_t* at = cache_->BeginEntry(map_handle_, 1, length);
  if (at == nullptr) return;
  PnPutWord(at, static_cast<uint16_t>(map_count_ - 1));
  std::memcpy(at + kMapEntryHead, colours_.map, map_count_);
  cache_->CommitEntry(length);
}

}  // namespace vesa256
