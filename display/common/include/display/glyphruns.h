// The glyph runs as both display drivers read them (ORD_TEXT 0x82, ORD_TEXT_BOXED 0x84 and
// ORD_TEXT_CLIPPED 0x85): a flags byte, the colours (two bytes after a 256-colour mode order,
// else one), a pitch, a box, for 0x85 a list of clip rectangles, and one item per glyph, read
// through the order decoder. Glyph bitmaps arrive once and are kept in the driver's store
// (kinds 0 to 2) or in 32-byte slots (kind 3) under a 12-bit handle, with a 128-entry index table
// naming them in one byte. How a run is drawn is the driver's: a painter gets the run, each
// glyph's rows in pieces of whole rows, and the run's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/pnglyph.h"

// The most bytes of glyph bits an entry of each kind holds after its 7-byte header.
inline constexpr uint32_t kPnGlyphKindBits[4] = {2041, 505, 121, 25};
// A kind-3 glyph's slot.
inline constexpr uint32_t kPnGlyphSlotBytes = 32;
// The largest piece of a glyph's bits read at once.
inline constexpr uint32_t kPnGlyphPieceMost = 2041;
inline constexpr uint32_t kPnGlyphIndexEntries = 128;
// The reader's scratch: one glyph entry (its header and bits, or a piece of a large glyph).
inline constexpr uint32_t kPnGlyphEntryBytes = kPnGlyphHeaderBytes + kPnGlyphPieceMost;

// Where glyphs are kept: store entries of kinds 0, 1 and 2 (each call checks the handle and the
// size against the kind, and refuses what does not fit) and the 32-byte slots of kind 3.
class PnGlyphStore {
 public:
  virtual ~PnGlyphStore() = default;
  virtual bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) = 0;
  // Copies at most `room` bytes of the entry into `out`; `*size` is the number copied.
  virtual bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) = 0;
  // The slot of `handle`, null when the store does not hold it whole.
  virtual uint8_t* PatternSlot(uint16_t handle) = 0;
};

// The run being drawn.
struct PnGlyphRun {
  uint8_t code;  // ORD_TEXT, ORD_TEXT_BOXED or ORD_TEXT_CLIPPED
  uint8_t flags;
  uint8_t text_colour, back_colour;
  PnRect box;
  const PnRect* clip;  // the list of ORD_TEXT_CLIPPED
  uint16_t clip_count;
  bool opaque() const { return (flags & kPnRunOpaque) != 0; }
};

// A glyph placed: its header, and where its top left pixel lands.
struct PnPlacedGlyph {
  PnGlyphHeader header;
  int32_t left;
  int32_t top;
};

// Helpers for painters that place glyph bytes on a screen or area of bytes: the byte holding
// column `column` (rounded toward minus infinity), the bits of byte `byte` whose columns lie in
// [low, high), and the bits of a row's last byte that belong to a glyph `width` pixels wide.
inline constexpr int32_t PnByteOfColumn(int32_t column) {
  return column >= 0 ? column / 8 : -((7 - column) / 8);
}
inline constexpr uint8_t PnColumnMask(int32_t byte, int32_t low, int32_t high) {
  const int32_t lo = low - 8 * byte > 0 ? low - 8 * byte : 0;
  const int32_t hi = high - 8 * byte < 8 ? high - 8 * byte : 8;
  if (lo >= hi) return 0;
  return static_cast<uint8_t>((0xFFu >> lo) & (0xFFu << (8 - hi)));
}
inline constexpr uint8_t PnGlyphLastByteMask(uint16_t width) {
  const uint32_t used = width % 8u;
  return used == 0 ? 0xFF : static_cast<uint8_t>(0xFFu << (8 - used));
}

class PnGlyphPainter {
 public:
  virtual ~PnGlyphPainter() = default;
  virtual void BeginRun(const PnGlyphRun& run) = 0;
  // `rows` rows of the glyph's bits from its row `first_row`, PnGlyphRowBytes(width) bytes each.
  virtual void Rows(const PnPlacedGlyph& glyph, const uint8_t* bits, uint32_t first_row,
                    uint32_t rows) = 0;
  virtual void EndRun() = 0;
};

class PnGlyphRuns {
 public:
  // `entry_buffer`: kPnGlyphEntryBytes of scratch. With `inverted` the bits are kept (and given
  // to the painter) inverted, 0 for ink; otherwise as they arrive, 1 for ink.
  PnGlyphRuns(uint8_t* entry_buffer, bool inverted) : entry_(entry_buffer), inverted_(inverted) {}

  // The driver's open: the index table, the colours, the positions and the kept list cleared.
  void Open();

  // One run of order `code` (after its code byte). `store` may be null: glyphs are then neither
  // kept nor found. A painter whose run is abandoned gets no EndRun.
  PnTask Run(PnDecoder& decoder, uint8_t code, PnGlyphPainter& painter, PnGlyphStore* store);

  // The colours of the last run (ORD_FILLS paints in the text colour).
  uint8_t text_colour() const { return colour_text_; }
  uint8_t back_colour() const { return colour_back_; }
  // The rectangle list of the last run when it carried one (0x85), else none.
  const PnRect* kept_clip() const { return clip_; }
  uint16_t kept_clip_count() const { return clip_count_; }

 private:
  PnTask ReadBox(PnDecoder& decoder);
  PnTask ReadClipList(PnDecoder& decoder);
  PnTask ReadPosition(PnDecoder& decoder);
  PnTask ReadGlyph(PnDecoder& decoder, PnGlyphItem item, PnGlyphPainter& painter,
                   PnGlyphStore* store);

  void StepPen(int32_t dx);
  void SetPen(int32_t x, int32_t y);
  // Looks the entry up into entry_; false (and no pixels) when it is missing or malformed.
  bool LoadEntry(PnGlyphStore* store, uint8_t kind, uint16_t handle, size_t* size);
  void StoreEntry(PnGlyphStore* store, uint8_t kind, uint16_t handle, size_t size);

  // Memories of earlier runs.
  uint16_t index_table_[kPnGlyphIndexEntries] = {};  // handle in bits 0-11, kind in bits 12-13
  uint8_t colour_text_ = 0;
  uint8_t colour_back_ = 0;
  uint16_t pitch_ = 0;
  PnRect box_{};                     // its size is the decoder's remembered box size
  int32_t pen_x_ = 0, pen_y_ = 0;    // P: 12 and 11 bits
  int32_t line_x_ = 0, line_y_ = 0;  // S
  int32_t line_step_ = 0;            // D
  int32_t last_width_ = 0;
  int32_t last_advance_ = 0;
  PnRect clip_[kPnClipRectsMost] = {};
  uint16_t clip_count_ = 0;

  // The run under way.
  uint8_t flags_ = 0;
  bool first_glyph_ = false;
  uint8_t field_[8] = {};

  uint8_t* entry_;
  bool inverted_;
};
