// Frames, box characters and text layout. Lines are drawn with the box-drawing characters of code
// page 437 (B3h to DAh); every cell is merged with what the window already shows there, so that
// lines crossing or meeting other lines give the right tee, corner or cross in single, double or
// mixed style, and the neighbouring cells are joined to the new line.
#pragma once

#include <cstdint>

#include "tui/window.h"

// Join code of a cell: the strokes that leave it, and which of them are double.
inline constexpr uint8_t kTuiJoinLeft = 0x01;
inline constexpr uint8_t kTuiJoinUp = 0x02;
inline constexpr uint8_t kTuiJoinRight = 0x04;
inline constexpr uint8_t kTuiJoinDown = 0x08;
inline constexpr uint8_t kTuiJoinDoubleH = 0x10;
inline constexpr uint8_t kTuiJoinDoubleV = 0x20;

// TuiPaintBorder flag: draw the box.
inline constexpr uint16_t kTuiBorderBox = 0x02;

// TuiWriteWrapped modes.
inline constexpr uint16_t kTuiWrapLeft = 0;
inline constexpr uint16_t kTuiWrapCentre = 1;
inline constexpr uint16_t kTuiWrapRight = 2;
inline constexpr uint16_t kTuiWrapMeasure = 0x400;  // nothing drawn; rect->bottom set

// The join code of a character (0 for anything outside B3h..DAh).
uint8_t TuiBoxCharCode(uint8_t character);
// The box character for a join code.
uint8_t TuiBoxChar(uint8_t code);

// One merged cell at a screen cell.
void TuiDrawFrameCell(TuiWindow* window, int16_t column, int16_t row, uint8_t requested);
// Lines between two screen cells, both included, in the window's line style.
void TuiDrawHLine(TuiWindow* window, int16_t from_column, int16_t to_column, int16_t row);
void TuiDrawVLine(TuiWindow* window, int16_t column, int16_t from_row, int16_t to_row);
// Drawing position and lines, relative to the window's rectangle.
void TuiMoveTo(TuiWindow* window, int16_t x, int16_t y);
void TuiLineToX(TuiWindow* window, int16_t x);
void TuiLineToY(TuiWindow* window, int16_t y);
// A box whose corners are (left, top) and (right - 1, bottom - 1), relative to the window.
void TuiDrawBox(TuiWindow* window, int16_t left, int16_t top, int16_t right, int16_t bottom);
void TuiSetLineStyle(TuiWindow* window, uint16_t style);
void TuiPaintBorder(TuiWindow* window, const TuiRect* rect, uint16_t flags);
// Text at a position relative to the window; x = -1 centres it on the window's width.
void TuiWriteTextAt(TuiWindow* window, int16_t x, int16_t y, const char* text);
// Lays `length` characters of `text` (-1: up to its NUL) out in `rect` (screen cells), one line
// a row, broken at CR and LF and at blanks where a line would exceed the width.
void TuiWriteWrapped(TuiWindow* window, const char* text, int length, TuiRect* rect, uint16_t mode);
