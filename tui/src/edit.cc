// Edit fields: one line with a growing buffer, a limit, overtype and insert, sideways scrolling,
// password, capitals, digits-only and read-only variants; with the multi-line style a read-only
// viewer of many lines.
#include <cctype>
#include <cstring>

#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// Runs a single-line input field or, with the multi-line style, a read-only text viewer, from one
// message handler. On create, Handle allocates a TuiEditState and hangs it on
// window->control_data, where the public functions also find it until destroy frees it. Key,
// character and mouse handling changes the text, caret or scroll position and raises the redraw
// flag; Handle then draws once at the end and places the cursor. The field's text is measured by
// its length and needs no terminator. Insert or overtype is a flag on the screen, not on the
// field.
constexpr uint16_t kInitialBuffer = 10;
constexpr uint16_t kGrowBy = 10;
constexpr uint16_t kNoLimit = 0x7FFF;
constexpr uint8_t kGlyphDownArrow = 0x1F;

TuiEditState* State(TuiWindow* window) {
  return static_cast<TuiEditState*>(window->control_data);
}

bool IsViewer(const TuiWindow* window) {
  return (window->style & kTuiWsMultiLine) != 0;
}

bool IsDropDown(const TuiWindow* window) {
  return (window->style & kTuiWsDropDown) != 0;
}

int VisibleWidth(const TuiEditState* s) {
  return s->text_area.right - s->text_area.left;
}

int VisibleRows(const TuiEditState* s) {
  return s->text_area.bottom - s->text_area.top;
}

void PutChar(TuiWindow* window, int column, int row, uint8_t character) {
  Output(window, column, row, 1, CellOp::kText, &character, static_cast<uint8_t>(window->colour));
}

// ---- The viewer's lines.

// The start of line `index` (0-based) and its length, or false past the last line.
bool ViewerLine(const TuiEditState* s, int index, const char** start, int* length) {
  // Walks from the top of the text on each call, skipping one LF per line. Text ending in LF has
  // an empty last line: "a\n" gives "a" at index 0 and "" at index 1, and index 2 returns false.
  const char* text = s->viewer_text;
  if (text == nullptr) return false;
  for (int i = 0; i < index; ++i) {
    const char* lf = std::strchr(text, '\n');
    if (lf == nullptr) return false;
    text = lf + 1;
  }
  const char* lf = std::strchr(text, '\n');
  int n = lf != nullptr ? static_cast<int>(lf - text) : static_cast<int>(std::strlen(text));
  // The CR of a CR LF pair is left out of the length, so it is not drawn.
  if (n > 0 && text[n - 1] == '\r') --n;
  *start = text;
  *length = n;
  return true;
}

void DrawViewer(TuiWindow* window, TuiEditState* s) {
  int width = VisibleWidth(s);
  for (int r = 0; r < VisibleRows(s); ++r) {
    int row = s->text_area.top + r;
    const char* line = nullptr;
    int length = 0;
    bool have = ViewerLine(s, s->first_line + r, &line, &length);
    for (int i = 0; i < width; ++i) {
      int at = s->scroll_column + i;
      // Cells past the line's end, and rows past the last line, are written as blanks to wipe what
      // an earlier scroll position left there.
      PutChar(window, s->text_area.left + i, row,
              have && at < length ? static_cast<uint8_t>(line[at]) : ' ');
    }
  }
}

void DrawField(TuiWindow* window, TuiEditState* s) {
  if (!TuiIsVisible(window)) return;
  if (IsViewer(window)) {
    DrawViewer(window, s);
    return;
  }
  int row = s->text_area.top;
  PutChar(window, window->rect.left, row, '[');
  bool password = (window->style & kTuiWsPassword) != 0;
  for (int i = 0; i < VisibleWidth(s); ++i) {
    int at = s->scroll_column + i;
    uint8_t c = ' ';
    if (at < s->length) c = password ? '*' : static_cast<uint8_t>(s->buffer[at]);
    PutChar(window, s->text_area.left + i, row, c);
  }
  // A drop-down ends in "][", the arrow and "]" in its last four columns, which is why the create
  // step ends its text area at right - 4. With a right edge of 20 these fall in columns 16 to 19.
  if (IsDropDown(window)) {
    int r = window->rect.right;
    PutChar(window, r - 4, row, ']');
    PutChar(window, r - 3, row, '[');
    PutChar(window, r - 2, row, kGlyphDownArrow);
    PutChar(window, r - 1, row, ']');
  } else {
    PutChar(window, window->rect.right - 1, row, ']');
  }
}

void PlaceCursor(TuiWindow* window, TuiEditState* s) {
  if (!HasFocus(window)) return;
  if (IsViewer(window)) {
    // viewer_row counts from the top of the visible area, not from the start of the text.
    TuiSetCursorPos(window->screen, s->text_area.left,
                    static_cast<int16_t>(s->text_area.top + s->viewer_row));
    return;
  }
  TuiSetCursorPos(window->screen,
                  static_cast<int16_t>(s->text_area.left + s->caret - s->scroll_column),
                  s->text_area.top);
}

// ---- Caret and text.

void CaretLeft(TuiEditState* s) {
  if (s->caret == 0) return;
  --s->caret;
  // Scrolling back goes a quarter of the width at a time, so some text shows to the left of the
  // caret. With width 10 and scroll 5, moving to caret 4 sets the scroll to 3 and the caret stands
  // in cell 1.
  if (s->caret < s->scroll_column) {
    int quarter = VisibleWidth(s) / 4;
    if (quarter < 1) quarter = 1;
    s->scroll_column =
        static_cast<uint16_t>(s->scroll_column > quarter ? s->scroll_column - quarter : 0);
    if (s->caret < s->scroll_column) s->scroll_column = s->caret;
    s->redraw = 1;
  }
}

void CaretRight(TuiWindow* window, TuiEditState* s) {
  if (s->caret >= s->length) return;
  ++s->caret;
  // A caret one past the last visible cell scrolls by half the width: with width 10, caret 10 and
  // scroll 0, the scroll becomes 5 and the caret stands in the middle. Without the scroll style
  // the text stays put.
  if ((window->style & kTuiWsHScroll) && s->caret - s->scroll_column >= VisibleWidth(s)) {
    int half = VisibleWidth(s) / 2;
    if (half < 1) half = 1;
    s->scroll_column = static_cast<uint16_t>(s->scroll_column + half);
    s->redraw = 1;
  }
}

// Clamps the target to the text, then moves one step at a time so that CaretLeft and CaretRight
// keep scroll_column in step with the caret.
void CaretTo(TuiWindow* window, TuiEditState* s, int target) {
  if (target < 0) target = 0;
  if (target > s->length) target = s->length;
  while (s->caret > target) CaretLeft(s);
  while (s->caret < target) CaretRight(window, s);
}

void DeleteChar(TuiEditState* s) {
  if (s->caret >= s->length) return;
  // Closes the gap over the character under the caret; when that is the last one, zero bytes move.
  std::memmove(s->buffer + s->caret, s->buffer + s->caret + 1, s->length - s->caret - 1);
  --s->length;
  s->redraw = 1;
}

void Clear(TuiEditState* s) {
  s->length = 0;
  s->caret = 0;
  s->scroll_column = 0;
  s->redraw = 1;
}

// Makes room for one more character. A failed grow keeps the text as it is (the character is
// refused).
Status Grow(TuiWindow* window, TuiEditState* s) {
  // The buffer may be filled completely, as no terminator is stored. Sizes go 10, 20, 30 and so
  // on, and the sum is taken in 32 bits so that it cannot wrap before the check against 0xFFF0.
  if (s->length < s->buffer_size) return STATUS_SUCCESS;
  uint32_t size = static_cast<uint32_t>(s->buffer_size) + kGrowBy;
  if (size > 0xFFF0) return TUI_ERR_NO_MEMORY;
  auto* grown =
      static_cast<char*>(Clib(window->screen)->ClibRealloc(s->buffer, static_cast<uint16_t>(size)));
  if (grown == nullptr) return TUI_ERR_NO_MEMORY;
  s->buffer = grown;
  s->buffer_size = static_cast<uint16_t>(size);
  return STATUS_SUCCESS;
}

// Puts one character at the caret and steps right. The limit and width checks come before Grow,
// and Grow before the text is moved, so a refused character leaves text and caret unchanged.
// Letters are stored as typed even with the capitals style; TuiEditGetText converts them.
Status Type(TuiWindow* window, TuiEditState* s, uint8_t c) {
  TuiScreen* screen = window->screen;
  if ((window->style & kTuiWsNumeric) && !std::isdigit(c)) {
    TuiRefuse(screen);
    return STATUS_SUCCESS;
  }
  bool scrolls = (window->style & kTuiWsHScroll) != 0;
  bool insert = screen->insert_flag != 0;
  if (insert) {
    if (s->length >= s->limit) {
      TuiRefuse(screen);
      return STATUS_SUCCESS;
    }
    // A field that cannot scroll holds no more typed text than it can show; further characters are
    // dropped without TuiRefuse.
    if (!scrolls && s->length >= VisibleWidth(s)) return STATUS_SUCCESS;
  } else {
    // Overtyping an existing character adds no length, so it is still allowed when the text is at
    // its limit; only appending needs room below it.
    if (!(s->caret < s->length || s->length < s->limit)) {
      TuiRefuse(screen);
      return STATUS_SUCCESS;
    }
    if (!scrolls && s->caret >= VisibleWidth(s)) return STATUS_SUCCESS;
  }
  if (insert || s->caret >= s->length) {
    Status status = Grow(window, s);
    if (status != STATUS_SUCCESS) {
      TuiRefuse(screen);
      return status;
    }
  }
  if (insert) {
    std::memmove(s->buffer + s->caret + 1, s->buffer + s->caret, s->length - s->caret);
    ++s->length;
  } else if (s->caret >= s->length) {
    ++s->length;
  }
  s->buffer[s->caret] = static_cast<char>(c);
  s->redraw = 1;
  CaretRight(window, s);
  return STATUS_SUCCESS;
}

void Capitals(char* text, int length) {
  for (int i = 0; i < length; ++i) {
    // The cast matters because toupper is undefined for negative values, which a signed char gives
    // for codes above 127.
    text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
}

void OpenList(TuiEditState* s) {
  if (s->attached_list != nullptr) TuiShowWindow(s->attached_list, kTuiShowFocus);
}

// ---- The viewer's keys.

int ViewerLines(const TuiEditState* s) {
  return s->line_count;
}

void ViewerScrollTo(TuiEditState* s, int first) {
  int most = ViewerLines(s) - VisibleRows(s);
  if (first > most) first = most;
  if (first < 0) first = 0;
  if (first != s->first_line) {
    s->first_line = static_cast<uint16_t>(first);
    s->redraw = 1;
  }
}

// Returns true for keys the viewer takes, even when they change nothing, and false for those
// KeyDown should pass to the parent.
bool ViewerKey(TuiWindow* window, TuiEditState* s, uint16_t key, uint16_t shift) {
  bool scrolls = (window->style & kTuiWsLineScroll) != 0;
  int rows = VisibleRows(s);
  switch (key) {
    case kTuiVkPageUp:
      if (scrolls) ViewerScrollTo(s, s->first_line - rows);
      return true;
    case kTuiVkPageDown:
      if (scrolls) ViewerScrollTo(s, s->first_line + rows);
      return true;
    case kTuiVkHome:
    case kTuiVkEnd:
      if (shift & kTuiCtrl) {
        // End passes the line count, which is past the last valid first line, and relies on
        // ViewerScrollTo to cut it back.
        if (scrolls) ViewerScrollTo(s, key == kTuiVkHome ? 0 : ViewerLines(s));
        s->viewer_row = 0;
      }
      return true;
    case kTuiVkUp:
      if (s->viewer_row > 0) {
        --s->viewer_row;
      } else if (scrolls) {
        ViewerScrollTo(s, s->first_line - 1);
      }
      return true;
    case kTuiVkDown:
      // The cursor first moves down within the visible rows, stopping at the last line of the
      // text; only when it can go no further does the text scroll under it.
      if (s->viewer_row + 1 < rows && s->first_line + s->viewer_row + 1 < ViewerLines(s)) {
        ++s->viewer_row;
      } else if (scrolls) {
        ViewerScrollTo(s, s->first_line + 1);
      }
      return true;
    default:
      return false;
  }
}

int32_t KeyDown(TuiWindow* window, TuiEditState* s, TuiMessage* message) {
  TuiScreen* screen = window->screen;
  uint16_t key = message->word;
  uint16_t shift = message->word1;
  if (key == kTuiVkF1) {
    if (window->parent != nullptr) CallHelp(window->parent, window->help_id);
    return 1;
  }
  if (IsViewer(window)) {
    if (ViewerKey(window, s, key, shift)) return 1;
    return ToParent(window, message);
  }
  switch (key) {
    case kTuiVkHome:
      CaretTo(window, s, 0);
      return 1;
    case kTuiVkEnd:
      CaretTo(window, s, s->length);
      return 1;
    case kTuiVkLeft:
      CaretLeft(s);
      return 1;
    case kTuiVkRight:
      CaretRight(window, s);
      return 1;
    case kTuiVkUp:
    case kTuiVkDown:
      // Up and Down open the list of a drop-down; in other fields they go to the parent.
      if (IsDropDown(window) && s->attached_list != nullptr) {
        OpenList(s);
        return 1;
      }
      return ToParent(window, message);
    case kTuiVkInsert:
      screen->insert_flag = screen->insert_flag ? 0 : 1;
      if (screen->insert_flag) {
        TuiSetInsertCursor(screen);
      } else {
        TuiSetNormalCursor(screen);
      }
      return 1;
    case kTuiVkDelete:
      if (window->style & kTuiWsReadOnly) {
        TuiRefuse(screen);
      } else if (shift & kTuiCtrl) {
        if (s->caret < s->length) {
          // Ctrl+Delete cuts everything from the caret to the end by shortening the length.
          s->length = s->caret;
          s->redraw = 1;
        }
      } else {
        DeleteChar(s);
      }
      return 1;
    default:
      return ToParent(window, message);
  }
}

int32_t Character(TuiWindow* window, TuiEditState* s, uint16_t c) {
  if ((window->style & kTuiWsReadOnly) || IsViewer(window)) {
    if (IsDropDown(window)) {
      // In a read-only drop-down a typed character opens the list, except Escape, Tab and Enter.
      if (c != 27 && c != 9 && c != 13) OpenList(s);
    } else if (c != 9 && c != 13) {
      TuiRefuse(window->screen);
    }
    return 1;
  }
  if (c == 3) {
    Clear(s);
  } else if (c == 8) {
    // Backspace is a step left followed by a delete. Without this check it would delete the first
    // character when the caret is at 0.
    if (s->caret > 0) {
      CaretLeft(s);
      DeleteChar(s);
    }
  } else if (c >= 32 && c <= 127) {
    return Type(window, s, static_cast<uint8_t>(c));
  }
  return 1;
}

void SetViewerText(TuiEditState* s, const char* text) {
  // Only the pointer is kept, so the caller's text must stay valid and unchanged while the viewer
  // shows it.
  s->viewer_text = text;
  s->first_line = 0;
  s->viewer_row = 0;
  s->scroll_column = 0;
  s->line_count = 0;
  s->longest_line = 0;
  // ViewerLine reports one empty line for an empty string, so this test is what makes the line
  // count 0 in that case.
  if (text != nullptr && text[0] != '\0') {
    const char* line = nullptr;
    int length = 0;
    while (ViewerLine(s, s->line_count, &line, &length)) {
      if (length > s->longest_line) s->longest_line = static_cast<uint16_t>(length);
      ++s->line_count;
    }
  }
  s->redraw = 1;
}

int32_t Handle(TuiWindow* window, TuiMessage* message) {
  TuiEditState* s = State(window);
  TuiScreen* screen = window->screen;
  if (message->message == kTuiMsgCreate) {
    s = static_cast<TuiEditState*>(Alloc(screen, sizeof(TuiEditState)));
    if (s == nullptr) return TUI_ERR_NO_MEMORY;
    s->buffer = static_cast<char*>(Alloc(screen, kInitialBuffer));
    if (s->buffer == nullptr) {
      Free(screen, s);
      return TUI_ERR_NO_MEMORY;
    }
    s->window = window;
    s->buffer_size = kInitialBuffer;
    s->limit = kNoLimit;
    const TuiRect& r = window->rect;
    // The text area is one row high and leaves out the opening bracket and the closing ones. The
    // viewer instead leaves one cell free on each side.
    s->text_area = MakeRect(r.left + 1, r.top, r.right - (IsDropDown(window) ? 4 : 1), r.top + 1);
    if (IsViewer(window)) s->text_area = MakeRect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
    window->control_data = s;
    // The window text is the initial text (a dialog template's item text).
    size_t length = window->text != nullptr ? std::strlen(window->text) : 0;
    if (length > 0 && !IsViewer(window)) {
      if (length + 1 > s->buffer_size && length + 1 <= 0xFFF0) {
        auto* grown = static_cast<char*>(
            Clib(screen)->ClibRealloc(s->buffer, static_cast<uint16_t>(length + 1)));
        if (grown == nullptr) return TUI_ERR_NO_MEMORY;
        s->buffer = grown;
        s->buffer_size = static_cast<uint16_t>(length + 1);
      }
      // Text too long for a 16-bit size did not grow the buffer above, so it fails this test and
      // the field starts empty.
      if (length + 1 <= s->buffer_size) {
        std::memcpy(s->buffer, window->text, length);
        s->length = static_cast<uint16_t>(length);
        if (window->style & kTuiWsCapitals) Capitals(s->buffer, s->length);
      }
    }
    return 0;
  }
  // Messages that arrive before create or after destroy find no state and are ignored.
  if (s == nullptr) return 0;
  int32_t result = 0;
  switch (message->message) {
    case kTuiMsgDestroy:
      Free(screen, s->buffer);
      Free(screen, s);
      // Clearing the pointer lets State return null from here on, which the public functions and
      // the test above check for.
      window->control_data = nullptr;
      return 0;
    case kTuiMsgSetFocus:
      // The flag belongs to the screen, so resetting it here makes a field start in overtype
      // whenever it gains focus, whatever the last field used.
      screen->insert_flag = 0;
      TuiSetNormalCursor(screen);
      TuiShowCursor(screen);
      Notify(window, kTuiNotifyEditFocus);
      break;
    case kTuiMsgKillFocus:
      TuiSetNormalCursor(screen);
      TuiHideCursor(screen);
      Notify(window, kTuiNotifyEditKillFocus);
      break;
    case kTuiMsgPaint:
      s->redraw = 1;
      break;
    case kTuiMsgNcPaint:
      s->redraw = 1;
      break;
    case kTuiMsgKeyDown:
      result = KeyDown(window, s, message);
      break;
    case kTuiMsgKeyUp:
      switch (message->word) {
        case kTuiVkEnd:
        case kTuiVkHome:
        case kTuiVkLeft:
        case kTuiVkRight:
        case kTuiVkInsert:
        case kTuiVkDelete:
        case kTuiVkF1:
          result = 1;
          break;
        default:
          result = ToParent(window, message);
          break;
      }
      break;
    case kTuiMsgChar:
      result = Character(window, s, message->word);
      break;
    case kTuiMsgClientDown: {
      auto column = static_cast<int16_t>(message->word1);
      auto row = static_cast<int16_t>(message->word2);
      // On an editable drop-down only the three arrow cells open the list; on a read-only one a
      // click anywhere does.
      if (IsDropDown(window) &&
          (column >= window->rect.right - 3 || (window->style & kTuiWsReadOnly))) {
        OpenList(s);
        return 1;
      }
      if (!IsViewer(window) && row == s->text_area.top) {
        // Turns the clicked column into a text index: scroll 5, column 14 and a text area starting
        // at 11 give 8. CaretTo clamps clicks on the brackets or past the end.
        CaretTo(window, s, s->scroll_column + column - s->text_area.left);
      }
      break;
    }
    case kTuiMsgViewerSetText:
      if (IsViewer(window)) SetViewerText(s, static_cast<const char*>(message->pointer));
      break;
    default:
      return 0;
  }
  // The control may be gone (its parent ended the dialog and destroyed it meanwhile).
  if (!TuiIsWindow(screen, window, false)) return result;
  // Fetched again because the handlers above may have called the parent, which can change or free
  // the state.
  s = State(window);
  if (s == nullptr) return result;
  if (s->redraw) {
    s->redraw = 0;
    DrawField(window, s);
  }
  PlaceCursor(window, s);
  return result;
}

}  // namespace

int32_t TuiEditWndProc(TuiWindow* window, TuiMessage* message) {
  return Handle(window, message);
}

void TuiEditSetLimit(TuiWindow* window, uint16_t limit) {
  TuiEditState* s = State(window);
  // Text already longer than the new limit is not cut; the limit is consulted only when a
  // character is typed.
  if (s != nullptr) s->limit = limit;
}

// Trims blanks at both ends of the field's own text, not just of the copy, then copies at most
// size - 1 characters and a terminator. "  ab " gives start 2 and end 4, so the field now holds
// "ab" and a caret at 5 drops to 2. With no buffer or no size it succeeds without trimming.
Status TuiEditGetText(TuiWindow* window, char* buffer, int size) {
  TuiEditState* s = State(window);
  if (s == nullptr) return TUI_ERR_NO_CONTROL;
  if (size <= 0 || buffer == nullptr) return STATUS_SUCCESS;
  int start = 0;
  while (start < s->length && s->buffer[start] == ' ') ++start;
  int end = s->length;
  while (end > start && s->buffer[end - 1] == ' ') --end;
  bool changed = start > 0 || end < s->length;
  std::memmove(s->buffer, s->buffer + start, end - start);
  s->length = static_cast<uint16_t>(end - start);
  if (s->caret > s->length) s->caret = s->length;
  if (s->scroll_column > s->caret) s->scroll_column = s->caret;
  if (window->style & kTuiWsCapitals) {
    for (int i = 0; i < s->length; ++i) changed = changed || std::islower(s->buffer[i]);
    Capitals(s->buffer, s->length);
  }
  // The field shows what it now holds.
  if (changed) DrawField(window, s);
  int n = s->length < size - 1 ? s->length : size - 1;
  std::memcpy(buffer, s->buffer, n);
  buffer[n] = '\0';
  return STATUS_SUCCESS;
}

// Replaces the text and puts the caret at the start; null counts as empty. The typing limit and
// the digits-only style are not applied here. If memory runs out the field is left empty and the
// error is returned, but the parent is still notified.
Status TuiEditSetText(TuiWindow* window, const char* text) {
  TuiEditState* s = State(window);
  if (s == nullptr) return TUI_ERR_NO_CONTROL;
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  Status status = STATUS_SUCCESS;
  s->caret = 0;
  s->scroll_column = 0;
  if (length + 1 > 0xFFF0) {
    s->length = 0;
    status = TUI_ERR_NO_MEMORY;
  } else {
    if (length + 1 > s->buffer_size) {
      auto* grown = static_cast<char*>(
          Clib(window->screen)->ClibRealloc(s->buffer, static_cast<uint16_t>(length + 1)));
      if (grown == nullptr) {
        s->length = 0;
        status = TUI_ERR_NO_MEMORY;
      } else {
        s->buffer = grown;
        s->buffer_size = static_cast<uint16_t>(length + 1);
      }
    }
    if (status == STATUS_SUCCESS) {
      std::memcpy(s->buffer, text, length);
      s->length = static_cast<uint16_t>(length);
      if (window->style & kTuiWsCapitals) Capitals(s->buffer, s->length);
    }
  }
  if (TuiIsVisible(window)) s->redraw = 1;
  // The parent hears of the change before the paint message below redraws the field, so its
  // handler can already read the new text.
  Notify(window, kTuiNotifyEditChanged);
  TuiSendMessage(window, kTuiMsgPaint, 0, 0, 0, nullptr);
  return status;
}

uint16_t TuiEditGetTextLength(TuiWindow* window) {
  TuiEditState* s = State(window);
  // Counts the terminator, giving the buffer size TuiEditGetText needs; the trimmed result may be
  // shorter.
  return s != nullptr ? static_cast<uint16_t>(s->length + 1) : 1;
}

void TuiEditAttachList(TuiWindow* edit, TuiWindow* list) {
  TuiEditState* s = State(edit);
  // The list is only referenced: destroying the field does not destroy it.
  if (s != nullptr) s->attached_list = list;
}
