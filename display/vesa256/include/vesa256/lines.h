// DISPVESA's line drawing: the line orders read by the shared line engine and painted on the
// 256-colour screen with the pen line, each pixel written through the order's mix. Strokes are
// clipped to the screen, and to the order's bounding box when it carries one.
#pragma once

#include <cstdint>

#include "display/linesorder.h"
#include "display/pndecoder.h"
#include "vesa256/draw.h"
#include "vesa256/screen.h"

namespace vesa256 {

// The mix codes (the low nibble of the kept mix byte): 0 is white and 13 the pen itself.
inline constexpr uint8_t kMixWhite = 0;
inline constexpr uint8_t kMixScreen = 11;  // nothing written
inline constexpr uint8_t kMixPen = 13;

// The mix of pen colour `pen` into screen pixel `screen`.
uint8_t MixColour(uint8_t mix, uint8_t screen, uint8_t pen);

class LinePainter {
 public:
  // `draw` (may be null) holds the current clip region, which the order's box replaces while
  // the order lasts; `pointer` keeps the software pointer off each figure.
  LinePainter(VesaScreen* screen, DrawContext* draw, PointerHooks pointer = {});
  LinePainter(const LinePainter&) = delete;
  LinePainter& operator=(const LinePainter&) = delete;

  // The driver's work buffer (kLinesWorkBytes or more), which the orders lay their points over.
  void SetWorkBuffer(uint8_t* work_buffer) { work_buffer_ = work_buffer; }

  // The order bodies.
  PnTask Lines(PnDecoder& decoder);
  PnTask LinesShort(PnDecoder& decoder);

  // The pen line, in whole pixels: PenLineTo draws from the pen position (included) to (x, y)
  // (left out) and moves the pen there.
  void PenMoveTo(int32_t x, int32_t y);
  void PenLineTo(int32_t x, int32_t y);

  uint8_t mix() const { return mix_; }
  uint8_t colour() const { return colour_; }
  const pnlines::LinesMemory& memory() const { return memory_; }

 private:
  pnlines::LinesWork& Work();
  // The first rectangle of the clip in use (the screen when there is no region), or null.
  const ClipRect* ClipList() const;
  // One pixel with the current mix (the caller has clipped it).
  void WritePixel(int32_t x, int32_t y, uint8_t colour);
  void Walk(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const ClipRect& clip);

  VesaScreen* screen_;
  DrawContext* draw_;
  PointerHooks pointer_;
  bool pointer_off_ = false;
  uint8_t* work_buffer_ = nullptr;
  pnlines::LinesMemory memory_;
  pnlines::LinesTarget target_;
  uint8_t mix_ = kMixPen;
  uint8_t colour_ = 0;
  int32_t pen_x_ = 0, pen_y_ = 0;
  ClipRect box_{};  // the order's box, the clip region while the order lasts
  bool boxed_ = false;
};

}  // namespace vesa256
