// The logo at DISPVESA's open: placement, blocks, palettes and the quiet failures, with files
// written by the one logo writer and the build's own ZRA.LGO as a golden picture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "display/logofile.h"
#include "driverfixture.h"
#include "goldenpng.h"

namespace vesa256 {
namespace {

// Pixel (x, y) of a w x h picture: 1 + (x + y) mod 200, never 0.
uint8_t Pixel(uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(1 + (x + y) % 200);
}

LogoImage Picture(uint16_t width, uint16_t height, bool with_palette,
                  uint8_t format = kLogoEightBit) {
  LogoImage image{format, with_palette, {}, width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      image.pixels.push_back(format == kLogoEightBit ? Pixel(x, y) : Pixel(x, y) & 0x0F);
    }
  }
  for (int i = 0; i < 256; ++i) {
    image.palette[i][0] = static_cast<uint8_t>(i);
    image.palette[i][1] = 0x80;
    image.palette[i][2] = static_cast<uint8_t>(255 - i);
  }
  return image;
}

struct Shown {
  Status open;
  uint16_t vesa_mode;
  std::vector<uint8_t> pixels;  // 640 x 480
  std::vector<uint8_t> dac_at_100;
};

Shown Open(const std::vector<std::pair<std::string, Bytes>>& files, char drive = 'C') {
  DriverFixture f;
  DriverOptions options;
  options.files = files;
  options.current_drive = drive;
  Shown shown{f.Open(options), 0, {}, {}};
  machine::GraphicsScreen s;
  if (f.machine().video().ReadGraphics(&s)) shown.vesa_mode = s.vesa_mode;
  shown.pixels = f.Framebuffer();
  uint8_t rgb[3];
  f.machine().video().Dac(100, rgb);
  shown.dac_at_100 = {rgb[0], rgb[1], rgb[2]};
  return shown;
}

uint8_t At(const Shown& s, uint32_t x, uint32_t y) {
  return s.pixels[y * 640 + x];
}

TEST(Logo, AFullScreenLogoFillsTheScreenFromTheCorner) {
  // W = 639, H = 480: three rows in the first block and in every further one.
  const Shown s = Open({{"ZRA.LGO", LogoFileEncode(Picture(640, 480, true))}});
  ASSERT_EQ(s.open, STATUS_SUCCESS);
  EXPECT_EQ(s.vesa_mode, 0x101);
  for (auto [x, y] :
       {std::pair{0u, 0u}, {639u, 0u}, {0u, 2u}, {5u, 3u}, {639u, 479u}, {320u, 241u}}) {
    EXPECT_EQ(At(s, x, y), Pixel(x, y)) << x << "," << y;
  }
  // The logo's palette in the DAC, 6 bits a component.
  EXPECT_EQ(s.dac_at_100, (std::vector<uint8_t>{100 >> 2, 0x80 >> 2, 155 >> 2}));
}

TEST(Logo, ASmallLogoIsCentred) {
  // 100 x 50 (W = 99): at (270, 215).
  const Shown s = Open({{"ZRA.LGO", LogoFileEncode(Picture(100, 50, true))}});
  EXPECT_EQ(At(s, 270, 215), Pixel(0, 0));
  EXPECT_EQ(At(s, 369, 264), Pixel(99, 49));
  EXPECT_EQ(At(s, 300, 240), Pixel(30, 25));
  EXPECT_EQ(At(s, 269, 215), 0);
  EXPECT_EQ(At(s, 370, 215), 0);
  EXPECT_EQ(At(s, 270, 214), 0);
  EXPECT_EQ(At(s, 270, 265), 0);
}

TEST(Logo, AWideLogoBeginsInItsSecondBlockAndIsCutAtTheScreen) {
  const Shown s = Open({{"ZRA.LGO", LogoFileEncode(Picture(2041, 3, true))}});
  // W = 2040 >= 640: x0 = 0; H = 3: y0 = 238.
  EXPECT_EQ(At(s, 0, 238), Pixel(0, 0));
  EXPECT_EQ(At(s, 639, 240), Pixel(639, 2));
  EXPECT_EQ(At(s, 0, 241), 0);
}

TEST(Logo, WhatIsNotShown) {
  LogoImage no_palette = Picture(100, 50, false);
  Bytes short_header(20, 0);
  Bytes other = LogoFileEncode(Picture(100, 50, true));
  other[5] = 'X';
  Bytes cut = LogoFileEncode(Picture(100, 50, true));
  cut.resize(32 + 1024 + 1000);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    char drive;
    bool drawn;
  };
  const Case cases[] = {
      {"no file", {}, 'C', false},
      {"drive B", {{"ZRA.LGO", LogoFileEncode(Picture(100, 50, true))}}, 'B', false},
      {"4 bits a pixel",
       {{"ZRA.LGO", LogoFileEncode(Picture(100, 50, true, kLogoFourBit))}},
       'C',
       false},
      {"the 16-colour logo only",
       {{"ZRA16.LGO", LogoFileEncode(Picture(100, 50, false, kLogoFourBit))}},
       'C',
       false},
      {"a short header", {{"ZRA.LGO", short_header}}, 'C', false},
      {"another signature", {{"ZRA.LGO", other}}, 'C', false},
      // A first block that cannot be read whole ends the logo before it draws a row.
      {"a short block", {{"ZRA.LGO", cut}}, 'C', false},
      // Without a palette the table is still all zeros: drawn black on black.
      {"DIMS first", {{"ZRA.LGO", LogoFileEncode(no_palette)}}, 'C', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown s = Open(c.files, c.drive);
    EXPECT_EQ(s.open, STATUS_SUCCESS);
    EXPECT_EQ(s.vesa_mode, 0x101);
    EXPECT_EQ(At(s, 300, 240) != 0, c.drawn);
    if (c.drawn) {
      EXPECT_EQ(s.dac_at_100, (std::vector<uint8_t>{0, 0, 0}));
    }
  }
}

TEST(Logo, TheBuildsLogoAtOpen) {
  std::ifstream in(ZRA_LOGO, std::ios::binary);
  const Bytes logo((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(logo.empty());
  DriverFixture f;
  DriverOptions options;
  options.files = {{"ZRA.LGO", logo}};
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  EXPECT_EQ(machine::CheckGoldenPng(f.machine(), "logo-open.png"), "");
  // 240 x 96 at (200, 192): the frame's colour 4 at (204, 196), navy at the corner.
  const machine::RgbImage picture = machine::ScreenPicture(f.machine());
  EXPECT_EQ(machine::PixelAt(picture, 200, 192), 0x002061u);  // 0, 32, 96 through 6 bits
  EXPECT_EQ(machine::PixelAt(picture, 204, 196), 0x4182E3u);
  EXPECT_EQ(machine::PixelAt(picture, 199, 192), 0x000000u);
}

}  // namespace
}  // namespace vesa256
