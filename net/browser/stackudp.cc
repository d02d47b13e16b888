/*
 * Carries the browser's UDP datagrams over two DOS stacks, LAN WorkPlace and Microsoft TCP/IP,
 * each behind its own BrowserUdpOps table. An operation fills a request record inside the
 * adapter's own state, calls the stack's far entry with ES:BX on the record, and reads status and
 * results back out of it. Open finds the entry and makes a bound, non-blocking, broadcast-capable
 * socket; send and receive refuse to run until it has set has_socket. The one record is reused for
 * each call, so it is cleared first, and results are copied out before the next call. Payloads
 * pass through the adapter's data buffer, because the stack is given far pointers into arena
 * memory.
 */
#include "net/stackudp.h"

#include <cstring>

#include "machine/dosfile.h"
#include "machine/machine.h"

namespace {

using machine::FarPtr;
using machine::Machine;

// A stack that answers "busy" is asked again, but not without end.
constexpr int kBusyRetries = 1000;

// Low byte first, the order of the stacks' own record fields: 1604 (0x0644) is stored as 44 06.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// High byte first, for ports and addresses in network order: 1604 (0x0644) is stored as 06 44.
void PutNet16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutNet32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t GetNet16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t GetNet32(const uint8_t* p) {
  // Each byte that is shifted into the upper half is widened first; as a plain int, a first octet
  // of 128 or more would be shifted into the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Writes the far pointer of `p` (offset, then segment); false when it is not arena memory.
bool PutFar(uint8_t* field, const void* p) {
  machine::Arena& arena = Machine::Current().arena();
  // On false the field is left as it was, so callers give up the request instead of issuing it.
  if (!arena.Contains(p)) return false;
  const FarPtr f = arena.FarOf(p);
  Put16(field, f.off);
  Put16(field + 2, f.seg);
  return true;
}

// ---- LAN WorkPlace ----

uint8_t* LwRequest(LanWpUdp* s) {
  return s->block + machine::kLanWpRequestOffset;
}

// Issues the request in the block; the stack's status byte.
uint8_t LwIssue(LanWpUdp* s, uint8_t code) {
  Machine& m = Machine::Current();
  uint8_t* q = LwRequest(s);
  // Code and socket are written here on each call, which is why callers may clear the whole block
  // just before issuing.
  q[machine::kLanWpCode] = code;
  q[machine::kLanWpSocketField] = s->socket;
  if (!m.arena().Contains(q)) return machine::kLanWpErrFault;
  for (int i = 0; i < kBusyRetries; ++i) {
    // The status is reset before each try, so a "busy" left by the last one is not read again.
    q[machine::kLanWpStatus] = machine::kLanWpStatusOk;
    machine::Regs regs;
    const FarPtr f = m.arena().FarOf(q);
    regs.es = f.seg;
    regs.bx = f.off;
    // A failed far call is reported at once, before the status byte is looked at: that byte still
    // holds the OK set above.
    if (!machine::CallFarEntry(m, FarPtr{s->entry_seg, s->entry_off}, regs)) {
      return machine::kLanWpErrNetworkDown;
    }
    if (q[machine::kLanWpStatus] != machine::kLanWpStatusBusy) return q[machine::kLanWpStatus];
  }
  // After kBusyRetries busy answers the caller gets the busy status, which it handles like any
  // other status that is not OK.
  return machine::kLanWpStatusBusy;
}

void LwClear(LanWpUdp* s) {
  std::memset(s->block, 0, sizeof(s->block));
}

// May be called twice or after a failed open, since has_socket decides whether there is anything
// to close. The stack's answer is ignored and the socket counts as gone either way.
void LwClose(void* stack) {
  auto* s = static_cast<LanWpUdp*>(stack);
  if (!s->has_socket) return;
  LwClear(s);
  LwIssue(s, machine::kLanWpClose);
  s->has_socket = false;
}

// Returns 0 with a usable socket, BRWSTATUS_NO_TCPIP when the stack is not installed or gives no
// socket, and BRWSTATUS_IO_ERROR when a later set-up step fails. Each step runs only if the one
// before it succeeded.
uint16_t LwOpen(void* stack) {
  auto* s = static_cast<LanWpUdp*>(stack);
  Machine& m = Machine::Current();
  s->has_socket = false;
  machine::Regs regs;
  regs.ax = machine::kLanWpInstallCheck;
  m.Int(0x2F, regs);
  if (regs.ax != machine::kLanWpInstalled) return BRWSTATUS_NO_TCPIP;
  s->entry_seg = regs.es;
  s->entry_off = regs.di;
  LwClear(s);
  // LwIssue copies this into the request, so a number left from an earlier open must not go along
  // with the socket call.
  s->socket = 0;
  Put16(LwRequest(s) + machine::kLanWpParam, 17);
  if (LwIssue(s, machine::kLanWpSocket) != machine::kLanWpStatusOk) return BRWSTATUS_NO_TCPIP;
  // The new socket number comes back in the request block and has to be saved before the next
  // LwClear wipes it.
  s->socket = LwRequest(s)[machine::kLanWpSocketField];
  s->has_socket = true;
  LwClear(s);  // bind to port 0, address 0
  bool ok = LwIssue(s, machine::kLanWpBind) == machine::kLanWpStatusOk;
  if (ok) {
    LwClear(s);
    ok = LwIssue(s, machine::kLanWpLocalName) == machine::kLanWpStatusOk;
  }
  if (ok) {
    LwClear(s);
    Put16(LwRequest(s) + machine::kLanWpParam, machine::kLanWpOptBroadcast);
    // The option's value of 1 travels in the field that other requests use for an address.
    Put16(LwRequest(s) + machine::kLanWpAddress, 1);
    ok = LwIssue(s, machine::kLanWpSetOption) == machine::kLanWpStatusOk;
  }
  if (ok) {
    LwClear(s);
    Put16(LwRequest(s) + machine::kLanWpParam, 1);
    // Non-blocking mode is what lets LwReceive return at once when no datagram is waiting.
    Put16(LwRequest(s) + machine::kLanWpIoctlCommand, machine::kLanWpNonBlocking);
    ok = LwIssue(s, machine::kLanWpIoctl) == machine::kLanWpStatusOk;
  }
  if (!ok) {
    // The socket exists by now, so it is given back before the error is reported.
    LwClose(s);
    return BRWSTATUS_IO_ERROR;
  }
  return 0;
}

// Describes s->data as the request's single buffer, so the length is written twice: as the total
// count and as the length of that buffer. Call it after LwClear, which would wipe these fields.
bool LwBuffer(LanWpUdp* s, uint16_t length) {
  uint8_t* q = LwRequest(s);
  Put16(q + machine::kLanWpCount, length);
  Put16(q + machine::kLanWpBufferCount, 1);
  Put16(q + machine::kLanWpBufferLength, length);
  return PutFar(q + machine::kLanWpBuffer, s->data);
}

uint16_t LwSend(void* stack, uint32_t address, uint16_t port, const uint8_t* data,
                uint16_t length) {
  auto* s = static_cast<LanWpUdp*>(stack);
  // A datagram larger than the data buffer is refused, not cut short.
  if (!s->has_socket || length > sizeof(s->data)) return BRWSTATUS_IO_ERROR;
  LwClear(s);
  std::memcpy(s->data, data, length);
  uint8_t* q = LwRequest(s);
  // Peer port and address go in network order, unlike the counts that LwBuffer writes low byte
  // first.
  PutNet16(q + machine::kLanWpPeerPort, port);
  PutNet32(q + machine::kLanWpPeerAddress, address);
  if (!LwBuffer(s, length)) return BRWSTATUS_IO_ERROR;
  return LwIssue(s, machine::kLanWpSendTo) == machine::kLanWpStatusOk ? 0 : BRWSTATUS_IO_ERROR;
}

uint16_t LwReceive(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                   uint32_t* from_address, uint16_t* from_port) {
  // No waiting datagram is a success with *count 0; the sender's address and port are written only
  // when the stack delivered one.
  auto* s = static_cast<LanWpUdp*>(stack);
  *count = 0;
  if (!s->has_socket) return BRWSTATUS_IO_ERROR;
  LwClear(s);
  // The stack is offered the smaller of the caller's buffer and s->data, so one limit holds for
  // both its write and the copy below.
  const uint16_t room = size < sizeof(s->data) ? size : static_cast<uint16_t>(sizeof(s->data));
  if (!LwBuffer(s, room)) return BRWSTATUS_IO_ERROR;
  const uint8_t status = LwIssue(s, machine::kLanWpReceive);
  if (status == machine::kLanWpErrWouldBlock) return 0;
  if (status != machine::kLanWpStatusOk) return BRWSTATUS_IO_ERROR;
  const uint8_t* q = LwRequest(s);
  uint16_t got = Get16(q + machine::kLanWpCount);
  // The count comes from the stack; with room 64, a reported 100 is cut to 64 so that the copy
  // stays inside both buffers.
  if (got > room) got = room;
  std::memcpy(buffer, s->data, got);
  *count = got;
  *from_port = GetNet16(q + machine::kLanWpPeerPort);
  *from_address = GetNet32(q + machine::kLanWpPeerAddress);
  return 0;
}

// ---- Microsoft TCP/IP ----

// Issues the record (its code and arguments set); 0 or the stack's error number.
uint16_t MsIssue(MsTcpUdp* s, uint8_t code, uint16_t* result) {
  Machine& m = Machine::Current();
  uint8_t* r = s->record;
  r[machine::kMsTcpCode] = code;
  // Both cells are cleared so that a value left by the previous call cannot pass for this one's
  // answer.
  Put16(s->error, 0);
  Put16(s->result, 0);
  if (!PutFar(r + machine::kMsTcpErrorPtr, s->error) ||
      !PutFar(r + machine::kMsTcpResultPtr, s->result)) {
    return machine::kMsTcpErrBadAddress;
  }
  const FarPtr f = m.arena().FarOf(r);
  // The record also carries its own segment, the same one that goes into ES.
  Put16(r + machine::kMsTcpDataSegment, f.seg);
  machine::Regs regs;
  regs.es = f.seg;
  regs.bx = f.off;
  if (!machine::CallFarEntry(m, FarPtr{s->entry_seg, s->entry_off}, regs)) {
    return machine::kMsTcpErrNotLoaded;
  }
  const uint16_t value = Get16(s->result);
  // 0xFFFF in the result cell means failure and the error cell holds the reason. A failure with
  // error 0 is turned into kMsTcpErrInvalid, since returning 0 would tell the caller it had
  // succeeded.
  if (value == 0xFFFF) {
    const uint16_t error = Get16(s->error);
    return error == 0 ? machine::kMsTcpErrInvalid : error;
  }
  if (result != nullptr) *result = value;
  return 0;
}

// Starts a new request: wipes the whole record and returns its argument area. Call it before
// writing arguments; MsIssue fills in the code, the pointers and the segment afterwards.
uint8_t* MsArgs(MsTcpUdp* s) {
  std::memset(s->record, 0, sizeof(s->record));
  return s->record + machine::kMsTcpArgs;
}

// Mixed byte order: the first word is low byte first, while the port at offset 2 and the address
// at offset 4 are in network order. MsReceive reads the sender from the same offsets.
void MsPutSockAddr(uint8_t* out, uint32_t address, uint16_t port) {
  std::memset(out, 0, machine::kMsTcpSockAddrSize);
  Put16(out, 2);
  PutNet16(out + 2, port);
  PutNet32(out + 4, address);
}

void MsClose(void* stack) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  // Socket and device handle are tracked apart, so this also cleans up after an open that got only
  // one of them. The flags are dropped as each is closed, which makes a second call harmless.
  if (s->has_socket) {
    Put16(MsArgs(s), s->socket);
    MsIssue(s, machine::kMsTcpClose, nullptr);
    s->has_socket = false;
  }
  // Only the device handle this adapter opened itself is closed.
  if (s->has_handle) {
    Machine::Current().files().Close(s->handle);
    s->has_handle = false;
  }
}

// Finds the stack's entry through the device; false when there is no stack.
bool MsBind(MsTcpUdp* s) {
  machine::DosFiles& files = Machine::Current().files();
  if (files.Open(machine::kMsTcpDeviceName, machine::kOpenRead, &s->handle) != 0) return false;
  // Set before the control reads, so that MsClose releases the handle when one of them fails.
  s->has_handle = true;
  // Two exchanges with the device: the first brings the entry address, the second is a check that
  // must also succeed. The control block is rebuilt for each because the read overwrites it.
  for (uint8_t function : {machine::kMsTcpIoctlGetEntry, machine::kMsTcpIoctlCheck}) {
    std::memset(s->control, 0, sizeof(s->control));
    s->control[machine::kMsTcpIoctlFunction] = function;
    Put16(s->control + machine::kMsTcpIoctlKey, machine::kMsTcpIoctlKeyValue);
    uint16_t done = 0;
    // Both layers have to agree: DOS must report no error and the status byte in the block must be
    // 0.
    if (files.IoctlRead(s->handle, s->control, sizeof(s->control), &done) != 0 ||
        s->control[machine::kMsTcpIoctlStatus] != 0) {
      return false;
    }
    if (function == machine::kMsTcpIoctlGetEntry) {
      s->entry_off = Get16(s->control + machine::kMsTcpIoctlEntry);
      s->entry_seg = Get16(s->control + machine::kMsTcpIoctlEntry + 2);
    }
  }
  return true;
}

uint16_t MsOpen(void* stack) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  // Both flags start false, so MsClose on a failure path releases only what this open obtained.
  s->has_socket = false;
  s->has_handle = false;
  if (!MsBind(s)) {
    MsClose(s);
    return BRWSTATUS_NO_TCPIP;
  }
  uint8_t* a = MsArgs(s);
  Put16(a, 2);
  Put16(a + 2, 2);
  Put16(a + 4, 17);
  uint16_t socket = 0;
  if (MsIssue(s, machine::kMsTcpSocket, &socket) != 0) {
    MsClose(s);
    return BRWSTATUS_NO_TCPIP;
  }
  s->socket = socket;
  s->has_socket = true;
  a = MsArgs(s);
  Put16(a, s->socket);
  MsPutSockAddr(s->address, 0, 0);
  bool ok = PutFar(a + 2, s->address);
  Put16(a + 6, machine::kMsTcpSockAddrSize);
  // The call is skipped when the address had no far pointer; the later steps chain on ok in the
  // same way, so the first failure leads straight to the clean-up.
  ok = ok && MsIssue(s, machine::kMsTcpBind, nullptr) == 0;
  if (ok) {
    a = MsArgs(s);
    Put16(a, s->socket);
    Put16(a + 2, machine::kMsTcpNonBlocking);
    Put16(s->value, 1);
    ok = PutFar(a + 4, s->value) && MsIssue(s, machine::kMsTcpIoctl, nullptr) == 0;
  }
  if (ok) {
    a = MsArgs(s);
    Put16(a, s->socket);
    Put16(a + 2, machine::kMsTcpSocketLevel);
    Put16(a + 4, machine::kMsTcpOptBroadcast);
    Put16(s->value, 1);
    Put16(a + 10, 2);
    ok = PutFar(a + 6, s->value) && MsIssue(s, machine::kMsTcpSetOption, nullptr) == 0;
  }
  if (!ok) {
    MsClose(s);
    return BRWSTATUS_IO_ERROR;
  }
  return 0;
}

uint16_t MsSend(void* stack, uint32_t address, uint16_t port, const uint8_t* data,
                uint16_t length) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  if (!s->has_socket || length > sizeof(s->data)) return BRWSTATUS_IO_ERROR;
  std::memcpy(s->data, data, length);
  uint8_t* a = MsArgs(s);
  // Argument offsets: socket 0, data pointer 2, length 6, address pointer 10, address length 14.
  // Whatever is not written keeps the zero from MsArgs.
  Put16(a, s->socket);
  bool ok = PutFar(a + 2, s->data);
  Put16(a + 6, length);
  MsPutSockAddr(s->address, address, port);
  ok = ok && PutFar(a + 10, s->address);
  Put16(a + 14, machine::kMsTcpSockAddrSize);
  a[16] = 1;
  return ok && MsIssue(s, machine::kMsTcpSend, nullptr) == 0 ? 0 : BRWSTATUS_IO_ERROR;
}

uint16_t MsReceive(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                   uint32_t* from_address, uint16_t* from_port) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  *count = 0;
  if (!s->has_socket) return BRWSTATUS_IO_ERROR;
  const uint16_t room = size < sizeof(s->data) ? size : static_cast<uint16_t>(sizeof(s->data));
  uint8_t* a = MsArgs(s);
  Put16(a, s->socket);
  bool ok = PutFar(a + 2, s->data);
  Put16(a + 6, room);
  std::memset(s->address, 0, sizeof(s->address));
  // The stack is handed a pointer to this length, so it is set afresh for each receive.
  Put16(s->address_length, machine::kMsTcpSockAddrSize);
  ok = ok && PutFar(a + 10, s->address) && PutFar(a + 14, s->address_length);
  a[18] = 2;
  if (!ok) return BRWSTATUS_IO_ERROR;
  uint16_t got = 0;
  const uint16_t error = MsIssue(s, machine::kMsTcpReceive, &got);
  // Nothing waiting: success with *count still 0, the same answer LwReceive gives.
  if (error == machine::kMsTcpErrWouldBlock) return 0;
  if (error != 0) return BRWSTATUS_IO_ERROR;
  if (got > room) got = room;
  std::memcpy(buffer, s->data, got);
  *count = got;
  *from_port = GetNet16(s->address + 2);
  *from_address = GetNet32(s->address + 4);
  return 0;
}

bool MsLookup(void* stack, const char* name, uint32_t* address) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  // The lookup needs the stack's entry, not a socket, so the handle is the test here.
  if (!s->has_handle) return false;
  // A name longer than kBrowserMaxName is cut there, and the NUL goes right behind the copied
  // part.
  const size_t n = strnlen(name, kBrowserMaxName);
  std::memcpy(s->name, name, n);
  s->name[n] = '\0';
  uint8_t* a = MsArgs(s);
  bool ok = PutFar(a, s->name);
  // The length counts the closing NUL: "SRV" is passed as 4.
  Put16(a + 4, static_cast<uint16_t>(n + 1));
  ok = ok && PutFar(a + 6, s->addresses);
  uint16_t found = 0;
  // A result of 0 counts as not found even without an error; otherwise the first address of the
  // list is taken.
  if (!ok || MsIssue(s, machine::kMsTcpHostLookup, &found) != 0 || found == 0) return false;
  *address = GetNet32(s->addresses);
  return true;
}

}  // namespace

// The slots are open, close, send, receive and host lookup; the LAN WorkPlace adapter leaves the
// lookup null.
const BrowserUdpOps kLanWpUdpOps = {LwOpen, LwClose, LwSend, LwReceive, nullptr};
const BrowserUdpOps kMsTcpUdpOps = {MsOpen, MsClose, MsSend, MsReceive, MsLookup};
