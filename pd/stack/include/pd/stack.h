// The stack driver interface: the contract every transport driver and every protocol driver
// offers to the layer above it, and that the WinStation driver uses.
//
// One connection runs over a stack of drivers: the WinStation driver on top, zero or more protocol
// drivers in the middle and one transport at the bottom. Calls go down through the procedure
// table of the driver below (nine slots, each called with the driver's instance first); buffers,
// received data and events go up through the callbacks of the PdUpperBinding the layer above
// installed with PDINFO_BIND. Everything runs in the engine's one thread.
//
// In-process records (OutBuf, PdUpperBinding, and the engine's DriverInfoRequest and
// DriverModuleInfoRequest of engine/drvinfo.h) are plain structs with native pointers. The records
// a query copies into the caller's byte buffer (last error, buffer parameters, statistics,
// reliable-delivery figures, dial time) keep their little-endian byte layouts and have one encoder
// and one decoder each, below.
#pragma once

#include <cstdint>

#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "engine/status.h"
#include "engine/vntmodule.h"

// ---------------------------------------------------------------------------------------------
// Procedure table of a transport (TdProcTable) or protocol driver (PdProcTable): nine
// ModuleProc slots, each called as procedure(instance, argument).
inline constexpr uint16_t kPdProcLoad = 0;    // the stack's ModuleLink: stack onto it; 0 or 1029
inline constexpr uint16_t kPdProcUnload = 1;  // the stack's ModuleLink: restore the link below
inline constexpr uint16_t kPdProcOpen = 2;    // PdOpenParams: keep the tables, report reserves
inline constexpr uint16_t kPdProcClose = 3;   // ignored: close the output side, then the driver
inline constexpr uint16_t kPdProcModuleInfo = 4;  // DriverModuleInfoRequest
inline constexpr uint16_t kPdProcPoll = 5;        // const uint32_t*: milliseconds since midnight
inline constexpr uint16_t kPdProcWrite = 6;       // PdWriteRequest
inline constexpr uint16_t kPdProcQueryInformation = 7;  // DriverInfoRequest
inline constexpr uint16_t kPdProcSetInformation = 8;    // DriverInfoRequest
inline constexpr uint16_t kPdProcCount = 9;
// A protocol driver writes this many procedures into the stack's link when it stacks onto it.
using PdProcTable = ModuleProc[kPdProcCount];
using TdProcTable = ModuleProc[kPdProcCount];

// ---------------------------------------------------------------------------------------------
// Reserve words: at open each driver reports its header, trailer and per-buffer reserves and the
// flag bits kStackOneMoreBuffer and kStackDoubles in its PdOpenParams (engine/sesscore.h); the
// engine sums the reserves over the stack and ORs the flags. One extra buffer for the whole
// stack is enough although several drivers declare one: a driver holds its extra buffer only
// while it turns one source buffer into buffers of its own, and gives the source back before it
// passes its own buffers down, so the extras of several drivers never add up.

// ---------------------------------------------------------------------------------------------
// The output buffer. Every byte sent down the stack travels in one; the WinStation driver owns
// the pool, and a lower driver never frees a buffer: it hands it back through the binding.
inline constexpr uint16_t kOutBufUnsequenced = 0x0001;  // the reliable driver gives it back at once
inline constexpr uint16_t kOutBufPassThrough = 0x0002;  // sent unchanged by every driver below
inline constexpr uint16_t kOutBufCompressible = 0x0004;  // the compression driver may compress it

struct OutBuf {
  OutBuf* next;              // free list or a driver's queue
  uint8_t* per_buffer;       // zeroed room of the stack's per-buffer reserve; null when that is 0
  uint8_t* memory;           // the buffer's storage of OutBufLength bytes
  uint8_t* data;             // first byte of the current contents
  uint16_t capacity;         // bytes that may be written from data on
  uint16_t length;           // bytes filled
  uint8_t* saved_data;       // transport: the first data pointer while the buffer is partly written
  uint16_t saved_length;     // transport
  uint32_t send_time;        // ms since midnight the reliable driver sent it; inherited
  uint16_t flags;            // kOutBufUnsequenced, kOutBufPassThrough, kOutBufCompressible
  uint8_t sequence;          // set by the reliable driver; inherited
  uint8_t sub_buffer_count;  // inherited by a derived buffer, then incremented here
};

// Positions a buffer the WinStation driver takes from its pool: data = memory + header,
// capacity = out_buf_length - header - trailer, length 0, compressible set, unsequenced and
// pass-through clear, the transport's saved fields, sequence and sub-buffer count zero, next
// null. ERR_INVALID_BUFFER_SIZE (buffer unchanged) when the reserves leave no room.
Status OutBufTake(OutBuf* buffer, uint16_t out_buf_length, uint16_t header_reserve,
                  uint16_t trailer_reserve);

// A driver derives `derived` from `source` (its bytes travel on in the derived buffer): the send
// time, sequence number, sub-buffer count and flag bits 0 to 2 are copied, then the source's
// sub-buffer count is incremented.
void OutBufDerive(OutBuf* derived, OutBuf* source);

// ---------------------------------------------------------------------------------------------
// The upper binding: what the layer above gives with PDINFO_BIND. Each callback is called with
// the owner first. The all-zero record (owner null) unbinds.
struct PdUpperBinding {
  void* owner;
  // An empty buffer positioned for the caller's payload; ERR_NO_OUTPUT_BUFFER when none is free.
  Status (*PdOutBufAlloc)(void* owner, OutBuf** out);
  // A buffer that was not sent (driver closed, empty buffer, failed write, flush) or whose bytes
  // a driver copied into buffers of its own.
  Status (*PdOutBufError)(void* owner, OutBuf* buffer);
  // A buffer that has been completely sent.
  Status (*PdOutBufDone)(void* owner, OutBuf* buffer);
  // Received bytes; the status is returned to the caller.
  Status (*PdReceiveData)(void* owner, const uint8_t* data, uint16_t length);
  // An event from below: code kPdNotifyProtocolUp with the other arguments zero.
  Status (*PdUpperNotify)(void* owner, uint16_t code, void* pointer, uint16_t word);
  // A question to the layer above: class kPdQueryProtocolVersion, one byte.
  Status (*PdUpperQuery)(void* owner, uint16_t info_class, void* buffer, uint16_t size);
};
inline constexpr uint16_t kPdNotifyProtocolUp = 0;      // the line is up for the protocol
inline constexpr uint16_t kPdQueryProtocolVersion = 0;  // the server's protocol version byte
// The size a bind request carries: the record's designed size, which every driver checks.
inline constexpr uint16_t kPdUpperBindingSize = 28;

// A protocol driver's own PdOutBufAlloc: asks the layer above through `upper`, then moves the
// data pointer back by the driver's own header reserve and adds its header and trailer reserves
// to the capacity, so the buffer arrives positioned for the driver's payload. The error of the
// layer above is returned unchanged (ERR_NO_OUTPUT_BUFFER when none is free); a buffer with too
// little room before its data goes back through PdOutBufError and gives
// ERR_INVALID_BUFFER_SIZE. ERR_NULL_POINTER when nothing is bound.
Status PdAllocOutBuf(const PdUpperBinding* upper, uint16_t own_header, uint16_t own_trailer,
                     OutBuf** out);

// ---------------------------------------------------------------------------------------------
// Requests: DriverInfoRequest (the argument of every query and set procedure) and
// DriverModuleInfoRequest (procedure 4) are the engine's, in engine/drvinfo.h.

// The argument of procedure 6. A null buffer only pushes pending output.
struct PdWriteRequest {
  OutBuf* buffer;
};

// The bind request of `binding` (PDINFO_BIND with the designed size).
DriverInfoRequest PdBindRequest(PdUpperBinding* binding);
// The binding a PDINFO_BIND request carries: ERR_INVALID_BUFFER_SIZE when its size is not 28,
// ERR_NULL_POINTER when it holds no record.
Status PdBindingOf(const DriverInfoRequest* request, PdUpperBinding** binding);
// True for the all-zero record that unbinds.
inline bool PdBindingIsUnbind(const PdUpperBinding& binding) {
  return binding.owner == nullptr;
}

// ---------------------------------------------------------------------------------------------
// Information classes of the stack (query = procedure 7, set = procedure 8).
inline constexpr uint16_t PDINFO_LAST_ERROR = 1;            // query: DriverLastError
inline constexpr uint16_t PDINFO_BIND = 2;                  // set: PdUpperBinding (size 28)
inline constexpr uint16_t PDINFO_CONNECT = 3;               // set
inline constexpr uint16_t PDINFO_DISCONNECT = 4;            // set
inline constexpr uint16_t PDINFO_FLUSH_OUTPUT = 5;          // set
inline constexpr uint16_t PDINFO_OUTPUT_OFF = 6;            // set; passed down, acted on by none
inline constexpr uint16_t PDINFO_OUTPUT_ON = 7;             // set; passed down, acted on by none
inline constexpr uint16_t kPdInfoUnnamed9 = 9;              // set; passed down unchanged
inline constexpr uint16_t kPdInfoUnnamed10 = 10;            // set; passed down unchanged
inline constexpr uint16_t PDINFO_ANSWER_MODE = 11;          // set
inline constexpr uint16_t PDINFO_RECEIVE_HOOK_SET = 12;     // set: the buffer pointer is a hook
inline constexpr uint16_t PDINFO_RECEIVE_HOOK_CLEAR = 13;   // set
inline constexpr uint16_t PDINFO_TRANSMIT_HOOK_SET = 14;    // set: the buffer pointer is a hook
inline constexpr uint16_t PDINFO_TRANSMIT_HOOK_CLEAR = 15;  // set
inline constexpr uint16_t PDINFO_DIAL_TIME_LEFT = 16;       // query: a 16-bit word
inline constexpr uint16_t PDINFO_BUFFER_PARAMS = 17;        // query: PdBufferParams
inline constexpr uint16_t PDINFO_SERVER_PD_DATA = 18;       // set: byte 8 is the PD type
inline constexpr uint16_t PDINFO_PROTOCOL_RESET = 19;       // set
inline constexpr uint16_t PDINFO_PROTOCOL_START = 20;       // set
inline constexpr uint16_t PDINFO_SEND_WINDOW = 21;          // query: status only
inline constexpr uint16_t PDINFO_INIT_COMPLETE = 22;        // set
inline constexpr uint16_t PDINFO_RELIABLE_STATS = 23;       // query: PdReliableStats
inline constexpr uint16_t PDINFO_STATISTICS = 24;           // query: PdStatistics
inline constexpr uint16_t PDINFO_REDUCER_ACTIVE = 26;       // set

// Byte of PDINFO_SERVER_PD_DATA's data that names the protocol driver type it is meant for.
inline constexpr uint16_t kPdServerDataTypeOffset = 8;

// The receive and transmit hooks (PDINFO_*_HOOK_SET): the request's buffer pointer is the
// routine, called with every block received or written.
using PdDataHook = void (*)(const uint8_t* data, uint16_t length);
DriverInfoRequest PdHookRequest(uint16_t info_class, PdDataHook hook);
PdDataHook PdHookOf(const DriverInfoRequest& request);

// ---------------------------------------------------------------------------------------------
// Records copied into the caller's buffer.

// PDINFO_LAST_ERROR: the engine's DriverLastError (engine/drvinfo.h) as the caller's buffer
// holds it: driver name (10 bytes), code (16), text (256 bytes).
inline constexpr uint16_t kDriverLastErrorSize = 268;
void DriverLastErrorEncode(const DriverLastError& record, uint8_t out[kDriverLastErrorSize]);
void DriverLastErrorDecode(const uint8_t in[kDriverLastErrorSize], DriverLastError* record);

// PDINFO_BUFFER_PARAMS: OutBufLength, OutBufCountHost, OutBufCountClient (16 each).
inline constexpr uint16_t kPdBufferParamsSize = 6;
struct PdBufferParams {
  uint16_t out_buf_length;
  uint16_t out_buf_count_host;
  uint16_t out_buf_count_client;
};
void PdBufferParamsEncode(const PdBufferParams& params, uint8_t out[kPdBufferParamsSize]);
void PdBufferParamsDecode(const uint8_t in[kPdBufferParamsSize], PdBufferParams* params);

// PDINFO_STATISTICS (28 bytes): +0 a 32-bit word the transport leaves as the caller had it, then
// bytes received, bytes sent, reads, writes, read errors, write errors (32 each).
inline constexpr uint16_t kPdStatisticsSize = 28;
struct PdStatistics {
  uint32_t bytes_received;
  uint32_t bytes_sent;
  uint32_t reads;
  uint32_t writes;
  uint32_t read_errors;
  uint32_t write_errors;
};
// Writes +4 to +27; the first four bytes are left as they are.
void PdStatisticsEncode(const PdStatistics& statistics, uint8_t out[kPdStatisticsSize]);
void PdStatisticsDecode(const uint8_t in[kPdStatisticsSize], PdStatistics* statistics);

// PDINFO_RELIABLE_STATS (12 bytes): MaxRetryTime, the back-off time spent, the time since a
// receive gap was seen (32 each).
inline constexpr uint16_t kPdReliableStatsSize = 12;
struct PdReliableStats {
  uint32_t max_retry_time;
  uint32_t backoff_spent;
  uint32_t gap_time;
};
void PdReliableStatsEncode(const PdReliableStats& stats, uint8_t out[kPdReliableStatsSize]);
void PdReliableStatsDecode(const uint8_t in[kPdReliableStatsSize], PdReliableStats* stats);

// PDINFO_DIAL_TIME_LEFT: one 16-bit word, the seconds left before the dial time-out.
inline constexpr uint16_t kPdDialTimeLeftSize = 2;

// ---------------------------------------------------------------------------------------------
// Room for a write: whether `bytes` can be written now through a stack whose buffers hold
// `capacity` payload bytes each, with `free_buffers` buffers free in the pool. `send_window` is
// the stack's answer to PDINFO_SEND_WINDOW, returned at once when it is not 0. The byte count is
// doubled when the stack may double a write, the buffers needed are rounded up, and one more is
// counted when the stack may need an extra buffer. 0 or ERR_NO_OUTPUT_BUFFER (also for a
// capacity of 0). `stack_flags` holds kStackOneMoreBuffer and kStackDoubles.
Status StackWriteRoom(Status send_window, uint32_t bytes, uint16_t capacity, uint16_t stack_flags,
                      uint16_t free_buffers);
// The buffers a write of `bytes` takes by the same count (0xFFFFFFFF for a capacity of 0).
uint32_t StackBuffersNeeded(uint32_t bytes, uint16_t capacity, uint16_t stack_flags);
