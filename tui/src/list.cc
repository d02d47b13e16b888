// List boxes: a scrollable column of items in a box with one selected item, keyboard and mouse
// selection and first-letter type-ahead; with an attached edit, the list half of a drop-down.
#include <cctype>
#include <cstring>

#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// Keeps a linked list of items with a selected item and a top row, and serves it through window
// messages. Handle finds the state in window->control_data, lets the helpers change it, and at its
// end paints what changed and reports a new selection to the parent. Inside, items are numbered
// from 1, with -1 for no selection; messages number them from 0. Removed nodes wait on free_nodes
// for reuse until the destroy message frees them. A drop-down list also has an attached edit,
// which receives the chosen text.
TuiListState* State(TuiWindow* window) {
  return static_cast<TuiListState*>(window->control_data);
}

bool IsDropDown(const TuiWindow* window) {
  return (window->style & kTuiWsDropDown) != 0;
}

// last_index is -1 for an empty list and otherwise equals the number of items.
int Count(const TuiListState* s) {
  return s->last_index < 0 ? 0 : s->last_index;
}

// The area's bottom is exclusive: top 1 and bottom 6 make five rows.
int Rows(const TuiListState* s) {
  return s->area.bottom - s->area.top;
}

// Item `index` (1-based), or null.
TuiListItem* ItemAt(const TuiListState* s, int index) {
  // Index 0 gives null, which Delete relies on for an item without a predecessor. An index past
  // the end runs off the chain and gives null too.
  if (index < 1) return nullptr;
  TuiListItem* item = s->first_item;
  for (int i = 1; item != nullptr && i < index; ++i) item = item->next;
  return item;
}

// A message's 0-based index as a 1-based one: beyond the last item is the last item.
int ItemIndex(const TuiListState* s, uint16_t word) {
  int index = static_cast<int16_t>(word);
  int count = Count(s);
  // With three items, word 1 gives 2, while 3 and 0xFFFF (-1) both give 3. An empty list gives 0,
  // which is no item, so callers check the count first.
  if (index < 0 || index >= count) return count;
  return index + 1;
}

void PaintRow(TuiWindow* window, TuiListState* s, int r, bool focus) {
  if (!TuiIsVisible(window)) return;
  int row = s->area.top + r;
  int index = s->top_index + r;
  auto colour = static_cast<uint8_t>(window->colour);
  int width = s->area.right - s->area.left;
  // Rows below the last item get this full-width output and nothing more.
  Output(window, s->area.left, row, width, CellOp::kText, nullptr, colour);
  const TuiListItem* item = index <= Count(s) ? ItemAt(s, index) : nullptr;
  if (item != nullptr) {
    int length = static_cast<int>(std::strlen(item->text));
    // The first and last columns are kept for the > and < marks, so a 20-column area shows at most
    // 18 characters.
    if (length > width - 2) length = width - 2;
    if (length > 0) {
      Output(window, s->area.left + 1, row, length, CellOp::kText,
             reinterpret_cast<const uint8_t*>(item->text), colour);
    }
  }
  if (item != nullptr && index == s->selection) {
    uint8_t gt = '>', lt = '<';
    Output(window, s->area.left, row, 1, CellOp::kText, &gt, colour);
    Output(window, s->area.right - 1, row, 1, CellOp::kText, &lt, colour);
    // Comes after the text and the marks because those are written with the plain colour and would
    // overwrite the focus colour.
    if (focus) {
      Output(window, s->area.left, row, width, CellOp::kAttribute, nullptr, kTuiColourFocus);
    }
  }
}

void PaintItems(TuiWindow* window, TuiListState* s) {
  for (int r = 0; r < Rows(s); ++r) PaintRow(window, s, r, HasFocus(window));
  // marked_row holds an item index, not a screen row: the selection as last painted. Handle
  // compares it with the current selection to see which rows to repaint.
  s->marked_row = static_cast<int16_t>(s->selection);
}

// A kill-focus message comes while the list still holds the focus; it paints as unfocused.
void PaintIndex(TuiWindow* window, TuiListState* s, int index, bool unfocused = false) {
  int r = index - s->top_index;
  // An index of -1 or an item scrolled out of view is skipped.
  if (index >= 1 && r >= 0 && r < Rows(s)) PaintRow(window, s, r, !unfocused && HasFocus(window));
}

// The selection moves one item at a time towards the target; the top follows by one row when
// the selection leaves the visible rows.
void SelectTowards(TuiListState* s, int target) {
  int count = Count(s);
  if (count == 0) return;
  if (target < 1) target = 1;
  if (target > count) target = count;
  // Without a selection the walk starts at the first item.
  if (s->selection < 1) s->selection = 1;
  while (true) {
    // Scrolling is tested before moving, so the top catches up after every step. With 3 rows, top
    // 1, selection 1 and target 5, the selection runs to 4, the top goes to 2, the selection to 5
    // and the top to 3.
    if (s->selection < s->top_index) {
      --s->top_index;
      s->redraw = 1;
    } else if (s->selection >= s->top_index + Rows(s)) {
      ++s->top_index;
      s->redraw = 1;
    } else if (s->selection < target) {
      ++s->selection;
    } else if (s->selection > target) {
      --s->selection;
    } else {
      break;
    }
  }
}

// Returns the 0-based place of the new item, or -2 when memory runs out. Word 0 inserts in front;
// a negative word or one at or past the count appends.
int32_t Insert(TuiWindow* window, TuiListState* s, uint16_t word, const char* text) {
  TuiScreen* screen = window->screen;
  TuiListItem* node = s->free_nodes;
  if (node != nullptr) {
    s->free_nodes = node->next;
  } else {
    node = static_cast<TuiListItem*>(Alloc(screen, sizeof(TuiListItem)));
    if (node == nullptr) return -2;
  }
  node->next = nullptr;
  node->data = 0;
  node->text = CopyText(screen, text);
  // Nothing has been linked yet, so the list is unchanged and the node is kept for a later insert.
  if (node->text == nullptr) {
    node->next = s->free_nodes;
    s->free_nodes = node;
    return -2;
  }
  int count = Count(s);
  int index = static_cast<int16_t>(word);
  int at;  // 1-based place of the new item
  // An empty list takes this branch for every index, because the append branch needs an existing
  // last item.
  if (count == 0 || index == 0) {
    node->next = s->first_item;
    s->first_item = node;
    if (s->last_item == nullptr) s->last_item = node;
    at = 1;
  } else if (index < 0 || index >= count) {
    s->last_item->next = node;
    s->last_item = node;
    at = count + 1;
  } else {
    TuiListItem* before = ItemAt(s, index);  // the item now at index - 1 (0-based)
    node->next = before->next;
    before->next = node;
    // Inserting at 2 in a list of five links the node behind the second item; it becomes the
    // third, and the result is 2.
    at = index + 1;
  }
  s->last_index = static_cast<int16_t>(count + 1);
  // The selected item stays selected.
  if (s->selection >= at) ++s->selection;
  s->redraw = 1;
  return at - 1;
}

// Frees the text and keeps the node. The caller must have unlinked the node already, since its
// next pointer is reused for the free chain.
void Release(TuiListState* s, TuiWindow* window, TuiListItem* node) {
  Free(window->screen, node->text);
  node->text = nullptr;
  node->next = s->free_nodes;
  s->free_nodes = node;
}

void Delete(TuiWindow* window, TuiListState* s, uint16_t word) {
  int count = Count(s);
  if (count == 0) return;
  int index = ItemIndex(s, word);
  TuiListItem* previous = ItemAt(s, index - 1);
  TuiListItem* node = previous != nullptr ? previous->next : s->first_item;
  if (previous != nullptr) {
    previous->next = node->next;
  } else {
    s->first_item = node->next;
  }
  // When the only item goes, last_item becomes null, which Insert tests for.
  if (s->last_item == node) s->last_item = previous;
  Release(s, window, node);
  --count;
  s->last_index = static_cast<int16_t>(count == 0 ? -1 : count);
  // Deleting the selected item leaves no selection; no neighbour takes its place. A selection
  // further down is renumbered to stay on its item.
  if (s->selection == index) {
    s->selection = -1;
  } else if (s->selection > index) {
    --s->selection;
  }
  if (s->top_index > index) --s->top_index;
  // The highest top that still fills the box: ten items in four rows give 7, showing 7 to 10. With
  // fewer items than rows the value drops below 1 and is raised to 1 afterwards.
  int most = count - Rows(s) + 1;
  if (s->top_index > most) s->top_index = static_cast<int16_t>(most);
  if (s->top_index < 1) s->top_index = 1;
  s->redraw = 1;
}

void DeleteAll(TuiWindow* window, TuiListState* s) {
  while (s->first_item != nullptr) {
    TuiListItem* node = s->first_item;
    s->first_item = node->next;
    Release(s, window, node);
  }
  s->last_item = nullptr;
  s->last_index = -1;
  s->selection = -1;
  s->top_index = 1;
  s->redraw = 1;
}

void Close(TuiWindow* window, TuiListState* s) {
  // Clearing saved lets the next frame paint save the cells under the list again.
  if (s->saved != nullptr) {
    TuiRestoreUnder(window, s->saved);
    s->saved = nullptr;
  }
  if (TuiIsVisible(window)) TuiShowWindow(window, kTuiShowErase);
}

// Enter on a drop-down list: the chosen text goes into the edit.
void Choose(TuiWindow* window, TuiListState* s) {
  const TuiListItem* item = ItemAt(s, s->selection);
  char* text = nullptr;
  if (item != nullptr) {
    const char* t = item->text;
    while (*t == ' ') ++t;
    // Copied before the list closes and the focus moves, so the text no longer depends on the
    // list's item while those calls run. Leading blanks are left out.
    text = CopyText(window->screen, t);
  }
  Close(window, s);
  TuiWindow* edit = s->attached_edit;
  if (edit != nullptr) {
    TuiShowWindow(edit, kTuiShowFocus);
    if (text != nullptr) TuiEditSetText(edit, text);
  }
  Free(window->screen, text);
}

// Searches from the item after the selection and wraps round to the selection itself, so repeating
// a letter cycles through its matches. From item 3 of 5 the order is 4, 5, 1, 2, 3. Without a
// selection nothing happens.
void TypeAhead(TuiListState* s, uint16_t c) {
  int count = Count(s);
  if (s->selection < 1 || count == 0) return;
  int want = std::toupper(c & 0xFF);
  for (int step = 1; step <= count; ++step) {
    int index = (s->selection - 1 + step) % count + 1;
    const TuiListItem* item = ItemAt(s, index);
    const char* t = item->text;
    size_t length = std::strlen(t);
    // Comparison starts at text_column; a shorter text is taken at its terminator and cannot
    // match.
    t += s->text_column < length ? s->text_column : length;
    while (*t == ' ') ++t;
    if (*t != '\0' && std::toupper(static_cast<unsigned char>(*t)) == want) {
      SelectTowards(s, index);
      return;
    }
  }
}

int32_t KeyDown(TuiWindow* window, TuiListState* s, TuiMessage* message) {
  int rows = Rows(s);
  // A page is one row less than the box, so one row of the old view stays visible; a one-row box
  // still moves by one.
  int step = rows > 1 ? rows - 1 : 1;
  // No selection counts as 0, so Down picks item 1, and Up gives -1, which SelectTowards raises to
  // 1.
  int from = s->selection < 1 ? 0 : s->selection;
  switch (message->word) {
    case kTuiVkF1:
      CallHelp(window, window->help_id);
      return 1;
    case kTuiVkEnter:
      if (message->word1 & kTuiAlt) return ToParent(window, message);
      if (IsDropDown(window) && s->attached_edit != nullptr) {
        Choose(window, s);
        return 1;
      }
      if (s->selection >= 1) {
        Notify(window, kTuiNotifyListChosen);
        return 1;
      }
      return ToParent(window, message);
    case kTuiVkEsc:
      if (IsDropDown(window) && s->attached_edit != nullptr) {
        // The character of this Esc is still waiting; it is dropped before the focus moves so that
        // it is not delivered afterwards. Hiding the list is left to the kill-focus branch of
        // Handle.
        TuiDropPendingChar(window->screen);
        TuiShowWindow(s->attached_edit, kTuiShowFocus);
        return 1;
      }
      return ToParent(window, message);
    case kTuiVkPageUp:
      SelectTowards(s, from - step);
      return 1;
    case kTuiVkPageDown:
      SelectTowards(s, from == 0 ? step : from + step);
      return 1;
    case kTuiVkHome:
      SelectTowards(s, 1);
      return 1;
    case kTuiVkEnd:
      SelectTowards(s, Count(s));
      return 1;
    case kTuiVkUp:
      SelectTowards(s, from - 1);
      return 1;
    case kTuiVkDown:
      SelectTowards(s, from + 1);
      return 1;
    default:
      return ToParent(window, message);
  }
}

// The item under a cell, 0 when none.
int IndexAt(const TuiListState* s, int column, int row) {
  if (!InRect(s->area, column, row)) return 0;
  // With top_index 4, the third row of the area is item 6. Blank rows below the last item give 0.
  int index = s->top_index + (row - s->area.top);
  return index <= Count(s) ? index : 0;
}

int32_t Handle(TuiWindow* window, TuiMessage* message) {
  TuiScreen* screen = window->screen;
  TuiListState* s = State(window);
  if (message->message == kTuiMsgCreate) {
    s = static_cast<TuiListState*>(Alloc(screen, sizeof(TuiListState)));
    if (s == nullptr) return TUI_ERR_NO_MEMORY;
    s->window = window;
    const TuiRect& r = window->rect;
    // One cell is left free on each side for the box that the frame paint draws.
    s->area = MakeRect(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
    s->first_index = 1;
    s->last_index = -1;
    s->top_index = 1;
    s->selection = -1;
    s->marked_row = -1;
    s->redraw_allowed = 1;
    window->control_data = s;
    return 0;
  }
  // Messages that come before the create message, or after destruction, have no state to work on.
  if (s == nullptr) return 0;
  int before = s->selection;
  int32_t result = 0;
  switch (message->message) {
    case kTuiMsgDestroy:
      // DeleteAll moves the nodes to free_nodes, so the loop that empties that chain must follow
      // it. The branch returns directly because the painting step would use the freed state.
      DeleteAll(window, s);
      while (s->free_nodes != nullptr) {
        TuiListItem* node = s->free_nodes;
        s->free_nodes = node->next;
        Free(screen, node);
      }
      TuiFreeSaveUnder(screen, &s->saved);
      Free(screen, s);
      window->control_data = nullptr;
      return 0;
    case kTuiMsgSetFocus:
      Notify(window, kTuiNotifyListFocus);
      if (s->selection >= 1) PaintIndex(window, s, s->selection);
      break;
    case kTuiMsgKillFocus:
      if (IsDropDown(window) && TuiIsVisible(window) && s->attached_edit != nullptr) {
        Close(window, s);
      }
      Notify(window, kTuiNotifyListKillFocus);
      if (s->selection >= 1) PaintIndex(window, s, s->selection, true);
      break;
    case kTuiMsgSetRedraw:
      // While redrawing is off, redraw stays set, so the message that turns it on again also
      // paints what was held back.
      s->redraw_allowed = message->word;
      break;
    case kTuiMsgPaint:
      s->redraw = 1;
      break;
    case kTuiMsgNcPaint:
      if (!TuiIsVisible(window)) break;
      // Saved once per opening: a second frame paint would otherwise save the list's own cells as
      // the background.
      if (IsDropDown(window) && s->saved == nullptr) TuiSaveUnder(window, nullptr, &s->saved);
      window->text_attribute = static_cast<uint8_t>(window->colour);
      TuiDrawBox(window, 0, 0, TuiWidth(window), TuiHeight(window));
      s->redraw = 1;
      break;
    case kTuiMsgKeyDown:
      result = KeyDown(window, s, message);
      break;
    case kTuiMsgKeyUp:
      switch (message->word) {
        case kTuiVkEnter:
        case kTuiVkPageUp:
        case kTuiVkPageDown:
        case kTuiVkEnd:
        case kTuiVkHome:
        case kTuiVkUp:
        case kTuiVkDown:
        case kTuiVkF1:
          result = 1;
          break;
        default:
          result = ToParent(window, message);
          break;
      }
      break;
    case kTuiMsgChar:
      TypeAhead(s, message->word);
      result = 1;
      break;
    case kTuiMsgClientMove:
      // A move is treated like a press when bit 0 of word is set, so dragging moves the selection.
      if (!(message->word & 0x01)) break;
      [[fallthrough]];
    case kTuiMsgClientDown: {
      int index =
          IndexAt(s, static_cast<int16_t>(message->word1), static_cast<int16_t>(message->word2));
      if (index != 0) SelectTowards(s, index);
      break;
    }
    case kTuiMsgClientUp:
      if (IsDropDown(window) && s->attached_edit != nullptr && TuiIsVisible(window)) {
        // The position of the release is not looked at; the current selection is chosen.
        Choose(window, s);
        result = 1;
      }
      break;
    case kTuiMsgClientDouble: {
      int index =
          IndexAt(s, static_cast<int16_t>(message->word1), static_cast<int16_t>(message->word2));
      // The item must already be selected. The double click is then sent as Enter, so both ways of
      // choosing share KeyDown.
      if (index != 0 && index == s->selection) {
        TuiSendMessage(window, kTuiMsgKeyDown, kTuiVkEnter, 0, 13, nullptr);
      }
      break;
    }
    case kTuiListInsertString:
      result = Insert(window, s, message->word, static_cast<const char*>(message->pointer));
      break;
    case kTuiListDeleteString:
      Delete(window, s, message->word);
      break;
    case kTuiListResetContent:
      DeleteAll(window, s);
      break;
    case kTuiListSetSelection:
      if (Count(s) > 0) SelectTowards(s, ItemIndex(s, message->word));
      break;
    case kTuiListGetSelection:
      result = s->selection >= 1 ? s->selection - 1 : -1;
      break;
    case kTuiListGetText: {
      const TuiListItem* item = Count(s) > 0 ? ItemAt(s, ItemIndex(s, message->word)) : nullptr;
      auto* buffer = static_cast<char*>(message->pointer);
      uint16_t size = message->word1;
      // Without an item (an empty list) nothing is copied; the result is 0 all the same.
      if (item == nullptr || buffer == nullptr) break;
      if (size > 0) {
        size_t n = std::strlen(item->text);
        // The size includes the terminator: "windows" into 5 bytes gives "wind" and a zero.
        if (n > static_cast<size_t>(size - 1)) n = size - 1;
        std::memcpy(buffer, item->text, n);
        buffer[n] = '\0';
      }
      break;
    }
    case kTuiListGetTextLength: {
      const TuiListItem* item = Count(s) > 0 ? ItemAt(s, ItemIndex(s, message->word)) : nullptr;
      result = item != nullptr ? static_cast<int32_t>(std::strlen(item->text)) : -1;
      break;
    }
    case kTuiListGetCount:
      // An empty list answers -1 here, not 0.
      result = s->last_index;
      break;
    case kTuiListGetItemData: {
      const TuiListItem* item = Count(s) > 0 ? ItemAt(s, ItemIndex(s, message->word)) : nullptr;
      result = item != nullptr ? static_cast<int32_t>(item->data) : -1;
      break;
    }
    case kTuiListSetItemData: {
      TuiListItem* item = Count(s) > 0 ? ItemAt(s, ItemIndex(s, message->word)) : nullptr;
      if (item == nullptr) {
        result = -1;
      } else {
        // word1 is the low half: 0x5678 in word1 and 0x1234 in word2 store 0x12345678.
        item->data =
            static_cast<uint32_t>(message->word1) | (static_cast<uint32_t>(message->word2) << 16);
      }
      break;
    }
    case kTuiListFindExact: {
      const char* want = static_cast<const char*>(message->pointer);
      result = -1;
      if (want == nullptr) break;
      int index = 0;
      // The whole text must match, including case, and the first of several equal items wins. The
      // result is 0-based.
      for (const TuiListItem* item = s->first_item; item != nullptr; item = item->next, ++index) {
        if (std::strcmp(item->text, want) == 0) {
          result = index;
          break;
        }
      }
      break;
    }
    default:
      return 0;
  }
  // The list may be gone (a command handler ended and destroyed the dialog meanwhile).
  if (!TuiIsWindow(screen, window, false)) return result;
  s = State(window);
  if (s == nullptr) return result;
  if (s->redraw && s->redraw_allowed) {
    s->redraw = 0;
    PaintItems(window, s);
  } else if (s->selection != s->marked_row) {
    // The old row is painted first and loses its marks, since it no longer equals the selection;
    // the new row then gains them.
    int old = s->marked_row;
    s->marked_row = s->selection;
    PaintIndex(window, s, old);
    PaintIndex(window, s, s->selection);
  }
  // Sent last, because a handler may destroy the list; the state is not touched afterwards.
  // Renumbering the selected item on an insert or delete sends it too.
  if (s->selection != before) Notify(window, kTuiNotifyListSelChange);
  return result;
}

}  // namespace

int32_t TuiListWndProc(TuiWindow* window, TuiMessage* message) {
  return Handle(window, message);
}

// The list only refers to the edit and does not free it on destruction. Without an attached edit,
// Enter and a release take the ordinary list path even in drop-down style.
void TuiListAttachEdit(TuiWindow* list, TuiWindow* edit) {
  TuiListState* s = State(list);
  if (s != nullptr) s->attached_edit = edit;
}

// A negative index survives the cast because Handle reads the word back as signed, so -1 appends.
// The text is copied by Insert and not modified.
int32_t TuiListInsertString(TuiWindow* list, int16_t index, const char* text) {
  return TuiSendMessage(list, kTuiListInsertString, static_cast<uint16_t>(index), 0, 0,
                        const_cast<char*>(text));
}

int32_t TuiListFindString(TuiWindow* list, const char* text) {
  return TuiSendMessage(list, kTuiListFindExact, 0, 0, 0, const_cast<char*>(text));
}

int32_t TuiListGetText(TuiWindow* list, int16_t index, char* buffer, uint16_t size) {
  return TuiSendMessage(list, kTuiListGetText, static_cast<uint16_t>(index), size, 0, buffer);
}

int32_t TuiListGetTextLength(TuiWindow* list, int16_t index) {
  return TuiSendMessage(list, kTuiListGetTextLength, static_cast<uint16_t>(index), 0, 0, nullptr);
}

int32_t TuiListSetSelection(TuiWindow* list, int16_t index) {
  return TuiSendMessage(list, kTuiListSetSelection, static_cast<uint16_t>(index), 0, 0, nullptr);
}
