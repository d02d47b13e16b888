// The controls: edit fields (one line, or a read-only viewer of many lines), list boxes (and the
// drop-down pair of an edit and a list), push buttons, check boxes and radio buttons. Statics and
// group boxes use TuiBaseWndProc and keep no state of their own.
#pragma once

#include <cstdint>

#include "tui/window.h"

// Notification codes (the first further word of a command message).
inline constexpr uint16_t kTuiNotifyGotFocus = 2;  // buttons, check boxes, radio buttons
inline constexpr uint16_t kTuiNotifyLostFocus = 3;
inline constexpr uint16_t kTuiNotifyEditFocus = 256;
inline constexpr uint16_t kTuiNotifyEditKillFocus = 512;
inline constexpr uint16_t kTuiNotifyEditChanged = 768;
inline constexpr uint16_t kTuiNotifyListSelChange = 1;
inline constexpr uint16_t kTuiNotifyListChosen = 2;
inline constexpr uint16_t kTuiNotifyListFocus = 4;
inline constexpr uint16_t kTuiNotifyListKillFocus = 5;

// ---- Edit fields ----

inline constexpr uint16_t kTuiMsgViewerSetText = 1036;  // a multi-line viewer's text

struct TuiEditState {
  TuiWindow* window;
  TuiWindow* attached_list;  // list half of a drop-down pair
  char* buffer;              // no terminator
  TuiRect text_area;
  uint16_t buffer_size;
  uint16_t length;
  uint16_t limit;
  uint16_t longest_line, line_count;  // viewer
  uint16_t scroll_column;
  uint16_t first_line;  // viewer
  uint16_t caret;
  uint16_t redraw;
  const char* viewer_text;  // the caller keeps it
  uint16_t viewer_row;
};

int32_t TuiEditWndProc(TuiWindow* window, TuiMessage* message);
void TuiEditSetLimit(TuiWindow* window, uint16_t limit);
// Normalises the stored text (blanks trimmed, capitals), then copies at most size - 1 characters
// and a terminator.
Status TuiEditGetText(TuiWindow* window, char* buffer, int size);
Status TuiEditSetText(TuiWindow* window, const char* text);
// Length + 1: the buffer size a caller needs.
uint16_t TuiEditGetTextLength(TuiWindow* window);
void TuiEditAttachList(TuiWindow* edit, TuiWindow* list);

// ---- List boxes ----

inline constexpr uint16_t kTuiListInsertString = 1026;
inline constexpr uint16_t kTuiListDeleteString = 1027;
inline constexpr uint16_t kTuiListResetContent = 1029;
inline constexpr uint16_t kTuiListSetSelection = 1031;
inline constexpr uint16_t kTuiListGetSelection = 1033;
inline constexpr uint16_t kTuiListGetText = 1034;  // word1 carries the buffer's size
inline constexpr uint16_t kTuiListGetTextLength = 1035;
inline constexpr uint16_t kTuiListGetCount = 1036;
inline constexpr uint16_t kTuiListGetItemData = 1050;
inline constexpr uint16_t kTuiListSetItemData = 1051;  // data: word1 low, word2 high
inline constexpr uint16_t kTuiListFindExact = 1059;
inline constexpr uint16_t kTuiListAppend = 0xFFFF;  // index -1

struct TuiListItem {
  TuiListItem* next;
  char* text;
  uint32_t data;
};

struct TuiListState {
  TuiWindow* window;
  TuiWindow* attached_edit;
  TuiListItem* first_item;
  TuiListItem* last_item;
  TuiListItem* free_nodes;
  TuiRect area;
  uint16_t text_column;
  int16_t first_index;  // 1: indices inside the control count from 1
  int16_t last_index;   // -1 when empty
  int16_t top_index;
  int16_t selection;   // -1 none
  int16_t marked_row;  // item whose markers are drawn, -1 none
  uint16_t redraw;
  uint16_t redraw_allowed;
  TuiSavedCells* saved;  // cells under an open drop-down list
};

int32_t TuiListWndProc(TuiWindow* window, TuiMessage* message);
void TuiListAttachEdit(TuiWindow* list, TuiWindow* edit);
// Convenience forms of the list messages (0-based indices).
int32_t TuiListInsertString(TuiWindow* list, int16_t index, const char* text);
int32_t TuiListFindString(TuiWindow* list, const char* text);
// Copies at most size - 1 characters and a terminator; -1 when there is no such item.
int32_t TuiListGetText(TuiWindow* list, int16_t index, char* buffer, uint16_t size);
int32_t TuiListGetTextLength(TuiWindow* list, int16_t index);
int32_t TuiListSetSelection(TuiWindow* list, int16_t index);

// ---- Push buttons, check boxes, radio buttons ----

struct TuiButtonState {
  TuiWindow* window;
  TuiRect face;
};

struct TuiCheckState {
  TuiWindow* window;
  uint16_t checked;
};

int32_t TuiButtonWndProc(TuiWindow* window, TuiMessage* message);
int32_t TuiCheckBoxWndProc(TuiWindow* window, TuiMessage* message);
int32_t TuiRadioWndProc(TuiWindow* window, TuiMessage* message);
uint16_t TuiGetCheck(const TuiWindow* check_box);
void TuiSetCheck(TuiWindow* check_box, uint16_t state);
uint16_t TuiGetRadioCheck(const TuiWindow* radio);
void TuiSetRadioCheck(TuiWindow* radio, uint16_t state);
// Repaints a push button (its focus and default markings follow the dialog's state).
void TuiButtonPaint(TuiWindow* button);

// The kind of a control, by its window procedure.
inline bool TuiIsPushButton(const TuiWindow* w) {
  return w->proc == TuiButtonWndProc;
}
inline bool TuiIsCheckBox(const TuiWindow* w) {
  return w->proc == TuiCheckBoxWndProc;
}
inline bool TuiIsRadio(const TuiWindow* w) {
  return w->proc == TuiRadioWndProc;
}
inline bool TuiIsEdit(const TuiWindow* w) {
  return w->proc == TuiEditWndProc;
}
inline bool TuiIsList(const TuiWindow* w) {
  return w->proc == TuiListWndProc;
}
