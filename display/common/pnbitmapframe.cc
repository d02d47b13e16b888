// The fields around the bitmap orders' bitmap.
#include "display/pnbitmapframe.h"

PnTask PnReadBitmapFrame(PnDecoder& d, uint8_t code, PnBitmapFrame* frame) {
  uint8_t b[3];
  *frame = {true, {}, 0, 0, 0};
  if (code == ORD_BITMAP_PART) {
    co_await d.Read(b, 3);
    const PnPoint p = PnDecodePoint(b);
    frame->part.width = (p.x & 0x7FF) + 1;
    frame->part.height = (p.y & 0x3FF) + 1;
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
    w.sx = frame.corner == 5 ? 0 : int64_t{width} - w.width;
    w.sy = frame.corner == 6 ? 0 : int64_t{height} - w.height;
  }
  w.x = x;
  w.y = y;
  return w;
}

PnBitmapWindow PnBitmapListWindow(const PnBitmapFrame& frame, const PnRect& r, int32_t x,
                                  int32_t y) {
  return {frame.list_ox + int64_t{r.left} - x,
          frame.list_oy + int64_t{r.top} - y,
          int64_t{r.right} - r.left,
          int64_t{r.bottom} - r.top,
          r.left,
          r.top};
}
