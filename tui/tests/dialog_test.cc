// Dialogs from templates, and the small controls: buttons, check boxes, radio buttons, statics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "machine/keyboard.h"

namespace {

using machine::kKeyDown;
using machine::kKeyEnter;
using machine::kKeyEsc;
using machine::kKeyLeft;
using machine::kKeyRight;
using machine::kKeySpace;
using machine::kKeyTab;
using machine::kKeyUp;
using machine::kModShift;

// The styles and flags that the templates below repeat. A button built with kButton carries a
// shadow and is given two rows in these templates, while the unshadowed buttons further down take
// one.
constexpr uint16_t kStatic = kTuiWsStaticLeft;
constexpr uint16_t kTab = kTuiItemTabStop;
constexpr uint16_t kGroup = kTuiItemGroup;
constexpr uint16_t kButton = kTuiWsButton | kTuiWsShadow;

// The radio ids of one group run in template order because TuiCheckRadioButton is given the first
// and last id of a group and walks from one to the other.
enum : uint16_t {
  kName = 101,
  kLog = 102,
  kSlow = 111,
  kMedium = 112,
  kFast = 113,
  kOn = 121,
  kOff = 122
};

// Settings: a name, a check box, two radio groups (one in a group box) and three buttons.
const TuiDialogItem kSettings[] = {
    {kTuiNoId, 2, 2, 8, 1, kStatic, 0, {0, 0}, 0, "Name:"},
    {kName, 10, 2, 20, 1, kTuiWsEdit, kTab | kGroup, {0, 0}, 11, "Smith"},
    {kLog, 2, 4, 3, 1, kTuiWsCheckBox, kTab | kGroup, {0, 0}, 12, ""},
    {kTuiNoId, 6, 4, 20, 1, kStatic, 0, {0, 0}, 0, "Keep a log"},
    {kTuiNoId, 2, 6, 20, 5, kStatic, kTuiItemGroupBox, {0, 0}, 0, "Speed"},
    {kSlow, 4, 7, 3, 1, kTuiWsRadio, kGroup, {0, 0}, 0, ""},
    {kTuiNoId, 8, 7, 8, 1, kStatic, 0, {0, 0}, 0, "Slow"},
    {kMedium, 4, 8, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiNoId, 8, 8, 8, 1, kStatic, 0, {0, 0}, 0, "Medium"},
    {kFast, 4, 9, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiNoId, 8, 9, 8, 1, kStatic, 0, {0, 0}, 0, "Fast"},
    {kOn, 28, 7, 3, 1, kTuiWsRadio, kGroup, {0, 0}, 0, ""},
    {kTuiNoId, 32, 7, 6, 1, kStatic, 0, {0, 0}, 0, "On"},
    {kOff, 28, 8, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiNoId, 32, 8, 6, 1, kStatic, 0, {0, 0}, 0, "Off"},
    {kTuiIdOk, 6, 12, 10, 2, kButton, kTab | kGroup | kTuiItemDefault, {0, 0}, 0, "OK"},
    {kTuiIdCancel, 19, 12, 10, 2, kButton, kTab, {0, 0}, 0, "Cancel"},
    {kTuiIdHelp, 32, 12, 10, 2, kButton, kTab, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
// Right and bottom are exclusive. The dialog is 46 by 15 at (10, 3), so it ends at 56 and 18, and
// the shadow adds two columns and one row.
constexpr TuiRect kSettingsArea{10, 3, 58, 19};  // the dialog and its shadow

// One command message as the dialog procedure saw it. The defaulted comparison lets whole vectors
// of commands be checked with EXPECT_EQ.
struct Command {
  uint16_t id, code;
  friend bool operator==(const Command&, const Command&) = default;
};
// Dialog procedures are free functions, so they report to the tests through these globals. The
// fixture's constructor resets them, which keeps one test's results out of the next.
std::vector<Command> g_commands;
std::string g_name;
TuiHarness* g_harness = nullptr;

// The dialog that Help opens on top of the settings. OK is its sole tab stop and so has the focus
// from the start, which lets a single Enter end it.
const TuiDialogItem kInner[] = {
    {kTuiNoId, 2, 2, 20, 1, kStatic, 0, {0, 0}, 0, "Inner dialog"},
    {kTuiIdOk, 6, 4, 10, 2, kButton, kTab | kTuiItemDefault, {0, 0}, 0, "OK"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};
uint16_t g_inner_result = 0;

// Ends the dialog on OK and Cancel; the first tab stop gets the focus at the start.
int32_t EndOnButtons(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) return 1;
  if (m->message == kTuiMsgCommand && m->word1 == 0 &&
      (m->word == kTuiIdOk || m->word == kTuiIdCancel)) {
    // The value given here becomes the return value of the TuiDialogBox call that runs this
    // dialog.
    TuiEndDialog(dialog, m->word);
  }
  return 0;
}

// Records the commands it gets, then acts on the three buttons. Check box and radio commands are
// recorded too but change nothing else, so g_commands shows the exact order in which the controls
// reported.
int32_t SettingsProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) {
    // Medium is the middle button of its group and Off the last of its own, so a Tab that stopped
    // at a group's first button instead of its checked one would be noticed.
    TuiCheckRadioButton(dialog, kSlow, kFast, kMedium);
    TuiCheckRadioButton(dialog, kOn, kOff, kOff);
    return 1;
  }
  if (m->message != kTuiMsgCommand) return 0;
  if (m->word1 != 0) return 0;  // the edit's focus notifications
  g_commands.push_back({m->word, m->word1});
  switch (m->word) {
    case kTuiIdOk: {
      // Large enough for the whole field: a 20-cell edit loses two cells to its brackets and,
      // without sideways scrolling, takes 18 characters. The text is read here because the
      // controls are gone once Run returns.
      char name[40];
      TuiGetDlgItemText(dialog, kName, name, sizeof name);
      g_name = name;
      TuiEndDialog(dialog, kTuiIdOk);
      return 1;
    }
    case kTuiIdCancel:
      TuiEndDialog(dialog, kTuiIdCancel);
      return 1;
    case kTuiIdHelp:
      if (m->word1 == 0) {
        // This runs a second modal loop inside the handling of the outer dialog's command and
        // returns when the inner dialog ends. The idle routine goes on taking script steps
        // meanwhile, so one script drives both dialogs.
        g_inner_result = TuiDialogBox(dialog->screen, dialog, "More", kTuiWsShadow, 0xB0, 20, 8, 30,
                                      8, EndOnButtons, kInner, nullptr);
      }
      return 1;
    default:
      return 0;
  }
}

// Each test first queues script steps on h_ and then calls Run, whose modal loop plays them from
// its idle routine. Checks that need a live dialog go into steps; checks after Run see the state
// once it has closed.
class Dialogs : public ::testing::Test {
 protected:
  Dialogs() {
    g_commands.clear();
    g_name.clear();
    g_inner_result = 0;
    g_harness = &h_;
  }
  // Blocks until the dialog ends, so the script has to be complete, including the input that ends
  // the dialog, before this call. A control at (x, y) in a template appears at screen cell (10 +
  // x, 3 + y).
  uint16_t Run(TuiDlgProc proc = SettingsProc, const TuiDialogItem* items = kSettings) {
    return TuiDialogBox(h_.screen(), nullptr, "Settings", kTuiWsShadow, 0xF0, 10, 3, 46, 15, proc,
                        items, nullptr);
  }
  // A script step that checks which control has the focus.
  void ExpectFocus(uint16_t id) {
    // The id is captured by value since the step runs later, inside Run. A failed ASSERT leaves
    // just this step, and the script goes on.
    h_.Then([id](TuiHarness& h) {
      TuiWindow* focus = TuiGetFocus(h.screen());
      ASSERT_NE(focus, nullptr);
      EXPECT_EQ(focus->control_id, id);
    });
  }
  uint16_t Checked(uint16_t id) {
    TuiWindow* c = h_.Control(id);
    // A missing control gives 0xFFFF, which matches neither of the expected states 0 and 1, so the
    // comparison fails instead of reading through a null pointer.
    return c != nullptr ? TuiGetCheck(c) : 0xFFFF;
  }
  TuiHarness h_;
};

// Covers one plain run from opening to closing: the first picture, the focus on the first tab
// stop, Enter, and the cleanup.
TEST_F(Dialogs, RunsModallyCallingTheIdleRoutineAndEndsWithEnter) {
  h_.ExpectScreen("dialog_initial.txt", kSettingsArea);
  ExpectFocus(kName);
  h_.Key(kKeyEnter);  // on an edit: command 1
  EXPECT_EQ(Run(), kTuiIdOk);
  // The script has three steps and the harness waits for three quiet idle passes before each, so
  // at least nine calls are made.
  EXPECT_GT(h_.idle_calls(), 3);
  EXPECT_EQ(g_name, "Smith");
  EXPECT_EQ(g_commands.back(), (Command{kTuiIdOk, 0}));
  // The dialog is gone and what it covered is back.
  EXPECT_EQ(h_.Row(3), "");
  EXPECT_EQ(h_.screen()->focus_window, nullptr);
}

// Walks the whole settings dialog by keyboard. The radio buttons carry no tab stop flag, yet Tab
// stops once in each group, at the checked button. The focus starts on the name, so the first Tab
// lands on the check box.
TEST_F(Dialogs, TabAndShiftTabFollowTheTabStopsAndRadioGroups) {
  struct Step {
    uint16_t key;
    uint8_t modifiers;
    uint16_t focus;
  } steps[] = {
      {kKeyTab, 0, kLog},
      {kKeyTab, 0, kMedium},  // the checked button of the group
      {kKeyTab, 0, kOff},
      {kKeyTab, 0, kTuiIdOk},
      {kKeyTab, 0, kTuiIdCancel},
      {kKeyTab, 0, kTuiIdHelp},
      {kKeyTab, 0, kName},  // round again
      {kKeyTab, kModShift, kTuiIdHelp},
      {kKeyTab, kModShift, kTuiIdCancel},
      {kKeyTab, kModShift, kTuiIdOk},
      {kKeyTab, kModShift, kOff},
      {kKeyTab, kModShift, kMedium},
  };
  // Each key is followed by its own check, so a failure shows at the step that went wrong. The
  // last Shift+Tab leaves the focus on Medium, where the arrow keys below begin.
  for (const Step& s : steps) {
    h_.Key(s.key, s.modifiers);
    ExpectFocus(s.focus);
  }
  // Arrows walk the group and check the button they land on; the other group stays as it is.
  h_.Key(kKeyDown);
  ExpectFocus(kFast);
  h_.Key(kKeyDown);
  ExpectFocus(kSlow);  // the walk wraps inside the group
  h_.Key(kKeyUp);
  ExpectFocus(kFast);
  // Down, Down, Up from Medium visits Fast, Slow and Fast again. Just the last one stays checked,
  // and On and Off keep the state set at the start.
  h_.Then([this](TuiHarness&) {
    EXPECT_EQ(Checked(kSlow), 0);
    EXPECT_EQ(Checked(kMedium), 0);
    EXPECT_EQ(Checked(kFast), 1);
    EXPECT_EQ(Checked(kOn), 0);
    EXPECT_EQ(Checked(kOff), 1);
  });
  // Space on the check box toggles it and sends its command.
  h_.Key(kKeyTab, kModShift);
  ExpectFocus(kLog);
  h_.Key(kKeySpace);
  h_.Then([this](TuiHarness&) { EXPECT_EQ(Checked(kLog), 1); });
  // Right and Left among the buttons.
  h_.Key(kKeyTab, kModShift);
  // The first Shift+Tab goes from the check box to the name, the second wraps round to Help, the
  // last tab stop.
  h_.Key(kKeyTab, kModShift);
  ExpectFocus(kTuiIdHelp);
  h_.Key(kKeyLeft);
  ExpectFocus(kTuiIdCancel);
  h_.ExpectScreen("dialog_cancel_focused.txt", kSettingsArea);
  // Right goes to Help and Left returns to Cancel. Neither sends a command, as the list below
  // shows.
  h_.Key(kKeyRight);
  h_.Key(kKeyLeft);
  // Cancel has the focus here, so its id is sent although OK is the default button.
  h_.Key(kKeyEnter);  // on a push button: its own id
  EXPECT_EQ(Run(), kTuiIdCancel);
  // The three arrow keys give the first three entries, Space the fourth and Enter the last.
  // Reaching a radio button by Tab, or checking one from the program at the start, adds no entry.
  std::vector<Command> want = {{kFast, 0}, {kSlow, 0}, {kFast, 0}, {kLog, 0}, {kTuiIdCancel, 0}};
  EXPECT_EQ(g_commands, want);
}

// Disabled controls among the tab stops, in a radio group and among the buttons.
const TuiDialogItem kWithDisabled[] = {
    {kName, 10, 2, 20, 1, kTuiWsEdit, kTab | kGroup, {0, 0}, 11, "Smith"},
    {kLog, 2, 4, 3, 1, kTuiWsCheckBox, kTab | kGroup | kTuiItemDisabled, {0, 0}, 12, ""},
    {kSlow, 4, 7, 3, 1, kTuiWsRadio, kGroup, {0, 0}, 0, ""},
    {kMedium, 4, 8, 3, 1, kTuiWsRadio, kTuiItemDisabled, {0, 0}, 0, ""},
    {kFast, 4, 9, 3, 1, kTuiWsRadio, 0, {0, 0}, 0, ""},
    {kTuiIdOk, 6, 12, 10, 2, kButton, kTab | kGroup | kTuiItemDefault, {0, 0}, 0, "OK"},
    {kTuiIdCancel, 19, 12, 10, 2, kButton, kTab | kTuiItemDisabled, {0, 0}, 0, "Cancel"},
    {kTuiIdHelp, 32, 12, 10, 2, kButton, kTab, {0, 0}, 0, "Help"},
    {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
};

// Slow is checked at the start because Medium is disabled in this template. EndOnButtons then
// answers the same message with 1, so the first tab stop gets the focus.
int32_t WithDisabledProc(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) TuiCheckRadioButton(dialog, kSlow, kFast, kSlow);
  return EndOnButtons(dialog, m);
}

// The check box, Medium and Cancel are disabled, so each kind of walk has something to pass over.
// From Slow, Down goes to Fast, Down again wraps to Slow, and Up goes back to Fast.
TEST_F(Dialogs, TabAndArrowsSkipDisabledControls) {
  struct Step {
    uint16_t key;
    uint8_t modifiers;
    uint16_t focus;
  } steps[] = {
      {kKeyTab, 0, kSlow},  // past the disabled check box
      {kKeyTab, 0, kTuiIdOk},
      {kKeyTab, 0, kTuiIdHelp},  // past the disabled Cancel
      {kKeyTab, 0, kName},
      {kKeyTab, kModShift, kTuiIdHelp},
      {kKeyTab, kModShift, kTuiIdOk},
      {kKeyRight, 0, kTuiIdHelp},  // the walk inside the group passes Cancel both ways
      {kKeyLeft, 0, kTuiIdOk},
      {kKeyTab, kModShift, kSlow},
      {kKeyDown, 0, kFast},  // past the disabled radio button
      {kKeyDown, 0, kSlow},
      {kKeyUp, 0, kFast},
      {kKeyTab, kModShift, kName},
  };
  for (const Step& s : steps) {
    h_.Key(s.key, s.modifiers);
    ExpectFocus(s.focus);
  }
  // The last arrow key landed on Fast, so it is checked; Medium was passed three times without
  // being checked.
  h_.Then([this](TuiHarness&) {
    EXPECT_EQ(Checked(kMedium), 0);
    EXPECT_EQ(Checked(kFast), 1);
  });
  // Esc still sends the Cancel command although the button with that id is disabled.
  h_.Key(kKeyEsc);
  EXPECT_EQ(Run(WithDisabledProc, kWithDisabled), kTuiIdCancel);
}

// The template holds a single edit, so the command cannot come from a button. The list must
// contain exactly one entry.
TEST_F(Dialogs, EscGivesCancelEvenWithoutACancelButton) {
  const TuiDialogItem items[] = {
      {kName, 2, 2, 20, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
      {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
  };
  h_.Key(kKeyEsc);
  // SettingsProc also tries to check radio buttons that this template lacks. Those calls return an
  // error status, which it ignores, and the dialog runs on.
  EXPECT_EQ(Run(SettingsProc, items), kTuiIdCancel);
  EXPECT_EQ(g_commands, (std::vector<Command>{{kTuiIdCancel, 0}}));
}

// The coordinates are screen cells worked out from the template. The check box at (2, 4) covers
// columns 12 to 14 of row 7, Fast at (4, 9) covers 14 to 16 of row 12, and the edit covers 20 to
// 39 of row 5.
TEST_F(Dialogs, MouseMovesTheFocusTogglesOnPressAndCommandsOnRelease) {
  // Press on the check box: toggled at once, the command follows the release.
  h_.Press(13, 7);
  h_.Then([this](TuiHarness&) {
    EXPECT_EQ(Checked(kLog), 1);
    EXPECT_TRUE(g_commands.empty());
    EXPECT_EQ(TuiGetFocus(h_.screen())->control_id, kLog);
  });
  h_.Release(13, 7);
  h_.Then([](TuiHarness&) { EXPECT_EQ(g_commands, (std::vector<Command>{{kLog, 0}})); });
  // A radio button is checked on the press, its group cleared.
  h_.Wait(600);
  h_.Click(15, 12);
  // Medium loses its mark to Fast, while Off, in the other group, keeps its own.
  h_.Then([this](TuiHarness&) {
    EXPECT_EQ(Checked(kFast), 1);
    EXPECT_EQ(Checked(kMedium), 0);
    EXPECT_EQ(Checked(kOff), 1);
  });
  // A click on the edit gives it the focus; one on Cancel ends the dialog.
  h_.Wait(600);
  h_.Click(25, 5);
  ExpectFocus(kName);
  h_.Wait(600);
  h_.ClickControl(kTuiIdCancel);
  EXPECT_EQ(Run(), kTuiIdCancel);
}

// The result 42 is no button's id, so seeing it returned shows that it came from here.
int32_t EndAtInit(TuiWindow* dialog, TuiMessage* m) {
  if (m->message == kTuiMsgInitDialog) TuiEndDialog(dialog, 42);
  return 0;
}

// No steps are queued: without a modal loop no idle call would run them, and the harness reports
// steps left over. Zero idle calls and an unchanged screen show that the loop was not entered.
TEST_F(Dialogs, EndedDuringInitIsNeverShownAndDoesNotLoop) {
  std::string before = h_.Dump();
  EXPECT_EQ(Run(EndAtInit), 42);
  EXPECT_EQ(h_.idle_calls(), 0);
  EXPECT_EQ(h_.Dump(), before);
}

// The edit is valid and comes before the item with style 0, so creation fails halfway. Afterwards
// no window may remain, not even the dialog that had already been started.
TEST_F(Dialogs, ItemOfNoKnownKindGivesZeroAndShowsNothing) {
  const TuiDialogItem items[] = {
      {kName, 2, 2, 20, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
      {7, 2, 4, 20, 1, 0, 0, {0, 0}, 0, "what"},
      {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
  };
  std::string before = h_.Dump();
  EXPECT_EQ(Run(SettingsProc, items), 0);
  EXPECT_EQ(h_.idle_calls(), 0);
  EXPECT_EQ(h_.Dump(), before);
  EXPECT_EQ(h_.screen()->top_window, nullptr);
}

// The step destroys the dialog from inside its own modal loop. The call answers with
// TUI_ERR_KEEP_WINDOW, yet the loop ends by itself: no key is scripted, and Run still returns
// Cancel with the screen restored.
TEST_F(Dialogs, DestroyedWhileRunningEndsWithCancel) {
  h_.Then([](TuiHarness& h) { EXPECT_EQ(TuiDestroyWindow(h.Dialog()), TUI_ERR_KEEP_WINDOW); });
  EXPECT_EQ(Run(), kTuiIdCancel);
  EXPECT_EQ(h_.screen()->top_window, nullptr);
  EXPECT_EQ(h_.Row(3), "");
}

// Shift+Tab from the name wraps to Help, and Enter there sends Help's id. The steps after that are
// played by the inner loop until its OK ends it, and by the outer loop from then on.
TEST_F(Dialogs, NestedDialogRunsInsideAndTheFocusComesBack) {
  h_.Key(kKeyTab, kModShift);
  ExpectFocus(kTuiIdHelp);
  h_.Key(kKeyEnter);  // opens the inner dialog from the dialog procedure
  // The inner dialog with its shadow covers columns 20 to 51 and rows 8 to 16, so the outer
  // dialog's area contains it whole.
  h_.ExpectScreen("dialog_nested.txt", TuiRect{10, 3, 58, 19});
  h_.Key(kKeyEnter);  // ends the inner one: its OK has the focus
  ExpectFocus(kTuiIdHelp);
  h_.Then([](TuiHarness&) { EXPECT_EQ(g_inner_result, 1); });
  // With the inner dialog gone, this Esc reaches the outer one.
  h_.Key(kKeyEsc);
  EXPECT_EQ(Run(), kTuiIdCancel);
}

// Checks that the access calls look at the kind of a control as well as its id: the wrong kind
// gives the same TUI_ERR_NO_CONTROL as an id that does not exist. The checks form one step because
// the controls live just as long as the dialog.
TEST_F(Dialogs, ItemAccessByIdAndKind) {
  const TuiDialogItem items[] = {
      {1, 2, 2, 20, 1, kStatic, 0, {0, 0}, 0, "label"},
      {2, 2, 3, 20, 1, kTuiWsEdit, kTab, {0, 0}, 0, "  text  "},
      {3, 2, 4, 20, 1, kTuiWsEdit, kTab | kTuiItemNumeric, {0, 0}, 0, "12345678901234"},
      {4, 2, 5, 3, 1, kTuiWsCheckBox, kTab, {0, 0}, 0, ""},
      {5, 2, 6, 10, 1, kTuiWsButton, kTab, {0, 0}, 0, "Push"},
      {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
  };
  h_.Then([](TuiHarness& h) {
    TuiWindow* d = h.Dialog();
    char text[16];
    EXPECT_EQ(TuiGetDlgItemText(d, 1, text, sizeof text), STATUS_SUCCESS);
    EXPECT_STREQ(text, "label");
    EXPECT_EQ(TuiGetDlgItemText(d, 2, text, sizeof text), STATUS_SUCCESS);
    EXPECT_STREQ(text, "text");
    // The size counts the terminating zero, so four bytes hold "lab".
    EXPECT_EQ(TuiGetDlgItemText(d, 1, text, 4), STATUS_SUCCESS);
    EXPECT_STREQ(text, "lab");
    // A numeric edit is refused by the text call, just as the plain edit is refused by the integer
    // call below.
    EXPECT_EQ(TuiGetDlgItemText(d, 3, text, sizeof text), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiGetDlgItemText(d, 4, text, sizeof text), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiGetDlgItemText(d, 5, text, sizeof text), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiGetDlgItemText(d, 9, text, sizeof text), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiSetDlgItemText(d, 1, "new label"), STATUS_SUCCESS);
    EXPECT_EQ(h.Row(3 + 2, 12, 40), "new label");
    uint32_t n = 0;
    EXPECT_EQ(TuiGetDlgItemInt(d, 3, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 1234567890u);  // the first ten characters
    // The largest 32-bit value has ten digits, so it passes the ten-character reading and comes
    // back whole.
    EXPECT_EQ(TuiSetDlgItemInt(d, 3, 4294967295u), STATUS_SUCCESS);
    EXPECT_EQ(TuiGetDlgItemInt(d, 3, &n), STATUS_SUCCESS);
    EXPECT_EQ(n, 4294967295u);
    EXPECT_EQ(TuiGetDlgItemInt(d, 2, &n), TUI_ERR_NO_CONTROL);
    // Neither 0 nor 1, so a call that reported success without storing a state would be noticed.
    uint16_t state = 9;
    EXPECT_EQ(TuiCheckDlgButton(d, 4, 1), STATUS_SUCCESS);
    EXPECT_EQ(TuiIsDlgButtonChecked(d, 4, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(TuiIsDlgButtonChecked(d, 5, &state), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiCheckRadioButton(d, 9, 10, 9), TUI_ERR_NO_CONTROL);
    EXPECT_EQ(TuiCheckRadioButton(d, 4, 77, 4), TUI_ERR_NO_CONTROL);  // walk ends before 77
    EXPECT_EQ(TuiGetDlgItem(d, 5)->control_id, 5);
    EXPECT_EQ(TuiGetDlgItem(d, 6), nullptr);
  });
  // The edit has the focus, and Enter on it sends command 1, which ends the dialog although no
  // button here has that id.
  h_.Key(kKeyEnter);
  EXPECT_EQ(Run(EndOnButtons, items), kTuiIdOk);
}

// ---- Buttons.

TEST_F(Dialogs, ButtonMarkersNeedFiveCellsAndTheDefaultShowsWhileAnEditHasTheFocus) {
  // OK is 6 cells wide and has room for the markers; the other button has 4 cells, one short of
  // the five needed.
  const TuiDialogItem items[] = {
      {kName, 2, 2, 12, 1, kTuiWsEdit, kTab, {0, 0}, 0, ""},
      {kTuiIdOk, 2, 4, 6, 1, kTuiWsButton, kTab | kTuiItemDefault, {0, 0}, 0, "OK"},
      {kTuiIdCancel, 10, 4, 4, 1, kTuiWsButton, kTab, {0, 0}, 0, "No"},
      {0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr},
  };
  // OK covers columns 12 to 17 and the narrow button 20 to 23, both in row 7. The edit lies
  // outside this area, so the pictures hold the buttons alone.
  TuiRect row{12, 7, 26, 8};  // the buttons' row
  h_.ExpectScreen("buttons_default_marked.txt", row);
  h_.Key(kKeyTab);
  h_.ExpectScreen("buttons_ok_focused.txt", row);
  h_.Key(kKeyTab);
  h_.ExpectScreen("buttons_narrow_focused.txt", row);
  h_.Key(kKeyEsc);
  EXPECT_EQ(Run(EndOnButtons, items), kTuiIdCancel);
}

}  // namespace
