// TRLANWP, the transport for a connection over TCP/IP through Novell LAN WorkPlace: the TCP/IP
// transport (net/tcptransport.h) on the LAN WorkPlace socket layer, with its settings in
// [TCP/IP - Novell Lan WorkPlace]. The stack must be loaded when the transport opens.
//
// Failures of the stack are latched (numbers 1 to 255) and reach the caller as ERR_PD_ERROR
// with the stack's text. A connection the server closes is reported as "Connection closed" (9),
// one it resets as "The host reset the connection" (54). The linger option is on, 15 seconds.
//
// The browser carrier of this stack (the datagram side that the name resolver and the name
// enumerator use) is built on the same socket layer by those modules.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/lanwpsock.h"
#include "net/tcptransport.h"

inline constexpr char kTrLanWpSection[] = "TCP/IP - Novell Lan WorkPlace";
// The stack's number this transport latches when the server closes the connection.
inline constexpr uint16_t kTrLanWpClosed = 9;

// The module's data: the shared transport, then the socket layer.
struct TrLanWp {
  TcpTransport tcp;
  LwSockets sockets;
};

// The module's facts (message table, error name "TCP/IP", the latch of codes 1 to 255) and its
// descriptor for the module file TRLANWP.DDL.
extern const TdModuleFacts kTrLanWpFacts;
const machine::ModuleDescriptor* TrLanWpModule();
