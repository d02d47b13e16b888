// The socket layer over the Microsoft TCP/IP stack for DOS: BSD-style calls (a result of -1 and
// an error number in the layer's `error`) built on the stack's request records (machine/mstcp.h
// gives the layout and the stack's numbers). The transport TRMSTCP, the name resolver and the
// name enumerator of this stack each link it; its state lives in the module's data.
//
// Binding to the stack, on the first request (and again after MsReleaseDevice): open the device
// TCPDRV$ for reading (error 123 when it cannot be opened), ask it for the entry with an IOCTL
// read (function 2, key "SO"), check the stack (function 3), then ask the stack for its
// configuration directory (request 18). The device handle stays open while the layer is bound;
// MsReleaseDevice closes that handle, the one this layer opened, and no other.
//
// The request record, the result and error words and the socket addresses the stack is given
// lie in one block of the heap that the layer takes when it binds. Data buffers given to the
// calls must lie in the machine's address space (error 131 otherwise).
#pragma once

#include <cstdint>

#include "machine/arena.h"
#include "net/tcpsock.h"

inline constexpr uint16_t kMsScratchSize = 512;
inline constexpr uint16_t kMsDirectorySize = 128;
inline constexpr uint16_t kMsMaxAddresses = 10;
inline constexpr uint16_t kMsHostsLineLimit = 128;
inline constexpr uint16_t kMsMaxNameLength = 255;  // host-lookup names, without the terminator

struct MsSockets : TcpSocketLayer {
  bool bound;
  bool handle_open;
  uint16_t handle;  // the TCPDRV$ handle this layer opened
  machine::FarPtr entry;
  uint8_t* scratch;                  // kMsScratchSize bytes of the heap, or null
  char directory[kMsDirectorySize];  // the stack's configuration directory ("" when none)
  // The answer of MsGetHostByName.
  HostsScanner scan;
  TcpHostEnt host;
  char name[kHostsNameSize];
  char* alias_list[kHostsMaxAliases + 1];
  char* address_list[kMsMaxAddresses + 1];
  uint32_t addresses[kMsMaxAddresses];
};

// The layer's calls (net/tcpsock.h): shutdown releases the device and gives the heap block back;
// an option value is at most 8 bytes. The host lookup takes a dotted address as it is; otherwise
// the stack's own lookup (up to 10 addresses), and when the stack cannot answer, the HOSTS file
// of its configuration directory ("c:/etc" when it names none). Null when nothing names the host.
extern const TcpSocketOps kMsSocketOps;

// Closes the TCPDRV$ handle this layer opened (if it is open); the next request binds again.
void MsReleaseDevice(MsSockets* s);
// Command 1 with value 1 turns non-blocking mode on.
int MsIoctl(MsSockets* s, int socket, uint16_t command, uint16_t* value);
