// Dialogs from templates: building, the modal loop, the default dialog procedure, control access
// and keyboard navigation.
#include <cstdlib>
#include <cstring>

#include "engine/format.h"
#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// Builds a dialog from an item table and runs its own message loop until the running flag is
// cleared, then destroys the window, gives the focus back and returns the result. The state of a
// run lives in a TuiDialogRun held in the dialog's control_data: caller's procedure, focused
// control, default button, result and running flag. TuiDefDlgProc first does its own work on a
// message, then for most messages offers it to the caller's procedure, and passes on to
// TuiDefWindowProc what that answers with 0. Navigation walks the child list in creation order,
// cyclically through the whole dialog for Tab and within one group for the arrow keys.
bool Enabled(const TuiWindow* w) {
  return TuiIsVisible(w) && !(w->style & kTuiWsDisabled);
}

bool IsButtonLike(const TuiWindow* w) {
  return TuiIsPushButton(w) || TuiIsCheckBox(w) || TuiIsRadio(w);
}

// A null window contains nothing, so callers can pass a focus control that has gone.
bool Contains(const TuiWindow* w, uint16_t column, uint16_t row) {
  return w != nullptr && InRect(w->rect, static_cast<int16_t>(column), static_cast<int16_t>(row));
}

TuiWindow* LastChild(const TuiWindow* parent) {
  TuiWindow* last = parent->first_child;
  while (last != nullptr && last->next_sibling != nullptr) last = last->next_sibling;
  return last;
}

// Cyclic sibling order.
TuiWindow* NextSibling(TuiWindow* w) {
  // An only child is its own neighbour; the loops in TuiNextTabStop rely on the cycle to come back
  // to where they began.
  return w->next_sibling != nullptr ? w->next_sibling : w->parent->first_child;
}

TuiWindow* PreviousSibling(TuiWindow* w) {
  TuiWindow* previous = TuiPrevChild(w);
  return previous != nullptr ? previous : LastChild(w->parent);
}

// A group runs from a control with the group-start bit to the control before the next one.
TuiWindow* GroupStart(TuiWindow* w) {
  TuiWindow* start = w;
  // Without a group bit on the way back, the group starts at the first child.
  while (!(start->style & kTuiWsGroup)) {
    TuiWindow* previous = TuiPrevChild(start);
    if (previous == nullptr) break;
    start = previous;
  }
  return start;
}

TuiWindow* GroupNext(TuiWindow* start, TuiWindow* w) {
  TuiWindow* next = w->next_sibling;
  // Wraps at the end of the group: with A (group bit), B, C and then D (group bit), C is followed
  // by A.
  if (next == nullptr || (next->style & kTuiWsGroup)) return start;
  return next;
}

TuiWindow* GroupPrevious(TuiWindow* start, TuiWindow* w) {
  if (w != start) return TuiPrevChild(w);
  // There is no link to the group's end, so the step back from the start walks forward to the last
  // member.
  TuiWindow* last = start;
  while (GroupNext(start, last) != start) last = GroupNext(start, last);
  return last;
}

bool TabStop(const TuiWindow* w) {
  if (!Enabled(w)) return false;
  if ((w->style & kTuiWsTabStop) && !TuiIsStatic(w)) return true;
  // A checked radio is a stop even without the tab-stop bit, so Tab lands on the current choice of
  // a group.
  return TuiIsRadio(w) && TuiGetRadioCheck(w) != 0;
}

void RepaintDefault(TuiDialogRun* run, bool marked) {
  // The flag must be set before painting, because the button's paint code reads it from the run
  // record.
  run->default_marked = marked;
  TuiWindow* button = run->default_button;
  if (button != nullptr && TuiIsPushButton(button)) TuiButtonPaint(button);
}

void Command(TuiWindow* dialog, uint16_t id, TuiWindow* control) {
  // The control may be null, as when Enter or Esc finds no OK or Cancel button; the command is
  // sent with the id alone.
  TuiSendMessage(dialog, kTuiMsgCommand, id, 0, 0, control);
}

void MoveInGroup(TuiWindow* dialog, TuiWindow* from, bool backwards) {
  if (from == nullptr || from->parent != dialog) return;
  TuiWindow* target = TuiNextGroupItem(from, backwards);
  if (target == nullptr || target == from) return;
  // The radio is checked before the focus moves, so arrow keys select as they go and the dialog
  // gets the command first.
  if (TuiIsRadio(target)) TuiCheckRadioInGroup(target);
  TuiSetFocus(dialog->screen, target);
}

void KeyDown(TuiWindow* dialog, TuiDialogRun* run, const TuiMessage* m) {
  TuiScreen* screen = dialog->screen;
  TuiWindow* focus = run->focus_control;
  // The remembered control may have been destroyed since it took the focus, so it is checked
  // before use.
  if (focus != nullptr && !TuiIsWindow(screen, focus, false)) focus = nullptr;
  switch (m->word) {
    case kTuiVkTab: {
      // Shift counts if either the message carries it or the context flag is set; that flag
      // follows the Shift key's own down and up messages.
      bool backwards = (m->word1 & kTuiShift) != 0 || screen->context->shift_flag;
      TuiWindow* next = TuiNextTabStop(dialog, focus, backwards);
      if (next != nullptr) TuiSetFocus(screen, next);
      break;
    }
    case kTuiVkEnter:
      if (m->word1 & kTuiAlt) break;
      // A focused push button sends its own id. From any other control Enter sends kTuiIdOk,
      // whichever button the template marked as default.
      if (focus != nullptr && TuiIsPushButton(focus)) {
        Command(dialog, focus->control_id, focus);
      } else {
        Command(dialog, kTuiIdOk, TuiGetDlgItem(dialog, kTuiIdOk));
      }
      break;
    case kTuiVkShift:
      screen->context->shift_flag = true;
      break;
    case kTuiVkEsc:
      TuiDropPendingChar(screen);
      Command(dialog, kTuiIdCancel, TuiGetDlgItem(dialog, kTuiIdCancel));
      break;
    case kTuiVkSpace:
      if (focus != nullptr && IsButtonLike(focus)) {
        // The check box flips before the command goes out, so the dialog procedure reads the new
        // state. For push buttons and radios Space just sends the command.
        if (TuiIsCheckBox(focus)) TuiSetCheck(focus, TuiGetCheck(focus) ? 0 : 1);
        TuiDropPendingChar(screen);
        Command(dialog, focus->control_id, focus);
      }
      break;
    case kTuiVkLeft:
    case kTuiVkUp:
      MoveInGroup(dialog, focus, true);
      break;
    case kTuiVkRight:
    case kTuiVkDown:
      MoveInGroup(dialog, focus, false);
      break;
    default:
      break;
  }
}

// A control's notification. True when the dialog procedure is not to see it.
bool Notification(TuiDialogRun* run, const TuiMessage* m) {
  auto* control = static_cast<TuiWindow*>(m->pointer);
  if (control == nullptr || !TuiIsWindow(control->screen, control, false)) return false;
  uint16_t code = m->word1;
  if (IsButtonLike(control) && (code == kTuiNotifyGotFocus || code == kTuiNotifyLostFocus)) {
    if (code == kTuiNotifyGotFocus) {
      run->focus_control = control;
      // A focused push button draws its own markers, so the default button's go off; a check box
      // or radio lets them stay on.
      RepaintDefault(run, !TuiIsPushButton(control));
    } else if (!TuiIsPushButton(control) || m->word2 == 1) {
      RepaintDefault(run, true);
    }
    return true;
  }
  if ((TuiIsList(control) && code == kTuiNotifyListFocus) ||
      ((control->style & kTuiWsDropDown) && code == kTuiNotifyLostFocus) ||
      (TuiIsEdit(control) && code == kTuiNotifyEditFocus)) {
    run->focus_control = control;
    // Skips the repaint when the markers are already on. These notifications still reach the
    // dialog procedure, unlike the button ones above.
    if (run->default_marked == false) RepaintDefault(run, true);
  }
  return false;
}

}  // namespace

uint16_t TuiDialogBox(TuiScreen* screen, TuiWindow* owner, const char* title, uint32_t style,
                      uint16_t colour, int16_t x, int16_t y, int16_t width, int16_t height,
                      TuiDlgProc proc, const TuiDialogItem* items, void* init_parameter) {
  return TuiDoDialog(screen, owner, title, style, colour, x, y, width, height, proc, items,
                     init_parameter);
}

// Creation failures come back in the same return value as the result given to TuiEndDialog, so
// callers should choose results that cannot be mistaken for them.
uint16_t TuiDoDialog(TuiScreen* screen, TuiWindow* owner, const char* title, uint32_t style,
                     uint16_t colour, int16_t x, int16_t y, int16_t width, int16_t height,
                     TuiDlgProc proc, const TuiDialogItem* items, void* init_parameter) {
  auto* run = static_cast<TuiDialogRun*>(Alloc(screen, sizeof(TuiDialogRun)));
  if (run == nullptr) return TUI_ERR_NO_MEMORY;
  run->proc = proc;
  run->default_marked = true;
  // Taken before the dialog exists, since showing it moves the focus.
  TuiWindow* remembered = screen->focus_window;
  TuiWindow* parent = TuiIsWindowOfScreen(screen, owner) ? owner : nullptr;
  TuiWindow* dialog = nullptr;
  Status status = TuiCreateWindow(screen, title, style | kTuiWsFramed, colour, x, y, width, height,
                                  parent, TuiDefDlgProc, nullptr, 0, kTuiNoId, &dialog);
  if (status != STATUS_SUCCESS) {
    // The record is not attached to a window yet, so it is freed by hand. Once it is in
    // control_data, the destroy message frees it.
    Free(screen, run);
    return status;
  }
  // Messages sent during creation find control_data null, which is why TuiDefDlgProc tests the run
  // record.
  dialog->control_data = run;
  // A null text ends the table, so a control without a caption still needs a non-null string.
  for (const TuiDialogItem* item = items; item != nullptr && item->text != nullptr; ++item) {
    uint16_t low = item->style_low, high = item->style_high;
    TuiWndProc control_proc;
    // The first matching bit decides: an item with both the button and the edit bit becomes a
    // button.
    if (low & kTuiWsButton) {
      control_proc = TuiButtonWndProc;
    } else if (low & kTuiWsCheckBox) {
      control_proc = TuiCheckBoxWndProc;
    } else if (low & kTuiWsRadio) {
      control_proc = TuiRadioWndProc;
    } else if ((low & kTuiWsStaticMask) || (high & kTuiItemGroupBox)) {
      control_proc = TuiBaseWndProc;
    } else if (low & kTuiWsEdit) {
      control_proc = TuiEditWndProc;
    } else if (low & kTuiWsList) {
      control_proc = TuiListWndProc;
    } else {
      TuiDestroyWindow(dialog);
      return 0;
    }
    // Joins the two halves: high 0x8000 and low 0x0080 give 0x80000081 with the child bit, and
    // 0x90000081 once the visible bit is added for an item not marked hidden.
    uint32_t control_style = (static_cast<uint32_t>(high) << 16) | low | kTuiWsChild;
    if (!(high & kTuiItemHidden)) control_style |= kTuiWsVisible;
    TuiWindow* control = nullptr;
    status = TuiCreateWindow(screen, item->text, control_style, colour, item->x, item->y,
                             item->width, item->height, dialog, control_proc, nullptr,
                             item->help_id, item->id, &control);
    if (status != STATUS_SUCCESS) {
      TuiDestroyWindow(dialog);
      return status;
    }
    // If several items carry the bit, the last one wins.
    if (high & kTuiItemDefault) run->default_button = control;
  }
  // Set only once the controls exist. While it is set, a destroy message is turned into a cancel
  // and the window is kept, which would defeat the cleanup in the failure paths above.
  run->running = 1;
  TuiSendMessage(dialog, kTuiMsgInitDialog, 0, 0, 0, init_parameter);
  // The procedure may already have ended the dialog during initialisation; it is then not shown
  // here and the loop below does not run.
  if (run->running) TuiShowWindow(dialog, kTuiShowFocus);
  for (TuiWindow* c = dialog->first_child; c != nullptr; c = c->next_sibling) {
    // Clears the creation flag alone. An item created without the visible bit stays invisible
    // until something shows it.
    c->style &= ~kTuiWsHidden;
  }
  TuiContext* context = screen->context;
  while (run->running) {
    if (context->idle != nullptr) context->idle(context->module_data);
    TuiPumpMessages(screen);
  }
  // Copied out first, because destroying the window frees the run record.
  uint16_t result = run->result;
  TuiDestroyWindow(dialog);
  // The window that had the focus may have been destroyed while the dialog ran; then null is
  // passed.
  TuiSetFocus(screen, TuiIsWindowOfScreen(screen, remembered) ? remembered : nullptr);
  if (screen->drop_char_on_close) TuiFlushPendingChar(screen);
  return result;
}

void TuiEndDialog(TuiWindow* dialog, uint16_t result) {
  if (dialog == nullptr) return;
  // A message box keeps a different record in control_data, so the style must be tested before the
  // pointer is cast.
  if (dialog->style & kTuiWsMessageBox) {
    auto* record = static_cast<TuiMessageBoxRecord*>(dialog->control_data);
    if (record == nullptr) return;
    record->result = result;
    record->running = 0;
    return;
  }
  TuiDialogRun* run = DialogRun(dialog);
  if (run == nullptr) return;
  run->result = result;
  // This merely stops the loop. The window and its controls stay valid until TuiDoDialog gets
  // control back, so the dialog procedure can still read them after this call.
  run->running = 0;
}

int32_t TuiDefDlgProc(TuiWindow* dialog, TuiMessage* m) {
  TuiScreen* screen = dialog->screen;
  TuiDialogRun* run = static_cast<TuiDialogRun*>(dialog->control_data);
  TuiDlgProc proc = run != nullptr ? run->proc : nullptr;
  TuiWindow* focus = run != nullptr ? run->focus_control : nullptr;
  if (focus != nullptr && !TuiIsWindow(screen, focus, false)) focus = nullptr;
  switch (m->message) {
    case kTuiMsgDestroy:
      // A destroy from outside ends the run as a cancel and keeps the window, because the loop
      // still uses the record. TuiDoDialog then destroys it again with the flag cleared, and that
      // call frees it.
      if (run != nullptr && run->running) {
        run->result = kTuiIdCancel;
        run->running = 0;
        return TUI_ERR_KEEP_WINDOW;
      }
      Free(screen, run);
      // The procedure pointer was read earlier, so the caller's procedure still gets the destroy
      // message, but with control_data already null.
      dialog->control_data = nullptr;
      break;
    case kTuiMsgSetFocus: {
      TuiWindow* target = focus;
      // When the dialog regains the focus and a push button had it last, the default button gets
      // it instead; other controls get it back themselves.
      if (target != nullptr && TuiIsPushButton(target) && run->default_button != nullptr) {
        target = run->default_button;
      }
      if (target != nullptr && TuiIsWindowOfScreen(screen, target)) {
        TuiShowWindow(target, kTuiShowFocus);
      }
      break;
    }
    case kTuiMsgMouseMove:
      if (Contains(focus, m->word1, m->word2)) {
        TuiSendMessage(focus, kTuiMsgClientMove, m->word, m->word1, m->word2, nullptr);
      }
      break;
    case kTuiMsgLeftDown: {
      TuiWindow* control =
          TuiChildFromPoint(dialog, static_cast<int16_t>(m->word1), static_cast<int16_t>(m->word2));
      if (control != nullptr && !(control->style & kTuiWsDisabled)) {
        int32_t answer =
            TuiSendMessage(control, kTuiMsgClientDown, m->word, m->word1, m->word2, nullptr);
        // A nonzero answer means the control does not want the focus from this press. The window
        // check is needed because handling the press can run the caller's code, which may destroy
        // the control.
        if (answer == 0 && TuiIsWindow(screen, control, false)) {
          TuiShowWindow(control, kTuiShowFocus);
        }
      }
      return 0;
    }
    case kTuiMsgLeftUp:
      // The press has usually moved the focus to the control, so a release elsewhere sends no
      // command and the user can drag off to back out.
      if (Contains(focus, m->word1, m->word2)) {
        TuiSendMessage(focus, kTuiMsgClientUp, m->word, m->word1, m->word2, nullptr);
        if (TuiIsWindow(screen, focus, false)) Command(dialog, focus->control_id, focus);
      }
      break;
    case kTuiMsgLeftDouble:
      // The first two cells of the top row act as a close box: with left 10 and top 5, a double
      // click at column 10 or 11 of row 5 cancels.
      if (m->word2 == static_cast<uint16_t>(dialog->rect.top) &&
          (m->word1 == static_cast<uint16_t>(dialog->rect.left) ||
           m->word1 == static_cast<uint16_t>(dialog->rect.left + 1))) {
        Command(dialog, kTuiIdCancel, TuiGetDlgItem(dialog, kTuiIdCancel));
      } else if (Contains(focus, m->word1, m->word2)) {
        TuiSendMessage(focus, kTuiMsgClientDouble, m->word, m->word1, m->word2, nullptr);
      }
      break;
    case kTuiMsgKeyDown:
      if (run != nullptr) KeyDown(dialog, run, m);
      break;
    case kTuiMsgKeyUp:
      if (m->word == kTuiVkShift) screen->context->shift_flag = false;
      break;
    case kTuiMsgInitDialog: {
      // An answer of 0 means the procedure has placed the focus itself; any other answer, or no
      // procedure, puts it on the first tab stop.
      int32_t answer = proc != nullptr ? proc(dialog, m) : 1;
      if (answer != 0 && run != nullptr && run->running) {
        TuiWindow* first = TuiNextTabStop(dialog, nullptr, false);
        if (first != nullptr) TuiSetFocus(screen, first);
      }
      return 0;
    }
    case kTuiMsgCommand:
      if (run != nullptr && Notification(run, m)) return 0;
      break;
    default:
      break;
  }
  if (proc != nullptr) {
    int32_t answer = proc(dialog, m);
    if (answer != 0) return answer;
  }
  // The procedure may have destroyed the dialog while handling the message, so the pointer is
  // checked before the default handling uses it.
  if (!TuiIsWindow(screen, dialog, false)) return 0;
  return TuiDefWindowProc(dialog, m);
}

TuiWindow* TuiGetDlgItem(const TuiWindow* dialog, uint16_t id) {
  if (dialog == nullptr) return nullptr;
  for (TuiWindow* c = dialog->first_child; c != nullptr; c = c->next_sibling) {
    // The first match in creation order wins, so for a shared id such as kTuiNoId the later
    // controls cannot be reached this way.
    if (c->control_id == id) return c;
  }
  return nullptr;
}

namespace {

// Controls whose text the dialog calls read and write: statics, group boxes, and edits that are
// not numeric.
TuiWindow* TextControl(TuiWindow* dialog, uint16_t id, bool* is_edit) {
  TuiWindow* c = TuiGetDlgItem(dialog, id);
  if (c == nullptr || IsButtonLike(c)) return nullptr;
  *is_edit = TuiIsEdit(c);
  if (*is_edit && (c->style & kTuiWsNumeric)) return nullptr;
  if (!*is_edit && !TuiIsStatic(c)) return nullptr;
  return c;
}

TuiWindow* NumericEdit(TuiWindow* dialog, uint16_t id) {
  TuiWindow* c = TuiGetDlgItem(dialog, id);
  if (c == nullptr || !TuiIsEdit(c) || !(c->style & kTuiWsNumeric)) return nullptr;
  return c;
}

}  // namespace

Status TuiGetDlgItemText(TuiWindow* dialog, uint16_t id, char* buffer, int size) {
  bool is_edit = false;
  TuiWindow* c = TextControl(dialog, id, &is_edit);
  if (c == nullptr) return TUI_ERR_NO_CONTROL;
  if (is_edit) return TuiEditGetText(c, buffer, size);
  // A null buffer or a size without room for the terminator writes nothing and still reports
  // success.
  if (size <= 0 || buffer == nullptr) return STATUS_SUCCESS;
  size_t n = std::strlen(c->text);
  // Cuts the text to fit its terminator: "Cancel" with size 5 gives "Canc".
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  std::memcpy(buffer, c->text, n);
  buffer[n] = '\0';
  return STATUS_SUCCESS;
}

Status TuiSetDlgItemText(TuiWindow* dialog, uint16_t id, const char* text) {
  bool is_edit = false;
  TuiWindow* c = TextControl(dialog, id, &is_edit);
  if (c == nullptr) return TUI_ERR_NO_CONTROL;
  return is_edit ? TuiEditSetText(c, text) : TuiSetWindowText(c, text);
}

Status TuiGetDlgItemInt(TuiWindow* dialog, uint16_t id, uint32_t* number) {
  TuiWindow* c = NumericEdit(dialog, id);
  if (c == nullptr) return TUI_ERR_NO_CONTROL;
  // Ten digits and the terminator, enough for 4294967295.
  char text[11];
  Status status = TuiEditGetText(c, text, sizeof(text));
  if (status != STATUS_SUCCESS) return status;
  uint32_t value = 0;
  // Stops at the first character that is not a digit: "12a" gives 12, and a text without leading
  // digits gives 0. Larger values wrap at 32 bits, so 4294967296 gives 0.
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
  }
  *number = value;
  return STATUS_SUCCESS;
}

Status TuiSetDlgItemInt(TuiWindow* dialog, uint16_t id, uint32_t number) {
  TuiWindow* c = NumericEdit(dialog, id);
  if (c == nullptr) return TUI_ERR_NO_CONTROL;
  char text[12];
  ClibFormatTo(text, sizeof(text), "%lu", number);
  return TuiEditSetText(c, text);
}

Status TuiIsDlgButtonChecked(TuiWindow* dialog, uint16_t id, uint16_t* state) {
  TuiWindow* c = TuiGetDlgItem(dialog, id);
  // Radios are refused here too, and the caller's state variable is left untouched on error.
  if (c == nullptr || !TuiIsCheckBox(c)) return TUI_ERR_NO_CONTROL;
  *state = TuiGetCheck(c);
  return STATUS_SUCCESS;
}

Status TuiCheckDlgButton(TuiWindow* dialog, uint16_t id, uint16_t state) {
  TuiWindow* c = TuiGetDlgItem(dialog, id);
  if (c == nullptr || !TuiIsCheckBox(c)) return TUI_ERR_NO_CONTROL;
  TuiSetCheck(c, state);
  return STATUS_SUCCESS;
}

Status TuiCheckRadioButton(TuiWindow* dialog, uint16_t first_id, uint16_t last_id,
                           uint16_t checked_id) {
  TuiWindow* c = TuiGetDlgItem(dialog, first_id);
  if (c == nullptr) return TUI_ERR_NO_CONTROL;
  for (; c != nullptr; c = c->next_sibling) {
    // The range follows creation order, not the numeric ids, so the first control must be created
    // before the last. A checked id outside the range clears the radios in it.
    if (TuiIsRadio(c)) TuiSetRadioCheck(c, c->control_id == checked_id ? 1 : 0);
    if (c->control_id == last_id) return STATUS_SUCCESS;
  }
  // The last id was not met, but the radios from the first control onwards have already been
  // changed.
  return TUI_ERR_NO_CONTROL;
}

TuiWindow* TuiNextTabStop(TuiWindow* dialog, TuiWindow* from, bool backwards) {
  if (dialog == nullptr || dialog->first_child == nullptr) return nullptr;
  if (from == nullptr || from->parent != dialog) {
    TuiWindow* start = backwards ? LastChild(dialog) : dialog->first_child;
    TuiWindow* c = start;
    do {
      // Without a valid starting control the first or last child is itself a candidate, and null
      // is returned if no child qualifies.
      if (TabStop(c)) return c;
      c = backwards ? PreviousSibling(c) : NextSibling(c);
    } while (c != start);
    return nullptr;
  }
  TuiWindow* c = from;
  while (true) {
    c = backwards ? PreviousSibling(c) : NextSibling(c);
    // Coming back to the starting control ends the search, so it is returned even if it is not a
    // tab stop itself.
    if (c == from || TabStop(c)) return c;
  }
}

TuiWindow* TuiNextGroupItem(TuiWindow* control, bool backwards) {
  if (control == nullptr || control->parent == nullptr) return control;
  TuiWindow* start = GroupStart(control);
  TuiWindow* c = control;
  while (true) {
    c = backwards ? GroupPrevious(start, c) : GroupNext(start, c);
    // When no other member can take the focus the control itself is returned; MoveInGroup reads
    // that as no move.
    if (c == control) return control;
    if (Enabled(c) && !TuiIsStatic(c)) return c;
  }
}

TuiWindow* TuiNextInGroup(TuiWindow* control) {
  return TuiNextGroupItem(control, false);
}

TuiWindow* TuiPrevInGroup(TuiWindow* control) {
  return TuiNextGroupItem(control, true);
}

void TuiCheckRadioInGroup(TuiWindow* radio) {
  if (radio == nullptr || radio->parent == nullptr) return;
  TuiWindow* start = GroupStart(radio);
  TuiWindow* c = start;
  do {
    // The chosen radio is skipped so that it is not repainted as cleared just before it is
    // checked.
    if (c != radio && TuiIsRadio(c)) TuiSetRadioCheck(c, 0);
    c = GroupNext(start, c);
  } while (c != start);
  TuiSetRadioCheck(radio, 1);
  // Sent after the whole group is updated, so the dialog procedure sees a single choice; it is
  // sent even if the radio was checked before.
  Command(radio->parent, radio->control_id, radio);
}
