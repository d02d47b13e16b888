// The text-mode window toolkit: its bottom layer. The screen record every toolkit call names, the
// text-mode set-up and restore, cursor and mouse-pointer bookkeeping, clipped cell output (into a
// window's off-screen copy while it has one, else to the screen), save-under blocks, and the input
// pass that turns keyboard characters and mouse events into messages.
//
// The toolkit reaches the machine only through the engine's tables VNTVIDEO, VNTKBD, VNTMOUSE and
// VNTCLIB, which a UI module hands to its toolkit context. Each UI module keeps one context per
// load (its tables, its idle routine and the toolkit's own state), so two modules that use the
// toolkit at the same time share nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

struct VntClib;
struct VntKbd;
struct VntMouse;
struct VntVideo;

struct TuiMenu;
struct TuiScreen;
struct TuiWindow;

// Status codes of the toolkit.
inline constexpr Status TUI_ERR_NO_MEMORY = 300;
inline constexpr Status TUI_ERR_NO_WINDOW = 302;  // no window at a point
inline constexpr Status TUI_ERR_NO_MENU =
    303;  // no menu item at a point; a click a modal box refuses
inline constexpr Status TUI_ERR_NO_CONTROL = 305;   // no such control, or the wrong kind
inline constexpr Status TUI_ERR_KEEP_WINDOW = 306;  // a window procedure refuses destruction
inline constexpr Status TUI_ERR_INVALID_WINDOW = ERR_INVALID_HANDLE;  // 1021

// Message numbers.
inline constexpr uint16_t kTuiMsgCreate = 1;
inline constexpr uint16_t kTuiMsgDestroy = 2;
inline constexpr uint16_t kTuiMsgSetFocus = 7;
inline constexpr uint16_t kTuiMsgKillFocus = 8;
inline constexpr uint16_t kTuiMsgSetRedraw = 11;
inline constexpr uint16_t kTuiMsgPaint = 15;
inline constexpr uint16_t kTuiMsgNcPaint = 133;
inline constexpr uint16_t kTuiMsgMouseMove = 160;  // screen-level mouse messages
inline constexpr uint16_t kTuiMsgLeftDown = 161;
inline constexpr uint16_t kTuiMsgLeftUp = 162;
inline constexpr uint16_t kTuiMsgLeftDouble = 163;
inline constexpr uint16_t kTuiMsgRightDown = 164;
inline constexpr uint16_t kTuiMsgRightUp = 165;
inline constexpr uint16_t kTuiMsgRightDouble = 166;
inline constexpr uint16_t kTuiMsgKeyDown = 256;
inline constexpr uint16_t kTuiMsgKeyUp = 257;
inline constexpr uint16_t kTuiMsgChar = 258;
inline constexpr uint16_t kTuiMsgInitDialog = 272;
inline constexpr uint16_t kTuiMsgCommand = 273;
inline constexpr uint16_t kTuiMsgClientMove = 512;  // client-level mouse messages
inline constexpr uint16_t kTuiMsgClientDown = 513;
inline constexpr uint16_t kTuiMsgClientUp = 514;
inline constexpr uint16_t kTuiMsgClientDouble = 515;
inline constexpr uint16_t kTuiMsgIdle = 0x4000;

// Virtual keys.
inline constexpr uint16_t kTuiVkNone = 0;
inline constexpr uint16_t kTuiVkTab = 9;
inline constexpr uint16_t kTuiVkEnter = 13;
inline constexpr uint16_t kTuiVkShift = 16;
inline constexpr uint16_t kTuiVkMenu = 18;
inline constexpr uint16_t kTuiVkEsc = 27;
inline constexpr uint16_t kTuiVkSpace = 32;
inline constexpr uint16_t kTuiVkPageUp = 33;
inline constexpr uint16_t kTuiVkPageDown = 34;
inline constexpr uint16_t kTuiVkEnd = 35;
inline constexpr uint16_t kTuiVkHome = 36;
inline constexpr uint16_t kTuiVkLeft = 37;
inline constexpr uint16_t kTuiVkUp = 38;
inline constexpr uint16_t kTuiVkRight = 39;
inline constexpr uint16_t kTuiVkDown = 40;
inline constexpr uint16_t kTuiVkInsert = 45;
inline constexpr uint16_t kTuiVkDelete = 46;
inline constexpr uint16_t kTuiVkF1 = 112;  // F1 to F12 are 112 to 123
inline constexpr uint16_t kTuiVkF4 = 115;
inline constexpr uint16_t kTuiVkF10 = 121;

// Shift-state bits (the BIOS keyboard flags).
inline constexpr uint16_t kTuiShiftRight = 0x01;
inline constexpr uint16_t kTuiShiftLeft = 0x02;
inline constexpr uint16_t kTuiShift = 0x03;
inline constexpr uint16_t kTuiCtrl = 0x04;
inline constexpr uint16_t kTuiAlt = 0x08;

// UI colours.
inline constexpr uint8_t kTuiColourDialog = 0xF0;
inline constexpr uint8_t kTuiColourSmallDialog = 0xB0;  // message boxes and small dialogs
inline constexpr uint8_t kTuiColourWarning = 0x47;
inline constexpr uint8_t kTuiColourBackground = 0x8F;  // full-screen backgrounds
inline constexpr uint8_t kTuiColourFocus = 0x1F;
inline constexpr uint8_t kTuiColourPlain = 0x07;  // the screen's own blanks and window shadows

// The beeps: a refused key, and the configuration dialogs' completion signal.
inline constexpr uint16_t kTuiRefuseHz = 460;
inline constexpr uint16_t kTuiRefuseMs = 150;
inline constexpr uint16_t kTuiDoneHz = 860;
inline constexpr uint16_t kTuiDoneMs = 150;

// A rectangle of cells: right and bottom exclusive. The empty rectangle has all four values 0.
struct TuiRect {
  int16_t left, top, right, bottom;
};

// The record every window procedure gets. Keyboard messages: word = virtual key, word1 = shift
// state, word2 = the key code as read. Mouse messages: word = button state, word1 = column,
// word2 = row. Command: word = control id, word1 = notification code, pointer = the control.
struct TuiMessage {
  uint16_t message;
  uint16_t word;
  uint16_t word1;
  uint16_t word2;
  void* pointer;
};

using TuiWndProc = int32_t (*)(TuiWindow* window, TuiMessage* message);
// The help hook, called on F1 with the window and its help id.
using TuiHelpHook = void (*)(TuiWindow* window, uint16_t help_id);
// A UI module's idle routine, run on every pass of every modal loop.
using TuiIdleProc = void (*)(void* module_data);

// The tables a UI module gives its toolkit.
struct TuiTables {
  const VntVideo* video;
  const VntKbd* kbd;
  const VntMouse* mouse;
  const VntClib* clib;
};

// The toolkit's state in one UI module: its tables, its idle routine and what the input layer
// keeps between passes. The module owns the record (in its instance); TuiContextInit fills it.
struct TuiContext {
  TuiTables tables;
  TuiIdleProc idle;
  void* module_data;  // passed to the idle routine; free for the module otherwise
  // The character message queued by the key reader for the next call.
  bool char_pending;
  TuiMessage pending_char;
  // The last left-button press: its time (ms since midnight) and cell.
  bool left_down_known;
  uint32_t left_down_ms;
  int16_t left_down_column, left_down_row;
  // Set while Shift alone is held (key down / key up of the Shift key).
  bool shift_flag;
};

void TuiContextInit(TuiContext* context, const TuiTables* tables, TuiIdleProc idle,
                    void* module_data);

// Screen flags.
inline constexpr uint8_t kTuiScreenMouse = 0x20;  // a mouse driver is present

// Hit areas of the last hit test.
inline constexpr uint16_t kTuiHitNone = 0;
inline constexpr uint16_t kTuiHitWindow = 1;
inline constexpr uint16_t kTuiHitMenuBar = 2;

// The screen record (one per TuiOpenScreen, zeroed at creation).
struct TuiScreen {
  TuiWindow* top_window;     // head of the z-order list (front-most)
  TuiWindow* bottom_window;  // tail of the z-order list
  TuiWindow* active_window;  // the top-level window holding the focus
  TuiWindow* focus_window;   // receives keyboard messages and the idle message
  TuiWindow* menu_return_focus;
  TuiRect clip;
  uint16_t cursor_hide_count;
  TuiHelpHook help_hook;
  uint16_t insert_flag;
  uint16_t drop_char_on_close;
  uint16_t button_state;     // bit 0 left, bit 1 right
  int16_t pointer_cells[4];  // previous column, row; current column, row
  uint16_t hit_area;
  uint8_t flags;
  uint16_t update_count;
  // Kept by the port: the context that opened the screen, the screen's size and the cursor
  // shapes (the normal shape derived at set-up, the shape set last).
  TuiContext* context;
  int16_t columns, rows;
  uint16_t normal_cursor_start, normal_cursor_end;
  uint16_t cursor_start, cursor_end;
};

// A block of saved cells (character and attribute per cell) under a rectangle.
struct TuiSavedCells {
  TuiRect rect;
  uint8_t* cells;
};

// Screen set-up and restore.
Status TuiOpenScreen(TuiContext* context, uint16_t drop_char_on_close, TuiScreen** out_screen,
                     bool init_video);
Status TuiInitVideo(TuiScreen* screen);
void TuiCloseScreen(TuiScreen* screen, bool restore_video);
// Rows and columns of the text mode (25 x 80 when the query fails).
void TuiGetScreenSize(const TuiScreen* screen, uint16_t* rows, uint16_t* columns);

// The mouse pointer.
int TuiInitMouse(TuiScreen* screen);
void TuiShowMouseCursor(TuiScreen* screen);
void TuiHideMouseCursor(TuiScreen* screen);
void TuiSetMousePos(TuiScreen* screen, int16_t column, int16_t row);
// Nested; the pointer is hidden while any update runs.
void TuiBeginScreenUpdate(TuiScreen* screen);
void TuiEndScreenUpdate(TuiScreen* screen);

// The text cursor.
void TuiHideCursor(TuiScreen* screen);
void TuiShowCursor(TuiScreen* screen);
void TuiSetInsertCursor(TuiScreen* screen);
void TuiSetNormalCursor(TuiScreen* screen);
void TuiSetCursorPos(TuiScreen* screen, int16_t column, int16_t row);

// Rectangles and the clip rectangle (null sets the whole screen).
void TuiSetClipRect(TuiScreen* screen, const TuiRect* rect);
void TuiGetClipRect(const TuiScreen* screen, TuiRect* rect);
// Trims `rect` to `clip`; an empty result is zeroed and false returned.
bool TuiClipToRect(TuiRect* rect, const TuiRect* clip);
void TuiZeroRect(TuiRect* rect);
bool TuiIsRectEmpty(const TuiRect* rect);

// Cell output, in screen cells. Everything is clipped to the screen's clip rectangle, to the
// screen and to the window (and its parents); it goes into the off-screen copy of the window or of
// its nearest parent that has one, else to the screen with the mouse pointer hidden. A window
// that is not shown (or whose parent is not) draws nothing on the screen.
void TuiWriteText(TuiWindow* window, int16_t column, int16_t row, const char* text, int length);
void TuiClearRect(TuiWindow* window, const TuiRect* rect);
void TuiFillRectAttr(TuiWindow* window, const TuiRect* rect, uint8_t attribute);
void TuiFillRect(TuiWindow* window, const TuiRect* rect);
void TuiFillRectReversed(TuiWindow* window, const TuiRect* rect);
// `count` cells of character and attribute.
void TuiWriteCellStr(TuiWindow* window, int16_t column, int16_t row, const uint8_t* cells,
                     int count);
// Reads the cells (or only the characters) the window shows under `rect` into `buffer`
// (TuiRectBufferSize bytes, or one byte a cell); cells outside the screen read as blanks.
void TuiReadCells(TuiWindow* window, const TuiRect* rect, uint8_t* buffer);
void TuiReadChars(TuiWindow* window, const TuiRect* rect, char* buffer);
// Blanks in attribute 7 over the clip rectangle, or over the whole screen without a window.
void TuiClearWindow(TuiScreen* screen, TuiWindow* window);
enum TuiScrollDirection { kTuiScrollLeft, kTuiScrollRight, kTuiScrollUp, kTuiScrollDown };
void TuiScrollRect(TuiWindow* window, const TuiRect* rect, TuiScrollDirection direction,
                   uint16_t count);
uint32_t TuiRectBufferSize(const TuiRect* rect);
// Byte offset of a cell inside a buffer of `rect`.
uint32_t TuiCellOffset(const TuiRect* rect, int16_t column, int16_t row);

// Save-under. A null rectangle is the window's own.
Status TuiSaveUnder(TuiWindow* window, const TuiRect* rect, TuiSavedCells** out_block);
void TuiRestoreUnder(TuiWindow* window, TuiSavedCells* block);
void TuiRestoreCells(TuiWindow* window, const TuiSavedCells* block);
void TuiFreeSaveUnder(TuiScreen* screen, TuiSavedCells** block);

// Input.
Status TuiReadKeyEvent(TuiScreen* screen, TuiMessage* message);
Status TuiReadMouseEvent(TuiScreen* screen, TuiMessage* message);
Status TuiPumpMessages(TuiScreen* screen);
uint16_t TuiTranslateKey(uint16_t code, uint16_t shift_state, bool extended);
void TuiDropPendingChar(TuiScreen* screen);
void TuiFlushPendingChar(TuiScreen* screen);
void TuiBeep(TuiScreen* screen, uint16_t frequency_hz, uint16_t duration_ms);
// The refused-key beep (460 Hz, 150 ms).
void TuiRefuse(TuiScreen* screen);

void TuiSetHelpHook(TuiScreen* screen, TuiHelpHook hook);
TuiWindow* TuiGetFocus(const TuiScreen* screen);
