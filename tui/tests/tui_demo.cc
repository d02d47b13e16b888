// A program for the end-to-end test of the toolkit in a real terminal: a machine with the
// terminal front end, the engine's tables on it, and a toolkit dialog (a name, a check box, a
// radio group, OK and Cancel). When the dialog ends a message box shows what it gave; after that
// box the program writes the same line to standard output and ends with status 0. It gives up
// with status 3 after two minutes.
#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/format.h"
#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntvideo.h"
#include "machine/machine.h"
#include "machine/terminal.h"
#include "tui/tui.h"

namespace {

enum : uint16_t { kName = 10, kLog = 11, kSlow = 21, kMedium = 22, kFast = 23 };
constexpr uint16_t kTab = kTuiItemTabStop;
constexpr uint16_t kButton = kTuiWsButton | kTuiWsShadow;

// The dialog stands at (10, 3): the name field on row 5 from column 20, the check box at
// (12, 7), the radio buttons at (14, 10), (14, 11), (14, 12), the buttons on row 15.
const TuiDialogItem kDemo[] = {
    {kTuiNoId, 2, 2, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Name:"},
    {kName, 10, 2, 24, 1, kTuiWsEdit, kTab | kTuiItemGroup, {0, 0}, 0, ""},
    {kLog, 2, 4, 3, 1, kTuiWsCheckBox, kTab | kTuiItemGroup, {0, 0}, 0, ""},
    {kTuiNoId, 6, 4, 20, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Keep a log"},
    {kTuiNoId, 2, 6, 20, 5, kTuiWsStaticLeft, kTuiItemGroupBox, {0, 0}, 0, "Speed"},
    {kSlow, 4, 7, 3, 1, kTuiWsRadio, kTuiItemGroup, {0, 0}, 0, ""},
    {kTuiNoId, 8, 7, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Slow"},
    {kMedium, 4, 8, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiNoId, 8, 8, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Medium"},
    {kFast, 4, 9, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiNoId, 8, 9, 8, 1, kTuiWsStaticLeft, 0, {0, 0}, 0, "Fast"},
    {kTuiIdOk, 8, 12, 10, 2, kButton, kTab | kTuiItemGroup | kTuiItemDefault, {0, 0}, 0, "OK"},
    {kTuiIdCancel, 22, 12, 10, 2, kButton, kTab, {0, 0}, 0, "Cancel"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

struct Demo {
  double deadline;
  TuiScreen* screen;
  bool gave_up;
  char name[32];
  uint16_t log;
  const char* speed;
};
Demo g_demo;

double Seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The module's idle routine: the processor goes to others between passes; past the deadline
// the open dialog or box is ended.
void Idle(void* data) {
  auto* demo = static_cast<Demo*>(data);
  UtilReleaseTimeSlice();
  if (Seconds() > demo->deadline && demo->screen->active_window != nullptr) {
    demo->gave_up = true;
    TuiEndDialog(demo->screen->active_window, kTuiIdCancel);
  }
}

int32_t DemoProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    TuiCheckRadioButton(dialog, kSlow, kFast, kMedium);
    return 1;
  }
  if (m->message != kTuiMsgCommand || m->word1 != 0) return 0;
  if (m->word == kTuiIdOk) {
    TuiGetDlgItemText(dialog, kName, g_demo.name, sizeof g_demo.name);
    TuiIsDlgButtonChecked(dialog, kLog, &g_demo.log);
    g_demo.speed = TuiGetRadioCheck(TuiGetDlgItem(dialog, kFast))     ? "Fast"
                   : TuiGetRadioCheck(TuiGetDlgItem(dialog, kMedium)) ? "Medium"
                                                                      : "Slow";
    TuiEndDialog(dialog, kTuiIdOk);
    return 1;
  }
  if (m->word == kTuiIdCancel) {
    TuiEndDialog(dialog, kTuiIdCancel);
    return 1;
  }
  return 0;
}

std::unique_ptr<std::max_align_t[]> Storage(size_t bytes) {
  return std::unique_ptr<std::max_align_t[]>(
      new std::max_align_t[bytes / sizeof(std::max_align_t) + 1]());
}

}  // namespace

int main() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kReal;
  cfg.frontend = machine::Frontend::kTerminal;
  auto m = std::make_unique<machine::Machine>(cfg);
  if (!machine::TerminalFrontendActive()) {
    std::fprintf(stderr, "tui_demo: standard input and output must be a terminal\n");
    return 2;
  }
  m->StartProgram("C:\\FARSCOPE.EXE", "");
  auto clib = Storage(ClibStateSize());
  auto timer = Storage(TimerStateSize());
  auto kbd = Storage(KbdStateSize());
  auto mouse = Storage(MouseStateSize());
  auto video = Storage(VideoStateSize());
  if (ClibInit(clib.get(), nullptr) != STATUS_SUCCESS ||
      TimerInit(timer.get(), ClibTable()) != STATUS_SUCCESS ||
      KbdInit(kbd.get(), ClibTable(), nullptr) != STATUS_SUCCESS ||
      MouseInit(mouse.get(), ClibTable(), TimerTable(), nullptr) != STATUS_SUCCESS ||
      VideoInit(video.get(), ClibTable(), nullptr) != STATUS_SUCCESS) {
    std::fprintf(stderr, "tui_demo: the engine's tables did not start\n");
    return 4;
  }
  TuiTables tables{VideoTable(), KbdTable(), MouseTable(), ClibTable()};
  TuiContext context;
  g_demo = Demo{Seconds() + 120, nullptr, false, "", 0, "none"};
  TuiContextInit(&context, &tables, Idle, &g_demo);
  TuiScreen* screen = nullptr;
  if (TuiOpenScreen(&context, 1, &screen, true) != STATUS_SUCCESS) return 4;
  g_demo.screen = screen;

  uint16_t result = TuiDialogBox(screen, nullptr, "Farscope toolkit demo", kTuiWsShadow,
                                 kTuiColourDialog, 10, 3, 44, 16, DemoProc, kDemo, nullptr);
  char line[96];
  ClibFormatTo(line, sizeof line, "Result %u: name=%s log=%u speed=%s", result, g_demo.name,
               g_demo.log, g_demo.speed);
  if (!g_demo.gave_up) {
    TuiMessageBox(screen, nullptr, line, "Result", kTuiMbOk, kTuiColourSmallDialog, 0, 0);
  }
  TuiCloseScreen(screen, true);
  MouseShutdown();
  KbdShutdown();
  VideoShutdown();
  TimerShutdown();
  ClibShutdown();
  m.reset();  // the terminal is put back
  std::printf("tui_demo %s\n", line);
  return g_demo.gave_up ? 3 : 0;
}
