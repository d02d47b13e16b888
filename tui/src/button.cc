// Push buttons, check boxes and radio buttons.
#include <cstring>

#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// Paints push buttons, check boxes and radio buttons and answers their messages. Each control
// keeps a small state record in control_data, allocated on the create message and freed on
// destroy; the painting code draws nothing for a button or mark without one. A focus change
// repaints the control first and then notifies the dialog. Key messages go up to the parent, so
// pressing a button by key is the dialog's work, while a mouse press on a check box or radio
// changes its state here.
constexpr uint8_t kMarkerColour = 0x70;  // the default button's markers
constexpr uint8_t kDropDownColour = 0xF0;
constexpr uint8_t kGlyphDownArrow = 0x1F;
constexpr uint8_t kShadowRight = 0xDC;
constexpr uint8_t kShadowBelow = 0xDF;

// Exchanges foreground and background nibbles: 0x70 becomes 0x07.
uint8_t Swapped(uint8_t attribute) {
  return static_cast<uint8_t>(((attribute & 0x0F) << 4) | (attribute >> 4));
}

void PutChar(TuiWindow* window, int column, int row, uint8_t character, uint8_t attribute) {
  Output(window, column, row, 1, CellOp::kText, &character, attribute);
}

// The right and bottom edges are exclusive, so a rectangle whose bottom equals its top draws no
// row.
void Blank(TuiWindow* window, const TuiRect& rect, uint8_t attribute) {
  for (int row = rect.top; row < rect.bottom; ++row) {
    Output(window, rect.left, row, rect.right - rect.left, CellOp::kText, nullptr, attribute);
  }
}

// Keys a control does not use go to its parent, the dialog; F1 calls the help hook.
int32_t ControlKeys(TuiWindow* window, TuiMessage* message) {
  if (message->message == kTuiMsgKeyDown && message->word == kTuiVkF1) {
    // The parent is asked for help, but with the control's own help id, so the topic follows the
    // focused control.
    if (window->parent != nullptr) CallHelp(window->parent, window->help_id);
    return 1;
  }
  // The release is consumed like the press, so the parent sees neither half of F1.
  if (message->message == kTuiMsgKeyUp && message->word == kTuiVkF1) return 1;
  return ToParent(window, message);
}

bool IsKey(uint16_t message) {
  return message == kTuiMsgKeyDown || message == kTuiMsgKeyUp || message == kTuiMsgChar;
}

// ---- Check boxes and radio buttons: three cells, "[X]" or "(*)".

// A kill-focus message comes while the control still holds the focus; it paints as unfocused.
void PaintMark(TuiWindow* window, bool unfocused = false) {
  auto* state = static_cast<TuiCheckState*>(window->control_data);
  if (state == nullptr) return;
  // The kind is read from the window procedure, not from the style bits; PaintBrackets makes the
  // same test, and the two must agree or mark and brackets would differ.
  bool radio = window->proc == TuiRadioWndProc;
  uint8_t mark = state->checked ? (radio ? '*' : 'X') : ' ';
  uint8_t attribute =
      !unfocused && HasFocus(window) ? kTuiColourFocus : static_cast<uint8_t>(window->colour);
  // Just the middle cell is written; the brackets around it come from the non-client paint.
  PutChar(window, window->rect.left + 1, window->rect.top, mark, attribute);
}

void PaintBrackets(TuiWindow* window) {
  bool radio = window->proc == TuiRadioWndProc;
  auto colour = static_cast<uint8_t>(window->colour);
  PutChar(window, window->rect.left, window->rect.top, radio ? '(' : '[', colour);
  PutChar(window, window->rect.left + 2, window->rect.top, radio ? ')' : ']', colour);
}

int32_t CheckProc(TuiWindow* window, TuiMessage* message, bool radio) {
  auto* state = static_cast<TuiCheckState*>(window->control_data);
  switch (message->message) {
    case kTuiMsgCreate:
      state = static_cast<TuiCheckState*>(Alloc(window->screen, sizeof(TuiCheckState)));
      // control_data is still null here, which is why the other paths test the state before using
      // it.
      if (state == nullptr) return TUI_ERR_NO_MEMORY;
      state->window = window;
      window->control_data = state;
      return 0;
    case kTuiMsgDestroy:
      Free(window->screen, state);
      window->control_data = nullptr;
      return 0;
    case kTuiMsgSetFocus:
      PaintMark(window);
      Notify(window, kTuiNotifyGotFocus);
      return 0;
    case kTuiMsgKillFocus:
      PaintMark(window, true);
      Notify(window, kTuiNotifyLostFocus);
      return 0;
    case kTuiMsgPaint:
      PaintMark(window);
      return 0;
    case kTuiMsgNcPaint:
      // A hidden control blanks its cells here, since its brackets would otherwise stay on the
      // screen.
      if (!TuiIsVisible(window)) {
        Blank(window, window->rect, static_cast<uint8_t>(window->colour));
        return 0;
      }
      PaintBrackets(window);
      return 0;
    case kTuiMsgClientDown:
      if (state == nullptr) return 0;
      if (radio) {
        // This also clears the other radios of the group and sends the command at once. A check
        // box merely flips; its command follows when the dialog sees the button released over it.
        TuiCheckRadioInGroup(window);
      } else {
        TuiSetCheck(window, state->checked ? 0 : 1);
      }
      return 0;
    default:
      if (IsKey(message->message)) return ControlKeys(window, message);
      return 0;
  }
}

}  // namespace

namespace {

// Focus is a parameter rather than a query, because on a kill-focus message the button still
// counts as focused and must be drawn as if it did not.
void PaintButton(TuiWindow* button, bool focus) {
  auto* state = static_cast<TuiButtonState*>(button->control_data);
  if (state == nullptr) return;
  const TuiRect& face = state->face;
  bool drop_down = (button->style & kTuiWsDropDown) != 0;
  uint8_t background = static_cast<uint8_t>(button->colour >> 4) & 0x0F;
  if (!TuiIsVisible(button)) {
    Blank(button, button->rect, static_cast<uint8_t>(button->colour));
    if (button->style & kTuiWsShadow) {
      // Foreground equals background, so the shadow glyphs vanish: colour 0x1F gives background 1
      // and attribute 0x11.
      auto hidden = static_cast<uint8_t>((background << 4) | background);
      PutChar(button, face.right, face.top, kShadowRight, hidden);
      for (int c = face.left + 1; c <= face.right; ++c) {
        PutChar(button, c, face.bottom, kShadowBelow, hidden);
      }
    }
    return;
  }
  // The window's colour is used for the face when its background nibble is 7; otherwise the face
  // is 0x70. So 0x7E stays, while 0x1F becomes 0x70.
  uint8_t colour = (button->colour & 0xF0) == 0x70 ? static_cast<uint8_t>(button->colour) : 0x70;
  if (drop_down) colour = kDropDownColour;
  uint8_t attribute = focus ? Swapped(colour) : colour;
  Blank(button, face, attribute);
  int width = face.right - face.left;
  if (drop_down) {
    PutChar(button, face.left, face.top, kGlyphDownArrow, attribute);
  } else {
    int length = static_cast<int>(std::strlen(button->text));
    // An odd spare cell falls to the right: a 5-letter text in a 10-cell face starts at offset 2
    // and leaves 3 cells after it.
    int column = face.left + (width - length) / 2;
    Output(button, column, face.top, length, CellOp::kText,
           reinterpret_cast<const uint8_t*>(button->text), attribute);
  }
  // The markers overwrite the first and last face cells, so narrow buttons go without them.
  if (TuiWidth(button) >= 5) {
    const TuiDialogRun* run = DialogRun(button->parent);
    // The default button is marked only while default_marked is set in the run record; the dialog
    // clears that when a push button takes the focus.
    bool default_marked =
        !focus && run != nullptr && run->default_button == button && run->default_marked;
    if (focus || default_marked) {
      uint8_t marker = focus ? kTuiColourFocus : kMarkerColour;
      PutChar(button, face.left, face.top, '>', marker);
      PutChar(button, face.right - 1, face.top, '<', marker);
    }
  }
  if (button->style & kTuiWsShadow) {
    auto shadow = static_cast<uint8_t>(background << 4);
    PutChar(button, face.right, face.top, kShadowRight, shadow);
    // The lower shadow is shifted one column right, from left + 1 to face.right inclusive, so it
    // also fills the corner cell.
    for (int c = face.left + 1; c <= face.right; ++c) {
      PutChar(button, c, face.bottom, kShadowBelow, shadow);
    }
  }
}

}  // namespace

void TuiButtonPaint(TuiWindow* button) {
  PaintButton(button, HasFocus(button));
}

int32_t TuiButtonWndProc(TuiWindow* window, TuiMessage* message) {
  auto* state = static_cast<TuiButtonState*>(window->control_data);
  switch (message->message) {
    case kTuiMsgCreate: {
      state = static_cast<TuiButtonState*>(Alloc(window->screen, sizeof(TuiButtonState)));
      if (state == nullptr) return TUI_ERR_NO_MEMORY;
      state->window = window;
      // With a shadow the face leaves the last column (and the last row of a taller button) to
      // the shadow.
      state->face = window->rect;
      if (window->style & kTuiWsShadow) {
        // A dimension of one cell is left alone so that the face does not become empty. A 10 by 2
        // button gets a 9 by 1 face.
        if (TuiWidth(window) > 1) --state->face.right;
        if (TuiHeight(window) > 1) --state->face.bottom;
      }
      window->control_data = state;
      return 0;
    }
    case kTuiMsgDestroy:
      Free(window->screen, state);
      window->control_data = nullptr;
      return 0;
    case kTuiMsgPaint:
    case kTuiMsgNcPaint:
      TuiButtonPaint(window);
      return 0;
    case kTuiMsgSetFocus:
      TuiButtonPaint(window);
      Notify(window, kTuiNotifyGotFocus);
      return 0;
    case kTuiMsgKillFocus: {
      PaintButton(window, false);
      auto* next = static_cast<TuiWindow*>(message->pointer);
      // The pointer may be null or stale, so it is checked against the screen before its parent is
      // read. The notification carries 0 when a sibling push button takes over and 1 otherwise; on
      // 1 the dialog brings the default button's markers back.
      bool to_button = next != nullptr && TuiIsWindowOfScreen(window->screen, next) &&
                       next->parent == window->parent && TuiIsPushButton(next);
      Notify(window, kTuiNotifyLostFocus, to_button ? 0 : 1);
      return 0;
    }
    default:
      if (IsKey(message->message)) return ControlKeys(window, message);
      return 0;
  }
}

int32_t TuiCheckBoxWndProc(TuiWindow* window, TuiMessage* message) {
  return CheckProc(window, message, false);
}

int32_t TuiRadioWndProc(TuiWindow* window, TuiMessage* message) {
  return CheckProc(window, message, true);
}

uint16_t TuiGetCheck(const TuiWindow* check_box) {
  auto* state = static_cast<const TuiCheckState*>(check_box->control_data);
  return state != nullptr ? state->checked : 0;
}

void TuiSetCheck(TuiWindow* check_box, uint16_t state) {
  auto* s = static_cast<TuiCheckState*>(check_box->control_data);
  if (s == nullptr) return;
  // Any nonzero state is stored as 1, so setting 5 reads back as 1. The mark is repainted at once
  // and the dialog gets no command.
  s->checked = state != 0 ? 1 : 0;
  PaintMark(check_box);
}

uint16_t TuiGetRadioCheck(const TuiWindow* radio) {
  return TuiGetCheck(radio);
}

// Changes this radio alone; TuiCheckRadioInGroup is the call that also clears the others.
void TuiSetRadioCheck(TuiWindow* radio, uint16_t state) {
  TuiSetCheck(radio, state);
}
