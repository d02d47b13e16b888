// The fields around the bitmap orders' bitmap, and the course of the orders.
#include "display/pnbitmapframe.h"

#include <algorithm>

// Reads the fields that come before the bitmap in the part and list orders; other codes read
// nothing and keep the zeroed frame. An undefined selector clears defined, and the caller must
// then stop reading.
PnTask PnReadBitmapFrame(PnDecoder& d, uint8_t code, PnBitmapFrame* frame) {
  uint8_t b[3];
  *frame = {true, {}, 0, 0, 0};
  if (code == ORD_BITMAP_PART) {
    co_await d.Read(b, 3);
    const PnPoint p = PnDecodePoint(b);
    frame->part.width = (p.x & 0x7FF) + 1;
    frame->part.height = (p.y & 0x3FF) + 1;
    // The bits left over from the size choose where the part starts: 0 reads both offsets, 1 only
    // sx, 2 only sy, 3 neither, and 4 to 6 name a corner. With x 0x80F and y 0x407 the part is 16
    // by 8 and k is 5.
    const uint8_t k = static_cast<uint8_t>(((p.x & 0x800) != 0 ? 4 : 0) + (p.y >> 10));
    if (k == 7) {
      frame->defined = false;
      co_return;
    }
    if (k == 0) {
      co_await d.Read(b, 3);
      const PnPoint at = PnDecodePoint(b);
      frame->part.sx = at.x;
      frame->part.sy = at.y;
    } else if (k == 1 || k == 2) {
      co_await d.Read(b, 2);
      (k == 1 ? frame->part.sx : frame->part.sy) = PnWord(b);
    }
    frame->corner = k >= 4 ? k : 0;
  }
  if (code == ORD_BITMAP_LIST) {
    co_await d.Read(b, 3);
    const PnPoint origin = PnDecodePoint(b);
    frame->list_ox = origin.x;
    frame->list_oy = origin.y;
  }
}

PnBitmapWindow PnBitmapDrawn(const PnBitmapFrame& frame, uint8_t code, uint16_t width,
                             uint16_t height, int32_t x, int32_t y) {
  PnBitmapWindow w = frame.part;
  if (code != ORD_BITMAP_PART) {
    w = {0, 0, width, height, 0, 0};
  } else if (frame.corner != 0) {
    // Corners wait until the bitmap's size is known: 4 takes the last columns and rows, 5 the
    // first columns and last rows, 6 the last columns and first rows. A part larger than the
    // bitmap gives a negative offset, which PnBitmapRowsShown cuts at 0.
    w.sx = frame.corner == 5 ? 0 : int64_t{width} - w.width;
    w.sy = frame.corner == 6 ? 0 : int64_t{height} - w.height;
  }
  w.x = x;
  w.y = y;
  return w;
}

PnBitmapWindow PnBitmapListWindow(const PnBitmapFrame& frame, const PnRect& r, int32_t x,
                                  int32_t y) {
  // Turns a screen position back into a bitmap position: with list_ox 4 and x 100, a rectangle
  // from column 110 starts at bitmap column 14.
  return {frame.list_ox + int64_t{r.left} - x,
          frame.list_oy + int64_t{r.top} - y,
          int64_t{r.right} - r.left,
          int64_t{r.bottom} - r.top,
          r.left,
          r.top};
}

PnBitmapCut PnBitmapRowsShown(const PnBitmapWindow& w, int64_t first, int64_t count, uint16_t width,
                              uint16_t height) {
  // Rows from and to, then columns from and to, ends excluded. In a bitmap of 64 rows, rows 24 to
  // 39 against a part of 20 rows from row 10 give 24 up to 30. An end not above its start means
  // that nothing shows.
  return {std::max({first, w.sy, int64_t{0}}),
          std::min({first + count, w.sy + w.height, int64_t{height}}), std::max(w.sx, int64_t{0}),
          std::min(w.sx + w.width, int64_t{width})};
}

void PnEncodeBitmapDescription(const PnBitmapShape& shape, uint8_t kind_bits,
                               uint8_t out[kPnBitmapDescriptionSize]) {
  out[0] = static_cast<uint8_t>(shape.format | (kind_bits & kPnBitmapKindMask));
  out[1] = shape.start;
  PnPutWord(out + 2, shape.stride);
  PnPutWord(out + 4, shape.width);
  PnPutWord(out + 6, shape.height);
}

PnBitmapShape PnDecodeBitmapDescription(const uint8_t in[kPnBitmapDescriptionSize]) {
  return {static_cast<uint8_t>(in[0] & 3), in[1], PnWord(in + 4), PnWord(in + 6), PnWord(in + 2)};
}

PnTask PnBitmapOrder::Read(PnDecoder& d, uint8_t code) {
  co_await PnReadBitmapFrame(d, code, &frame_);
  if (!frame_.defined) co_return;  // not defined: the order ends
  bool go_on = false;
  co_await ReadHeader(d, &go_on);
  if (!go_on) co_return;

  part_ = PnBitmapDrawn(frame_, code, shape_.width, shape_.height, x_, y_);

  // An unstored bitmap of a list order has no pixels once its list comes: only a bitmap the
  // cache holds is drawn through the list.
  if (!source_.reference) co_await ReadBody(d, !source_.stored && code != ORD_BITMAP_LIST);
  if (code == ORD_BITMAP_LIST) {
    // The list is read even when nothing is stored, so the decoder stays in step with the stream.
    co_await d.ReadRectList(
        [](void* context, const PnRect& r) {
          PnBitmapOrder* self = static_cast<PnBitmapOrder*>(context);
          if (!self->source_.stored || r.right <= r.left || r.bottom <= r.top) return;
          self->DrawStored(PnBitmapListWindow(self->frame_, r, self->x_, self->y_));
        },
        this);
  } else if (source_.stored) {
    DrawStored(part_);
  }
  Finished();
}

PnTask PnBitmapOrder::ReadSource(PnDecoder& d, bool* known) {
  uint8_t b0;
  co_await d.Read(&b0, 1);
  source_ = PnBitmapSource{};
  source_.b0 = b0;
  // Returning here, or on a shape that does not decode, leaves known as the caller set it, so the
  // caller must start it at false.
  if (b0 >= kPnBitmapUndefined) co_return;
  if (b0 >= kPnBitmapCached) {
    uint8_t b1;
    co_await d.Read(&b1, 1);
    source_.reference = true;
    source_.stored = true;
    source_.handle = static_cast<uint16_t>(((b0 & 0x0F) << 8) | b1);
    source_.kind = (b0 & kPnBitmapCachedKind1) != 0 ? 1 : 0;
    source_.tile = (b0 & kPnBitmapCachedTile) != 0;
    // A tile's shape follows from its kind alone: at 4 bits a pixel, a row takes half the side in
    // bytes. For other cached bitmaps shape_ is not set here.
    if (source_.tile) {
      const uint16_t side = source_.kind == 1 ? kPnTileKind1Side : kPnTileKind0Side;
      shape_ = {kPnBitmapFourBit, 0, side, side, static_cast<uint16_t>(side / 2)};
    }
  } else {
    uint8_t b[3];
    co_await d.Read(b, 3);
    if (!PnDecodeBitmapShape(b0, b[0], b[1], b[2], &shape_)) co_return;
    source_.stored = (b0 & kPnBitmapStore) != 0;
    source_.kind_bits = b0 & kPnBitmapKindMask;
    const uint8_t choice = static_cast<uint8_t>(source_.kind_bits >> 2);
    source_.kind = choice <= 1 ? choice : kPnBitmapNoKind;
    const uint16_t side = source_.kind == 1 ? kPnTileKind1Side : kPnTileKind0Side;
    source_.tile = shape_.format == kPnBitmapFourBit && shape_.start == 0 && shape_.width == side &&
                   shape_.height == side;
  }
  *known = true;
}

PnTask PnBitmapOrder::ReadChunkHead(PnDecoder& d, uint16_t* handle, uint16_t* header) {
  uint8_t b[2];
  *handle = 0;
  // Only stored bitmaps carry a handle in front of the chunk header; otherwise it is 0.
  if (source_.stored) {
    co_await d.Read(b, 2);
    *handle = PnWord(b);
  }
  co_await d.Read(b, 2);
  *header = PnWord(b);
}
