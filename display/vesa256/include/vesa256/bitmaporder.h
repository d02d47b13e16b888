// The bitmap orders ORD_BITMAP, ORD_BITMAP_PART and ORD_BITMAP_LIST: one reader of the bitmap
// header and body, the three orders' own fields around it, and the hand-over of the pixels to
// the blit engine as 8-bit memory bitmaps.
//
// A bitmap in the order is drawn chunk by chunk while it is read; one that the order also stores
// is written into the bitmap cache chunk by chunk (a handle before each chunk: a kind-0 bitmap is
// a chain, the first block starting with the 8-byte description) and drawn from the cache after
// its body, as is a cached bitmap the order names. A part is drawn for ORD_BITMAP_PART and each
// rectangle of the list that follows the body for ORD_BITMAP_LIST.
//
// Every size and index the server sends is checked: chunks are gathered into one half of the
// work buffer and decoded into the other, rows are taken only whole and never past the bitmap's
// height, descriptions read back from the cache are validated before they drive a copy, and
// what is drawn is clipped to the bitmap. A cache entry that is missing gives no pixels; a
// cached bitmap whose description is missing, or a field that is not defined, ends the order.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "display/pnbitmap.h"
#include "display/pnbitmapframe.h"
#include "display/pndecoder.h"
#include "vesa256/draw.h"

namespace vesa256 {

class BitmapCache;

// Where the bitmap orders draw.
class BitmapCanvas {
 public:
  virtual ~BitmapCanvas() = default;
  // The colours of 0 bits and of 1 bits of a one-bit source that brings none of its own.
  virtual void OneBitColours(uint8_t* zero, uint8_t* one) = 0;
  // BlitArea of an 8-bit memory bitmap of `width` x `height` pixels (rows `width` bytes apart)
  // to (x, y) with `rop` and the current brush.
  virtual void Blit(const uint8_t* pixels, uint16_t width, uint16_t height, int32_t x, int32_t y,
                    PnRop rop) = 0;
};

// The blit engine as the canvas: BlitArea over the rows as an 8-bit memory bitmap, with the
// one-bit colours of the drawing context; nothing is drawn outside 256-colour mode.
class BlitCanvas : public BitmapCanvas {
 public:
  explicit BlitCanvas(DrawContext& draw) : draw_(draw) {}
  void OneBitColours(uint8_t* zero, uint8_t* one) override;
  void Blit(const uint8_t* pixels, uint16_t width, uint16_t height, int32_t x, int32_t y,
            PnRop rop) override;

 private:
  DrawContext& draw_;
};

// The description of a bitmap at the start of its first cache entry, written by
// PnEncodeBitmapDescription with the shape's stride.
inline constexpr uint32_t kBitmapDescriptionSize = kPnBitmapDescriptionSize;
// False when the bytes describe no bitmap a header can give (a format, start, size or stride
// outside its fields).
bool DecodeBitmapDescription(const uint8_t in[8], PnBitmapShape* shape);

// The colours a bitmap's pixels take: the one-bit colours, and the maps of 4-bit and 8-bit
// pixels (identity without a map; entries past a short map stay as they are).
struct BitmapColours {
  uint8_t zero;
  uint8_t one;
  uint8_t map[256];
};
// `count` pixels of one row of `shape` from pixel `first` (row holds the row's bytes from its
// first byte) into palette indices.
void ExpandBitmapRow(const PnBitmapShape& shape, const uint8_t* row, uint32_t first, uint32_t count,
                     const BitmapColours& colours, uint8_t* out);

// The bytes of the work buffer (two halves) and of the pixel buffer the orders draw from.
inline constexpr uint32_t kBitmapWorkBytes = 8192;
// Each half of the work buffer: a chunk is gathered into one and decoded into the other.
inline constexpr uint32_t kBitmapHalfBuffer = kBitmapWorkBytes / 2;
inline constexpr uint32_t kBitmapPixelBytes = 4096;

// The orders' state, the driver's: the buffers and what an order under way keeps while the
// decoder suspends it.
class BitmapOrders : public PnBitmapOrder {
 public:
  // `work` holds kBitmapWorkBytes and `pixels` kBitmapPixelBytes; `cache` may be null (no cache:
  // stored and cached bitmaps draw nothing).
  BitmapOrders(uint8_t* work, uint8_t* pixels, BitmapCache* cache, BitmapCanvas* canvas)
      : work_(work), pixels_(pixels), cache_(cache), canvas_(canvas) {}

  // The cache, once the driver has allocated it (null: none).
  void set_cache(BitmapCache* cache) { cache_ = cache; }

 private:
  PnTask ReadHeader(PnDecoder& d, bool* go_on) override;
  PnTask ReadMap(PnDecoder& d);
  PnTask ReadBody(PnDecoder& d, bool draw) override;
  void StoreChunkRows(uint16_t handle, const uint8_t* rows, uint32_t pitch, uint32_t count);
  // Rows first to first + count of the bitmap, `pitch` bytes apart, drawn where they meet the
  // window.
  void DrawRows(const uint8_t* rows, uint32_t pitch, int64_t first, int64_t count,
                const Window& window);
  void DrawStored(const Window& window) override;
  // The order's colour map kept in the cache, when the order asked for that.
  void Finished() override;

  uint8_t* work_;
  uint8_t* pixels_;
  BitmapCache* cache_;
  BitmapCanvas* canvas_;

  // The order under way.
  BitmapColours colours_{};
  uint32_t store_length_ = 0;  // the kind-0 chain's last block, to commit after the body
  bool store_map_ = false;
  uint16_t map_handle_ = 0;
  uint16_t map_count_ = 0;
};

}  // namespace vesa256
