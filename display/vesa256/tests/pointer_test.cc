// The software pointer through DISPVESA: every form of the shape order drawn over a known
// background (golden pictures, and pixels worked out by hand from the AND/XOR rule), the
// save-under that gives the screen back exactly, the cache forms, and the same pictures from
// streams cut at every byte and sent a byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "display/pictolan.h"
#include "driverfixture.h"
#include "goldenpng.h"
#include "machine/mouse.h"
#include "vesa256/dispvesa.h"

namespace vesa256 {
namespace {

Bytes ModeOrder() {
  Bytes order(1 + kPnModeRecordSize, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;
  order[1 + 16] = 20;
  order[1 + 20] = 0x80;  // 640
  order[1 + 21] = 0x02;
  order[1 + 22] = 0xE0;  // 480
  order[1 + 23] = 0x01;
  return order;
}

// The background: pixel (x, y) is (x + 2y) mod 256.
uint8_t Background(int x, int y) {
  return static_cast<uint8_t>(x + 2 * y);
}

void Append(Bytes* to, const Bytes& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// A 32x32 one-bit mask, row by row, from `bit(x, y)`.
template <typename Bit>
Bytes Mask(Bit bit) {
  Bytes mask(128, 0);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      if (bit(x, y)) mask[y * 4 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return mask;
}

// Two colours in quadrants: AND 1 on the left half, XOR 1 on the top half.
Bytes QuadrantAnd() {
  return Mask([](int x, int) { return x < 16; });
}
Bytes QuadrantXor() {
  return Mask([](int, int y) { return y < 16; });
}

// A colour image as sent: bottom row first. Top row r, column c holds `pixel(c, r)`.
template <typename Pixel>
Bytes EightBitImage(Pixel pixel) {
  Bytes image;
  for (int r = 31; r >= 0; --r) {
    for (int c = 0; c < 32; ++c) image.push_back(pixel(c, r));
  }
  return image;
}
// Four bits: even columns r / 2, odd columns 15 - r / 2 (top row r), high nibble first.
Bytes FourBitImage() {
  Bytes image;
  for (int r = 31; r >= 0; --r) {
    for (int c = 0; c < 16; ++c)
      image.push_back(static_cast<uint8_t>(((r / 2) << 4) | (15 - r / 2)));
  }
  return image;
}

Bytes PointerPosition(int x, int y) {
  // x and y across the 640x480 screen, 0 to 65535.
  const uint32_t nx = (uint32_t(x) << 16) / 640 + 1, ny = (uint32_t(y) << 16) / 480 + 1;
  return {static_cast<uint8_t>(nx), static_cast<uint8_t>(nx >> 8), static_cast<uint8_t>(ny),
          static_cast<uint8_t>(ny >> 8)};
}

// The driver in 640x480 (active, its mouse hook in, when asked) over the background, the pointer
// at (x, y).
void Start(DriverFixture& f, int x, int y, const DriverOptions& options = {}, bool active = false) {
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  ASSERT_EQ(f.Input(ModeOrder()), STATUS_SUCCESS);
  if (active) {
    ASSERT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  }
  VesaScreen& screen = f.driver()->drawing->display.screen;
  for (int row = 0; row < 480; ++row) {
    uint8_t line[640];
    for (int col = 0; col < 640; ++col) line[col] = Background(col, row);
    screen.CopySpan(line, 0, static_cast<uint32_t>(row), 640, SpanDirection::kToScreen);
  }
  ASSERT_EQ(f.Set(VDINFO_POINTER_POSITION, PointerPosition(x, y)), STATUS_SUCCESS);
  ASSERT_EQ(f.driver()->drawing->display.pointer.x(), x);
  ASSERT_EQ(f.driver()->drawing->display.pointer.y(), y);
}

uint8_t At(DriverFixture& f, int x, int y) {
  return f.Framebuffer()[static_cast<size_t>(y) * 640 + static_cast<size_t>(x)];
}

// The shape orders of each scene.
Bytes TwoColour() {
  Bytes s = {ORD_POINTER, 0x20 | 0x08 | 1, 3, 4};  // slot 1, hotspot (3, 4), kept
  Append(&s, QuadrantAnd());
  Append(&s, QuadrantXor());
  return s;
}

Bytes TwoColourFromCache() {
  Bytes s = TwoColour();
  // Another shape in slot 2, then slot 1 again from the cache with its remembered hotspot.
  Append(&s, {ORD_POINTER, 0x20 | 2, 0, 0});
  Append(&s, Mask([](int, int) { return false; }));
  Append(&s, Mask([](int, int) { return true; }));
  Append(&s, {ORD_POINTER, 0x10 | 1});
  return s;
}

Bytes FourBit() {
  Bytes s = {ORD_POINTER, 0x40 | 0x20, 0, 0};
  Append(&s, Mask([](int, int) { return false; }));
  s.push_back(0);  // g: no handle
  Append(&s, FourBitImage());
  return s;
}

Bytes EightBit() {
  // 8 bits, the mask kept under kind-2 handle 0x105, the image under kind-0 handle 0x012.
  Bytes s = {ORD_POINTER, 0x40 | 0x20 | 0x08 | 0x02, 16, 8, 0x01, 0x05};
  Append(&s, Mask([](int x, int) { return x < 8; }));
  Append(&s, {0x40, 0x12});
  Append(&s,
         EightBitImage([](int c, int r) { return static_cast<uint8_t>(c < 8 ? 0 : 0x80 + r); }));
  return s;
}

Bytes EightBitFromCache() {
  Bytes s = EightBit();
  Append(&s, TwoColour());
  // The colour shape again: mask and image from the cache, the remembered colour hotspot.
  Append(&s, {ORD_POINTER, 0x40 | 0x10 | 0x02, 0x01, 0x05, 0x80, 0x12});
  return s;
}

Bytes Corner() {
  // All pixels colour 255 (AND 0, XOR 1), hotspot (10, 10).
  Bytes s = {ORD_POINTER, 0x20, 10, 10};
  Append(&s, Mask([](int, int) { return false; }));
  Append(&s, Mask([](int, int) { return true; }));
  return s;
}

struct Scene {
  const char* name;
  Bytes (*stream)();
  int x, y;
};
const Scene kScenes[] = {
    {"pointer-two-colour", TwoColour, 100, 100},
    {"pointer-two-colour-cached", TwoColourFromCache, 100, 100},
    {"pointer-four-bit", FourBit, 300, 200},
    {"pointer-eight-bit", EightBit, 320, 240},
    {"pointer-eight-bit-cached", EightBitFromCache, 320, 240},
    {"pointer-corner", Corner, 2, 2},
};

TEST(Pointer, EveryFormDrawsItsGoldenPicture) {
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    DriverFixture f;
    Start(f, scene.x, scene.y);
    ASSERT_EQ(f.Input(scene.stream()), STATUS_SUCCESS);
    EXPECT_EQ(f.driver()->drawing->decoder.pending_code(), 0);
    EXPECT_TRUE(f.driver()->drawing->display.pointer.drawn());
    EXPECT_EQ(machine::CheckGoldenPng(f.machine(), std::string(scene.name) + ".png"), "");
  }
}

TEST(Pointer, TheTwoColourRuleByHand) {
  DriverFixture f;
  Start(f, 100, 100);
  ASSERT_EQ(f.Input(TwoColour()), STATUS_SUCCESS);
  // Hotspot (3, 4): the image's corner at (97, 96).
  EXPECT_EQ(At(f, 97, 96), static_cast<uint8_t>(~Background(97, 96)));  // AND 1, XOR 1: inverted
  EXPECT_EQ(At(f, 97 + 16, 96), 255);                                   // AND 0, XOR 1
  EXPECT_EQ(At(f, 97, 96 + 16), Background(97, 96 + 16));               // AND 1, XOR 0: unchanged
  EXPECT_EQ(At(f, 97 + 31, 96 + 31), 0);                                // AND 0, XOR 0
  EXPECT_EQ(At(f, 96, 96), Background(96, 96));                         // left of it
  EXPECT_EQ(At(f, 97 + 32, 96), Background(97 + 32, 96));               // right of it
}

TEST(Pointer, ColourImagesByHand) {
  {
    DriverFixture f;
    Start(f, 300, 200);
    ASSERT_EQ(f.Input(FourBit()), STATUS_SUCCESS);
    // Top row first after the flip; nibbles through the 16-colour table.
    EXPECT_EQ(At(f, 300, 200), kStandardColours[0]);
    EXPECT_EQ(At(f, 301, 200), kStandardColours[15]);
    EXPECT_EQ(At(f, 300, 214), kStandardColours[7]);  // 0xF8
    EXPECT_EQ(At(f, 301, 231), kStandardColours[0]);
    EXPECT_EQ(At(f, 300, 231), 0xFF);
  }
  {
    DriverFixture f;
    Start(f, 320, 240);
    ASSERT_EQ(f.Input(EightBit()), STATUS_SUCCESS);
    // Hotspot (16, 8): the corner at (304, 232). The left 8 columns keep the screen.
    EXPECT_EQ(At(f, 304, 232), Background(304, 232));
    EXPECT_EQ(At(f, 312, 232), 0x80);
    EXPECT_EQ(At(f, 335, 263), 0x80 + 31);
    EXPECT_EQ(At(f, 336, 263), Background(336, 263));
  }
}

TEST(Pointer, AShapeKeptInTheCacheShowsTheSameImage) {
  struct Pair {
    const char* what;
    Bytes (*sent)();
    Bytes (*cached)();
    int x, y;
  };
  const Pair pairs[] = {{"colour", EightBit, EightBitFromCache, 320, 240},
                        {"two colours", TwoColour, TwoColourFromCache, 100, 100}};
  // One driver at a time: the machine and the engine's libraries are the process's.
  auto draw = [](Bytes (*stream)(), int x, int y) {
    DriverFixture f;
    Start(f, x, y);
    EXPECT_EQ(f.Input(stream()), STATUS_SUCCESS);
    return f.Framebuffer();
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(draw(p.sent, p.x, p.y) == draw(p.cached, p.x, p.y));
  }
}

TEST(Pointer, AMissingCacheEntryLeavesTheShapeAndTheStreamInStep) {
  DriverFixture f;
  Start(f, 100, 100);
  ASSERT_EQ(f.Input(TwoColour()), STATUS_SUCCESS);
  const std::vector<uint8_t> before = f.Framebuffer();
  // A colour shape whose mask and image handles hold nothing (the two-colour slots are not
  // checked: a slot never kept gives what its unit holds).
  const Bytes s = {ORD_POINTER, 0x40 | 0x10 | 0x02, 0x03, 0x33, 0x80, 0x44};
  ASSERT_EQ(f.Input(s), STATUS_SUCCESS);
  EXPECT_EQ(f.driver()->drawing->decoder.pending_code(), 0);
  EXPECT_TRUE(f.Framebuffer() == before);
  // The next order is read as an order.
  ASSERT_EQ(f.Input(Corner()), STATUS_SUCCESS);
  EXPECT_EQ(At(f, 100 - 10, 100 - 10), 255);
}

TEST(Pointer, TheSaveUnderGivesBackExactlyWhatTheClippedPointerCovered) {
  DriverFixture f;
  Start(f, 2, 2);
  const std::vector<uint8_t> background = f.Framebuffer();
  ASSERT_EQ(f.Input(Corner()), STATUS_SUCCESS);
  // Drawn from (-8, -8): only its lower-right 24x24 pixels reach the screen.
  EXPECT_EQ(At(f, 0, 0), 255);
  EXPECT_EQ(At(f, 23, 23), 255);
  EXPECT_EQ(At(f, 24, 0), Background(24, 0));
  EXPECT_EQ(At(f, 0, 24), Background(0, 24));
  // Removed: the screen is the background again, and moves and blits leave it off.
  SoftPointer& pointer = f.driver()->drawing->display.pointer;
  ASSERT_EQ(f.Input({ORD_POINTER, 0x80}), STATUS_SUCCESS);
  EXPECT_TRUE(f.Framebuffer() == background);
  EXPECT_EQ(pointer.visibility(), 0);
  ASSERT_EQ(f.Set(VDINFO_POINTER_POSITION, PointerPosition(200, 200)), STATUS_SUCCESS);
  pointer.Exclude(190, 190, 210, 210);
  EXPECT_EQ(pointer.visibility(), -1);
  pointer.Unexclude();
  EXPECT_EQ(pointer.visibility(), 0);
  EXPECT_TRUE(f.Framebuffer() == background);
  // The next shape brings it back where it now is.
  ASSERT_EQ(f.Input(Corner()), STATUS_SUCCESS);
  EXPECT_EQ(At(f, 190, 190), 255);
  EXPECT_EQ(At(f, 2, 2), Background(2, 2));
}

TEST(Pointer, ABlitOverThePointerHidesAndShowsItOnce) {
  DriverFixture f;
  Start(f, 100, 100);
  ASSERT_EQ(f.Input(Corner()), STATUS_SUCCESS);
  SoftPointer& pointer = f.driver()->drawing->display.pointer;
  const std::vector<uint8_t> with_pointer = f.Framebuffer();
  struct Case {
    int32_t left, top, right, bottom;
    bool overlaps;
  };
  // The pointer covers (90, 90) to (122, 122), exclusive.
  const Case cases[] = {{0, 0, 90, 90, false},      {0, 0, 91, 91, true},
                        {122, 90, 200, 100, false}, {121, 121, 122, 122, true},
                        {95, 95, 100, 100, true},   {0, 122, 640, 480, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    pointer.Exclude(c.left, c.top, c.right, c.bottom);
    // A blit that excludes two rectangles still hides it once.
    pointer.Exclude(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(pointer.drawn(), !c.overlaps);
    EXPECT_EQ(pointer.visibility(), c.overlaps ? 0 : 1);
    pointer.Unexclude();
    EXPECT_EQ(pointer.visibility(), 1);
    EXPECT_TRUE(f.Framebuffer() == with_pointer);
  }
}

TEST(Pointer, WhatABlitDrawsUnderThePointerStaysWhenThePointerGoes) {
  DriverFixture f;
  Start(f, 100, 100);
  ASSERT_EQ(f.Input(Corner()), STATUS_SUCCESS);
  DrawContext& draw = f.driver()->drawing->display.draw;
  // A fill with colour 0 across the pointer's corner (90, 90) and beyond it.
  draw.BlitArea(nullptr, 80, 80, 20, 20, nullptr, 0, 0, BlitRop(0x00));
  EXPECT_TRUE(f.driver()->drawing->display.pointer.drawn());
  EXPECT_EQ(At(f, 95, 95), 255);  // the pointer is over the fill again
  EXPECT_EQ(At(f, 85, 85), 0);
  ASSERT_EQ(f.Input({ORD_POINTER, 0x80}), STATUS_SUCCESS);
  EXPECT_EQ(At(f, 95, 95), 0);  // under it, the fill
  EXPECT_EQ(At(f, 100, 100), Background(100, 100));
}

// Every scene's stream cut in two at every byte, and sent a byte at a time, draws the same
// picture as the whole stream. One driver serves every cut: each run begins by taking the
// pointer off, which gives the background back, and each stream brings all it uses.
TEST(Pointer, CutAtEveryByteOrSentAByteAtATimeItDrawsTheSame) {
  for (const Scene& scene : kScenes) {
    SCOPED_TRACE(scene.name);
    DriverFixture f;
    Start(f, scene.x, scene.y);
    const Bytes stream = scene.stream();
    ASSERT_EQ(f.Input(stream), STATUS_SUCCESS);
    const std::vector<uint8_t> whole = f.Framebuffer();
    auto run = [&](const std::vector<size_t>& cuts) {
      EXPECT_EQ(f.Input({ORD_POINTER, 0x80}), STATUS_SUCCESS);
      size_t at = 0;
      for (size_t cut : cuts) {
        EXPECT_EQ(f.Input(Bytes(stream.begin() + at, stream.begin() + cut)), STATUS_SUCCESS);
        at = cut;
      }
      EXPECT_EQ(f.Input(Bytes(stream.begin() + at, stream.end())), STATUS_SUCCESS);
      return f.Framebuffer() == whole;
    };
    size_t failures = 0;
    for (size_t cut = 1; cut < stream.size(); ++cut) failures += !run({cut});
    EXPECT_EQ(failures, 0u);
    std::vector<size_t> every;
    for (size_t cut = 1; cut < stream.size(); ++cut) every.push_back(cut);
    EXPECT_TRUE(run(every));
  }
}

// The mouse interrupts at every service point of the drawing (each BIOS call, each far call of
// the window function, with 4 KB banks and the pointer across a 64 KB boundary): its hook only
// records the event, so every picture is the one drawn without interrupts, and the poll then
// moves the pointer where the mouse went.
struct MouseStorm {
  DriverFixture* f;
  int moves = 0;
  static void Hook(void* context) {
    auto* storm = static_cast<MouseStorm*>(context);
    ++storm->moves;
    storm->f->machine().mouse().InjectMove(1, 1);
  }
};

TEST(Pointer, AMouseInterruptAfterAnyScreenAccessLeavesThePictureAsItWas) {
  DriverOptions options;
  options.video.window_granularity_kb = 4;
  const Bytes moves[] = {PointerPosition(310, 105), PointerPosition(2, 470),
                         PointerPosition(620, 90)};
  auto run = [&](bool storm_on, int* moves_seen) {
    std::vector<std::vector<uint8_t>> pictures;
    DriverFixture f;
    Start(f, 300, 100, options, true);
    MouseStorm storm{&f};
    if (storm_on) f.machine().AddPollHook(&MouseStorm::Hook, &storm);
    EXPECT_EQ(f.Input(TwoColour()), STATUS_SUCCESS);
    pictures.push_back(f.Framebuffer());
    for (const Bytes& to : moves) {
      EXPECT_EQ(f.Set(VDINFO_POINTER_POSITION, to), STATUS_SUCCESS);
      pictures.push_back(f.Framebuffer());
    }
    EXPECT_EQ(f.Input({ORD_POINTER, 0x80}), STATUS_SUCCESS);
    pictures.push_back(f.Framebuffer());
    if (storm_on) f.machine().RemovePollHook(&MouseStorm::Hook, &storm);
    *moves_seen = storm.moves;
    DispVesa* d = f.driver();
    EXPECT_EQ(d->pointer_pending, storm_on);
    if (storm_on) {
      // The poll takes the last event: the pointer goes where the mouse is.
      const MouseRegisters last = d->pointer_event;
      EXPECT_EQ(f.Poll(), ENG_EVENT_IDLE);
      EXPECT_EQ(d->drawing->display.pointer.x(), last.x);
      EXPECT_EQ(d->drawing->display.pointer.y(), last.y);
    }
    return pictures;
  };
  int quiet_moves = 0, storm_moves = 0;
  const auto quiet = run(false, &quiet_moves);
  const auto stormy = run(true, &storm_moves);
  EXPECT_GT(storm_moves, 10);
  ASSERT_EQ(quiet.size(), stormy.size());
  for (size_t i = 0; i < quiet.size(); ++i) EXPECT_TRUE(quiet[i] == stormy[i]) << i;
}

}  // namespace
}  // namespace vesa256
