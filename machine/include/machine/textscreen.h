// The PC's text screen as the BIOS keeps it: the one reader of the screen for the terminal front
// end, the headless dump and the program's last screen.
//
// The screen is read from the BIOS data area and text memory only, as a program of the PC would
// read it: the mode (0040:0049), the columns (0040:004A), the rows less one (0040:0084), the page
// offset (0040:004E), the active page (0040:0062) and its cursor position (0040:0050), the
// cursor shape (0040:0060) and the blink/intensity bit of the mode-select value (bit 5 of
// 0040:0065). Text memory is at B000:0000 in mode 7 and at B800:0000 otherwise; a graphics mode
// has no text screen. Nothing the fields say is trusted: no columns reads as 80, no rows (an
// adapter without the rows field) as 25, a page offset beyond the 32 KB text window as 0, and
// the rows that do not fit in text memory from the page offset are left out.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

class Arena;

struct TextScreen {
  uint8_t mode = 0;      // the BIOS data area's mode byte
  uint16_t columns = 0;  // 0 with rows 0: nothing to show (a graphics mode)
  uint16_t rows = 0;
  uint8_t page = 0;             // the active page, 0 to 7
  std::vector<uint16_t> cells;  // row by row: character in the low byte, attribute in the high
  bool mono = false;            // monochrome attributes (mode 7)
  bool blink = false;           // attribute bit 7 blinks (else it brightens the background)
  // The cursor of the active page, where the BIOS keeps it, and its shape's scan lines.
  uint16_t cursor_column = 0;
  uint16_t cursor_row = 0;
  uint8_t cursor_start = 0, cursor_end = 0;  // 0 to 31
  bool cursor_hidden = false;                // the shape hides it (bit 5 of the start line)
  bool cursor_visible = false;               // not hidden, and on the screen
};

// Reads the active text screen.
void ReadTextScreen(const Arena& arena, TextScreen* screen);

}  // namespace machine
