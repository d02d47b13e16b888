#include "machine/console.h"

#include <cstring>

#include "machine/arena.h"
#include "machine/machine.h"
#include "machine/pic.h"

namespace machine {
namespace {
constexpr size_t kMirrorKeep = 1 << 16;  // the tail of the mirrored text kept for inspection
}  // namespace

Console::Console(Arena& arena, Pic& pic, std::FILE* mirror)
    : arena_(arena), pic_(pic), mirror_(mirror) {}

void Console::PutChar(uint8_t c) {
  if (pic_.GetVector(0x10).proc != nullptr) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x0E00 | c);
    r.bx = static_cast<uint16_t>(arena_.Read8(kBdaActivePage) << 8);
    pic_.Int(0x10, r);
  } else {
    Teletype(c);
  }
  Mirror(c);
}

void Console::Write(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) PutChar(static_cast<uint8_t>(*p));
}

void Console::Teletype(uint8_t c) {
  uint16_t columns = arena_.Read16(kBdaVideoColumns);
  uint16_t rows = static_cast<uint16_t>(arena_.Read8(kBdaVideoRows) + 1);
  if (columns == 0 || columns > 132) columns = 80;
  if (rows < 2 || rows > 60) rows = 25;
  uint8_t page = arena_.Read8(kBdaActivePage) & 7;
  uint32_t cursor_at = kBdaCursorPos + page * 2u;
  uint8_t col = arena_.Read8(cursor_at);
  uint8_t row = arena_.Read8(cursor_at + 1);
  if (col >= columns) col = static_cast<uint8_t>(columns - 1);
  if (row >= rows) row = static_cast<uint8_t>(rows - 1);
  uint32_t page_base = kTextMemoryColour + page * uint32_t{arena_.Read16(kBdaPageSize)};
  switch (c) {
    case 7:  // the bell sounds on the speaker; the screen does not change
      break;
    case 8:
      if (col > 0) --col;
      break;
    case 10:
      ++row;
      break;
    case 13:
      col = 0;
      break;
    default: {
      arena_.Write8(page_base + (uint32_t{row} * columns + col) * 2, c);
      if (++col >= columns) {
        col = 0;
        ++row;
      }
      break;
    }
  }
  if (row >= rows) {
    // Scroll the page up by one line; the new line takes the attribute of the cell the cursor
    // leaves, as the BIOS does.
    uint32_t line = columns * 2u;
    uint8_t* base = arena_.At(page_base, line * rows);
    if (base != nullptr) {
      uint8_t attribute = base[(uint32_t{rows - 1u} * columns) * 2 + 1];
      std::memmove(base, base + line, line * (rows - 1u));
      for (uint32_t i = 0; i < columns; ++i) {
        base[line * (rows - 1u) + i * 2] = ' ';
        base[line * (rows - 1u) + i * 2 + 1] = attribute;
      }
    }
    row = static_cast<uint8_t>(rows - 1);
  }
  arena_.Write8(cursor_at, col);
  arena_.Write8(cursor_at + 1, row);
}

// Only printable text reaches the host's output: CR LF becomes a line end, other control
// characters are dropped and characters above 127 show as '?'.
void Console::Mirror(uint8_t c) {
  char out = 0;
  if (c == '\n') {
    out = '\n';
  } else if (c == '\r') {
    last_cr_ = true;
    return;
  } else if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
    out = static_cast<char>(c);
  } else if (c >= 0x80) {
    out = '?';
  }
  if (last_cr_ && c != '\n' && out != 0) {
    // A CR alone returns to the line start; on a stream it starts a new line.
    mirrored_ += '\n';
    if (mirror_ != nullptr) std::fputc('\n', mirror_);
  }
  last_cr_ = false;
  if (out == 0) return;
  if (mirrored_.size() >= kMirrorKeep * 2) mirrored_.erase(0, mirrored_.size() - kMirrorKeep);
  mirrored_ += out;
  if (mirror_ != nullptr) {
    std::fputc(out, mirror_);
    if (out == '\n') std::fflush(mirror_);
  }
}

}  // namespace machine
