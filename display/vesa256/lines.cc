#include "vesa256/lines.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vesa256 {
namespace {

static_assert(kWorkBufferSize >= pnlines::kLinesWorkBytes);

using pnlines::StripBatch;
using pnlines::StripEnd;

LinePainter* Painter(void* context) {
  return static_cast<LinePainter*>(context);
}

// A strip of `length` pixels of `kind` from (x, y): the pen line to the pixel `length` steps
// further paints exactly the strip.
void PaintStrip(LinePainter* p, uint8_t kind, bool up, int32_t x, int32_t y, int32_t length) {
  if (length <= 0) return;
  const int32_t along = up ? -length : length;
  p->PenMoveTo(x, y);
  switch (kind) {
    case pnlines::kStripHorizontal:
      p->PenLineTo(x + length, y);
      break;
    case pnlines::kStripVertical:
      p->PenLineTo(x, y + along);
      break;
    default:
      p->PenLineTo(x + length, y + along);
      break;
  }
}

}  // namespace

uint8_t MixColour(uint8_t mix, uint8_t screen, uint8_t pen) {
  // Code c (16 sent as 0) is the table c - 1 of the four cases of pen and screen bits: bit 0 for
  // neither, bit 1 screen only, bit 2 pen only, bit 3 both.
  const unsigned table = ((mix & 15) == 0 ? 16u : (mix & 15u)) - 1u;
  const unsigned d = screen, p = pen;
  unsigned r = 0;
  if (table & 1) r |= ~p & ~d;
  if (table & 2) r |= ~p & d;
  if (table & 4) r |= p & ~d;
  if (table & 8) r |= p & d;
  return static_cast<uint8_t>(r);
}

LinePainter::LinePainter(VesaScreen* screen, DrawContext* draw, PointerHooks pointer)
    : screen_(screen), draw_(draw), pointer_(pointer) {
  target_.context = this;
  target_.drawer.context = this;
  target_.drawer.segment = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Painter(c)->PenMoveTo(x0, y0);
    Painter(c)->PenLineTo(x1, y1);
  };
  target_.drawer.strips = [](void* c, const StripBatch& batch) {
    int32_t x = batch.x, y = batch.y;
    for (uint32_t i = 0; i < batch.count; ++i) {
      PaintStrip(Painter(c), batch.kind, batch.up, x, y, batch.strips[i]);
      StripEnd(batch.kind, batch.up, batch.strips[i], &x, &y);
    }
  };
  target_.drawer.dash = [](void* c, uint8_t kind, bool up, int32_t x, int32_t y, int32_t length) {
    PaintStrip(Painter(c), kind, up, x, y, length);
  };
  target_.pen = [](void* c, uint8_t mix_byte, uint8_t colour) {
    Painter(c)->mix_ = mix_byte & 15;
    Painter(c)->colour_ = colour;
  };
  // The box is a one-rectangle region of the painter's own, so it is always there to install.
  target_.set_box = [](void* c, const PnRect& box) {
    LinePainter* p = Painter(c);
    p->box_ = {box.left, box.top, box.right, box.bottom, nullptr};
    p->boxed_ = true;
    if (p->draw_) p->draw_->SetClipRegion(&p->box_);
    return true;
  };
  target_.clear_box = [](void* c) {
    LinePainter* p = Painter(c);
    p->boxed_ = false;
    if (p->draw_) p->draw_->SetClipRegion(nullptr);
  };
  target_.exclude = [](void* c, const PnRect& area) {
    LinePainter* p = Painter(c);
    p->pointer_off_ = p->pointer_.exclude && p->pointer_.exclude(p->pointer_.context, area);
  };
  target_.unexclude = [](void* c) {
    LinePainter* p = Painter(c);
    if (p->pointer_off_ && p->pointer_.unexclude) p->pointer_.unexclude(p->pointer_.context);
    p->pointer_off_ = false;
  };
}

pnlines::LinesWork& LinePainter::Work() {
  // The other orders use the buffer in between: each line order starts its scratch afresh.
  return *new (work_buffer_) pnlines::LinesWork;
}

PnTask LinePainter::Lines(PnDecoder& decoder) {
  co_await pnlines::ReadLinesOrder(decoder, memory_, Work(), target_);
}

PnTask LinePainter::LinesShort(PnDecoder& decoder) {
  co_await pnlines::ReadLinesShortOrder(decoder, memory_, Work(), target_);
}

const ClipRect* LinePainter::ClipList() const {
  if (boxed_) return &box_;
  return draw_ ? draw_->clip_region() : nullptr;
}

void LinePainter::PenMoveTo(int32_t x, int32_t y) {
  pen_x_ = x;
  pen_y_ = y;
}

void LinePainter::PenLineTo(int32_t x1, int32_t y1) {
  const int32_t x0 = pen_x_, y0 = pen_y_;
  PenMoveTo(x1, y1);
  if (x0 == x1 && y0 == y1) return;
  if (screen_->colour_index() != kColours256) return;
  const ClipRect* list = ClipList();
  if (list == nullptr) {
    Walk(x0, y0, x1, y1, ClipRect{0, 0, screen_->width(), screen_->height(), nullptr});
    return;
  }
  for (const ClipRect* r = list; r != nullptr; r = r->next) Walk(x0, y0, x1, y1, *r);
}

// The pen line once, writing only the pixels inside `clip` and the screen.
void LinePainter::Walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const ClipRect& clip) {
  const int32_t left = std::max(clip.left, 0), top = std::max(clip.top, 0);
  const int32_t right = std::min<int32_t>(clip.right, screen_->width());
  const int32_t bottom = std::min<int32_t>(clip.bottom, screen_->height());
  if (left >= right || top >= bottom) return;
  if (std::max(x0, x1) < left || std::min(x0, x1) >= right || std::max(y0, y1) < top ||
      std::min(y0, y1) >= bottom) {
    return;
  }

  pnlines::WalkPenLine(x0, y0, x1, y1, [&](int32_t x, int32_t y) {
    if (x >= left && x < right && y >= top && y < bottom) WritePixel(x, y, colour_);
  });
}

void LinePainter::WritePixel(int32_t x, int32_t y, uint8_t colour) {
  if (mix_ == kMixScreen) return;
  const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
  uint8_t pixel = 0;
  if (mix_ != kMixPen) screen_->CopySpan(&pixel, ux, uy, 1, SpanDirection::kFromScreen);
  screen_->FillSpan(ux, uy, 1, MixColour(mix_, pixel, colour));
}

}  // namespace vesa256
