// The keyboard: controller, BIOS int 9 and int 16h, DOS console input.
#include "machine/keyboard.h"

#include "machine/machine.h"

namespace machine {
namespace {

// The words the BIOS stores for a make code, by shift state. A zero word stores nothing; the
// character F0h marks a key of the enhanced keyboard that the standard int 16h functions drop.
struct KeyWords {
  uint16_t normal, shift, ctrl, alt;
};

constexpr uint16_t W(uint8_t scan, uint8_t ch) {
  return static_cast<uint16_t>((scan << 8) | ch);
}
constexpr KeyWords Letter(uint8_t scan, char lower) {
  return {W(scan, static_cast<uint8_t>(lower)), W(scan, static_cast<uint8_t>(lower - 0x20)),
          W(scan, static_cast<uint8_t>(lower - 0x60)), W(scan, 0)};
}
constexpr KeyWords Function(uint8_t scan) {
  return {W(scan, 0), W(static_cast<uint8_t>(scan + 0x19), 0),
          W(static_cast<uint8_t>(scan + 0x23), 0), W(static_cast<uint8_t>(scan + 0x2D), 0)};
}

constexpr uint8_t kLastKey = 0x58;

// Set-1 make codes 00h to 58h without a prefix. Shift, Ctrl, Alt and the lock keys are handled
// before the table is read and have no words.
constexpr KeyWords kKeys[kLastKey + 1] = {
    {0, 0, 0, 0},                                                  // 00
    {W(0x01, 0x1B), W(0x01, 0x1B), W(0x01, 0x1B), W(0x01, 0xF0)},  // 01 Esc
    {W(0x02, '1'), W(0x02, '!'), 0, W(0x78, 0)},                   // 02
    {W(0x03, '2'), W(0x03, '@'), W(0x03, 0), W(0x79, 0)},          // 03
    {W(0x04, '3'), W(0x04, '#'), 0, W(0x7A, 0)},                   // 04
    {W(0x05, '4'), W(0x05, '$'), 0, W(0x7B, 0)},                   // 05
    {W(0x06, '5'), W(0x06, '%'), 0, W(0x7C, 0)},                   // 06
    {W(0x07, '6'), W(0x07, '^'), W(0x07, 0x1E), W(0x7D, 0)},       // 07
    {W(0x08, '7'), W(0x08, '&'), 0, W(0x7E, 0)},                   // 08
    {W(0x09, '8'), W(0x09, '*'), 0, W(0x7F, 0)},                   // 09
    {W(0x0A, '9'), W(0x0A, '('), 0, W(0x80, 0)},                   // 0A
    {W(0x0B, '0'), W(0x0B, ')'), 0, W(0x81, 0)},                   // 0B
    {W(0x0C, '-'), W(0x0C, '_'), W(0x0C, 0x1F), W(0x82, 0)},       // 0C
    {W(0x0D, '='), W(0x0D, '+'), 0, W(0x83, 0)},                   // 0D
    {W(0x0E, 0x08), W(0x0E, 0x08), W(0x0E, 0x7F), W(0x0E, 0xF0)},  // 0E Backspace
    {W(0x0F, 0x09), W(0x0F, 0), W(0x94, 0), W(0xA5, 0)},           // 0F Tab
    Letter(0x10, 'q'),
    Letter(0x11, 'w'),
    Letter(0x12, 'e'),
    Letter(0x13, 'r'),
    Letter(0x14, 't'),
    Letter(0x15, 'y'),
    Letter(0x16, 'u'),
    Letter(0x17, 'i'),
    Letter(0x18, 'o'),
    Letter(0x19, 'p'),
    {W(0x1A, '['), W(0x1A, '{'), W(0x1A, 0x1B), W(0x1A, 0xF0)},    // 1A
    {W(0x1B, ']'), W(0x1B, '}'), W(0x1B, 0x1D), W(0x1B, 0xF0)},    // 1B
    {W(0x1C, 0x0D), W(0x1C, 0x0D), W(0x1C, 0x0A), W(0x1C, 0xF0)},  // 1C Enter
    {0, 0, 0, 0},                                                  // 1D Ctrl
    Letter(0x1E, 'a'),
    Letter(0x1F, 's'),
    Letter(0x20, 'd'),
    Letter(0x21, 'f'),
    Letter(0x22, 'g'),
    Letter(0x23, 'h'),
    Letter(0x24, 'j'),
    Letter(0x25, 'k'),
    Letter(0x26, 'l'),
    {W(0x27, ';'), W(0x27, ':'), 0, W(0x27, 0xF0)},               // 27
    {W(0x28, '\''), W(0x28, '"'), 0, W(0x28, 0xF0)},              // 28
    {W(0x29, '`'), W(0x29, '~'), 0, W(0x29, 0xF0)},               // 29
    {0, 0, 0, 0},                                                 // 2A left Shift
    {W(0x2B, '\\'), W(0x2B, '|'), W(0x2B, 0x1C), W(0x2B, 0xF0)},  // 2B
    Letter(0x2C, 'z'),
    Letter(0x2D, 'x'),
    Letter(0x2E, 'c'),
    Letter(0x2F, 'v'),
    Letter(0x30, 'b'),
    Letter(0x31, 'n'),
    Letter(0x32, 'm'),
    {W(0x33, ','), W(0x33, '<'), 0, W(0x33, 0xF0)},            // 33
    {W(0x34, '.'), W(0x34, '>'), 0, W(0x34, 0xF0)},            // 34
    {W(0x35, '/'), W(0x35, '?'), 0, W(0x35, 0xF0)},            // 35
    {0, 0, 0, 0},                                              // 36 right Shift
    {W(0x37, '*'), W(0x37, '*'), W(0x96, 0), W(0x37, 0xF0)},   // 37 keypad *
    {0, 0, 0, 0},                                              // 38 Alt
    {W(0x39, ' '), W(0x39, ' '), W(0x39, ' '), W(0x39, ' ')},  // 39 Space
    {0, 0, 0, 0},                                              // 3A Caps Lock
    Function(0x3B),
    Function(0x3C),
    Function(0x3D),
    Function(0x3E),
    Function(0x3F),
    Function(0x40),
    Function(0x41),
    Function(0x42),
    Function(0x43),
    Function(0x44),
    {0, 0, 0, 0},                                             // 45 Num Lock
    {0, 0, 0, 0},                                             // 46 Scroll Lock
    {W(0x47, 0), W(0x47, '7'), W(0x77, 0), 0},                // 47 keypad Home
    {W(0x48, 0), W(0x48, '8'), W(0x8D, 0), 0},                // 48 keypad Up
    {W(0x49, 0), W(0x49, '9'), W(0x84, 0), 0},                // 49 keypad PgUp
    {W(0x4A, '-'), W(0x4A, '-'), W(0x8E, 0), W(0x4A, 0xF0)},  // 4A keypad -
    {W(0x4B, 0), W(0x4B, '4'), W(0x73, 0), 0},                // 4B keypad Left
    {W(0x4C, 0xF0), W(0x4C, '5'), W(0x8F, 0), 0},             // 4C keypad 5
    {W(0x4D, 0), W(0x4D, '6'), W(0x74, 0), 0},                // 4D keypad Right
    {W(0x4E, '+'), W(0x4E, '+'), W(0x90, 0), W(0x4E, 0xF0)},  // 4E keypad +
    {W(0x4F, 0), W(0x4F, '1'), W(0x75, 0), 0},                // 4F keypad End
    {W(0x50, 0), W(0x50, '2'), W(0x91, 0), 0},                // 50 keypad Down
    {W(0x51, 0), W(0x51, '3'), W(0x76, 0), 0},                // 51 keypad PgDn
    {W(0x52, 0), W(0x52, '0'), W(0x92, 0), 0},                // 52 keypad Ins
    {W(0x53, 0), W(0x53, '.'), W(0x93, 0), 0},                // 53 keypad Del
    {0, 0, 0, 0},                                             // 54 SysReq
    {0, 0, 0, 0},                                             // 55
    {0, 0, 0, 0},                                             // 56
    {W(0x85, 0), W(0x87, 0), W(0x89, 0), W(0x8B, 0)},         // 57 F11
    {W(0x86, 0), W(0x88, 0), W(0x8A, 0), W(0x8C, 0)},         // 58 F12
};

// Keys sent with the E0 prefix (the gray keys).
struct GrayKey {
  uint8_t code;
  KeyWords words;
};
constexpr GrayKey kGrayKeys[] = {
    {0x1C, {W(0xE0, 0x0D), W(0xE0, 0x0D), W(0xE0, 0x0A), W(0xA6, 0)}},  // keypad Enter
    {0x35, {W(0xE0, '/'), W(0xE0, '/'), W(0x95, 0), W(0xA4, 0)}},       // keypad /
    {0x47, {W(0x47, 0xE0), W(0x47, 0xE0), W(0x77, 0xE0), W(0x97, 0)}},  // Home
    {0x48, {W(0x48, 0xE0), W(0x48, 0xE0), W(0x8D, 0xE0), W(0x98, 0)}},  // Up
    {0x49, {W(0x49, 0xE0), W(0x49, 0xE0), W(0x84, 0xE0), W(0x99, 0)}},  // PgUp
    {0x4B, {W(0x4B, 0xE0), W(0x4B, 0xE0), W(0x73, 0xE0), W(0x9B, 0)}},  // Left
    {0x4D, {W(0x4D, 0xE0), W(0x4D, 0xE0), W(0x74, 0xE0), W(0x9D, 0)}},  // Right
    {0x4F, {W(0x4F, 0xE0), W(0x4F, 0xE0), W(0x75, 0xE0), W(0x9F, 0)}},  // End
    {0x50, {W(0x50, 0xE0), W(0x50, 0xE0), W(0x91, 0xE0), W(0xA0, 0)}},  // Down
    {0x51, {W(0x51, 0xE0), W(0x51, 0xE0), W(0x76, 0xE0), W(0xA1, 0)}},  // PgDn
    {0x52, {W(0x52, 0xE0), W(0x52, 0xE0), W(0x92, 0xE0), W(0xA2, 0)}},  // Insert
    {0x53, {W(0x53, 0xE0), W(0x53, 0xE0), W(0x93, 0xE0), W(0xA3, 0)}},  // Delete
};

bool IsLetter(uint8_t code) {
  return (code >= 0x10 && code <= 0x19) || (code >= 0x1E && code <= 0x26) ||
         (code >= 0x2C && code <= 0x32);
}

// The keypad's digit keys (and its '.'): Num Lock applies to them.
bool IsKeypadDigit(uint8_t code) {
  return code >= 0x47 && code <= 0x53 && code != 0x4A && code != 0x4E;
}

// The digit of a keypad key for Alt + keypad entry; -1 for '.'.
int KeypadDigit(uint8_t code) {
  static constexpr int8_t kDigits[] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0, -1};
  return kDigits[code - 0x47];
}

// The standard int 16h functions see only keys of the 84-key keyboard: gray Enter and '/' become
// their main-keyboard words, the other gray keys lose their E0h character, and keys that exist
// only on the enhanced keyboard are dropped (false).
bool StandardWord(uint16_t* word) {
  uint8_t scan = static_cast<uint8_t>(*word >> 8);
  uint8_t ch = static_cast<uint8_t>(*word);
  if (scan == 0xE0) {
    *word = W(ch == '/' ? 0x35 : 0x1C, ch);
    return true;
  }
  if (scan > 0x84) return false;
  if (ch == 0xF0) return scan == 0;
  if (ch == 0xE0 && scan != 0) *word = W(scan, 0);
  return true;
}

void EnhancedWord(uint16_t* word) {
  if ((*word & 0xFF) == 0xF0 && (*word >> 8) != 0) *word = static_cast<uint16_t>(*word & 0xFF00);
}

void SetZero(Regs& regs, bool on) {
  regs.flags = static_cast<uint16_t>(on ? (regs.flags | Regs::kZero) : (regs.flags & ~Regs::kZero));
}

}  // namespace

Keyboard::Keyboard(Machine& machine) : machine_(machine), poll_work_(machine) {
  Arena& a = machine_.arena();
  a.Write16(kBdaKbdStart, 0x1E);
  a.Write16(kBdaKbdEnd, 0x3E);
  a.Write16(kBdaKbdHead, 0x1E);
  a.Write16(kBdaKbdTail, 0x1E);
  a.Write8(kBdaKbdFlags3, kKbdEnhanced);
  machine_.pic().SetVector(kKeyboardVector, {&Keyboard::Int9, this});
  machine_.pic().SetVector(kBiosKeyboardVector, {&Keyboard::Int16, this});
  machine_.MapPorts(0x60, 1, &Keyboard::PortRead, &Keyboard::PortWrite, this);
  machine_.MapPorts(0x64, 1, &Keyboard::PortRead, &Keyboard::PortWrite, this);
  machine_.AddPollHook(&Keyboard::Poll, this, &poll_work_);
}

Keyboard::~Keyboard() {
  machine_.RemovePollHook(&Keyboard::Poll, this);
  Pic& pic = machine_.pic();
  if (pic.GetVector(kKeyboardVector).context == this) pic.SetVector(kKeyboardVector, {});
  if (pic.GetVector(kBiosKeyboardVector).context == this) pic.SetVector(kBiosKeyboardVector, {});
}

// ---------------------------------------------------------------------------------------------
// Host input.

bool Keyboard::InjectScanCode(uint8_t code) {
  if (queue_.size() >= kKeyboardQueueLimit) return false;
  queue_.push_back(code);
  poll_work_.Raise();
  Load();
  return true;
}

bool Keyboard::InjectScanCodes(const uint8_t* codes, size_t count) {
  bool all = true;
  for (size_t i = 0; i < count; ++i) all = InjectScanCode(codes[i]) && all;
  return all;
}

namespace {

// The code bytes of a key's make (or break) code; 0 for a key number that names no key.
size_t KeyCodes(uint16_t key, bool make, uint8_t* out) {
  uint8_t prefix = static_cast<uint8_t>(key >> 8);
  uint8_t code = static_cast<uint8_t>(key);
  if (code == 0 || code >= 0x80 || (prefix != 0 && prefix != kKbdPrefixE0)) return 0;
  uint8_t sent = make ? code : static_cast<uint8_t>(code | 0x80);
  if (prefix == 0) {
    out[0] = sent;
    return 1;
  }
  out[0] = kKbdPrefixE0;
  out[1] = sent;
  return 2;
}

constexpr uint8_t kPauseCodes[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
constexpr uint8_t kBreakCodes[] = {0xE0, 0x46, 0xE0, 0xC6};

}  // namespace

bool Keyboard::InjectMake(uint16_t key) {
  if (key == kKeyPause) return InjectScanCodes(kPauseCodes, sizeof(kPauseCodes));
  if (key == kKeyPrintScreen) {
    static constexpr uint8_t kCodes[] = {0xE0, 0x2A, 0xE0, 0x37};
    return InjectScanCodes(kCodes, sizeof(kCodes));
  }
  uint8_t codes[2];
  size_t n = KeyCodes(key, true, codes);
  return n != 0 && InjectScanCodes(codes, n);
}

bool Keyboard::InjectBreak(uint16_t key) {
  if (key == kKeyPause) return true;  // Pause sends its whole sequence when pressed
  if (key == kKeyPrintScreen) {
    static constexpr uint8_t kCodes[] = {0xE0, 0xB7, 0xE0, 0xAA};
    return InjectScanCodes(kCodes, sizeof(kCodes));
  }
  uint8_t codes[2];
  size_t n = KeyCodes(key, false, codes);
  return n != 0 && InjectScanCodes(codes, n);
}

bool Keyboard::InjectKey(uint16_t key, uint8_t modifiers) {
  uint8_t codes[32];
  size_t n = 0;
  if (modifiers & kModCtrl) codes[n++] = 0x1D;
  if (modifiers & kModAlt) codes[n++] = 0x38;
  if (modifiers & kModShift) codes[n++] = 0x2A;
  if (key == kKeyPause) {
    // With Ctrl held the key is Break.
    const uint8_t* seq = (modifiers & kModCtrl) ? kBreakCodes : kPauseCodes;
    size_t count = (modifiers & kModCtrl) ? sizeof(kBreakCodes) : sizeof(kPauseCodes);
    for (size_t i = 0; i < count; ++i) codes[n++] = seq[i];
  } else if (key == kKeyPrintScreen) {
    // Alt makes it SysReq; with Shift or Ctrl held the keyboard sends no shift of its own.
    static constexpr uint8_t kSysReq[] = {0x54, 0xD4};
    static constexpr uint8_t kHeld[] = {0xE0, 0x37, 0xE0, 0xB7};
    static constexpr uint8_t kAlone[] = {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA};
    const uint8_t* seq = kAlone;
    size_t count = sizeof(kAlone);
    if (modifiers & kModAlt) {
      seq = kSysReq;
      count = sizeof(kSysReq);
    } else if (modifiers & (kModShift | kModCtrl)) {
      seq = kHeld;
      count = sizeof(kHeld);
    }
    for (size_t i = 0; i < count; ++i) codes[n++] = seq[i];
  } else {
    size_t made = KeyCodes(key, true, codes + n);
    if (made == 0) return false;
    n += made;
    n += KeyCodes(key, false, codes + n);
  }
  if (modifiers & kModShift) codes[n++] = 0xAA;
  if (modifiers & kModAlt) codes[n++] = 0xB8;
  if (modifiers & kModCtrl) codes[n++] = 0x9D;
  return InjectScanCodes(codes, n);
}

bool Keyboard::InjectStandIn(StandInKey key) {
  static constexpr uint8_t kAltAlone[] = {0x38, 0xB8};
  static constexpr uint8_t kCtrlAltDel[] = {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D};
  static constexpr uint8_t kCtrlBreak[] = {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D};
  switch (key) {
    case StandInKey::kAltAlone:
      return InjectScanCodes(kAltAlone, sizeof(kAltAlone));
    case StandInKey::kCtrlAltDel:
      return InjectScanCodes(kCtrlAltDel, sizeof(kCtrlAltDel));
    case StandInKey::kCtrlBreak:
      return InjectScanCodes(kCtrlBreak, sizeof(kCtrlBreak));
    case StandInKey::kPause:
      return InjectScanCodes(kPauseCodes, sizeof(kPauseCodes));
  }
  return false;
}

bool Keyboard::KeyForAscii(uint8_t character, uint16_t* key, uint8_t* modifiers) {
  if (key == nullptr || modifiers == nullptr || character >= 0x80) return false;
  // The main keyboard only (the keypad repeats some characters), plain before shifted before
  // Ctrl, so Enter, Tab, Backspace and Esc are their own keys.
  for (int column = 0; column < 3; ++column) {
    for (uint8_t code = 0x01; code <= 0x39; ++code) {
      const KeyWords& k = kKeys[code];
      uint16_t word = column == 0 ? k.normal : column == 1 ? k.shift : k.ctrl;
      if (word == 0 || (word >> 8) != code || (word & 0xFF) != character) continue;
      if ((word & 0xFF) == 0 && column != 2) continue;  // NUL is Ctrl+2 only
      *key = code;
      *modifiers = column == 0 ? 0 : column == 1 ? kModShift : kModCtrl;
      return true;
    }
  }
  return false;
}

bool Keyboard::AllTaken() const {
  if (!queue_.empty() || !replies_.empty() || full_) return false;
  // The interrupt of a code that was read is over once interrupts are enabled again.
  if (settling_ && !machine_.pic().interrupts_enabled()) return false;
  const Arena& a = machine_.arena();
  return a.Read16(kBdaKbdHead) == a.Read16(kBdaKbdTail);
}

void KeyFeed::Feed() {
  const uint64_t checks = keyboard_.key_checks() - key_checks_seen_;
  key_checks_seen_ = keyboard_.key_checks();
  on_the_way_ = checks < on_the_way_ ? on_the_way_ - static_cast<size_t>(checks) : 0;
  if (codes_.empty() || !keyboard_.AllTaken() || on_the_way_ >= kKeyFeedWindow) return;
  const uint8_t code = codes_.front();
  // Left or right Shift, Ctrl or Alt released (the right keys after an E0h prefix).
  const bool modifier_up = code == 0xAA || code == 0xB6 || code == 0x9D || code == 0xB8;
  if (modifier_up && on_the_way_ > 0) return;
  keyboard_.InjectScanCode(code);
  codes_.pop_front();
  ++on_the_way_;
}

// ---------------------------------------------------------------------------------------------
// Controller.

void Keyboard::Load() {
  // The next code goes into the output buffer only after the previous code's interrupt is over:
  // every handler of a chain reads the same code from port 60h. Outside an interrupt handler
  // (interrupts enabled) that is certain.
  if (settling_ && machine_.pic().interrupts_enabled()) settling_ = false;
  if (full_ || settling_ || !enabled_) return;
  std::deque<uint8_t>& source = !replies_.empty() ? replies_ : queue_;
  if (source.empty()) return;
  data_ = source.front();
  source.pop_front();
  full_ = true;
  machine_.pic().RaiseIrq(kKeyboardIrq);
}

void Keyboard::Poll(void* context) {
  auto* k = static_cast<Keyboard*>(context);
  Pic& pic = k->machine_.pic();
  // Each waiting code is delivered in turn; a code that nobody reads (the line masked or still
  // in service) holds up the rest, as it does in the controller.
  for (size_t round = 0; round <= kKeyboardQueueLimit + 16; ++round) {
    if (!pic.interrupts_enabled()) break;
    k->Load();
    if (!k->full_) break;
    pic.Deliver();
    if (k->full_) break;
  }
  // Nothing more to move until a code is queued or read.
  if (!k->full_ && !k->settling_ && k->queue_.empty() && k->replies_.empty()) k->poll_work_.Lower();
}

uint8_t Keyboard::PortRead(void* context, uint16_t port) {
  auto* k = static_cast<Keyboard*>(context);
  if (port == 0x64) {
    // Bit 0 output buffer full, bit 2 system flag (self-test passed), bit 4 keyboard not locked.
    return static_cast<uint8_t>(0x14 | (k->full_ ? 0x01 : 0x00));
  }
  if (k->full_) {
    k->full_ = false;
    k->settling_ = true;
    k->poll_work_.Raise();
  }
  return k->data_;
}

void Keyboard::PortWrite(void* context, uint16_t port, uint8_t value) {
  auto* k = static_cast<Keyboard*>(context);
  if (port == 0x60) {
    k->Command(value);
  } else if (value == 0xAD) {
    k->enabled_ = false;
  } else if (value == 0xAE) {
    k->enabled_ = true;
    k->Load();
  }
}

void Keyboard::Reply(uint8_t code) {
  replies_.push_back(code);
  poll_work_.Raise();
  Load();
}

// A byte for the keyboard itself: a command, or the data byte of the command before it.
void Keyboard::Command(uint8_t value) {
  if (pending_command_ == 0xED) {
    pending_command_ = 0;
    lights_ = static_cast<uint8_t>(value & kKbdLights);
    Reply(kKbdAck);
    return;
  }
  if (pending_command_ == 0xF3) {
    pending_command_ = 0;
    typematic_ = static_cast<uint8_t>(value & 0x7F);
    Reply(kKbdAck);
    return;
  }
  switch (value) {
    case 0xED:
    case 0xF3:
      pending_command_ = value;
      Reply(kKbdAck);
      break;
    case 0xEE:  // echo
      Reply(0xEE);
      break;
    case 0xF2:  // identify: an enhanced keyboard, as the controller translates it
      Reply(kKbdAck);
      Reply(0xAB);
      Reply(0x41);
      break;
    case 0xFF:  // reset: self-test passed
      lights_ = 0;
      typematic_ = 0x2B;
      Reply(kKbdAck);
      Reply(0xAA);
      break;
    default:
      Reply(kKbdAck);
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// BIOS int 9.

void Keyboard::Int9(void* context, Regs&) {
  auto* k = static_cast<Keyboard*>(context);
  uint8_t code = k->machine_.In(0x60);
  k->HandleCode(code);
  k->machine_.Out(0x20, 0x20);
}

void Keyboard::HandleCode(uint8_t code) {
  Arena& a = machine_.arena();
  uint8_t f3 = a.Read8(kBdaKbdFlags3);
  switch (code) {
    case kKbdAck:
      a.Write8(kBdaKbdFlags4, static_cast<uint8_t>(a.Read8(kBdaKbdFlags4) | kKbdAckReceived));
      return;
    case 0x00:  // overrun
    case 0xFE:  // resend
    case 0xFF:  // overrun
      return;
    case kKbdPrefixE0:
      a.Write8(kBdaKbdFlags3, static_cast<uint8_t>((f3 & ~kKbdLastE1) | kKbdLastE0));
      return;
    case kKbdPrefixE1:
      a.Write8(kBdaKbdFlags3, static_cast<uint8_t>((f3 & ~kKbdLastE0) | kKbdLastE1));
      return;
    default:
      break;
  }
  const bool e0 = (f3 & kKbdLastE0) != 0;
  const bool is_break = (code & 0x80) != 0;
  const uint8_t key = static_cast<uint8_t>(code & 0x7F);
  uint8_t f1 = a.Read8(kBdaKbdFlags1);
  uint8_t f2 = a.Read8(kBdaKbdFlags2);

  if (f3 & kKbdLastE1) {
    // Pause: E1 1D 45 on press, E1 9D C5 on release. The Ctrl codes inside it keep the prefix.
    if (key == 0x1D) return;
    a.Write8(kBdaKbdFlags3, static_cast<uint8_t>(f3 & ~kKbdLastE1));
    if (code == 0x45) a.Write8(kBdaKbdFlags2, static_cast<uint8_t>(f2 | kKbdPaused));
    return;
  }
  f3 = static_cast<uint8_t>(f3 & ~kKbdLastE0);

  auto set = [](uint8_t* flags, uint8_t bit, bool on) {
    *flags = static_cast<uint8_t>(on ? (*flags | bit) : (*flags & ~bit));
  };
  auto save = [&]() {
    a.Write8(kBdaKbdFlags1, f1);
    a.Write8(kBdaKbdFlags2, f2);
    a.Write8(kBdaKbdFlags3, f3);
  };

  switch (key) {
    case 0x2A:  // left Shift (E0 2A is the keyboard's own shift around gray keys: ignored)
    case 0x36:  // right Shift
      if (!e0) set(&f1, key == 0x2A ? kKbdLeftShift : kKbdRightShift, !is_break);
      save();
      return;
    case 0x1D:  // Ctrl
      if (e0) {
        set(&f3, kKbdRightCtrlDown, !is_break);
      } else {
        set(&f2, kKbdLeftCtrlDown, !is_break);
      }
      set(&f1, kKbdCtrl, (f2 & kKbdLeftCtrlDown) || (f3 & kKbdRightCtrlDown));
      save();
      return;
    case 0x38:  // Alt
      if (e0) {
        set(&f3, kKbdRightAltDown, !is_break);
      } else {
        set(&f2, kKbdLeftAltDown, !is_break);
      }
      set(&f1, kKbdAlt, (f2 & kKbdLeftAltDown) || (f3 & kKbdRightAltDown));
      save();
      if (is_break && !(f1 & kKbdAlt)) {
        // The end of an Alt + keypad entry stores the character entered.
        uint8_t entered = a.Read8(kBdaAltKeypad);
        a.Write8(kBdaAltKeypad, 0);
        if (entered != 0) Store(entered);
      }
      return;
    case 0x3A:    // Caps Lock
    case 0x45:    // Num Lock
    case 0x46: {  // Scroll Lock, and Break with Ctrl
      if (key == 0x46 && !is_break && (f1 & kKbdCtrl)) {
        save();
        uint16_t start = a.Read16(kBdaKbdStart);
        a.Write16(kBdaKbdHead, start);
        a.Write16(kBdaKbdTail, start);
        a.Write8(kBdaBreakFlag, static_cast<uint8_t>(a.Read8(kBdaBreakFlag) | 0x80));
        Regs regs;
        machine_.pic().Int(0x1B, regs);
        Store(0x0000);
        return;
      }
      if (e0) {  // E0 C6 after Break
        save();
        return;
      }
      uint8_t held = key == 0x3A ? kKbdCapsDown : key == 0x45 ? kKbdNumDown : kKbdScrollDown;
      uint8_t state = key == 0x3A ? kKbdCapsLock : key == 0x45 ? kKbdNumLock : kKbdScrollLock;
      if (is_break) {
        set(&f2, held, false);
      } else if (!(f2 & held)) {  // a held key repeating does not toggle again
        f1 = static_cast<uint8_t>(f1 ^ state);
        set(&f2, held, true);
      }
      save();
      UpdateLights();
      return;
    }
    case 0x54:  // SysReq (Alt + Print Screen)
      set(&f2, kKbdSysReqDown, !is_break);
      save();
      return;
    default:
      break;
  }
  if (is_break) {
    if (key == 0x52) set(&f2, kKbdInsertDown, false);
    save();
    return;
  }
  save();
  if (key == 0x53 && (f1 & (kKbdCtrl | kKbdAlt)) == (kKbdCtrl | kKbdAlt)) {
    // Ctrl+Alt+Del: the BIOS asks for a warm start and starts the PC over.
    machine_.arena().Write16(kBdaResetFlag, 0x1234);
    machine_.Reset();
  }
  if (e0 && key == 0x37) {
    if (f1 & kKbdCtrl) {
      Store(W(0x72, 0));
    } else {
      Regs regs;
      machine_.pic().Int(0x05, regs);
    }
    return;
  }
  if (f2 & kKbdPaused) {
    // The key that ends the pause is dropped.
    a.Write8(kBdaKbdFlags2, static_cast<uint8_t>(f2 & ~kKbdPaused));
    return;
  }
  TranslateMake(key, e0);
}

void Keyboard::TranslateMake(uint8_t code, bool e0) {
  Arena& a = machine_.arena();
  const uint8_t f1 = a.Read8(kBdaKbdFlags1);
  uint8_t f2 = a.Read8(kBdaKbdFlags2);
  const bool alt = (f1 & kKbdAlt) != 0;
  const bool ctrl = (f1 & kKbdCtrl) != 0;
  const bool shift = (f1 & (kKbdLeftShift | kKbdRightShift)) != 0;
  uint16_t word = 0;
  bool as_insert = false;
  if (e0) {
    const KeyWords* k = nullptr;
    for (const GrayKey& g : kGrayKeys) {
      if (g.code == code) k = &g.words;
    }
    if (k == nullptr) return;
    word = alt ? k->alt : ctrl ? k->ctrl : shift ? k->shift : k->normal;
    as_insert = code == 0x52 && !alt;
  } else {
    if (code > kLastKey) return;
    const KeyWords& k = kKeys[code];
    if (alt) {
      if (IsKeypadDigit(code)) {
        int digit = KeypadDigit(code);
        if (digit >= 0) {
          uint8_t entered = a.Read8(kBdaAltKeypad);
          a.Write8(kBdaAltKeypad, static_cast<uint8_t>(entered * 10 + digit));
        }
        return;
      }
      word = k.alt;
    } else if (ctrl) {
      word = k.ctrl;
      as_insert = code == 0x52;
    } else {
      bool upper = shift;
      if (IsLetter(code) && (f1 & kKbdCapsLock)) upper = !upper;
      if (IsKeypadDigit(code) && (f1 & kKbdNumLock)) upper = !upper;
      word = upper ? k.shift : k.normal;
      as_insert = code == 0x52 && !upper;
    }
  }
  if (code == 0x52) {
    if (as_insert && !(f2 & kKbdInsertDown)) {
      a.Write8(kBdaKbdFlags1, static_cast<uint8_t>(f1 ^ kKbdInsert));
    }
    f2 = static_cast<uint8_t>(f2 | kKbdInsertDown);
    a.Write8(kBdaKbdFlags2, f2);
  }
  if (word != 0) Store(word);
}

bool Keyboard::Store(uint16_t word) {
  Arena& a = machine_.arena();
  uint16_t start = a.Read16(kBdaKbdStart);
  uint16_t end = a.Read16(kBdaKbdEnd);
  uint16_t head = a.Read16(kBdaKbdHead);
  uint16_t tail = a.Read16(kBdaKbdTail);
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= end) next = start;
  if (next == head) return false;  // full: the key is lost (the PC beeps)
  a.Write16(kBdaBase + tail, word);
  a.Write16(kBdaKbdTail, next);
  return true;
}

bool Keyboard::Peek(uint16_t* word) const {
  const Arena& a = machine_.arena();
  uint16_t head = a.Read16(kBdaKbdHead);
  if (head == a.Read16(kBdaKbdTail)) return false;
  *word = a.Read16(kBdaBase + head);
  return true;
}

uint16_t Keyboard::Take() {
  Arena& a = machine_.arena();
  uint16_t head = a.Read16(kBdaKbdHead);
  uint16_t word = a.Read16(kBdaBase + head);
  head = static_cast<uint16_t>(head + 2);
  if (head >= a.Read16(kBdaKbdEnd)) head = a.Read16(kBdaKbdStart);
  a.Write16(kBdaKbdHead, head);
  return word;
}

// The lights follow the lock bits: when they differ from what the keyboard was last told, the
// BIOS sends the set-lights command with the new state.
void Keyboard::UpdateLights() {
  Arena& a = machine_.arena();
  uint8_t want = static_cast<uint8_t>((a.Read8(kBdaKbdFlags1) >> 4) & kKbdLights);
  uint8_t f4 = a.Read8(kBdaKbdFlags4);
  if ((f4 & kKbdLights) == want) return;
  a.Write8(kBdaKbdFlags4, static_cast<uint8_t>((f4 & ~(kKbdLights | kKbdAckReceived)) | want));
  Command(0xED);
  Command(want);
}

// ---------------------------------------------------------------------------------------------
// BIOS int 16h.

void Keyboard::Int16(void* context, Regs& regs) {
  static_cast<Keyboard*>(context)->BiosFunction(regs);
}

void Keyboard::BiosFunction(Regs& regs) {
  Arena& a = machine_.arena();
  UpdateLights();
  const uint8_t function = regs.ah();
  switch (function) {
    case 0x00:
    case 0x10: {
      Pic& pic = machine_.pic();
      const bool was_enabled = pic.interrupts_enabled();
      for (;;) {
        uint16_t word;
        if (Peek(&word)) {
          Take();
          if (function == 0x10) {
            EnhancedWord(&word);
          } else if (!StandardWord(&word)) {
            continue;
          }
          regs.ax = word;
          break;
        }
        // The BIOS waits with interrupts enabled for the keyboard interrupt to store a key.
        if (!pic.interrupts_enabled()) pic.Enable();
        machine_.ServicePoint();
        if (!Peek(&word)) machine_.clock().ReleaseTimeSlice();
      }
      if (!was_enabled) pic.Disable();
      return;
    }
    case 0x01:
    case 0x11: {
      ++key_checks_;
      uint16_t word;
      while (Peek(&word)) {
        if (function == 0x11) {
          EnhancedWord(&word);
        } else if (!StandardWord(&word)) {
          Take();  // a key the standard functions do not know is dropped
          continue;
        }
        regs.ax = word;
        SetZero(regs, false);
        return;
      }
      SetZero(regs, true);
      return;
    }
    case 0x02:
      regs.set_al(a.Read8(kBdaKbdFlags1));
      return;
    case 0x03:
      if (regs.al() == 0x05 && regs.bh() <= 3 && regs.bl() <= 0x1F) {
        Command(0xF3);
        Command(static_cast<uint8_t>((regs.bh() << 5) | regs.bl()));
      }
      return;
    case 0x05:
      regs.set_al(Store(regs.cx) ? 0 : 1);
      return;
    case 0x12: {
      uint8_t f2 = a.Read8(kBdaKbdFlags2);
      uint8_t f3 = a.Read8(kBdaKbdFlags3);
      uint8_t high = static_cast<uint8_t>((f2 & (kKbdLeftCtrlDown | kKbdLeftAltDown)) |
                                          (f3 & (kKbdRightCtrlDown | kKbdRightAltDown)) |
                                          (f2 & (kKbdScrollDown | kKbdNumDown | kKbdCapsDown)) |
                                          ((f2 & kKbdSysReqDown) ? 0x80 : 0x00));
      regs.ax = W(high, a.Read8(kBdaKbdFlags1));
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// DOS console input.

bool Keyboard::DosNextWord(uint16_t* word) {
  Regs regs;
  regs.set_ah(0x01);
  machine_.Int(kBiosKeyboardVector, regs);
  if (regs.flags & Regs::kZero) return false;
  *word = regs.ax;
  return true;
}

bool Keyboard::DosCheckBreak() {
  if (dos_scan_pending_) return false;  // the next character is an extended key's scan code
  uint16_t word;
  if (!DosNextWord(&word)) return false;
  if ((word & 0xFF) != 0x03 && word != 0x0000) return false;
  Regs regs;
  regs.set_ah(0x00);
  machine_.Int(kBiosKeyboardVector, regs);
  machine_.console().Write("^C\r\n");
  Regs handler;
  machine_.Int(0x23, handler);
  return true;
}

bool Keyboard::DosCharReady() {
  while (DosCheckBreak()) {
  }
  if (dos_scan_pending_) return true;
  uint16_t word;
  return DosNextWord(&word);
}

bool Keyboard::DosDirectInput(uint8_t* character) {
  if (character == nullptr) return false;
  if (dos_scan_pending_) {
    dos_scan_pending_ = false;
    *character = dos_scan_;
    return true;
  }
  uint16_t word;
  if (!DosNextWord(&word)) return false;
  Regs regs;
  regs.set_ah(0x00);
  machine_.Int(kBiosKeyboardVector, regs);
  word = regs.ax;
  if (word == 0x0000) {
    *character = 0x03;  // the word Ctrl+Break leaves reads as Ctrl+C
  } else {
    *character = static_cast<uint8_t>(word);
    if (*character == 0) {
      dos_scan_pending_ = true;
      dos_scan_ = static_cast<uint8_t>(word >> 8);
    }
  }
  return true;
}

uint8_t Keyboard::DosRead(bool check_break) {
  for (;;) {
    if (check_break) {
      while (DosCheckBreak()) {
      }
    }
    uint8_t character;
    if (DosDirectInput(&character)) return character;
    // DOS idles while it waits; a key arrives at the next delivery point.
    machine_.clock().ReleaseTimeSlice();
  }
}

uint8_t Keyboard::DosReadChar() {
  return DosRead(true);
}

uint8_t Keyboard::DosReadCharRaw() {
  return DosRead(false);
}

}  // namespace machine
