// The 16-colour software pointer through DISPVGA: drawn over a striped screen and compared with
// a per-pixel model of (screen AND mask) XOR image, at the edges, in near and far moves, with the
// click feedback, around exclusions, hidden by a shape, and with the mouse interrupting after
// every access to the VGA during drawing.
#include "vga16/pointer.h"

#include <gtest/gtest.h>

#include "dispvgafixture.h"
#include "engine/timing.h"
#include "machine/mouse.h"
#include "vga16/planar.h"

namespace vga16 {
namespace {

constexpr int32_t kWidth = 640, kHeight = 480;

bool Bit(const uint8_t* rows, int32_t i, int32_t j) {
  return (rows[j * 4 + i / 8] >> (7 - i % 8)) & 1;
}
void SetBit(uint8_t* rows, int32_t i, int32_t j) {
  rows[j * 4 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
}

// A two-colour arrow: opaque below the diagonal, with a dotted image, and a strip beside it that
// inverts the screen.
PointerShape Arrow(uint8_t hot_x, uint8_t hot_y) {
  PointerShape s;
  s.hot_x = hot_x;
  s.hot_y = hot_y;
  for (int32_t j = 0; j < kPointerSize; ++j) {
    for (int32_t i = 0; i < kPointerSize; ++i) {
      const bool inside = i <= j && j < 24;
      if (!inside) SetBit(s.and_mask, i, j);
      if (inside ? (i + j) % 3 == 0 : (i == 30 && j < 8)) SetBit(s.xor_mask, i, j);
    }
  }
  return s;
}

// A colour square of 20 x 20 pixels in every colour.
PointerShape Square() {
  PointerShape s;
  s.colour = true;
  for (int32_t j = 0; j < kPointerSize; ++j) {
    for (int32_t i = 0; i < kPointerSize; ++i) {
      const bool inside = i < 20 && j < 20;
      if (!inside) {
        SetBit(s.and_mask, i, j);
        continue;
      }
      const int colour = (i + 2 * j) % 16;
      for (int p = 0; p < 4; ++p) {
        if (colour & (1 << p)) SetBit(s.planes[p], i, j);
      }
    }
  }
  return s;
}

// The screen before the pointer: stripes of 3 pixels in changing colours, so that every byte
// holds several colours.
std::vector<uint8_t> Stripes() {
  std::vector<uint8_t> c(size_t{kWidth} * kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x)
      c[y * kWidth + x] = static_cast<uint8_t>((x / 3 + y / 5) % 16);
  }
  return c;
}

// The screen with `shape` at top-left (x, y): (screen AND mask) XOR image, the second mask
// inverted while a click is shown.
std::vector<uint8_t> With(std::vector<uint8_t> screen, const PointerShape& s, int32_t x, int32_t y,
                          bool inverted = false) {
  for (int32_t j = 0; j < kPointerSize; ++j) {
    for (int32_t i = 0; i < kPointerSize; ++i) {
      if (x + i < 0 || x + i >= kWidth || y + j < 0 || y + j >= kHeight) continue;
      const bool keep = Bit(s.and_mask, i, j);
      uint8_t image = 0;
      if (inverted) {
        image = keep == (s.colour ? true : !Bit(s.xor_mask, i, j)) ? 0 : 15;
      } else if (s.colour) {
        for (int p = 0; p < 4; ++p) image |= static_cast<uint8_t>(Bit(s.planes[p], i, j) << p);
      } else {
        image = Bit(s.xor_mask, i, j) ? 15 : 0;
      }
      uint8_t& c = screen[(y + j) * kWidth + x + i];
      c = static_cast<uint8_t>(((keep ? c : 0) ^ image) & 0x0F);
    }
  }
  return screen;
}

class PointerTest : public ::testing::Test {
 public:
  void Start(std::vector<std::string> settings = {}) {
    DriverOptions options;
    options.settings = std::move(settings);
    ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
    ASSERT_EQ(f.Input(ModeOrder(kWidth, kHeight)), STATUS_SUCCESS);
    ASSERT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
    // The stripes, drawn a column of pixels at a time.
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t y = 0; y < kHeight; y += 5) {
        PlanarFillRects(planar(), static_cast<uint8_t>((x / 3 + y / 5) % 16), kFunctionReplace,
                        {x, y, x + 1, y + 5}, nullptr, 0);
      }
    }
    background = Stripes();
    ASSERT_EQ(f.Colours(), background);
  }
  Pointer& pointer() { return f.driver()->drawing->display.pointer; }
  // The driver's engine, with the geometry of the mode set and the pointer's exclusion.
  Planar& planar() { return f.driver()->drawing->display.planar(); }
  // Time up to the next timer tick.
  void Tick() {
    const uint32_t now = f.machine().clock().BiosTicks();
    while (f.machine().clock().BiosTicks() == now) UtilDelayMs(1);
  }
  // A fill as an order draws it: the pointer excluded from its rectangle around it.
  void Fill(uint8_t colour, uint8_t function, const PnRect& rect) {
    PointerExclude(pointer(), rect);
    PlanarFillRects(planar(), colour, function, rect, nullptr, 0);
    PointerUnexclude(pointer());
  }
  // The server's position for pixel (x, y) of the hot spot.
  void MoveTo(int32_t x, int32_t y) {
    const uint16_t sx = static_cast<uint16_t>((x * 65536 + 65535) / kWidth);
    const uint16_t sy = static_cast<uint16_t>((y * 65536 + 65535) / kHeight);
    ASSERT_EQ(
        f.Set(VDINFO_POINTER_POSITION, {static_cast<uint8_t>(sx), static_cast<uint8_t>(sx >> 8),
                                        static_cast<uint8_t>(sy), static_cast<uint8_t>(sy >> 8)}),
        STATUS_SUCCESS);
    ASSERT_EQ(pointer().x, x);
    ASSERT_EQ(pointer().y, y);
  }

  DriverFixture f;
  std::vector<uint8_t> background;
};

TEST_F(PointerTest, ItIsDrawnWhereItIsAndTakesItsScreenWithItWhenItMoves) {
  Start();
  struct Case {
    const char* what;
    PointerShape shape;
    int32_t x, y;  // the hot spot
  };
  const PointerShape arrow = Arrow(3, 5), square = Square();
  const Case cases[] = {
      {"at a byte's edge", arrow, 203, 105},
      {"three pixels on: the region covers both", arrow, 206, 105},
      {"39 pixels across from the byte edge", arrow, 238, 130},
      {"far away", arrow, 500, 300},
      {"down by 32 rows", arrow, 505, 332},
      {"the right edge", arrow, 635, 200},
      {"the bottom right corner", arrow, 639, 479},
      {"the top left corner, the hot spot inside", arrow, 0, 0},
      {"colour, inside a byte", square, 101, 77},
      {"colour, the left edge", square, 2, 400},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (first || c.shape.colour != pointer().shape.colour) {
      PointerSetShape(pointer(), &c.shape);
      first = false;
    }
    MoveTo(c.x, c.y);
    Tick();
    EXPECT_TRUE(f.Colours() == With(background, c.shape, c.x - c.shape.hot_x, c.y - c.shape.hot_y));
  }
  PointerSetShape(pointer(), nullptr);
  EXPECT_TRUE(f.Colours() == background);
}

TEST_F(PointerTest, AClickInvertsItForClickTicksTicks) {
  Start({"ClickTicks=3"});
  const PointerShape arrow = Arrow(0, 0);
  PointerSetShape(pointer(), &arrow);
  MoveTo(300, 200);
  Tick();
  const auto normal = With(background, arrow, 300, 200);
  ASSERT_TRUE(f.Colours() == normal);
  f.machine().mouse().InjectButtons(machine::kMouseButtonLeft);
  Tick();
  // The button's report carries the mouse's position, which the pointer takes.
  const int32_t x = pointer().x, y = pointer().y;
  const auto at = [&](bool inv) { return With(background, arrow, x, y, inv); };
  EXPECT_TRUE(f.Colours() == at(true));
  Tick();
  EXPECT_TRUE(f.Colours() == at(true));
  Tick();
  // Three ticks counted down: the normal pointer at the next one.
  Tick();
  EXPECT_TRUE(f.Colours() == at(false));
  // A second click during a countdown: the normal pointer at the next tick and four ticks more.
  f.machine().mouse().InjectButtons(0);
  f.machine().mouse().InjectButtons(machine::kMouseButtonRight);
  Tick();
  EXPECT_TRUE(f.Colours() == at(true));
  f.machine().mouse().InjectButtons(0);
  f.machine().mouse().InjectButtons(machine::kMouseButtonLeft);
  Tick();
  EXPECT_TRUE(f.Colours() == at(false));
  EXPECT_EQ(pointer().countdown, 3);
}

TEST_F(PointerTest, WithClickTicksZeroAClickShowsNothing) {
  Start({"ClickTicks=0"});
  const PointerShape arrow = Arrow(0, 0);
  PointerSetShape(pointer(), &arrow);
  MoveTo(300, 200);
  Tick();
  f.machine().mouse().InjectButtons(machine::kMouseButtonLeft);
  Tick();
  EXPECT_TRUE(f.Colours() == With(background, arrow, pointer().x, pointer().y));
  EXPECT_EQ(pointer().countdown, 0);
}

TEST_F(PointerTest, DrawingOverItTakesItOffUntilTheTickAfter) {
  Start();
  const PointerShape arrow = Arrow(0, 0);
  PointerSetShape(pointer(), &arrow);
  MoveTo(100, 100);
  Tick();
  // A rectangle that meets the pointer only after widening to 16-pixel columns: x 90 to 96,
  // widened to 80 to 111.
  PointerExclude(pointer(), {90, 100, 97, 110});
  EXPECT_TRUE(f.Colours() == background);
  Tick();
  EXPECT_TRUE(f.Colours() == background);
  // A move inside the rectangle stays off; one out of it is drawn.
  MoveTo(104, 120);
  EXPECT_TRUE(f.Colours() == background);
  PointerUnexclude(pointer());
  EXPECT_TRUE(f.Colours() == background);
  Tick();
  EXPECT_TRUE(f.Colours() == With(background, arrow, 104, 120));
  // A fill over it: off for the fill, back at the next tick over the new colours.
  Fill(9, kFunctionReplace, {100, 125, 140, 130});
  std::vector<uint8_t> filled = background;
  for (int32_t y = 125; y < 130; ++y) std::fill_n(filled.begin() + y * kWidth + 100, 40, 9);
  EXPECT_TRUE(f.Colours() == filled);
  Tick();
  EXPECT_TRUE(f.Colours() == With(filled, arrow, 104, 120));
  // A rectangle far from it leaves it alone.
  PointerExclude(pointer(), {400, 400, 410, 410});
  EXPECT_TRUE(f.Colours() == With(filled, arrow, 104, 120));
  PointerUnexclude(pointer());
}

TEST_F(PointerTest, AHiddenPointerStaysOffUntilAVisibleShape) {
  Start();
  const PointerShape arrow = Arrow(2, 2);
  PointerSetShape(pointer(), &arrow);
  MoveTo(50, 60);
  Tick();
  ASSERT_TRUE(f.Colours() == With(background, arrow, 48, 58));
  PointerSetShape(pointer(), nullptr);
  EXPECT_TRUE(f.Colours() == background);
  MoveTo(200, 210);
  f.machine().mouse().InjectMove(5, 5);
  Tick();
  EXPECT_TRUE(f.Colours() == background);
  const PointerShape square = Square();
  PointerSetShape(pointer(), &square);
  Tick();
  EXPECT_TRUE(f.Colours() == With(background, square, pointer().x, pointer().y));
}

TEST_F(PointerTest, VgaSaveAndRestoreLeaveEveryRegisterAsItWas) {
  Start();
  machine::Machine& m = f.machine();
  auto put = [&](uint16_t port, uint8_t index, uint8_t value) {
    m.Out(port, index);
    m.Out(static_cast<uint16_t>(port + 1), value);
  };
  auto get = [&](uint16_t port, uint8_t index) {
    m.Out(port, index);
    return m.In(static_cast<uint16_t>(port + 1));
  };
  // Latches loaded from a byte of the stripes, and registers away from the plain state.
  m.video().ReadMemory(machine::FarPtr{0xA000, 80 * 7 + 3});
  const std::vector<std::pair<uint8_t, uint8_t>> gc = {{0, 5}, {1, 0x0A}, {2, 3},    {3, 0x10},
                                                       {4, 2}, {5, 0x03}, {7, 0x0C}, {8, 0x5A}};
  for (auto [index, value] : gc) put(0x3CE, index, value);
  put(0x3C4, 2, 0x06);
  m.Out(0x3CE, 4);
  m.Out(0x3C4, 2);
  EXPECT_EQ(f.Set(VDINFO_VGA_SAVE, {}), STATUS_SUCCESS);
  EXPECT_EQ(get(0x3CE, 5), 0x00);
  EXPECT_EQ(get(0x3CE, 8), 0xFF);
  EXPECT_EQ(get(0x3C4, 2), 0x0F);
  // Something of the caller's own in between.
  m.video().ReadMemory(machine::FarPtr{0xA000, 900});
  EXPECT_EQ(f.Set(VDINFO_VGA_RESTORE, {}), STATUS_SUCCESS);
  EXPECT_EQ(m.In(0x3CE), 4);
  EXPECT_EQ(m.In(0x3C4), 2);
  for (auto [index, value] : gc) EXPECT_EQ(get(0x3CE, index), value) << int{index};
  EXPECT_EQ(get(0x3C4, 2), 0x06);
  // The latches: written out through write mode 1 into a spare byte, plane by plane.
  put(0x3CE, 5, 0x01);
  put(0x3C4, 2, 0x0F);
  m.video().WriteMemory(machine::FarPtr{0xA000, 61000}, 0);
  put(0x3CE, 5, 0x00);
  for (uint8_t p = 0; p < 4; ++p) {
    put(0x3CE, 4, p);
    const uint8_t latched = m.video().ReadMemory(machine::FarPtr{0xA000, 61000});
    const uint8_t source = m.video().ReadMemory(machine::FarPtr{0xA000, 80 * 7 + 3});
    EXPECT_EQ(latched, source) << int{p};
  }
}

// The mouse interrupts after every few accesses to the VGA while the main line draws fills (the
// pointer excluded as an order excludes it) and transfers (which exclude it themselves) beside
// the pointer's way: the pointer moves and is drawn at interrupt time in the middle of the
// drawing's register sequences, and every picture equals the one drawn without interrupts once
// the pointer is taken off.
struct MouseStorm {
  DriverFixture* f;
  int accesses = 0;
  int reports = 0;
  static void Hook(void* context) {
    auto* storm = static_cast<MouseStorm*>(context);
    // A report every few accesses, as many as the mouse would send in the scene's time.
    if (++storm->accesses % 5 != 0 || storm->reports >= 3000) return;
    const int step = storm->reports++ % 40;
    storm->f->machine().mouse().InjectMove(step < 24 ? 3 : -3, step % 2 == 0 ? 2 : -2);
  }
};

// One driver drawing the scene of the storm test.
struct Scene : PointerTest {
  void TestBody() override {}
};

TEST(VgaPointer, AMouseInterruptAfterAnyVgaAccessNeverCorruptsThePicture) {
  const PointerShape arrow = Arrow(4, 4);
  auto run = [&](bool storm_on, Pointer* last) {
    Scene t;
    t.Start();
    PointerSetShape(t.pointer(), &arrow);
    t.MoveTo(420, 60);
    t.Tick();
    MouseStorm storm{&t.f};
    if (storm_on) t.f.machine().AddPollHook(&MouseStorm::Hook, &storm);
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 0; i < 6; ++i) {
      const int32_t x = 200 + 13 * i, y = 150 + 9 * i;
      t.Fill(static_cast<uint8_t>(i + 3), i % 2 ? kFunctionXor : kFunctionReplace,
             {x, y, x + 61, y + 37});
      BltSource screen;
      screen.kind = BltSourceKind::kScreen;
      screen.x = x + 5;
      screen.y = y - 7;
      PlanarBlt(t.planar(), {x + 1, y + 3, x + 70, y + 40}, screen, nullptr, 0x66, nullptr, 0);
      // The whole screen excluded takes the pointer off for the picture.
      PointerExclude(t.pointer(), {0, 0, kWidth, kHeight});
      pictures.push_back(t.f.Colours());
      PointerUnexclude(t.pointer());
    }
    if (storm_on) {
      t.f.machine().RemovePollHook(&MouseStorm::Hook, &storm);
      EXPECT_EQ(storm.reports, 3000);
      // The pointer itself, where the storm left it, over the last picture.
      t.Tick();
      const Pointer& p = t.pointer();
      EXPECT_TRUE(t.f.Colours() == With(pictures.back(), arrow, p.x - 4, p.y - 4));
      *last = p;
    }
    return pictures;
  };
  Pointer last;
  const auto stormy = run(true, &last);
  const auto calm = run(false, nullptr);
  // The storm took the pointer on its way beside the drawing.
  EXPECT_GT(last.x, 500);
  ASSERT_EQ(calm.size(), stormy.size());
  for (size_t i = 0; i < calm.size(); ++i) EXPECT_TRUE(calm[i] == stormy[i]) << i;
}

}  // namespace
}  // namespace vga16
