/*
 * Implements a BSD-style socket layer on a resident kernel reached through a software interrupt.
 * Calls enter through kPcSocketOps, are turned into one or more of the Pc functions, and end in
 * Raise, which issues the interrupt and keeps the error number. Socket must succeed first, because
 * it is what searches for the kernel; Bind or Connect then opens the descriptor as datagram or
 * stream. The PcSockets object holds the interrupt number, the datagram port and the buffers that
 * the kernel reads and writes, so one call's record or host answer is overwritten by a later one.
 */
#include "net/pctcpsock.h"

#include <cstring>

#include "machine/machine.h"

namespace {

constexpr char kSignature[] = "TCPTSR";
constexpr uint16_t kSignatureOffset = 3;
constexpr uint8_t kFirstVector = 0x20;
constexpr uint8_t kLastVector = 0xDF;

machine::Machine& M() {
  return machine::Machine::Current();
}

// The cast is unchecked, so kPcSocketOps may only be used with a layer that really is a PcSockets.
PcSockets* Pc(TcpSocketLayer* s) {
  return static_cast<PcSockets*>(s);
}

// A length of 0 is checked as one byte, so even an empty write needs a pointer into the machine's
// memory.
bool InArena(const void* p, uint16_t length) {
  return p != nullptr && M().arena().Contains(p, length == 0 ? 1 : length);
}

// DS:SI (or another pair) for a buffer in the arena.
void Point(const void* p, uint16_t* segment, uint16_t* offset) {
  // Only memory inside the arena has a far address, so the callers here test the pointer with
  // InArena first.
  const machine::FarPtr f = M().arena().FarOf(p);
  *segment = f.seg;
  *offset = f.off;
}

// Raises the kernel's interrupt with AH = function: true on success; on failure the kernel's
// number is kept.
bool Raise(PcSockets* s, uint8_t function, machine::Regs& r) {
  // Only the high half of AX is set here; the other registers are the caller's, and the kernel's
  // answers come back in the same r.
  r.set_ah(function);
  // Carry starts clear, so a handler that leaves the flags alone counts as a success.
  r.flags = 0;
  M().Int(s->interrupt != 0 ? s->interrupt : kPcInitialInterrupt, r);
  if (!r.carry()) return true;
  // Written on failure only: after a success `error` still holds the number of an earlier failure,
  // so look at it only when a call has failed.
  s->error = r.al();
  return false;
}

int Fail(PcSockets* s, int error) {
  return TcpFail(s, error);
}

}  // namespace

// Goes field by field because the struct is padded beyond the nine bytes the kernel expects. Ports
// are stored low byte first: 1494 (05D6h) becomes D6 05 in bytes 4 and 5.
void PcRecordEncode(const PcAddressRecord& record, uint8_t* bytes) {
  std::memcpy(bytes, &record.address, 4);
  TcpPut16(bytes + 4, record.remote_port);
  TcpPut16(bytes + 6, record.local_port);
  bytes[8] = record.type;
}

void PcRecordDecode(const uint8_t* bytes, PcAddressRecord* record) {
  std::memcpy(&record->address, bytes, 4);
  record->remote_port = TcpGet16(bytes + 4);
  record->local_port = TcpGet16(bytes + 6);
  record->type = bytes[8];
}

uint8_t PcFindKernel(PcSockets* s) {
  if (s->interrupt != 0) return s->interrupt;
  const machine::Arena& arena = M().arena();
  for (unsigned vector = kFirstVector; vector <= kLastVector; ++vector) {
    machine::Regs r;
    // AH=35h asks for a vector and AL names it, so vector 61h gives AX=3561h; the handler's entry
    // comes back in ES:BX.
    r.ax = static_cast<uint16_t>(0x3500 | vector);
    M().Int(0x21, r);
    // The offset is added to the linear address, so it cannot wrap within the segment: an entry at
    // F000:E200 is read from FE203h.
    const uint32_t at = machine::Linear(machine::FarPtr{r.es, r.bx}) + kSignatureOffset;
    bool match = true;
    // sizeof counts the terminator, so i runs from 0 to 5 and the zero byte is not compared.
    for (uint32_t i = 0; i + 1 < sizeof(kSignature) && match; ++i) {
      match = arena.Read8(at + i) == static_cast<uint8_t>(kSignature[i]);
    }
    if (match) {
      s->interrupt = static_cast<uint8_t>(vector);
      return s->interrupt;
    }
  }
  return 0;
}

int PcNewDescriptor(PcSockets* s) {
  machine::Regs r;
  // AX widens to 0 to 65535, so no descriptor can be mistaken for the -1 of a failure.
  return Raise(s, 0x22, r) ? r.ax : kTcpSocketError;
}

int PcSetOption(PcSockets* s, uint16_t descriptor, uint16_t option_class, uint16_t option,
                uint32_t value, uint16_t length) {
  machine::Regs r;
  r.bx = descriptor;
  r.si = option_class;
  r.di = option;
  // DS carries data here, not a segment: the value is split into DS (high) and DX (low), so 60000
  // goes out as DS=0, DX=EA60h.
  r.ds = static_cast<uint16_t>(value >> 16);
  r.dx = static_cast<uint16_t>(value);
  r.cx = length;
  return Raise(s, 0x20, r) ? 0 : kTcpSocketError;
}

int PcOpen(PcSockets* s, uint16_t descriptor, uint8_t type, PcAddressRecord* record) {
  if (!InArena(s->record, kPcRecordSize)) return Fail(s, kPcErrBadBuffer);
  // The caller's record may lie on the host's stack, where the kernel cannot reach it, so it
  // travels through the layer's own copy.
  PcRecordEncode(*record, s->record);
  machine::Regs r;
  r.bx = descriptor;
  r.dx = type;
  Point(s->record, &r.ds, &r.si);
  const bool ok = Raise(s, 0x13, r);
  // Decoded after a failure too, so the caller's record then holds whatever the kernel left in the
  // buffer.
  PcRecordDecode(s->record, record);
  return ok ? r.ax : kTcpSocketError;
}

int PcWrite(PcSockets* s, uint16_t descriptor, const void* data, uint16_t length, uint16_t flags) {
  if (!InArena(data, length)) return Fail(s, kPcErrBadBuffer);
  machine::Regs r;
  r.bx = descriptor;
  Point(data, &r.ds, &r.si);
  r.cx = length;
  r.dx = flags;
  if (!Raise(s, 0x1A, r)) return kTcpSocketError;
  // A short count is a normal result: 3 of 10 bytes returns 3, and the caller has to send the
  // rest. An answer of 11 for 10 is refused.
  if (r.ax > length) return Fail(s, kPcErrBadBuffer);
  return r.ax;
}

int PcRead(PcSockets* s, uint16_t descriptor, void* buffer, uint16_t length,
           PcAddressRecord* record, uint16_t flags) {
  machine::Regs r;
  r.bx = descriptor;
  // Null with length 0 skips the check and leaves DS:SI unset, as a peek wants; null with any
  // other length fails in InArena.
  if (buffer != nullptr || length != 0) {
    if (!InArena(buffer, length)) return Fail(s, kPcErrBadBuffer);
    Point(buffer, &r.ds, &r.si);
  }
  r.cx = length;
  r.dx = flags;
  if (record != nullptr) {
    if (!InArena(s->record, kPcRecordSize)) return Fail(s, kPcErrBadBuffer);
    PcRecordEncode(*record, s->record);
    Point(s->record, &r.es, &r.di);
  }
  if (!Raise(s, 0x1B, r)) return kTcpSocketError;
  // A peek with no room tells what waits; any other count must fit the room given.
  if (length != 0 && r.cx > length) return Fail(s, kPcErrBadBuffer);
  // Reached only after a successful call with a valid count; on failure the caller's record is
  // unchanged, unlike in PcOpen.
  if (record != nullptr) PcRecordDecode(s->record, record);
  return r.cx;
}

int PcClose(PcSockets* s, uint16_t descriptor) {
  machine::Regs r;
  r.bx = descriptor;
  return Raise(s, 0x08, r) ? r.ax : kTcpSocketError;
}

uint32_t PcLocalAddress(PcSockets* s, uint16_t descriptor) {
  machine::Regs r;
  r.bx = descriptor;
  if (!Raise(s, 0x05, r)) return 0;
  // AX holds the first two address bytes: AX=007Fh and DX=0100h give 0100007Fh, which lies in
  // memory as 7F 00 00 01, or 127.0.0.1.
  return r.ax | (uint32_t{r.dx} << 16);
}

int PcBeforeOpen(PcSockets* s, uint32_t address) {
  machine::Regs r;
  r.bx = static_cast<uint16_t>(address);
  r.dx = static_cast<uint16_t>(address >> 16);
  r.cx = kPcBeforeOpenArgument;
  return Raise(s, 0x30, r) ? 0 : kTcpSocketError;
}

int PcDatagramWrite(PcSockets* s, uint16_t descriptor, const void* data, uint16_t length,
                    const PcAddressRecord& to, uint16_t flags) {
  // Both the data and the layer's record buffer are checked before anything is encoded, so a
  // refusal changes only `error`.
  if (!InArena(data, length) || !InArena(s->record, kPcRecordSize)) {
    return Fail(s, kPcErrBadBuffer);
  }
  PcRecordEncode(to, s->record);
  machine::Regs r;
  r.bx = descriptor;
  Point(data, &r.ds, &r.si);
  r.cx = length;
  Point(s->record, &r.es, &r.di);
  r.dx = flags;
  if (!Raise(s, 0x1C, r)) return kTcpSocketError;
  if (r.ax > length) return Fail(s, kPcErrBadBuffer);
  return r.ax;
}

uint32_t PcHostLookup(PcSockets* s, const char* name) {
  // These two cases return 0 without a call and leave `error` as it was.
  if (name == nullptr || !InArena(s->name_copy, kPcNameCopySize)) return 0;
  size_t n = std::strlen(name);
  // Leaves room for the terminator: a name of 150 characters is cut to 99, and the zero goes to
  // index 99.
  if (n > kPcNameCopySize - 1) n = kPcNameCopySize - 1;
  std::memcpy(s->name_copy, name, n);
  s->name_copy[n] = '\0';
  machine::Regs r;
  Point(s->name_copy, &r.ds, &r.dx);
  if (!Raise(s, 0x54, r)) return 0;
  return r.ax | (uint32_t{r.dx} << 16);
}

namespace {

void Init(TcpSocketLayer* s, const VntClib* clib) {
  TcpLayerInit<PcSockets>(s, clib);
}

void Shutdown(TcpSocketLayer*) {}

// A descriptor, once the kernel is found.
int Socket(TcpSocketLayer* s, int, int, int) {
  // Family, type and protocol are ignored; the descriptor becomes a stream or a datagram one only
  // when Connect or Bind opens it.
  if (PcFindKernel(Pc(s)) == 0) return TcpFail(s, kPcErrNotLoaded);
  return PcNewDescriptor(Pc(s));
}

// The kernel's AX answer is dropped, so callers see just 0 or -1.
int Close(TcpSocketLayer* s, int socket) {
  return PcClose(Pc(s), static_cast<uint16_t>(socket)) < 0 ? kTcpSocketError : 0;
}

// A record for `address` (none: 0) carrying the layer's local port.
PcAddressRecord RecordOf(const PcSockets* s, const TcpSockAddrIn* address, uint8_t type) {
  PcAddressRecord record{};
  if (address != nullptr) {
    record.address = address->sin_addr;
    // Socket addresses hold the port in network order and the record holds it in host order, hence
    // the conversion here and its reverse in RecvFrom.
    record.remote_port = TcpNtohs(address->sin_port);
  }
  record.local_port = s->local_port;
  record.type = type;
  return record;
}

// The kernel has no bind: a datagram descriptor is opened on a port of the kernel's choosing
// (port 0 asked for; any other is an illegal operation), after its time-out option, and put in
// non-blocking mode. The port is kept for every later record.
int Bind(TcpSocketLayer* s, int socket, const TcpSockAddrIn* address, int) {
  PcSockets* p = Pc(s);
  if (address != nullptr && address->sin_port != 0) return TcpFail(s, kPcErrIllegal);
  const uint16_t d = static_cast<uint16_t>(socket);
  // Must come before RecordOf, which copies this field: a second bind would otherwise ask for the
  // old port instead of 0. It also leaves 0 behind when the bind fails.
  p->local_port = 0;
  PcAddressRecord record = RecordOf(p, nullptr, kPcTypeDatagram);
  // The steps run in this order and stop at the first failure. The descriptor is not closed here,
  // so that stays with the caller.
  if (PcSetOption(p, d, kPcClassUdp, 2, 60000, 4) < 0 ||
      PcOpen(p, d, kPcTypeDatagram, &record) < 0 || PcSetOption(p, d, kPcClassUdp, 1, 1, 0) < 0) {
    return kTcpSocketError;
  }
  p->local_port = record.local_port;
  return 0;
}

int Connect(TcpSocketLayer* s, int socket, const TcpSockAddrIn* address, int) {
  // The record is local, so the port the kernel fills in for a stream is dropped and GetSockName
  // does not report it.
  PcAddressRecord record = RecordOf(Pc(s), address, kPcTypeStream);
  return PcOpen(Pc(s), static_cast<uint16_t>(socket), kPcTypeStream, &record) < 0 ? kTcpSocketError
                                                                                  : 0;
}

// What the datagram open gave: any address, the local port.
int GetSockName(TcpSocketLayer* s, int, TcpSockAddrIn* name, int* length) {
  // The name comes from the layer, not from the socket passed in; `name` must not be null, while
  // `length` may be.
  std::memset(name, 0, sizeof(*name));
  name->sin_family = kTcpFamilyInet;
  name->sin_port = TcpHtons(Pc(s)->local_port);
  if (length != nullptr) *length = kTcpSockAddrSize;
  return 0;
}

// The level is the kernel's option class; a value of up to four bytes, little-endian.
int SetSockOpt(TcpSocketLayer* s, int socket, uint16_t level, uint16_t option, const void* value,
               int length) {
  // This check guards the four-byte copy below. Unfilled bytes stay 0, so a two-byte 30 75 (hex)
  // gives 30000.
  if (length < 0 || length > 4) return TcpFail(s, kPcErrBadBuffer);
  uint8_t bytes[4] = {};
  if (value != nullptr) std::memcpy(bytes, value, static_cast<size_t>(length));
  return PcSetOption(Pc(s), static_cast<uint16_t>(socket), level, option, TcpGet32(bytes),
                     static_cast<uint16_t>(length));
}

int SetNonBlocking(TcpSocketLayer* s, int socket) {
  return PcSetOption(Pc(s), static_cast<uint16_t>(socket), kPcClassTcp, 1, 1, 0);
}

// Set up by the bind already.
int DatagramOptions(TcpSocketLayer*, int) {
  return 0;
}

// A failed read: the end of receive is the peer's close (0), anything else stays a failure.
int ReadFailure(TcpSocketLayer* s) {
  // Relies on the number Raise or Fail has just stored, so call it directly after the failed
  // PcRead, before any other kernel call.
  return s->error == kPcErrEndOfReceive ? 0 : kTcpSocketError;
}

int Recv(TcpSocketLayer* s, int socket, void* buffer, uint16_t length, uint16_t) {
  PcSockets* p = Pc(s);
  const uint16_t d = static_cast<uint16_t>(socket);
  const int waiting = PcRead(p, d, nullptr, 0, nullptr, kPcFlagsPeek);
  if (waiting < 0) return ReadFailure(s);
  // Returning 0 would tell the caller that the peer has closed, so an empty queue, a zero-length
  // request and a read of 0 below all become "would block".
  if (waiting == 0 || length == 0) return TcpFail(s, kPcErrWouldBlock);
  const int n = PcRead(p, d, buffer, length, nullptr, kPcFlagsRead);
  if (n < 0) return ReadFailure(s);
  return n > 0 ? n : TcpFail(s, kPcErrWouldBlock);
}

int RecvFrom(TcpSocketLayer* s, int socket, void* buffer, uint16_t length, uint16_t,
             TcpSockAddrIn* from, int* from_length) {
  // `from` is also an input: its address and port go into the record before the read, so the
  // caller must initialise it or pass null.
  PcAddressRecord record = RecordOf(Pc(s), from, kPcTypeDatagram);
  const int n = PcRead(Pc(s), static_cast<uint16_t>(socket), buffer, length, &record, kPcFlagsRead);
  // No peek and no special case for end of receive here: each failure is -1, and a count of 0 is
  // returned as it is.
  if (n < 0) return kTcpSocketError;
  if (from != nullptr) {
    std::memset(from, 0, sizeof(*from));
    from->sin_family = kTcpFamilyInet;
    from->sin_port = TcpHtons(record.remote_port);
    from->sin_addr = record.address;
  }
  if (from_length != nullptr) *from_length = kTcpSockAddrSize;
  return n;
}

int Send(TcpSocketLayer* s, int socket, const void* buffer, uint16_t length, uint16_t flags) {
  // The flags go to the kernel unchanged, so the caller must pass the kernel's values, such as
  // kPcFlagsWrite.
  return PcWrite(Pc(s), static_cast<uint16_t>(socket), buffer, length, flags);
}

int SendTo(TcpSocketLayer* s, int socket, const void* buffer, uint16_t length, uint16_t,
           const TcpSockAddrIn* to, int) {
  if (to == nullptr) return TcpFail(s, kPcErrBadBuffer);
  // All ones is the broadcast address and reads the same in either byte order, so no conversion is
  // needed.
  const uint16_t flags = to->sin_addr == 0xFFFFFFFF ? kPcFlagsBroadcast : kPcFlagsWrite;
  return PcDatagramWrite(Pc(s), static_cast<uint16_t>(socket), buffer, length,
                         RecordOf(Pc(s), to, kPcTypeDatagram), flags);
}

const TcpHostEnt* GetHostByName(TcpSocketLayer* s, const char* name) {
  PcSockets* p = Pc(s);
  const uint32_t address = PcHostLookup(p, name);
  if (address == 0) return nullptr;
  // The result points into the layer and nothing is allocated: the caller must not free it, and
  // the next successful lookup overwrites it.
  p->address = address;
  p->address_list[0] = reinterpret_cast<char*>(&p->address);
  p->address_list[1] = nullptr;
  p->host.h_name = p->name_copy;
  // Points at the null second entry of address_list, which doubles as an empty alias list.
  p->host.h_aliases = &p->address_list[1];
  p->host.h_addrtype = kTcpFamilyInet;
  p->host.h_length = 4;
  p->host.h_addr_list = p->address_list;
  return &p->host;
}

}  // namespace

// The entries are positional, so they must keep the member order of TcpSocketOps. The last one is
// the number by which a caller tells "would block" from a real failure.
const TcpSocketOps kPcSocketOps = {
    Init,          Shutdown,         Socket,          Close, Bind,     Connect, GetSockName,
    SetSockOpt,    SetNonBlocking,   DatagramOptions, Recv,  RecvFrom, Send,    SendTo,
    GetHostByName, kPcErrWouldBlock,
};
