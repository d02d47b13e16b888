/*
 * Snapshots the guest's text display: mode, page and cursor come from the BIOS data area, then
 * cells are copied from text memory; graphics modes return early with no cells.
 */
#include "machine/textscreen.h"

#include "machine/arena.h"
#include "machine/bda.h"
#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint32_t kTextWindow = 0x8000;  // bytes of text memory at either address

bool IsGraphicsMode(uint8_t mode) {
  return (mode >= 4 && mode <= 6) || (mode >= 0x0D && mode <= 0x13);
}

}  // namespace

void ReadTextScreen(const Arena& arena, TextScreen* screen) {
  const uint8_t mode = arena.Read8(kBdaVideoMode);
  screen->mode = mode;
  screen->cells.clear();
  screen->mono = mode == 7;
  screen->blink = (arena.Read8(kBdaModeControl) & kModeControlBlink) != 0;
  // The mask keeps the index within eight two-byte cursor entries: page 2 has its column at +4,
  // its row at +5.
  screen->page = arena.Read8(kBdaActivePage) & 7;
  screen->cursor_column = arena.Read8(kBdaCursorPos + screen->page * 2u);
  screen->cursor_row = arena.Read8(kBdaCursorPos + screen->page * 2u + 1);
  const uint8_t start_line = arena.Read8(kBdaCursorStart);
  screen->cursor_start = start_line & 0x1F;
  screen->cursor_end = arena.Read8(kBdaCursorEnd) & 0x1F;
  screen->cursor_hidden = (start_line & kCursorStartHidden) != 0;
  screen->cursor_visible = false;
  if (IsGraphicsMode(mode)) {
    screen->columns = screen->rows = 0;
    return;
  }
  uint32_t columns = arena.Read16(kBdaVideoColumns);
  // The field holds the last row's index, so 24 means 25 rows.
  uint32_t rows = arena.Read8(kBdaVideoRows) + 1u;
  // Zero must not remain, as the row fit below divides by this.
  if (columns == 0) columns = 80;
  if (columns > 255) columns = 255;
  if (arena.Read8(kBdaVideoRows) == 0) rows = 25;  // an adapter without the rows field
  uint32_t offset = arena.Read16(kBdaPageStart);
  if (offset >= kTextWindow) offset = 0;
  // What does not fit in text memory is not shown.
  const uint32_t fit_rows = (kTextWindow - offset) / (columns * 2);
  // At 80 columns and offset 7000h, 4096 / 160 leaves 25 rows; at 7F80h none fits.
  if (rows > fit_rows) rows = fit_rows;
  screen->columns = static_cast<uint16_t>(columns);
  screen->rows = static_cast<uint16_t>(rows);
  const uint32_t base = (screen->mono ? kTextMemoryMono : kTextMemoryColour) + offset;
  screen->cells.resize(columns * rows);
  for (uint32_t i = 0; i < columns * rows; ++i) screen->cells[i] = arena.Read16(base + i * 2);
  // Tested against the clipped size, so a cursor on a cut-off row is not visible.
  screen->cursor_visible =
      !screen->cursor_hidden && screen->cursor_column < columns && screen->cursor_row < rows;
}

}  // namespace machine
