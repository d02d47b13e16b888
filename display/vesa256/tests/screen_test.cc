// The VESA screen on the machine's VESA BIOS: mode choice, banks, spans and the palette.
#include "vesa256/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/vntmouse.h"
#include "goldenpng.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "screenfixture.h"

namespace vesa256 {
namespace {

using machine::Machine;
using machine::VideoProfile;

TEST(VesaModeInfo, TheKeptBytesDecodeByTheirOffsets) {
  const uint8_t bytes[kModeInfoKept] = {0x1B, 0x00, 0x07, 0x06, 0x04, 0x00, 0x40, 0x00, 0x00,
                                        0xA0, 0x00, 0xB0, 0x34, 0x12, 0x00, 0xC0, 0x40, 0x06};
  VesaModeInfo info = DecodeModeInfo(bytes);
  EXPECT_EQ(info.mode_attributes, 0x001B);
  EXPECT_EQ(info.window_a_attributes, 0x07);
  EXPECT_EQ(info.window_b_attributes, 0x06);
  EXPECT_EQ(info.granularity_kb, 4);
  EXPECT_EQ(info.window_size_kb, 64);
  EXPECT_EQ(info.window_a_segment, 0xA000);
  EXPECT_EQ(info.window_b_segment, 0xB000);
  EXPECT_EQ(info.function_offset, 0x1234);
  EXPECT_EQ(info.function_segment, 0xC000);
  EXPECT_EQ(info.bytes_per_line, 1600);
}

TEST(VesaPalette, TheDefaultPaletteHasTheStaticColoursAroundTheRamp) {
  PaletteEntry p[kPaletteEntries];
  DefaultPalette(p);
  struct Case {
    int entry;
    PaletteEntry want;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}},         {7, {192, 192, 192, 0}},   {9, {166, 202, 240, 0}},
      {10, {80, 8, 0, 4}},       {100, {32, 96, 16, 4}},    {245, {168, 240, 48, 4}},
      {246, {255, 251, 240, 4}}, {248, {128, 128, 128, 4}}, {255, {255, 255, 255, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p[c.entry], c.want) << "entry " << c.entry;
  }
}

// The mouse library's two calls, recorded.
struct MouseCalls {
  std::vector<std::vector<uint16_t>> calls;
};
MouseCalls* g_mouse = nullptr;
Status RecordExtent(uint16_t width, uint16_t height) {
  g_mouse->calls.push_back({10, width, height});
  return 0;
}
Status RecordLimits(uint16_t x_min, uint16_t x_max, uint16_t y_min, uint16_t y_max) {
  g_mouse->calls.push_back({11, x_min, x_max, y_min, y_max});
  return 0;
}

struct BrushCalls {
  int made = 0, freed = 0;
};
void Make(void* context) {
  ++static_cast<BrushCalls*>(context)->made;
}
void Free(void* context) {
  ++static_cast<BrushCalls*>(context)->freed;
}

TEST(VesaScreen, DisplayModesMoveThroughTheColourTransitions) {
  ScreenFixture f;
  MouseCalls mouse;
  g_mouse = &mouse;
  VntMouse table{};
  table.MouseSetExtent = &RecordExtent;
  table.MouseSetLimits = &RecordLimits;
  BrushCalls brushes;
  VesaScreen screen(f.bios_buffer(), &table, {&Make, &Free, &brushes});
  EXPECT_EQ(screen.colour_index(), kColoursNone);

  screen.SetDisplayMode(kColours256, 800, 600);
  EXPECT_EQ(f.m().video().vesa_mode(), 0x103);
  EXPECT_EQ(screen.colour_index(), kColours256);
  EXPECT_EQ(screen.width(), 800);
  EXPECT_EQ(screen.height(), 600);
  EXPECT_EQ(mouse.calls,
            (std::vector<std::vector<uint16_t>>{{10, 800, 600}, {11, 0, 799, 0, 599}}));
  EXPECT_EQ(brushes.made, 1);
  EXPECT_EQ(f.Dac(10), (std::vector<uint8_t>{20, 2, 0}));     // (80, 8, 0) >> 2
  EXPECT_EQ(f.Dac(9), (std::vector<uint8_t>{41, 50, 60}));    // (166, 202, 240) >> 2
  EXPECT_EQ(f.Dac(255), (std::vector<uint8_t>{63, 63, 63}));  // white

  // 256 colours again: only the DAC is programmed, from the palette as it now is.
  screen.palette()[10] = {255, 0, 0, 4};
  screen.SetDisplayMode(kColours256, 1024, 768);
  EXPECT_EQ(f.m().video().vesa_mode(), 0x105);
  EXPECT_EQ(brushes.made, 1);
  EXPECT_EQ(f.Dac(10), (std::vector<uint8_t>{63, 0, 0}));

  screen.SetDisplayMode(kColours16, 640, 480);
  EXPECT_EQ(brushes.freed, 1);
  EXPECT_EQ(screen.colour_index(), kColours16);
  screen.SetDisplayMode(kColours16, 640, 400);
  EXPECT_EQ(brushes.freed, 1);
  screen.SetDisplayMode(kColours256, 640, 480);  // from 16 colours: the state is made afresh
  EXPECT_EQ(brushes.made, 2);
  EXPECT_EQ(f.Dac(10), (std::vector<uint8_t>{20, 2, 0}));

  // A size the table has not, or one the BIOS cannot show, changes nothing.
  mouse.calls.clear();
  for (auto [w, h] : {std::pair<int, int>{1024, 600}, {1280, 1024}}) {  // 1280x1024: 1 MB only
    screen.SetDisplayMode(kColours16, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    EXPECT_EQ(screen.colour_index(), kColours256);
    EXPECT_EQ(screen.width(), 640);
    EXPECT_EQ(f.m().video().vesa_mode(), 0x101);
  }
  EXPECT_TRUE(mouse.calls.empty());
  EXPECT_EQ(brushes.freed, 1);
  g_mouse = nullptr;
}

TEST(VesaScreen, ModesTheBiosDoesNotOfferAreRefused) {
  struct Case {
    const char* name;
    VideoProfile profile;
  };
  auto profile = [](auto change) {
    VideoProfile p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"no VESA BIOS", profile([](VideoProfile& p) { p.vesa = false; })},
      {"not in the mode list", profile([](VideoProfile& p) { p.memory_kb = 256; })},
      {"a granularity of 3 KB", profile([](VideoProfile& p) { p.window_granularity_kb = 3; })},
      {"a granularity of 48 KB", profile([](VideoProfile& p) { p.window_granularity_kb = 48; })},
      {"a granularity of 0", profile([](VideoProfile& p) { p.window_granularity_kb = 0; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenFixture f(c.profile);
    VesaScreen screen(f.bios_buffer(), nullptr);
    EXPECT_FALSE(screen.SelectResolution(640, 480));
    EXPECT_EQ(f.m().video().mode(), 3);  // the text screen is untouched
    EXPECT_FALSE(f.m().video().graphics());
    EXPECT_EQ(screen.width(), 0);
  }
  ScreenFixture f;
  VesaScreen screen(f.bios_buffer(), nullptr);
  EXPECT_TRUE(screen.FindMode(0x101));
  EXPECT_FALSE(screen.FindMode(0x107));  // 1280x1024 does not fit in 1 MB
  EXPECT_FALSE(screen.SelectResolution(320, 200));
}

// A 100-pixel fill at (700, 81) at 800x600: offset 65500, 36 pixels in bank 0 and 64 in bank 1,
// one bank switch, programmed as window position 1 << g through the window function when there
// is one, else int 10h, for every window the mode has.
TEST(VesaScreen, AFillAcrossABankBoundarySwitchesOnce) {
  struct Case {
    uint16_t granularity_kb;
    uint8_t shift;
    bool a, b, function;
  };
  const Case cases[] = {
      {64, 0, true, false, true}, {32, 1, true, false, false}, {16, 2, false, true, true},
      {8, 3, true, true, false},  {4, 4, true, false, true},   {4, 4, true, true, true},
      {2, 5, false, true, false}, {1, 6, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.granularity_kb) + " KB, windows " + (c.a ? "A" : "") +
                 (c.b ? "B" : "") + (c.function ? ", function" : ", int 10h"));
    VideoProfile p;
    p.window_granularity_kb = c.granularity_kb;
    p.window_a = c.a;
    p.window_b = c.b;
    p.window_function = c.function;
    ScreenFixture f(p);
    VesaScreen screen(f.bios_buffer(), nullptr);
    ASSERT_TRUE(screen.SelectResolution(800, 600));
    EXPECT_EQ(screen.granularity_shift(), c.shift);
    screen.FillSpan(0, 0, 1, 3);  // into bank 0
    f.m().video().ClearWindowMoves();

    screen.FillSpan(700, 81, 100, 0x77);
    EXPECT_EQ(screen.current_bank(), 1);
    EXPECT_EQ(f.m().video().window_moves(0), c.a ? 1u : 0u);
    EXPECT_EQ(f.m().video().window_moves(1), c.b ? 1u : 0u);
    EXPECT_EQ(f.m().video().window_function_moves(), c.function ? (c.a ? 1u : 0u) + c.b : 0u);
    for (uint8_t w : {uint8_t{0}, uint8_t{1}}) {
      if (!(w == 0 ? c.a : c.b)) continue;
      machine::Regs r;
      r.ax = 0x4F05;
      r.bx = static_cast<uint16_t>(0x0100 | w);
      f.m().Int(0x10, r);
      EXPECT_EQ(r.dx, 1u << c.shift) << "window " << int(w);
    }
    const std::vector<uint8_t> fb = f.Framebuffer();
    EXPECT_EQ(fb[0], 3);
    EXPECT_EQ(fb[65499], 0);
    for (uint32_t i = 65500; i < 65600; ++i) ASSERT_EQ(fb[i], 0x77) << i;
    EXPECT_EQ(fb[65600], 0);

    // Staying in bank 1 costs no switch; a span back in bank 0 costs one.
    screen.FillSpan(0, 82, 800, 1);
    EXPECT_EQ(f.m().video().window_moves(c.a ? 0 : 1), 1u);
    screen.FillSpan(0, 0, 2, 1);
    EXPECT_EQ(f.m().video().window_moves(c.a ? 0 : 1), 2u);
  }
}

TEST(VesaScreen, CopySpansCrossBanksBothWaysAndClipToTheScreen) {
  VideoProfile p;
  p.window_granularity_kb = 16;
  ScreenFixture f(p);
  VesaScreen screen(f.bios_buffer(), nullptr);
  ASSERT_TRUE(screen.SelectResolution(640, 480));
  // Row 102 begins at 65280: a 640-pixel row crosses into bank 1 after 256 pixels.
  std::vector<uint8_t> row(640);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 3 + 1);
  screen.CopySpan(row.data(), 0, 102, 640, SpanDirection::kToScreen);
  std::vector<uint8_t> back(640);
  screen.FillSpan(0, 0, 1, 0);  // the window elsewhere first
  screen.CopySpan(back.data(), 0, 102, 640, SpanDirection::kFromScreen);
  EXPECT_EQ(back, row);
  const std::vector<uint8_t> fb = f.Framebuffer();
  EXPECT_EQ(std::vector<uint8_t>(fb.begin() + 65280, fb.begin() + 65280 + 640), row);

  struct Case {
    int32_t x, y, length;
    int32_t first_x;  // the first screen pixel written, -1 for none
    int32_t count;    // pixels written
    int32_t skipped;  // buffer bytes passed over at the start
  };
  const Case cases[] = {
      {10, 5, 20, 10, 20, 0},    {-5, 5, 20, 0, 15, 5},   {630, 5, 20, 630, 10, 0},
      {-10, 5, 700, 0, 640, 10}, {-30, 5, 20, -1, 0, 0},  {640, 5, 1, -1, 0, 0},
      {10, -1, 20, -1, 0, 0},    {10, 480, 20, -1, 0, 0}, {10, 5, 0, -1, 0, 0},
      {10, 5, -4, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " +" + std::to_string(c.length));
    for (uint32_t y = 0; y < 480; ++y) screen.FillSpan(0, y, 640, 0);
    std::vector<uint8_t> source(720);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i % 255 + 1);
    screen.ClippedCopySpan(source.data(), c.x, c.y, c.length, SpanDirection::kToScreen);
    const std::vector<uint8_t> fb = f.Framebuffer();
    uint32_t written = 0;
    for (size_t i = 0; i < 640 * 480; ++i) written += fb[i] != 0;
    EXPECT_EQ(written, static_cast<uint32_t>(c.count));
    if (c.first_x >= 0) {
      EXPECT_EQ(fb[static_cast<size_t>(c.y) * 640 + c.first_x], c.skipped + 1);
    }
  }
}

// A small scene of fills and copies drawn with every window layout gives one picture, the
// golden; a few of its pixels are the default palette's colours written out from the table.
TEST(VesaScreen, SpansDrawTheSamePictureWhateverTheWindows) {
  auto draw = [](VesaScreen& screen) {
    for (uint32_t y = 0; y < 480; ++y) {
      screen.FillSpan(0, y, 640, static_cast<uint8_t>(y / 2));  // the ramp, two rows a colour
    }
    for (uint32_t y = 90; y < 130; ++y) screen.FillSpan(100, y, 440, 249);  // red over bank 0/1
    std::vector<uint8_t> row(300);
    for (uint32_t x = 0; x < 300; ++x) row[x] = static_cast<uint8_t>(x < 150 ? 252 : 9);
    for (int32_t y = 200; y < 220; ++y) {
      screen.ClippedCopySpan(row.data(), -50, y, 300, SpanDirection::kToScreen);
    }
  };
  machine::RgbImage first;
  const std::pair<uint16_t, bool> layouts[] = {{64, true}, {4, false}, {1, true}};
  for (auto [granularity, function] : layouts) {
    SCOPED_TRACE(granularity);
    VideoProfile p;
    p.window_granularity_kb = granularity;
    p.window_function = function;
    ScreenFixture f(p);
    VesaScreen screen(f.bios_buffer(), nullptr);
    screen.SetDisplayMode(kColours256, 640, 480);
    draw(screen);
    machine::RgbImage picture = machine::ScreenPicture(f.m());
    if (first.width == 0) {
      first = picture;
      EXPECT_EQ(machine::CheckGoldenPng(f.m(), "spans-640x480.png"), "");
    } else {
      EXPECT_TRUE(picture == first);
    }
  }
  // A 6-bit DAC value v shows as (v << 2) | (v >> 4): 255 >> 2 = 63 -> FFh, 166 >> 2 = 41 ->
  // A6h, 202 >> 2 = 50 -> CBh, 240 >> 2 = 60 -> F3h. The ramp gives rows 2e and 2e + 1 entry e.
  EXPECT_EQ(machine::PixelAt(first, 100, 90), 0xFF0000u);   // entry 249
  EXPECT_EQ(machine::PixelAt(first, 99, 90), 0x692800u);    // entry 45: (104, 40, 0) -> 26, 10
  EXPECT_EQ(machine::PixelAt(first, 0, 200), 0x0000FFu);    // entry 252 from buffer byte 50
  EXPECT_EQ(machine::PixelAt(first, 100, 210), 0xA6CBF3u);  // entry 9
  EXPECT_EQ(machine::PixelAt(first, 250, 210), 0x496910u);  // entry 105: (72, 104, 16)
  EXPECT_EQ(machine::PixelAt(first, 639, 41), 0xA21000u);   // ramp entry 20
}

}  // namespace
}  // namespace vesa256
