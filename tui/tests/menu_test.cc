// Menus: the bar, pull-downs, accelerators, the arrow keys, mnemonics and the mouse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "harness.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"

namespace {

using machine::kKeyDown;
using machine::kKeyEnter;
using machine::kKeyEsc;
using machine::kKeyLeft;
using machine::kKeyRight;
using machine::kKeyUp;
using machine::kModAlt;

constexpr uint16_t kKeyF10 = machine::kKeyF1 + 9;

struct Chosen {
  uint16_t command;
  uint64_t at_us;
};
std::vector<Chosen> g_chosen;
TuiHarness* g_h = nullptr;

int32_t MainProc(TuiWindow* window, TuiMessage* m) {
  if (m->message == kTuiMsgCommand && m->pointer == nullptr) {  // not the list's notifications
    g_chosen.push_back({m->word, g_h->m().clock().NowMicros()});
    return 1;
  }
  return TuiDefWindowProc(window, m);
}

// A main window with a menu bar: Session (greyed), File, Edit (with a submenu) and Help.
class Menus : public ::testing::Test {
 protected:
  Menus() {
    g_chosen.clear();
    g_h = &h_;
    uint32_t size = 0, largest = 0;
    h_.tables().clib->ClibHeapStats(&size, &free_before_, &largest);
    EXPECT_EQ(TuiCreateWindow(h_.screen(), "", kTuiWsMenuBar | kTuiWsFramed | kTuiWsVisible, 0xF0,
                              0, 0, 80, 25, nullptr, MainProc, nullptr, 0, kTuiNoId, &main_),
              STATUS_SUCCESS);
    TuiWindow* child = nullptr;
    EXPECT_EQ(TuiCreateWindow(h_.screen(), "", kTuiWsChild | kTuiWsVisible | kTuiWsList, 0xF0, 2, 4,
                              30, 10, main_, TuiListWndProc, nullptr, 0, 9, &child),
              STATUS_SUCCESS);
    list_ = child;
    const TuiMenuRow more[] = {
        {0, 311, nullptr, 0, "&One"},
        {0, 312, nullptr, 0, "&Two"},
        {0, 0, nullptr, 0, nullptr},
    };
    TuiMenu* more_menu = nullptr;
    EXPECT_EQ(TuiCreateMenu(main_, more, &more_menu), STATUS_SUCCESS);
    const TuiMenuRow file[] = {
        {0, 201, nullptr, 21, "&Open"},
        {kTuiMenuGreyed, 202, nullptr, 22, "&Save"},
        {kTuiMenuSeparator, 0, nullptr, 0, ""},
        {0, 203, nullptr, 23, "E&xit"},
        {0, 0, nullptr, 0, nullptr},
    };
    TuiMenu* file_menu = nullptr;
    EXPECT_EQ(TuiCreateMenu(main_, file, &file_menu), STATUS_SUCCESS);
    const TuiMenuRow edit[] = {
        {0, 301, nullptr, 0, "&Copy"},
        {0, 302, nullptr, 0, "&Paste"},
        {kTuiMenuPopup, 0, more_menu, 0, "&More"},
        {0, 0, nullptr, 0, nullptr},
    };
    TuiMenu* edit_menu = nullptr;
    EXPECT_EQ(TuiCreateMenu(main_, edit, &edit_menu), STATUS_SUCCESS);
    const TuiMenuRow bar[] = {
        {kTuiMenuGreyed | kTuiMenuPopup, 0, nullptr, 0, "&Session"},
        {kTuiMenuPopup, 0, file_menu, 0, "&File"},
        {kTuiMenuPopup, 0, edit_menu, 0, "&Edit"},
        {0, 400, nullptr, 40, "&Help"},
        {0, 0, nullptr, 0, nullptr},
    };
    EXPECT_EQ(TuiCreateMenu(main_, bar, &bar_), STATUS_SUCCESS);
    EXPECT_EQ(TuiSetMenu(main_, bar_, 0, 0), STATUS_SUCCESS);
    TuiShowWindow(list_, kTuiShowFocus);
    TuiRedrawWindow(main_);
  }
  ~Menus() override {
    TuiDestroyWindow(main_);
    // The window, its menu, the popups and their saved cells all went back to the heap.
    uint32_t size = 0, total = 0, largest = 0;
    h_.tables().clib->ClibHeapStats(&size, &total, &largest);
    EXPECT_EQ(total, free_before_);
  }
  void ExpectSelected(int index) {
    h_.Then([this, index](TuiHarness&) { EXPECT_EQ(bar_->selected, index); });
  }
  void ExpectActive(bool active) {
    h_.Then([this, active](TuiHarness& h) {
      EXPECT_EQ(TuiMenuIsActive(main_), active);
      EXPECT_EQ(TuiGetFocus(h.screen()), active ? main_ : list_);
    });
  }
  std::vector<uint16_t> Commands() {
    std::vector<uint16_t> out;
    for (const Chosen& c : g_chosen) out.push_back(c.command);
    return out;
  }
  TuiHarness h_;
  TuiWindow* main_ = nullptr;
  TuiWindow* list_ = nullptr;
  TuiMenu* bar_ = nullptr;
  uint32_t free_before_ = 0;
};

constexpr TuiRect kTop{0, 0, 40, 9};

TEST_F(Menus, F10SkipsAGreyedFirstItemAndArrowsWalkThePopup) {
  h_.CheckScreen("menu_bar.txt", kTop);
  h_.Key(kKeyF10);
  ExpectActive(true);
  ExpectSelected(1);  // "Session" is greyed
  h_.ExpectScreen("menu_selected.txt", kTop);
  h_.Key(kKeyDown);  // opens File's popup
  h_.ExpectScreen("menu_file_open.txt", kTop);
  h_.Key(kKeyDown);  // skips the greyed item and the separator
  h_.Then([this](TuiHarness&) { EXPECT_EQ(bar_->items[1].popup->selected, 3); });
  h_.Key(kKeyDown);  // wraps to the first
  h_.Then([this](TuiHarness&) { EXPECT_EQ(bar_->items[1].popup->selected, 0); });
  h_.Key(kKeyUp);
  h_.Key(kKeyEnter);  // Exit
  ExpectActive(false);
  h_.Pump();
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{203}));
  // The popup's cells are back and the bar shows no selection.
  h_.CheckScreen("menu_bar.txt", kTop);
}

TEST_F(Menus, AltLetterOpensItsPopupAndRightLeftMoveAcrossTheBar) {
  h_.Key(0x12, kModAlt);  // Alt+E
  ExpectActive(true);
  ExpectSelected(2);
  h_.Then([this](TuiHarness&) { EXPECT_NE(bar_->open_popup, nullptr); });
  h_.Key(kKeyDown);
  h_.Key(kKeyDown);   // "More"
  h_.Key(kKeyRight);  // opens its submenu
  h_.ExpectScreen("menu_submenu.txt", kTop);
  h_.Key(kKeyLeft);  // closes the submenu only
  h_.Then([this](TuiHarness&) {
    ASSERT_NE(bar_->open_popup, nullptr);
    EXPECT_EQ(bar_->open_popup->open_popup, nullptr);
  });
  h_.Key(kKeyLeft);  // File, with its popup open
  ExpectSelected(1);
  h_.Key(kKeyRight);
  h_.Key(kKeyRight);  // Help: no popup
  ExpectSelected(3);
  h_.Then([this](TuiHarness&) { EXPECT_EQ(bar_->open_popup, nullptr); });
  h_.Key(kKeyRight);  // wraps past the greyed item to File
  ExpectSelected(1);
  h_.Key(kKeyEsc);  // closes the popup; none is left: menu mode ends
  ExpectActive(false);
  h_.Pump();
  EXPECT_TRUE(g_chosen.empty());
  h_.CheckScreen("menu_bar.txt", kTop);
}

TEST_F(Menus, AltOnTheLetterRowsGapsEntersMenuModeAndOutsideTheRowsBeeps) {
  // The key-down messages as the base window procedure gets them: Alt held, the scan code in the
  // third word. 26 to 29 and 39 to 43 lie within 16..50 but have no letter: menu mode with none.
  struct Case {
    uint16_t code;
    bool active;
    size_t beeps;
  };
  const Case cases[] = {{26, true, 0}, {29, true, 0},  {39, true, 0},
                        {43, true, 0}, {15, false, 1}, {51, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const size_t beeps = h_.beeps();
    TuiMessage m{kTuiMsgKeyDown, 0, kTuiAlt, c.code, nullptr};
    EXPECT_EQ(TuiBaseWndProc(main_, &m), 1);
    EXPECT_EQ(TuiMenuIsActive(main_), c.active);
    if (c.active) {
      EXPECT_EQ(bar_->selected, 1);  // the first usable item, no popup open
      EXPECT_EQ(bar_->open_popup, nullptr);
    }
    EXPECT_EQ(h_.beeps() - beeps, c.beeps);
    TuiExitMenuMode(main_);
  }
  EXPECT_TRUE(g_chosen.empty());
}

TEST_F(Menus, MnemonicsChooseAndABarCommandComesAtOnce) {
  h_.Key(0x21, kModAlt);  // Alt+F
  h_.Type("o");           // Open
  h_.Key(0x23, kModAlt);  // Alt+H: Help is a command on the bar
  h_.Key(kKeyF10);
  h_.Key(kKeyDown);
  h_.Type("q");  // no item: a refusal
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 1u); });
  h_.Type("S");  // greyed: no item either
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 2u); });
  h_.Type("X");
  ExpectActive(false);
  h_.Pump();
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{201, 400, 203}));
}

TEST_F(Menus, MouseOpensChoosesAfterAQuarterSecondAndLeavesOutside) {
  h_.Click(20, 1);  // Edit on the bar
  ExpectActive(true);
  ExpectSelected(2);
  h_.Wait(600);
  uint64_t released = 0;
  h_.Press(22, 3);  // Copy
  h_.Then([&released](TuiHarness& h) {
    released = h.m().clock().NowMicros();
    h.m().mouse().InjectCell(22, 3);
    h.m().mouse().InjectButtons(0);
  });
  ExpectActive(false);
  h_.Pump();
  ASSERT_EQ(Commands(), (std::vector<uint16_t>{301}));
  // 250 ms by the DOS clock, which moves in timer ticks.
  EXPECT_GE(g_chosen[0].at_us - released, 250000u - 55000u);
  EXPECT_LT(g_chosen[0].at_us - released, 250000u + 55000u);
  // Dragging from the bar down a popup tracks the item under the pointer.
  h_.Wait(600);
  h_.Press(13, 1);  // File
  h_.Move(14, 3);
  h_.Move(14, 6);  // Exit (the greyed item and the separator lie between)
  h_.Then([this](TuiHarness&) { EXPECT_EQ(bar_->items[1].popup->selected, 3); });
  h_.Release(14, 6);
  h_.Pump();
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{301, 203}));
  // A press outside every menu leaves menu mode.
  h_.Wait(600);
  h_.Click(13, 1);
  ExpectActive(true);
  h_.Wait(600);
  h_.Click(60, 20);
  ExpectActive(false);
  h_.Pump();
  EXPECT_EQ(g_chosen.size(), 2u);
}

TEST_F(Menus, EnableAndTextChanges) {
  EXPECT_EQ(TuiEnableMenuItem(bar_, 999, true), -1);
  EXPECT_EQ(TuiEnableMenuItem(bar_, 202, true), 1);  // found in the popup, was greyed
  EXPECT_EQ(TuiEnableMenuItem(bar_, 202, false), 0);
  EXPECT_EQ(TuiEnableMenuItem(bar_, 202, false), 1);
  EXPECT_EQ(TuiSetMenuItemText(bar_, 301, "Co&py all"), STATUS_SUCCESS);
  TuiMenu* edit = bar_->items[2].popup;
  EXPECT_STREQ(edit->items[0].text, "Copy all");
  EXPECT_EQ(edit->items[0].mnemonic, 2);
  EXPECT_EQ(edit->longest, 8);
  EXPECT_EQ(TuiSetMenuItemText(bar_, 999, "x"), TUI_ERR_NO_CONTROL);
  // The new mnemonic chooses it.
  h_.Key(0x12, kModAlt);
  h_.Type("p");
  h_.Pump();
  EXPECT_EQ(Commands(), (std::vector<uint16_t>{301}));
}

}  // namespace
