// Helpers shared by the toolkit's sources.
#pragma once

#include <cstdint>

#include "engine/vntclib.h"
#include "tui/tui.h"

namespace tui {

inline const VntClib* Clib(const TuiScreen* screen) {
  return screen->context->tables.clib;
}
void* Alloc(const TuiScreen* screen, uint32_t bytes);  // zeroed; null when out of memory
void Free(const TuiScreen* screen, void* block);
char* CopyText(const TuiScreen* screen, const char* text);  // null text gives ""

inline int16_t Min16(int a, int b) {
  return static_cast<int16_t>(a < b ? a : b);
}
inline int16_t Max16(int a, int b) {
  return static_cast<int16_t>(a > b ? a : b);
}
inline bool InRect(const TuiRect& r, int column, int row) {
  return column >= r.left && column < r.right && row >= r.top && row < r.bottom;
}
TuiRect Intersect(const TuiRect& a, const TuiRect& b);
TuiRect ScreenBounds(const TuiScreen* screen);
inline TuiRect MakeRect(int left, int top, int right, int bottom) {
  return TuiRect{static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
                 static_cast<int16_t>(bottom)};
}

// Cell output of one row span. The window's chain decides where it goes (its own off-screen
// copy or its nearest parent's, else the screen) and what it may touch.
enum class CellOp { kCells, kText, kAttribute };
void Output(TuiWindow* window, int column, int row, int count, CellOp op, const uint8_t* data,
            uint8_t attribute);
// Output onto the screen itself, bounded by the screen only (restoring saved cells).
void OutputScreenRaw(TuiScreen* screen, int column, int row, int count, const uint8_t* cells);
// One cell as the window sees it (its target); false outside the screen.
bool ReadCell(TuiWindow* window, int column, int row, uint8_t* character, uint8_t* attribute);
void ReadScreenCells(TuiScreen* screen, int column, int row, int count, uint8_t* cells);

// The off-screen copy of a window during its paint.
Status CreateWindowBuffer(TuiWindow* window);
void FlushWindowBuffer(TuiWindow* window);
void FreeWindowBuffer(TuiWindow* window);

// The dialog run record of a dialog window, null for other windows.
TuiDialogRun* DialogRun(const TuiWindow* window);
// Notifies a control's parent: command with the control's id, a code and the control.
int32_t Notify(TuiWindow* control, uint16_t code, uint16_t word2 = 0);
// Passes a message on to a window's parent unchanged.
int32_t ToParent(TuiWindow* window, TuiMessage* message);
void CallHelp(TuiWindow* window, uint16_t help_id);
bool HasFocus(const TuiWindow* window);

}  // namespace tui
