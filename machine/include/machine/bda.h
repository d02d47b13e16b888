// The BIOS data area: every field of segment 0040h that the machine's BIOS keeps or a program of
// the PC reads. Each name is the field's linear address in the arena (0040:xxxx is 400h + xxxx),
// so code reads the field as a PC program would, through the arena at 0040:xxxx.
#pragma once

#include <cstdint>

namespace machine {

inline constexpr uint32_t kBdaBase = 0x400;

// Hardware found at power-on.
inline constexpr uint32_t kBdaComBase = 0x400;     // 4 words: I/O bases of COM1 to COM4, 0 none
inline constexpr uint32_t kBdaEquipment = 0x410;   // word: equipment list (display, serial ports)
inline constexpr uint32_t kBdaMemoryKb = 0x413;    // word: conventional memory in KB
inline constexpr uint32_t kBdaComTimeout = 0x47C;  // 4 bytes: int 14h time-out of each port (s)

// Keyboard.
inline constexpr uint32_t kBdaKbdFlags1 = 0x417;  // shift and lock states
inline constexpr uint32_t kBdaKbdFlags2 = 0x418;  // keys held, pause
inline constexpr uint32_t kBdaAltKeypad = 0x419;  // Alt + keypad digits entered so far
inline constexpr uint32_t kBdaKbdHead = 0x41A;    // word, offset in segment 0040h
inline constexpr uint32_t kBdaKbdTail = 0x41C;    // word
inline constexpr uint32_t kBdaKbdBuffer = 0x41E;  // 16 words
inline constexpr uint32_t kBdaKbdStart = 0x480;   // word
inline constexpr uint32_t kBdaKbdEnd = 0x482;     // word
inline constexpr uint32_t kBdaKbdFlags3 = 0x496;  // E1/E0 prefix, right Ctrl/Alt, enhanced
inline constexpr uint32_t kBdaKbdFlags4 = 0x497;  // lights, acknowledge received
inline constexpr uint32_t kBdaBreakFlag = 0x471;  // bit 7: Ctrl+Break was pressed

// Video.
inline constexpr uint32_t kBdaVideoMode = 0x449;     // byte: the current mode
inline constexpr uint32_t kBdaVideoColumns = 0x44A;  // word
inline constexpr uint32_t kBdaPageSize = 0x44C;      // word: bytes per page
inline constexpr uint32_t kBdaPageStart = 0x44E;     // word: offset of the active page
inline constexpr uint32_t kBdaCursorPos = 0x450;     // 8 words, column low byte, row high byte
inline constexpr uint32_t kBdaCursorShape = 0x460;   // word: end line low byte, start line high
inline constexpr uint32_t kBdaCursorEnd = 0x460;     // byte: the shape's end line
inline constexpr uint32_t kBdaCursorStart = 0x461;   // byte: the shape's start line
inline constexpr uint32_t kBdaActivePage = 0x462;
inline constexpr uint32_t kBdaCrtcBase = 0x463;     // word: 3B4h or 3D4h
inline constexpr uint32_t kBdaModeControl = 0x465;  // the mode-select register's value
inline constexpr uint32_t kBdaCgaPalette = 0x466;
inline constexpr uint32_t kBdaVideoRows = 0x484;   // byte, rows - 1 (EGA and VGA; 0 before)
inline constexpr uint32_t kBdaCharHeight = 0x485;  // word: scan lines of a character
inline constexpr uint32_t kBdaEgaInfo = 0x487;
inline constexpr uint32_t kBdaEgaSwitches = 0x488;
inline constexpr uint32_t kBdaVgaFlags = 0x489;

// In the start line: the cursor is hidden (int 10h AH=01h with CH=20h).
inline constexpr uint8_t kCursorStartHidden = 0x20;
// In the mode-select value: bit 7 of an attribute blinks (else it brightens the background).
inline constexpr uint8_t kModeControlBlink = 0x20;

// Timer and reset.
inline constexpr uint32_t kBdaTicks = 0x46C;      // dword, ticks since midnight
inline constexpr uint32_t kBdaMidnight = 0x470;   // byte: midnight passed since the last read
inline constexpr uint32_t kBdaResetFlag = 0x472;  // word: 1234h skips the memory test

}  // namespace machine
