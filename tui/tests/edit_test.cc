// Edit fields: overtype and insert, limits, digits, capitals, passwords, read-only fields,
// cursor keys, deletion and sideways scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "harness.h"
#include "machine/keyboard.h"
#include "machine/video.h"

namespace {

using machine::kKeyBackspace;
using machine::kKeyDelete;
using machine::kKeyEnd;
using machine::kKeyHome;
using machine::kKeyInsert;
using machine::kKeyLeft;
using machine::kKeyRight;
using machine::kKeyTab;
using machine::kModShift;

enum : uint16_t { kPlain = 10, kScroll = 11, kDigits = 12, kSecret = 13, kCaps = 14, kFixed = 15 };

constexpr uint16_t kTab = kTuiItemTabStop;

// Tab moves through the fields in this order, which the tests rely on: from kScroll it reaches
// kDigits, and from kSecret first kCaps and then kFixed.
const TuiDialogItem kFields[] = {
    {kPlain, 2, 2, 13, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
    {kScroll, 2, 4, 20, 1, kTuiWsEdit | kTuiWsHScroll, kTab, {0, 0}, 0, ""},
    {kDigits, 2, 6, 10, 1, kTuiWsEdit, kTab | kTuiItemNumeric, {0, 0}, 0, ""},
    {kSecret, 2, 8, 12, 1, kTuiWsEdit, kTab | kTuiItemPassword, {0, 0}, 0, ""},
    {kCaps, 2, 10, 12, 1, kTuiWsEdit, kTab | kTuiItemCapitals, {0, 0}, 0, ""},
    {kFixed, 2, 12, 12, 1, kTuiWsEdit, kTab | kTuiItemReadOnly, {0, 0}, 0, "fixed"},
    {kTuiIdOk, 20, 12, 8, 1, kTuiWsButton, kTab, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
// The dialog sits at (10, 3): field rows are 5, 7, 9, 11, 13 and 15, from column 12.

std::vector<uint16_t> g_codes;  // notification codes from the fields
// Set by Run and read when the dialog starts, so a test can begin in another field without
// scripting Tab keys.
uint16_t g_start_field = kPlain;

// Puts the focus on the chosen field, collects notifications and ends the dialog on OK or Cancel.
int32_t FieldsProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    TuiWindow* start = TuiGetDlgItem(dialog, g_start_field);
    TuiSetFocus(dialog->screen, start);
    // Zero leaves the focus where it was just put; with 1 it would go to the first tab stop.
    return 0;
  }
  if (m->message != kTuiMsgCommand) return 0;
  // A nonzero word1 marks a notification from a field, zero a real command. Without this test a
  // notification could be taken for a button press.
  if (m->word1 != 0) {
    g_codes.push_back(m->word1);
    return 0;
  }
  if (m->word == kTuiIdOk || m->word == kTuiIdCancel) TuiEndDialog(dialog, m->word);
  return 0;
}

class Edits : public ::testing::Test {
 protected:
  Edits() {
    g_codes.clear();
    g_start_field = kPlain;
  }
  // Queues the closing Esc itself, so a test calls this last, after all its other steps. The field
  // named by start has the focus when the first step runs.
  void Run(uint16_t start = kPlain) {
    g_start_field = start;
    h_.Key(machine::kKeyEsc);
    EXPECT_EQ(TuiDialogBox(h_.screen(), nullptr, "Fields", 0, 0xF0, 10, 3, 40, 15, FieldsProc,
                           kFields, nullptr),
              kTuiIdCancel);
  }
  // Gives the text as the library returns it, trimmed of blanks, whereas Expect reads the stored
  // characters directly.
  static std::string Text(TuiHarness& h, uint16_t id) {
    char text[80];
    EXPECT_EQ(TuiEditGetText(h.Control(id), text, sizeof text), STATUS_SUCCESS);
    return text;
  }
  // A script step that checks a field's text (as stored, untrimmed) and caret.
  void Expect(uint16_t id, const std::string& text, int caret = -1) {
    // Everything is captured by value because the step runs long after the call. A caret of -1
    // leaves the caret unchecked.
    h_.Then([id, text, caret](TuiHarness& h) {
      auto* s = static_cast<TuiEditState*>(h.Control(id)->control_data);
      EXPECT_EQ(std::string(s->buffer, s->length), text) << "field " << id;
      if (caret >= 0) {
        EXPECT_EQ(s->caret, caret) << "field " << id;
      }
    });
  }
  // Each key press is a step of its own, so the field has handled one before the next arrives.
  void Keys(uint16_t key, int times, uint8_t modifiers = 0) {
    for (int i = 0; i < times; ++i) h_.Key(key, modifiers);
  }
  TuiHarness h_;
};

// X and Y replace a and b. After Insert, "12" goes in at position 2 and pushes "cdef" along. Tab
// and Shift+Tab leave the field and return to it, which turns insert off, so Q replaces X and the
// length stays at eight.
TEST_F(Edits, OvertypeByDefaultInsertAfterInsertAndOvertypeAgainAfterAFocusChange) {
  h_.Type("abcdef");
  h_.Key(kKeyHome);
  h_.Type("XY");
  Expect(kPlain, "XYcdef", 2);
  h_.Key(kKeyInsert);
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(h.screen()->insert_flag, 1);
    EXPECT_EQ(h.screen()->cursor_start, h.screen()->normal_cursor_start / 2);  // insert shape
  });
  h_.Type("12");
  Expect(kPlain, "XY12cdef", 4);
  h_.Key(kKeyTab);
  h_.Key(kKeyTab, kModShift);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.screen()->insert_flag, 0); });
  h_.Key(kKeyHome);
  h_.Type("Q");
  Expect(kPlain, "QY12cdef", 1);
  Run();
}

// Fourteen characters are typed and eleven fit, so the last three are dropped. Insert mode cannot
// push text out either: Z is ignored and the caret stays at 0. Unlike a limit set by the program,
// this makes no sound.
TEST_F(Edits, ANarrowFieldWithoutScrollingTakesWhatItShows) {
  h_.Type("abcdefghijklmn");
  Expect(kPlain, "abcdefghijk", 11);  // 13 wide less the brackets; the rest silently ignored
  h_.Key(kKeyHome);
  h_.Key(kKeyInsert);
  h_.Type("Z");
  Expect(kPlain, "abcdefghijk", 0);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 0u); });
  Run();
}

TEST_F(Edits, LimitAndDigitsRefuseWithTheBeep) {
  // Done in a step because the control exists just while the dialog runs.
  h_.Then([](TuiHarness& h) { TuiEditSetLimit(h.Control(kScroll), 5); });
  h_.Type("abcdefg");
  Expect(kScroll, "abcde", 5);
  h_.Then([](TuiHarness& h) {
    // The f and the g go past the limit of five, one beep each. The ASSERT also keeps the next
    // line from indexing an empty list.
    ASSERT_EQ(h.beeps(), 2u);
    const machine::Video::Tone& tone = h.m().video().tones()[0];
    EXPECT_EQ(tone.frequency_hz, 460u);
    // The wait runs on the clock's ticks: 150 ms, rounded up to the next tick.
    EXPECT_GE(tone.duration_us, 150000u);
    // A clock tick lasts just under 55 ms, so rounding up adds less than that to the 150 ms.
    EXPECT_LT(tone.duration_us, 150000u + 55000u);
    h.ClearBeeps();
  });
  // Inside the text a character still types over at the limit.
  h_.Key(kKeyHome);
  h_.Type("X");
  Expect(kScroll, "Xbcde", 1);
  h_.Key(kKeyTab);
  h_.Type("12a3");
  Expect(kDigits, "123", 3);
  // The beeps were cleared above, so this one belongs to the a among the digits; the X typed at
  // the limit made none.
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 1u); });
  Run(kScroll);
}

// "hello world" fills the field's eleven cells. After five Rights the caret stands before the
// blank: Delete removes the blank and Backspace the o, and at the end another Backspace removes
// the d.
TEST_F(Edits, CursorKeysDeletionAndClearing) {
  h_.Type("hello world");
  h_.Key(kKeyHome);
  Keys(kKeyRight, 5);
  h_.Key(kKeyDelete);
  Expect(kPlain, "helloworld", 5);
  h_.Key(kKeyBackspace);
  Expect(kPlain, "hellworld", 4);
  h_.Key(kKeyEnd);
  h_.Key(kKeyBackspace);
  Expect(kPlain, "hellworl", 8);
  Keys(kKeyRight, 3);  // not past the end
  Expect(kPlain, "hellworl", 8);
  Keys(kKeyLeft, 10);  // not before the start
  Expect(kPlain, "hellworl", 0);
  // With the caret at 0 there is nothing to its left, so text and caret stay as they are.
  h_.Key(kKeyBackspace);
  Expect(kPlain, "hellworl", 0);
  h_.Key(0x2E, machine::kModCtrl);  // Ctrl+C clears the field
  Expect(kPlain, "", 0);
  Run();
}

TEST_F(Edits, LongTextScrollsSideways) {
  // The 20 cells of the field in row 7; two are brackets, which leaves 18 for the text.
  TuiRect field{12, 7, 32, 8};
  h_.Type("The quick brown fox jumps");
  // Past the right edge the view moves on by half the visible width (18 / 2).
  h_.ExpectScreen("edit_scrolled_end.txt", field);
  // The text has 25 characters, so nine Lefts bring the caret from 25 to 16. The eight that follow
  // take it to 8, one column left of the view, which began at 9 after its single move.
  Keys(kKeyLeft, 9);
  Expect(kScroll, "The quick brown fox jumps", 16);
  // Left past the first visible character the view goes back by a quarter (4).
  Keys(kKeyLeft, 8);
  h_.ExpectScreen("edit_scrolled_back.txt", field);
  h_.Key(kKeyHome);
  h_.Then([](TuiHarness& h) {
    auto* s = static_cast<TuiEditState*>(h.Control(kScroll)->control_data);
    EXPECT_EQ(s->scroll_column, 0);
  });
  Run(kScroll);
}

TEST_F(Edits, PasswordCapitalsAndReadOnlyFields) {
  h_.Type("secret");
  h_.Key(kKeyTab);
  h_.Type("  ab  ");
  h_.Then([](TuiHarness& h) {
    // Reading the text comes first on purpose: it trims the stored text itself, so Expect then
    // finds "AB" without the typed blanks.
    EXPECT_EQ(Text(h, kCaps), "AB");
    // Three for two characters, so the count is one more than the text that was read.
    EXPECT_EQ(TuiEditGetTextLength(h.Control(kCaps)), 3);
  });
  Expect(kCaps, "AB");
  h_.Key(kKeyTab);
  h_.Type("x");  // read-only: refused
  h_.Key(kKeyDelete);
  h_.Key(kKeyTab);  // Tab itself is no refusal
  // One beep for the x and one for Delete.
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 2u); });
  Expect(kFixed, "fixed");
  // Rows 11, 13 and 15 hold the password, capitals and read-only fields, all in one picture.
  h_.ExpectScreen("edit_kinds.txt", TuiRect{12, 11, 26, 16});
  Run(kSecret);
}

TEST_F(Edits, GetTextTrimsTheStoredTextAndSetTextAlwaysNotifies) {
  h_.Type("  ab  ");
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(Text(h, kPlain), "ab");
    // Room for one character and the terminating zero.
    char small[2];
    EXPECT_EQ(TuiEditGetText(h.Control(kPlain), small, sizeof small), STATUS_SUCCESS);
    EXPECT_STREQ(small, "a");
    // A size of zero is accepted and still reports success.
    EXPECT_EQ(TuiEditGetText(h.Control(kPlain), small, 0), STATUS_SUCCESS);
    // Drops the codes gathered so far, so the comparison below sees those of the two calls that
    // follow.
    g_codes.clear();
    EXPECT_EQ(TuiEditSetText(h.Control(kPlain), "same"), STATUS_SUCCESS);
    // The text is unchanged, yet a notification is sent. Both codes are in the list within the
    // same step, so each is delivered before its call returns.
    EXPECT_EQ(TuiEditSetText(h.Control(kPlain), "same"), STATUS_SUCCESS);
    EXPECT_EQ(g_codes, (std::vector<uint16_t>{kTuiNotifyEditChanged, kTuiNotifyEditChanged}));
    // Capitals apply to text set by the program as well as to typed text. The ten characters just
    // fit between the brackets of this 12-cell field.
    EXPECT_EQ(TuiEditSetText(h.Control(kCaps), "mixed Case"), STATUS_SUCCESS);
  });
  Expect(kPlain, "same", 0);
  Expect(kCaps, "MIXED CASE", 0);
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.Row(5, 12, 40), "[same       ]"); });
  Run();
}

// Column 16 is three cells after column 13, hence caret 3. Column 23 would be position 10, but
// there are just eight characters, so the caret stops at 8.
TEST_F(Edits, AClickPutsTheCaretUnderThePointer) {
  h_.Type("abcdefgh");
  h_.Click(16, 5);  // the field's text starts at column 13
  Expect(kPlain, "abcdefgh", 3);
  h_.Wait(600);
  h_.Click(23, 5);  // beyond the text: at its end
  Expect(kPlain, "abcdefgh", 8);
  Run();
}

// An eleventh character needs a larger buffer. With the heap used up it must be refused with a
// beep, leaving text and caret alone. Once the heap is free again the same key works, so the
// failed attempt did the field no harm.
TEST_F(Edits, AFailedGrowKeepsTheTextAndRefusesTheCharacter) {
  std::vector<void*> taken;
  h_.Type("abcdefghij");  // fills the first 10 bytes of the field's buffer
  h_.Then([&taken](TuiHarness& h) {
    // The heap is used up.
    const VntClib* clib = h.tables().clib;
    // Each size is taken until it fails and then a smaller one is tried, so the gaps left by the
    // large blocks are filled as well.
    for (uint16_t size : {60000, 8000, 1000, 100, 16, 4}) {
      for (void* p = clib->ClibMalloc(size); p != nullptr; p = clib->ClibMalloc(size)) {
        taken.push_back(p);
      }
    }
    h.ClearBeeps();
  });
  h_.Type("k");
  Expect(kScroll, "abcdefghij", 10);
  h_.Then([&taken](TuiHarness& h) {
    EXPECT_EQ(h.beeps(), 1u);
    // The blocks go back while the dialog is still open, so that the next key finds room to grow
    // the buffer.
    for (void* p : taken) h.tables().clib->ClibFree(p);
  });
  h_.Type("k");
  Expect(kScroll, "abcdefghijk", 11);
  Run(kScroll);
}

const TuiDialogItem kViewer[] = {
    {30, 2, 2, 20, 6, kTuiWsEdit, kTuiItemMultiLine | kTuiItemLineScroll | kTab, {0, 0}, 0, ""},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
const char kViewerText[] =
    "line one\nline two\nline three\nline four\nline five\nline six\nline seven";

// Fills the viewer before it is first used and returns 1, so the viewer, as the first tab stop,
// gets the focus and receives the scrolling keys.
int32_t ViewerProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    TuiSendMessage(TuiGetDlgItem(dialog, 30), kTuiMsgViewerSetText, 0, 0, 0,
                   const_cast<char*>(kViewerText));
    return 1;
  }
  if (m->message == kTuiMsgCommand && m->word == kTuiIdCancel) TuiEndDialog(dialog, m->word);
  return 0;
}

TEST_F(Edits, AMultiLineViewerShowsAndScrollsItsLines) {
  // The steps hold this lambda by reference. That works because they run inside the TuiDialogBox
  // call below, before the test function returns.
  auto viewer = [](TuiHarness& h) {
    return static_cast<TuiEditState*>(h.Control(30)->control_data);
  };
  // The viewer shows four lines (its top and bottom rows are not text rows).
  h_.Then([&viewer](TuiHarness& h) {
    // Seven lines, the longest being "line three" and "line seven" with ten characters. The field
    // starts at screen row 5, so its four text rows are 6 to 9.
    EXPECT_EQ(viewer(h)->line_count, 7);
    EXPECT_EQ(viewer(h)->longest_line, 10);
    EXPECT_EQ(h.Row(6, 13, 30), "line one");
    EXPECT_EQ(h.Row(9, 13, 30), "line four");
  });
  // Three Downs take the cursor to the fourth and last visible row, and the fourth scrolls by one
  // line.
  for (int i = 0; i < 4; ++i) h_.Key(machine::kKeyDown);  // the cursor row, then one line
  h_.Then([&viewer](TuiHarness& h) {
    EXPECT_EQ(viewer(h)->first_line, 1);
    EXPECT_EQ(h.Row(6, 13, 30), "line two");
  });
  h_.Key(machine::kKeyPageDown);
  h_.Then([&viewer](TuiHarness& h) {
    // Seven lines less the four visible ones give 3 as the highest first line, so the page stops
    // there.
    EXPECT_EQ(viewer(h)->first_line, 3);  // not past the last screenful
    EXPECT_EQ(h.Row(9, 13, 30), "line seven");
  });
  h_.Key(machine::kKeyHome, machine::kModCtrl);
  h_.Then([&viewer](TuiHarness& h) { EXPECT_EQ(viewer(h)->first_line, 0); });
  h_.Type("x");  // a viewer takes no typing
  h_.Then([](TuiHarness& h) { EXPECT_EQ(h.beeps(), 1u); });
  h_.Key(machine::kKeyEsc);
  EXPECT_EQ(TuiDialogBox(h_.screen(), nullptr, "View", 0, 0xF0, 10, 3, 30, 10, ViewerProc, kViewer,
                         nullptr),
            kTuiIdCancel);
}

}  // namespace
