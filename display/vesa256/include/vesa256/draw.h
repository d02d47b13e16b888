// The drawing context the 256-colour orders share, and the blit engine every order that puts
// pixels on the screen ends in: `BlitArea` draws a destination rectangle of the screen with a
// ternary raster operation of the destination, a source (the screen itself or a memory bitmap)
// and the current brush, through the clip region, row by row through the screen's spans.
//
// The context holds the screen, the 8,192-byte work buffer the orders use as scratch, the clip
// region, the brush in use (a solid colour or a realised 8x8 pattern, and the pattern origin),
// the colours a one-bit source is drawn in, and the hook pair that takes the software pointer off
// the screen while a blit touches its area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pictolan.h"
#include "vesa256/screen.h"

struct VntClib;

namespace vesa256 {

// The work buffer: allocated at open, scratch for the orders (temporary bitmaps, row buffers).
// The blit engine never uses it itself, so an order may hand it a bitmap that lies there.
inline constexpr uint32_t kWorkBufferSize = 8192;

// The widest screen of the mode table: the longest row a blit draws.
inline constexpr uint32_t kMaxRowPixels = 1280;

// A memory bitmap: rows top row first, BitmapRowBytes(width, bits_per_pixel) apart; one bit per
// pixel has the most significant bit leftmost.
inline constexpr uint16_t kBitmapOwnsPixels = 0x0001;  // the pixel block is freed with the bitmap
struct MemoryBitmap {
  uint16_t flags;
  uint16_t width;
  uint16_t height;
  uint8_t planes;
  uint8_t bits_per_pixel;  // 8, or 1
  uint8_t* pixels;
};
inline constexpr uint32_t BitmapRowBytes(uint32_t width, uint32_t bits_per_pixel) {
  return (width * bits_per_pixel + 7) / 8;
}
// The largest pixel block a bitmap may ask for: more than DOS memory could ever give.
inline constexpr uint32_t kMaxBitmapBytes = 1024 * 1024;

// The address that names the screen as BlitArea's source.
extern const MemoryBitmap kScreenSource;

// A rectangle of the clip region, exclusive right and bottom; the region is a list of them.
struct ClipRect {
  int32_t left, top, right, bottom;
  const ClipRect* next;
};

// The software pointer's side of a blit. `exclude` takes the pointer off the screen when `rect`
// overlaps its area and says whether it did; `unexclude` puts it back after such a blit.
struct PointerHooks {
  bool (*exclude)(void* context, const PnRect& rect) = nullptr;
  void (*unexclude)(void* context) = nullptr;
  void* context = nullptr;
};

// BlitArea's raster operation: the operation's index in the high word (0 to 255, or
// kRopOneBitTransparent) and the stream's operation code in the low word, carried along and not
// used by the drawing.
inline constexpr uint16_t kRopOneBitTransparent = 256;
inline constexpr uint32_t BlitRop(uint16_t index, uint16_t code = 0) {
  return (uint32_t{index} << 16) | code;
}

// The pattern bytes of a realised brush: 8 rows of 8 pixels, pattern row 0 first.
inline constexpr uint32_t kPatternBytes = 64;

class DrawContext {
 public:
  // `work_buffer`: kWorkBufferSize bytes. Temporary bitmaps come from `clib`'s heap.
  DrawContext(VesaScreen& screen, const VntClib* clib, uint8_t* work_buffer,
              PointerHooks pointer = {});
  DrawContext(const DrawContext&) = delete;
  DrawContext& operator=(const DrawContext&) = delete;

  VesaScreen& screen() { return screen_; }
  const VntClib* clib() const { return clib_; }
  uint8_t* work_buffer() { return work_buffer_; }
  // The pointer's side of the blits, for drawing code that reaches the screen without a blit.
  const PointerHooks& pointer_hooks() const { return pointer_; }

  // Draws (x, y, width, height) of the screen with raster operation `rop` (see BlitRop).
  // `source` is S: a memory bitmap of 8 bits per pixel (or one of 1 bit per pixel, expanded
  // first), kScreenSource for the screen, or null when the operation takes no source (S is then
  // 0). `one_bit_source`, when given, is the one-bit source of operation kRopOneBitTransparent
  // and of any operation that uses S (expanded first); one whose pixels are not 1 bit is not
  // drawn with. (source_x, source_y) is the source pixel of the destination's top-left corner.
  // The destination is clipped to the screen and to the clip region, and to the source's area,
  // so that nothing outside the source is read. Returns 1.
  uint32_t BlitArea(const MemoryBitmap* source, int32_t x, int32_t y, int32_t width, int32_t height,
                    const MemoryBitmap* one_bit_source, int32_t source_x, int32_t source_y,
                    uint32_t rop);

  // The clip region, or none (null): it belongs to whoever set it, who sets none again and frees
  // it when its order ends.
  void SetClipRegion(const ClipRect* list) { clip_ = list; }
  const ClipRect* clip_region() const { return clip_; }

  // A bitmap header from the heap, with a pixel block of its own when `pixels` is null (then
  // freed with it); null when the size is out of range or the heap has no room.
  MemoryBitmap* CreateBitmap(uint16_t width, uint16_t height, uint8_t planes,
                             uint8_t bits_per_pixel, uint8_t* pixels);
  void FreeBitmap(MemoryBitmap* bitmap);

  // The brush: a solid colour, or a realised pattern (kPatternBytes, kept by the caller while it
  // is selected), and the pattern origin (0 to 7 each).
  void SetBrushOrigin(uint8_t x, uint8_t y) {
    origin_x_ = x & 7;
    origin_y_ = y & 7;
  }
  void SelectSolidColour(uint8_t colour) {
    solid_ = colour;
    pattern_ = nullptr;
  }
  void SelectPattern(const uint8_t* realised) { pattern_ = realised; }
  uint8_t solid_colour() const { return solid_; }
  const uint8_t* pattern() const { return pattern_; }
  uint8_t origin_x() const { return origin_x_; }
  uint8_t origin_y() const { return origin_y_; }

  // The colours of one-bit sources: for 1 bits (initially 0) and for 0 bits (initially 255).
  void SetOneBitColours(uint8_t one, uint8_t zero) {
    colour_one_ = one;
    colour_zero_ = zero;
  }
  uint8_t colour_one() const { return colour_one_; }
  uint8_t colour_zero() const { return colour_zero_; }

 private:
  struct Source;
  void DrawRect(const PnRect& rect, const Source& source, uint16_t index);
  void DrawRow(int32_t y, int32_t left, uint32_t n, const uint8_t* src, const Source& source,
               uint16_t index);
  const uint8_t* PatternRow(int32_t y) const;

  VesaScreen& screen_;
  const VntClib* clib_;
  uint8_t* work_buffer_;
  PointerHooks pointer_;
  const ClipRect* clip_ = nullptr;
  uint8_t solid_ = 0;
  const uint8_t* pattern_ = nullptr;
  uint8_t origin_x_ = 0, origin_y_ = 0;
  uint8_t colour_one_ = 0, colour_zero_ = 255;
  uint8_t solid_row_[8] = {};
  // The blit's own rows: the destination row, and a batch of source rows read from the screen
  // (or the zero row of an operation without a source).
  static constexpr uint32_t kBatchBytes = 8192;
  static_assert(kBatchBytes >= kMaxRowPixels);
  uint8_t row_[kMaxRowPixels] = {};
  uint8_t batch_[kBatchBytes] = {};
};

}  // namespace vesa256
