// Windows and messages: records, z-order and focus, showing, painting, save-under, dispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine/keyboard.h"

namespace {

// Exercises the toolkit's windows by creating them, moving the focus, hiding, clicking and
// destroying them, and then checks the messages that arrived, the screen's window links and the
// cells drawn. RecordProc is the procedure of the windows that Make creates. It appends each
// message to g_seen before handling it, so a test clears that list, acts, and reads one window's
// share through MessagesTo. The drawing tests first fill the screen with letters, so that a cell
// left covered or restored wrongly shows.
struct Seen {
  const TuiWindow* window;
  uint16_t message;
};
std::vector<Seen> g_seen;
int32_t g_destroy_answer = 0;
// The one window whose destroy message RecordProc answers with g_destroy_answer; with null here no
// window refuses.
const TuiWindow* g_refusing = nullptr;

// Records before it handles, so a message whose handling sends others stands in front of them in
// the list. The refusing window's destroy message does not reach TuiDefWindowProc.
int32_t RecordProc(TuiWindow* window, TuiMessage* m) {
  g_seen.push_back({window, m->message});
  if (m->message == kTuiMsgDestroy && window == g_refusing) return g_destroy_answer;
  return TuiDefWindowProc(window, m);
}

// Keeps the order of arrival. Idle messages are dropped because their number depends on how long a
// test pumps, which would upset the exact comparisons.
std::vector<uint16_t> MessagesTo(const TuiWindow* w) {
  std::vector<uint16_t> out;
  for (const Seen& s : g_seen) {
    if (s.window == w && s.message != kTuiMsgIdle) out.push_back(s.message);
  }
  return out;
}

class Windows : public ::testing::Test {
 protected:
  Windows() {
    g_seen.clear();
    g_destroy_answer = 0;
  }
  // Every window gets help id 7, which the F1 test expects back. If creation fails the expectation
  // is recorded and the result stays null.
  TuiWindow* Make(const char* text, uint32_t style, int x, int y, int w, int hgt,
                  TuiWindow* parent = nullptr, uint16_t colour = 0xF0, uint16_t id = kTuiNoId) {
    TuiWindow* window = nullptr;
    EXPECT_EQ(
        TuiCreateWindow(h_.screen(), text, style, colour, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(hgt),
                        parent, RecordProc, nullptr, 7, id, &window),
        STATUS_SUCCESS);
    return window;
  }
  // A screen of letters, so that saved and restored cells show.
  void Pattern() {
    TuiWindow* back = nullptr;
    ASSERT_EQ(TuiCreateWindow(h_.screen(), "", kTuiWsVisible, 0x17, 0, 0, 80, 25, nullptr, nullptr,
                              nullptr, 0, kTuiNoId, &back),
              STATUS_SUCCESS);
    for (int row = 0; row < 25; ++row) {
      std::string line;
      // Each row is shifted by one letter, so a cell's place can be told from its letter: row 5,
      // column 10 gives 15, a 'p'.
      for (int c = 0; c < 80; ++c) line += static_cast<char>('a' + (row + c) % 26);
      TuiWriteText(back, 0, static_cast<int16_t>(row), line.c_str(), 80);
    }
    // The tests rely on the letters staying on the screen after this window is gone.
    TuiDestroyWindow(back);
  }
  TuiHarness h_;
};

TEST_F(Windows, CreationLinksAndTheMarkersGuardDispatch) {
  TuiWindow* a = Make("A", kTuiWsVisible, 0, 0, 10, 5);
  TuiWindow* b = Make("B", kTuiWsVisible, 20, 0, 10, 5);
  TuiWindow* c1 = Make("c1", kTuiWsChild | kTuiWsVisible, 1, 1, 3, 1, a);
  TuiWindow* c2 = Make("c2", kTuiWsChild | kTuiWsVisible, 5, 2, 3, 1, a);
  // The visible style alone brings no paint message at creation, and the creation of children
  // sends the parent nothing.
  EXPECT_EQ(MessagesTo(a), (std::vector<uint16_t>{kTuiMsgCreate}));
  // Children: creation order, coordinates relative to the parent; z-order: newest in front.
  EXPECT_EQ(a->first_child, c1);
  EXPECT_EQ(c1->next_sibling, c2);
  EXPECT_EQ(c2->rect.left, 5);
  EXPECT_EQ(c2->rect.top, 2);
  EXPECT_EQ(h_.screen()->top_window, c2);
  EXPECT_EQ(h_.screen()->bottom_window, a);
  EXPECT_EQ(std::string(TuiGetWindowText(b)), "B");
  EXPECT_TRUE(TuiIsWindowOfScreen(h_.screen(), b));

  ASSERT_EQ(TuiDestroyWindow(b), STATUS_SUCCESS);
  // Cleared after the destroy, so that the empty list below proves that no later message reached
  // the procedure through the dead pointer.
  g_seen.clear();
  EXPECT_FALSE(TuiIsWindowOfScreen(h_.screen(), b));
  EXPECT_EQ(TuiSendMessage(b, kTuiMsgPaint, 0, 0, 0, nullptr), TUI_ERR_INVALID_WINDOW);
  EXPECT_EQ(TuiSendMessage(b, kTuiMsgKillFocus, 0, 0, 0, nullptr), TUI_ERR_INVALID_WINDOW);
  EXPECT_TRUE(g_seen.empty());
  // A null window is no error: the answer is 0, unlike that for a destroyed one.
  EXPECT_EQ(TuiSendMessage(nullptr, kTuiMsgPaint, 0, 0, 0, nullptr), 0);

  // Destroying the parent destroys the children first.
  ASSERT_EQ(TuiDestroyWindow(a), STATUS_SUCCESS);
  std::vector<const TuiWindow*> destroyed;
  for (const Seen& s : g_seen) {
    if (s.message == kTuiMsgDestroy) destroyed.push_back(s.window);
  }
  EXPECT_EQ(destroyed, (std::vector<const TuiWindow*>{c1, c2, a}));
  EXPECT_EQ(h_.screen()->top_window, nullptr);
}

TEST_F(Windows, FocusMovesToTheFrontAndRepaintsANewActiveWindow) {
  TuiWindow* a = Make("A", kTuiWsVisible, 0, 0, 10, 5);
  TuiWindow* a1 = Make("", kTuiWsChild | kTuiWsVisible, 1, 1, 3, 1, a);
  TuiWindow* b = Make("B", kTuiWsVisible, 20, 0, 10, 5);
  g_seen.clear();
  TuiShowWindow(a1, kTuiShowFocus);
  EXPECT_EQ(h_.screen()->focus_window, a1);
  EXPECT_EQ(h_.screen()->active_window, a);
  EXPECT_EQ(h_.screen()->top_window, a1);
  // The new active window is painted (its children with it); then the focus message.
  EXPECT_EQ(MessagesTo(a1), (std::vector<uint16_t>{kTuiMsgNcPaint, kTuiMsgPaint, kTuiMsgSetFocus}));
  EXPECT_EQ(MessagesTo(a).front(), kTuiMsgNcPaint);

  // Command 5 on a visible window of the same active window only moves the focus.
  TuiWindow* a2 = Make("", kTuiWsChild | kTuiWsVisible, 5, 1, 3, 1, a);
  // Both children belong to a, which is already active, so no window is painted again and only the
  // two focus messages are sent.
  g_seen.clear();
  TuiShowWindow(a2, kTuiShowFocus);
  EXPECT_EQ(MessagesTo(a2), (std::vector<uint16_t>{kTuiMsgSetFocus}));
  EXPECT_EQ(MessagesTo(a1), (std::vector<uint16_t>{kTuiMsgKillFocus}));
  EXPECT_TRUE(MessagesTo(a).empty());

  // Another top-level window.
  g_seen.clear();
  TuiSetFocus(h_.screen(), b);
  EXPECT_EQ(h_.screen()->active_window, b);
  EXPECT_EQ(MessagesTo(a2), (std::vector<uint16_t>{kTuiMsgKillFocus}));
  EXPECT_EQ(MessagesTo(b).front(), kTuiMsgNcPaint);
  EXPECT_EQ(MessagesTo(b).back(), kTuiMsgSetFocus);

  // Destroying the focus window gives the focus to its parent.
  TuiShowWindow(a2, kTuiShowFocus);
  TuiDestroyWindow(a2);
  EXPECT_EQ(h_.screen()->focus_window, a);

  // Show commands.
  g_seen.clear();
  // Erasing still paints the window once, although it counts as invisible afterwards.
  TuiShowWindow(b, kTuiShowErase);
  EXPECT_FALSE(TuiIsVisible(b));
  EXPECT_EQ(MessagesTo(b), (std::vector<uint16_t>{kTuiMsgNcPaint, kTuiMsgPaint}));
  g_seen.clear();
  TuiShowWindow(b, kTuiShowNoFocus);
  EXPECT_TRUE(TuiIsVisible(b));
  EXPECT_EQ(MessagesTo(b), (std::vector<uint16_t>{kTuiMsgNcPaint, kTuiMsgPaint}));
  g_seen.clear();
  // The window is already visible, so neither this command nor command 3 may send it a message.
  TuiShowWindow(b, kTuiShowNoFocus);
  TuiShowWindow(b, 3);
  EXPECT_TRUE(MessagesTo(b).empty());
  TuiShowWindow(a1, kTuiShowHide);
  EXPECT_FALSE(TuiIsVisible(a1));
  EXPECT_EQ(h_.screen()->focus_window, a);
  TuiDestroyWindow(a);
  TuiDestroyWindow(b);
}

TEST_F(Windows, PaintingTitlesShadowsAndStaticText) {
  Pattern();
  TuiWindow* w = Make("Title", kTuiWsFramed | kTuiWsShadow, 2, 1, 24, 7, nullptr, 0xB0);
  Make("A static text that wraps at blanks.", kTuiWsChild | kTuiWsVisible | kTuiWsStaticLeft, 2, 2,
       12, 3, w, 0xB0);
  Make("Centred", kTuiWsChild | kTuiWsVisible | kTuiWsStaticCentre, 14, 2, 9, 1, w, 0xB0);
  Make("Right", kTuiWsChild | kTuiWsVisible | kTuiWsStaticRight, 14, 4, 9, 1, w, 0xB0);
  TuiWindow* inside =
      Make("Inside", kTuiWsFramed | kTuiWsTitleInside | kTuiWsVisible, 30, 1, 14, 5, nullptr, 0xF0);
  TuiShowWindow(w, kTuiShowFocus);
  // Nothing has painted this window yet: it was created visible, but only w was shown.
  TuiRedrawWindow(inside);
  h_.CheckScreen("paint_windows.txt", TuiRect{0, 0, 46, 10});
  TuiDestroyWindow(inside);
  TuiDestroyWindow(w);
}

TEST_F(Windows, FramedWindowRestoresWhatItCovered) {
  Pattern();
  std::string before = h_.Dump();
  // Columns 70 to 81 and rows 20 to 25 run past the 80 by 25 screen, so saving and restoring must
  // also work for a window cut at the right and bottom edges.
  TuiWindow* w = Make("Box", kTuiWsFramed | kTuiWsShadow, 70, 20, 12, 6, nullptr, 0xF0);
  TuiShowWindow(w, kTuiShowFocus);
  EXPECT_NE(h_.Dump(), before);
  EXPECT_EQ(h_.AttrAt(71, 24), 0xF0);
  ASSERT_EQ(TuiDestroyWindow(w), STATUS_SUCCESS);
  EXPECT_EQ(h_.Dump(), before);
}

TEST_F(Windows, RefusedDestroyKeepsTheWindowAndDrawsNothingUntilTheEnd) {
  Pattern();
  TuiWindow* w = Make("Keep", kTuiWsFramed, 10, 5, 20, 6, nullptr, 0xF0);
  TuiWindow* child = Make("x", kTuiWsChild | kTuiWsVisible | kTuiWsStaticLeft, 2, 2, 5, 1, w);
  TuiShowWindow(w, kTuiShowFocus);
  std::string shown = h_.Dump();
  g_destroy_answer = TUI_ERR_KEEP_WINDOW;
  g_refusing = w;
  EXPECT_EQ(TuiDestroyWindow(w), TUI_ERR_KEEP_WINDOW);
  EXPECT_TRUE(TuiIsWindow(h_.screen(), w, false));
  // The children went before the parent was asked, so a refusal keeps the window but not its
  // children.
  EXPECT_EQ(w->first_child, nullptr);
  EXPECT_FALSE(TuiIsWindow(h_.screen(), child, false));
  // The clip rectangle stays empty: nothing is drawn.
  TuiRedrawWindow(w);
  TuiWriteText(w, 11, 6, "drawn", -1);
  EXPECT_EQ(h_.Dump(), shown);
  g_refusing = nullptr;
  // The second attempt meets no refusal; it also brings the clip rectangle back to the full
  // screen.
  EXPECT_EQ(TuiDestroyWindow(w), STATUS_SUCCESS);
  TuiRect clip;
  TuiGetClipRect(h_.screen(), &clip);
  EXPECT_EQ(clip.right, 80);
  EXPECT_EQ(clip.bottom, 25);
  // The window's top left corner shows the letter of the pattern again.
  EXPECT_EQ(h_.CharAt(10, 5), static_cast<uint8_t>('a' + (5 + 10) % 26));
}

TEST_F(Windows, ModalWindowRefusesClicksElsewhere) {
  TuiWindow* back = Make("", kTuiWsVisible, 0, 0, 80, 25, nullptr, 0x8F);
  TuiWindow* box = Make("Modal", kTuiWsFramed | kTuiWsModal | kTuiWsVisible, 20, 5, 30, 8);
  TuiWindow* button = Make("OK", kTuiWsChild | kTuiWsVisible | kTuiWsButton, 5, 5, 8, 1, box);
  TuiSetFocus(h_.screen(), button);
  TuiWindow* hit = nullptr;
  // The point lies outside the modal box, so the window behind it is not reported and hit stays
  // null.
  EXPECT_EQ(TuiWindowFromPoint(h_.screen(), 2, 2, &hit), TUI_ERR_NO_MENU);
  EXPECT_EQ(hit, nullptr);
  // A hit on the modal window's own child yields the modal window.
  EXPECT_EQ(TuiWindowFromPoint(h_.screen(), 26, 10, &hit), STATUS_SUCCESS);
  EXPECT_EQ(hit, box);
  EXPECT_EQ(h_.screen()->hit_area, kTuiHitWindow);
  // A click on the window behind does nothing.
  g_seen.clear();
  h_.Click(2, 2);
  h_.Pump();
  EXPECT_TRUE(MessagesTo(back).empty());
  EXPECT_EQ(MessagesTo(box), (std::vector<uint16_t>{}));
  h_.Click(26, 10);
  h_.Pump();
  EXPECT_EQ(MessagesTo(box), (std::vector<uint16_t>{kTuiMsgLeftDown, kTuiMsgLeftUp}));
  TuiDestroyWindow(box);
  // With the modal window gone, the same point reaches the window behind it.
  EXPECT_EQ(TuiWindowFromPoint(h_.screen(), 2, 2, &hit), STATUS_SUCCESS);
  EXPECT_EQ(hit, back);
  TuiDestroyWindow(back);
  EXPECT_EQ(TuiWindowFromPoint(h_.screen(), 2, 2, &hit), TUI_ERR_NO_WINDOW);
}

TuiWindow* g_help_window = nullptr;
uint16_t g_help_id = 0;
void Help(TuiWindow* window, uint16_t help_id) {
  g_help_window = window;
  g_help_id = help_id;
}

TEST_F(Windows, F1CallsTheHelpHook) {
  TuiWindow* w = Make("W", kTuiWsVisible, 0, 0, 10, 5);
  TuiSetFocus(h_.screen(), w);
  h_.Key(machine::kKeyF1);
  h_.Pump();
  EXPECT_EQ(g_help_window, nullptr);  // no hook set
  TuiSetHelpHook(h_.screen(), Help);
  h_.Key(machine::kKeyF1);
  h_.Pump();
  EXPECT_EQ(g_help_window, w);
  // The id that Make gave the window at creation.
  EXPECT_EQ(g_help_id, 7);
  TuiDestroyWindow(w);
}

}  // namespace
