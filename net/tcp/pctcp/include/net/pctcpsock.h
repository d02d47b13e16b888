// The interface to the FTP Software PC/TCP kernel, and the socket layer built on it.
//
// The kernel is a resident program on a software interrupt (machine/pctcp.h gives its calls).
// It is found by its signature: the first of the vectors 20h to DFh, in ascending order, whose
// handler holds "TCPTSR" three bytes past its entry (int 21h AH=35h names each entry). The
// number found is kept for the life of the layer and every later call raises it; until one is
// found, calls raise 61h, and a search that finds none scans again the next time.
//
// One routine per kernel function: it loads the registers, raises the interrupt and turns the
// carry flag into its result. A failure keeps the kernel's number (AL) in the layer's `error`
// and gives -1 (0 for the two that answer an address). The kernel is handed far pointers, so
// every buffer and record given to it must lie in the machine's address space (error 6 without
// a call otherwise); a count the kernel answers beyond the room it was given is refused the same
// way, and never used.
//
// The socket layer (kPcSocketOps) maps the BSD calls onto these: a descriptor (22h) for a
// socket, 13h for a stream's connect, 20h for options (the level is the option class), 1Ah and
// 1Ch for sends, 1Bh for receives, 08h to close, 05h for the local address, 54h for host names.
// A socket is a descriptor once the kernel is found (39 when none is). A bind to port 0 opens a
// datagram descriptor on a port of the kernel's choosing (class 3: option 2 to 60000, the open,
// option 1 on; any failure fails the bind) and keeps that port, which every later datagram
// record carries and the socket's name gives; the datagram options then have nothing to add.
// A stream receive first peeks at what waits (1Bh, length 0): nothing waiting is "would block"
// (21), the kernel's end of receive (19) is the peer's close (a count of 0), and a reset or any
// other failure is an error, so a broken connection is never taken for silence.
#pragma once

#include <cstdint>

#include "net/tcpsock.h"

// The kernel's numbers the layer acts on.
inline constexpr int kPcErrIllegal = 5;
inline constexpr int kPcErrBadBuffer = 6;
inline constexpr int kPcErrEndOfReceive = 19;
inline constexpr int kPcErrReset = 20;
inline constexpr int kPcErrWouldBlock = 21;
inline constexpr int kPcErrNotLoaded = 39;  // the layer's own: no kernel was found

inline constexpr uint8_t kPcInitialInterrupt = 0x61;
inline constexpr uint16_t kPcClassTcp = 4;
inline constexpr uint16_t kPcClassUdp = 3;
inline constexpr uint8_t kPcTypeStream = 4;
inline constexpr uint8_t kPcTypeDatagram = 3;
inline constexpr uint16_t kPcFlagsRead = 0x40;
inline constexpr uint16_t kPcFlagsPeek = 0x42;
inline constexpr uint16_t kPcFlagsWrite = 0x50;
inline constexpr uint16_t kPcFlagsBroadcast = 0xD0;
inline constexpr uint16_t kPcBeforeOpenArgument = 0x40;
inline constexpr uint16_t kPcNameCopySize = 100;  // the looked-up name with its terminator

// The address record of the open, read and datagram-write functions (9 bytes).
inline constexpr uint16_t kPcRecordSize = 9;
struct PcAddressRecord {
  uint32_t address;  // network order, as it lies in memory
  uint16_t remote_port;
  uint16_t local_port;
  uint8_t type;
};
// The record's bytes and back.
void PcRecordEncode(const PcAddressRecord& record, uint8_t* bytes);
void PcRecordDecode(const uint8_t* bytes, PcAddressRecord* record);

struct PcSockets : TcpSocketLayer {
  uint8_t interrupt;    // the kernel's, 0 until found
  uint16_t local_port;  // of the datagram descriptor, from its open
  uint8_t record[kPcRecordSize];
  char name_copy[kPcNameCopySize];
  // The answer of the host lookup.
  TcpHostEnt host;
  char* address_list[2];
  uint32_t address;
};

// The search: the kernel's interrupt, or 0 when no vector carries the signature.
uint8_t PcFindKernel(PcSockets* s);

// The kernel's functions.
int PcNewDescriptor(PcSockets* s);
int PcSetOption(PcSockets* s, uint16_t descriptor, uint16_t option_class, uint16_t option,
                uint32_t value, uint16_t length);
// Opens with `record` (the kernel fills in the local port).
int PcOpen(PcSockets* s, uint16_t descriptor, uint8_t type, PcAddressRecord* record);
int PcWrite(PcSockets* s, uint16_t descriptor, const void* data, uint16_t length, uint16_t flags);
// The count read (or, for a peek of length 0, waiting); `buffer` may be null with length 0 and
// `record` null for none (else the kernel's answer is written back into it).
int PcRead(PcSockets* s, uint16_t descriptor, void* buffer, uint16_t length,
           PcAddressRecord* record, uint16_t flags);
int PcClose(PcSockets* s, uint16_t descriptor);
// The descriptor's local IPv4 address (network order as it lies in memory), 0 after a failure.
uint32_t PcLocalAddress(PcSockets* s, uint16_t descriptor);
// Called before a TCP open with the server's address (network order as it lies in memory).
int PcBeforeOpen(PcSockets* s, uint32_t address);
int PcDatagramWrite(PcSockets* s, uint16_t descriptor, const void* data, uint16_t length,
                    const PcAddressRecord& to, uint16_t flags);
// The address of `name` (network order as it lies in memory); 0 when the kernel has none. The
// name is copied first, at most 99 characters, into the layer's own buffer.
uint32_t PcHostLookup(PcSockets* s, const char* name);

// The layer's calls (net/tcpsock.h). Init asks nothing of the kernel; shutdown has nothing to
// give back.
extern const TcpSocketOps kPcSocketOps;
