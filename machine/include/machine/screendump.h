// The headless dump of the text screen (as machine/textscreen.h reads it): how tests and a
// headless run look at the screen.
//
// The dump is text. Its first line holds the mode, the geometry, the active page, the cursor
// and whether bit 7 of an attribute blinks:
//   mode 03 80x25 page 0 cursor 24,0 shape 6-7 visible blink
// (an extended mode adds its VESA number, which the adapter holds: "mode 55 vesa 0109 132x25 ...";
// the cursor is row,column; "hidden" for a cursor its shape hides, "intensity" when bit 7 selects
// bright backgrounds). One line per row follows with the characters in UTF-8 (code page 437) and
// trailing blanks dropped, then a line "attributes" and one line per row with two upper-case hex
// digits per cell.
#pragma once

#include <string>

namespace machine {

class Machine;

// The dump of the machine's screen now.
std::string DumpTextScreen(Machine& machine);

}  // namespace machine
