// Message boxes: a word-wrapped text with a title and one of six button sets in a centred, modal
// box that runs its own modal loop and returns the id of the button pressed.
#pragma once

#include <cstdint>

#include "tui/window.h"

// Button sets (bits 0-3 of the type); bits 8-11 give the index of the default button.
inline constexpr uint16_t kTuiMbOk = 0;
inline constexpr uint16_t kTuiMbOkCancel = 1;
inline constexpr uint16_t kTuiMbAbortRetryIgnore = 2;
inline constexpr uint16_t kTuiMbYesNoCancel = 3;
inline constexpr uint16_t kTuiMbYesNo = 4;
inline constexpr uint16_t kTuiMbRetryCancel = 5;
inline constexpr uint16_t kTuiMbDefault2 = 0x0100;
inline constexpr uint16_t kTuiMbDefault3 = 0x0200;

// Result ids.
inline constexpr uint16_t kTuiIdAbort = 3;
inline constexpr uint16_t kTuiIdRetry = 4;
inline constexpr uint16_t kTuiIdIgnore = 5;
inline constexpr uint16_t kTuiIdYes = 6;
inline constexpr uint16_t kTuiIdNo = 7;

inline constexpr int kTuiMbMaxButtons = 3;

struct TuiMessageBoxButton {
  TuiWindow* window;
  const char* label;
  uint16_t result_id;
  int16_t x;  // column in the box
};

struct TuiMessageBoxRecord {
  uint16_t running;
  uint16_t result;
  uint16_t type;
  uint16_t default_index;
  uint16_t button_count;
  TuiMessageBoxButton buttons[kTuiMbMaxButtons];
};

// The id of the button pressed (2 for Esc and the close box), or an error (300).
uint16_t TuiMessageBox(TuiScreen* screen, TuiWindow* owner, const char* text, const char* title,
                       uint16_t type, uint16_t colour, int16_t x, int16_t y);
int32_t TuiMessageBoxProc(TuiWindow* box, TuiMessage* message);
