// The browser carrier's UDP over the Microsoft TCP/IP stack, on the stack's socket layer
// (net/mstcpsock.h): a datagram socket bound to port 0, non-blocking, broadcasts allowed, and
// the layer's host lookup (dotted form, the stack's own lookup, then its HOSTS file). The layer
// is set up at every open and shut down at close, which also closes the TCPDRV$ handle the
// layer opened and gives its heap block back. The record must lie in the arena (a module's data
// area does): datagrams pass through its buffer, which the stack is handed a far pointer to.
#pragma once

#include <cstdint>

#include "net/mstcpsock.h"
#include "net/udpcarrier.h"

struct MsTcpUdp {
  // Where the owner keeps the C library it was opened with; read at every open.
  const VntClib* const* clib;
  MsSockets sockets;
  uint8_t data[kBrowserMaxDatagram];
  int socket;
  bool has_socket;
  uint16_t local_port;  // host byte order
};
extern const BrowserUdpOps kMsTcpUdpOps;
