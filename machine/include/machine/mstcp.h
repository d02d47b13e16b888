// The Microsoft TCP/IP stack for DOS (its resident sockets program).
//
// The stack installs the character device "TCPDRV$" in DOS. A program opens it and asks it for
// the stack's far entry with an IOCTL read (int 21h AX=4402h) of a 25-byte control block: byte 0
// the function (2 the entry, 3 the check), the word at byte 2 the key "SO"; the device answers a
// status in byte 1 (0 success) and, for function 2, the entry as a far pointer in bytes 4 to 7.
//
// A far call to the entry (CallFarEntry) takes one request record at ES:BX: the request code
// (byte), a far pointer to the caller's error word, a far pointer to the result word, the caller's
// data segment (word), then the arguments of the BSD call. The stack writes the result word (-1
// on failure, else a socket number, a byte count or 0) and, on failure, the error number into the
// error word. Words are little-endian; far pointers are offset then segment and must name arena
// memory (else error 131). A socket address is 16 bytes: family 2 (word), port and IPv4 address
// in network byte order, 8 zero bytes.
//
// The stack's own host-name lookup (request 17) reads "HOSTS" in its configuration directory
// (`mstcp_directory` of the machine's settings) through the machine's DOS files; a stack with no
// directory knows no names.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/arena.h"
#include "machine/netstack.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr char kMsTcpDeviceName[] = "TCPDRV$";
inline constexpr FarPtr kMsTcpEntry{0xF000, 0xE050};

// The IOCTL control block.
inline constexpr uint16_t kMsTcpIoctlSize = 25;
inline constexpr uint16_t kMsTcpIoctlFunction = 0;  // byte
inline constexpr uint16_t kMsTcpIoctlStatus = 1;    // byte, answered: 0 success
inline constexpr uint16_t kMsTcpIoctlKey = 2;       // word: 'S', 'O'
inline constexpr uint16_t kMsTcpIoctlEntry = 4;     // far pointer, answered by function 2
inline constexpr uint8_t kMsTcpIoctlGetEntry = 2;
inline constexpr uint8_t kMsTcpIoctlCheck = 3;
inline constexpr uint16_t kMsTcpIoctlKeyValue = 'S' | ('O' << 8);
inline constexpr uint8_t kMsTcpIoctlBadRequest = 1;  // status for a wrong key or function

// The request record: the head, then the arguments from kMsTcpArgs.
inline constexpr uint16_t kMsTcpCode = 0;         // byte
inline constexpr uint16_t kMsTcpErrorPtr = 1;     // far pointer to the error word
inline constexpr uint16_t kMsTcpResultPtr = 5;    // far pointer to the result word
inline constexpr uint16_t kMsTcpDataSegment = 9;  // word
inline constexpr uint16_t kMsTcpArgs = 11;
// Record sizes by request (the head and the arguments):
//   socket      family, type, protocol (words)                                      17
//   bind        socket, address (far), length (word, 16)                            19
//   connect     as bind                                                             19
//   local name  socket, address buffer (far), length word (far, in: room, out: 16)  21
//   ioctl       socket, command (word), value (far pointer to a word)               19
//   receive     socket, buffer (far), length, flags (words), sender address (far),
//               its length word (far), the byte 2                                   30
//   send        socket, buffer (far), length, flags (words), destination (far, 0 for
//               a plain send), its length (word, 16), the byte 1 with one, else 0   28
//   setsockopt  socket, level, option (words), value (far), length (word)           23
//   close       socket                                                              13
//   host lookup name (far), its length with the terminator (word), 40-byte buffer
//               (far) for up to 10 IPv4 addresses; the result is their number       21
//   directory   buffer (far), its size (word); the result is the text's length      17
inline constexpr uint8_t kMsTcpBind = 1;
inline constexpr uint8_t kMsTcpClose = 2;
inline constexpr uint8_t kMsTcpConnect = 4;
inline constexpr uint8_t kMsTcpLocalName = 7;
inline constexpr uint8_t kMsTcpIoctl = 9;
inline constexpr uint8_t kMsTcpReceive = 11;
inline constexpr uint8_t kMsTcpSend = 13;
inline constexpr uint8_t kMsTcpSetOption = 14;
inline constexpr uint8_t kMsTcpSocket = 16;
inline constexpr uint8_t kMsTcpHostLookup = 17;
inline constexpr uint8_t kMsTcpDirectory = 18;
inline constexpr uint16_t kMsTcpSockAddrSize = 16;
inline constexpr uint16_t kMsTcpMaxAddresses = 10;

// ioctl commands, setsockopt options (level 0xFFFF), send and receive flags.
inline constexpr uint16_t kMsTcpNonBlocking = 1;  // value 1 on, 0 off
inline constexpr uint16_t kMsTcpSocketLevel = 0xFFFF;
inline constexpr uint16_t kMsTcpOptReuseAddress = 0x04;
inline constexpr uint16_t kMsTcpOptKeepAlive = 0x08;
inline constexpr uint16_t kMsTcpOptBroadcast = 0x20;
inline constexpr uint16_t kMsTcpOptLinger = 0x80;        // value {u16 on, u16 seconds}
inline constexpr uint16_t kMsTcpOptDontLinger = 0xFF7F;  // linger off
inline constexpr uint16_t kMsTcpFlagOutOfBand = 0x01;
inline constexpr uint16_t kMsTcpFlagPeek = 0x02;
inline constexpr uint16_t kMsTcpFlagDontRoute = 0x04;  // nothing to route here: ignored

// The stack's error numbers.
inline constexpr uint16_t kMsTcpErrBadSocket = 100;
inline constexpr uint16_t kMsTcpErrDestinationRequired = 101;
inline constexpr uint16_t kMsTcpErrMessageSize = 102;
inline constexpr uint16_t kMsTcpErrProtocolType = 103;
inline constexpr uint16_t kMsTcpErrNoProtocolOption = 104;
inline constexpr uint16_t kMsTcpErrProtocolNotSupported = 105;
inline constexpr uint16_t kMsTcpErrSocketTypeNotSupported = 106;
inline constexpr uint16_t kMsTcpErrOperationNotSupported = 107;
inline constexpr uint16_t kMsTcpErrAddressFamily = 109;
inline constexpr uint16_t kMsTcpErrAddressInUse = 110;
inline constexpr uint16_t kMsTcpErrAddressNotAvailable = 111;
inline constexpr uint16_t kMsTcpErrNetworkDown = 112;
inline constexpr uint16_t kMsTcpErrNetworkUnreachable = 113;
inline constexpr uint16_t kMsTcpErrNetworkReset = 114;
inline constexpr uint16_t kMsTcpErrConnectionAborted = 115;
inline constexpr uint16_t kMsTcpErrConnectionReset = 116;
inline constexpr uint16_t kMsTcpErrNoBuffers = 117;
inline constexpr uint16_t kMsTcpErrIsConnected = 118;
inline constexpr uint16_t kMsTcpErrNotConnected = 119;
inline constexpr uint16_t kMsTcpErrShutdown = 120;
inline constexpr uint16_t kMsTcpErrTimedOut = 121;
inline constexpr uint16_t kMsTcpErrConnectionRefused = 122;
inline constexpr uint16_t kMsTcpErrNotLoaded = 123;  // also: the host is down
inline constexpr uint16_t kMsTcpErrHostUnreachable = 124;
inline constexpr uint16_t kMsTcpErrWouldBlock = 125;
inline constexpr uint16_t kMsTcpErrInProgress = 126;
inline constexpr uint16_t kMsTcpErrAlready = 127;
inline constexpr uint16_t kMsTcpErrVersion = 128;
inline constexpr uint16_t kMsTcpErrHostNotFound = 129;
inline constexpr uint16_t kMsTcpErrTooManySockets = 130;
inline constexpr uint16_t kMsTcpErrBadAddress = 131;
inline constexpr uint16_t kMsTcpErrInvalid = 132;
inline constexpr uint16_t kMsTcpErrAccess = 133;

// The stack's error number for a host socket result (0 for success).
uint16_t MsTcpErrorOf(NetError error);

class MsTcp {
 public:
  // Installs the device TCPDRV$ and places the entry; the destructor removes both and closes
  // every socket. The stack is destroyed before its machine (it uses the machine's DOS files).
  MsTcp(Machine& machine, const NetworkSettings& settings);
  ~MsTcp();
  MsTcp(const MsTcp&) = delete;
  MsTcp& operator=(const MsTcp&) = delete;

  // The entry: the request record at ES:BX.
  void Entry(Regs& regs);

  HostSockets& sockets() { return *sockets_; }
  uint32_t entry_calls() const { return entry_calls_; }
  // The flags word of the last send on a connected socket (the tests look at it).
  uint16_t stream_send_flags() const { return stream_send_flags_; }

 private:
  class Device;
  // Handles the record; 0 or an error number. `result` is the result word's value on success.
  uint16_t Handle(const uint8_t* record, uint16_t* result);
  uint16_t HostLookup(const uint8_t* record, uint16_t* result);
  uint8_t* Far(const uint8_t* field, uint32_t count);

  Machine& machine_;
  NetworkSettings settings_;
  std::unique_ptr<HostSockets> sockets_;
  std::shared_ptr<Device> device_;
  uint32_t entry_calls_ = 0;
  uint16_t stream_send_flags_ = 0;
};

}  // namespace machine
