// The logo at DISPVGA's open: placement, start columns inside a byte, blocks, the quiet
// failures, with files written by the one logo writer and the build's own ZRA16.LGO as a golden
// picture.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "display/logofile.h"
#include "dispvgafixture.h"
#include "goldenpng.h"

namespace vga16 {
namespace {

// Pixel (x, y) of a picture: 1 + (x + 3y) mod 15, never 0.
uint8_t Pixel(uint32_t x, uint32_t y) {
  return static_cast<uint8_t>(1 + (x + 3 * y) % 15);
}

LogoImage Picture(uint16_t width, uint16_t height, uint8_t format = kLogoFourBit,
                  bool with_palette = false) {
  LogoImage image{format, with_palette, {}, width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) image.pixels.push_back(Pixel(x, y));
  }
  return image;
}

// A file whose width field is `width_field` (which the writer would refuse above 2,040): the
// header of a 1-pixel picture with the field put in by hand.
Bytes WithWidthField(uint16_t width_field, uint16_t height) {
  Bytes file = LogoFileEncode(Picture(1, height));
  const uint32_t field = LogoPictureEncode({kLogoFourBit, width_field, height});
  for (int i = 0; i < 4; ++i) file[kLogoPictureAt + i] = static_cast<uint8_t>(field >> (8 * i));
  file.resize(file.size() + 8 * kLogoBlockSize, 0x11);
  return file;
}

struct Shown {
  Status open;
  uint8_t bios_mode;
  std::vector<uint8_t> colours;  // 640 x 480
};

Shown Open(const std::vector<std::pair<std::string, Bytes>>& files, char drive = 'C') {
  DriverFixture f;
  DriverOptions options;
  options.files = files;
  options.current_drive = drive;
  const Status open = f.Open(options);
  return {open, f.BiosMode(), f.Colours()};
}

uint8_t At(const Shown& s, uint32_t x, uint32_t y) {
  return s.colours[y * 640 + x];
}

TEST(VgaLogo, LogosArePlacedAsTheirSizeSays) {
  struct Case {
    const char* what;
    uint16_t width, height;
    uint32_t left, top;  // where pixel (0, 0) lands
  };
  const Case cases[] = {
      // W = 639, H = 480: S = 320, six rows in the first block and in every further one.
      {"the whole screen", 640, 480, 0, 0},
      // W = 99: (640 - 99) / 2 = 270, a start column inside a byte; H = 50: 215.
      {"100 x 50", 100, 50, 270, 215},
      // W = 6: (640 - 6) / 2 = 317, seven pixels inside one byte.
      {"inside one byte", 7, 1, 317, 239},
      // W = 8: 316, nine pixels over two bytes with four pixels of each edge byte beside them.
      {"two edge bytes", 9, 2, 316, 239},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown s = Open({{"ZRA16.LGO", LogoFileEncode(Picture(c.width, c.height))}});
    ASSERT_EQ(s.open, STATUS_SUCCESS);
    EXPECT_EQ(s.bios_mode, 0x12);
    size_t wrong = 0;
    for (uint32_t y = 0; y < 480; ++y) {
      for (uint32_t x = 0; x < 640; ++x) {
        const bool inside =
            x >= c.left && x < c.left + c.width && y >= c.top && y < c.top + c.height;
        wrong += At(s, x, y) != (inside ? Pixel(x - c.left, y - c.top) : 0);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(VgaLogo, AWideOrTallLogoIsCutAtTheScreen) {
  // W = 2040: at x 0, cut at column 639. H = 600: at y 0, rows below 479 not drawn.
  const Shown wide = Open({{"ZRA16.LGO", LogoFileEncode(Picture(2041, 3))}});
  EXPECT_EQ(At(wide, 0, 238), Pixel(0, 0));
  EXPECT_EQ(At(wide, 639, 240), Pixel(639, 2));
  // Without the cut, column 640 of row 238 would land on the next row's first pixel.
  EXPECT_EQ(At(wide, 0, 239), Pixel(0, 1));
  EXPECT_EQ(At(wide, 0, 241), 0);
  const Shown tall = Open({{"ZRA16.LGO", LogoFileEncode(Picture(16, 600))}});
  EXPECT_EQ(At(tall, 312, 0), Pixel(0, 0));
  EXPECT_EQ(At(tall, 327, 479), Pixel(15, 479));
}

TEST(VgaLogo, WhatIsNotShown) {
  Bytes short_header(20, 0);
  Bytes cut = LogoFileEncode(Picture(100, 50));
  cut.resize(32 + 1000);
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> files;
    char drive;
    uint8_t bios_mode;
  };
  const Case cases[] = {
      {"no file", {}, 'C', 0x12},
      // Drive B: no logo, and the mode is not set.
      {"drive B", {{"ZRA16.LGO", LogoFileEncode(Picture(100, 50))}}, 'B', 0},
      {"8 bits a pixel",
       {{"ZRA16.LGO", LogoFileEncode(Picture(100, 50, kLogoEightBit))}},
       'C',
       0x12},
      {"with a palette",
       {{"ZRA16.LGO", LogoFileEncode(Picture(100, 50, kLogoFourBit, true))}},
       'C',
       0x12},
      {"the 256-colour logo only",
       {{"ZRA.LGO", LogoFileEncode(Picture(100, 50, kLogoEightBit))}},
       'C',
       0x12},
      {"a short header", {{"ZRA16.LGO", short_header}}, 'C', 0x12},
      {"a short block", {{"ZRA16.LGO", cut}}, 'C', 0x12},
      {"a width field past the widest row", {{"ZRA16.LGO", WithWidthField(2041, 2)}}, 'C', 0x12},
      {"the largest width field", {{"ZRA16.LGO", WithWidthField(4095, 2)}}, 'C', 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Shown s = Open(c.files, c.drive);
    EXPECT_EQ(s.open, STATUS_SUCCESS);
    EXPECT_EQ(s.bios_mode, c.bios_mode);
    if (!s.colours.empty()) {
      EXPECT_EQ(std::count(s.colours.begin(), s.colours.end(), 0), 640 * 480);
    }
  }
}

TEST(VgaLogo, TheBuildsLogoAtOpen) {
  std::ifstream in(ZRA16_LOGO, std::ios::binary);
  const Bytes logo((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(logo.empty());
  DriverFixture f;
  DriverOptions options;
  options.files = {{"ZRA16.LGO", logo}};
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  EXPECT_EQ(machine::CheckGoldenPng(f.machine(), "logo16-open.png"), "");
  // 240 x 96 (W = 239) at (200, 192): nothing left of it or above it.
  const std::vector<uint8_t> colours = f.Colours();
  EXPECT_NE(colours[192 * 640 + 200], 0);
  EXPECT_EQ(colours[192 * 640 + 199], 0);
  EXPECT_EQ(colours[191 * 640 + 200], 0);
}

}  // namespace
}  // namespace vga16
