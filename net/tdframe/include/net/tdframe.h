// The transport-driver framework: the nine procedures every transport module offers the layer
// above (the stack driver interface of pd/stack.h), its per-connection context, its settings,
// the output queue, statistics, the first device error and the name-resolver call at connect.
// Everything that depends on the device is delegated to the ten device hooks that each
// transport module supplies in its TdModuleFacts.
//
// A transport module's data is a TdModule (the context first: its address is the instance the
// ModuleLink carries), followed by whatever the module's device code keeps. The module's load
// routine fills `facts` and calls TdLoad.
//
// The name resolver ([Transport] NameResolver) is a bare file name in the module directory,
// loaded for one lookup only; a value with a path separator or a drive is refused (the connect
// then fails as a load of a missing module would, with ERR_DDL_NOT_FOUND).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "net/resolver.h"
#include "pd/stack.h"

struct VntClib;
struct VntLog;
struct VntMemIni;
struct TdContext;

// The device hooks (called only by the framework, in this order of the lifecycle).
struct TdDeviceHooks {
  // Writes the transport type and the reserve words of `params`, reads its settings, allocates
  // its buffers and device data. 0 or an error (ERR_NO_MEMORY).
  Status (*TdDeviceOpen)(TdContext* context, PdOpenParams* params);
  // Frees what the open hook allocated; its result is TdClose's.
  Status (*TdDeviceClose)(TdContext* context, void* argument);
  // Fills the version bytes (4, 5) and the device's part (from byte 38) of the 60-byte record.
  Status (*TdDeviceInfo)(TdContext* context, uint8_t* record);
  // Opens the line or connection (network transports resolve the server first).
  Status (*TdDeviceConnect)(TdContext* context);
  // Closes it; the result is ignored.
  Status (*TdDeviceDisconnect)(TdContext* context);
  // Reads at most OutBufLength bytes and passes them up: 0 (or the upper layer's result) when
  // data was delivered, ENG_EVENT_IDLE when nothing came, an error otherwise.
  Status (*TdDeviceRead)(TdContext* context);
  // Starts sending the buffer's current data; `count` gets the bytes the device took.
  Status (*TdDeviceWrite)(TdContext* context, OutBuf* buffer, uint16_t* count);
  // ERR_IO_PENDING while the device still holds the buffer.
  Status (*TdDeviceWriteDone)(TdContext* context, OutBuf* buffer);
  // Cancels what the device still does with a buffer that is being dropped.
  Status (*TdDeviceBufferFreed)(TdContext* context, OutBuf* buffer);
  // Every set class goes here after the framework's own handling; its result is returned.
  Status (*TdDeviceSetInformation)(TdContext* context, DriverInfoRequest* request);
};

// A row of a module's message table; a row with code 0 ends the table, the row with code
// kTdFallbackCode holds the fallback text.
struct TdMessageRow {
  uint16_t code;
  const char* text;
};
inline constexpr uint16_t kTdFallbackCode = 0xFFFF;

// Which device error codes TdLatchError keeps: every code (the serial, SPX and socket-library
// transports), or only 1 to 255, passing 256 and above through (the others, TCP/IP among them).
enum class TdLatchPolicy : uint8_t { kEveryCode, kByteCodes };

inline constexpr uint16_t kTdErrorNameSize = 10;  // up to 9 characters and the terminator

// How long the start of a session may take: from the connection (or, where a person may first
// talk to a terminal prompt, from the server's detect string) to the end of the start-up
// handshake (PDINFO_INIT_COMPLETE). A server that accepts and then says nothing, or stops after
// its detect string, ends the connect with the module's time-out error when it has passed.
inline constexpr uint32_t kTdStartTimeoutMs = 60000;

// Whether the TTY phase before the detect string has that bound too, and what it measures.
enum class TdTtyPhase : uint8_t {
  kBounded,  // network transports: the server speaks first and at once; the whole start
  // Serial lines: a person may be logging on to a terminal server; after the detect string the
  // bound counts again from each read of the server's bytes, as a slow, faulty line may make
  // the start long while the server still answers.
  kWaits,
};

// What a device read does with received bytes while no layer above is bound.
enum class TdUnboundReceive : uint8_t {
  kDropped,  // dropped unlogged, and the receive hook does not see them (network transports)
  kShown,    // logged and shown to the receive hook all the same (the serial transports)
};

struct TdModuleFacts {
  const char* error_name;        // the name of the module's DriverLastError
  const TdMessageRow* messages;  // ends with a code-0 row
  TdLatchPolicy latch;
  const TdDeviceHooks* hooks;
  uint16_t timeout_code;  // the device error latched when the start takes too long
  TdTtyPhase tty_phase;
  TdUnboundReceive unbound_receive = TdUnboundReceive::kDropped;
  // The fallback text, for a module whose table gives kTdFallbackCode a message of its own
  // (null: the text of the kTdFallbackCode row).
  const char* fallback_text = nullptr;
};

// Context flags.
inline constexpr uint8_t kTdOutputOpen = 0x01;
inline constexpr uint8_t kTdConnectedReported = 0x02;
inline constexpr uint8_t kTdTtyConnectedReported = 0x04;
inline constexpr uint8_t kTdDataArriving = 0x08;
inline constexpr uint8_t kTdWriteStarted = 0x10;
inline constexpr uint8_t kTdBufferFinished = 0x20;
inline constexpr uint8_t kTdUseAlternateAddress = 0x40;

// The per-connection context, zero-filled by TdOpen.
struct TdContext {
  uint16_t transport_type;  // written by the device open hook
  uint16_t header_reserve;
  uint16_t trailer_reserve;
  uint16_t out_buf_length;        // [Transport] OutBufLength, 512
  uint16_t out_buf_count_host;    // [Transport] OutBufCountHost, 6
  uint16_t out_buf_count_client;  // [Transport] OutBufCountClient, 6
  // The binding of the layer above (PDINFO_BIND): the owner and the first four callbacks.
  void* owner;
  Status (*PdOutBufAlloc)(void* owner, OutBuf** out);
  Status (*PdOutBufError)(void* owner, OutBuf* buffer);
  Status (*PdOutBufDone)(void* owner, OutBuf* buffer);
  Status (*PdReceiveData)(void* owner, const uint8_t* data, uint16_t length);
  PdDataHook receive_hook;
  PdDataHook transmit_hook;
  OutBuf* queue_head;
  OutBuf* queue_tail;
  OutBuf* in_flight;  // wholly passed to the device, waiting for its write-done answer
  uint16_t error_code;
  char* kept_error_text;  // heap copy of a name resolver's error text, or null
  char kept_error_name[kTdErrorNameSize];
  uint8_t flags;
  char* resolver_path;    // heap: module directory and [Transport] NameResolver, or null
  bool resolver_refused;  // NameResolver was not a bare file name
  char tcp_browser_address[kBrowserAddressTextSize];
  char ipx_browser_address[kBrowserAddressTextSize];
  char netbios_browser_address[kBrowserAddressTextSize];
  uint16_t browser_retry;    // [Transport] BrowserRetry, 3
  uint16_t browser_timeout;  // [Transport] BrowserTimeout, 1000
  void* device;              // the device code's own record
  uint32_t bytes_received;
  uint32_t bytes_sent;
  uint32_t reads;
  uint32_t writes;
  uint32_t read_errors;
  uint32_t write_errors;
  char* tcp_list;  // BrowserAddressList (kBrowserAddressListSize bytes), or null
  char* ipx_list;
  char* netbios_list;
  // The start-up bound (kTdStartTimeoutMs): armed (its time is taken at the next poll), running
  // since start_since, or neither.
  bool start_armed;
  bool start_running;
  uint32_t start_since;
};

// A transport module's data: the context (the ModuleLink's instance), the module's facts and the
// four library tables of its open record.
struct TdModule {
  TdContext context;
  const TdModuleFacts* facts;
  const VntModule* module;
  const VntClib* clib;
  const VntLog* log;
  const VntMemIni* memini;
};
static_assert(offsetof(TdModule, context) == 0);

// The module of a context (its context is its first member).
inline TdModule* TdModuleOf(TdContext* context) {
  return reinterpret_cast<TdModule*>(context);
}

// The procedure table every transport module puts into its ModuleLink (TdProcTable slot order:
// TdLoad, TdUnload, TdOpen, TdClose, TdModuleInfo, TdPoll, TdWrite, TdQueryInformation,
// TdSetInformation), each called with the TdModule first.
extern const ModuleProc kTdProcTable[kPdProcCount];

// Procedure 0, called by the module's load routine: ERR_INVALID_DDL_LOAD when the link already
// holds an instance; otherwise the procedure count 9, the table and the module into the link.
Status TdLoad(void* module, void* link);

// Framework routines for the device code.
// Keeps `code` as the context's error code when none is kept yet (by the module's latch
// policy) and returns ERR_PD_ERROR; 0 gives 0; a code the policy passes through is returned as
// it is.
Status TdLatchError(TdContext* context, Status code);
// The text of `code` in `table`, cut to size - 1 characters and terminated; an empty buffer
// when no row has the code. Returns the length copied.
uint16_t FrameMessageText(const TdMessageRow* table, uint16_t code, char* buffer, uint16_t size);
// Resolves the record's name through the configured name resolver (loaded for this call only):
// 0 with the address in the record, ERR_NAME_NOT_RESOLVED (no resolver, or the resolver's "not
// found"), ERR_PD_ERROR with the resolver's text kept for the last-error answer, or a load or
// open error.
Status TdResolveServerName(TdContext* context, NrNameRecord* record);

// Splits an address "host[:port]" at the last ':' into the upper-cased host name (at most
// kNrNameSize - 1 characters, terminated) and the port (0 when none, or not a number of 1 to
// 65535).
void TdSplitAddress(const char* text, char* name, uint16_t* port);

// For device open hooks of the TCP/IP transports: reads `section` Address (a host name or
// host:port, split by TdSplitAddress into the record's name) and [Farscope] ClientName into the
// record; when Address names no port, the port is `section` ZRAPortNumber (`default_port` when
// it is missing). `server_port` gets the port unless it is 0.
void TdReadServerAddress(TdModule* module, const char* section, uint16_t default_port,
                         NrNameRecord* record, uint16_t* server_port);

// The class mask of the transmit and receive lines.
inline constexpr uint32_t kTdLogClass = 0x80000000;
// For device read hooks: logs "RECEIVE: %u bytes" and a hex dump of the bytes under the
// LogReceive event bit (when a log is present).
void TdLogReceive(TdContext* context, const uint8_t* data, uint16_t length);
// For device read hooks: passes received bytes up: logs them (TdLogReceive), shows them to the
// receive hook and returns the bound layer's PdReceiveData result. Without a bound layer the
// result is 0, and the bytes are logged and shown to the hook only when the module's facts say
// kShown.
Status TdPassReceived(TdContext* context, const uint8_t* data, uint16_t length);
