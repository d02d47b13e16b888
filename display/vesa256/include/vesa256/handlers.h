// The 256-colour driver's drawing state and its handler table for the order decoder: each
// order's drawing call or body, over the screen, the drawing context and the brush state.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "vesa256/bitmaporder.h"
#include "vesa256/brush.h"
#include "vesa256/draw.h"
#include "vesa256/glyphs.h"
#include "vesa256/lines.h"
#include "vesa256/palette.h"
#include "vesa256/pointer.h"
#include "vesa256/saverestore.h"
#include "vesa256/screen.h"

struct VntClib;
struct VntMouse;

namespace vesa256 {

// The most rectangles a glyph run's clip list carries.
inline constexpr uint32_t kMaxGlyphClipRects = kPnClipRectsMost;

class VesaDisplay {
 public:
  // `bios_buffer`: kBiosBufferSize bytes of conventional memory; `work_buffer`: kWorkBufferSize
  // bytes; `mouse` may be null. Heap blocks come from `clib`. Without `pointer` hooks the blits
  // take the display's own software pointer off the screen.
  VesaDisplay(uint8_t* bios_buffer, const VntMouse* mouse, const VntClib* clib,
              uint8_t* work_buffer, PointerHooks pointer_hooks = {});
  ~VesaDisplay();
  VesaDisplay(const VesaDisplay&) = delete;
  VesaDisplay& operator=(const VesaDisplay&) = delete;

  // The handler table: its context is this display.
  const PnHandlers& handlers() const { return handlers_; }

  // Whether the orders draw: only in 256-colour mode.
  bool drawing() const { return screen.colour_index() == kColours256; }

  // The clip region of `count` rectangles, or none (0): the region is made on the heap and freed
  // when it is removed; a region that cannot be made lets nothing be drawn until it is removed.
  void SetClip(const PnRect* rects, uint16_t count);

  VesaScreen screen;
  SoftPointer pointer;  // drawn over the screen, its shape from ORD_POINTER
  DrawContext draw;
  BrushState brushes;
  LinePainter lines;
  PaletteOrder palette;
  // The bitmap cache's side of the palette and pointer orders.
  PaletteCache* palette_cache = nullptr;
  PatternStore* patterns = nullptr;   // and of the brushes' patterns
  GlyphRuns glyphs;                   // the glyph runs' memories, scratch in the work buffer
  GlyphStore* glyph_store = nullptr;  // where glyphs are kept
  // The bitmap orders, drawing through the blit engine from the work buffer and a row buffer of
  // their own; UseCache gives them the bitmap cache.
  BitmapOrders bitmaps;
  // The save and restore orders: the bitmap cache they keep areas in (null: none), the work
  // buffer, and the screen reached through this display.
  SaveRestore save_restore;

  // The bitmap cache for everything that keeps entries in it (null: no cache).
  void UseCache(BitmapCache* cache);
  // Copies `rows` rows of `width` pixels from (x, y) into `out` (width bytes apart), with the
  // software pointer off the area; what lies off the screen is left as it was.
  void ReadScreen(int32_t x, int32_t y, uint16_t width, uint16_t rows, uint8_t* out);

  // Kept from the last glyph run: its text colour (the rectangle fills' colour) and its clip
  // list, which the rectangle fills install and then remove (the count back to 0).
  uint8_t text_colour = 0;
  ClipRect glyph_clip[kMaxGlyphClipRects] = {};
  uint32_t glyph_clip_count = 0;

 private:
  BlitCanvas bitmap_canvas_;
  uint8_t bitmap_rows_[kBitmapPixelBytes] = {};
  PnHandlers handlers_{};
  ClipRect* clip_block_ = nullptr;  // the region SetClip made
};

}  // namespace vesa256
