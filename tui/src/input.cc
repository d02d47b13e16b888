// The input pass: keyboard characters and mouse events become messages.
#include <cstring>

#include "engine/timing.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "engine/vntvideo.h"
#include "internal.h"

namespace {

// Polls the mouse and the keyboard once per pass, turns what it reads into TuiMessage values and
// passes them to the dispatch functions. TuiPumpMessages drives a pass: one mouse event, one key
// event, then an idle message to the focused window. A plain key is delivered over two reads: its
// key-down at once and its character on the next read, held in context->pending_char with
// char_pending as its flag. Dropping that flag between the two reads cancels the character. The
// key tables are chosen by shift state, with Alt tested before Ctrl.
struct KeyRow {
  uint16_t code;
  uint16_t key;
  bool any;  // matches whether or not the key was extended
};

constexpr KeyRow kAltKeys[] = {
    {163, kTuiVkDelete, true}, {107, kTuiVkF4, true}, {28, kTuiVkEnter, true}};
constexpr KeyRow kCtrlKeys[] = {{119, kTuiVkHome, true}, {117, kTuiVkEnd, true}};
constexpr KeyRow kKeys[] = {
    {83, kTuiVkDelete, false},
    {71, kTuiVkHome, false},
    {80, kTuiVkDown, false},
    {82, kTuiVkInsert, false},
    {79, kTuiVkEnd, false},
    {75, kTuiVkLeft, false},
    {27, kTuiVkEsc, true},
    {0, kTuiVkMenu, true},
    {59, 112, false},
    {60, 113, false},
    {61, 114, false},
    {62, 115, false},
    {63, 116, false},
    {64, 117, false},
    {65, 118, false},
    {66, 119, false},
    {67, 120, false},
    {68, 121, false},
    {81, kTuiVkPageDown, false},
    {133, 122, false},
    {73, kTuiVkPageUp, false},
    {134, 123, false},
    {13, kTuiVkEnter, true},
    {77, kTuiVkRight, false},
    {32, kTuiVkSpace, true},
    {9, kTuiVkTab, true},
    {15, kTuiVkTab, false},
    {72, kTuiVkUp, false},
};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == 28);

// A row whose any is false matches extended codes alone: a plain 83 is the letter S and gives
// kTuiVkNone, while an extended 83 is Delete.
template <size_t N>
uint16_t Look(const KeyRow (&rows)[N], uint16_t code, bool extended) {
  for (const KeyRow& row : rows) {
    if (row.code == code && (extended || row.any)) return row.key;
  }
  return kTuiVkNone;
}

// The BIOS gives some extended codes only while a modifier is held: Shift+Tab (0Fh), the Alt
// letters (10h-19h, 1Eh-26h, 2Ch-32h), Alt+Enter (1Ch), Alt+F4 (6Bh), Alt+Delete (A3h), Ctrl+End
// (75h) and Ctrl+Home (77h). A front end that delivers a whole chord at once has released the
// modifier before the key is read, so the modifier the code proves is added to the shift state.
uint16_t ImpliedShift(uint16_t code) {
  if (code == 15) return kTuiShiftLeft;
  if ((code >= 16 && code <= 25) || (code >= 30 && code <= 38) || (code >= 44 && code <= 50) ||
      code == 28 || code == 107 || code == 163) {
    return kTuiAlt;
  }
  if (code == 117 || code == 119) return kTuiCtrl;
  return 0;
}

}  // namespace

// There is no fallback from a modifier table to kKeys, so code 59 with Alt held gives kTuiVkNone
// although kKeys has a row for it.
uint16_t TuiTranslateKey(uint16_t code, uint16_t shift_state, bool extended) {
  if (shift_state & kTuiAlt) return Look(kAltKeys, code, true);
  if (shift_state & kTuiCtrl) return Look(kCtrlKeys, code, true);
  return Look(kKeys, code, extended);
}

Status TuiReadKeyEvent(TuiScreen* screen, TuiMessage* message) {
  TuiContext* context = screen->context;
  std::memset(message, 0, sizeof(*message));
  // The held character goes out before the keyboard is read again, which keeps it directly behind
  // its own key-down.
  if (context->char_pending) {
    *message = context->pending_char;
    context->char_pending = false;
    return STATUS_SUCCESS;
  }
  const VntKbd* kbd = context->tables.kbd;
  uint16_t code = 0, shift = 0;
  Status status = kbd->KbdReadChar(&code, &shift);
  bool extended = false;
  // A zero code is the prefix of an extended key, and the second read brings the code itself. A
  // failure of that second read falls into the same status checks below.
  if (status == STATUS_SUCCESS && code == 0) {
    extended = true;
    status = kbd->KbdReadChar(&code, &shift);
  }
  if (status == ENG_EVENT_MENU_KEY) {
    *message = TuiMessage{kTuiMsgKeyDown, kTuiVkMenu, shift, 0, nullptr};
    return STATUS_SUCCESS;
  }
  if (status == ENG_EVENT_HOTKEY1 || status == ENG_EVENT_HOTKEY2 || status == ENG_EVENT_HOTKEY3) {
    return STATUS_SUCCESS;  // input, but no message
  }
  if (status != STATUS_SUCCESS) return status;
  // Limited to extended codes because the same numbers mean something else when plain: 16 is then
  // the control character of Ctrl+P, not Alt+Q.
  if (extended) shift = static_cast<uint16_t>(shift | ImpliedShift(code));
  uint16_t key = TuiTranslateKey(code, shift, extended);
  *message = TuiMessage{kTuiMsgKeyDown, key, shift, code, nullptr};
  // Extended keys have no character. A plain 'a' gives a key-down with key kTuiVkNone and 97 in
  // word2, and the next read returns kTuiMsgChar with 97 in word.
  if (!extended) {
    context->pending_char = TuiMessage{kTuiMsgChar, code, shift, code, nullptr};
    context->char_pending = true;
  }
  return STATUS_SUCCESS;
}

Status TuiReadMouseEvent(TuiScreen* screen, TuiMessage* message) {
  std::memset(message, 0, sizeof(*message));
  if (!(screen->flags & kTuiScreenMouse)) return ENG_EVENT_IDLE;
  TuiContext* context = screen->context;
  const VntMouse* mouse = context->tables.mouse;
  uint16_t pending = 0;
  Status status = mouse->MouseEventsPending(&pending);
  if (status != STATUS_SUCCESS) return status;
  MouseEvent event{};
  uint16_t count = 1;
  status = mouse->MouseReadEvents(&event, &count);
  if (status != STATUS_SUCCESS) return status;
  if (count == 0) return ENG_EVENT_IDLE;
  // 32-bit arithmetic: x * 80 does not fit 16 bits. The cell stays on the screen.
  uint32_t column = static_cast<uint32_t>(event.x) * 80u / 65535u;
  uint32_t row = static_cast<uint32_t>(event.y) * 25u / 65535u;
  // A coordinate of 65535 scales to column 80 and row 25, one past the edge of an 80 by 25 screen,
  // and is brought back to 79 and 24.
  if (column >= static_cast<uint32_t>(screen->columns)) column = screen->columns - 1;
  if (row >= static_cast<uint32_t>(screen->rows)) row = screen->rows - 1;
  auto c = static_cast<int16_t>(column), r = static_cast<int16_t>(row);
  // The library marks a quick second press with the double-click bit; the toolkit detects
  // double clicks itself, so the bit is taken off before the flags are mapped.
  uint8_t flags = static_cast<uint8_t>(event.flags & ~kMouseDoubleClick);
  uint16_t number;
  // Bit 0 alone is a move. Beside a button bit it changes nothing, so 2 and 3 are both a left
  // press. Other mixes, such as 6, are dropped as idle.
  switch (flags) {
    case 1:
      number = kTuiMsgMouseMove;
      break;
    case 2:
    case 3: {
      uint32_t now = UtilMsSinceMidnight();
      bool twice = context->left_down_known && context->left_down_column == c &&
                   context->left_down_row == r && UtilElapsedMs(context->left_down_ms, now) <= 500;
      number = twice ? kTuiMsgLeftDouble : kTuiMsgLeftDown;
      // The record is renewed after a double press too, so three presses in one cell 200 ms apart
      // give down, double, double.
      context->left_down_known = true;
      context->left_down_ms = now;
      context->left_down_column = c;
      context->left_down_row = r;
      break;
    }
    case 4:
    case 5:
      number = kTuiMsgLeftUp;
      break;
    case 8:
    case 9:
      number = kTuiMsgRightDown;
      break;
    case 16:
    case 17:
      number = kTuiMsgRightUp;
      break;
    default:
      return ENG_EVENT_IDLE;
  }
  *message = TuiMessage{number, 0, static_cast<uint16_t>(c), static_cast<uint16_t>(r), nullptr};
  return STATUS_SUCCESS;
}

Status TuiPumpMessages(TuiScreen* screen) {
  bool handled = false;
  TuiMessage message;
  Status status = TuiReadMouseEvent(screen, &message);
  if (status == STATUS_SUCCESS) {
    TuiDispatchMouseMessage(screen, &message);
    handled = true;
  } else if (status != ENG_EVENT_IDLE) {
    return status;
  }
  status = TuiReadKeyEvent(screen, &message);
  if (status == STATUS_SUCCESS) {
    // Hotkeys come back as success with a zeroed message: they count as handled input but are not
    // dispatched.
    if (message.message != 0) TuiDispatchKeyMessage(screen, &message);
    handled = true;
  } else if (status == ENG_EVENT_CTRL_BREAK) {
    handled = true;
  } else if (status != ENG_EVENT_IDLE) {
    return status;
  }
  // Reached after handled input as well as on an empty pass, but not after an error. The focus is
  // read here, after the dispatching, so a change made by a handler counts.
  TuiSendMessage(screen->focus_window, kTuiMsgIdle, 0, 0, 0, nullptr);
  return handled ? STATUS_SUCCESS : ENG_EVENT_IDLE;
}

// For handlers that act on a key-down and must not see the character of the same key, such as 27
// after Esc.
void TuiDropPendingChar(TuiScreen* screen) {
  screen->context->char_pending = false;
}

void TuiFlushPendingChar(TuiScreen* screen) {
  screen->context->char_pending = false;
}

void TuiBeep(TuiScreen* screen, uint16_t frequency_hz, uint16_t duration_ms) {
  screen->context->tables.video->VideoBeep(frequency_hz, duration_ms);
}

void TuiRefuse(TuiScreen* screen) {
  TuiBeep(screen, kTuiRefuseHz, kTuiRefuseMs);
}
