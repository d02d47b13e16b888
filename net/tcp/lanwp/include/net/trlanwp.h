// TRLANWP, the transport for a connection over TCP/IP through Novell LAN WorkPlace: one TCP
// connection to the server's port carrying the protocol stream, on the transport-driver framework
// and the LAN WorkPlace socket layer.
//
// Settings: [TCP/IP - Novell Lan WorkPlace] Address (a host name or host:port, split at the last
// ':'), ZRAPortNumber (1494) when Address names no port, [Farscope] ClientName. The server name
// is resolved through the configured name resolver; without one (or when it does not know the
// name) a dotted address is taken as it is written, and any other name fails the connect with
// ERR_NAME_NOT_RESOLVED.
//
// Failures of the stack are latched (numbers 1 to 255) and reach the caller as ERR_PD_ERROR
// with the stack's text. A connection the server closes is reported as "Connection closed" (9),
// one it resets as "The host reset the connection" (54).
//
// The browser carrier of this stack (the datagram side that the name resolver and the name
// enumerator use) is built on the same socket layer by those modules.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/lanwpsock.h"
#include "net/resolver.h"
#include "net/tdframe.h"

inline constexpr uint16_t kTrLanWpTransportType = 2;
inline constexpr uint16_t kTrLanWpDefaultPort = 1494;
inline constexpr char kTrLanWpSection[] = "TCP/IP - Novell Lan WorkPlace";
// The stack's number this transport latches when the server closes the connection.
inline constexpr uint16_t kTrLanWpClosed = 9;

// The device record.
struct TrLanWpDevice {
  uint8_t* receive_buffer;  // OutBufLength bytes from the heap
  uint16_t socket;
  uint16_t connected;
  NrNameRecord name;
};

// The module's data: the framework's module first, then the device record, the socket layer
// and the server port (1494 until the settings name another).
struct TrLanWp {
  TdModule td;
  TrLanWpDevice device;
  LwSockets sockets;
  uint16_t server_port;
};

// The module's facts (message table, error name "TCP/IP", the latch of codes 1 to 255) and its
// descriptor for the module file TRLANWP.DDL.
extern const TdModuleFacts kTrLanWpFacts;
const machine::ModuleDescriptor* TrLanWpModule();
