// The screen record, text-mode set-up, cursor and pointer bookkeeping, clipped cell output and
// save-under.
#include <cstring>

#include "engine/vntclib.h"
#include "engine/vntmouse.h"
#include "engine/vntvideo.h"
#include "internal.h"

namespace tui {

// Memory comes zeroed, which callers count on for null pointers and cleared flags. ClibMalloc
// takes a 16-bit size, so requests above 0xFFF0 bytes are refused rather than cut short; a request
// for 0 bytes also gives null.
void* Alloc(const TuiScreen* screen, uint32_t bytes) {
  if (bytes == 0 || bytes > 0xFFF0) return nullptr;
  void* block = Clib(screen)->ClibMalloc(static_cast<uint16_t>(bytes));
  if (block != nullptr) std::memset(block, 0, bytes);
  return block;
}

void Free(const TuiScreen* screen, void* block) {
  if (block != nullptr) Clib(screen)->ClibFree(block);
}

char* CopyText(const TuiScreen* screen, const char* text) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // The terminator needs one byte more, so the longest text is 0xFFEF characters. The caller owns
  // the copy and gives it back through Free.
  if (length >= 0xFFF0) return nullptr;
  char* copy = static_cast<char*>(Alloc(screen, static_cast<uint32_t>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

TuiRect Intersect(const TuiRect& a, const TuiRect& b) {
  TuiRect r = MakeRect(Max16(a.left, b.left), Max16(a.top, b.top), Min16(a.right, b.right),
                       Min16(a.bottom, b.bottom));
  // Rectangles that do not overlap give all zeros, and cutting that again stays empty, so clips
  // can be chained without a test at each step. {0, 0, 80, 25} with {70, 20, 90, 30} gives {70,
  // 20, 80, 25}.
  if (r.left >= r.right || r.top >= r.bottom) TuiZeroRect(&r);
  return r;
}

TuiRect ScreenBounds(const TuiScreen* screen) {
  return MakeRect(0, 0, screen->columns, screen->rows);
}

namespace {

const VntVideo* Video(const TuiScreen* screen) {
  return screen->context->tables.video;
}

// The window whose off-screen copy takes the window's output: itself or its nearest parent
// with a copy; null for the screen.
TuiWindow* CopyOwner(TuiWindow* window) {
  for (TuiWindow* w = window; w != nullptr; w = w->parent) {
    if (w->offscreen.cells != nullptr) return w;
    if (!(w->style & kTuiWsChild)) break;  // a top-level window does not draw into its owner
  }
  return nullptr;
}

// The window and the parents it lies in: child windows up to their top-level window.
TuiWindow* Container(TuiWindow* w) {
  return (w->style & kTuiWsChild) ? w->parent : nullptr;
}

// The cells a window may write: the clip rectangle, the screen, the window and its parents (and
// the copy that takes the output). Empty when a window on the way is not shown.
TuiRect OutputClip(TuiWindow* window, TuiWindow* owner) {
  TuiScreen* screen = window->screen;
  TuiRect clip = Intersect(screen->clip, ScreenBounds(screen));
  // With a copy, only the windows below its owner must be visible, so a hidden owner can still be
  // painted into its copy. Without one, each window up to the top level must be visible.
  bool below_owner = owner != nullptr;
  for (TuiWindow* w = window; w != nullptr; w = Container(w)) {
    if (w == owner) below_owner = false;
    if (owner == nullptr || below_owner) {
      if (!TuiIsVisible(w)) return TuiRect{0, 0, 0, 0};
    }
    clip = Intersect(clip, w->rect);
  }
  // The copy covers only the part of its owner that lay on the screen when it was made; this cut
  // keeps CopyCell inside the buffer.
  if (owner != nullptr) clip = Intersect(clip, owner->offscreen.rect);
  return clip;
}

// Takes screen coordinates and checks nothing: the cell must lie inside the copy's rectangle.
uint8_t* CopyCell(TuiWindow* owner, int column, int row) {
  const TuiRect& r = owner->offscreen.rect;
  uint32_t offset = TuiCellOffset(&r, static_cast<int16_t>(column), static_cast<int16_t>(row));
  return owner->offscreen.cells + offset;
}

}  // namespace

void ReadScreenCells(TuiScreen* screen, int column, int row, int count, uint8_t* cells) {
  // Blanks go in first, so cells off the screen come back as plain spaces and the caller gets
  // count full pairs. The buffer must hold 2 * count bytes.
  for (int i = 0; i < count; ++i) {
    cells[2 * i] = ' ';
    cells[2 * i + 1] = kTuiColourPlain;
  }
  if (row < 0 || row >= screen->rows) return;
  // Column -2 with count 5 reads screen columns 0 to 2 and stores them from byte 4 of the buffer,
  // after two blanks.
  int first = column < 0 ? 0 : column;
  int last = column + count > screen->columns ? screen->columns : column + count;
  if (first >= last) return;
  uint16_t bytes = static_cast<uint16_t>((last - first) * 2);
  // The mouse pointer lives in the text buffer: it is hidden while cells are read, so that the
  // cell under it is read as it is.
  TuiBeginScreenUpdate(screen);
  Video(screen)->VideoReadCellStr(cells + (first - column) * 2, &bytes, static_cast<uint16_t>(row),
                                  static_cast<uint16_t>(first));
  TuiEndScreenUpdate(screen);
}

// Cuts only to the screen, ignoring the clip rectangle and visibility; FlushWindowBuffer clips
// before the call, and WriteBack puts the saved area back whole.
void OutputScreenRaw(TuiScreen* screen, int column, int row, int count, const uint8_t* cells) {
  if (row < 0 || row >= screen->rows) return;
  int first = column < 0 ? 0 : column;
  int last = column + count > screen->columns ? screen->columns : column + count;
  if (first >= last) return;
  TuiBeginScreenUpdate(screen);
  Video(screen)->VideoWriteCellStr(cells + (first - column) * 2,
                                   static_cast<uint16_t>((last - first) * 2),
                                   static_cast<uint16_t>(row), static_cast<uint16_t>(first));
  TuiEndScreenUpdate(screen);
}

// Text, fills and cell strings of a window end up here. The run is cut to OutputClip and goes
// either to the off-screen copy or straight to the screen, not both; what went to a copy is passed
// on by FlushWindowBuffer. Null data is allowed for kText, which then writes blanks, and for
// kAttribute.
void Output(TuiWindow* window, int column, int row, int count, CellOp op, const uint8_t* data,
            uint8_t attribute) {
  if (window == nullptr || count <= 0) return;
  TuiWindow* owner = CopyOwner(window);
  TuiRect clip = OutputClip(window, owner);
  if (TuiIsRectEmpty(&clip) || row < clip.top || row >= clip.bottom) return;
  int first = column < clip.left ? clip.left : column;
  int last = column + count > clip.right ? clip.right : column + count;
  if (first >= last) return;
  if (owner != nullptr) {
    for (int c = first; c < last; ++c) {
      uint8_t* cell = CopyCell(owner, c, row);
      // Data is indexed from the column asked for, not the clipped one: HELLO at column 3 with the
      // clip starting at 5 begins with data[2], the first L.
      int i = c - column;
      switch (op) {
        case CellOp::kCells:
          cell[0] = data[2 * i];
          cell[1] = data[2 * i + 1];
          break;
        case CellOp::kText:
          cell[0] = data != nullptr ? data[i] : ' ';
          cell[1] = attribute;
          break;
        case CellOp::kAttribute:
          cell[1] = attribute;
          break;
      }
    }
    return;
  }
  TuiScreen* screen = window->screen;
  const VntVideo* video = Video(screen);
  uint16_t n = static_cast<uint16_t>(last - first);
  TuiBeginScreenUpdate(screen);
  switch (op) {
    case CellOp::kCells:
      // This call counts bytes, two per cell, while the text and fill calls below count cells.
      video->VideoWriteCellStr(data + (first - column) * 2, static_cast<uint16_t>(n * 2),
                               static_cast<uint16_t>(row), static_cast<uint16_t>(first));
      break;
    case CellOp::kText:
      if (data != nullptr) {
        video->VideoWriteCharStrAttr(reinterpret_cast<const char*>(data) + (first - column), n,
                                     static_cast<uint16_t>(row), static_cast<uint16_t>(first),
                                     &attribute);
      } else {
        uint8_t blank[2] = {' ', attribute};
        video->VideoWriteNCell(blank, n, static_cast<uint16_t>(row), static_cast<uint16_t>(first));
      }
      break;
    case CellOp::kAttribute:
      video->VideoWriteNAttr(&attribute, n, static_cast<uint16_t>(row),
                             static_cast<uint16_t>(first));
      break;
  }
  TuiEndScreenUpdate(screen);
}

// Reads regardless of clip and visibility. A position off the screen returns false and leaves both
// outputs untouched, so callers supply their own default.
bool ReadCell(TuiWindow* window, int column, int row, uint8_t* character, uint8_t* attribute) {
  TuiScreen* screen = window->screen;
  if (!InRect(ScreenBounds(screen), column, row)) return false;
  TuiWindow* owner = CopyOwner(window);
  if (owner != nullptr && InRect(owner->offscreen.rect, column, row)) {
    const uint8_t* cell = CopyCell(owner, column, row);
    *character = cell[0];
    *attribute = cell[1];
    return true;
  }
  uint8_t cell[2];
  ReadScreenCells(screen, column, row, 1, cell);
  *character = cell[0];
  *attribute = cell[1];
  return true;
}

// Gives the window a copy of its on-screen part, filled with what is there now, so paint that
// touches few cells keeps the rest. The window must not hold a copy already, because the pointer
// is overwritten without a free. A window wholly off the screen gets TUI_ERR_NO_MEMORY too.
Status CreateWindowBuffer(TuiWindow* window) {
  TuiScreen* screen = window->screen;
  TuiRect rect = Intersect(window->rect, ScreenBounds(screen));
  if (TuiIsRectEmpty(&rect)) return TUI_ERR_NO_MEMORY;
  uint32_t size = TuiRectBufferSize(&rect);
  auto* cells = static_cast<uint8_t*>(Alloc(screen, size));
  if (cells == nullptr) return TUI_ERR_NO_MEMORY;
  // Filled from the copy of the nearest parent that has one, else from the screen.
  TuiWindow* source = Container(window) != nullptr ? CopyOwner(Container(window)) : nullptr;
  int width = rect.right - rect.left;
  for (int row = rect.top; row < rect.bottom; ++row) {
    uint8_t* line = cells + (row - rect.top) * width * 2;
    // The screen supplies the whole row first; the parent's copy then replaces what it covers,
    // since it may hold paint not yet on the screen.
    ReadScreenCells(screen, rect.left, row, width, line);
    if (source != nullptr) {
      for (int c = rect.left; c < rect.right; ++c) {
        if (!InRect(source->offscreen.rect, c, row)) continue;
        const uint8_t* cell = CopyCell(source, c, row);
        line[(c - rect.left) * 2] = cell[0];
        line[(c - rect.left) * 2 + 1] = cell[1];
      }
    }
  }
  window->offscreen.rect = rect;
  window->offscreen.cells = cells;
  // Fits 16 bits because Alloc has already refused anything above 0xFFF0; a full 80 by 25 screen
  // takes 4000 bytes.
  window->offscreen.size = static_cast<uint16_t>(size);
  return STATUS_SUCCESS;
}

void FlushWindowBuffer(TuiWindow* window) {
  if (window->offscreen.cells == nullptr) return;
  TuiScreen* screen = window->screen;
  TuiRect rect = window->offscreen.rect;
  uint8_t* cells = window->offscreen.cells;
  // The copy leaves the window first, so that its cells go to the parent's copy or the screen;
  // a window that is not shown still writes its own paint out (it paints only its area).
  window->offscreen.cells = nullptr;
  TuiWindow* owner = Container(window) != nullptr ? CopyOwner(Container(window)) : nullptr;
  TuiRect clip = Intersect(screen->clip, ScreenBounds(screen));
  for (TuiWindow* w = window; w != nullptr; w = Container(w)) clip = Intersect(clip, w->rect);
  if (owner != nullptr) clip = Intersect(clip, owner->offscreen.rect);
  clip = Intersect(clip, rect);
  int width = rect.right - rect.left;
  if (!TuiIsRectEmpty(&clip)) {
    for (int row = clip.top; row < clip.bottom; ++row) {
      const uint8_t* line = cells + ((row - rect.top) * width + (clip.left - rect.left)) * 2;
      int count = clip.right - clip.left;
      if (owner != nullptr) {
        for (int i = 0; i < count; ++i) {
          uint8_t* cell = CopyCell(owner, clip.left + i, row);
          cell[0] = line[2 * i];
          cell[1] = line[2 * i + 1];
        }
      } else {
        OutputScreenRaw(screen, clip.left, row, count, line);
      }
    }
  }
  // The window gets its copy back and still owns it; FreeWindowBuffer is a separate step.
  window->offscreen.cells = cells;
}

// Discards without writing anything out, so wanted paint must be flushed first. With cells null,
// later output goes to a parent's copy or the screen.
void FreeWindowBuffer(TuiWindow* window) {
  if (window->offscreen.cells != nullptr) Free(window->screen, window->offscreen.cells);
  window->offscreen.cells = nullptr;
  window->offscreen.size = 0;
  TuiZeroRect(&window->offscreen.rect);
}

}  // namespace tui

using namespace tui;  // NOLINT: the toolkit's own helpers

void TuiContextInit(TuiContext* context, const TuiTables* tables, TuiIdleProc idle,
                    void* module_data) {
  std::memset(context, 0, sizeof(*context));
  // The structure of table pointers is copied, so the caller's own may go, but the tables it
  // points to must outlive the context.
  context->tables = *tables;
  context->idle = idle;
  context->module_data = module_data;
}

// The screen keeps a pointer to context, which must therefore outlive it. On failure the output is
// null and the record is freed.
Status TuiOpenScreen(TuiContext* context, uint16_t drop_char_on_close, TuiScreen** out_screen,
                     bool init_video) {
  *out_screen = nullptr;
  auto* screen = static_cast<TuiScreen*>(context->tables.clib->ClibMalloc(sizeof(TuiScreen)));
  if (screen == nullptr) return TUI_ERR_NO_MEMORY;
  std::memset(screen, 0, sizeof(*screen));
  screen->context = context;
  screen->drop_char_on_close = drop_char_on_close;
  screen->columns = 80;
  screen->rows = 25;
  screen->normal_cursor_start = 6;
  screen->normal_cursor_end = 7;
  if (init_video) {
    Status status = TuiInitVideo(screen);
    if (status != STATUS_SUCCESS) {
      context->tables.clib->ClibFree(screen);
      return status;
    }
  } else {
    TuiInitMouse(screen);
    uint16_t rows, columns;
    TuiGetScreenSize(screen, &rows, &columns);
    screen->rows = static_cast<int16_t>(rows);
    screen->columns = static_cast<int16_t>(columns);
  }
  screen->cursor_start = screen->normal_cursor_start;
  screen->cursor_end = screen->normal_cursor_end;
  TuiShowMouseCursor(screen);
  // Raises the hide count to 1, so a single TuiShowCursor makes the cursor visible.
  TuiHideCursor(screen);
  // Must come after the size is known, because a null rectangle means the whole screen.
  TuiSetClipRect(screen, nullptr);
  *out_screen = screen;
  return STATUS_SUCCESS;
}

Status TuiInitVideo(TuiScreen* screen) {
  const VntVideo* video = Video(screen);
  VideoModeInfo info{};
  info.size = kVideoModeInfoSize;
  Status status = video->VideoGetMode(&info);
  if (status != STATUS_SUCCESS) return status;
  info.size = kVideoModeInfoSize;
  info.colour_bits = 4;
  info.columns = 80;
  info.rows = 25;
  status = video->VideoSetMode(&info);
  if (status != STATUS_SUCCESS) return status;
  // Bit 7 of an attribute brightens the background, so that backgrounds such as F0h show.
  VideoState blink{};
  blink.size = sizeof(VideoState);
  blink.type = kVideoStateBlink;
  blink.value1 = 1;
  video->VideoSetState(&blink);
  VideoModeInfo now{};
  now.size = kVideoModeInfoSize;
  video->VideoGetMode(&now);
  uint16_t start = 6;
  // The cursor takes the last two lines of a character cell: 400 lines over 25 rows make 16, so 14
  // to 15. When either value is zero the start stays at 6, which also avoids dividing by zero.
  if (now.vertical_resolution != 0 && now.rows != 0) {
    start = static_cast<uint16_t>(now.vertical_resolution / now.rows - 2);
  }
  screen->normal_cursor_start = start;
  screen->normal_cursor_end = static_cast<uint16_t>(start + 1);
  screen->columns = 80;
  screen->rows = 25;
  TuiInitMouse(screen);
  return STATUS_SUCCESS;
}

// Frees the record but leaves the video mode and the windows alone. With restore_video the pointer
// is hidden and the normal cursor appears; without it the cursor is hidden in its current shape.
void TuiCloseScreen(TuiScreen* screen, bool restore_video) {
  if (screen == nullptr) return;
  const VntVideo* video = Video(screen);
  if (restore_video) {
    TuiHideMouseCursor(screen);
    VideoCursorInfo cursor{screen->normal_cursor_start, screen->normal_cursor_end, 1, 0};
    video->VideoSetCursorType(&cursor);
  } else {
    VideoCursorInfo cursor{screen->cursor_start, screen->cursor_end, 1, kVideoCursorHidden};
    video->VideoSetCursorType(&cursor);
  }
  screen->context->tables.clib->ClibFree(screen);
}

// Asks the live mode rather than the stored size. A failed call or a zero dimension gives 25 rows
// by 80 columns, so callers get nonzero values either way.
void TuiGetScreenSize(const TuiScreen* screen, uint16_t* rows, uint16_t* columns) {
  VideoModeInfo info{};
  info.size = kVideoModeInfoSize;
  if (Video(screen)->VideoGetMode(&info) != STATUS_SUCCESS || info.rows == 0 || info.columns == 0) {
    *rows = 25;
    *columns = 80;
    return;
  }
  *rows = info.rows;
  *columns = info.columns;
}

int TuiInitMouse(TuiScreen* screen) {
  const VntMouse* mouse = screen->context->tables.mouse;
  if (mouse == nullptr) return 0;
  mouse->MouseSetExtent(640, 200);
  if (mouse->MouseReset() != STATUS_SUCCESS) return 0;
  // The flag gates the other pointer calls here, so without a driver or after a failed reset none
  // of them touches the mouse table, which may be null.
  screen->flags |= kTuiScreenMouse;
  return 1;
}

void TuiShowMouseCursor(TuiScreen* screen) {
  if (screen->flags & kTuiScreenMouse) screen->context->tables.mouse->MouseShowPointer(1);
}

void TuiHideMouseCursor(TuiScreen* screen) {
  if (screen->flags & kTuiScreenMouse) screen->context->tables.mouse->MouseShowPointer(0);
}

void TuiSetMousePos(TuiScreen* screen, int16_t column, int16_t row) {
  // Entries 0 and 1 keep the previous cell, 2 and 3 the new one; they are updated even without a
  // mouse.
  screen->pointer_cells[0] = screen->pointer_cells[2];
  screen->pointer_cells[1] = screen->pointer_cells[3];
  screen->pointer_cells[2] = column;
  screen->pointer_cells[3] = row;
  if (!(screen->flags & kTuiScreenMouse)) return;
  // The normalised position of the cell's top-left corner.
  uint32_t x = static_cast<uint32_t>(column) * 65536u / 80u;
  // The scale is fixed at 80 by 25. Column 40 gives 32768 and row 12 gives 31457; column 80 would
  // give 65536, which wraps to 0 in 16 bits, so the cell must lie on the screen.
  uint32_t y = static_cast<uint32_t>(row) * 65536u / 25u;
  screen->context->tables.mouse->MouseSetPosition(static_cast<uint16_t>(x),
                                                  static_cast<uint16_t>(y));
}

// Pairs nest: only the outermost hides and shows the pointer, so a caller can bracket many writes
// with one pair and avoid flicker.
void TuiBeginScreenUpdate(TuiScreen* screen) {
  if (screen->update_count++ == 0) TuiHideMouseCursor(screen);
}

void TuiEndScreenUpdate(TuiScreen* screen) {
  if (screen->update_count == 0) return;
  if (--screen->update_count == 0) TuiShowMouseCursor(screen);
}

namespace {

void ApplyCursor(TuiScreen* screen) {
  VideoCursorInfo cursor{
      screen->cursor_start, screen->cursor_end, 1,
      static_cast<int16_t>(screen->cursor_hide_count > 0 ? kVideoCursorHidden : 0)};
  Video(screen)->VideoSetCursorType(&cursor);
}

}  // namespace

void TuiHideCursor(TuiScreen* screen) {
  if (screen->cursor_hide_count++ == 0) ApplyCursor(screen);
}

void TuiShowCursor(TuiScreen* screen) {
  if (screen->cursor_hide_count > 0) --screen->cursor_hide_count;
  // Two hides need two shows. The count stops at zero, so an extra show does not cancel a later
  // hide; it merely applies the visible cursor again.
  if (screen->cursor_hide_count < 1) ApplyCursor(screen);
}

void TuiSetInsertCursor(TuiScreen* screen) {
  // Halving the start makes the cursor taller: 14 to 15 becomes 7 to 15. A hidden cursor stays
  // hidden, since ApplyCursor looks at the hide count.
  screen->cursor_start = static_cast<uint16_t>(screen->normal_cursor_start / 2);
  screen->cursor_end = screen->normal_cursor_end;
  ApplyCursor(screen);
}

void TuiSetNormalCursor(TuiScreen* screen) {
  screen->cursor_start = screen->normal_cursor_start;
  screen->cursor_end = screen->normal_cursor_end;
  ApplyCursor(screen);
}

void TuiSetCursorPos(TuiScreen* screen, int16_t column, int16_t row) {
  if (!InRect(ScreenBounds(screen), column, row)) return;
  Video(screen)->VideoSetCursorPos(static_cast<uint16_t>(row), static_cast<uint16_t>(column));
}

void TuiSetClipRect(TuiScreen* screen, const TuiRect* rect) {
  screen->clip = rect != nullptr ? *rect : ScreenBounds(screen);
}

void TuiGetClipRect(const TuiScreen* screen, TuiRect* rect) {
  *rect = screen->clip;
}

bool TuiClipToRect(TuiRect* rect, const TuiRect* clip) {
  *rect = Intersect(*rect, *clip);
  return !TuiIsRectEmpty(rect);
}

void TuiZeroRect(TuiRect* rect) {
  *rect = TuiRect{0, 0, 0, 0};
}

bool TuiIsRectEmpty(const TuiRect* rect) {
  return rect->left >= rect->right || rect->top >= rect->bottom;
}

void TuiWriteText(TuiWindow* window, int16_t column, int16_t row, const char* text, int length) {
  if (window == nullptr || text == nullptr) return;
  // A negative length means up to the terminator; a given length is not checked against the text
  // and must not exceed it.
  if (length < 0) length = static_cast<int>(std::strlen(text));
  Output(window, column, row, length, CellOp::kText, reinterpret_cast<const uint8_t*>(text),
         window->text_attribute);
}

namespace {

// Passes null data, so only kText, which then blanks, and kAttribute may be used; kCells would
// read through null.
void ForRows(TuiWindow* window, const TuiRect* rect, CellOp op, uint8_t attribute) {
  if (window == nullptr || rect == nullptr || TuiIsRectEmpty(rect)) return;
  for (int row = rect->top; row < rect->bottom; ++row) {
    Output(window, rect->left, row, rect->right - rect->left, op, nullptr, attribute);
  }
}

uint8_t Reversed(uint16_t colour) {
  // 0x1F becomes 0xF1; bits above the low byte are dropped.
  return static_cast<uint8_t>(((colour & 0x0F) << 4) | ((colour >> 4) & 0x0F));
}

}  // namespace

void TuiClearRect(TuiWindow* window, const TuiRect* rect) {
  if (window != nullptr) ForRows(window, rect, CellOp::kText, window->text_attribute);
}

void TuiFillRectAttr(TuiWindow* window, const TuiRect* rect, uint8_t attribute) {
  ForRows(window, rect, CellOp::kAttribute, attribute);
}

void TuiFillRect(TuiWindow* window, const TuiRect* rect) {
  if (window != nullptr) {
    ForRows(window, rect, CellOp::kAttribute, static_cast<uint8_t>(window->colour));
  }
}

void TuiFillRectReversed(TuiWindow* window, const TuiRect* rect) {
  if (window != nullptr) ForRows(window, rect, CellOp::kAttribute, Reversed(window->colour));
}

void TuiWriteCellStr(TuiWindow* window, int16_t column, int16_t row, const uint8_t* cells,
                     int count) {
  if (cells != nullptr) Output(window, column, row, count, CellOp::kCells, cells, 0);
}

void TuiReadCells(TuiWindow* window, const TuiRect* rect, uint8_t* buffer) {
  if (window == nullptr || rect == nullptr || TuiIsRectEmpty(rect)) return;
  uint8_t* out = buffer;
  for (int row = rect->top; row < rect->bottom; ++row) {
    for (int c = rect->left; c < rect->right; ++c) {
      // A cell off the screen still takes its two bytes, so the buffer keeps the layout of rect
      // and needs TuiRectBufferSize bytes.
      if (!ReadCell(window, c, row, &out[0], &out[1])) {
        out[0] = ' ';
        out[1] = kTuiColourPlain;
      }
      out += 2;
    }
  }
}

void TuiReadChars(TuiWindow* window, const TuiRect* rect, char* buffer) {
  if (window == nullptr || rect == nullptr || TuiIsRectEmpty(rect)) return;
  char* out = buffer;
  for (int row = rect->top; row < rect->bottom; ++row) {
    for (int c = rect->left; c < rect->right; ++c) {
      uint8_t ch = ' ', attribute;
      // The result can be ignored because ch keeps its blank when the read fails. One byte per
      // cell is stored, with no terminator.
      ReadCell(window, c, row, &ch, &attribute);
      *out++ = static_cast<char>(ch);
    }
  }
}

void TuiClearWindow(TuiScreen* screen, TuiWindow* window) {
  TuiRect rect = ScreenBounds(screen);
  // The window only selects the area, the clip rectangle instead of the whole screen; its own
  // rectangle and off-screen copy play no part.
  if (window != nullptr) rect = Intersect(screen->clip, rect);
  if (TuiIsRectEmpty(&rect)) return;
  uint8_t blank[2] = {' ', kTuiColourPlain};
  TuiBeginScreenUpdate(screen);
  for (int row = rect.top; row < rect.bottom; ++row) {
    Video(screen)->VideoWriteNCell(blank, static_cast<uint16_t>(rect.right - rect.left),
                                   static_cast<uint16_t>(row), static_cast<uint16_t>(rect.left));
  }
  TuiEndScreenUpdate(screen);
}

void TuiScrollRect(TuiWindow* window, const TuiRect* rect, TuiScrollDirection direction,
                   uint16_t count) {
  if (window == nullptr || rect == nullptr || count == 0) return;
  // Scrolling moves the screen's cells; only a shown window without an off-screen copy scrolls.
  if (CopyOwner(window) != nullptr) return;
  TuiRect r = Intersect(*rect, OutputClip(window, nullptr));
  if (TuiIsRectEmpty(&r)) return;
  TuiScreen* screen = window->screen;
  const VntVideo* video = Video(screen);
  uint8_t fill[2] = {' ', window->text_attribute};
  auto top = static_cast<uint16_t>(r.top), left = static_cast<uint16_t>(r.left);
  // The scroll calls take inclusive corners, so a full 80 by 25 area ends at row 24, column 79.
  auto bottom = static_cast<uint16_t>(r.bottom - 1), right = static_cast<uint16_t>(r.right - 1);
  TuiBeginScreenUpdate(screen);
  switch (direction) {
    case kTuiScrollLeft:
      video->VideoScrollLeft(top, left, bottom, right, count, fill);
      break;
    case kTuiScrollRight:
      video->VideoScrollRight(top, left, bottom, right, count, fill);
      break;
    case kTuiScrollUp:
      video->VideoScrollUp(top, left, bottom, right, count, fill);
      break;
    case kTuiScrollDown:
      video->VideoScrollDown(top, left, bottom, right, count, fill);
      break;
  }
  TuiEndScreenUpdate(screen);
}

uint32_t TuiRectBufferSize(const TuiRect* rect) {
  if (TuiIsRectEmpty(rect)) return 0;
  return static_cast<uint32_t>(rect->right - rect->left) *
         static_cast<uint32_t>(rect->bottom - rect->top) * 2u;
}

uint32_t TuiCellOffset(const TuiRect* rect, int16_t column, int16_t row) {
  // For {10, 5, 30, 15}, column 12 on row 6 is (1 * 20 + 2) * 2 = 44. The cell must lie inside
  // rect; one to the left or above would wrap round as unsigned.
  return (static_cast<uint32_t>(row - rect->top) * static_cast<uint32_t>(rect->right - rect->left) +
          static_cast<uint32_t>(column - rect->left)) *
         2u;
}

// Saves what the screen shows, not what off-screen copies hold. A null rect means the window's
// own. The caller owns the block and ends it with TuiRestoreUnder or TuiFreeSaveUnder.
Status TuiSaveUnder(TuiWindow* window, const TuiRect* rect, TuiSavedCells** out_block) {
  *out_block = nullptr;
  TuiScreen* screen = window->screen;
  TuiRect r = Intersect(rect != nullptr ? *rect : window->rect, ScreenBounds(screen));
  auto* block = static_cast<TuiSavedCells*>(Alloc(screen, sizeof(TuiSavedCells)));
  if (block == nullptr) return TUI_ERR_NO_MEMORY;
  block->rect = r;
  // An area wholly off the screen still yields a block, with null cells, which WriteBack skips.
  if (!TuiIsRectEmpty(&r)) {
    block->cells = static_cast<uint8_t*>(Alloc(screen, TuiRectBufferSize(&r)));
    if (block->cells == nullptr) {
      Free(screen, block);
      return TUI_ERR_NO_MEMORY;
    }
    int width = r.right - r.left;
    for (int row = r.top; row < r.bottom; ++row) {
      ReadScreenCells(screen, r.left, row, width, block->cells + (row - r.top) * width * 2);
    }
  }
  *out_block = block;
  return STATUS_SUCCESS;
}

namespace {

void WriteBack(TuiScreen* screen, const TuiSavedCells* block) {
  if (block == nullptr || block->cells == nullptr) return;
  const TuiRect& r = block->rect;
  int width = r.right - r.left;
  for (int row = r.top; row < r.bottom; ++row) {
    OutputScreenRaw(screen, r.left, row, width, block->cells + (row - r.top) * width * 2);
  }
}

}  // namespace

// Uses the block up. Only the local pointer is cleared, so the caller must drop its own.
void TuiRestoreUnder(TuiWindow* window, TuiSavedCells* block) {
  if (block == nullptr) return;
  WriteBack(window->screen, block);
  TuiFreeSaveUnder(window->screen, &block);
}

void TuiRestoreCells(TuiWindow* window, const TuiSavedCells* block) {
  // The block is kept for further use. Nothing is written while the window or its direct parent is
  // not visible.
  if (!TuiIsVisible(window)) return;
  if (window->parent != nullptr && !TuiIsVisible(window->parent)) return;
  WriteBack(window->screen, block);
}

// Clearing the caller's pointer makes a second call do nothing.
void TuiFreeSaveUnder(TuiScreen* screen, TuiSavedCells** block) {
  if (*block == nullptr) return;
  Free(screen, (*block)->cells);
  Free(screen, *block);
  *block = nullptr;
}

void TuiSetHelpHook(TuiScreen* screen, TuiHelpHook hook) {
  screen->help_hook = hook;
}

TuiWindow* TuiGetFocus(const TuiScreen* screen) {
  return screen != nullptr ? screen->focus_window : nullptr;
}
