// The browser carrier's UDP over LAN WorkPlace, on the stack's socket layer (net/lanwpsock.h):
// a datagram socket bound to port 0 with broadcasts allowed and non-blocking mode on, and host
// names looked up in the HOSTS files the layer finds through TCP_CFG and EXCELAN. The layer is
// set up at every open and shut down at close, so nothing it takes from the heap outlives one
// use of the carrier. The record must lie in the arena (a module's data area does): datagrams
// pass through its buffer, which the stack is handed a far pointer to.
#pragma once

#include <cstdint>

#include "net/lanwpsock.h"
#include "net/udpcarrier.h"

struct LanWpUdp {
  // Where the owner keeps the C library it was opened with; read at every open.
  const VntClib* const* clib;
  LwSockets sockets;
  uint8_t data[kBrowserMaxDatagram];
  int socket;
  bool has_socket;
  uint16_t local_port;  // host byte order
};
extern const BrowserUdpOps kLanWpUdpOps;
