#include "machine/screendump.h"

#include <cstdio>

#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace machine {

void CaptureScreen(Machine& machine, ScreenCapture* screen) {
  const Video& v = machine.video();
  const Arena& a = machine.arena();
  ScreenCapture s;
  s.mode = v.mode();
  s.vesa_mode = v.vesa_mode();
  s.columns = v.columns();
  s.rows = v.rows();
  s.page = a.Read8(kBdaActivePage) & 7;
  s.cursor_column = a.Read8(kBdaCursorPos + s.page * 2u);
  s.cursor_row = a.Read8(kBdaCursorPos + s.page * 2u + 1);
  const uint8_t start = a.Read8(kBdaCursorStart), end = a.Read8(kBdaCursorEnd);
  s.cursor_start = start & 0x1F;
  s.cursor_end = end & 0x1F;
  s.cursor_visible = (start & kCursorStartHidden) == 0;
  s.blink = v.blink();
  // The page starts where the BIOS data area says; cells beyond the text memory read as blanks.
  const uint32_t page_start = a.Read16(kBdaPageStart);
  const uint32_t count = uint32_t{s.columns} * s.rows * 2;
  s.cells.resize(count);
  for (uint32_t i = 0; i < count; i += 2) {
    uint32_t at = page_start + i;
    bool inside = at + 1 < v.text_size();
    s.cells[i] = inside ? a.Read8(v.text_base() + at) : ' ';
    s.cells[i + 1] = inside ? a.Read8(v.text_base() + at + 1) : 0x07;
  }
  *screen = std::move(s);
}

std::string FormatScreenCapture(const ScreenCapture& s) {
  char head[160];
  char vesa[16] = "";
  if (s.vesa_mode != 0) std::snprintf(vesa, sizeof vesa, " vesa %04X", s.vesa_mode);
  std::snprintf(head, sizeof head, "mode %02X%s %ux%u page %u cursor %u,%u shape %u-%u %s %s\n",
                s.mode, vesa, s.columns, s.rows, s.page, s.cursor_row, s.cursor_column,
                s.cursor_start, s.cursor_end, s.cursor_visible ? "visible" : "hidden",
                s.blink ? "blink" : "intensity");
  std::string out = head;
  for (uint32_t row = 0; row < s.rows; ++row) {
    const uint8_t* cells = s.cells.data() + uint32_t{row} * s.columns * 2;
    uint32_t used = s.columns;
    while (used > 0 && kCp437Unicode[cells[(used - 1) * 2]] == 0x20) --used;
    for (uint32_t c = 0; c < used; ++c) AppendCp437Utf8(&out, cells[c * 2]);
    out += '\n';
  }
  out += "attributes\n";
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t row = 0; row < s.rows; ++row) {
    const uint8_t* cells = s.cells.data() + uint32_t{row} * s.columns * 2;
    for (uint32_t c = 0; c < s.columns; ++c) {
      out += kHex[cells[c * 2 + 1] >> 4];
      out += kHex[cells[c * 2 + 1] & 15];
    }
    out += '\n';
  }
  return out;
}

std::string DumpTextScreen(Machine& machine) {
  ScreenCapture s;
  CaptureScreen(machine, &s);
  return FormatScreenCapture(s);
}

}  // namespace machine
