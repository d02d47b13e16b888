// The FTP Software PC/TCP kernel: a resident program reached through a software interrupt.
//
// The kernel takes one vector (61h unless the settings name another, 20h to DFh). Its handler's
// entry lies in the BIOS ROM area; three bytes past it stand the six characters "TCPTSR", by
// which a program finds the vector (int 21h AH=35h gives each vector's entry). A call names its
// function in AH; on return the carry flag set means failure with the kernel's error number in
// AL, else the function's result as the table says. Far pointers must name arena memory (else
// error 6, "bad packet buffer"); an address "as stored" is the 32-bit value whose little-endian
// bytes are the address in network order (low word in AX or BX, high word in DX).
//
//   AH   function                  registers                                    result
//   22h  new descriptor            -                                            AX descriptor
//   20h  set an option             BX descriptor, SI class (4 TCP, 3 UDP),      AX 0
//                                  DI option, DS:DX value (high:low), CX length
//   13h  open                      BX descriptor, DX type (4 stream, 3          AX 0; local
//                                  datagram), DS:SI a 9-byte address record     port in record
//   1Ah  write on a stream         BX descriptor, DS:SI data, CX length,        AX bytes taken
//                                  DX flags
//   1Bh  read                      BX, DS:SI buffer, CX length, ES:DI address   CX bytes
//                                  record or 0:0, DX flags (bit 1 peek)
//   08h  close                     BX descriptor                                AX 0
//   05h  local address             BX descriptor                                DX:AX as stored
//   30h  check before a TCP open   BX:DX (low:high) the address as stored       AX 0
//   1Ch  datagram write            BX, DS:SI data, CX length, ES:DI record of   AX bytes
//                                  the destination, DX flags (bit 7 broadcast)
//   54h  host-name lookup          DS:DX the name (0-terminated), ES:DI, CX     DX:AX as stored
//
// The address record: u32 IPv4 address in network order, u16 remote port and u16 local port in
// host order, the type byte (4 or 3).
//
// Options of classes 3 and 4: option 1 is non-blocking mode (the value's low word, non-zero on;
// a length of 0 or more), option 2 the time-out of blocking calls in milliseconds (kept; the
// host's waits have their own bound, kNetBlockingWaitMs). A stream's open waits (bounded) for
// the connection. A peek with length 0 tells how many bytes wait (at most kPcTcpPeekLimit). A
// read finds: bytes (CX), nothing yet in non-blocking mode (error 21), the peer's orderly close
// (error 19, end of receive) or its reset (error 20). A datagram write to 255.255.255.255
// needs flag bit 7 (error 25 without). The lookup knows dotted addresses, no other names (14).
#pragma once

#include <cstdint>
#include <memory>

#include "machine/arena.h"
#include "machine/netstack.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint8_t kPcTcpDefaultVector = 0x61;
inline constexpr FarPtr kPcTcpEntry{0xF000, 0xE070};
inline constexpr char kPcTcpSignature[] = "TCPTSR";
inline constexpr uint16_t kPcTcpSignatureOffset = 3;

inline constexpr uint8_t kPcTcpNewDescriptor = 0x22;
inline constexpr uint8_t kPcTcpSetOption = 0x20;
inline constexpr uint8_t kPcTcpOpen = 0x13;
inline constexpr uint8_t kPcTcpWrite = 0x1A;
inline constexpr uint8_t kPcTcpRead = 0x1B;
inline constexpr uint8_t kPcTcpClose = 0x08;
inline constexpr uint8_t kPcTcpLocalAddress = 0x05;
inline constexpr uint8_t kPcTcpBeforeOpen = 0x30;
inline constexpr uint8_t kPcTcpDatagramWrite = 0x1C;
inline constexpr uint8_t kPcTcpHostLookup = 0x54;

// The address record.
inline constexpr uint16_t kPcTcpRecordSize = 9;
inline constexpr uint16_t kPcTcpRecordAddress = 0;
inline constexpr uint16_t kPcTcpRecordRemotePort = 4;
inline constexpr uint16_t kPcTcpRecordLocalPort = 6;
inline constexpr uint16_t kPcTcpRecordType = 8;
inline constexpr uint8_t kPcTcpStream = 4;
inline constexpr uint8_t kPcTcpDatagram = 3;

inline constexpr uint16_t kPcTcpOptNonBlocking = 1;
inline constexpr uint16_t kPcTcpOptTimeout = 2;
inline constexpr uint16_t kPcTcpFlagPeek = 0x02;
inline constexpr uint16_t kPcTcpFlagBroadcast = 0x80;
inline constexpr uint16_t kPcTcpPeekLimit = 4096;
inline constexpr uint16_t kPcTcpMaxName = 255;  // longest name the lookup reads

// The kernel's error numbers.
inline constexpr uint8_t kPcTcpErrAddressInUse = 1;
inline constexpr uint8_t kPcTcpErrNoResources = 3;
inline constexpr uint8_t kPcTcpErrNotDescriptor = 4;
inline constexpr uint8_t kPcTcpErrIllegal = 5;
inline constexpr uint8_t kPcTcpErrBadBuffer = 6;
inline constexpr uint8_t kPcTcpErrNoAddress = 7;
inline constexpr uint8_t kPcTcpErrNetworkUnreachable = 9;
inline constexpr uint8_t kPcTcpErrHostUnreachable = 10;
inline constexpr uint8_t kPcTcpErrNotListening = 12;
inline constexpr uint8_t kPcTcpErrTimeout = 13;
inline constexpr uint8_t kPcTcpErrHostUnknown = 14;
inline constexpr uint8_t kPcTcpErrBadArgument = 18;
inline constexpr uint8_t kPcTcpErrEndOfReceive = 19;
inline constexpr uint8_t kPcTcpErrReset = 20;
inline constexpr uint8_t kPcTcpErrWouldBlock = 21;
inline constexpr uint8_t kPcTcpErrNoDescriptor = 23;
inline constexpr uint8_t kPcTcpErrBadCall = 24;
inline constexpr uint8_t kPcTcpErrCantBroadcast = 25;
inline constexpr uint8_t kPcTcpErrNotEstablished = 26;
inline constexpr uint8_t kPcTcpErrTruncated = 37;

// The kernel's error number for a host socket result (0 for success).
uint8_t PcTcpErrorOf(NetError error);

class PcTcp {
 public:
  // Takes the vector the settings name and writes the handler's signature; the destructor gives
  // the vector back (when it is still the kernel's) and closes every descriptor.
  PcTcp(Machine& machine, const NetworkSettings& settings);
  ~PcTcp();
  PcTcp(const PcTcp&) = delete;
  PcTcp& operator=(const PcTcp&) = delete;

  uint8_t vector() const { return vector_; }
  HostSockets& sockets() { return *sockets_; }
  // What the tests look at: the calls by function, the open descriptors, the time-out option.
  uint32_t calls(uint8_t function) const { return calls_[function]; }
  int open_descriptors() const;
  uint32_t timeout_ms(uint16_t descriptor) const;

 private:
  struct Descriptor {
    bool used = false;
    int socket = 0;  // the host socket once opened, else 0
    bool non_blocking = false;
    uint32_t timeout_ms = 0;
  };
  static void Interrupt(void* context, Regs& regs);
  // 0 or the error number; the function's results go into `regs`.
  uint8_t Handle(Regs& regs);
  Descriptor* Get(uint16_t descriptor);
  uint8_t SetOption(Regs& regs);
  uint8_t Open(Regs& regs);
  uint8_t Read(Regs& regs);
  uint8_t Write(Regs& regs, bool datagram);
  uint8_t HostLookup(Regs& regs);
  uint8_t* Far(uint16_t segment, uint16_t offset, uint32_t count);

  Machine& machine_;
  uint8_t vector_;
  uint32_t own_address_;
  std::unique_ptr<HostSockets> sockets_;
  Descriptor descriptors_[kNetMaxSockets];
  uint32_t calls_[256] = {};
};

}  // namespace machine
