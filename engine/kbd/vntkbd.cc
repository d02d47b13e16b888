// VNTKBD: the keyboard interrupt layer and the keyboard library.
//
// Interrupt level (int 9) writes only the ring head and the flag bytes; task level reads the ring
// and clears the flags. Ring resets and vector changes run with interrupts disabled.
#include "engine/vntkbd.h"

#include <cstring>
#include <new>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "machine/bda.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace {

// One slot is left unused so that head == tail can only mean empty: the ring holds at most 127
// codes.
constexpr uint16_t kRingSize = 128;
constexpr uint16_t kWordsPerKey = 3;
// 150 words are 50 keys. A multiple of kWordsPerKey lets the last triple of each step fit exactly.
constexpr uint16_t kQueueStepWords = 150;  // the synthetic queue is created and grown by this
constexpr uint8_t kCodeAck = 0xFA;
constexpr uint8_t kCodePauseStart = 0xE1;
constexpr uint8_t kCodeDelete = 0x53;
constexpr uint8_t kCodeC = 0x2E;
constexpr uint8_t kCodeScrollLock = 0x46;
constexpr uint8_t kCodeAltDown = 0x38;
constexpr uint8_t kCodeAltUp = 0xB8;
constexpr uint8_t kDosVector = 0x21;
constexpr uint16_t kHotkeyFirst = ENG_EVENT_HOTKEY1;
constexpr uint16_t kHotkeyCount = 2;

// shift_mask is compared with the low four shift bits after MatchHotkey has folded the Shift keys,
// so a mask that includes Shift must carry both bits, 0x03.
struct Hotkey {
  uint8_t scan_code;
  uint16_t shift_mask;
  uint16_t id;  // 0: free
};

}  // namespace

// Lives in storage that the caller of KbdInit owns. The interrupt handler reaches it through its
// context pointer, not through g_kbd.
struct KbdState {
  machine::Machine* machine;
  const VntClib* clib;
  const VntLog* log;

  // The scan-code ring: start and inclusive end, head written by the handler, tail by task level.
  uint8_t ring[kRingSize];
  uint16_t start;
  uint16_t end;
  uint16_t head;
  uint16_t tail;

  // Set by the handler.
  uint8_t reboot;
  uint8_t ctrl_c;
  uint8_t ctrl_break;
  // 0 outside a Pause sequence, otherwise the number of codes seen since the last E1, that one
  // included.
  uint8_t pause_count;
  // Decided anew for each interrupt; it carries nothing from one code to the next.
  uint8_t keep_from_bios;

  uint16_t mode;
  uint8_t last_code;  // the last code the character reader saw (for Alt pressed alone)
  Hotkey hotkeys[kHotkeyCount];

  // Synthetic keys: (scan code, shift state, character) word triples, first in, first out.
  uint16_t* queue;
  // Counts words, not keys, and stays a multiple of kWordsPerKey.
  uint16_t queue_words;
  uint16_t queue_capacity;

  ClibHookNode* hooks;

  KbdTypematic typematic;  // the last values asked for

  // KeyboardInterrupt also chains to this one; previous_int5 is kept only to be put back at
  // shutdown.
  machine::InterruptVector previous_int9;
  machine::InterruptVector previous_int5;
};

namespace {

KbdState* g_kbd = nullptr;

bool IsOpen(const KbdState* s) {
  return s != nullptr && s->mode != kKbdModeClosed;
}

template <typename... Args>
void Log(const KbdState* s, const char* format, Args... args) {
  if (s->log != nullptr && s->log->LogPrintf != nullptr) {
    s->log->LogPrintf(kLogClassNormal, kLogEventKeyboard, format, args...);
  }
}

// ---------------------------------------------------------------------------------------------
// Interrupt level.

void RingPut(KbdState* s, uint8_t code) {
  // end is inclusive, so from head 127 the next position is 0. If tail is 0 as well, the ring is
  // full.
  uint16_t next = s->head == s->end ? s->start : static_cast<uint16_t>(s->head + 1);
  if (next == s->tail) return;  // full: the code is dropped
  // The byte is stored before head moves, so a reader never sees a position counted that has not
  // been written.
  s->ring[s->head] = code;
  s->head = next;
}

// Reads the code from the controller, notes special keys, stores the code in the ring, then either
// ends the interrupt itself or passes it to the previous handler. The Ctrl and Alt bits are read
// before that handler runs, so they show the state before this code.
void KeyboardInterrupt(void* context, machine::Regs& regs) {
  auto* s = static_cast<KbdState*>(context);
  machine::Machine& m = *s->machine;
  const uint8_t code = m.In(0x60);
  const uint8_t flags = m.arena().Read8(machine::kBdaKbdFlags1);
  const bool ctrl = (flags & machine::kKbdCtrl) != 0;
  const bool alt = (flags & machine::kKbdAlt) != 0;
  s->keep_from_bios = 0;
  // Keeping Delete from the BIOS stops its own restart on Ctrl+Alt+Del; the engine gets a flag to
  // report instead.
  if (ctrl && alt && code == kCodeDelete) {
    s->reboot = 1;
    s->keep_from_bios = 1;
  } else if (ctrl && code == kCodeC) {
    s->ctrl_c = 1;
    s->keep_from_bios = 1;
  } else if (ctrl && code == kCodeScrollLock) {
    s->ctrl_break = 1;
    s->keep_from_bios = 1;
  } else if (code == kCodePauseStart) {
    s->pause_count = 1;
    s->keep_from_bios = 1;
  } else if (s->pause_count != 0) {
    // Pause sends E1 1D 45 and E1 9D C5: each E1 starts the count again, so both halves are
    // kept; the first code after the sequence ends the count and goes on as usual.
    if (++s->pause_count > 3) {
      // After E1 the count is 1, 1D makes it 2 and 45 makes it 3, all kept. A further code that is
      // not E1 makes it 4, which clears the count and lets that code through.
      s->pause_count = 0;
    } else {
      s->keep_from_bios = 1;
    }
  }
  // FA is the keyboard's answer to a command, not a key. Codes kept from the BIOS still enter the
  // ring.
  if (code != kCodeAck) RingPut(s, code);
  if (s->keep_from_bios) {
    // The previous handler is skipped on this path, so the end-of-interrupt command must be sent
    // here; without it the interrupt controller would hold back further keyboard interrupts.
    m.Out(0x20, 0x20);
  } else {
    machine::Pic::Call(s->previous_int9, regs);
  }
}

// Print Screen does nothing while the engine is loaded.
void PrintScreenInterrupt(void*, machine::Regs&) {}

// DOS Ctrl+C (int 23h): nothing happens.
void CtrlCInterrupt(void*, machine::Regs&) {}

// ---------------------------------------------------------------------------------------------
// Task level.

uint16_t RingFill(const KbdState* s) {
  // With head 5 and tail 120 the fill is 5 + 128 - 120 = 13.
  return s->head >= s->tail ? static_cast<uint16_t>(s->head - s->tail)
                            : static_cast<uint16_t>(s->head + kRingSize - s->tail);
}

// Discards waiting codes by moving the indices only. Interrupts stay off for both stores, so the
// handler cannot add a code while one index is new and the other old.
void RingReset(KbdState* s) {
  machine::InterruptGuard guard(s->machine->pic());
  s->head = s->start;
  s->tail = s->start;
}

// AH=01h only looks: the zero flag is set when no key waits, and a waiting key stays in the
// buffer. The lock-state functions call this for the BIOS work alone and ignore the result.
bool BiosKeyWaiting(KbdState* s) {
  machine::Regs regs;
  regs.set_ah(0x01);
  s->machine->Int(machine::kBiosKeyboardVector, regs);
  return (regs.flags & machine::Regs::kZero) == 0;
}

// Copies up to n codes from the tail, in at most two pieces around the end of the ring. With
// `drain_bios`, one key is also taken out of the BIOS buffer when there is one, so that the BIOS
// buffer does not fill up while keys are read as scan codes.
uint16_t RingRead(KbdState* s, uint8_t* out, uint16_t n, bool drain_bios) {
  // head is sampled once, so codes that arrive during the copy wait for the next call and the loop
  // is bounded.
  uint16_t head = s->head;
  uint16_t copied = 0;
  while (copied < n && s->tail != head) {
    // With tail 126, head 3 and n 10, the first piece is 128 - 126 = 2 codes, tail wraps to 0, and
    // the second piece is 3 codes: 5 in all.
    uint16_t piece_end = head > s->tail ? head : static_cast<uint16_t>(s->end + 1);
    uint16_t piece = static_cast<uint16_t>(piece_end - s->tail);
    if (piece > n - copied) piece = static_cast<uint16_t>(n - copied);
    std::memcpy(out + copied, s->ring + s->tail, piece);
    copied = static_cast<uint16_t>(copied + piece);
    uint16_t tail = static_cast<uint16_t>(s->tail + piece);
    // tail moves only after the copy, because the handler may reuse the slots as soon as they are
    // released.
    s->tail = tail > s->end ? s->start : tail;
  }
  // AH=00h waits for a key when the buffer is empty, hence the check first. This runs even when no
  // scan code was copied.
  if (drain_bios && BiosKeyWaiting(s)) {
    machine::Regs regs;
    regs.set_ah(0x00);
    s->machine->Int(machine::kBiosKeyboardVector, regs);
  }
  return copied;
}

// Reads the flags as they are now, not as they were when the key went down. The low byte is the
// first BIOS flag byte unchanged.
uint16_t ShiftState(const KbdState* s) {
  const machine::Arena& a = s->machine->arena();
  return static_cast<uint16_t>(a.Read8(machine::kBdaKbdFlags1) |
                               ((a.Read8(machine::kBdaKbdFlags2) & 0xF3) << 8) |
                               ((a.Read8(machine::kBdaKbdFlags3) & 0x06) << 10));
}

// The hotkey id for a code read with this shift state, or 0. Either Shift key counts as both.
uint16_t MatchHotkey(const KbdState* s, uint8_t code, uint16_t shift) {
  // Lock bits are dropped, so Caps Lock does not spoil a match. Ctrl with one Shift, 0x05 or 0x06,
  // becomes 0x07 and matches only a mask of 0x07.
  uint16_t low = static_cast<uint16_t>(shift & 0x0F);
  if (low & 0x03) low |= 0x03;
  for (const Hotkey& h : s->hotkeys) {
    if (h.id != 0 && h.scan_code == code && h.shift_mask == low) return h.id;
  }
  return 0;
}

// Runs for real keys that are not hotkeys; synthetic keys bypass it. The character reader passes 0
// for scan code and shift, the scan-code reader passes 0 for the character.
void CallHooks(KbdState* s, uint16_t scan_code, uint16_t shift, uint16_t character) {
  ClibHookNode* node = s->hooks;
  while (node != nullptr) {
    ClibHookNode* next = node->next;  // a hook may remove itself
    reinterpret_cast<KbdKeyHook>(node->routine)(scan_code, shift, character);
    node = next;
  }
}

// The queue must hold at least one key; both readers test queue_words first. The oldest key is
// always at the front.
void PopSyntheticKey(KbdState* s, uint16_t key[kWordsPerKey]) {
  std::memcpy(key, s->queue, kWordsPerKey * sizeof(uint16_t));
  s->queue_words = static_cast<uint16_t>(s->queue_words - kWordsPerKey);
  // The block is released with its last key, so a null queue means no keys and the next KbdPushKey
  // allocates again.
  if (s->queue_words == 0) {
    s->clib->ClibFree(s->queue);
    s->queue = nullptr;
    s->queue_capacity = 0;
    return;
  }
  std::memmove(s->queue, s->queue + kWordsPerKey, s->queue_words * sizeof(uint16_t));
}

// DOS console input and the Ctrl+Break switch, through int 21h.
uint8_t DosCall(KbdState* s, uint16_t ax, uint8_t dl = 0) {
  machine::Regs regs;
  regs.ax = ax;
  regs.set_dl(dl);
  s->machine->Int(kDosVector, regs);
  return regs.al();
}
bool DosInputWaits(KbdState* s) {
  return DosCall(s, 0x0B00) == 0xFF;  // AH=0Bh: get input status
}
// Waits when no character is there, so callers check DosInputWaits first.
uint8_t DosReadCharacter(KbdState* s) {
  return DosCall(s, 0x0800);  // AH=08h: character input without echo
}
void DosSetBreakCheck(KbdState* s, bool on) {
  DosCall(s, 0x3301, on ? 1 : 0);
}

// Used after a hotkey: its codes went to the BIOS too, so it may have left a character behind. Any
// other waiting input is discarded with it.
void EmptyDosInput(KbdState* s) {
  while (DosInputWaits(s)) DosReadCharacter(s);
}

// ---------------------------------------------------------------------------------------------
// The table.

Status KbdGetMode(uint16_t* mode) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  if (mode != nullptr) *mode = s->mode;
  return STATUS_SUCCESS;
}

Status KbdSetMode(uint16_t mode) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  // Codes and special-key flags from the old mode are dropped; synthetic keys, hotkeys and hooks
  // survive the change.
  RingReset(s);
  s->reboot = 0;
  s->ctrl_c = 0;
  s->ctrl_break = 0;
  s->mode = mode;
  return STATUS_SUCCESS;
}

Status KbdKeysPending(uint16_t* count) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  uint16_t n = 0;
  Status status = STATUS_SUCCESS;
  // Synthetic keys hide everything else: while some wait, only they are counted and a reboot is
  // not reported here.
  if (s->queue_words != 0) {
    n = static_cast<uint16_t>(s->queue_words / kWordsPerKey);
  } else if (s->mode == kKbdModeCharacters) {
    // The flags are only looked at, since KbdReadChar reports and clears them. Here 1 means at
    // least one, not an exact count.
    if (s->reboot || s->ctrl_c || s->ctrl_break || DosInputWaits(s)) {
      n = 1;
    } else {
      status = ENG_EVENT_IDLE;
    }
  } else {
    // The count is given with every result, the reboot report included, so a caller that
    // treats the report as "nothing special" still sees the codes that wait.
    n = RingFill(s);
    if (s->reboot) {
      s->reboot = 0;
      status = ENG_EVENT_REBOOT_KEY;
    } else if (n == 0) {
      status = ENG_EVENT_IDLE;
    }
  }
  if (count != nullptr) *count = n;
  return status;
}

Status KbdReadChar(uint16_t* character, uint16_t* shift_state) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  if (s->mode != kKbdModeCharacters) return ERR_INVALID_MODE;
  // Each call delivers one event, in the order reboot, Ctrl+Break, Ctrl+C, synthetic key, hotkey
  // or menu key, then DOS character. The reboot and Ctrl+Break reports leave the outputs
  // untouched.
  if (s->reboot) {
    s->reboot = 0;
    Log(s, "KEYBOARD: reboot");
    return ENG_EVENT_REBOOT_KEY;
  }
  if (s->ctrl_break) {
    s->ctrl_break = 0;
    Log(s, "KEYBOARD: Ctrl+Break");
    return ENG_EVENT_CTRL_BREAK;
  }
  if (s->ctrl_c) {
    s->ctrl_c = 0;
    // 3 is the ASCII code of Ctrl+C. The handler kept the key from the BIOS, so the character has
    // to be supplied here.
    if (character != nullptr) *character = 3;
    if (shift_state != nullptr) *shift_state = ShiftState(s);
    return STATUS_SUCCESS;
  }
  if (s->queue_words != 0) {
    uint16_t key[kWordsPerKey];
    PopSyntheticKey(s, key);
    if (character != nullptr) *character = key[2];
    if (shift_state != nullptr) *shift_state = key[1];
    Log(s, "KEYBOARD: char (%02X)(%c) shift (%04X)", static_cast<unsigned>(key[2]),
        static_cast<int>(key[2] & 0xFF), static_cast<unsigned>(key[1]));
    return STATUS_SUCCESS;
  }
  uint8_t code;
  // In this mode the ring serves only to spot hotkeys and Alt pressed alone; other codes are
  // dropped, as the characters come from DOS. The BIOS buffer must not be drained, or DOS would
  // lose them.
  while (RingRead(s, &code, 1, false) == 1) {
    uint16_t shift = ShiftState(s);
    uint16_t id = MatchHotkey(s, code, shift);
    if (id != 0) {
      EmptyDosInput(s);
      Log(s, "KEYBOARD: Hotkey (%02X)", static_cast<unsigned>(code));
      if (character != nullptr) *character = 0;
      if (shift_state != nullptr) *shift_state = shift;
      return id;
    }
    // 38 B8 is a menu key; 38 21 A1 B8 is not, because A1 was the last code before the release.
    if (code == kCodeAltUp && s->last_code == kCodeAltDown) {
      s->last_code = code;
      Log(s, "KEYBOARD: Menu key");
      return ENG_EVENT_MENU_KEY;
    }
    // Skipping the E0 prefix lets the right Alt key, E0 38 E0 B8, count as a menu key too.
    if (code != 0xE0 && code != 0) s->last_code = code;
  }
  // This check keeps the function from blocking in DosReadCharacter.
  if (!DosInputWaits(s)) return ENG_EVENT_IDLE;
  uint8_t c = DosReadCharacter(s);
  uint16_t shift = ShiftState(s);
  CallHooks(s, 0, 0, c);
  Log(s, "KEYBOARD: char (%02X)(%c) shift (%04X)", static_cast<unsigned>(c), static_cast<int>(c),
      static_cast<unsigned>(shift));
  if (character != nullptr) *character = c;
  if (shift_state != nullptr) *shift_state = shift;
  return STATUS_SUCCESS;
}

Status KbdReadScanCode(uint16_t* scan_code, uint16_t* shift_state) {
  KbdState* s = g_kbd;
  // A library that was never initialised also gives ERR_INVALID_MODE here, not ERR_NOT_OPEN.
  if (s == nullptr || s->mode != kKbdModeScanCodes) return ERR_INVALID_MODE;
  // Drops an unreported reboot. In this mode KbdKeysPending is what reports it, so a caller that
  // wants it must ask there before reading.
  s->reboot = 0;
  if (s->queue_words != 0) {
    uint16_t key[kWordsPerKey];
    PopSyntheticKey(s, key);
    if (scan_code != nullptr) *scan_code = key[0];
    if (shift_state != nullptr) *shift_state = key[1];
    Log(s, "KEYBOARD: scan code (%02X) shift (%04X)", static_cast<unsigned>(key[0]),
        static_cast<unsigned>(key[1]));
    return STATUS_SUCCESS;
  }
  uint8_t code;
  if (RingRead(s, &code, 1, true) == 0) return ENG_EVENT_IDLE;
  uint16_t shift = ShiftState(s);
  // The outputs are set before the hotkey test, so with a hotkey id the caller also gets the code
  // and shift state.
  if (scan_code != nullptr) *scan_code = code;
  if (shift_state != nullptr) *shift_state = shift;
  uint16_t id = MatchHotkey(s, code, shift);
  if (id != 0) {
    Log(s, "KEYBOARD: Hotkey (%02X)", static_cast<unsigned>(code));
    return id;
  }
  CallHooks(s, code, shift, 0);
  Log(s, "KEYBOARD: scan code (%02X) shift (%04X)", static_cast<unsigned>(code),
      static_cast<unsigned>(shift));
  return STATUS_SUCCESS;
}

Status KbdPushKey(uint16_t scan_code, uint16_t shift_state, uint16_t character) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  if (s->queue == nullptr) {
    auto* queue = static_cast<uint16_t*>(s->clib->ClibMalloc(kQueueStepWords * sizeof(uint16_t)));
    if (queue == nullptr) return ERR_NO_MEMORY;
    s->queue = queue;
    s->queue_words = 0;
    s->queue_capacity = kQueueStepWords;
  } else if (s->queue_words + kWordsPerKey > s->queue_capacity) {
    // A queue that cannot grow keeps the keys it holds; only the new key is refused.
    uint32_t capacity = uint32_t{s->queue_capacity} + kQueueStepWords;
    // The byte size must fit 16 bits. Growth ends at 32700 words, 65400 bytes or 10900 keys; the
    // next step would need 65700 bytes.
    if (capacity * sizeof(uint16_t) > 0xFFFF) return ERR_NO_MEMORY;
    auto* grown = static_cast<uint16_t*>(
        s->clib->ClibMalloc(static_cast<uint16_t>(capacity * sizeof(uint16_t))));
    if (grown == nullptr) return ERR_NO_MEMORY;
    // The keys are copied before the old block is freed, and the state changes only once nothing
    // can fail.
    std::memcpy(grown, s->queue, s->queue_words * sizeof(uint16_t));
    s->clib->ClibFree(s->queue);
    s->queue = grown;
    s->queue_capacity = static_cast<uint16_t>(capacity);
  }
  uint16_t* key = s->queue + s->queue_words;
  key[0] = scan_code;
  key[1] = shift_state;
  key[2] = character;
  s->queue_words = static_cast<uint16_t>(s->queue_words + kWordsPerKey);
  return STATUS_SUCCESS;
}

Status KbdSetLockState(uint16_t lock_bits) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  machine::Arena& a = s->machine->arena();
  uint8_t flags = a.Read8(machine::kBdaKbdFlags1);
  // Only the three lock bits, 0x70, are replaced: flags 0x24 with lock_bits 0x40 give 0x44, so a
  // held Ctrl stays recorded.
  a.Write8(machine::kBdaKbdFlags1, static_cast<uint8_t>((flags & ~0x70) | (lock_bits & 0x70)));
  BiosKeyWaiting(s);  // the BIOS sets the lights
  return STATUS_SUCCESS;
}

Status KbdSetHotkey(uint16_t id, uint16_t scan_code, uint16_t shift_mask) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  if (id < kHotkeyFirst || id >= kHotkeyFirst + kHotkeyCount) return ERR_INVALID_MODE;
  // The id selects the slot, so setting an id again replaces its old key. Zero for both scan code
  // and mask frees the slot.
  Hotkey& h = s->hotkeys[id - kHotkeyFirst];
  if (scan_code == 0 && shift_mask == 0) {
    h = Hotkey{0, 0, 0};
  } else {
    h = Hotkey{static_cast<uint8_t>(scan_code), shift_mask, id};
  }
  return STATUS_SUCCESS;
}

Status KbdAddHook(KbdKeyHook routine) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  // The list stores a general routine type; CallHooks must cast back to KbdKeyHook before calling.
  return s->clib->ClibListAdd(&s->hooks, reinterpret_cast<ClibHookProc>(routine));
}

Status KbdRemoveHook(KbdKeyHook routine) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  auto proc = reinterpret_cast<ClibHookProc>(routine);
  // Looking first lets an unknown routine be answered with ENG_EVENT_IDLE. A null routine never
  // counts as listed, so it does not reach ClibListRemove.
  bool listed = false;
  for (ClibHookNode* node = s->hooks; node != nullptr; node = node->next) {
    if (routine != nullptr && node->routine == proc) listed = true;
  }
  if (!listed) return ENG_EVENT_IDLE;
  s->clib->ClibListRemove(&s->hooks, proc);
  return STATUS_SUCCESS;
}

Status KbdFlush() {
  KbdState* s = g_kbd;
  // Empties the ring only; synthetic keys and characters waiting in the BIOS or DOS remain.
  // Succeeds even when the library is not open.
  if (s != nullptr) RingReset(s);
  return STATUS_SUCCESS;
}

Status KbdSetTypematic(const KbdTypematic* typematic) {
  KbdState* s = g_kbd;
  if (typematic == nullptr) return STATUS_SUCCESS;
  KbdTypematic kept = *typematic;
  // Remembered even when a value is unset and nothing is sent to the BIOS.
  if (s != nullptr) s->typematic = kept;
  // The BIOS call sets delay and rate together, so neither can be sent alone.
  if (kept.delay == kKbdTypematicUnset || kept.rate == kKbdTypematicUnset) return STATUS_SUCCESS;
  // Works before KbdInit too, through the current machine if there is one.
  machine::Machine* m = s != nullptr                     ? s->machine
                        : machine::Machine::HasCurrent() ? &machine::Machine::Current()
                                                         : nullptr;
  if (m == nullptr) return STATUS_SUCCESS;
  machine::Regs regs;
  regs.ax = 0x0305;
  regs.set_bh(static_cast<uint8_t>(kept.delay));
  regs.set_bl(static_cast<uint8_t>(kept.rate));
  m->Int(machine::kBiosKeyboardVector, regs);
  return STATUS_SUCCESS;
}

Status KbdGetLockState(uint8_t* lock_bits) {
  KbdState* s = g_kbd;
  if (!IsOpen(s)) return ERR_NOT_OPEN;
  BiosKeyWaiting(s);
  if (lock_bits != nullptr) {
    *lock_bits = static_cast<uint8_t>(s->machine->arena().Read8(machine::kBdaKbdFlags1) & 0x70);
  }
  return STATUS_SUCCESS;
}

// Entries are matched by position. Several share a signature, such as KbdReadChar and
// KbdReadScanCode, so the compiler would accept a swap.
const VntKbd kTable = {
    KbdGetMode,       // 0
    KbdSetMode,       // 1
    KbdKeysPending,   // 2
    KbdReadChar,      // 3
    KbdReadScanCode,  // 4
    KbdPushKey,       // 5
    KbdSetLockState,  // 6
    KbdSetHotkey,     // 7
    KbdAddHook,       // 8
    KbdRemoveHook,    // 9
    KbdFlush,         // 10
    KbdSetTypematic,  // 11
    KbdGetLockState,  // 12
};

}  // namespace

// Lets the caller reserve storage for KbdInit without knowing the layout of KbdState.
size_t KbdStateSize() {
  return sizeof(KbdState);
}

Status KbdInit(void* storage, const VntClib* clib, const VntLog* log) {
  if (storage == nullptr || clib == nullptr) return ERR_INVALID_PARAMETER;
  // A second start would save KeyboardInterrupt as its own previous handler and make it chain to
  // itself.
  if (g_kbd != nullptr) return ERR_ALREADY_OPEN;
  // The braces zero the flags, hotkeys, queue and hook list, so only the other fields need setting
  // below.
  auto* s = new (storage) KbdState{};
  s->machine = &machine::Machine::Current();
  s->clib = clib;
  s->log = log;
  s->start = 0;
  s->end = kRingSize - 1;
  s->head = s->start;
  s->tail = s->start;
  s->mode = kKbdModeCharacters;
  s->typematic = KbdTypematic{kKbdTypematicUnset, kKbdTypematicUnset};
  machine::Pic& pic = s->machine->pic();
  {
    // The old vector must be stored before the new handler can run, since that handler chains
    // through previous_int9. The ring is already set up for the same reason.
    machine::InterruptGuard guard(pic);
    s->previous_int9 = pic.GetVector(machine::kKeyboardVector);
    pic.SetVector(machine::kKeyboardVector, {&KeyboardInterrupt, s});
    s->previous_int5 = pic.GetVector(0x05);
    pic.SetVector(0x05, {&PrintScreenInterrupt, nullptr});
  }
  pic.SetVector(0x23, {&CtrlCInterrupt, nullptr});
  DosSetBreakCheck(s, false);
  g_kbd = s;
  return STATUS_SUCCESS;
}

void KbdShutdown() {
  KbdState* s = g_kbd;
  if (s == nullptr) return;
  // From here IsOpen fails, so calls made during the rest of the shutdown are refused.
  s->mode = kKbdModeClosed;
  machine::Pic& pic = s->machine->pic();
  {
    // The vectors go back before anything is released, so the handler no longer touches the state
    // when the caller takes back its storage.
    machine::InterruptGuard guard(pic);
    pic.SetVector(machine::kKeyboardVector, s->previous_int9);
    pic.SetVector(0x05, s->previous_int5);
  }
  DosSetBreakCheck(s, true);
  s->clib->ClibListRemove(&s->hooks, nullptr);
  if (s->queue != nullptr) s->clib->ClibFree(s->queue);
  s->queue = nullptr;
  s->queue_words = 0;
  s->queue_capacity = 0;
  g_kbd = nullptr;
}

// Has no effect before KbdInit, which sets its own log. Null turns logging off.
void KbdSetLog(const VntLog* log) {
  if (g_kbd != nullptr) g_kbd->log = log;
}

// The table is constant and can be fetched before KbdInit; the functions in it check the state
// themselves.
const VntKbd* KbdTable() {
  return &kTable;
}
