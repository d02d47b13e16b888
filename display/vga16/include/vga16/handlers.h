// The 16-colour driver's order handling: the channel input, its two order decoders (one for
// ORD_NOP to ORD_BITMAP_LIST, one for ORD_LINES to ORD_PALETTE, each with its own frames and
// memories), the handler table both read with, and what the orders keep between them. The
// driver is always in 16-colour mode: every field with two layouts is read in its 16-colour one.
//
// Every drawing call and order body of the table gets the VgaDisplay as its context.
#pragma once

#include <cstdint>

#include "display/linesorder.h"
#include "display/pndecoder.h"
#include "engine/status.h"
#include "vga16/bitmaps.h"
#include "vga16/brush.h"
#include "vga16/glyphs.h"
#include "vga16/lines.h"
#include "vga16/modes.h"
#include "vga16/orderenv.h"
#include "vga16/planar.h"
#include "vga16/pointer.h"
#include "vga16/pointershape.h"
#include "vga16/probe.h"
#include "vga16/saverestore.h"

struct VntMouse;

namespace vga16 {

class VgaDisplay {
 public:
  // `mouse` may be null; `svga` is the probe's 800x600 call; `bios_buffer` is 17 bytes of
  // conventional memory for the mode set's palette table.
  VgaDisplay(const VntMouse* mouse, const SvgaModeCall& svga, uint8_t* bios_buffer);
  VgaDisplay(const VgaDisplay&) = delete;
  VgaDisplay& operator=(const VgaDisplay&) = delete;

  // The driver's open: both decoders idle, the mode record and every memory of earlier orders
  // cleared.
  void Open();
  // One packet of the display channel: 0, or ERR_PICTOLAN_OUT_OF_SYNC (the rest of the packet
  // dropped, no order in progress).
  Status ChannelInput(const uint8_t* data, uint16_t length);
  // Abandons a suspended order: the next byte is an order code.
  void Reset();
  // The code of the suspended order, 0 when none.
  uint8_t pending_code() const;

  // The mouse extent and the mode set for `width` x `height` (ORD_MODE, and activation with the
  // kept record's size); the mode set chooses 640x480 for any size it does not offer, the mouse
  // gets the size set and its limits, and the pointer is marked for the next tick.
  void SetMode(uint16_t width, uint16_t height);
  // The kept mode record and the size it names (0 x 0 until one came).
  const uint8_t* mode_record() const { return high_.mode_record(); }
  uint16_t mode_width() const { return high_.mode_width(); }
  uint16_t mode_height() const { return high_.mode_height(); }
  // The screen of the last mode set.
  const ScreenGeometry& geometry() const { return geometry_; }
  // The planar engine the orders draw with.
  Planar& planar() { return planar_; }

  // The block store for every order that keeps objects in it (null: none), and the pointer's
  // exclusion around what the orders draw.
  void UseStore(OrderStore* store);
  void UsePointer(const PointerExclusion& pointer);

  // Kept between orders: the glyph runs' colour byte (background in the high nibble, text in
  // the low one) and the bitmaps' (0 bits in the high nibble, 1 bits in the low one).
  uint8_t glyph_colours = 0;
  uint8_t bitmap_colours = 0;
  // The software pointer, which the driver's mouse and timer hooks move and redraw.
  Pointer pointer;

  VgaBrushes brushes;
  SaveRestore save_restore;

  // The clip region of the clipped screen copy (0 rectangles: none).
  PnRect clip[kPnMaxClipRects] = {};
  uint16_t clip_count = 0;

 private:
  struct Bodies;
  PnHandlers handlers_{};
  PnDecoder low_;
  PnDecoder high_;
  const VntMouse* mouse_;
  SvgaModeCall svga_;
  uint8_t* bios_buffer_;
  ScreenGeometry geometry_;
  Planar planar_;
  VgaLines lines_{&planar_};
  OrderStore* store_ = nullptr;
  VgaGlyphs glyphs_{&planar_, &store_};
  VgaBitmaps bitmaps_{&planar_, &bitmap_colours, &store_, &brushes.current()};
  PointerShapeOrder pointer_shape_{&pointer, &store_};
  // The line orders' scratch: their points, runs, flattened curves and style.
  alignas(pnlines::LinesWork) uint8_t line_work_[pnlines::kLinesWorkBytes];
};

}  // namespace vga16
