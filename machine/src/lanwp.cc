/*
 * Offers a network interface to the program in the emulated PC and carries it out on host sockets.
 * An int 2Fh handler answers the install check with a far entry address; a call to that entry
 * passes a request block in arena memory, whose code picks the operation. Results go back into the
 * same block, with the status byte written last. The block mixes byte orders: ports and addresses
 * are in network order, other words are little-endian. The constructor takes over the vector and
 * the entry, and the destructor gives them back.
 */
#include "machine/lanwp.h"

#include <cstring>
#include <string>

#include "machine/machine.h"

namespace machine {
namespace {

// Reads a little-endian word byte by byte, so the block may lie at an odd address: bytes 34h 12h
// give 1234h.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Ports and addresses in network byte order.
uint16_t GetPort(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
void PutPort(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint32_t GetAddress(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutAddress(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
// Far pointers are stored offset first, segment in the next word.
FarPtr GetFar(const uint8_t* p) {
  return FarPtr{Get16(p + 2), Get16(p)};
}

// Far entries are plain functions with a context pointer; the context here is the object the
// constructor registered.
void LanWpEntry(void* context, Regs& regs) {
  static_cast<LanWorkPlace*>(context)->Entry(regs);
}

}  // namespace

// The switch has no default; a value outside the listed cases falls through to the network-down
// status below it.
uint8_t LanWpErrorOf(NetError error) {
  switch (error) {
    case NetError::kOk:
      return kLanWpStatusOk;
    case NetError::kWouldBlock:
      return kLanWpErrWouldBlock;
    case NetError::kInProgress:
      return kLanWpErrInProgress;
    case NetError::kAlready:
      return kLanWpErrAlready;
    case NetError::kBadSocket:
      return kLanWpErrBadSocket;
    case NetError::kDestinationRequired:
      return kLanWpErrDestinationRequired;
    case NetError::kMessageSize:
      return kLanWpErrMessageSize;
    case NetError::kProtocolType:
      return kLanWpErrProtocolType;
    case NetError::kNoProtocolOption:
      return kLanWpErrNoProtocolOption;
    case NetError::kProtocolNotSupported:
      return kLanWpErrProtocolNotSupported;
    case NetError::kSocketTypeNotSupported:
      return kLanWpErrSocketTypeNotSupported;
    case NetError::kOperationNotSupported:
      return kLanWpErrOperationNotSupported;
    case NetError::kAddressFamily:
      return kLanWpErrAddressFamily;
    case NetError::kAddressInUse:
      return kLanWpErrAddressInUse;
    case NetError::kAddressNotAvailable:
      return kLanWpErrAddressNotAvailable;
    case NetError::kNetworkDown:
      return kLanWpErrNetworkDown;
    case NetError::kNetworkUnreachable:
      return kLanWpErrNetworkUnreachable;
    case NetError::kNetworkReset:
      return kLanWpErrNetworkReset;
    case NetError::kConnectionAborted:
      return kLanWpErrConnectionAborted;
    case NetError::kConnectionReset:
      return kLanWpErrConnectionReset;
    case NetError::kNoBuffers:
      return kLanWpErrNoBuffers;
    case NetError::kIsConnected:
      return kLanWpErrIsConnected;
    case NetError::kNotConnected:
      return kLanWpErrNotConnected;
    case NetError::kShutdown:
      return kLanWpErrShutdown;
    case NetError::kTimedOut:
      return kLanWpErrTimedOut;
    case NetError::kConnectionRefused:
      return kLanWpErrConnectionRefused;
    case NetError::kHostDown:
      return kLanWpErrHostDown;
    case NetError::kHostUnreachable:
      return kLanWpErrHostUnreachable;
    case NetError::kTooManySockets:
      return kLanWpErrTooManySockets;
    case NetError::kBadAddress:
      return kLanWpErrFault;
    case NetError::kInvalid:
      return kLanWpErrInvalid;
    case NetError::kAccess:
      return kLanWpErrAccess;
  }
  return kLanWpErrNetworkDown;
}

LanWorkPlace::LanWorkPlace(Machine& machine, const NetworkSettings& settings)
    : machine_(machine),
      sockets_(std::make_unique<HostSockets>(machine, settings, kNetMaxSockets)),
      local_address_(settings.address) {
  // The old vector must be read before it is replaced, because Multiplex passes on to it every
  // call that isn't its own.
  previous_2f_ = machine_.pic().GetVector(0x2F);
  machine_.pic().SetVector(0x2F, {&LanWorkPlace::Multiplex, this});
  machine_.RegisterFarEntry(kLanWpEntry, &LanWpEntry, this);
  // The watched vector pair names the entry.
  machine_.arena().Write16(kLanWpWatchedVector, kLanWpEntry.off);
  machine_.arena().Write16(kLanWpWatchedVector + 2, kLanWpEntry.seg);
}

LanWorkPlace::~LanWorkPlace() {
  const InterruptVector mine{&LanWorkPlace::Multiplex, this};
  // Restores the old handler only while this object still holds the vector, so one installed later
  // is not overwritten.
  if (machine_.pic().GetVector(0x2F) == mine) machine_.pic().SetVector(0x2F, previous_2f_);
  machine_.UnregisterFarEntry(kLanWpEntry);
  // One 32-bit write clears both the offset and the segment word.
  machine_.arena().Write32(kLanWpWatchedVector, 0);
}

void LanWorkPlace::Multiplex(void* context, Regs& regs) {
  auto* self = static_cast<LanWorkPlace*>(context);
  // Other multiplex calls, such as the time slice release 1680h, belong to the handler that was
  // there before.
  if (regs.ax != kLanWpInstallCheck) {
    Pic::Call(self->previous_2f_, regs);
    return;
  }
  regs.ax = kLanWpInstalled;
  regs.es = kLanWpEntry.seg;
  regs.di = kLanWpEntry.off;
  regs.bx = kLanWpWatchedVector;
}

// The request block is at ES:BX and must lie in the arena for its full size. Otherwise the call is
// counted but leaves no status.
void LanWorkPlace::Entry(Regs& regs) {
  ++entry_calls_;
  uint8_t* request = machine_.arena().At(FarPtr{regs.es, regs.bx}, kLanWpRequestSize);
  if (request == nullptr) return;  // nothing the stack could answer into
  const Arena& arena = machine_.arena();
  const FarPtr watched{arena.Read16(kLanWpWatchedVector + 2), arena.Read16(kLanWpWatchedVector)};
  // Marks a call made while the watched vector holds another segment:offset spelling of the same
  // entry address, as 1234:0010 and 1235:0000 both mean 12350h.
  last_call_marked_ = !(watched == kLanWpEntry) && Linear(watched) == Linear(kLanWpEntry);
  // Each busy answer uses up one of the count and leaves the request undone, so with a count of 2
  // the third call is the first to reach Handle.
  if (busy_answers_ > 0) {
    --busy_answers_;
    request[kLanWpStatus] = kLanWpStatusBusy;
    return;
  }
  request[kLanWpStatus] = Handle(request);
}

uint8_t LanWorkPlace::Handle(uint8_t* q) {
  HostSockets& net = *sockets_;
  const int socket = q[kLanWpSocketField];
  switch (q[kLanWpCode]) {
    case kLanWpSocket: {
      const uint16_t protocol = Get16(q + kLanWpParam);
      // These are the IP protocol numbers: 6 is TCP, 17 is UDP.
      if (protocol != 6 && protocol != 17) return kLanWpErrProtocolNotSupported;
      int number = 0;
      NetError e = net.Open(protocol == 6, &number);
      if (e == NetError::kOk) q[kLanWpSocketField] = static_cast<uint8_t>(number);
      return LanWpErrorOf(e);
    }
    case kLanWpClose:
      return LanWpErrorOf(net.Close(socket));
    case kLanWpBind:
    case kLanWpConnect: {
      // Here the parameter word is a port in network order, though other requests read the same
      // field as a little-endian word.
      const NetEndpoint e{GetAddress(q + kLanWpAddress), GetPort(q + kLanWpParam)};
      return LanWpErrorOf(q[kLanWpCode] == kLanWpBind ? net.Bind(socket, e)
                                                      : net.Connect(socket, e));
    }
    case kLanWpIoctl: {
      // The socket is checked first, so a bad socket is reported even when the command is wrong
      // too.
      if (!net.Valid(socket)) return kLanWpErrBadSocket;
      if (Get16(q + kLanWpIoctlCommand) != kLanWpNonBlocking) return kLanWpErrInvalid;
      return LanWpErrorOf(net.SetNonBlocking(socket, Get16(q + kLanWpParam) != 0));
    }
    case kLanWpReceive:
    case kLanWpSend:
    case kLanWpSendTo: {
      if (!net.Valid(socket)) return kLanWpErrBadSocket;
      // Just one buffer descriptor is accepted per request; scattered buffers are refused.
      if (Get16(q + kLanWpBufferCount) != 1) return kLanWpErrInvalid;
      const uint16_t flags = Get16(q + kLanWpParam);
      if (flags & kLanWpFlagOutOfBand) return kLanWpErrOperationNotSupported;
      uint16_t length = Get16(q + kLanWpBufferLength);
      // The shorter of the buffer length and the requested count wins: a 512-byte buffer with a
      // count of 100 moves at most 100 bytes.
      if (Get16(q + kLanWpCount) < length) length = Get16(q + kLanWpCount);
      // A zero-length transfer still looks up one byte, so its buffer pointer has to resolve as
      // well or the request ends in a fault.
      uint8_t* data = machine_.arena().At(GetFar(q + kLanWpBuffer), length == 0 ? 1 : length);
      if (data == nullptr) return kLanWpErrFault;
      uint16_t done = 0;
      NetError e;
      if (q[kLanWpCode] == kLanWpReceive) {
        NetEndpoint from;
        e = net.Receive(socket, data, length, (flags & kLanWpFlagPeek) != 0, &done, &from);
        // The sender is reported for datagrams only; on a stream socket the peer fields keep what
        // the caller put there.
        if (e == NetError::kOk && !net.IsStream(socket)) {
          PutPort(q + kLanWpPeerPort, from.port);
          PutAddress(q + kLanWpPeerAddress, from.address);
        }
      } else if (q[kLanWpCode] == kLanWpSend) {
        e = net.Send(socket, data, length, &done);
      } else {
        const NetEndpoint to{GetAddress(q + kLanWpPeerAddress), GetPort(q + kLanWpPeerPort)};
        e = net.SendTo(socket, data, length, to, &done);
      }
      // The count field is both input and output. A failure, would-block included, sets it to 0,
      // so the caller must fill it in again before repeating the request.
      Put16(q + kLanWpCount, e == NetError::kOk ? done : 0);
      return LanWpErrorOf(e);
    }
    case kLanWpLocalName: {
      NetEndpoint local;
      NetError e = net.LocalName(socket, &local);
      if (e == NetError::kOk) {
        PutPort(q + kLanWpParam, local.port);
        PutAddress(q + kLanWpAddress, local.address);
      }
      return LanWpErrorOf(e);
    }
    case kLanWpSetOption: {
      if (!net.Valid(socket)) return kLanWpErrBadSocket;
      // Option values use the address field but are little-endian words; linger alone takes a
      // second word, right after the first.
      const uint16_t value = Get16(q + kLanWpAddress);
      switch (Get16(q + kLanWpParam)) {
        case kLanWpOptBroadcast:
          return LanWpErrorOf(net.SetBroadcast(socket, value != 0));
        case kLanWpOptLinger:
          return LanWpErrorOf(net.SetLinger(socket, value != 0, Get16(q + kLanWpAddress + 2)));
        case kLanWpOptReuseAddress:
          return LanWpErrorOf(net.SetReuseAddress(socket, value != 0));
        case kLanWpOptKeepAlive:
          return LanWpErrorOf(net.SetKeepAlive(socket, value != 0));
        default:
          return kLanWpErrNoProtocolOption;
      }
    }
    case kLanWpLocalAddress: {
      PutAddress(q + kLanWpAddress, local_address_);
      return kLanWpStatusOk;
    }
    case kLanWpConfigVariable: {
      const uint8_t* name = q + kLanWpVarName;
      const void* end = std::memchr(name, 0, kLanWpVarNameSize);
      // The terminating NUL must lie inside the name field, which keeps the lookup below from
      // reading past it.
      if (end == nullptr) return kLanWpErrNameTooLong;
      std::string value;
      // An unknown variable is no error: it returns success with length 0, just like an empty one.
      if (!ProgramEnvironmentValue(machine_, reinterpret_cast<const char*>(name), &value)) {
        value.clear();
      }
      if (value.size() > kLanWpVarValueSize) value.resize(kLanWpVarValueSize);
      // Zeroing the whole field first removes old bytes behind a short value. A value that fills
      // the field, or was cut to fit, has no NUL after it, so the length word tells where it ends.
      std::memset(q + kLanWpVarValue, 0, kLanWpVarValueSize);
      std::memcpy(q + kLanWpVarValue, value.data(), value.size());
      Put16(q + kLanWpVarLength, static_cast<uint16_t>(value.size()));
      return kLanWpStatusOk;
    }
    default:
      return kLanWpErrInvalid;
  }
}

}  // namespace machine
