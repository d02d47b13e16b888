// TRFTP, the transport for a connection over the FTP Software PC/TCP kernel: the TCP/IP
// transport (net/tcptransport.h) on the PC/TCP socket layer (net/pctcpsock.h), with its settings
// in [TCP/IP - FTP].
//
// The kernel is searched for at open (ERR_TRANSPORT_NOT_AVAILABLE when no vector carries its
// signature, before anything is allocated). The connect: function 30h with the server's address,
// a new descriptor, the TCP time-out option (class 4, option 2, 30000), the open, non-blocking
// mode (class 4, option 1); the options' results are not looked at, and a failed open closes the
// descriptor again. Failures of the kernel are latched and reach the caller as ERR_PD_ERROR with
// the kernel's text. A write the kernel refuses with "operation would block" (21) is no error; a
// connection the server closes is reported as "End of receive" (19), one it resets as
// "Connection reset" (20).
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/pctcpsock.h"
#include "net/tcptransport.h"

inline constexpr char kTrFtpSection[] = "TCP/IP - FTP";
// The kernel's numbers this transport latches when the server closes the connection, and in
// place of a failure whose number is 0 (the fallback text).
inline constexpr uint16_t kTrFtpClosed = 19;
inline constexpr int kTrFtpNoNumber = 255;
inline constexpr uint16_t kTrFtpTimeout = 13;

// The module's data: the shared transport, then the socket layer.
struct TrFtp {
  TcpTransport tcp;
  PcSockets sockets;
};

// The module's facts (message table, error name "TCP/IP") and its descriptor for the module file
// TRFTP.DDL.
extern const TdModuleFacts kTrFtpFacts;
const machine::ModuleDescriptor* TrFtpModule();
