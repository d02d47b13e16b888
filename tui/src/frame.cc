// Box characters merged with their neighbours, lines and boxes, and text layout.
#include <cstring>

#include "internal.h"

namespace {

// Join codes of B3h..DAh.
constexpr uint8_t kCodes[40] = {
    10, 11, 27, 43, 41, 25, 59, 58, 57, 51,  // B3..BC
    35, 19, 9,  6,  7,  13, 14, 5,  15, 30,  // BD..C6
    46, 54, 60, 55, 61, 62, 53, 63, 23, 39,  // C7..D0
    29, 45, 38, 22, 28, 44, 47, 31, 3,  12,  // D1..DA
};

// Shape by the four direction bits.
constexpr uint8_t kShapeOf[16] = {0, 1, 3, 4, 1, 1, 5, 9, 3, 2, 3, 7, 0, 8, 6, 10};

// Characters by shape and style (single, double, vertical double, horizontal double).
constexpr uint8_t kChars[11][4] = {
    {0xDA, 0xC9, 0xD6, 0xD5}, {0xC4, 0xCD, 0xC4, 0xCD}, {0xBF, 0xBB, 0xB7, 0xB8},
    {0xB3, 0xBA, 0xBA, 0xB3}, {0xD9, 0xBC, 0xBD, 0xBE}, {0xC0, 0xC8, 0xD3, 0xD4},
    {0xC3, 0xCC, 0xC7, 0xC6}, {0xB4, 0xB9, 0xB6, 0xB5}, {0xC2, 0xCB, 0xD2, 0xD1},
    {0xC1, 0xCA, 0xD0, 0xCF}, {0xC5, 0xCE, 0xD7, 0xD8},
};

constexpr uint8_t kHorizontal = kTuiJoinLeft | kTuiJoinRight;
constexpr uint8_t kVertical = kTuiJoinUp | kTuiJoinDown;
// Re-joining a neighbour draws it again, which may re-join its own neighbours; a line never
// needs more than a few steps, so the recursion stops here.
constexpr int kMaxJoinDepth = 8;

// The area whose cells count as neighbours: the window's off-screen copy, else its rectangle.
TuiRect Area(const TuiWindow* window) {
  return window->offscreen.cells != nullptr ? window->offscreen.rect : window->rect;
}

uint8_t CodeAt(TuiWindow* window, const TuiRect& area, int column, int row) {
  if (!tui::InRect(area, column, row)) return 0;
  uint8_t character = ' ', attribute = 0;
  if (!tui::ReadCell(window, column, row, &character, &attribute)) return 0;
  return TuiBoxCharCode(character);
}

bool OnEdge(const TuiRect& area, int column, int row) {
  return column == area.left || column == area.right - 1 || row == area.top ||
         row == area.bottom - 1;
}

void DrawCell(TuiWindow* window, int column, int row, uint8_t requested, int depth) {
  const TuiRect area = Area(window);
  uint8_t l = CodeAt(window, area, column - 1, row);
  uint8_t r = CodeAt(window, area, column + 1, row);
  uint8_t u = CodeAt(window, area, column, row - 1);
  uint8_t d = CodeAt(window, area, column, row + 1);
  uint8_t code = 0;
  if (l & kHorizontal) code |= kTuiJoinLeft | (l & kTuiJoinDoubleH);
  if (r & kHorizontal) code |= kTuiJoinRight | (r & kTuiJoinDoubleH);
  if (u & kVertical) code |= kTuiJoinUp | (u & kTuiJoinDoubleV);
  if (d & kVertical) code |= kTuiJoinDown | (d & kTuiJoinDoubleV);
  if (!(d & kVertical) &&
      ((r == 0 && u == 0 && l != 0 && d != 0) || (l == 0 && u == 0 && d != 0 && r != 0))) {
    code |= requested & kTuiJoinDown;
  }
  if (l == 0 && r == 0) code |= requested & (kHorizontal | kTuiJoinDoubleH);
  if (u == 0 && d == 0) code |= requested & (kVertical | kTuiJoinDoubleV);
  if (requested & kHorizontal) {
    code = static_cast<uint8_t>((code & ~kTuiJoinDoubleH) | (requested & kTuiJoinDoubleH));
  }
  if (requested & kVertical) {
    code = static_cast<uint8_t>((code & ~kTuiJoinDoubleV) | (requested & kTuiJoinDoubleV));
  }
  uint8_t character = TuiBoxChar(code);
  tui::Output(window, column, row, 1, tui::CellOp::kText, &character, window->text_attribute);
  if (depth >= kMaxJoinDepth) return;
  // Neighbours that stroke away from this cell without reaching it are joined to it.
  if ((l & kTuiJoinLeft) && !(l & kTuiJoinRight) && !OnEdge(area, column - 1, row)) {
    DrawCell(window, column - 1, row, l, depth + 1);
  }
  if ((r & kTuiJoinRight) && !(r & kTuiJoinLeft) && !OnEdge(area, column + 1, row)) {
    DrawCell(window, column + 1, row, r, depth + 1);
  }
  if ((u & kTuiJoinUp) && !(u & kTuiJoinDown) && !OnEdge(area, column, row - 1)) {
    DrawCell(window, column, row - 1, u, depth + 1);
  }
  if ((d & kTuiJoinDown) && !(d & kTuiJoinUp) && !OnEdge(area, column, row + 1)) {
    DrawCell(window, column, row + 1, d, depth + 1);
  }
}

bool Shown(const TuiWindow* window) {
  if (!TuiIsVisible(window)) return false;
  return window->parent == nullptr || TuiIsVisible(window->parent);
}

}  // namespace

uint8_t TuiBoxCharCode(uint8_t character) {
  if (character < 0xB3 || character > 0xDA) return 0;
  return kCodes[character - 0xB3];
}

uint8_t TuiBoxChar(uint8_t code) {
  int shape = kShapeOf[code & 0x0F];
  bool dh = (code & kTuiJoinDoubleH) != 0, dv = (code & kTuiJoinDoubleV) != 0;
  int style = dh && dv ? 1 : dh ? 3 : dv ? 2 : 0;
  return kChars[shape][style];
}

void TuiDrawFrameCell(TuiWindow* window, int16_t column, int16_t row, uint8_t requested) {
  if (window == nullptr || !Shown(window)) return;
  DrawCell(window, column, row, requested, 0);
}

void TuiDrawHLine(TuiWindow* window, int16_t from_column, int16_t to_column, int16_t row) {
  if (window == nullptr) return;
  uint8_t code =
      window->line_style == kTuiLineDouble ? kTuiJoinRight | kTuiJoinDoubleH : kTuiJoinRight;
  // Always from the lower to the higher column (and row): a box's corners then come out right
  // whichever way its sides are given.
  int first = from_column < to_column ? from_column : to_column;
  int last = from_column < to_column ? to_column : from_column;
  for (int c = first; c <= last; ++c) TuiDrawFrameCell(window, static_cast<int16_t>(c), row, code);
}

void TuiDrawVLine(TuiWindow* window, int16_t column, int16_t from_row, int16_t to_row) {
  if (window == nullptr) return;
  uint8_t code =
      window->line_style == kTuiLineDouble ? kTuiJoinDown | kTuiJoinDoubleV : kTuiJoinDown;
  int first = from_row < to_row ? from_row : to_row;
  int last = from_row < to_row ? to_row : from_row;
  for (int r = first; r <= last; ++r)
    TuiDrawFrameCell(window, column, static_cast<int16_t>(r), code);
}

void TuiMoveTo(TuiWindow* window, int16_t x, int16_t y) {
  window->draw_column = static_cast<int16_t>(window->rect.left + x);
  window->draw_row = static_cast<int16_t>(window->rect.top + y);
}

void TuiLineToX(TuiWindow* window, int16_t x) {
  auto to = static_cast<int16_t>(window->rect.left + x);
  TuiDrawHLine(window, window->draw_column, to, window->draw_row);
  window->draw_column = to;
}

void TuiLineToY(TuiWindow* window, int16_t y) {
  auto to = static_cast<int16_t>(window->rect.top + y);
  TuiDrawVLine(window, window->draw_column, window->draw_row, to);
  window->draw_row = to;
}

void TuiDrawBox(TuiWindow* window, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  TuiMoveTo(window, left, top);
  TuiLineToX(window, static_cast<int16_t>(right - 1));
  TuiLineToY(window, static_cast<int16_t>(bottom - 1));
  TuiLineToX(window, left);
  TuiLineToY(window, top);
}

void TuiSetLineStyle(TuiWindow* window, uint16_t style) {
  window->line_style = style;
}

void TuiPaintBorder(TuiWindow* window, const TuiRect* /*rect*/, uint16_t flags) {
  window->text_attribute = static_cast<uint8_t>(window->colour);
  if (flags & kTuiBorderBox) TuiDrawBox(window, 0, 0, TuiWidth(window), TuiHeight(window));
}

void TuiWriteTextAt(TuiWindow* window, int16_t x, int16_t y, const char* text) {
  if (window == nullptr || text == nullptr) return;
  int length = static_cast<int>(std::strlen(text));
  int column = window->rect.left + x;
  if (x == -1) column = window->rect.left + (TuiWidth(window) - length) / 2;
  TuiWriteText(window, static_cast<int16_t>(column), static_cast<int16_t>(window->rect.top + y),
               text, length);
}

void TuiWriteWrapped(TuiWindow* window, const char* text, int length, TuiRect* rect,
                     uint16_t mode) {
  if (text == nullptr) text = "";
  if (length < 0) length = static_cast<int>(std::strlen(text));
  int width = rect->right - rect->left;
  int row = rect->top;
  int pos = 0;
  while (pos < length && width > 0) {
    int end = pos;
    while (end < length && end - pos < width && text[end] != '\r' && text[end] != '\n') ++end;
    int next = end;
    if (end < length && (text[end] == '\r' || text[end] == '\n')) {
      // A CR LF or LF CR pair is one break.
      next = end + 1;
      if (next < length && (text[next] == '\r' || text[next] == '\n') && text[next] != text[end]) {
        ++next;
      }
    } else if (end < length) {
      // The line is full: it is cut back to its last blank within the width (even when a blank
      // follows it), or at the width when it has none; the next line starts after the blanks.
      int blank = end - 1;
      while (blank >= pos && text[blank] != ' ') --blank;
      if (blank >= pos) end = blank;
      next = end;
      while (next < length && text[next] == ' ') ++next;
    }
    if (!(mode & kTuiWrapMeasure) && window != nullptr) {
      int count = end - pos;
      int column = rect->left;
      if ((mode & 0x03) == kTuiWrapCentre) column += (width - count) / 2;
      if ((mode & 0x03) == kTuiWrapRight) column += width - count;
      TuiWriteText(window, static_cast<int16_t>(column), static_cast<int16_t>(row), text + pos,
                   count);
    }
    ++row;
    pos = next;
  }
  if (mode & kTuiWrapMeasure) rect->bottom = static_cast<int16_t>(row);
}
