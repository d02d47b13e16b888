// The browser carrier's UDP over a DOS TCP/IP stack's socket layer (net/tcpsock.h), and the name
// resolver module built on it. The carrier opens a datagram socket bound to port 0, with
// broadcasts allowed and non-blocking mode on, and looks host names up through the layer. The
// layer is set up at every open and shut down at close, so nothing it takes from the heap (or,
// for the Microsoft stack, the TCPDRV$ handle) outlives one use of the carrier. The record must
// lie in the arena (a module's data area does): datagrams pass through its buffer, which the
// stack is handed a far pointer to.
#pragma once

#include <cstdint>

#include "net/enumerator.h"
#include "net/nrframe.h"
#include "net/tcpsock.h"
#include "net/udpcarrier.h"

struct TcpUdp {
  // Where the owner keeps the C library it was opened with; read at every open.
  const VntClib* const* clib;
  const TcpSocketOps* ops;
  TcpSocketLayer* sockets;  // the stack's layer, in the owner's data
  uint8_t data[kBrowserMaxDatagram];
  int socket;
  bool has_socket;
  uint16_t local_port;  // host byte order
};
extern const BrowserUdpOps kTcpUdpOps;

// A TCP/IP name resolver: the framework's instance, the carrier and its UDP. The module keeps its
// stack's socket layer in its own data, after this record.
struct TcpResolver {
  NrInstance nr;
  UdpCarrier udp;
  TcpUdp stack;
};

// The load of a resolver module whose data (`data_size` bytes, in the image's data area) holds
// `resolver` and the socket layer `sockets`.
uint16_t TcpResolverLoad(TcpResolver* resolver, const NrMessageRow* messages,
                         const TcpSocketOps* ops, TcpSocketLayer* sockets, void* link,
                         uint32_t data_size);

// A TCP/IP name enumerator: the framework's instance, the carrier and its UDP, as for a resolver.
struct TcpEnumerator {
  NeInstance ne;
  UdpCarrier udp;
  TcpUdp stack;
};

uint16_t TcpEnumeratorLoad(TcpEnumerator* enumerator, const TcpSocketOps* ops,
                           TcpSocketLayer* sockets, void* link, uint32_t data_size);
