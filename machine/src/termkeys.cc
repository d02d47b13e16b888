#include "machine/termkeys.h"

#include <array>

#include "machine/cp437.h"

namespace machine {
namespace {

enum State : uint8_t {
  kGround = 0,
  kEsc,       // ESC seen
  kCsi,       // ESC [ and the parameter bytes so far
  kLinuxKey,  // ESC [ [ (the Linux console's F1-F5)
  kSs3,       // ESC O and the parameter bytes so far
  kX10Mouse,  // ESC [ M and the report bytes so far
  kUtf8,      // a UTF-8 lead byte and its continuation bytes so far
  kStandIn,   // Ctrl+] seen
};

// Modifier bits as the keys are pressed around another key.
constexpr unsigned kShift = 1;
constexpr unsigned kAlt = 2;
constexpr unsigned kCtrl = 4;

// Make codes of the modifier keys (left Shift, left Ctrl, left Alt).
constexpr uint8_t kScanShift = 0x2A;
constexpr uint8_t kScanCtrl = 0x1D;
constexpr uint8_t kScanAlt = 0x38;
constexpr uint8_t kBreak = 0x80;
constexpr uint8_t kExtended = 0xE0;

constexpr uint8_t kStandInPrefix = 0x1D;  // Ctrl+]

// A key: its set-1 make code, and whether it is one of the grey keys sent with the E0 prefix.
struct Key {
  uint8_t code = 0;
  bool extended = false;
};

constexpr Key kEscKey{0x01, false};
constexpr Key kBackspaceKey{0x0E, false};
constexpr Key kTabKey{0x0F, false};
constexpr Key kEnterKey{0x1C, false};
constexpr Key kUp{0x48, true};
constexpr Key kDown{0x50, true};
constexpr Key kRight{0x4D, true};
constexpr Key kLeft{0x4B, true};
constexpr Key kHome{0x47, true};
constexpr Key kEnd{0x4F, true};
constexpr Key kPgUp{0x49, true};
constexpr Key kPgDn{0x51, true};
constexpr Key kIns{0x52, true};
constexpr Key kDel{0x53, true};
constexpr Key kKeypadCentre{0x4C, false};

Key FunctionKey(int n) {  // n = 1..12
  if (n <= 10) return Key{static_cast<uint8_t>(0x3B + n - 1), false};
  return Key{static_cast<uint8_t>(n == 11 ? 0x57 : 0x58), false};
}

// The US layout: the make code of each printable ASCII character, with bit 7 set when the
// character needs Shift.
struct AsciiTable {
  std::array<uint8_t, 128> scan{};
};

constexpr AsciiTable MakeAsciiTable() {
  AsciiTable t;
  struct Row {
    const char* plain;
    const char* shifted;
    uint8_t first;
  };
  const Row rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 0x02},
      {"qwertyuiop[]", "QWERTYUIOP{}", 0x10},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E},
      {"\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B},
  };
  for (const Row& r : rows) {
    for (int i = 0; r.plain[i] != '\0'; ++i) {
      t.scan[static_cast<uint8_t>(r.plain[i])] = static_cast<uint8_t>(r.first + i);
      t.scan[static_cast<uint8_t>(r.shifted[i])] = static_cast<uint8_t>((r.first + i) | 0x80);
    }
  }
  t.scan[' '] = 0x39;
  return t;
}

constexpr AsciiTable kAscii = MakeAsciiTable();

// Keypad digits 0-9 (for Alt+keypad character entry).
constexpr uint8_t kKeypadDigit[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

void Push(TermInput* out, uint8_t code) {
  out->scan_codes.push_back(code);
}

// Presses and releases `key` with the modifiers held around it: Ctrl, Alt, Shift go down in that
// order before the key and come up in the reverse order after it.
void EmitKey(TermInput* out, Key key, unsigned mods) {
  if (mods & kCtrl) Push(out, kScanCtrl);
  if (mods & kAlt) Push(out, kScanAlt);
  if (mods & kShift) Push(out, kScanShift);
  if (key.extended) Push(out, kExtended);
  Push(out, key.code);
  if (key.extended) Push(out, kExtended);
  Push(out, static_cast<uint8_t>(key.code | kBreak));
  if (mods & kShift) Push(out, kScanShift | kBreak);
  if (mods & kAlt) Push(out, kScanAlt | kBreak);
  if (mods & kCtrl) Push(out, kScanCtrl | kBreak);
}

// The key a single byte stands for (printable ASCII and the control bytes); false for ESC, the
// stand-in prefix and bytes above 7Fh, which start sequences.
bool SingleByteKey(uint8_t b, Key* key, unsigned* mods) {
  *mods = 0;
  if (b >= 0x20 && b < 0x7F) {
    uint8_t s = kAscii.scan[b];
    *key = Key{static_cast<uint8_t>(s & 0x7F), false};
    if (s & 0x80) *mods = kShift;
    return true;
  }
  switch (b) {
    case 0x7F:
    case 0x08:
      *key = kBackspaceKey;
      return true;
    case 0x09:
      *key = kTabKey;
      return true;
    case 0x0D:
      *key = kEnterKey;
      return true;
    case 0x00:  // Ctrl+2 (Ctrl+@, Ctrl+Space)
      *key = Key{kAscii.scan['2'], false};
      *mods = kCtrl;
      return true;
    case 0x1C:
      *key = Key{kAscii.scan['\\'], false};
      *mods = kCtrl;
      return true;
    case 0x1E:
      *key = Key{kAscii.scan['6'], false};
      *mods = kCtrl;
      return true;
    case 0x1F:
      *key = Key{kAscii.scan['-'], false};
      *mods = kCtrl;
      return true;
    default:
      break;
  }
  if (b >= 0x01 && b <= 0x1A) {  // Ctrl+letter (LF is Ctrl+J)
    *key = Key{kAscii.scan['a' + b - 1], false};
    *mods = kCtrl;
    return true;
  }
  return false;
}

// Reverse lookup in the code page 437 table for a character above 7Fh; 0 when it has none.
uint8_t Cp437FromUnicode(uint32_t code_point) {
  if (code_point < 0x80) return 0;
  for (int c = 0x80; c < 0x100; ++c) {
    if (kCp437Unicode[c] == code_point) return static_cast<uint8_t>(c);
  }
  return 0;
}

// A character typed as Alt+keypad digits: Alt down, the decimal code, Alt up.
void EmitAltKeypad(TermInput* out, uint8_t value) {
  Push(out, kScanAlt);
  char digits[3];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(value % 10);
    value = static_cast<uint8_t>(value / 10);
  } while (value != 0);
  while (n > 0) {
    uint8_t code = kKeypadDigit[static_cast<int>(digits[--n])];
    Push(out, code);
    Push(out, static_cast<uint8_t>(code | kBreak));
  }
  Push(out, kScanAlt | kBreak);
}

// Modifiers from an xterm modifier parameter (1 + bits: Shift 1, Alt 2, Ctrl 4, Meta 8).
unsigned XtermMods(int param) {
  if (param < 2) return 0;
  unsigned bits = static_cast<unsigned>(param - 1);
  unsigned mods = 0;
  if (bits & 1) mods |= kShift;
  if (bits & (2 | 8)) mods |= kAlt;
  if (bits & 4) mods |= kCtrl;
  return mods;
}

// Numeric parameters of a sequence; false when it is malformed or has intermediate bytes.
struct Params {
  int value[4] = {};
  int count = 0;
  uint8_t marker = 0;  // a leading '<', '=', '>' or '?'
};

bool ParseParams(const uint8_t* p, int n, Params* out) {
  int i = 0;
  if (n > 0 && p[0] >= 0x3C && p[0] <= 0x3F) out->marker = p[i++];
  if (i == n) return true;
  out->count = 1;
  for (; i < n; ++i) {
    uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      int& v = out->value[out->count - 1];
      if (v < 10000) v = v * 10 + (b - '0');
    } else if (b == ';') {
      if (out->count == 4) return false;
      ++out->count;
    } else {
      return false;  // sub-parameters, intermediates, a marker in the middle
    }
  }
  return true;
}

// Mouse button bit for the low two bits of a report's button code.
uint8_t MouseButtonBit(int low) {
  switch (low) {
    case 0:
      return kTermMouseLeft;
    case 1:
      return kTermMouseMiddle;
    case 2:
      return kTermMouseRight;
    default:
      return 0;
  }
}

// A 1-based report coordinate as a 0-based cell; beyond any screen it is held at 9998.
uint16_t CellFromReport(int one_based) {
  if (one_based < 1) return 0;
  if (one_based > 9999) one_based = 9999;
  return static_cast<uint16_t>(one_based - 1);
}

// An SGR report: button code, column, row (1-based), press ('M') or release ('m').
void SgrMouse(TermKeyDecoder* d, const Params& p, uint8_t final, TermInput* out) {
  if (p.count != 3) return;
  int b = p.value[0];
  if (b & (64 | 128)) return;  // wheel and extra buttons
  uint8_t bit = MouseButtonBit(b & 3);
  if (final == 'm') {
    d->mouse_buttons = static_cast<uint8_t>(d->mouse_buttons & ~bit);
  } else if (!(b & 32)) {
    d->mouse_buttons = static_cast<uint8_t>(d->mouse_buttons | bit);
  }
  out->mouse.push_back({CellFromReport(p.value[1]), CellFromReport(p.value[2]), d->mouse_buttons});
}

// An X10 report: three bytes of button code, column and row, each offset by 32.
void X10Mouse(TermKeyDecoder* d, TermInput* out) {
  int b = d->seq[0] - 32;
  if (b < 0 || (b & (64 | 128))) return;
  if ((b & 3) == 3) {
    d->mouse_buttons = 0;  // a release does not say which button
  } else if (!(b & 32)) {
    d->mouse_buttons = static_cast<uint8_t>(d->mouse_buttons | MouseButtonBit(b & 3));
  }
  out->mouse.push_back(
      {CellFromReport(d->seq[1] - 32), CellFromReport(d->seq[2] - 32), d->mouse_buttons});
}

// The cursor, keypad-centre and F1-F4 keys that CSI and SS3 sequences both name by their final
// byte.
bool FinalByteKey(uint8_t final, Key* key) {
  switch (final) {
    case 'A':
      *key = kUp;
      return true;
    case 'B':
      *key = kDown;
      return true;
    case 'C':
      *key = kRight;
      return true;
    case 'D':
      *key = kLeft;
      return true;
    case 'H':
      *key = kHome;
      return true;
    case 'F':
      *key = kEnd;
      return true;
    case 'E':
      *key = kKeypadCentre;
      return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      *key = FunctionKey(final - 'P' + 1);
      return true;
    default:
      return false;
  }
}

// The key of a CSI sequence ending in `final`.
void CsiKey(TermKeyDecoder* d, uint8_t final, TermInput* out) {
  Params p;
  if (!ParseParams(d->seq, d->seq_len, &p)) return;
  if (p.marker == '<') {
    if (final == 'M' || final == 'm') SgrMouse(d, p, final, out);
    return;
  }
  if (p.marker != 0) return;  // replies to queries the front end does not make
  unsigned mods = p.count >= 2 ? XtermMods(p.value[1]) : 0;
  Key key;
  if (FinalByteKey(final, &key)) {
    EmitKey(out, key, mods);
    return;
  }
  switch (final) {
    case 'Z':
      key = kTabKey;
      mods |= kShift;
      break;
    case '~':
      switch (p.count >= 1 ? p.value[0] : 0) {
        case 1:
        case 7:
          key = kHome;
          break;
        case 2:
          key = kIns;
          break;
        case 3:
          key = kDel;
          break;
        case 4:
        case 8:
          key = kEnd;
          break;
        case 5:
          key = kPgUp;
          break;
        case 6:
          key = kPgDn;
          break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
          key = FunctionKey(p.value[0] - 10);
          break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
          key = FunctionKey(p.value[0] - 11);
          break;
        case 23:
        case 24:
          key = FunctionKey(p.value[0] - 12);
          break;
        default:
          return;
      }
      break;
    default:
      return;
  }
  EmitKey(out, key, mods);
}

// The key of an SS3 sequence (ESC O, an optional modifier digit, the final byte).
void Ss3Key(TermKeyDecoder* d, uint8_t final, TermInput* out) {
  Params p;
  if (!ParseParams(d->seq, d->seq_len, &p) || p.marker != 0 || p.count > 1) return;
  unsigned mods = p.count == 1 ? XtermMods(p.value[0]) : 0;
  Key key;
  if (FinalByteKey(final, &key)) EmitKey(out, key, mods);
}

void StandInKey(TermKeyDecoder* d, uint8_t b, TermInput* out) {
  d->state = kGround;
  uint8_t lower = (b >= 'A' && b <= 'Z') ? static_cast<uint8_t>(b + 32) : b;
  switch (lower) {
    case 'a':  // Alt pressed and released alone
      Push(out, kScanAlt);
      Push(out, kScanAlt | kBreak);
      break;
    case 'd':  // Ctrl+Alt+Del
      EmitKey(out, Key{0x53, false}, kCtrl | kAlt);
      break;
    case 'b':  // Ctrl+Break: Ctrl with the grey Break key (E0 46)
      EmitKey(out, Key{0x46, true}, kCtrl);
      break;
    case 'p':  // Pause: the key sends its whole sequence on press and nothing on release
      for (uint8_t c : {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}) Push(out, c);
      break;
    case 'q':  // the way out: no key for the PC
      out->quit = true;
      break;
    case ']':
    case kStandInPrefix:
      EmitKey(out, Key{kAscii.scan[']'], false}, kCtrl);
      break;
    case 0x1B:  // an escape sequence: decode it rather than dropping its tail as keys
      d->state = kEsc;
      break;
    default:
      break;  // not a stand-in: dropped
  }
}

void Ground(TermKeyDecoder* d, uint8_t b, TermInput* out);

// ESC followed by `b`.
void AfterEsc(TermKeyDecoder* d, uint8_t b, TermInput* out) {
  d->seq_len = 0;
  d->seq_overflow = false;
  if (b == '[') {
    d->state = kCsi;
    return;
  }
  if (b == 'O') {
    d->state = kSs3;
    return;
  }
  d->state = kGround;
  Key key;
  unsigned mods = 0;
  if (SingleByteKey(b, &key, &mods)) {
    EmitKey(out, key, mods | kAlt);
    return;
  }
  // ESC, the stand-in prefix or a byte above 7Fh: the first ESC was the Esc key.
  EmitKey(out, kEscKey, 0);
  Ground(d, b, out);
}

void Collect(TermKeyDecoder* d, uint8_t b) {
  if (d->seq_len < sizeof d->seq) {
    d->seq[d->seq_len++] = b;
  } else {
    d->seq_overflow = true;
  }
}

// A byte inside ESC [ ... or ESC O ...; returns false when the byte broke the sequence off and
// must be decoded afresh.
bool InSequence(TermKeyDecoder* d, uint8_t b, TermInput* out) {
  if (b >= 0x40 && b <= 0x7E) {
    bool csi = d->state == kCsi;
    d->state = kGround;
    if (csi && d->seq_len == 0 && b == '[') {
      d->state = kLinuxKey;
    } else if (csi && d->seq_len == 0 && b == 'M') {
      d->state = kX10Mouse;
    } else if (!d->seq_overflow) {
      if (csi) {
        CsiKey(d, b, out);
      } else {
        Ss3Key(d, b, out);
      }
    }
    return true;
  }
  if (b >= 0x20 && b <= 0x3F) {
    Collect(d, b);
    return true;
  }
  d->state = kGround;  // a control byte or a byte above 7Eh: the sequence was cut short
  return false;
}

void Ground(TermKeyDecoder* d, uint8_t b, TermInput* out) {
  if (b == 0x1B) {
    d->state = kEsc;
    return;
  }
  if (b == kStandInPrefix) {
    d->state = kStandIn;
    return;
  }
  if (b >= 0x80) {
    d->utf8_code = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      d->utf8_code = b & 0x1Fu;
      d->utf8_left = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      d->utf8_code = b & 0x0Fu;
      d->utf8_left = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      d->utf8_code = b & 0x07u;
      d->utf8_left = 3;
    } else {
      return;  // not a lead byte
    }
    d->state = kUtf8;
    return;
  }
  Key key;
  unsigned mods = 0;
  if (SingleByteKey(b, &key, &mods)) EmitKey(out, key, mods);
}

void FeedByte(TermKeyDecoder* d, uint8_t b, TermInput* out) {
  switch (d->state) {
    case kGround:
      Ground(d, b, out);
      return;
    case kEsc:
      AfterEsc(d, b, out);
      return;
    case kCsi:
    case kSs3:
      if (!InSequence(d, b, out)) Ground(d, b, out);
      return;
    case kLinuxKey:
      d->state = kGround;
      if (b >= 'A' && b <= 'E') {
        EmitKey(out, FunctionKey(b - 'A' + 1), 0);
      } else if (b < 0x20 || b > 0x7E) {
        Ground(d, b, out);
      }
      return;
    case kX10Mouse:
      d->seq[d->seq_len++] = b;
      if (d->seq_len == 3) {
        d->state = kGround;
        X10Mouse(d, out);
      }
      return;
    case kUtf8:
      if ((b & 0xC0) != 0x80) {
        d->state = kGround;  // a broken character is dropped
        Ground(d, b, out);
        return;
      }
      d->utf8_code = (d->utf8_code << 6) | (b & 0x3Fu);
      if (--d->utf8_left == 0) {
        d->state = kGround;
        uint8_t c = Cp437FromUnicode(d->utf8_code);
        if (c != 0) EmitAltKeypad(out, c);
      }
      return;
    case kStandIn:
      StandInKey(d, b, out);
      return;
    default:
      d->state = kGround;
      return;
  }
}

}  // namespace

void TermKeyFeed(TermKeyDecoder* decoder, const uint8_t* bytes, size_t count, TermInput* out) {
  for (size_t i = 0; i < count; ++i) FeedByte(decoder, bytes[i], out);
}

bool TermKeyTimeoutPending(const TermKeyDecoder& decoder) {
  return decoder.state != kGround && decoder.state != kStandIn;
}

void TermKeyTimeout(TermKeyDecoder* decoder, TermInput* out) {
  switch (decoder->state) {
    case kEsc:
      EmitKey(out, kEscKey, 0);
      break;
    case kCsi:
      if (decoder->seq_len == 0) EmitKey(out, Key{kAscii.scan['['], false}, kAlt);
      break;
    case kSs3:
      if (decoder->seq_len == 0) EmitKey(out, Key{kAscii.scan['o'], false}, kAlt | kShift);
      break;
    case kStandIn:
      return;  // waits for its key
    default:
      break;
  }
  decoder->state = kGround;
  decoder->seq_len = 0;
  decoder->seq_overflow = false;
}

}  // namespace machine
