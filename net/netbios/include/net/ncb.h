// The NetBIOS interface as the client's modules call it: interrupt 5Ch with ES:BX at a 64-byte
// network control block (NCB). The NCB must lie in the PC's memory (a module's data area or a
// VNTCLIB block), where NetBIOS reads and writes it; while a no-wait command runs, its
// completion byte stays 0FFh.
#pragma once

#include <cstdint>

inline constexpr uint16_t kNcbNameSize = 16;

struct Ncb {
  uint8_t command;
  uint8_t return_code;
  uint8_t session;
  uint8_t name_number;
  uint16_t buffer_offset;
  uint16_t buffer_segment;
  uint16_t length;
  uint8_t call_name[kNcbNameSize];
  uint8_t name[kNcbNameSize];
  uint8_t receive_timeout;
  uint8_t send_timeout;
  uint16_t post_offset;
  uint16_t post_segment;
  uint8_t lana;
  uint8_t complete;
  uint8_t reserved[14];
};
static_assert(sizeof(Ncb) == 64);

// Commands.
inline constexpr uint8_t NCB_CALL = 0x10;
inline constexpr uint8_t NCB_HANG_UP = 0x12;
inline constexpr uint8_t NCB_SEND_DATAGRAM = 0x20;
inline constexpr uint8_t NCB_ADAPTER_STATUS = 0x33;
inline constexpr uint8_t NCB_CANCEL = 0x35;
inline constexpr uint8_t NCB_PROBE = 0x7F;  // no such command: NetBIOS answers "invalid command"
inline constexpr uint8_t NCB_SEND_NO_WAIT = 0x94;
inline constexpr uint8_t NCB_RECEIVE_NO_WAIT = 0x95;
inline constexpr uint8_t NCB_RECEIVE_DATAGRAM_NO_WAIT = 0xA1;

// Return codes the modules tell apart.
inline constexpr uint8_t kNcbOk = 0x00;
inline constexpr uint8_t kNcbInvalidCommand = 0x03;
inline constexpr uint8_t kNcbIncomplete = 0x06;
inline constexpr uint8_t kNcbCancelled = 0x0B;
inline constexpr uint8_t kNcbRunning = 0xFF;

// Bounds of the wait for a cancelled command to end.
inline constexpr uint16_t kNcbCancelPolls = 500;
inline constexpr uint16_t kNcbCancelPollMs = 10;

// The adapter's permanent node name is name number 1.
inline constexpr uint8_t kNcbPermanentName = 1;

// Whether interrupt 5Ch has a handler (int 21h AH=35h: its vector is neither 0:0 nor a lone
// IRET).
bool NcbPresent();
// Clears the NCB.
void NcbClear(Ncb* ncb);
// Points the NCB's buffer at `data` (`length` bytes); false when they do not lie in the PC's
// memory.
bool NcbSetBuffer(Ncb* ncb, const void* data, uint16_t length);
// Int 5Ch with ES:BX at the NCB: the return code in AL (0FFh while a no-wait command runs).
uint8_t NcbSubmit(Ncb* ncb);
// Cancels the target's command (through `cancel`, an NCB of the caller's in the PC's memory) when
// it still runs, and waits, within kNcbCancelPolls polls kNcbCancelPollMs apart, for it to end;
// true when it is not running (any more).
bool NcbCancel(Ncb* cancel, Ncb* target);
