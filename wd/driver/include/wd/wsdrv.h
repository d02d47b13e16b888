// WSDRV (WSDRV.DDL): the WinStation driver of the "ZRA 3.0" protocol. The engine loads it on top
// of a connection's driver stack, binds it to the top protocol or transport driver and polls it
// from the session loop. This header holds what other modules see of it: its procedure slots,
// the records of virtual-channel set-up and the output routines a virtual driver writes through.
#pragma once

#include <cstdint>

#include "engine/drvinfo.h"
#include "engine/status.h"
#include "machine/overlay.h"

// WdProcTable slots.
inline constexpr uint16_t kWdProcLoad = 0;
inline constexpr uint16_t kWdProcUnload = 1;
inline constexpr uint16_t kWdProcOpen = 2;
inline constexpr uint16_t kWdProcClose = 3;
inline constexpr uint16_t kWdProcModuleInfo = 4;
inline constexpr uint16_t kWdProcPoll = 5;
inline constexpr uint16_t kWdProcQueryInformation = 6;
inline constexpr uint16_t kWdProcSetInformation = 7;
inline constexpr uint16_t kWdProcCount = 8;

// The number of virtual channels (written into WdOpenParams at open).
inline constexpr uint16_t kWdChannels = 32;

// What the poll returns once after the server sounded a beep, when nothing else is to report.
inline constexpr Status kWdEventBeep = 31;

// WDINFO_CHANNEL_NUMBER's record: the channel's name (up to 7 characters, blank-padded as the
// virtual drivers pass it) and the number given back (0xFFFF: none).
struct VdChannelQuery {
  const char* name;
  uint16_t number;
};
inline constexpr uint16_t kWdNoChannel = 0xFFFF;

// The output routines a virtual driver gets at registration. `context` is the WdOutputContext.
// - reserve: 0 when `count` bytes can be written now, else the stack's send-window answer or
//   ERR_NO_OUTPUT_BUFFER;
// - begin: writes the header of a data packet of `length` bytes on `channel` (ERR_INVALID_PARAMETER
//   for a length of 0 or above 65534, or a channel of 32 and above);
// - append: writes `count` bytes (may send full buffers; the first error is returned, part of the
//   data already written);
// - commit: sends the partly filled buffer.
// A packet is written as reserve (length + 4), begin, append, commit.
struct WdOutputContext;
using WdChannelReserveProc = Status (*)(WdOutputContext* context, uint16_t count);
using WdChannelAppendProc = Status (*)(WdOutputContext* context, const void* data, uint16_t count);
using WdChannelCommitProc = Status (*)(WdOutputContext* context);
using WdChannelBeginProc = Status (*)(WdOutputContext* context, uint16_t channel, uint16_t length);
// A virtual driver's channel input: every data packet of its channel, the bytes after the
// channel byte.
using VdChannelInputProc = Status (*)(void* driver_context, uint16_t channel, const uint8_t* data,
                                      uint16_t length);

// WDINFO_CHANNEL_REGISTER's record.
struct VdChannelRegistration {
  uint16_t channel;              // in
  void* driver_context;          // in
  VdChannelInputProc input;      // in
  WdOutputContext* output;       // out: WSDRV's instance
  WdChannelReserveProc reserve;  // out
  WdChannelAppendProc append;    // out
  WdChannelCommitProc commit;    // out
  WdChannelBeginProc begin;      // out
  uint16_t max_payload;          // out: BufferLength, the largest payload the server accepts
};

// The built-in channel names: an 8-byte field (7 characters blank-padded, then NUL) and the
// number; the row whose first byte is 0 ends the table.
struct WdFixedChannel {
  char name[8];
  uint16_t number;
};
extern const WdFixedChannel WdFixedChannelTable[];

// The module as the program links it (module id "WSDRV").
const machine::ModuleDescriptor* WsdrvModule();
