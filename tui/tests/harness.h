// A headless world for toolkit tests: a machine with a virtual clock and its 80x25 text screen,
// the engine's C library, timer, keyboard, mouse and video tables, and a toolkit context on them
// whose idle routine plays a script: keys injected at the keyboard controller, mouse reports fed
// to the mouse driver, checks and screen dumps compared with golden files. Each step runs once
// the input of the steps before it has been taken in and handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "tui/tui.h"

class TuiHarness {
 public:
  using Step = std::function<void(TuiHarness&)>;

  // `open_screen` opens a screen (with the text-mode set-up) on the toolkit context.
  // `drive_c`, when given, is the host folder of drive C (the current drive); `dos_room_paras`
  // of DOS memory are kept free beside the C library's heap, which takes the largest block, for
  // the module files a test loads.
  explicit TuiHarness(uint16_t drop_char_on_close = 0, bool open_screen = true,
                      const std::string& drive_c = "", uint16_t dos_room_paras = 0);
  ~TuiHarness();
  TuiHarness(const TuiHarness&) = delete;
  TuiHarness& operator=(const TuiHarness&) = delete;

  machine::Machine& m() { return *machine_; }
  TuiScreen* screen() { return screen_; }
  TuiContext* context() { return &context_; }
  const TuiTables& tables() const { return tables_; }

  // Script steps.
  void Then(Step step);
  // A key pressed and released (machine kKey* numbers, kMod* modifiers held around it).
  void Key(uint16_t key, uint8_t modifiers = 0);
  // Characters typed on the US layout.
  void Type(const std::string& text);
  // Mouse at a cell: a click (press and release there), a press, a release, a move with the
  // buttons as they are (the move reaches the toolkit with the next timer ticks).
  void Click(int column, int row);
  void Press(int column, int row);
  void Release(int column, int row);
  void Move(int column, int row);
  // A click at the centre of a control of the active dialog.
  void ClickControl(uint16_t id);
  // The virtual clock moves on.
  void Wait(uint32_t ms);
  // Compares the screen (or part of it) with a golden file at this point of the script.
  void ExpectScreen(const std::string& golden, TuiRect rect = TuiRect{0, 0, 80, 25});

  // Runs input passes (idle routine, then TuiPumpMessages) until the script has been played
  // and its input handled: for windows without a modal loop of their own.
  void Pump();
  bool script_done() const { return steps_.empty(); }
  int idle_calls() const { return idle_calls_; }

  // Immediate looks at the screen.
  std::string Dump(TuiRect rect = TuiRect{0, 0, 80, 25});
  void CheckScreen(const std::string& golden, TuiRect rect = TuiRect{0, 0, 80, 25});
  // The characters of one row (trailing blanks dropped), UTF-8.
  std::string Row(int row, int from = 0, int to = 80);
  uint8_t CharAt(int column, int row);
  uint8_t AttrAt(int column, int row);

  // The active dialog (the screen's active window) and its controls.
  TuiWindow* Dialog() { return screen_ != nullptr ? screen_->active_window : nullptr; }
  TuiWindow* Control(uint16_t id) { return TuiGetDlgItem(Dialog(), id); }

  // Tones the speaker played.
  size_t beeps() const;
  void ClearBeeps();

  // Whether the input of the script has been taken in and handled.
  bool Quiet();

 private:
  static void Idle(void* self);
  void OnIdle();
  void Inject(const Step& step);

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, timer_storage_, kbd_storage_, mouse_storage_,
      video_storage_;
  TuiTables tables_{};
  TuiContext context_{};
  TuiScreen* screen_ = nullptr;
  std::deque<Step> steps_;
  int quiet_passes_ = 0;
  int idle_calls_ = 0;
  int idle_after_script_ = 0;
  bool runaway_reported_ = false;
};

// Formats a part of the screen: a head line with the cursor, one line of characters per row
// (trailing blanks dropped), then the attributes as one letter per cell with a legend.
std::string FormatRegion(machine::Machine& m, TuiRect rect);
// The contents of a golden file in tui/tests/data.
std::string Golden(const std::string& name);
