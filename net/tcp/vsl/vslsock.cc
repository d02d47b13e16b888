/*
 * Carries socket calls to VSL, a resident library reached through a software interrupt. VslAttach
 * finds that interrupt and VSL's request buffer once and keeps them in the VslSockets record. Each
 * call then writes its arguments into the buffer from byte 4, raises the interrupt through
 * Request, and reads the result word at byte 0 and the error at byte 2. All sockets share this one
 * buffer, so an answer must be copied out before the next request. Socket numbers given to callers
 * are indexes into the slot table, which holds VSL's own handles; kVslSocketOps offers the calls
 * to the transport code.
 */
#include "net/vslsock.h"

#include <cstring>

#include "machine/machine.h"

namespace {

// Both ends are included, so a search that finds nothing asks 63 numbers.
constexpr uint8_t kFirstMultiplex = 0xC0;
constexpr uint8_t kLastMultiplex = 0xFE;
constexpr uint8_t kFirstInterrupt = 0x60;
constexpr uint8_t kLastInterrupt = 0x66;
constexpr uint8_t kIdentify = 0xFF;
constexpr uint8_t kIdentified = 0x88;
constexpr uint8_t kGetBuffer = 0xFE;
constexpr uint8_t kRefused = 0x80;

// Request codes, passed in AH.
constexpr uint8_t kSocket = 9;
constexpr uint8_t kConnect = 3;
constexpr uint8_t kModeControl = 11;
constexpr uint8_t kSetOption = 13;
constexpr uint8_t kReceive = 5;
constexpr uint8_t kSend = 6;
constexpr uint8_t kClose = 7;
constexpr uint8_t kLocalName = 19;
constexpr uint8_t kHostLookup = 54;

constexpr uint16_t kNoResult = 0xFFFF;
constexpr uint16_t kData = 10;         // send and receive data
// With a 300-byte buffer the longest data is 289 bytes, filling bytes 10 to 298.
constexpr uint16_t kDataReserve = 11;  // the buffer's size less this is the longest data
// The option value starts at byte 12, so a 300-byte buffer takes at most 287 bytes of it.
constexpr uint16_t kOptionReserve = 13;
// Added to the name's length before a lookup: a 300-byte buffer takes a name of 52 characters and
// refuses 53.
constexpr uint16_t kLookupReserve = 248;
constexpr uint16_t kSockAddrSize = 16;
constexpr uint16_t kOptionUseLoopback = 0x40;  // set on every new stream socket

machine::Machine& M() {
  return machine::Machine::Current();
}

VslSockets* Vsl(TcpSocketLayer* s) {
  return static_cast<VslSockets*>(s);
}

// Whether a vector is set: the segment of its handler as DOS names it.
bool VectorSet(uint8_t vector) {
  machine::Regs r;
  // DOS function 35h returns the handler's address in ES:BX; only the segment is tested, so a
  // handler in segment 0 counts as not set.
  r.ax = static_cast<uint16_t>(0x3500 | vector);
  M().Int(0x21, r);
  return r.es != 0;
}

// The request buffer, when its first `need` bytes lie in it (else null).
uint8_t* Buffer(const VslAttachment& a, uint32_t need) {
  // The size test covers only the bytes needed, but the address is resolved for the whole buffer.
  if (need > a.buffer_size) return nullptr;
  return M().arena().At(machine::FarPtr{a.buffer_segment, a.buffer_offset}, a.buffer_size);
}

// Raises VSL's interrupt with AH = code: the result word, or kTcpSocketError with VSL's number.
int Request(VslSockets* s, const VslAttachment& a, uint8_t code) {
  // Never too small here, since VslAttach refuses a buffer under 4 bytes. The caller must have
  // written its arguments already.
  uint8_t* b = Buffer(a, 4);
  machine::Regs r;
  r.set_ah(code);
  M().Int(a.interrupt, r);
  // Both registers must match: AH 80h with another DL is an ordinary answer. On a refusal the
  // buffer may still hold an old result, so a failure is written over it and takes the same path
  // as one VSL reports.
  if (r.ah() == kRefused && r.dl() == 0xFF) {
    TcpPut16(b, kNoResult);
    TcpPut16(b + 2, kVslErrUnknown);
  }
  const uint16_t result = TcpGet16(b);
  if (result == kNoResult) return TcpFail(s, TcpGet16(b + 2));
  // At most FFFEh, so a result is never negative and callers can test for failure with < 0.
  return result;
}

// The buffer when `need` bytes of arguments fit it, or null with error 55.
uint8_t* Arguments(VslSockets* s, const VslAttachment& a, uint32_t need) {
  uint8_t* b = Buffer(a, need);
  if (b == nullptr) TcpFail(s, kVslErrNoBuffers);
  return b;
}

// The buffer of a socket's request with room for `need` bytes, the handle written at byte 4; null
// with the error number when the socket or the room is missing.
uint8_t* SocketArguments(VslSockets* s, int socket, uint32_t need, const VslAttachment** a) {
  // A slot is in use when its attachment is set; the handle cannot tell, since any value but
  // FFFFh, even 0, may be a handle.
  if (socket < 0 || socket >= kVslSockets || s->slots[socket].attachment == nullptr) {
    TcpFail(s, kVslErrNotSocket);
    return nullptr;
  }
  *a = s->slots[socket].attachment;
  // The attachment has been passed back before the room is checked. VslClose relies on this to
  // tell a bad socket from a buffer that is too small.
  uint8_t* b = Arguments(s, **a, need);
  if (b != nullptr) TcpPut16(b + 4, s->slots[socket].handle);
  return b;
}

uint16_t DataRoom(const VslAttachment& a, uint16_t length) {
  // A buffer of 11 bytes or fewer gives no room, where a plain subtraction would wrap to a huge
  // count.
  const uint16_t room = a.buffer_size > kDataReserve ? a.buffer_size - kDataReserve : 0;
  return length < room ? length : room;
}

// A far pointer of the host entry, its segment replaced by the buffer's: the byte position in
// the buffer it names, or -1 when it is null or `need` bytes there leave the buffer.
int32_t Target(const VslAttachment& a, const uint8_t* field, uint16_t need) {
  if (TcpGet32(field) == 0) return -1;
  // Only the offset word is used. With the buffer at offset 100h, an offset of 164h names position
  // 100.
  const uint16_t offset = TcpGet16(field);
  if (offset < a.buffer_offset) return -1;
  const uint32_t at = offset - a.buffer_offset;
  // Computed in 32 bits, so it cannot wrap. In a 300-byte buffer a 4-byte address may start at 296
  // but not at 297.
  if (at + need > a.buffer_size) return -1;
  return static_cast<int32_t>(at);
}

// Copies the string at buffer position `at`, cut to the room of `out`; false when it does not
// end inside the buffer.
bool CopyName(const VslAttachment& a, const uint8_t* b, uint32_t at, char* out) {
  // The terminator is searched for within the buffer first, which keeps the strlen below from
  // running past its end.
  const void* end = std::memchr(b + at, 0, a.buffer_size - at);
  if (end == nullptr) return false;
  const size_t n = std::strlen(reinterpret_cast<const char*>(b + at));
  const size_t kept = n < kVslNameSize - 1 ? n : kVslNameSize - 1;
  std::memcpy(out, b + at, kept);
  out[kept] = '\0';
  return true;
}

// Walks a null-terminated list of far pointers at buffer position `list`, at most `max` of them;
// `take` is given each target's position. False when a pointer leaves the buffer.
template <typename Take>
bool WalkList(const VslAttachment& a, const uint8_t* b, const uint8_t* list_field, uint16_t need,
              int max, Take take) {
  // A missing list counts as an empty one, not as an error; the caller decides whether it can do
  // without.
  if (TcpGet32(list_field) == 0) return true;
  int32_t list = Target(a, list_field, 4);
  for (int i = 0; i < max; ++i, list += 4) {
    // Also catches the -1 Target gives for a list that starts outside the buffer, and is repeated
    // for each entry because the list may run off the end.
    if (list < 0 || static_cast<uint32_t>(list) + 4 > a.buffer_size) return false;
    if (TcpGet32(b + list) == 0) return true;
    const int32_t at = Target(a, b + list, need);
    if (at < 0 || !take(i, static_cast<uint32_t>(at))) return false;
  }
  // Reached after max entries: the rest of the list is dropped unread and needs no terminator.
  return true;
}

}  // namespace

bool VslAttach(VslSockets* s) {
  // The interrupt number doubles as the attached mark. It is stored only after every check has
  // passed, so a failed search is made afresh on the next call.
  if (s->attachment.interrupt != 0) return true;
  if (!VectorSet(0x2F)) return false;
  uint8_t interrupt = 0;
  // Asks with AH = number and AL = 0, and stops at the first answer from 60h to 66h; other values
  // of AL are passed over.
  for (unsigned number = kFirstMultiplex; number <= kLastMultiplex && interrupt == 0; ++number) {
    machine::Regs r;
    r.ax = static_cast<uint16_t>(number << 8);
    M().Int(0x2F, r);
    if (r.al() >= kFirstInterrupt && r.al() <= kLastInterrupt) interrupt = r.al();
  }
  // Only this one candidate is tried. If its vector is unset or it fails to identify itself, the
  // attach fails without asking the remaining numbers.
  if (interrupt == 0 || !VectorSet(interrupt)) return false;
  machine::Regs r;
  r.ax = static_cast<uint16_t>(kIdentify << 8);
  M().Int(interrupt, r);
  if (r.ah() != kIdentified) return false;
  r = machine::Regs{};
  r.set_ah(kGetBuffer);
  M().Int(interrupt, r);
  // VSL answers with the buffer's segment in DX, its offset in BX and its size in AX.
  const VslAttachment found = {interrupt, r.dx, r.bx, r.ax};
  // A buffer VSL names must be memory of the machine before anything is written into it.
  if (found.buffer_size < 4 || Buffer(found, found.buffer_size) == nullptr) return false;
  s->attachment = found;
  return true;
}

int VslSocket(VslSockets* s, int family, int type, int protocol) {
  if (!VslAttach(s)) return TcpFail(s, kVslNotLoaded);
  int slot = 0;
  while (slot < kVslSockets && s->slots[slot].attachment != nullptr) ++slot;
  // A full table is reported before VSL is asked, so no handle is opened that could not be kept.
  if (slot == kVslSockets) return TcpFail(s, kVslErrNoBuffers);
  const VslAttachment& a = s->attachment;
  uint8_t* b = Arguments(s, a, 10);
  if (b == nullptr) return kTcpSocketError;
  TcpPut16(b + 4, static_cast<uint16_t>(family));
  TcpPut16(b + 6, static_cast<uint16_t>(type));
  TcpPut16(b + 8, static_cast<uint16_t>(protocol));
  const int handle = Request(s, a, kSocket);
  if (handle < 0) return kTcpSocketError;
  // The slot points into s itself, so the record must not move while a socket is open. It must be
  // filled before VslSetOption, which finds the handle through it.
  s->slots[slot] = VslSlot{static_cast<uint16_t>(handle), &a};
  if (type == kTcpStream) {
    const uint16_t on = 1;
    // The result is ignored: the socket is returned even if VSL refuses the option.
    VslSetOption(s, slot, kTcpSocketLevel, kOptionUseLoopback, &on, sizeof(on));
  }
  return slot;
}

int VslConnect(VslSockets* s, int socket, const TcpSockAddrIn* address, int length) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, 8 + kSockAddrSize, &a);
  if (b == nullptr) return kTcpSocketError;
  TcpPut16(b + 6, static_cast<uint16_t>(length));
  // Copies 16 bytes whatever length says, so address must point to at least that many.
  std::memcpy(b + 8, address, kSockAddrSize);
  return Request(s, *a, kConnect);
}

int VslModeControl(VslSockets* s, int socket, uint16_t command, uint16_t value) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, 10, &a);
  if (b == nullptr) return kTcpSocketError;
  TcpPut16(b + 6, command);
  TcpPut16(b + 8, value);
  return Request(s, *a, kModeControl);
}

int VslSetOption(VslSockets* s, int socket, uint16_t level, uint16_t option, const void* value,
                 int length) {
  const VslAttachment* a = nullptr;
  // Asks only for the fixed part up to byte 12; the value's length is checked next, giving an
  // error number of its own.
  uint8_t* b = SocketArguments(s, socket, 12, &a);
  if (b == nullptr) return kTcpSocketError;
  // Must come before the length is narrowed to 16 bits and used for the copy.
  if (length < 0 || length + kOptionReserve > a->buffer_size) {
    return TcpFail(s, kVslErrBadSetOption);
  }
  TcpPut16(b + 6, level);
  TcpPut16(b + 8, option);
  TcpPut16(b + 10, static_cast<uint16_t>(length));
  std::memcpy(b + 12, value, static_cast<size_t>(length));
  return Request(s, *a, kSetOption);
}

int VslReceive(VslSockets* s, int socket, void* buffer, uint16_t length, uint16_t flags) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, kData, &a);
  if (b == nullptr) return kTcpSocketError;
  // Asks for no more than the buffer holds, so a read of 512 bytes through a 300-byte buffer
  // returns at most 289 and the caller has to read again.
  const uint16_t asked = DataRoom(*a, length);
  TcpPut16(b + 6, asked);
  TcpPut16(b + 8, flags);
  const int count = Request(s, *a, kReceive);
  if (count < 0) return kTcpSocketError;
  // A count above what was asked would overrun the caller's memory, so it is refused before
  // anything is copied.
  if (count > asked) return TcpFail(s, kVslErrUnknown);
  std::memcpy(buffer, b + kData, static_cast<size_t>(count));
  return count;
}

int VslSend(VslSockets* s, int socket, const void* buffer, uint16_t length, uint16_t flags) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, kData, &a);
  if (b == nullptr) return kTcpSocketError;
  // Longer data is cut, not split over several requests: the caller must compare the returned
  // count with its length and send the rest itself.
  const uint16_t piece = DataRoom(*a, length);
  TcpPut16(b + 6, piece);
  TcpPut16(b + 8, flags);
  std::memcpy(b + kData, buffer, piece);
  const int count = Request(s, *a, kSend);
  if (count < 0) return kTcpSocketError;
  // A caller advancing by this count would otherwise step past its own data.
  if (count > piece) return TcpFail(s, kVslErrUnknown);
  return count;
}

int VslClose(VslSockets* s, int socket) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, 6, &a);
  // Frees the slot before VSL is asked, so the number is reusable whatever VSL answers. The
  // request can still be made, because the handle is already in the buffer and a points to the
  // record's attachment, not to the slot.
  if (a != nullptr) s->slots[socket] = VslSlot{};
  if (b == nullptr) return kTcpSocketError;
  return Request(s, *a, kClose);
}

int VslLocalName(VslSockets* s, int socket, TcpSockAddrIn* name, int* length) {
  const VslAttachment* a = nullptr;
  uint8_t* b = SocketArguments(s, socket, 8 + kSockAddrSize, &a);
  if (b == nullptr) return kTcpSocketError;
  const uint16_t room = *length < kSockAddrSize ? static_cast<uint16_t>(*length) : kSockAddrSize;
  TcpPut16(b + 6, room);
  if (Request(s, *a, kLocalName) < 0) return kTcpSocketError;
  // Byte 6 carries the room on the way in and the name's length on the way out. The smaller of the
  // two is copied, so a larger answer cannot overrun name.
  const uint16_t answered = TcpGet16(b + 6);
  const uint16_t n = answered < room ? answered : room;
  std::memcpy(name, b + 8, n);
  *length = n;
  return 0;
}

const TcpHostEnt* VslHostLookup(VslSockets* s, const char* name) {
  // A lookup may come before any socket exists, so it attaches for itself.
  if (!VslAttach(s)) {
    TcpFail(s, kVslNotLoaded);
    return nullptr;
  }
  const VslAttachment& a = s->attachment;
  const size_t length = std::strlen(name);
  if (length + kLookupReserve > a.buffer_size) {
    TcpFail(s, kVslErrMessageSize);
    return nullptr;
  }
  uint8_t* b = Buffer(a, a.buffer_size);
  // The name goes in with its terminator; VSL's answer then overwrites the same bytes with the
  // host entry.
  std::memcpy(b + 4, name, length + 1);
  if (Request(s, a, kHostLookup) < 0) return nullptr;

  // The entry: name at 4, aliases at 8, type at 12, length at 14, addresses at 16.
  TcpHostEnt& h = s->host;
  // The entry and all it points to live in s, so the result holds only until the next lookup and
  // the caller copies what it needs.
  h = TcpHostEnt{s->name, s->alias_list, static_cast<int16_t>(TcpGet16(b + 12)),
                 static_cast<int16_t>(TcpGet16(b + 14)), s->address_list};
  s->name[0] = '\0';
  // Clearing both lists leaves a null after the last entry stored, and no leftovers from an
  // earlier lookup.
  std::memset(s->alias_list, 0, sizeof(s->alias_list));
  std::memset(s->address_list, 0, sizeof(s->address_list));
  const int32_t name_at = Target(a, b + 4, 1);
  // Target gives -1 for a null pointer as well as a bad one, so null is tested apart: no name is
  // accepted as an empty string, a name outside the buffer is not.
  bool ok = TcpGet32(b + 4) == 0 || (name_at >= 0 && CopyName(a, b, name_at, s->name));
  ok = ok && WalkList(a, b, b + 8, 1, kVslMaxAliases, [&](int i, uint32_t at) {
         s->alias_list[i] = s->aliases[i];
         return CopyName(a, b, at, s->aliases[i]);
       });
  // Each target needs 4 bytes in the buffer and is copied with memcpy, as its position need not be
  // aligned.
  ok = ok && WalkList(a, b, b + 16, 4, kVslMaxAddresses, [&](int i, uint32_t at) {
         std::memcpy(&s->addresses[i], b + at, 4);
         s->address_list[i] = reinterpret_cast<char*>(&s->addresses[i]);
         return true;
       });
  // An entry without an address is a failure even when well formed, so callers may read the first
  // address unchecked.
  if (!ok || s->address_list[0] == nullptr) {
    TcpFail(s, kVslErrUnknown);
    return nullptr;
  }
  return &h;
}

uint32_t VslInetAddr(const char* text) {
  // The mask for each part by position: a part may fill all the bytes from its own place to the
  // end of the address.
  static constexpr uint32_t kWidthMask[] = {0xFFFFFFFF, 0x00FFFFFF, 0x0000FFFF, 0x000000FF};
  uint32_t parts[4] = {};
  int count = 0;
  const char* p = text;
  for (;;) {
    // Refuses a fifth part, and also an empty one, since each part must start with a digit: 1..2,
    // .1.2 and 1.2. all fail here.
    if (count == 4 || *p < '0' || *p > '9') return kTcpNoAddress;
    // Unsigned, so a long number wraps at 32 bits instead of failing: 4294967297 becomes 1.
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
    parts[count++] = v;
    if (*p != '.') break;
    ++p;
  }
  // Trailing characters, even a space, and a single number without a dot are no address.
  if (*p != '\0' || count < 2) return kTcpNoAddress;
  uint32_t address = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = parts[i] & kWidthMask[i];
    // The last part is not shifted and fills the remaining bytes: 10.1.2 gives 0A000000h,
    // 00010000h and 2, together 0A010002h. In 1.2.70000 the last part is first masked to 1170h.
    address |= i + 1 < count ? v << (24 - 8 * i) : v;
  }
  return TcpHtonl(address);
}

namespace {

void Init(TcpSocketLayer* s, const VntClib* clib) {
  TcpLayerInit<VslSockets>(s, clib);
}
// Closes nothing, so sockets still open keep their handles in VSL unless the caller closes them
// first.
void Shutdown(TcpSocketLayer*) {}
int Socket(TcpSocketLayer* s, int family, int type, int protocol) {
  return VslSocket(Vsl(s), family, type, protocol);
}
int Close(TcpSocketLayer* s, int socket) {
  return VslClose(Vsl(s), socket);
}
int Connect(TcpSocketLayer* s, int socket, const TcpSockAddrIn* address, int length) {
  return VslConnect(Vsl(s), socket, address, length);
}
int GetSockName(TcpSocketLayer* s, int socket, TcpSockAddrIn* name, int* length) {
  return VslLocalName(Vsl(s), socket, name, length);
}
int SetSockOpt(TcpSocketLayer* s, int socket, uint16_t level, uint16_t option, const void* value,
               int length) {
  return VslSetOption(Vsl(s), socket, level, option, value, length);
}
int SetNonBlocking(TcpSocketLayer* s, int socket) {
  return VslModeControl(Vsl(s), socket, 4, 4);
}
int Recv(TcpSocketLayer* s, int socket, void* buffer, uint16_t length, uint16_t flags) {
  return VslReceive(Vsl(s), socket, buffer, length, flags);
}
int Send(TcpSocketLayer* s, int socket, const void* buffer, uint16_t length, uint16_t flags) {
  return VslSend(Vsl(s), socket, buffer, length, flags);
}
const TcpHostEnt* GetHostByName(TcpSocketLayer* s, const char* name) {
  return VslHostLookup(Vsl(s), name);
}
// What VSL does not offer through this layer.
int Bind(TcpSocketLayer* s, int, const TcpSockAddrIn*, int) {
  // This and the three below fail at once, without attaching or raising an interrupt, and leave
  // their arguments untouched.
  return TcpFail(s, kVslErrNotSupported);
}
int DatagramOptions(TcpSocketLayer* s, int) {
  return TcpFail(s, kVslErrNotSupported);
}
int RecvFrom(TcpSocketLayer* s, int, void*, uint16_t, uint16_t, TcpSockAddrIn*, int*) {
  return TcpFail(s, kVslErrNotSupported);
}
int SendTo(TcpSocketLayer* s, int, const void*, uint16_t, uint16_t, const TcpSockAddrIn*, int) {
  return TcpFail(s, kVslErrNotSupported);
}

}  // namespace

// Filled by position, so the order must follow the members of TcpSocketOps; the last entry is an
// error number, not a function.
const TcpSocketOps kVslSocketOps = {
    Init,          Shutdown,         Socket,          Close, Bind,     Connect, GetSockName,
    SetSockOpt,    SetNonBlocking,   DatagramOptions, Recv,  RecvFrom, Send,    SendTo,
    GetHostByName, kVslErrWouldBlock};
