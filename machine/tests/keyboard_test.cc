/*
 * Puts scan codes into the PC's keyboard and checks what the layers above make of them: the
 * controller's ports, the BIOS interrupt handler with its key buffer and shift flags, int 16h, the
 * paced feed and DOS input. Injected codes wait in a queue until a service point, or another step
 * that lets interrupts through, delivers them. The tests then look at the BIOS data area, at
 * registers or at what a handler of their own has recorded. The machines run on a virtual clock
 * without a window and are created inside the tests, so shift states do not carry over from one
 * test to another.
 */
#include "machine/keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

using Codes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

MachineConfig VirtualPc() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.frontend = Frontend::kHeadless;
  return cfg;
}

// The words in the BIOS key buffer, oldest first.
Words BufferWords(Machine& m) {
  Arena& a = m.arena();
  Words words;
  uint16_t head = a.Read16(kBdaKbdHead);
  const uint16_t tail = a.Read16(kBdaKbdTail);
  // Head and tail are offsets from the BIOS data area and equal when the buffer is empty. The walk
  // changes neither, so no key is taken, and the limit of 32 ends it should the two never meet.
  for (int i = 0; head != tail && i < 32; ++i) {
    words.push_back(a.Read16(kBdaBase + head));
    head = static_cast<uint16_t>(head + 2);
    // The end pointer lies just behind the last slot. With the head at 3C and the tail at 20, the
    // walk reads 3C, steps to 3E, goes on at 1E and stops at 20.
    if (head >= a.Read16(kBdaKbdEnd)) head = a.Read16(kBdaKbdStart);
  }
  return words;
}

// One service point is enough for a whole sequence, as the interrupts for the queued codes follow
// one another.
void Type(Machine& m, const Codes& codes) {
  ASSERT_TRUE(m.keyboard().InjectScanCodes(codes.data(), codes.size()));
  m.ServicePoint();
}

// The function number is the high byte of ax. The registers come back because some functions
// answer in AX and others in the zero flag.
Regs Bios(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  m.Int(kBiosKeyboardVector, r);
  return r;
}

// A handler in front of the BIOS on int 9 that records each code it reads from port 60h and then
// either chains to the BIOS or ends the interrupt itself.
struct Spy {
  Machine* m;
  InterruptVector previous;
  bool chain;
  Codes seen;
};

// When chaining, the BIOS handler reads the port again and ends the interrupt. Otherwise the spy
// has to send the end of interrupt (20h to port 20h) itself, or the controller would hold back the
// codes that follow.
void SpyHandler(void* context, Regs& regs) {
  auto* spy = static_cast<Spy*>(context);
  spy->seen.push_back(spy->m->In(0x60));
  if (spy->chain) {
    Pic::Call(spy->previous, regs);
  } else {
    spy->m->Out(0x20, 0x20);
  }
}

// The vector in force is saved before the spy replaces it; the other way round, chaining would
// call the spy itself. The handler gets the spy's address as its context, so the spy must live as
// long as codes can arrive.
void InstallSpy(Machine& m, Spy* spy, bool chain) {
  *spy = Spy{&m, m.pic().GetVector(kKeyboardVector), chain, {}};
  m.pic().SetVector(kKeyboardVector, {&SpyHandler, spy});
}

struct Counter {
  int calls = 0;
};
void Count(void* context, Regs&) {
  ++static_cast<Counter*>(context)->calls;
}

// ---------------------------------------------------------------------------------------------
// The BIOS keyboard handler.

struct BiosCase {
  const char* name;
  Codes codes;
  Words words;     // the BIOS buffer afterwards
  uint8_t flags1;  // 0040:0017
  uint8_t flags2;  // 0040:0018
  uint8_t flags3;  // 0040:0096 without the enhanced-keyboard bit
};

// A buffer word has the scan code in its high byte and the character in its low byte: 1E61 is 'a'.
// A break code is the make code plus 80h, and E0 comes before the codes of the gray keys. Digits
// typed on the keypad with Alt held add up in decimal and are stored when Alt goes up: 6 and 5
// give 65, the word 0041. 256 wraps to 0, which stores nothing.
const BiosCase kBiosCases[] = {
    {"letter", {0x1E, 0x9E}, {0x1E61}, 0, 0, 0},
    {"shifted letter", {0x2A, 0x1E, 0x9E, 0xAA}, {0x1E41}, 0, 0, 0},
    {"right Shift held", {0x36, 0x1E}, {0x1E41}, 0x01, 0, 0},
    {"Caps Lock", {0x3A, 0xBA, 0x1E, 0x9E}, {0x1E41}, 0x40, 0, 0},
    {"Caps Lock with Shift", {0x3A, 0xBA, 0x2A, 0x1E, 0x9E, 0xAA}, {0x1E61}, 0x40, 0, 0},
    {"Caps Lock leaves digits", {0x3A, 0xBA, 0x02, 0x82}, {0x0231}, 0x40, 0, 0},
    {"Caps Lock held and repeating toggles once", {0x3A, 0x3A, 0x3A, 0xBA}, {}, 0x40, 0, 0},
    {"Caps Lock held", {0x3A}, {}, 0x40, 0x40, 0},
    {"Num Lock and Scroll Lock", {0x45, 0xC5, 0x46, 0xC6}, {}, 0x30, 0, 0},
    {"Ctrl+letter", {0x1D, 0x2E, 0xAE, 0x9D}, {0x2E03}, 0, 0, 0},
    {"Ctrl+Enter, Ctrl+2, Ctrl+6",
     {0x1D, 0x1C, 0x9C, 0x03, 0x83, 0x07, 0x87, 0x9D},
     {0x1C0A, 0x0300, 0x071E},
     0,
     0,
     0},
    {"Ctrl+Del without Alt", {0x1D, 0x53, 0xD3, 0x9D}, {0x9300}, 0, 0, 0},
    {"Alt+letter", {0x38, 0x2D, 0xAD, 0xB8}, {0x2D00}, 0, 0, 0},
    {"Alt+Esc and Alt+Backspace", {0x38, 0x01, 0x81, 0x0E, 0x8E, 0xB8}, {0x01F0, 0x0EF0}, 0, 0, 0},
    {"function keys in four shift states",
     {0x3B, 0xBB, 0x2A, 0x3B, 0xBB, 0xAA, 0x1D, 0x3B, 0xBB, 0x9D, 0x38, 0x3B, 0xBB, 0xB8},
     {0x3B00, 0x5400, 0x5E00, 0x6800},
     0,
     0,
     0},
    {"F10 shifted, F11, F12",
     {0x2A, 0x44, 0xC4, 0xAA, 0x57, 0xD7, 0x58, 0xD8},
     {0x5D00, 0x8500, 0x8600},
     0,
     0,
     0},
    {"editing keys",
     {0x01, 0x81, 0x1C, 0x9C, 0x0E, 0x8E, 0x0F, 0x8F, 0x2A, 0x0F, 0x8F, 0xAA, 0x39, 0xB9},
     {0x011B, 0x1C0D, 0x0E08, 0x0F09, 0x0F00, 0x3920},
     0,
     0,
     0},
    {"gray cursor key", {0xE0, 0x48, 0xE0, 0xC8}, {0x48E0}, 0, 0, 0},
    {"gray cursor key with Ctrl and Alt",
     {0x1D, 0xE0, 0x48, 0xE0, 0xC8, 0x9D, 0x38, 0xE0, 0x48, 0xE0, 0xC8, 0xB8},
     {0x8DE0, 0x9800},
     0,
     0,
     0},
    {"keyboard's own shift around a gray key",
     {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA},
     {0x48E0},
     0,
     0,
     0},
    {"gray Enter and slash",
     {0xE0, 0x1C, 0xE0, 0x9C, 0xE0, 0x35, 0xE0, 0xB5},
     {0xE00D, 0xE02F},
     0,
     0,
     0},
    {"keypad without Num Lock", {0x48, 0xC8, 0x4C, 0xCC}, {0x4800, 0x4CF0}, 0, 0, 0},
    {"keypad with Num Lock", {0x45, 0xC5, 0x48, 0xC8, 0x53, 0xD3}, {0x4838, 0x532E}, 0x20, 0, 0},
    {"keypad with Num Lock and Shift", {0x45, 0xC5, 0x2A, 0x48, 0xC8, 0xAA}, {0x4800}, 0x20, 0, 0},
    {"keypad operators", {0x37, 0xB7, 0x4A, 0xCA, 0x4E, 0xCE}, {0x372A, 0x4A2D, 0x4E2B}, 0, 0, 0},
    {"left Ctrl held", {0x1D}, {}, 0x04, 0x01, 0},
    {"right Ctrl held", {0xE0, 0x1D}, {}, 0x04, 0, 0x04},
    {"right Ctrl released while left is held", {0x1D, 0xE0, 0x1D, 0xE0, 0x9D}, {}, 0x04, 0x01, 0},
    {"right Alt+letter", {0xE0, 0x38, 0x2D}, {0x2D00}, 0x08, 0, 0x08},
    {"last code E0", {0xE0}, {}, 0, 0, 0x02},
    {"Alt + keypad 6 5 enters 'A'", {0x38, 0x4D, 0xCD, 0x4C, 0xCC, 0xB8}, {0x0041}, 0, 0, 0},
    {"Alt + keypad 2 5 6 wraps to 0",
     {0x38, 0x50, 0xD0, 0x4C, 0xCC, 0x4D, 0xCD, 0xB8},
     {},
     0,
     0,
     0},
    {"Insert toggles", {0xE0, 0x52, 0xE0, 0xD2}, {0x52E0}, 0x80, 0, 0},
    {"Insert twice", {0xE0, 0x52, 0xE0, 0xD2, 0xE0, 0x52, 0xE0, 0xD2}, {0x52E0, 0x52E0}, 0, 0, 0},
    {"Insert held and repeating", {0xE0, 0x52, 0xE0, 0x52}, {0x52E0, 0x52E0}, 0x80, 0x80, 0},
    {"keypad 0 with Num Lock is a digit", {0x45, 0xC5, 0x52, 0xD2}, {0x5230}, 0x20, 0, 0},
    {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}, 0, 0x08, 0},
    {"the key that ends a pause is dropped",
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E, 0x30, 0xB0},
     {0x3062},
     0,
     0,
     0},
    {"Shift during a pause does not end it",
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x2A, 0xAA},
     {},
     0,
     0x08,
     0},
    {"Ctrl+Print Screen", {0x1D, 0xE0, 0x37, 0xE0, 0xB7, 0x9D}, {0x7200}, 0, 0, 0},
    {"SysReq held", {0x38, 0x54}, {}, 0x08, 0x06, 0},
    {"acknowledge and overrun are no keys", {0xFA, 0x00, 0xFF}, {}, 0, 0, 0},
};

TEST(KeyboardBios, MakeAndBreakSequencesGiveBufferWordsAndShiftFlags) {
  for (const BiosCase& c : kBiosCases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own machine, because lock bits and held keys would change the meaning of
    // the next sequence.
    Machine m(VirtualPc());
    Type(m, c.codes);
    EXPECT_EQ(m.keyboard().codes_waiting(), 0u);
    EXPECT_EQ(BufferWords(m), c.words);
    Arena& a = m.arena();
    EXPECT_EQ(a.Read8(kBdaKbdFlags1), c.flags1);
    EXPECT_EQ(a.Read8(kBdaKbdFlags2), c.flags2);
    EXPECT_EQ(a.Read8(kBdaKbdFlags3), c.flags3 | kKbdEnhanced);
    EXPECT_EQ(a.Read8(kBdaBreakFlag), 0);
  }
}

TEST(KeyboardBios, BufferHoldsFifteenKeysAndWrapsAround) {
  Machine m(VirtualPc());
  // q w e r t y u i o p a s d f g h
  const Codes letters = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                         0x18, 0x19, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23};
  for (uint8_t code : letters) Type(m, {code, static_cast<uint8_t>(code | 0x80)});
  Words words = BufferWords(m);
  // There are 16 slots, but a full ring would have equal pointers and look empty, so one slot
  // stays free.
  ASSERT_EQ(words.size(), 15u) << "the sixteenth key finds the buffer full";
  EXPECT_EQ(words.front(), 0x1071);
  // The last key kept is g; the h after it was dropped.
  EXPECT_EQ(words.back(), 0x2267);
  // Reading makes room; the tail wraps to the start of the buffer.
  for (int i = 0; i < 15; ++i) Bios(m, 0x0000);
  Type(m, {0x2C, 0xAC, 0x2D, 0xAD});
  EXPECT_EQ(BufferWords(m), (Words{0x2C7A, 0x2D78}));
  // Fifteen words from offset 1E put the head at 3C. The next key goes into that last slot and the
  // one after it into 1E, which leaves the tail at 20.
  EXPECT_EQ(m.arena().Read16(kBdaKbdHead), 0x3C);
  EXPECT_EQ(m.arena().Read16(kBdaKbdTail), 0x20);
}

TEST(KeyboardBios, CtrlBreakEmptiesTheBufferCallsInt1BAndStoresAnEmptyWord) {
  Machine m(VirtualPc());
  Counter breaks;
  m.pic().SetVector(0x1B, {&Count, &breaks});
  // Two ordinary keys go in first, so there is something for the break to throw away.
  Type(m, {0x1E, 0x9E, 0x30, 0xB0});
  m.keyboard().InjectStandIn(StandInKey::kCtrlBreak);
  m.ServicePoint();
  EXPECT_EQ(breaks.calls, 1);
  EXPECT_EQ(BufferWords(m), Words{0x0000});
  EXPECT_EQ(m.arena().Read8(kBdaBreakFlag), 0x80);
  EXPECT_EQ(m.arena().Read8(kBdaKbdFlags1), 0) << "Break toggles no Scroll Lock";
}

TEST(KeyboardBios, PrintScreenCallsInt5) {
  Machine m(VirtualPc());
  Counter prints;
  m.pic().SetVector(0x05, {&Count, &prints});
  ASSERT_TRUE(m.keyboard().InjectKey(kKeyPrintScreen));
  m.ServicePoint();
  EXPECT_EQ(prints.calls, 1);
  ASSERT_TRUE(m.keyboard().InjectKey(kKeyPrintScreen, kModShift));
  m.ServicePoint();
  EXPECT_EQ(prints.calls, 2);
  EXPECT_TRUE(BufferWords(m).empty());
}

// Prints the flag the BIOS leaves for the startup code, so the death test can find it in the
// output of the process that ends. 1234h stands for a warm start.
void ReportReset(void* context) {
  auto* m = static_cast<Machine*>(context);
  std::fprintf(stderr, "reset flag %04X\n", m->arena().Read16(kBdaResetFlag));
  std::fflush(stderr);
}

TEST(KeyboardBiosDeathTest, CtrlAltDelResetsThePc) {
  for (uint16_t del : {kKeyPadDelete, kKeyDelete}) {
    // The block runs in a process of its own, which the reset is expected to end with code 0. If
    // nothing resets the PC, the block goes on to exit with code 3 and the test fails.
    EXPECT_EXIT(
        {
          Machine m(VirtualPc());
          m.SetResetHandler(&ReportReset, &m);
          m.keyboard().InjectKey(del, kModCtrl | kModAlt);
          m.ServicePoint();
          std::fprintf(stderr, "no reset\n");
          std::exit(3);
        },
        testing::ExitedWithCode(0), "reset flag 1234");
  }
}

// ---------------------------------------------------------------------------------------------
// int 16h.

TEST(KeyboardBios, StandardFunctionsHideEnhancedKeysThatEnhancedFunctionsReturn) {
  // The standard functions drop 8500 (F11) and 01F0 (Alt+Esc) and turn the gray keys into their
  // older twins: E00D becomes 1C0D, 48E0 becomes 4800 and E02F becomes 352F. The enhanced ones
  // return the same keys and change just 01F0, to 0100.
  const Words stored = {0x8500, 0xE00D, 0x48E0, 0x01F0, 0x0041, 0xE02F, 0x1E61};
  const Words enhanced = {0x8500, 0xE00D, 0x48E0, 0x0100, 0x0041, 0xE02F, 0x1E61};
  const Words standard = {0x1C0D, 0x4800, 0x0041, 0x352F, 0x1E61};
  for (uint8_t function : {0x00, 0x10}) {
    SCOPED_TRACE(function);
    Machine m(VirtualPc());
    for (uint16_t w : stored) EXPECT_EQ(Bios(m, 0x0500, 0, w).al(), 0);
    Words read;
    for (;;) {
      // Function 01h looks for function 00h, and 11h for 10h, so adding one gives the matching
      // pair. The look comes first because reading from an empty buffer waits for a key.
      Regs peek = Bios(m, static_cast<uint16_t>((function + 1) << 8));
      if (peek.flags & Regs::kZero) break;
      Regs again = Bios(m, static_cast<uint16_t>((function + 1) << 8));
      EXPECT_EQ(again.ax, peek.ax) << "looking does not take the key";
      Regs got = Bios(m, static_cast<uint16_t>(function << 8));
      EXPECT_EQ(got.ax, peek.ax);
      read.push_back(got.ax);
    }
    EXPECT_EQ(read, function == 0x10 ? enhanced : standard);
    // Keys that the standard functions hide are taken out on the way and not left in the buffer.
    EXPECT_TRUE(BufferWords(m).empty());
  }
}

TEST(KeyboardBios, StoreKeyReportsAFullBuffer) {
  Machine m(VirtualPc());
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(Bios(m, 0x0500, 0, static_cast<uint16_t>(0x1E61 + i)).al(), 0);
  }
  // AL goes in as FFh, so the 1 that comes back has to be the function's answer.
  EXPECT_EQ(Bios(m, 0x05FF, 0, 0x1F73).al(), 1);
  EXPECT_EQ(BufferWords(m).size(), 15u);
  EXPECT_EQ(Bios(m, 0x0000).ax, 0x1E61);
}

TEST(KeyboardBios, ShiftFlagFunctions) {
  Machine m(VirtualPc());
  // Left Ctrl, right Alt, Caps Lock held (toggled on), SysReq held.
  Type(m, {0x1D, 0xE0, 0x38, 0x3A, 0x54});
  // 40h for Caps Lock being on, 08h for Alt and 04h for Ctrl.
  EXPECT_EQ(Bios(m, 0x0200).al(), 0x4C);
  // AL is the same byte as before. AH tells the sides apart: 80h SysReq, 40h Caps Lock held, 08h
  // right Alt and 01h left Ctrl make C9h.
  EXPECT_EQ(Bios(m, 0x1200).ax, 0xC94C);
  Type(m, {0x9D, 0xE0, 0xB8, 0xBA, 0xD4, 0x38});
  // After the releases and a press of left Alt, AH holds that key's bit alone, while AL has Alt
  // and the Caps Lock state that stays on.
  EXPECT_EQ(Bios(m, 0x1200).ax, 0x0248);
}

TEST(KeyboardBios, ReadWaitsForTheKeyboardInterrupt) {
  Machine m(VirtualPc());
  // The key is queued and not delivered, so the BIOS read has to let the keyboard interrupt in
  // while it waits or it would never return.
  ASSERT_TRUE(m.keyboard().InjectKey(0x1E));
  Regs r;
  r.ax = 0x0000;
  m.pic().Int(kBiosKeyboardVector, r);  // straight to the BIOS: nothing has been delivered yet
  EXPECT_EQ(r.ax, 0x1E61);
  EXPECT_TRUE(m.pic().interrupts_enabled());
}

TEST(KeyboardBios, TypematicGoesToTheKeyboard) {
  Machine m(VirtualPc());
  EXPECT_EQ(m.keyboard().typematic(), 0x2B);
  // BH is the delay and BL the rate, packed as delay * 20h + rate: 1 and 0Ch give 2Ch. The delay
  // goes up to 3 and the rate up to 1Fh, so the two later calls are each one too high.
  Bios(m, 0x0305, 0x010C);
  m.ServicePoint();
  EXPECT_EQ(m.keyboard().typematic(), 0x2C);
  Bios(m, 0x0305, 0x0400);  // delay out of range: ignored
  Bios(m, 0x0305, 0x0020);  // rate out of range: ignored
  m.ServicePoint();
  EXPECT_EQ(m.keyboard().typematic(), 0x2C);
  EXPECT_TRUE(BufferWords(m).empty()) << "the keyboard's acknowledges are no keys";
  EXPECT_EQ(m.keyboard().codes_waiting(), 0u);
}

TEST(KeyboardBios, LightsFollowTheLockBits) {
  Machine m(VirtualPc());
  Type(m, {0x3A, 0xBA});
  // The lights are the lock bits moved down by four: Caps Lock 40h becomes 04h, Num Lock 20h
  // becomes 02h and Scroll Lock 10h becomes 01h.
  EXPECT_EQ(m.keyboard().lights(), 0x04);
  EXPECT_EQ(m.arena().Read8(kBdaKbdFlags4), 0x04 | kKbdAckReceived);
  Type(m, {0x45, 0xC5});
  EXPECT_EQ(m.keyboard().lights(), 0x06);
  // A program that changes the lock bits itself: the next int 16h call sets the lights.
  m.arena().Write8(kBdaKbdFlags1, kKbdScrollLock);
  // Function 01h merely looks for a key, yet it is enough to make the BIOS notice that lights and
  // lock bits differ.
  Bios(m, 0x0100);
  m.ServicePoint();
  EXPECT_EQ(m.keyboard().lights(), 0x01);
  EXPECT_TRUE(BufferWords(m).empty());
}

// ---------------------------------------------------------------------------------------------
// The controller.

TEST(KeyboardController, EveryHandlerOfAChainReadsTheSameCode) {
  Machine m(VirtualPc());
  Spy spy;
  InstallSpy(m, &spy, true);
  const Codes codes = {0x2A, 0x1E, 0x9E, 0xAA, 0xE0, 0x48, 0xE0, 0xC8};
  Type(m, codes);
  EXPECT_EQ(spy.seen, codes);
  // The spy has read port 60h before the BIOS does. If that read had moved the queue on, the BIOS
  // would have missed codes and these words would be different.
  EXPECT_EQ(BufferWords(m), (Words{0x1E41, 0x48E0}));
}

// A front end that hands the keyboard one more code at every service point, also at those inside
// the interrupt handlers (every port access is one).
struct Typist {
  Machine* m;
  Codes codes;
  size_t next = 0;
};
// Hands over one code per call until the list is used up; later calls do nothing.
void TypeAtEveryPoll(void* context) {
  auto* t = static_cast<Typist*>(context);
  if (t->next < t->codes.size()) t->m->keyboard().InjectScanCode(t->codes[t->next++]);
}

TEST(KeyboardController, CodesArrivingDuringAChainWaitUntilItsInterruptIsOver) {
  Machine m(VirtualPc());
  Spy spy;
  InstallSpy(m, &spy, true);
  Typist typist{&m, {0x2A, 0x1E, 0x9E, 0xAA, 0x30, 0xB0, 0xE0, 0x48, 0xE0, 0xC8}};
  m.AddPollHook(&TypeAtEveryPoll, &typist);
  // Forty rounds are more than the ten codes need, even if a code had to wait for the one before
  // it.
  for (int i = 0; i < 40; ++i) m.ServicePoint();
  // The typist is destroyed before the machine, so the hook that points to it has to go first.
  m.RemovePollHook(&TypeAtEveryPoll, &typist);
  EXPECT_EQ(spy.seen, typist.codes);
  EXPECT_EQ(BufferWords(m), (Words{0x1E41, 0x3062, 0x48E0}));
}

TEST(KeyboardController, PortsShowTheOutputBufferWhileTheLineIsMasked) {
  Machine m(VirtualPc());
  m.Out(0x21, 0x02);  // IRQ 1 masked: a program polls the controller
  ASSERT_TRUE(m.keyboard().InjectScanCodes(Codes{0x1E, 0x9E}.data(), 2));
  // Bit 0 of the status is set while a code waits in port 60h. The other bits of 15h stay as they
  // are, so 14h means that the buffer is empty.
  EXPECT_EQ(m.In(0x64), 0x15);
  EXPECT_EQ(m.In(0x60), 0x1E);
  EXPECT_EQ(m.In(0x64), 0x15) << "the next code followed";
  EXPECT_EQ(m.In(0x60), 0x9E);
  EXPECT_EQ(m.In(0x64), 0x14);
  EXPECT_EQ(m.In(0x60), 0x9E) << "the data register keeps the last code";
  EXPECT_TRUE(BufferWords(m).empty());
}

TEST(KeyboardController, ACodeQueuedInAGuardAfterIdleServicePointsIsInTheControllerAtOnce) {
  Machine m(VirtualPc());
  Type(m, Codes{0x1E, 0x9E});
  ASSERT_EQ(BufferWords(m), Words{0x1E61});
  for (int i = 0; i < 20; ++i) m.ServicePoint();
  // With interrupts held off the code cannot be taken, so it has to be visible through the status
  // port.
  InterruptGuard guard(m.pic());
  ASSERT_TRUE(m.keyboard().InjectScanCode(0x30));
  EXPECT_EQ(m.In(0x64) & 0x01, 0x01) << "the interrupt of the code before is long over";
}

TEST(KeyboardController, CodesWaitForTheGuardTheMaskAndTheEnable) {
  Machine m(VirtualPc());
  {
    InterruptGuard guard(m.pic());
    ASSERT_TRUE(m.keyboard().InjectKey(0x1E));
    m.ServicePoint();
    EXPECT_TRUE(BufferWords(m).empty());
  }
  // No service point stands between the end of the guard and this check: letting interrupts in
  // again delivers the key.
  EXPECT_EQ(BufferWords(m), Words{0x1E61}) << "delivered when the guard ends";
  m.ServicePoint();
  EXPECT_EQ(m.keyboard().codes_waiting(), 0u);

  m.Out(0x21, 0x02);
  m.keyboard().InjectKey(0x30);
  m.keyboard().InjectKey(0x2E);
  m.ServicePoint();
  EXPECT_EQ(BufferWords(m).size(), 1u);
  // Clearing the mask is enough to deliver both keys that waited behind it.
  m.Out(0x21, 0x00);
  EXPECT_EQ(BufferWords(m), (Words{0x1E61, 0x3062, 0x2E63}));

  // ADh switches the keyboard off at the controller and AEh switches it on again, which also
  // releases what was queued meanwhile.
  m.Out(0x64, 0xAD);
  m.keyboard().InjectKey(0x12);
  m.ServicePoint();
  EXPECT_EQ(BufferWords(m).size(), 3u);
  m.Out(0x64, 0xAE);
  EXPECT_EQ(BufferWords(m).back(), 0x1265);
}

TEST(KeyboardController, QueueIsBounded) {
  Machine m(VirtualPc());
  // With the line masked nothing leaves the queue, so the count shows its limit exactly.
  m.Out(0x21, 0x02);
  Codes many(kKeyboardQueueLimit + 2, 0x1E);
  // The call reports that not everything fitted, but the codes that did fit stay queued.
  EXPECT_FALSE(m.keyboard().InjectScanCodes(many.data(), many.size()));
  EXPECT_EQ(m.keyboard().codes_waiting(), kKeyboardQueueLimit);
}

// What the feed hands on, step by step: a code only once the PC has taken the one before (its
// interrupt over, the BIOS buffer read empty), and the release of a modifier only once the
// program has asked for every code before it.
TEST(KeyboardFeed, HandsOnEachCodeOnlyOnceThePcHasTakenTheOneBefore) {
  Machine m(VirtualPc());
  Keyboard& k = m.keyboard();
  KeyFeed feed(k);
  EXPECT_TRUE(k.AllTaken());
  const Codes codes = {0x2A, 0x1E, 0x9E, 0xAA, 0x1F, 0x9F};  // Shift+A, then s
  feed.Add(codes.data(), codes.size());
  EXPECT_EQ(feed.pending(), codes.size());
  // Lets the feed hand over what it may and then gives the PC the chance to take it.
  auto step = [&]() {
    feed.Feed();
    m.ServicePoint();
  };

  feed.Feed();  // Shift down goes to the keyboard
  EXPECT_FALSE(k.AllTaken()) << "not delivered yet";
  feed.Feed();
  EXPECT_EQ(feed.pending(), 5u) << "nothing more while the code waits";
  m.ServicePoint();
  EXPECT_TRUE(k.AllTaken()) << "Shift typed nothing for the buffer";
  step();  // A
  EXPECT_EQ(BufferWords(m), Words{0x1E41});
  EXPECT_FALSE(k.AllTaken()) << "its key waits in the BIOS buffer";
  // The key is still unread, so further rounds must not move the feed.
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(feed.pending(), 4u) << "the release of A waits until the program has read A";
  EXPECT_EQ(Bios(m, 0x1000).ax, 0x1E41);
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(feed.pending(), 3u) << "Shift stays down: the program has not asked for A's codes";
  EXPECT_NE(m.arena().Read8(kBdaKbdFlags1) & kKbdLeftShift, 0);
  // Compared as a difference, so that earlier calls do not matter. A look that finds no key counts
  // as well, because it shows that the program has caught up.
  const uint64_t checks = k.key_checks();
  EXPECT_TRUE(Bios(m, 0x1100).flags & Regs::kZero);
  EXPECT_EQ(k.key_checks(), checks + 1);
  step();
  EXPECT_EQ(feed.pending(), 3u) << "one question for three codes on their way";
  // Shift down, A down and A up are on their way. These two looks and the one before make three,
  // and that lets the release of Shift go.
  Bios(m, 0x0100);
  Bios(m, 0x1100);
  step();
  EXPECT_EQ(feed.pending(), 2u);
  EXPECT_EQ(m.arena().Read8(kBdaKbdFlags1) & kKbdLeftShift, 0) << "Shift is up";
  step();
  EXPECT_EQ(Bios(m, 0x1000).ax, 0x1F73);
  step();
  EXPECT_EQ(feed.pending(), 0u);
  EXPECT_TRUE(k.AllTaken());
}

// A program with a ring of its own in front of the BIOS (as an int 9 handler keeps one) gets at
// most the window's codes ahead of its reading.
TEST(KeyboardFeed, NoMoreThanTheWindowIsOnItsWayBeforeTheProgramAsks) {
  Machine m(VirtualPc());
  KeyFeed feed(m.keyboard());
  const Codes breaks(100, 0x9E);  // codes that put nothing in the BIOS buffer
  feed.Add(breaks.data(), breaks.size());
  // Twice as many rounds as codes, so the window and not the number of rounds is what stops the
  // feed.
  for (int i = 0; i < 200; ++i) {
    feed.Feed();
    m.ServicePoint();
  }
  EXPECT_EQ(feed.pending(), breaks.size() - kKeyFeedWindow);
  for (size_t i = 0; i < 5; ++i) Bios(m, 0x0100);
  for (int i = 0; i < 200; ++i) {
    feed.Feed();
    m.ServicePoint();
  }
  // Five questions from the program let exactly five more codes through.
  EXPECT_EQ(feed.pending(), breaks.size() - kKeyFeedWindow - 5);
}

// A program that reads one key now and then gets every key of a long burst, where the same burst
// given to the keyboard at once overflows the BIOS buffer.
TEST(KeyboardFeed, ABurstLongerThanEveryBufferLosesNothing) {
  Codes codes;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // The text has 32 characters and includes one that needs Shift, so the order of the modifier
    // codes matters too.
    const char c = "the quick brown fox, 0123456789!"[i % 32];
    uint16_t key = 0;
    uint8_t mods = 0;
    ASSERT_TRUE(Keyboard::KeyForAscii(static_cast<uint8_t>(c), &key, &mods));
    if (mods & kModShift) codes.push_back(0x2A);
    codes.push_back(static_cast<uint8_t>(key));
    codes.push_back(static_cast<uint8_t>(key | 0x80));
    if (mods & kModShift) codes.push_back(0xAA);
    text += c;
  }
  // Plays a slow program: it looks for a key on every seventh round and reads one if it is there.
  // The look comes first because the read would wait, and it also counts as the question the feed
  // waits for. Without a feed the codes must already be queued.
  auto read_all = [](Machine& m, KeyFeed* feed) {
    std::string got;
    // 300 keys at one in seven rounds take at least about 2100 rounds. The limit leaves ample room
    // and ends the loop if keys are lost.
    for (int round = 0; round < 20000 && got.size() < 300; ++round) {
      if (feed != nullptr) feed->Feed();
      m.ServicePoint();
      if (round % 7 == 0 && !(Bios(m, 0x0100).flags & Regs::kZero)) {
        got += static_cast<char>(Bios(m, 0x0000).ax & 0xFF);
      }
      // Without a feed the text may never be complete, so the loop stops when queue and buffer are
      // both empty.
      if (feed == nullptr && m.keyboard().codes_waiting() == 0 && BufferWords(m).empty()) break;
    }
    return got;
  };
  {
    Machine m(VirtualPc());
    KeyFeed feed(m.keyboard());
    feed.Add(codes.data(), codes.size());
    EXPECT_EQ(read_all(m, &feed), text);
  }
  {
    Machine m(VirtualPc());
    m.keyboard().InjectScanCodes(codes.data(), codes.size());
    EXPECT_LT(read_all(m, nullptr).size(), text.size()) << "the burst at once loses keys";
  }
}

// ---------------------------------------------------------------------------------------------
// Injection helpers.

struct InjectCase {
  const char* name;
  // The lambdas in the table capture nothing, so a plain function pointer can hold them.
  bool (*inject)(Keyboard&);
  Codes codes;
};

// Modifiers go down in the order Ctrl, Alt, Shift and come up in reverse around the key. Some
// combinations give another key's codes: Ctrl+Pause sends Break, and Alt+Print Screen sends
// SysReq.
const InjectCase kInjectCases[] = {
    {"plain key", [](Keyboard& k) { return k.InjectKey(0x1E); }, {0x1E, 0x9E}},
    {"gray key with Shift",
     [](Keyboard& k) { return k.InjectKey(kKeyUp, kModShift); },
     {0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xAA}},
    {"all modifiers",
     [](Keyboard& k) { return k.InjectKey(kKeyDelete, kModCtrl | kModAlt | kModShift); },
     {0x1D, 0x38, 0x2A, 0xE0, 0x53, 0xE0, 0xD3, 0xAA, 0xB8, 0x9D}},
    {"Pause",
     [](Keyboard& k) { return k.InjectKey(kKeyPause); },
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
    {"Ctrl+Pause is Break",
     [](Keyboard& k) { return k.InjectKey(kKeyPause, kModCtrl); },
     {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
    {"Print Screen",
     [](Keyboard& k) { return k.InjectKey(kKeyPrintScreen); },
     {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}},
    {"Alt+Print Screen is SysReq",
     [](Keyboard& k) { return k.InjectKey(kKeyPrintScreen, kModAlt); },
     {0x38, 0x54, 0xD4, 0xB8}},
    {"make and break of right Ctrl",
     [](Keyboard& k) { return k.InjectMake(kKeyRightCtrl) && k.InjectBreak(kKeyRightCtrl); },
     {0xE0, 0x1D, 0xE0, 0x9D}},
    {"stand-in Alt alone",
     [](Keyboard& k) { return k.InjectStandIn(StandInKey::kAltAlone); },
     {0x38, 0xB8}},
    {"stand-in Ctrl+Alt+Del",
     [](Keyboard& k) { return k.InjectStandIn(StandInKey::kCtrlAltDel); },
     {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}},
    {"stand-in Ctrl+Break",
     [](Keyboard& k) { return k.InjectStandIn(StandInKey::kCtrlBreak); },
     {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}},
    {"stand-in Pause",
     [](Keyboard& k) { return k.InjectStandIn(StandInKey::kPause); },
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
    {"keys that do not exist",
     [](Keyboard& k) {
       // A key is a make code, with E0 in front at most. Refused are 00, codes with the break bit
       // (80h and the C8h of E0C8) and a prefix other than E0; none of them may leave a code
       // behind.
       return !k.InjectKey(0x00) && !k.InjectKey(0x80) && !k.InjectMake(0x1248) &&
              !k.InjectBreak(0xE0C8);
     },
     {}},
};

TEST(KeyboardInject, HelpersSendTheKeyboardsCodes) {
  for (const InjectCase& c : kInjectCases) {
    SCOPED_TRACE(c.name);
    Machine m(VirtualPc());
    Spy spy;
    // The spy does not chain here, so the BIOS does not act on the codes. With the BIOS behind it,
    // Ctrl+Alt+Del would reset the PC in the middle of the table.
    InstallSpy(m, &spy, false);
    EXPECT_TRUE(c.inject(m.keyboard()));
    m.ServicePoint();
    EXPECT_EQ(spy.seen, c.codes);
  }
}

TEST(KeyboardInject, EveryAsciiCharacterHasAKeyThatTypesIt) {
  Machine m(VirtualPc());
  for (int c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    uint16_t key = 0;
    uint8_t modifiers = 0;
    ASSERT_TRUE(Keyboard::KeyForAscii(static_cast<uint8_t>(c), &key, &modifiers));
    ASSERT_TRUE(m.keyboard().InjectKey(key, modifiers));
    m.ServicePoint();
    Words words = BufferWords(m);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0] & 0xFF, c);
    // The high byte equals the whole key value, so the keys chosen here are ones without an E0
    // prefix.
    EXPECT_EQ(words[0] >> 8, key);
    // Takes the key out again, so that the next character finds an empty buffer and the count of
    // one holds.
    Bios(m, 0x1000);
  }
  uint16_t key = 0;
  uint8_t modifiers = 0;
  ASSERT_TRUE(Keyboard::KeyForAscii('\r', &key, &modifiers));
  // Ctrl+M would give the same character; the plain Enter key is preferred.
  EXPECT_EQ(key, kKeyEnter);
  EXPECT_EQ(modifiers, 0);
  ASSERT_TRUE(Keyboard::KeyForAscii('A', &key, &modifiers));
  EXPECT_EQ(key, 0x1E);
  EXPECT_EQ(modifiers, kModShift);
  EXPECT_FALSE(Keyboard::KeyForAscii(0x80, &key, &modifiers));
}

// ---------------------------------------------------------------------------------------------
// DOS console input.

TEST(KeyboardDos, ExtendedKeysReadAsZeroAndThenTheScanCode) {
  Machine m(VirtualPc());
  Keyboard& k = m.keyboard();
  k.InjectKey(0x1E, kModShift);
  k.InjectKey(kKeyF1);
  k.InjectKey(kKeyUp);
  k.InjectKey(kKeyF11);  // not known to the standard BIOS functions DOS uses
  k.InjectKey(0x30);
  std::vector<int> read;
  while (k.DosCharReady()) read.push_back(k.DosReadChar());
  // An extended key comes as two characters, and DosCharReady has to stay true between them, or
  // the loop would stop after the zero.
  EXPECT_EQ(read, (std::vector<int>{'A', 0, 0x3B, 0, 0x48, 'b'}));
  // The value is arbitrary and must survive the call: without a key the function leaves the output
  // alone.
  uint8_t c = 0xEE;
  EXPECT_FALSE(k.DosDirectInput(&c));
  EXPECT_EQ(c, 0xEE);
  k.InjectKey(kKeyF1 + 1);  // F2
  ASSERT_TRUE(k.DosDirectInput(&c));
  EXPECT_EQ(c, 0);
  ASSERT_TRUE(k.DosDirectInput(&c));
  EXPECT_EQ(c, 0x3C);
}

TEST(KeyboardDos, BreaksCallInt23WhereDosChecksForThem) {
  Machine m(VirtualPc());
  Keyboard& k = m.keyboard();
  Counter ctrl_c;
  m.pic().SetVector(0x23, {&Count, &ctrl_c});

  k.InjectKey(0x2E, kModCtrl);
  k.InjectKey(0x2D);
  // The question itself deals with the Ctrl+C in front: it takes it out, calls int 23h and echoes
  // ^C, then reports the x behind it.
  EXPECT_TRUE(k.DosCharReady());
  EXPECT_EQ(ctrl_c.calls, 1);
  EXPECT_NE(m.console().mirrored().find("^C"), std::string::npos);
  EXPECT_EQ(k.DosReadChar(), 'x');

  k.InjectStandIn(StandInKey::kCtrlBreak);
  k.InjectKey(0x15);
  // The break leaves an empty word in the buffer. The read answers it with int 23h and goes on to
  // the y.
  EXPECT_EQ(k.DosReadChar(), 'y');
  EXPECT_EQ(ctrl_c.calls, 2);

  // Without the check Ctrl+Break's word and Ctrl+C read as the character 03h.
  k.InjectStandIn(StandInKey::kCtrlBreak);
  k.InjectKey(0x2E, kModCtrl);
  EXPECT_EQ(k.DosReadCharRaw(), 0x03);
  uint8_t c = 0;
  ASSERT_TRUE(k.DosDirectInput(&c));
  EXPECT_EQ(c, 0x03);
  // The count has not moved, so neither of the two unchecked reads has called int 23h.
  EXPECT_EQ(ctrl_c.calls, 2);

  EXPECT_FALSE(k.dos_break_check());
  k.SetDosBreakCheck(true);
  EXPECT_TRUE(k.dos_break_check());
}

struct LateKey {
  Machine* m;
  int polls = 0;
};
void TypeOnTheFifthPoll(void* context) {
  auto* late = static_cast<LateKey*>(context);
  // Equality, not a minimum, so that the key is typed once however long the polling goes on.
  if (++late->polls == 5) late->m->keyboard().InjectKey(0x10);
}

TEST(KeyboardDos, ReadWaitsForAKey) {
  Machine m(VirtualPc());
  LateKey late{&m};
  m.AddPollHook(&TypeOnTheFifthPoll, &late);
  // The key does not exist yet when the read begins. It appears because the read keeps running
  // service points, which call the hook.
  EXPECT_EQ(m.keyboard().DosReadChar(), 'q');
  EXPECT_GE(late.polls, 5);
  m.RemovePollHook(&TypeOnTheFifthPoll, &late);
}

}  // namespace
}  // namespace machine
