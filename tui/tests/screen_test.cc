// The bottom layer (keys, mouse, the input pass, clipped output) and the frames and text layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "harness.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"

namespace {

struct Seen {
  uint16_t message, word, word1, word2;
};
std::vector<Seen> g_seen;

// Records the message before handing it on, so anything the default procedure sends in turn is
// listed after the message that caused it.
int32_t RecordProc(TuiWindow* window, TuiMessage* m) {
  g_seen.push_back({m->message, m->word, m->word1, m->word2});
  return TuiDefWindowProc(window, m);
}

// The window has no parent and belongs to the caller, who destroys it. When creation fails the
// expectation is reported and the caller gets null.
TuiWindow* PlainWindow(TuiHarness& h, int x, int y, int w, int hgt, uint16_t colour = 0x07,
                       TuiWndProc proc = nullptr) {
  TuiWindow* window = nullptr;
  EXPECT_EQ(
      TuiCreateWindow(h.screen(), "", kTuiWsVisible, colour, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<int16_t>(w), static_cast<int16_t>(hgt),
                      nullptr, proc, nullptr, 0, kTuiNoId, &window),
      STATUS_SUCCESS);
  return window;
}

// ---- Keys.

TEST(TranslateKey, FollowsTheThreeTables) {
  // The extended flag decides how the code is read: as a scan code when true, as a character when
  // false. That is why 83 is Delete in one row and a plain 'S', with no key value, in another.
  struct Case {
    uint16_t code, shift;
    bool extended;
    uint16_t key;
  } cases[] = {
      {163, kTuiAlt, true, kTuiVkDelete},
      {107, kTuiAlt, true, kTuiVkF4},
      {28, kTuiAlt, true, kTuiVkEnter},
      {30, kTuiAlt, true, 0},  // Alt+A: a mnemonic
      {83, kTuiAlt, true, 0},
      {119, kTuiCtrl, true, kTuiVkHome},
      {117, kTuiCtrl, true, kTuiVkEnd},
      {83, kTuiCtrl, true, 0},
      {83, 0, true, kTuiVkDelete},
      {83, 0, false, 0},  // 'S' typed is no Delete
      {27, 0, false, kTuiVkEsc},
      {13, 0, false, kTuiVkEnter},
      {9, 0, false, kTuiVkTab},
      {15, kTuiShiftLeft, true, kTuiVkTab},
      {15, 0, false, 0},
      {32, 0, false, kTuiVkSpace},
      {59, 0, true, kTuiVkF1},
      {68, 0, true, kTuiVkF10},
      {133, 0, true, 122},
      {134, 0, true, 123},
      {72, 0, true, kTuiVkUp},
      {80, 0, true, kTuiVkDown},
      {75, 0, true, kTuiVkLeft},
      {77, 0, true, kTuiVkRight},
      {71, 0, true, kTuiVkHome},
      {79, 0, true, kTuiVkEnd},
      {73, 0, true, kTuiVkPageUp},
      {81, 0, true, kTuiVkPageDown},
      {82, 0, true, kTuiVkInsert},
      {97, 0, false, 0},  // 'a'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TuiTranslateKey(c.code, c.shift, c.extended), c.key)
        << "code " << c.code << " shift " << c.shift << " extended " << c.extended;
  }
}

struct KeyMessage {
  uint16_t message, key, code;
};

// Collects what one injected key produces. The service point must come first, as it lets the
// machine deliver the injected input; the first status other than success ends the list, and the
// limit of 8 stops a reader that would not run dry.
std::vector<KeyMessage> ReadAll(TuiHarness& h, uint16_t* shift_of_first) {
  std::vector<KeyMessage> out;
  h.m().ServicePoint();
  for (int i = 0; i < 8; ++i) {
    TuiMessage m;
    Status status = TuiReadKeyEvent(h.screen(), &m);
    if (status != STATUS_SUCCESS) break;
    // The shift state is taken from the first message alone, before anything is added to the list.
    if (out.empty() && shift_of_first != nullptr) *shift_of_first = m.word1;
    out.push_back({m.message, m.word, m.word2});
  }
  return out;
}

// A key with a character gives two messages, key down (256) and then the character (258). For 'a'
// the key down has key 0 and code 'a'. Keys without a character, such as F10, give the key down
// alone, with the scan code as its code: 68 for F10.
TEST(ReadKeyEvent, GivesKeyDownAndQueuedCharacter) {
  struct Case {
    const char* name;
    uint16_t key;
    uint8_t modifiers;
    std::vector<KeyMessage> want;
    uint16_t shift_bits;  // that must be set in the first message
  } cases[] = {
      {"Tab", machine::kKeyTab, 0, {{256, 9, 9}, {258, 9, 9}}, 0},
      {"Shift+Tab", machine::kKeyTab, machine::kModShift, {{256, 9, 15}}, kTuiShiftLeft},
      {"a", 0x1E, 0, {{256, 0, 'a'}, {258, 'a', 'a'}}, 0},
      {"Enter", machine::kKeyEnter, 0, {{256, 13, 13}, {258, 13, 13}}, 0},
      {"Esc", machine::kKeyEsc, 0, {{256, 27, 27}, {258, 27, 27}}, 0},
      {"F10", machine::kKeyF1 + 9, 0, {{256, 121, 68}}, 0},
      {"Up", machine::kKeyUp, 0, {{256, 38, 72}}, 0},
      {"Alt+F4", machine::kKeyF1 + 3, machine::kModAlt, {{256, kTuiVkF4, 107}}, kTuiAlt},
      {"Alt+X", 0x2D, machine::kModAlt, {{256, 0, 45}}, kTuiAlt},
      {"Ctrl+Home", machine::kKeyHome, machine::kModCtrl, {{256, kTuiVkHome, 119}}, kTuiCtrl},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps a character left in the queue from turning up in the next
    // one.
    TuiHarness h;
    h.m().keyboard().InjectKey(c.key, c.modifiers);
    uint16_t shift = 0;
    std::vector<KeyMessage> got = ReadAll(h, &shift);
    // The sizes must agree before the loop, which indexes the expected list by the length of the
    // received one.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.want[i].message) << c.name << " #" << i;
      EXPECT_EQ(got[i].key, c.want[i].key) << c.name << " #" << i;
      EXPECT_EQ(got[i].code, c.want[i].code) << c.name << " #" << i;
    }
    // The whole chord arrives before the key is read; the modifier the code proves is kept.
    EXPECT_EQ(shift & c.shift_bits, c.shift_bits) << c.name;
  }
}

TEST(ReadKeyEvent, MenuKeyHotkeysAndBreak) {
  TuiHarness h;
  h.m().keyboard().InjectStandIn(machine::StandInKey::kAltAlone);
  h.m().ServicePoint();
  TuiMessage m;
  ASSERT_EQ(TuiReadKeyEvent(h.screen(), &m), STATUS_SUCCESS);
  EXPECT_EQ(m.message, kTuiMsgKeyDown);
  EXPECT_EQ(m.word, kTuiVkMenu);
  // Alt on its own has no character, so nothing is queued behind the key down.
  EXPECT_EQ(TuiReadKeyEvent(h.screen(), &m), ENG_EVENT_IDLE);

  // Each hotkey VNTKBD raises is input without a message.
  for (uint16_t hotkey : {900, 901}) {
    SCOPED_TRACE(hotkey);
    ASSERT_EQ(h.tables().kbd->KbdSetHotkey(hotkey, 0x3B, 0x04), STATUS_SUCCESS);  // Ctrl+F1
    h.m().keyboard().InjectMake(machine::kKeyLeftCtrl);  // held while the key is read
    h.m().keyboard().InjectKey(machine::kKeyF1);
    h.m().ServicePoint();
    ASSERT_EQ(TuiReadKeyEvent(h.screen(), &m), STATUS_SUCCESS);
    // Success with message 0 tells the caller that input arrived but that there is nothing to
    // dispatch.
    EXPECT_EQ(m.message, 0);
    h.m().keyboard().InjectBreak(machine::kKeyLeftCtrl);
    h.m().ServicePoint();
    // Letting go of Ctrl gives no input of its own.
    EXPECT_EQ(TuiReadKeyEvent(h.screen(), &m), ENG_EVENT_IDLE);
    // Both identifiers use Ctrl+F1, so the first gives up the chord before the next round sets it
    // again.
    ASSERT_EQ(h.tables().kbd->KbdSetHotkey(hotkey, 0, 0), STATUS_SUCCESS);
  }

  h.m().keyboard().InjectStandIn(machine::StandInKey::kCtrlBreak);
  h.m().ServicePoint();
  // Ctrl+Break is reported through the status and not as a key message.
  EXPECT_EQ(TuiReadKeyEvent(h.screen(), &m), ENG_EVENT_CTRL_BREAK);
}

// ---- Mouse.

class MouseRead : public ::testing::Test {
 protected:
  // Press and release are both injected before the one service point, so a following Read finds
  // the two events together.
  void Click(int column, int row) {
    h_.m().mouse().InjectCell(column, row);
    h_.m().mouse().InjectButtons(machine::kMouseButtonLeft);
    h_.m().mouse().InjectButtons(0);
    h_.m().ServicePoint();
  }
  void Wait(uint32_t ms) {
    // The clock counts microseconds. The value is widened to 64 bits before the multiplication,
    // which would overflow 32 bits above 4,294,967 ms.
    h_.m().clock().Advance(uint64_t{ms} * 1000);
    h_.m().ServicePoint();
  }
  // Every message the reader gives now, as "number@column,row".
  std::vector<std::string> Read() {
    std::vector<std::string> out;
    for (int i = 0; i < 8; ++i) {
      TuiMessage m;
      if (TuiReadMouseEvent(h_.screen(), &m) != STATUS_SUCCESS) break;
      out.push_back(std::to_string(m.message) + "@" + std::to_string(m.word1) + "," +
                    std::to_string(m.word2));
    }
    return out;
  }
  TuiHarness h_;
};

using Messages = std::vector<std::string>;

// Here 161 is the left press, 162 its release and 163 a press that completes a double click. A
// release has the same number after either kind of press.
TEST_F(MouseRead, DoubleClickNeedsTheSameCellWithinHalfASecond) {
  Click(10, 5);
  EXPECT_EQ(Read(), (Messages{"161@10,5", "162@10,5"}));
  Wait(440);
  Click(10, 5);
  EXPECT_EQ(Read(), (Messages{"163@10,5", "162@10,5"}));
  // Past the limit, so the same cell gives a plain press again.
  Wait(660);
  Click(10, 5);
  EXPECT_EQ(Read(), (Messages{"161@10,5", "162@10,5"}));
  // Short enough for a pair; the changed column alone makes the next press a single one.
  Wait(100);
  Click(11, 5);
  EXPECT_EQ(Read(), (Messages{"161@11,5", "162@11,5"}));
}

TEST_F(MouseRead, DoubleClickBoundaryIsFiveHundredMilliseconds) {
  struct Case {
    uint32_t gap_ms;
    const char* second;
  };
  // The limit is inclusive: a gap of exactly 500 ms still pairs, and 501 ms does not.
  const Case cases[] = {{500, "163@10,5"}, {501, "161@10,5"}, {499, "163@10,5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap_ms);
    Wait(2000);  // no pair from the case before
    Click(10, 5);
    EXPECT_EQ(Read(), (Messages{"161@10,5", "162@10,5"}));
    Wait(c.gap_ms);
    Click(10, 5);
    EXPECT_EQ(Read(), (Messages{c.second, "162@10,5"}));
  }
}

TEST_F(MouseRead, LibraryDoubleClickFlagIsNotDropped) {
  // With a double-click time set (as the engine sets it in sessions) the library marks the
  // second press with 80h; the toolkit still sees both presses.
  MouseParameters p{0, 0, 10, 0, 0};
  ASSERT_EQ(h_.tables().mouse->MouseSetParameters(&p), STATUS_SUCCESS);
  Click(20, 7);
  EXPECT_EQ(Read(), (Messages{"161@20,7", "162@20,7"}));
  Wait(110);
  Click(20, 7);
  // The numbers are the same as without the library's double-click time: 110 ms is inside the
  // toolkit's own 500 ms, so the second press is 163.
  EXPECT_EQ(Read(), (Messages{"163@20,7", "162@20,7"}));
}

TEST_F(MouseRead, CellsAtTheFarEdgeNeed32BitArithmetic) {
  // The last cell of the 80 by 25 screen; the click on (0,0) below tests the other end of the
  // range.
  Click(79, 24);
  EXPECT_EQ(Read(), (Messages{"161@79,24", "162@79,24"}));
  Wait(600);
  Click(0, 0);
  EXPECT_EQ(Read(), (Messages{"161@0,0", "162@0,0"}));
  // No cell is injected here, so the right button's press (164) and release (165) are reported
  // where the pointer already stands.
  h_.m().mouse().InjectButtons(machine::kMouseButtonRight);
  h_.m().mouse().InjectButtons(0);
  h_.m().ServicePoint();
  EXPECT_EQ(Read(), (Messages{"164@0,0", "165@0,0"}));
}

// ---- The input pass.

TEST(PumpMessages, IdleMessageEveryPassAndNoInputGives21) {
  TuiHarness h;
  g_seen.clear();
  TuiWindow* w = PlainWindow(h, 0, 0, 10, 3, 0x07, RecordProc);
  TuiSetFocus(h.screen(), w);
  // Creating the window and giving it the focus can send messages to RecordProc, and these must
  // not be counted with those of the pass.
  g_seen.clear();
  EXPECT_EQ(TuiPumpMessages(h.screen()), ENG_EVENT_IDLE);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].message, kTuiMsgIdle);

  g_seen.clear();
  h.m().keyboard().InjectKey(0x1E);  // 'a'
  h.m().ServicePoint();
  EXPECT_EQ(TuiPumpMessages(h.screen()), STATUS_SUCCESS);
  // No new key is needed for this pass to succeed: it delivers the character that the key down of
  // the first pass left queued.
  EXPECT_EQ(TuiPumpMessages(h.screen()), STATUS_SUCCESS);
  EXPECT_EQ(TuiPumpMessages(h.screen()), ENG_EVENT_IDLE);
  std::vector<uint16_t> numbers;
  for (const Seen& s : g_seen) numbers.push_back(s.message);
  // The first pass gives key down and idle, the second the character and idle, the third idle
  // alone, five messages in all.
  EXPECT_EQ(numbers, (std::vector<uint16_t>{kTuiMsgKeyDown, kTuiMsgIdle, kTuiMsgChar, kTuiMsgIdle,
                                            kTuiMsgIdle}));
  TuiDestroyWindow(w);
}

// ---- Output.

TEST(CellOutput, ClippedToTheWindowItsParentsTheClipRectAndTheScreen) {
  TuiHarness h;
  // The parent spans columns 70 to 89 and rows 20 to 29, of which the screen shows columns 70 to
  // 79 and rows 20 to 24.
  TuiWindow* parent = PlainWindow(h, 70, 20, 20, 10, 0x1F);
  TuiWindow* child = nullptr;
  ASSERT_EQ(TuiCreateWindow(h.screen(), "", kTuiWsChild | kTuiWsVisible, 0x4E, 2, 1, 20, 2, parent,
                            nullptr, nullptr, 0, kTuiNoId, &child),
            STATUS_SUCCESS);
  TuiClearWindow(h.screen(), nullptr);
  // The parent reaches past the screen's right and bottom edges; the child past the parent.
  TuiRect all{0, 0, 80, 25};
  TuiFillRectAttr(parent, &all, 0x1F);
  TuiWriteText(child, 60, 21, "0123456789abcdefghijklmnopqrstuvwxyz", -1);
  // Starts two columns left of the parent, so A and B are cut off. C lands in column 70 and L in
  // column 79, and the rest is beyond the screen.
  TuiWriteText(parent, 68, 24, "ABCDEFGHIJKLMNOP", -1);
  h.CheckScreen("clip_output.txt", TuiRect{60, 18, 80, 25});
  // Nothing is drawn while the clip rectangle is empty.
  TuiRect empty{0, 0, 0, 0};
  TuiSetClipRect(h.screen(), &empty);
  TuiWriteText(parent, 70, 20, "xxxx", -1);
  // Null lifts the clip rectangle. Without this the hidden-window check below would pass because
  // of the clipping and prove nothing.
  TuiSetClipRect(h.screen(), nullptr);
  EXPECT_EQ(h.CharAt(70, 20), ' ');
  // A window that is not shown draws nothing.
  child->style &= ~kTuiWsVisible;
  TuiWriteText(child, 72, 22, "yyyy", -1);
  EXPECT_EQ(h.CharAt(72, 22), ' ');
  TuiDestroyWindow(parent);
}

// ---- Frames.

class Frames : public ::testing::Test {
 protected:
  Frames() {
    // Lines join up with frame characters already on the screen, so each test has to start from
    // blank cells.
    TuiClearWindow(h_.screen(), nullptr);
    // A window over the whole screen makes its cells and the screen's the same and keeps clipping
    // out of these tests.
    w_ = PlainWindow(h_, 0, 0, 80, 25);
  }
  // The body of a destructor runs before the members are destroyed, so the window goes while the
  // harness and its screen still exist.
  ~Frames() override { TuiDestroyWindow(w_); }
  // Both end cells are drawn. When the rows differ the line is vertical in column x0, and x1 is
  // not used.
  void Line(int x0, int y0, int x1, int y1) {
    TuiMoveTo(w_, static_cast<int16_t>(x0), static_cast<int16_t>(y0));
    if (y0 == y1) {
      TuiLineToX(w_, static_cast<int16_t>(x1));
    } else {
      TuiLineToY(w_, static_cast<int16_t>(y1));
    }
  }
  uint8_t At(int x, int y) { return h_.CharAt(x, y); }
  TuiHarness h_;
  TuiWindow* w_ = nullptr;
};

TEST_F(Frames, SeparatorsAndCrossingsJoinTheBox) {
  // A single box (1,1)-(12,6) with a separator on row 3 and a line down column 6.
  TuiDrawBox(w_, 1, 1, 13, 7);
  // The ends fall on the sides of the box, which turn into tees: 0xC3 opens to the right and 0xB4
  // to the left. The box's right and bottom arguments are exclusive, so 13 puts that side in
  // column 12.
  Line(1, 3, 12, 3);
  EXPECT_EQ(At(1, 3), 0xC3);
  EXPECT_EQ(At(12, 3), 0xB4);
  Line(6, 1, 6, 6);
  EXPECT_EQ(At(6, 1), 0xC2);
  // The vertical line meets the separator here, and the cell gains arms in all four directions.
  EXPECT_EQ(At(6, 3), 0xC5);
  EXPECT_EQ(At(6, 6), 0xC1);
  EXPECT_EQ(At(1, 1), 0xDA);
  EXPECT_EQ(At(12, 1), 0xBF);
  EXPECT_EQ(At(1, 6), 0xC0);
  EXPECT_EQ(At(12, 6), 0xD9);
  // A tee redrawn in place keeps its orientation.
  TuiDrawFrameCell(w_, 1, 3, TuiBoxCharCode(0xC3));
  TuiDrawFrameCell(w_, 12, 3, TuiBoxCharCode(0xB4));
  EXPECT_EQ(At(1, 3), 0xC3);
  EXPECT_EQ(At(12, 3), 0xB4);

  // A single line across a double box.
  TuiSetLineStyle(w_, kTuiLineDouble);
  TuiDrawBox(w_, 15, 1, 27, 7);
  // The line style stays with the window until it is changed, so it goes back to single before the
  // separator is drawn.
  TuiSetLineStyle(w_, kTuiLineSingle);
  Line(15, 3, 26, 3);
  // The joint keeps the double vertical of the box and takes a single arm from the line; 0xC7 and
  // 0xB6 are the left and right forms.
  EXPECT_EQ(At(15, 3), 0xC7);
  EXPECT_EQ(At(26, 3), 0xB6);
  EXPECT_EQ(At(15, 1), 0xC9);
  EXPECT_EQ(At(26, 6), 0xBC);

  // Four sides that stop short of the corners, the corners drawn last.
  Line(31, 1, 38, 1);
  Line(31, 6, 38, 6);
  Line(30, 2, 30, 5);
  Line(39, 2, 39, 5);
  // The sides end one cell short, at (31,1) and (30,2) for this corner. The corner's two arms
  // point at exactly those neighbours, so the character asked for is the one that stays.
  TuiDrawFrameCell(w_, 30, 1, TuiBoxCharCode(0xDA));
  TuiDrawFrameCell(w_, 39, 1, TuiBoxCharCode(0xBF));
  TuiDrawFrameCell(w_, 30, 6, TuiBoxCharCode(0xC0));
  TuiDrawFrameCell(w_, 39, 6, TuiBoxCharCode(0xD9));
  EXPECT_EQ(At(30, 1), 0xDA);
  EXPECT_EQ(At(39, 1), 0xBF);
  EXPECT_EQ(At(30, 6), 0xC0);
  EXPECT_EQ(At(39, 6), 0xD9);
  // The three frames reach column 39 and row 6, so the area takes in one blank column and one
  // blank row beyond them.
  h_.CheckScreen("frames.txt", TuiRect{0, 0, 41, 8});
}

TEST(BoxChars, ForwardAndReverseTablesAgree) {
  for (int c = 0xB3; c <= 0xDA; ++c) {
    // The round trip over the 40 characters 0xB3 to 0xDA also proves that no two of them share a
    // code.
    EXPECT_EQ(TuiBoxChar(TuiBoxCharCode(static_cast<uint8_t>(c))), c) << std::hex << c;
  }
  // 0 is the answer for a character outside the box range. TuiBoxChar turns 0 into 0xDA, so the
  // code has to be tested before it is converted back.
  EXPECT_EQ(TuiBoxCharCode(0xB2), 0);
  EXPECT_EQ(TuiBoxCharCode(0xDB), 0);
  EXPECT_EQ(TuiBoxCharCode('-'), 0);
  // Mixed styles: both double, horizontal double only, vertical double only.
  EXPECT_EQ(TuiBoxChar(0x0F | 0x30), 0xCE);
  EXPECT_EQ(TuiBoxChar(0x0F | 0x10), 0xD8);
  EXPECT_EQ(TuiBoxChar(0x0F | 0x20), 0xD7);
  EXPECT_EQ(TuiBoxChar(0x0C), 0xDA);
  EXPECT_EQ(TuiBoxChar(0x00), 0xDA);
}

// ---- Text layout.

std::vector<std::string> Lines(TuiHarness& h, int left, int top, int count) {
  std::vector<std::string> out;
  // Each row is read from the left column to the screen's edge. Leading blanks stay in the string,
  // which is how the tests see the alignment.
  for (int r = top; r < top + count; ++r) out.push_back(h.Row(r, left, 80));
  return out;
}

TEST(WriteWrapped, BreaksAtBlanksAndLineEndsAndAligns) {
  TuiHarness h;
  TuiClearWindow(h.screen(), nullptr);
  TuiWindow* w = PlainWindow(h, 0, 0, 80, 25);
  const char* text = "The quick brown fox jumps over the lazy dog";
  struct Case {
    uint16_t mode;
    // The width is 10. Centring halves the free columns and rounds down, so "jumps" gets (10 - 5)
    // / 2 = 2 blanks and "brown fox" none; right alignment puts all the free columns in front, 5
    // and 1.
    std::vector<std::string> want;
  } cases[] = {
      // "jumps over" fills the width and a blank follows: it is still cut back to its last
      // blank.
      {kTuiWrapLeft, {"The quick", "brown fox", "jumps", "over the", "lazy dog"}},
      {kTuiWrapCentre, {"The quick", "brown fox", "  jumps", " over the", " lazy dog"}},
      {kTuiWrapRight, {" The quick", " brown fox", "     jumps", "  over the", "  lazy dog"}},
  };
  for (const Case& c : cases) {
    // Without this, text from the mode before could show beside the shorter or shifted lines of
    // the next.
    TuiClearWindow(h.screen(), nullptr);
    TuiRect rect{5, 2, 15, 4};  // rows beyond the rectangle are written all the same
    TuiWriteWrapped(w, text, -1, &rect, c.mode);
    EXPECT_EQ(Lines(h, 5, 2, 5), c.want) << "mode " << c.mode;
    // Five lines from row 2 end on row 6, so row 7 must stay blank.
    EXPECT_EQ(h.Row(7, 0, 80), "");
  }
  TuiRect measure{5, 2, 15, 2};
  TuiWriteWrapped(w, text, -1, &measure, kTuiWrapMeasure);
  // Measuring sets the bottom to the top plus the number of lines, 2 + 5 = 7.
  EXPECT_EQ(measure.bottom, 7);

  TuiClearWindow(h.screen(), nullptr);
  TuiRect rect{0, 0, 10, 1};
  // CR LF and LF CR each count as one line break, while two LFs leave an empty line. "F abcdefgh"
  // fills the width and is cut back to its blank, giving "F"; the long word after it has no blank
  // and is cut at 10 characters.
  TuiWriteWrapped(w, "ab\r\ncd\n\rE\n\nF abcdefghijklmno\n abcdefghijk", -1, &rect, kTuiWrapLeft);
  // A full line whose only blank is its first is cut back to that blank: an empty line.
  EXPECT_EQ(Lines(h, 0, 0, 10), (std::vector<std::string>{"ab", "cd", "E", "", "F", "abcdefghij",
                                                          "klmno", "", "abcdefghij", "k"}));
  // The length counts; a trailing line break adds no line.
  TuiRect part{0, 0, 10, 0};
  // A length of 8 takes in "one", "two" and both line breaks, so the text ends right after a break
  // and measures two lines.
  TuiWriteWrapped(w, "one\ntwo\nthree", 8, &part, kTuiWrapMeasure);
  EXPECT_EQ(part.bottom, 2);
  TuiDestroyWindow(w);
}

// ---- Two modules.

int g_idle_a = 0, g_idle_b = 0;
void IdleA(void*) {
  ++g_idle_a;
}
void IdleB(void*) {
  ++g_idle_b;
}

TEST(Contexts, TwoModulesShareNothing) {
  TuiHarness h;
  TuiContext a, b;
  TuiContextInit(&a, &h.tables(), IdleA, nullptr);
  TuiContextInit(&b, &h.tables(), IdleB, nullptr);
  TuiScreen* sa = nullptr;
  TuiScreen* sb = nullptr;
  ASSERT_EQ(TuiOpenScreen(&a, 0, &sa, false), STATUS_SUCCESS);
  ASSERT_EQ(TuiOpenScreen(&b, 1, &sb, false), STATUS_SUCCESS);
  // A key read through one module leaves its character queued in that module only.
  h.m().keyboard().InjectKey(0x1E);
  h.m().ServicePoint();
  TuiMessage m;
  ASSERT_EQ(TuiReadKeyEvent(sa, &m), STATUS_SUCCESS);
  EXPECT_TRUE(a.char_pending);
  EXPECT_FALSE(b.char_pending);
  // The character waits in a's context and not in the shared keyboard, so b finds nothing to read.
  EXPECT_EQ(TuiReadKeyEvent(sb, &m), ENG_EVENT_IDLE);
  // Takes the queued character out, so a holds no input when the dialog opens.
  ASSERT_EQ(TuiReadKeyEvent(sa, &m), STATUS_SUCCESS);
  EXPECT_EQ(m.message, kTuiMsgChar);
  // Each module's modal loops run its own idle routine.
  const TuiDialogItem items[] = {{0, 0, 0, 0, 0, 0, 0, {0, 0}, 0, nullptr}};
  g_idle_a = g_idle_b = 0;
  // The dialog call does not return until it is ended, so the key that ends it has to be waiting
  // beforehand.
  h.m().keyboard().InjectKey(machine::kKeyEsc);
  // Esc reaches the procedure as a Cancel command. Ending the dialog there is what lets the modal
  // loop return, and the 2 becomes the result of TuiDialogBox.
  auto end_on_cancel = [](TuiWindow* d, TuiMessage* msg) -> int32_t {
    if (msg->message == kTuiMsgCommand && msg->word == kTuiIdCancel) TuiEndDialog(d, 2);
    return 0;
  };
  EXPECT_EQ(TuiDialogBox(sb, nullptr, "B", 0, 0xF0, 0, 0, 20, 5, end_on_cancel, items, nullptr),
            kTuiIdCancel);
  // The number of passes through the loop is not fixed, so the test asks for at least one call of
  // B's routine and none of A's.
  EXPECT_GT(g_idle_b, 0);
  EXPECT_EQ(g_idle_a, 0);
  TuiCloseScreen(sb, false);
  TuiCloseScreen(sa, false);
}

TEST(CellOutput, ScrollAndReadBack) {
  TuiHarness h;
  TuiClearWindow(h.screen(), nullptr);
  TuiWindow* w = PlainWindow(h, 10, 5, 10, 4, 0x1E);
  for (int row = 0; row < 4; ++row) {
    // Ten characters, the width of the window, so each row is full and a shift shows at both ends.
    std::string line = "row" + std::to_string(row) + "......";
    TuiWriteText(w, 10, static_cast<int16_t>(5 + row), line.c_str(), -1);
  }
  TuiRect all{0, 0, 80, 25};
  TuiScrollRect(w, &all, kTuiScrollUp, 1);  // clipped to the window
  EXPECT_EQ(h.Row(5), "          row1......");
  EXPECT_EQ(h.Row(8), "");
  // The row that scrolling opens up is blank and has the window's colour.
  EXPECT_EQ(h.AttrAt(10, 8), 0x1E);
  EXPECT_EQ(h.Row(9), "");
  TuiScrollRect(w, &all, kTuiScrollRight, 3);
  // Three blanks come in at the left and the last three dots are pushed out: columns 10 to 12 are
  // empty and "row2..." fills 13 to 19.
  EXPECT_EQ(h.Row(6), "             row2...");
  TuiRect part{13, 5, 17, 6};
  // The rectangle is four columns by one row, so the fifth, zeroed element ends the string.
  char chars[5] = {};
  TuiReadChars(w, &part, chars);
  EXPECT_STREQ(chars, "row1");
  // A cell is two bytes, the character and then its attribute, so four cells need 8.
  uint8_t cells[8];
  TuiReadCells(w, &part, cells);
  EXPECT_EQ(cells[0], 'r');
  EXPECT_EQ(cells[1], 0x1E);
  EXPECT_EQ(TuiRectBufferSize(&part), 8u);
  // Column 15 is two cells into the row that starts at column 13, and 2 * 2 bytes = 4.
  EXPECT_EQ(TuiCellOffset(&part, 15, 5), 4u);
  TuiDestroyWindow(w);
}

}  // namespace
