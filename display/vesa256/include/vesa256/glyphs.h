// Glyph runs: ORD_TEXT (0x82), ORD_TEXT_BOXED (0x84) and ORD_TEXT_CLIPPED (0x85) read by the
// shared glyph-run reader (display/glyphruns.h) and drawn in 256 colours. The bits are kept
// inverted (0 is ink) in storage and while composing.
//
// A run whose box, widened to whole bytes on the left and to a multiple of 16 pixels, needs at
// most 6,143 bytes at one bit per pixel is composed there and drawn with one blit; a larger one is
// drawn glyph by glyph (a large glyph in pieces of whole rows of at most 2,041 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/glyphruns.h"
#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/pnglyph.h"
#include "vesa256/bmcache.h"

namespace vesa256 {

// The composing area's limit.
inline constexpr uint32_t kGlyphComposeMost = 6143;
// The work buffer a run uses: the composing area, then the reader's glyph entry.
inline constexpr uint32_t kGlyphAreaBytes = kGlyphComposeMost + 1;
inline constexpr uint32_t kGlyphWorkBytes = kGlyphAreaBytes + kPnGlyphEntryBytes;

using GlyphStore = PnGlyphStore;

// The driver's bitmap cache as the glyphs' store (kinds 0 to 2 in its entries, kind 3 in the
// pattern store's slots; a 12-bit handle reaches 128 KB of slots, the store at most 63 KB).
class CacheGlyphStore final : public GlyphStore {
 public:
  explicit CacheGlyphStore(BitmapCache* cache) : cache_(cache) {}
  bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) override {
    return cache_->Store(kind, handle, data, size);
  }
  bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) override {
    return cache_->Load(kind, handle, out, room, size);
  }
  uint8_t* PatternSlot(uint16_t handle) override { return cache_->Pattern(handle); }

 private:
  BitmapCache* cache_;
};

// What a run draws with: the blit engine's clip region, its colours for one-bit sources and
// `BlitArea`.
class GlyphCanvas {
 public:
  virtual ~GlyphCanvas() = default;
  // Makes `count` rectangles the clip region; with 0 removes and frees it.
  virtual void SetClip(const PnRect* rects, uint16_t count) = 0;
  // The colours that 0 bits and 1 bits of a one-bit source stand for.
  virtual void SetOneBitColours(uint8_t zero, uint8_t one) = 0;
  // Fills `rect` with `colour` through the clip region.
  virtual void Fill(const PnRect& rect, uint8_t colour) = 0;
  // Draws `rect` from a one-bit source of `width` x `height` pixels (rows PnGlyphRowBytes(width)
  // apart, top row first, most significant bit leftmost) whose pixel (source_x, source_y) lands
  // on the rectangle's top left, through the clip region: a source copy when `opaque`, else the
  // one-bit transparent operation.
  virtual void OneBit(const uint8_t* bits, uint16_t width, uint16_t height, uint32_t source_x,
                      uint32_t source_y, const PnRect& rect, bool opaque) = 0;
};

class GlyphRuns {
 public:
  // `work_buffer`: kGlyphWorkBytes of scratch, used only while a run is read.
  explicit GlyphRuns(uint8_t* work_buffer)
      : reader_(work_buffer + kGlyphAreaBytes, true), area_(work_buffer) {}

  // The driver's open: the index table, the colours, the positions and the kept list cleared.
  void Open() { reader_.Open(); }

  // One run of order `code` (after its code byte). `store` may be null: glyphs are then neither
  // kept nor found.
  PnTask Run(PnDecoder& decoder, uint8_t code, GlyphCanvas& canvas, GlyphStore* store);

  // The text colour of the last run (ORD_FILLS paints with it).
  uint8_t text_colour() const { return reader_.text_colour(); }
  // The rectangle list of the last run when it carried one (0x85), else none: ORD_FILLS clips to
  // it.
  const PnRect* kept_clip() const { return reader_.kept_clip(); }
  uint16_t kept_clip_count() const { return reader_.kept_clip_count(); }

 private:
  class Painter;

  PnGlyphRuns reader_;
  uint8_t* area_;  // the composing area, in the work buffer
};

}  // namespace vesa256
