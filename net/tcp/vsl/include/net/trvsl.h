// TRVSL, the transport for a connection through the Virtual Socket Library: the TCP/IP transport
// (net/tcptransport.h) on the VSL socket layer (net/vslsock.h), with its settings in
// [TCP/IP - VSL].
//
// No name resolver is asked, and VSL is not looked for at open. The connect finds VSL (the
// not-loaded text, 0xFFFF, when it is missing; the next connect searches again), takes the
// server's name as a dotted address or asks VSL to look it up ("Could not find host", 0xFFFE),
// then: a stream socket (option 40h at level FFFFh to 1), the connect, non-blocking mode (mode
// control 4, 4), option 8 at level FFFFh to 1; a failed connect or mode control closes the
// socket again. Every code is latched; a failure that names no number is latched as 255. A send
// VSL answers with "operation would block" (35) is no error; a receive of 0 bytes is the server's
// close, latched as "Connection reset by peer" (54).
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/tcptransport.h"
#include "net/vslsock.h"

inline constexpr char kTrVslSection[] = "TCP/IP - VSL";
inline constexpr uint16_t kTrVslTimeout = 60;

// The module's data: the shared transport, then the socket layer.
struct TrVsl {
  TcpTransport tcp;
  VslSockets sockets;
};

// The module's facts (message table, error name "TCP/IP") and its descriptor for the module file
// TRVSL.DDL.
extern const TdModuleFacts kTrVslFacts;
const machine::ModuleDescriptor* TrVslModule();
