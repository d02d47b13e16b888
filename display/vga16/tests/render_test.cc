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
