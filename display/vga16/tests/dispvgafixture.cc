/*
 * Reads the emulated screen back for the driver tests and builds the order that sets a mode. Both
 * readers rely on ReadGraphics and return 0 or an empty list when it fails.
 */
#include "dispvgafixture.h"

#include <algorithm>

#include "display/pictolan.h"
#include "machine/video.h"

namespace vga16 {

uint8_t DriverFixture::BiosMode() {
  machine::GraphicsScreen s;
  return machine().video().ReadGraphics(&s) ? s.bios_mode : 0;
}

std::vector<uint8_t> DriverFixture::Colours() {
  machine::GraphicsScreen s;
  if (!machine().video().ReadGraphics(&s)) return {};
  std::vector<uint8_t> colours;
  colours.reserve(size_t{s.width} * s.height);
  for (uint32_t y = 0; y < s.height; ++y) {
    for (uint32_t x = 0; x < s.width; ++x) {
      const uint8_t dac = s.pixels[y * s.bytes_per_line + x];
      // Pixels hold palette values, so the position in the table is the colour; a value not found
      // gives 16.
      const auto* at = std::find(kPaletteTable, kPaletteTable + 16, dac);
      colours.push_back(static_cast<uint8_t>(at - kPaletteTable));
    }
  }
  return colours;
}

Bytes ModeOrder(uint16_t width, uint16_t height) {
  Bytes order(1 + kPnModeRecordSize, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x01;  // 16 colours
  order[1 + 16] = 20;
  order[1 + 18] = 1;
  // Low byte first: 800 is 0x0320, stored as 0x20, 0x03.
  order[1 + 20] = static_cast<uint8_t>(width);
  order[1 + 21] = static_cast<uint8_t>(width >> 8);
  order[1 + 22] = static_cast<uint8_t>(height);
  order[1 + 23] = static_cast<uint8_t>(height >> 8);
  return order;
}

}  // namespace vga16
