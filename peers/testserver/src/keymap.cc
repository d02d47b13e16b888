/*
 * Translates keyboard make codes into characters and readable key text, and characters back into
 * codes, for a US layout. Two parallel rows indexed by code give the plain and shifted characters,
 * and a table names the keys that type none. TsKeyText tries the keypad first, then the character
 * rows, then the names, so the order of its tests decides what a code shared by two keys yields.
 * The tables are constant and nothing is kept between calls.
 */
#include "testserver/keymap.h"

#include <initializer_list>

namespace {

// Rows of the US layout from make code 0x00 to 0x39 (0 where the key types nothing).
constexpr char kPlain[0x3A] = {
    0,   0,   '1', '2', '3', '4', '5', '6', '7',  '8', '9', '0',  '-', '=', 0,   0,    // 00..0F
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o',  'p', '[', ']',  0,   0,   'a', 's',  // 10..1F
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,   '\\', 'z', 'x', 'c', 'v',  // 20..2F
    'b', 'n', 'm', ',', '.', '/', 0,   0,   0,    ' ',                                 // 30..39
};
// Must have its gaps at the same codes as kPlain, because TsKeyChar tests only the plain entry for
// 0.
constexpr char kShifted[0x3A] = {
    0,   0,   '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 0,   0,    // 00..0F
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 0,   0,   'A', 'S',  // 10..1F
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',  // 20..2F
    'B', 'N', 'M', '<', '>', '?', 0,   0,   0,   ' ',                                // 30..39
};

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct NamedKey {
  uint8_t code;
  bool extended;
  const char* name;
};

// Keys that type no character, and the keypad with Num Lock off.
constexpr NamedKey kNamed[] = {
    {0x01, false, "Esc"},   {0x0E, false, "Backspace"}, {0x0F, false, "Tab"},
    {0x1C, false, "Enter"}, {0x1C, true, "Enter"},      {0x3B, false, "F1"},
    {0x3C, false, "F2"},    {0x3D, false, "F3"},        {0x3E, false, "F4"},
    {0x3F, false, "F5"},    {0x40, false, "F6"},        {0x41, false, "F7"},
    {0x42, false, "F8"},    {0x43, false, "F9"},        {0x44, false, "F10"},
    {0x57, false, "F11"},   {0x58, false, "F12"},       {0x47, true, "Home"},
    {0x48, true, "Up"},     {0x49, true, "PgUp"},       {0x4B, true, "Left"},
    {0x4D, true, "Right"},  {0x4F, true, "End"},        {0x50, true, "Down"},
    {0x51, true, "PgDn"},   {0x52, true, "Ins"},        {0x53, true, "Del"},
    {0x47, false, "Home"},  {0x48, false, "Up"},        {0x49, false, "PgUp"},
    {0x4B, false, "Left"},  {0x4C, false, "Center"},    {0x4D, false, "Right"},
    {0x4F, false, "End"},   {0x50, false, "Down"},      {0x51, false, "PgDn"},
    {0x52, false, "Ins"},   {0x53, false, "Del"},
};

// The keypad keys that are digits (and '.') with Num Lock on, from 0x47 to 0x53.
constexpr char kKeypad[] = "789-456+1230.";

bool IsKeypadDigitKey(uint8_t code) {
  return code >= 0x47 && code <= 0x53 && code != 0x4A && code != 0x4E;
}

// `out` needs kTsKeyTextMax + 1 bytes: longer text is cut there and still gets its NUL. Unused
// parts are passed as "", never null.
size_t Put(char* out, const char* a, const char* b, const char* c, const char* d, const char* e) {
  size_t n = 0;
  for (const char* part : {a, b, c, d, e}) {
    for (; *part != '\0' && n < kTsKeyTextMax; ++part) out[n++] = *part;
  }
  out[n] = '\0';
  return n;
}

// "<" modifiers name ">".
size_t Named(char* out, const TsKeyState& st, const char* name) {
  char mods[kTsKeyTextMax + 1];
  Put(mods, st.ctrl ? "Ctrl+" : "", st.alt ? "Alt+" : "", st.shift ? "Shift+" : "", "", "");
  return Put(out, "<", mods, name, ">", "");
}

}  // namespace

char TsKeyChar(uint8_t code, bool shifted, bool caps) {
  if (code >= sizeof kPlain) return 0;
  char plain = kPlain[code];
  if (plain == 0) return 0;
  bool upper = shifted;
  // Caps Lock affects letters alone and cancels Shift: with both, 0x1E gives 'a', while 0x02 gives
  // '!'.
  if (IsLetter(plain) && caps) upper = !upper;
  return upper ? kShifted[code] : plain;
}

// Returns the lowest code that types `c` in either row, so 'a' and 'A' both give 0x1E and the
// caller must work out Shift itself. 0 means no key, which is unambiguous because code 0 types
// nothing.
uint8_t TsKeyCodeOf(char c) {
  if (c == 0) return 0;
  for (uint8_t code = 0; code < sizeof kPlain; ++code) {
    if (kPlain[code] == c || kShifted[code] == c) return code;
  }
  return 0;
}

int TsKeypadDigit(uint8_t code, bool extended) {
  // 0x53 is the '.' key, so it has no digit value. For the rest the offset picks the digit: 0x52
  // is index 11, '0', giving 0.
  if (extended || !IsKeypadDigitKey(code) || code == 0x53) return -1;
  return kKeypad[code - 0x47] - '0';
}

size_t TsKeyText(uint8_t code, bool extended, const TsKeyState& state, char* out) {
  out[0] = '\0';
  if (code >= 0x80) return 0;
  // The keypad's digits with Num Lock on (Shift turns it round), its '/' and its '*', '-', '+'.
  if (!extended && code >= 0x47 && code <= 0x53 && !state.ctrl && !state.alt &&
      (!IsKeypadDigitKey(code) || state.num != state.shift)) {
    const char c[2] = {kKeypad[code - 0x47], '\0'};
    return Put(out, c, "", "", "", "");
  }
  if ((extended && code == 0x35) || (!extended && code == 0x37)) {
    const char* c = code == 0x35 ? "/" : "*";
    return state.ctrl || state.alt ? Named(out, state, c) : Put(out, c, "", "", "", "");
  }
  // Extended codes skip the rows, since they would otherwise pick up another key's character.
  const char plain = extended ? 0 : TsKeyChar(code, false, false);
  if (plain != 0) {
    if (!state.ctrl && !state.alt) {
      const char c[2] = {TsKeyChar(code, state.shift, state.caps), '\0'};
      return Put(out, c, "", "", "", "");
    }
    char name[kTsKeyTextMax + 1] = {plain, '\0'};
    if (IsLetter(plain)) name[0] = static_cast<char>(plain - 'a' + 'A');
    if (plain == ' ') Put(name, "Space", "", "", "", "");
    // Ctrl with a letter drops Shift, so Ctrl+C and Ctrl+Shift+C both read "^C". Other keys keep
    // every modifier around the unshifted character, as in "<Ctrl+Shift+1>".
    if (!state.alt && IsLetter(plain)) return Put(out, "^", name, "", "", "");
    return Named(out, state, name);
  }
  // Leaves the text empty, with or without Shift; under Ctrl or Alt the key goes on to the name
  // table.
  if (code == kTsScanBackspace && !extended && !state.ctrl && !state.alt) return 0;
  for (const NamedKey& k : kNamed) {
    if (k.code == code && k.extended == extended) {
      // The keypad's keys of the unshifted layer name their keys; Shift with Num Lock off gives
      // the digit, handled above.
      TsKeyState st = state;
      // With Num Lock and Shift both on, 0x47 reads "<Home>", whereas the extended key reads
      // "<Shift+Home>".
      if (!extended && IsKeypadDigitKey(code)) st.shift = false;
      return Named(out, st, k.name);
    }
  }
  return 0;
}
