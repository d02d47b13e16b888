// The US keyboard layout of the test server: which character a scan code (set 1 make code) types,
// for the echo step, and which scan code types a character, for scenario key names.
#pragma once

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

// The printable character (0x20..0x7E) that make code `code` types, or 0 for none. `shifted`
// picks the shifted row; `caps` makes letters capitals (and shifted letters small again).
char TsKeyChar(uint8_t code, bool shifted, bool caps);

// The make code that types character `c` (plain or shifted), or 0 when no key types it.
uint8_t TsKeyCodeOf(char c);
