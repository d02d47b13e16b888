// The 16-colour driver's handler table and channel input.
#include "vga16/handlers.h"

#include <algorithm>

#include "engine/vntmouse.h"

namespace vga16 {
namespace {

// The context must be the VgaDisplay that the constructor put in the handler table; the cast
// cannot check it.
VgaDisplay& Of(void* context) {
  return *static_cast<VgaDisplay*>(context);
}

// Only the size matters here; the colour index is ignored.
void Mode(void* context, uint8_t /*colour_index*/, uint16_t width, uint16_t height) {
  Of(context).SetMode(width, height);
}

bool TakeBrush(void* context, const PnBrush& brush) {
  return Of(context).brushes.Take(brush);
}

// A pattern fill, or a copy from the screen at (source_x, source_y), through the clip region.
void Blt(VgaDisplay& d, const PnRect& rect, const BltSource& source, PnRop rop) {
  // Uses the brush chosen by the last brush field and the list set by SetClip. That list is
  // separate from the one a glyph run leaves for the fills.
  PlanarBlt(d.planar(), rect, source, &d.brushes.current(), rop.index, d.clip, d.clip_count);
}

void PatBlt(void* context, const PnRect& rect, PnRop rop) {
  Blt(Of(context), rect, BltSource{}, rop);
}

void ScrBlt(void* context, const PnRect& rect, int32_t source_x, int32_t source_y, PnRop rop) {
  BltSource screen;
  screen.kind = BltSourceKind::kScreen;
  screen.x = source_x;
  screen.y = source_y;
  Blt(Of(context), rect, screen, rop);
}

void SetClip(void* context, const PnRect* rects, uint16_t count) {
  VgaDisplay& d = Of(context);
  // Rectangles beyond kPnMaxClipRects are dropped and the first ones kept, so the copy stays
  // inside the array. A count of 0 leaves the list empty.
  d.clip_count = std::min<uint16_t>(count, kPnMaxClipRects);
  std::copy_n(rects, d.clip_count, d.clip);
}

// The palette is fixed in 16 colours: the order ends at once, and any bytes a server sends
// with it are read as order codes.
PnTask Palette(PnDecoder& /*decoder*/, void* /*context*/) {
  // The bare co_return is what makes this a coroutine: it yields a task that finishes without
  // reading the decoder.
  co_return;
}

PnTask SaveBits(PnDecoder& decoder, void* context) {
  return Of(context).save_restore.Save(decoder);
}

PnTask RestoreBits(PnDecoder& decoder, void* context) {
  return Of(context).save_restore.Restore(decoder);
}

}  // namespace

// The order bodies of the drawing code, each over the display's part that reads it.
struct VgaDisplay::Bodies {
  // Nested in VgaDisplay, these functions may use its private members, which the free functions
  // above may not. The three bitmap orders share one reader and differ only in the code passed.
  static PnTask Bitmap(PnDecoder& decoder, void* context) {
    return Of(context).bitmaps_.Read(decoder, ORD_BITMAP);
  }
  static PnTask BitmapPart(PnDecoder& decoder, void* context) {
    return Of(context).bitmaps_.Read(decoder, ORD_BITMAP_PART);
  }
  static PnTask BitmapList(PnDecoder& decoder, void* context) {
    return Of(context).bitmaps_.Read(decoder, ORD_BITMAP_LIST);
  }
  static PnTask PointerShape(PnDecoder& decoder, void* context) {
    return Of(context).pointer_shape_.Read(decoder);
  }
  static PnTask Lines(PnDecoder& decoder, void* context) {
    co_await Of(context).lines_.Lines(decoder);
  }
  static PnTask LinesShort(PnDecoder& decoder, void* context) {
    co_await Of(context).lines_.LinesShort(decoder);
  }
  // A glyph run; the rectangle fills that follow take its glyph colour and its clip list.
  static PnTask GlyphRun(PnDecoder& decoder, VgaDisplay& d, uint8_t code) {
    // The task holds the display by reference, so the display must outlive it.
    co_await d.glyphs_.Run(decoder, code);
    // Read only after the run has ended, when the reader holds its colours. Background 1 and glyph
    // colour 7 are kept as 0x17.
    d.glyph_colours = d.glyphs_.colours();
  }
  static PnTask Text(PnDecoder& decoder, void* context) {
    return GlyphRun(decoder, Of(context), ORD_TEXT);
  }
  static PnTask TextBoxed(PnDecoder& decoder, void* context) {
    return GlyphRun(decoder, Of(context), ORD_TEXT_BOXED);
  }
  static PnTask TextClipped(PnDecoder& decoder, void* context) {
    return GlyphRun(decoder, Of(context), ORD_TEXT_CLIPPED);
  }
  static void Fill(void* context, const PnRect& rect) {
    Of(context).glyphs_.Fill(rect, Of(context).glyph_colours);
  }
  // Drops only the clip list; the glyph colour stays for later fills.
  static void FillsEnd(void* context) { Of(context).glyphs_.FillsEnd(); }
};

// Both decoders are given the address of the handler table before it is filled, so the body must
// set the entries before any input arrives.
VgaDisplay::VgaDisplay(const VntMouse* mouse, const SvgaModeCall& svga, uint8_t* bios_buffer)
    : save_restore(&geometry_),
      low_(&handlers_, PnCodes::kLow, true),
      high_(&handlers_, PnCodes::kHigh, true),
      mouse_(mouse),
      svga_(svga),
      bios_buffer_(bios_buffer) {
  PnHandlers& h = handlers_;
  // The table points back at this object, so the display must stay at its address for as long as
  // the handlers are in use.
  h.context = this;
  h.mode = Mode;
  h.brush = TakeBrush;
  h.pat_blt = PatBlt;
  h.scr_blt = ScrBlt;
  h.set_clip = vga16::SetClip;
  h.palette = Palette;
  h.save_bits = SaveBits;
  h.restore_bits = RestoreBits;
  h.bitmap = Bodies::Bitmap;
  h.bitmap_part = Bodies::BitmapPart;
  h.bitmap_list = Bodies::BitmapList;
  h.pointer = Bodies::PointerShape;
  h.lines = Bodies::Lines;
  h.lines_short = Bodies::LinesShort;
  h.text = Bodies::Text;
  h.text_boxed = Bodies::TextBoxed;
  h.text_clipped = Bodies::TextClipped;
  h.fill = Bodies::Fill;
  h.fills_end = Bodies::FillsEnd;
  lines_.SetWorkBuffer(line_work_);
}

void VgaDisplay::UseStore(OrderStore* store) {
  // Save and restore holds its own copy of the pointer, so both must change together. The glyph
  // code looks through a pointer to the driver's store instead, and sees a change at its next
  // call.
  save_restore.store = store;
  store_ = store;
}

void VgaDisplay::UsePointer(const PointerExclusion& pointer) {
  // Two copies again, to be kept equal. A change in the middle of a glyph run would take the
  // pointer off through one set of hooks and put it back through another.
  save_restore.pointer = pointer;
  planar_.pointer = pointer;
}

// Returns the drawing state to its start for a new session. The mode's geometry, the store and the
// pointer hooks are left as they are.
void VgaDisplay::Open() {
  low_.Open();
  high_.Open();
  glyph_colours = 0;
  bitmap_colours = 0;
  lines_.Open();
  brushes.Clear();
  pointer_shape_.Clear();
  // Only the count is cleared; the old rectangles stay in the array but are no longer used.
  clip_count = 0;
  glyphs_.Open();
}

Status VgaDisplay::ChannelInput(const uint8_t* data, uint16_t length) {
  return PnInputSplit(low_, high_, data, length);
}

// Touches only the two decoders: brushes, colours and the clip list survive, unlike in Open.
void VgaDisplay::Reset() {
  low_.Reset();
  high_.Reset();
}

uint8_t VgaDisplay::pending_code() const {
  // The low decoder's code wins when both have one pending; 0 means that neither has.
  return low_.pending_code() != 0 ? low_.pending_code() : high_.pending_code();
}

void VgaDisplay::SetMode(uint16_t width, uint16_t height) {
  // The geometry that comes back, not the size asked for, drives everything below.
  geometry_ = SetVideoMode(width, height, svga_, bios_buffer_);
  // The planar engine holds a copy and must be updated here, whereas save_restore was given the
  // address of geometry_ and needs nothing.
  planar_.geometry = geometry_;
  // The mouse is optional. Its extent is set before the mode change is finished with the same
  // geometry.
  if (mouse_ != nullptr) mouse_->MouseSetExtent(geometry_.width, geometry_.height);
  FinishModeSet(geometry_, mouse_, pointer);
}

}  // namespace vga16
