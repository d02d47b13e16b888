// Menus: the bar, its popups and menu mode.
#include <cctype>
#include <cstring>

#include "engine/timing.h"
#include "internal.h"

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

// Builds menus and runs menu mode, from entering the bar to sending the chosen command. The open
// menus form a chain through open_popup, from the bar to the deepest popup, which gets the keys
// first and is hit-tested first by the mouse. TuiMenuBarProc routes input to KeyDown and Mouse
// while the bar has kTuiMenuActive. Enter remembers the focus and TuiExitMenuMode gives it back. A
// popup's background is saved before it is drawn and restored when it closes, so popups must close
// deepest first.
constexpr uint8_t kGlyphSubmenu = 0x10;
constexpr uint32_t kChooseDelayMs = 250;

// The arrow keys, mnemonics and mouse all go through this test. An item with the new-row flag is
// therefore drawn but passed over, like a greyed one.
bool Usable(const TuiMenuItem& item) {
  return !(item.flags & (kTuiMenuGreyed | kTuiMenuNewRow | kTuiMenuSeparator));
}

int FirstUsable(const TuiMenu* menu) {
  for (int i = 0; i < menu->count; ++i) {
    if (Usable(menu->items[i])) return i;
  }
  return -1;
}

// The next usable item after `from` in the given direction, wrapping; -1 when none.
int StepUsable(const TuiMenu* menu, int from, int direction) {
  int n = menu->count;
  if (n == 0) return -1;
  int i = from;
  // After n steps the search is back at its start, so a lone usable item is returned as its own
  // successor.
  for (int step = 0; step < n; ++step) {
    // The remainder can be negative in C++, so n is added and the remainder taken again: from 0
    // backwards among five items, -1 becomes 4.
    i = ((i + direction) % n + n) % n;
    if (Usable(menu->items[i])) return i;
  }
  return -1;
}

bool IsBar(const TuiMenu* menu) {
  return (menu->flags & kTuiMenuHorizontal) != 0;
}

// Gives the bar itself when no popup is open.
TuiMenu* Innermost(TuiMenu* bar) {
  TuiMenu* m = bar;
  while (m->open_popup != nullptr) m = m->open_popup;
  return m;
}

// Screen rectangle of an item.
TuiRect ItemRect(const TuiWindow* window, const TuiMenu* menu, int index) {
  const TuiMenuItem& item = menu->items[index];
  int x = menu->x + item.x, y = menu->y + item.y;
  // A bar's position is relative to its window, while LayoutPopup stores popup positions in screen
  // coordinates, so the window's origin is added for the bar alone.
  if (IsBar(menu)) {
    x += window->rect.left;
    y += window->rect.top;
  }
  return MakeRect(x, y, x + item.width, y + 1);
}

TuiRect MenuRect(const TuiWindow* window, const TuiMenu* menu) {
  int x = menu->x, y = menu->y;
  if (IsBar(menu)) {
    x += window->rect.left;
    y += window->rect.top;
  }
  return MakeRect(x, y, x + menu->width, y + menu->height);
}

void DrawItem(TuiWindow* window, const TuiMenu* menu, int index) {
  const TuiMenuItem& item = menu->items[index];
  if (item.flags & kTuiMenuSeparator) return;
  TuiRect r = ItemRect(window, menu, index);
  bool selected = index == menu->selected;
  bool greyed = (item.flags & kTuiMenuGreyed) != 0;
  // Selection takes precedence over greyed.
  uint8_t attribute = selected ? kTuiColourFocus
                      : greyed ? kTuiMenuGreyedColour
                               : kTuiMenuItemColour;
  // The full width is written first so that the blanks beside the text carry the attribute too.
  Output(window, r.left, r.top, r.right - r.left, CellOp::kText, nullptr, attribute);
  int length = static_cast<int>(std::strlen(item.text));
  int column = r.left + item.text_column;
  Output(window, column, r.top, length, CellOp::kText, reinterpret_cast<const uint8_t*>(item.text),
         attribute);
  // A selected or greyed item keeps one colour throughout. A mnemonic of -1 means the text has
  // none.
  if (!selected && !greyed && item.mnemonic >= 0 && item.mnemonic < length) {
    Output(window, column + item.mnemonic, r.top, 1, CellOp::kAttribute, nullptr,
           kTuiMenuMnemonicColour);
  }
  if (!IsBar(menu) && item.popup != nullptr) {
    uint8_t mark = kGlyphSubmenu;
    // The last column is the border, so in a popup 12 wide the mark goes at offset 10.
    Output(window, menu->x + menu->width - 2, r.top, 1, CellOp::kText, &mark, attribute);
  }
}

void DrawPopup(TuiWindow* window, TuiMenu* popup) {
  TuiScreen* screen = window->screen;
  if (!TuiIsVisible(window)) return;
  // The popup is composed in a copy of its own cells, so that its box joins only its own lines
  // (its separators), not what lies around it.
  TuiOffscreen kept = window->offscreen;
  // The copy covers just the part on the screen; a popup wholly outside it is not drawn.
  TuiRect rect = Intersect(MenuRect(window, popup), ScreenBounds(screen));
  if (TuiIsRectEmpty(&rect)) return;
  uint32_t size = TuiRectBufferSize(&rect);
  auto* cells = static_cast<uint8_t*>(Alloc(screen, size));
  if (cells == nullptr) return;
  int width = rect.right - rect.left;
  for (int row = rect.top; row < rect.bottom; ++row) {
    // The copy starts from what the screen shows now. A cell takes two bytes, hence the row stride
    // of width * 2.
    ReadScreenCells(screen, rect.left, row, width, cells + (row - rect.top) * width * 2);
  }
  // From here the window's output goes into this copy. The window's own record, which may belong
  // to a paint in progress, is put back once the popup is done.
  window->offscreen = TuiOffscreen{rect, cells, static_cast<uint16_t>(size)};
  uint8_t kept_attribute = TuiSetTextAttribute(window, static_cast<uint8_t>(window->colour));
  TuiRect whole = MenuRect(window, popup);
  TuiClearRect(window, &whole);
  // TuiDrawBox takes window coordinates, unlike the rectangle and line calls around it, so the
  // window's origin is taken off.
  int16_t left = static_cast<int16_t>(whole.left - window->rect.left);
  int16_t top = static_cast<int16_t>(whole.top - window->rect.top);
  TuiDrawBox(window, left, top, static_cast<int16_t>(left + popup->width),
             static_cast<int16_t>(top + popup->height));
  for (int i = 0; i < popup->count; ++i) {
    if (popup->items[i].flags & kTuiMenuSeparator) {
      auto row = static_cast<int16_t>(whole.top + popup->items[i].y);
      // Runs from border column to border column, so the line joins the box at both ends.
      TuiDrawHLine(window, whole.left, static_cast<int16_t>(whole.right - 1), row);
    } else {
      DrawItem(window, popup, i);
    }
  }
  TuiSetTextAttribute(window, kept_attribute);
  // The cells must be flushed before they are freed, and both happen before the window's own
  // record returns.
  FlushWindowBuffer(window);
  Free(screen, cells);
  window->offscreen = kept;
  // The shadow lies one cell right of and below the box. For columns 10 to 19 and rows 2 to 6 it
  // covers column 20 on rows 3 to 7 and row 7 on columns 11 to 20. It is outside the copy, so it
  // is drawn after the flush.
  TuiRect right = MakeRect(whole.right, whole.top + 1, whole.right + 1, whole.bottom + 1);
  TuiRect below = MakeRect(whole.left + 1, whole.bottom, whole.right + 1, whole.bottom + 1);
  TuiFillRectAttr(window, &right, kTuiColourPlain);
  TuiFillRectAttr(window, &below, kTuiColourPlain);
}

void Select(TuiWindow* window, TuiMenu* menu, int index) {
  int old = menu->selected;
  menu->selected = static_cast<int16_t>(index);
  // The new selection is stored before the old item is redrawn, because DrawItem takes the
  // highlight from menu->selected. The range checks let -1 mean no item and skip an old index that
  // is no longer in the menu.
  if (old >= 0 && old < menu->count && old != index) DrawItem(window, menu, old);
  if (index >= 0 && index < menu->count) DrawItem(window, menu, index);
}

void LayoutPopup(TuiWindow* window, TuiMenu* popup, int x, int y) {
  TuiScreen* screen = window->screen;
  popup->owner = window;
  // Two border columns and a blank either side of the text: a longest text of 8 gives a popup 12
  // wide, with items 10 wide starting at 1.
  popup->width = static_cast<int16_t>(popup->longest + 4);
  popup->height = static_cast<int16_t>(popup->count + 2);
  // The popup stays on the screen.
  if (x + popup->width > screen->columns) x = screen->columns - popup->width;
  if (y + popup->height > screen->rows) y = screen->rows - popup->height;
  // A popup larger than the screen would get a negative origin; it starts at 0 instead and runs
  // off the far edge.
  popup->x = Max16(x, 0);
  popup->y = Max16(y, 0);
  for (int i = 0; i < popup->count; ++i) {
    TuiMenuItem& item = popup->items[i];
    item.x = 1;
    item.y = static_cast<int16_t>(1 + i);
    item.width = static_cast<int16_t>(popup->longest + 2);
    item.text_column = 1;
  }
}

void ClosePopup(TuiWindow* window, TuiMenu* popup) {
  // A deeper popup may have been saved over cells of this one, so its background has to go back
  // first.
  if (popup->open_popup != nullptr) ClosePopup(window, popup->open_popup);
  if (popup->saved != nullptr) {
    TuiRestoreUnder(window, popup->saved);
    popup->saved = nullptr;
  }
  popup->selected = -1;
  popup->flags &= ~kTuiMenuOpen;
  // The parent lets go only if it still points at this popup.
  if (popup->parent != nullptr && popup->parent->open_popup == popup) {
    popup->parent->open_popup = nullptr;
  }
}

void CloseChildPopups(TuiWindow* window, TuiMenu* menu) {
  if (menu->open_popup != nullptr) ClosePopup(window, menu->open_popup);
}

void OpenPopup(TuiWindow* window, TuiMenu* menu, int index) {
  TuiMenu* popup = menu->items[index].popup;
  if (popup == nullptr) return;
  // Called again for the same item, as when the mouse moves along it, this leaves the open popup
  // and its selection alone.
  if (menu->open_popup == popup) return;
  CloseChildPopups(window, menu);
  TuiRect item = ItemRect(window, menu, index);
  if (IsBar(menu)) {
    // The bar's first item row is at menu->y + 1, so the popup's box starts on the row below it.
    LayoutPopup(window, popup, item.left, window->rect.top + menu->y + 2);
  } else {
    // One row up for the box's top border, so the submenu's first item stands level with the item
    // that opened it, unless the screen edge moves it.
    LayoutPopup(window, popup, menu->x + menu->width, item.top - 1);
  }
  popup->parent = menu;
  popup->selected = static_cast<int16_t>(FirstUsable(popup));
  TuiRect under = MenuRect(window, popup);
  // One more column and row are saved for the shadow that DrawPopup puts outside the box.
  under.right = static_cast<int16_t>(under.right + 1);
  under.bottom = static_cast<int16_t>(under.bottom + 1);
  // Must come after LayoutPopup, which fixes the rectangle, and before DrawPopup, which overwrites
  // the cells.
  TuiSaveUnder(window, &under, &popup->saved);
  popup->flags |= kTuiMenuOpen;
  menu->open_popup = popup;
  DrawPopup(window, popup);
}

void Choose(TuiWindow* window, TuiMenu* menu, int index) {
  // Accepts the -1 of a menu without a selection and does nothing.
  if (index < 0 || index >= menu->count || !Usable(menu->items[index])) return;
  const TuiMenuItem& item = menu->items[index];
  if (item.popup != nullptr) {
    Select(window, menu, index);
    OpenPopup(window, menu, index);
    return;
  }
  uint16_t command = item.command_id;
  // The command is read first, and menu mode ends before it is sent, so the handler runs with the
  // popups closed. The menu is not used after the send, which lets the handler change it.
  TuiExitMenuMode(window);
  TuiSendMessage(window, kTuiMsgCommand, command, 0, 0, nullptr);
}

int ByMnemonic(const TuiMenu* menu, int letter) {
  int want = std::toupper(letter & 0xFF);
  for (int i = 0; i < menu->count; ++i) {
    const TuiMenuItem& item = menu->items[i];
    if (!Usable(item) || item.mnemonic < 0) continue;
    // Case is ignored, and the first of several items sharing a letter wins.
    if (std::toupper(static_cast<unsigned char>(item.text[item.mnemonic])) == want) return i;
  }
  return -1;
}

// Moves the bar's selection and opens the new item's popup.
void BarStep(TuiWindow* window, TuiMenu* bar, int direction) {
  int next = StepUsable(bar, bar->selected, direction);
  if (next < 0) return;
  // The old popup closes before the new item is selected. The new one opens even if none was open
  // before, provided the item has a popup.
  CloseChildPopups(window, bar);
  Select(window, bar, next);
  OpenPopup(window, bar, next);
}

void KeyDown(TuiWindow* window, TuiMenu* bar, const TuiMessage* m) {
  TuiMenu* inner = Innermost(bar);
  switch (m->word) {
    case kTuiVkF10:
    case kTuiVkMenu:
      TuiExitMenuMode(window);
      break;
    case kTuiVkEnter:
      Choose(window, inner, inner->selected);
      break;
    case kTuiVkEsc:
      // Otherwise the Esc character would come next and, in menu mode, be refused as an unknown
      // mnemonic.
      TuiDropPendingChar(window->screen);
      if (inner != bar) ClosePopup(window, inner);
      // Closing a first-level popup leaves the bar without one, so Esc there ends menu mode. From
      // a submenu it steps back one level, except on a bar with a single item, which is left at
      // once.
      if (bar->open_popup == nullptr || bar->count == 1) TuiExitMenuMode(window);
      break;
    case kTuiVkF1:
      if (inner->selected >= 0) CallHelp(window, inner->items[inner->selected].help_id);
      break;
    case kTuiVkUp:
    case kTuiVkDown:
      if (inner == bar) {
        // On the bar itself, Up and Down both open the selected item's popup.
        if (bar->selected >= 0) OpenPopup(window, bar, bar->selected);
      } else {
        int next = StepUsable(inner, inner->selected, m->word == kTuiVkUp ? -1 : 1);
        if (next >= 0) Select(window, inner, next);
      }
      break;
    case kTuiVkRight:
      // Right enters a submenu where the selected popup item has one; elsewhere it moves along the
      // bar.
      if (inner != bar && inner->selected >= 0 && inner->items[inner->selected].popup != nullptr) {
        OpenPopup(window, inner, inner->selected);
      } else {
        BarStep(window, bar, 1);
      }
      break;
    case kTuiVkLeft:
      // Left backs out of a submenu; in a first-level popup or on the bar it moves along the bar.
      if (inner != bar && inner->parent != bar) {
        ClosePopup(window, inner);
      } else {
        BarStep(window, bar, -1);
      }
      break;
    default:
      break;
  }
}

// The item of an open menu under a cell: the menu (deepest first) and the item index, which is
// -1 on a menu's cells outside its items. False outside every open menu.
bool HitTest(TuiWindow* window, TuiMenu* bar, int column, int row, TuiMenu** out_menu,
             int* out_index) {
  TuiMenu* chain[8];
  int depth = 0;
  // Holds the bar and up to seven popups.
  for (TuiMenu* m = bar; m != nullptr && depth < 8; m = m->open_popup) chain[depth++] = m;
  // A deeper popup is drawn over its parents, so it must answer first for cells they share.
  for (int d = depth - 1; d >= 0; --d) {
    TuiMenu* m = chain[d];
    for (int i = 0; i < m->count; ++i) {
      if (m->items[i].flags & kTuiMenuSeparator) continue;
      if (InRect(ItemRect(window, m, i), column, row)) {
        *out_menu = m;
        *out_index = i;
        return true;
      }
    }
    // On a bar the top and bottom rows do not count: with height 3 just the row at y + 1 is
    // inside. A popup counts its border as well, giving index -1.
    bool inside = IsBar(m) ? row >= window->rect.top + m->y + 1 &&
                                 row <= window->rect.top + m->y + m->height - 2 &&
                                 InRect(MenuRect(window, m), column, row)
                           : InRect(MenuRect(window, m), column, row);
    if (inside) {
      *out_menu = m;
      *out_index = -1;
      return true;
    }
  }
  return false;
}

// Selects the item under the pointer (opening a bar item's popup): false on no usable item.
bool Track(TuiWindow* window, TuiMenu* bar, int column, int row) {
  TuiMenu* menu = nullptr;
  int index = -1;
  if (!HitTest(window, bar, column, row, &menu, &index)) return false;
  if (index < 0 || !Usable(menu->items[index])) return false;
  // The selected item keeps its open submenu when the pointer returns to it; a different item
  // closes it.
  if (menu->selected != index) {
    CloseChildPopups(window, menu);
    Select(window, menu, index);
  }
  if (menu->items[index].popup != nullptr) OpenPopup(window, menu, index);
  return true;
}

void Mouse(TuiWindow* window, TuiMenu* bar, const TuiMessage* m) {
  int column = static_cast<int16_t>(m->word1), row = static_cast<int16_t>(m->word2);
  switch (m->message) {
    case kTuiMsgLeftDown:
    case kTuiMsgLeftDouble:
      // A press on a border, on an unusable item or outside the menus ends menu mode.
      if (!Track(window, bar, column, row)) TuiExitMenuMode(window);
      break;
    case kTuiMsgMouseMove:
      if (m->word & 0x01) Track(window, bar, column, row);
      break;
    case kTuiMsgLeftUp: {
      TuiMenu* menu = nullptr;
      int index = -1;
      if (!HitTest(window, bar, column, row, &menu, &index) || index < 0 ||
          !Usable(menu->items[index])) {
        TuiExitMenuMode(window);
        break;
      }
      // Releasing on an item with a popup leaves it open, so a click opens a menu and a second
      // click picks from it.
      if (menu->items[index].popup != nullptr) break;
      // The item stays on screen for this pause, because Choose closes the popups before sending
      // the command.
      UtilDelayMs(kChooseDelayMs);
      Choose(window, menu, index);
      break;
    }
    default:
      break;
  }
}

void Enter(TuiWindow* window, TuiMenu* menu, int index) {
  TuiScreen* screen = window->screen;
  menu->flags |= kTuiMenuActive;
  Select(window, menu, index);
  window->open_menu = menu;
  // Must be recorded before TuiSetFocus replaces it; TuiExitMenuMode reads it back.
  screen->menu_return_focus = screen->focus_window;
  TuiSetFocus(screen, window);
}

char* StripMnemonic(const TuiScreen* screen, const char* text, int16_t* mnemonic) {
  if (text == nullptr) text = "";
  size_t length = std::strlen(text);
  // Removing markers only shortens the text, so a buffer for the full length is enough. The caller
  // owns the copy.
  char* copy = static_cast<char*>(Alloc(screen, static_cast<uint32_t>(length + 1)));
  if (copy == nullptr) return nullptr;
  *mnemonic = -1;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    // "E&xit" becomes "Exit" with mnemonic 1, the index of the x in the stripped text. Later
    // markers are removed without changing the mnemonic, and an & at the very end is kept as text.
    if (text[i] == '&' && i + 1 < length) {
      if (*mnemonic < 0) *mnemonic = static_cast<int16_t>(n);
      continue;
    }
    copy[n++] = text[i];
  }
  copy[n] = '\0';
  return copy;
}

void UpdateLongest(TuiMenu* menu) {
  // Recomputed from zero because removing or replacing a text can shorten the longest. LayoutPopup
  // uses the result when the popup opens.
  menu->longest = 0;
  for (int i = 0; i < menu->count; ++i) {
    auto length = static_cast<uint16_t>(std::strlen(menu->items[i].text));
    if (length > menu->longest) menu->longest = length;
  }
}

// Looks through a menu's own items before going into its popups, so the shallower match wins along
// a branch. Items that open a popup are not matched by their id. The pointer leads into the items
// array and does not outlast an append or a removal.
TuiMenuItem* FindCommand(TuiMenu* menu, uint16_t command_id, int depth = 0) {
  if (menu == nullptr || depth > 8) return nullptr;
  for (int i = 0; i < menu->count; ++i) {
    TuiMenuItem& item = menu->items[i];
    if (item.popup == nullptr && !(item.flags & kTuiMenuSeparator) &&
        item.command_id == command_id) {
      return &item;
    }
  }
  for (int i = 0; i < menu->count; ++i) {
    TuiMenuItem* found = FindCommand(menu->items[i].popup, command_id, depth + 1);
    if (found != nullptr) return found;
  }
  return nullptr;
}

TuiMenu* MenuOf(TuiMenu* menu, const TuiMenuItem* item) {
  if (menu == nullptr) return nullptr;
  // The item is recognised by its address lying inside a menu's array, so it must be a pointer as
  // FindCommand returns it.
  if (item >= menu->items && item < menu->items + menu->count) return menu;
  for (int i = 0; i < menu->count; ++i) {
    TuiMenu* found = MenuOf(menu->items[i].popup, item);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace

Status TuiCreateMenu(TuiWindow* owner, const TuiMenuRow* rows, TuiMenu** out_menu) {
  *out_menu = nullptr;
  TuiScreen* screen = owner->screen;
  auto* menu = static_cast<TuiMenu*>(Alloc(screen, sizeof(TuiMenu)));
  if (menu == nullptr) return TUI_ERR_NO_MEMORY;
  menu->owner = owner;
  menu->hot = -1;
  menu->selected = -1;
  // A row with null text ends the table; null rows give an empty menu.
  for (const TuiMenuRow* row = rows; row != nullptr && row->text != nullptr; ++row) {
    Status status =
        TuiAppendMenuItem(menu, row->flags, row->command_id, row->popup, row->help_id, row->text);
    if (status != STATUS_SUCCESS) {
      // Popups of rows already appended are destroyed along with the menu; those of the failing
      // row and later rows are not.
      TuiDestroyMenu(menu);
      return status;
    }
  }
  *out_menu = menu;
  return STATUS_SUCCESS;
}

Status TuiAppendMenuItem(TuiMenu* menu, uint16_t flags, uint16_t command_id, TuiMenu* popup,
                         uint16_t help_id, const char* text) {
  TuiScreen* screen = menu->owner->screen;
  uint32_t bytes = static_cast<uint32_t>(menu->count + 1) * sizeof(TuiMenuItem);
  // ClibRealloc is given a 16-bit size, so a larger array is refused before the cast could cut it
  // short.
  if (bytes > 0xFFF0) return TUI_ERR_NO_MEMORY;
  auto* items = static_cast<TuiMenuItem*>(
      Clib(screen)->ClibRealloc(menu->items, static_cast<uint16_t>(bytes)));
  if (items == nullptr) return TUI_ERR_NO_MEMORY;
  // Stored at once, since the old block may have moved. count is still unchanged, so a failure of
  // the text copy below leaves the new slot outside the menu.
  menu->items = items;
  TuiMenuItem& item = items[menu->count];
  std::memset(&item, 0, sizeof(item));
  item.text = StripMnemonic(screen, text, &item.mnemonic);
  if (item.text == nullptr) return TUI_ERR_NO_MEMORY;
  item.flags = flags;
  item.command_id = command_id;
  item.help_id = help_id;
  // A popup passed without this flag is ignored. With it, the popup belongs to the menu and
  // TuiDestroyMenu frees it.
  if (flags & kTuiMenuPopup) {
    item.popup = popup;
    if (popup != nullptr) popup->parent = menu;
  }
  ++menu->count;
  UpdateLongest(menu);
  return STATUS_SUCCESS;
}

Status TuiSetMenu(TuiWindow* window, TuiMenu* menu, int16_t x, int16_t y) {
  // Setting the same menu again keeps it and just lays it out anew.
  if (window->menu != nullptr && window->menu != menu) {
    TuiMenu* old = window->menu;
    window->menu = nullptr;
    window->open_menu = nullptr;
    TuiDestroyMenu(old);
  }
  window->menu = menu;
  if (menu == nullptr) return STATUS_SUCCESS;
  menu->owner = window;
  menu->flags |= kTuiMenuOpen | kTuiMenuHorizontal;
  menu->x = x;
  menu->y = y;
  // Items run on row 1, one blank either side of each text and one cell between items; an item
  // with the new-row flag goes under the previous one.
  int column = 1, row = 1, rows = 1;
  for (int i = 0; i < menu->count; ++i) {
    TuiMenuItem& item = menu->items[i];
    // "File" is 6 wide at column 1, so the next item starts at 1 + 6 + 1 = 8.
    item.width = static_cast<int16_t>(std::strlen(item.text) + 2);
    item.text_column = 1;
    if (i > 0 && (item.flags & kTuiMenuNewRow)) {
      item.x = menu->items[i - 1].x;
      // row keeps this value, so the items that follow continue on the new row beside this one.
      row = menu->items[i - 1].y + 1;
      if (row > rows) rows = row;
    } else {
      item.x = static_cast<int16_t>(column);
    }
    item.y = static_cast<int16_t>(row);
    column = item.x + item.width + 1;
  }
  menu->width = TuiWidth(window);
  menu->height = static_cast<int16_t>(rows + 2);
  if (window->style & kTuiWsMenuBar) {
    menu->selected = static_cast<int16_t>(FirstUsable(menu));
    window->open_menu = menu;
  }
  return STATUS_SUCCESS;
}

TuiMenu* TuiGetMenu(const TuiWindow* window) {
  return window->menu;
}

// Null is accepted because items without a popup pass it in the recursion. The owner supplies the
// screen to free with, so its window must still exist.
void TuiDestroyMenu(TuiMenu* menu) {
  if (menu == nullptr) return;
  TuiScreen* screen = menu->owner->screen;
  for (int i = 0; i < menu->count; ++i) {
    TuiDestroyMenu(menu->items[i].popup);
    Free(screen, menu->items[i].text);
  }
  Free(screen, menu->items);
  TuiFreeSaveUnder(screen, &menu->saved);
  Free(screen, menu);
}

Status TuiRemoveMenuItem(TuiMenu* menu, uint16_t index) {
  // index is the position in this menu, not a command id.
  if (menu == nullptr || index >= menu->count) return TUI_ERR_NO_CONTROL;
  TuiScreen* screen = menu->owner->screen;
  Free(screen, menu->items[index].text);
  std::memmove(menu->items + index, menu->items + index + 1,
               (menu->count - index - 1) * sizeof(TuiMenuItem));
  --menu->count;
  if (menu->selected >= menu->count) menu->selected = -1;
  UpdateLongest(menu);
  return STATUS_SUCCESS;
}

// Returns 1 if the item was greyed before, 0 if not and -1 if no item has the id. Just the flag
// changes; nothing is redrawn here.
int TuiEnableMenuItem(TuiMenu* menu, uint16_t command_id, bool enable) {
  TuiMenuItem* item = FindCommand(menu, command_id);
  if (item == nullptr) return -1;
  int previous = (item->flags & kTuiMenuGreyed) ? 1 : 0;
  if (enable) {
    item->flags &= ~kTuiMenuGreyed;
  } else {
    item->flags |= kTuiMenuGreyed;
  }
  return previous;
}

Status TuiSetMenuItemText(TuiMenu* menu, uint16_t command_id, const char* text) {
  TuiMenuItem* item = FindCommand(menu, command_id);
  if (item == nullptr) return TUI_ERR_NO_CONTROL;
  // The item may sit in a popup, and it is that menu's longest text that has to be updated.
  TuiMenu* holder = MenuOf(menu, item);
  TuiScreen* screen = menu->owner->screen;
  int16_t mnemonic = -1;
  // The new text is made before the old one is freed, so a failure leaves the item as it was.
  char* copy = StripMnemonic(screen, text, &mnemonic);
  if (copy == nullptr) return TUI_ERR_NO_MEMORY;
  Free(screen, item->text);
  item->text = copy;
  item->mnemonic = mnemonic;
  if (holder != nullptr) UpdateLongest(holder);
  return STATUS_SUCCESS;
}

bool TuiMenuIsActive(const TuiWindow* window) {
  return window != nullptr && window->menu != nullptr && (window->menu->flags & kTuiMenuActive);
}

void TuiActivateMenuBar(TuiWindow* window, char letter) {
  TuiMenu* menu = window->menu;
  if (menu == nullptr) return;
  if (!(menu->flags & kTuiMenuActive)) {
    int first = FirstUsable(menu);
    if (first < 0) return;
    Enter(window, menu, first);
    // A bar with one item goes straight to it, opening its popup or sending its command, and the
    // letter is not looked at.
    if (menu->count == 1) {
      Choose(window, menu, first);
      return;
    }
  }
  if (letter != 0) {
    int index = ByMnemonic(menu, letter);
    if (index < 0) {
      TuiRefuse(window->screen);
      // An unknown letter ends menu mode here, whereas one typed later in menu mode is refused and
      // the menu stays.
      TuiExitMenuMode(window);
      return;
    }
    CloseChildPopups(window, menu);
    Select(window, menu, index);
    Choose(window, menu, index);
  }
}

void TuiExitMenuMode(TuiWindow* window) {
  TuiMenu* bar = window->menu;
  if (bar == nullptr) return;
  TuiScreen* screen = window->screen;
  // The popups close first, so their backgrounds are back before the bar is redrawn.
  CloseChildPopups(window, bar);
  bar->flags &= ~kTuiMenuActive;
  Select(window, bar, -1);
  if (!(window->style & kTuiWsMenuBar)) window->open_menu = nullptr;
  TuiWindow* back = screen->menu_return_focus;
  // Cleared before the focus moves, so a further exit during TuiSetFocus finds nothing to restore.
  screen->menu_return_focus = nullptr;
  // The remembered window may have been destroyed meanwhile, so it is checked before it gets the
  // focus.
  if (back != nullptr && TuiIsWindowOfScreen(screen, back)) TuiSetFocus(screen, back);
}

void TuiDrawMenuBar(TuiWindow* window) {
  TuiMenu* menu = window->menu;
  if (menu == nullptr) return;
  // Outside menu mode the bar is drawn without a highlighted item.
  if (!(menu->flags & kTuiMenuActive)) menu->selected = -1;
  for (int i = 0; i < menu->count; ++i) DrawItem(window, menu, i);
}

void TuiDrawOpenPopups(TuiWindow* window) {
  TuiMenu* menu = window->menu;
  if (menu == nullptr) return;
  // Drawn from the outermost inwards, so deeper popups end up on top.
  for (TuiMenu* p = menu->open_popup; p != nullptr; p = p->open_popup) DrawPopup(window, p);
}

int32_t TuiMenuBarProc(TuiWindow* window, TuiMessage* message) {
  TuiMenu* bar = window->menu;
  if (bar == nullptr) return TuiBaseWndProc(window, message);
  bool active = (bar->flags & kTuiMenuActive) != 0;
  uint16_t number = message->message;
  if (number == kTuiMsgNcPaint) return TuiBaseWndProc(window, message);
  if (!active) {
    if (number == kTuiMsgLeftDown || number == kTuiMsgLeftDouble) {
      TuiMenu* menu = nullptr;
      int index = -1;
      if (HitTest(window, bar, static_cast<int16_t>(message->word1),
                  static_cast<int16_t>(message->word2), &menu, &index) &&
          menu == bar && index >= 0 && Usable(bar->items[index])) {
        Enter(window, bar, index);
        // The press opens a popup but does not run a plain item's command; that waits for the
        // release, which Mouse handles now that the bar is active.
        if (bar->items[index].popup != nullptr) OpenPopup(window, bar, index);
        return 1;
      }
    }
    return TuiBaseWndProc(window, message);
  }
  switch (number) {
    case kTuiMsgKeyDown:
      KeyDown(window, bar, message);
      return 1;
    case kTuiMsgKeyUp:
      // Key releases are taken in menu mode, so the base procedure does not see them.
      return 1;
    case kTuiMsgChar: {
      // Enter has already acted on its key-down; without this its character would be refused as an
      // unknown mnemonic.
      if (message->word == 13) return 1;
      TuiMenu* inner = Innermost(bar);
      int index = ByMnemonic(inner, message->word);
      if (index < 0) {
        TuiRefuse(window->screen);
      } else {
        CloseChildPopups(window, inner);
        Select(window, inner, index);
        Choose(window, inner, index);
      }
      return 1;
    }
    case kTuiMsgMouseMove:
    case kTuiMsgLeftDown:
    case kTuiMsgLeftUp:
    case kTuiMsgLeftDouble:
      Mouse(window, bar, message);
      return 1;
    default:
      return TuiBaseWndProc(window, message);
  }
}
