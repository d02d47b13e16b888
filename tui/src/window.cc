// Windows: records, lists, focus, dispatch, painting and the base window procedure.
#include <cstring>

#include "internal.h"

namespace tui {

// The procedure pointer serves as the type tag: control_data is cast to TuiDialogRun only when the
// window runs TuiDefDlgProc itself. A window with a different procedure yields null, even if that
// procedure passes messages on to TuiDefDlgProc.
TuiDialogRun* DialogRun(const TuiWindow* window) {
  if (window == nullptr || window->proc != TuiDefDlgProc) return nullptr;
  return static_cast<TuiDialogRun*>(window->control_data);
}

// The control's id travels in word, the code in word1, and the control itself as the pointer. The
// result is the parent's answer, or 0 for a control without a parent, because TuiSendMessage
// answers 0 for a null window.
int32_t Notify(TuiWindow* control, uint16_t code, uint16_t word2) {
  return TuiSendMessage(control->parent, kTuiMsgCommand, control->control_id, code, word2, control);
}

// Passes on the same record rather than a copy, so whatever the parent writes into it is seen by
// the caller.
int32_t ToParent(TuiWindow* window, TuiMessage* message) {
  if (window->parent == nullptr) return 0;
  return TuiDispatchMessage(window->parent, message);
}

void CallHelp(TuiWindow* window, uint16_t help_id) {
  TuiScreen* screen = window->screen;
  if (screen->help_hook != nullptr) screen->help_hook(window, help_id);
}

bool HasFocus(const TuiWindow* window) {
  return window != nullptr && window->screen->focus_window == window;
}

}  // namespace tui

using namespace tui;  // NOLINT: the toolkit's own helpers

namespace {

void SetMarkers(TuiWindow* window) {
  std::memcpy(window->head_marker, kTuiWindowMarker, sizeof(kTuiWindowMarker));
  std::memcpy(window->tail_marker, kTuiWindowMarker, sizeof(kTuiWindowMarker));
}

// Both copies must match. TuiDestroyWindow zeroes them just before it frees the record, which ends
// the window's validity for TuiIsWindow.
bool MarkersGood(const TuiWindow* window) {
  return std::memcmp(window->head_marker, kTuiWindowMarker, sizeof(kTuiWindowMarker)) == 0 &&
         std::memcmp(window->tail_marker, kTuiWindowMarker, sizeof(kTuiWindowMarker)) == 0;
}

// Walks the links rather than the windows, so an empty list needs no special case. The new
// window's next_sibling must be null, or a stale tail would be joined on. Children stay in
// creation order, which is also the order TuiPaintFrame paints them in.
void AppendChild(TuiWindow* parent, TuiWindow* window) {
  TuiWindow** link = &parent->first_child;
  while (*link != nullptr) link = &(*link)->next_sibling;
  *link = window;
}

// Clears next_sibling on removal, so a loop that destroys children has to read the next one first.
// A window that is not in the list leaves it unchanged.
void RemoveChild(TuiWindow* parent, TuiWindow* window) {
  for (TuiWindow** link = &parent->first_child; *link != nullptr; link = &(*link)->next_sibling) {
    if (*link == window) {
      *link = window->next_sibling;
      window->next_sibling = nullptr;
      return;
    }
  }
}

// Compares addresses only and never reads through the window argument.
bool InZOrder(const TuiScreen* screen, const TuiWindow* window) {
  for (const TuiWindow* w = screen->top_window; w != nullptr; w = w->z_next) {
    if (w == window) return true;
  }
  return false;
}

// Both conditions count: a menu without the kTuiWsMenuBar style gets its messages through
// open_menu in TuiDispatchMessage instead.
bool HasMenuBar(const TuiWindow* window) {
  return window->menu != nullptr && (window->style & kTuiWsMenuBar);
}

}  // namespace

// Puts the window at the front. It must not be in the list already, since both its links are
// overwritten; TuiSetFocus therefore unlinks before it links. In an empty list the window becomes
// top and bottom at once.
void TuiLinkZOrder(TuiWindow* window) {
  TuiScreen* screen = window->screen;
  window->z_previous = nullptr;
  window->z_next = screen->top_window;
  if (screen->top_window != nullptr) screen->top_window->z_previous = window;
  screen->top_window = window;
  if (screen->bottom_window == nullptr) screen->bottom_window = window;
}

void TuiUnlinkZOrder(TuiWindow* window) {
  TuiScreen* screen = window->screen;
  // Makes a repeated unlink harmless. An unlisted window has null links and would otherwise pass
  // for both first and last, so top_window and bottom_window would be set to null and the whole
  // list lost.
  if (!InZOrder(screen, window)) return;
  if (window->z_previous != nullptr) {
    window->z_previous->z_next = window->z_next;
  } else {
    screen->top_window = window->z_next;
  }
  if (window->z_next != nullptr) {
    window->z_next->z_previous = window->z_previous;
  } else {
    screen->bottom_window = window->z_previous;
  }
  window->z_previous = window->z_next = nullptr;
}

Status TuiCreateWindow(TuiScreen* screen, const char* text, uint32_t style, uint16_t colour,
                       int16_t x, int16_t y, int16_t width, int16_t height, TuiWindow* parent,
                       TuiWndProc proc, void* create_parameter, uint16_t help_id,
                       uint16_t control_id, TuiWindow** out_window) {
  *out_window = nullptr;
  // The fields not assigned below, such as first_child, menu and offscreen, are later tested for
  // null, so the code relies on Alloc handing out zeroed memory.
  auto* window = static_cast<TuiWindow*>(Alloc(screen, sizeof(TuiWindow)));
  if (window == nullptr) return TUI_ERR_NO_MEMORY;
  SetMarkers(window);
  window->screen = screen;
  window->text = CopyText(screen, text);
  if (window->text == nullptr) {
    Free(screen, window);
    return TUI_ERR_NO_MEMORY;
  }
  window->style = style;
  window->colour = colour;
  window->text_attribute = static_cast<uint8_t>(colour);
  window->help_id = help_id;
  window->control_id = control_id;
  window->proc = proc;
  window->line_style = kTuiLineSingle;
  window->parent = parent;
  // A child's position is given relative to its parent, but rect holds screen cells with right and
  // bottom exclusive. With a parent at column 10, row 5, a child at 2, 1 of size 20 by 3 gets left
  // 12, top 6, right 32, bottom 9. A window that has a parent but lacks kTuiWsChild keeps x and y
  // as screen positions.
  int left = x, top = y;
  if ((style & kTuiWsChild) && parent != nullptr) {
    left += parent->rect.left;
    top += parent->rect.top;
  }
  window->rect = MakeRect(left, top, left + width, top + height);
  if (parent != nullptr) AppendChild(parent, window);
  // Has to come before the create message: TuiDispatchMessage refuses a window that is not in the
  // z-order for everything except destroy and kill-focus.
  TuiLinkZOrder(window);
  // A non-zero answer means the procedure failed, and it becomes the status returned to the
  // caller.
  int32_t result = TuiSendMessage(window, kTuiMsgCreate, 0, 0, 0, create_parameter);
  Status status = result != 0 ? static_cast<Status>(result) : STATUS_SUCCESS;
  if (status == STATUS_SUCCESS && (style & kTuiWsFramed)) {
    // Room for a shadow: two columns right of the window, one row below it.
    TuiRect under = window->rect;
    under.right = static_cast<int16_t>(under.right + 2);
    under.bottom = static_cast<int16_t>(under.bottom + 1);
    status = TuiSaveUnder(window, &under, &window->saved_cells);
  }
  if (status != STATUS_SUCCESS) {
    // Undoes the links, the text and the record together. The procedure therefore receives
    // kTuiMsgDestroy even when its own create step failed, and must cope with partly built data.
    TuiDestroyWindow(window);
    return status;
  }
  *out_window = window;
  return STATUS_SUCCESS;
}

Status TuiDestroyWindow(TuiWindow* window) {
  if (window == nullptr) return TUI_ERR_INVALID_WINDOW;
  TuiScreen* screen = window->screen;
  if (!MarkersGood(window)) return TUI_ERR_INVALID_WINDOW;
  // From here on TuiSetFocus refuses this window, and the search for a focus heir passes over it,
  // also when one of its children is being destroyed.
  window->state |= kTuiStateDestroying;
  bool framed = (window->style & kTuiWsFramed) != 0;
  if (framed) {
    TuiRect empty{0, 0, 0, 0};
    TuiSetClipRect(screen, &empty);
  }
  for (TuiWindow* child = window->first_child; child != nullptr;) {
    // Read before the call, because destroying the child takes it out of this list and normally
    // frees it.
    TuiWindow* next = child->next_sibling;
    TuiDestroyWindow(child);
    child = next;
  }
  if (window->parent != nullptr) RemoveChild(window->parent, window);
  // Once out of the z-order the window can still be sent kill-focus and destroy, the two messages
  // for which TuiDispatchMessage does not check the list.
  TuiUnlinkZOrder(window);
  if (window->menu != nullptr) {
    TuiMenu* menu = window->menu;
    // Both pointers are cleared before the menu goes. A leftover open_menu could also divert the
    // destroy message below to TuiMenuBarProc, so that the window's own procedure would miss it.
    window->menu = nullptr;
    window->open_menu = nullptr;
    TuiDestroyMenu(menu);
  }
  FreeWindowBuffer(window);
  if (screen->focus_window == window) {
    // Focus goes to the nearest ancestor that is not itself being destroyed. TuiSetFocus then
    // sends this window its kill-focus message.
    TuiWindow* heir = window->parent;
    while (heir != nullptr && (heir->state & kTuiStateDestroying)) heir = heir->parent;
    if (heir != nullptr) TuiShowWindow(heir, kTuiShowFocus);
    // Still true when there was no heir or focus did not move. The message is then sent directly,
    // and the inner test leaves focus alone if the handler has already placed it elsewhere.
    if (screen->focus_window == window) {
      TuiSendMessage(window, kTuiMsgKillFocus, 0, 0, 0, nullptr);
      if (screen->focus_window == window) screen->focus_window = nullptr;
    }
  }
  if (screen->active_window == window) screen->active_window = nullptr;
  if (screen->menu_return_focus == window) screen->menu_return_focus = nullptr;
  // The word 1 says that the window itself is going; TuiSetWindowProc sends 0 when only the
  // procedure changes. On the answer TUI_ERR_KEEP_WINDOW the record, its text and its markers are
  // left in place.
  int32_t answer = TuiSendMessage(window, kTuiMsgDestroy, 1, 0, 0, nullptr);
  if (answer == TUI_ERR_KEEP_WINDOW) return TUI_ERR_KEEP_WINDOW;
  if (framed) {
    TuiRestoreUnder(window, window->saved_cells);
    window->saved_cells = nullptr;
    TuiSetClipRect(screen, nullptr);
  }
  TuiFreeSaveUnder(screen, &window->saved_cells);
  std::memset(window->head_marker, 0, sizeof(window->head_marker));
  std::memset(window->tail_marker, 0, sizeof(window->tail_marker));
  Free(screen, window->text);
  Free(screen, window);
  return STATUS_SUCCESS;
}

void TuiShowWindow(TuiWindow* window, uint16_t command) {
  if (window == nullptr) return;
  // Taken before any style bit changes, so the cases below can tell whether there is anything to
  // redraw.
  bool visible = TuiIsVisible(window);
  switch (command) {
    case kTuiShowHide:
      // Focus moves to the parent before the window is hidden; without a parent the screen is left
      // with no focus. Nothing is repainted for the hidden window here, unlike kTuiShowErase.
      TuiSetFocus(window->screen, window->parent);
      window->style &= ~kTuiWsVisible;
      break;
    case kTuiShowPaint:
      // Sent before the visible bit is set, so for a window not yet visible TuiPaintFrame draws
      // the cleared area and any border, but no title, menu or children.
      TuiSendMessage(window, kTuiMsgNcPaint, 0, 0, 0, nullptr);
      window->style |= kTuiWsVisible;
      break;
    case kTuiShowFocus:
      TuiSetFocus(window->screen, window);
      if (!visible) {
        window->style |= kTuiWsVisible;
        TuiRedrawWindow(window);
      }
      break;
    case kTuiShowNoFocus:
      if (!visible) {
        window->style |= kTuiWsVisible;
        TuiRedrawWindow(window);
      }
      break;
    case kTuiShowErase:
      if (visible) {
        // The bit is cleared first so that the redraw finds the window invisible and TuiPaintFrame
        // blanks its area instead of drawing its contents.
        window->style &= ~kTuiWsVisible;
        TuiRedrawWindow(window);
      }
      break;
    default:
      break;
  }
}

// Climbs only through windows with kTuiWsChild, so a window that merely has a parent counts as
// top-level itself. Null in gives null out.
TuiWindow* TuiGetTopLevelWindow(TuiWindow* window) {
  while (window != nullptr && (window->style & kTuiWsChild) && window->parent != nullptr) {
    window = window->parent;
  }
  return window;
}

void TuiSetFocus(TuiScreen* screen, TuiWindow* window) {
  if (window != nullptr && (window->state & kTuiStateDestroying)) return;
  if (window == screen->focus_window) return;
  if (window != nullptr) {
    // Unlinking and linking again brings the window to the front, so taking focus also raises it.
    TuiUnlinkZOrder(window);
    TuiLinkZOrder(window);
  }
  TuiWindow* old = screen->focus_window;
  // The old window is told while focus_window still points to it, with its successor as the
  // pointer.
  if (old != nullptr) TuiSendMessage(old, kTuiMsgKillFocus, 0, 0, 0, window);
  screen->focus_window = window;
  TuiWindow* top = TuiGetTopLevelWindow(window);
  if (top != screen->active_window) {
    screen->active_window = top;
    // With an empty clip rectangle the active window still changes but no frame is repainted.
    if (!TuiIsRectEmpty(&screen->clip)) {
      if (top != nullptr) {
        TuiSendMessage(top, kTuiMsgNcPaint, 0, 0, 0, nullptr);
      } else {
        TuiClearWindow(screen, nullptr);
      }
    }
  }
  // The kill-focus or paint handlers may have moved focus again. In that case this window is no
  // longer the holder and must not be told that it is.
  if (window != nullptr && screen->focus_window == window) {
    TuiSendMessage(window, kTuiMsgSetFocus, 0, 0, 0, old);
  }
}

int32_t TuiSendMessage(TuiWindow* window, uint16_t message, uint16_t word, uint16_t word1,
                       uint16_t word2, void* pointer) {
  if (window == nullptr) return 0;
  // The record lives on this stack frame, so a procedure must not keep the message pointer after
  // it returns.
  TuiMessage record{message, word, word1, word2, pointer};
  return TuiDispatchMessage(window, &record);
}

int32_t TuiDispatchMessage(TuiWindow* window, TuiMessage* message) {
  if (window == nullptr) return 0;
  // TuiDestroyWindow sends these two after it has taken the window out of the z-order, so for them
  // only the markers are checked.
  bool list_check = message->message != kTuiMsgDestroy && message->message != kTuiMsgKillFocus;
  if (!TuiIsWindow(window->screen, window, list_check)) return TUI_ERR_INVALID_WINDOW;
  bool paint = message->message == kTuiMsgPaint || message->message == kTuiMsgNcPaint;
  // Read before the procedure runs, since the procedure may destroy the window and the closing
  // update call still needs the screen.
  TuiScreen* screen = window->screen;
  if (paint) TuiBeginScreenUpdate(screen);
  int32_t result;
  // An open menu on a window without a menu bar takes its messages ahead of the window's own
  // procedure. kTuiMsgPaint is left out, so the contents are still painted by that procedure.
  if (window->open_menu != nullptr && !(window->style & kTuiWsMenuBar) &&
      message->message != kTuiMsgPaint) {
    result = TuiMenuBarProc(window, message);
  } else if (window->proc != nullptr) {
    result = window->proc(window, message);
  } else {
    result = TuiDefWindowProc(window, message);
  }
  if (paint) TuiEndScreenUpdate(screen);
  return result;
}

int32_t TuiDispatchKeyMessage(TuiScreen* screen, TuiMessage* message) {
  return TuiDispatchMessage(screen->focus_window, message);
}

bool TuiIsWindow(const TuiScreen* screen, const TuiWindow* window, bool check_list) {
  if (window == nullptr || screen == nullptr) return false;
  // The list is walked first, so that a record not in it is not read at all.
  if (check_list && !InZOrder(screen, window)) return false;
  return MarkersGood(window);
}

bool TuiIsWindowOfScreen(const TuiScreen* screen, const TuiWindow* window) {
  return TuiIsWindow(screen, window, true);
}

int32_t TuiDefWindowProc(TuiWindow* window, TuiMessage* message) {
  if (HasMenuBar(window)) return TuiMenuBarProc(window, message);
  return TuiBaseWndProc(window, message);
}

namespace {

// The keyboard rows Alt+letter scan codes come from.
char AltLetter(uint16_t code) {
  static const char kRow1[] = "QWERTYUIOP";  // 16..25
  static const char kRow2[] = "ASDFGHJKL";   // 30..38
  static const char kRow3[] = "ZXCVBNM";     // 44..50
  if (code >= 16 && code <= 25) return kRow1[code - 16];
  if (code >= 30 && code <= 38) return kRow2[code - 30];
  if (code >= 44 && code <= 50) return kRow3[code - 44];
  return 0;
}

}  // namespace

// Answers 1 for a key used for the menu and 0 otherwise, including F1. With Alt held, code 18
// opens the menu bar with 'E', code 26 opens it without a letter just as F10 does, and code 2 is
// refused.
int32_t TuiBaseWndProc(TuiWindow* window, TuiMessage* message) {
  switch (message->message) {
    case kTuiMsgNcPaint:
      TuiPaintFrame(window);
      return 0;
    case kTuiMsgKeyDown: {
      uint16_t key = message->word;
      if (key == kTuiVkF1) {
        CallHelp(window, window->help_id);
        return 0;
      }
      if (window->menu == nullptr) return 0;
      if (key == kTuiVkF10 || key == kTuiVkMenu) {
        TuiActivateMenuBar(window, 0);
        return 1;
      }
      if (message->word1 & kTuiAlt) {
        uint16_t code = message->word2;
        if (code >= 16 && code <= 50) {
          // The gaps between the rows give no letter: menu mode without a choice.
          TuiActivateMenuBar(window, AltLetter(code));
        } else {
          TuiRefuse(window->screen);
        }
        return 1;
      }
      return 0;
    }
    default:
      return 0;
  }
}

Status TuiPaintFrame(TuiWindow* window) {
  if (window->rect.right <= window->rect.left) return STATUS_SUCCESS;
  bool visible = TuiIsVisible(window);
  // An invisible window is still blanked on screen unless it carries kTuiWsHidden.
  if (!visible && (window->style & kTuiWsHidden)) return STATUS_SUCCESS;
  if (window->parent != nullptr && !TuiIsVisible(window->parent)) return STATUS_SUCCESS;
  bool group_box = (window->style & kTuiWsGroupBox) != 0;
  // A group box shrinks rect to its title for the painting below, so every exit after that has to
  // put this copy back.
  TuiRect kept = window->rect;
  if (group_box) {
    // The box stands on the parent around the group's cells: from its top-left cell to the
    // column right of it and its last row. Then only the title is painted, on the box's top line.
    TuiWindow* parent = window->parent;
    if (parent != nullptr) {
      parent->text_attribute = static_cast<uint8_t>(parent->colour);
      TuiDrawBox(parent, static_cast<int16_t>(kept.left - parent->rect.left),
                 static_cast<int16_t>(kept.top - parent->rect.top),
                 static_cast<int16_t>(kept.right + 1 - parent->rect.left),
                 static_cast<int16_t>(kept.bottom - parent->rect.top));
    }
    int length = static_cast<int>(std::strlen(window->text));
    // For a box at left 10, top 5 with a four-letter title, this is columns 12 to 15 of row 5. The
    // clearing and writing below then touch only those cells and leave the rest of the group
    // alone.
    window->rect = MakeRect(kept.left + 2, kept.top, kept.left + 2 + length, kept.top + 1);
    if (length == 0) {
      window->rect = kept;
      return STATUS_SUCCESS;
    }
  }
  // Only the call that creates the off-screen buffer flushes and frees it. If one exists already,
  // this call just draws into it and leaves both steps to its creator.
  bool own_copy = window->offscreen.cells == nullptr;
  if (own_copy) {
    Status status = CreateWindowBuffer(window);
    if (status != STATUS_SUCCESS) {
      window->rect = kept;
      return status;
    }
  }
  TuiRect area = window->rect;
  bool framed = (window->style & kTuiWsFramed) != 0;
  window->text_attribute = static_cast<uint8_t>(window->colour);
  TuiClearRect(window, &area);
  if (framed) TuiPaintBorder(window, &area, kTuiBorderBox);
  if (visible) {
    bool is_static = TuiIsStatic(window);
    if (!is_static && window->text[0] != '\0') {
      if (window->style & kTuiWsTitleInside) {
        TuiWriteTextAt(window, -1, 1, window->text);
        TuiMoveTo(window, 0, 2);
        TuiLineToX(window, static_cast<int16_t>(TuiWidth(window) - 1));
      } else {
        TuiRect top = MakeRect(area.left, area.top, area.right, area.top + 1);
        TuiFillRectAttr(window, &top, kTuiColourFocus);
        // Kept because the title and the "[]" mark change the attribute, and later drawing should
        // go on with the window's own.
        uint8_t kept_attribute = TuiSetTextAttribute(window, kTuiColourFocus);
        TuiWriteTextAt(window, -1, 0, window->text);
        TuiSetTextAttribute(window, 0x7F);
        TuiWriteTextAt(window, 0, 0, "[]");
        TuiSetTextAttribute(window, kept_attribute);
      }
    } else if (is_static) {
      TuiRect client = area;
      if (framed) client = MakeRect(area.left + 1, area.top + 1, area.right - 1, area.bottom - 1);
      uint16_t mode = kTuiWrapLeft;
      if (window->style & kTuiWsStaticRight) mode = kTuiWrapRight;
      // Tested last, so centring wins when both alignment styles are set.
      if (window->style & kTuiWsStaticCentre) mode = kTuiWrapCentre;
      TuiWriteWrapped(window, window->text, -1, &client, mode);
    }
    if (window->menu != nullptr) TuiDrawMenuBar(window);
    for (TuiWindow* child = window->first_child; child != nullptr; child = child->next_sibling) {
      // Windows that only have this one as parent, without kTuiWsChild, are not part of its
      // surface and are not painted with it.
      if (!(child->style & kTuiWsChild)) continue;
      TuiSendMessage(child, kTuiMsgNcPaint, 0, 0, 0, nullptr);
      TuiSendMessage(child, kTuiMsgPaint, 0, 0, 0, nullptr);
    }
  }
  if (own_copy) {
    FlushWindowBuffer(window);
    FreeWindowBuffer(window);
  }
  // Restored before the shadow is drawn, which is measured from the full window and not from a
  // group box title.
  window->rect = kept;
  if (window->style & kTuiWsShadow) {
    // Attribute 7 in the two columns right of the window and the row below it, one row and two
    // columns off; drawn on the parent (or the screen), so clipped to it.
    TuiWindow* on = (window->style & kTuiWsChild) ? window->parent : nullptr;
    const TuiRect& r = window->rect;
    // A window at columns 10 to 29 and rows 5 to 14 gets one strip at columns 30 and 31, rows 6 to
    // 15, and another at columns 12 to 31 of row 15. They share the corner, which does no harm as
    // both set the same attribute.
    TuiRect right = MakeRect(r.right, r.top + 1, r.right + 2, r.bottom + 1);
    TuiRect below = MakeRect(r.left + 2, r.bottom, r.right + 2, r.bottom + 1);
    if (on != nullptr) {
      TuiFillRectAttr(on, &right, kTuiColourPlain);
      TuiFillRectAttr(on, &below, kTuiColourPlain);
    } else {
      TuiScreen* screen = window->screen;
      TuiRect clip = Intersect(screen->clip, ScreenBounds(screen));
      for (const TuiRect* part : {&right, &below}) {
        TuiRect cut = Intersect(*part, clip);
        if (TuiIsRectEmpty(&cut)) continue;
        for (int row = cut.top; row < cut.bottom; ++row) {
          // Each cell is two bytes, with the attribute second. The cells are read back and only
          // the attributes replaced, so the text under the shadow stays. The count is capped at
          // the 256 cells this buffer holds.
          uint8_t cells[2 * 256];
          int count = Min16(cut.right - cut.left, 256);
          ReadScreenCells(screen, cut.left, row, count, cells);
          for (int i = 0; i < count; ++i) cells[2 * i + 1] = kTuiColourPlain;
          OutputScreenRaw(screen, cut.left, row, count, cells);
        }
      }
    }
  }
  // Drawn last so that open popups lie over both the window and its shadow.
  if (visible && window->menu != nullptr) TuiDrawOpenPopups(window);
  return STATUS_SUCCESS;
}

// Finds the front-most visible window at the cell but hands back its top-level window, leaving the
// choice of child to others. On failure out_window stays null and hit_area stays kTuiHitNone.
Status TuiWindowFromPoint(TuiScreen* screen, int16_t column, int16_t row, TuiWindow** out_window) {
  *out_window = nullptr;
  screen->hit_area = kTuiHitNone;
  TuiWindow* hit = nullptr;
  for (TuiWindow* w = screen->top_window; w != nullptr; w = w->z_next) {
    if (!TuiIsVisible(w) || !InRect(w->rect, column, row)) continue;
    hit = w;
    break;
  }
  if (hit == nullptr) return TUI_ERR_NO_WINDOW;
  TuiWindow* top = TuiGetTopLevelWindow(hit);
  TuiWindow* focus = screen->focus_window;
  if (focus != nullptr) {
    TuiWindow* holder = TuiGetTopLevelWindow(focus);
    // While a modal window's family holds focus, a hit on a different top-level window is
    // rejected.
    if (holder != nullptr && (holder->style & kTuiWsModal) && holder != top) {
      return TUI_ERR_NO_MENU;
    }
  }
  if (HasMenuBar(top)) {
    const TuiMenu* menu = top->menu;
    // Leaves out the bar's first and last rows. With the window's top at 5, y 0 and height 3,
    // first and last are both 6, so only the middle row counts as a menu bar hit.
    int first = top->rect.top + menu->y + 1;
    int last = top->rect.top + menu->y + menu->height - 2;
    if (row >= first && row <= last) screen->hit_area = kTuiHitMenuBar;
  }
  if (screen->hit_area == kTuiHitNone) screen->hit_area = kTuiHitWindow;
  *out_window = top;
  return STATUS_SUCCESS;
}

void TuiDispatchMouseMessage(TuiScreen* screen, TuiMessage* message) {
  uint16_t number = message->message;
  // The range test relies on the mouse message numbers being contiguous between these two.
  if (number < kTuiMsgMouseMove || number > kTuiMsgRightDouble) return;
  switch (number) {
    case kTuiMsgLeftDown:
    // A double click also means that the button is down, so it sets the same bit; the matching up
    // message clears it.
    case kTuiMsgLeftDouble:
      screen->button_state |= 0x01;
      break;
    case kTuiMsgLeftUp:
      screen->button_state &= ~0x01;
      break;
    case kTuiMsgRightDown:
    case kTuiMsgRightDouble:
      screen->button_state |= 0x02;
      break;
    case kTuiMsgRightUp:
      screen->button_state &= ~0x02;
      break;
    default:
      break;
  }
  auto column = static_cast<int16_t>(message->word1);
  auto row = static_cast<int16_t>(message->word2);
  // Elements 0 and 1 keep the previous position, so they must be filled before 2 and 3 are
  // overwritten.
  screen->pointer_cells[0] = screen->pointer_cells[2];
  screen->pointer_cells[1] = screen->pointer_cells[3];
  screen->pointer_cells[2] = column;
  screen->pointer_cells[3] = row;
  message->word = screen->button_state;
  // While a menu bar is in menu mode its popups (which are not windows) take every mouse
  // message, wherever the pointer is.
  TuiWindow* focus = screen->focus_window;
  if (focus != nullptr && TuiMenuIsActive(focus)) {
    TuiMenuBarProc(focus, message);
    return;
  }
  TuiWindow* hit = nullptr;
  if (TuiWindowFromPoint(screen, column, row, &hit) != STATUS_SUCCESS) return;
  if (screen->hit_area == kTuiHitMenuBar) {
    TuiMenuBarProc(hit, message);
  } else {
    TuiDispatchMessage(hit, message);
  }
}

// The old procedure gets kill-focus and destroy before the switch, the new one create and then
// set-focus after it, so each sees a complete life cycle. focus_window itself does not change, and
// messages are sent only to the window being switched.
void TuiSetWindowProc(TuiWindow* window, TuiWndProc proc, void* create_parameter) {
  bool focus = HasFocus(window);
  if (focus) TuiSendMessage(window, kTuiMsgKillFocus, 0, 0, 0, nullptr);
  TuiSendMessage(window, kTuiMsgDestroy, 0, 0, 0, nullptr);
  window->proc = proc;
  TuiSendMessage(window, kTuiMsgCreate, 0, 0, 0, create_parameter);
  if (focus) TuiSendMessage(window, kTuiMsgSetFocus, 0, 0, 0, nullptr);
}

const char* TuiGetWindowText(const TuiWindow* window) {
  return window->text;
}

Status TuiSetWindowText(TuiWindow* window, const char* text) {
  // Copied before the old text is freed: if memory runs out the window keeps its text, and the
  // caller may even pass the window's current text.
  char* copy = CopyText(window->screen, text);
  if (copy == nullptr) return TUI_ERR_NO_MEMORY;
  Free(window->screen, window->text);
  window->text = copy;
  TuiRedrawWindow(window);
  return STATUS_SUCCESS;
}

uint32_t TuiGetWindowStyle(const TuiWindow* window) {
  return window->style;
}

// Replaces all style bits at once and repaints nothing, so a caller that wants to change one bit
// must combine it with TuiGetWindowStyle.
void TuiSetWindowStyle(TuiWindow* window, uint32_t style) {
  window->style = style;
}

TuiWindow* TuiGetParent(const TuiWindow* window) {
  return window->parent;
}

void TuiSetWindowData(TuiWindow* window, uint32_t data) {
  window->caller_data = data;
}

uint32_t TuiGetWindowData(const TuiWindow* window) {
  return window->caller_data;
}

// Returns the old value so that a caller can restore it. The setting does not outlast a repaint,
// as TuiPaintFrame resets it from the window's colour.
uint8_t TuiSetTextAttribute(TuiWindow* window, uint8_t attribute) {
  uint8_t old = window->text_attribute;
  window->text_attribute = attribute;
  return old;
}

// The frame has to come first, since TuiPaintFrame clears the whole area and would wipe contents
// painted earlier.
void TuiRedrawWindow(TuiWindow* window) {
  TuiSendMessage(window, kTuiMsgNcPaint, 0, 0, 0, nullptr);
  TuiSendMessage(window, kTuiMsgPaint, 0, 0, 0, nullptr);
}

TuiWindow* TuiNextChild(const TuiWindow* window) {
  return window->next_sibling;
}

// Siblings are linked forwards only, so this walks from the parent's first child. For children A,
// B, C it gives B for C, and null for A.
TuiWindow* TuiPrevChild(const TuiWindow* window) {
  if (window->parent == nullptr) return nullptr;
  TuiWindow* previous = nullptr;
  for (TuiWindow* c = window->parent->first_child; c != nullptr && c != window;
       c = c->next_sibling) {
    previous = c;
  }
  return previous;
}

TuiWindow* TuiChildFromPoint(const TuiWindow* parent, int16_t column, int16_t row) {
  // The front-most such child in the z-order: an open drop-down list lies over the controls
  // below its edit.
  for (TuiWindow* w = parent->screen->top_window; w != nullptr; w = w->z_next) {
    // Considers direct children only and passes over static ones, so a label never takes the hit.
    // The point is in screen cells, like rect.
    if (w->parent == parent && TuiIsVisible(w) && !TuiIsStatic(w) && InRect(w->rect, column, row)) {
      return w;
    }
  }
  return nullptr;
}
