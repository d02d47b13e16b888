// List boxes and drop-downs: the list messages, keyboard and mouse selection, scrolling,
// type-ahead, and the drop-down pair of an edit and a list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "harness.h"
#include "machine/keyboard.h"

namespace {

using machine::kKeyDown;
using machine::kKeyEnd;
using machine::kKeyEnter;
using machine::kKeyEsc;
using machine::kKeyHome;
using machine::kKeyPageDown;
using machine::kKeyPageUp;
using machine::kKeyTab;
using machine::kKeyUp;

int32_t Send(TuiWindow* list, uint16_t message, int16_t index = 0, const char* text = nullptr,
             uint16_t word1 = 0, uint16_t word2 = 0) {
  return TuiSendMessage(list, message, static_cast<uint16_t>(index), word1, word2,
                        const_cast<char*>(text));
}

std::string ItemText(TuiWindow* list, int16_t index) {
  char text[32];
  if (TuiListGetTextLength(list, index) < 0) return "<none>";
  TuiListGetText(list, index, text, sizeof text);
  return text;
}

std::vector<std::string> Items(TuiWindow* list) {
  std::vector<std::string> out;
  int count = Send(list, kTuiListGetCount);
  for (int i = 0; i < count; ++i) out.push_back(ItemText(list, static_cast<int16_t>(i)));
  return out;
}

TEST(ListMessages, InsertDeleteFindAndData) {
  TuiHarness h;
  TuiWindow* list = nullptr;
  ASSERT_EQ(TuiCreateWindow(h.screen(), "", kTuiWsList, 0xF0, 0, 0, 20, 6, nullptr, TuiListWndProc,
                            nullptr, 0, 30, &list),
            STATUS_SUCCESS);
  EXPECT_EQ(Send(list, kTuiListGetCount), -1);  // empty: -1, not 0
  EXPECT_EQ(Send(list, kTuiListGetSelection), -1);
  EXPECT_EQ(Send(list, kTuiListGetTextLength, 0), -1);
  EXPECT_EQ(Send(list, kTuiListGetItemData, 0), -1);
  char untouched[4] = "xyz";
  EXPECT_EQ(TuiListGetText(list, 0, untouched, sizeof untouched), 0);  // no item: 0 all the same
  EXPECT_STREQ(untouched, "xyz");
  EXPECT_EQ(TuiListInsertString(list, -1, "one"), 0);
  EXPECT_EQ(TuiListInsertString(list, -1, "two"), 1);
  EXPECT_EQ(TuiListInsertString(list, -1, "three"), 2);
  EXPECT_EQ(TuiListInsertString(list, 0, "first"), 0);
  EXPECT_EQ(TuiListInsertString(list, -1, "last"), 4);
  EXPECT_EQ(TuiListInsertString(list, 2, "middle"), 2);
  EXPECT_EQ(TuiListInsertString(list, 40, "beyond"), 6);
  EXPECT_EQ(Items(list),
            (std::vector<std::string>{"first", "one", "middle", "two", "three", "last", "beyond"}));
  EXPECT_EQ(Send(list, kTuiListGetCount), 7);
  // An index beyond the last item addresses the last item.
  EXPECT_EQ(ItemText(list, 99), "beyond");
  EXPECT_EQ(Send(list, kTuiListGetTextLength, 99), 6);
  EXPECT_EQ(Send(list, kTuiListGetTextLength, 2), 6);
  // The copy is bounded by the buffer's size.
  char small[4];
  EXPECT_EQ(TuiListGetText(list, 2, small, sizeof small), 0);
  EXPECT_STREQ(small, "mid");
  // Exact find: case and length count.
  TuiListInsertString(list, -1, "abc");
  EXPECT_EQ(TuiListFindString(list, "abc"), 7);
  EXPECT_EQ(TuiListFindString(list, "ABC"), -1);
  EXPECT_EQ(TuiListFindString(list, "abc "), -1);
  EXPECT_EQ(TuiListFindString(list, "ab"), -1);
  // Item data.
  EXPECT_EQ(Send(list, kTuiListSetItemData, 1, nullptr, 0x5678, 0x1234), 0);
  EXPECT_EQ(Send(list, kTuiListGetItemData, 1), 0x12345678);
  EXPECT_EQ(Send(list, kTuiListGetItemData, 0), 0);
  // Deletion; the selected item stays selected while items come and go before it.
  TuiListSetSelection(list, 3);
  EXPECT_EQ(Send(list, kTuiListGetSelection), 3);
  Send(list, kTuiListDeleteString, 0);
  EXPECT_EQ(Send(list, kTuiListGetSelection), 2);
  EXPECT_EQ(ItemText(list, 2), "two");
  Send(list, kTuiListDeleteString, 99);
  EXPECT_EQ(Items(list),
            (std::vector<std::string>{"one", "middle", "two", "three", "last", "beyond"}));
  EXPECT_EQ(Send(list, kTuiListGetItemData, 0), 0x12345678);
  // Nodes are reused after a deletion.
  EXPECT_EQ(TuiListInsertString(list, 0, "again"), 0);
  Send(list, kTuiListResetContent);
  EXPECT_EQ(Send(list, kTuiListGetCount), -1);
  EXPECT_EQ(Send(list, kTuiListGetSelection), -1);
  TuiDestroyWindow(list);
}

enum : uint16_t { kNames = 20, kColourEdit = 21, kColourList = 22 };
constexpr uint16_t kTab = kTuiItemTabStop;

const TuiDialogItem kLists[] = {
    {kNames, 2, 2, 20, 7, kTuiWsList, kTab, {0, 0}, 0, ""},
    {kColourEdit, 25, 2, 16, 1, kTuiWsEdit | kTuiWsDropDown, kTab, {0, 0}, 0, ""},
    {kColourList, 25, 3, 16, 6, kTuiWsList | kTuiWsDropDown, kTab | kTuiItemHidden, {0, 0}, 0, ""},
    {kTuiIdOk, 30, 10, 8, 1, kTuiWsButton, kTab, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
// The dialog at (10, 3): the names list covers columns 12..31 and rows 5..11, its items on rows
// 6..10 from column 14; the colour edit is on row 5 from column 35.

struct Note {
  uint16_t id, code;
};
std::vector<Note> g_notes;

int32_t ListsProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    TuiWindow* names = TuiGetDlgItem(dialog, kNames);
    for (const char* n : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf",
                          "A name longer than the list"}) {
      TuiListInsertString(names, -1, n);
    }
    TuiWindow* edit = TuiGetDlgItem(dialog, kColourEdit);
    TuiWindow* list = TuiGetDlgItem(dialog, kColourList);
    TuiEditAttachList(edit, list);
    TuiListAttachEdit(list, edit);
    for (const char* c : {"   Red", "Green", "Blue"}) TuiListInsertString(list, -1, c);
    return 1;
  }
  if (m->message != kTuiMsgCommand) return 0;
  if (m->word == kNames || m->word == kColourList) g_notes.push_back({m->word, m->word1});
  if (m->word == kTuiIdOk || m->word == kTuiIdCancel) TuiEndDialog(dialog, m->word);
  return 0;
}

class Lists : public ::testing::Test {
 protected:
  Lists() { g_notes.clear(); }
  void Run() {
    h_.Key(kKeyEsc);
    EXPECT_EQ(TuiDialogBox(h_.screen(), nullptr, "Lists", 0, 0xF0, 10, 3, 44, 13, ListsProc, kLists,
                           nullptr),
              kTuiIdCancel);
  }
  void ExpectSelection(uint16_t id, int index) {
    h_.Then([id, index](TuiHarness& h) {
      EXPECT_EQ(Send(h.Control(id), kTuiListGetSelection), index) << "list " << id;
    });
  }
  void ExpectTop(int top) {
    h_.Then([top](TuiHarness& h) {
      auto* s = static_cast<TuiListState*>(h.Control(kNames)->control_data);
      EXPECT_EQ(s->top_index, top);
    });
  }
  int Chosen(uint16_t id) {
    int n = 0;
    for (const Note& note : g_notes) n += note.id == id && note.code == kTuiNotifyListChosen;
    return n;
  }
  TuiHarness h_;
};

TEST_F(Lists, KeysMoveTheSelectionAndTheViewFollows) {
  TuiRect names{12, 5, 32, 12};
  h_.ExpectScreen("list_no_selection.txt", names);
  h_.Type("d");  // no selection: type-ahead does nothing
  ExpectSelection(kNames, -1);
  h_.Key(kKeyDown);
  ExpectSelection(kNames, 0);
  for (int i = 0; i < 5; ++i) h_.Key(kKeyDown);
  ExpectSelection(kNames, 5);
  ExpectTop(2);  // five rows show: the view followed one row
  h_.ExpectScreen("list_scrolled.txt", names);
  h_.Key(kKeyEnd);
  ExpectSelection(kNames, 7);
  ExpectTop(4);
  h_.ExpectScreen("list_end.txt", names);
  h_.Key(kKeyPageUp);  // the visible height less one
  ExpectSelection(kNames, 3);
  h_.Key(kKeyPageUp);
  ExpectSelection(kNames, 0);
  ExpectTop(1);
  h_.Key(kKeyPageDown);
  ExpectSelection(kNames, 4);
  h_.Key(kKeyUp);
  h_.Key(kKeyHome);
  ExpectSelection(kNames, 0);
  h_.Key(kKeyEnter);  // chosen
  h_.Then([this](TuiHarness&) {
    EXPECT_EQ(Chosen(kNames), 1);
    std::vector<Note> changes;
    for (const Note& n : g_notes) {
      if (n.code == kTuiNotifyListSelChange) changes.push_back(n);
    }
    EXPECT_EQ(changes.size(), 12u);  // one per key that moved the selection
  });
  Run();
}

TEST_F(Lists, TypeAheadFindsTheNextItemByItsFirstLetter) {
  h_.Key(kKeyDown);
  h_.Type("d");
  ExpectSelection(kNames, 3);
  h_.Type("E");  // any case
  ExpectSelection(kNames, 4);
  h_.Type("c");  // wraps round to the start
  ExpectSelection(kNames, 2);
  h_.Type("a");  // the next one after Charlie: the long name
  ExpectSelection(kNames, 7);
  h_.Type("a");
  ExpectSelection(kNames, 0);
  h_.Type("z");  // no such letter: nothing changes
  ExpectSelection(kNames, 0);
  Run();
}

TEST_F(Lists, MouseSelectsAndADoubleClickChooses) {
  h_.Click(16, 8);  // third visible row
  ExpectSelection(kNames, 2);
  h_.Wait(600);
  h_.Click(16, 10);
  ExpectSelection(kNames, 4);
  h_.Wait(200);
  h_.Click(16, 10);  // a double click on the selected row
  h_.Then([this](TuiHarness&) { EXPECT_EQ(Chosen(kNames), 1); });
  h_.Wait(600);
  // Dragging with the button held follows the pointer.
  h_.Press(16, 6);
  h_.Move(16, 9);
  h_.Release(16, 9);
  ExpectSelection(kNames, 3);
  Run();
}

TEST_F(Lists, DropDownOpensOverTheDialogAndWritesTheChoiceIntoItsEdit) {
  TuiRect area{34, 4, 54, 12};
  h_.Key(kKeyTab);   // to the colour edit
  h_.Key(kKeyDown);  // opens the list
  h_.Then([](TuiHarness& h) {
    EXPECT_TRUE(TuiIsVisible(h.Control(kColourList)));
    EXPECT_EQ(TuiGetFocus(h.screen()), h.Control(kColourList));
  });
  h_.Key(kKeyDown);
  h_.Key(kKeyDown);
  ExpectSelection(kColourList, 1);
  h_.ExpectScreen("dropdown_open.txt", area);
  h_.Key(kKeyEnter);
  h_.Then([](TuiHarness& h) {
    EXPECT_FALSE(TuiIsVisible(h.Control(kColourList)));
    EXPECT_EQ(TuiGetFocus(h.screen()), h.Control(kColourEdit));
    char text[16];
    TuiEditGetText(h.Control(kColourEdit), text, sizeof text);
    EXPECT_STREQ(text, "Green");
  });
  h_.ExpectScreen("dropdown_closed.txt", area);
  // The mouse: a click on the arrow opens it, a click on an item chooses it; the item's leading
  // blanks are not written.
  h_.Click(49, 5);
  h_.Then([](TuiHarness& h) { EXPECT_TRUE(TuiIsVisible(h.Control(kColourList))); });
  h_.Wait(600);
  h_.Click(40, 7);
  h_.Then([](TuiHarness& h) {
    EXPECT_FALSE(TuiIsVisible(h.Control(kColourList)));
    char text[16];
    TuiEditGetText(h.Control(kColourEdit), text, sizeof text);
    EXPECT_STREQ(text, "Red");
  });
  // Esc closes it and leaves the text alone.
  h_.Key(kKeyUp);
  h_.Key(kKeyDown);
  h_.Key(kKeyEsc);
  h_.Then([](TuiHarness& h) {
    EXPECT_FALSE(TuiIsVisible(h.Control(kColourList)));
    EXPECT_EQ(TuiGetFocus(h.screen()), h.Control(kColourEdit));
    char text[16];
    TuiEditGetText(h.Control(kColourEdit), text, sizeof text);
    EXPECT_STREQ(text, "Red");
  });
  h_.ExpectScreen("dropdown_closed_red.txt", area);
  Run();
}

uint32_t FreeBytes(TuiHarness& h) {
  uint32_t size = 0, total = 0, largest = 0;
  h.tables().clib->ClibHeapStats(&size, &total, &largest);
  return total;
}

TEST_F(Lists, EverythingADialogTookGoesBackToTheHeap) {
  uint32_t before = FreeBytes(h_);
  h_.Key(kKeyDown);
  h_.Key(kKeyTab);
  h_.Key(kKeyDown);  // the drop-down open: its saved cells are held
  h_.Then([before](TuiHarness& h) { EXPECT_LT(FreeBytes(h), before); });
  h_.Key(kKeyEsc);  // closes the list
  Run();            // Esc ends the dialog
  EXPECT_EQ(FreeBytes(h_), before);
  h_.Key(kKeyEsc);
  EXPECT_EQ(TuiMessageBox(h_.screen(), nullptr, "Text", "Title", kTuiMbYesNoCancel, 0xB0, 0, 0),
            kTuiIdCancel);
  EXPECT_EQ(FreeBytes(h_), before);
}

}  // namespace
