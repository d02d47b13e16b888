// The text screen as the monitor shows it, read from the video adapter and the BIOS data area,
// and its headless dump: how tests and a headless run look at the screen.
//
// The dump is text. Its first line holds the mode, the geometry, the active page, the cursor
// and whether bit 7 of an attribute blinks:
//   mode 03 80x25 page 0 cursor 24,0 shape 6-7 visible blink
// (an extended mode adds its VESA number: "mode 55 vesa 0109 132x25 ..."; the cursor is row,column;
// "hidden" for a hidden cursor, "intensity" when bit 7 selects bright backgrounds). One line per
// row follows with the characters in UTF-8 (code page 437) and trailing blanks dropped, then a
// line "attributes" and one line per row with two upper-case hex digits per cell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

class Machine;

struct ScreenCapture {
  uint8_t mode = 0;
  uint16_t vesa_mode = 0;
  uint16_t columns = 0, rows = 0;
  uint8_t page = 0;
  uint8_t cursor_row = 0, cursor_column = 0;
  uint8_t cursor_start = 0, cursor_end = 0;  // scan lines
  bool cursor_visible = true;
  bool blink = true;
  // columns x rows character and attribute pairs of the active page.
  std::vector<uint8_t> cells;
};

// The active page of the current text mode.
void CaptureScreen(Machine& machine, ScreenCapture* screen);

std::string FormatScreenCapture(const ScreenCapture& screen);

// FormatScreenCapture of the machine's screen now.
std::string DumpTextScreen(Machine& machine);

}  // namespace machine
