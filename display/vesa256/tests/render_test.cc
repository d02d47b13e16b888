// Every graphical display scenario of the test server, drawn by the driver's handler table onto
// the machine's VESA framebuffer, is its golden picture (tests/data/NAME.png; PNG_UPDATE_GOLDEN=1
// writes them anew, to be looked at by eye), and draws the same picture cut at every byte offset
// and in 1-byte packets. A few pixels of each are checked against values worked out by hand from
// the drawing rules.
//
// A scenario is added by one line in kScenarios: its name and its spot checks (or none).
#include "render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "goldenpng.h"

namespace vesa256 {
namespace {

// The screen as palette indices.
struct Shown {
  std::vector<uint8_t> pixels;
  uint32_t width;
  uint8_t operator()(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// Pixel (x, y) of a pattern fill whose rows arrived as `received` (8 bytes a row, palette indices),
// with the pattern origin (ox, oy): the last received row is pattern row 0.
uint8_t ColourPattern(uint8_t first, uint32_t x, uint32_t y, uint32_t ox = 0, uint32_t oy = 0) {
  return static_cast<uint8_t>(first + 8 * (7 - ((y - oy) & 7)) + ((x - ox) & 7));
}

void SizesSpots(const Shown& s) {
  EXPECT_EQ(s(0, 0), 0xFF);     // the whole screen first
  EXPECT_EQ(s(100, 50), 0x05);  // 10x20 in colour 5 at (100, 50)
  EXPECT_EQ(s(109, 69), 0x05);
  EXPECT_EQ(s(110, 50), 0xFF);
  EXPECT_EQ(s(129, 69), 0x00);  // the order's last size again, in colour 0
  EXPECT_EQ(s(130, 50), 0xFF);
  EXPECT_EQ(s(0, 104), 0x00);  // 1x5 inverted
  EXPECT_EQ(s(0, 105), 0xFF);
  EXPECT_EQ(s(21, 105), 0x04);   // 0xFF xor 0xFB
  EXPECT_EQ(s(30, 100), 0x8D);   // not (0x8D xor 0xFF)
  EXPECT_EQ(s(43, 104), 0xBD);   // not 0x42
  EXPECT_EQ(s(463, 303), 0x00);  // 64x4 inverted
  EXPECT_EQ(s(464, 300), 0xFF);
}

void RectListsSpots(const Shown& s) {
  // The last list ends with a rectangle over the whole screen, xored with 0xF9.
  const auto x = [](uint8_t v) { return static_cast<uint8_t>(v ^ 0xF9); };
  EXPECT_EQ(s(100, 10), x(0x0C));  // the first item: 20x5 at (100, 10)
  EXPECT_EQ(s(119, 14), x(0x0C));
  EXPECT_EQ(s(120, 10), x(0x00));
  EXPECT_EQ(s(96, 15), x(0x0C));  // a row below it, its left edge 4 to the left, its right 1 on
  EXPECT_EQ(s(95, 15), x(0x00));
  EXPECT_EQ(s(120, 15), x(0x0C));
  EXPECT_EQ(s(121, 15), x(0x00));
  EXPECT_EQ(s(1, 0), x(0xFF));  // the list of one: (1, 0) inverted
  EXPECT_EQ(s(2, 0), x(0x00));
  EXPECT_EQ(s(400, 400), 0x00);  // inside the last list's first item too: xored twice
}

// The diagonal of a two-colour pattern: colour 0x0C where x and y agree modulo 8, 0x0D elsewhere.
uint8_t Diagonal(uint32_t x, uint32_t y) {
  return (x & 7) == (y & 7) ? 0x0C : 0x0D;
}

void ScrBltSpots(const Shown& s) {
  EXPECT_EQ(s(0, 0), Diagonal(0, 0));
  EXPECT_EQ(s(101, 0), Diagonal(1, 0));    // the copy
  EXPECT_EQ(s(64, 64), Diagonal(63, 63));  // the copy one pixel down and right reaches (64, 64)
  EXPECT_EQ(s(64, 0), 0x00);
  EXPECT_EQ(s(200, 0), 0x00);                                   // S and 0
  EXPECT_EQ(s(301, 1), Diagonal(1, 1));                         // S or 0
  EXPECT_EQ(s(500, 0), static_cast<uint8_t>(~Diagonal(0, 0)));  // not S or 0
  EXPECT_EQ(s(501, 0), static_cast<uint8_t>(~Diagonal(1, 0)));
  EXPECT_EQ(s(600, 0), 0x00);                                   // not S and 0
  EXPECT_EQ(s(700, 0), static_cast<uint8_t>(~Diagonal(0, 0)));  // not S
  EXPECT_EQ(s(1, 100), 0x0E & Diagonal(1, 0));                  // (P and S) or (not P and 0)
}

void BlackSpots(const Shown& s) {
  // Fills in the text colour (0 without a glyph run), and modes that clear the screen.
  EXPECT_EQ(s(10, 20), 0x00);
  EXPECT_EQ(s(400, 100), 0x00);
}

void SplitSpots(const Shown& s) {
  EXPECT_EQ(s(0, 8), ColourPattern(0x00, 0, 8, 5, 3));  // slot 3: the colour pattern 00..3F
  EXPECT_EQ(s(15, 23), ColourPattern(0x00, 15, 23, 5, 3));
  EXPECT_EQ(s(100, 10), 0x0C);
}

// blits.scn: the background is the colour pattern 10..4F from origin (0, 0).
uint8_t Bg(uint32_t x, uint32_t y) {
  return ColourPattern(0x10, x, y);
}
// The two-colour brush of slot 5 (rows 81 42 24 18 18 24 42 81, colours 0x2C and 0x77, origin
// (3, 1)), and the 16-colour brush of slot 6.
uint8_t Slot5(uint32_t x, uint32_t y) {
  static const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  const uint8_t row = rows[7 - ((y - 1) & 7)];
  return (row >> (7 - ((x - 3) & 7))) & 1 ? 0x2C : 0x77;
}
uint8_t Slot6(uint32_t x, uint32_t y) {
  static const char* rows[8] = {"01234567", "89ABCDEF", "12345678", "9ABCDEF0",
                                "23456789", "ABCDEF01", "3456789A", "BCDEF012"};
  const char c = rows[7 - (y & 7)][x & 7];
  return kStandardColours[c <= '9' ? c - '0' : c - 'A' + 10];
}

void BlitsSpots(const Shown& s) {
  EXPECT_EQ(s(48, 16), Bg(48, 16));
  EXPECT_EQ(s(47, 55), 0x00);
  EXPECT_EQ(s(56, 16), 0xFF);
  EXPECT_EQ(s(104, 16), static_cast<uint8_t>(~Bg(104, 16)));
  EXPECT_EQ(s(152, 16), 0x23);
  EXPECT_EQ(s(201, 16), Bg(201, 16) ^ 0x0F);
  EXPECT_EQ(s(201, 17), Bg(201, 16) ^ 0x0F);  // one pixel down: row 17 has row 16's pixels
  EXPECT_EQ(s(201, 56), Bg(201, 55) ^ 0x0F);
  EXPECT_EQ(s(201, 57), Bg(201, 57));
  EXPECT_EQ(s(248, 16), static_cast<uint8_t>(~(Bg(248, 16) ^ 0x0F)));
  // The brush forms.
  EXPECT_EQ(s(8, 72), 0x77);
  EXPECT_EQ(s(11, 73), 0x2C);
  EXPECT_EQ(s(12, 74), 0x2C);
  EXPECT_EQ(s(13, 74), 0x77);
  EXPECT_EQ(s(56, 72), Bg(56, 72) ^ 0xFB);
  EXPECT_EQ(s(57, 73), Bg(57, 73) ^ 0x04);
  EXPECT_EQ(s(104, 72), static_cast<uint8_t>(~(ColourPattern(0x80, 104, 72) ^ Bg(104, 72))));
  EXPECT_EQ(s(152, 72), 0xFA);  // the checkerboard AA 55 in colours 5 and 0xFA
  EXPECT_EQ(s(153, 72), 0x05);
  EXPECT_EQ(s(200, 72), Bg(200, 72) ^ Slot5(200, 72));  // slot 5 again, its origin with it
  EXPECT_EQ(s(201, 72), Bg(201, 72) ^ Slot5(201, 72));
  EXPECT_EQ(s(248, 72), 0x07);
  EXPECT_EQ(s(296, 72), 0xF7);
  // Screen sources: the two-colour block at (8, 72) over the background.
  const uint8_t S = Slot5(8, 72), D = Bg(8, 128);
  EXPECT_EQ(s(8, 128), S);
  EXPECT_EQ(s(11, 129), Slot5(11, 73));
  EXPECT_EQ(s(56, 128), S & D);
  EXPECT_EQ(s(104, 128), S | D);
  EXPECT_EQ(s(152, 128), S ^ D);
  EXPECT_EQ(s(200, 128), static_cast<uint8_t>(~S | D));
  EXPECT_EQ(s(248, 128), static_cast<uint8_t>(~S & D));
  EXPECT_EQ(s(296, 128), static_cast<uint8_t>(~(S ^ D)));
  EXPECT_EQ(s(344, 128), static_cast<uint8_t>(S & ~D));
  const uint8_t P7 = ColourPattern(0x80, 392, 128);
  EXPECT_EQ(s(392, 128), static_cast<uint8_t>((P7 & S) | (~P7 & D)));
  EXPECT_EQ(s(440, 128), static_cast<uint8_t>((S & D) | (0x33 & ~S)));             // 0xB8
  EXPECT_EQ(s(488, 128), static_cast<uint8_t>((~S & D) | (Slot6(488, 128) & S)));  // 0xE2
  // Overlapping copies, down and right, then up and left.
  EXPECT_EQ(s(11, 202), ColourPattern(0x80, 8, 200));
  EXPECT_EQ(s(106, 265), ColourPattern(0x80, 103, 263));
  EXPECT_EQ(s(10, 202), ColourPattern(0x80, 10, 202));
  EXPECT_EQ(s(160, 200), ColourPattern(0x80, 163, 203));
  EXPECT_EQ(s(252, 260), ColourPattern(0x80, 255, 263));
  EXPECT_EQ(s(253, 200), ColourPattern(0x80, 253, 200));
  // The copy clipped to two rectangles of one row band, with a gap between them.
  EXPECT_EQ(s(403, 201), Slot5(11, 73));
  EXPECT_EQ(s(440, 200), Bg(440, 200));
  EXPECT_EQ(s(450, 200), Bg(58, 72) ^ Slot6(58, 72));
  EXPECT_EQ(s(480, 200), Bg(480, 200));
}

void GlyphRunsSpots(const Shown& s) {
  // Run 1, opaque: A's apex at (26, 20) in the text colour, its hollow in the background.
  EXPECT_EQ(s(26, 20), 0xFF);
  EXPECT_EQ(s(27, 21), 0x01);
  EXPECT_EQ(s(20, 33), 0x01);
  // Run 2 at pitch 10: the nine at (24, 45), A at 44 after the space.
  EXPECT_EQ(s(24, 45), 0xFE);
  EXPECT_EQ(s(25, 46), 0x00);
  EXPECT_EQ(s(46, 45), 0xFE);
  // Run 3 at the line step, (24, 80): the nine's tail, A after its new advance of 20.
  EXPECT_EQ(s(28, 79), 0xFE);
  EXPECT_EQ(s(46, 70), 0xFE);
  // Run 4, the width plus one as the advance: B at 133; run 5's bar over A at x 130.
  EXPECT_EQ(s(133, 72), 0xFA);
  EXPECT_EQ(s(130, 75), 0xFC);
  EXPECT_EQ(s(132, 70), 0x04);
  // Run 6's short box starts 10 right of run 5's right edge, at 280; A, two pitches, A.
  EXPECT_EQ(s(279, 75), 0x00);
  EXPECT_EQ(s(280, 75), 0x03);
  EXPECT_EQ(s(334, 75), 0xFD);
  // Run 7 from storage: A at (24, 105), B at 35, the nine at 46.
  EXPECT_EQ(s(26, 105), 0x07);
  EXPECT_EQ(s(35, 107), 0x07);
  EXPECT_EQ(s(46, 105), 0x07);
}

void GlyphStorageSpots(const Shown& s) {
  // The nine at (10, 10) drawn though not kept; nothing where its slot is drawn again.
  EXPECT_EQ(s(10, 10), 0xFF);
  EXPECT_EQ(s(11, 11), 0x01);
  EXPECT_EQ(s(21, 10), 0x01);
  // The 20 x 20 block drawn though not kept; nothing after it.
  EXPECT_EQ(s(40, 0), 0xFF);
  EXPECT_EQ(s(59, 19), 0xFF);
  EXPECT_EQ(s(62, 0), 0x01);
  // The large glyph's rows alternate; its last byte holds 4 pixels.
  EXPECT_EQ(s(100, 100), 0xFF);
  EXPECT_EQ(s(108, 100), 0x01);
  EXPECT_EQ(s(100, 101), 0x01);
  EXPECT_EQ(s(108, 101), 0xFF);
  EXPECT_EQ(s(199, 298), 0xFF);
  EXPECT_EQ(s(199, 299), 0x01);
  EXPECT_EQ(s(200, 100), 0x01);
  // Glyph by glyph in a large transparent box, then again from kind 2 entry 8.
  EXPECT_EQ(s(305, 100), 0xFE);
  EXPECT_EQ(s(306, 101), 0x01);
  EXPECT_EQ(s(320, 120), 0xFA);
  EXPECT_EQ(s(321, 121), 0x01);
}

void GlyphClipSpots(const Shown& s) {
  // The boxed row: only what lies in 45..145 x 72..81.
  EXPECT_EQ(s(44, 72), 0x00);
  EXPECT_EQ(s(45, 72), 0xFE);
  EXPECT_EQ(s(47, 72), 0x00);
  EXPECT_EQ(s(48, 72), 0xFE);
  EXPECT_EQ(s(44, 70), 0x00);
  EXPECT_EQ(s(145, 78), 0xFE);
  EXPECT_EQ(s(146, 78), 0x00);
  EXPECT_EQ(s(144, 79), 0xFE);
  // The clipped run: its background and glyphs inside the list, nothing between.
  EXPECT_EQ(s(201, 51), 0x01);
  EXPECT_EQ(s(270, 60), 0x00);
  EXPECT_EQ(s(262, 72), 0xFF);
  EXPECT_EQ(s(263, 73), 0x00);
  EXPECT_EQ(s(345, 65), 0x00);
  // The fills: the list's part of their box in the text colour, then a box without a list.
  EXPECT_EQ(s(320, 77), 0xFF);
  EXPECT_EQ(s(345, 77), 0x00);
  EXPECT_EQ(s(250, 80), 0x00);
  EXPECT_EQ(s(430, 60), 0xFF);
}

// The line scenarios' pixels, from the pen line, the styles (0xCC: 6 pixels on, 6 off from the
// start point), the mix table on the bars 0x00, 0xFF, 0x0F and 0xCA, and the figures' points.
void LineStylesSpots(const Shown& s) {
  EXPECT_EQ(s(10, 10), 15);  // solid, its end left out
  EXPECT_EQ(s(309, 10), 15);
  EXPECT_EQ(s(310, 10), 0);
  EXPECT_EQ(s(10, 20), 15);  // every other pixel
  EXPECT_EQ(s(11, 20), 0);
  EXPECT_EQ(s(10, 24), 0);  // from an odd phase
  EXPECT_EQ(s(11, 24), 15);
  EXPECT_EQ(s(15, 30), 12);  // 0xCC
  EXPECT_EQ(s(16, 30), 0);
  EXPECT_EQ(s(22, 30), 12);
  EXPECT_EQ(s(15, 34), 0);  // from a gap
  EXPECT_EQ(s(16, 34), 12);
  EXPECT_EQ(s(12, 38), 12);  // at phase 3
  EXPECT_EQ(s(13, 38), 0);
  EXPECT_EQ(s(310, 90), 14);  // from the right: the pattern starts at the start point
  EXPECT_EQ(s(305, 90), 14);
  EXPECT_EQ(s(304, 90), 0);
  EXPECT_EQ(s(320, 300), 14);  // upward
  EXPECT_EQ(s(320, 295), 14);
  EXPECT_EQ(s(320, 294), 0);
}

void LineMixesSpots(const Shown& s) {
  EXPECT_EQ(s(30, 10), 0xFF);    // 0: white
  EXPECT_EQ(s(150, 20), 0x00);   // 1: black
  EXPECT_EQ(s(150, 40), 0xC0);   // 3: 0xCA and not 0x2A
  EXPECT_EQ(s(70, 50), 0xD5);    // 4: not 0x2A
  EXPECT_EQ(s(150, 80), 0xE0);   // 7: 0xCA xor 0x2A
  EXPECT_EQ(s(150, 120), 0xCA);  // 11: nothing written
  EXPECT_EQ(s(150, 140), 0x2A);  // 13: the pen
  EXPECT_EQ(s(15, 140), 0x2A);
  EXPECT_EQ(s(110, 160), 0x25);  // 0xF7: the low nibble, xor on 0x0F
  EXPECT_EQ(s(110, 170), 0x25);  // the kept pen
  EXPECT_EQ(s(10, 180), 0xFF);   // 6 (not D), styled: a dash, then a gap
  EXPECT_EQ(s(16, 180), 0x00);
}

void LineFiguresSpots(const Shown& s) {
  EXPECT_EQ(s(30, 10), 15);  // the polyline, the horizontal figure from the path
  EXPECT_EQ(s(60, 30), 15);
  EXPECT_EQ(s(30, 60), 15);
  EXPECT_EQ(s(10, 30), 15);   // closed back to the remembered start
  EXPECT_EQ(s(10, 80), 15);   // the vertical figure from the path
  EXPECT_EQ(s(300, 12), 11);  // inside the box, columns 300 to 331
  EXPECT_EQ(s(331, 12), 11);
  EXPECT_EQ(s(299, 12), 0);
  EXPECT_EQ(s(332, 12), 0);
  EXPECT_EQ(s(15, 120), 12);  // runs 0-9 and 20-29 from x = 10
  EXPECT_EQ(s(25, 120), 0);
  EXPECT_EQ(s(35, 120), 12);
  EXPECT_EQ(s(350, 100), 9);  // the figure before the ending figure byte
  EXPECT_EQ(s(420, 10), 9);   // the short orders with the kept pen
  EXPECT_EQ(s(530, 60), 9);
}

void LineCurvesSpots(const Shown& s) {
  EXPECT_EQ(s(20, 200), 15);  // where the curves start
  EXPECT_EQ(s(260, 200), 12);
  EXPECT_EQ(s(200, 320), 14);  // the ellipse's right and left ends, top and bottom
  EXPECT_EQ(s(40, 320), 14);
  EXPECT_EQ(s(120, 240), 14);
  EXPECT_EQ(s(120, 400), 14);
}

void SaveRestoreSpots(const Shown& s) {
  // The green and yellow bars of the saved area come back at (330, 300) and at their own place
  // after it was cleared; the picture's own colours around it.
  EXPECT_EQ(s(335, 305), 250);
  EXPECT_EQ(s(535, 335), 251);
  EXPECT_EQ(s(25, 25), 250);
  EXPECT_EQ(s(225, 55), 251);
  EXPECT_EQ(s(329, 300), 246);
  EXPECT_EQ(s(630, 340), 246);
  // The two-colour diagonal of the saved area (rows 01 02 .. 80, the last received row first:
  // colour 249 where x and y agree modulo 8, else 252), restored 310 right and 280 down.
  EXPECT_EQ(s(462, 320), 249);  // from (152, 40)
  EXPECT_EQ(s(463, 320), 252);
  EXPECT_EQ(s(463, 321), 249);  // from (153, 41)
  // The three rows 2,017 pixels wide come back at y = 450, the rest of the screen as it was.
  EXPECT_EQ(s(0, 450), 253);
  EXPECT_EQ(s(639, 451), 254);
  EXPECT_EQ(s(300, 452), 249);
  EXPECT_EQ(s(300, 453), 246);
  // A restore of a handle that holds nothing draws nothing.
  EXPECT_EQ(s(100, 200), 246);
}

// brushstore.scn: slot k's two-colour pattern (rows F0 F0 F0 F0 0F 0F 0F 0F, colours 0x20 + k for
// 1 bits and 0x40 + k for 0 bits): pattern row 0 is the last received row, 0F.
uint8_t Kept(uint32_t x, uint32_t y, uint8_t one, uint8_t zero) {
  const uint8_t row = 7 - (y & 7) <= 3 ? 0xF0 : 0x0F;
  return (row >> (7 - (x & 7))) & 1 ? one : zero;
}

void BrushStoreSpots(const Shown& s) {
  for (uint32_t k = 0; k < 17; ++k) {
    for (uint32_t at : {0u, 4u}) {
      EXPECT_EQ(s(16 * k + at, 0), Kept(at, 0, 0x20 + k, 0x40 + k)) << k;
      EXPECT_EQ(s(16 * k + at, 4), Kept(at, 4, 0x20 + k, 0x40 + k)) << k;
    }
  }
  // Slot 0 lost its buffer to slot 16 and comes back from the store the same.
  EXPECT_EQ(s(0, 32), 0x40);
  EXPECT_EQ(s(4, 32), 0x20);
  EXPECT_EQ(s(0, 36), 0x20);
  // Handle 5's pattern from the store in colours of its own.
  EXPECT_EQ(s(0, 64), 0x3B);
  EXPECT_EQ(s(4, 64), 0x3A);
  // The 16-colour pattern and the colour pattern, each as received and as kept.
  for (uint32_t x : {32u, 64u}) {
    EXPECT_EQ(s(x, 64), Slot6(x, 64));
    EXPECT_EQ(s(x + 5, 67), Slot6(x + 5, 67));
  }
  for (uint32_t x : {96u, 128u}) {
    EXPECT_EQ(s(x, 64), ColourPattern(0x80, x, 64));
    EXPECT_EQ(s(x + 3, 70), ColourPattern(0x80, x + 3, 70));
  }
}

struct Scenario {
  const char* name;
  void (*spots)(const Shown& shown);
  bool cache = false;  // the orders keep their entries in the fixture's cache
};
const Scenario kScenarios[] = {
    {"sizes", SizesSpots},
    {"rectlists", RectListsSpots},
    {"scrblt", ScrBltSpots},
    {"fills", BlackSpots},
    {"modes", BlackSpots},
    {"split", SplitSpots},
    {"blits", BlitsSpots},
    {"brushstore", BrushStoreSpots, true},
    {"glyphruns", GlyphRunsSpots},
    {"glyphstorage", GlyphStorageSpots},
    {"glyphclip", GlyphClipSpots},
    {"saverestore", SaveRestoreSpots, true},
    {"lines-styles", LineStylesSpots},
    {"lines-mixes", LineMixesSpots},
    {"lines-figures", LineFiguresSpots},
    {"lines-curves", LineCurvesSpots},
};

class ScenarioPicture : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(DisplayPackets(GetParam().name, &packets_, &error)) << error;
  }
  // The picture the packets draw (empty when the machine has none), through the DAC.
  machine::RgbImage Draw(const std::vector<Packet>& packets) {
    DrawFixture f(0, 0);
    EXPECT_TRUE(f.ok());
    if (GetParam().cache) f.UseCache();
    EXPECT_EQ(Play(f, packets), 0u);
    EXPECT_EQ(f.decoder().pending_code(), 0);
    return machine::ScreenPicture(f.m());
  }
  std::vector<Packet> packets_;
};

TEST_P(ScenarioPicture, IsItsGoldenPicture) {
  DrawFixture f(0, 0);
  ASSERT_TRUE(f.ok());
  if (GetParam().cache) f.UseCache();
  EXPECT_EQ(Play(f, packets_), 0u);
  EXPECT_EQ(f.decoder().pending_code(), 0);
  EXPECT_EQ(machine::CheckGoldenPng(f.m(), std::string(GetParam().name) + ".png"), "");
  if (GetParam().spots != nullptr) GetParam().spots({f.Pixels(), f.screen().width()});
}

TEST_P(ScenarioPicture, CutAtEveryByteOrInOneBytePacketsDrawsTheSame) {
  const machine::RgbImage whole = Draw(packets_);
  ASSERT_GT(whole.width, 0u);
  EXPECT_TRUE(Draw(Recut(packets_, 0, 1)) == whole) << "1-byte packets";
  size_t bytes = 0;
  for (const Packet& p : packets_) bytes += p.size();
  for (size_t cut = 1; cut < bytes; ++cut) {
    ASSERT_TRUE(Draw(Recut(packets_, cut, bytes)) == whole) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Display, ScenarioPicture, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           // A test's name takes no '-': lines-styles is lines_styles.
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vesa256
