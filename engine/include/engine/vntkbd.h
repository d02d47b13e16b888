// VNTKBD: the engine's keyboard library and its keyboard interrupt layer.
//
// While the library is open its handler sits on int 9 in front of the BIOS handler. Every code
// (but the keyboard's acknowledge FAh) goes into a 128-byte ring that holds 127 codes;
// Ctrl+Alt+Del, Ctrl+C, Ctrl+Break and the Pause key's sequence are kept from the BIOS and DOS and
// turned into flags; all other codes go on to the previous handler, so the BIOS buffer and shift
// flags stay right. Keys are read either as scan codes from the ring (mode 0) or as characters
// through DOS (mode 1); two hotkeys, synthetic keys, key hooks, the lock lights and the typematic
// rate are managed here as well.
//
// Shift state word (both modes): low byte the BIOS flags at 0040:0017, high byte the flags at
// 0040:0018 AND F3h, with bits 1 and 2 of 0040:0096 ORed in as bits 11 and 12.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/status.h"

struct VntClib;
struct VntLog;

// Keyboard modes.
inline constexpr uint16_t kKbdModeScanCodes = 0;
inline constexpr uint16_t kKbdModeCharacters = 1;
inline constexpr uint16_t kKbdModeClosed = 2;

// KbdSetLockState / KbdGetLockState bits.
inline constexpr uint8_t kKbdLockScroll = 0x10;
inline constexpr uint8_t kKbdLockNum = 0x20;
inline constexpr uint8_t kKbdLockCaps = 0x40;

// KbdSetTypematic's record: two words; 0xFFFF (-1) in either leaves the keyboard as it is.
struct KbdTypematic {
  uint16_t delay;
  uint16_t rate;
};
inline constexpr uint16_t kKbdTypematicUnset = 0xFFFF;

// A key hook: called with (scan code, shift state, 0) for each scan code handed out in mode 0 and
// with (0, 0, character) for each character in mode 1.
using KbdKeyHook = void (*)(uint16_t scan_code, uint16_t shift_state, uint16_t character);

struct VntKbd {
  Status (*KbdGetMode)(uint16_t* mode);                                                // 0
  Status (*KbdSetMode)(uint16_t mode);                                                 // 1
  Status (*KbdKeysPending)(uint16_t* count);                                           // 2
  Status (*KbdReadChar)(uint16_t* character, uint16_t* shift_state);                   // 3
  Status (*KbdReadScanCode)(uint16_t* scan_code, uint16_t* shift_state);               // 4
  Status (*KbdPushKey)(uint16_t scan_code, uint16_t shift_state, uint16_t character);  // 5
  Status (*KbdSetLockState)(uint16_t lock_bits);                                       // 6
  Status (*KbdSetHotkey)(uint16_t id, uint16_t scan_code, uint16_t shift_mask);        // 7
  Status (*KbdAddHook)(KbdKeyHook routine);                                            // 8
  Status (*KbdRemoveHook)(KbdKeyHook routine);                                         // 9
  Status (*KbdFlush)();                                                                // 10
  Status (*KbdSetTypematic)(const KbdTypematic* typematic);                            // 11
  Status (*KbdGetLockState)(uint8_t* lock_bits);                                       // 12
};
static_assert(sizeof(VntKbd) == 13 * sizeof(void*));

// The library's state (ring, flags, mode, hotkeys, synthetic queue, hook list, the vectors it
// replaced) lives in storage the engine provides.
struct KbdState;
size_t KbdStateSize();

// Opens the library in `storage` (KbdStateSize() bytes, pointer-aligned) on the current machine:
// installs the int 9 and int 5 handlers and the int 23h routine, switches DOS Ctrl+Break checking
// off and sets mode 1. `clib` is the engine's C library (heap and hook lists); `log` may be null.
// ERR_INVALID_PARAMETER for null storage or library, ERR_ALREADY_OPEN while open.
Status KbdInit(void* storage, const VntClib* clib, const VntLog* log);
// Closes it: mode 2, int 9 and int 5 restored, DOS Ctrl+Break checking switched on, key hooks and
// synthetic keys freed. The table's procedures then answer as closed.
void KbdShutdown();
void KbdSetLog(const VntLog* log);
const VntKbd* KbdTable();
