// The window front end on a real display (run under Xvfb by xvfb_test.sh, which gives DISPLAY):
// what the window shows is the text screen, keys typed and clicks made with xdotool reach the
// program, and closing the window ends the program.
#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/mouse.h"
#include "machine/textscreen.h"
#include "machine/window.h"
#include "windowtext.h"
#include "xwindow.h"

namespace machine {
namespace {

MachineConfig WindowConfig() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kReal;
  cfg.frontend = Frontend::kWindow;
  return cfg;
}

double Seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs an xdotool command at the window.
void Xdotool(WindowFrontend& frontend, const std::string& arguments) {
  const std::string command =
      "xdotool " + std::string(arguments).replace(arguments.find("%W"), 2,
                                                  std::to_string(XWindowOf(frontend.window())));
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Keeps the machine going (its service points poll the front end) until `done` or 10 s.
template <typename Done>
bool RunUntil(Machine& m, Done done) {
  const double deadline = Seconds() + 10;
  while (Seconds() < deadline) {
    m.ServicePoint();
    if (done()) return true;
    m.clock().ReleaseTimeSlice();
  }
  return false;
}

// Writes a string with the BIOS (int 10h AH=09h, attribute and character, then the cursor on).
void Write(Machine& m, int row, int column, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size(); ++i) {
    Regs r;
    r.ax = 0x0200;
    r.dx = static_cast<uint16_t>(row << 8 | (column + static_cast<int>(i)));
    r.bx = 0;
    m.Int(0x10, r);
    r.ax = static_cast<uint16_t>(0x0900 | static_cast<uint8_t>(text[i]));
    r.bx = attribute;
    r.cx = 1;
    m.Int(0x10, r);
  }
}

// SDL2's video stays started for the whole run: a display connection made again and again in
// one process sometimes fails.
class SdlVideo : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};
const testing::Environment* const kSdlVideo = testing::AddGlobalTestEnvironment(new SdlVideo);

class WindowDisplayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb_test.sh";
    std::string error;
    frontend_ = StartWindowFrontend(m_, &error);
    ASSERT_NE(frontend_, nullptr) << error;
    // The window has the focus, as a window manager would give it at a click.
    Xdotool(*frontend_, "windowfocus --sync %W");
  }
  void TearDown() override { frontend_.reset(); }

  Machine m_{WindowConfig()};
  std::unique_ptr<WindowFrontend> frontend_;
};

// The window's picture read back as text and colours is the text screen: every cell's character
// and both colours of its attribute (the standard VGA colours); the window itself shows that
// picture at twice the size.
TEST_F(WindowDisplayTest, ShowsTheTextScreen) {
  Write(m_, 0, 0, "Farscope in a window", 0x1F);
  Write(m_, 3, 10, "\xC9\xCD\xCD\xBB \x01 \xB0\xB1\xB2 \x84\xE1", 0x4E);
  Write(m_, 24, 70, "last row", 0x70);
  Regs r;
  r.ax = 0x0100;
  r.cx = 0x2000;  // the cursor hidden, so that no cell changes as it blinks
  m_.Int(0x10, r);
  frontend_->Refresh();

  TextScreen screen;
  ReadTextScreen(m_.arena(), &screen);
  const WindowPicture& picture = frontend_->picture();
  ASSERT_EQ(picture.width, 640);
  ASSERT_EQ(picture.height, 400);
  const std::vector<PictureCell> cells = ReadPictureCells(picture, 16);
  ASSERT_EQ(cells.size(), screen.cells.size());
  static constexpr uint32_t kColours[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (size_t i = 0; i < cells.size(); ++i) {
    const uint8_t character = static_cast<uint8_t>(screen.cells[i]);
    const uint8_t attribute = static_cast<uint8_t>(screen.cells[i] >> 8);
    SCOPED_TRACE(testing::Message() << "row " << i / 80 << " column " << i % 80);
    ASSERT_EQ(cells[i].character, character == 0 ? ' ' : character);
    EXPECT_EQ(cells[i].background, kColours[attribute >> 4]);
    if (character != ' ') {
      EXPECT_EQ(cells[i].foreground, kColours[attribute & 15]);
    }
  }
  EXPECT_EQ(ReadPictureText(picture, 16)[3],
            std::string(10, ' ') + "╔══╗ ☺ ░▒▓ äß" + std::string(57, ' '));

  WindowPicture shown;
  ASSERT_TRUE(frontend_->ReadWindow(&shown));
  ASSERT_EQ(shown.width, 1280);
  ASSERT_EQ(shown.height, 800);
  for (int y = 0; y < 800; ++y) {
    for (int x = 0; x < 1280; ++x) {
      ASSERT_EQ(shown.at(x, y), picture.at(x / 2, y / 2)) << x << "," << y;
    }
  }
}

// Keys typed at the window reach the program through the keyboard controller and the BIOS, with
// their shift states: a capital, a shifted function key, Ctrl+C and a gray arrow.
TEST_F(WindowDisplayTest, TypedKeysReachTheProgram) {
  Xdotool(*frontend_, "key --window %W --delay 20 H i shift+F1 ctrl+c Left");
  std::vector<uint16_t> words;
  ASSERT_TRUE(RunUntil(m_,
                       [&] {
                         Regs r;
                         r.ax = 0x1100;
                         m_.Int(kBiosKeyboardVector, r);
                         if (!(r.flags & Regs::kZero)) {
                           r.ax = 0x1000;
                           m_.Int(kBiosKeyboardVector, r);
                           words.push_back(r.ax);
                         }
                         return words.size() == 5;
                       }))
      << words.size() << " keys arrived";
  EXPECT_EQ(words, (std::vector<uint16_t>{0x2348, 0x1769, 0x5400, 0x2E03, 0x4BE0}));
  // Every key was released again.
  EXPECT_TRUE(RunUntil(m_, [&] { return m_.keyboard().AllTaken(); }));
  EXPECT_EQ(m_.arena().Read8(kBdaKbdFlags1) & (kKbdCtrl | kKbdLeftShift), 0);
}

struct Clicks {
  std::vector<std::vector<int>> events;  // condition, buttons, x, y
};

void OnMouseEvent(void* context, Regs& regs) {
  static_cast<Clicks*>(context)->events.push_back({regs.ax, regs.bx, regs.cx, regs.dx});
}

// A click at a cell reaches the mouse driver at that cell (the driver's text coordinates are 8
// a cell); while the PC's pointer is shown the host cursor is hidden, the click grabs the mouse
// and Ctrl+Alt lets it go.
TEST_F(WindowDisplayTest, ClicksReachTheMouseDriver) {
  Regs r;
  r.ax = 0x0001;  // the pointer shown
  m_.Int(kMouseVector, r);
  Clicks clicks;
  m_.mouse().SetEventHandler(kMouseCondLeftDown | kMouseCondLeftUp, {&OnMouseEvent, &clicks});
  frontend_->Refresh();
  EXPECT_TRUE(frontend_->host_cursor_hidden());
  // Column 30, row 12, at twice the size: the cell's pixels 480-495 across, 384-415 down.
  Xdotool(*frontend_, "mousemove --window %W --sync 487 400 click 1");
  ASSERT_TRUE(RunUntil(m_, [&] { return clicks.events.size() == 2; }))
      << clicks.events.size() << " events; mouse " << m_.mouse().x() << "," << m_.mouse().y()
      << " buttons " << m_.mouse().buttons();
  EXPECT_EQ(clicks.events[0], (std::vector<int>{kMouseCondLeftDown, 1, 30 * 8, 12 * 8}));
  EXPECT_EQ(clicks.events[1], (std::vector<int>{kMouseCondLeftUp, 0, 30 * 8, 12 * 8}));
  EXPECT_TRUE(frontend_->mouse_grabbed());
  Xdotool(*frontend_, "key --window %W ctrl+alt");
  ASSERT_TRUE(RunUntil(m_, [&] { return !frontend_->mouse_grabbed(); }));
  // The pointer hidden by the program: the host cursor is back.
  r.ax = 0x0002;
  m_.Int(kMouseVector, r);
  frontend_->Refresh();
  EXPECT_FALSE(frontend_->host_cursor_hidden());
}

// A 256-colour mode fills the window with the framebuffer's pixels through the DAC, and the mouse
// goes to the point of the driver's virtual screen (640 x 200 in mode 13h) under the host
// pointer.
TEST_F(WindowDisplayTest, GraphicsModesFillTheWindow) {
  Regs r;
  r.ax = 0x0013;
  m_.Int(0x10, r);
  for (uint32_t i = 0; i < 320 * 200; ++i) m_.arena().Write8(0xA0000 + i, i < 320 * 100 ? 1 : 4);
  frontend_->Refresh();
  ASSERT_EQ(frontend_->picture().width, 320);
  ASSERT_EQ(frontend_->picture().height, 200);
  WindowPicture shown;
  ASSERT_TRUE(frontend_->ReadWindow(&shown));
  ASSERT_EQ(shown.width, 1280);
  EXPECT_EQ(shown.at(0, 0), 0x0000AAu);       // the upper half blue
  EXPECT_EQ(shown.at(1279, 799), 0xAA0000u);  // the lower half red
  Xdotool(*frontend_, "mousemove --window %W --sync 640 600");
  ASSERT_TRUE(RunUntil(m_, [&] { return m_.mouse().y() == 150; }));
  EXPECT_EQ(m_.mouse().x(), 320);
}

// Closing the window (as a window manager does: WM_DELETE_WINDOW) ends the program at once as an
// interrupt from the keyboard would.
TEST(WindowCloseTest, ClosingTheWindowEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Machine m(WindowConfig());
        std::string error;
        std::unique_ptr<WindowFrontend> frontend = StartWindowFrontend(m, &error);
        if (frontend == nullptr) std::exit(2);
        if (!AskWindowToClose(XWindowOf(frontend->window()))) std::exit(3);
        RunUntil(m, [] { return false; });
        std::exit(4);  // the window stayed
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace machine
