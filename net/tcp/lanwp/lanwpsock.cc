/*
 * Turns socket calls into request blocks and passes them to the LAN WorkPlace stack through its
 * far entry point. A call checks its arguments, takes a zeroed block with Take, fills it, runs it
 * through Issue, reads the answer out of the same block and only then returns it with Give. The
 * pool, its free list and the result of the one search for the stack live in LwSockets, which must
 * be initialised before the first call. Host names are resolved here by reading HOSTS files; for
 * that the stack supplies just the TCP_CFG variable.
 */
#include "net/lanwpsock.h"

#include <cstring>
#include <string>

#include "engine/vntclib.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/multitasker.h"
#include "machine/netstack.h"
#include "machine/pic.h"

namespace {

// Offset first, then segment, as a real-mode far pointer lies in memory: 1234:0010 is stored as 10
// 00 34 12.
void PutFar(uint8_t* p, machine::FarPtr f) {
  TcpPut16(p, f.off);
  TcpPut16(p + 2, f.seg);
}

machine::Machine& M() {
  return machine::Machine::Current();
}

// The layer's own record behind the shared part the table's calls are given.
LwSockets* Lw(TcpSocketLayer* s) {
  // The downcast is unchecked, so the calls in kLwSocketOps must be given an LwSockets record.
  return static_cast<LwSockets*>(s);
}

// Whether `length` bytes at `p` lie in the machine's address space (the stack gets far
// pointers).
bool InArena(const void* p, uint16_t length) {
  // A length of 0 is checked as one byte, so the pointer itself must still be valid for an empty
  // transfer.
  return p != nullptr && M().arena().Contains(p, length == 0 ? 1 : length);
}

// The pool, built on first use: 16 blocks, linked through the far pointer at each request.
bool BuildPool(LwSockets* s) {
  if (s->pool != nullptr) return true;
  // When the allocation fails the pool stays null, so the next request tries again.
  s->pool = static_cast<uint8_t*>(s->clib->ClibMalloc(kLwPoolBlocks * machine::kLanWpBlockSize));
  if (s->pool == nullptr) return false;
  machine::Arena& arena = M().arena();
  s->free_list = nullptr;
  // Running from the last block down leaves block 0 at the head of the list. The last block gets
  // the link of an empty list, which Take expects to read as 0:0.
  for (int i = kLwPoolBlocks - 1; i >= 0; --i) {
    uint8_t* request = s->pool + i * machine::kLanWpBlockSize + machine::kLanWpRequestOffset;
    PutFar(request + machine::kLanWpLink, arena.FarOf(s->free_list));
    s->free_list = request;
  }
  return true;
}

// A zero-filled request of `code` on `socket`, or null (error 69).
uint8_t* Take(LwSockets* s, uint8_t code, int socket) {
  if (!BuildPool(s) || s->free_list == nullptr) {
    s->error = kLwErrNoBlock;
    return nullptr;
  }
  uint8_t* request = s->free_list;
  // FarPtr takes the segment first while memory holds the offset first, hence the word at +2 comes
  // before the word at +0. The link must be read before the memset, because it lies in the request
  // that is about to be cleared.
  const machine::FarPtr next{TcpGet16(request + machine::kLanWpLink + 2),
                             TcpGet16(request + machine::kLanWpLink)};
  s->free_list = (next.seg == 0 && next.off == 0) ? nullptr : M().arena().At(next);
  std::memset(request, 0, machine::kLanWpRequestSize);
  request[machine::kLanWpCode] = code;
  // The field is one byte wide, so just the low 8 bits of a socket number reach the stack.
  request[machine::kLanWpSocketField] = static_cast<uint8_t>(socket);
  return request;
}

// Puts the block back at the head of the list, so it is the next one taken. The link overwrites
// part of the request, and therefore callers copy their answers out first.
void Give(LwSockets* s, uint8_t* request) {
  PutFar(request + machine::kLanWpLink, M().arena().FarOf(s->free_list));
  s->free_list = request;
}

// Issues the request: 0, or -1 with the error number.
int Issue(LwSockets* s, uint8_t* request) {
  machine::Machine& m = M();
  if (!LwStackPresent(s)) return TcpFail(s, kLwErrNotLoaded);
  const uint8_t code = request[machine::kLanWpCode];
  uint16_t saved_off = 0, saved_seg = 0;
  if (s->multitasker) {
    // Refused before the critical section is entered, so there is nothing to undo on this path.
    if (code & 0x80) return TcpFail(s, kLwErrMultitasker);
    machine::Regs enter;
    enter.ax = machine::kMultitaskerBeginCritical;
    m.Int(0x15, enter);
    // The guard covers both words of the pair, so no interrupt handler sees one changed without
    // the other. It ends with this block, before the stack is called.
    machine::InterruptGuard guard(m.pic());
    saved_off = m.arena().Read16(s->watched);
    saved_seg = m.arena().Read16(s->watched + 2u);
    // The same address, written so that the stack sees it is being called.
    m.arena().Write16(s->watched, static_cast<uint16_t>(saved_off - 16));
    // For example 1234:0100 becomes 1235:00F0; both name linear address 12440h.
    m.arena().Write16(s->watched + 2u, static_cast<uint16_t>(saved_seg + 1));
  }
  const machine::FarPtr at = m.arena().FarOf(request);
  // Starting as busy makes the loop run at least once. If the tries run out, the busy status is
  // still here and is returned as the error.
  uint8_t status = machine::kLanWpStatusBusy;
  for (int tries = 0; tries < kLwMaxBusyRetries && status == machine::kLanWpStatusBusy; ++tries) {
    // The status is reset for each try, since a busy answer was left in the same byte.
    request[machine::kLanWpStatus] = machine::kLanWpStatusOk;
    machine::Regs r;
    r.es = at.seg;
    r.bx = at.off;
    // Leaves the loop rather than the function, so that the vector pair is restored and the
    // critical section ended below.
    if (!m.CallFarEntry(s->entry, r)) {
      status = kLwErrNotLoaded;
      break;
    }
    status = request[machine::kLanWpStatus];
  }
  if (s->multitasker) {
    {
      // Undone in reverse order: the pair is put back while the critical section still holds, and
      // only then is that section ended.
      machine::InterruptGuard guard(m.pic());
      m.arena().Write16(s->watched, saved_off);
      m.arena().Write16(s->watched + 2u, saved_seg);
    }
    machine::Regs leave;
    leave.ax = machine::kMultitaskerEndCritical;
    m.Int(0x15, leave);
  }
  if (status == machine::kLanWpStatusOk) return 0;
  return TcpFail(s, status);
}

// Checks a socket address: length 16 (else 22), family 2 (else `family_error`).
bool AddressOk(LwSockets* s, const TcpSockAddrIn* a, int length, int family_error) {
  if (a == nullptr || length != kTcpSockAddrSize) {
    s->error = machine::kLanWpErrInvalid;
    return false;
  }
  if (a->sin_family != kTcpFamilyInet) {
    s->error = family_error;
    return false;
  }
  return true;
}

// The two requests share one layout and differ in code and in the error for a wrong address
// family, which the caller passes in.
int BindOrConnect(LwSockets* s, uint8_t code, int socket, const TcpSockAddrIn* a, int length,
                  int family_error) {
  s->error = 0;
  if (!AddressOk(s, a, length, family_error)) return kTcpSocketError;
  uint8_t* q = Take(s, code, socket);
  if (q == nullptr) return kTcpSocketError;
  // Port and address are already in network order, so they are copied without a swap.
  TcpPut16(q + machine::kLanWpParam, a->sin_port);
  TcpPut32(q + machine::kLanWpAddress, a->sin_addr);
  const int result = Issue(s, q);
  Give(s, q);
  return result;
}

// Receive, send and send-to: the count, or -1.
int Transfer(LwSockets* s, uint8_t code, int socket, const void* buffer, uint16_t length,
             uint16_t flags, const TcpSockAddrIn* to, TcpSockAddrIn* from, int* from_length) {
  // Checked before a block is taken, so this return has no block to give back. The callers have
  // already cleared the error.
  if (!InArena(buffer, length)) return TcpFail(s, machine::kLanWpErrFault);
  uint8_t* q = Take(s, code, socket);
  if (q == nullptr) return kTcpSocketError;
  TcpPut16(q + machine::kLanWpParam, flags);
  if (to != nullptr) {
    TcpPut16(q + machine::kLanWpPeerPort, to->sin_port);
    TcpPut32(q + machine::kLanWpPeerAddress, to->sin_addr);
  }
  TcpPut16(q + machine::kLanWpCount, length);
  // The request describes its data as a list of buffers; this layer passes one, so the total count
  // and the buffer's length are the same.
  TcpPut16(q + machine::kLanWpBufferCount, 1);
  PutFar(q + machine::kLanWpBuffer, M().arena().FarOf(buffer));
  TcpPut16(q + machine::kLanWpBufferLength, length);
  int result = Issue(s, q);
  if (result == 0) {
    // The stack answers in the field that carried the requested count. The clamp keeps the result
    // within the caller's buffer: an answer of 600 for a length of 512 is returned as 512.
    result = TcpGet16(q + machine::kLanWpCount);
    if (result > length) result = length;
    if (from != nullptr) {
      std::memset(from, 0, sizeof(*from));
      from->sin_family = kTcpFamilyInet;
      from->sin_port = TcpGet16(q + machine::kLanWpPeerPort);
      from->sin_addr = TcpGet32(q + machine::kLanWpPeerAddress);
      if (from_length != nullptr) *from_length = kTcpSockAddrSize;
    }
  }
  Give(s, q);
  return result;
}

}  // namespace

bool LwStackPresent(LwSockets* s) {
  if (s->probed) return s->present;
  // Set before asking, so a missing stack is remembered as well. One loaded later is not noticed
  // until the record is initialised again.
  s->probed = true;
  machine::Machine& m = M();
  machine::Regs r;
  r.ax = machine::kLanWpInstallCheck;
  r.bx = 0;
  m.Int(0x2F, r);
  // Both the installed answer and a non-null entry point are required, because Issue calls through
  // that pointer.
  s->present = r.ax == machine::kLanWpInstalled && !(r.es == 0 && r.di == 0);
  if (!s->present) return false;
  s->entry = machine::FarPtr{r.es, r.di};
  s->watched = r.bx;
  // The DESQview install check: a set-date call DOS refuses with AL = FFh, which a multitasker
  // in front of DOS answers with its version.
  machine::Regs check;
  check.ax = machine::kMultitaskerCheck;
  check.cx = machine::kMultitaskerCheckCx;
  check.dx = machine::kMultitaskerCheckDx;
  m.Int(0x21, check);
  s->multitasker = check.al() != 0xFF;
  return true;
}

int LwIoctl(LwSockets* s, int socket, uint16_t command, uint32_t* value) {
  s->error = 0;
  if (value == nullptr) return TcpFail(s, machine::kLanWpErrInvalid);
  uint8_t* q = Take(s, machine::kLanWpIoctl, socket);
  if (q == nullptr) return kTcpSocketError;
  // Command 3 uses the full 32 bits. For other commands the low half is sent and the answer comes
  // back zero-extended: 12345678h goes out as 5678h. On failure `value` is left as it was.
  const bool wide = command == 3;
  if (wide) {
    TcpPut32(q + machine::kLanWpParam, *value);
  } else {
    TcpPut16(q + machine::kLanWpParam, static_cast<uint16_t>(*value));
  }
  TcpPut16(q + machine::kLanWpIoctlCommand, command);
  const int result = Issue(s, q);
  if (result == 0)
    *value = wide ? TcpGet32(q + machine::kLanWpParam) : TcpGet16(q + machine::kLanWpParam);
  Give(s, q);
  return result;
}

int LwLocalAddress(LwSockets* s, uint32_t* address) {
  s->error = 0;
  if (address == nullptr) return TcpFail(s, machine::kLanWpErrInvalid);
  uint8_t* q = Take(s, machine::kLanWpLocalAddress, 0);
  if (q == nullptr) return kTcpSocketError;
  const int result = Issue(s, q);
  // The bytes are taken as they lie, with no swap; on failure `address` is not written.
  if (result == 0) *address = TcpGet32(q + machine::kLanWpAddress);
  Give(s, q);
  return result;
}

int LwConfigVariable(LwSockets* s, const char* name, char* value, uint16_t size) {
  s->error = 0;
  if (name == nullptr || value == nullptr || size == 0)
    return TcpFail(s, machine::kLanWpErrInvalid);
  const size_t n = strnlen(name, machine::kLanWpVarNameSize);
  // A name that would fill the field is refused, so at least one zero byte from Take remains
  // behind it as terminator.
  if (n >= machine::kLanWpVarNameSize) return TcpFail(s, machine::kLanWpErrNameTooLong);
  uint8_t* q = Take(s, machine::kLanWpConfigVariable, 0);
  if (q == nullptr) return kTcpSocketError;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    q[machine::kLanWpVarName + i] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  int result = Issue(s, q);
  if (result == 0) {
    // The reported length is cut first to the request's value field, then to the caller's buffer
    // less its terminator: with a size of 10 at most 9 characters are copied. The check for size 0
    // above keeps size - 1 from going negative.
    uint16_t length = TcpGet16(q + machine::kLanWpVarLength);
    if (length > machine::kLanWpVarValueSize) length = machine::kLanWpVarValueSize;
    if (length > size - 1) length = static_cast<uint16_t>(size - 1);
    std::memcpy(value, q + machine::kLanWpVarValue, length);
    value[length] = '\0';
    // Counted up to the first zero byte, so a terminator included in the stack's length does not
    // count.
    result = static_cast<int>(strnlen(value, length));
  }
  Give(s, q);
  return result;
}

namespace {

// Clearing the pointers makes a second shutdown harmless and lets a later request build a new
// pool. Open sockets are not closed here, and the search result is kept.
void LwShutdown(TcpSocketLayer* layer) {
  LwSockets* s = Lw(layer);
  if (s->pool != nullptr && s->clib != nullptr) s->clib->ClibFree(s->pool);
  s->pool = nullptr;
  s->free_list = nullptr;
}

int LwSocket(TcpSocketLayer* layer, int family, int type, int protocol) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  if (family != kTcpFamilyInet) return TcpFail(s, machine::kLanWpErrAddressFamily);
  if (type == kTcpStream) {
    // Protocol 0 picks the type's usual one: 6 (TCP) for a stream, 17 (UDP) for a datagram. A raw
    // socket passes its protocol on unchecked.
    if (protocol == 0) protocol = 6;
    if (protocol != 6) return TcpFail(s, machine::kLanWpErrProtocolType);
  } else if (type == kTcpDatagram) {
    if (protocol == 0) protocol = 17;
    if (protocol != 17) return TcpFail(s, machine::kLanWpErrProtocolType);
  } else if (type != kLwRaw) {
    return TcpFail(s, machine::kLanWpErrProtocolNotSupported);
  }
  // The type itself is not sent; the protocol number tells the stack what to open. No socket
  // exists yet, so the field goes out as 0 and comes back with the new number.
  uint8_t* q = Take(s, machine::kLanWpSocket, 0);
  if (q == nullptr) return kTcpSocketError;
  TcpPut16(q + machine::kLanWpParam, static_cast<uint16_t>(protocol));
  int result = Issue(s, q);
  if (result == 0) result = q[machine::kLanWpSocketField];
  Give(s, q);
  return result;
}

int LwClose(TcpSocketLayer* layer, int socket) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  uint8_t* q = Take(s, machine::kLanWpClose, socket);
  if (q == nullptr) return kTcpSocketError;
  const int result = Issue(s, q);
  Give(s, q);
  return result;
}

int LwBind(TcpSocketLayer* layer, int socket, const TcpSockAddrIn* address, int length) {
  LwSockets* s = Lw(layer);
  return BindOrConnect(s, machine::kLanWpBind, socket, address, length,
                       machine::kLanWpErrAddressFamily);
}

int LwConnect(TcpSocketLayer* layer, int socket, const TcpSockAddrIn* address, int length) {
  LwSockets* s = Lw(layer);
  return BindOrConnect(s, machine::kLanWpConnect, socket, address, length,
                       machine::kLanWpErrFamilyForDestination);
}

int LwRecv(TcpSocketLayer* layer, int socket, void* buffer, uint16_t length, uint16_t flags) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  return Transfer(s, machine::kLanWpReceive, socket, buffer, length, flags, nullptr, nullptr,
                  nullptr);
}

int LwRecvFrom(TcpSocketLayer* layer, int socket, void* buffer, uint16_t length, uint16_t flags,
               TcpSockAddrIn* from, int* from_length) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  // Tested before the request is issued, because a datagram already received would be lost if the
  // call failed afterwards.
  if (from != nullptr && from_length != nullptr && *from_length < kTcpSockAddrSize) {
    return TcpFail(s, machine::kLanWpErrInvalid);
  }
  return Transfer(s, machine::kLanWpReceive, socket, buffer, length, flags, nullptr, from,
                  from_length);
}

int LwSend(TcpSocketLayer* layer, int socket, const void* buffer, uint16_t length, uint16_t flags) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  return Transfer(s, machine::kLanWpSend, socket, buffer, length, flags, nullptr, nullptr, nullptr);
}

int LwSendTo(TcpSocketLayer* layer, int socket, const void* buffer, uint16_t length, uint16_t flags,
             const TcpSockAddrIn* to, int to_length) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  if (!AddressOk(s, to, to_length, machine::kLanWpErrFamilyForDestination)) {
    return kTcpSocketError;
  }
  return Transfer(s, machine::kLanWpSendTo, socket, buffer, length, flags, to, nullptr, nullptr);
}

int LwGetSockName(TcpSocketLayer* layer, int socket, TcpSockAddrIn* name, int* length) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  // `length` is both input and output: it must offer at least 16 bytes and is set to 16 on
  // success.
  if (name == nullptr || length == nullptr || *length < kTcpSockAddrSize) {
    return TcpFail(s, machine::kLanWpErrInvalid);
  }
  uint8_t* q = Take(s, machine::kLanWpLocalName, socket);
  if (q == nullptr) return kTcpSocketError;
  const int result = Issue(s, q);
  if (result == 0) {
    std::memset(name, 0, sizeof(*name));
    name->sin_family = kTcpFamilyInet;
    name->sin_port = TcpGet16(q + machine::kLanWpParam);
    name->sin_addr = TcpGet32(q + machine::kLanWpAddress);
    *length = kTcpSockAddrSize;
  }
  Give(s, q);
  return result;
}

int LwSetSockOpt(TcpSocketLayer* layer, int socket, uint16_t level, uint16_t option,
                 const void* value, int length) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  if (level != kTcpSocketLevel) return TcpFail(s, machine::kLanWpErrNoProtocolOption);
  if (value == nullptr) return TcpFail(s, machine::kLanWpErrInvalid);
  // Linger needs at least 4 bytes, of which exactly 4 are sent; other options take 1 or 2.
  if (option == machine::kLanWpOptLinger ? length < 4 : (length > 2 || length < 1)) {
    return TcpFail(s, machine::kLanWpErrInvalid);
  }
  uint8_t* q = Take(s, machine::kLanWpSetOption, socket);
  if (q == nullptr) return kTcpSocketError;
  TcpPut16(q + machine::kLanWpParam, option);
  // The value travels in the address field. A one-byte value leaves the byte after it zero from
  // Take, so 01 reads as the word 0001h.
  std::memcpy(q + machine::kLanWpAddress, value, option == machine::kLanWpOptLinger ? 4 : length);
  const int result = Issue(s, q);
  Give(s, q);
  return result;
}

// The answer points into the record, so the next successful lookup overwrites it. A failed TCP_CFG
// request does not end the search, and its error number stays in the record even when a file then
// names the host.
const TcpHostEnt* LwGetHostByName(TcpSocketLayer* layer, const char* name) {
  LwSockets* s = Lw(layer);
  s->error = 0;
  if (name == nullptr || name[0] == '\0') return nullptr;
  // The directories: TCP_CFG split at ';', then EXCELAN\TCP in the first empty slot.
  char dirs[kLwMaxDirectories][kLwDirectorySize];
  int count = 0;
  char config[kLwConfigValueSize];
  if (LwConfigVariable(s, "TCP_CFG", config, sizeof(config)) > 0) {
    const char* p = config;
    // Empty pieces and pieces of 65 characters or more take no slot: "C:\A;;C:\B" gives two
    // directories.
    while (*p != '\0' && count < kLwMaxDirectories) {
      const char* end = std::strchr(p, ';');
      const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
      if (n > 0 && n < kLwDirectorySize) {
        std::memcpy(dirs[count], p, n);
        dirs[count][n] = '\0';
        ++count;
      }
      if (end == nullptr) break;
      p = end + 1;
    }
  }
  std::string excelan;
  // The limit leaves room for "\TCP" and the terminator: at most 60 + 4 + 1 = 65 bytes. The copy
  // of 5 bytes below includes that terminator.
  if (count < kLwMaxDirectories && machine::ProgramEnvironmentValue(M(), "EXCELAN", &excelan) &&
      !excelan.empty() && excelan.size() + 4 < kLwDirectorySize) {
    std::memcpy(dirs[count], excelan.c_str(), excelan.size());
    std::memcpy(dirs[count] + excelan.size(), "\\TCP", 5);
    ++count;
  }

  for (int d = 0; d < count; ++d) {
    char path[kLwDirectorySize + 8];
    const size_t n = std::strlen(dirs[d]);
    std::memcpy(path, dirs[d], n);
    const bool separator = n > 0 && dirs[d][n - 1] != '\\' && dirs[d][n - 1] != '/';
    // "C:\NET" becomes "C:\NET\HOSTS" and "C:\" becomes "C:\HOSTS". The counts 7 and 6 include the
    // terminator, so the longest path takes 64 + 7 = 71 of the 73 bytes.
    std::memcpy(path + n, separator ? "\\HOSTS" : "HOSTS", separator ? 7 : 6);
    uint16_t handle = 0;
    if (s->clib->ClibDosOpen(path, machine::kOpenRead, &handle) != 0) continue;
    HostsScanBegin(&s->scan, name, kLwHostsLineLimit);
    uint8_t block[kLwHostsBlock];
    bool found = false;
    for (;;) {
      uint16_t got = 0;
      // A read error is handled like the end of the file: the lines gathered so far still count,
      // and the search goes on to the next directory if none matched.
      if (s->clib->ClibDosRead(handle, block, sizeof(block), &got) != 0 || got == 0) break;
      if (HostsScanFeed(&s->scan, block, got)) {
        found = true;
        break;
      }
    }
    // A last line without LF is judged only here. The file is then closed on both outcomes.
    if (!found) found = HostsScanEnd(&s->scan);
    s->clib->ClibDosClose(handle);
    if (!found) continue;
    for (uint16_t i = 0; i < s->scan.alias_count; ++i) s->alias_list[i] = s->scan.aliases[i];
    s->alias_list[s->scan.alias_count] = nullptr;
    s->address = TcpHtonl(s->scan.address);
    // The host entry points at fields of this same record, so a copy of the record would still
    // refer to the original.
    s->address_list[0] = reinterpret_cast<char*>(&s->address);
    s->address_list[1] = nullptr;
    s->host.h_name = s->scan.official;
    s->host.h_aliases = s->alias_list;
    s->host.h_addrtype = kTcpFamilyInet;
    s->host.h_length = 4;
    s->host.h_addr_list = s->address_list;
    return &s->host;
  }
  return nullptr;
}

int SetNonBlocking(TcpSocketLayer* s, int socket) {
  // A variable rather than a constant, because LwIoctl writes the stack's answer back into it.
  uint32_t on = 1;
  return LwIoctl(Lw(s), socket, machine::kLanWpNonBlocking, &on);
}

// Broadcasts allowed, then non-blocking mode on.
int DatagramOptions(TcpSocketLayer* s, int socket) {
  const uint16_t on = 1;
  // If this fails, non-blocking mode is not tried; the socket stays open and closing it is left to
  // the caller.
  if (LwSetSockOpt(s, socket, kTcpSocketLevel, machine::kLanWpOptBroadcast, &on, sizeof(on)) < 0) {
    return kTcpSocketError;
  }
  return SetNonBlocking(s, socket);
}

}  // namespace

// The entries are matched by position with the fields of TcpSocketOps. Several share a signature,
// such as bind and connect, so swapping them would still compile.
const TcpSocketOps kLwSocketOps = {TcpLayerInit<LwSockets>,
                                   LwShutdown,
                                   LwSocket,
                                   LwClose,
                                   LwBind,
                                   LwConnect,
                                   LwGetSockName,
                                   LwSetSockOpt,
                                   SetNonBlocking,
                                   DatagramOptions,
                                   LwRecv,
                                   LwRecvFrom,
                                   LwSend,
                                   LwSendTo,
                                   LwGetHostByName,
                                   machine::kLanWpErrWouldBlock};
