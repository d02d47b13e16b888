/*
 * Runs the mouse library against a simulated PC and checks what its function table returns and
 * what its driver is told. Injected positions and button masks reach the library's handler when
 * the machine is serviced, pass the raw hooks and end as queued events, which the tests read back.
 * Pure moves also need timer ticks, which the fixture makes by advancing a virtual clock. Hooks
 * and the log sink are plain functions, so they record into globals that the fixture clears for
 * each test. The C library starts first, then the timer, then the mouse library, and they close in
 * reverse.
 */
#include "machine/mouse.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "machine/machine.h"

// Events print as {x,y,flags} in failure messages.
inline std::ostream& operator<<(std::ostream& os, const MouseEvent& e) {
  // The int conversion prints the flags as a number even if their type is a character type.
  // std::hex sticks to the stream, so std::dec must follow or later numbers would print in hex.
  return os << "{" << e.x << "," << e.y << ",0x" << std::hex << int{e.flags} << std::dec << "}";
}

namespace {

// Rounding up matters: n advances of this length cover at least n whole ticks, while a value
// rounded down could fall one short.
constexpr uint64_t kTickUs = 54926;  // one 18.2 Hz tick, rounded up

std::vector<std::string> g_log;
// Stands in for the log's printf slot. Both masks go in front of the formatted text, so one string
// comparison checks masks and message together, as in "80000000 10 MOUSE: ...".
int CapturePrintf(uint32_t class_mask, uint32_t event_mask, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // Large enough for the longest result: two masks of up to 8 digits, two blanks, 255 characters
  // of text and the NUL make 274.
  char line[300];
  snprintf(line, sizeof(line), "%08x %02x %s", class_mask, event_mask, text);
  g_log.push_back(line);
  return 0;
}
// Only the printf slot is filled, so a test using this log must not lead the library to call
// another slot.
const VntLog kCaptureLog = {nullptr, nullptr, CapturePrintf, nullptr, nullptr};

struct HookCall {
  uint16_t x, y, flags, kind;
  // Lets EXPECT_EQ compare whole vectors of calls.
  friend bool operator==(const HookCall&, const HookCall&) = default;
};
std::vector<HookCall> g_event_hook_calls;
void EventHook(uint16_t x, uint16_t y, uint16_t flags, uint16_t kind) {
  g_event_hook_calls.push_back({x, y, flags, kind});
}

std::vector<MouseRegisters> g_raw;
bool g_ask_delta = false;
// The copy is taken before the request bit is set, so g_raw shows the buttons as the library
// passed them. The bit travels back to the library through r.
void RawHook(MouseRegisters* r) {
  g_raw.push_back(*r);
  if (g_ask_delta) r->buttons |= kMouseDeltaPositioning;
}

// Posts an event from inside an event hook, i.e. while a reader is taking events.
void PostingHook(uint16_t, uint16_t, uint16_t, uint16_t) {
  // Posts on the first call only. Without this, reading the posted move would call the hook again
  // and post another, and the queue would never run empty.
  static bool once = false;
  if (once) return;
  once = true;
  const MouseEvent move{7, 7, kMouseMove};
  MouseTable()->MousePostEvent(&move);
}

// Allocates in units of max_align_t so that any library state can be placed there. The extra unit
// covers the remainder of the division: with 16-byte units, 40 bytes give 40 / 16 + 1 = 3 units,
// or 48 bytes.
std::unique_ptr<std::max_align_t[]> Storage(size_t bytes) {
  return std::unique_ptr<std::max_align_t[]>(
      new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]);
}

// A machine in VGA mode 12h (the driver reports exact pixels, 640 x 480), its C library, VNTTIMER
// and VNTMOUSE.
class MouseTest : public ::testing::Test {
 protected:
  // The order is fixed: TimerInit needs the C library's table. The mouse library is left to Start,
  // so that a test can first remove the driver, wrap its interrupt vector or measure the heap.
  MouseTest() : m_(Config()) {
    g_log.clear();
    g_event_hook_calls.clear();
    g_raw.clear();
    g_ask_delta = false;
    // This is the BIOS data area's current video mode byte. It is written before the mouse library
    // starts, because start-up asks the driver for the screen's extent.
    m_.arena().Write8(0x449, 0x12);
    m_.StartProgram("C:\\FARSCOPE.EXE", "");
    clib_storage_ = Storage(ClibStateSize());
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    timer_storage_ = Storage(TimerStateSize());
    EXPECT_EQ(TimerInit(timer_storage_.get(), ClibTable()), STATUS_SUCCESS);
  }
  // Closes in reverse order of starting, while the storage blocks and the machine still exist.
  // Some tests have already called MouseShutdown themselves, so it must accept a second call.
  ~MouseTest() override {
    MouseShutdown();
    TimerShutdown();
    ClibShutdown();
  }
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }
  // The storage is kept in the fixture because the library's state lives in it until
  // MouseShutdown. mouse_ is set only when MouseInit succeeded.
  void Start(const VntLog* log = nullptr) {
    mouse_storage_ = Storage(MouseStateSize());
    ASSERT_EQ(MouseInit(mouse_storage_.get(), ClibTable(), TimerTable(), log), STATUS_SUCCESS);
    mouse_ = MouseTable();
  }
  // Services the machine after each single tick, so that work due on a tick is done at that tick
  // and not after one long jump.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      m_.clock().Advance(kTickUs);
      m_.ServicePoint();
    }
  }
  void Position(int x, int y) {
    m_.mouse().InjectPosition(x, y);
    m_.ServicePoint();
  }
  // The mask is the full set of buttons held, not a change: 0 releases all of them, and going from
  // left and right to left alone releases the right one.
  void Buttons(uint16_t mask) {
    m_.mouse().InjectButtons(mask);
    m_.ServicePoint();
  }
  // The count is passed both ways: room for 64 events goes in, the number taken comes out. An
  // empty queue therefore gives an empty vector, and the status is not checked here.
  std::vector<MouseEvent> ReadRaw() {
    MouseEvent ev[64];
    uint16_t n = 64;
    mouse_->MouseReadRawEvents(ev, &n);
    return std::vector<MouseEvent>(ev, ev + n);
  }
  // Starts from 0xFFFF so that a count the library failed to write cannot pass for 0.
  uint16_t Pending() {
    uint16_t n = 0xFFFF;
    mouse_->MouseEventsPending(&n);
    return n;
  }
  uint32_t HeapFree() {
    uint32_t size = 0, total = 0, largest = 0;
    ClibTable()->ClibHeapStats(&size, &total, &largest);
    return total;
  }

  // Declared first, so it is built before the storage blocks and destroyed after them.
  machine::Machine m_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, timer_storage_, mouse_storage_;
  const VntMouse* mouse_ = nullptr;
};

TEST_F(MouseTest, WithoutMouseEverySlotSaysSoForTheWholeRun) {
  m_.mouse().set_present(false);
  Start();
  // Precondition of the test: with no driver present, interrupt 33h has no handler at all.
  ASSERT_EQ(m_.pic().GetVector(0x33).proc, nullptr);
  // The driver arriving later changes nothing: the probe at start-up decided.
  m_.mouse().set_present(true);
  MouseEvent ev[2] = {};
  const MouseEvent one{1, 1, kMouseLeftDown};
  uint16_t n = 2;
  const MouseParameters params{2, 5, 0, 4, 4};
  const MouseSpeed speed{0, 50, 50, 64};
  // The slots are called while this array is built, in row order, and the loop below only
  // compares. The pending slot reports idle instead of an error, and the extent and speed slots
  // still succeed without a driver.
  struct Case {
    const char* slot;
    Status got, want;
  } cases[] = {
      {"0 read", mouse_->MouseReadEvents(ev, &n), ERR_MOUSE_NOT_AVAILABLE},
      {"1 read raw", mouse_->MouseReadRawEvents(ev, &n), ERR_MOUSE_NOT_AVAILABLE},
      {"2 pending", mouse_->MouseEventsPending(&n), ENG_EVENT_IDLE},
      {"3 post", mouse_->MousePostEvent(&one), ERR_MOUSE_NOT_AVAILABLE},
      {"4 position", mouse_->MouseSetPosition(1, 1), ERR_MOUSE_NOT_AVAILABLE},
      {"5 show", mouse_->MouseShowPointer(1), ERR_MOUSE_NOT_AVAILABLE},
      {"6 reset", mouse_->MouseReset(), ERR_MOUSE_NOT_AVAILABLE},
      {"7 parameters", mouse_->MouseSetParameters(&params), ERR_MOUSE_NOT_AVAILABLE},
      {"8 add hook", mouse_->MouseAddHook(1, MouseHookProc(&RawHook)), ERR_MOUSE_NOT_AVAILABLE},
      {"9 remove hook", mouse_->MouseRemoveHook(1, MouseHookProc(&RawHook)),
       ERR_MOUSE_NOT_AVAILABLE},
      {"10 extent", mouse_->MouseSetExtent(320, 200), STATUS_SUCCESS},
      {"11 limits", mouse_->MouseSetLimits(0, 9, 0, 9), ERR_MOUSE_NOT_AVAILABLE},
      {"12 screen position", mouse_->MouseSetScreenPosition(1, 1), ERR_MOUSE_NOT_AVAILABLE},
      {"13 speed", mouse_->MouseSetSpeed(&speed), STATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.slot;
  // The driver is present by now and MouseReset was called, yet no handler was registered.
  EXPECT_FALSE(m_.mouse().has_event_handler());
}

TEST_F(MouseTest, StartUpRegistersTheHandlerAndLeavesTheDriversOwnSettings) {
  const uint32_t heap_before = HeapFree();
  Start();
  EXPECT_TRUE(m_.mouse().has_event_handler());
  // 127 sets seven condition bits: movement, plus down and up for each of three buttons.
  EXPECT_EQ(m_.mouse().event_mask(), 127);
  EXPECT_LT(HeapFree(), heap_before) << "the queue and the tick hooks come from the heap";
  // The extent came from function 0026h; the driver's limits are its own again (0000h).
  EXPECT_EQ(mouse_->MouseSetScreenPosition(639, 479), STATUS_SUCCESS);
  EXPECT_EQ(m_.mouse().x(), 639);
  EXPECT_EQ(m_.mouse().y(), 479);
  MouseShutdown();
  EXPECT_FALSE(m_.mouse().has_event_handler());
  // Everything taken at start-up must be given back, so the total has to match the baseline
  // exactly.
  EXPECT_EQ(HeapFree(), heap_before);
  Ticks(3);  // no tick hook of the closed library is left
}

// The library gives the driver its handler's far address (int 33h AX=000Ch, ES:DX), and the
// driver reaches the handler only through a far call there, with the event registers.
TEST_F(MouseTest, TheDriverReachesTheHandlerThroughItsFarAddress) {
  // Sits in front of the driver on interrupt 33h, notes the calls that set the handler and passes
  // every call on, so the driver keeps working.
  struct Recorder {
    machine::InterruptVector driver;
    std::vector<machine::Regs> handler_calls;  // the 000Ch calls
    static void Int33(void* context, machine::Regs& r) {
      auto* self = static_cast<Recorder*>(context);
      // Recorded before the call is passed on, since the driver may change the registers.
      if (r.ax == 0x000C) self->handler_calls.push_back(r);
      machine::Pic::Call(self->driver, r);
    }
  } rec{m_.pic().GetVector(machine::kMouseVector), {}};
  // Must be in place before Start, or the first registration would be missed.
  m_.pic().SetVector(machine::kMouseVector, {&Recorder::Int33, &rec});
  Start();
  ASSERT_EQ(rec.handler_calls.size(), 1u);
  EXPECT_EQ(rec.handler_calls[0].cx, 127);
  const machine::FarPtr handler{rec.handler_calls[0].es, rec.handler_calls[0].dx};
  ASSERT_NE(handler, machine::FarPtr{});

  // A far call there with the registers a driver passes is an event of the library's.
  machine::Regs ev;
  ev.ax = machine::kMouseCondLeftDown;
  ev.bx = machine::kMouseButtonLeft;
  ev.cx = 100;
  ev.dx = 50;
  ASSERT_TRUE(m_.CallFarEntry(handler, ev));
  // The condition says only left-down, but the position differs from the last one known and no
  // move was reported before it, so the event carries the move flag too.
  const uint8_t down_there = kMouseLeftDown | kMouseMove;
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{{100, 50, down_there}}));

  // The mouse's motion reaches the library through that address alone.
  m_.UnregisterFarEntry(handler);
  Position(200, 100);
  EXPECT_TRUE(ReadRaw().empty());
  // A reset registers the handler again, at the same address, and with that the driver's reports
  // get through once more.
  ASSERT_EQ(mouse_->MouseReset(), STATUS_SUCCESS);
  ASSERT_EQ(rec.handler_calls.size(), 2u);
  EXPECT_EQ((machine::FarPtr{rec.handler_calls[1].es, rec.handler_calls[1].dx}), handler);
  Position(300, 200);
  Ticks(3);
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{{300, 200, kMouseMove}}));

  // Closed, the library takes its handler away: nothing answers at the address.
  MouseShutdown();
  ASSERT_EQ(rec.handler_calls.size(), 3u);
  EXPECT_EQ((machine::FarPtr{rec.handler_calls[2].es, rec.handler_calls[2].dx}), machine::FarPtr{});
  EXPECT_FALSE(m_.CallFarEntry(handler, ev));
  // rec is a local, and the fixture's destructor still runs MouseShutdown, so the vector must not
  // keep pointing at it.
  m_.pic().SetVector(machine::kMouseVector, rec.driver);
}

TEST_F(MouseTest, ResetGivesTheDriverTheExtentAndTheSpeed) {
  Start();
  // A value of -1 leaves a setting alone. In the last row one -1 is enough to keep the driver's
  // own speeds: 100 was given for the horizontal speed, yet 8 mickeys still move 8 pixels. That
  // row follows a doubled speed, so it also shows that the reset brings the driver's default back.
  struct Case {
    uint16_t width, height;
    MouseSpeed speed;
    int move_px;  // pixels moved by 8 horizontal mickeys
  } cases[] = {
      {320, 100, {-1, -1, -1, -1}, 8},
      {640, 480, {0, 100, 100, 64}, 16},  // speed 100 doubles
      {640, 480, {0, 100, -1, 64}, 8},    // one value left alone: the driver keeps its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    mouse_->MouseSetExtent(c.width, c.height);
    mouse_->MouseSetSpeed(&c.speed);
    ASSERT_EQ(mouse_->MouseReset(), STATUS_SUCCESS);
    EXPECT_TRUE(m_.mouse().has_event_handler()) << "registered again after the driver's reset";
    // The target lies outside every extent used here, so the driver's limits clamp it to the last
    // pixel, for example (319, 99) for 320 x 100.
    mouse_->MouseSetScreenPosition(1000, 1000);
    EXPECT_EQ(m_.mouse().x(), c.width - 1);
    EXPECT_EQ(m_.mouse().y(), c.height - 1);
    // Starting from 0 makes the x reached equal to the pixels moved.
    mouse_->MouseSetScreenPosition(0, 0);
    m_.mouse().InjectMove(8, 0);
    m_.ServicePoint();
    EXPECT_EQ(m_.mouse().x(), c.move_px);
  }
}

TEST_F(MouseTest, ABurstOfMovesIsCoalescedIntoOneQueuedMove) {
  Start();
  for (int i = 1; i <= 10; ++i) Position(10 * i, 5 * i);
  // A null count is allowed when only the status matters.
  EXPECT_EQ(mouse_->MouseEventsPending(nullptr), ENG_EVENT_IDLE);
  EXPECT_EQ(Pending(), 0) << "a pure move waits for the interval tick";
  Ticks(2);
  EXPECT_EQ(Pending(), 1);
  // More moves over several intervals while nobody reads: the queued move is replaced.
  for (int i = 1; i <= 6; ++i) {
    Position(200 + i, 100 + i);
    Ticks(1);
  }
  EXPECT_EQ(Pending(), 1);
  // Positions 201 to 206 were reported, and only the last survives, with the y that belongs to it.
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{{206, 106, kMouseMove}}));
  EXPECT_EQ(mouse_->MouseEventsPending(nullptr), ENG_EVENT_IDLE);
}

TEST_F(MouseTest, AButtonEventDropsTheWaitingMoveAndReplacesAQueuedOne) {
  Start();
  Position(50, 60);
  // The down event already carries the position, so the waiting move would add nothing and is
  // dropped.
  Buttons(machine::kMouseButtonRight);  // same position: the down event alone
  Buttons(0);
  EXPECT_EQ(ReadRaw(),
            (std::vector<MouseEvent>{{50, 60, kMouseRightDown}, {50, 60, kMouseRightUp}}));
  Ticks(2);
  EXPECT_EQ(Pending(), 0) << "the move was dropped, not posted later";

  Position(70, 80);
  Ticks(2);  // the move is queued now
  // Both injections are delivered by one service. The move report comes first and makes (90, 80)
  // the last known position, so the down event has no move flag. It takes the place of the queued
  // move to (70, 80).
  m_.mouse().InjectPosition(90, 80);
  m_.mouse().InjectButtons(machine::kMouseButtonMiddle);
  m_.ServicePoint();
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{{90, 80, kMouseMiddleDown}}));
}

TEST_F(MouseTest, NoReplacementWhileAReaderTakesEvents) {
  Start();
  const MouseEvent down{5, 5, kMouseLeftDown}, move{6, 6, kMouseMove};
  ASSERT_EQ(mouse_->MousePostEvent(&down), STATUS_SUCCESS);
  ASSERT_EQ(mouse_->MousePostEvent(&move), STATUS_SUCCESS);
  ASSERT_EQ(mouse_->MouseAddHook(kMouseEventHooks, MouseHookProc(&PostingHook)), STATUS_SUCCESS);
  // Room for one event leaves the move to (6, 6) in the queue while the hook posts a newer one.
  // Outside a read the newer move would replace it; during a read both must stay.
  MouseEvent ev[1];
  uint16_t n = 1;
  ASSERT_EQ(mouse_->MouseReadRawEvents(ev, &n), STATUS_SUCCESS);
  EXPECT_EQ(ev[0], down);
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{move, {7, 7, kMouseMove}}));
}

TEST_F(MouseTest, DoubleClicks) {
  Start();
  // A box of 4 around 100 runs from 98 up to but not including 102. The time limit counts ticks:
  // 300 ms is about 5.5 ticks, and 600 ms is about 10.9, which is past the limit of 10.
  struct Case {
    uint16_t dc_ticks;
    int gap_ms;
    int x, y;  // the second click; the first is at (100, 100)
    bool double_click;
  } cases[] = {
      {10, 300, 100, 100, true},  // the designed case: 300 ms, 10 ticks
      {10, 450, 100, 100, true},  // 8 or 9 ticks passed
      {10, 600, 100, 100, false},
      {0, 100, 100, 100, false},  // no double-click time: no double clicks
      {10, 300, 101, 101, true},
      {10, 300, 98, 98, true},     // the box's lower edges are inside
      {10, 300, 102, 100, false},  // its upper edges are not
      {10, 300, 100, 102, false},
      {10, 300, 97, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dc_ticks << " " << c.gap_ms << " " << c.x << "," << c.y);
    const MouseParameters p{0, 0, c.dc_ticks, 4, 4};
    ASSERT_EQ(mouse_->MouseSetParameters(&p), STATUS_SUCCESS);
    Position(100, 100);
    Buttons(machine::kMouseButtonLeft);
    Buttons(0);
    m_.clock().Advance(static_cast<uint64_t>(c.gap_ms) * 1000);
    m_.ServicePoint();
    Position(c.x, c.y);
    Buttons(machine::kMouseButtonLeft);
    Buttons(0);
    std::vector<MouseEvent> events = ReadRaw();
    ASSERT_GE(events.size(), 3u);
    // Counted from the end, because the last two events are the second click's down and up
    // whatever was queued before them.
    const MouseEvent& second_down = events[events.size() - 2];
    EXPECT_EQ(second_down.flags & kMouseLeftDown, kMouseLeftDown);
    EXPECT_EQ((second_down.flags & kMouseDoubleClick) != 0, c.double_click);
    EXPECT_EQ(events[0].flags & kMouseDoubleClick, 0);
    // Let any open pair run out before the next case.
    Ticks(12);
    ReadRaw();
  }
}

TEST_F(MouseTest, ADoubleClickEndsThePairAndResetForgetsIt) {
  Start();
  const MouseParameters p{0, 0, 10, 4, 4};
  ASSERT_EQ(mouse_->MouseSetParameters(&p), STATUS_SUCCESS);
  auto click = [&] {
    Buttons(machine::kMouseButtonLeft);
    Buttons(0);
  };
  // A box of 4 around 1 would begin at -1. It is cut off at 0, and the click at (0, 0) still
  // counts as inside.
  Position(1, 1);  // near the edge: the box starts at 0
  click();
  Position(0, 0);
  click();
  click();
  click();
  std::vector<uint8_t> downs;
  for (const MouseEvent& e : ReadRaw()) {
    if (e.flags & kMouseLeftDown) downs.push_back(e.flags);
  }
  // 0x02 is left-down and 0x80 the double-click bit. The second click completes a pair, so the
  // third opens a new one instead of being a double click again.
  EXPECT_EQ(downs, (std::vector<uint8_t>{0x02, 0x82, 0x02, 0x82}));
  click();
  ASSERT_EQ(mouse_->MouseReset(), STATUS_SUCCESS);
  click();
  downs.clear();
  for (const MouseEvent& e : ReadRaw()) {
    if (e.flags & kMouseLeftDown) downs.push_back(e.flags);
  }
  // Both downs come from this one read: the reset forgot the open pair but kept the event queued
  // before it.
  EXPECT_EQ(downs, (std::vector<uint8_t>{0x02, 0x02}));
}

TEST_F(MouseTest, PendingIsIdleWhileAButtonIsHeld) {
  Start();
  Buttons(machine::kMouseButtonLeft);
  uint16_t n = 0;
  // The mark goes on the fourth tick after the button-down.
  for (int tick = 0; tick <= 4; ++tick) {
    SCOPED_TRACE(tick);
    // The count is written even when the status is idle, so a held button hides the event from the
    // status but not from the count.
    EXPECT_EQ(mouse_->MouseEventsPending(&n), tick < 4 ? ENG_EVENT_IDLE : STATUS_SUCCESS);
    EXPECT_EQ(n, 1);
    Ticks(1);
  }
  ReadRaw();
  // Left stays held throughout; only right goes down and up. That gives the two events counted
  // below.
  Buttons(machine::kMouseButtonLeft | machine::kMouseButtonRight);
  Buttons(machine::kMouseButtonLeft);  // a button-up releases the mark at once
  EXPECT_EQ(mouse_->MouseEventsPending(&n), STATUS_SUCCESS);
  EXPECT_EQ(n, 2);
}

TEST_F(MouseTest, ReadingNormalisesLogsAndCallsTheEventHooks) {
  Start(&kCaptureLog);
  ASSERT_EQ(mouse_->MouseAddHook(kMouseEventHooks, MouseHookProc(&EventHook)), STATUS_SUCCESS);
  // Worked for the last row: 639 * 65536 / 640 is 65433 after truncation, plus 1 is 65434, or ff9a
  // in the log. Its state 0xa0 is middle-down 0x20 with the double-click bit 0x80.
  struct Case {
    MouseEvent screen;
    uint16_t nx, ny;  // x * 65536 / 640 + 1, y * 65536 / 480 + 1
    const char* line;
  } cases[] = {
      {{320, 240, kMouseLeftDown}, 32769, 32769, "80000000 10 MOUSE: st=0x2 X=8001 Y=8001"},
      {{0, 0, kMouseRightUp}, 1, 1, "80000000 10 MOUSE: st=0x10 X=0001 Y=0001"},
      {{639, 479, kMouseMiddleDown | kMouseDoubleClick},
       65434,
       65400,
       "80000000 10 MOUSE: st=0xa0 X=ff9a Y=ff78"},
  };
  for (const Case& c : cases) ASSERT_EQ(mouse_->MousePostEvent(&c.screen), STATUS_SUCCESS);
  MouseEvent ev[8];
  uint16_t n = 8;
  ASSERT_EQ(mouse_->MouseReadEvents(ev, &n), STATUS_SUCCESS);
  ASSERT_EQ(n, 3);
  std::vector<std::string> lines;
  std::vector<HookCall> hooks;
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(ev[i], (MouseEvent{c.nx, c.ny, c.screen.flags})) << i;
    lines.push_back(c.line);
    hooks.push_back({c.screen.x, c.screen.y, c.screen.flags, 4});
  }
  EXPECT_EQ(g_log, lines);
  EXPECT_EQ(g_event_hook_calls, hooks) << "hooks get screen coordinates, flags and 4";

  // Raw reading: screen coordinates, no log, the same hooks.
  g_log.clear();
  g_event_hook_calls.clear();
  ASSERT_EQ(mouse_->MousePostEvent(&cases[0].screen), STATUS_SUCCESS);
  // The previous read replaced the room with the number of events taken, so it is set again before
  // each read.
  n = 8;
  ASSERT_EQ(mouse_->MouseReadRawEvents(ev, &n), STATUS_SUCCESS);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(ev[0], cases[0].screen);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(g_event_hook_calls, (std::vector<HookCall>{{320, 240, kMouseLeftDown, 4}}));

  n = 8;
  EXPECT_EQ(mouse_->MouseReadEvents(ev, &n), ENG_EVENT_IDLE);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(mouse_->MouseRemoveHook(kMouseEventHooks, MouseHookProc(&EventHook)), STATUS_SUCCESS);
  mouse_->MousePostEvent(&cases[0].screen);
  ReadRaw();
  EXPECT_EQ(g_event_hook_calls.size(), 1u);
}

TEST_F(MouseTest, FullQueueAndResizing) {
  Start();
  const MouseParameters two{0, 2, 0, 0, 0};  // three slots
  // The queue now takes two events, and the third post is refused without disturbing them.
  ASSERT_EQ(mouse_->MouseSetParameters(&two), STATUS_SUCCESS);
  const MouseEvent a{1, 1, kMouseLeftDown}, b{2, 2, kMouseLeftUp}, c{3, 3, kMouseRightDown};
  EXPECT_EQ(mouse_->MousePostEvent(&a), STATUS_SUCCESS);
  EXPECT_EQ(mouse_->MousePostEvent(&b), STATUS_SUCCESS);
  EXPECT_EQ(mouse_->MousePostEvent(&c), ERR_QUEUE_FULL);
  const MouseParameters five{0, 5, 0, 0, 0};
  ASSERT_EQ(mouse_->MouseSetParameters(&five), STATUS_SUCCESS);
  // Resizing kept the first two events, and the larger queue has room for this one.
  EXPECT_EQ(mouse_->MousePostEvent(&c), STATUS_SUCCESS);
  const MouseParameters one{0, 1, 0, 0, 0};
  ASSERT_EQ(mouse_->MouseSetParameters(&one), STATUS_SUCCESS);
  EXPECT_EQ(ReadRaw(), (std::vector<MouseEvent>{a})) << "the oldest events move over first";
  const MouseParameters huge{0, 0xFFFF, 0, 0, 0};
  EXPECT_EQ(mouse_->MouseSetParameters(&huge), ERR_NO_MEMORY);
  // The queue for one event was emptied by the read above, so the failed resize leaves room for
  // exactly this post.
  EXPECT_EQ(mouse_->MousePostEvent(&b), STATUS_SUCCESS) << "the old queue stays";
}

TEST_F(MouseTest, RawHooksSeeEveryReportSwappedAndCanAskForDeltaPositioning) {
  Start();
  ASSERT_EQ(mouse_->MouseAddHook(kMouseRawHooks, MouseHookProc(&RawHook)), STATUS_SUCCESS);
  // Vertically it takes 16 mickeys to move 8 pixels, horizontally 8, so both axes move by 8.
  m_.mouse().InjectMove(8, 16);  // from the centre (320, 240): +8, +8 pixels
  m_.mouse().InjectButtons(machine::kMouseButtonLeft);
  m_.mouse().InjectButtons(0);
  m_.ServicePoint();
  // One service delivers three reports in the order of injection. The motion counters stay at 8
  // and 16 because the button reports add no motion.
  const std::vector<MouseRegisters> expected = {
      {kMouseMove, 0x00, 328, 248, 8, 16},
      {kMouseLeftDown, 0x01, 328, 248, 8, 16},
      {kMouseLeftUp, 0x00, 328, 248, 8, 16},
  };
  ASSERT_EQ(g_raw.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_raw[i].condition, expected[i].condition);
    EXPECT_EQ(g_raw[i].buttons, expected[i].buttons);
    EXPECT_EQ(g_raw[i].x, expected[i].x);
    EXPECT_EQ(g_raw[i].y, expected[i].y);
    EXPECT_EQ(g_raw[i].mickeys_x, expected[i].mickeys_x);
    EXPECT_EQ(g_raw[i].mickeys_y, expected[i].mickeys_y);
  }
  ReadRaw();

  // With the swap flag the left button reads as the right one, for hooks and events alike.
  const MouseSpeed swap{1, -1, -1, -1};
  // The swap takes effect at the next report, without a reset.
  mouse_->MouseSetSpeed(&swap);
  g_raw.clear();
  Buttons(machine::kMouseButtonLeft);
  Buttons(0);
  ASSERT_EQ(g_raw.size(), 2u);
  EXPECT_EQ(g_raw[0].condition, kMouseRightDown);
  EXPECT_EQ(g_raw[0].buttons, machine::kMouseButtonRight);
  EXPECT_EQ(g_raw[1].condition, kMouseRightUp);
  EXPECT_EQ(ReadRaw(),
            (std::vector<MouseEvent>{{328, 248, kMouseRightDown}, {328, 248, kMouseRightUp}}));
  const MouseSpeed unswap{0, -1, -1, -1};
  mouse_->MouseSetSpeed(&unswap);

  // Delta positioning: asked for at one report, the next one's position is the last position
  // plus the change of the motion counters, whatever the driver's own pointer does, and it stays
  // inside the extent.
  g_ask_delta = true;
  // The hook asks during this report, so the next one is the first to use delta positioning. The
  // middle button stays down until the end of the test.
  Buttons(machine::kMouseButtonMiddle);
  g_ask_delta = false;
  mouse_->MouseSetScreenPosition(0, 0);
  g_raw.clear();
  m_.mouse().InjectMove(8, 16);
  m_.ServicePoint();
  ASSERT_EQ(g_raw.size(), 1u);
  // Counted from the last reported position (328, 248), not from the driver's pointer at (0, 0),
  // with one pixel per mickey on both axes.
  EXPECT_EQ(g_raw[0].x, 328 + 8);
  EXPECT_EQ(g_raw[0].y, 248 + 16);
  EXPECT_EQ(m_.mouse().x(), 8) << "the driver's pointer moved on its own";
  g_raw.clear();
  m_.mouse().InjectMove(8, 16);
  m_.ServicePoint();
  ASSERT_EQ(g_raw.size(), 1u);
  EXPECT_EQ(g_raw[0].x, 16) << "one report only: the driver's position again";
  g_ask_delta = true;
  m_.mouse().InjectMove(-1000, 1000);
  m_.mouse().InjectMove(-1000, 1000);
  m_.ServicePoint();
  // The list still holds the previous report. The first of the two new ones only asks, so the
  // third entry is the one positioned by delta and clamped to the extent.
  ASSERT_EQ(g_raw.size(), 3u);
  EXPECT_EQ(g_raw[2].x, 0);
  EXPECT_EQ(g_raw[2].y, 479);
  Ticks(2);
  EXPECT_EQ(ReadRaw().back(), (MouseEvent{0, 479, kMouseMove}));

  ASSERT_EQ(mouse_->MouseRemoveHook(kMouseRawHooks, MouseHookProc(&RawHook)), STATUS_SUCCESS);
  g_raw.clear();
  // Releasing the middle button does produce a report, so an empty list shows that the hook is
  // gone.
  Buttons(0);
  EXPECT_TRUE(g_raw.empty());
}

TEST_F(MouseTest, PointerControlGoesToTheDriver) {
  Start();
  // The position is scaled by the extent: 32768 * 640 / 65536 = 320 and 16384 * 480 / 65536 = 120.
  EXPECT_EQ(mouse_->MouseSetPosition(32768, 16384), STATUS_SUCCESS);  // normalised
  EXPECT_EQ(m_.mouse().x(), 320);
  EXPECT_EQ(m_.mouse().y(), 120);
  EXPECT_EQ(mouse_->MouseShowPointer(1), STATUS_SUCCESS);
  EXPECT_TRUE(m_.mouse().pointer_visible());
  EXPECT_EQ(mouse_->MouseShowPointer(0), STATUS_SUCCESS);
  EXPECT_FALSE(m_.mouse().pointer_visible());
  // Limits come as x low, x high, y low, y high, so (0, 100) is clamped to (10, 40).
  EXPECT_EQ(mouse_->MouseSetLimits(10, 20, 30, 40), STATUS_SUCCESS);
  EXPECT_EQ(mouse_->MouseSetScreenPosition(0, 100), STATUS_SUCCESS);
  EXPECT_EQ(m_.mouse().x(), 10);
  EXPECT_EQ(m_.mouse().y(), 40);
  // Opens the limits again, or the following positions would be clamped to the small box.
  EXPECT_EQ(mouse_->MouseSetLimits(0, 639, 0, 479), STATUS_SUCCESS);
  EXPECT_EQ(mouse_->MouseSetPosition(65535, 65535), STATUS_SUCCESS);
  EXPECT_EQ(m_.mouse().x(), 639);
  EXPECT_EQ(m_.mouse().y(), 479);
  // The extent divides the positions: an extent of 320 x 200 halves them.
  EXPECT_EQ(mouse_->MouseSetExtent(320, 200), STATUS_SUCCESS);
  EXPECT_EQ(mouse_->MouseSetPosition(32768, 32768), STATUS_SUCCESS);
  EXPECT_EQ(m_.mouse().x(), 160);
  EXPECT_EQ(m_.mouse().y(), 100);
}

}  // namespace
