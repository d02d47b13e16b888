// The bitmap orders in 16 colours: header, chunked body, the block store and the hand-over to
// the planar block transfer.
#include "vga16/bitmaps.h"

#include <algorithm>
#include <cstring>

#include "display/pnchunks.h"

namespace vga16 {
namespace {

// The low fifteen bits of a chunk header give the length of its body; the compression flag is
// tested separately.
constexpr uint16_t kChunkLength = 0x7FFF;

// Four-bit rows are held here as four planes side by side, so each plane gets a quarter of the
// packed stride: a packed stride of 16 gives 4. One-bit rows keep their stride.
uint16_t PlaneStride(const PnBitmapShape& shape) {
  return shape.format == kPnBitmapFourBit ? static_cast<uint16_t>(shape.stride / 4) : shape.stride;
}

}  // namespace

// Works on a copy, so the caller's shape keeps its packed stride while the stored description
// carries the stride of one plane. DecodeVgaBitmapDescription expects exactly this form.
void EncodeVgaBitmapDescription(const PnBitmapShape& shape, uint8_t kind_bits, uint8_t out[8]) {
  PnBitmapShape kept = shape;
  kept.stride = PlaneStride(shape);
  PnEncodeBitmapDescription(kept, kind_bits, out);
}

// Accepts only descriptions whose start, width and height lie in the range of their format; shape
// is written on success alone.
bool DecodeVgaBitmapDescription(const uint8_t in[8], PnBitmapShape* shape) {
  const PnBitmapShape kept = PnDecodeBitmapDescription(in);
  const uint8_t format = kept.format, start = kept.start;
  const uint16_t width = kept.width, height = kept.height;
  if (format == kPnBitmapOneBit) {
    if (start > 7 || width < 1 || width > 0x800 || height < 1 || height > 0x400) return false;
  } else if (format == kPnBitmapFourBit) {
    if (start > 1 || width < 1 || width > 0x1000 || height < 1 || height > 0x800) return false;
  } else {
    return false;
  }
  // The packed stride is computed afresh from format, start and width, and the stored one must
  // agree with it. A block that holds something else is thereby mostly caught before its rows are
  // measured with a wrong stride.
  const PnBitmapShape s{format, start, width, height, PnBitmapStride(format, start, width)};
  if (kept.stride != PlaneStride(s)) return false;
  *shape = s;
  return true;
}

// One length serves both formats, because four planes of stride / 4 bytes take as much room as the
// packed row.
uint32_t VgaBitmaps::RowLength() const {
  return shape_.stride;
}

// Counts whole rows only, so a row never runs over from one piece into the next. The first piece
// loses room to the description unless the source is a tile, and storing and drawing must both use
// this count to agree on where each row lies.
uint32_t VgaBitmaps::RowsIn(uint32_t piece) const {
  const uint32_t length = RowLength();
  const uint32_t head = source_.tile ? 0 : kVgaBitmapDescriptionSize;
  // Kind 1 lives in a quarter block and has no further pieces.
  if (source_.kind == 1) return piece == 0 ? (kQuarterBytes - head) / length : 0;
  return ((piece == 0 ? kBlockBytes - head : kBlockBytes)) / length;
}

// Sets go_on only at the very end. Each early return leaves it as the caller set it, so the caller
// must start it at false.
PnTask VgaBitmaps::ReadHeader(PnDecoder& d, bool* go_on) {
  uint8_t b[3];
  co_await d.Read(b, 3);
  const PnPoint p = PnDecodePoint(b);
  x_ = p.x;
  // The flags for colours and raster operation travel in the y field, so they are masked out of
  // the coordinate.
  y_ = p.y & kPnBitmapYMask;
  if ((p.y & kPnBitmapColours) != 0) co_await d.Read(colours_, 1);
  // The operation falls back to a plain copy for each order; it is not carried over from the one
  // before.
  rop_ = {kPnRopSourceCopy, false};
  if ((p.y & kPnBitmapRop) != 0) {
    bool drawable = false;
    co_await d.ReadRop(&rop_, &drawable);
    if (!drawable) co_return;
  }
  bool known = false;
  co_await ReadSource(d, &known);
  // 8-bit pixels have no 16-colour form: the order ends.
  if (!known || (!source_.reference && shape_.format == kPnBitmapEightBit)) co_return;
  if (source_.reference && !source_.tile) {
    // Without its description the bitmap is not known: the order ends.
    OrderStore* store = *store_;
    // Fetch takes the room in the buffer through length and returns the bytes found there, so the
    // size test after it sees what was really stored.
    uint16_t length = source_.kind == 1 ? kQuarterBytes : kBlockBytes;
    const uint32_t address = uint32_t{source_.handle} * length;
    if (store == nullptr || store->Fetch(address, block_bytes_, &length, 0) != kStoreDone ||
        length < kVgaBitmapDescriptionSize || !DecodeVgaBitmapDescription(block_bytes_, &shape_)) {
      co_return;
    }
  }
  *go_on = true;
}

// Reads chunks until all rows of the bitmap have arrived. The same loop serves drawing and
// storing; TakeRows tells them apart by draw.
PnTask VgaBitmaps::ReadBody(PnDecoder& d, bool draw) {
  const uint32_t row_bytes = PnBitmapRowBytes(shape_);
  rows_read_ = 0;
  chunk_ = 0;
  while (rows_read_ < shape_.height) {
    uint16_t handle, header;
    co_await ReadChunkHead(d, &handle, &header);
    const uint32_t length = header & kChunkLength;
    const bool compressed = (header & kPnChunkCompressed) != 0;
    // A chunk longer than its area ends the order.
    if (length > (compressed ? kCompressedChunkArea : kRawChunkArea)) co_return;
    // Compressed bytes are read in behind the room for the expanded rows, so that expanding to the
    // start of area_ does not overwrite input still to be read.
    uint8_t* const in = compressed ? area_ + kExpandedChunkArea : area_;
    co_await d.Read(in, length);
    const uint8_t* rows = area_;
    uint32_t pitch = shape_.stride;
    // Raw rows lie a full stride apart, and an incomplete row at the end of a chunk is not
    // counted.
    uint32_t count = length / shape_.stride;
    if (compressed) {
      const PnChunkDecoded decoded = PnDecodeRunLength(in, length, area_, kExpandedChunkArea);
      // Expanded rows follow one another without stride padding; TakeRows adds it.
      pitch = row_bytes;
      count = decoded.length / row_bytes;
    }
    count = std::min<uint32_t>(count, shape_.height - rows_read_);
    // A store that fails ends the order.
    if (!TakeRows(rows, pitch, std::min<uint32_t>(pitch, shape_.stride), count, draw, handle,
                  rows_read_ + count == shape_.height)) {
      co_return;
    }
    // Advanced only after TakeRows, which uses rows_read_ as the number of its first row and
    // chunk_ as the piece number.
    rows_read_ += count;
    ++chunk_;
  }
}

// Converts the rows batch by batch into rows_, then draws them or gathers them in block_bytes_ for
// one store call per chunk.
bool VgaBitmaps::TakeRows(const uint8_t* rows, uint32_t pitch, uint32_t valid, uint32_t count,
                          bool draw, uint16_t handle, bool last) {
  const uint32_t length = RowLength();
  const uint32_t head = chunk_ == 0 && !source_.tile ? kVgaBitmapDescriptionSize : 0;
  const uint32_t fit = source_.stored && source_.kind != kPnBitmapNoKind ? RowsIn(chunk_) : 0;
  // The first chunk's handle names the whole object; later handles only say where their own piece
  // goes.
  if (chunk_ == 0) source_.handle = handle;
  if (!draw && fit > 0) {
    std::memset(block_bytes_, 0, sizeof block_bytes_);
    if (head != 0) EncodeVgaBitmapDescription(shape_, source_.kind_bits, block_bytes_);
  }
  uint32_t stored = 0;
  for (uint32_t done = 0; done < count;) {
    // As many rows as the conversion buffer holds, so a long chunk takes several rounds.
    const uint32_t batch = std::min<uint32_t>(count - done, sizeof rows_ / length);
    for (uint32_t i = 0; i < batch; ++i) {
      uint8_t* out = rows_ + i * length;
      const uint8_t* in = rows + (done + i) * pitch;
      if (shape_.format == kPnBitmapFourBit) {
        uint8_t packed[kRawChunkArea];
        std::memcpy(packed, in, valid);
        // The tail is zeroed before the split into planes, so no stray stack bytes reach the
        // padding of a plane.
        std::memset(packed + valid, 0, length - valid);
        PlanarFromPacked(packed, out, length);
      } else {
        std::memcpy(out, in, valid);
        std::memset(out + valid, 0, length - valid);
      }
    }
    if (draw) {
      DrawRows(rows_, rows_read_ + done, batch, part_);
    } else if (stored < fit) {
      const uint32_t take = std::min(batch, fit - stored);
      std::memcpy(block_bytes_ + head + stored * length, rows_, take * length);
      stored += take;
    }
    done += batch;
  }
  OrderStore* store = *store_;
  // Nothing to store counts as success, so ReadBody goes on reading the order.
  if (draw || fit == 0 || store == nullptr) return true;
  const uint32_t bytes = head + stored * length;
  uint8_t result;
  if (source_.kind == 1) {
    const uint32_t address = uint32_t{source_.handle} * kQuarterBytes;
    result = store->Store(address, kEntryQuarter, block_bytes_, static_cast<uint16_t>(bytes),
                          static_cast<uint16_t>(address / kBlockBytes));
  } else {
    // Length 0 tells the store that more pieces follow; only the last piece gives its byte count.
    // The address stays that of the first block, while the last argument names the block for this
    // piece.
    result = store->Store(uint32_t{source_.handle} * kBlockBytes, kEntrySingle, block_bytes_,
                          last ? static_cast<uint16_t>(bytes) : uint16_t{0},
                          chunk_ == 0 ? source_.handle : handle);
  }
  return result == kStoreDone;
}

// Draws the part of these rows that falls in the window. Here first is the bitmap row number of
// the first row in the buffer.
void VgaBitmaps::DrawRows(const uint8_t* rows, int64_t first, int64_t count, const Window& w) {
  const PnBitmapCut cut = PnBitmapRowsShown(w, first, count, shape_.width, shape_.height);
  if (cut.empty()) return;
  // Computed in 64 bits and checked before narrowing. With w.x = 100, w.sx = 10 and c0 = 12 the
  // left edge is 102.
  const int64_t x = w.x + (cut.c0 - w.sx), y = w.y + (cut.r0 - w.sy);
  if (x > INT32_MAX || y > INT32_MAX) return;
  BltSource source;
  source.bits = rows;
  source.width = static_cast<uint16_t>(shape_.start + shape_.width);
  source.height = static_cast<uint16_t>(count);
  source.x = static_cast<int32_t>(shape_.start + cut.c0);
  // The buffer starts at row first, so bitmap row 25 in a buffer that starts at 20 is its row 5.
  source.y = static_cast<int32_t>(cut.r0 - first);
  if (shape_.format == kPnBitmapFourBit) {
    source.kind = BltSourceKind::kPlanar;
    source.stride = shape_.stride / 4u;
  } else {
    source.kind = BltSourceKind::kMono;
    source.stride = shape_.stride;
    // One byte carries both colours: 0x1F gives foreground 15 and background 1.
    source.foreground = *colours_ & 0x0F;
    source.background = static_cast<uint8_t>(*colours_ >> 4);
  }
  const PnRect dest{static_cast<int32_t>(x), static_cast<int32_t>(y),
                    static_cast<int32_t>(x + (cut.c1 - cut.c0)),
                    static_cast<int32_t>(y + (cut.r1 - cut.r0))};
  PlanarBlt(*engine_, dest, source, brush_, rop_.index, nullptr, 0);
}

// Fetches piece after piece at the address of the first block and draws each at once, so one block
// buffer is enough. A failed fetch ends the drawing with the earlier rows already shown.
void VgaBitmaps::DrawStored(const Window& w) {
  OrderStore* store = *store_;
  if (store == nullptr || source_.kind == kPnBitmapNoKind) return;
  const uint32_t length = RowLength();
  const uint32_t address =
      uint32_t{source_.handle} * (source_.kind == 1 ? kQuarterBytes : kBlockBytes);
  uint32_t row = 0;
  for (uint16_t piece = 0; row < shape_.height; ++piece) {
    // Reset in each round, because Fetch overwrites it with the length found.
    uint16_t got = source_.kind == 1 ? kQuarterBytes : kBlockBytes;
    if (store->Fetch(address, block_bytes_, &got, piece) != kStoreDone) return;
    const uint32_t head = piece == 0 && !source_.tile ? kVgaBitmapDescriptionSize : 0;
    // Keeps the unsigned got - head below from wrapping.
    if (got <= head) return;
    const uint32_t n =
        std::min<uint32_t>({RowsIn(piece), (got - head) / length, shape_.height - row});
    // Without a whole row the loop would make no progress.
    if (n == 0) return;
    DrawRows(block_bytes_ + head, row, n, w);
    row += n;
    if (source_.kind == 1) return;
  }
}

}  // namespace vga16
