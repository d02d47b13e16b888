// PNG pictures of the graphics screen, and the golden comparison the drawing tests use.
#include "machine/pngdump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "goldenpng.h"
#include "machine/machine.h"
#include "machinetest.h"

namespace machine {
namespace {

void SetMode(Machine& m, uint16_t ax, uint16_t bx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  m.Int(0x10, r);
}

void SetDac(Machine& m, uint8_t reg, uint8_t red, uint8_t green, uint8_t blue) {
  Regs r;
  r.ax = 0x1010;
  r.bx = reg;
  r.dx = static_cast<uint16_t>(red << 8);
  r.cx = static_cast<uint16_t>((green << 8) | blue);
  m.Int(0x10, r);
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + std::to_string(getpid()))).string();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each pixel goes through its DAC register; six bits widen to eight with the top bits repeated.
TEST(PngDump, PixelsGoThroughTheDac) {
  Machine m(Virtual());
  SetMode(m, 0x4F02, 0x101);
  SetDac(m, 0, 0, 0, 0);
  SetDac(m, 1, 63, 0, 0);
  SetDac(m, 2, 0x20, 0x10, 0x01);
  m.arena().Write8(0xA0000 + 1, 1);
  m.arena().Write8(0xA0000 + 640 * 2 + 3, 2);
  RgbImage picture = ScreenPicture(m);
  ASSERT_EQ(picture.width, 640u);
  ASSERT_EQ(picture.height, 480u);
  EXPECT_EQ(PixelAt(picture, 0, 0), 0x000000u);
  EXPECT_EQ(PixelAt(picture, 1, 0), 0xFF0000u);
  EXPECT_EQ(PixelAt(picture, 3, 2), 0x824104u);
  EXPECT_EQ(PixelAt(picture, 640, 0), 0xFF000000u);
}

// The file begins with the PNG signature and an IHDR chunk for an 8-bit RGB picture, written
// out here from the PNG layout; the rest is libpng's, and reads back as it was written.
TEST(PngDump, EncodesAnRgbPictureAndDecodesItBack) {
  RgbImage image;
  image.width = 300;
  image.height = 2;
  for (uint32_t i = 0; i < image.width * image.height * 3; ++i) {
    image.rgb.push_back(static_cast<uint8_t>(i * 7));
  }
  std::vector<uint8_t> png;
  ASSERT_TRUE(EncodePng(image, &png));
  const std::vector<uint8_t> head = {0x89, 'P',  'N',  'G',  0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00,
                                     0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00, 0x00, 0x01, 0x2C,
                                     0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00};
  ASSERT_GE(png.size(), head.size());
  EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + head.size()), head);
  RgbImage back;
  ASSERT_TRUE(DecodePng(png, &back));
  EXPECT_EQ(back, image);

  std::vector<uint8_t> cut(png.begin(), png.begin() + png.size() / 2);
  EXPECT_FALSE(DecodePng(cut, &back));
  EXPECT_EQ(back.width, 0u);
  EXPECT_FALSE(DecodePng(std::vector<uint8_t>(100, 0x89), &back));
  EXPECT_FALSE(DecodePng({}, &back));
  RgbImage wrong = image;
  wrong.rgb.pop_back();
  EXPECT_FALSE(EncodePng(wrong, &png));
  EXPECT_FALSE(EncodePng(RgbImage{}, &png));
}

TEST(PngDump, TheScreenIsWrittenOnlyInAGraphicsMode) {
  Machine m(Virtual());
  const std::string path = TempPath("farscope-screen-");
  EXPECT_FALSE(WriteScreenPng(m.video(), path));
  SetMode(m, 0x0013);
  m.arena().Write8(0xA0000 + 320 + 5, 0x0C);
  ASSERT_TRUE(WriteScreenPng(m.video(), path));
  RgbImage written;
  ASSERT_TRUE(DecodePng(ReadAll(path), &written));
  EXPECT_EQ(written, ScreenPicture(m));
  EXPECT_EQ(PixelAt(written, 5, 1), 0xAA0055u);  // DAC 0Ch: 42, 0, 21
  std::remove(path.c_str());
  EXPECT_FALSE(WriteScreenPng(m.video(), "/nonexistent-folder/x.png"));
}

// The headless run's screen at the program's end, as the settings' [screen] png names it.
TEST(PngDump, AHeadlessRunLeavesItsLastScreen) {
  const std::string path = TempPath("farscope-exit-");
  EXPECT_EXIT(
      {
        MachineConfig cfg = Virtual();
        cfg.screen_png = path;
        Machine m(cfg);
        SetMode(m, 0x4F02, 0x100);
        SetDac(m, 9, 0, 63, 0);
        m.arena().Write8(0xA0000 + 7, 9);
        m.Exit(3);
      },
      testing::ExitedWithCode(3), "");
  RgbImage written;
  ASSERT_TRUE(DecodePng(ReadAll(path), &written));
  EXPECT_EQ(written.width, 640u);
  EXPECT_EQ(written.height, 400u);
  EXPECT_EQ(PixelAt(written, 7, 0), 0x00FF00u);
  std::remove(path.c_str());
}

// Sixteen bars of the EGA colours in DAC registers 0 to 15 on the 320x200 screen, each 20 pixels
// wide. The golden was checked by eye; a few pixels are checked here from the DAC's defaults:
// register i holds red 42 * bit 2 + 21 * bit 5, green 42 * bit 1 + 21 * bit 4, blue 42 * bit 0 +
// 21 * bit 3, and 42 widens to AAh, 63 to FFh.
TEST(GoldenPng, TheScreenIsComparedWithItsGolden) {
  Machine m(Virtual());
  SetMode(m, 0x0013);
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 0; x < 320; ++x) {
      m.arena().Write8(0xA0000 + y * 320 + x, static_cast<uint8_t>(x / 20));
    }
  }
  RgbImage picture = ScreenPicture(m);
  EXPECT_EQ(PixelAt(picture, 85, 10), 0xAA0000u);   // register 4: red
  EXPECT_EQ(PixelAt(picture, 19, 199), 0x000000u);  // register 0
  EXPECT_EQ(PixelAt(picture, 20, 0), 0x0000AAu);    // register 1: blue
  EXPECT_EQ(PixelAt(picture, 319, 0), 0xAAAAFFu);   // register 15: 42, 42, 42 + 21
  EXPECT_EQ(CheckGoldenPng(m, "ega-bars.png"), "");

  m.arena().Write8(0xA0000 + 3 * 320 + 2, 4);
  m.arena().Write8(0xA0000 + 9 * 320 + 200, 4);
  if (std::getenv("PNG_UPDATE_GOLDEN") != nullptr) return;
  EXPECT_EQ(CheckGoldenPng(m, "ega-bars.png"),
            "ega-bars.png: 2 pixels differ, the first at (2, 3): aa0000, golden 0");
  EXPECT_EQ(CheckGoldenPng(m, "missing.png").rfind("missing.png: no golden picture", 0), 0u);
}

}  // namespace
}  // namespace machine
