// Text-mode screen commands, the client's table of text modes with the probe that decides which
// of them it offers, mode setting, the cursor shape and the speaker. Every drawing goes through
// VNTVIDEO; every count from the server is clamped to the screen first.
#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "engine/vntmouse.h"
#include "engine/vntvideo.h"
#include "machine/bda.h"
#include "machine/machine.h"
#include "wdint.h"

namespace {

// Each entry's position equals its row id and is the index WdSetTextMode takes. Entries 0 to 3 are
// offered whatever the probe finds. Entries 4 to 7 stand for VESA modes 0x108 to 0x10B and get
// their real geometry from ProbeVesa, while a recognised chipset overwrites entries from
// kWdChipsetFirst on.
const WdTextMode kDefaultModes[kWdTextModeCount] = {
    {{0, 40, 25, 640, 200, 8, 16}, 1},  {{1, 80, 25, 640, 200, 8, 8}, 3},
    {{2, 80, 43, 640, 344, 8, 8}, 3},   {{3, 80, 50, 640, 400, 8, 8}, 3},
    {{4, 80, 60, 720, 480, 9, 8}, 0},   {{5, 132, 25, 1188, 400, 9, 16}, 0},
    {{6, 132, 43, 1188, 350, 9, 8}, 0}, {{7, 132, 50, 1188, 400, 9, 8}, 0},
    {{8, 132, 60, 1188, 480, 9, 8}, 0},
};

// A video adapter recognised by text at a fixed offset in its ROM, with the modes it adds to the
// table. Only the first `count` rows are read; the zero rows merely fill the array.
struct Chipset {
  const char* signature;
  uint16_t offset;
  uint16_t count;
  WdTextMode rows[4];
};
// Searched in order, and the first signature that matches ends the search. In each used row the
// pixel sizes are those later given to the mouse, and the last number is the mode passed to INT
// 10h.
const Chipset kChipsets[] = {
    {"AHEAD",
     0x25,
     3,
     {{{0x104, 132, 25, 1056, 350, 8, 14}, 0x23},
      {{0x105, 132, 28, 1056, 364, 8, 13}, 0x24},
      {{0x106, 132, 44, 1056, 352, 8, 8}, 0x22},
      {}}},
    {"PARADISE",
     0x2D,
     4,
     {{{0x104, 100, 37, 800, 600, 8, 16}, 0x47},
      {{0x105, 132, 25, 640, 200, 8, 8}, 0x41},
      {{0x106, 132, 25, 1056, 400, 8, 16}, 0x55},
      {{0x107, 132, 43, 1056, 387, 8, 9}, 0x54}}},
    {"Orchid",
     0x9F,
     4,
     {{{0x104, 100, 40, 800, 640, 8, 16}, 0x2A},
      {{0x105, 132, 25, 1056, 350, 8, 14}, 0x23},
      {{0x106, 132, 28, 1056, 364, 8, 13}, 0x24},
      {{0x107, 132, 44, 1056, 352, 8, 8}, 0x22}}},
    {"ATI VGA",
     0xC0,
     2,
     {{{0x104, 132, 25, 1056, 350, 8, 14}, 0x23},
      {{0x105, 132, 44, 1056, 352, 8, 8}, 0x33},
      {},
      {}}},
};
// Linear address of segment C000h, where a PC's video BIOS sits; the chipset offsets count from
// here.
constexpr uint32_t kVideoRom = 0xC0000;
// Bounds the stack copy of the mode list, so a list without its FFFFh terminator still ends the
// loop.
constexpr uint16_t kMaxVesaList = 256;
constexpr uint16_t kBeepMaxMs = 5000;

// Compares the bytes without the terminating NUL, so the text may be followed by anything in the
// ROM. A range the arena can't supply counts as no match.
bool RomHas(const char* text, uint32_t offset) {
  machine::Arena& arena = machine::Machine::Current().arena();
  size_t n = std::strlen(text);
  const uint8_t* rom = arena.At(kVideoRom + offset, static_cast<uint32_t>(n));
  return rom != nullptr && std::memcmp(rom, text, n) == 0;
}

// Rows past the capacity are dropped silently, so `count` never exceeds the array that WdModeList
// copies from.
void AddRow(WdModeProbe* probe, const WdVideoModeRow& row) {
  if (probe->count < kWdMaxVideoModeRows) probe->rows[probe->count++] = row;
}

// The VESA BIOS path: true when the BIOS answered 4F00h.
bool ProbeVesa(WdInstance* wd, WdModeProbe* probe) {
  machine::Machine& m = machine::Machine::Current();
  // The BIOS writes its answer through a real-mode far pointer, so the block has to be arena
  // memory that FarOf can express as segment and offset; a local array would not do. One block
  // serves every call here and is freed on each way out.
  auto* block = static_cast<uint8_t*>(wd->clib->ClibMalloc(512));
  // Without memory the result is the same as for a BIOS without VESA, and the caller goes on to
  // the chipset signatures.
  if (block == nullptr) return false;
  std::memset(block, 0, 512);
  machine::FarPtr far = m.arena().FarOf(block);
  machine::Regs r;
  r.ax = 0x4F00;
  r.es = far.seg;
  r.di = far.off;
  m.Int(0x10, r);
  // AL = 4Fh means the function exists and AH = 0 that it succeeded; anything else is taken as no
  // VESA BIOS.
  if (r.ax != 0x004F) {
    wd->clib->ClibFree(block);
    return false;
  }
  // A copy of the BIOS's mode list (the BIOS's own memory is not written).
  uint16_t list[kMaxVesaList];
  uint16_t count = 0;
  // Bytes 14 to 17 of the answer hold the far pointer to the mode list, offset first and segment
  // second. C000h:1234h, for example, is linear C1234h.
  machine::FarPtr list_at{WdGetU16(block + 16), WdGetU16(block + 14)};
  uint32_t linear = machine::Linear(list_at);
  // The list is copied out before the block is used again below, because a BIOS may keep the list
  // inside the very block it filled in.
  while (count < kMaxVesaList) {
    const uint8_t* entry = m.arena().At(linear + 2u * count, 2);
    if (entry == nullptr) break;
    uint16_t mode = WdGetU16(entry);
    if (mode == 0xFFFF) break;
    list[count++] = mode;
  }
  WdState* st = wd->state;
  for (uint16_t i = 0; i < count; ++i) {
    // Only the four VESA text modes that have a place in the table matter; all other modes in the
    // list are passed over.
    if (list[i] < 0x108 || list[i] > 0x10B) continue;
    std::memset(block, 0, 256);
    // INT 10h returned its results in these registers, so they are cleared before each new call.
    r = machine::Regs{};
    r.ax = 0x4F01;
    r.cx = list[i];
    r.es = far.seg;
    r.di = far.off;
    m.Int(0x10, r);
    // Bit 4 of the mode attributes marks a graphics mode. A mode that fails or is graphics has its
    // list entry set to 0, which the collecting loop below can't match, and its table entry keeps
    // the default geometry.
    if (r.ax != 0x004F || (WdGetU16(block) & 0x0010) != 0) {
      list[i] = 0;
      continue;
    }
    // Mode 0x10A, for example, lands in entry 6. Only the geometry is replaced; the id and
    // bios_mode stay as they were.
    WdVideoModeRow& row = st->text_modes[4 + (list[i] - 0x108)].row;
    // For a text mode VESA gives the resolution in characters, not pixels, so the pixel sizes are
    // worked out from the cell: 132 columns of 8 pixels make 1056.
    row.columns = WdGetU16(block + 18);
    row.rows = WdGetU16(block + 20);
    row.char_width = block[22];
    row.char_height = block[23];
    row.horizontal_pixels = static_cast<uint16_t>(row.char_width * row.columns);
    row.vertical_pixels = static_cast<uint16_t>(row.char_height * row.rows);
  }
  wd->clib->ClibFree(block);
  // Adds the accepted modes in ascending order, whatever order the BIOS listed them in.
  for (uint16_t mode = 0x108; mode <= 0x10B; ++mode) {
    for (uint16_t i = 0; i < count; ++i) {
      if (list[i] == mode) AddRow(probe, st->text_modes[4 + (mode - 0x108)].row);
    }
  }
  // True even if no text mode was accepted: a BIOS that speaks VESA is not searched for chipset
  // signatures.
  return true;
}

// Runs only when ProbeVesa returned false. The matching chipset's rows go both into the mode
// table, where WdSetTextMode finds them by index, and into the probe result sent to callers.
void ProbeChipset(WdInstance* wd, WdModeProbe* probe) {
  WdState* st = wd->state;
  for (const Chipset& chip : kChipsets) {
    if (!RomHas(chip.signature, chip.offset)) continue;
    for (uint16_t i = 0; i < chip.count; ++i) {
      st->text_modes[kWdChipsetFirst + i] = chip.rows[i];
      AddRow(probe, chip.rows[i].row);
    }
    // This variant of the chipset needs another BIOS number for entry 6. The change comes after
    // the rows are copied, so the copy can't undo it, and the row already added to the probe has
    // no BIOS number to correct.
    if (std::strcmp(chip.signature, "AHEAD") == 0 && RomHas("EAGLE-II", 0xAE) &&
        RomHas("2", 0xC1)) {
      st->text_modes[6].bios_mode = 0x2F;
    }
    return;
  }
}

struct Screen {
  uint16_t columns;
  uint16_t rows;
  uint16_t vertical_resolution;
};

// Asks VNTVIDEO for the current mode's geometry and keeps it.
bool AskScreen(WdInstance* wd) {
  VideoModeInfo info{};
  info.size = kVideoModeInfoSize;
  if (wd->video->VideoGetMode(&info) != STATUS_SUCCESS) return false;
  // Later code subtracts 1 from these sizes and divides by the columns, so a zero is refused here
  // and the kept values are left alone.
  if (info.columns == 0 || info.rows == 0) return false;
  wd->screen_columns = info.columns;
  wd->screen_rows = info.rows;
  wd->screen_vertical_resolution = info.vertical_resolution;
  wd->screen_known = true;
  return true;
}

// The current mode's geometry: asked of VNTVIDEO once after each mode change, then kept for as
// long as the screen is WSDRV's (the display driver may change the mode while it has it).
inline bool GetScreen(WdInstance* wd, Screen* screen) {
  // AskScreen runs only when nothing is kept or the display driver has the screen; otherwise the
  // kept values are used without a call to VNTVIDEO.
  if ((!wd->screen_known || (wd->state->flags0 & kWs0DisplayActive) != 0) && !AskScreen(wd)) {
    return false;
  }
  screen->columns = wd->screen_columns;
  screen->rows = wd->screen_rows;
  screen->vertical_resolution = wd->screen_vertical_resolution;
  return true;
}

// The number of cells from (row, column) to the end of the screen (the position itself taken
// as VNTVIDEO takes it: a row or column beyond the screen is its last).
uint32_t CellsLeft(const Screen& s, uint16_t row, uint16_t column) {
  // Needs a screen of at least one row and column. On 80 x 25, row 24 and column 70 leave 2000 -
  // 1990 = 10 cells; row 30 and column 0 are taken as row 24 and leave 80.
  uint32_t r = row < s.rows ? row : s.rows - 1u;
  uint32_t c = column < s.columns ? column : s.columns - 1u;
  return uint32_t{s.columns} * s.rows - (r * s.columns + c);
}

// The smaller value is narrowed to 16 bits, so at least one of the two has to fit in them.
uint16_t Clamp(uint32_t count, uint32_t limit) {
  return static_cast<uint16_t>(count < limit ? count : limit);
}

// Writes with the attribute kept by WDCMD_SET_ATTRIBUTE, then moves the cursor past the text.
// Nothing is drawn or moved if the geometry can't be had.
void TextAtCursor(WdInstance* wd, const uint8_t* text, uint16_t length) {
  Screen s{};
  if (!GetScreen(wd, &s)) return;
  uint16_t row = 0, column = 0;
  wd->video->VideoGetCursorPos(&row, &column);
  uint16_t n = Clamp(length, CellsLeft(s, row, column));
  uint8_t attribute = wd->state->text_attribute;
  // An empty string may come with a null pointer, which is not handed to VNTVIDEO.
  if (n > 0) {
    wd->video->VideoWriteCharStrAttr(reinterpret_cast<const char*>(text), n, row, column,
                                     &attribute);
  }
  // The new position is row x columns + column + length, at most the last cell. A string that
  // ends inside its row leaves the cursor on that row, without the division.
  const uint32_t end_column = uint32_t{column} + length;
  // On 80 columns, 5 characters at column 10 end at column 15 and take this path. A string that
  // exactly fills the row does not, since its end is column 0 of the next row.
  if (row < s.rows && end_column < s.columns) {
    wd->video->VideoSetCursorPos(row, static_cast<uint16_t>(end_column));
    return;
  }
  // On 80 x 25, 20 characters at row 2, column 70 give position 160 + 90 = 250, which is row 3,
  // column 10. The same string at row 24 gives 2010, cut to 1999: row 24, column 79.
  uint32_t cells = uint32_t{s.columns} * s.rows;
  uint32_t position = uint32_t{row} * s.columns + end_column;
  if (position > cells - 1) position = cells - 1;
  wd->video->VideoSetCursorPos(static_cast<uint16_t>(position / s.columns),
                               static_cast<uint16_t>(position % s.columns));
}

// Scrolls the region kept in the state, which the caller has updated first. Directions 0 to 3 are
// up, down, left and right, the order the command codes must follow within each group.
void Scroll(WdInstance* wd, uint8_t direction) {
  const WdScrollRegion& g = wd->state->scroll;
  uint8_t fill[2] = {g.character, g.attribute};
  const VntVideo* v = wd->video;
  switch (direction) {
    case 0:
      v->VideoScrollUp(g.top, g.left, g.bottom, g.right, g.count, fill);
      break;
    case 1:
      v->VideoScrollDown(g.top, g.left, g.bottom, g.right, g.count, fill);
      break;
    case 2:
      v->VideoScrollLeft(g.top, g.left, g.bottom, g.right, g.count, fill);
      break;
    default:
      v->VideoScrollRight(g.top, g.left, g.bottom, g.right, g.count, fill);
      break;
  }
}

void CursorSize(WdInstance* wd, uint8_t percent) {
  if (percent > 100) percent = 100;
  Screen s{};
  VideoModeInfo info{};
  info.size = kVideoModeInfoSize;
  if (wd->video->VideoGetMode(&info) != STATUS_SUCCESS) return;
  s.rows = info.rows;
  uint32_t h = s.rows != 0 ? info.vertical_resolution / s.rows : 0;
  // When the mode information yields no cell height, the cursor's end line in the BIOS data area
  // plus one stands in for it, so `h - 1` below can't wrap.
  if (h == 0) h = 1u + machine::Machine::Current().arena().Read8(machine::kBdaCursorEnd);
  VideoCursorInfo cursor{};
  cursor.start_line = static_cast<uint16_t>(h - h * percent / 100);
  cursor.end_line = static_cast<uint16_t>(h - 1);
  cursor.width = 1;
  cursor.attribute = percent == 0 ? kVideoCursorHidden : 0;
  wd->video->VideoSetCursorType(&cursor);
}

void StartBeep(WdInstance* wd, uint16_t frequency, uint16_t duration) {
  // Ends any tone still sounding before the new one. A frequency of 0 therefore just silences the
  // speaker.
  WdBeepStop(wd);
  if (frequency == 0) return;
  if (duration > kBeepMaxMs) duration = kBeepMaxMs;
  // The tone is started here and stopped by a later poll: the session never waits for it.
  wd->video->VideoBeep(frequency, kVideoBeepSustained);
  // These three fields are what WdBeepPoll checks to end the tone.
  wd->beep_sounding = true;
  wd->beep_start = WdNow();
  wd->beep_duration = duration;
}

}  // namespace

// Restores the defaults over whatever an earlier probe wrote and makes the next WdModeList probe
// again.
void WdTextModesInit(WdInstance* wd) {
  std::memcpy(wd->state->text_modes, kDefaultModes, sizeof kDefaultModes);
  wd->state->probed = false;
  WdScreenChanged(wd);
}

// Has to follow anything that may change the mode; the next GetScreen then asks VNTVIDEO anew.
void WdScreenChanged(WdInstance* wd) {
  wd->screen_known = false;
}

// The first call probes the adapter and keeps the result; later calls only copy it. A caller can
// pass null rows with no room to learn the count, then call again with a large enough array. The
// count is also set when the buffer is too small.
Status WdModeList(WdInstance* wd, WdVideoModeRow* rows, uint16_t room, uint16_t* count) {
  WdState* st = wd->state;
  WdModeProbe* probe = &st->probe;
  if (!st->probed) {
    *probe = WdModeProbe{};
    for (uint16_t i = 0; i < 4; ++i) AddRow(probe, st->text_modes[i].row);
    // The chipset signatures are tried only if VESA gave no answer, so the two never write to the
    // table in the same probe.
    if (!ProbeVesa(wd, probe)) ProbeChipset(wd, probe);
    st->probed = true;
  }
  *count = probe->count;
  if (rows == nullptr && room == 0) return STATUS_SUCCESS;
  if (room < probe->count || rows == nullptr) return ERR_BUFFER_TOO_SMALL;
  std::memcpy(rows, probe->rows, sizeof(WdVideoModeRow) * probe->count);
  return STATUS_SUCCESS;
}

void WdSetTextMode(WdInstance* wd, uint16_t index) {
  if (index >= kWdTextModeCount) return;
  WdState* st = wd->state;
  // Remembered so that WdTakeScreenBack can return to this mode after graphics.
  st->text_mode_index = index;
  // The pointer is left hidden and its flag cleared; a caller that wants it back must save the
  // flag beforehand, as WDCMD_SET_VIDEO_MODE does.
  st->flags1 &= static_cast<uint8_t>(~kWs1PointerVisible);
  wd->mouse->MouseShowPointer(0);
  VideoModeInfo info{};
  info.size = kVideoModeInfoSize;
  // Fills in the current mode's values, so the fields not set below go back to VideoSetMode as
  // they were read.
  wd->video->VideoGetMode(&info);
  const WdTextMode& mode = st->text_modes[index];
  // Modes with this bit are set directly through the BIOS. VideoSetMode is still called
  // afterwards, with kVideoModeRecordOnly in place of the structure size.
  if (mode.row.id & kWdChipsetModeBit) {
    machine::Regs r;
    r.ax = mode.bios_mode;  // AH = 0: set mode
    machine::Machine::Current().Int(0x10, r);
    info.size = kVideoModeRecordOnly;
  } else {
    info.size = kVideoModeInfoSize;
  }
  info.columns = mode.row.columns;
  info.rows = mode.row.rows;
  wd->video->VideoSetMode(&info);
  WdScreenChanged(wd);
  // Follows the mode change because a BIOS mode set reloads the registers that hold the blink
  // setting.
  VideoState blink{};
  blink.size = sizeof(VideoState);
  blink.type = kVideoStateBlink;
  blink.value1 = 1;
  wd->video->VideoSetState(&blink);
  // The mouse extent is in pixels, so the table's pixel sizes have to agree with the mode just
  // set.
  wd->mouse->MouseSetExtent(mode.row.horizontal_pixels, mode.row.vertical_pixels);
}

// The display channel is told to let go before the mode is set, and the flag is cleared so that
// GetScreen can rely on its kept geometry again. The mode is set even if the display driver was
// not active.
void WdTakeScreenBack(WdInstance* wd) {
  WdState* st = wd->state;
  if (st->flags0 & kWs0DisplayActive) {
    WdVdSet(wd, kDisplayChannel, VDINFO_DEACTIVATE, nullptr, 0);
    st->flags0 &= static_cast<uint8_t>(~kWs0DisplayActive);
  }
  WdSetTextMode(wd, st->text_mode_index);
}

// Ends a tone once its time is up, so it has to be called regularly while one sounds.
void WdBeepPoll(WdInstance* wd) {
  if (wd->beep_sounding && UtilTimedOut(wd->beep_start, WdNow(), wd->beep_duration)) {
    WdBeepStop(wd);
  }
}

// Does nothing when no tone is sounding, so it can be called at any time.
void WdBeepStop(WdInstance* wd) {
  if (!wd->beep_sounding) return;
  wd->beep_sounding = false;
  wd->video->VideoBeep(0, 0);
}

namespace {

// Every text command; made part of each command's own handler, where `command` is a constant
// and only its case is left.
[[gnu::always_inline]] inline void TextCommand(WdInstance* wd, uint8_t command,
                                               const uint8_t* payload, uint16_t length) {
  WdState* st = wd->state;
  const VntVideo* v = wd->video;
  // Fixed-length payloads are gathered whole by the parser; an empty payload only reaches
  // commands without data or with a length byte. A byte beyond the payload reads as 0.
  const auto p = [payload, length](uint16_t i) -> uint8_t {
    return payload != nullptr && i < length ? payload[i] : 0;
  };
  switch (command) {
    case WDCMD_CLEAR_SCREEN: {
      // The region runs to the screen's edges without asking for the geometry, and the count of
      // 0xFFFF exceeds any height, so every row is replaced by blanks in the given attribute.
      uint8_t fill[2] = {' ', p(0)};
      v->VideoScrollUp(0, 0, kVideoEdge, kVideoEdge, 0xFFFF, fill);
      break;
    }
    case WDCMD_CLEAR_LINE_END: {
      Screen s{};
      // The payload is row, column, attribute. A column beyond the screen is refused because the
      // subtraction below would wrap; on 80 columns, column 70 clears 10 cells.
      if (!GetScreen(wd, &s) || p(1) >= s.columns) break;
      uint8_t cell[2] = {' ', p(2)};
      v->VideoWriteNCell(cell, static_cast<uint16_t>(s.columns - p(1)), p(0), p(1));
      break;
    }
    case WDCMD_TEXT_STRING_SHORT:
    case WDCMD_TEXT_STRING:
    case WDCMD_TEXT_STRING_LONG:
      TextAtCursor(wd, payload, length);
      break;
    case WDCMD_TEXT_STRING_ATTR:
    case WDCMD_TEXT_STRING_ATTR_LONG: {
      // Position and attribute come with the text, so neither the cursor nor the kept attribute is
      // used or changed.
      WdTextAttr t{};
      if (!WdDecodeTextStringAttr(payload, length, &t)) break;  // shorter than its position
      Screen s{};
      if (!GetScreen(wd, &s)) break;
      uint16_t n = Clamp(t.text_length, CellsLeft(s, t.row, t.column));
      if (n > 0) {
        v->VideoWriteCharStrAttr(reinterpret_cast<const char*>(t.text), n, t.row, t.column,
                                 &t.attribute);
      }
      break;
    }
    case WDCMD_REPEAT_CELL:
    case WDCMD_REPEAT_CELL_LONG: {
      WdRepeatCell rc{};
      // The two forms differ only in their decoder; count, cell and position are then handled
      // alike.
      bool ok = command == WDCMD_REPEAT_CELL ? WdDecodeRepeatCell(payload, length, &rc)
                                             : WdDecodeRepeatCellLong(payload, length, &rc);
      Screen s{};
      if (!ok || !GetScreen(wd, &s)) break;
      uint16_t n = Clamp(rc.count, CellsLeft(s, rc.row, rc.column));
      uint8_t cell[2] = {rc.character, rc.attribute};
      if (n > 0) v->VideoWriteNCell(cell, n, rc.row, rc.column);
      break;
    }
    case WDCMD_BEEP: {
      WdBeep beep{};
      if (!WdDecodeBeep(payload, length, &beep)) break;
      StartBeep(wd, beep.frequency_hz, beep.duration_ms);
      // Set for every beep that decodes, even one whose frequency of 0 makes no sound.
      wd->flags2 |= kWdBeepToReport;
      break;
    }
    case WDCMD_SET_CURSOR_POS:
      v->VideoSetCursorPos(p(0), p(1));
      break;
    case WDCMD_SET_CURSOR_ROW: {
      uint16_t row = 0, column = 0;
      // Read first so that the coordinate the command doesn't carry stays as it is.
      v->VideoGetCursorPos(&row, &column);
      v->VideoSetCursorPos(p(0), column);
      break;
    }
    case WDCMD_SET_CURSOR_COLUMN: {
      uint16_t row = 0, column = 0;
      v->VideoGetCursorPos(&row, &column);
      v->VideoSetCursorPos(row, p(0));
      break;
    }
    case WDCMD_CURSOR_SIZE:
      CursorSize(wd, p(0));
      break;
    case WDCMD_SCROLL_SCREEN_UP: {
      uint8_t fill[2] = {' ', p(0)};
      v->VideoScrollUp(0, 0, kVideoEdge, kVideoEdge, 1, fill);
      break;
    }
    case WDCMD_SCROLL_UP_RECT:
    case WDCMD_SCROLL_DOWN_RECT:
    case WDCMD_SCROLL_LEFT_RECT:
    case WDCMD_SCROLL_RIGHT_RECT: {
      WdScrollRect rect{};
      if (!WdDecodeScrollRect(payload, length, &rect)) break;
      // The whole region is kept, because the scroll commands without a rectangle use it again.
      st->scroll = WdScrollRegion{rect.top,       rect.left,      rect.bottom, rect.right,
                                  rect.character, rect.attribute, rect.count};
      // The four codes must be consecutive, in the order up, down, left, right, to give Scroll its
      // 0 to 3.
      Scroll(wd, static_cast<uint8_t>(command - WDCMD_SCROLL_UP_RECT));
      break;
    }
    case WDCMD_SCROLL_UP:
    case WDCMD_SCROLL_DOWN:
    case WDCMD_SCROLL_LEFT:
    case WDCMD_SCROLL_RIGHT:
      // Only the count is replaced; edges and fill are those of the last rectangle command.
      st->scroll.count = 1;
      Scroll(wd, static_cast<uint8_t>(command - WDCMD_SCROLL_UP));
      break;
    case WDCMD_SCROLL_UP_COUNT:
    case WDCMD_SCROLL_DOWN_COUNT:
    case WDCMD_SCROLL_LEFT_COUNT:
    case WDCMD_SCROLL_RIGHT_COUNT:
      st->scroll.count = p(0);
      Scroll(wd, static_cast<uint8_t>(command - WDCMD_SCROLL_UP_COUNT));
      break;
    case WDCMD_SET_ATTRIBUTE:
      st->text_attribute = p(0);
      break;
    case WDCMD_SET_VIDEO_MODE: {
      // A missing payload is tested separately, since p(0) would read as 0 and select mode 0.
      if (payload == nullptr || p(0) >= kWdTextModeCount) break;  // no such mode
      // Read before WdSetTextMode, which clears the flag and hides the pointer.
      bool visible = (st->flags1 & kWs1PointerVisible) != 0;
      WdSetTextMode(wd, p(0));
      if (visible) {
        st->flags1 |= kWs1PointerVisible;
        wd->mouse->MouseShowPointer(1);
      }
      break;
    }
    case WDCMD_GRAPHICS_MODE:
      // While this flag is set, GetScreen asks for the geometry every time, since the display
      // driver may change the mode. WDCMD_TEXT_MODE clears it.
      st->flags0 |= kWs0DisplayActive;
      WdScreenChanged(wd);
      UtilDelayMs(100);
      WdVdSet(wd, kDisplayChannel, VDINFO_ACTIVATE, nullptr, 0);
      break;
    case WDCMD_TEXT_MODE:
      WdTakeScreenBack(wd);
      break;
    default:
      break;
  }
}

}  // namespace

// The code is a template argument, so each handler has the signature the table needs and carries
// only its own case.
template <uint8_t kCode>
void WdHandleTextCommand(WdInstance* wd, const uint8_t* payload, uint16_t length) {
  TextCommand(wd, kCode, payload, length);
}

// The handlers the receive command table names.
template void WdHandleTextCommand<WDCMD_CLEAR_SCREEN>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_CLEAR_LINE_END>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_STRING_SHORT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_STRING>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_STRING_LONG>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_STRING_ATTR>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_STRING_ATTR_LONG>(WdInstance*, const uint8_t*,
                                                               uint16_t);
template void WdHandleTextCommand<WDCMD_REPEAT_CELL>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_REPEAT_CELL_LONG>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_BEEP>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SET_CURSOR_POS>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SET_CURSOR_ROW>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SET_CURSOR_COLUMN>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_CURSOR_SIZE>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_SCREEN_UP>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_UP_RECT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_DOWN_RECT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_LEFT_RECT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_RIGHT_RECT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_UP>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_DOWN>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_LEFT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_RIGHT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_UP_COUNT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_DOWN_COUNT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_LEFT_COUNT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SCROLL_RIGHT_COUNT>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_GRAPHICS_MODE>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_TEXT_MODE>(WdInstance*, const uint8_t*, uint16_t);
template void WdHandleTextCommand<WDCMD_SET_ATTRIBUTE>(WdInstance*, const uint8_t*, uint16_t);
// The template's body is in this source file, so a new command needs an instantiation here as well
// as its case in TextCommand; without it, other sources would fail to link.
template void WdHandleTextCommand<WDCMD_SET_VIDEO_MODE>(WdInstance*, const uint8_t*, uint16_t);
