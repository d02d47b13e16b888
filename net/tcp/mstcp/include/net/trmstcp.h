// TRMSTCP, the transport for a connection over the Microsoft TCP/IP stack for DOS: one TCP
// connection to the server's port carrying the protocol stream, on the transport-driver framework
// and the Microsoft TCP/IP socket layer.
//
// Settings: [TCP/IP - Microsoft] Address (a host name or host:port, split at the last ':'),
// ZRAPortNumber (1494) when Address names no port, [Farscope] ClientName. The server name is
// resolved through the configured name resolver; without one (or when it does not know the name)
// a dotted address is taken as it is written, and any other name fails the connect with
// ERR_NAME_NOT_RESOLVED. The stack is first asked for at connect.
//
// Failures of the stack are latched and reach the caller as ERR_PD_ERROR with the stack's text.
// A connection the server closes is reported as "The host dropped the network connection"
// (114), one it resets as "The host reset the connection" (116); neither is retried. The
// disconnect closes the socket and the TCPDRV$ handle this module opened, no other.
//
// The browser carrier of this stack (the datagram side that the name resolver and the name
// enumerator use) is built on the same socket layer by those modules.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/mstcpsock.h"
#include "net/resolver.h"
#include "net/tdframe.h"

inline constexpr uint16_t kTrMsTcpTransportType = 2;
inline constexpr uint16_t kTrMsTcpDefaultPort = 1494;
inline constexpr char kTrMsTcpSection[] = "TCP/IP - Microsoft";
// The stack's numbers this transport latches when the server closes or resets the connection.
inline constexpr uint16_t kTrMsTcpClosed = 114;
inline constexpr uint16_t kTrMsTcpReset = 116;
// Send flags of the transport's writes.
inline constexpr uint16_t kTrMsTcpSendFlags = 4;

struct TrMsTcpDevice {
  uint8_t* receive_buffer;
  uint16_t socket;
  uint16_t connected;
  NrNameRecord name;
};

struct TrMsTcp {
  TdModule td;
  TrMsTcpDevice device;
  MsSockets sockets;
  uint16_t server_port;
};

extern const TdModuleFacts kTrMsTcpFacts;
const machine::ModuleDescriptor* TrMsTcpModule();
