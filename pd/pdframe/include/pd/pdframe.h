// The protocol-driver framework: everything a protocol driver (compression, reliable delivery,
// encryption, framing, the dialer) shares. It stacks the driver into the connection's stack link,
// offers the nine procedures of the stack interface (pd/stack.h) to the layer above, inserts the
// driver between the layer above and the driver below when it is bound, positions buffers for the
// driver's own output, holds back the connected event until the driver is ready and keeps the
// protocol phases (pass-through, protocol mode, negotiated, active). A driver supplies its hooks;
// the rest is the framework's.
//
// A protocol driver's data is a PdModule (the context first: its address is the instance the
// ModuleLink carries) followed by whatever the driver keeps. Its load routine constructs that data
// in the image's data area and calls PdLoad (PdLoadModule does both).
//
// Phases: open → bound → connected → pass-through (buffers and received bytes go through
// untouched) → protocol mode (PDINFO_PROTOCOL_START) → server data for the driver's type
// (PDINFO_SERVER_PD_DATA) → active (PDINFO_INIT_COMPLETE) → protocol reset (back to pass-through,
// negotiation cleared) → flush or close → unload (the link of the driver below restored).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "engine/drvinfo.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "pd/stack.h"

struct VntClib;
struct VntLog;
struct VntMemIni;
struct PdContext;

// Protocol-driver types (the module-information record's +36, byte 8 of the server's data).
inline constexpr uint16_t PDTYPE_MODEM = 7;
inline constexpr uint16_t PDTYPE_FRAMING = 9;
inline constexpr uint16_t PDTYPE_RELIABLE = 10;
inline constexpr uint16_t PDTYPE_ENCRYPT = 11;
inline constexpr uint16_t PDTYPE_COMPRESS = 12;

// Context flags.
inline constexpr uint16_t kPdOpen = 0x0001;          // the output side is usable
inline constexpr uint16_t kPdServerData = 0x0002;    // the server sent data for this driver's type
inline constexpr uint16_t kPdActive = 0x0004;        // negotiated and the handshake is over
inline constexpr uint16_t kPdProtocolMode = 0x0008;  // the stack has left the TTY phase
inline constexpr uint16_t kPdConnectedBelow = 0x0010;     // the layer below reported connected
inline constexpr uint16_t kPdReady = 0x0020;              // the driver's own handshake is done
inline constexpr uint16_t kPdConnectedReported = 0x0040;  // connected has gone up

// The hooks, called only by the framework, each with the context first. A null hook does the
// plain thing: the steps return 0, poll and query information are passed down, the receive hook
// passes the bytes up unchanged and the write hook sends the request down unchanged.
struct PdDriverHooks {
  // Sets the PD type, writes the reserve words of `params` (header, trailer, per-buffer, flags),
  // sets the own-data pointer and reads the driver's keys. An error fails the open.
  Status (*PdDriverOpen)(PdContext* context, PdOpenParams* params);
  // Frees the driver's own state.
  Status (*PdDriverClose)(PdContext* context);
  // Fills the module-information record (FramePdModuleInfo writes the common part).
  Status (*PdDriverInfo)(PdContext* context, DriverModuleInfoRequest* request);
  // The connect step, after the layer below connected.
  Status (*PdDriverConnect)(PdContext* context);
  // The disconnect step, before the layer below disconnects; an error stops the disconnect.
  Status (*PdDriverDisconnect)(PdContext* context);
  // The server's data for this driver's type (the whole record, `length` bytes, at least 9).
  Status (*PdDriverServerData)(PdContext* context, const uint8_t* data, uint16_t length);
  // The start-up handshake is over.
  Status (*PdDriverInitComplete)(PdContext* context);
  // Drops the protocol state.
  Status (*PdDriverProtocolReset)(PdContext* context);
  // Timers and pending output; polls the driver below (FramePdCallLower) and returns its status.
  // A 1 (ENG_EVENT_CONNECTED) tells the framework that the layer below connected.
  Status (*PdDriverPoll)(PdContext* context, void* time);
  // Transforms one buffer from above (or, without a buffer, pushes pending output) and sends it
  // down. Called in protocol mode only, never for a pass-through buffer.
  Status (*PdDriverWrite)(PdContext* context, PdWriteRequest* request);
  // Drops the driver's output state (flush and close).
  Status (*PdDriverCloseOutput)(PdContext* context);
  // Answers the driver's own query classes and passes the others down.
  Status (*PdDriverQueryInformation)(PdContext* context, DriverInfoRequest* request);
  // The answer-mode step, after the layer below.
  Status (*PdDriverAnswerMode)(PdContext* context);
  // The WinStation driver compresses its own stream.
  Status (*PdDriverReducerActive)(PdContext* context);
  // Received bytes from the layer below (in every phase: a driver that works only in protocol
  // mode passes them up unchanged before it, FramePdPassUp); its result goes back down.
  Status (*PdDriverReceive)(PdContext* context, const uint8_t* data, uint16_t length);
  // A buffer the layer below has completely sent, in the place of the binding's sent callback
  // (the reliable-delivery driver keeps its frames for retransmission); null passes it up.
  Status (*PdDriverOutBufDone)(PdContext* context, OutBuf* buffer);
};

// The per-connection context, zero-filled by PdOpen.
struct PdContext {
  uint16_t pd_type;          // PDTYPE_*, set by the open hook
  uint16_t header_reserve;   // the driver's own, as reported at open
  uint16_t trailer_reserve;  // the driver's own, as reported at open
  // The buffer parameters of the layer below (PDINFO_BUFFER_PARAMS at open).
  uint16_t out_buf_length;
  uint16_t out_buf_count_host;
  uint16_t out_buf_count_client;
  PdUpperBinding upper;  // the layer above's binding as it was received
  OutBuf* pending;       // the driver's own output buffer, partly filled
  uint16_t flags;        // kPdOpen ... kPdConnectedReported
  Status latched;        // returned by PdPoll and PdWrite once the output side is closed
  void* driver_data;     // the driver's own data, set by its open hook
};

// A protocol driver's data: the context (the ModuleLink's instance), the driver's hooks, the
// saved link of the driver below and the three library tables of its open record.
struct PdModule {
  PdContext context;
  const PdDriverHooks* hooks;
  ModuleLink below;  // the stack's link as it was before this driver was loaded onto it
  const VntClib* clib;
  const VntLog* log;
  const VntMemIni* memini;
};
static_assert(offsetof(PdModule, context) == 0);

inline PdModule* PdModuleOf(PdContext* context) {
  return reinterpret_cast<PdModule*>(context);
}

// The procedure table every protocol driver puts into the stack's link (PdProcTable slot order:
// PdLoad, PdUnload, PdOpen, PdClose, PdModuleInfo, PdPoll, PdWrite, PdQueryInformation,
// PdSetInformation), each called with the PdModule first.
extern const ModuleProc kPdProcTable[kPdProcCount];

// Procedure 0: ERR_INVALID_DDL_LOAD when the link holds no instance (nothing loaded below);
// otherwise the whole link is saved in the module, and the procedure count 9, the table and the
// module go into the link.
Status PdLoad(void* module, void* link);

// A driver's load routine: constructs `Data` (whose first member, `pd`, is its PdModule) in the
// data area of the image at `segment`, gives it `hooks`, stacks it onto `link` and reports the
// resident size.
template <typename Data>
uint16_t PdLoadModule(void* link, uint16_t segment, const PdDriverHooks* hooks) {
  static_assert(offsetof(Data, pd) == 0);
  auto* data = new (ModuleImageData(segment)) Data{};
  data->pd.hooks = hooks;
  const Status status = PdLoad(&data->pd, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(Data));
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Framework routines for the hooks.

// Procedure 5, 6, 7 or 8 of the driver below, with its instance. ERR_BAD_PROC_INDEX for any
// other procedure or when the driver below has none in that slot.
Status FramePdCallLower(PdContext* context, uint16_t procedure, void* argument);
// The set class `info_class` with (buffer, size) to the driver below.
Status FramePdSetLower(PdContext* context, uint16_t info_class, void* buffer, uint16_t size);

// An empty buffer positioned for the driver's own output: the layer above's allocation, its data
// pointer moved back by the driver's header reserve and its capacity grown by the header and
// trailer reserves. With a `source` buffer the new one inherits its send time, sequence number,
// sub-buffer count and flag bits 0 to 2, and the source's sub-buffer count grows by one. The
// allocation error of the layer above is returned (ERR_NO_OUTPUT_BUFFER when none is free).
Status FramePdAllocOutBuf(PdContext* context, OutBuf* source, OutBuf** out);
// Appends `n` bytes to the driver's pending buffer, taking new buffers (derived from `source`,
// which may be null) as they fill; each full buffer is written down at once and the last, partly
// filled one stays pending. When no buffer can be had, a write without a buffer goes down (to
// push what the layers below hold) and its error, or else the allocation error, is returned; the
// bytes not yet copied are not sent. A buffer without room goes back up and gives
// ERR_INVALID_BUFFER_SIZE.
Status FramePdWriteBytes(PdContext* context, OutBuf* source, const uint8_t* data, uint16_t n);
// Writes the pending buffer down (0 when there is none).
Status FramePdFlushOutBuf(PdContext* context);
// Hands a buffer back to the layer above as not sent, or as sent.
Status FramePdOutBufError(PdContext* context, OutBuf* buffer);
Status FramePdOutBufDone(PdContext* context, OutBuf* buffer);
// Passes received bytes to the layer above; its status is returned (0 when nothing is bound).
Status FramePdPassUp(PdContext* context, const uint8_t* data, uint16_t length);
// An event to the layer above, and a question to it (ERR_NULL_POINTER when nothing is bound).
Status FramePdNotifyUpper(PdContext* context, uint16_t code, void* pointer, uint16_t word);
Status FramePdQueryUpper(PdContext* context, uint16_t info_class, void* buffer, uint16_t size);
// Closes the output side: open cleared, latched status 0, PDINFO_FLUSH_OUTPUT down, the close-
// output hook, and the pending buffer back up as not sent.
void FramePdClose(PdContext* context);

// Whether the driver transforms what passes: protocol mode, and for drivers that need the
// server's agreement, active too.
inline bool FramePdInProtocolMode(const PdContext* context) {
  return (context->flags & kPdProtocolMode) != 0;
}
inline bool FramePdIsActive(const PdContext* context) {
  return (context->flags & (kPdProtocolMode | kPdActive)) == (kPdProtocolMode | kPdActive);
}
// Marks the driver's own handshake done: the held-back connected event may go up.
inline void FramePdSetReady(PdContext* context) {
  context->flags |= kPdReady;
}

// The module-information record of a protocol driver: `record_size` bytes (at least 40),
// zero-filled, with the 36-byte head (its length, class MODCLASS_PD, versions 1 and 1, the host-
// side name `host_name` or none when null) and the PD type at +36. A request smaller than the
// record gets the size needed and ERR_BUFFER_TOO_SMALL. The record goes to `record` for the
// driver's own fields behind +40.
inline constexpr uint16_t kPdModuleInfoSize = 40;
Status FramePdModuleInfo(PdContext* context, DriverModuleInfoRequest* request, uint16_t record_size,
                         const char* host_name, uint8_t** record);
