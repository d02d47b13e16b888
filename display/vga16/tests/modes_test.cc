// The video modes: which size each request gets, and the palette both sizes show.
#include "vga16/modes.h"

#include <gtest/gtest.h>

#include <string>

#include "goldenpng.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/probe.h"
#include "vga16test.h"

namespace vga16 {
namespace {

using machine::VideoChipset;

TEST(VgaModes, EachRequestGetsAnOfferedSize) {
  struct Case {
    const char* name;
    VideoChipset chipset;
    uint16_t width, height;
    ScreenGeometry geometry;
    uint8_t bios_mode;
  };
  const Case cases[] = {
      {"640x480", VideoChipset::kRom31, 640, 480, {640, 480, 80}, 0x12},
      {"800x600 found", VideoChipset::kRom31, 800, 600, {800, 600, 100}, 0x54},
      {"800x600 through AX=6F05h, BX=0062h",
       VideoChipset::kInt10_6F,
       800,
       600,
       {800, 600, 100},
       0x62},
      {"800x600 not found", VideoChipset::kNone, 800, 600, {640, 480, 80}, 0x12},
      {"a size never offered", VideoChipset::kRom31, 1024, 768, {640, 480, 80}, 0x12},
      {"800 wide, 480 high", VideoChipset::kRom31, 800, 480, {640, 480, 80}, 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m(machine::Virtual());
    SetChipset(m, c.chipset);
    uint8_t* buffer = ConventionalBuffer(m);
    const SvgaModeCall svga = ProbeSvgaMode(buffer, nullptr);
    EXPECT_EQ(SetVideoMode(c.width, c.height, svga, buffer), c.geometry);
    EXPECT_EQ(m.video().mode(), c.bios_mode);
    ASSERT_TRUE(m.video().planar());
    machine::GraphicsScreen screen;
    ASSERT_TRUE(m.video().ReadGraphics(&screen));
    EXPECT_EQ(screen.width, c.geometry.width);
    // The spare byte holds each plane's number; the map mask is back to all planes.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(m.video().vga().plane(p)[kPlaneNumberByte], p);
    EXPECT_EQ(m.video().vga().sequencer(machine::Vga::kSeqMapMask), 0x0F);
  }
}

// Sixteen bars, colour n in the bytes from n / 16 of each row on, drawn in write mode 2 through the
// card; the picture is the golden, and a pixel of each bar is the colour worked out from the
// palette table: the EGA colour of its palette register through the DAC, with DAC registers 7 and
// 15 changed.
TEST(VgaModes, BothSizesShowThePalette) {
  struct Case {
    const char* golden;
    VideoChipset chipset;
    uint16_t width, height;
  };
  const Case cases[] = {
      {"palette-640x480.png", VideoChipset::kNone, 640, 480},
      {"palette-800x600.png", VideoChipset::kRom31, 800, 600},
  };
  // Colour n's RGB: EGA colour bits blue, green, red 42 each and the secondary ones 21, widened
  // (42, 21, 63 to 170, 85, 255); DAC 7's 33, 34, 35 to 134, 138, 142 and DAC 15's 48, 49, 50 to
  // 195, 199, 203 (colour 8 is palette register 15).
  const uint32_t want[16] = {0x000000, 0xAA0055, 0x00AA55, 0xAAAA55, 0x5555AA, 0xAA55AA,
                             0x55AAAA, 0x868A8E, 0xC3C7CB, 0xFF0000, 0x00FF00, 0xFFFF00,
                             0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    machine::Machine m(machine::Virtual());
    SetChipset(m, c.chipset);
    uint8_t* buffer = ConventionalBuffer(m);
    const ScreenGeometry g =
        SetVideoMode(c.width, c.height, ProbeSvgaMode(buffer, nullptr), buffer);
    ASSERT_EQ(g.width, c.width);
    m.Out(0x3CE, 0x05);
    m.Out(0x3CF, 0x02);
    for (uint16_t y = 0; y < g.height; ++y) {
      for (uint16_t b = 0; b < g.bytes_per_row; ++b) {
        const auto at = static_cast<uint16_t>(y * g.bytes_per_row + b);
        m.video().WriteMemory(machine::FarPtr{0xA000, at},
                              static_cast<uint8_t>(b * 16 / g.bytes_per_row));
      }
    }
    m.Out(0x3CF, 0x00);
    EXPECT_EQ(machine::CheckGoldenPng(m, c.golden), "");
    const machine::RgbImage picture = machine::ScreenPicture(m);
    for (uint32_t n = 0; n < 16; ++n) {
      const uint32_t first_byte = (n * g.bytes_per_row + 15) / 16;
      EXPECT_EQ(machine::PixelAt(picture, first_byte * 8 + 3, g.height - 1), want[n])
          << "colour " << n;
    }
  }
}

}  // namespace
}  // namespace vga16
