// Menus: a menu bar on the top rows of a window with the menu-bar style, pull-down popups whose
// items send command messages to the window, greyed items and new texts at run time, worked with
// F10, Alt, Alt+letter, the arrow keys, Enter, Esc, the mouse and F1.
#pragma once

#include <cstdint>

#include "tui/window.h"

// Menu row and item flags.
inline constexpr uint16_t kTuiMenuGreyed = 0x0001;
inline constexpr uint16_t kTuiMenuPopup = 0x0010;
inline constexpr uint16_t kTuiMenuNewRow = 0x0040;  // menu bar only
inline constexpr uint16_t kTuiMenuSeparator = 0x0800;

// Menu flags.
inline constexpr uint16_t kTuiMenuOpen = 0x01;
inline constexpr uint16_t kTuiMenuActive = 0x02;  // the bar is in menu mode
inline constexpr uint16_t kTuiMenuHorizontal = 0x04;

// Attributes of menu items.
inline constexpr uint8_t kTuiMenuItemColour = 0xF0;
inline constexpr uint8_t kTuiMenuMnemonicColour = 0xFC;
inline constexpr uint8_t kTuiMenuGreyedColour = 0xF7;

// One row of a menu's description; an array of rows ends with a row whose text is null.
struct TuiMenuRow {
  uint16_t flags;
  uint16_t command_id;  // without kTuiMenuPopup
  TuiMenu* popup;       // with kTuiMenuPopup
  uint16_t help_id;
  const char* text;  // "&" marks the next character as the mnemonic
};

struct TuiMenuItem {
  uint16_t command_id;
  TuiMenu* popup;
  char* text;                        // without the "&"
  int16_t x, y, width, text_column;  // relative to the menu
  uint16_t flags;
  int16_t mnemonic;  // index into the text, -1 none
  uint16_t help_id;
};

struct TuiMenu {
  TuiMenu* parent;  // of a popup
  TuiWindow* owner;
  TuiMenuItem* items;
  TuiSavedCells* saved;         // cells under an open popup
  int16_t x, y, width, height;  // a bar: relative to its window; a popup: screen cells
  uint16_t flags;
  uint16_t longest;
  uint16_t count;
  int16_t hot;
  int16_t selected;
  TuiMenu* open_popup;  // the popup of the selected item while it is open
};

Status TuiCreateMenu(TuiWindow* owner, const TuiMenuRow* rows, TuiMenu** out_menu);
Status TuiAppendMenuItem(TuiMenu* menu, uint16_t flags, uint16_t command_id, TuiMenu* popup,
                         uint16_t help_id, const char* text);
Status TuiSetMenu(TuiWindow* window, TuiMenu* menu, int16_t x, int16_t y);
TuiMenu* TuiGetMenu(const TuiWindow* window);
void TuiDestroyMenu(TuiMenu* menu);
Status TuiRemoveMenuItem(TuiMenu* menu, uint16_t index);
// The previous greyed state (1 greyed, 0 not), -1 when no item has the id.
int TuiEnableMenuItem(TuiMenu* menu, uint16_t command_id, bool enable);
Status TuiSetMenuItemText(TuiMenu* menu, uint16_t command_id, const char* text);

void TuiActivateMenuBar(TuiWindow* window, char letter);
int32_t TuiMenuBarProc(TuiWindow* window, TuiMessage* message);
// Draws the items of a window's menu bar (and, on top, its open popups).
void TuiDrawMenuBar(TuiWindow* window);
void TuiDrawOpenPopups(TuiWindow* window);
void TuiExitMenuMode(TuiWindow* window);
bool TuiMenuIsActive(const TuiWindow* window);
