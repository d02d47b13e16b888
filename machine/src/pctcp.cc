/*
 * Provides the PC/TCP kernel interface to guest programs and carries it out with host sockets.
 * Interrupt receives each call and Handle picks the operation by AH; results go back in registers,
 * with carry and AL reporting errors. A program first obtains a descriptor, may set options on it,
 * then opens it, and only then has a socket to read and write. Descriptors are numbered from 1 in
 * a fixed table that the calls share. Host errors are turned into PC/TCP codes by PcTcpErrorOf.
 */
#include "machine/pctcp.h"

#include <cstring>
#include <string>

#include "machine/machine.h"
#include "machine/pic.h"

namespace machine {
namespace {

// Ports in an address record are read and written as little-endian words, while the address beside
// them is in network byte order.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// An address as stored (its bytes in network order, read as a little-endian word pair) and as
// the host sockets take it.
uint32_t HostOrder(uint32_t stored) {
  return __builtin_bswap32(stored);
}
uint32_t Stored(uint32_t host) {
  return __builtin_bswap32(host);
}
void PutStored(Regs& regs, uint32_t host) {
  const uint32_t stored = Stored(host);
  regs.ax = static_cast<uint16_t>(stored);
  regs.dx = static_cast<uint16_t>(stored >> 16);
}

// Building the value from single bytes, highest first, gives host form directly, so HostOrder must
// not be applied to it as well.
uint32_t RecordAddress(const uint8_t* record) {
  return (uint32_t{record[0]} << 24) | (uint32_t{record[1]} << 16) | (uint32_t{record[2]} << 8) |
         record[3];
}
void PutRecordAddress(uint8_t* record, uint32_t host) {
  record[0] = static_cast<uint8_t>(host >> 24);
  record[1] = static_cast<uint8_t>(host >> 16);
  record[2] = static_cast<uint8_t>(host >> 8);
  record[3] = static_cast<uint8_t>(host);
}

}  // namespace

// Several host errors share one code, so the mapping can't be reversed. An operation still in
// progress counts as would-block, which a non-blocking caller can retry. The switch has no
// default; a value outside the listed ones reaches the final return.
uint8_t PcTcpErrorOf(NetError error) {
  switch (error) {
    case NetError::kOk:
      return 0;
    case NetError::kWouldBlock:
    case NetError::kInProgress:
    case NetError::kAlready:
      return kPcTcpErrWouldBlock;
    case NetError::kBadSocket:
      return kPcTcpErrNotDescriptor;
    case NetError::kMessageSize:
      return kPcTcpErrTruncated;
    case NetError::kAddressInUse:
      return kPcTcpErrAddressInUse;
    case NetError::kAddressNotAvailable:
    case NetError::kDestinationRequired:
      return kPcTcpErrNoAddress;
    case NetError::kNetworkDown:
    case NetError::kNetworkUnreachable:
      return kPcTcpErrNetworkUnreachable;
    case NetError::kHostDown:
    case NetError::kHostUnreachable:
      return kPcTcpErrHostUnreachable;
    case NetError::kNetworkReset:
    case NetError::kConnectionAborted:
    case NetError::kConnectionReset:
      return kPcTcpErrReset;
    case NetError::kNoBuffers:
    case NetError::kTooManySockets:
      return kPcTcpErrNoResources;
    case NetError::kNotConnected:
    case NetError::kShutdown:
      return kPcTcpErrNotEstablished;
    case NetError::kTimedOut:
      return kPcTcpErrTimeout;
    case NetError::kConnectionRefused:
      return kPcTcpErrNotListening;
    case NetError::kBadAddress:
      return kPcTcpErrBadBuffer;
    case NetError::kInvalid:
    case NetError::kAddressFamily:
    case NetError::kAccess:
      return kPcTcpErrBadArgument;
    case NetError::kProtocolType:
    case NetError::kNoProtocolOption:
    case NetError::kProtocolNotSupported:
    case NetError::kSocketTypeNotSupported:
    case NetError::kOperationNotSupported:
    case NetError::kIsConnected:
      return kPcTcpErrIllegal;
  }
  return kPcTcpErrIllegal;
}

PcTcp::PcTcp(Machine& machine, const NetworkSettings& settings)
    : machine_(machine),
      vector_(settings.pctcp_vector),
      own_address_(settings.address),
      sockets_(std::make_unique<HostSockets>(machine, settings, kNetMaxSockets)) {
  // The handler's first bytes: a near jump over the signature, then the signature itself.
  Arena& arena = machine_.arena();
  const uint32_t entry = Linear(kPcTcpEntry);
  arena.Write8(entry, 0xE9);
  // The displacement counts from the end of the three-byte jump, so the signature's size carries
  // execution just past it.
  arena.Write16(entry + 1, sizeof(kPcTcpSignature));
  for (size_t i = 0; i < sizeof(kPcTcpSignature); ++i) {
    arena.Write8(entry + kPcTcpSignatureOffset + static_cast<uint32_t>(i),
                 static_cast<uint8_t>(kPcTcpSignature[i]));
  }
  // The handler is registered together with the far address of the signature bytes, and the
  // destructor must build an identical vector to recognise it.
  machine_.pic().SetVector(vector_, {&PcTcp::Interrupt, this, kPcTcpEntry});
}

// The vector is cleared only while it is still this object's; a handler installed later is left in
// place. The entry bytes are zeroed so that a search for the signature no longer finds them, and
// sockets still open are closed.
PcTcp::~PcTcp() {
  const InterruptVector mine{&PcTcp::Interrupt, this, kPcTcpEntry};
  if (machine_.pic().GetVector(vector_) == mine) machine_.pic().SetVector(vector_, {});
  machine_.arena().Fill(Linear(kPcTcpEntry), 0, kPcTcpSignatureOffset + sizeof(kPcTcpSignature));
  for (Descriptor& d : descriptors_) {
    if (d.socket != 0) sockets_->Close(d.socket);
  }
}

int PcTcp::open_descriptors() const {
  int n = 0;
  for (const Descriptor& d : descriptors_) n += d.used ? 1 : 0;
  return n;
}

uint32_t PcTcp::timeout_ms(uint16_t descriptor) const {
  if (descriptor == 0 || descriptor > kNetMaxSockets) return 0;
  return descriptors_[descriptor - 1].timeout_ms;
}

// Calls are counted by AH before they are handled, unknown functions included. On success AL is
// left as the handler set it; on failure only AL is overwritten with the error code.
void PcTcp::Interrupt(void* context, Regs& regs) {
  auto* self = static_cast<PcTcp*>(context);
  ++self->calls_[regs.ah()];
  const uint8_t error = self->Handle(regs);
  regs.set_carry(error != 0);
  if (error != 0) regs.set_al(error);
}

// Descriptor 0 is never valid, as numbers start at 1 and map to slot number minus 1. A slot that
// isn't in use gives null, the same as a number out of range.
PcTcp::Descriptor* PcTcp::Get(uint16_t descriptor) {
  if (descriptor == 0 || descriptor > kNetMaxSockets) return nullptr;
  Descriptor* d = &descriptors_[descriptor - 1];
  return d->used ? d : nullptr;
}

// A zero-length buffer is checked as one byte, so that a valid address with no data still gives a
// pointer and isn't taken for a bad buffer.
uint8_t* PcTcp::Far(uint16_t segment, uint16_t offset, uint32_t count) {
  return machine_.arena().At(FarPtr{segment, offset}, count == 0 ? 1 : count);
}

uint8_t PcTcp::Handle(Regs& regs) {
  switch (regs.ah()) {
    case kPcTcpNewDescriptor:
      // The lowest free slot is taken and reset, so options from an earlier use don't carry over.
      // No socket exists until Open.
      for (uint16_t i = 0; i < kNetMaxSockets; ++i) {
        if (!descriptors_[i].used) {
          descriptors_[i] = Descriptor{};
          descriptors_[i].used = true;
          regs.ax = static_cast<uint16_t>(i + 1);
          return 0;
        }
      }
      return kPcTcpErrNoDescriptor;
    case kPcTcpSetOption:
      return SetOption(regs);
    case kPcTcpOpen:
      return Open(regs);
    case kPcTcpWrite:
      return Write(regs, false);
    case kPcTcpDatagramWrite:
      return Write(regs, true);
    case kPcTcpRead:
      return Read(regs);
    case kPcTcpClose: {
      Descriptor* d = Get(regs.bx);
      if (d == nullptr) return kPcTcpErrNotDescriptor;
      if (d->socket != 0) sockets_->Close(d->socket);
      *d = Descriptor{};
      regs.ax = 0;
      return 0;
    }
    case kPcTcpLocalAddress: {
      Descriptor* d = Get(regs.bx);
      if (d == nullptr) return kPcTcpErrNotDescriptor;
      if (d->socket == 0) return kPcTcpErrNoAddress;
      NetEndpoint local;
      const NetError e = sockets_->LocalName(d->socket, &local);
      if (e != NetError::kOk) return PcTcpErrorOf(e);
      // A socket bound to no particular address reports 0, which would be useless to the program,
      // so the configured own address is returned in its place.
      PutStored(regs, local.address != 0 ? local.address : own_address_);
      return 0;
    }
    case kPcTcpBeforeOpen: {
      // A connection needs a single host to lead to.
      const uint32_t address = HostOrder(regs.bx | (uint32_t{regs.dx} << 16));
      // This only checks the address given in DX:BX, low word in BX; no descriptor or socket is
      // touched.
      if (address == 0 || address == kNetBroadcast) return kPcTcpErrHostUnreachable;
      regs.ax = 0;
      return 0;
    }
    case kPcTcpHostLookup:
      return HostLookup(regs);
    default:
      return kPcTcpErrBadCall;
  }
}

uint8_t PcTcp::SetOption(Regs& regs) {
  Descriptor* d = Get(regs.bx);
  if (d == nullptr) return kPcTcpErrNotDescriptor;
  if (regs.si != kPcTcpStream && regs.si != kPcTcpDatagram) return kPcTcpErrBadArgument;
  // The option value is passed directly in DS:DX and is not a pointer to it: 70000 (0x11170) comes
  // as DS = 1 and DX = 0x1170.
  const uint32_t value = regs.dx | (uint32_t{regs.ds} << 16);
  switch (regs.di) {
    case kPcTcpOptNonBlocking:
      // Just the low word decides. Before Open there is no socket to change, so the choice is kept
      // in the descriptor and Open applies it.
      d->non_blocking = (value & 0xFFFF) != 0;
      if (d->socket != 0) {
        const NetError e = sockets_->SetNonBlocking(d->socket, d->non_blocking);
        if (e != NetError::kOk) return PcTcpErrorOf(e);
      }
      break;
    case kPcTcpOptTimeout:
      // CX gives the size of the option value, and a timeout has to be a full 4 bytes.
      if (regs.cx != 4) return kPcTcpErrBadArgument;
      d->timeout_ms = value;
      break;
    default:
      return kPcTcpErrBadArgument;
  }
  regs.ax = 0;
  return 0;
}

// The descriptor gets its socket only after every step has worked. On failure the new socket is
// closed and the descriptor stays unopened, so the program can try again with it.
uint8_t PcTcp::Open(Regs& regs) {
  Descriptor* d = Get(regs.bx);
  if (d == nullptr) return kPcTcpErrNotDescriptor;
  if (d->socket != 0) return kPcTcpErrIllegal;
  const uint16_t type = regs.dx;
  if (type != kPcTcpStream && type != kPcTcpDatagram) return kPcTcpErrBadArgument;
  uint8_t* record = Far(regs.ds, regs.si, kPcTcpRecordSize);
  if (record == nullptr) return kPcTcpErrBadBuffer;
  HostSockets& net = *sockets_;
  int socket = 0;
  NetError e = net.Open(type == kPcTcpStream, &socket);
  if (e != NetError::kOk) return PcTcpErrorOf(e);
  const uint16_t local_port = Get16(record + kPcTcpRecordLocalPort);
  if (type == kPcTcpStream) {
    // With no local port given, the bind is skipped and connecting picks a port.
    if (local_port != 0) e = net.Bind(socket, NetEndpoint{0, local_port});
    // The open waits for the connection; non-blocking mode applies from then on.
    if (e == NetError::kOk) {
      e = net.Connect(socket,
                      NetEndpoint{RecordAddress(record), Get16(record + kPcTcpRecordRemotePort)});
    }
  } else {
    // A datagram socket is bound even to port 0, so it has a port to receive on at once.
    // Broadcasting is enabled on the socket here because Write decides per call whether it is
    // allowed.
    e = net.Bind(socket, NetEndpoint{0, local_port});
    if (e == NetError::kOk) e = net.SetBroadcast(socket, true);
  }
  if (e == NetError::kOk && d->non_blocking) e = net.SetNonBlocking(socket, true);
  NetEndpoint local;
  if (e == NetError::kOk) e = net.LocalName(socket, &local);
  if (e != NetError::kOk) {
    net.Close(socket);
    return PcTcpErrorOf(e);
  }
  d->socket = socket;
  // The port actually in use is written back to the caller's record, which matters when the
  // program asked for port 0.
  Put16(record + kPcTcpRecordLocalPort, local.port);
  regs.ax = 0;
  return 0;
}

uint8_t PcTcp::Read(Regs& regs) {
  Descriptor* d = Get(regs.bx);
  if (d == nullptr) return kPcTcpErrNotDescriptor;
  if (d->socket == 0) return kPcTcpErrNotEstablished;
  const bool peek = (regs.dx & kPcTcpFlagPeek) != 0;
  uint8_t* record = nullptr;
  // ES:DI of 0:0 means that the caller doesn't want the sender's address. Any other pointer must
  // reach a whole record, even for a stream, where it isn't filled.
  if (regs.es != 0 || regs.di != 0) {
    record = Far(regs.es, regs.di, kPcTcpRecordSize);
    if (record == nullptr) return kPcTcpErrBadBuffer;
  }
  // A peek with no room counts what waits, through a buffer of the kernel's own.
  uint8_t count_buffer[kPcTcpPeekLimit];
  uint8_t* data = nullptr;
  uint16_t length = regs.cx;
  // The data is thrown away and only CX is reported, so the count can't exceed kPcTcpPeekLimit. As
  // a peek, it leaves the data queued for the next read.
  if (peek && length == 0) {
    data = count_buffer;
    length = kPcTcpPeekLimit;
  } else {
    data = Far(regs.ds, regs.si, length);
    if (data == nullptr) return kPcTcpErrBadBuffer;
  }
  const bool stream = sockets_->IsStream(d->socket);
  uint16_t done = 0;
  NetEndpoint from;
  const NetError e = sockets_->Receive(d->socket, data, length, peek, &done, &from);
  if (e != NetError::kOk) return PcTcpErrorOf(e);
  // On a stream, zero bytes for a non-zero length means the peer has finished sending. A read of
  // length 0 is excluded, since it gets nothing in any case; an empty datagram is a valid result.
  if (stream && done == 0 && length != 0) return kPcTcpErrEndOfReceive;
  if (record != nullptr && !stream) {
    PutRecordAddress(record + kPcTcpRecordAddress, from.address);
    Put16(record + kPcTcpRecordRemotePort, from.port);
  }
  regs.cx = done;
  return 0;
}

uint8_t PcTcp::Write(Regs& regs, bool datagram) {
  Descriptor* d = Get(regs.bx);
  if (d == nullptr) return kPcTcpErrNotDescriptor;
  if (d->socket == 0) return kPcTcpErrNotEstablished;
  // The call has to match the socket: a datagram write on a stream, or a plain write on a datagram
  // socket, is illegal.
  if (sockets_->IsStream(d->socket) == datagram) return kPcTcpErrIllegal;
  const uint8_t* data = Far(regs.ds, regs.si, regs.cx);
  if (data == nullptr) return kPcTcpErrBadBuffer;
  uint16_t done = 0;
  NetError e;
  if (datagram) {
    const uint8_t* record = Far(regs.es, regs.di, kPcTcpRecordSize);
    if (record == nullptr) return kPcTcpErrBadBuffer;
    const NetEndpoint to{RecordAddress(record), Get16(record + kPcTcpRecordRemotePort)};
    // The broadcast address is accepted only if this call sets the broadcast flag, so a program
    // can't broadcast by mistake.
    if (to.address == kNetBroadcast && (regs.dx & kPcTcpFlagBroadcast) == 0) {
      return kPcTcpErrCantBroadcast;
    }
    e = sockets_->SendTo(d->socket, data, regs.cx, to, &done);
  } else {
    e = sockets_->Send(d->socket, data, regs.cx, &done);
  }
  if (e != NetError::kOk) return PcTcpErrorOf(e);
  // AX may be less than the length asked for, and the caller then has to send the rest itself.
  regs.ax = done;
  return 0;
}

uint8_t PcTcp::HostLookup(Regs& regs) {
  const uint32_t at = Linear(FarPtr{regs.ds, regs.dx});
  std::string name;
  const Arena& arena = machine_.arena();
  for (uint32_t i = 0;; ++i) {
    // The terminating zero may stand at index kPcTcpMaxName at the latest, so that is the longest
    // name accepted. The second test stops the scan at the end of the arena when no terminator is
    // found.
    if (i > kPcTcpMaxName || at + i >= kArenaSize) return kPcTcpErrBadArgument;
    const char c = static_cast<char>(arena.Read8(at + i));
    if (c == '\0') break;
    name.push_back(c);
  }
  uint32_t address = 0;
  if (!ParseNetAddress(name, &address)) {
    // AX and DX are cleared so that no stale address is left behind; Interrupt then puts the error
    // code in AL.
    regs.ax = 0;
    regs.dx = 0;
    return kPcTcpErrHostUnknown;
  }
  PutStored(regs, address);
  return 0;
}

}  // namespace machine
