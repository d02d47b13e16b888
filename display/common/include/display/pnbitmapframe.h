// What the bitmap orders read around their bitmap, for both display drivers: ORD_BITMAP_PART's
// part (its size and where it lies in the bitmap: a position, or a corner worked out once the
// bitmap's size is known) and ORD_BITMAP_LIST's source origin, then the window of the bitmap
// that the order, or each rectangle of the list, shows and where.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "display/pndecoder.h"

// A rectangle of a bitmap (it may reach outside the bitmap) and where its top left goes.
struct PnBitmapWindow {
  int64_t sx, sy, width, height;
  int64_t x, y;
};

struct PnBitmapFrame {
  bool defined;  // false for ORD_BITMAP_PART's selector 7, which ends the order
  PnBitmapWindow part;
  uint8_t corner;  // 4: bottom-right, 5: bottom-left, 6: top-right; 0: the part's own position
  int64_t list_ox, list_oy;
};

// The fields of `code` before its bitmap header (none for ORD_BITMAP).
PnTask PnReadBitmapFrame(PnDecoder& d, uint8_t code, PnBitmapFrame* frame);

// The window `code` draws of a bitmap of `width` x `height` placed at (x, y): all of it, or the
// part.
PnBitmapWindow PnBitmapDrawn(const PnBitmapFrame& frame, uint8_t code, uint16_t width,
                             uint16_t height, int32_t x, int32_t y);

// The window a rectangle of ORD_BITMAP_LIST's list shows of the bitmap placed at (x, y).
PnBitmapWindow PnBitmapListWindow(const PnBitmapFrame& frame, const PnRect& r, int32_t x,
                                  int32_t y);
