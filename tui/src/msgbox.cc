// Message boxes.
#include <cstring>

#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// A button set is looked up through the tables below: kFirstEntry says where its run in kEntries
// starts, kButtonCount how long the run is, and the entry gives a result id and a label number.
constexpr const char* kLabels[8] = {"OK",    "Cancel", "Yes",    "No",
                                    "Retry", "Abort",  "Ignore", "Close"};
constexpr uint16_t kButtonCount[6] = {1, 2, 3, 3, 2, 2};
// Runs may overlap: sets 3 and 4 both start at entry 5, and set 4 stops after Yes and No where set
// 3 goes on to Cancel.
constexpr uint16_t kFirstEntry[6] = {0, 0, 2, 5, 5, 8};
struct Entry {
  uint16_t result_id;
  uint16_t label;  // counted from 1
};
constexpr Entry kEntries[10] = {{1, 1}, {2, 2}, {3, 6}, {4, 5}, {5, 7},
                                {6, 3}, {7, 4}, {2, 2}, {4, 5}, {2, 2}};

constexpr int kButtonPitch = 20;
constexpr int16_t kButtonWidth = 15;

TuiMessageBoxRecord* Record(TuiWindow* box) {
  return static_cast<TuiMessageBoxRecord*>(box->control_data);
}

int FocusedIndex(const TuiWindow* box, const TuiMessageBoxRecord* record) {
  for (int i = 0; i < record->button_count; ++i) {
    if (record->buttons[i].window == box->screen->focus_window) return i;
  }
  return -1;
}

void FocusButton(TuiWindow* box, TuiMessageBoxRecord* record, int index) {
  TuiSetFocus(box->screen, record->buttons[index].window);
  record->result = record->buttons[index].result_id;
}

// Only stops the loop in TuiMessageBox; the box and its record stay alive until that loop has
// ended and the result has been read.
void End(TuiMessageBoxRecord* record, uint16_t result) {
  record->result = result;
  record->running = 0;
}

int ButtonAt(const TuiWindow* box, const TuiMessageBoxRecord* record, uint16_t column,
             uint16_t row) {
  for (int i = 0; i < record->button_count; ++i) {
    const TuiWindow* b = record->buttons[i].window;
    if (InRect(b->rect, static_cast<int16_t>(column), static_cast<int16_t>(row))) return i;
  }
  (void)box;
  return -1;
}

}  // namespace

// Builds the box hidden, shows it, then pumps messages until TuiMessageBoxProc clears running.
// Returns the chosen button's id, or the status if memory or a window could not be had. The
// position arguments are ignored, since the box is centred.
uint16_t TuiMessageBox(TuiScreen* screen, TuiWindow* owner, const char* text, const char* title,
                       uint16_t type, uint16_t colour, int16_t /*x*/, int16_t /*y*/) {
  if (text == nullptr) text = "";
  if (title == nullptr) title = "";
  // Sets beyond the six known ones would read past the tables: they show the OK set.
  uint16_t set = type & 0x0F;
  if (set > 5) set = 0;
  uint16_t count = kButtonCount[set];
  // The low four bits pick the set, bits 8 to 11 the default button. Type 0x0103 gives set 3 and
  // index 1, the No button with result id 7; an index past the set falls back to the first button.
  uint16_t default_index = (type >> 8) & 0x0F;
  if (default_index >= count) default_index = 0;
  uint16_t rows, columns;
  TuiGetScreenSize(screen, &rows, &columns);
  int text_length = static_cast<int>(std::strlen(text));
  int title_length = static_cast<int>(std::strlen(title));
  int inner = count * kButtonPitch > title_length ? count * kButtonPitch : title_length;
  int wide = text_length + 6 < (columns / 8) * 5 ? text_length + 6 : (columns / 8) * 5;
  // The text asks for at most five eighths of the screen, but buttons and title can widen the box.
  // On 80 columns, one button with a 10-character text and a short title gives 26, as 20 + 6 beats
  // 16; a 100-character text gives 50.
  int width = inner + 6 > wide ? inner + 6 : wide;
  TuiRect measure = MakeRect(3, 2, width - 3, 2);
  // Wraps at width - 6, the width the label gets below, so the measured line count fits the label.
  TuiWriteWrapped(nullptr, text, -1, &measure, kTuiWrapMeasure);
  int lines = measure.bottom - 2;
  // One line of text gives height 6: frame on rows 0 and 5, text on row 2, button on row 4.
  int height = lines + 5;
  int left = columns / 2 - width / 2;
  int top = rows / 2 - height / 2;

  auto* record = static_cast<TuiMessageBoxRecord*>(Alloc(screen, sizeof(TuiMessageBoxRecord)));
  if (record == nullptr) return TUI_ERR_NO_MEMORY;
  record->type = type;
  record->default_index = default_index;
  record->button_count = count;
  TuiWindow* remembered = screen->focus_window;
  TuiWindow* parent = TuiIsWindowOfScreen(screen, owner) ? owner : nullptr;
  TuiWindow* box = nullptr;
  Status status = TuiCreateWindow(
      screen, title, kTuiWsFramed | kTuiWsShadow | kTuiWsModal | kTuiWsMessageBox, colour,
      static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(width),
      static_cast<int16_t>(height), parent, TuiMessageBoxProc, nullptr, 0, kTuiNoId, &box);
  if (status != STATUS_SUCCESS) {
    Free(screen, record);
    return status;
  }
  box->control_data = record;
  TuiWindow* label = nullptr;
  if (lines > 0) {
    status = TuiCreateWindow(screen, text, kTuiWsChild | kTuiWsVisible | kTuiWsStaticLeft, colour,
                             3, 2, static_cast<int16_t>(width - 6), static_cast<int16_t>(lines),
                             box, TuiBaseWndProc, nullptr, 0, kTuiNoId, &label);
  }
  // Three buttons in a box 66 wide start at (66 - 60) / 2 + 1 = 4 and stand at columns 4, 24 and
  // 44.
  int first = (width - count * kButtonPitch) / 2 + 1;
  for (int i = 0; status == STATUS_SUCCESS && i < count; ++i) {
    const Entry& entry = kEntries[kFirstEntry[set] + i];
    TuiMessageBoxButton& button = record->buttons[i];
    button.label = kLabels[entry.label - 1];
    button.result_id = entry.result_id;
    button.x = static_cast<int16_t>(first + i * kButtonPitch);
    status = TuiCreateWindow(screen, button.label,
                             kTuiWsChild | kTuiWsVisible | kTuiWsButton | kTuiWsShadow, colour,
                             button.x, static_cast<int16_t>(height - 2), kButtonWidth, 1, box,
                             TuiButtonWndProc, nullptr, 0, entry.result_id, &button.window);
  }
  if (status != STATUS_SUCCESS) {
    TuiDestroyWindow(box);  // not running: the record goes with it
    return status;
  }
  // Set only once the child windows exist, because kTuiMsgDestroy refuses to let the box go while
  // running is set.
  record->running = 1;
  record->result = record->buttons[default_index].result_id;
  TuiShowWindow(box, kTuiShowFocus);
  TuiSetFocus(screen, record->buttons[default_index].window);
  TuiContext* context = screen->context;
  while (record->running) {
    if (context->idle != nullptr) context->idle(context->module_data);
    TuiPumpMessages(screen);
  }
  // Read before TuiDestroyWindow, since kTuiMsgDestroy frees the record.
  uint16_t result = record->result;
  TuiDestroyWindow(box);
  TuiSetFocus(screen, TuiIsWindowOfScreen(screen, remembered) ? remembered : nullptr);
  if (screen->drop_char_on_close) TuiFlushPendingChar(screen);
  return result;
}

int32_t TuiMessageBoxProc(TuiWindow* box, TuiMessage* message) {
  TuiMessageBoxRecord* record = Record(box);
  TuiScreen* screen = box->screen;
  if (record == nullptr) return TuiDefWindowProc(box, message);
  switch (message->message) {
    case kTuiMsgDestroy:
      // A destroy request during the loop counts as Cancel and is refused, so the record stays
      // valid for TuiMessageBox, whose own destroy then arrives with running cleared.
      if (record->running) {
        End(record, kTuiIdCancel);
        return TUI_ERR_KEEP_WINDOW;
      }
      Free(screen, record);
      box->control_data = nullptr;
      return 0;
    case kTuiMsgKeyDown: {
      int focused = FocusedIndex(box, record);
      int count = record->button_count;
      int step = 0;
      switch (message->word) {
        case kTuiVkTab:
          step = (message->word1 & kTuiShift) && screen->drop_char_on_close ? -1 : 1;
          break;
        case kTuiVkRight:
        case kTuiVkDown:
          step = 1;
          break;
        case kTuiVkLeft:
        case kTuiVkUp:
          step = -1;
          break;
        case kTuiVkEnter:
        case kTuiVkSpace:
          if (focused >= 0) End(record, record->buttons[focused].result_id);
          return 1;
        case kTuiVkEsc:
          TuiDropPendingChar(screen);
          // Esc gives Cancel even when the set, such as Yes and No, has no Cancel button.
          End(record, kTuiIdCancel);
          return 1;
        default:
          return TuiDefWindowProc(box, message);
      }
      if (focused < 0) focused = record->default_index;
      // Adding count keeps the index from going negative: with three buttons, stepping back from 0
      // gives (-1 + 3) % 3 = 2.
      FocusButton(box, record, ((focused + step) % count + count) % count);
      return 1;
    }
    case kTuiMsgLeftDown:
    case kTuiMsgLeftDouble: {
      int column = message->word1, row = message->word2;
      if (message->message == kTuiMsgLeftDouble && row == box->rect.top &&
          (column == box->rect.left || column == box->rect.left + 1)) {
        End(record, kTuiIdCancel);
        return 1;
      }
      int index = ButtonAt(box, record, message->word1, message->word2);
      if (index >= 0) FocusButton(box, record, index);
      return 1;
    }
    case kTuiMsgLeftUp: {
      int index = ButtonAt(box, record, message->word1, message->word2);
      // A press only moves the focus; the release ends the box if it falls on the focused button,
      // so dragging off a button before letting go cancels the click.
      if (index >= 0 && index == FocusedIndex(box, record)) {
        End(record, record->buttons[index].result_id);
      }
      return 1;
    }
    case kTuiMsgCommand:
    case kTuiMsgChar:
      return 0;
    default:
      return TuiDefWindowProc(box, message);
  }
}
