// Glyph runs in 256 colours: the shared reader's runs drawn through a composing area or glyph
// by glyph.
#include "vesa256/glyphs.h"

#include <algorithm>
#include <cstring>

namespace vesa256 {

// One run's drawing: the composing area when the box fits it, else each glyph on its own.
class GlyphRuns::Painter final : public PnGlyphPainter {
 public:
  Painter(GlyphCanvas& canvas, uint8_t* area) : canvas_(canvas), area_(area) {}

  void BeginRun(const PnGlyphRun& run) override;
  void Rows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row,
            uint32_t rows) override;
  void EndRun() override;

 private:
  void ComposeRows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row,
                   uint32_t rows);

  GlyphCanvas& canvas_;
  uint8_t* area_;
  uint8_t code_ = 0;
  bool opaque_ = false;
  PnRect box_{};
  bool composing_ = false;
  int32_t area_left_ = 0;
  uint32_t area_stride_ = 0;
  uint32_t area_rows_ = 0;
};

// The painter lives in this coroutine's frame, so its state and the half-composed area carry over
// while the reader is suspended.
PnTask GlyphRuns::Run(PnDecoder& decoder, uint8_t code, GlyphCanvas& canvas, GlyphStore* store) {
  Painter painter(canvas, area_);
  co_await reader_.Run(decoder, code, painter, store);
}

void GlyphRuns::Painter::BeginRun(const PnGlyphRun& run) {
  code_ = run.code;
  opaque_ = run.opaque();
  box_ = run.box;
  const bool opaque = opaque_;
  // An empty list leaves the box as the clip region, as for the other two orders.
  if (run.clip_count > 0) {
    canvas_.SetClip(run.clip, run.clip_count);
  } else {
    canvas_.SetClip(&box_, 1);
  }
  // A 0 bit is ink and takes the text colour; a 1 bit is background. The composing area keeps the
  // same sense.
  canvas_.SetOneBitColours(run.text_colour, opaque ? run.back_colour : 255);
  area_left_ = box_.left & ~7;
  // The left edge goes down to a multiple of 8 and the width up to a multiple of 16. A box from 13
  // to 50 gives left 8, width 48 and a stride of 6 bytes.
  const uint32_t width = static_cast<uint32_t>(box_.right - area_left_ + 15) & ~15u;
  area_stride_ = width / 8;
  area_rows_ = static_cast<uint32_t>(box_.bottom - box_.top);
  // The product is taken in 64 bits so that a huge box cannot wrap round and seem to fit the area.
  composing_ = uint64_t{area_stride_} * area_rows_ <= kGlyphComposeMost;
  if (composing_) {
    // All ones is an area of pure background; ComposeRows only ever clears bits in it.
    std::memset(area_, 0xFF, area_stride_ * area_rows_);
  } else if (opaque) {
    // Without an area nothing else paints the background between the glyphs, so it goes down
    // before the first of them.
    canvas_.Fill(box_, run.back_colour);
  }
}

void GlyphRuns::Painter::EndRun() {
  if (composing_) {
    // The blit covers the widened area. Without a clip list the region is the box itself, which
    // cuts the widening off again, so the region must stay set until after this call.
    const PnRect area{area_left_, box_.top, area_left_ + static_cast<int32_t>(area_stride_ * 8),
                      box_.bottom};
    canvas_.OneBit(area_, static_cast<uint16_t>(area_stride_ * 8),
                   static_cast<uint16_t>(area_rows_), 0, 0, area, opaque_);
  }
  canvas_.SetClip(nullptr, 0);
}

void GlyphRuns::Painter::Rows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row,
                              uint32_t rows) {
  if (composing_) {
    ComposeRows(glyph, bits, first_row, rows);
    return;
  }
  // A glyph may arrive in several pieces; bits starts at row first_row, not at the glyph's top.
  const int32_t top = glyph.top + static_cast<int32_t>(first_row);
  PnRect rect{glyph.left, top, glyph.left + glyph.header.width, top + static_cast<int32_t>(rows)};
  uint32_t source_x = 0;
  uint32_t source_y = 0;
  if (code_ != ORD_TEXT) {
    // The boxed orders keep every glyph inside the box, as the composing area does.
    const PnRect cut{std::max(rect.left, box_.left), std::max(rect.top, box_.top),
                     std::min(rect.right, box_.right), std::min(rect.bottom, box_.bottom)};
    if (cut.left >= cut.right || cut.top >= cut.bottom) return;
    // What the cut removed at the left and top is skipped in the source too: a glyph at 10 in a
    // box starting at 13 is read from its column 3.
    source_x = static_cast<uint32_t>(cut.left - rect.left);
    source_y = static_cast<uint32_t>(cut.top - rect.top);
    rect = cut;
  }
  canvas_.OneBit(bits, glyph.header.width, static_cast<uint16_t>(rows), source_x, source_y, rect,
                 opaque_);
}

void GlyphRuns::Painter::ComposeRows(const PnPlacedGlyph& glyph, const uint8_t* bits,
                                     uint32_t first_row, uint32_t rows) {
  const uint32_t row_bytes = PnGlyphRowBytes(glyph.header.width);
  // Padding bits after the glyph's last column would turn into ink if they are 0, so the last byte
  // of each row is masked.
  const uint8_t last_mask = PnGlyphLastByteMask(glyph.header.width);
  // Columns of the area; the boxed orders leave out the widening beside the box.
  const int32_t x = glyph.left - area_left_;
  const bool boxed = code_ != ORD_TEXT;
  const int32_t low = boxed ? box_.left - area_left_ : 0;
  const int32_t high = boxed ? box_.right - area_left_ : static_cast<int32_t>(area_stride_ * 8);
  // Besides skipping a glyph wholly to the right, this keeps high - x positive for the unsigned
  // conversion in end.
  if (x >= high) return;
  // Only whole bytes left of low are skipped: x = -20 with low = 0 begins at byte 2, which covers
  // columns -4 to 3 and is trimmed by the column mask below.
  const uint32_t begin = x >= low ? 0 : static_cast<uint32_t>((low - x) / 8);
  const uint32_t end = std::min<uint32_t>(row_bytes, static_cast<uint32_t>((high - x + 7) / 8));
  for (uint32_t r = 0; r < rows; ++r) {
    // Signed 64-bit arithmetic leaves rows above the box negative, so they are skipped rather than
    // wrapped; later rows may still fall inside.
    const int64_t y = int64_t{glyph.top} + first_row + r - box_.top;
    if (y < 0 || y >= area_rows_) continue;
    uint8_t* row = area_ + static_cast<uint32_t>(y) * area_stride_;
    const uint8_t* source = bits + r * row_bytes;
    for (uint32_t i = begin; i < end; ++i) {
      uint8_t ink = static_cast<uint8_t>(~source[i]);
      if (i + 1 == row_bytes) ink &= last_mask;
      if (ink == 0) continue;
      const int32_t column = x + static_cast<int32_t>(8 * i);
      const int32_t byte = PnByteOfColumn(column);
      // A source byte usually straddles two area bytes. Column 13 lies in byte 1 with shift 5, so
      // 3 bits of ink go there and 5 into byte 2; with shift 0 the second part is empty.
      const int32_t shift = column - 8 * byte;
      const uint8_t parts[2] = {static_cast<uint8_t>(ink >> shift),
                                static_cast<uint8_t>((ink << (8 - shift)) & 0xFF)};
      for (int k = 0; k < 2; ++k) {
        // Clearing just the ink bits lets overlapping glyphs add up, as one glyph's background
        // never erases another's ink.
        const uint8_t mask = static_cast<uint8_t>(parts[k] & PnColumnMask(byte + k, low, high));
        // A non-zero mask lies within [low, high), inside the row.
        if (mask != 0) row[byte + k] &= static_cast<uint8_t>(~mask);
      }
    }
  }
}

}  // namespace vesa256
