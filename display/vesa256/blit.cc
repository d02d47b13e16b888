// The blit engine: clipping, the pointer's exclusion, the raster operations row by row.
#include <algorithm>
#include <array>
#include <cstring>

#include "display/rop.h"
#include "engine/vntclib.h"
#include "vesa256/draw.h"

namespace vesa256 {

const MemoryBitmap kScreenSource{};

namespace {

// The bitmap header's room in front of its pixels, kept to whole paragraphs.
constexpr uint32_t kHeaderBytes = (sizeof(MemoryBitmap) + 15) / 16 * 16;

// One-bit rows are drawn eight pixels at a time: the eight bits from a pixel on, as one byte
// with the first pixel in bit 7, pick a mask of eight bytes (0xFF for a 1 bit, first pixel
// first in memory), which chooses between the two colours of all eight pixels at once.
constexpr auto kBitMasks = [] {
  std::array<std::array<uint8_t, 8>, 256> masks{};
  for (uint32_t bits = 0; bits < 256; ++bits) {
    for (uint32_t i = 0; i < 8; ++i) masks[bits][i] = ((bits >> (7 - i)) & 1) != 0 ? 0xFF : 0x00;
  }
  return masks;
}();

uint64_t Broadcast(uint8_t colour) {
  return uint64_t{colour} * 0x0101010101010101u;
}

// Bits x to x + count - 1 (count 1 to 8) of a one-bit row, from bit 7 down; no byte past the one
// that holds the last of them is read.
uint64_t MaskAt(const uint8_t* row, uint32_t x, uint32_t count) {
  const uint8_t* at = row + (x >> 3);
  const uint32_t shift = x & 7;
  uint32_t bits = uint32_t{at[0]} << shift;
  if (shift + count > 8) bits |= uint32_t{at[1]} >> (8 - shift);
  uint64_t mask;
  std::memcpy(&mask, kBitMasks[bits & 0xFF].data(), sizeof mask);
  return mask;
}

// Pixels x to x + n - 1 of a one-bit row into `out`: the 1 colour for 1 bits, the 0 colour for 0
// bits; over the destination (`kOverDestination`, the one-bit transparent operation) a 1 bit
// gives the pixel already in `out` ANDed with the 1 colour instead.
template <bool kOverDestination>
void ExpandOneBitRow(const uint8_t* bits, uint32_t x, uint32_t n, uint8_t one, uint8_t zero,
                     uint8_t* out) {
  const uint64_t ones = Broadcast(one), zeros = Broadcast(zero);
  // Whole groups take a copy of constant size; the row's last few pixels their own count.
  const auto group = [&](uint32_t i, uint32_t count) {
    const uint64_t mask = MaskAt(bits, x + i, count);
    uint64_t pixels = ~uint64_t{0};
    if constexpr (kOverDestination) std::memcpy(&pixels, out + i, count);
    pixels = (pixels & ones & mask) | (zeros & ~mask);
    std::memcpy(out + i, &pixels, count);
  };
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) group(i, 8);
  if (i < n) group(i, n - i);
}

}  // namespace

// What a blit reads as S: nothing, the screen, or a memory bitmap; the source pixel of
// destination (x, y) is (x + dx, y + dy).
struct DrawContext::Source {
  enum class Kind : uint8_t { kNone, kScreen, kBitmap, kOneBit } kind = Kind::kNone;
  const MemoryBitmap* bitmap = nullptr;
  uint32_t row_bytes = 0;
  int32_t dx = 0, dy = 0;

  const uint8_t* Row(int32_t y) const {
    return bitmap->pixels + static_cast<uint32_t>(y + dy) * row_bytes;
  }
};

DrawContext::DrawContext(VesaScreen& screen, const VntClib* clib, uint8_t* work_buffer,
                         PointerHooks pointer)
    : screen_(screen), clib_(clib), work_buffer_(work_buffer), pointer_(pointer) {}

MemoryBitmap* DrawContext::CreateBitmap(uint16_t width, uint16_t height, uint8_t planes,
                                        uint8_t bits_per_pixel, uint8_t* pixels) {
  if (bits_per_pixel != 1 && bits_per_pixel != 8) return nullptr;
  const uint64_t bytes = uint64_t{BitmapRowBytes(width, bits_per_pixel)} * height;
  if (bytes > kMaxBitmapBytes) return nullptr;
  const uint32_t block = kHeaderBytes + (pixels == nullptr ? static_cast<uint32_t>(bytes) : 0);
  auto* header = static_cast<uint8_t*>(clib_->ClibMallocFar(block));
  if (header == nullptr) return nullptr;
  auto* bitmap = reinterpret_cast<MemoryBitmap*>(header);
  bitmap->flags = pixels == nullptr ? kBitmapOwnsPixels : 0;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->planes = planes;
  bitmap->bits_per_pixel = bits_per_pixel;
  bitmap->pixels = pixels != nullptr ? pixels : header + kHeaderBytes;
  return bitmap;
}

void DrawContext::FreeBitmap(MemoryBitmap* bitmap) {
  // The header and an owned pixel block are one heap block.
  if (bitmap != nullptr) clib_->ClibFree(bitmap);
}

uint32_t DrawContext::BlitArea(const MemoryBitmap* source, int32_t x, int32_t y, int32_t width,
                               int32_t height, const MemoryBitmap* one_bit_source, int32_t source_x,
                               int32_t source_y, uint32_t rop) {
  const uint32_t index = rop >> 16;
  if (index > kRopOneBitTransparent || width <= 0 || height <= 0) return 1;
  const bool transparent = index == kRopOneBitTransparent;
  const bool uses_source = transparent || PnRopUsesSource(static_cast<uint8_t>(index));

  // The destination on the screen, in a width that the server's values cannot overflow.
  int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t screen_width = std::min<int64_t>(screen_.width(), kMaxRowPixels);
  int64_t right = std::min<int64_t>(int64_t{x} + width, screen_width);
  int64_t bottom = std::min<int64_t>(int64_t{y} + height, screen_.height());

  // The source's own area bounds the destination too: nothing outside it is read.
  Source s;
  if (uses_source) {
    const MemoryBitmap* bits = one_bit_source != nullptr ? one_bit_source : source;
    if (one_bit_source != nullptr && one_bit_source->bits_per_pixel != 1) return 1;
    const int64_t dx = int64_t{source_x} - x, dy = int64_t{source_y} - y;
    int64_t area_right = 0, area_bottom = 0;
    if (bits == &kScreenSource) {
      if (transparent) return 1;
      s.kind = Source::Kind::kScreen;
      area_right = screen_width;
      area_bottom = screen_.height();
    } else if (bits != nullptr) {
      if (bits->pixels == nullptr) return 1;
      if (bits->bits_per_pixel == 8 && !transparent) {
        s.kind = Source::Kind::kBitmap;
      } else if (bits->bits_per_pixel == 1) {
        s.kind = Source::Kind::kOneBit;
      } else {
        return 1;
      }
      s.bitmap = bits;
      s.row_bytes = BitmapRowBytes(bits->width, bits->bits_per_pixel);
      area_right = bits->width;
      area_bottom = bits->height;
    } else if (transparent) {
      return 1;
    }
    if (s.kind != Source::Kind::kNone) {
      left = std::max(left, -dx);
      top = std::max(top, -dy);
      right = std::min(right, area_right - dx);
      bottom = std::min(bottom, area_bottom - dy);
      if (left < right && top < bottom) {
        s.dx = static_cast<int32_t>(dx);
        s.dy = static_cast<int32_t>(dy);
      }
    }
  }
  if (left >= right || top >= bottom) return 1;
  const PnRect area{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(right), static_cast<int32_t>(bottom)};

  // A one-bit source of an 8-bit operation becomes a temporary 8-bit bitmap of the area first.
  MemoryBitmap* expanded = nullptr;
  if (s.kind == Source::Kind::kOneBit && !transparent) {
    expanded = CreateBitmap(static_cast<uint16_t>(area.right - area.left),
                            static_cast<uint16_t>(area.bottom - area.top), 1, 8, nullptr);
    if (expanded == nullptr) return 1;
    for (int32_t row = 0; row < area.bottom - area.top; ++row) {
      const uint8_t* bits = s.Row(area.top + row);
      ExpandOneBitRow<false>(bits, static_cast<uint32_t>(area.left + s.dx), expanded->width,
                             colour_one_, colour_zero_,
                             expanded->pixels + static_cast<uint32_t>(row) * expanded->width);
    }
    s = {Source::Kind::kBitmap, expanded, expanded->width, -area.left, -area.top};
  }

  std::memset(solid_row_, solid_, sizeof solid_row_);
  bool hidden = false;
  if (pointer_.exclude != nullptr) {
    hidden = pointer_.exclude(pointer_.context, area);
    if (!hidden && s.kind == Source::Kind::kScreen) {
      hidden = pointer_.exclude(pointer_.context, {area.left + s.dx, area.top + s.dy,
                                                   area.right + s.dx, area.bottom + s.dy});
    }
  }
  if (clip_ == nullptr) {
    DrawRect(area, s, static_cast<uint16_t>(index));
  } else {
    for (const ClipRect* c = clip_; c != nullptr; c = c->next) {
      const PnRect part{std::max(area.left, c->left), std::max(area.top, c->top),
                        std::min(area.right, c->right), std::min(area.bottom, c->bottom)};
      if (part.left < part.right && part.top < part.bottom) {
        DrawRect(part, s, static_cast<uint16_t>(index));
      }
    }
  }
  if (hidden && pointer_.unexclude != nullptr) pointer_.unexclude(pointer_.context);
  FreeBitmap(expanded);
  return 1;
}

// Rows go bottom-up when the source lies above on the screen, so that an overlapping copy reads
// every source row before it is written over. Screen source rows are read a batch at a time
// before the batch is drawn: the window then moves between source and destination once a batch
// rather than twice a row, and no row is written before every row of its batch was read.
void DrawContext::DrawRect(const PnRect& rect, const Source& source, uint16_t index) {
  const auto n = static_cast<uint32_t>(rect.right - rect.left);
  const auto rows = static_cast<uint32_t>(rect.bottom - rect.top);
  const bool screen = source.kind == Source::Kind::kScreen;
  const bool up = screen && source.dy < 0;
  const int32_t first = up ? rect.bottom - 1 : rect.top;
  const int32_t step = up ? -1 : 1;
  const uint32_t batch = screen ? std::max<uint32_t>(1, kBatchBytes / n) : rows;
  // An operation that uses S without a source takes S as 0.
  if (source.kind == Source::Kind::kNone) std::memset(batch_, 0, n);
  for (uint32_t done = 0; done < rows; done += batch) {
    const uint32_t k = std::min(batch, rows - done);
    if (screen) {
      for (uint32_t i = 0; i < k; ++i) {
        const int32_t y = first + step * static_cast<int32_t>(done + i);
        screen_.CopySpan(batch_ + i * n, static_cast<uint32_t>(rect.left + source.dx),
                         static_cast<uint32_t>(y + source.dy), n, SpanDirection::kFromScreen);
      }
    }
    for (uint32_t i = 0; i < k; ++i) {
      const int32_t y = first + step * static_cast<int32_t>(done + i);
      const uint8_t* src = batch_;
      if (screen) {
        src = batch_ + i * n;
      } else if (source.kind == Source::Kind::kBitmap) {
        src = source.Row(y) + (rect.left + source.dx);
      }
      DrawRow(y, rect.left, n, src, source, index);
    }
  }
}

const uint8_t* DrawContext::PatternRow(int32_t y) const {
  if (pattern_ == nullptr) return solid_row_;
  return pattern_ + 8 * (static_cast<uint32_t>(y - origin_y_) & 7);
}

void DrawContext::DrawRow(int32_t y, int32_t left, uint32_t n, const uint8_t* src,
                          const Source& source, uint16_t index) {
  const auto ux = static_cast<uint32_t>(left), uy = static_cast<uint32_t>(y);
  // A row that crosses into the next 64 KB bank is drawn as its two parts, so that each part is
  // read and written back without the window moving in between.
  const uint32_t in_bank = 0x10000 - ((uy * screen_.mode_info().bytes_per_line + ux) & 0xFFFF);
  if (n > in_bank) {
    DrawRow(y, left, in_bank, src, source, index);
    DrawRow(y, left + static_cast<int32_t>(in_bank), n - in_bank, src + in_bank, source, index);
    return;
  }
  if (index == kRopOneBitTransparent) {
    screen_.CopySpan(row_, ux, uy, n, SpanDirection::kFromScreen);
    ExpandOneBitRow<true>(source.Row(y), static_cast<uint32_t>(left + source.dx), n, colour_one_,
                          colour_zero_, row_);
    screen_.CopySpan(row_, ux, uy, n, SpanDirection::kToScreen);
    return;
  }
  const auto op = static_cast<uint8_t>(index);
  // The operations that need no row of their own.
  if (op == 0x00 || op == 0xFF) {
    screen_.FillSpan(ux, uy, n, op);
    return;
  }
  if (op == 0xF0 && pattern_ == nullptr) {
    screen_.FillSpan(ux, uy, n, solid_);
    return;
  }
  if (op == kPnRopSourceCopy) {
    // The span only reads its buffer on the way to the screen.
    screen_.CopySpan(const_cast<uint8_t*>(src), ux, uy, n, SpanDirection::kToScreen);
    return;
  }
  if (PnRopUsesDestination(op)) screen_.CopySpan(row_, ux, uy, n, SpanDirection::kFromScreen);
  PnRopRow(op, row_, src, PatternRow(y), static_cast<uint32_t>(left - origin_x_) & 7, n);
  screen_.CopySpan(row_, ux, uy, n, SpanDirection::kToScreen);
}

}  // namespace vesa256
