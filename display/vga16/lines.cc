#include "vga16/lines.h"

#include <new>

namespace vga16 {
namespace {

VgaLines* Of(void* context) {
  return static_cast<VgaLines*>(context);
}

StripKind KindOf(uint8_t engine_kind) {
  switch (engine_kind) {
    case pnlines::kStripHorizontal:
      return StripKind::kHorizontal;
    case pnlines::kStripVertical:
      return StripKind::kVertical;
    case pnlines::kStripDiagonalX:
      return StripKind::kDiagonalShallow;
    default:
      return StripKind::kDiagonalSteep;
  }
}

// Larger than any screen: the clip of an order without a box, which the engine cuts to the
// screen.
constexpr PnRect kUnbounded{-0x8000, -0x8000, 0x8000, 0x8000};

}  // namespace

// The pen line's pixels gathered into runs along the major axis and the runs into strips: a run
// that starts where the strip before it leads on joins the batch, any other starts a new one (so
// a steep line whose columns step left draws each run as a strip of its own).
class PenStrips {
 public:
  PenStrips(VgaLines* lines, bool y_major, bool up) : lines_(lines), y_major_(y_major), up_(up) {}
  ~PenStrips() {
    EndRun();
    Flush();
  }
  PenStrips(const PenStrips&) = delete;
  PenStrips& operator=(const PenStrips&) = delete;

  void Pixel(int32_t x, int32_t y) {
    const bool continues = run_ > 0 && (y_major_ ? x == run_x_ && y == run_y_ + run_
                                                 : y == run_y_ && x == run_x_ + run_);
    if (continues) {
      ++run_;
      return;
    }
    EndRun();
    run_x_ = x;
    run_y_ = y;
    run_ = 1;
  }

 private:
  void EndRun() {
    if (run_ == 0) return;
    if (count_ > 0 && (run_x_ != next_x_ || run_y_ != next_y_)) Flush();
    if (count_ == 0) {
      x_ = next_x_ = run_x_;
      y_ = next_y_ = run_y_;
    }
    lengths_[count_++] = run_;
    pnlines::StripEnd(y_major_ ? pnlines::kStripVertical : pnlines::kStripHorizontal, up_, run_,
                      &next_x_, &next_y_);
    if (count_ == pnlines::kStripsPerBatch) Flush();
    run_ = 0;
  }
  void Flush() {
    if (count_ == 0) return;
    lines_->Draw(y_major_ ? StripKind::kVertical : StripKind::kHorizontal, up_, x_, y_, lengths_,
                 count_);
    count_ = 0;
  }

  VgaLines* lines_;
  bool y_major_;
  bool up_;
  int32_t run_x_ = 0, run_y_ = 0, run_ = 0;
  int32_t x_ = 0, y_ = 0, next_x_ = 0, next_y_ = 0;
  uint32_t count_ = 0;
  int32_t lengths_[pnlines::kStripsPerBatch] = {};
};

VgaLines::VgaLines(Planar* engine) : engine_(engine) {
  target_.context = this;
  target_.drawer.context = this;
  target_.drawer.segment = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Of(c)->Segment(x0, y0, x1, y1);
  };
  target_.drawer.strips = [](void* c, const pnlines::StripBatch& batch) {
    Of(c)->Draw(KindOf(batch.kind), batch.up, batch.x, batch.y, batch.strips, batch.count);
  };
  // Styled strips go to the dashed drawers, which walk the style's elements (a bit pattern's
  // runs of equal bits among them) as they draw.
  target_.drawer.styled = [](void* c, const pnlines::StripBatch& batch,
                             pnlines::StyleState& style) {
    StripStyle walk;
    walk.entries = style.elements;
    walk.count = style.count;
    walk.current = style.element;
    walk.left = style.left;
    walk.drawn = style.mask == 0;
    const StripKind kind = batch.kind == pnlines::kStripVertical ? StripKind::kDashedVertical
                                                                 : StripKind::kDashedHorizontal;
    Of(c)->Draw(kind, batch.up, batch.x, batch.y, batch.strips, batch.count, &walk);
    style.element = walk.current;
    style.left = walk.left;
    style.mask = walk.drawn ? 0 : ~0u;
  };
  target_.set_box = [](void* c, const PnRect& box) {
    Of(c)->clip_ = box;
    Of(c)->boxed_ = true;
    return true;
  };
  target_.clear_box = [](void* c) { Of(c)->boxed_ = false; };
  target_.exclude = [](void* c, const PnRect& area) {
    const PointerExclusion& pointer = Of(c)->engine_->pointer;
    if (pointer.exclude) pointer.exclude(pointer.context, area);
  };
  target_.unexclude = [](void* c) {
    const PointerExclusion& pointer = Of(c)->engine_->pointer;
    if (pointer.unexclude) pointer.unexclude(pointer.context);
  };
}

pnlines::LinesWork& VgaLines::Work() {
  // The other orders use the buffer in between: each line order starts its scratch afresh.
  return *new (work_buffer_) pnlines::LinesWork;
}

PnTask VgaLines::Lines(PnDecoder& decoder) {
  co_await pnlines::ReadLinesOrder(decoder, memory_, Work(), target_);
}

PnTask VgaLines::LinesShort(PnDecoder& decoder) {
  co_await pnlines::ReadLinesShortOrder(decoder, memory_, Work(), target_);
}

void VgaLines::Draw(StripKind kind, bool up, int32_t x, int32_t y, const int32_t* lengths,
                    uint32_t count, StripStyle* style) {
  const uint8_t pen = memory_.pen16 >> 4, mix = memory_.pen16 & 0x0F;
  const MixEntry& entry = MixTable[mix];
  const PnRect& clip = boxed_ ? clip_ : kUnbounded;
  if (entry.invert_first) {
    StripRecord first;
    first.x = x;
    first.y = y;
    first.up = up;
    if (style) first.style = *style;
    PlanarStrips(*engine_, first, kind, lengths, count, 0x0F, kFunctionXor, clip);
  }
  StripRecord record;
  record.x = x;
  record.y = y;
  record.up = up;
  if (style) record.style = *style;
  PlanarStrips(*engine_, record, kind, lengths, count, MixColourFor(mix, pen), entry.function,
               clip);
  if (style) *style = record.style;
}

void VgaLines::Segment(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  // A shallow line walks right; its rows step up when it falls to the left.
  const bool up = dx >= dy && (x1 - x0 > 0) != (y1 - y0 > 0) && y1 != y0;
  PenStrips strips(this, dx < dy, up);
  pnlines::WalkPenLine(x0, y0, x1, y1, [&strips](int32_t x, int32_t y) { strips.Pixel(x, y); });
}

}  // namespace vga16
