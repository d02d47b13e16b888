// The bitmap orders in 16 colours: header, chunked body, the block store and the hand-over to
// the planar block transfer.
#include "vga16/bitmaps.h"

#include <algorithm>
#include <cstring>

#include "display/pnchunks.h"

namespace vga16 {
namespace {

constexpr uint16_t kChunkLength = 0x7FFF;

// The cache class a bitmap in the order chooses by b0's bits 2-3; the others name no class a
// cached reference can reach, and the store is refused.
constexpr uint8_t kNoClass = 3;

uint16_t PlaneStride(const PnBitmapShape& shape) {
  return shape.format == kPnBitmapFourBit ? static_cast<uint16_t>(shape.stride / 4) : shape.stride;
}

}  // namespace

void EncodeVgaBitmapDescription(const PnBitmapShape& shape, uint8_t kind_bits, uint8_t out[8]) {
  out[0] = static_cast<uint8_t>(shape.format | (kind_bits & kPnBitmapKindMask));
  out[1] = shape.start;
  PnPutWord(out + 2, PlaneStride(shape));
  PnPutWord(out + 4, shape.width);
  PnPutWord(out + 6, shape.height);
}

bool DecodeVgaBitmapDescription(const uint8_t in[8], PnBitmapShape* shape) {
  const uint8_t format = in[0] & 3;
  const uint8_t start = in[1];
  const uint16_t width = PnWord(in + 4), height = PnWord(in + 6);
  if (format == kPnBitmapOneBit) {
    if (start > 7 || width < 1 || width > 0x800 || height < 1 || height > 0x400) return false;
  } else if (format == kPnBitmapFourBit) {
    if (start > 1 || width < 1 || width > 0x1000 || height < 1 || height > 0x800) return false;
  } else {
    return false;
  }
  const PnBitmapShape s{format, start, width, height, PnBitmapStride(format, start, width)};
  if (PnWord(in + 2) != PlaneStride(s)) return false;
  *shape = s;
  return true;
}

uint32_t VgaBitmaps::RowLength() const {
  return shape_.stride;
}

uint32_t VgaBitmaps::RowsIn(uint32_t piece) const {
  const uint32_t length = RowLength();
  const uint32_t head = tile_ ? 0 : kVgaBitmapDescriptionSize;
  if (class_ == 1) return piece == 0 ? (kQuarterBytes - head) / length : 0;
  return ((piece == 0 ? kBlockBytes - head : kBlockBytes)) / length;
}

PnTask VgaBitmaps::Read(PnDecoder& d, uint8_t code) {
  co_await PnReadBitmapFrame(d, code, &frame_);
  if (!frame_.defined) co_return;
  bool go_on = false;
  co_await ReadHeader(d, &go_on);
  if (!go_on) co_return;

  part_ = PnBitmapDrawn(frame_, code, shape_.width, shape_.height, x_, y_);

  // A bitmap of a list order that is not stored has no pixels once its list comes.
  if (!reference_) co_await ReadBody(d, !from_store_ && code != ORD_BITMAP_LIST);
  if (code == ORD_BITMAP_LIST) {
    co_await d.ReadRectList(
        [](void* context, const PnRect& r) {
          VgaBitmaps* self = static_cast<VgaBitmaps*>(context);
          if (!self->from_store_ || r.right <= r.left || r.bottom <= r.top) return;
          self->DrawFromStore(PnBitmapListWindow(self->frame_, r, self->x_, self->y_));
        },
        this);
  } else if (from_store_) {
    DrawFromStore(part_);
  }
}

PnTask VgaBitmaps::ReadHeader(PnDecoder& d, bool* go_on) {
  uint8_t b[3];
  co_await d.Read(b, 3);
  const PnPoint p = PnDecodePoint(b);
  x_ = p.x;
  y_ = p.y & kPnBitmapYMask;
  if ((p.y & kPnBitmapColours) != 0) co_await d.Read(colours_, 1);
  rop_ = {kPnRopSourceCopy, false};
  if ((p.y & kPnBitmapRop) != 0) {
    bool drawable = false;
    co_await d.ReadRop(&rop_, &drawable);
    if (!drawable) co_return;
  }
  uint8_t b0;
  co_await d.Read(&b0, 1);
  if (b0 >= kPnBitmapUndefined) co_return;
  if (b0 >= kPnBitmapCached) {
    uint8_t b1;
    co_await d.Read(&b1, 1);
    reference_ = true;
    from_store_ = true;
    handle_ = static_cast<uint16_t>(((b0 & 0x0F) << 8) | b1);
    class_ = (b0 & kPnBitmapCachedKind1) != 0 ? 1 : 0;
    tile_ = (b0 & kPnBitmapCachedTile) != 0;
    if (tile_) {
      const uint16_t side = class_ == 1 ? kPnTileKind1Side : kPnTileKind0Side;
      shape_ = {kPnBitmapFourBit, 0, side, side, static_cast<uint16_t>(side / 2)};
    } else {
      // Without its description the bitmap is not known: the order ends.
      OrderStore* store = *store_;
      uint16_t length = class_ == 1 ? kQuarterBytes : kBlockBytes;
      const uint32_t address = uint32_t{handle_} * (class_ == 1 ? kQuarterBytes : kBlockBytes);
      if (store == nullptr || store->Fetch(address, block_bytes_, &length, 0) != kStoreDone ||
          length < kVgaBitmapDescriptionSize ||
          !DecodeVgaBitmapDescription(block_bytes_, &shape_)) {
        co_return;
      }
    }
  } else {
    co_await d.Read(b, 3);
    // 8-bit pixels have no 16-colour form: the order ends.
    if (!PnDecodeBitmapShape(b0, b[0], b[1], b[2], &shape_) || shape_.format == kPnBitmapEightBit) {
      co_return;
    }
    reference_ = false;
    from_store_ = (b0 & kPnBitmapStore) != 0;
    kind_bits_ = b0 & kPnBitmapKindMask;
    const uint8_t choice = static_cast<uint8_t>(kind_bits_ >> 2);
    class_ = choice <= 1 ? choice : kNoClass;
    const uint16_t side = class_ == 1 ? kPnTileKind1Side : kPnTileKind0Side;
    tile_ = shape_.format == kPnBitmapFourBit && shape_.start == 0 && shape_.width == side &&
            shape_.height == side;
  }
  *go_on = true;
}

PnTask VgaBitmaps::ReadBody(PnDecoder& d, bool draw) {
  const uint32_t row_bytes = PnBitmapRowBytes(shape_);
  rows_read_ = 0;
  chunk_ = 0;
  while (rows_read_ < shape_.height) {
    uint8_t b[2];
    uint16_t handle = 0;
    if (from_store_) {
      co_await d.Read(b, 2);
      handle = PnWord(b);
    }
    co_await d.Read(b, 2);
    const uint16_t header = PnWord(b);
    const uint32_t length = header & kChunkLength;
    const bool compressed = (header & kPnChunkCompressed) != 0;
    // A chunk longer than its area ends the order.
    if (length > (compressed ? kCompressedChunkArea : kRawChunkArea)) co_return;
    uint8_t* const in = compressed ? area_ + kExpandedChunkArea : area_;
    co_await d.Read(in, length);
    const uint8_t* rows = area_;
    uint32_t pitch = shape_.stride;
    uint32_t count = length / shape_.stride;
    if (compressed) {
      const PnChunkDecoded decoded = PnDecodeRunLength(in, length, area_, kExpandedChunkArea);
      pitch = row_bytes;
      count = decoded.length / row_bytes;
    }
    count = std::min<uint32_t>(count, shape_.height - rows_read_);
    // A store that fails ends the order.
    if (!TakeRows(rows, pitch, std::min<uint32_t>(pitch, shape_.stride), count, draw, handle,
                  rows_read_ + count == shape_.height)) {
      co_return;
    }
    rows_read_ += count;
    ++chunk_;
  }
}

bool VgaBitmaps::TakeRows(const uint8_t* rows, uint32_t pitch, uint32_t valid, uint32_t count,
                          bool draw, uint16_t handle, bool last) {
  const uint32_t length = RowLength();
  const uint32_t head = chunk_ == 0 && !tile_ ? kVgaBitmapDescriptionSize : 0;
  const uint32_t fit = from_store_ && class_ != kNoClass ? RowsIn(chunk_) : 0;
  if (chunk_ == 0) handle_ = handle;
  if (!draw && fit > 0) {
    std::memset(block_bytes_, 0, sizeof block_bytes_);
    if (head != 0) EncodeVgaBitmapDescription(shape_, kind_bits_, block_bytes_);
  }
  uint32_t stored = 0;
  for (uint32_t done = 0; done < count;) {
    const uint32_t batch = std::min<uint32_t>(count - done, sizeof rows_ / length);
    for (uint32_t i = 0; i < batch; ++i) {
      uint8_t* out = rows_ + i * length;
      const uint8_t* in = rows + (done + i) * pitch;
      if (shape_.format == kPnBitmapFourBit) {
        uint8_t packed[kRawChunkArea];
        std::memcpy(packed, in, valid);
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
  if (draw || fit == 0 || store == nullptr) return true;
  const uint32_t bytes = head + stored * length;
  uint8_t result;
  if (class_ == 1) {
    const uint32_t address = uint32_t{handle_} * kQuarterBytes;
    result = store->Store(address, kEntryQuarter, block_bytes_, static_cast<uint16_t>(bytes),
                          static_cast<uint16_t>(address / kBlockBytes));
  } else {
    result = store->Store(uint32_t{handle_} * kBlockBytes, kEntrySingle, block_bytes_,
                          last ? static_cast<uint16_t>(bytes) : uint16_t{0},
                          chunk_ == 0 ? handle_ : handle);
  }
  return result == kStoreDone;
}

void VgaBitmaps::DrawRows(const uint8_t* rows, int64_t first, int64_t count, const Window& w) {
  const int64_t r0 = std::max({first, w.sy, int64_t{0}});
  const int64_t r1 = std::min({first + count, w.sy + w.height, int64_t{shape_.height}});
  const int64_t c0 = std::max(w.sx, int64_t{0});
  const int64_t c1 = std::min(w.sx + w.width, int64_t{shape_.width});
  if (r0 >= r1 || c0 >= c1) return;
  const int64_t x = w.x + (c0 - w.sx), y = w.y + (r0 - w.sy);
  if (x > INT32_MAX || y > INT32_MAX) return;
  BltSource source;
  source.bits = rows;
  source.width = static_cast<uint16_t>(shape_.start + shape_.width);
  source.height = static_cast<uint16_t>(count);
  source.x = static_cast<int32_t>(shape_.start + c0);
  source.y = static_cast<int32_t>(r0 - first);
  if (shape_.format == kPnBitmapFourBit) {
    source.kind = BltSourceKind::kPlanar;
    source.stride = shape_.stride / 4u;
  } else {
    source.kind = BltSourceKind::kMono;
    source.stride = shape_.stride;
    source.foreground = *colours_ & 0x0F;
    source.background = static_cast<uint8_t>(*colours_ >> 4);
  }
  const PlanarRect dest{static_cast<int32_t>(x), static_cast<int32_t>(y),
                        static_cast<int32_t>(x + (c1 - c0)), static_cast<int32_t>(y + (r1 - r0))};
  PlanarBlt(*engine_, dest, source, brush_, rop_.index, nullptr, 0);
}

void VgaBitmaps::DrawFromStore(const Window& w) {
  OrderStore* store = *store_;
  if (store == nullptr || class_ == kNoClass) return;
  const uint32_t length = RowLength();
  const uint32_t address = uint32_t{handle_} * (class_ == 1 ? kQuarterBytes : kBlockBytes);
  uint32_t row = 0;
  for (uint16_t piece = 0; row < shape_.height; ++piece) {
    uint16_t got = class_ == 1 ? kQuarterBytes : kBlockBytes;
    if (store->Fetch(address, block_bytes_, &got, piece) != kStoreDone) return;
    const uint32_t head = piece == 0 && !tile_ ? kVgaBitmapDescriptionSize : 0;
    if (got <= head) return;
    const uint32_t n =
        std::min<uint32_t>({RowsIn(piece), (got - head) / length, shape_.height - row});
    if (n == 0) return;
    DrawRows(block_bytes_ + head, row, n, w);
    row += n;
    if (class_ == 1) return;
  }
}

}  // namespace vga16
