#include "machine/mouse.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

// What the program's event handler was called with.
struct Call {
  uint16_t ax, bx, cx, dx, si, di;
  bool interrupts_enabled;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Recorder {
  Machine* m;
  std::vector<Call> calls;
};

void Handler(void* context, Regs& r) {
  auto* rec = static_cast<Recorder*>(context);
  rec->calls.push_back({r.ax, r.bx, r.cx, r.dx, r.si, r.di, rec->m->pic().interrupts_enabled()});
}

class MouseTest : public ::testing::Test {
 protected:
  MouseTest() : m_(Config()), rec_{&m_, {}} {}
  static MachineConfig Config() {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    return cfg;
  }
  Regs Call33(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m_.Int(0x33, r);
    return r;
  }
  void SetVideoMode(uint8_t mode, uint8_t rows = 25) {
    m_.arena().Write8(0x449, mode);
    m_.arena().Write8(kBdaVideoRows, static_cast<uint8_t>(rows - 1));
  }
  void Listen(uint16_t mask) { m_.mouse().SetEventHandler(mask, {&Handler, &rec_}); }
  uint16_t Cell(int col, int row) {
    return m_.arena().Read16(kTextMemoryColour + static_cast<uint32_t>(row * 80 + col) * 2);
  }

  Machine m_;
  Recorder rec_;
};

TEST_F(MouseTest, VectorIsEmptyExactlyWhenThereIsNoMouse) {
  Mouse& mouse = m_.mouse();
  const InterruptVector driver_irq12 = m_.pic().GetVector(0x74);
  ASSERT_TRUE(mouse.present());
  EXPECT_NE(m_.pic().GetVector(0x33).proc, nullptr);

  mouse.InjectButtons(kMouseButtonLeft);
  mouse.set_present(false);
  EXPECT_EQ(m_.pic().GetVector(0x33).proc, nullptr);
  EXPECT_NE(m_.pic().GetVector(0x74), driver_irq12) << "IRQ 12 goes back to the BIOS";
  EXPECT_NE(m_.pic().GetVector(0x74).proc, nullptr);
  EXPECT_EQ(mouse.reports_waiting(), 0u) << "reports of a removed mouse are dropped";
  Regs r = Call33(0x0000);
  EXPECT_EQ(r.ax, 0x0000) << "an empty vector returns at once";
  mouse.InjectMove(5, 5);
  EXPECT_EQ(mouse.reports_waiting(), 0u);

  mouse.set_present(true);
  EXPECT_NE(m_.pic().GetVector(0x33).proc, nullptr);
  EXPECT_EQ(m_.pic().GetVector(0x74), driver_irq12);
  EXPECT_EQ(Call33(0x0000).ax, 0xFFFF);
}

TEST_F(MouseTest, ResetReportsButtonsAndRestoresDefaults) {
  struct Case {
    uint16_t function;
    int buttons;
    uint16_t bx;
  } cases[] = {{0x0000, 3, 3}, {0x0000, 2, 0xFFFF}, {0x0021, 3, 3}, {0x0021, 2, 0xFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    m_.mouse().set_button_count(c.buttons);
    Listen(0x7F);
    Call33(0x0004, 0, 17, 33);
    Call33(0x0001);
    Regs r = Call33(c.function);
    EXPECT_EQ(r.ax, 0xFFFF);
    EXPECT_EQ(r.bx, c.bx);
    EXPECT_FALSE(m_.mouse().has_event_handler()) << "a reset removes the event handler";
    EXPECT_FALSE(m_.mouse().pointer_visible());
    r = Call33(0x0003);
    EXPECT_EQ(r.cx, 320);  // centre of 640 x 200
    EXPECT_EQ(r.dx, 96);   // 100, in whole text rows
  }
}

TEST_F(MouseTest, FunctionsThroughTheirRegisters) {
  struct Step {
    uint8_t mode;  // video mode in the BIOS data area
    uint8_t rows;
    uint16_t ax, bx, cx, dx;                  // the call
    uint16_t out_ax, out_bx, out_cx, out_dx;  // registers after it
  } steps[] = {
      // Text mode: positions come in whole cells.
      {3, 25, 0x0004, 0, 100, 50, 0x0004, 0, 100, 50},
      {3, 25, 0x0003, 0, 0, 0, 0x0003, 0, 96, 48},
      {3, 25, 0x0026, 0, 0, 0, 0x0026, 0, 639, 199},
      {3, 50, 0x0026, 0, 0, 0, 0x0026, 0, 639, 399},
      // Graphics mode 12h: exact pixels, 640 x 480.
      {0x12, 25, 0x0026, 0, 0, 0, 0x0026, 0, 639, 479},
      {0x12, 25, 0x0000, 0, 0, 0, 0xFFFF, 3, 0, 0},  // limits of the new mode
      {0x12, 25, 0x0004, 0, 101, 203, 0x0004, 0, 101, 203},
      {0x12, 25, 0x0003, 0, 0, 0, 0x0003, 0, 101, 203},
      // Limits clamp the pointer; a reversed pair is taken in order.
      {0x12, 25, 0x0007, 0, 300, 200, 0x0007, 0, 300, 200},
      {0x12, 25, 0x0003, 0, 0, 0, 0x0003, 0, 200, 203},
      {0x12, 25, 0x0008, 0, 10, 20, 0x0008, 0, 10, 20},
      {0x12, 25, 0x0003, 0, 0, 0, 0x0003, 0, 200, 20},
      {0x12, 25, 0x0004, 0, 0, 0, 0x0004, 0, 0, 0},
      {0x12, 25, 0x0003, 0, 0, 0, 0x0003, 0, 200, 10},
      // A function the driver does not have leaves everything alone.
      {0x12, 25, 0x0055, 1, 2, 3, 0x0055, 1, 2, 3},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    SetVideoMode(s.mode, s.rows);
    Regs r = Call33(s.ax, s.bx, s.cx, s.dx);
    EXPECT_EQ(r.ax, s.out_ax);
    EXPECT_EQ(r.bx, s.out_bx);
    EXPECT_EQ(r.cx, s.out_cx);
    EXPECT_EQ(r.dx, s.out_dx);
  }
}

TEST_F(MouseTest, MotionFollowsMickeyRatioAndSpeed) {
  struct Case {
    uint16_t ratio_x, ratio_y;  // 000Fh (0 keeps the default 8 / 16)
    uint16_t speed;             // 001Ah, both axes (0: not called)
    int dx, dy;                 // mickeys in one report
    int px, py;                 // pixels the pointer moves
  } cases[] = {
      {0, 0, 0, 16, 16, 16, 8},  // default 8 and 16 mickeys per 8 pixels
      {0, 0, 0, -16, -32, -16, -16}, {16, 16, 0, 16, 16, 8, 8},
      {0, 0, 100, 16, 16, 32, 16},  // speed 100 doubles
      {0, 0, 25, 16, 16, 8, 4},     // speed 25 halves
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx * 1000 + c.speed);
    SetVideoMode(0x12);
    Call33(0x0000);
    if (c.ratio_x != 0) Call33(0x000F, 0, c.ratio_x, c.ratio_y);
    if (c.speed != 0) Call33(0x001A, c.speed, c.speed, 64);
    Regs before = Call33(0x0003);
    m_.mouse().InjectMove(c.dx, c.dy);
    m_.ServicePoint();
    Regs after = Call33(0x0003);
    EXPECT_EQ(after.cx - before.cx, c.px);
    EXPECT_EQ(after.dx - before.dx, c.py);
  }
}

TEST_F(MouseTest, SubPixelMotionCarriesToTheNextReport) {
  SetVideoMode(0x12);
  Call33(0x0000);
  for (int i = 0; i < 4; ++i) m_.mouse().InjectMove(1, 1);  // 1 mickey = 1 px across, 1/2 down
  m_.ServicePoint();
  Regs r = Call33(0x0003);
  EXPECT_EQ(r.cx, 320 + 4);
  EXPECT_EQ(r.dx, 240 + 2);
}

TEST_F(MouseTest, EventHandlerGetsEachReportWithTheDriversRegisters) {
  SetVideoMode(0x12);
  Call33(0x0000);
  Listen(0x7F);
  Mouse& mouse = m_.mouse();
  mouse.InjectMove(8, 16);  // +8, +8 pixels
  mouse.InjectButtons(kMouseButtonLeft);
  mouse.InjectButtons(kMouseButtonLeft | kMouseButtonMiddle);
  mouse.InjectButtons(kMouseButtonRight);
  mouse.InjectPosition(100, 50);  // counters move by the mickeys of -228 px, -198 px
  mouse.InjectPosition(100, 50);  // no change: no event
  mouse.InjectButtons(0);
  EXPECT_TRUE(rec_.calls.empty()) << "nothing reaches the program before a delivery point";
  m_.ServicePoint();
  const uint16_t si = static_cast<uint16_t>(8 - 228), di = static_cast<uint16_t>(16 - 396);
  const std::vector<Call> expected = {
      {0x01, 0, 328, 248, 8, 16, false}, {0x02, 1, 328, 248, 8, 16, false},
      {0x20, 5, 328, 248, 8, 16, false}, {0x04 | 0x40 | 0x08, 2, 328, 248, 8, 16, false},
      {0x01, 2, 100, 50, si, di, false}, {0x10, 0, 100, 50, si, di, false},
  };
  EXPECT_EQ(rec_.calls, expected);
  EXPECT_EQ(mouse.reports_waiting(), 0u);
  EXPECT_EQ(mouse.buttons(), 0);
}

TEST_F(MouseTest, EventMaskSelectsTheReportsAndAxCarriesOnlyMaskedEvents) {
  SetVideoMode(0x12);
  Call33(0x0000);
  Listen(kMouseCondLeftDown | kMouseCondRightUp);
  Mouse& mouse = m_.mouse();
  mouse.InjectMove(4, 4);
  mouse.InjectButtons(kMouseButtonLeft | kMouseButtonRight);  // left down + right down
  mouse.InjectButtons(0);                                     // left up + right up
  m_.ServicePoint();
  ASSERT_EQ(rec_.calls.size(), 2u);
  EXPECT_EQ(rec_.calls[0].ax, kMouseCondLeftDown);
  EXPECT_EQ(rec_.calls[1].ax, kMouseCondRightUp);

  // AX=000Ch with a null ES:DX removes the handler.
  rec_.calls.clear();
  Regs r;
  r.ax = 0x000C;
  r.cx = 0x7F;
  m_.Int(0x33, r);
  EXPECT_FALSE(mouse.has_event_handler());
  mouse.InjectButtons(kMouseButtonLeft);
  m_.ServicePoint();
  EXPECT_TRUE(rec_.calls.empty());
}

// A program's handler is a far address (AX=000Ch, ES:DX): the driver far-calls it with the event
// registers, with interrupts off; a new address or a reset replaces it.
TEST_F(MouseTest, TheHandlerIsFarCalledAtTheAddressTheProgramGives) {
  SetVideoMode(0x12);
  Call33(0x0000);
  constexpr FarPtr kFirst{0x1234, 0x0010}, kSecond{0x1234, 0x0020};
  Recorder other{&m_, {}};
  m_.RegisterFarEntry(kFirst, &Handler, &rec_);
  m_.RegisterFarEntry(kSecond, &Handler, &other);
  const auto set_handler = [&](FarPtr at, uint16_t mask) {
    Regs r;
    r.ax = 0x000C;
    r.cx = mask;
    r.es = at.seg;
    r.dx = at.off;
    m_.Int(0x33, r);
  };
  set_handler(kFirst, kMouseCondMove | kMouseCondLeftDown);
  EXPECT_TRUE(m_.mouse().has_event_handler());
  m_.mouse().InjectMove(8, 16);
  m_.mouse().InjectButtons(kMouseButtonLeft);
  m_.mouse().InjectButtons(0);  // left up: not in the mask
  m_.ServicePoint();
  EXPECT_EQ(rec_.calls, (std::vector<Call>{{0x01, 0, 328, 248, 8, 16, false},
                                           {0x02, 1, 328, 248, 8, 16, false}}));

  set_handler(kSecond, kMouseCondLeftUp);
  m_.mouse().InjectButtons(kMouseButtonLeft);
  m_.mouse().InjectButtons(0);
  m_.ServicePoint();
  EXPECT_EQ(rec_.calls.size(), 2u) << "the first handler is no longer called";
  EXPECT_EQ(other.calls, (std::vector<Call>{{0x04, 0, 328, 248, 8, 16, false}}));

  Call33(0x0000);
  EXPECT_FALSE(m_.mouse().has_event_handler()) << "a reset removes the handler";
  m_.mouse().InjectButtons(0);
  m_.mouse().InjectButtons(kMouseButtonLeft);
  m_.ServicePoint();
  EXPECT_EQ(other.calls.size(), 1u);
}

TEST_F(MouseTest, ReportsWaitWhileAGuardIsHeld) {
  SetVideoMode(0x12);
  Call33(0x0000);
  Listen(0x7F);
  {
    InterruptGuard guard(m_.pic());
    m_.mouse().InjectButtons(kMouseButtonLeft);
    m_.mouse().InjectButtons(0);
    m_.ServicePoint();
    EXPECT_TRUE(rec_.calls.empty());
  }
  ASSERT_EQ(rec_.calls.size(), 2u) << "the guard's end is a delivery point";
  EXPECT_EQ(rec_.calls[0].ax, kMouseCondLeftDown);
  EXPECT_EQ(rec_.calls[1].ax, kMouseCondLeftUp);
}

TEST_F(MouseTest, ReportQueueIsBounded) {
  SetVideoMode(0x12);
  Call33(0x0000);
  Listen(0x7F);
  InterruptGuard guard(m_.pic());
  for (size_t i = 0; i < kMouseReportQueue + 10; ++i) m_.mouse().InjectMove(1, 0);
  EXPECT_EQ(m_.mouse().reports_waiting(), kMouseReportQueue);
}

TEST_F(MouseTest, TextPointerInvertsTheCellUnderIt) {
  SetVideoMode(3);
  Call33(0x0000);
  const uint16_t blank = Cell(0, 0);  // ' ' on 07h
  Call33(0x0004, 0, 8 * 10, 8 * 5);
  EXPECT_EQ(Cell(10, 5), blank) << "hidden after a reset";
  Call33(0x0001);
  EXPECT_TRUE(m_.mouse().pointer_visible());
  EXPECT_EQ(Cell(10, 5), blank ^ 0x7700);

  m_.mouse().InjectCell(20, 7);
  m_.ServicePoint();
  EXPECT_EQ(Cell(10, 5), blank);
  EXPECT_EQ(Cell(20, 7), blank ^ 0x7700);
  EXPECT_EQ(Call33(0x0003).cx, 160);

  // A cell the program rewrites under the pointer keeps the program's text.
  m_.arena().Write16(kTextMemoryColour + (7 * 80 + 20) * 2, 0x1E41);
  Call33(0x0002);
  EXPECT_EQ(Cell(20, 7), 0x1E41);

  // Hide counts: two hides need two shows.
  Call33(0x0002);
  Call33(0x0001);
  EXPECT_FALSE(m_.mouse().pointer_visible());
  Call33(0x0001);
  EXPECT_TRUE(m_.mouse().pointer_visible());
  Call33(0x0001);
  Call33(0x0002);
  EXPECT_FALSE(m_.mouse().pointer_visible()) << "show never raises the count above 0";
}

TEST_F(MouseTest, GraphicsModesDrawNoPointer) {
  SetVideoMode(0x12);
  Call33(0x0000);
  std::vector<uint8_t> before(m_.arena().At(0xA0000), m_.arena().At(0xA0000) + 0x20000);
  Call33(0x0001);
  m_.mouse().InjectMove(40, 40);
  m_.ServicePoint();
  std::vector<uint8_t> after(m_.arena().At(0xA0000), m_.arena().At(0xA0000) + 0x20000);
  EXPECT_EQ(before, after);
}

TEST_F(MouseTest, AVesaModeHasNoTableAndTakesItsScreenFromTheLimits) {
  Mouse& mouse = m_.mouse();
  Regs v;
  v.ax = 0x0013;
  m_.Int(0x10, v);
  int width = 0, height = 0;
  mouse.VirtualScreen(&width, &height);
  EXPECT_TRUE(mouse.KnowsScreen());
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 200);
  // 640x480 in 256 colours: the BIOS data area keeps mode 13h's number, but the driver's table
  // does not hold the mode, so the limits the program sets are its screen.
  v = {};
  v.ax = 0x4F02;
  v.bx = 0x101;
  m_.Int(0x10, v);
  ASSERT_EQ(v.ax, 0x004F);
  ASSERT_EQ(m_.arena().Read8(0x449), 0x13);
  Call33(0x0000);
  EXPECT_FALSE(mouse.KnowsScreen());
  Call33(0x0007, 0, 0, 639);
  Call33(0x0008, 0, 0, 479);
  mouse.VirtualScreen(&width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  const Regs extent = Call33(0x0026);
  EXPECT_EQ(extent.cx, 639);
  EXPECT_EQ(extent.dx, 479);
  mouse.InjectPosition(400, 300);
  m_.ServicePoint();
  const Regs at = Call33(0x0003);
  EXPECT_EQ(at.cx, 400);
  EXPECT_EQ(at.dx, 300);
}

MachineConfig VirtualClock() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  return cfg;
}

// A program that follows the mouse by its motion counters, as one does in a mode the driver has
// no table for: it starts where the driver's first report puts the pointer and adds the change
// of the counters of each later report.
struct CounterFollower {
  bool started = false;
  int x = 0, y = 0;
  uint16_t si = 0, di = 0;
};

void Follow(void* context, Regs& r) {
  auto* f = static_cast<CounterFollower*>(context);
  if (f->started) {
    f->x += static_cast<int16_t>(r.si - f->si);
    f->y += static_cast<int16_t>(r.di - f->di);
  } else {
    f->x = r.cx;
    f->y = r.dx;
    f->started = true;
  }
  f->si = r.si;
  f->di = r.di;
}

void SetMode(Machine& m, uint16_t mode) {
  Regs r;
  if (mode >= 0x100) {
    r.ax = 0x4F02;
    r.bx = mode;
  } else {
    r.ax = mode;
  }
  m.Int(0x10, r);
}

// The driver reset after the mode set, with the limits a program of a VESA mode gives it.
void ResetMouse(Machine& m, int width, int height) {
  Regs r;
  r.ax = 0x0000;
  m.Int(0x33, r);
  r = {};
  r.ax = 0x0007;
  r.dx = static_cast<uint16_t>(width - 1);
  m.Int(0x33, r);
  r = {};
  r.ax = 0x0008;
  r.dx = static_cast<uint16_t>(height - 1);
  m.Int(0x33, r);
}

// The host pointer over pictures of each kind of mode: where the driver has a table, the
// driver's position is the pointer's point (a text mode's cell); in a VESA mode a program that
// adds the motion counters finds the pointer where the host's is, away from the screen's
// centre, at the edges and back.
TEST(PointerFeedTest, TheProgramsPointerIsWhereTheHostPointerIs) {
  struct Point {
    int x, y;
  };
  const Point path[] = {{120, 90}, {400, 300}, {639, 479}, {0, 0}, {401, 299}, {401, 299}};
  struct Case {
    uint16_t mode;
    int width, height, columns, rows;   // the picture and the text screen
    int virtual_width, virtual_height;  // the driver's screen
    bool follows_counters;
  };
  const Case cases[] = {
      {0x03, 640, 400, 80, 25, 640, 200, false},  // cells of 8x16 pixels, reported 8x8
      {0x12, 640, 480, 0, 0, 640, 480, false},
      {0x13, 320, 200, 0, 0, 640, 200, false},
      {0x101, 640, 480, 0, 0, 640, 480, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Machine m(VirtualClock());
    SetMode(m, c.mode);
    ResetMouse(m, c.virtual_width, c.virtual_height);
    CounterFollower follower;
    m.mouse().SetEventHandler(kMouseCondMove, {&Follow, &follower});
    PointerFeed mouse;
    for (const Point& p : path) {
      const int x = p.x * c.width / 640, y = p.y * c.height / 480;
      mouse.MoveTo(m.mouse(), x, y, c.width, c.height, c.columns, c.rows);
      m.ServicePoint();
      if (c.follows_counters) {
        EXPECT_EQ(follower.x, x);
        EXPECT_EQ(follower.y, y);
        continue;
      }
      Regs r;
      r.ax = 0x0003;
      m.Int(0x33, r);
      if (c.columns != 0) {
        EXPECT_EQ(r.cx, x / 8 * 8);
        EXPECT_EQ(r.dx, y / 16 * 8);
      } else {
        EXPECT_EQ(r.cx, x * c.virtual_width / c.width);
        EXPECT_EQ(r.dx, y * c.virtual_height / c.height);
      }
    }
    // A point outside the picture is its nearest edge.
    mouse.MoveTo(m.mouse(), -5, c.height + 7, c.width, c.height, c.columns, c.rows);
    m.ServicePoint();
    if (c.follows_counters) {
      EXPECT_EQ(follower.x, 0);
      EXPECT_EQ(follower.y, c.height - 1);
    }
  }
}

// After the screen changes the first report places the pointer again; in a VESA mode the later
// ones are motion at a mickey a pixel, which the driver's ratio (16 mickeys per 8 pixels down)
// turns into its own position.
TEST(PointerFeedTest, TheFirstReportOnEachScreenIsAPosition) {
  Machine m(VirtualClock());
  PointerFeed mouse;
  auto position = [&] {
    Regs r;
    r.ax = 0x0003;
    m.Int(0x33, r);
    return std::pair<int, int>(r.cx, r.dx);
  };
  SetMode(m, 0x101);
  ResetMouse(m, 640, 480);
  mouse.MoveTo(m.mouse(), 100, 200, 640, 480, 0, 0);
  m.ServicePoint();
  EXPECT_EQ(position(), std::make_pair(100, 200));
  mouse.MoveTo(m.mouse(), 150, 260, 640, 480, 0, 0);
  m.ServicePoint();
  EXPECT_EQ(position(), std::make_pair(150, 230));
  // Mode 12h and back: each first report is the point.
  SetMode(m, 0x12);
  ResetMouse(m, 640, 480);
  mouse.MoveTo(m.mouse(), 150, 260, 640, 480, 0, 0);
  m.ServicePoint();
  EXPECT_EQ(position(), std::make_pair(150, 260));
  SetMode(m, 0x101);
  ResetMouse(m, 640, 480);
  mouse.MoveTo(m.mouse(), 150, 260, 640, 480, 0, 0);
  m.ServicePoint();
  EXPECT_EQ(position(), std::make_pair(150, 260));
}

}  // namespace
}  // namespace machine
