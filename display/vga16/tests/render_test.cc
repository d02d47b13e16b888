// The test server's 16-colour display scenarios drawn by the 16-colour driver: each scenario's
// display-channel packets played through the channel input onto the machine's VGA, equal to its
// golden picture (tests/data/NAME.png, looked at by eye; PNG_UPDATE_GOLDEN=1 writes it anew),
// whole as sent, cut at every byte offset and in 1-byte packets, with a few pixels per scenario
// worked out by hand from the orders' rules. The scenarios that keep bitmaps or screen areas are
// drawn through the driver's own block store too, over low memory, XMS and the disk file, to the
// same pictures.
//
// A scenario is added by one line in kScenarios: its name, its spot checks, and for a long one
// the number of test cases its cut offsets are shared out over.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cachefixture.h"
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
  // The bitmap kept in a quarter at (130, 100), drawn again as its 4 x 2 corner from (4, 2) at
  // (150, 100): 4567 over 0123.
  EXPECT_EQ(s.Pixel(134, 100), 12);
  EXPECT_EQ(s.Pixel(150, 100), 4);
  EXPECT_EQ(s.Pixel(153, 100), 7);
  EXPECT_EQ(s.Pixel(150, 101), 0);
  EXPECT_EQ(s.Pixel(153, 101), 3);
  EXPECT_EQ(s.Pixel(154, 100), 1);
  EXPECT_EQ(s.Pixel(150, 102), 1);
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
int Not(int v) {
  return ~v & 15;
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
  // Screen sources: the two-colour block at (8, 72) copied over the background to x = 8 + 49k,
  // so that the source's shift within a byte is k mod 8.
  struct Copy {
    int left;
    int (*result)(int x, int y, int S, int D);
  };
  const Copy copies[] = {
      {8, [](int, int, int S, int) { return S; }},
      {57, [](int, int, int S, int D) { return S & D; }},
      {106, [](int, int, int S, int D) { return S | D; }},
      {155, [](int, int, int S, int D) { return S ^ D; }},
      {204, [](int, int, int S, int D) { return Not(S) | D; }},
      {253, [](int, int, int S, int D) { return Not(S) & D; }},
      {302, [](int, int, int S, int D) { return Not(S ^ D); }},
      {351, [](int, int, int S, int D) { return S & Not(D); }},
      {400, [](int x, int y, int S, int D) { return (P7(x, y) & S) | (Not(P7(x, y)) & D); }},
      {449, [](int, int, int S, int D) { return (S & D) | (3 & Not(S)); }},
      {498, [](int x, int y, int S, int D) { return (Not(S) & D) | (Ramp(x, y) & S); }},
  };
  for (const Copy& c : copies) {
    for (const auto& [dx, dy] : {std::pair{0, 0}, {3, 1}, {4, 2}, {21, 9}, {39, 39}}) {
      const int x = c.left + dx, y = 128 + dy;
      EXPECT_EQ(s.Pixel(x, y), c.result(x, y, Slot5(8 + dx, 72 + dy), Bg(x, y))) << x << ", " << y;
    }
    EXPECT_EQ(s.Pixel(c.left + 40, 128), Bg(c.left + 40, 128)) << c.left;
  }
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
  // Kept for the next fill, with its origin.
  EXPECT_EQ(s.Pixel(101, 8), 12);
  EXPECT_EQ(s.Pixel(96, 8), 13);
  EXPECT_EQ(s.Pixel(107, 22), TwoColour(diagonal, 12, 13, 107, 22, 2, 5));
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

void BitmapFormatsSpots(Shown& s) {
  // One bit, 0 bits 1 and 1 bits 14, from start bit 0: rows F00F, 0FF0.
  EXPECT_EQ(s.Pixel(8, 8), 14);
  EXPECT_EQ(s.Pixel(11, 8), 14);
  EXPECT_EQ(s.Pixel(12, 8), 1);
  EXPECT_EQ(s.Pixel(23, 8), 14);
  EXPECT_EQ(s.Pixel(8, 9), 1);
  EXPECT_EQ(s.Pixel(12, 9), 14);
  // In the kept colours from start bit 5, 13 wide, run-length: bits 5 to 17 of 07FFFF are set,
  // of 000000 clear; of 055540 bits 5, 7, 9 ... 17 are set.
  EXPECT_EQ(s.Pixel(40, 8), 14);
  EXPECT_EQ(s.Pixel(52, 8), 14);
  EXPECT_EQ(s.Pixel(53, 8), 7);
  EXPECT_EQ(s.Pixel(40, 9), 1);
  EXPECT_EQ(s.Pixel(40, 10), 14);
  EXPECT_EQ(s.Pixel(41, 10), 1);
  EXPECT_EQ(s.Pixel(52, 10), 14);
  // Four bits from nibble 0: 01234567, 89ABCDEF.
  EXPECT_EQ(s.Pixel(73, 8), 1);
  EXPECT_EQ(s.Pixel(79, 9), 15);
  // From nibble 1, 7 wide, the map choice set and no map: rows of 1, 2 and 3 as they are.
  EXPECT_EQ(s.Pixel(100, 8), 1);
  EXPECT_EQ(s.Pixel(106, 10), 3);
  EXPECT_EQ(s.Pixel(107, 8), 7);
  EXPECT_EQ(s.Pixel(100, 11), 7);
  // S xor D over 7: 0 gives 7, 1 gives 6, 7 gives 0.
  EXPECT_EQ(s.Pixel(8, 60), 7);
  EXPECT_EQ(s.Pixel(9, 60), 6);
  EXPECT_EQ(s.Pixel(15, 60), 0);
  // 0xCA, S where the brush's bits are 1 and D elsewhere, brush 9 (1001) over 7: (S & 9) | 6.
  EXPECT_EQ(s.Pixel(8, 64), 15);   // S F
  EXPECT_EQ(s.Pixel(9, 64), 6);    // S 6
  EXPECT_EQ(s.Pixel(11, 64), 14);  // S 8
  // S and D over 7 with 0 bits 4 and 1 bits 11 (F000): 11 & 7 and 4 & 7.
  EXPECT_EQ(s.Pixel(8, 68), 3);
  EXPECT_EQ(s.Pixel(12, 68), 4);
}

// The wide bitmap at (0, 20): 512 x 24, every row 0 1 2 ... F and then the colour of its block:
// 9 for rows 0-6, 10 for rows 7-14, 11 for rows 15-22 and 12 for row 23.
void BitmapCacheSpots(Shown& s) {
  EXPECT_EQ(s.Pixel(0, 20), 0);
  EXPECT_EQ(s.Pixel(16, 26), 9);
  EXPECT_EQ(s.Pixel(16, 27), 10);
  EXPECT_EQ(s.Pixel(511, 43), 12);
  EXPECT_EQ(s.Pixel(512, 20), 7);
  EXPECT_EQ(s.Pixel(0, 50), 0);  // drawn again whole from the store
  // The 40 x 16 part from (4, 3) at (20, 80): rows 3 to 18 of three blocks.
  EXPECT_EQ(s.Pixel(20, 80), 4);
  EXPECT_EQ(s.Pixel(31, 80), 15);
  EXPECT_EQ(s.Pixel(32, 80), 9);
  EXPECT_EQ(s.Pixel(40, 84), 10);
  EXPECT_EQ(s.Pixel(40, 92), 11);
  EXPECT_EQ(s.Pixel(59, 95), 11);
  EXPECT_EQ(s.Pixel(60, 80), 7);
  // The list from origin (2, 7), the bitmap placed at (300, 100): the rectangle at (300, 100)
  // shows the bitmap from (2, 7), the one after a gap of 4 from (26, 7).
  EXPECT_EQ(s.Pixel(300, 100), 2);
  EXPECT_EQ(s.Pixel(314, 100), 10);
  EXPECT_EQ(s.Pixel(320, 100), 7);
  EXPECT_EQ(s.Pixel(324, 108), 11);
  // A 4-bit bitmap in a quarter, drawn again 10 to the right.
  EXPECT_EQ(s.Pixel(107, 143), 0);
  EXPECT_EQ(s.Pixel(117, 140), 7);
  // One bit from start bit 3 in 1:14 (15F0: 1 0 1 0 1 1 1 1 1 0 0 0 0), drawn again in 4:11.
  EXPECT_EQ(s.Pixel(100, 150), 14);
  EXPECT_EQ(s.Pixel(101, 150), 1);
  EXPECT_EQ(s.Pixel(120, 150), 11);
  EXPECT_EQ(s.Pixel(121, 150), 4);
  EXPECT_EQ(s.Pixel(120, 151), 4);
  // The 64 x 64 tile at (200, 160): rows in bands of 16, each band's columns in bands of 16 of
  // colours 4 x band + 0 to 3.
  EXPECT_EQ(s.Pixel(216, 160), 1);
  EXPECT_EQ(s.Pixel(200, 176), 4);
  EXPECT_EQ(s.Pixel(263, 223), 15);
  // Its parts, each checked where the part's corner and the band edges inside it fall.
  struct Spot {
    const char* part;
    int x, y;
    uint8_t colour;
  };
  const Spot parts[] = {
      {"bottom right, from (44, 44)", 300, 160, 10},
      {"bottom right", 304, 160, 11},
      {"bottom right", 300, 164, 14},
      {"bottom right", 304, 164, 15},
      {"bottom left, from (0, 44)", 330, 160, 8},
      {"bottom left", 346, 164, 13},
      {"top right, from (44, 0)", 360, 160, 2},
      {"top right", 364, 176, 7},
      {"top left", 390, 160, 0},
      {"top left", 406, 160, 1},
      {"from x 20", 420, 160, 1},
      {"from x 20", 431, 160, 1},
      {"from x 20", 432, 160, 2},
      {"from y 40", 450, 167, 8},
      {"from y 40", 450, 168, 12},
      {"from (30, 20)", 471, 160, 5},
      {"from (30, 20)", 472, 160, 6},
      {"from (30, 20)", 470, 172, 9},
      {"from (30, 20)", 472, 172, 10},
  };
  for (const Spot& p : parts) EXPECT_EQ(s.Pixel(p.x, p.y), p.colour) << p.part;
  // The 32 x 32 tile in bands of 16 (5 6, 9 10), drawn again and its 20 x 20 bottom right from
  // (12, 12).
  EXPECT_EQ(s.Pixel(216, 240), 6);
  EXPECT_EQ(s.Pixel(240, 256), 9);
  EXPECT_EQ(s.Pixel(283, 243), 5);
  EXPECT_EQ(s.Pixel(284, 243), 6);
  EXPECT_EQ(s.Pixel(283, 244), 9);
  EXPECT_EQ(s.Pixel(284, 244), 10);
}

// The area (21, 20) to (321, 80): a two-colour pattern (1 bits 9, 0 bits 12) whose row y mod 8
// is received row 7 - (y mod 8) (row 30: 02, pixel 6 set), a bar of 10 at its top left and one
// of 11 at its bottom right, over 6.
void SaveRestoreSpots(Shown& s) {
  // Restored at its own place, the pixels left of it in its first byte kept.
  EXPECT_EQ(s.Pixel(20, 30), 6);
  EXPECT_EQ(s.Pixel(21, 30), 12);
  EXPECT_EQ(s.Pixel(22, 30), 9);
  EXPECT_EQ(s.Pixel(320, 79), 11);
  EXPECT_EQ(s.Pixel(321, 79), 6);
  // At (330, 300), 309 pixels right and 280 down, at bit 2 of its first byte instead of bit 5.
  EXPECT_EQ(s.Pixel(329, 310), 6);
  EXPECT_EQ(s.Pixel(330, 310), 12);
  EXPECT_EQ(s.Pixel(331, 310), 9);
  EXPECT_EQ(s.Pixel(330, 300), 10);
  EXPECT_EQ(s.Pixel(629, 310), 12);
  EXPECT_EQ(s.Pixel(630, 310), 6);
  EXPECT_EQ(s.Pixel(629, 359), 11);
  EXPECT_EQ(s.Pixel(629, 360), 6);
  // The three wide rows of 13, 14 and 1 restored at (0, 450).
  EXPECT_EQ(s.Pixel(0, 450), 13);
  EXPECT_EQ(s.Pixel(639, 451), 14);
  EXPECT_EQ(s.Pixel(100, 452), 1);
  EXPECT_EQ(s.Pixel(0, 453), 6);
  // The handle that holds nothing draws nothing.
  EXPECT_EQ(s.Pixel(100, 200), 6);
}

void LinesCurvesSpots(Shown& s) {
  // A cubic begins at its first point; (P0 + 3 P1 + 3 P2 + P3) / 8 = (130, 65) is its middle.
  EXPECT_EQ(s.Pixel(20, 200), 15);
  EXPECT_EQ(s.Pixel(130, 65), 15);
  // The joined cubics meet at (360, 120) and (460, 120).
  EXPECT_EQ(s.Pixel(260, 200), 12);
  EXPECT_EQ(s.Pixel(360, 120), 12);
  EXPECT_EQ(s.Pixel(460, 120), 12);
  // The ellipse in (40, 240) to (200, 400): its cubics end at the middles of the box's sides;
  // its centre is not drawn.
  EXPECT_EQ(s.Pixel(120, 240), 14);
  EXPECT_EQ(s.Pixel(200, 320), 14);
  EXPECT_EQ(s.Pixel(40, 320), 14);
  EXPECT_EQ(s.Pixel(120, 400), 14);
  EXPECT_EQ(s.Pixel(120, 320), 0);
  // The ellipse in (360, 240) to (520, 360) clipped by the box of columns 340 to 440 and rows
  // 230 to 300: its top middle at column 440 is inside, its left middle on row 300 too, the
  // right middle (520, 300) and the top's next pixel are not.
  EXPECT_EQ(s.Pixel(440, 240), 11);
  EXPECT_EQ(s.Pixel(441, 240), 0);
  EXPECT_EQ(s.Pixel(360, 300), 11);
  EXPECT_EQ(s.Pixel(520, 300), 0);
  EXPECT_EQ(s.Pixel(20, 460), 10);  // the styled curve begins with a dash
}

void ModesSpots(Shown& s) {
  // Each mode order sets the extent of the mode it set: 640x480 for a size it does not take,
  // and for the record whose pair (at offset 0) reads 0x0; the record for 256 colours as any;
  // the offset past the record keeps 800x600.
  const std::vector<std::vector<uint16_t>> sizes = {{640, 480}, {800, 600}, {640, 480}, {640, 480},
                                                    {800, 600}, {640, 480}, {800, 600}, {800, 600}};
  ASSERT_GE(s.extents.size(), sizes.size());
  EXPECT_EQ(std::vector<std::vector<uint16_t>>(s.extents.end() - sizes.size(), s.extents.end()),
            sizes);
  EXPECT_EQ(s.display->geometry().width, 800);
  EXPECT_EQ(s.Pixel(0, 0), 9);
  EXPECT_EQ(s.Pixel(789, 589), 9);
  EXPECT_EQ(s.Pixel(799, 599), 14);
}

struct Scenario {
  const char* name;
  void (*spots)(Shown& s);
  // The offsets the stream is cut at are shared out over this many test cases.
  int shards = 1;
  // The scenario keeps bitmaps or screen areas, so it is drawn through the driver's own block
  // store too; the chains with these head blocks must reach from low memory through XMS to disk.
  bool keeps = false;
  std::vector<uint16_t> chains = {};
};

const Scenario kScenarios[] = {
    {"vga-orders", OrdersSpots, 1, true},
    {"vga-lines-styles", LineStylesSpots},
    {"vga-lines-figures", LineFiguresSpots},
    {"vga-glyphclip", GlyphClipSpots},
    {"vga-lines-text", LinesTextSpots},
    {"vga-glyphruns", GlyphRunsSpots},
    {"vga-glyphstorage", GlyphStorageSpots, 1, true},
    {"vga-sizes", SizesSpots},
    {"vga-rectlists", RectListsSpots},
    {"vga-fills", FillsSpots},
    {"vga-scrblt", ScrBltSpots},
    {"vga-blits", BlitsSpots},
    {"vga-brushes", BrushesSpots},
    {"vga-brushstore", BrushStoreSpots},
    {"vga-bitmap-formats", BitmapFormatsSpots},
    {"vga-bitmap-cache", BitmapCacheSpots, 3, true, {5}},
    {"vga-saverestore", SaveRestoreSpots, 1, true, {6}},
    {"vga-lines-curves", LinesCurvesSpots},
    {"vga-modes", ModesSpots},
};

std::string TestName(const char* scenario) {
  std::string name = scenario;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

void Draw(OrderFixture& f, const Packets& packets) {
  for (const Bytes& p : packets) {
    ASSERT_EQ(f.display->ChannelInput(p.data(), static_cast<uint16_t>(p.size())), STATUS_SUCCESS);
  }
}

// One shard of a scenario's forms: the first shard has the whole stream as sent and in 1-byte
// packets, and every shard the cuts at the offsets that fall to it.
struct Shard {
  const Scenario* scenario;
  int index;
};

std::vector<Shard> Shards() {
  std::vector<Shard> shards;
  for (const Scenario& s : kScenarios) {
    for (int i = 0; i < s.shards; ++i) shards.push_back({&s, i});
  }
  return shards;
}

class VgaScenarioPicture : public ::testing::TestWithParam<Shard> {};

TEST_P(VgaScenarioPicture, EqualsItsGoldenWholeCutAndInOneBytePackets) {
  const Scenario& scenario = *GetParam().scenario;
  const int shard = GetParam().index;
  const Packets packets = DisplayPackets(scenario.name);
  ASSERT_FALSE(packets.empty());
  const std::string golden = std::string(scenario.name) + ".png";
  size_t total = 0;
  for (const Bytes& p : packets) total += p.size();
  std::vector<std::pair<std::string, Packets>> forms;
  if (shard == 0) {
    forms.emplace_back("as sent", packets);
    forms.emplace_back("1-byte packets", Recut(packets, 0, 1));
  }
  for (size_t first = 1 + shard; first < total; first += scenario.shards) {
    forms.emplace_back("cut at " + std::to_string(first), Recut(packets, first, total));
  }
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].first);
    OrderFixture f;
    Draw(f, forms[i].second);
    ASSERT_EQ(machine::CheckGoldenPng(f.m, golden), "");
    if (shard == 0 && i == 0) scenario.spots(f);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VgaScenarioPicture, ::testing::ValuesIn(Shards()),
                         [](const auto& info) {
                           const Shard& s = info.param;
                           std::string name = TestName(s.scenario->name);
                           if (s.scenario->shards > 1)
                             name.append("_").append(std::to_string(s.index));
                           return name;
                         });

// The tiers of the blocks of the chain whose head is `head`, in chain order.
std::vector<std::string> ChainTiers(const VgaCache& cache, uint16_t head) {
  std::vector<std::string> tiers;
  uint32_t block = head;
  for (uint32_t steps = 0; steps < cache.block_count(); ++steps) {
    for (uint16_t r = 0; r < cache.region_count(); ++r) {
      const CacheRegion& region = cache.region(r);
      if (block * 2048 >= region.start && block * 2048 < region.end) {
        if (tiers.empty() || tiers.back() != region.tier->name) tiers.push_back(region.tier->name);
      }
    }
    const CacheBlockEntry entry =
        CacheBlockEntryDecode(cache.block_table() + block * kCacheBlockEntrySize);
    if (entry.type != kEntryChainHead && entry.type != kEntryChainMember) break;
    block = entry.next_block;
  }
  return tiers;
}

// The display over the cache machine, drawing through the driver's own block store over the
// three tiers, its BIOS buffer taken from the heap as the driver takes it.
struct OwnStore {
  struct HeapBlock {
    explicit HeapBlock(const VntClib* c) : clib(c), bytes(clib->ClibMalloc(256)) {}
    ~HeapBlock() { clib->ClibFree(bytes); }
    const VntClib* clib;
    void* bytes;
  };
  OwnStore() { f.display->UseStore(&cache); }

  CacheMachine machine{kThreeTierMachine};
  VgaCache& cache = ConfigureThreeTiers(machine);
  HeapBlock buffer{machine.clib()};
  OrderFixture f{machine.m(), static_cast<uint8_t*>(buffer.bytes)};
};

// The scenarios that keep bitmaps or screen areas, drawn through the driver's own block store
// over the three tiers, whole as sent and in 1-byte packets: the same golden pictures.
class VgaScenarioThroughItsStore : public ::testing::TestWithParam<const Scenario*> {};

TEST_P(VgaScenarioThroughItsStore, EqualsTheSameGoldenWithChainsAcrossTheTiers) {
  const Scenario& scenario = *GetParam();
  const Packets packets = DisplayPackets(scenario.name);
  ASSERT_FALSE(packets.empty());
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "as sent" : "1-byte packets");
    OwnStore s;
    ASSERT_EQ(s.cache.block_count(), kThreeTierBlocks);
    Draw(s.f, whole ? packets : Recut(packets, 0, 1));
    ASSERT_EQ(machine::CheckGoldenPng(s.f.m, std::string(scenario.name) + ".png"), "");
    for (const uint16_t head : scenario.chains) {
      EXPECT_EQ(ChainTiers(s.cache, head), (std::vector<std::string>{"Low Mem", "XMS", "DASD"}))
          << "the chain at block " << head;
    }
  }
}

std::vector<const Scenario*> Keeping() {
  std::vector<const Scenario*> keeping;
  for (const Scenario& s : kScenarios) {
    if (s.keeps) keeping.push_back(&s);
  }
  return keeping;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, VgaScenarioThroughItsStore, ::testing::ValuesIn(Keeping()),
                         [](const auto& info) { return TestName(info.param->name); });

}  // namespace
}  // namespace vga16
