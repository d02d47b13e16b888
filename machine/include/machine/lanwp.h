// The Novell LAN WorkPlace TCP/IP resident program.
//
// Found through the multiplex interrupt: int 2Fh AX=7A40h answers AX=7AFFh, ES:DI the stack's far
// entry and BX the offset of the vector pair in segment 0 that the stack watches (a far pointer
// to its entry, which a program marks busy while it is inside the stack under a multitasker).
// Any other AX is passed to the previous int 2Fh handler.
//
// A far call to the entry (CallFarEntry) takes one request at ES:BX: 162 bytes, the request part
// of a caller's 188-byte request block. The stack reads the request code and its fields, writes
// the results and sets the status byte: 255 success, 68 busy (call again), any other value an
// error number. Multi-byte fields are little-endian words except ports and IPv4 addresses, which
// are in network byte order. Data buffers are far pointers into the arena.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/arena.h"
#include "machine/netstack.h"
#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint16_t kLanWpInstallCheck = 0x7A40;  // int 2Fh AX
inline constexpr uint16_t kLanWpInstalled = 0x7AFF;     // AX answered
// Where the stack's entry lies, and the vector pair it watches (in segment 0).
inline constexpr FarPtr kLanWpEntry{0xF000, 0xE040};
inline constexpr uint16_t kLanWpWatchedVector = 0x0184;

// The request block and the request inside it.
inline constexpr uint16_t kLanWpBlockSize = 188;
inline constexpr uint16_t kLanWpRequestOffset = 26;  // the request lies this far into the block
inline constexpr uint16_t kLanWpRequestSize = kLanWpBlockSize - kLanWpRequestOffset;
// Fields, as offsets from the request.
inline constexpr uint16_t kLanWpLink = 0;           // far pointer: free-list link (caller's)
inline constexpr uint16_t kLanWpCode = 21;          // byte: request code
inline constexpr uint16_t kLanWpSocketField = 22;   // byte: socket number
inline constexpr uint16_t kLanWpStatus = 23;        // byte: status
inline constexpr uint16_t kLanWpParam = 24;         // word: protocol, port, option, value, flags
inline constexpr uint16_t kLanWpAddress = 26;       // dword: IPv4 address; option value
inline constexpr uint16_t kLanWpIoctlCommand = 28;  // word
inline constexpr uint16_t kLanWpPeerPort = 26;      // word: send-to destination, receive sender
inline constexpr uint16_t kLanWpPeerAddress = 28;   // dword: send-to destination, receive sender
inline constexpr uint16_t kLanWpCount = 32;         // word: buffer length in, bytes moved out
inline constexpr uint16_t kLanWpBufferCount = 34;   // word: always 1
inline constexpr uint16_t kLanWpBuffer = 36;        // far pointer: data buffer
inline constexpr uint16_t kLanWpBufferLength = 40;  // word
// The configuration-variable request: the name from 24 (NUL-terminated within 8 bytes), the
// value text from 32 (at most 128 bytes, not terminated when it fills them), its length at 160.
inline constexpr uint16_t kLanWpVarName = 24;
inline constexpr uint16_t kLanWpVarNameSize = 8;
inline constexpr uint16_t kLanWpVarValue = 32;
inline constexpr uint16_t kLanWpVarValueSize = 128;
inline constexpr uint16_t kLanWpVarLength = 160;

// Status bytes.
inline constexpr uint8_t kLanWpStatusOk = 255;  // also what the caller puts there when it issues
inline constexpr uint8_t kLanWpStatusBusy = 68;

// Request codes.
inline constexpr uint8_t kLanWpBind = 2;
inline constexpr uint8_t kLanWpClose = 3;
inline constexpr uint8_t kLanWpConnect = 4;
inline constexpr uint8_t kLanWpLocalAddress = 5;
inline constexpr uint8_t kLanWpLocalName = 8;
inline constexpr uint8_t kLanWpIoctl = 11;
inline constexpr uint8_t kLanWpSetOption = 15;
inline constexpr uint8_t kLanWpSocket = 17;
inline constexpr uint8_t kLanWpReceive = 18;
inline constexpr uint8_t kLanWpSend = 20;
inline constexpr uint8_t kLanWpSendTo = 21;
inline constexpr uint8_t kLanWpConfigVariable = 24;

// Socket options (request 15) and the ioctl command the stack knows (non-blocking mode).
inline constexpr uint16_t kLanWpOptReuseAddress = 0x04;
inline constexpr uint16_t kLanWpOptKeepAlive = 0x08;
inline constexpr uint16_t kLanWpOptBroadcast = 0x20;
inline constexpr uint16_t kLanWpOptLinger = 0x80;  // value {u16 on, u16 seconds}
inline constexpr uint16_t kLanWpNonBlocking = 0x667E;
// Receive and send flags.
inline constexpr uint16_t kLanWpFlagOutOfBand = 0x01;
inline constexpr uint16_t kLanWpFlagPeek = 0x02;

// The stack's error numbers (the status byte of a failed request).
inline constexpr uint8_t kLanWpErrBadSocket = 9;
inline constexpr uint8_t kLanWpErrAccess = 13;
inline constexpr uint8_t kLanWpErrFault = 14;
inline constexpr uint8_t kLanWpErrInvalid = 22;
inline constexpr uint8_t kLanWpErrTooManySockets = 24;
inline constexpr uint8_t kLanWpErrWouldBlock = 35;
inline constexpr uint8_t kLanWpErrInProgress = 36;
inline constexpr uint8_t kLanWpErrAlready = 37;
inline constexpr uint8_t kLanWpErrDestinationRequired = 39;
inline constexpr uint8_t kLanWpErrMessageSize = 40;
inline constexpr uint8_t kLanWpErrProtocolType = 41;
inline constexpr uint8_t kLanWpErrNoProtocolOption = 42;
inline constexpr uint8_t kLanWpErrProtocolNotSupported = 43;
inline constexpr uint8_t kLanWpErrSocketTypeNotSupported = 44;
inline constexpr uint8_t kLanWpErrOperationNotSupported = 45;
inline constexpr uint8_t kLanWpErrFamilyForDestination = 46;
inline constexpr uint8_t kLanWpErrAddressFamily = 47;
inline constexpr uint8_t kLanWpErrAddressInUse = 48;
inline constexpr uint8_t kLanWpErrAddressNotAvailable = 49;
inline constexpr uint8_t kLanWpErrNetworkDown = 50;
inline constexpr uint8_t kLanWpErrNetworkUnreachable = 51;
inline constexpr uint8_t kLanWpErrNetworkReset = 52;
inline constexpr uint8_t kLanWpErrConnectionAborted = 53;
inline constexpr uint8_t kLanWpErrConnectionReset = 54;
inline constexpr uint8_t kLanWpErrNoBuffers = 55;
inline constexpr uint8_t kLanWpErrIsConnected = 56;
inline constexpr uint8_t kLanWpErrNotConnected = 57;
inline constexpr uint8_t kLanWpErrShutdown = 58;
inline constexpr uint8_t kLanWpErrTimedOut = 60;
inline constexpr uint8_t kLanWpErrConnectionRefused = 61;
inline constexpr uint8_t kLanWpErrNameTooLong = 63;
inline constexpr uint8_t kLanWpErrHostDown = 64;
inline constexpr uint8_t kLanWpErrHostUnreachable = 65;

// The stack's error number for a host socket result.
uint8_t LanWpErrorOf(NetError error);

class LanWorkPlace {
 public:
  // Chains int 2Fh and places the entry; the destructor unchains (when its handler is still the
  // vector) and closes every socket. The stack is destroyed before its machine.
  LanWorkPlace(Machine& machine, const NetworkSettings& settings);
  ~LanWorkPlace();
  LanWorkPlace(const LanWorkPlace&) = delete;
  LanWorkPlace& operator=(const LanWorkPlace&) = delete;

  // The entry: the request at ES:BX.
  void Entry(Regs& regs);

  HostSockets& sockets() { return *sockets_; }
  // For tests: the next `count` requests are answered busy; the number of calls of the entry;
  // whether the watched vector was marked busy (segment + 1, offset - 16) during the last one.
  void AnswerBusy(int count) { busy_answers_ = count; }
  uint32_t entry_calls() const { return entry_calls_; }
  bool last_call_marked() const { return last_call_marked_; }

 private:
  static void Multiplex(void* context, Regs& regs);
  uint8_t Handle(uint8_t* request);

  Machine& machine_;
  std::unique_ptr<HostSockets> sockets_;
  uint32_t local_address_;
  InterruptVector previous_2f_;
  int busy_answers_ = 0;
  uint32_t entry_calls_ = 0;
  bool last_call_marked_ = false;
};

}  // namespace machine
