// The US keyboard layout of the test server: which character a scan code (set 1 make code) types,
// for the echo step, and which scan code types a character, for scenario key names.
#pragma once

#include <cstddef>
#include <cstdint>

// Scan codes the server treats specially.
inline constexpr uint8_t kTsScanEscape = 0x01;
inline constexpr uint8_t kTsScanBackspace = 0x0E;
inline constexpr uint8_t kTsScanTab = 0x0F;
inline constexpr uint8_t kTsScanEnter = 0x1C;
inline constexpr uint8_t kTsScanLeftShift = 0x2A;
inline constexpr uint8_t kTsScanRightShift = 0x36;
inline constexpr uint8_t kTsScanSpace = 0x39;
inline constexpr uint8_t kTsScanCapsLock = 0x3A;
inline constexpr uint8_t kTsScanExtended = 0xE0;  // prefix of the extended keys
inline constexpr uint8_t kTsScanBreak = 0x80;     // set in a release code

inline constexpr uint8_t kTsScanCtrl = 0x1D;  // left, or right with the extended prefix
inline constexpr uint8_t kTsScanAlt = 0x38;   // left, or right with the extended prefix
inline constexpr uint8_t kTsScanNumLock = 0x45;

// The printable character (0x20..0x7E) that make code `code` types, or 0 for none. `shifted`
// picks the shifted row; `caps` makes letters capitals (and shifted letters small again).
char TsKeyChar(uint8_t code, bool shifted, bool caps);

// The modifiers and locks the echo names a key with.
struct TsKeyState {
  bool shift, ctrl, alt, caps, num;
};

// The longest text TsKeyText gives ("<Ctrl+Alt+Shift+PgDn>").
inline constexpr size_t kTsKeyTextMax = 24;

// What the echo writes for make code `code` (`extended`: sent after the E0h prefix) in `state`,
// NUL-terminated in `out` (kTsKeyTextMax + 1 bytes); returns its length, 0 for a key that writes
// nothing (the modifiers and locks, plain Backspace). A character key writes its character
// (Shift and Caps Lock as on the keyboard); with Ctrl a letter writes "^C", any other character
// key "<Ctrl+5>"; with Alt the combination is named ("<Alt+X>", "<Ctrl+Alt+Shift+1>"); Esc, Tab,
// Enter, Backspace with a modifier, F1 to F12, the arrows and the editing keys are named
// ("<F1>", "<Shift+Tab>", "<Ctrl+Left>"); the keypad writes digits with Num Lock on and names
// its keys with it off.
size_t TsKeyText(uint8_t code, bool extended, const TsKeyState& state, char* out);

// The digit a keypad key gives in an Alt+keypad character code, or -1 for none.
int TsKeypadDigit(uint8_t code, bool extended);

// The make code that types character `c` (plain or shifted), or 0 when no key types it.
uint8_t TsKeyCodeOf(char c);
