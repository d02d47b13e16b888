// Windows and messages: the window record, creation and destruction, the z-order and the focus,
// showing and hiding, non-client painting with off-screen composition, shadows and save-under,
// message dispatch and the base window procedure (F1, F10, Alt).
#pragma once

#include <cstdint>

#include "tui/screen.h"

// Style, low word: the kind.
inline constexpr uint32_t kTuiWsChild = 0x0001;        // coordinates relative to the parent
inline constexpr uint32_t kTuiWsTitleInside = 0x0002;  // title on the first client row, line below
inline constexpr uint32_t kTuiWsMenuBar = 0x0004;
inline constexpr uint32_t kTuiWsShadow = 0x0008;
inline constexpr uint32_t kTuiWsFramed = 0x0010;
inline constexpr uint32_t kTuiWsEdit = 0x0040;
inline constexpr uint32_t kTuiWsButton = 0x0080;
inline constexpr uint32_t kTuiWsCheckBox = 0x0100;
inline constexpr uint32_t kTuiWsList = 0x0200;
inline constexpr uint32_t kTuiWsDropDown = 0x0400;
inline constexpr uint32_t kTuiWsStaticLeft = 0x0800;
inline constexpr uint32_t kTuiWsStaticRight = 0x1000;
inline constexpr uint32_t kTuiWsStaticCentre = 0x2000;
inline constexpr uint32_t kTuiWsStaticMask = 0x3800;
inline constexpr uint32_t kTuiWsRadio = 0x4000;
inline constexpr uint32_t kTuiWsHScroll = 0x8000;  // edit text may scroll sideways
// Style, high word: the states.
inline constexpr uint32_t kTuiWsLineScroll = 0x0001u << 16;  // a viewer scrolls by lines
inline constexpr uint32_t kTuiWsCapitals = 0x0002u << 16;
inline constexpr uint32_t kTuiWsPassword = 0x0004u << 16;
inline constexpr uint32_t kTuiWsNumeric = 0x0008u << 16;
inline constexpr uint32_t kTuiWsDefault = 0x0010u << 16;  // default push button, or first focus
inline constexpr uint32_t kTuiWsHidden = 0x0020u << 16;   // created hidden; cleared after init
inline constexpr uint32_t kTuiWsReadOnly = 0x0040u << 16;
inline constexpr uint32_t kTuiWsGroupBox = 0x0080u << 16;
inline constexpr uint32_t kTuiWsModal = 0x0100u << 16;
inline constexpr uint32_t kTuiWsMultiLine = 0x0200u << 16;
inline constexpr uint32_t kTuiWsMessageBox = 0x0800u << 16;
inline constexpr uint32_t kTuiWsVisible = 0x1000u << 16;
inline constexpr uint32_t kTuiWsDisabled = 0x2000u << 16;
inline constexpr uint32_t kTuiWsGroup = 0x4000u << 16;
inline constexpr uint32_t kTuiWsTabStop = 0x8000u << 16;

// Window states.
inline constexpr uint16_t kTuiStateDestroying = 0x02;

// Control id of labels and frames that are never addressed.
inline constexpr uint16_t kTuiNoId = 0xFFFF;

// Line styles.
inline constexpr uint16_t kTuiLineSingle = 1;
inline constexpr uint16_t kTuiLineDouble = 2;

// TuiShowWindow commands.
inline constexpr uint16_t kTuiShowHide = 0;     // focus to the parent, visible bit cleared
inline constexpr uint16_t kTuiShowPaint = 4;    // painted, visible bit set
inline constexpr uint16_t kTuiShowFocus = 5;    // focus, and shown when hidden
inline constexpr uint16_t kTuiShowNoFocus = 8;  // shown when hidden
inline constexpr uint16_t kTuiShowErase = 20;   // hidden and repainted

inline constexpr char kTuiWindowMarker[6] = {'C', 'h', 'E', 'c', 'K', '\0'};

// A window's copy of its cells while it is painted.
struct TuiOffscreen {
  TuiRect rect;
  uint8_t* cells;
  uint16_t size;
};

// The window record (zeroed at creation; a validity marker at both ends).
struct TuiWindow {
  char head_marker[6];
  TuiWindow* z_previous;
  TuiWindow* z_next;
  TuiWindow* first_child;
  TuiWindow* next_sibling;  // creation order
  TuiWindow* parent;
  TuiScreen* screen;
  TuiSavedCells* saved_cells;  // save-under of a framed window
  TuiMenu* menu;
  TuiMenu* open_menu;
  TuiRect rect;  // screen cells
  char* text;
  uint32_t style;
  uint16_t colour;  // low byte
  uint16_t state;
  uint16_t help_id;
  uint16_t control_id;
  TuiWndProc proc;  // null: TuiDefWindowProc
  void* control_data;
  int16_t draw_column, draw_row;  // drawing position of the line calls
  uint16_t line_style;
  uint8_t text_attribute;
  TuiOffscreen offscreen;
  uint32_t caller_data;
  char tail_marker[6];
};

Status TuiCreateWindow(TuiScreen* screen, const char* text, uint32_t style, uint16_t colour,
                       int16_t x, int16_t y, int16_t width, int16_t height, TuiWindow* parent,
                       TuiWndProc proc, void* create_parameter, uint16_t help_id,
                       uint16_t control_id, TuiWindow** out_window);
Status TuiDestroyWindow(TuiWindow* window);
void TuiShowWindow(TuiWindow* window, uint16_t command);
void TuiSetFocus(TuiScreen* screen, TuiWindow* window);
TuiWindow* TuiGetTopLevelWindow(TuiWindow* window);

int32_t TuiSendMessage(TuiWindow* window, uint16_t message, uint16_t word, uint16_t word1,
                       uint16_t word2, void* pointer);
int32_t TuiDispatchMessage(TuiWindow* window, TuiMessage* message);
// The screen's focus window gets the key message.
int32_t TuiDispatchKeyMessage(TuiScreen* screen, TuiMessage* message);
void TuiDispatchMouseMessage(TuiScreen* screen, TuiMessage* message);

bool TuiIsWindow(const TuiScreen* screen, const TuiWindow* window, bool check_list);
bool TuiIsWindowOfScreen(const TuiScreen* screen, const TuiWindow* window);

int32_t TuiDefWindowProc(TuiWindow* window, TuiMessage* message);
int32_t TuiBaseWndProc(TuiWindow* window, TuiMessage* message);
// Message 133: the window's area, frame, title or text, menu and children.
Status TuiPaintFrame(TuiWindow* window);

// The window at a cell: 0, TUI_ERR_NO_WINDOW, or TUI_ERR_NO_MENU when a modal window refuses it.
Status TuiWindowFromPoint(TuiScreen* screen, int16_t column, int16_t row, TuiWindow** out_window);
void TuiSetWindowProc(TuiWindow* window, TuiWndProc proc, void* create_parameter);

const char* TuiGetWindowText(const TuiWindow* window);
Status TuiSetWindowText(TuiWindow* window, const char* text);
uint32_t TuiGetWindowStyle(const TuiWindow* window);
void TuiSetWindowStyle(TuiWindow* window, uint32_t style);
TuiWindow* TuiGetParent(const TuiWindow* window);
void TuiSetWindowData(TuiWindow* window, uint32_t data);
uint32_t TuiGetWindowData(const TuiWindow* window);
uint8_t TuiSetTextAttribute(TuiWindow* window, uint8_t attribute);
void TuiRedrawWindow(TuiWindow* window);
TuiWindow* TuiNextChild(const TuiWindow* window);
TuiWindow* TuiPrevChild(const TuiWindow* window);
// The visible, non-static child of `parent` that contains the cell.
TuiWindow* TuiChildFromPoint(const TuiWindow* parent, int16_t column, int16_t row);
void TuiLinkZOrder(TuiWindow* window);
void TuiUnlinkZOrder(TuiWindow* window);

inline bool TuiIsVisible(const TuiWindow* window) {
  return (window->style & kTuiWsVisible) != 0;
}
inline int16_t TuiWidth(const TuiWindow* window) {
  return static_cast<int16_t>(window->rect.right - window->rect.left);
}
inline int16_t TuiHeight(const TuiWindow* window) {
  return static_cast<int16_t>(window->rect.bottom - window->rect.top);
}
// Static text or group box.
inline bool TuiIsStatic(const TuiWindow* window) {
  return (window->style & (kTuiWsStaticMask | kTuiWsGroupBox)) != 0;
}
