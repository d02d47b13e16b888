// Message boxes: the six button sets, the default button, keys, the mouse and the layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"

namespace {

using machine::kKeyEnter;
using machine::kKeyEsc;
using machine::kKeyLeft;
using machine::kKeyRight;
using machine::kKeySpace;
using machine::kKeyTab;
using machine::kModShift;

// The box and its shadow, as a script step sees it.
TuiRect BoxArea(TuiHarness& h) {
  TuiWindow* box = h.Dialog();
  // The rectangle's right and bottom edges are exclusive, so two more columns and one more row
  // take in the shadow: a right edge of 65 becomes 67.
  TuiRect r = box->rect;
  return TuiRect{r.left, r.top, static_cast<int16_t>(r.right + 2),
                 static_cast<int16_t>(r.bottom + 1)};
}

// Queues the check rather than making it, because TuiMessageBox does not return until the box has
// ended. The label is held as a bare pointer, so it must live until the step runs; the callers
// pass string literals.
void ExpectFocusLabel(TuiHarness& h, const char* label) {
  h.Then([label](TuiHarness& h) {
    TuiWindow* focus = TuiGetFocus(h.screen());
    // A failed ASSERT leaves this lambda alone, which is enough to keep a null window away from
    // the next line.
    ASSERT_NE(focus, nullptr);
    EXPECT_STREQ(TuiGetWindowText(focus), label);
  });
}

TEST(MessageBox, EachButtonSetLooksAsDesignedAndEscGivesTwo) {
  struct Case {
    uint16_t type;
    const char* golden;
    std::vector<const char*> labels;
  } cases[] = {
      {kTuiMbOk, "msgbox_ok.txt", {"OK"}},
      {kTuiMbOkCancel, "msgbox_ok_cancel.txt", {"OK", "Cancel"}},
      {kTuiMbAbortRetryIgnore, "msgbox_abort_retry_ignore.txt", {"Abort", "Retry", "Ignore"}},
      {kTuiMbYesNoCancel, "msgbox_yes_no_cancel.txt", {"Yes", "No", "Cancel"}},
      {kTuiMbYesNo, "msgbox_yes_no.txt", {"Yes", "No"}},
      {kTuiMbRetryCancel, "msgbox_retry_cancel.txt", {"Retry", "Cancel"}},
  };
  for (const Case& c : cases) {
    TuiHarness h;
    std::string golden = c.golden;
    h.Then([golden](TuiHarness& h) { h.CheckScreen(golden, BoxArea(h)); });
    // The types in this table carry no default index, so the focus starts on the first button.
    ExpectFocusLabel(h, c.labels[0]);
    h.Key(kKeyEsc);
    // The expected result is the same for sets without a Cancel button, such as OK alone or
    // Yes/No.
    EXPECT_EQ(
        TuiMessageBox(h.screen(), nullptr, "Something happened.", "Notice", c.type, 0xB0, 0, 0),
        kTuiIdCancel)
        << c.golden;
    EXPECT_EQ(h.Row(12), "") << "the box is gone";
  }
}

// The type holds the button set in its low part and the default index in the byte above. 0x0203 is
// thus set 3 (Yes, No, Cancel) with index 2, which puts the focus on Cancel; an index past the
// last button falls back to the first.
TEST(MessageBox, DefaultIndexAndEnter) {
  struct Case {
    uint16_t type;
    const char* focused;
    uint16_t result;
  } cases[] = {
      {0x0104, "No", kTuiIdNo},  // Yes/No, default index 1
      {0x0203, "Cancel", kTuiIdCancel}, {0x0002, "Abort", kTuiIdAbort},
      {0x0501, "OK", kTuiIdOk},  // index 5 of a two-button set: the first button
      {0x0F04, "Yes", kTuiIdYes},       {0x0009, "OK", kTuiIdOk},  // no such set: OK alone
  };
  for (const Case& c : cases) {
    TuiHarness h;
    ExpectFocusLabel(h, c.focused);
    h.Key(kKeyEnter);
    EXPECT_EQ(TuiMessageBox(h.screen(), nullptr, "Question?", "Ask", c.type, 0xB0, 0, 0), c.result)
        << "type " << std::hex << c.type;
  }
}

TEST(MessageBox, TabAndArrowsWalkTheButtonsAndTheResultFollows) {
  TuiHarness h;
  h.Key(kKeyTab);
  ExpectFocusLabel(h, "No");
  h.Key(kKeyTab);
  ExpectFocusLabel(h, "Cancel");
  h.Key(kKeyTab);
  ExpectFocusLabel(h, "Yes");  // wraps
  h.Key(kKeyLeft);
  ExpectFocusLabel(h, "Cancel");
  // The Left before this went from Yes round to Cancel. The first Right now wraps back to Yes and
  // the second reaches No.
  h.Key(kKeyRight);
  h.Key(kKeyRight);
  ExpectFocusLabel(h, "No");
  // Shift+Tab goes forward on a screen opened without drop-char-on-close.
  h.Key(kKeyTab, kModShift);
  ExpectFocusLabel(h, "Cancel");
  h.Key(kKeySpace);
  EXPECT_EQ(TuiMessageBox(h.screen(), nullptr, "Save?", "Ask", kTuiMbYesNoCancel, 0xB0, 0, 0),
            kTuiIdCancel);
}

TEST(MessageBox, ShiftTabGoesBackOnADropCharScreen) {
  // The argument opens the screen with drop-char-on-close, which turns Shift+Tab round: from Yes
  // it wraps back to Cancel, then goes on to No.
  TuiHarness h(1);
  h.Key(kKeyTab, kModShift);
  ExpectFocusLabel(h, "Cancel");
  h.Key(kKeyTab, kModShift);
  ExpectFocusLabel(h, "No");
  h.Key(kKeyEnter);
  EXPECT_EQ(TuiMessageBox(h.screen(), nullptr, "Save?", "Ask", kTuiMbYesNoCancel, 0xB0, 0, 0),
            kTuiIdNo);
  // The Enter's character was dropped when the box closed.
  EXPECT_FALSE(h.context()->char_pending);
}

TEST(MessageBox, LongTextGivesAFiftyColumnBoxWrappedAtBlanks) {
  TuiHarness h;
  std::string text;
  while (text.size() < 200) text += "Lorem ipsum dolor sit amet, consectetur adipiscing. ";
  // The phrase is 52 characters long, so the loop stops at four copies, 208 characters. The cut to
  // exactly 200 leaves "adip" as the last word.
  text.resize(200);
  h.Then([](TuiHarness& h) {
    TuiWindow* box = h.Dialog();
    EXPECT_EQ(box->rect.right - box->rect.left, 50);
    // Centred on 80 columns: (80 - 50) / 2 = 15.
    EXPECT_EQ(box->rect.left, 15);
    h.CheckScreen("msgbox_long.txt", BoxArea(h));
  });
  h.Key(kKeyEnter);
  EXPECT_EQ(TuiMessageBox(h.screen(), nullptr, text.c_str(), "A long story", kTuiMbOk, 0x47, 0, 0),
            kTuiIdOk);
}

// Shared by the window procedure and the test body, so a test has to clear it before it opens its
// window.
std::vector<uint16_t> g_behind;
int32_t BehindProc(TuiWindow* window, TuiMessage* m) {
  // The test relies on the mouse message numbers being contiguous from the move to the right
  // double click, both ends included.
  if (m->message >= kTuiMsgMouseMove && m->message <= kTuiMsgRightDouble) {
    g_behind.push_back(m->message);
  }
  return TuiDefWindowProc(window, m);
}

TEST(MessageBox, MouseChoosesAButtonAndTheWindowBehindGetsNoClicks) {
  TuiHarness h;
  g_behind.clear();
  TuiWindow* back = nullptr;
  // This window covers the full 80 by 25 screen, so a click that got past the box would have to
  // land on it and be recorded.
  ASSERT_EQ(TuiCreateWindow(h.screen(), "", kTuiWsVisible, 0x8F, 0, 0, 80, 25, nullptr, BehindProc,
                            nullptr, 0, kTuiNoId, &back),
            STATUS_SUCCESS);
  TuiSetFocus(h.screen(), back);
  h.Click(2, 2);  // behind the box: ignored while the box is modal
  h.Then([](TuiHarness&) { EXPECT_TRUE(g_behind.empty()); });
  // Longer than the 500 ms double-click time, so the press on Retry starts a new click.
  h.Wait(600);
  h.Then([](TuiHarness& h) {
    // The second button, "Retry".
    TuiWindow* retry = TuiGetDlgItem(h.Dialog(), kTuiIdRetry);
    ASSERT_NE(retry, nullptr);
    // The button's rectangle is in screen cells and exists only once the box is open, which is why
    // the position is worked out inside the step.
    h.m().mouse().InjectCell(retry->rect.left + 3, retry->rect.top);
    h.m().mouse().InjectButtons(1);
    h.m().mouse().InjectButtons(0);
  });
  EXPECT_EQ(TuiMessageBox(h.screen(), back, "Disk not ready.", "Drive A", kTuiMbAbortRetryIgnore,
                          0x47, 0, 0),
            kTuiIdRetry);
  EXPECT_EQ(TuiGetFocus(h.screen()), back);  // the focus comes back
  // A double click on the close box gives 2.
  h.Then([](TuiHarness& h) {
    TuiWindow* box = h.Dialog();
    // Both presses hit the same cell with no wait between them, so the second one counts as a
    // double click.
    for (int i = 0; i < 2; ++i) {
      h.m().mouse().InjectCell(box->rect.left + 1, box->rect.top);
      h.m().mouse().InjectButtons(1);
      h.m().mouse().InjectButtons(0);
    }
  });
  EXPECT_EQ(TuiMessageBox(h.screen(), back, "Close me.", "Box", kTuiMbOk, 0xB0, 0, 0),
            kTuiIdCancel);
  // The list was cleared only at the start, so this covers both boxes and the time between them.
  EXPECT_TRUE(g_behind.empty());
  TuiDestroyWindow(back);
}

}  // namespace
