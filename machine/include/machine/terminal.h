// The terminal front end: the machine's text screen drawn in the terminal the program runs in,
// and the terminal's keys and mouse reports fed to the machine's keyboard controller and mouse
// driver.
//
// Output. The screen is read from the machine as the BIOS keeps it (machine/textscreen.h);
// graphics modes show an empty screen. Every cell goes through the code page 437 table to UTF-8
// (the control codes 00h-1Fh and 7Fh show as their glyphs), so no byte from the machine's memory
// ever reaches the terminal as it is. Colours are the terminal's 16 ANSI colours (not the
// palette or DAC values): foreground from the low nibble, the bright ones as 90-97, background
// from bits 4-6; attribute bit 7 is a bright background when the blink bit is off and blinking
// text (SGR 5) on the normal background when it is on. Mode 7 uses the monochrome attributes
// (normal, bright, underline, reverse, invisible). The cursor is shown at the active page's cursor
// cell and hidden when bit 5 of its start line is set (int 10h AH=01h with CH=20h) or the cell is
// off the screen. Only the cells that changed since the last frame are drawn.
//
// Terminal state. The front end uses the alternate screen, hides the terminal's cursor while it
// draws, turns auto-wrap off and mouse reporting on, and puts the terminal in raw mode (no echo,
// no signals from Ctrl+C, no output processing). It puts everything back when it is destroyed, at
// exit, and on SIGINT, SIGTERM and SIGHUP (the signal is then raised again with its default
// action; a signal the program ignores or handles itself is left alone). Only one front end is
// active in a process.
//
// Input. The terminal is read without blocking at the machine's service points; the bytes are
// decoded as machine/termkeys.h describes. The scan codes go to the keyboard controller one at a
// time as the PC takes them (machine::KeyFeed), so no key of a paste is lost and a modifier is
// still down when the program reads its key; while many codes wait, the terminal is not read
// and its own buffer holds the rest. The mouse reports go to the mouse driver as character cells
// (the driver puts the pointer on the cell's top-left pixel, x * 8 and y * 8 in 80-column modes)
// with the new button state. A lone ESC counts as the Esc key after 50 ms without further input.
// Ctrl+] q ends the program at once: the terminal is put back and SIGINT's default action ends
// the process, so its exit status is the one an interrupt from the keyboard gives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/termkeys.h"
#include "machine/textscreen.h"

namespace machine {

class Machine;

// What the terminal shows, as far as the renderer knows it.
struct TerminalView {
  bool valid = false;  // false: unknown, the next frame redraws everything
  TextScreen shown;
  uint16_t term_columns = 0;  // the terminal's size the frame was drawn for
  uint16_t term_rows = 0;
  int attribute = -1;  // the attribute the terminal's colours are set to, -1 unknown
  bool cursor_shown = false;
};

// Appends to `out` the bytes that bring a terminal of `term_columns` x `term_rows` cells (0: as
// large as the screen) from `view` to `next`, and updates `view`. Nothing is appended when
// nothing changed. A terminal smaller than the screen shows its top-left part: the cells outside
// are not drawn, and the terminal's last line says that it is smaller than the screen (the PC's
// screen shows there only on a terminal that has more rows). A new terminal size redraws all.
void RenderTextScreen(TerminalView* view, const TextScreen& next, uint16_t term_columns,
                      uint16_t term_rows, std::string* out);

// The escape sequences that set the terminal up for the front end and put it back.
extern const char kTerminalEnter[];
extern const char kTerminalLeave[];

class TerminalFrontend;

// Starts the terminal front end on the process's standard input and output. Returns null when
// either is not a terminal, the terminal cannot be put in raw mode, or a front end is already
// active.
std::unique_ptr<TerminalFrontend> StartTerminalFrontend(Machine& machine);
// Whether a terminal front end is active in this process.
bool TerminalFrontendActive();

class TerminalFrontend {
 public:
  ~TerminalFrontend();
  TerminalFrontend(const TerminalFrontend&) = delete;
  TerminalFrontend& operator=(const TerminalFrontend&) = delete;

  // Reads and delivers pending terminal input and draws the screen if it changed; done at the
  // machine's service points (input at most every millisecond, frames at most every 20 ms), and
  // at once when called here.
  void Poll();
  void Refresh();

 private:
  friend std::unique_ptr<TerminalFrontend> StartTerminalFrontend(Machine& machine);
  explicit TerminalFrontend(Machine& machine);
  static void PollHook(void* context);
  void ReadInput(uint64_t now_ms);
  void Deliver(const TermInput& input);
  void WriteOut(const std::string& bytes);

  Machine& machine_;
  KeyFeed keys_;
  TermKeyDecoder decoder_;
  TerminalView view_;
  uint16_t term_columns_ = 0;
  uint16_t term_rows_ = 0;
  uint64_t last_input_ms_ = 0;
  uint64_t last_byte_ms_ = 0;
  uint64_t last_frame_ms_ = 0;
  TextScreen screen_;
  std::string frame_;
  // What the mouse driver was last told.
  bool mouse_known_ = false;
  uint16_t mouse_column_ = 0;
  uint16_t mouse_row_ = 0;
  uint8_t mouse_buttons_ = 0;
};

}  // namespace machine
