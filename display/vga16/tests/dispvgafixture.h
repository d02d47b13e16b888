// DISPVGA under test: the virtual-driver fixture loading DISPVGA.DDL, and what its tests read
// back: the record's pairs, the BIOS mode and the colour index of a pixel.
#pragma once

#include <vector>

#include "display/pnmodinfo.h"
#include "vdfixture.h"
#include "vga16/dispvga.h"

namespace vga16 {

using Bytes = std::vector<uint8_t>;
using DriverOptions = VdDriverOptions;

class DriverFixture : public VdDriverFixture {
 public:
  DriverFixture() : VdDriverFixture(DispVgaModule(), "DISPVGA.DDL") {}

  DispVga* driver() { return data<DispVga>(); }
  // The BIOS's mode byte of the graphics screen, 0 in a text mode.
  uint8_t BiosMode();
  // The colour index (0 to 15) of every pixel, through the driver's palette; empty in a text
  // mode.
  std::vector<uint8_t> Colours();
};

// The order that sets `width` x `height` in 16 colours.
Bytes ModeOrder(uint16_t width, uint16_t height);

}  // namespace vga16
