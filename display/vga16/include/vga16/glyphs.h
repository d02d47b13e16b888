// The glyph runs of the 16-colour driver (ORD_TEXT, ORD_TEXT_BOXED, ORD_TEXT_CLIPPED) read by the
// shared glyph-run reader, and the rectangle fills (ORD_FILLS) that follow them. The colour byte
// of a run holds the background in its high nibble and the glyph colour in its low one.
//
// An opaque run first fills its box in the background colour (for ORD_TEXT_CLIPPED, the box cut
// by each rectangle of its list); each glyph is then written in the glyph colour through the
// set/reset logic, every screen byte it covers with its row's bits as the pixel mask. ORD_TEXT
// writes the glyph's rows whole, ORD_TEXT_BOXED cuts them to the box and ORD_TEXT_CLIPPED to each
// rectangle of its list in turn (to the box when the list is empty); all three stay on the
// screen. The pointer is kept off the box while a run draws, and off each glyph of ORD_TEXT.
//
// Glyphs are kept with their 7-byte header and their bits as they arrive (1 is ink): kinds 0, 1
// and 2 in the block store at handle x 2048, x 512 and x 128, kind 3 in the special cache's
// 32-byte slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "display/glyphruns.h"
#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "vga16/orderenv.h"
#include "vga16/planar.h"

namespace vga16 {

// The block store and the special cache as the glyphs' store.
class GlyphBlockStore final : public PnGlyphStore {
 public:
  explicit GlyphBlockStore(OrderStore* const* store) : store_(store) {}
  bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) override;
  bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) override;
  uint8_t* PatternSlot(uint16_t handle) override;

 private:
  OrderStore* const* store_;  // the driver's store, null while there is none
};

class VgaGlyphs {
 public:
  // `store` points at the driver's block store (which may be null, or change).
  VgaGlyphs(Planar* engine, OrderStore* const* store);
  VgaGlyphs(const VgaGlyphs&) = delete;
  VgaGlyphs& operator=(const VgaGlyphs&) = delete;

  // The driver's open: the reader's memories and the kept list cleared.
  void Open();

  // One run of order `code` (after its code byte).
  PnTask Run(PnDecoder& decoder, uint8_t code);

  // The colour byte of the last run: background in the high nibble, glyph colour in the low one.
  uint8_t colours() const {
    return static_cast<uint8_t>((reader_.back_colour() << 4) | (reader_.text_colour() & 0x0F));
  }

  // ORD_FILLS: each box in the glyph colour, through the list the last glyph run left (or the
  // box alone); the list is dropped at the end.
  void Fill(const PnRect& rect, uint8_t colours);
  void FillsEnd() { fill_clip_count_ = 0; }

 private:
  class Painter;

  Planar* engine_;
  GlyphBlockStore store_;
  uint8_t entry_[kPnGlyphEntryBytes] = {};
  PnGlyphRuns reader_{entry_, false};
  uint16_t fill_clip_count_ = 0;
};

}  // namespace vga16
