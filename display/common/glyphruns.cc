// The glyph runs' reading: the run's fields, the glyph items and their positions, and glyph
// storage; the drawing is the painter's.
#include "display/glyphruns.h"

#include <algorithm>
#include <cstring>

namespace {

// The pen's position keeps 12 bits of x and 11 bits of y.
constexpr int32_t kPenXMask = 0xFFF;
constexpr int32_t kPenYMask = 0x7FF;
// A box given as a step from the last box's right edge stays within these edges, so that a long
// chain of such boxes cannot overflow; boxes there are far off the screen.
constexpr int32_t kBoxEdgeMost = 0x7FFF;

uint64_t BitsOf(const PnGlyphHeader& h) {
  return uint64_t{h.height} * PnGlyphRowBytes(h.width);
}

}  // namespace

void PnGlyphRuns::Open() {
  *this = PnGlyphRuns(entry_, inverted_);
}

PnTask PnGlyphRuns::Run(PnDecoder& decoder, uint8_t code, PnGlyphPainter& painter,
                        PnGlyphStore* store) {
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

  painter.BeginRun(PnGlyphRun{code, flags_, colour_text_, colour_back_, box_, clip_, clip_count_});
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
        } else if (item.sets_index && item.index < kPnGlyphIndexEntries) {
          // An index beyond the table names no entry: the glyph is drawn, the table stays.
          index_table_[item.index] = static_cast<uint16_t>(item.handle | (item.kind << 12));
        }
        last = item.last;
        co_await ReadPosition(decoder);
        co_await ReadGlyph(decoder, item, painter, store);
        break;
    }
  }
  painter.EndRun();
}

PnTask PnGlyphRuns::ReadBox(PnDecoder& decoder) {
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

PnTask PnGlyphRuns::ReadClipList(PnDecoder& decoder) {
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

void PnGlyphRuns::StepPen(int32_t dx) {
  pen_x_ = (pen_x_ + dx) & kPenXMask;
}

void PnGlyphRuns::SetPen(int32_t x, int32_t y) {
  pen_x_ = x & kPenXMask;
  pen_y_ = y & kPenYMask;
}

PnTask PnGlyphRuns::ReadPosition(PnDecoder& decoder) {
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

PnTask PnGlyphRuns::ReadGlyph(PnDecoder& decoder, PnGlyphItem item, PnGlyphPainter& painter,
                              PnGlyphStore* store) {
  PnPlacedGlyph glyph{};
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
    if (found && h.width > 0 && h.height > 0)
      painter.Rows(glyph, entry_ + kPnGlyphHeaderBytes, 0, h.height);
    co_return;
  }
  // The bits arrive in pieces of whole rows that fit the entry; a glyph kept in storage fits its
  // kind's entry, so it is one piece.
  const uint32_t row_bytes = PnGlyphRowBytes(h.width);
  const uint64_t bits = BitsOf(h);
  const uint32_t piece_rows = row_bytes == 0 ? 0 : kPnGlyphPieceMost / row_bytes;
  for (uint32_t row = 0; piece_rows > 0 && row < h.height;) {
    const uint32_t rows = std::min<uint32_t>(piece_rows, h.height - row);
    uint8_t* piece = entry_ + kPnGlyphHeaderBytes;
    co_await decoder.Read(piece, rows * row_bytes);
    if (inverted_) {
      for (uint32_t i = 0; i < rows * row_bytes; ++i) piece[i] = static_cast<uint8_t>(~piece[i]);
    }
    if (h.width > 0) painter.Rows(glyph, piece, row, rows);
    row += rows;
  }
  // A glyph larger than its kind's entry is not kept: the entry keeps what it held.
  if (item.store && bits <= kPnGlyphKindBits[item.kind]) {
    StoreEntry(store, item.kind, item.handle, kPnGlyphHeaderBytes + static_cast<size_t>(bits));
  }
}

bool PnGlyphRuns::LoadEntry(PnGlyphStore* store, uint8_t kind, uint16_t handle, size_t* size) {
  if (store == nullptr) return false;
  if (kind == 3) {
    const uint8_t* slot = store->PatternSlot(handle);
    if (slot == nullptr) return false;
    std::memcpy(entry_, slot, kPnGlyphSlotBytes);
    *size = kPnGlyphSlotBytes;
  } else if (!store->Load(kind, handle, entry_, kPnGlyphHeaderBytes + kPnGlyphKindBits[kind],
                          size) ||
             *size > kPnGlyphHeaderBytes + kPnGlyphKindBits[kind]) {
    return false;
  }
  // The entry may hold anything the server stored under that handle: its header must describe
  // bits that the entry holds.
  if (*size < kPnGlyphHeaderBytes) return false;
  return BitsOf(PnDecodeGlyphHeader(entry_)) <= *size - kPnGlyphHeaderBytes;
}

void PnGlyphRuns::StoreEntry(PnGlyphStore* store, uint8_t kind, uint16_t handle, size_t size) {
  if (store == nullptr) return;
  if (kind != 3) {
    store->Store(kind, handle, entry_, size);
    return;
  }
  uint8_t* slot = store->PatternSlot(handle);
  if (slot != nullptr) std::memcpy(slot, entry_, std::min(size, size_t{kPnGlyphSlotBytes}));
}
