// The 16-colour driver's brushes: the brush fields of the order stream turned into the pattern
// the block transfer draws with. Two-colour patterns stay one bit a pixel with their two
// colours; 16-colour patterns (8 rows of 8 four-bit colours) and colour patterns (8 rows of 8
// colour bytes, of which the low nibble counts) become four planes. The rows are taken in
// reverse order of their arrival (the last received row is pattern row 0), as the 256-colour
// driver takes them, and the pattern's origin is turned into the pattern itself, since the
// transfer repeats it from the screen's top left pixel.
//
// 115 slots (112 numbered ones, two unused, the transient slot 114) keep each defined brush;
// received two-colour and 16-colour patterns are kept under their 10-bit pattern handle for
// definitions that name one without sending it.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "vga16/planar.h"

namespace vga16 {

class VgaBrushes {
 public:
  // The driver's open: no slot defined, no pattern kept, the current brush solid colour 0.
  void Clear();
  // A brush field: selects its brush. False when it cannot be built (a slot never defined, a
  // pattern never received, a colour pattern that is not in the order).
  bool Take(const PnBrush& brush);
  const BltBrush& current() const { return current_; }

 private:
  bool Define(const PnBrushDefinition& definition, bool transient, BltBrush* out);

  static constexpr uint8_t kSlots = 115;
  static constexpr uint16_t kPatternHandles = 1024;
  static constexpr uint8_t kPatternBytes = 32;

  BltBrush current_{};
  BltBrush slots_[kSlots] = {};
  bool defined_[kSlots] = {};
  uint8_t patterns_[kPatternHandles][kPatternBytes] = {};
  uint8_t pattern_sizes_[kPatternHandles] = {};  // 0: nothing kept
};

}  // namespace vga16
