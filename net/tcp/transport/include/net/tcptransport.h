// The TCP/IP transport, one for every DOS stack: one TCP connection to the server's port carrying
// the protocol stream, on the transport-driver framework and a stack's socket layer
// (net/tcpsock.h). A stack's transport module supplies its socket layer's table, its settings
// section, its numbers and message table, and the few steps in which the stacks differ
// (TcpTransportStack); the device hooks are the same for all.
//
// Settings: [<section>] Address (a host name or host:port, split at the last ':'), ZRAPortNumber
// (1494) when Address names no port, [Farscope] ClientName. The server name is resolved through
// the configured name resolver; without one (or when it does not know the name) a dotted address
// is taken as it is written, and any other name fails the connect with ERR_NAME_NOT_RESOLVED. A
// stack that names its servers itself gives its own way instead (TcpTransportStack::locate).
//
// Connect: a stream socket, connect (blocking), the stack's linger option, non-blocking mode on;
// on any failure after the socket exists it is closed again. A stack whose interface connects in
// other steps gives its own sequence instead. Failures of the stack are latched
// and reach the caller as ERR_PD_ERROR with the stack's text. A send that would block, or takes
// only part of a buffer, is not an error: the framework sends the rest on a later poll.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/resolver.h"
#include "net/tcpsock.h"
#include "net/tdframe.h"

inline constexpr uint16_t kTcpTransportType = 2;
inline constexpr uint16_t kTcpDefaultPort = 1494;

// The device record.
struct TcpTransportDevice {
  uint8_t* receive_buffer;  // OutBufLength bytes from the heap
  uint16_t socket;
  uint16_t connected;
  NrNameRecord name;
};

// What makes one stack's transport.
struct TcpTransportStack {
  const TdModuleFacts* facts;  // error name "TCP/IP", the stack's messages, kTcpTransportHooks
  const TcpSocketOps* sockets;
  const char* section;
  // The number latched when the server closes the connection, and the one latched when a failed
  // call leaves none.
  uint16_t closed;
  int network_down;
  uint16_t send_flags;
  // The linger option set on a connected socket.
  uint16_t linger_option;
  uint16_t linger[2];
  // Whether the stack is loaded, asked at open (ERR_TRANSPORT_NOT_AVAILABLE when not); null when
  // the stack is first asked for at connect.
  bool (*present)(TcpSocketLayer* s);
  // After the connection's socket is closed (null: nothing more to give back).
  void (*release)(TcpSocketLayer* s);
  // The stack's part of the module information, from byte 40 on.
  void (*info)(TcpSocketLayer* s, const TcpTransportDevice& device, uint8_t* record);
  // The stack's own connect sequence: the connected socket in non-blocking mode, or
  // kTcpSocketError with the stack's number and nothing left open. Null: the BSD sequence above.
  int (*connect)(TcpSocketLayer* s, const TcpSockAddrIn* peer);
  // The stack's own way to the server's address (network order), asking no name resolver: 0, or
  // kTcpSocketError with the stack's number. Null: the name resolver, then a dotted address.
  int (*locate)(TcpSocketLayer* s, const char* name, uint32_t* address) = nullptr;
};

// The module's data: the framework's module first, then the device record, the server port
// (1494 until the settings name another), the stack and its socket layer (which the module keeps
// in its own data, after this record).
struct TcpTransport {
  TdModule td;
  TcpTransportDevice device;
  uint16_t server_port;
  const TcpTransportStack* stack;
  TcpSocketLayer* sockets;
};

extern const TdDeviceHooks kTcpTransportHooks;

// The load of a stack's transport module whose data (`data_size` bytes, in the image's data
// area) holds `transport` and the socket layer `sockets`.
uint16_t TcpTransportLoad(TcpTransport* transport, const TcpTransportStack* stack,
                          TcpSocketLayer* sockets, void* link, uint32_t data_size);
