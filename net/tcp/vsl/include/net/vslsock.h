// The interface to the Virtual Socket Library (VSL.COM, machine/vsl.h gives its calls) and the
// socket layer built on it.
//
// Attaching finds VSL once for the life of the layer: the vector of int 2Fh must be set (its
// segment, as int 21h AH=35h answers it, not 0); the multiplex numbers C0h to FEh are asked in
// turn (AL = 0) and the first that answers AL = 60h to 66h names VSL's interrupt, whose vector
// must be set and which must answer the identification (AH = FFh) with AH = 88h; then VSL names
// its request buffer (AH = FEh: DX:BX and the size in AX), which must lie in the machine's
// address space. A search that fails stores nothing, so the next one searches again.
//
// Every request writes its arguments into VSL's request buffer from byte 4, raises VSL's
// interrupt with AH = the request code and reads the u16 result at byte 0 (FFFFh: failure, with
// the error number at byte 2). A request VSL refuses (AH = 80h, DL = FFh) gets result FFFFh and
// error 255 written into the buffer by the layer. Arguments that do not fit the buffer fail the
// call (55) without a request; receive and send lengths are cut to the buffer's size less 11, and
// a count VSL answers beyond what was asked is refused (255) and never used.
//
// Sockets are the slots of a 256-entry table, each with VSL's handle; the socket numbers handed
// out are the slot indexes. A number outside the table or naming a free slot fails with 38. A new
// socket takes the lowest free slot, and when none is free the call fails (55) before VSL is
// asked. A close frees the slot whatever VSL answers.
//
// The host-name lookup (54) leaves a host entry in the buffer whose far pointers are taken as
// offsets in the buffer's segment: each target is checked to lie inside the buffer (a name or
// alias ending there) before it is read, and an entry that points elsewhere is no answer. The
// layer keeps the name and up to 4 aliases (each cut to 64 characters) and up to 5 addresses.
#pragma once

#include <cstdint>

#include "net/tcpsock.h"

// The error numbers the layer acts on or gives itself.
inline constexpr int kVslErrBadSetOption = 14;  // a set-option value too long for the buffer
inline constexpr int kVslErrWouldBlock = 35;
inline constexpr int kVslErrNotSocket = 38;
inline constexpr int kVslErrMessageSize = 40;
inline constexpr int kVslErrNotSupported = 45;
inline constexpr int kVslErrConnectionReset = 54;
inline constexpr int kVslErrNoBuffers = 55;
inline constexpr int kVslErrUnknown = 255;
// The connect's own codes: VSL not found, the host not found.
inline constexpr int kVslNotLoaded = 0xFFFF;
inline constexpr int kVslHostNotFound = 0xFFFE;

inline constexpr int kVslSockets = 256;
inline constexpr uint16_t kVslNameSize = 65;  // a kept name with its terminator
inline constexpr int kVslMaxAliases = 4;
inline constexpr int kVslMaxAddresses = 5;

// What attaching found: VSL's interrupt (0 while none was found) and its request buffer.
struct VslAttachment {
  uint8_t interrupt;
  uint16_t buffer_segment;
  uint16_t buffer_offset;
  uint16_t buffer_size;
};

struct VslSlot {
  uint16_t handle;
  const VslAttachment* attachment;  // null: the slot is free
};

struct VslSockets : TcpSocketLayer {
  VslAttachment attachment;
  VslSlot slots[kVslSockets];
  // The answer of the last lookup.
  TcpHostEnt host;
  char name[kVslNameSize];
  char aliases[kVslMaxAliases][kVslNameSize];
  char* alias_list[kVslMaxAliases + 1];
  uint32_t addresses[kVslMaxAddresses];
  char* address_list[kVslMaxAddresses + 1];
};

// Finds VSL (once): false when it is not there.
bool VslAttach(VslSockets* s);

int VslSocket(VslSockets* s, int family, int type, int protocol);
int VslConnect(VslSockets* s, int socket, const TcpSockAddrIn* address, int length);
int VslModeControl(VslSockets* s, int socket, uint16_t command, uint16_t value);
int VslSetOption(VslSockets* s, int socket, uint16_t level, uint16_t option, const void* value,
                 int length);
int VslReceive(VslSockets* s, int socket, void* buffer, uint16_t length, uint16_t flags);
int VslSend(VslSockets* s, int socket, const void* buffer, uint16_t length, uint16_t flags);
int VslClose(VslSockets* s, int socket);
// Into `name` (`*length` bytes of room, at most 16 are written); `*length` becomes the count.
int VslLocalName(VslSockets* s, int socket, TcpSockAddrIn* name, int* length);
// Null when VSL has no answer (or the name does not fit the buffer: error 40).
const TcpHostEnt* VslHostLookup(VslSockets* s, const char* name);

// The dotted address of `text` in network order, or kTcpNoAddress: two to four decimal parts
// separated by dots, each wrapping at 32 bits and masked to the bits left for it (8 for the last
// of four); "10.1" is 10.0.0.1 and "1.2.3.300" is 1.2.3.44.
uint32_t VslInetAddr(const char* text);

// The layer's calls (net/tcpsock.h). VSL has no datagram calls here: bind, the datagram calls
// and the datagram options fail with 45. Init asks nothing of VSL; shutdown keeps the
// attachment.
extern const TcpSocketOps kVslSocketOps;
