// The NetWare requester interface the IPX modules use to look a name up in the file server's
// bindery: the VLM requester (int 2Fh AX=7A20h, then far calls to its entry with the function,
// the destination and the caller pushed) or the NETX shell (int 21h), whichever answers (VLM
// when it is usable), the connections they hold, and the Read Property Value request on one of
// them. The record must lie in the machine's memory (a module's data area does): the requester
// reads the request and writes the reply there.
#pragma once

#include <cstdint>

#include "engine/vntclib.h"
#include "machine/arena.h"
#include "machine/ncpwire.h"
#include "machine/netware.h"
#include "machine/regs.h"

// Results: 0, a requester's own code (machine/netware.h), or one of these.
inline constexpr uint16_t kNwErrMoreConnections = 0x880D;
inline constexpr uint16_t kNwErrNoConnection = 0x880F;
inline constexpr uint16_t kNwErrNoPrimary = 0x8831;
inline constexpr uint16_t kNwErrNoRequester = 0x88FF;
// A reply that did not fill the reply fragments.
inline constexpr uint16_t kNwErrShortReply = 0x89FE;

inline constexpr int kNwMaxFragments = 4;
inline constexpr uint16_t kNwBufferSize = 256;
inline constexpr int kNwStackWords = 8;

struct NwFragment {
  uint8_t* data;  // in the machine's memory
  uint16_t size;
};

struct NwRequester {
  bool initialised;
  uint16_t init_result;
  bool vlm;  // requests take the VLM path
  machine::FarPtr vlm_entry;
  // The words a VLM call pushes, the fragment lists, the shell's gathered request and reply, the
  // Read Property Value request and reply, and the first-network-drive reply.
  uint16_t stack[kNwStackWords];
  uint8_t request_list[2 + kNwMaxFragments * 6];
  uint8_t reply_list[2 + kNwMaxFragments * 6];
  uint8_t gathered_request[kNwBufferSize];
  uint8_t gathered_reply[kNwBufferSize];
  uint8_t property_request[kNcpMaxPropertyRequest];
  uint8_t property_reply[kNcpPropertyReplySize];
  uint8_t drive_reply[16];
};

// Finds the requester (once per record): 0, or kNwErrNoRequester when neither answers.
uint16_t NwInit(NwRequester* nw);
// The current drive's connection when it is a NetWare drive, else the primary connection, else
// the first of the connection list; kNwErrNoConnection when there is none.
uint16_t NwDefaultConnection(NwRequester* nw, uint16_t* handle);
// The first network drive (1 = A).
uint16_t NwFirstNetworkDrive(NwRequester* nw, uint8_t* drive);
// An NCP request on a connection: the request fragments gathered, the reply scattered into the
// reply fragments; `reply_length` gets the bytes the reply held (as far as the requester says).
uint16_t NwNcpRequest(NwRequester* nw, uint16_t handle, uint8_t function, const NwFragment* request,
                      int request_count, const NwFragment* reply, int reply_count,
                      uint16_t* reply_length);
// Read Property Value: one segment of an object's property; a failure leaves the first four
// bytes of the value zero.
uint16_t NwReadPropertyValue(NwRequester* nw, uint16_t handle, uint16_t object_type,
                             const char* object, uint8_t segment, const char* property,
                             NcpPropertyReply* reply);

// The network and node (10 bytes) the bindery holds for `name` (upper case), an object of the
// browser's type: through the default connection, or, when there is none, after a search on the
// first network drive has the requester attach its server (`clib` may be null: no search).
// False on any failure, and for an address that names no station.
bool NwBinderyLookup(NwRequester* nw, const VntClib* clib, const char* name, uint8_t* network_node);
