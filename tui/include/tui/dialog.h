// Dialogs from templates: a modal dialog built from a static array of item records, one per
// control, run by the toolkit's default dialog procedure (keyboard navigation, mouse handling,
// focus bookkeeping), which forwards every message to the caller's dialog procedure.
//
// Order of handling in the default dialog procedure: its own handling of a message comes first;
// then the caller's dialog procedure is called; when that returns 0 the message goes on to
// TuiDefWindowProc. A few messages stop after the built-in step (they say so below).
#pragma once

#include <cstdint>

#include "tui/window.h"

// A dialog procedure: non-zero when it handled the message.
using TuiDlgProc = int32_t (*)(TuiWindow* dialog, TuiMessage* message);

// One control of a template; a template ends with an item whose text is null.
struct TuiDialogItem {
  uint16_t id;   // kTuiNoId for labels and frames
  int16_t x, y;  // relative to the dialog's top-left corner (the frame column is 0)
  int16_t width, height;
  uint16_t style_low;   // the kind (window styles, low word)
  uint16_t style_high;  // the states (window styles, high word)
  uint16_t reserved[2];
  uint16_t help_id;
  const char* text;
};

// High style word of template items (kTuiWs* >> 16).
inline constexpr uint16_t kTuiItemLineScroll = 0x0001;
inline constexpr uint16_t kTuiItemCapitals = 0x0002;
inline constexpr uint16_t kTuiItemPassword = 0x0004;
inline constexpr uint16_t kTuiItemNumeric = 0x0008;
inline constexpr uint16_t kTuiItemDefault = 0x0010;
inline constexpr uint16_t kTuiItemHidden = 0x0020;
inline constexpr uint16_t kTuiItemReadOnly = 0x0040;
inline constexpr uint16_t kTuiItemGroupBox = 0x0080;
inline constexpr uint16_t kTuiItemMultiLine = 0x0200;
inline constexpr uint16_t kTuiItemDisabled = 0x2000;
inline constexpr uint16_t kTuiItemGroup = 0x4000;
inline constexpr uint16_t kTuiItemTabStop = 0x8000;

// Common control ids.
inline constexpr uint16_t kTuiIdOk = 1;
inline constexpr uint16_t kTuiIdCancel = 2;
inline constexpr uint16_t kTuiIdHelp = 100;

// The dialog window's control data.
struct TuiDialogRun {
  TuiDlgProc proc;
  TuiWindow* focus_control;  // the control that last reported getting the focus
  uint16_t result;
  uint16_t running;
  TuiWindow* default_button;
  // Kept by the port: whether the default button shows its marking (the focus is on a control
  // other than a push button).
  bool default_marked;
};

// Builds the dialog, runs it modally (the module's idle routine and the input pass on every
// pass) and returns its result: the value given to TuiEndDialog, 2 when it was destroyed while
// running, 0 when a template item has no known kind, or an error of its building.
uint16_t TuiDialogBox(TuiScreen* screen, TuiWindow* owner, const char* title, uint32_t style,
                      uint16_t colour, int16_t x, int16_t y, int16_t width, int16_t height,
                      TuiDlgProc proc, const TuiDialogItem* items, void* init_parameter);
uint16_t TuiDoDialog(TuiScreen* screen, TuiWindow* owner, const char* title, uint32_t style,
                     uint16_t colour, int16_t x, int16_t y, int16_t width, int16_t height,
                     TuiDlgProc proc, const TuiDialogItem* items, void* init_parameter);
void TuiEndDialog(TuiWindow* dialog, uint16_t result);
int32_t TuiDefDlgProc(TuiWindow* dialog, TuiMessage* message);

TuiWindow* TuiGetDlgItem(const TuiWindow* dialog, uint16_t id);
Status TuiGetDlgItemText(TuiWindow* dialog, uint16_t id, char* buffer, int size);
Status TuiSetDlgItemText(TuiWindow* dialog, uint16_t id, const char* text);
Status TuiGetDlgItemInt(TuiWindow* dialog, uint16_t id, uint32_t* number);
Status TuiSetDlgItemInt(TuiWindow* dialog, uint16_t id, uint32_t number);
Status TuiIsDlgButtonChecked(TuiWindow* dialog, uint16_t id, uint16_t* state);
Status TuiCheckDlgButton(TuiWindow* dialog, uint16_t id, uint16_t state);
Status TuiCheckRadioButton(TuiWindow* dialog, uint16_t first_id, uint16_t last_id,
                           uint16_t checked_id);

// Navigation.
TuiWindow* TuiNextTabStop(TuiWindow* dialog, TuiWindow* from, bool backwards);
TuiWindow* TuiNextGroupItem(TuiWindow* control, bool backwards);
TuiWindow* TuiNextInGroup(TuiWindow* control);
TuiWindow* TuiPrevInGroup(TuiWindow* control);
void TuiCheckRadioInGroup(TuiWindow* radio);
