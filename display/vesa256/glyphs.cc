// Glyph runs: the run's fields, the glyph items and their positions, glyph storage, and the
// drawing through a composing area or glyph by glyph.
#include "vesa256/glyphs.h"

#include <algorithm>
#include <cstring>

namespace vesa256 {
namespace {

// The pen's position keeps 12 bits of x and 11 bits of y.
constexpr int32_t kPenXMask = 0xFFF;
constexpr int32_t kPenYMask = 0x7FF;
// A box given as a step from the last box's right edge stays within these edges, so that a long
// chain of such boxes cannot overflow; boxes there are far off the screen.
constexpr int32_t kBoxEdgeMost = 0x7FFF;

int32_t FloorDiv8(int32_t v) {
  return v >= 0 ? v / 8 : -((7 - v) / 8);
}

// The bits of area byte `byte` whose columns lie in [low, high).
uint8_t ColumnMask(int32_t byte, int32_t low, int32_t high) {
  const int32_t lo = std::max(low - 8 * byte, 0);
  const int32_t hi = std::min(high - 8 * byte, 8);
  if (lo >= hi) return 0;
  return static_cast<uint8_t>((0xFFu >> lo) & (0xFFu << (8 - hi)));
}

// The bits of a row's last byte that belong to a glyph `width` pixels wide.
uint8_t LastByteMask(uint16_t width) {
  const uint32_t used = width % 8u;
  return used == 0 ? 0xFF : static_cast<uint8_t>(0xFFu << (8 - used));
}

uint64_t BitsOf(const PnGlyphHeader& h) {
  return uint64_t{h.height} * PnGlyphRowBytes(h.width);
}

}  // namespace

void GlyphRuns::Open() {
  *this = GlyphRuns(area_);
}

PnTask GlyphRuns::Run(PnDecoder& decoder, uint8_t code, GlyphCanvas& canvas, GlyphStore* store) {
  code_ = code;
  co_await decoder.Read(&flags_, 1);
  if ((flags_ & kPnRunKeepColours) == 0 && decoder.colour_index() == 1) {
    co_await decoder.Read(field_, 2);
    colour_text_ = field_[0];
    colour_back_ = field_[1];
  } else if ((flags_ & kPnRunKeepColours) == 0) {
    // 16-colour mode: one byte, the background in its high nibble and the text in its low one.
    // Nothing is drawn in that mode here; the byte is read so that the run stays in step.
    co_await decoder.Read(field_, 1);
    colour_text_ = field_[0] & 0x0F;
    colour_back_ = static_cast<uint8_t>(field_[0] >> 4);
  }
  if (PnRunHasPitch(flags_)) {
    co_await decoder.Read(field_, 2);
    pitch_ = static_cast<uint16_t>(field_[0] | (field_[1] << 8));
  }
  co_await ReadBox(decoder);
  clip_count_ = 0;
  if (code == ORD_TEXT_CLIPPED) co_await ReadClipList(decoder);

  BeginDrawing(canvas);
  first_glyph_ = true;
  bool last = false;
  while (!last) {
    co_await decoder.Read(field_, 1);
    const uint8_t bytes = PnGlyphItemBytes(field_[0]);
    if (bytes > 1) co_await decoder.Read(field_ + 1, bytes - 1u);
    PnGlyphItem item = PnDecodeGlyphItem(field_);
    if (item.sets_index) co_await decoder.Read(&item.index, 1);
    switch (item.form) {
      case PnGlyphItemForm::kSpace:
        StepPen(int32_t{item.spaces} * pitch_);
        break;
      case PnGlyphItemForm::kNone:
        last = item.last;
        break;
      default:
        if (item.form == PnGlyphItemForm::kIndexed || item.form == PnGlyphItemForm::kShort) {
          const uint16_t entry = index_table_[item.index];
          item.handle = entry & 0xFFF;
          item.kind = static_cast<uint8_t>((entry >> 12) & 3);
        } else if (item.sets_index && item.index < kGlyphIndexEntries) {
          // An index beyond the table names no entry: the glyph is drawn, the table stays.
          index_table_[item.index] = static_cast<uint16_t>(item.handle | (item.kind << 12));
        }
        last = item.last;
        co_await ReadPosition(decoder);
        co_await ReadGlyph(decoder, item, canvas, store);
        break;
    }
  }
  EndDrawing(canvas);
}

PnTask GlyphRuns::ReadBox(PnDecoder& decoder) {
  PnSize& less_one = decoder.box_size();
  int32_t left = 0;
  int32_t top = 0;
  if ((flags_ & kPnRunShortBox) != 0) {
    co_await decoder.Read(field_, 1);
    left = std::clamp(box_.right + static_cast<int8_t>(field_[0]), -kBoxEdgeMost, kBoxEdgeMost);
    top = box_.top;
  } else {
    co_await decoder.Read(field_, 3);
    const PnRunBoxHead head = PnDecodeRunBoxHead(field_);
    left = head.left;
    top = head.top;
    if (kPnRunBoxSizeBytes[head.type] > 0) {
      co_await decoder.Read(field_, kPnRunBoxSizeBytes[head.type]);
      PnApplyRunBoxSize(head.type, field_, &less_one);
    }
  }
  box_ = {left, top, left + less_one.width + 1, top + less_one.height + 1};
}

PnTask GlyphRuns::ReadClipList(PnDecoder& decoder) {
  co_await decoder.Read(field_, 1);
  const uint8_t count = field_[0];
  PnRect previous{};
  for (uint16_t i = 0; i < count; ++i) {
    co_await decoder.Read(field_, 1);
    co_await decoder.Read(field_ + 1, kPnClipRectBytes[field_[0] & 3] - 1u);
    previous = PnDecodeClipRect(field_, previous);
    clip_[i] = previous;
  }
  clip_count_ = count;
}

void GlyphRuns::StepPen(int32_t dx) {
  pen_x_ = (pen_x_ + dx) & kPenXMask;
}

void GlyphRuns::SetPen(int32_t x, int32_t y) {
  pen_x_ = x & kPenXMask;
  pen_y_ = y & kPenYMask;
}

PnTask GlyphRuns::ReadPosition(PnDecoder& decoder) {
  const bool first = first_glyph_;
  first_glyph_ = false;
  if (!first && (flags_ & (kPnRunFixedPitch | kPnRunAutoAdvance)) != 0) {
    // The pitch is not sent with automatic advance, which steps by the last glyph's advance.
    StepPen((flags_ & kPnRunAutoAdvance) != 0 ? last_advance_ : int32_t{pitch_});
    co_return;
  }
  const uint8_t mode = first ? static_cast<uint8_t>(flags_ >> kPnRunPositionShift) : 0;
  if (mode == 0) {
    co_await decoder.Read(field_, 1);
    if (PnGlyphPositionIsRelative(field_[0])) {
      StepPen(last_width_ + PnGlyphRelativeStep(field_[0]));
    } else {
      co_await decoder.Read(field_ + 1, 2);
      const PnPoint at = PnDecodeGlyphPosition(field_);
      SetPen(at.x, at.y);
      if (first) line_step_ = pen_y_ - line_y_;
    }
  } else {
    int32_t dx = 0;
    if (mode == 2) {
      co_await decoder.Read(field_, 1);
      dx = static_cast<int8_t>(field_[0]);
    }
    SetPen(line_x_ + dx, line_y_ + (mode == 3 ? line_step_ : 0));
  }
  if (first) {
    line_x_ = pen_x_;
    line_y_ = pen_y_;
  }
}

PnTask GlyphRuns::ReadGlyph(PnDecoder& decoder, PnGlyphItem item, GlyphCanvas& canvas,
                            GlyphStore* store) {
  Glyph glyph{};
  size_t size = 0;
  bool found = false;
  if (item.from_storage) {
    found = LoadEntry(store, item.kind, item.handle, &size);
    if (found) glyph.header = PnDecodeGlyphHeader(entry_);
    if (item.new_advance) {
      co_await decoder.Read(field_, 2);
      glyph.header.advance = static_cast<uint16_t>((field_[0] | (field_[1] << 8)) & 0x7FF);
      if (found) {
        PnEncodeGlyphHeader(glyph.header, entry_);
        StoreEntry(store, item.kind, item.handle, size);
      }
    }
  } else {
    std::memset(entry_, 0, kPnGlyphHeaderBytes);
    co_await decoder.Read(entry_,
                          item.new_advance ? kPnGlyphHeaderBytes : kPnGlyphHeaderBytes - 1u);
    glyph.header = PnDecodeGlyphHeader(entry_);
  }

  const PnGlyphHeader& h = glyph.header;
  glyph.left = pen_x_ + ((flags_ & kPnRunFixedPitch) != 0 ? 0 : h.x_offset);
  glyph.top = pen_y_ + h.y_offset;
  last_width_ = h.width;
  last_advance_ = (flags_ & kPnRunWidthAdvance) != 0 ? h.width + (h.wide ? 1 : 0) : h.advance;

  if (item.from_storage) {
    if (found) DrawRows(glyph, entry_ + kPnGlyphHeaderBytes, 0, h.height, canvas);
    co_return;
  }
  // The bits arrive in pieces of whole rows that fit the entry; a glyph kept in storage fits its
  // kind's entry, so it is one piece.
  const uint32_t row_bytes = PnGlyphRowBytes(h.width);
  const uint64_t bits = BitsOf(h);
  const uint32_t piece_rows = row_bytes == 0 ? 0 : kGlyphPieceMost / row_bytes;
  for (uint32_t row = 0; piece_rows > 0 && row < h.height;) {
    const uint32_t rows = std::min<uint32_t>(piece_rows, h.height - row);
    uint8_t* piece = entry_ + kPnGlyphHeaderBytes;
    co_await decoder.Read(piece, rows * row_bytes);
    for (uint32_t i = 0; i < rows * row_bytes; ++i) piece[i] = static_cast<uint8_t>(~piece[i]);
    DrawRows(glyph, piece, row, rows, canvas);
    row += rows;
  }
  // A glyph larger than its kind's entry is not kept: the entry keeps what it held.
  if (item.store && bits <= kGlyphKindBits[item.kind]) {
    StoreEntry(store, item.kind, item.handle, kPnGlyphHeaderBytes + static_cast<size_t>(bits));
  }
}

bool GlyphRuns::LoadEntry(GlyphStore* store, uint8_t kind, uint16_t handle, size_t* size) {
  if (store == nullptr) return false;
  if (kind == 3) {
    const uint8_t* slot = store->PatternSlot(handle);
    if (slot == nullptr) return false;
    std::memcpy(entry_, slot, kGlyphSlotBytes);
    *size = kGlyphSlotBytes;
  } else if (!store->Load(kind, handle, entry_, kPnGlyphHeaderBytes + kGlyphKindBits[kind], size) ||
             *size > kPnGlyphHeaderBytes + kGlyphKindBits[kind]) {
    return false;
  }
  // The entry may hold anything the server stored under that handle: its header must describe
  // bits that the entry holds.
  if (*size < kPnGlyphHeaderBytes) return false;
  return BitsOf(PnDecodeGlyphHeader(entry_)) <= *size - kPnGlyphHeaderBytes;
}

void GlyphRuns::StoreEntry(GlyphStore* store, uint8_t kind, uint16_t handle, size_t size) {
  if (store == nullptr) return;
  if (kind != 3) {
    store->Store(kind, handle, entry_, size);
    return;
  }
  uint8_t* slot = store->PatternSlot(handle);
  if (slot != nullptr) std::memcpy(slot, entry_, std::min(size, size_t{kGlyphSlotBytes}));
}

void GlyphRuns::BeginDrawing(GlyphCanvas& canvas) {
  const bool opaque = (flags_ & kPnRunOpaque) != 0;
  // An empty list leaves the box as the clip region, as for the other two orders.
  if (clip_count_ > 0) {
    canvas.SetClip(clip_, clip_count_);
  } else {
    canvas.SetClip(&box_, 1);
  }
  canvas.SetOneBitColours(colour_text_, opaque ? colour_back_ : 255);
  area_left_ = box_.left & ~7;
  const uint32_t width = static_cast<uint32_t>(box_.right - area_left_ + 15) & ~15u;
  area_stride_ = width / 8;
  area_rows_ = static_cast<uint32_t>(box_.bottom - box_.top);
  composing_ = uint64_t{area_stride_} * area_rows_ <= kGlyphComposeMost;
  if (composing_) {
    std::memset(area_, 0xFF, area_stride_ * area_rows_);
  } else if (opaque) {
    canvas.Fill(box_, colour_back_);
  }
}

void GlyphRuns::EndDrawing(GlyphCanvas& canvas) {
  if (composing_) {
    const PnRect area{area_left_, box_.top, area_left_ + static_cast<int32_t>(area_stride_ * 8),
                      box_.bottom};
    canvas.OneBit(area_, static_cast<uint16_t>(area_stride_ * 8), static_cast<uint16_t>(area_rows_),
                  0, 0, area, (flags_ & kPnRunOpaque) != 0);
  }
  canvas.SetClip(nullptr, 0);
}

void GlyphRuns::DrawRows(const Glyph& glyph, const uint8_t* bits, uint32_t first_row, uint32_t rows,
                         GlyphCanvas& canvas) {
  if (rows == 0 || glyph.header.width == 0) return;
  if (composing_) {
    ComposeRows(glyph, bits, first_row, rows);
    return;
  }
  const int32_t top = glyph.top + static_cast<int32_t>(first_row);
  PnRect rect{glyph.left, top, glyph.left + glyph.header.width, top + static_cast<int32_t>(rows)};
  uint32_t source_x = 0;
  uint32_t source_y = 0;
  if (code_ != ORD_TEXT) {
    // The boxed orders keep every glyph inside the box, as the composing area does.
    const PnRect cut{std::max(rect.left, box_.left), std::max(rect.top, box_.top),
                     std::min(rect.right, box_.right), std::min(rect.bottom, box_.bottom)};
    if (cut.left >= cut.right || cut.top >= cut.bottom) return;
    source_x = static_cast<uint32_t>(cut.left - rect.left);
    source_y = static_cast<uint32_t>(cut.top - rect.top);
    rect = cut;
  }
  canvas.OneBit(bits, glyph.header.width, static_cast<uint16_t>(rows), source_x, source_y, rect,
                (flags_ & kPnRunOpaque) != 0);
}

void GlyphRuns::ComposeRows(const Glyph& glyph, const uint8_t* bits, uint32_t first_row,
                            uint32_t rows) {
  const uint32_t row_bytes = PnGlyphRowBytes(glyph.header.width);
  const uint8_t last_mask = LastByteMask(glyph.header.width);
  // Columns of the area; the boxed orders leave out the widening beside the box.
  const int32_t x = glyph.left - area_left_;
  const bool boxed = code_ != ORD_TEXT;
  const int32_t low = boxed ? box_.left - area_left_ : 0;
  const int32_t high = boxed ? box_.right - area_left_ : static_cast<int32_t>(area_stride_ * 8);
  if (x >= high) return;
  const uint32_t begin = x >= low ? 0 : static_cast<uint32_t>((low - x) / 8);
  const uint32_t end = std::min<uint32_t>(row_bytes, static_cast<uint32_t>((high - x + 7) / 8));
  for (uint32_t r = 0; r < rows; ++r) {
    const int64_t y = int64_t{glyph.top} + first_row + r - box_.top;
    if (y < 0 || y >= area_rows_) continue;
    uint8_t* row = area_ + static_cast<uint32_t>(y) * area_stride_;
    const uint8_t* source = bits + r * row_bytes;
    for (uint32_t i = begin; i < end; ++i) {
      uint8_t ink = static_cast<uint8_t>(~source[i]);
      if (i + 1 == row_bytes) ink &= last_mask;
      if (ink == 0) continue;
      const int32_t column = x + static_cast<int32_t>(8 * i);
      const int32_t byte = FloorDiv8(column);
      const int32_t shift = column - 8 * byte;
      const uint8_t parts[2] = {static_cast<uint8_t>(ink >> shift),
                                static_cast<uint8_t>((ink << (8 - shift)) & 0xFF)};
      for (int k = 0; k < 2; ++k) {
        const uint8_t mask = static_cast<uint8_t>(parts[k] & ColumnMask(byte + k, low, high));
        // A non-zero mask lies within [low, high), inside the row.
        if (mask != 0) row[byte + k] &= static_cast<uint8_t>(~mask);
      }
    }
  }
}

}  // namespace vesa256
