// The line orders of the 16-colour driver (ORD_LINES, ORD_LINES_SHORT): read by the shared line
// orders' reader and engine, their strips drawn by the planar strip drawers in the kept pen's
// colour (high nibble) and mix (low nibble), styled lines by the dashed drawers. The four mixes
// that invert the destination first draw every batch twice: an XOR in colour 15, then the mix.
// Lines are cut to the screen and to the order's bounding box when it carries one; the pointer is
// kept off each figure.
#pragma once

#include <cstdint>

#include "display/linesorder.h"
#include "display/pndecoder.h"
#include "vga16/planar.h"

namespace vga16 {

class VgaLines {
 public:
  explicit VgaLines(Planar* engine);
  VgaLines(const VgaLines&) = delete;
  VgaLines& operator=(const VgaLines&) = delete;

  // The driver's work buffer (pnlines::kLinesWorkBytes or more), which the orders lay their
  // points over.
  void SetWorkBuffer(uint8_t* work_buffer) { work_buffer_ = work_buffer; }
  // The driver's open: the path position and the kept pen back to zero.
  void Open() { memory_ = {}; }

  PnTask Lines(PnDecoder& decoder);
  PnTask LinesShort(PnDecoder& decoder);

  const pnlines::LinesMemory& memory() const { return memory_; }

  // `count` strips of `kind` from (x, y) in the pen's mix, twice for a mix that inverts first
  // (both from the same style state); a dashed kind walks `style` on.
  void Draw(StripKind kind, bool up, int32_t x, int32_t y, const int32_t* lengths, uint32_t count,
            StripStyle* style = nullptr);

 private:
  pnlines::LinesWork& Work();
  // The pen line from (x0, y0) to (x1, y1), end left out, as strips.
  void Segment(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  Planar* engine_;
  uint8_t* work_buffer_ = nullptr;
  pnlines::LinesMemory memory_;
  pnlines::LinesTarget target_;
  PnRect clip_{};
  bool boxed_ = false;
};

}  // namespace vga16
