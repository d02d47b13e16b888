// The test server's 16-colour display scenarios drawn by the 16-colour driver: each scenario's
// display-channel packets played through the channel input onto the machine's VGA, equal to its
// golden picture (tests/data/NAME.png, looked at by eye; PNG_UPDATE_GOLDEN=1 writes it anew),
// whole as sent, cut at every byte offset and in 1-byte packets, with a few pixels per scenario
// worked out by hand from the orders' rules.
//
// A scenario is added by one line in kScenarios: its name and its spot checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/drvinfo.h"
#include "goldenpng.h"
#include "orderfixture.h"
#include "testserver/scenario.h"

namespace vga16 {
namespace {

using Packets = std::vector<Bytes>;

// The display channel's packets of peers/testserver/scenarios/display/NAME.scn, in the order the
// test server sends them.
Packets DisplayPackets(const std::string& name) {
  auto scenario = std::make_unique<TsScenario>();
  const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/" + name + ".scn";
  TsParseError error;
  EXPECT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error))
      << name << ":" << error.line << ": " << error.message;
  Packets packets;
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& step = scenario->steps[i];
    if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
    packets.emplace_back(scenario->data + step.data, scenario->data + step.data + step.data_length);
  }
  return packets;
}

// The packets' bytes cut anew: a first packet of `first` bytes (none when 0), then packets of at
// most `piece` bytes.
Packets Recut(const Packets& packets, size_t first, size_t piece) {
  Bytes all;
  for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
  Packets out;
  size_t at = 0;
  if (first > 0) {
    out.emplace_back(all.begin(), all.begin() + std::min(first, all.size()));
    at = out.back().size();
  }
  for (; at < all.size(); at += piece) {
    out.emplace_back(all.begin() + at, all.begin() + std::min(at + piece, all.size()));
  }
  return out;
}

// The screen as colour indexes.
using Shown = OrderFixture;

void OrdersSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(0, 0), 1);  // the whole screen first
  // The two-colour pattern (1 bits 14, 0 bits 4): pattern row y mod 8 is received row
  // 7 - (y mod 8); (20, 20): received row 3 (08), pixel 4 set.
  EXPECT_EQ(s.Pixel(20, 20), 14);
  EXPECT_EQ(s.Pixel(21, 20), 4);
  // Not D over it: (40, 30) was 4 (received row 1, 02, pixel 0 clear).
  EXPECT_EQ(s.Pixel(40, 30), 11);
  // The 16-colour pattern: received row 3 is 44556677, row 2 00112233.
  EXPECT_EQ(s.Pixel(240, 20), 4);
  EXPECT_EQ(s.Pixel(242, 21), 1);
  // The copy 280 rows down.
  EXPECT_EQ(s.Pixel(40, 310), 11);
  EXPECT_EQ(s.Pixel(21, 300), 4);
  // One bit, 0 bits 14 and 1 bits 2: F00F, 0FF0; then from start bit 5 in the kept colours.
  EXPECT_EQ(s.Pixel(8, 100), 2);
  EXPECT_EQ(s.Pixel(12, 100), 14);
  EXPECT_EQ(s.Pixel(8, 101), 14);
  EXPECT_EQ(s.Pixel(40, 100), 2);
  EXPECT_EQ(s.Pixel(40, 101), 14);
  EXPECT_EQ(s.Pixel(41, 102), 14);
  EXPECT_EQ(s.Pixel(42, 102), 2);
  // Four bits: 01234567, 89ABCDEF; from nibble 1: rows of 1, 2 and 3.
  EXPECT_EQ(s.Pixel(73, 100), 1);
  EXPECT_EQ(s.Pixel(79, 101), 15);
  EXPECT_EQ(s.Pixel(100, 100), 1);
  EXPECT_EQ(s.Pixel(106, 102), 3);
  // The area of colour 9 saved at (303, 103), cleared, restored at (413, 203) and at its place.
  EXPECT_EQ(s.Pixel(413, 203), 9);
  EXPECT_EQ(s.Pixel(462, 222), 9);
  EXPECT_EQ(s.Pixel(412, 203), 1);
  EXPECT_EQ(s.Pixel(463, 222), 1);
  EXPECT_EQ(s.Pixel(413, 223), 1);
  EXPECT_EQ(s.Pixel(303, 103), 9);
  EXPECT_EQ(s.Pixel(352, 122), 9);
}

void LineStylesSpots(Shown& s) {
  // Style 2 (0xCC) from x 10 on row 30: a dash of 6 pixels, a gap of 6; with a gap first on
  // row 34 the other way round.
  EXPECT_EQ(s.Pixel(10, 30), 12);
  EXPECT_EQ(s.Pixel(15, 30), 12);
  EXPECT_EQ(s.Pixel(16, 30), 0);
  EXPECT_EQ(s.Pixel(22, 30), 12);
  EXPECT_EQ(s.Pixel(10, 34), 0);
  EXPECT_EQ(s.Pixel(16, 34), 12);
  // Every other pixel on row 20.
  EXPECT_EQ(s.Pixel(10, 20), 15);
  EXPECT_EQ(s.Pixel(11, 20), 0);
  // A solid line leaves its end out.
  EXPECT_EQ(s.Pixel(309, 10), 15);
  EXPECT_EQ(s.Pixel(310, 10), 0);
}

void LineFiguresSpots(Shown& s) {
  // The mixes with pen 6 over bars of 0 (x 20..59), 15, 5 and 10, row 325 + 9 x mix.
  struct Mix {
    int mix;
    uint8_t on[4];
  };
  const Mix mixes[] = {{0, {15, 15, 15, 15}}, {1, {0, 0, 0, 0}},  {2, {9, 0, 8, 1}},
                       {6, {15, 0, 10, 5}},   {7, {6, 9, 3, 12}}, {9, {0, 6, 4, 2}},
                       {11, {0, 15, 5, 10}},  {13, {6, 6, 6, 6}}, {14, {15, 6, 14, 7}},
                       {15, {6, 15, 7, 14}}};
  for (const Mix& m : mixes) {
    for (int bar = 0; bar < 4; ++bar)
      EXPECT_EQ(s.Pixel(30 + 40 * bar, 325 + 9 * m.mix), m.on[bar]) << "mix " << m.mix;
  }
  // Outside the bars, left of them, the screen's 0 under mix 14 (P or not D) is 15.
  EXPECT_EQ(s.Pixel(12, 325 + 9 * 14), 15);
}

void GlyphClipSpots(Shown& s) {
  // The transparent boxed run: the box is x 45..145, y 72..81; a glyph from x 40 sticks out on
  // the left, its pixels there not written.
  EXPECT_EQ(s.Pixel(44, 72), 0);
  EXPECT_EQ(s.Pixel(45, 72), 14);
  // The opaque clipped run paints its list inside the box (200, 50)..(400, 90) in colour 1.
  EXPECT_EQ(s.Pixel(201, 51), 1);
  EXPECT_EQ(s.Pixel(199, 51), 0);
  // The fills after it paint the list in its text colour 15; the next fills have no list.
  EXPECT_EQ(s.Pixel(430, 60), 15);
}

void LinesTextSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(100, 10), 15);  // pen 4, P or not D, over 0
  EXPECT_EQ(s.Pixel(100, 11), 0);
  EXPECT_EQ(s.Pixel(100, 110), 0);  // not D over 15
  EXPECT_EQ(s.Pixel(100, 111), 15);
  EXPECT_EQ(s.Pixel(100, 20), 9);   // P in colour 9
  EXPECT_EQ(s.Pixel(130, 205), 1);  // the opaque box in the background colour
  EXPECT_EQ(s.Pixel(140, 205), 0);  // right of it
  // The glyph's top row (3C) 10 rows above its place (24, 212): pixels 2 to 5 in the text colour.
  EXPECT_EQ(s.Pixel(26, 202), 15);
  EXPECT_EQ(s.Pixel(29, 202), 15);
  EXPECT_EQ(s.Pixel(25, 202), 1);
  EXPECT_EQ(s.Pixel(30, 202), 1);
}

void GlyphRunsSpots(Shown& s) {
  // The first run is opaque in background 1; its first glyph (8 x 10, rows 3C 66 ...) stands on
  // the baseline 30, its top row at 20 inked from x 26 to 29 in colour 15.
  EXPECT_EQ(s.Pixel(24, 20), 1);
  EXPECT_EQ(s.Pixel(26, 20), 15);
  EXPECT_EQ(s.Pixel(29, 20), 15);
  EXPECT_EQ(s.Pixel(30, 20), 1);
}

void GlyphStorageSpots(Shown& s) {
  // The box (0, 0) to (200, 60) in background 1; the 9 x 10 glyph's top row at (10, 10) inked
  // 9 pixels wide.
  EXPECT_EQ(s.Pixel(10, 10), 15);
  EXPECT_EQ(s.Pixel(18, 10), 15);
  EXPECT_EQ(s.Pixel(19, 10), 1);
  // The 20 x 20 glyph is drawn at (40, 0) but, at 60 bytes, too large for a special-cache slot:
  // drawn again from storage 2 pixels after it, it gives nothing.
  EXPECT_EQ(s.Pixel(40, 0), 15);
  EXPECT_EQ(s.Pixel(59, 19), 15);
  EXPECT_EQ(s.Pixel(62, 0), 1);
}

void SizesSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(0, 0), 15);  // the whole screen in size type 7
  EXPECT_EQ(s.Pixel(799, 599), 15);
  EXPECT_EQ(s.Pixel(100, 50), 5);  // 10x20 in colour 5 at (100, 50)
  EXPECT_EQ(s.Pixel(109, 59), 5);
  EXPECT_EQ(s.Pixel(110, 50), 15);
  EXPECT_EQ(s.Pixel(129, 59), 0);  // the order's last size again, in 0
  EXPECT_EQ(s.Pixel(130, 50), 15);
  // D or not P with 9 (not P is 6) from row 60: 5 becomes 7, 0 becomes 6, 15 stays.
  EXPECT_EQ(s.Pixel(109, 69), 7);
  EXPECT_EQ(s.Pixel(129, 69), 6);
  EXPECT_EQ(s.Pixel(50, 60), 15);
  EXPECT_EQ(s.Pixel(0, 104), 0);  // 1x5 inverted
  EXPECT_EQ(s.Pixel(0, 105), 15);
  EXPECT_EQ(s.Pixel(14, 100), 0);  // 5x1 inverted
  EXPECT_EQ(s.Pixel(15, 100), 15);
  EXPECT_EQ(s.Pixel(10, 101), 15);
  EXPECT_EQ(s.Pixel(21, 105), 4);  // 2x6: 15 xor 11
  EXPECT_EQ(s.Pixel(22, 105), 15);
  EXPECT_EQ(s.Pixel(35, 101), 12);  // 6x2: not (12 xor 15)
  EXPECT_EQ(s.Pixel(30, 102), 15);
  EXPECT_EQ(s.Pixel(43, 104), 13);  // 4x5: not 2
  EXPECT_EQ(s.Pixel(463, 303), 0);  // 64x4 inverted
  EXPECT_EQ(s.Pixel(464, 300), 15);
  EXPECT_EQ(s.Pixel(400, 304), 15);
  EXPECT_EQ(s.Pixel(463, 323), 0);  // the fills' last size again
  EXPECT_EQ(s.Pixel(464, 320), 15);
  // The first copy has no size of its own yet: nothing is copied from the black at (120, 50).
  EXPECT_EQ(s.Pixel(500, 500), 15);
  // The copy's own last size, 10x20, not the fills' 64x4: from (120, 50), rows of 0 then of 6.
  EXPECT_EQ(s.Pixel(600, 500), 5);
  EXPECT_EQ(s.Pixel(620, 500), 0);
  EXPECT_EQ(s.Pixel(629, 519), 6);
  EXPECT_EQ(s.Pixel(630, 500), 15);
  EXPECT_EQ(s.Pixel(620, 520), 15);
}

void RectListsSpots(Shown& s) {
  // The last list ends with a rectangle over the whole screen, xored with 9.
  const auto x = [](uint8_t v) { return static_cast<uint8_t>(v ^ 9); };
  EXPECT_EQ(s.Pixel(100, 10), x(12));  // the first item: 20x5 at (100, 10)
  EXPECT_EQ(s.Pixel(119, 14), x(12));
  EXPECT_EQ(s.Pixel(120, 10), x(0));
  EXPECT_EQ(s.Pixel(96, 15), x(12));  // a row of one below it, left edge 4 to the left, right 1 on
  EXPECT_EQ(s.Pixel(95, 15), x(0));
  EXPECT_EQ(s.Pixel(120, 15), x(12));
  EXPECT_EQ(s.Pixel(121, 15), x(0));
  EXPECT_EQ(s.Pixel(101, 16), x(12));  // three rows from 101 to 118
  EXPECT_EQ(s.Pixel(100, 16), x(0));
  EXPECT_EQ(s.Pixel(117, 18), x(12));
  EXPECT_EQ(s.Pixel(118, 18), x(0));
  EXPECT_EQ(s.Pixel(80, 29), x(12));  // 300 rows from 80 to 151
  EXPECT_EQ(s.Pixel(150, 328), x(12));
  EXPECT_EQ(s.Pixel(80, 329), x(0));
  EXPECT_EQ(s.Pixel(151, 29), x(0));
  EXPECT_EQ(s.Pixel(161, 29), x(12));  // in the same rows: 5 wide after a gap of 10
  EXPECT_EQ(s.Pixel(160, 29), x(0));
  EXPECT_EQ(s.Pixel(166, 29), x(0));
  EXPECT_EQ(s.Pixel(266, 29), x(12));  // 60 wide after a gap of 100
  EXPECT_EQ(s.Pixel(325, 328), x(12));
  EXPECT_EQ(s.Pixel(326, 29), x(0));
  EXPECT_EQ(s.Pixel(1, 0), x(15));  // the list of one: (1, 0) inverted
  EXPECT_EQ(s.Pixel(2, 0), x(0));
  EXPECT_EQ(s.Pixel(1, 1), x(0));
  // Inside the last list's first rectangles too: xored twice.
  EXPECT_EQ(s.Pixel(400, 400), 0);
  EXPECT_EQ(s.Pixel(449, 449), 0);
  EXPECT_EQ(s.Pixel(450, 449), 9);
  EXPECT_EQ(s.Pixel(451, 400), 0);
  EXPECT_EQ(s.Pixel(452, 400), 9);
  EXPECT_EQ(s.Pixel(516, 400), 0);  // 128 wide from 516, cut at the screen's edge
  EXPECT_EQ(s.Pixel(639, 449), 0);
}

void FillsSpots(Shown& s) {
  // Boxes in the text colour 0 over the white screen; (left, top, right, bottom) exclusive.
  struct Box {
    int left, top, right, bottom;
  };
  const Box boxes[] = {{10, 20, 60, 40},       // 50x20
                       {100, 0, 150, 20},      // the same size remembered
                       {0, 100, 301, 600},     // 301x501, cut at the bottom
                       {400, 100, 405, 600},   // width 5, the height kept
                       {500, 100, 505, 600}};  // both kept across the box
  for (const Box& b : boxes) {
    EXPECT_EQ(s.Pixel(b.left, b.top), 0) << b.left;
    EXPECT_EQ(s.Pixel(b.right - 1, b.bottom - 1), 0) << b.left;
    EXPECT_EQ(s.Pixel(b.right, b.top), 15) << b.left;
    if (b.top > 0) {
      EXPECT_EQ(s.Pixel(b.left, b.top - 1), 15) << b.left;
    }
    if (b.bottom < 600) {
      EXPECT_EQ(s.Pixel(b.left, b.bottom), 15) << b.left;
    }
  }
  EXPECT_EQ(s.Pixel(799, 599), 15);  // the box past the screen's corner draws nothing
}

// scrblt.scn's first block: the diagonal of a two-colour pattern (rows 01 02 .. 80, the last
// received row pattern row 0): colour 12 where x and y agree modulo 8, 13 elsewhere.
uint8_t Diagonal(int x, int y) {
  return (x & 7) == (y & 7) ? 12 : 13;
}

void ScrBltSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(0, 0), Diagonal(0, 0));
  EXPECT_EQ(s.Pixel(1, 0), Diagonal(1, 0));
  EXPECT_EQ(s.Pixel(100, 0), Diagonal(0, 0));  // the copy
  EXPECT_EQ(s.Pixel(101, 0), Diagonal(1, 0));
  EXPECT_EQ(s.Pixel(64, 64), Diagonal(63, 63));  // the copy one pixel down and right
  EXPECT_EQ(s.Pixel(64, 0), 0);
  EXPECT_EQ(s.Pixel(0, 64), 0);
  // Source operations over 0 (not 12 is 3, not 13 is 2).
  EXPECT_EQ(s.Pixel(200, 0), 0);               // S and D
  EXPECT_EQ(s.Pixel(300, 1), Diagonal(0, 1));  // S or D
  EXPECT_EQ(s.Pixel(301, 1), Diagonal(1, 1));
  EXPECT_EQ(s.Pixel(400, 0), Diagonal(0, 0));  // S xor D
  EXPECT_EQ(s.Pixel(500, 0), 3);               // not S or D
  EXPECT_EQ(s.Pixel(501, 0), 2);
  EXPECT_EQ(s.Pixel(600, 0), 0);  // not S and D
  EXPECT_EQ(s.Pixel(700, 0), 3);  // not S
  EXPECT_EQ(s.Pixel(763, 63), Diagonal(63, 63) ^ 15);
  // (P and S) or (not P and D) with P = 9 over 0.
  EXPECT_EQ(s.Pixel(0, 100), 9 & 12);
  EXPECT_EQ(s.Pixel(1, 100), 9 & 13);
  // The clipped copies, each rectangle of the region taking its own source: from (0, 0) to
  // (100, 200), 10x10, 10 wide after a gap of 5, a row to 111, eight rows to 113; S xor D over 0
  // from (10, 10) to (300, 300), 20x20 and four rows from 298 to 323. Inside the region the
  // source's pixel, outside it 0.
  struct Clipped {
    int sx, sy, dx, dy;
    std::vector<std::pair<int, int>> inside, outside;
  };
  const Clipped copies[] = {
      {0,
       0,
       100,
       200,
       {{100, 200}, {109, 209}, {115, 200}, {116, 200}, {110, 210}, {112, 218}},
       {{110, 200}, {125, 200}, {111, 210}, {113, 211}, {100, 219}}},
      {10,
       10,
       300,
       300,
       {{300, 300}, {319, 319}, {298, 320}, {322, 323}},
       {{320, 300}, {323, 320}, {298, 324}}},
  };
  for (const Clipped& c : copies) {
    for (const auto& [x, y] : c.inside) {
      EXPECT_EQ(s.Pixel(x, y), Diagonal(x - c.dx + c.sx, y - c.dy + c.sy)) << x << ", " << y;
    }
    for (const auto& [x, y] : c.outside) EXPECT_EQ(s.Pixel(x, y), 0) << x << ", " << y;
  }
}

// Pixel (x, y) of an 8x8 pattern whose received rows are `rows` (8 nibbles a row, high first),
// with the pattern origin (ox, oy): the last received row is pattern row 0.
uint8_t Nibbles(const char* const rows[8], int x, int y, int ox = 0, int oy = 0) {
  const char c = rows[7 - ((y - oy) & 7)][(x - ox) & 7];
  return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}
// A two-colour pattern's pixel: its received rows `rows`, colours `one` and `zero`, origin.
uint8_t TwoColour(const uint8_t rows[8], uint8_t one, uint8_t zero, int x, int y, int ox = 0,
                  int oy = 0) {
  return (rows[7 - ((y - oy) & 7)] >> (7 - ((x - ox) & 7))) & 1 ? one : zero;
}

// The 16-colour pattern that blits.scn's slot 6 and brushstore.scn's handle 0x040 receive.
uint8_t Ramp(int x, int y) {
  static const char* const rows[8] = {"01234567", "89ABCDEF", "12345678", "9ABCDEF0",
                                      "23456789", "ABCDEF01", "3456789A", "BCDEF012"};
  return Nibbles(rows, x, y);
}

// blits.scn: the background is a 16-colour pattern whose received row r holds 2r + c at
// column c (modulo 16); slot 7's colour pattern holds 3r + c; slot 5 is two-colour (rows
// 81 42 24 18 18 24 42 81, 1 bits 2, 0 bits 7, origin (3, 1)).
uint8_t Bg(int x, int y) {
  return static_cast<uint8_t>((2 * (7 - (y & 7)) + (x & 7)) & 15);
}
uint8_t P7(int x, int y) {
  return static_cast<uint8_t>((3 * (7 - (y & 7)) + (x & 7)) & 15);
}
uint8_t Slot5(int x, int y) {
  static const uint8_t rows[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  return TwoColour(rows, 2, 7, x, y, 3, 1);
}
uint8_t Not(int v) {
  return static_cast<uint8_t>(~v & 15);
}

void BlitsSpots(Shown& s) {
  // Destination operations and solid colours.
  EXPECT_EQ(s.Pixel(48, 16), Bg(48, 16));
  EXPECT_EQ(s.Pixel(8, 16), 0);
  EXPECT_EQ(s.Pixel(47, 55), 0);
  EXPECT_EQ(s.Pixel(56, 16), 15);
  EXPECT_EQ(s.Pixel(152, 16), 3);
  // Not D at 104, then moved one pixel right on its own rows: no pixel smeared.
  EXPECT_EQ(s.Pixel(104, 16), Not(Bg(104, 16)));
  EXPECT_EQ(s.Pixel(105, 16), Not(Bg(104, 16)));
  EXPECT_EQ(s.Pixel(106, 16), Not(Bg(105, 16)));
  EXPECT_EQ(s.Pixel(144, 55), Not(Bg(143, 55)));
  EXPECT_EQ(s.Pixel(145, 16), Bg(145, 16));
  // P xor D with 9, then moved one row down.
  EXPECT_EQ(s.Pixel(201, 16), Bg(201, 16) ^ 9);
  EXPECT_EQ(s.Pixel(201, 17), Bg(201, 16) ^ 9);
  EXPECT_EQ(s.Pixel(201, 56), Bg(201, 55) ^ 9);
  EXPECT_EQ(s.Pixel(201, 57), Bg(201, 57));
  // Not (P xor D) with 6, then moved one row up: its last row from below the block.
  EXPECT_EQ(s.Pixel(248, 16), Not(Bg(248, 17) ^ 6));
  EXPECT_EQ(s.Pixel(250, 54), Not(Bg(250, 55) ^ 6));
  EXPECT_EQ(s.Pixel(250, 55), Bg(250, 56));
  // The brush forms: slot 5 with its origin.
  EXPECT_EQ(s.Pixel(8, 72), 7);
  EXPECT_EQ(s.Pixel(11, 73), 2);
  EXPECT_EQ(s.Pixel(12, 74), 2);
  EXPECT_EQ(s.Pixel(13, 74), 7);
  // Slot 6 xored over the background, then moved one pixel left on its own rows.
  EXPECT_EQ(s.Pixel(56, 72), Bg(57, 72) ^ Ramp(57, 72));
  EXPECT_EQ(s.Pixel(60, 75), Bg(61, 75) ^ Ramp(61, 75));
  EXPECT_EQ(s.Pixel(94, 111), Bg(95, 111) ^ Ramp(95, 111));
  EXPECT_EQ(s.Pixel(95, 72), Bg(96, 72));
  EXPECT_EQ(s.Pixel(104, 72), Not(P7(104, 72) ^ Bg(104, 72)));  // the colour pattern
  EXPECT_EQ(s.Pixel(110, 77), Not(P7(110, 77) ^ Bg(110, 77)));
  EXPECT_EQ(s.Pixel(152, 72), 10);  // the checkerboard AA 55 in 5 and 10
  EXPECT_EQ(s.Pixel(153, 72), 5);
  EXPECT_EQ(s.Pixel(152, 73), 5);
  EXPECT_EQ(s.Pixel(200, 72), Bg(200, 72) ^ Slot5(200, 72));  // slot 5 again, its origin with it
  EXPECT_EQ(s.Pixel(204, 73), Bg(204, 73) ^ Slot5(204, 73));
  EXPECT_EQ(s.Pixel(248, 72), 7);
  EXPECT_EQ(s.Pixel(296, 72), 8);
  // Screen sources: the two-colour block at (8, 72) over the background.
  const int S = Slot5(8, 72), D = Bg(8, 128);
  EXPECT_EQ(s.Pixel(8, 128), S);
  EXPECT_EQ(s.Pixel(11, 129), Slot5(11, 73));
  EXPECT_EQ(s.Pixel(56, 128), S & D);
  EXPECT_EQ(s.Pixel(104, 128), S | D);
  EXPECT_EQ(s.Pixel(152, 128), S ^ D);
  EXPECT_EQ(s.Pixel(200, 128), Not(S) | D);
  EXPECT_EQ(s.Pixel(248, 128), Not(S) & D);
  EXPECT_EQ(s.Pixel(296, 128), Not(S ^ D));
  EXPECT_EQ(s.Pixel(344, 128), S & Not(D));
  const int P = P7(392, 128);
  EXPECT_EQ(s.Pixel(392, 128), (P & S) | (Not(P) & D));               // 0xCA
  EXPECT_EQ(s.Pixel(440, 128), (S & D) | (3 & Not(S)));               // 0xB8
  EXPECT_EQ(s.Pixel(488, 128), (Not(S) & D) | (Ramp(488, 128) & S));  // 0xE2
  EXPECT_EQ(s.Pixel(491, 131),
            (Not(Slot5(11, 75)) & Bg(491, 131)) | (Ramp(491, 131) & Slot5(11, 75)));
  // Overlapping copies, down and right, then up and left.
  EXPECT_EQ(s.Pixel(11, 202), P7(8, 200));
  EXPECT_EQ(s.Pixel(106, 265), P7(103, 263));
  EXPECT_EQ(s.Pixel(10, 202), P7(10, 202));
  EXPECT_EQ(s.Pixel(160, 200), P7(163, 203));
  EXPECT_EQ(s.Pixel(252, 260), P7(255, 263));
  EXPECT_EQ(s.Pixel(253, 200), P7(253, 200));
  // The copy clipped to two rectangles of one row band, with a gap between them; the second
  // takes the slot 6 block as it was moved.
  EXPECT_EQ(s.Pixel(403, 201), Slot5(11, 73));
  EXPECT_EQ(s.Pixel(440, 200), Bg(440, 200));
  EXPECT_EQ(s.Pixel(450, 200), Bg(59, 72) ^ Ramp(59, 72));
  EXPECT_EQ(s.Pixel(480, 200), Bg(480, 200));
}

void BrushesSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(8, 0), 3);  // the solid colours
  EXPECT_EQ(s.Pixel(16, 0), 11);
  EXPECT_EQ(s.Pixel(24, 0), 15);
  EXPECT_EQ(s.Pixel(32, 0), 0);
  // Slot 3: a colour pattern whose received row r holds 5r + c at column c, origin (5, 3).
  const auto slot3 = [](int x, int y) {
    return static_cast<uint8_t>((5 * (7 - ((y - 3) & 7)) + ((x - 5) & 7)) & 15);
  };
  EXPECT_EQ(s.Pixel(0, 8), slot3(0, 8));
  EXPECT_EQ(s.Pixel(15, 23), slot3(15, 23));
  // Slot 0 and slot 1 share the checkerboard AA 55: 10 and 5, then from the store in 12 and 3.
  EXPECT_EQ(s.Pixel(32, 8), 5);
  EXPECT_EQ(s.Pixel(33, 8), 10);
  EXPECT_EQ(s.Pixel(32, 9), 10);
  EXPECT_EQ(s.Pixel(48, 8), 3);
  EXPECT_EQ(s.Pixel(49, 8), 12);
  // Slot 2's 16-colour pattern.
  static const char* const slot2[8] = {"00112233", "44556677", "8899AABB", "CCDDEEFF",
                                       "01234567", "89ABCDEF", "FEDCBA98", "76543210"};
  for (const auto& [x, y] : {std::pair{64, 8}, {65, 9}, {72, 13}, {79, 10}}) {
    EXPECT_EQ(s.Pixel(x, y), Nibbles(slot2, x, y)) << x << ", " << y;
  }
  // The transient diagonal in 12 and 13 from origin (2, 5).
  static const uint8_t diagonal[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
  EXPECT_EQ(s.Pixel(85, 8), 12);
  EXPECT_EQ(s.Pixel(80, 8), 13);
  EXPECT_EQ(s.Pixel(91, 17), TwoColour(diagonal, 12, 13, 91, 17, 2, 5));
  // Slot 3 again, xored over 0; slot 0 again, not (P xor 0).
  EXPECT_EQ(s.Pixel(0, 24), slot3(0, 24));
  EXPECT_EQ(s.Pixel(7, 30), slot3(7, 30));
  EXPECT_EQ(s.Pixel(16, 24), 10);
  EXPECT_EQ(s.Pixel(17, 24), 5);
}

void BrushStoreSpots(Shown& s) {
  // Slot k's two-colour pattern (received rows F0 F0 F0 F0 0F 0F 0F 0F) in k and k + 1, the
  // seventeenth in 0 and 8.
  static const uint8_t rows[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F};
  for (int k = 0; k < 17; ++k) {
    const uint8_t one = static_cast<uint8_t>(k & 15);
    const uint8_t zero = static_cast<uint8_t>(k < 16 ? (k + 1) & 15 : 8);
    for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}}) {
      EXPECT_EQ(s.Pixel(16 * k + x, y), TwoColour(rows, one, zero, x, y)) << k;
    }
  }
  // Slot 0 selected again after sixteen others.
  EXPECT_EQ(s.Pixel(0, 32), 1);
  EXPECT_EQ(s.Pixel(4, 32), 0);
  EXPECT_EQ(s.Pixel(0, 36), 0);
  // Handle 5's pattern from the store in colours of its own.
  EXPECT_EQ(s.Pixel(0, 64), 11);
  EXPECT_EQ(s.Pixel(4, 64), 10);
  // The 16-colour pattern as received and as kept.
  for (int x : {32, 64}) {
    EXPECT_EQ(s.Pixel(x, 64), Ramp(x, 64)) << x;
    EXPECT_EQ(s.Pixel(x + 5, 67), Ramp(x + 5, 67)) << x;
  }
}

struct Scenario {
  const char* name;
  void (*spots)(Shown& s);
};

const Scenario kScenarios[] = {
    {"vga-orders", OrdersSpots},
    {"vga-lines-styles", LineStylesSpots},
    {"vga-lines-figures", LineFiguresSpots},
    {"vga-glyphclip", GlyphClipSpots},
    {"vga-lines-text", LinesTextSpots},
    {"vga-glyphruns", GlyphRunsSpots},
    {"vga-glyphstorage", GlyphStorageSpots},
    {"vga-sizes", SizesSpots},
    {"vga-rectlists", RectListsSpots},
    {"vga-fills", FillsSpots},
    {"vga-scrblt", ScrBltSpots},
    {"vga-blits", BlitsSpots},
    {"vga-brushes", BrushesSpots},
    {"vga-brushstore", BrushStoreSpots},
};

class VgaScenarioPicture : public ::testing::TestWithParam<Scenario> {};

TEST_P(VgaScenarioPicture, EqualsItsGoldenWholeCutAndInOneBytePackets) {
  const Packets packets = DisplayPackets(GetParam().name);
  ASSERT_FALSE(packets.empty());
  const std::string golden = std::string(GetParam().name) + ".png";
  size_t total = 0;
  for (const Bytes& p : packets) total += p.size();
  std::vector<Packets> forms = {packets, Recut(packets, 0, 1)};
  for (size_t first = 1; first < total; ++first) forms.push_back(Recut(packets, first, total));
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(i == 0   ? "as sent"
                 : i == 1 ? "1-byte packets"
                          : "cut at " + std::to_string(i - 1));
    OrderFixture f;
    for (const Bytes& p : forms[i]) {
      ASSERT_EQ(f.display->ChannelInput(p.data(), static_cast<uint16_t>(p.size())), STATUS_SUCCESS);
    }
    ASSERT_EQ(machine::CheckGoldenPng(f.m, golden), "");
    if (i == 0) GetParam().spots(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VgaScenarioPicture, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vga16
