// The Virtual Socket Library: a resident program (VSL.COM) that offers BSD-style sockets behind a
// software interrupt, every call passing its arguments through one request buffer of its own.
//
// Finding it: int 2Fh with AH = its multiplex number (C0h to FEh, C0h unless the settings name
// another) and AL = 0 answers AL = its interrupt (60h to 66h, 62h unless the settings name
// another); any other AX goes to the previous int 2Fh handler. On its interrupt:
//   AH = FFh        identification: answers AH = 88h
//   AH = FEh        the request buffer: DX:BX its far pointer, AX its size (settings, 2048)
//   AH = a request  the arguments in the buffer; the answer there: u16 result at byte 0 (FFFFh
//                   on failure), u16 error number at byte 2 (BSD numbers, 0 on success)
//   any other AH    refused: AH = 80h, DL = FFh, the buffer untouched
//
//   code  request        arguments from byte 4 (u16 unless said)          answer
//   9     socket         family (2), type (1 stream, 2 datagram), protocol result: a handle
//   3     connect        handle, address length (16), address at 8       result 0
//   11    mode control   handle, command (4: set the flags), value (bit   result 0
//                        2: non-blocking mode)
//   13    set option     handle, level (FFFFh), option, value length,     result 0
//                        value at 12 (2 or 4 bytes)
//   5     receive        handle, length, flags (0, or 2 to peek)          result the count, the
//                                                                         data from byte 10
//   6     send           handle, length, flags (0), data from byte 10     result the count
//   7     close          handle                                           result 0
//   19    local name     handle, the caller's address length (16 or more) byte 6 16, the
//                                                                         address from byte 8
//   54    host lookup    the name, 0-terminated                           result 0, the host
//                                                                         entry from byte 4
//
// The socket address: u16 family 2, u16 port and u32 address in network order, 8 zero bytes.
// Options at level FFFFh: 4 reuse address, 8 keep alive, 20h broadcast, 40h use loopback (kept,
// nothing to do on the host), 80h linger (on, seconds). A socket blocks until mode control turns
// non-blocking mode on; blocking calls wait with the machine's bound (kNetBlockingWaitMs). A
// receive is cut to the buffer's room; the peer's orderly close reads as a count of 0, nothing
// waiting in non-blocking mode as error 35. A send longer than the buffer's room is refused (40).
// The host entry of a lookup lies in the buffer, its far pointers naming the buffer's segment:
// name pointer at 4, alias list at 8 (empty), u16 type 2 at 12, u16 length 4 at 14, address
// list at 16 (one address); a lookup knows the names of the settings (`vsl_name_<NAME>`, any
// case) and dotted addresses, and fails with the resolver's "host not found" (1) for any other.
//
// The program stays resident in a DOS memory block of its own (owned by itself), which holds its
// handler's entry and, 16 bytes in, the request buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/arena.h"
#include "machine/netstack.h"
#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint8_t kVslIdentify = 0xFF;
inline constexpr uint8_t kVslIdentified = 0x88;  // AH answered
inline constexpr uint8_t kVslGetBuffer = 0xFE;
inline constexpr uint8_t kVslRefused = 0x80;  // AH answered, with DL = FFh

inline constexpr uint8_t kVslSocket = 9;
inline constexpr uint8_t kVslConnect = 3;
inline constexpr uint8_t kVslModeControl = 11;
inline constexpr uint8_t kVslSetOption = 13;
inline constexpr uint8_t kVslReceive = 5;
inline constexpr uint8_t kVslSend = 6;
inline constexpr uint8_t kVslClose = 7;
inline constexpr uint8_t kVslLocalName = 19;
inline constexpr uint8_t kVslHostLookup = 54;

// The request buffer.
inline constexpr uint16_t kVslResult = 0;
inline constexpr uint16_t kVslError = 2;
inline constexpr uint16_t kVslArguments = 4;
inline constexpr uint16_t kVslData = 10;  // send and receive data
inline constexpr uint16_t kVslSockAddrSize = 16;
inline constexpr uint16_t kVslBufferOffset = 16;  // in the program's block
inline constexpr uint16_t kVslMinBuffer = 32;
inline constexpr uint16_t kVslMaxBuffer = 32768;

inline constexpr uint16_t kVslCommandSetFlags = 4;
inline constexpr uint16_t kVslFlagNonBlocking = 4;
inline constexpr uint16_t kVslFlagPeek = 2;
inline constexpr uint16_t kVslLevelSocket = 0xFFFF;
inline constexpr uint16_t kVslOptReuseAddress = 0x04;
inline constexpr uint16_t kVslOptKeepAlive = 0x08;
inline constexpr uint16_t kVslOptBroadcast = 0x20;
inline constexpr uint16_t kVslOptUseLoopback = 0x40;
inline constexpr uint16_t kVslOptLinger = 0x80;

// The error numbers the program answers.
inline constexpr uint16_t kVslErrHostNotFound = 1;  // a lookup's only failure
inline constexpr uint16_t kVslErrWouldBlock = 35;
inline constexpr uint16_t kVslErrInProgress = 36;
inline constexpr uint16_t kVslErrAlready = 37;
inline constexpr uint16_t kVslErrNotSocket = 38;
inline constexpr uint16_t kVslErrDestinationRequired = 39;
inline constexpr uint16_t kVslErrMessageSize = 40;
inline constexpr uint16_t kVslErrProtocolType = 41;
inline constexpr uint16_t kVslErrNoProtocolOption = 42;
inline constexpr uint16_t kVslErrProtocolNotSupported = 43;
inline constexpr uint16_t kVslErrSocketTypeNotSupported = 44;
inline constexpr uint16_t kVslErrOperationNotSupported = 45;
inline constexpr uint16_t kVslErrFamilyNotSupported = 46;
inline constexpr uint16_t kVslErrAddressFamily = 47;
inline constexpr uint16_t kVslErrAddressInUse = 48;
inline constexpr uint16_t kVslErrAddressNotAvailable = 49;
inline constexpr uint16_t kVslErrNetworkDown = 50;
inline constexpr uint16_t kVslErrNetworkUnreachable = 51;
inline constexpr uint16_t kVslErrNetworkReset = 52;
inline constexpr uint16_t kVslErrConnectionAborted = 53;
inline constexpr uint16_t kVslErrConnectionReset = 54;
inline constexpr uint16_t kVslErrNoBuffers = 55;
inline constexpr uint16_t kVslErrIsConnected = 56;
inline constexpr uint16_t kVslErrNotConnected = 57;
inline constexpr uint16_t kVslErrShutdown = 58;
inline constexpr uint16_t kVslErrTimedOut = 60;
inline constexpr uint16_t kVslErrConnectionRefused = 61;
inline constexpr uint16_t kVslErrNameTooLong = 63;
inline constexpr uint16_t kVslErrHostDown = 64;
inline constexpr uint16_t kVslErrHostUnreachable = 65;
inline constexpr uint16_t kVslErrInvalid = 81;
inline constexpr uint16_t kVslErrTooManySockets = 82;
inline constexpr uint16_t kVslErrBadAddress = 83;
inline constexpr uint16_t kVslErrUnknown = 255;

// The program's error number for a host socket result (0 for success).
uint16_t VslErrorOf(NetError error);

class Vsl {
 public:
  // Allocates the program's block, takes its interrupt and chains int 2Fh; the destructor gives
  // both back (where they are still the program's) with the block, and closes every socket.
  Vsl(Machine& machine, const NetworkSettings& settings);
  ~Vsl();
  Vsl(const Vsl&) = delete;
  Vsl& operator=(const Vsl&) = delete;

  uint8_t multiplex() const { return multiplex_; }
  uint8_t vector() const { return vector_; }
  FarPtr buffer() const { return buffer_; }
  uint16_t buffer_size() const { return buffer_size_; }
  HostSockets& sockets() { return *sockets_; }
  // What the tests look at: the calls by AH, the open sockets.
  uint32_t calls(uint8_t ah) const { return calls_[ah]; }

 private:
  static void Multiplex(void* context, Regs& regs);
  static void Interrupt(void* context, Regs& regs);
  // 0 or the error number; `result` is the answer's result word.
  uint16_t Request(uint8_t code, uint16_t* result);
  uint16_t SetOption(int socket);
  uint16_t Receive(int socket, uint16_t* result);
  uint16_t Send(int socket, uint16_t* result);
  uint16_t LocalName(int socket);
  uint16_t HostLookup();
  uint16_t Get(uint16_t at) const;
  void Put(uint16_t at, uint16_t value);
  uint8_t* At(uint16_t at, uint16_t count);

  Machine& machine_;
  NetworkSettings settings_;
  uint8_t multiplex_;
  uint8_t vector_;
  uint16_t block_ = 0;
  FarPtr buffer_{};
  uint16_t buffer_size_;
  InterruptVector previous_2f_;
  std::unique_ptr<HostSockets> sockets_;
  uint32_t calls_[256] = {};
};

}  // namespace machine
