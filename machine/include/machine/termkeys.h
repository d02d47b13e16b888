// Terminal input decoding: the bytes a terminal sends for keys and xterm mouse reports, turned
// into what the PC's devices would have seen, PC scan codes (set 1, make and break, with the
// Shift, Ctrl and Alt make and break codes around each key) and mouse positions with button
// states.
//
// The decoder is a pure unit: it is fed bytes and, when no byte has arrived for a short while, an
// explicit time-out, which tells the Esc key from the start of an escape sequence. Whoever reads
// the terminal measures the time; the decoder never looks at a clock.
//
// Recognised input:
//   printable ASCII (US layout; Shift around the shifted characters), Enter (CR), Tab,
//   Backspace (DEL or BS), Esc, Ctrl+letter and the other control bytes (NUL = Ctrl+2,
//   1Ch = Ctrl+\, 1Eh = Ctrl+6, 1Fh = Ctrl+-, LF = Ctrl+J), Alt+key as ESC followed by the key;
//   CSI and SS3 cursor and editing keys (arrows, Home, End, PgUp, PgDn, Ins, Del, the keypad
//   centre), F1-F12 in the xterm, VT220 and Linux console forms, Shift+Tab (CSI Z), with xterm
//   modifiers "CSI 1;m X" / "CSI n;m ~" (m - 1: bit 0 Shift, bit 1 Alt, bit 2 Ctrl, bit 3 Meta =
//   Alt); UTF-8 characters that code page 437 has, typed as Alt+keypad digits (Alt held, the
//   character's decimal code on the keypad, Alt released), as DOS users type them.
//   Unknown or malformed sequences are consumed whole and give nothing.
//
// Keys a terminal cannot send have stand-in sequences: Ctrl+] followed by one key.
//   Ctrl+] a   Alt pressed and released alone      38 B8
//   Ctrl+] d   Ctrl+Alt+Del                        1D 38 53 D3 B8 9D
//   Ctrl+] b   Ctrl+Break                          1D E0 46 E0 C6 9D
//   Ctrl+] p   Pause                               E1 1D 45 E1 9D C5
//   Ctrl+] ]   Ctrl+] itself (so is Ctrl+] Ctrl+])  1D 1B 9B 9D
//   Ctrl+] q   no key: the front end ends the program (TermInput::quit)
// The letters may be upper or lower case; any other key after Ctrl+] is dropped (an escape
// sequence after it is decoded normally). The prefix waits for its key without a time-out.
//
// Mouse reports: SGR (CSI < b;x;y M or m, enabled with modes 1000, 1002 and 1006) and the older
// X10 form (CSI M and three bytes). Wheel reports are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace machine {

// Mouse buttons in the mouse driver's order.
inline constexpr uint8_t kTermMouseLeft = 0x01;
inline constexpr uint8_t kTermMouseRight = 0x02;
inline constexpr uint8_t kTermMouseMiddle = 0x04;

// One mouse report: the character cell (0-based) and the buttons held after it.
struct TermMouseEvent {
  uint16_t column = 0;
  uint16_t row = 0;
  uint8_t buttons = 0;
  friend bool operator==(const TermMouseEvent&, const TermMouseEvent&) = default;
};

// What decoding produced: scan codes in order, mouse reports in order, and the way out.
struct TermInput {
  std::vector<uint8_t> scan_codes;
  std::vector<TermMouseEvent> mouse;
  bool quit = false;  // Ctrl+] q was typed
};

// Decoder state; zero-initialised by construction.
struct TermKeyDecoder {
  uint8_t state = 0;
  uint8_t seq[40] = {};  // bytes of the sequence being collected
  uint8_t seq_len = 0;
  bool seq_overflow = false;
  uint32_t utf8_code = 0;  // UTF-8 character being collected
  uint8_t utf8_left = 0;
  uint8_t mouse_buttons = 0;  // buttons held according to the reports so far
};

// Decodes `count` bytes, appending what they complete to `out`.
void TermKeyFeed(TermKeyDecoder* decoder, const uint8_t* bytes, size_t count, TermInput* out);

// Whether the decoder holds an incomplete escape sequence (or a lone ESC) that a time-out would
// settle. The Ctrl+] prefix does not count: it waits for its key.
bool TermKeyTimeoutPending(const TermKeyDecoder& decoder);

// No byte arrived for the time-out: a lone ESC is the Esc key, "ESC [" and "ESC O" are Alt+[ and
// Alt+O, and any other incomplete sequence is dropped.
void TermKeyTimeout(TermKeyDecoder* decoder, TermInput* out);

}  // namespace machine
