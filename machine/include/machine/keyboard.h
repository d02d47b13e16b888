// The keyboard: the 8042 keyboard controller, the BIOS keyboard handler (int 9) with the shift
// flags and the key buffer in the BIOS data area, the BIOS keyboard services (int 16h) and the
// DOS console input functions.
//
// Controller. The host side (a front end or a test) injects scan codes of set 1, prefixes E0h and
// E1h included, into the keyboard's queue. The controller takes one code at a time into its
// output buffer (port 60h; port 64h bit 0 says it is full) and raises IRQ 1. Reading port 60h
// empties the buffer but the data register keeps the code, so every handler of a chain reads the
// same code; the next code is taken only once the interrupt is over (at the next service point
// with interrupts enabled, where every code that waits is delivered in turn). Commands written to
// port 60h (set lights EDh, typematic F3h, ...) are answered with the acknowledge FAh ahead of
// waiting keys; port 64h takes ADh (disable) and AEh (enable). Port 61h is not mapped here.
//
// BIOS (int 9). Reads port 60h and keeps the flags at 0040:0017 and 0040:0018, the E0/E1 prefix
// and right Ctrl/Alt bits at 0040:0096 and the lights at 0040:0097; translates make codes with
// the shift state into (scan code, character) words in the 16-word buffer at 0040:001E (head and
// tail at 0040:001A/001C, start and end at 0040:0080/0082); Ctrl+Break empties the buffer, sets
// bit 7 of 0040:0071, calls int 1Bh and stores the word 0000h; Pause (E1 1D 45) sets the pause bit
// of 0040:0018 until the next character key, which is dropped (the PC would spin inside the
// handler; the machine only keeps the state); Print Screen (E0 37) calls int 5; Alt with keypad
// digits enters a character code; Ctrl+Alt+Del resets the machine. The lights follow the lock
// bits through the keyboard's EDh command. Every code ends with the end of interrupt.
//
// BIOS (int 16h). AH=00h/10h wait for and read a key, AH=01h/11h look at the next key (ZF set
// when none), AH=02h/12h shift flags, AH=05h store a key (AL=1 when the buffer is full), AX=0305h
// typematic delay (BH, 0-3) and rate (BL, 0-1Fh). The standard functions 00h/01h drop keys of the
// enhanced keyboard (scan code above 84h or character F0h) and turn the gray keys' E0h character
// into 00h, as the PC BIOS does.
//
// DOS console input reads the BIOS through int 16h: an extended key reads as 00h and then its
// scan code. A Ctrl+C character or the word that Ctrl+Break left in the buffer is a break: where
// DOS checks for one (functions 08h and 0Bh), the break is taken from the buffer, "^C" and CR LF
// are echoed to the console and int 23h is called, after which the function goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "machine/pollwork.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr int kKeyboardIrq = 1;
inline constexpr uint8_t kKeyboardVector = 0x09;
inline constexpr uint8_t kBiosKeyboardVector = 0x16;

// 0040:0017.
inline constexpr uint8_t kKbdRightShift = 0x01;
inline constexpr uint8_t kKbdLeftShift = 0x02;
inline constexpr uint8_t kKbdCtrl = 0x04;
inline constexpr uint8_t kKbdAlt = 0x08;
inline constexpr uint8_t kKbdScrollLock = 0x10;
inline constexpr uint8_t kKbdNumLock = 0x20;
inline constexpr uint8_t kKbdCapsLock = 0x40;
inline constexpr uint8_t kKbdInsert = 0x80;
// 0040:0018.
inline constexpr uint8_t kKbdLeftCtrlDown = 0x01;
inline constexpr uint8_t kKbdLeftAltDown = 0x02;
inline constexpr uint8_t kKbdSysReqDown = 0x04;
inline constexpr uint8_t kKbdPaused = 0x08;
inline constexpr uint8_t kKbdScrollDown = 0x10;
inline constexpr uint8_t kKbdNumDown = 0x20;
inline constexpr uint8_t kKbdCapsDown = 0x40;
inline constexpr uint8_t kKbdInsertDown = 0x80;
// 0040:0096.
inline constexpr uint8_t kKbdLastE1 = 0x01;
inline constexpr uint8_t kKbdLastE0 = 0x02;
inline constexpr uint8_t kKbdRightCtrlDown = 0x04;
inline constexpr uint8_t kKbdRightAltDown = 0x08;
inline constexpr uint8_t kKbdEnhanced = 0x10;
// 0040:0097.
inline constexpr uint8_t kKbdLights = 0x07;  // bit 0 Scroll, 1 Num, 2 Caps
inline constexpr uint8_t kKbdAckReceived = 0x10;

// Codes the keyboard sends besides key codes.
inline constexpr uint8_t kKbdAck = 0xFA;
inline constexpr uint8_t kKbdPrefixE0 = 0xE0;
inline constexpr uint8_t kKbdPrefixE1 = 0xE1;

// Key numbers for the injection helpers: the key's set-1 make code, with E0h in the high byte for
// a key sent with the E0 prefix. Pause and Print Screen send sequences of their own.
inline constexpr uint16_t kKeyEsc = 0x01;
inline constexpr uint16_t kKeyBackspace = 0x0E;
inline constexpr uint16_t kKeyTab = 0x0F;
inline constexpr uint16_t kKeyEnter = 0x1C;
inline constexpr uint16_t kKeyLeftCtrl = 0x1D;
inline constexpr uint16_t kKeyLeftShift = 0x2A;
inline constexpr uint16_t kKeyRightShift = 0x36;
inline constexpr uint16_t kKeyLeftAlt = 0x38;
inline constexpr uint16_t kKeySpace = 0x39;
inline constexpr uint16_t kKeyCapsLock = 0x3A;
inline constexpr uint16_t kKeyF1 = 0x3B;  // F1 to F10 are 3Bh to 44h
inline constexpr uint16_t kKeyNumLock = 0x45;
inline constexpr uint16_t kKeyScrollLock = 0x46;
inline constexpr uint16_t kKeyPadDelete = 0x53;
inline constexpr uint16_t kKeyF11 = 0x57;
inline constexpr uint16_t kKeyF12 = 0x58;
inline constexpr uint16_t kKeyPadEnter = 0xE01C;
inline constexpr uint16_t kKeyRightCtrl = 0xE01D;
inline constexpr uint16_t kKeyPadSlash = 0xE035;
inline constexpr uint16_t kKeyRightAlt = 0xE038;
inline constexpr uint16_t kKeyHome = 0xE047;
inline constexpr uint16_t kKeyUp = 0xE048;
inline constexpr uint16_t kKeyPageUp = 0xE049;
inline constexpr uint16_t kKeyLeft = 0xE04B;
inline constexpr uint16_t kKeyRight = 0xE04D;
inline constexpr uint16_t kKeyEnd = 0xE04F;
inline constexpr uint16_t kKeyDown = 0xE050;
inline constexpr uint16_t kKeyPageDown = 0xE051;
inline constexpr uint16_t kKeyInsert = 0xE052;
inline constexpr uint16_t kKeyDelete = 0xE053;
inline constexpr uint16_t kKeyPrintScreen = 0xE037;
inline constexpr uint16_t kKeyPause = 0xE11D;

// Modifiers held around a key by InjectKey (the left-hand keys).
inline constexpr uint8_t kModShift = 0x01;
inline constexpr uint8_t kModCtrl = 0x02;
inline constexpr uint8_t kModAlt = 0x04;

// Keys a terminal cannot send; the terminal front end maps its stand-in sequences to these.
enum class StandInKey {
  kAltAlone,    // 38 B8: Alt pressed and released with no other key
  kCtrlAltDel,  // 1D 38 53 D3 B8 9D
  kCtrlBreak,   // 1D E0 46 E0 C6 9D
  kPause,       // E1 1D 45 E1 9D C5
};

// Codes that may wait in the keyboard; further codes are dropped (the keyboard's overrun).
inline constexpr size_t kKeyboardQueueLimit = 1024;

class Keyboard {
 public:
  explicit Keyboard(Machine& machine);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Host input: codes go to the keyboard's queue and reach the program through IRQ 1 at the next
  // delivery point. False when the queue is full (the codes that did not fit are dropped).
  bool InjectScanCode(uint8_t code);
  bool InjectScanCodes(const uint8_t* codes, size_t count);
  // One key's make or break code(s) (kKey* numbers; Pause has no break).
  bool InjectMake(uint16_t key);
  bool InjectBreak(uint16_t key);
  // A key pressed and released, with the kMod* modifiers pressed before it and released after.
  // Print Screen and Pause send what the keyboard sends for them with those modifiers held.
  bool InjectKey(uint16_t key, uint8_t modifiers = 0);
  bool InjectStandIn(StandInKey key);
  // The key and modifiers (kModShift only) that type an ASCII character on the US layout, for
  // front ends that receive characters; false for a character no key types.
  static bool KeyForAscii(uint8_t character, uint16_t* key, uint8_t* modifiers);

  // What the keyboard holds, for front ends and tests.
  size_t codes_waiting() const { return queue_.size() + replies_.size(); }
  uint8_t lights() const { return lights_; }        // bit 0 Scroll, 1 Num, 2 Caps
  uint8_t typematic() const { return typematic_; }  // delay in bits 5-6, rate in bits 0-4
  bool enabled() const { return enabled_; }
  // Whether the PC has taken every code it was given: none waits in the keyboard or in the
  // controller, the interrupt of the last one is over, and the BIOS key buffer is empty (the
  // program has read the key the codes typed).
  bool AllTaken() const;
  // How often a program has asked the BIOS whether a key waits (int 16h AH=01h or 11h, which
  // DOS's console input functions use too).
  uint64_t key_checks() const { return key_checks_; }

  // DOS console input (int 21h).
  // AH=0Bh: whether a character waits (checks for a break first).
  bool DosCharReady();
  // AH=08h: waits for a character without echo (checks for a break).
  uint8_t DosReadChar();
  // AH=07h: waits for a character without echo; no break check (Ctrl+C reads as 03h).
  uint8_t DosReadCharRaw();
  // AH=06h DL=FFh: a character when one waits (no wait, no break check).
  bool DosDirectInput(uint8_t* character);
  // The check DOS makes for a break (functions 08h and 0Bh always, every other DOS call while
  // Ctrl+Break checking is on): true when one was found and int 23h was called.
  bool DosCheckBreak();
  // AX=3300h / AX=3301h: the Ctrl+Break checking switch (BREAK=ON checks on every DOS call;
  // off at start, as DOS boots).
  bool dos_break_check() const { return dos_break_check_; }
  void SetDosBreakCheck(bool on) { dos_break_check_ = on; }

 private:
  static uint8_t PortRead(void* context, uint16_t port);
  static void PortWrite(void* context, uint16_t port, uint8_t value);
  static void Poll(void* context);
  static void Int9(void* context, Regs& regs);
  static void Int16(void* context, Regs& regs);

  // Controller.
  void Load();
  void Reply(uint8_t code);
  void Command(uint8_t value);

  // BIOS.
  void HandleCode(uint8_t code);
  void TranslateMake(uint8_t code, bool e0);
  bool Store(uint16_t word);
  bool Peek(uint16_t* word) const;
  uint16_t Take();
  void UpdateLights();
  void BiosFunction(Regs& regs);

  // DOS.
  bool DosNextWord(uint16_t* word);
  uint8_t DosRead(bool check_break);

  Machine& machine_;

  std::deque<uint8_t> queue_;    // codes the keyboard has not sent yet
  std::deque<uint8_t> replies_;  // the keyboard's answers to commands, sent first
  uint8_t data_ = 0;             // the controller's data register
  bool full_ = false;            // output buffer full (port 64h bit 0)
  bool settling_ = false;        // the last code was read; its interrupt may not be over yet
  PollWork poll_work_;           // raised while Poll can have a code to load or deliver
  bool enabled_ = true;
  uint8_t pending_command_ = 0;  // EDh or F3h waiting for its data byte
  uint8_t lights_ = 0;
  uint8_t typematic_ = 0x2B;  // the keyboard's default: 500 ms, 10.9 characters a second

  uint64_t key_checks_ = 0;
  bool dos_break_check_ = false;
  bool dos_scan_pending_ = false;  // an extended key's scan code is read next
  uint8_t dos_scan_ = 0;
};

// Codes a front end has received and the PC has not taken yet. They reach the keyboard one at a
// time, as they would from a person at a real keyboard, so that a paste of any length overflows
// none of the buffers behind the keyboard and a program that reads the shift state when it
// reads a key finds that key's modifiers still down:
// - a code is handed on only once the PC has taken the one before (Keyboard::AllTaken);
// - at most kKeyFeedWindow codes are on their way: a program that keeps the codes in a ring of
//   its own (an int 9 handler in front of the BIOS) asks the BIOS whether a key waits as it
//   reads each one, and every such question lets one more code go;
// - the release of Shift, Ctrl or Alt waits until the program has asked for every code before
//   it, so the key it modified has been read while the modifier was still down.
inline constexpr size_t kKeyFeedWindow = 16;

class KeyFeed {
 public:
  explicit KeyFeed(Keyboard& keyboard) : keyboard_(keyboard) {}
  KeyFeed(const KeyFeed&) = delete;
  KeyFeed& operator=(const KeyFeed&) = delete;

  void Add(const uint8_t* codes, size_t count) {
    codes_.insert(codes_.end(), codes, codes + count);
  }
  // Hands the next code on when the PC has taken the last one; run at every service point.
  void Feed();
  size_t pending() const { return codes_.size(); }

 private:
  Keyboard& keyboard_;
  std::deque<uint8_t> codes_;
  size_t on_the_way_ = 0;  // codes handed on that the program has not asked for yet
  uint64_t key_checks_seen_ = 0;
};

}  // namespace machine
