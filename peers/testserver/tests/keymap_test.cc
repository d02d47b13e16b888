// What the echo writes for each kind of key.
#include "testserver/keymap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of key presses through TsKeyText, comparing both the text and the returned length,
// then walks the keypad codes through TsKeypadDigit, which gives a digit's value or -1. Each call
// receives its whole key state, so no row depends on the one before. The states here fill
// TsKeyState by position, in the order Shift, Ctrl, Alt, Caps Lock, Num Lock; reordering its bool
// fields would still compile but change what the rows test.
constexpr TsKeyState kNone{false, false, false, false, false};
constexpr TsKeyState kShift{true, false, false, false, false};
constexpr TsKeyState kCtrl{false, true, false, false, false};
constexpr TsKeyState kAlt{false, false, true, false, false};
constexpr TsKeyState kCtrlAlt{false, true, true, false, false};
constexpr TsKeyState kAll{true, true, true, false, false};
constexpr TsKeyState kCaps{false, false, false, true, false};
// Shift and Caps Lock cancel out for letters: 0x1E gives "A" under either one, but "a" under both.
constexpr TsKeyState kShiftCaps{true, false, false, true, false};
constexpr TsKeyState kNum{false, false, false, false, true};
constexpr TsKeyState kShiftNum{true, false, false, false, true};

// The extended flag tells apart keys that share a code: 0x35 with it is the keypad's "/". An empty
// text means the key must write nothing and return length 0.
struct TextCase {
  uint8_t code;
  bool extended;
  TsKeyState state;
  const char* text;
};

// Modifier names are expected in the fixed order Ctrl, Alt, Shift. Ctrl with a letter gives the
// caret form, as in "^C", but adding Alt switches to the bracketed one.
const TextCase kTextCases[] = {
    // Characters as the keyboard types them.
    {0x1E, false, kNone, "a"},
    {0x1E, false, kShift, "A"},
    {0x1E, false, kCaps, "A"},
    {0x1E, false, kShiftCaps, "a"},
    {0x02, false, kCaps, "1"},
    {0x02, false, kShift, "!"},
    {0x39, false, kShift, " "},
    {0x2B, false, kShift, "|"},
    // Ctrl and Alt.
    {0x2E, false, kCtrl, "^C"},
    {0x2E, false, kShiftCaps, "c"},
    {0x10, false, {true, true, false, false, false}, "^Q"},
    {0x06, false, kCtrl, "<Ctrl+5>"},
    {0x39, false, kCtrl, "<Ctrl+Space>"},
    {0x2D, false, kAlt, "<Alt+X>"},
    {0x2D, false, kCtrlAlt, "<Ctrl+Alt+X>"},
    {0x02, false, kAll, "<Ctrl+Alt+Shift+1>"},
    {0x1A, false, kAlt, "<Alt+[>"},
    // Keys that type no character.
    {0x01, false, kNone, "<Esc>"},
    {0x0F, false, kShift, "<Shift+Tab>"},
    {0x1C, false, kNone, "<Enter>"},
    {0x1C, true, kCtrl, "<Ctrl+Enter>"},
    {0x0E, false, kNone, ""},
    {0x0E, false, kCtrl, "<Ctrl+Backspace>"},
    {0x3B, false, kNone, "<F1>"},
    {0x3B, false, kShift, "<Shift+F1>"},
    {0x44, false, kAlt, "<Alt+F10>"},
    {0x57, false, kNone, "<F11>"},
    {0x58, false, kCtrl, "<Ctrl+F12>"},
    {0x48, true, kNone, "<Up>"},
    {0x50, true, kNone, "<Down>"},
    {0x4B, true, kCtrl, "<Ctrl+Left>"},
    {0x4D, true, kShift, "<Shift+Right>"},
    {0x47, true, kNone, "<Home>"},
    {0x4F, true, kNone, "<End>"},
    {0x49, true, kNone, "<PgUp>"},
    {0x51, true, kAll, "<Ctrl+Alt+Shift+PgDn>"},
    {0x52, true, kNone, "<Ins>"},
    {0x53, true, kNone, "<Del>"},
    // The keypad: digits with Num Lock on (Shift turns it round), keys with it off.
    {0x47, false, kNum, "7"},
    {0x47, false, kNone, "<Home>"},
    {0x47, false, kShift, "7"},
    {0x47, false, kShiftNum, "<Home>"},
    {0x53, false, kNum, "."},
    {0x4C, false, kNone, "<Center>"},
    {0x4A, false, kNone, "-"},
    {0x4E, false, kNone, "+"},
    {0x37, false, kNone, "*"},
    {0x35, true, kNone, "/"},
    {0x35, true, kCtrl, "<Ctrl+/>"},
    // Modifiers, locks and codes that are no key write nothing.
    {0x2A, false, kNone, ""},
    {0x1D, false, kNone, ""},
    {0x38, true, kNone, ""},
    {0x3A, false, kNone, ""},
    {0x45, false, kNone, ""},
    {0x46, false, kNone, ""},
    {0x00, false, kNone, ""},
    {0x7F, false, kNone, ""},
    {0x9E, false, kNone, ""},
    {0x1E, true, kNone, ""},
};

TEST(TestServerKeys, EchoTextNamesWhatWasTyped) {
  for (const TextCase& c : kTextCases) {
    // The extra byte holds the terminator, which the std::string built from this buffer needs even
    // when the text is empty.
    char out[kTsKeyTextMax + 1];
    const size_t n = TsKeyText(c.code, c.extended, c.state, out);
    // The cast to int makes the stream print the code as a number, not as a character.
    EXPECT_EQ(std::string(out), c.text) << std::hex << int(c.code) << " extended " << c.extended;
    EXPECT_EQ(n, std::string(c.text).size());
  }
}

TEST(TestServerKeys, KeypadDigitsForAltCodes) {
  // Indexed by code minus 0x47, so the 13 characters cover 0x47 to 0x53.
  const std::string digits = "789-456+1230.";
  for (uint8_t code = 0x47; code <= 0x53; ++code) {
    const char d = digits[code - 0x47];
    // For 0x4B the index is 4, the character '4' and the expected value 4; for 0x4A it is '-', so
    // -1.
    EXPECT_EQ(TsKeypadDigit(code, false), d >= '0' && d <= '9' ? d - '0' : -1) << int(code);
    EXPECT_EQ(TsKeypadDigit(code, true), -1) << "a grey key is no keypad digit";
  }
  EXPECT_EQ(TsKeypadDigit(0x02, false), -1) << "nor is a digit of the main keyboard";
}

}  // namespace
