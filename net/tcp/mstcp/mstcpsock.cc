/*
 * Turns BSD-style socket calls into request records for the Microsoft TCP/IP stack and calls its
 * far entry. A call checks its arguments, lets Begin bind to the stack and lay the record head,
 * fills in the arguments, and has Call run the entry and turn the answer into a result or -1 with
 * an error. Records, addresses and small values share one heap block, so a layer handles one
 * request at a time. Host names are also resolved here, from dotted text, the stack or a HOSTS
 * file.
 */
#include "net/mstcpsock.h"

#include <cstring>

#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/mstcp.h"
#include "machine/netstack.h"

namespace {

// The heap block: the record, the result and error words, a socket address with its length
// word, the ioctl and option values, the host-lookup name, its address buffer, the directory.
constexpr uint16_t kRecord = 0;
// Also the size of the record area: Record clears exactly the 32 bytes below this offset.
constexpr uint16_t kErrorWord = 32;
constexpr uint16_t kResultWord = 34;
// Sixteen bytes, 36 to 51, with the length word right behind them at 52.
constexpr uint16_t kAddress = 36;
constexpr uint16_t kAddressLength = 52;
constexpr uint16_t kValue = 56;                                    // 8 bytes
constexpr uint16_t kName = 64;                                     // 256 bytes
// 64 + 255 + 1 = 320, which leaves room for the longest name and its terminator.
constexpr uint16_t kAddresses = kName + kMsMaxNameLength + 1;      // 40 bytes
// 320 + 10 * 4 = 360, so the directory ends at 488 and fits the 512 bytes of the block. The
// assertion below guards this when one of the sizes grows.
constexpr uint16_t kDirectory = kAddresses + kMsMaxAddresses * 4;  // kMsDirectorySize bytes
static_assert(kDirectory + kMsDirectorySize <= kMsScratchSize);
// The value area runs from 56 to the name at 64; a longer option value would spill into the name.
constexpr uint16_t kMaxOptionValue = 8;
constexpr uint16_t kHostsBlock = 1024;

machine::Machine& M() {
  return machine::Machine::Current();
}

// The layer's own record behind the shared part the table's calls are given.
MsSockets* Ms(TcpSocketLayer* s) {
  return static_cast<MsSockets*>(s);
}

// A length of zero is checked as one byte, so an empty transfer still needs a pointer into the
// machine's memory. Null is refused whatever the length.
bool InArena(const void* p, uint16_t length) {
  return p != nullptr && M().arena().Contains(p, length == 0 ? 1 : length);
}

// Far pointer fields: 0:0 for null.
void PutFar(uint8_t* p, const void* target) {
  // The offset comes first and the segment two bytes on. A target that is not null has to lie in
  // the arena, because it is turned into a machine address.
  const machine::FarPtr f = target != nullptr ? M().arena().FarOf(target) : machine::FarPtr{};
  TcpPut16(p, f.off);
  TcpPut16(p + 2, f.seg);
}

// Port and address are copied as they stand, since the caller already holds them in network order.
// The last 8 of the 16 bytes stay zero.
void PutSockAddr(uint8_t* p, const TcpSockAddrIn* a) {
  std::memset(p, 0, kTcpSockAddrSize);
  TcpPut16(p, a->sin_family);
  TcpPut16(p + 2, a->sin_port);
  TcpPut32(p + 4, a->sin_addr);
}

void GetSockAddr(const uint8_t* p, TcpSockAddrIn* a) {
  std::memset(a, 0, sizeof(*a));
  a->sin_family = TcpGet16(p);
  a->sin_port = TcpGet16(p + 2);
  a->sin_addr = TcpGet32(p + 4);
}

// Starts a record of `code` in the block: the head, and the argument bytes from 11 on zeroed.
uint8_t* Record(MsSockets* s, uint8_t code) {
  uint8_t* r = s->scratch + kRecord;
  // Fields that a request does not fill in reach the stack as zero. Receive and Send rely on this
  // for the address pointers they leave out.
  std::memset(r, 0, kErrorWord);
  r[machine::kMsTcpCode] = code;
  PutFar(r + machine::kMsTcpErrorPtr, s->scratch + kErrorWord);
  PutFar(r + machine::kMsTcpResultPtr, s->scratch + kResultWord);
  TcpPut16(r + machine::kMsTcpDataSegment, M().arena().FarOf(s->scratch).seg);
  return r + machine::kMsTcpArgs;
}

// Calls the entry with the record: the result word, or -1 with the error number.
int Call(MsSockets* s) {
  // Both words are preset so that the stack's silence counts as failure: a result left at 0xFFFF
  // with the error still 0 is reported as network down.
  TcpPut16(s->scratch + kErrorWord, 0);
  TcpPut16(s->scratch + kResultWord, 0xFFFF);
  machine::Regs r;
  const machine::FarPtr at = M().arena().FarOf(s->scratch + kRecord);
  r.es = at.seg;
  r.bx = at.off;
  if (!M().CallFarEntry(s->entry, r)) return TcpFail(s, machine::kMsTcpErrNotLoaded);
  const uint16_t result = TcpGet16(s->scratch + kResultWord);
  // Only 0xFFFF means failure. Other results are returned as unsigned values, so a count of 40000
  // stays positive in the int.
  if (result == 0xFFFF) {
    const uint16_t error = TcpGet16(s->scratch + kErrorWord);
    return TcpFail(s, error != 0 ? error : machine::kMsTcpErrNetworkDown);
  }
  return result;
}

// One IOCTL read (int 21h AX=4402h) of the device's control block with `function` and the key:
// 0, or the error number (the answer's status, or not loaded when DOS refuses the call).
int IoctlRead(MsSockets* s, uint8_t function, uint8_t* block) {
  // The control block borrows the name area, and this keeps it from running into the address
  // buffer.
  static_assert(kName + machine::kMsTcpIoctlSize <= kAddresses);
  std::memset(block, 0, machine::kMsTcpIoctlSize);
  block[machine::kMsTcpIoctlFunction] = function;
  TcpPut16(block + machine::kMsTcpIoctlKey, machine::kMsTcpIoctlKeyValue);
  const machine::FarPtr at = M().arena().FarOf(block);
  machine::Regs r;
  // Reads control data from a character device: handle in BX, byte count in CX, buffer at DS:DX.
  // The same block carries the question in and the answer out.
  r.ax = 0x4402;
  r.bx = s->handle;
  r.cx = machine::kMsTcpIoctlSize;
  r.ds = at.seg;
  r.dx = at.off;
  M().Int(0x21, r);
  if (r.carry()) return machine::kMsTcpErrNotLoaded;
  return block[machine::kMsTcpIoctlStatus];
}

// Binds to the stack when the layer is not bound yet: false with the error number.
bool Bind(MsSockets* s) {
  // Does its work in a fixed order: block, device, entry address, stack check, directory. The last
  // step already calls the entry, so it cannot come sooner. `bound` is set only when the steps
  // have succeeded.
  if (s->bound) return true;
  // The block outlives MsReleaseDevice, so binding again after a release reuses it.
  if (s->scratch == nullptr) {
    s->scratch = static_cast<uint8_t*>(s->clib->ClibMalloc(kMsScratchSize));
    if (s->scratch == nullptr) {
      s->error = machine::kMsTcpErrNoBuffers;
      return false;
    }
  }
  uint16_t handle = 0;
  if (s->clib->ClibDosOpen(machine::kMsTcpDeviceName, machine::kOpenRead, &handle) != 0) {
    s->error = machine::kMsTcpErrNotLoaded;
    return false;
  }
  s->handle = handle;
  s->handle_open = true;
  // The control block goes to DOS in the heap block (the name area is free until a lookup).
  uint8_t* block = s->scratch + kName;
  int error = IoctlRead(s, machine::kMsTcpIoctlGetEntry, block);
  if (error == 0) {
    // The control block holds the offset first, while FarPtr takes the segment first, hence the
    // word at +2 before the word at +0.
    s->entry = machine::FarPtr{TcpGet16(block + machine::kMsTcpIoctlEntry + 2),
                               TcpGet16(block + machine::kMsTcpIoctlEntry)};
    error = IoctlRead(s, machine::kMsTcpIoctlCheck, block);
  }
  if (error == 0) {
    // The stack's configuration directory (request 18).
    uint8_t* a = Record(s, machine::kMsTcpDirectory);
    PutFar(a, s->scratch + kDirectory);
    TcpPut16(a + 4, kMsDirectorySize);
    // Uses Record and Call directly. Begin would enter Bind again, because `bound` is still false
    // at this point.
    const int length = Call(s);
    if (length < 0) {
      error = s->error;
    } else {
      const char* text = reinterpret_cast<const char*>(s->scratch + kDirectory);
      // Looks at 127 characters at most, which leaves the last byte of `directory` for the
      // terminator even if the stack's text has none.
      const size_t n = strnlen(text, kMsDirectorySize - 1);
      std::memcpy(s->directory, text, n);
      s->directory[n] = '\0';
    }
  }
  // Gives the device handle back, so that a failed attempt leaves nothing open and the next
  // request starts from the beginning. The error is stored here because a failed IoctlRead only
  // returns its number.
  if (error != 0) {
    MsReleaseDevice(s);
    s->error = error;
    return false;
  }
  s->bound = true;
  return true;
}

// Starts a request: binds, then lays the record head; null with the error number.
uint8_t* Begin(MsSockets* s, uint8_t code) {
  s->error = 0;
  // Binding comes before the record head, since it builds a request of its own in the same bytes.
  // For the same reason callers write to the scratch block only after Begin; before the first bind
  // there may be no block at all.
  if (!Bind(s)) return nullptr;
  return Record(s, code);
}

// Shared by bind and connect, whose arguments are laid out alike: socket at 0, far pointer to the
// address at 2, length at 6. The address is copied into the block, so the caller's may lie outside
// the machine's memory.
int AddressCall(MsSockets* s, uint8_t code, int socket, const TcpSockAddrIn* address, int length) {
  if (address == nullptr) return TcpFail(s, machine::kMsTcpErrBadAddress);
  uint8_t* a = Begin(s, code);
  if (a == nullptr) return kTcpSocketError;
  PutSockAddr(s->scratch + kAddress, address);
  TcpPut16(a, static_cast<uint16_t>(socket));
  PutFar(a + 2, s->scratch + kAddress);
  TcpPut16(a + 6, static_cast<uint16_t>(length));
  return Call(s);
}

int Receive(MsSockets* s, int socket, void* buffer, uint16_t length, uint16_t flags,
            TcpSockAddrIn* from, int* from_length) {
  // The buffer is not copied: the stack writes straight into it, so it has to be reachable by a
  // far pointer.
  if (!InArena(buffer, length)) return TcpFail(s, machine::kMsTcpErrBadAddress);
  uint8_t* a = Begin(s, machine::kMsTcpReceive);
  if (a == nullptr) return kTcpSocketError;
  TcpPut16(a, static_cast<uint16_t>(socket));
  PutFar(a + 2, buffer);
  TcpPut16(a + 6, length);
  TcpPut16(a + 8, flags);
  // With no `from`, both pointers stay 0:0 from Record and the stack is given no place for the
  // sender.
  if (from != nullptr) {
    TcpPut16(s->scratch + kAddressLength, kTcpSockAddrSize);
    PutFar(a + 10, s->scratch + kAddress);
    PutFar(a + 14, s->scratch + kAddressLength);
  }
  a[18] = 2;
  const int result = Call(s);
  // The sender is copied out only after a successful call; on failure the caller's structure keeps
  // its contents.
  if (result >= 0 && from != nullptr) {
    GetSockAddr(s->scratch + kAddress, from);
    if (from_length != nullptr) *from_length = kTcpSockAddrSize;
  }
  return result;
}

// Serves both send and send_to. A null `to` leaves the address pointer 0:0, sets the byte at 16 to
// 0 and passes the standard length of 16.
int Send(MsSockets* s, int socket, const void* buffer, uint16_t length, uint16_t flags,
         const TcpSockAddrIn* to, int to_length) {
  if (!InArena(buffer, length)) return TcpFail(s, machine::kMsTcpErrBadAddress);
  uint8_t* a = Begin(s, machine::kMsTcpSend);
  if (a == nullptr) return kTcpSocketError;
  TcpPut16(a, static_cast<uint16_t>(socket));
  PutFar(a + 2, buffer);
  TcpPut16(a + 6, length);
  TcpPut16(a + 8, flags);
  if (to != nullptr) {
    PutSockAddr(s->scratch + kAddress, to);
    PutFar(a + 10, s->scratch + kAddress);
  }
  TcpPut16(a + 14, static_cast<uint16_t>(to != nullptr ? to_length : kTcpSockAddrSize));
  a[16] = to != nullptr ? 1 : 0;
  return Call(s);
}

}  // namespace

// Clears both flags, so a second call closes nothing and the next request binds afresh. The heap
// block is kept; MsShutdown frees it.
void MsReleaseDevice(MsSockets* s) {
  if (s->handle_open && s->clib != nullptr) s->clib->ClibDosClose(s->handle);
  s->handle_open = false;
  s->bound = false;
}

int MsIoctl(MsSockets* s, int socket, uint16_t command, uint16_t* value) {
  s->error = 0;
  if (value == nullptr) return TcpFail(s, machine::kMsTcpErrBadAddress);
  uint8_t* a = Begin(s, machine::kMsTcpIoctl);
  if (a == nullptr) return kTcpSocketError;
  // The value travels through the heap block, so the caller's variable may lie outside the
  // machine's memory, as the local in SetNonBlocking does.
  TcpPut16(s->scratch + kValue, *value);
  TcpPut16(a, static_cast<uint16_t>(socket));
  TcpPut16(a + 2, command);
  PutFar(a + 4, s->scratch + kValue);
  const int result = Call(s);
  // The stack may answer in the same word, which is handed back only when the call succeeded.
  if (result >= 0) *value = TcpGet16(s->scratch + kValue);
  return result;
}

namespace {

// Null after the free means that a repeated shutdown frees nothing and a later request takes a new
// block.
void MsShutdown(TcpSocketLayer* layer) {
  MsSockets* s = Ms(layer);
  MsReleaseDevice(s);
  if (s->scratch != nullptr && s->clib != nullptr) s->clib->ClibFree(s->scratch);
  s->scratch = nullptr;
}

// Family, type and protocol go to the stack unchecked; a refusal comes back as the stack's own
// error number.
int MsSocket(TcpSocketLayer* layer, int family, int type, int protocol) {
  MsSockets* s = Ms(layer);
  uint8_t* a = Begin(s, machine::kMsTcpSocket);
  if (a == nullptr) return kTcpSocketError;
  TcpPut16(a, static_cast<uint16_t>(family));
  TcpPut16(a + 2, static_cast<uint16_t>(type));
  TcpPut16(a + 4, static_cast<uint16_t>(protocol));
  return Call(s);
}

int MsClose(TcpSocketLayer* layer, int socket) {
  MsSockets* s = Ms(layer);
  uint8_t* a = Begin(s, machine::kMsTcpClose);
  if (a == nullptr) return kTcpSocketError;
  TcpPut16(a, static_cast<uint16_t>(socket));
  return Call(s);
}

int MsBind(TcpSocketLayer* layer, int socket, const TcpSockAddrIn* address, int length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  return AddressCall(s, machine::kMsTcpBind, socket, address, length);
}

int MsConnect(TcpSocketLayer* layer, int socket, const TcpSockAddrIn* address, int length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  return AddressCall(s, machine::kMsTcpConnect, socket, address, length);
}

int MsGetSockName(TcpSocketLayer* layer, int socket, TcpSockAddrIn* name, int* length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  if (name == nullptr || length == nullptr) return TcpFail(s, machine::kMsTcpErrBadAddress);
  uint8_t* a = Begin(s, machine::kMsTcpLocalName);
  if (a == nullptr) return kTcpSocketError;
  // The length goes both ways: the caller's room on the way in, the stack's answer on the way out.
  TcpPut16(s->scratch + kAddressLength, static_cast<uint16_t>(*length));
  TcpPut16(a, static_cast<uint16_t>(socket));
  PutFar(a + 2, s->scratch + kAddress);
  PutFar(a + 6, s->scratch + kAddressLength);
  const int result = Call(s);
  if (result >= 0) {
    GetSockAddr(s->scratch + kAddress, name);
    *length = TcpGet16(s->scratch + kAddressLength);
  }
  return result;
}

int MsRecv(TcpSocketLayer* layer, int socket, void* buffer, uint16_t length, uint16_t flags) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  return Receive(s, socket, buffer, length, flags, nullptr, nullptr);
}

int MsRecvFrom(TcpSocketLayer* layer, int socket, void* buffer, uint16_t length, uint16_t flags,
               TcpSockAddrIn* from, int* from_length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  // A missing length is accepted, but a stated room of, say, 8 bytes is refused before a datagram
  // is taken, because GetSockAddr fills the whole structure.
  if (from != nullptr && from_length != nullptr && *from_length < kTcpSockAddrSize) {
    return TcpFail(s, machine::kMsTcpErrInvalid);
  }
  return Receive(s, socket, buffer, length, flags, from, from_length);
}

int MsSend(TcpSocketLayer* layer, int socket, const void* buffer, uint16_t length, uint16_t flags) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  return Send(s, socket, buffer, length, flags, nullptr, 0);
}

int MsSendTo(TcpSocketLayer* layer, int socket, const void* buffer, uint16_t length, uint16_t flags,
             const TcpSockAddrIn* to, int to_length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  // Send reads a null address as a plain send on a connected socket, so the mistake has to be
  // caught here.
  if (to == nullptr) return TcpFail(s, machine::kMsTcpErrBadAddress);
  return Send(s, socket, buffer, length, flags, to, to_length);
}

int MsSetSockOpt(TcpSocketLayer* layer, int socket, uint16_t level, uint16_t option,
                 const void* value, int length) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  if (value == nullptr) return TcpFail(s, machine::kMsTcpErrBadAddress);
  // The upper limit is the size of the value area. A negative length has to be refused too, as it
  // would become a huge count in the copy.
  if (length < 0 || length > kMaxOptionValue) return TcpFail(s, machine::kMsTcpErrInvalid);
  uint8_t* a = Begin(s, machine::kMsTcpSetOption);
  if (a == nullptr) return kTcpSocketError;
  std::memcpy(s->scratch + kValue, value, static_cast<size_t>(length));
  TcpPut16(a, static_cast<uint16_t>(socket));
  TcpPut16(a + 2, level);
  TcpPut16(a + 4, option);
  PutFar(a + 6, s->scratch + kValue);
  TcpPut16(a + 10, static_cast<uint16_t>(length));
  return Call(s);
}

// Tries the sources in turn while `count` is 0. The answer, with its names and addresses, lies in
// the layer's own state, so the next lookup overwrites it and the caller must not free it.
const TcpHostEnt* MsGetHostByName(TcpSocketLayer* layer, const char* name) {
  MsSockets* s = Ms(layer);
  s->error = 0;
  if (name == nullptr || name[0] == '\0') return nullptr;
  // Looks one character past the limit, so 255 characters are accepted and 256 are refused without
  // reading further.
  const size_t n = strnlen(name, kMsMaxNameLength + 1);
  if (n > kMsMaxNameLength) return nullptr;
  uint16_t count = 0;
  s->alias_list[0] = nullptr;
  // This copy may be cut to fit kHostsNameSize, but it serves only as h_name; the lookups below
  // use the full name.
  std::memcpy(s->name, name, n < kHostsNameSize - 1 ? n : kHostsNameSize - 1);
  s->name[n < kHostsNameSize - 1 ? n : kHostsNameSize - 1] = '\0';
  s->host.h_name = s->name;

  uint32_t dotted = 0;
  if (TcpParseAddress(name, &dotted)) {
    s->addresses[0] = TcpHtonl(dotted);
    count = 1;
  }
  // The stack's own lookup.
  if (count == 0) {
    // Failing to bind does not end the lookup: with no stack the HOSTS file is still tried.
    uint8_t* a = Begin(s, machine::kMsTcpHostLookup);
    if (a != nullptr) {
      std::memcpy(s->scratch + kName, name, n);
      s->scratch[kName + n] = 0;
      PutFar(a, s->scratch + kName);
      // The length counts the terminator, so "srv1" is passed as 5.
      TcpPut16(a + 4, static_cast<uint16_t>(n + 1));
      PutFar(a + 6, s->scratch + kAddresses);
      const int found = Call(s);
      if (found > 0) {
        // The address buffer and the lists have room for 10, so a larger count from the stack is
        // cut to that.
        count = static_cast<uint16_t>(found > kMsMaxAddresses ? kMsMaxAddresses : found);
        for (uint16_t i = 0; i < count; ++i) {
          std::memcpy(&s->addresses[i], s->scratch + kAddresses + i * 4, 4);
        }
      }
    }
  }
  // The HOSTS file of the stack's directory.
  if (count == 0) {
    char path[kMsDirectorySize + 8];
    // An unbound layer may still hold a directory from an earlier binding, so it is used only
    // while `bound` is set.
    const char* dir = s->bound && s->directory[0] != '\0' ? s->directory : "c:/etc";
    const size_t d = std::strlen(dir);
    std::memcpy(path, dir, d);
    // Seven bytes include the terminator. The longest directory has 127 characters, so the path
    // needs 134 of its 136 bytes.
    std::memcpy(path + d, "/hosts", 7);
    uint16_t handle = 0;
    if (s->clib->ClibDosOpen(path, machine::kOpenRead, &handle) == 0) {
      HostsScanBegin(&s->scan, name, kMsHostsLineLimit);
      uint8_t block[kHostsBlock];
      bool found = false;
      for (;;) {
        uint16_t got = 0;
        // A read error ends the scan just as the end of the file does; what was fed so far still
        // counts.
        if (s->clib->ClibDosRead(handle, block, sizeof(block), &got) != 0 || got == 0) break;
        if (HostsScanFeed(&s->scan, block, got)) {
          found = true;
          break;
        }
      }
      // The scanner is told that the file has ended, and this last step can still produce a match.
      if (!found) found = HostsScanEnd(&s->scan);
      s->clib->ClibDosClose(handle);
      if (found) {
        s->addresses[0] = TcpHtonl(s->scan.address);
        count = 1;
        s->host.h_name = s->scan.official;
        // The list points into s->scan, as h_name does, so the scan state has to stay untouched
        // for as long as the answer is in use.
        for (uint16_t i = 0; i < s->scan.alias_count; ++i) s->alias_list[i] = s->scan.aliases[i];
        s->alias_list[s->scan.alias_count] = nullptr;
      }
    }
  }
  if (count == 0) return nullptr;
  for (uint16_t i = 0; i < count; ++i) {
    s->address_list[i] = reinterpret_cast<char*>(&s->addresses[i]);
  }
  s->address_list[count] = nullptr;
  s->host.h_aliases = s->alias_list;
  s->host.h_addrtype = kTcpFamilyInet;
  s->host.h_length = 4;
  s->host.h_addr_list = s->address_list;
  // Finding the name in the HOSTS file is a success, so the error left by the failed stack lookup
  // is cleared.
  s->error = 0;
  return &s->host;
}

int SetNonBlocking(TcpSocketLayer* s, int socket) {
  uint16_t on = 1;
  return MsIoctl(Ms(s), socket, machine::kMsTcpNonBlocking, &on);
}

// Non-blocking mode on, then broadcasts allowed.
int DatagramOptions(TcpSocketLayer* s, int socket) {
  // If the first step fails, its error number stands and broadcasts are not attempted. The socket
  // stays open for the caller to close.
  if (SetNonBlocking(s, socket) < 0) return kTcpSocketError;
  const uint16_t on = 1;
  return MsSetSockOpt(s, socket, machine::kMsTcpSocketLevel, machine::kMsTcpOptBroadcast, &on,
                      sizeof(on));
}

}  // namespace

// The entries are matched by position, so their order has to follow the declaration of
// TcpSocketOps. The last one is this stack's number for "would block", which differs between
// stacks.
const TcpSocketOps kMsSocketOps = {TcpLayerInit<MsSockets>,
                                   MsShutdown,
                                   MsSocket,
                                   MsClose,
                                   MsBind,
                                   MsConnect,
                                   MsGetSockName,
                                   MsSetSockOpt,
                                   SetNonBlocking,
                                   DatagramOptions,
                                   MsRecv,
                                   MsRecvFrom,
                                   MsSend,
                                   MsSendTo,
                                   MsGetHostByName,
                                   machine::kMsTcpErrWouldBlock};
