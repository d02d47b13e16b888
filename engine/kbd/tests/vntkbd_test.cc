/*
 * Drives the keyboard library through its procedure table on an emulated machine: scan codes go in
 * as the keyboard would send them, and the tests compare what the reads return, what the BIOS
 * buffer holds, what was logged and what the hooks saw. KbdWorld opens the machine, the C library
 * and the keyboard library in that order and closes them in reverse; the table-driven tests build
 * a fresh one per case, so no flag or queued key carries over. The log lines and hook calls go to
 * two globals that the KbdWorld constructor empties, so only one world may be in use at a time. A
 * service point must follow injected codes before their effect can be read.
 */
#include "engine/vntkbd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace {

using Codes = std::vector<uint8_t>;
using Words = std::vector<uint16_t>;

// The log: every line the library writes, with its class and event bits checked.
std::vector<std::string> g_lines;

// The text is cut at 255 characters, while the result is the length the full text would have had,
// as vsnprintf counts it. The va_list is started and ended around the one call that uses it up.
int CaptureLine(uint32_t class_mask, uint32_t event_mask, const char* format, ...) {
  EXPECT_EQ(class_mask, kLogClassNormal);
  EXPECT_EQ(event_mask, kLogEventKeyboard);
  char line[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  g_lines.push_back(line);
  return n;
}

// Only the third slot is filled. A library call through one of the null slots would crash the
// test, so a new use of the log needs a routine here.
const VntLog kCaptureLog = {nullptr, nullptr, CaptureLine, nullptr, nullptr};

// Key hooks record what they are called with.
std::vector<Words> g_hook_calls;
// Stores one entry as {scan, shift, character}. Reads in mode 1 are expected to give {0, 0,
// character} and reads in mode 0 {scan, shift, 0}, so an entry also shows which reader made the
// call.
void RecordHook(uint16_t scan, uint16_t shift, uint16_t character) {
  g_hook_calls.push_back({scan, shift, character});
}
// A second routine with an address of its own, needed because hooks are told apart by address; it
// records nothing, so its calls don't disturb the counts.
void OtherHook(uint16_t, uint16_t, uint16_t) {}

// The context behind a replaced interrupt vector. The vector keeps its address, so it must outlive
// the machine.
struct Counter {
  int calls = 0;
};
// Counts and returns without going on to the handler it replaced, so the machine's own int 5 and
// int 23h routines don't run in these tests.
void Count(void* context, machine::Regs&) {
  ++static_cast<Counter*>(context)->calls;
}

// A machine with a started program, the engine's C library and the keyboard library open on it.
class KbdWorld {
 public:
  // The order matters: the counting and recording vectors are planted before the keyboard library
  // opens, so the library finds them as the previous handlers and its opening DOS calls are
  // recorded.
  KbdWorld() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    machine_->pic().SetVector(0x05, {&Count, &bios_print_screen_});
    machine_->pic().SetVector(0x23, {&Count, &dos_ctrl_c_});
    // Read before KbdInit takes the vector, so that the close test can tell whether the very same
    // handler was put back.
    bios_int9_ = machine_->pic().GetVector(machine::kKeyboardVector);
    dos_ = machine_->pic().GetVector(0x21);
    machine_->pic().SetVector(0x21, {&RecordDos, this});
    // An array of max_align_t meets the pointer alignment the init routines ask for. The storage
    // is not cleared; the init routines must set up their own state.
    clib_storage_.reset(new std::max_align_t[Units(ClibStateSize())]);
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
    kbd_storage_.reset(new std::max_align_t[Units(KbdStateSize())]);
    EXPECT_EQ(KbdInit(kbd_storage_.get(), clib_, &kCaptureLog), STATUS_SUCCESS);
    kbd_ = KbdTable();
    // Emptied after opening, so tests that compare the whole log don't see lines written during
    // KbdInit or by an earlier world.
    g_lines.clear();
    g_hook_calls.clear();
  }
  // The keyboard library closes first because it uses the C library's heap and the machine's
  // vectors. In the close test the library is already shut when this runs, so KbdShutdown has to
  // bear a second call.
  ~KbdWorld() {
    KbdShutdown();
    ClibShutdown();
    // Released by hand while the other members still exist: the machine's vectors point at the
    // counters and at this object, and plain member destruction would end those before the
    // machine.
    machine_.reset();
  }
  // The machine holds `this` and the addresses of the counters as handler contexts, so a copy
  // would leave them pointing at the first object.
  KbdWorld(const KbdWorld&) = delete;
  KbdWorld& operator=(const KbdWorld&) = delete;

  machine::Machine& m() { return *machine_; }
  machine::Keyboard& keyboard() { return machine_->keyboard(); }
  // The int 21h calls made since the machine started, as AX (DL for AX=3301h), in order.
  const std::vector<uint16_t>& dos_calls() const { return dos_calls_; }
  size_t DosCalls(uint16_t function) const {
    // Compares AH alone, so the subfunction in AL does not matter: both 0x3300 and 0x3301 count
    // for function 0x33.
    return static_cast<size_t>(std::count_if(dos_calls_.begin(), dos_calls_.end(),
                                             [&](uint16_t ax) { return ax >> 8 == function; }));
  }
  const VntKbd* kbd() const { return kbd_; }
  const VntClib* clib() const { return clib_; }
  machine::InterruptVector bios_int9() const { return bios_int9_; }
  int bios_print_screens() const { return bios_print_screen_.calls; }
  int dos_ctrl_c_calls() const { return dos_ctrl_c_.calls; }

  void Type(const Codes& codes) {
    // A refused injection fails the test but returns only from Type, since a fatal assertion
    // leaves just the function it stands in; the caller's checks still run.
    ASSERT_TRUE(keyboard().InjectScanCodes(codes.data(), codes.size()));
    machine_->ServicePoint();
  }

  // The words in the BIOS key buffer, oldest first.
  Words BiosWords() {
    // Walks the circular buffer from head to tail on local copies, so the keys stay there for a
    // later read. Head and tail are offsets from the BIOS data area's base, and equal values mean
    // an empty buffer.
    machine::Arena& a = machine_->arena();
    Words words;
    uint16_t head = a.Read16(machine::kBdaKbdHead);
    const uint16_t tail = a.Read16(machine::kBdaKbdTail);
    // The bound of 32 steps ends the walk even when the tail is a value the head never meets.
    for (int i = 0; head != tail && i < 32; ++i) {
      words.push_back(a.Read16(machine::kBdaBase + head));
      head = static_cast<uint16_t>(head + 2);
      // At the end offset the walk goes on from the start offset, as the buffer's own pointers do.
      if (head >= a.Read16(machine::kBdaKbdEnd)) head = a.Read16(machine::kBdaKbdStart);
    }
    return words;
  }

  // Every scan code the ring holds, read in mode 0 (the results must all be 0).
  Codes DrainScanCodes() {
    Codes codes;
    // 200 reads are more than the 127 codes the ring is expected to hold, so the loop normally
    // ends on the idle status and the bound only stops a reader that never runs dry.
    for (int i = 0; i < 200; ++i) {
      uint16_t scan = 0xFFFF, shift = 0xFFFF;
      Status status = kbd_->KbdReadScanCode(&scan, &shift);
      if (status == ENG_EVENT_IDLE) break;
      EXPECT_EQ(status, STATUS_SUCCESS);
      codes.push_back(static_cast<uint8_t>(scan));
    }
    return codes;
  }

  // The tests compare this total before and after a step to see whether the library took or gave
  // back heap memory.
  uint32_t HeapFree() {
    uint32_t size = 0, total = 0, largest = 0;
    clib_->ClibHeapStats(&size, &total, &largest);
    return total;
  }

 private:
  static size_t Units(size_t bytes) {
    // Rounds up to whole units: with 16-byte units, 33 bytes give (33 + 15) / 16 = 3 units, and 32
    // bytes give 2.
    return (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  }
  // In front of DOS: keeps each call's AX, then lets DOS answer it.
  static void RecordDos(void* context, machine::Regs& regs) {
    auto* w = static_cast<KbdWorld*>(context);
    // AX=3301h says only that Ctrl+Break checking is being set; the new value is in DL. Folding DL
    // in gives 0x3300 for off and 0x3301 for on. The entry is made before the call because DOS may
    // change the registers.
    w->dos_calls_.push_back(regs.ax == 0x3301 ? static_cast<uint16_t>(0x3300 | regs.dl())
                                              : regs.ax);
    // Goes on to the handler saved before this one was installed; calling int 21h here instead
    // would come straight back to this routine.
    machine::Pic::Call(w->dos_, regs);
  }

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_;
  std::unique_ptr<std::max_align_t[]> kbd_storage_;
  const VntClib* clib_ = nullptr;
  const VntKbd* kbd_ = nullptr;
  Counter bios_print_screen_;
  Counter dos_ctrl_c_;
  machine::InterruptVector bios_int9_;
  machine::InterruptVector dos_;
  std::vector<uint16_t> dos_calls_;
};

// ---------------------------------------------------------------------------------------------
// The interrupt layer.

struct LayerCase {
  const char* name;
  // Raw codes in arrival order, prefixes included. A release is the make code with bit 7 set: 0x53
  // pressed, 0xD3 released.
  Codes codes;
  Words bios;           // what reached the BIOS buffer
  Status first_status;  // the first KbdReadChar in mode 1
  uint16_t character;   // its character when the status is 0
};

// A BIOS word is the scan code in the high byte and the character in the low byte: with Shift
// (0x2A) down, 0x1E gives 0x1E41, 'A'. Ctrl+Del alone does reach the BIOS buffer, as 0x9300, yet
// the character read after it is expected to be idle.
const LayerCase kLayerCases[] = {
    {"Ctrl+Alt+Del", {0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}, {}, ENG_EVENT_REBOOT_KEY, 0},
    {"Ctrl+Alt+gray Del",
     {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D},
     {},
     ENG_EVENT_REBOOT_KEY,
     0},
    {"Ctrl+Break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, {}, ENG_EVENT_CTRL_BREAK, 0},
    {"Ctrl+Scroll Lock", {0x1D, 0x46, 0xC6, 0x9D}, {}, ENG_EVENT_CTRL_BREAK, 0},
    {"Ctrl+C", {0x1D, 0x2E, 0xAE, 0x9D}, {}, STATUS_SUCCESS, 3},
    {"Ctrl+Alt+C", {0x1D, 0x38, 0x2E, 0xAE, 0xB8, 0x9D}, {}, STATUS_SUCCESS, 3},
    {"Pause", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}, ENG_EVENT_IDLE, 0},
    {"a key after Pause is not eaten",
     {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E, 0x9E},
     {0x1E61},
     STATUS_SUCCESS,
     'a'},
    {"a plain key goes on to the BIOS", {0x2A, 0x1E, 0x9E, 0xAA}, {0x1E41}, STATUS_SUCCESS, 'A'},
    {"Ctrl+Del alone is a key", {0x1D, 0x53, 0xD3, 0x9D}, {0x9300}, ENG_EVENT_IDLE, 0},
    {"Print Screen does nothing",
     {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA},
     {},
     ENG_EVENT_IDLE,
     0},
};

// Each case runs in two worlds because reading uses up the flags and the two modes need different
// readers: first the character side in mode 1, then the raw ring in mode 0.
TEST(KbdInterruptLayer, DangerousKeysBecomeFlagsAndNeverReachTheBios) {
  for (const LayerCase& c : kLayerCases) {
    SCOPED_TRACE(c.name);
    {
      KbdWorld w;  // mode 1 after opening
      w.Type(c.codes);
      // Checked before the first KbdReadChar, since reading takes keys out of this buffer.
      EXPECT_EQ(w.BiosWords(), c.bios);
      machine::Arena& a = w.m().arena();
      // These marks would be left by a BIOS that had seen the key: the break flag for Ctrl+Break,
      // the pause bit for Pause and the Scroll Lock bit for Ctrl+Scroll Lock. The print-screen
      // counter does the same for int 5.
      EXPECT_EQ(a.Read8(machine::kBdaBreakFlag), 0);
      EXPECT_EQ(a.Read8(machine::kBdaKbdFlags2) & machine::kKbdPaused, 0);
      EXPECT_EQ(a.Read8(machine::kBdaKbdFlags1) & machine::kKbdScrollLock, 0);
      EXPECT_EQ(w.bios_print_screens(), 0);
      uint16_t character = 0xFFFF, shift = 0xFFFF;
      Status status = w.kbd()->KbdReadChar(&character, &shift);
      EXPECT_EQ(status, c.first_status);
      if (status == STATUS_SUCCESS) {
        EXPECT_EQ(character, c.character);
      }
      // Each flag is reported once; what is left is an ordinary read.
      Status next = w.kbd()->KbdReadChar(&character, &shift);
      // A second flag event fails in all cases. A second success passes only where one word had
      // reached the BIOS, so a Ctrl+C delivered twice fails as well.
      EXPECT_TRUE(next == ENG_EVENT_IDLE || (c.bios.size() == 1 && next == STATUS_SUCCESS)) << next;
    }
    {
      // The ring sees every code, kept or passed on.
      KbdWorld w;
      // The mode is set before typing because KbdSetMode empties the ring.
      ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
      w.Type(c.codes);
      EXPECT_EQ(w.DrainScanCodes(), c.codes);
    }
  }
}

// Fills the ring one code past its room and checks that the oldest codes are kept and the newest
// is the one lost.
TEST(KbdInterruptLayer, RingKeepsOneHundredTwentySevenOfOneHundredTwentyEightCodes) {
  KbdWorld w;
  ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
  // 64 keys pressed and released: 128 distinct codes, none a shift or lock key.
  Codes codes;
  // Two codes are added per key, so the loop ends after 64 keys, the last being 0x4D. The 128th
  // code is its release, 0xCD, and that is the one the ring is expected to drop.
  for (uint8_t code = 0x02; codes.size() < 128; ++code) {
    if (code == 0x0E || code == 0x0F || (code >= 0x1C && code <= 0x1D) || code == 0x2A ||
        (code >= 0x36 && code <= 0x3A) || code == 0x45 || code == 0x46) {
      continue;
    }
    codes.push_back(code);
    codes.push_back(static_cast<uint8_t>(code | 0x80));
  }
  w.Type(codes);
  uint16_t count = 0;
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 127);
  EXPECT_EQ(w.DrainScanCodes(), Codes(codes.begin(), codes.begin() + 127));
  // The BIOS buffer was drained one key per code read.
  EXPECT_TRUE(w.BiosWords().empty());
  // Emptied, the ring takes codes again (and across its end).
  w.Type({0x1E, 0x9E, 0xFA});
  EXPECT_EQ(w.DrainScanCodes(), (Codes{0x1E, 0x9E})) << "the acknowledge is not kept";
}

// Follows one library from opening to closing: what it takes over, what it gives back, and how its
// procedures answer afterwards.
TEST(KbdInterruptLayer, HooksInstalledAtOpenAndRemovedAtClose) {
  KbdWorld w;
  machine::Pic& pic = w.m().pic();
  EXPECT_NE(pic.GetVector(machine::kKeyboardVector), w.bios_int9());
  EXPECT_FALSE(w.keyboard().dos_break_check());
  // A Ctrl+C that reaches DOS anyway (stored through int 16h) goes to the engine's int 23h
  // routine, which does nothing: the program's own handler is not called.
  machine::Regs store;
  // Int 16h with AH=05h puts CX straight into the BIOS buffer, here scan code 0x2E with character
  // 3. No int 9 is involved, so the library's keyboard handler can't catch this Ctrl+C.
  store.ax = 0x0500;
  store.cx = 0x2E03;
  w.m().Int(machine::kBiosKeyboardVector, store);
  // Asking DOS for its input status makes it meet the stored Ctrl+C. The answer must be false, as
  // the key is dealt with and not handed on as a character.
  EXPECT_FALSE(w.keyboard().DosCharReady());
  EXPECT_EQ(w.dos_ctrl_c_calls(), 0);

  uint16_t mode = 0;
  EXPECT_EQ(w.kbd()->KbdGetMode(&mode), STATUS_SUCCESS);
  EXPECT_EQ(mode, kKbdModeCharacters);
  // The hook node and the queued key both take heap memory before the figure below is read, so a
  // close that freed nothing would leave it unchanged.
  ASSERT_EQ(w.kbd()->KbdAddHook(&RecordHook), STATUS_SUCCESS);
  ASSERT_EQ(w.kbd()->KbdPushKey(0x1E, 0, 'a'), STATUS_SUCCESS);
  const uint32_t free_before_close = w.HeapFree();

  KbdShutdown();
  EXPECT_EQ(pic.GetVector(machine::kKeyboardVector), w.bios_int9());
  EXPECT_TRUE(w.keyboard().dos_break_check());
  // Both switches of Ctrl+Break checking were asked of DOS (AX=3301h, DL=0 at open, 1 at close).
  const std::vector<uint16_t> switches = {0x3300, 0x3301};
  std::vector<uint16_t> asked;
  for (uint16_t ax : w.dos_calls()) {
    // Keeps the break-checking calls only. Their low byte is the DL value folded in by RecordDos,
    // which is how off and on can be told apart here.
    if (ax >> 8 == 0x33) asked.push_back(ax);
  }
  EXPECT_EQ(asked, switches);
  EXPECT_GT(w.HeapFree(), free_before_close) << "hook node and synthetic queue freed";
  // Print Screen again, now through the restored int 9: the BIOS answers with int 5, which runs
  // the counter planted in the constructor.
  w.Type({0xE0, 0x37, 0xE0, 0xB7});
  EXPECT_EQ(w.bios_print_screens(), 1) << "int 5 is the BIOS's again";
  w.keyboard().InjectStandIn(machine::StandInKey::kCtrlBreak);
  w.m().ServicePoint();
  EXPECT_EQ(w.BiosWords(), Words{0x0000}) << "Ctrl+Break reaches the BIOS again";

  // Closed: every slot but the scan-code reader, the flush and the typematic says so.
  const VntKbd* k = w.kbd();
  // The table fetched at opening is still called after the close, so its slots have to check the
  // closed state themselves. The scan-code reader answers ERR_INVALID_MODE where the others answer
  // ERR_NOT_OPEN.
  uint16_t word = 0;
  uint8_t byte = 0;
  KbdTypematic typematic = {1, 2};
  EXPECT_EQ(k->KbdGetMode(&word), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdSetMode(1), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdKeysPending(&word), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdReadChar(&word, &word), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdReadScanCode(&word, &word), ERR_INVALID_MODE);
  EXPECT_EQ(k->KbdPushKey(1, 2, 3), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdSetLockState(0x10), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdSetHotkey(900, 0x3B, 3), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdAddHook(&RecordHook), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdRemoveHook(&RecordHook), ERR_NOT_OPEN);
  EXPECT_EQ(k->KbdFlush(), STATUS_SUCCESS);
  EXPECT_EQ(k->KbdSetTypematic(&typematic), STATUS_SUCCESS);
  EXPECT_EQ(k->KbdGetLockState(&byte), ERR_NOT_OPEN);
}

// ---------------------------------------------------------------------------------------------
// Hotkeys and the menu key.

struct HotkeyCase {
  const char* name;
  Codes held;       // pressed before the key
  uint8_t key;      // the key's make code
  // Applies to the last code only; the codes of the held keys are expected to read as plain
  // successes.
  Status expected;  // what reading the key's code gives in mode 0
};

// The low shift bits are 1 right Shift, 2 left Shift, 4 Ctrl and 8 Alt. Mask 0x03 is met by either
// Shift or both, but Shift+Alt gives 0x0A and fails on the Alt bit. For mask 0x04, Shift+Ctrl
// gives 0x06 and fails too. Lock bits lie above these four and don't count.
const HotkeyCase kHotkeyCases[] = {
    {"left Shift+F1", {0x2A}, 0x3B, ENG_EVENT_HOTKEY1},
    {"right Shift+F1", {0x36}, 0x3B, ENG_EVENT_HOTKEY1},
    {"both Shifts+F1", {0x2A, 0x36}, 0x3B, ENG_EVENT_HOTKEY1},
    {"F1 alone", {}, 0x3B, STATUS_SUCCESS},
    {"Ctrl+F1", {0x1D}, 0x3B, STATUS_SUCCESS},
    {"Shift+Alt+F1", {0x2A, 0x38}, 0x3B, STATUS_SUCCESS},
    {"Shift+F2", {0x2A}, 0x3C, STATUS_SUCCESS},
    {"Caps Lock on does not disturb", {0x3A, 0xBA, 0x2A}, 0x3B, ENG_EVENT_HOTKEY1},
    {"Ctrl+F12", {0x1D}, 0x58, ENG_EVENT_HOTKEY2},
    {"right Ctrl+F12", {0xE0, 0x1D}, 0x58, ENG_EVENT_HOTKEY2},
    {"Shift+Ctrl+F12", {0x2A, 0x1D}, 0x58, STATUS_SUCCESS},
};

TEST(KbdHotkeys, MatchTheShiftMaskWithEitherShiftKey) {
  for (const HotkeyCase& c : kHotkeyCases) {
    SCOPED_TRACE(c.name);
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdSetHotkey(900, 0x3B, 0x03), STATUS_SUCCESS);
    ASSERT_EQ(w.kbd()->KbdSetHotkey(901, 0x58, 0x04), STATUS_SUCCESS);
    ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
    Codes codes = c.held;
    codes.push_back(c.key);
    // The shift keys are not released in any case, so their bits are still set when the codes are
    // read.
    w.Type(codes);
    Status status = STATUS_SUCCESS;
    uint16_t scan = 0, shift = 0;
    // One read per typed code, with an E0 prefix counting as a code of its own. After the loop
    // `status` and `scan` belong to the key itself.
    for (size_t i = 0; i < codes.size(); ++i) {
      status = w.kbd()->KbdReadScanCode(&scan, &shift);
      if (i + 1 < codes.size()) {
        EXPECT_EQ(status, STATUS_SUCCESS);
      }
    }
    EXPECT_EQ(status, c.expected);
    // The scan code is delivered with the hotkey status too, not just with a success.
    EXPECT_EQ(scan, c.key);
    bool logged = false;
    // rfind with position 0 matches only at the start of the line, so this tests for the prefix
    // whatever code follows it.
    for (const std::string& line : g_lines) logged |= line.rfind("KEYBOARD: Hotkey (", 0) == 0;
    EXPECT_EQ(logged, c.expected != STATUS_SUCCESS);
  }
}

// Covers hotkeys in mode 1, where the event comes from KbdReadChar and keys typed ahead of the
// hotkey are lost.
TEST(KbdHotkeys, ReadAsCharactersEmptyTheDosInputAndCanBeFreed) {
  KbdWorld w;
  // Only the identifiers 900 and 901 are accepted; the neighbours on both sides are refused with
  // ERR_INVALID_MODE.
  EXPECT_EQ(w.kbd()->KbdSetHotkey(902, 0x3B, 3), ERR_INVALID_MODE);
  EXPECT_EQ(w.kbd()->KbdSetHotkey(899, 0x3B, 3), ERR_INVALID_MODE);
  ASSERT_EQ(w.kbd()->KbdSetHotkey(901, 0x3B, 3), STATUS_SUCCESS);
  w.Type({0x1E, 0x9E, 0x36, 0x3B});  // 'a' typed ahead, then right Shift+F1
  uint16_t character = 0xFFFF, shift = 0;
  EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_HOTKEY2);
  EXPECT_EQ(character, 0);
  // Right Shift has not been released yet, so the shift word returned with the event still shows
  // it, and no other shift key.
  EXPECT_EQ(shift & 0x0F, machine::kKbdRightShift);
  EXPECT_TRUE(w.BiosWords().empty()) << "the DOS input was emptied";
  EXPECT_EQ(g_lines, std::vector<std::string>{"KEYBOARD: Hotkey (3B)"});
  EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_IDLE);

  // Key 0 with mask 0 frees the slot. Right Shift is still down from the earlier typing, so the
  // next 0x3B is Shift+F1 again and now reads as an ordinary extended key: 0, then 0x54.
  ASSERT_EQ(w.kbd()->KbdSetHotkey(901, 0, 0), STATUS_SUCCESS);
  w.Type({0xBB, 0x3B, 0xBB, 0xB6});
  EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), STATUS_SUCCESS);
  EXPECT_EQ(character, 0) << "Shift+F1 is an extended key now";
  EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), STATUS_SUCCESS);
  EXPECT_EQ(character, 0x54);
}

struct MenuCase {
  const char* name;
  Codes codes;
  Status expected;
};

// The event needs a press and a release of Alt with no other key between them. Repeated presses of
// Alt itself don't spoil it, while even a Shift in between does.
const MenuCase kMenuCases[] = {
    {"left Alt alone", {0x38, 0xB8}, ENG_EVENT_MENU_KEY},
    {"right Alt alone", {0xE0, 0x38, 0xE0, 0xB8}, ENG_EVENT_MENU_KEY},
    {"Alt held and repeating", {0x38, 0x38, 0x38, 0xB8}, ENG_EVENT_MENU_KEY},
    {"Shift, then Alt alone", {0x2A, 0x38, 0xB8, 0xAA}, ENG_EVENT_MENU_KEY},
    {"Alt with a key", {0x38, 0x2D, 0xAD, 0xB8}, STATUS_SUCCESS},  // Alt+X: 0, then 2Dh
    {"Alt with Shift between", {0x38, 0x2A, 0xAA, 0xB8}, ENG_EVENT_IDLE},
    {"Alt released alone without its press", {0xB8}, ENG_EVENT_IDLE},
};

TEST(KbdMenuKey, AltPressedAndReleasedAloneInModeOne) {
  for (const MenuCase& c : kMenuCases) {
    SCOPED_TRACE(c.name);
    KbdWorld w;
    w.Type(c.codes);
    uint16_t character = 0xFFFF, shift = 0;
    EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), c.expected);
    bool logged = false;
    for (const std::string& line : g_lines) logged |= line == "KEYBOARD: Menu key";
    EXPECT_EQ(logged, c.expected == ENG_EVENT_MENU_KEY);
    if (c.expected == STATUS_SUCCESS) {
      // Alt+X is an extended key, so this first read gives its leading 0; the 0x2D would come with
      // the next read.
      EXPECT_EQ(character, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading.

TEST(KbdReading, CharactersArriveThroughDosInModeOne) {
  KbdWorld w;
  ASSERT_EQ(w.kbd()->KbdAddHook(&RecordHook), STATUS_SUCCESS);
  uint16_t count = 0xFFFF;
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_IDLE);
  // The count is preset to 0xFFFF, so this shows that the idle answer also writes 0 to it.
  EXPECT_EQ(count, 0);
  machine::Keyboard& k = w.keyboard();
  k.InjectKey(0x1E, machine::kModShift);
  k.InjectKey(0x30);
  k.InjectKey(machine::kKeyF1);
  k.InjectKey(machine::kKeyUp);
  k.InjectKey(machine::kKeyEnter);
  w.m().ServicePoint();
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
  // Five keys are waiting, yet in mode 1 the count is 1: it says that a character is ready, not
  // how many there are.
  EXPECT_EQ(count, 1);
  std::vector<int> read;
  for (;;) {
    uint16_t character = 0xFFFF, shift = 0xFFFF;
    Status status = w.kbd()->KbdReadChar(&character, &shift);
    if (status == ENG_EVENT_IDLE) break;
    ASSERT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(shift, 0);
    read.push_back(character);
  }
  // F1 and the up arrow each take two reads, a 0 and then the scan code, so the five keys make
  // seven reads.
  const std::vector<int> expected = {'A', 'b', 0, 0x3B, 0, 0x48, 0x0D};
  EXPECT_EQ(read, expected);
  // Each character came from DOS's character input, each asked for by its input status.
  EXPECT_EQ(w.DosCalls(0x08), expected.size());
  // There must be more status calls than characters, which leaves room for the checks that found
  // nothing waiting.
  EXPECT_GT(w.DosCalls(0x0B), expected.size());
  ASSERT_EQ(g_hook_calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(g_hook_calls[i], (Words{0, 0, static_cast<uint16_t>(expected[i])}));
  }
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines[0], "KEYBOARD: char (41)(A) shift (0000)");
  uint16_t scan = 0;
  // The scan-code reader is refused in mode 1, even with no key left to read.
  EXPECT_EQ(w.kbd()->KbdReadScanCode(&scan, &count), ERR_INVALID_MODE);
}

struct ShiftCase {
  const char* name;
  uint8_t flags1, flags2, flags3;  // 0040:0017, 0040:0018, 0040:0096 before the code
  // 0x9E is the release of a letter key and leaves the shift flags as written; 0xE0 is a prefix,
  // which marks itself in the third flag byte when it arrives.
  uint8_t code;
  uint16_t shift;
};

// The low byte is the first flag byte as it stands. With all flags set, the high byte is 0xFF
// without bits 2 and 3, 0xF3, plus bit 3 again for the E0 mark, 0xFB: together 0xFBFF. In the
// Scroll Lock case 0x10 and the E0 mark 0x08 give 0x18, so 0x1800.
const ShiftCase kShiftCases[] = {
    // The high byte loses bits 2 and 3 of 0040:0018 (SysReq, pause); the E0 and right-Ctrl bits
    // of 0040:0096 land on bits 11 and 12; right Alt (bit 3) is not taken.
    {"everything set, after an E0", 0xFF, 0xFF, 0xFF, 0xE0, 0xFBFF},
    {"SysReq and pause are not shown", 0x00, 0x0C, 0x00, 0x9E, 0x0000},
    {"right Ctrl", 0x04, 0x00, 0x04, 0x9E, 0x1004},
    {"Scroll Lock held after an E0", 0x00, 0x10, 0x00, 0xE0, 0x1800},
    {"left Ctrl and right Alt", 0x0C, 0x01, 0x08, 0x9E, 0x010C},
    {"Shifts and locks", 0x73, 0x00, 0x00, 0x9E, 0x0073},
};

TEST(KbdReading, ScanCodesInModeZeroCarryTheShiftWord) {
  for (const ShiftCase& c : kShiftCases) {
    SCOPED_TRACE(c.name);
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdAddHook(&RecordHook), STATUS_SUCCESS);
    ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
    machine::Arena& a = w.m().arena();
    // Written after opening and setting the mode, and straight into the BIOS data area, so the
    // shift word is built from exactly these values and the one code typed next.
    a.Write8(machine::kBdaKbdFlags1, c.flags1);
    a.Write8(machine::kBdaKbdFlags2, c.flags2);
    a.Write8(machine::kBdaKbdFlags3, c.flags3);
    w.Type({c.code});
    uint16_t scan = 0, shift = 0;
    ASSERT_EQ(w.kbd()->KbdReadScanCode(&scan, &shift), STATUS_SUCCESS);
    EXPECT_EQ(scan, c.code);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ(g_hook_calls, (std::vector<Words>{{c.code, c.shift, 0}}));
    char line[64];
    std::snprintf(line, sizeof(line), "KEYBOARD: scan code (%02X) shift (%04X)", c.code, c.shift);
    // The whole log is compared, so a second line for the same code would fail. The first case
    // reads "scan code (E0) shift (FBFF)".
    EXPECT_EQ(g_lines, std::vector<std::string>{line});
  }
}

TEST(KbdReading, RebootIsReportedOnceWithTheCountOfWaitingCodes) {
  {
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
    w.keyboard().InjectStandIn(machine::StandInKey::kCtrlAltDel);
    w.m().ServicePoint();
    uint16_t count = 0xFFFF;
    // The reboot status takes the place of the success, but the count is still filled in, and the
    // second call shows that reporting the flag used up none of the six codes.
    EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_REBOOT_KEY);
    EXPECT_EQ(count, 6);
    count = 0xFFFF;
    EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(w.DrainScanCodes(), (Codes{0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}));
    EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_IDLE);
    EXPECT_EQ(count, 0);
  }
  {
    // The scan-code reader clears a pending reboot flag.
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
    w.keyboard().InjectStandIn(machine::StandInKey::kCtrlAltDel);
    w.m().ServicePoint();
    uint16_t scan = 0, shift = 0, count = 0;
    // A read in mode 0 returns the first code and drops the reboot flag on the way, so the pending
    // call after it gives a plain success with 6 - 1 = 5 codes.
    EXPECT_EQ(w.kbd()->KbdReadScanCode(&scan, &shift), STATUS_SUCCESS);
    EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 5);
  }
  {
    KbdWorld w;
    w.keyboard().InjectStandIn(machine::StandInKey::kCtrlAltDel);
    w.keyboard().InjectStandIn(machine::StandInKey::kCtrlBreak);
    w.m().ServicePoint();
    uint16_t count = 0, character = 0, shift = 0;
    // In mode 1 KbdKeysPending doesn't name the event; it only says that something is waiting.
    // KbdReadChar then reports the reboot before the break, one per call.
    EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_REBOOT_KEY);
    EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_CTRL_BREAK);
    EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_IDLE);
    EXPECT_EQ(g_lines, (std::vector<std::string>{"KEYBOARD: reboot", "KEYBOARD: Ctrl+Break"}));
  }
}

TEST(KbdReading, SetModeAndFlushEmptyTheRingAndSetModeClearsTheFlags) {
  KbdWorld w;
  w.keyboard().InjectStandIn(machine::StandInKey::kCtrlAltDel);
  w.keyboard().InjectKey(0x2E, machine::kModCtrl);
  w.m().ServicePoint();
  // Both the reboot flag and the Ctrl+C are outstanding here. Going to mode 0 and back must lose
  // them, or the KbdReadChar below would return one of them.
  ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
  uint16_t count = 0xFFFF;
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_IDLE);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeCharacters), STATUS_SUCCESS);
  uint16_t character = 0, shift = 0;
  EXPECT_EQ(w.kbd()->KbdReadChar(&character, &shift), ENG_EVENT_IDLE);

  ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
  w.Type({0x1E, 0x9E});
  EXPECT_EQ(w.kbd()->KbdFlush(), STATUS_SUCCESS);
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_IDLE);
  uint16_t mode = 0xFFFF;
  // A flush empties the ring but leaves the mode as it was.
  EXPECT_EQ(w.kbd()->KbdGetMode(&mode), STATUS_SUCCESS);
  EXPECT_EQ(mode, kKbdModeScanCodes);
}

// ---------------------------------------------------------------------------------------------
// Synthetic keys.

TEST(KbdSyntheticKeys, QueueFirstInFirstOutAcrossGrowthAndFreedWhenEmpty) {
  KbdWorld w;
  ASSERT_EQ(w.kbd()->KbdAddHook(&RecordHook), STATUS_SUCCESS);
  // Measured after the hook was added, so its node is part of the figure and the comparison at the
  // end concerns the queue alone.
  const uint32_t free_at_start = w.HeapFree();
  constexpr uint16_t kKeys = 120;  // past two growths of 50 keys each
  for (uint16_t i = 0; i < kKeys; ++i) {
    ASSERT_EQ(
        w.kbd()->KbdPushKey(i, static_cast<uint16_t>(0x100 + i), static_cast<uint16_t>(i + 1)),
        STATUS_SUCCESS);
  }
  w.Type({0x1E, 0x9E});  // a typed key waits behind the synthetic ones
  uint16_t count = 0;
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
  // The typed key is not in this count: while synthetic keys wait, only they are counted.
  EXPECT_EQ(count, kKeys);
  for (uint16_t i = 0; i < kKeys / 2; ++i) {
    uint16_t character = 0, shift = 0;
    ASSERT_EQ(w.kbd()->KbdReadChar(&character, &shift), STATUS_SUCCESS);
    EXPECT_EQ(character, i + 1);
    EXPECT_EQ(shift, 0x100 + i);
  }
  // The mode changes with half the keys still queued. KbdSetMode empties the ring of typed codes
  // but must keep the synthetic queue, which serves both readers.
  ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
  for (uint16_t i = kKeys / 2; i < kKeys; ++i) {
    uint16_t scan = 0xFFFF, shift = 0;
    ASSERT_EQ(w.kbd()->KbdReadScanCode(&scan, &shift), STATUS_SUCCESS);
    EXPECT_EQ(scan, i);
    EXPECT_EQ(shift, 0x100 + i);
  }
  EXPECT_TRUE(g_hook_calls.empty()) << "hooks are not called for synthetic keys";
  EXPECT_EQ(g_lines.size(), kKeys);
  EXPECT_EQ(g_lines.front(), "KEYBOARD: char (01)(\x01) shift (0100)");
  // The last key is number 119, or 0x77, with shift 0x100 + 0x77 = 0x177.
  EXPECT_EQ(g_lines.back(), "KEYBOARD: scan code (77) shift (0177)");
  EXPECT_EQ(w.HeapFree(), free_at_start) << "the queue is freed when it runs empty";
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), ENG_EVENT_IDLE) << "SetMode emptied the ring";
}

TEST(KbdSyntheticKeys, AFailedGrowthKeepsTheQueuedKeys) {
  KbdWorld w;
  // Fifty keys fill the queue's first block exactly, so the next push has to grow it.
  for (uint16_t i = 0; i < 50; ++i) ASSERT_EQ(w.kbd()->KbdPushKey(i, 0, i), STATUS_SUCCESS);
  // Use up the heap.
  std::vector<void*> taken;
  // Takes blocks of one size until none is left, then halves the size, from 60000 down to 1, so
  // that no gap large enough for the growth remains.
  for (uint32_t size = 60000; size != 0; size /= 2) {
    while (void* p = w.clib()->ClibMallocFar(size)) taken.push_back(p);
  }
  EXPECT_EQ(w.kbd()->KbdPushKey(50, 0, 50), ERR_NO_MEMORY);
  uint16_t count = 0;
  EXPECT_EQ(w.kbd()->KbdKeysPending(&count), STATUS_SUCCESS);
  EXPECT_EQ(count, 50);
  for (void* p : taken) w.clib()->ClibFree(p);
  // With the heap given back, the same push succeeds. The refused one must have left no trace, so
  // the reads below give 0 to 50 once each, in order.
  EXPECT_EQ(w.kbd()->KbdPushKey(50, 0, 50), STATUS_SUCCESS);
  for (uint16_t i = 0; i <= 50; ++i) {
    uint16_t character = 0xFFFF, shift = 0;
    ASSERT_EQ(w.kbd()->KbdReadChar(&character, &shift), STATUS_SUCCESS);
    EXPECT_EQ(character, i);
  }
}

// ---------------------------------------------------------------------------------------------
// Hooks, locks, typematic.

TEST(KbdHooks, AddedOnceAndRemovedWhenListed) {
  KbdWorld w;
  const VntKbd* k = w.kbd();
  // Removing a routine that is not listed is answered with the idle status, not an error.
  EXPECT_EQ(k->KbdRemoveHook(&RecordHook), ENG_EVENT_IDLE);
  ASSERT_EQ(k->KbdAddHook(&RecordHook), STATUS_SUCCESS);
  ASSERT_EQ(k->KbdAddHook(&RecordHook), STATUS_SUCCESS);
  ASSERT_EQ(k->KbdAddHook(&OtherHook), STATUS_SUCCESS);
  w.Type({0x1E, 0x9E});
  uint16_t character = 0, shift = 0;
  ASSERT_EQ(k->KbdReadChar(&character, &shift), STATUS_SUCCESS);
  EXPECT_EQ(g_hook_calls.size(), 1u) << "a routine is listed once";
  EXPECT_EQ(k->KbdRemoveHook(&RecordHook), STATUS_SUCCESS);
  EXPECT_EQ(k->KbdRemoveHook(&RecordHook), ENG_EVENT_IDLE);
  // Null matches no routine and removes nothing: OtherHook is still listed at this point and is
  // found by its own removal at the end. This differs from TimerRemoveHook, where null removes all
  // hooks.
  EXPECT_EQ(k->KbdRemoveHook(nullptr), ENG_EVENT_IDLE);
  w.Type({0x30, 0xB0});
  ASSERT_EQ(k->KbdReadChar(&character, &shift), STATUS_SUCCESS);
  EXPECT_EQ(g_hook_calls.size(), 1u);
  EXPECT_EQ(k->KbdRemoveHook(&OtherHook), STATUS_SUCCESS);
}

TEST(KbdLocks, LockStateGoesToTheBiosFlagsAndTheLights) {
  KbdWorld w;
  machine::Arena& a = w.m().arena();
  a.Write8(machine::kBdaKbdFlags1, 0x83);  // Insert on, both Shifts held
  // Of 0x6F only the lock bits 0x60 may be taken; the low four bits are shift keys. So 0x83
  // becomes 0x83 | 0x60 = 0xE3, with Insert and the two held Shifts unchanged.
  ASSERT_EQ(w.kbd()->KbdSetLockState(0x60 | 0x0F), STATUS_SUCCESS);
  EXPECT_EQ(a.Read8(machine::kBdaKbdFlags1), 0xE3);
  w.m().ServicePoint();
  // The lights are the lock bits moved down by four: 0x60 gives 0x06 here, and 0x70 gives 0x07
  // once Scroll Lock is on.
  EXPECT_EQ(w.keyboard().lights(), 0x06);
  uint8_t bits = 0;
  ASSERT_EQ(w.kbd()->KbdGetLockState(&bits), STATUS_SUCCESS);
  // Only the three lock bits come back; Insert and the Shifts in 0xE3 are left out.
  EXPECT_EQ(bits, 0x60);
  w.Type({0x46, 0xC6});  // Scroll Lock pressed
  ASSERT_EQ(w.kbd()->KbdGetLockState(&bits), STATUS_SUCCESS);
  EXPECT_EQ(bits, 0x70);
  EXPECT_EQ(w.keyboard().lights(), 0x07);
  EXPECT_TRUE(w.BiosWords().empty());
}

TEST(KbdTypematicRate, ValuesGoToTheBiosUnlessEitherIsUnset) {
  KbdWorld w;
  const uint8_t initial = w.keyboard().typematic();
  KbdTypematic unset_delay = {kKbdTypematicUnset, 4};
  KbdTypematic unset_rate = {2, kKbdTypematicUnset};
  // One unset field is enough for nothing to be sent, and the call still reports success.
  EXPECT_EQ(w.kbd()->KbdSetTypematic(&unset_delay), STATUS_SUCCESS);
  EXPECT_EQ(w.kbd()->KbdSetTypematic(&unset_rate), STATUS_SUCCESS);
  w.m().ServicePoint();
  EXPECT_EQ(w.keyboard().typematic(), initial);
  KbdTypematic set = {2, 4};
  EXPECT_EQ(w.kbd()->KbdSetTypematic(&set), STATUS_SUCCESS);
  w.m().ServicePoint();
  // The delay goes into bits 5 and 6 and the rate into the low five bits: 2 and 4 give 0x44.
  EXPECT_EQ(w.keyboard().typematic(), (2 << 5) | 4);
}

// ---------------------------------------------------------------------------------------------
// Keys from a front end's feed, handed on at the machine's service points as the PC takes them.

class FedKeys {
 public:
  // Hands the codes to the feed and lets the machine call it at its service points, so they arrive
  // a few at a time and not all at once as with Type.
  FedKeys(machine::Machine& m, const Codes& codes) : m_(m), feed_(m.keyboard()) {
    feed_.Add(codes.data(), codes.size());
    m_.AddPollHook(&Run, &feed_);
  }
  // The machine holds the address of feed_, so the hook must go before the feed does. Declaring a
  // FedKeys after its KbdWorld makes it end while the machine still exists.
  ~FedKeys() { m_.RemovePollHook(&Run, &feed_); }
  FedKeys(const FedKeys&) = delete;
  FedKeys& operator=(const FedKeys&) = delete;

 private:
  static void Run(void* feed) { static_cast<machine::KeyFeed*>(feed)->Feed(); }
  machine::Machine& m_;
  machine::KeyFeed feed_;
};

// Reads keys as the session loop does: rounds of reads until the library reports none, a service
// point between rounds. Each result is kept with the value read (the scan code or character).
std::vector<std::pair<Status, uint16_t>> ReadRounds(KbdWorld* w, uint16_t mode, int rounds) {
  std::vector<std::pair<Status, uint16_t>> results;
  for (int round = 0; round < rounds; ++round) {
    // The service point comes first, because it is where the feed hands on more codes for the
    // reads of this round.
    w->m().ServicePoint();
    for (int i = 0; i < 256; ++i) {
      uint16_t value = 0, shift = 0;
      // The reader must fit the mode the library is in; the wrong one returns an error, which is
      // not the idle status and so ends up in the results.
      const Status status = mode == kKbdModeScanCodes ? w->kbd()->KbdReadScanCode(&value, &shift)
                                                      : w->kbd()->KbdReadChar(&value, &shift);
      if (status == ENG_EVENT_IDLE) break;
      results.emplace_back(status, value);
    }
  }
  return results;
}

TEST(KbdFedKeys, AModifiedKeyTypedInOneBurstMatchesItsHotkeyInEitherMode) {
  for (uint16_t mode : {kKbdModeScanCodes, kKbdModeCharacters}) {
    SCOPED_TRACE(mode);
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdSetHotkey(900, 0x3B, 0x03), STATUS_SUCCESS);
    ASSERT_EQ(w.kbd()->KbdSetMode(mode), STATUS_SUCCESS);
    // Shift+F1 as a terminal front end decodes it: every code at once.
    FedKeys keys(w.m(), {0x2A, 0x3B, 0xBB, 0xAA});
    bool hotkey = false;
    for (const auto& [status, value] : ReadRounds(&w, mode, 20)) {
      EXPECT_TRUE(status == STATUS_SUCCESS || status == ENG_EVENT_HOTKEY1) << status;
      // The release of Shift follows close behind F1 in the feed, so the event must be found
      // although Shift is soon up again. The other codes may read as plain successes.
      hotkey |= status == ENG_EVENT_HOTKEY1;
    }
    EXPECT_TRUE(hotkey);
  }
}

TEST(KbdFedKeys, APasteOfTwoThousandCharactersArrivesWholeInEitherMode) {
  std::string text;
  Codes codes;
  const std::string sample = "Lorem ipsum, dolor sit amet: 0123456789 {[(<?!@#$%^&*>)]} ~`'\"|\\/.";
  while (text.size() < 2000) {
    const char c = sample[text.size() % sample.size()];
    uint16_t key = 0;
    uint8_t mods = 0;
    ASSERT_TRUE(machine::Keyboard::KeyForAscii(static_cast<uint8_t>(c), &key, &mods)) << c;
    // A shifted character becomes four codes and a plain one two, so 2000 characters make well
    // over 4000 codes. That is far more than the ring's 127, and they can arrive whole only if the
    // feed waits for room.
    if (mods & machine::kModShift) codes.push_back(0x2A);
    codes.push_back(static_cast<uint8_t>(key));
    codes.push_back(static_cast<uint8_t>(key | 0x80));
    if (mods & machine::kModShift) codes.push_back(0xAA);
    text += c;
  }
  {
    KbdWorld w;
    FedKeys keys(w.m(), codes);
    std::string got;
    for (const auto& [status, value] : ReadRounds(&w, kKbdModeCharacters, 2000)) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      got += static_cast<char>(value);
    }
    // Comparing the whole string catches lost, doubled and reordered characters alike, and a Shift
    // that slipped to a neighbouring key.
    EXPECT_EQ(got, text);
  }
  {
    KbdWorld w;
    ASSERT_EQ(w.kbd()->KbdSetMode(kKbdModeScanCodes), STATUS_SUCCESS);
    FedKeys keys(w.m(), codes);
    Codes got;
    for (const auto& [status, value] : ReadRounds(&w, kKbdModeScanCodes, 2000)) {
      EXPECT_EQ(status, STATUS_SUCCESS);
      got.push_back(static_cast<uint8_t>(value));
    }
    // In mode 0 the Shift presses and releases count too, so the codes must come back exactly as
    // they were fed.
    EXPECT_EQ(got, codes);
  }
}

}  // namespace
