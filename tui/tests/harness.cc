/*
 * Runs the text interface on a simulated PC and plays a queue of script steps against it. Then
 * adds a step, and the calls for keys, mouse, waiting and screen checks are all built on it. The
 * interface calls Idle from its modal loops, and a step is taken off the queue when no input has
 * been waiting for three passes in a row. Steps must therefore be queued before the modal call
 * that plays them; Pump plays them without such a loop. Screens are turned into text by
 * FormatRegion and compared with stored files.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntvideo.h"
#include "machine/cp437.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/textscreen.h"
#include "machine/video.h"

namespace {

// Rounded up so that moving the clock by this much does not fall short of a tick.
constexpr uint64_t kTickUs = 54926;  // one 18.2 Hz tick, rounded up
// A modal loop that keeps running this many passes after its script ended is a failing test;
// Esc is then pressed now and again to end it, and the program stops when even that fails.
constexpr int kRunawayPasses = 400;
// Counted in idle passes after the script. With 400 passes allowed, Esc is pressed at pass 400,
// 450, 500 and so on.
constexpr int kRunawayEsc = 50;
// Also the number of passes after which Pump gives up.
constexpr int kRunawayAbort = 20000;

// Gives zeroed memory aligned for any ordinary type. The extra unit rounds the size up: with
// 16-byte units, 40 bytes become 3 units, or 48 bytes.
std::unique_ptr<std::max_align_t[]> Storage(size_t bytes) {
  return std::unique_ptr<std::max_align_t[]>(
      new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]());
}

// The clock is virtual and starts at ten in the morning, 36,000,000 ms into the day, so the host's
// time of day does not enter into the results.
machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.start_ms_of_day = 10 * 3600 * 1000;
  return cfg;
}

// The environment variable wins; otherwise the folder "data" beside this source file is used.
std::string DataFolder() {
  const char* dir = std::getenv("FARSCOPE_TESTDATA");
  if (dir != nullptr) return dir;
  std::string file = __FILE__;
  return file.substr(0, file.rfind('/')) + "/data";
}

// Functions 1 and 2 of the mouse interrupt show and hide the pointer. A mouse driver counts hides
// against shows, so each hide here needs its matching show.
void MousePointer(machine::Machine& m, bool show) {
  machine::Regs r;
  r.ax = show ? 0x0001 : 0x0002;
  m.Int(machine::kMouseVector, r);
}

// The character and attribute of one cell of the active page.
uint16_t ScreenCell(machine::Machine& m, int column, int row) {
  machine::TextScreen screen;
  machine::ReadTextScreen(m.arena(), &screen);
  return screen.cells.at(static_cast<size_t>(row) * screen.columns + column);
}

}  // namespace

// A file that cannot be opened gives an empty string, which then differs from any picture and so
// makes the check fail. Binary mode keeps the line ends as they were written.
std::string Golden(const std::string& name) {
  std::ifstream in(DataFolder() + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text has four parts: the cursor line, the characters as UTF-8 without trailing blanks, a
// legend of attributes, and a map with one letter per cell. The cursor position refers to the
// whole screen, not to rect.
std::string FormatRegion(machine::Machine& m, TuiRect rect) {
  machine::TextScreen cap;
  bool pointer = m.mouse().present() && m.mouse().pointer_visible();
  // A pointer drawn into text memory would change the cell under it, so it is hidden for the
  // reading and shown again afterwards.
  if (pointer) MousePointer(m, false);
  machine::ReadTextScreen(m.arena(), &cap);
  if (pointer) MousePointer(m, true);
  char head[64];
  std::snprintf(head, sizeof head, "cursor %u,%u %s\n", cap.cursor_row, cap.cursor_column,
                cap.cursor_hidden ? "hidden" : "visible");
  std::string out = head;
  auto cell = [&](int column, int row) -> uint16_t {
    // Cells outside the screen read as a blank (20) in light gray on black (07), so a rect may
    // reach past the edges.
    if (column < 0 || row < 0 || column >= cap.columns || row >= cap.rows) return 0x0720;
    return cap.cells[static_cast<size_t>(row) * cap.columns + column];
  };
  for (int row = rect.top; row < rect.bottom; ++row) {
    std::string line;
    int used = rect.right;
    while (used > rect.left && machine::kCp437Unicode[cell(used - 1, row) & 0xFF] == 0x20) --used;
    for (int c = rect.left; c < used; ++c) {
      machine::AppendCp437Utf8(&line, static_cast<uint8_t>(cell(c, row)));
    }
    out += line + "\n";
  }
  // Attributes: one letter per cell, letters given in order of first appearance.
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int letter_of[256];
  for (int& l : letter_of) l = -1;
  int next = 0;
  std::string map;
  for (int row = rect.top; row < rect.bottom; ++row) {
    for (int c = rect.left; c < rect.right; ++c) {
      const uint8_t a = static_cast<uint8_t>(cell(c, row) >> 8);
      // There are 52 letters; further attributes would share the last one, Z, instead of running
      // off the table.
      if (letter_of[a] < 0) letter_of[a] = next < 52 ? next++ : 51;
      map += kLetters[letter_of[a]];
    }
    map += "\n";
  }
  std::string legend = "attributes";
  // Goes letter by letter, so the legend follows the order of appearance. If F0 is met first and
  // 07 next, it reads "attributes a=F0 b=07".
  for (int l = 0; l < next; ++l) {
    for (int a = 0; a < 256; ++a) {
      if (letter_of[a] != l) continue;
      char item[8];
      std::snprintf(item, sizeof item, " %c=%02X", kLetters[l], a);
      legend += item;
    }
  }
  return out + legend + "\n" + map;
}

// Starts the machine, then the libraries in the order of their needs: the C library first, since
// the others take its table, and the timer before the mouse. With open_screen false the screen
// stays closed and screen_ is not set here.
TuiHarness::TuiHarness(uint16_t drop_char_on_close, bool open_screen, const std::string& drive_c,
                       uint16_t dos_room_paras) {
  machine::MachineConfig cfg = Config();
  if (!drive_c.empty()) cfg.drives = {{'C', drive_c, false, 0}};
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");
  uint16_t room = 0, largest = 0;
  // Holds back a block of DOS memory while the C library starts and frees it afterwards, so that
  // this many paragraphs of 16 bytes are left outside what the library took.
  if (dos_room_paras != 0) {
    EXPECT_EQ(machine_->memory().Allocate(dos_room_paras, machine_->psp(), &room, &largest), 0);
  }
  clib_storage_ = Storage(ClibStateSize());
  EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
  if (room != 0) {
    EXPECT_EQ(machine_->memory().Free(room), 0);
  }
  timer_storage_ = Storage(TimerStateSize());
  EXPECT_EQ(TimerInit(timer_storage_.get(), ClibTable()), STATUS_SUCCESS);
  kbd_storage_ = Storage(KbdStateSize());
  EXPECT_EQ(KbdInit(kbd_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
  mouse_storage_ = Storage(MouseStateSize());
  EXPECT_EQ(MouseInit(mouse_storage_.get(), ClibTable(), TimerTable(), nullptr), STATUS_SUCCESS);
  video_storage_ = Storage(VideoStateSize());
  EXPECT_EQ(VideoInit(video_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
  tables_ = TuiTables{VideoTable(), KbdTable(), MouseTable(), ClibTable()};
  // The interface hands this pointer back on each idle call, so the harness has to stay at the
  // same address while the context is in use.
  TuiContextInit(&context_, &tables_, &TuiHarness::Idle, this);
  if (open_screen) {
    EXPECT_EQ(TuiOpenScreen(&context_, drop_char_on_close, &screen_, true), STATUS_SUCCESS);
  }
}

// Steps left over mean that the dialog ended too soon, so they fail the test. The screen is closed
// while the libraries still work. The mouse stops before the timer it was given, the C library
// after its users, and the machine last.
TuiHarness::~TuiHarness() {
  EXPECT_TRUE(steps_.empty()) << steps_.size() << " script step(s) never ran";
  if (screen_ != nullptr) TuiCloseScreen(screen_, true);
  MouseShutdown();
  KbdShutdown();
  VideoShutdown();
  TimerShutdown();
  ClibShutdown();
  machine_.reset();
}

// The base of all script calls. The step runs later, so it must hold what it needs by value or
// refer to things that outlive the modal call.
void TuiHarness::Then(Step step) {
  steps_.push_back(std::move(step));
  idle_after_script_ = 0;
}

void TuiHarness::Key(uint16_t key, uint8_t modifiers) {
  Then([key, modifiers](TuiHarness& h) { h.m().keyboard().InjectKey(key, modifiers); });
}

void TuiHarness::Type(const std::string& text) {
  // Eight characters to a step, since the BIOS keyboard buffer has room for 15 keys. A text of 25
  // characters becomes steps of 8, 8, 8 and 1.
  for (size_t at = 0; at < text.size(); at += 8) {
    std::string part = text.substr(at, 8);
    Then([part](TuiHarness& h) {
      for (char c : part) {
        uint16_t key = 0;
        uint8_t modifiers = 0;
        ASSERT_TRUE(machine::Keyboard::KeyForAscii(static_cast<uint8_t>(c), &key, &modifiers))
            << "no key types '" << c << "'";
        h.m().keyboard().InjectKey(key, modifiers);
      }
    });
  }
}

// Press and release go in together in one step. Use Press and Release when something has to be
// checked between them.
void TuiHarness::Click(int column, int row) {
  Then([column, row](TuiHarness& h) {
    machine::Mouse& mouse = h.m().mouse();
    mouse.InjectCell(column, row);
    mouse.InjectButtons(machine::kMouseButtonLeft);
    mouse.InjectButtons(0);
  });
}

void TuiHarness::Press(int column, int row) {
  Then([column, row](TuiHarness& h) {
    h.m().mouse().InjectCell(column, row);
    h.m().mouse().InjectButtons(machine::kMouseButtonLeft);
  });
}

void TuiHarness::Release(int column, int row) {
  Then([column, row](TuiHarness& h) {
    h.m().mouse().InjectCell(column, row);
    h.m().mouse().InjectButtons(0);
  });
}

void TuiHarness::Move(int column, int row) {
  Then([column, row](TuiHarness& h) {
    h.m().mouse().InjectCell(column, row);
    // A move waits in the mouse library for its interval of timer ticks.
    for (int i = 0; i < 3; ++i) {
      // The clock is moved by hand, one tick at a time, and the machine gets a chance to act after
      // each.
      h.m().clock().Advance(kTickUs);
      h.m().ServicePoint();
    }
  });
}

// The control is looked up when the step runs, so it need not exist yet when the script is
// written.
void TuiHarness::ClickControl(uint16_t id) {
  Then([id](TuiHarness& h) {
    TuiWindow* control = h.Control(id);
    ASSERT_NE(control, nullptr) << "no control " << id;
    // The middle cell, with the right edge exclusive: left 29 and right 39 give column 33.
    int column = (control->rect.left + control->rect.right - 1) / 2;
    int row = control->rect.top;
    machine::Mouse& mouse = h.m().mouse();
    mouse.InjectCell(column, row);
    mouse.InjectButtons(machine::kMouseButtonLeft);
    mouse.InjectButtons(0);
  });
}

void TuiHarness::Wait(uint32_t ms) {
  Then([ms](TuiHarness& h) {
    // Moves the virtual clock, so no real time passes. The multiplication is done in 64 bits
    // because in 32 it would overflow from about 4.3 million ms.
    h.m().clock().Advance(uint64_t{ms} * 1000);
    h.m().ServicePoint();
  });
}

void TuiHarness::ExpectScreen(const std::string& golden, TuiRect rect) {
  Then([golden, rect](TuiHarness& h) { h.CheckScreen(golden, rect); });
}

std::string TuiHarness::Dump(TuiRect rect) {
  return FormatRegion(*machine_, rect);
}

void TuiHarness::CheckScreen(const std::string& golden, TuiRect rect) {
  std::string got = Dump(rect);
  std::string want = Golden(golden);
  if (got == want) return;
  // In this mode a differing picture replaces the stored file and the test does not fail; matching
  // files are left untouched.
  if (std::getenv("TUI_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(DataFolder() + "/" + golden, std::ios::binary);
    out << got;
    std::printf("wrote %s\n", golden.c_str());
    return;
  }
  ADD_FAILURE() << "screen differs from " << golden << "\n--- expected ---\n"
                << want << "--- got ---\n"
                << got;
}

// Formats a region one row high, skips the cursor line and returns the next one. Trailing blanks
// are gone, so an empty row gives "".
std::string TuiHarness::Row(int row, int from, int to) {
  std::string dump = Dump(TuiRect{static_cast<int16_t>(from), static_cast<int16_t>(row),
                                  static_cast<int16_t>(to), static_cast<int16_t>(row + 1)});
  size_t first = dump.find('\n') + 1;
  return dump.substr(first, dump.find('\n', first) - first);
}

uint8_t TuiHarness::CharAt(int column, int row) {
  return static_cast<uint8_t>(ScreenCell(*machine_, column, row));
}

uint8_t TuiHarness::AttrAt(int column, int row) {
  return static_cast<uint8_t>(ScreenCell(*machine_, column, row) >> 8);
}

size_t TuiHarness::beeps() const {
  return machine_->video().tones().size();
}

void TuiHarness::ClearBeeps() {
  machine_->video().ClearTones();
}

// Tells whether the input injected so far has been taken, looking at each place where it can wait:
// the keyboard, the BIOS buffer, the context and the mouse. It can move the clock, so calling it
// is not without effect.
bool TuiHarness::Quiet() {
  machine::Machine& m = *machine_;
  if (m.keyboard().codes_waiting() != 0) return false;
  // The BIOS key buffer is empty when its head and tail are equal.
  if (m.arena().Read16(machine::kBdaKbdHead) != m.arena().Read16(machine::kBdaKbdTail)) {
    return false;
  }
  if (context_.char_pending) return false;
  if (m.mouse().reports_waiting() != 0) return false;
  uint16_t pending = 0;
  Status status = MouseTable()->MouseEventsPending(&pending);
  if (pending != 0) {
    if (status == ENG_EVENT_IDLE) {
      // A button is held: the library hands its events out a few ticks later.
      m.clock().Advance(kTickUs);
      m.ServicePoint();
    }
    return false;
  }
  return true;
}

void TuiHarness::Idle(void* self) {
  static_cast<TuiHarness*>(self)->OnIdle();
}

// Called once for each pass of a modal loop; it either counts toward a runaway or runs at most one
// step.
void TuiHarness::OnIdle() {
  ++idle_calls_;
  if (steps_.empty()) {
    ++idle_after_script_;
    if (idle_after_script_ >= kRunawayPasses) {
      // The failure is added once, with the screen as it was then, though the loop may go on for
      // many more passes.
      if (!runaway_reported_) {
        runaway_reported_ = true;
        ADD_FAILURE() << "a modal loop is still running after the script ended; the screen:\n"
                      << Dump();
      }
      if (idle_after_script_ % kRunawayEsc == 0) m().keyboard().InjectKey(machine::kKeyEsc);
      if (idle_after_script_ > kRunawayAbort) {
        std::fprintf(stderr, "a modal loop cannot be ended\n");
        std::abort();
      }
    }
    return;
  }
  idle_after_script_ = 0;
  if (!Quiet()) {
    // Any waiting input starts the count again, so the three quiet passes must follow each other.
    quiet_passes_ = 0;
    return;
  }
  if (++quiet_passes_ < 3) return;
  quiet_passes_ = 0;
  // Taken off the queue before it runs, so the step may queue others, and an idle call made while
  // it runs does not start it again.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step(*this);
}

// For tests that have a screen but no modal loop. It hands out the messages itself and returns
// once the script is empty and the input has been quiet for three passes in a row.
void TuiHarness::Pump() {
  int settled = 0;
  for (int pass = 0; pass < kRunawayAbort; ++pass) {
    if (steps_.empty() && Quiet()) {
      if (++settled >= 3) return;
    } else {
      settled = 0;
    }
    // Skipped when no steps are left, so these passes do not count toward the runaway limit.
    if (!steps_.empty()) OnIdle();
    TuiPumpMessages(screen_);
  }
  ADD_FAILURE() << "the input never settled";
}
