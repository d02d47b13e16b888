// The handler table of the 256-colour driver: what each order of the stream draws with.
#include "vesa256/handlers.h"

#include <algorithm>
#include <limits>

#include "engine/vntclib.h"
#include "vesa256/paletteread.h"

namespace vesa256 {
namespace {

// A region that could not be made: it holds no rectangle, so nothing is drawn through it.
constexpr ClipRect kNothing{0, 0, 0, 0, nullptr};

// The context is the display itself, stored by the constructor in the handler table, the screen's
// mode hooks and the save and restore hooks; passing any other type here would be undefined.
VesaDisplay& Of(void* context) {
  return *static_cast<VesaDisplay*>(context);
}

// A rectangle's width or height; edges that crossed give nothing.
int32_t Extent(int32_t from, int32_t to) {
  // The difference is taken in 64 bits because two 32-bit edges can lie further apart than 32 bits
  // hold. From 9 to 5 gives 0, and the full 32-bit span is cut to the largest int32_t.
  const int64_t extent = int64_t{to} - from;
  return static_cast<int32_t>(std::clamp<int64_t>(extent, 0, std::numeric_limits<int32_t>::max()));
}

// The common way to the engine for fills, screen copies and restored rows. A null source means
// that only the brush and the destination take part; outside 256-colour mode the call does
// nothing.
void Blit(VesaDisplay& d, const MemoryBitmap* source, const PnRect& rect, int32_t source_x,
          int32_t source_y, uint8_t index) {
  if (!d.drawing()) return;
  d.draw.BlitArea(source, rect.left, rect.top, Extent(rect.left, rect.right),
                  Extent(rect.top, rect.bottom), nullptr, source_x, source_y, BlitRop(index));
}

void Mode(void* context, uint8_t colour_index, uint16_t width, uint16_t height) {
  VesaDisplay& d = Of(context);
  d.screen.SetDisplayMode(colour_index, width, height);
  // The pointer is reset only after the screen has taken the new mode, since it works on that
  // screen.
  d.pointer.ScreenReset();
}

// Outside 256-colour mode nothing is drawn, and a brush is taken as built so that its order's
// fields are still read.
bool Brush(void* context, const PnBrush& brush) {
  VesaDisplay& d = Of(context);
  return !d.drawing() || d.brushes.Take(brush, d.patterns);
}

void PatBlt(void* context, const PnRect& rect, PnRop rop) {
  Blit(Of(context), nullptr, rect, 0, 0, rop.index);
}

void ScrBlt(void* context, const PnRect& rect, int32_t source_x, int32_t source_y, PnRop rop) {
  Blit(Of(context), &kScreenSource, rect, source_x, source_y, rop.index);
}

void SetClip(void* context, const PnRect* rects, uint16_t count) {
  Of(context).SetClip(rects, count);
}

void FillsBegin(void* context) {
  VesaDisplay& d = Of(context);
  // GlyphRun stored these rectangles unlinked; the chain is built here, just before use. With no
  // kept list the region in force is left alone.
  const uint32_t n = std::min(d.glyph_clip_count, kMaxGlyphClipRects);
  if (n == 0) return;
  for (uint32_t i = 0; i < n; ++i)
    d.glyph_clip[i].next = i + 1 < n ? &d.glyph_clip[i + 1] : nullptr;
  d.draw.SetClipRegion(d.glyph_clip);
}

// A solid fill that leaves the brush as it was.
void SolidFill(VesaDisplay& d, const PnRect& rect, uint8_t colour) {
  // The fill draws through the current brush, so colour and pattern are remembered, replaced for
  // one blit and put back. The pattern is selected last, so that it is the brush in force again if
  // there was one.
  const uint8_t solid = d.draw.solid_colour();
  const uint8_t* pattern = d.draw.pattern();
  d.draw.SelectSolidColour(colour);
  Blit(d, nullptr, rect, 0, 0, 0xF0);
  d.draw.SelectSolidColour(solid);
  if (pattern != nullptr) d.draw.SelectPattern(pattern);
}

// A box in the text colour.
void Fill(void* context, const PnRect& rect) {
  VesaDisplay& d = Of(context);
  SolidFill(d, rect, d.text_colour);
}

void FillsEnd(void* context) {
  VesaDisplay& d = Of(context);
  // Only the region FillsBegin installed is removed; one set by another order stays. Zeroing the
  // count makes the kept list serve a single batch of fills.
  if (d.draw.clip_region() == d.glyph_clip) d.draw.SetClipRegion(nullptr);
  d.glyph_clip_count = 0;
}

// What a glyph run draws with: the clip region, the one-bit colours, solid fills and one-bit
// bitmaps in place. A run that ends, or is abandoned while suspended, leaves no clip region.
class GlyphDrawing final : public GlyphCanvas {
 public:
  explicit GlyphDrawing(VesaDisplay& d) : d_(d) {}
  ~GlyphDrawing() override { d_.SetClip(nullptr, 0); }
  // A copy's destructor would drop the clip region while the first object was still drawing
  // through it.
  GlyphDrawing(const GlyphDrawing&) = delete;
  GlyphDrawing& operator=(const GlyphDrawing&) = delete;

  void SetClip(const PnRect* rects, uint16_t count) override { d_.SetClip(rects, count); }
  // The two interfaces take the colours in opposite order: zero first here, one first in the
  // engine. Swapping them would exchange text and background.
  void SetOneBitColours(uint8_t zero, uint8_t one) override { d_.draw.SetOneBitColours(one, zero); }
  void Fill(const PnRect& rect, uint8_t colour) override { SolidFill(d_, rect, colour); }
  void OneBit(const uint8_t* bits, uint16_t width, uint16_t height, uint32_t source_x,
              uint32_t source_y, const PnRect& rect, bool opaque) override {
    if (!d_.drawing()) return;
    // MemoryBitmap holds a writable pointer, hence the cast. The glyph bits go in BlitArea's
    // second bitmap argument, whereas the 8-bit bitmap in RestoreDraw goes in the first.
    const MemoryBitmap source{0, width, height, 1, 1, const_cast<uint8_t*>(bits)};
    d_.draw.BlitArea(nullptr, rect.left, rect.top, Extent(rect.left, rect.right),
                     Extent(rect.top, rect.bottom), &source, static_cast<int32_t>(source_x),
                     static_cast<int32_t>(source_y),
                     BlitRop(opaque ? kPnRopSourceCopy : kRopOneBitTransparent));
  }

 private:
  VesaDisplay& d_;
};

// A glyph run; the rectangle fills that follow take its text colour and its clip list.
PnTask GlyphRun(PnDecoder& decoder, VesaDisplay& d, uint8_t code) {
  GlyphDrawing canvas(d);
  // The lines below run only when the run completes; if the task is abandoned here, the earlier
  // text colour and clip list stay, and the canvas destructor still drops the region.
  co_await d.glyphs.Run(decoder, code, canvas, d.glyph_store);
  d.text_colour = d.glyphs.text_colour();
  d.glyph_clip_count = d.glyphs.kept_clip_count();
  for (uint32_t i = 0; i < d.glyph_clip_count; ++i) {
    const PnRect& r = d.glyphs.kept_clip()[i];
    // The rectangles are copied with no link, so the kept list does not depend on the reader's
    // storage; FillsBegin links them.
    d.glyph_clip[i] = {r.left, r.top, r.right, r.bottom, nullptr};
  }
}

// This is no coroutine itself but hands on GlyphRun's task. The order code matters to the painter:
// for ORD_TEXT glyphs may reach outside the box, for the other two they are cut to it.
PnTask Text(PnDecoder& decoder, void* context) {
  return GlyphRun(decoder, Of(context), ORD_TEXT);
}
PnTask TextBoxed(PnDecoder& decoder, void* context) {
  return GlyphRun(decoder, Of(context), ORD_TEXT_BOXED);
}
PnTask TextClipped(PnDecoder& decoder, void* context) {
  return GlyphRun(decoder, Of(context), ORD_TEXT_CLIPPED);
}

// The three bitmap orders share one BitmapOrders object, which holds the state of the order under
// way, so one must end before the next starts.
PnTask Bitmap(PnDecoder& decoder, void* context) {
  return Of(context).bitmaps.Read(decoder, ORD_BITMAP);
}
PnTask BitmapPart(PnDecoder& decoder, void* context) {
  return Of(context).bitmaps.Read(decoder, ORD_BITMAP_PART);
}
PnTask BitmapList(PnDecoder& decoder, void* context) {
  return Of(context).bitmaps.Read(decoder, ORD_BITMAP_LIST);
}

PnTask Palette(PnDecoder& decoder, void* context) {
  VesaDisplay& d = Of(context);
  co_await ReadPaletteOrder(decoder, d.palette, d.screen, d.palette_cache);
}

PnTask Pointer(PnDecoder& decoder, void* context) {
  VesaDisplay& d = Of(context);
  co_await ReadPointerOrder(decoder, d.pointer, d.palette_cache);
}

PnTask Lines(PnDecoder& decoder, void* context) {
  co_await Of(context).lines.Lines(decoder);
}

PnTask LinesShort(PnDecoder& decoder, void* context) {
  co_await Of(context).lines.LinesShort(decoder);
}

// The pointer hooks the strokes and blits take: the given ones, else the display's own pointer.
PointerHooks ChosenHooks(const PointerHooks& given, SoftPointer* own) {
  // The hooks are taken as a set, decided by exclude alone; a given unexclude without an exclude
  // is ignored.
  return given.exclude != nullptr ? given : SoftPointerHooks(own);
}

// Save and restore: rows read off the screen into the work buffer, and drawn back as a memory
// bitmap with source copy.
void SaveRead(void* context, int32_t x, int32_t y, uint16_t width, uint16_t rows, uint8_t* out) {
  // Outside 256-colour mode the buffer is left as it was.
  VesaDisplay& d = Of(context);
  if (d.drawing()) d.ReadScreen(x, y, width, rows, out);
}

void RestoreDraw(void* context, const uint8_t* pixels, int32_t x, int32_t y, uint16_t width,
                 uint16_t rows) {
  VesaDisplay& d = Of(context);
  // Rows lie width bytes apart with 8 bits a pixel, the layout ReadScreen writes.
  MemoryBitmap bitmap{0, width, rows, 1, 8, const_cast<uint8_t*>(pixels)};
  Blit(d, &bitmap, {x, y, x + width, y + rows}, 0, 0, kPnRopSourceCopy);
}

PnTask SaveBits(PnDecoder& decoder, void* context) {
  co_await ReadSaveBits(decoder, &Of(context).save_restore);
}

PnTask RestoreBits(PnDecoder& decoder, void* context) {
  co_await ReadRestoreBits(decoder, &Of(context).save_restore);
}

}  // namespace

// The mode hooks reach brushes through this, so they must not run before construction is complete.
// BitmapOrders merely stores the address of its canvas, which may therefore be constructed later.
// The engine, strokes, glyph runs, bitmap orders and save and restore all share work_buffer, so
// nothing left in it by one order can be relied on in the next.
VesaDisplay::VesaDisplay(uint8_t* bios_buffer, const VntMouse* mouse, const VntClib* clib,
                         uint8_t* work_buffer, PointerHooks pointer_hooks)
    : screen(bios_buffer, mouse,
             {[](void* c) { Of(c).brushes.Make(); }, [](void* c) { Of(c).brushes.Free(); }, this}),
      pointer(&screen),
      draw(screen, clib, work_buffer, ChosenHooks(pointer_hooks, &pointer)),
      brushes(draw),
      lines(&screen, &draw, ChosenHooks(pointer_hooks, &pointer)),
      glyphs(work_buffer),
      bitmaps(work_buffer, bitmap_rows_, nullptr, &bitmap_canvas_),
      bitmap_canvas_(draw) {
  static_assert(kGlyphWorkBytes <= kWorkBufferSize);
  lines.SetWorkBuffer(work_buffer);
  save_restore.drawing = {this, SaveRead, RestoreDraw};
  save_restore.work = work_buffer;
  PnHandlers& h = handlers_;
  h.context = this;
  h.mode = Mode;
  h.brush = Brush;
  h.pat_blt = PatBlt;
  h.scr_blt = ScrBlt;
  // Inside the constructor the plain name would find the member function, so the handler needs its
  // namespace.
  h.set_clip = vesa256::SetClip;
  h.fills_begin = FillsBegin;
  h.fill = Fill;
  h.fills_end = FillsEnd;
  h.palette = Palette;
  h.pointer = Pointer;
  h.text = Text;
  h.text_boxed = TextBoxed;
  h.text_clipped = TextClipped;
  h.lines = Lines;
  h.lines_short = LinesShort;
  h.bitmap = Bitmap;
  h.bitmap_part = BitmapPart;
  h.bitmap_list = BitmapList;
  h.save_bits = SaveBits;
  h.restore_bits = RestoreBits;
}

VesaDisplay::~VesaDisplay() {
  // The members are still alive in the destructor body, so the engine can let go of the region and
  // its clib can free the block.
  SetClip(nullptr, 0);
}

void VesaDisplay::SetClip(const PnRect* rects, uint16_t count) {
  // The engine's region may point into clip_block_, so it is detached before the block is freed. A
  // count of 0 stops there and leaves no clip region at all.
  draw.SetClipRegion(nullptr);
  if (clip_block_ != nullptr) draw.clib()->ClibFree(clip_block_);
  clip_block_ = nullptr;
  if (count == 0) return;
  clip_block_ = static_cast<ClipRect*>(draw.clib()->ClibMallocFar(sizeof(ClipRect) * count));
  if (clip_block_ == nullptr) {
    // When memory runs out drawing is suppressed; leaving the region null would let it run
    // unclipped.
    draw.SetClipRegion(&kNothing);
    return;
  }
  for (uint16_t i = 0; i < count; ++i) {
    // The caller's rectangles are copied into one block and chained inside it: three give 0 to 1
    // to 2 to null. A single free releases them all, and the caller's array need not outlive the
    // call.
    clip_block_[i] = {rects[i].left, rects[i].top, rects[i].right, rects[i].bottom,
                      i + 1 < count ? &clip_block_[i + 1] : nullptr};
  }
  draw.SetClipRegion(clip_block_);
}

// BitmapCache is both the palette cache and the pattern store, so one object serves all four
// users; they must be switched together or they would name entries in different caches.
void VesaDisplay::UseCache(BitmapCache* cache) {
  palette_cache = cache;
  patterns = cache;
  save_restore.cache = cache;
  bitmaps.set_cache(cache);
}

void VesaDisplay::ReadScreen(int32_t x, int32_t y, uint16_t width, uint16_t rows, uint8_t* out) {
  const PnRect area{x, y, x + width, y + rows};
  const PointerHooks& hooks = draw.pointer_hooks();
  // A pointer drawn into screen memory would be saved with the picture, so it is taken off the
  // area first. It is put back only if exclude reported hiding it.
  const bool hidden = hooks.exclude != nullptr && hooks.exclude(hooks.context, area);
  for (uint16_t r = 0; r < rows; ++r) {
    // Rows are packed without padding: at width 640, row 3 starts at byte 1920. Widening r first
    // keeps the product from overflowing int.
    screen.ClippedCopySpan(out + uint32_t{r} * width, x, y + r, width, SpanDirection::kFromScreen);
  }
  if (hidden && hooks.unexclude != nullptr) hooks.unexclude(hooks.context);
}

}  // namespace vesa256
