/*
 * Renders the machine's text screen as plain text: a header line with the mode, geometry and
 * cursor, the characters as UTF-8 rows, then two hex digits of attribute for each cell. The screen
 * is read once, and both sections are built from that reading.
 */
#include "machine/screendump.h"

#include <cstdio>

#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/textscreen.h"
#include "machine/video.h"

namespace machine {

std::string DumpTextScreen(Machine& machine) {
  TextScreen s;
  ReadTextScreen(machine.arena(), &s);
  const uint16_t vesa_mode = machine.video().vesa_mode();
  char head[160];
  char vesa[16] = "";
  if (vesa_mode != 0) std::snprintf(vesa, sizeof vesa, " vesa %04X", vesa_mode);
  std::snprintf(head, sizeof head, "mode %02X%s %ux%u page %u cursor %u,%u shape %u-%u %s %s\n",
                s.mode, vesa, s.columns, s.rows, s.page, s.cursor_row, s.cursor_column,
                s.cursor_start, s.cursor_end, s.cursor_hidden ? "hidden" : "visible",
                s.blink ? "blink" : "intensity");
  std::string out = head;
  for (uint32_t row = 0; row < s.rows; ++row) {
    const uint16_t* cells = s.cells.data() + row * s.columns;
    // Trailing blanks are cut whatever their colour; an entirely blank row still gives its
    // newline, so rows keep their places.
    uint32_t used = s.columns;
    while (used > 0 && kCp437Unicode[cells[used - 1] & 0xFF] == 0x20) --used;
    for (uint32_t c = 0; c < used; ++c) AppendCp437Utf8(&out, static_cast<uint8_t>(cells[c]));
    out += '\n';
  }
  out += "attributes\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t row = 0; row < s.rows; ++row) {
    const uint16_t* cells = s.cells.data() + row * s.columns;
    for (uint32_t c = 0; c < s.columns; ++c) {
      // The high byte is the attribute: a cell of 0x1F41 gives 1F.
      out += kHex[cells[c] >> 12];
      out += kHex[(cells[c] >> 8) & 15];
    }
    out += '\n';
  }
  return out;
}

}  // namespace machine
