/*
 * Draws glyph runs on the planar screen and moves glyphs in and out of the block store.
 * VgaGlyphs::Run gives the shared reader a Painter to draw with and a GlyphBlockStore to keep
 * glyphs in. The clip count a run leaves is copied out afterwards, so that the fills that follow
 * can go through the same rectangles until FillsEnd drops the count. Drawing goes through the
 * Planar engine, whose colour state is set before the masked writes and ended after them.
 */
#include "vga16/glyphs.h"

#include <algorithm>

namespace vga16 {
namespace {

// Each kind's unit in the block store (its handle's multiple) and entry type.
constexpr uint32_t kKindUnit[3] = {kBlockBytes, kQuarterBytes, 128};
constexpr uint8_t kKindEntry[3] = {kEntrySingle, kEntryQuarter, kEntryPieces};

}  // namespace

bool GlyphBlockStore::Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) {
  // The store pointer is read again on each call, since the driver may set or clear it at any
  // time. The size bound also keeps the cast to 16 bits below from losing anything.
  if (*store_ == nullptr || kind > 2 || size == 0 || size > kKindUnit[kind]) return false;
  // Only 12 bits of the handle count. Kind 1 with handle 5 gives 5 x 512 = 2560, which lies in
  // block 2560 / 2048 = 1; that block number goes along as the last argument.
  const uint32_t address = uint32_t{handle & 0xFFFu} * kKindUnit[kind];
  return (*store_)->Store(address, kKindEntry[kind], data, static_cast<uint16_t>(size),
                          static_cast<uint16_t>(address / kBlockBytes)) == kStoreDone;
}

bool GlyphBlockStore::Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) {
  if (*store_ == nullptr || kind > 2) return false;
  const uint32_t address = uint32_t{handle & 0xFFFu} * kKindUnit[kind];
  // Goes in as the room available and comes back as the bytes placed. Kind 2 entries keep no
  // length in the store, so the answer need not be the size once stored.
  auto length = static_cast<uint16_t>(std::min<size_t>(room, kKindUnit[kind]));
  if ((*store_)->Fetch(address, out, &length, 0) != kStoreDone) return false;
  *size = length;
  return true;
}

uint8_t* GlyphBlockStore::PatternSlot(uint16_t handle) {
  return *store_ == nullptr ? nullptr : (*store_)->SpecialSlot(handle & 0xFFF);
}

// One run's drawing, with the pointer kept off its box from the run's start to its end (or to
// its abandonment).
class VgaGlyphs::Painter final : public PnGlyphPainter {
 public:
  explicit Painter(const Planar& engine) : engine_(engine) {}
  // Covers a run that never reaches its EndRun: the painter lives in the coroutine frame of
  // VgaGlyphs::Run, so destroying that frame lets the pointer back.
  ~Painter() override { EndRun(); }
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  void BeginRun(const PnGlyphRun& run) override {
    run_ = run;
    if (engine_.pointer.exclude) engine_.pointer.exclude(engine_.pointer.context, run.box);
    excluded_ = true;
    if (!run.opaque()) return;
    // A zero count makes the fill cover the whole box, so a list that comes with another code is
    // ignored here.
    const uint16_t clips = run.code == ORD_TEXT_CLIPPED ? run.clip_count : 0;
    PlanarFillRects(engine_, run.back_colour & 0x0F, kFunctionReplace, run.box, run.clip, clips);
  }

  void Rows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row,
            uint32_t rows) override {
    const ScreenGeometry& g = engine_.geometry;
    const PnRect screen{0, 0, g.width, g.height};
    const PnRect& box = run_.box;
    const uint8_t colour = run_.text_colour & 0x0F;
    if (run_.code == ORD_TEXT) {
      // Written whole, a glyph may reach beyond the box the run keeps the pointer off.
      const int32_t top = glyph.top + static_cast<int32_t>(first_row);
      // Covers just the rows of this call: a glyph at top 100 with first_row 8 and 4 rows keeps
      // the pointer off rows 108 to 111. The guard lasts until the return, after the colour has
      // been ended.
      Excluded off(engine_.pointer, PnRect{glyph.left, top, glyph.left + glyph.header.width,
                                           top + static_cast<int32_t>(rows)});
      PlanarSetColour(colour, kFunctionReplace);
      WriteRows(glyph, bits, first_row, rows, screen);
      PlanarEndColour();
      return;
    }
    PlanarSetColour(colour, kFunctionReplace);
    if (run_.code == ORD_TEXT_BOXED || run_.clip_count == 0) {
      WriteRows(glyph, bits, first_row, rows, PnIntersect(box, screen));
    } else {
      // Where rectangles overlap, pixels are written more than once; with the replace function the
      // result is the same.
      for (uint16_t i = 0; i < run_.clip_count; ++i) {
        WriteRows(glyph, bits, first_row, rows, PnIntersect(run_.clip[i], screen));
      }
    }
    PlanarEndColour();
  }

  void EndRun() override {
    // The flag makes a second call do nothing, which matters because the destructor calls this
    // again after a normal end.
    if (excluded_ && engine_.pointer.unexclude) engine_.pointer.unexclude(engine_.pointer.context);
    excluded_ = false;
  }

 private:
  // The rows inside `cut`: each row's bits shifted to the glyph's column, each screen byte they
  // cover written with them as the pixel mask.
  void WriteRows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row, uint32_t rows,
                 const PnRect& cut) const {
    if (cut.empty()) return;
    const uint32_t row_bytes = PnGlyphRowBytes(glyph.header.width);
    const uint8_t last_mask = PnGlyphLastByteMask(glyph.header.width);
    const uint32_t stride = engine_.geometry.bytes_per_row;
    for (uint32_t r = 0; r < rows; ++r) {
      // Taken in 64 bits, so that a glyph top near the 32-bit limit cannot overflow before the row
      // is compared with the cut.
      const int64_t y = int64_t{glyph.top} + first_row + r;
      if (y < cut.top || y >= cut.bottom) continue;
      const uint8_t* source = bits + r * row_bytes;
      for (uint32_t i = 0; i < row_bytes; ++i) {
        uint8_t ink = source[i];
        // The last byte of a row may hold padding beyond the glyph's width, which must not be
        // drawn.
        if (i + 1 == row_bytes) ink &= last_mask;
        if (ink == 0) continue;
        const int32_t column = glyph.left + static_cast<int32_t>(8 * i);
        const int32_t byte = PnByteOfColumn(column);
        const int32_t shift = column - 8 * byte;
        // An 8-pixel piece can straddle two screen bytes. At column 13, byte is 1 and shift is 5,
        // so ink 0xFF becomes 0x07 in byte 1 and 0xF8 in byte 2. With shift 0 the second part is
        // 0.
        const uint8_t parts[2] = {static_cast<uint8_t>(ink >> shift),
                                  static_cast<uint8_t>((ink << (8 - shift)) & 0xFF)};
        for (int k = 0; k < 2; ++k) {
          // A non-zero mask lies inside the cut, on the screen.
          const uint8_t mask = parts[k] & PnColumnMask(byte + k, cut.left, cut.right);
          // This test must come before the offset is formed, as byte + k may lie off the screen.
          // Row 2 with a stride of 80 and byte 1 gives offset 161.
          if (mask != 0)
            PlanarWriteMasked(static_cast<uint16_t>(static_cast<uint32_t>(y) * stride + byte + k),
                              mask);
        }
      }
    }
  }

  const Planar& engine_;
  PnGlyphRun run_{};
  bool excluded_ = false;
};

VgaGlyphs::VgaGlyphs(Planar* engine, OrderStore* const* store) : engine_(engine), store_(store) {}

void VgaGlyphs::Open() {
  reader_.Open();
  fill_clip_count_ = 0;
}

PnTask VgaGlyphs::Run(PnDecoder& decoder, uint8_t code) {
  Painter painter(*engine_);
  co_await reader_.Run(decoder, code, painter, &store_);
  // Copied out because FillsEnd zeroes this count without touching the reader's own list.
  fill_clip_count_ = reader_.kept_clip_count();
}

void VgaGlyphs::Fill(const PnRect& rect, uint8_t colours) {
  if (rect.empty()) return;
  Excluded off(engine_->pointer, rect);
  // Fills use only the low nibble, so colours 0x17 draws in 7. With a count of 0 the rectangle is
  // filled unclipped.
  PlanarFillRects(*engine_, colours & 0x0F, kFunctionReplace, rect, reader_.kept_clip(),
                  fill_clip_count_);
}

}  // namespace vga16
