// Glyph runs: ORD_TEXT (0x82), ORD_TEXT_BOXED (0x84) and ORD_TEXT_CLIPPED (0x85) read through the
// order decoder and drawn in 256 colours.
//
// A run is a flags byte, the colours (two bytes after a 256-colour mode order, else one), a
// pitch, a box, for 0x85 a list of clip rectangles, and one item per glyph. Glyph bitmaps arrive
// once and are kept in the bitmap cache (kinds 0 to 2) or in 32-byte slots of the pattern store
// (kind 3) under a 12-bit handle, with a 128-entry index table naming them in one byte. The bits
// are kept inverted (0 is ink) in storage and while composing.
//
// A run whose box, widened to whole bytes on the left and to a multiple of 16 pixels, needs at
// most 6,143 bytes at one bit per pixel is composed there and drawn with one blit; a larger one is
// drawn glyph by glyph (a large glyph in pieces of whole rows of at most 2,041 bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/pnglyph.h"
#include "vesa256/bmcache.h"

namespace vesa256 {

// The most bytes of glyph bits an entry of each kind holds after its 7-byte header.
inline constexpr uint32_t kGlyphKindBits[4] = {2041, 505, 121, 25};
// A kind-3 glyph's pattern-store slot: the slot of handle h starts at h * 32.
inline constexpr uint32_t kGlyphSlotBytes = 32;
// The composing area's limit, and the largest piece of a glyph drawn on its own.
inline constexpr uint32_t kGlyphComposeMost = 6143;
inline constexpr uint32_t kGlyphPieceMost = 2041;
inline constexpr uint32_t kGlyphIndexEntries = 128;
// The work buffer a run uses: the composing area, then one glyph entry (its header and bits, or a
// piece of a large glyph).
inline constexpr uint32_t kGlyphAreaBytes = kGlyphComposeMost + 1;
inline constexpr uint32_t kGlyphWorkBytes = kGlyphAreaBytes + kPnGlyphHeaderBytes + kGlyphPieceMost;

// Where glyphs are kept: bitmap-cache entries (kinds 0, 1 and 2; each call checks the handle
// against the kind's directory and the size against the kind's unit, and refuses what does not
// fit) and the pattern store's 32-byte slots.
class GlyphStore {
 public:
  virtual ~GlyphStore() = default;
  virtual bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) = 0;
  // Copies at most `room` bytes of the entry into `out`; `*size` is the number copied.
  virtual bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) = 0;
  // The slot of `handle`, null when the store does not hold it whole (a 12-bit handle reaches
  // 128 KB of slots, the store at most 63 KB).
  virtual uint8_t* PatternSlot(uint16_t handle) = 0;
};

// The driver's bitmap cache as the glyphs' store.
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
      : area_(work_buffer), entry_(work_buffer + kGlyphAreaBytes) {}

  // The driver's open: the index table, the colours, the positions and the kept list cleared.
  void Open();

  // One run of order `code` (after its code byte). `store` may be null: glyphs are then neither
  // kept nor found.
  PnTask Run(PnDecoder& decoder, uint8_t code, GlyphCanvas& canvas, GlyphStore* store);

  // The text colour of the last run (ORD_FILLS paints with it).
  uint8_t text_colour() const { return colour_text_; }
  // The rectangle list of the last run when it carried one (0x85), else none: ORD_FILLS clips to
  // it.
  const PnRect* kept_clip() const { return clip_; }
  uint16_t kept_clip_count() const { return clip_count_; }

 private:
  // A glyph being drawn: where its pixels go and how its bits are clipped.
  struct Glyph {
    PnGlyphHeader header;
    int32_t left;
    int32_t top;
  };
  PnTask ReadBox(PnDecoder& decoder);
  PnTask ReadClipList(PnDecoder& decoder);
  PnTask ReadPosition(PnDecoder& decoder);
  PnTask ReadGlyph(PnDecoder& decoder, PnGlyphItem item, GlyphCanvas& canvas, GlyphStore* store);

  void StepPen(int32_t dx);
  void SetPen(int32_t x, int32_t y);
  // Looks the entry up into entry_; false (and no pixels) when it is missing or malformed.
  bool LoadEntry(GlyphStore* store, uint8_t kind, uint16_t handle, size_t* size);
  void StoreEntry(GlyphStore* store, uint8_t kind, uint16_t handle, size_t size);
  // Draws `rows` rows of inverted bits starting at glyph row `first_row`.
  void DrawRows(const Glyph& glyph, const uint8_t* bits, uint32_t first_row, uint32_t rows,
                GlyphCanvas& canvas);
  void ComposeRows(const Glyph& glyph, const uint8_t* bits, uint32_t first_row, uint32_t rows);
  void BeginDrawing(GlyphCanvas& canvas);
  void EndDrawing(GlyphCanvas& canvas);

  // Memories of earlier runs.
  uint16_t index_table_[kGlyphIndexEntries] = {};  // handle in bits 0-11, kind in bits 12-13
  uint8_t colour_text_ = 0;
  uint8_t colour_back_ = 0;
  uint16_t pitch_ = 0;
  PnRect box_{};                     // its size is the decoder's remembered box size
  int32_t pen_x_ = 0, pen_y_ = 0;    // P: 12 and 11 bits
  int32_t line_x_ = 0, line_y_ = 0;  // S
  int32_t line_step_ = 0;            // D
  int32_t last_width_ = 0;
  int32_t last_advance_ = 0;
  PnRect clip_[kPnClipRectsMost] = {};
  uint16_t clip_count_ = 0;

  // The run under way.
  uint8_t code_ = 0;
  uint8_t flags_ = 0;
  bool first_glyph_ = false;
  bool composing_ = false;
  int32_t area_left_ = 0;
  uint32_t area_stride_ = 0;
  uint32_t area_rows_ = 0;
  uint8_t field_[8] = {};

  // In the work buffer: the composing area, and one glyph entry.
  uint8_t* area_;
  uint8_t* entry_;
};

}  // namespace vesa256
