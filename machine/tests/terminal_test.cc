/*
 * Checks both directions of a text terminal standing in for a PC's keyboard and screen. Terminal
 * bytes go through a TermKeyDecoder into a TermInput of scan codes, mouse events and a quit flag,
 * and table rows compare the result for whole and bytewise feeding. The rendering tests build a
 * TextScreen by hand and compare the escape sequences RenderTextScreen writes; the TerminalView
 * carries what the terminal already shows from frame to frame, so the order of calls within a test
 * matters. The fixture tests run a Machine on a virtual clock: they fill the BIOS data area
 * directly or through int 10h and read it with ReadTextScreen, or inject decoded scan codes and
 * fetch the keys through int 16h.
 */
#include "machine/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/cp437.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/termkeys.h"

namespace machine {
namespace {

using Codes = std::vector<uint8_t>;

// Each byte gives two hex digits and a space, so {0x1E, 0x9E} becomes "1E 9E " and an empty list
// an empty string. Comparing these strings makes a failed expectation print the codes in hex.
std::string Hex(const Codes& codes) {
  std::string s;
  // Two digits, the space and the closing NUL fill the four bytes exactly.
  char buf[4];
  for (uint8_t c : codes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  return s;
}

// Terminal bytes, whether the time-out passes after them, and the scan codes they give.
struct KeyCase {
  const char* name;
  // A std::string rather than a C string, because one case is a single NUL byte and its length of
  // 1 must survive.
  std::string bytes;
  // False leaves an unfinished sequence waiting in the decoder: ESC alone then gives no codes,
  // while with true it gives 01 81.
  bool timeout;
  // A break code is the make code with bit 7 set, so 1E is released by 9E. Modifiers go down
  // before the key and come up after it in reverse order.
  Codes codes;
};

// Kept as a std::string so that + can join a letter to it. Inside one literal, "\x1d" followed by
// a, b or d would be read as one longer hex escape. It must be defined before kKeyCases, since
// objects in one source file are initialised in order of definition.
const std::string kCtrlBracket = "\x1d";  // the stand-in prefix

// In the xterm form the modifier parameter is 1 plus Shift 1, Alt 2, Ctrl 4 and Meta 8, so 5 is
// Ctrl, 8 is all of the first three and 9 is Meta, taken as Alt. A character with no key of its
// own is typed by number: e acute is code 130, so Alt goes down (38), keypad 1, 3 and 2 follow (4F
// CF, 51 D1, 52 D2) and Alt comes up (B8). A sequence that is not a key is swallowed up to its
// final byte, so the over-long one takes its A with it and only b is typed.
const KeyCase kKeyCases[] = {
    // Characters, with Shift around the shifted ones.
    {"letter", "a", false, {0x1E, 0x9E}},
    {"capital", "A", false, {0x2A, 0x1E, 0x9E, 0xAA}},
    {"digit", "1", false, {0x02, 0x82}},
    {"shifted digit", "!", false, {0x2A, 0x02, 0x82, 0xAA}},
    {"space", " ", false, {0x39, 0xB9}},
    {"backslash and bar", "\\|", false, {0x2B, 0xAB, 0x2A, 0x2B, 0xAB, 0xAA}},
    {"quote and tilde", "'~", false, {0x28, 0xA8, 0x2A, 0x29, 0xA9, 0xAA}},
    {"slash", "/", false, {0x35, 0xB5}},
    {"enter", "\r", false, {0x1C, 0x9C}},
    {"tab", "\t", false, {0x0F, 0x8F}},
    {"backspace as DEL", "\x7f", false, {0x0E, 0x8E}},
    {"backspace as BS", "\b", false, {0x0E, 0x8E}},
    // Control bytes.
    {"ctrl+c", "\x03", false, {0x1D, 0x2E, 0xAE, 0x9D}},
    {"ctrl+z", "\x1a", false, {0x1D, 0x2C, 0xAC, 0x9D}},
    {"line feed is ctrl+j", "\n", false, {0x1D, 0x24, 0xA4, 0x9D}},
    {"nul is ctrl+2", std::string(1, '\0'), false, {0x1D, 0x03, 0x83, 0x9D}},
    {"ctrl+backslash", "\x1c", false, {0x1D, 0x2B, 0xAB, 0x9D}},
    {"ctrl+6", "\x1e", false, {0x1D, 0x07, 0x87, 0x9D}},
    {"ctrl+minus", "\x1f", false, {0x1D, 0x0C, 0x8C, 0x9D}},
    // Esc and Alt.
    {"esc alone after the time-out", "\x1b", true, {0x01, 0x81}},
    {"esc waits for the time-out", "\x1b", false, {}},
    {"esc esc", "\x1b\x1b", true, {0x01, 0x81, 0x01, 0x81}},
    {"alt+letter", "\x1bx", false, {0x38, 0x2D, 0xAD, 0xB8}},
    {"alt+capital", "\x1bX", false, {0x38, 0x2A, 0x2D, 0xAD, 0xAA, 0xB8}},
    {"alt+ctrl+a", "\x1b\x01", false, {0x1D, 0x38, 0x1E, 0x9E, 0xB8, 0x9D}},
    {"alt+[ by time-out", "\x1b[", true, {0x38, 0x1A, 0x9A, 0xB8}},
    {"alt+O by time-out", "\x1bO", true, {0x38, 0x2A, 0x18, 0x98, 0xAA, 0xB8}},
    {"cut-off sequence is dropped", "\x1b[1;", true, {}},
    // Cursor and editing keys: grey keys with E0.
    {"up", "\x1b[A", false, {0xE0, 0x48, 0xE0, 0xC8}},
    {"down ss3", "\x1bOB", false, {0xE0, 0x50, 0xE0, 0xD0}},
    {"right", "\x1b[C", false, {0xE0, 0x4D, 0xE0, 0xCD}},
    {"left", "\x1b[D", false, {0xE0, 0x4B, 0xE0, 0xCB}},
    {"home", "\x1b[H", false, {0xE0, 0x47, 0xE0, 0xC7}},
    {"end ss3", "\x1bOF", false, {0xE0, 0x4F, 0xE0, 0xCF}},
    {"home vt", "\x1b[1~", false, {0xE0, 0x47, 0xE0, 0xC7}},
    {"insert", "\x1b[2~", false, {0xE0, 0x52, 0xE0, 0xD2}},
    {"delete", "\x1b[3~", false, {0xE0, 0x53, 0xE0, 0xD3}},
    {"end vt", "\x1b[4~", false, {0xE0, 0x4F, 0xE0, 0xCF}},
    {"page up", "\x1b[5~", false, {0xE0, 0x49, 0xE0, 0xC9}},
    {"page down", "\x1b[6~", false, {0xE0, 0x51, 0xE0, 0xD1}},
    {"home rxvt", "\x1b[7~", false, {0xE0, 0x47, 0xE0, 0xC7}},
    {"keypad centre", "\x1b[E", false, {0x4C, 0xCC}},
    {"shift+tab", "\x1b[Z", false, {0x2A, 0x0F, 0x8F, 0xAA}},
    // Modifiers in the xterm form.
    {"ctrl+left", "\x1b[1;5D", false, {0x1D, 0xE0, 0x4B, 0xE0, 0xCB, 0x9D}},
    {"shift+right", "\x1b[1;2C", false, {0x2A, 0xE0, 0x4D, 0xE0, 0xCD, 0xAA}},
    {"alt+up", "\x1b[1;3A", false, {0x38, 0xE0, 0x48, 0xE0, 0xC8, 0xB8}},
    {"meta counts as alt", "\x1b[1;9A", false, {0x38, 0xE0, 0x48, 0xE0, 0xC8, 0xB8}},
    {"ctrl+alt+shift+home",
     "\x1b[1;8H",
     false,
     {0x1D, 0x38, 0x2A, 0xE0, 0x47, 0xE0, 0xC7, 0xAA, 0xB8, 0x9D}},
    {"ctrl+delete", "\x1b[3;5~", false, {0x1D, 0xE0, 0x53, 0xE0, 0xD3, 0x9D}},
    // Function keys.
    {"f1 ss3", "\x1bOP", false, {0x3B, 0xBB}},
    {"f2 ss3", "\x1bOQ", false, {0x3C, 0xBC}},
    {"f4 ss3", "\x1bOS", false, {0x3E, 0xBE}},
    {"f1 vt220", "\x1b[11~", false, {0x3B, 0xBB}},
    {"f5", "\x1b[15~", false, {0x3F, 0xBF}},
    {"f6", "\x1b[17~", false, {0x40, 0xC0}},
    {"f10", "\x1b[21~", false, {0x44, 0xC4}},
    {"f11", "\x1b[23~", false, {0x57, 0xD7}},
    {"f12", "\x1b[24~", false, {0x58, 0xD8}},
    {"f3 linux console", "\x1b[[C", false, {0x3D, 0xBD}},
    {"shift+f1", "\x1b[1;2P", false, {0x2A, 0x3B, 0xBB, 0xAA}},
    {"ctrl+f5", "\x1b[15;5~", false, {0x1D, 0x3F, 0xBF, 0x9D}},
    {"alt+f4", "\x1b[1;3S", false, {0x38, 0x3E, 0xBE, 0xB8}},
    {"ctrl+f1 old ss3 form", "\x1bO5P", false, {0x1D, 0x3B, 0xBB, 0x9D}},
    // Stand-ins for keys a terminal cannot send.
    {"alt alone", kCtrlBracket + "a", false, {0x38, 0xB8}},
    {"ctrl+alt+del", kCtrlBracket + "d", false, {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
    {"ctrl+alt+del upper case", kCtrlBracket + "D", false, {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
    {"ctrl+break", kCtrlBracket + "b", false, {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
    {"pause", kCtrlBracket + "p", false, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
    {"literal ctrl+]", "\x1d]", false, {0x1D, 0x1B, 0x9B, 0x9D}},
    {"ctrl+] twice", "\x1d\x1d", false, {0x1D, 0x1B, 0x9B, 0x9D}},
    {"the prefix waits through the time-out", "\x1d", true, {}},
    {"unknown stand-in is dropped", "\x1dxq", false, {0x10, 0x90}},
    {"a sequence after the prefix is decoded", "\x1d\x1b[A", false, {0xE0, 0x48, 0xE0, 0xC8}},
    // Characters of code page 437 as Alt+keypad digits.
    {"e acute is 130", "\xc3\xa9", false, {0x38, 0x4F, 0xCF, 0x51, 0xD1, 0x52, 0xD2, 0xB8}},
    {"light shade is 176", "\xe2\x96\x91", false, {0x38, 0x4F, 0xCF, 0x47, 0xC7, 0x4D, 0xCD, 0xB8}},
    {"no-break space is 255", "\xc2\xa0", false, {0x38, 0x50, 0xD0, 0x4C, 0xCC, 0x4C, 0xCC, 0xB8}},
    {"euro sign is not in the code page", "\xe2\x82\xac", false, {}},
    {"four-byte character", "\xf0\x9f\x98\x80", false, {}},
    {"broken character is dropped", std::string("\xc3") + "a", false, {0x1E, 0x9E}},
    {"stray continuation byte", std::string("\xa9") + "a", false, {0x1E, 0x9E}},
    // What is not a key gives nothing.
    {"unknown tilde key", "\x1b[99~", false, {}},
    {"device attributes reply", "\x1b[?1;2c", false, {}},
    {"intermediate byte", "\x1b[1$~", false, {}},
    {"focus report", "\x1b[I", false, {}},
    {"too many parameters", "\x1b[1;2;3;4;5A", false, {}},
    {"over-long sequence then a key", "\x1b[" + std::string(60, '1') + "Ab", false, {0x30, 0xB0}},
    {"control byte cuts a sequence", "\x1b[1\x03", false, {0x1D, 0x2E, 0xAE, 0x9D}},
    {"esc cuts a sequence", "\x1b[1\x1b[B", false, {0xE0, 0x50, 0xE0, 0xD0}},
};

// Everything terminal bytes decode to, fed whole or one byte at a time, with the time-out after
// them when `timeout`.
TermInput DecodeInput(const std::string& bytes, bool timeout, bool one_at_a_time) {
  // A fresh decoder for each call, so a sequence left half read by one case cannot reach the next.
  TermKeyDecoder d;
  TermInput in;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (one_at_a_time) {
    // The decoder keeps a partial sequence between calls and adds its results to the same
    // TermInput, so ESC, [ and A fed singly must give what one feed of three bytes gives.
    for (size_t i = 0; i < bytes.size(); ++i) TermKeyFeed(&d, p + i, 1, &in);
  } else {
    TermKeyFeed(&d, p, bytes.size(), &in);
  }
  if (timeout) TermKeyTimeout(&d, &in);
  return in;
}

// For inputs that hold no mouse report: a key sequence mistaken for one fails here. The check is
// not fatal, so the scan codes are still returned and compared.
Codes Decode(const std::string& bytes, bool timeout, bool one_at_a_time) {
  const TermInput in = DecodeInput(bytes, timeout, one_at_a_time);
  EXPECT_TRUE(in.mouse.empty());
  return in.scan_codes;
}

TEST(TermKeys, TerminalBytesGiveScanCodes) {
  for (const KeyCase& k : kKeyCases) {
    // First the whole string in one feed, which lets the decoder see several keys at once, as in
    // "\\|" with its two characters.
    EXPECT_EQ(Hex(Decode(k.bytes, k.timeout, false)), Hex(k.codes)) << k.name;
    // Bytes may arrive in any pieces.
    EXPECT_EQ(Hex(Decode(k.bytes, k.timeout, true)), Hex(k.codes)) << k.name << " (bytewise)";
  }
}

// The prefix and q set the quit flag and add no codes, but keys decoded earlier stay: a, prefix, q
// gives 1E 9E and quit. The prefix applies to one following key, so after prefix and ] the q is an
// ordinary letter, 10 90. An ESC ahead of the prefix comes out as the Esc key, 01 81, not as Alt.
TEST(TermKeys, CtrlBracketQAsksToQuitAndGivesNoKey) {
  struct Case {
    std::string bytes;
    bool quit;
    Codes codes;
  } cases[] = {
      {kCtrlBracket + "q", true, {}},
      {kCtrlBracket + "Q", true, {}},
      {"a" + kCtrlBracket + "q", true, {0x1E, 0x9E}},
      {"q", false, {0x10, 0x90}},
      {kCtrlBracket + "]q", false, {0x1D, 0x1B, 0x9B, 0x9D, 0x10, 0x90}},
      {"\x1b" + kCtrlBracket + "q", true, {0x01, 0x81}},
  };
  for (const Case& c : cases) {
    for (bool bytewise : {false, true}) {
      const TermInput in = DecodeInput(c.bytes, false, bytewise);
      // The failure message shows the input in hex, since most of these strings hold control bytes
      // that would not print.
      EXPECT_EQ(in.quit, c.quit) << Hex(Codes(c.bytes.begin(), c.bytes.end()));
      EXPECT_EQ(Hex(in.scan_codes), Hex(c.codes)) << Hex(Codes(c.bytes.begin(), c.bytes.end()));
    }
  }
}

// Unfinished escape sequences, mouse reports and UTF-8 characters are pending. The prefix 1Dh is
// not, although the decoder still holds it: no passing of time ends it, as the row in kKeyCases
// with the time-out after it also shows.
TEST(TermKeys, OnlyEscapeStatesWaitForTheTimeout) {
  struct Case {
    std::string bytes;
    bool pending;
  } cases[] = {
      {"", false},        {"a", false},        {"\x1b", true},    {"\x1b[", true},
      {"\x1b[1;5", true}, {"\x1bO", true},     {"\xc3", true},    {"\x1d", false},
      {"\x1b[A", false},  {"\x1b[<0;1", true}, {"\x1b[M ", true},
  };
  for (const Case& c : cases) {
    TermKeyDecoder d;
    TermInput in;
    // The length is passed apart from the pointer, so the empty case feeds zero bytes and must
    // leave nothing pending.
    TermKeyFeed(&d, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &in);
    EXPECT_EQ(TermKeyTimeoutPending(d), c.pending) << Hex(Codes(c.bytes.begin(), c.bytes.end()));
  }
  // After the time-out the decoder starts afresh.
  TermKeyDecoder d;
  TermInput in;
  // Three bytes, ESC, [ and 1: a sequence still without its final byte, which the time-out drops.
  TermKeyFeed(&d, reinterpret_cast<const uint8_t*>("\x1b[1"), 3, &in);
  TermKeyTimeout(&d, &in);
  EXPECT_FALSE(TermKeyTimeoutPending(d));
  TermKeyFeed(&d, reinterpret_cast<const uint8_t*>("A"), 1, &in);
  // A capital letter with Shift around it. Had the decoder kept the earlier bytes, this A would
  // have been taken as the final byte of their sequence.
  EXPECT_EQ(Hex(in.scan_codes), Hex({0x2A, 0x1E, 0x9E, 0xAA}));
}

// Mouse input and the events it must give, in order, with the codes of keys mixed in between.
struct MouseCase {
  const char* name;
  std::string bytes;
  // Cells count from 0 while reports count from 1, so "10;5" is column 9, row 4. The buttons are
  // the whole set held after the report, not the one that changed: releasing right while middle is
  // down leaves middle.
  std::vector<TermMouseEvent> events;
  Codes codes;
};

// In the SGR form (ESC [ <) the low two bits of the first number are the button, with 4, 8 and 16
// for modifiers, 32 for motion and 64 for the wheel: 20 is 16 + 4 + 0, the left button. M ends a
// press or a move, m a release. The older form has three bytes after ESC [ M, each with 32 added,
// so column 9 is sent as 33 + 9, and button 3 means a release without saying of which. Coordinates
// are held between 1 and 9999, hence 9998 and 0 here.
const MouseCase kMouseCases[] = {
    {"left press", "\x1b[<0;10;5M", {{9, 4, kTermMouseLeft}}, {}},
    {"press, drag, release",
     "\x1b[<0;1;1M\x1b[<32;3;2M\x1b[<0;3;2m",
     {{0, 0, kTermMouseLeft}, {2, 1, kTermMouseLeft}, {2, 1, 0}},
     {}},
    {"right and middle held together",
     "\x1b[<2;5;5M\x1b[<1;5;5M\x1b[<2;5;5m",
     {{4, 4, kTermMouseRight},
      {4, 4, kTermMouseRight | kTermMouseMiddle},
      {4, 4, kTermMouseMiddle}},
     {}},
    {"modifier bits do not change the button", "\x1b[<20;2;3M", {{1, 2, kTermMouseLeft}}, {}},
    {"large coordinates", "\x1b[<0;300;120M", {{299, 119, kTermMouseLeft}}, {}},
    {"absurd coordinates are held", "\x1b[<0;99999999;70000M", {{9998, 9998, kTermMouseLeft}}, {}},
    {"coordinate 0 is clamped", "\x1b[<0;0;0M", {{0, 0, kTermMouseLeft}}, {}},
    {"wheel is ignored", "\x1b[<64;5;5M\x1b[<65;5;5M", {}, {}},
    {"wrong parameter count", "\x1b[<0;5M\x1b[<0;1;2;3M", {}, {}},
    {"x10 press and release",
     std::string("\x1b[M") + char(32 + 0) + char(33 + 9) + char(33 + 4) + "\x1b[M" + char(32 + 3) +
         char(33 + 9) + char(33 + 4),
     {{9, 4, kTermMouseLeft}, {9, 4, 0}},
     {}},
    {"x10 right drag",
     std::string("\x1b[M") + char(32 + 2) + char(33) + char(33) + "\x1b[M" + char(32 + 34) +
         char(34) + char(33),
     {{0, 0, kTermMouseRight}, {1, 0, kTermMouseRight}},
     {}},
    {"report between keys", "a\x1b[<0;2;2Mb", {{1, 1, kTermMouseLeft}}, {0x1E, 0x9E, 0x30, 0xB0}},
};

TEST(TermKeys, MouseReportsGiveCellsAndButtons) {
  for (const MouseCase& m : kMouseCases) {
    for (bool bytewise : {false, true}) {
      const TermInput in = DecodeInput(m.bytes, false, bytewise);
      // Fatal, because the loop below indexes in.mouse by the expected count and would read past
      // the end of a shorter vector.
      ASSERT_EQ(in.mouse.size(), m.events.size()) << m.name;
      for (size_t i = 0; i < m.events.size(); ++i) {
        EXPECT_EQ(in.mouse[i].column, m.events[i].column) << m.name << " #" << i;
        EXPECT_EQ(in.mouse[i].row, m.events[i].row) << m.name << " #" << i;
        EXPECT_EQ(in.mouse[i].buttons, m.events[i].buttons) << m.name << " #" << i;
      }
      // Keys around a report must survive it: "a", a report and "b" give 1E 9E 30 B0 beside the
      // one event.
      EXPECT_EQ(Hex(in.scan_codes), Hex(m.codes)) << m.name;
    }
  }
}

// A screen of `columns` x `rows` blanks in attribute 07h with the cursor visible at (0, 0).
TextScreen Blank(uint16_t columns, uint16_t rows) {
  TextScreen s;
  s.columns = columns;
  s.rows = rows;
  // A cell has the character in its low byte and the attribute in its high byte: 0720h is a space
  // in light grey on black. The cells are stored row by row.
  s.cells.assign(size_t{columns} * rows, 0x0720);
  s.cursor_visible = true;
  return s;
}

// On an 80-column screen column 4, row 2 is index 2 * 80 + 4 = 164, and 'A' in attribute 1Fh is
// stored as 1F41h. The column and row must lie inside the screen, as the index is not checked.
void Put(TextScreen* s, int column, int row, uint8_t c, uint8_t attribute) {
  s->cells[size_t(row) * s->columns + column] = static_cast<uint16_t>(c | (attribute << 8));
}

// Removes the escape sequences (ESC [ parameters final) the renderer writes; false when an ESC
// is followed by anything else.
bool StripSequences(const std::string& in, std::string* text) {
  text->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // Bytes outside a sequence are kept as they are, including every byte of a UTF-8 character.
    if (in[i] != '\x1b') {
      *text += in[i];
      continue;
    }
    if (i + 1 >= in.size() || in[i + 1] != '[') return false;
    // Steps over ESC and [, then over the parameters, and stops on the final byte, which the
    // loop's own ++i skips. In "\x1b[3;5HX" i goes from 0 to the H at 5, so only the X is kept.
    i += 2;
    while (i < in.size() && ((in[i] >= '0' && in[i] <= '9') || in[i] == ';' || in[i] == '?')) ++i;
    // The text ended before the final byte of the sequence.
    if (i >= in.size()) return false;
  }
  return true;
}

// A new view knows nothing about the terminal, so the first frame hides the cursor, resets the
// colours and clears before it draws. The whole string is compared, so a change in the order of
// the sequences fails here as well.
TEST(TerminalRender, FirstFrameDrawsEverythingInGoldenBytes) {
  TextScreen s = Blank(2, 1);
  Put(&s, 0, 0, 'A', 0x1F);
  // Code 1Bh is a left arrow in the PC's character set and has to leave as U+2190, E2 86 90. A raw
  // 1Bh would start an escape sequence on the terminal.
  Put(&s, 1, 0, 0x1B, 0x1F);
  // Cursor column 1 is addressed as column 2, since terminal positions count from 1.
  s.cursor_column = 1;
  TerminalView view;
  std::string out;
  RenderTextScreen(&view, s, 80, 25, &out);
  EXPECT_EQ(out,
            "\x1b[?25l\x1b[0m\x1b[2J"
            "\x1b[1;1H\x1b[0;97;44mA\xe2\x86\x90"
            "\x1b[1;2H\x1b[?25h");
}

TEST(TerminalRender, EveryCharacterGoesThroughTheCodePage) {
  TextScreen s = Blank(16, 16);
  // Code c goes to column c % 16, row c / 16, so the cells read row by row give 0 to 255 in order;
  // 1Bh stands at column 11, row 1.
  for (int c = 0; c < 256; ++c) Put(&s, c % 16, c / 16, static_cast<uint8_t>(c), 0x07);
  TerminalView view;
  std::string out;
  // A terminal size of 0 x 0 does not clip: all 256 cells must come out.
  RenderTextScreen(&view, s, 0, 0, &out);
  std::string text;
  ASSERT_TRUE(StripSequences(out, &text)) << "an ESC that starts no sequence reached the output";
  std::string expected;
  for (int c = 0; c < 256; ++c) AppendCp437Utf8(&expected, static_cast<uint8_t>(c));
  // This also needs the first frame to write out blanks instead of leaving them to the clear.
  EXPECT_EQ(text, expected);
  for (char ch : text) {
    auto b = static_cast<uint8_t>(ch);
    // The bytes of a multi-byte UTF-8 character are all 80h or above, so a byte below 20h or equal
    // to 7Fh could only be a raw control code.
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << "control byte " << int(b);
  }
  // The ones most easily taken for controls.
  EXPECT_NE(text.find("\xe2\x86\x90"), std::string::npos);  // 1Bh
  EXPECT_NE(text.find("\xe2\x8c\x82"), std::string::npos);  // 7Fh
  EXPECT_NE(text.find("\xe2\x97\x98"), std::string::npos);  // 08h
}

// One view goes through all the frames, and each expected string depends on the colours and the
// cursor state that the frame before left in it. Adding or moving a frame changes the strings
// after it.
TEST(TerminalRender, LaterFramesDrawOnlyWhatChanged) {
  TextScreen s = Blank(80, 25);
  TerminalView view;
  std::string out;
  RenderTextScreen(&view, s, 80, 25, &out);

  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  EXPECT_EQ(out, "") << "nothing changed";

  // One cell in the colours already set: a move and the glyph, then the cursor back.
  Put(&s, 4, 2, 'X', 0x07);
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  // Column 4, row 2 is addressed as 3;5. No colour sequence appears, because attribute 07h is
  // still set from the first frame, and the cursor is hidden while the cell is drawn.
  EXPECT_EQ(out, "\x1b[?25l\x1b[3;5HX\x1b[1;1H\x1b[?25h");

  // Neighbours share one move; a gap takes a new one; new colours are set once.
  Put(&s, 10, 24, 'a', 0x4E);
  Put(&s, 11, 24, 'b', 0x4E);
  Put(&s, 13, 24, 'c', 0x07);
  // With the cursor off, the next frame ends after its last cell, with no move back and no ?25h.
  s.cursor_visible = false;
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  // Attribute 4Eh is yellow (93) on red (41). Column 12 did not change, so the c at column 13
  // needs its own move, to 25;14.
  EXPECT_EQ(out, "\x1b[?25l\x1b[25;11H\x1b[0;93;41mab\x1b[25;14H\x1b[0;37;40mc");

  // The cursor alone: shown again at its new place, then moved, then hidden.
  s.cursor_visible = true;
  s.cursor_column = 79;
  s.cursor_row = 24;
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  // Nothing is drawn and the cursor is already hidden, so no ?25l comes first.
  EXPECT_EQ(out, "\x1b[25;80H\x1b[?25h");
  s.cursor_row = 3;
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  // The cursor is visible already, so the move alone is enough.
  EXPECT_EQ(out, "\x1b[4;80H");
  s.cursor_visible = false;
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  EXPECT_EQ(out, "\x1b[?25l");
}

// The PC keeps blue in bit 0 and red in bit 2, the terminal the other way round, so the numbers
// cannot be copied. For 1Eh the background 1 is blue, 44, and the foreground Eh is yellow, 93.
// Codes 30 to 37 and 40 to 47 are the dark colours, 90 to 97 and 100 to 107 the bright ones.
TEST(TerminalRender, AttributesBecomeSixteenColours) {
  struct Case {
    uint8_t attribute;
    // With blink set, attribute bit 7 means blinking, else a bright background: 8Fh gives 97;40;5
    // or 97;100. In mono, colours fall away and foreground 1 becomes an underline, 37;40;4.
    bool mono, blink;
    const char* sgr;
  } cases[] = {
      {0x07, false, false, "0;37;40"},  {0x1E, false, false, "0;93;44"},
      {0x4F, false, false, "0;97;41"},  {0x60, false, false, "0;30;43"},
      {0x70, false, false, "0;30;47"},  {0x38, false, false, "0;90;46"},
      {0x25, false, false, "0;35;42"},  {0x8F, false, false, "0;97;100"},
      {0xF0, false, false, "0;30;107"}, {0x8F, false, true, "0;97;40;5"},
      {0x07, true, false, "0;37;40"},   {0x0F, true, false, "0;97;40"},
      {0x01, true, false, "0;37;40;4"}, {0x70, true, false, "0;30;47"},
      {0x00, true, false, "0;30;40"},   {0x87, true, true, "0;37;40;5"},
  };
  for (const Case& c : cases) {
    // One cell and no cursor leave the colour sequence as the only part of the output that differs
    // between the cases.
    TextScreen s = Blank(1, 1);
    s.mono = c.mono;
    s.blink = c.blink;
    s.cursor_visible = false;
    Put(&s, 0, 0, 'x', c.attribute);
    TerminalView view;
    std::string out;
    RenderTextScreen(&view, s, 0, 0, &out);
    EXPECT_EQ(out, std::string("\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H\x1b[") + c.sgr + "mx")
        << std::hex << int(c.attribute) << " mono " << c.mono << " blink " << c.blink;
  }
}

// The same view is drawn on terminals of several sizes. When the screen does not fit, the
// terminal's last line carries a notice and the cells it would have shown are left out. The steps
// build on each other, as each frame starts from what the view last recorded.
TEST(TerminalRender, TheTerminalClipsAndAResizeRedraws) {
  TextScreen s = Blank(80, 25);
  // Row 0 repeats the alphabet. Column 39 is 39 % 26 = 13, an N, and is the last one a 40-column
  // terminal has room for.
  for (int c = 0; c < 80; ++c) Put(&s, c, 0, 'A' + c % 26, 0x07);
  // Column 50, row 20 lies outside the 40 x 10 terminal but inside the 80 x 25 one used at the
  // end.
  s.cursor_column = 50;
  s.cursor_row = 20;
  TerminalView view;
  std::string out;
  RenderTextScreen(&view, s, 40, 10, &out);
  std::string text;
  ASSERT_TRUE(StripSequences(out, &text));
  const std::string notice = "The terminal is smaller than the PC's 80x25 screen: make it la";
  ASSERT_EQ(notice.size(), 62u);
  // Of ten lines nine show the screen, 360 cells, and the notice fills the tenth with its first 40
  // characters.
  EXPECT_EQ(text.size(), 40u * 9u + 40u) << "the cells of nine rows, then the notice";
  EXPECT_EQ(text.substr(0, 40), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN");
  EXPECT_EQ(text.substr(40u * 9u), notice.substr(0, 40));
  EXPECT_NE(out.find("\x1b[10;1H\x1b[0;30;47m" + notice.substr(0, 40) + "\x1b[0m"),
            std::string::npos)
      << "the notice on the last line";
  EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);
  EXPECT_EQ(out.find(";41H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << "the cursor is outside";
  // A smaller screen (another mode) redraws from a cleared terminal.
  TextScreen small = Blank(40, 25);
  out.clear();
  RenderTextScreen(&view, small, 80, 25, &out);
  // With a position of 0 rfind can match only at the start, so this asks whether the output begins
  // with these bytes.
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[1;1H", 0), 0u) << "the cursor was hidden already";
  // So does an unknown view (after the terminal was resized).
  view.valid = false;
  out.clear();
  RenderTextScreen(&view, small, 80, 25, &out);
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H", 0), 0u);
  // A graphics mode shows an empty screen.
  out.clear();
  // A default TextScreen has no columns and no rows, so there is nothing to draw after the clear
  // and no cursor to show.
  RenderTextScreen(&view, TextScreen{}, 80, 25, &out);
  EXPECT_EQ(out, "\x1b[?25l\x1b[0m\x1b[2J");
  // Back on the small terminal: changes on the screen leave the notice alone.
  out.clear();
  // Draws the full frame once so that the view is up to date; its output is thrown away below, and
  // the next frame holds only the two changes.
  RenderTextScreen(&view, s, 40, 10, &out);
  // Row 9 would fall on the terminal's last line, which belongs to the notice, so this Z must not
  // come out. Row 8 is the last one shown.
  Put(&s, 0, 9, 'Z', 0x07);
  Put(&s, 1, 8, 'Y', 0x07);
  out.clear();
  RenderTextScreen(&view, s, 40, 10, &out);
  // The colours are sent again although the cells before used 07h too, because the notice was
  // drawn with its own colours and a reset after it.
  EXPECT_EQ(out, "\x1b[9;2H\x1b[0;37;40mY");
  // A terminal that is only narrower keeps every row and says so below them.
  out.clear();
  RenderTextScreen(&view, s, 60, 30, &out);
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
  EXPECT_NE(out.find("\x1b[30;1H\x1b[0;30;47mThe terminal is smaller"), std::string::npos);
  // The terminal made as large as the screen again: all of it, and no notice.
  out.clear();
  RenderTextScreen(&view, s, 80, 25, &out);
  ASSERT_TRUE(StripSequences(out, &text));
  EXPECT_EQ(text.size(), 80u * 25u);
  EXPECT_EQ(out.find("smaller"), std::string::npos);
  // Column 50, row 20 now fits, so the cursor is placed at 21;51 and shown.
  EXPECT_NE(out.find("\x1b[21;51H\x1b[?25h"), std::string::npos) << "the cursor is back";
}

// Gives each test its own Machine, whose memory the tests read and write directly through the
// arena.
class TerminalOnMachine : public ::testing::Test {
 protected:
  TerminalOnMachine() : m_(Config()) {}
  // Static because it is called to build m_, before the fixture itself is complete.
  static MachineConfig Config() {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    return cfg;
  }
  Arena& a() { return m_.arena(); }
  Machine m_;
};

TEST_F(TerminalOnMachine, ReadsTheActivePageAndCursorFromTheBiosDataArea) {
  a().Write8(0x449, 3);
  a().Write16(0x44A, 80);
  // The byte at 484h is the number of rows less one, so 24 means 25 rows.
  a().Write8(0x484, 24);
  a().Write16(0x44E, 0x1000);  // page 1
  a().Write8(0x462, 1);
  a().Write16(0x452, 0x0305);  // page 1 cursor: row 3, column 5
  a().Write16(0x460, 0x0607);
  // Bit 5 of 465h is the blink setting: set in 29h, clear in the 09h written further down.
  a().Write8(0x465, 0x29);
  // Colour text memory starts at B8000h. Page 1 begins 1000h into it, and row 2, column 7 is cell
  // 167 of the page, two bytes to a cell.
  a().Write16(0xB8000 + 0x1000 + (2 * 80 + 7) * 2, 0x1E41);
  TextScreen s;
  ReadTextScreen(a(), &s);
  ASSERT_EQ(s.columns, 80);
  ASSERT_EQ(s.rows, 25);
  EXPECT_FALSE(s.mono);
  EXPECT_TRUE(s.blink);
  EXPECT_EQ(s.cells[2 * 80 + 7], 0x1E41);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.cursor_column, 5);
  EXPECT_EQ(s.cursor_row, 3);

  // Bit 5 of the start line, 20h in the high byte, turns the cursor off.
  a().Write16(0x460, 0x2000);  // hidden
  a().Write8(0x465, 0x09);     // background intensity
  ReadTextScreen(a(), &s);
  EXPECT_FALSE(s.cursor_visible);
  EXPECT_FALSE(s.blink);
}

TEST_F(TerminalOnMachine, ModeSevenReadsMonochromeMemoryAndGraphicsShowNothing) {
  a().Write8(0x449, 7);
  a().Write16(0x44E, 0);
  a().Write16(0xB0000, 0x7041);
  // A different cell in colour memory: a read from the wrong segment would give 0742h instead of
  // 7041h.
  a().Write16(0xB8000, 0x0742);
  TextScreen s;
  ReadTextScreen(a(), &s);
  EXPECT_TRUE(s.mono);
  EXPECT_EQ(s.cells[0], 0x7041);

  a().Write8(0x449, 0x12);
  // The same TextScreen is passed again, so the read has to empty what the text mode left in it.
  ReadTextScreen(a(), &s);
  EXPECT_EQ(s.columns, 0);
  EXPECT_EQ(s.rows, 0);
  EXPECT_TRUE(s.cells.empty());
}

TEST_F(TerminalOnMachine, NonsenseInTheBiosDataAreaStaysInsideTextMemory) {
  a().Write8(0x449, 3);
  a().Write16(0x44A, 0xFFFF);
  a().Write8(0x484, 0xFF);
  a().Write16(0x44E, 0x7F00);
  a().Write8(0x462, 0xFF);
  // The cursor word of page 7, the last of the eight; page number FFh cut to its low three bits
  // would pick it. FFFFh is a position outside any screen.
  a().Write16(0x450 + 7 * 2, 0xFFFF);
  TextScreen s;
  ReadTextScreen(a(), &s);
  // Colour text memory is 8000h bytes long. With the page at 7F00h only 100h bytes, 128 cells,
  // remain, whatever the columns and rows claim.
  EXPECT_LE(size_t{s.columns} * s.rows * 2 + 0x7F00, 0x8000u);
  EXPECT_EQ(s.cells.size(), size_t{s.columns} * s.rows);
  EXPECT_FALSE(s.cursor_visible);
  // And what it reads renders.
  TerminalView view;
  std::string out;
  // The output is not compared; the call only has to get through a screen of such a shape.
  RenderTextScreen(&view, s, 80, 25, &out);
}

// The screen as the video BIOS leaves it in the BIOS data area.
TEST_F(TerminalOnMachine, ReadsWhatTheVideoBiosSetUp) {
  Regs r;
  // AH=00h sets a video mode, AL=03h the 80 x 25 colour text mode.
  r.ax = 0x0003;
  m_.Int(0x10, r);
  // The registers are cleared between calls, so nothing a call returned goes into the next one.
  r = Regs{};
  r.ax = 0x0E00 | 'Z';  // teletype
  m_.Int(0x10, r);
  TextScreen s;
  ReadTextScreen(a(), &s);
  EXPECT_EQ(s.columns, 80);
  EXPECT_EQ(s.rows, 25);
  EXPECT_TRUE(s.blink);
  EXPECT_EQ(s.cells[0] & 0xFF, 'Z');
  EXPECT_TRUE(s.cursor_visible);
  // Teletype output wrote the Z at column 0 and moved the cursor on by one.
  EXPECT_EQ(s.cursor_column, 1);

  r = Regs{};
  r.ax = 0x0100;
  r.cx = 0x2000;  // cursor off
  m_.Int(0x10, r);
  r = Regs{};
  r.ax = 0x1003;  // attribute bit 7 is background intensity
  // BL=0 chooses bright backgrounds over blinking.
  r.bx = 0x0000;
  m_.Int(0x10, r);
  ReadTextScreen(a(), &s);
  EXPECT_FALSE(s.cursor_visible);
  EXPECT_FALSE(s.blink);

  r = Regs{};
  r.ax = 0x4F02;  // VESA text mode 132 x 25
  r.bx = 0x0109;
  m_.Int(0x10, r);
  ReadTextScreen(a(), &s);
  EXPECT_EQ(s.columns, 132);
  EXPECT_EQ(s.rows, 25);
}

// The codes decoded from terminal bytes reach the BIOS as the keys they stand for.
TEST_F(TerminalOnMachine, DecodedKeysReachTheBiosKeyBuffer) {
  struct Case {
    std::string bytes;
    uint16_t word;  // int 16h AH=10h: scan code high, character low
  } cases[] = {
      {"a", 0x1E61},         {"A", 0x1E41},
      {"\x03", 0x2E03},      {"\x1b[1;5D", 0x73E0},  // Ctrl+grey Left
      {"\x1bOP", 0x3B00},                            // F1
      {"\x1b[1;2P", 0x5400},                         // Shift+F1
      {"\x1bx", 0x2D00},                             // Alt+X
      {"\xc3\xa9", 0x0082},                          // e acute through Alt+keypad
  };
  for (const Case& c : cases) {
    TermKeyDecoder d;
    TermInput in;
    TermKeyFeed(&d, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &in);
    // Injecting only hands the codes to the keyboard; the service point lets the BIOS take them
    // before int 16h looks.
    m_.keyboard().InjectScanCodes(in.scan_codes.data(), in.scan_codes.size());
    m_.ServicePoint();
    Regs r;
    r.ax = 0x1100;
    m_.Int(0x16, r);
    // AH=11h only looks, and sets the zero flag when the buffer is empty. The check is fatal
    // because AH=10h below waits for a key.
    ASSERT_FALSE(r.flags & Regs::kZero) << Hex(in.scan_codes);
    r.ax = 0x1000;
    m_.Int(0x16, r);
    EXPECT_EQ(r.ax, c.word) << Hex(in.scan_codes);
    // The low four bits of 417h are the two Shifts, Ctrl and Alt. One left down would change the
    // keys of the next case.
    EXPECT_EQ(m_.arena().Read8(0x417) & 0x0F, 0) << "modifiers released";
  }
}

// The stand-ins act at the keyboard controller as the keys they stand for.
TEST_F(TerminalOnMachine, StandInsActAsTheirKeysInTheBios) {
  // Decodes with a new decoder each time and lets the BIOS handle the codes before it returns.
  auto inject = [&](const std::string& bytes) {
    TermKeyDecoder d;
    TermInput in;
    TermKeyFeed(&d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &in);
    m_.keyboard().InjectScanCodes(in.scan_codes.data(), in.scan_codes.size());
    m_.ServicePoint();
  };
  // Looks without taking the key, so a key found here is still there for AH=10h.
  auto key_waiting = [&]() {
    Regs r;
    r.ax = 0x1100;
    m_.Int(0x16, r);
    return !(r.flags & Regs::kZero);
  };
  inject(kCtrlBracket + "a");
  EXPECT_FALSE(key_waiting()) << "Alt alone types nothing";
  EXPECT_EQ(a().Read8(0x417) & 0x0F, 0);

  inject(kCtrlBracket + "b");
  // Bit 7 of 471h is the BIOS's break flag.
  EXPECT_NE(a().Read8(0x471) & 0x80, 0) << "the BIOS saw Ctrl+Break";
  ASSERT_TRUE(key_waiting());
  Regs r;
  r.ax = 0x1000;
  m_.Int(0x16, r);
  // Ctrl+Break leaves the word 0000h in the key buffer, with neither scan code nor character.
  EXPECT_EQ(r.ax, 0x0000);
  EXPECT_EQ(a().Read8(0x417) & 0x0F, 0);

  inject(kCtrlBracket + "p");
  // Bit 3 of 418h is the pause state. Nothing later in the test ends it, so a step added after
  // this would start on a paused machine.
  EXPECT_NE(a().Read8(0x418) & 0x08, 0) << "paused";
  EXPECT_FALSE(key_waiting());
}

}  // namespace
}  // namespace machine
