#include "testserver/keymap.h"

namespace {

// Rows of the US layout from make code 0x00 to 0x39 (0 where the key types nothing).
constexpr char kPlain[0x3A] = {
    0,   0,   '1', '2', '3', '4', '5', '6', '7',  '8', '9', '0',  '-', '=', 0,   0,    // 00..0F
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o',  'p', '[', ']',  0,   0,   'a', 's',  // 10..1F
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v',  // 20..2F
    'b', 'n', 'm', ',', '.', '/', 0,   0,   0,    ' ',                                 // 30..39
};
constexpr char kShifted[0x3A] = {
    0,   0,   '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 0,   0,    // 00..0F
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 0,   0,   'A', 'S',  // 10..1F
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',  // 20..2F
    'B', 'N', 'M', '<', '>', '?', 0,   0,   0,   ' ',                                // 30..39
};

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

char TsKeyChar(uint8_t code, bool shifted, bool caps) {
  if (code >= sizeof kPlain) return 0;
  char plain = kPlain[code];
  if (plain == 0) return 0;
  bool upper = shifted;
  if (IsLetter(plain) && caps) upper = !upper;
  return upper ? kShifted[code] : plain;
}

uint8_t TsKeyCodeOf(char c) {
  if (c == 0) return 0;
  for (uint8_t code = 0; code < sizeof kPlain; ++code) {
    if (kPlain[code] == c || kShifted[code] == c) return code;
  }
  return 0;
}
