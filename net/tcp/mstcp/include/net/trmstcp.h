// TRMSTCP, the transport for a connection over the Microsoft TCP/IP stack for DOS: the TCP/IP
// transport (net/tcptransport.h) on the Microsoft TCP/IP socket layer, with its settings in
// [TCP/IP - Microsoft]. The stack is first asked for at connect.
//
// Failures of the stack are latched and reach the caller as ERR_PD_ERROR with the stack's text.
// A connection the server closes is reported as "The host dropped the network connection"
// (114), one it resets as "The host reset the connection" (116); neither is retried. The linger
// option is off. The disconnect closes the socket and the TCPDRV$ handle this module opened, no
// other.
//
// The browser carrier of this stack (the datagram side that the name resolver and the name
// enumerator use) is built on the same socket layer by those modules.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/mstcpsock.h"
#include "net/tcptransport.h"

inline constexpr char kTrMsTcpSection[] = "TCP/IP - Microsoft";
// The stack's numbers this transport latches when the server closes or resets the connection.
inline constexpr uint16_t kTrMsTcpClosed = 114;
inline constexpr uint16_t kTrMsTcpReset = 116;
// Send flags of the transport's writes.
inline constexpr uint16_t kTrMsTcpSendFlags = 4;

// The module's data: the shared transport, then the socket layer.
struct TrMsTcp {
  TcpTransport tcp;
  MsSockets sockets;
};

// The module's facts (message table, error name "TCP/IP") and its descriptor for the module file
// TRMSTCP.DDL.
extern const TdModuleFacts kTrMsTcpFacts;
const machine::ModuleDescriptor* TrMsTcpModule();
