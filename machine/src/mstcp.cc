/*
 * Gives DOS programs a socket interface on top of HostSockets. A program reads the control channel
 * of a character device to learn a far entry address, then calls that entry with ES:BX pointing at
 * a request record. Entry maps the record, Handle decodes it by its code and calls the socket
 * layer or the HOSTS file search, and Entry stores the outcome through two far pointers held in
 * the record. Pointers inside a record are translated to host memory by Far before use, and
 * NetError values become the stack's own error numbers on the way out.
 */
#include "machine/mstcp.h"

#include <cstring>
#include <string>
#include <vector>

#include "machine/dosfile.h"
#include "machine/machine.h"

namespace machine {
namespace {

// The longest HOSTS file the stack reads, and the longest name it looks up.
constexpr uint32_t kMaxHostsFile = 65535;
constexpr uint16_t kMaxNameLength = 256;

// Words in records are little-endian and are put together bytewise, so a field may lie at an odd
// address: the bytes 34h 12h give 1234h.
uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// A far pointer is stored with its offset first and its segment second, while FarPtr takes the
// segment first.
FarPtr GetFar(const uint8_t* p) {
  return FarPtr{Get16(p + 2), Get16(p)};
}
bool IsNull(const uint8_t* p) {
  return Get16(p) == 0 && Get16(p + 2) == 0;
}

// Socket addresses: family word, port and address in network byte order, 8 zeros.
bool ReadSockAddr(const uint8_t* p, NetEndpoint* e) {
  // The family word is little-endian, unlike the port and address behind it: port bytes 00h 50h
  // mean 80. With another family the endpoint is left as it was.
  if (Get16(p) != 2) return false;
  e->port = static_cast<uint16_t>((p[2] << 8) | p[3]);
  e->address = (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  return true;
}
void WriteSockAddr(uint8_t* p, NetEndpoint e) {
  // Clearing the whole structure first gives the zero bytes after the address, which are not
  // written again below.
  std::memset(p, 0, kMsTcpSockAddrSize);
  Put16(p, 2);
  p[2] = static_cast<uint8_t>(e.port >> 8);
  p[3] = static_cast<uint8_t>(e.port);
  p[4] = static_cast<uint8_t>(e.address >> 24);
  p[5] = static_cast<uint8_t>(e.address >> 16);
  p[6] = static_cast<uint8_t>(e.address >> 8);
  p[7] = static_cast<uint8_t>(e.address);
}

// Compares without regard to case for the letters a to z; other bytes must match exactly, whatever
// the locale.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Sizes count from the start of the record, head included, and Entry maps this many bytes before
// Handle reads the arguments. Close takes one argument word and the socket call three, hence 13
// and 17. A call that gains an argument needs its size raised here as well.
uint16_t RecordSize(uint8_t code) {
  switch (code) {
    case kMsTcpSocket:
    case kMsTcpDirectory:
      return 17;
    case kMsTcpBind:
    case kMsTcpConnect:
    case kMsTcpIoctl:
      return 19;
    case kMsTcpLocalName:
    case kMsTcpHostLookup:
      return 21;
    case kMsTcpReceive:
      return 30;
    case kMsTcpSend:
      return 28;
    case kMsTcpSetOption:
      return 23;
    case kMsTcpClose:
      return 13;
    default:
      return kMsTcpArgs;
  }
}

void MsTcpEntryProc(void* context, Regs& regs) {
  static_cast<MsTcp*>(context)->Entry(regs);
}

}  // namespace

// The switch has no default, so a compiler can warn when NetError gains a value without a case. A
// value outside the enumeration falls through to the network-down error at the end.
uint16_t MsTcpErrorOf(NetError error) {
  switch (error) {
    case NetError::kOk:
      return 0;
    case NetError::kWouldBlock:
      return kMsTcpErrWouldBlock;
    case NetError::kInProgress:
      return kMsTcpErrInProgress;
    case NetError::kAlready:
      return kMsTcpErrAlready;
    case NetError::kBadSocket:
      return kMsTcpErrBadSocket;
    case NetError::kDestinationRequired:
      return kMsTcpErrDestinationRequired;
    case NetError::kMessageSize:
      return kMsTcpErrMessageSize;
    case NetError::kProtocolType:
      return kMsTcpErrProtocolType;
    case NetError::kNoProtocolOption:
      return kMsTcpErrNoProtocolOption;
    case NetError::kProtocolNotSupported:
      return kMsTcpErrProtocolNotSupported;
    case NetError::kSocketTypeNotSupported:
      return kMsTcpErrSocketTypeNotSupported;
    case NetError::kOperationNotSupported:
      return kMsTcpErrOperationNotSupported;
    case NetError::kAddressFamily:
      return kMsTcpErrAddressFamily;
    case NetError::kAddressInUse:
      return kMsTcpErrAddressInUse;
    case NetError::kAddressNotAvailable:
      return kMsTcpErrAddressNotAvailable;
    case NetError::kNetworkDown:
      return kMsTcpErrNetworkDown;
    case NetError::kNetworkUnreachable:
      return kMsTcpErrNetworkUnreachable;
    case NetError::kNetworkReset:
      return kMsTcpErrNetworkReset;
    case NetError::kConnectionAborted:
      return kMsTcpErrConnectionAborted;
    case NetError::kConnectionReset:
      return kMsTcpErrConnectionReset;
    case NetError::kNoBuffers:
      return kMsTcpErrNoBuffers;
    case NetError::kIsConnected:
      return kMsTcpErrIsConnected;
    case NetError::kNotConnected:
      return kMsTcpErrNotConnected;
    case NetError::kShutdown:
      return kMsTcpErrShutdown;
    case NetError::kTimedOut:
      return kMsTcpErrTimedOut;
    case NetError::kConnectionRefused:
      return kMsTcpErrConnectionRefused;
    case NetError::kHostDown:
      return kMsTcpErrNotLoaded;
    case NetError::kHostUnreachable:
      return kMsTcpErrHostUnreachable;
    case NetError::kTooManySockets:
      return kMsTcpErrTooManySockets;
    case NetError::kBadAddress:
      return kMsTcpErrBadAddress;
    case NetError::kInvalid:
      return kMsTcpErrInvalid;
    case NetError::kAccess:
      return kMsTcpErrAccess;
  }
  return kMsTcpErrNetworkDown;
}

// The device TCPDRV$: no data, a control channel that gives the entry.
class MsTcp::Device : public CharDevice {
 public:
  uint16_t Write(const uint8_t*, uint16_t count, uint16_t* done) override {
    *done = count;
    return kDosOk;
  }
  // Success with zero bytes is what a DOS program takes for end of file.
  uint16_t Read(uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return kDosOk;
  }
  // The buffer is request and reply in one: the program fills in the function and key, and the
  // status and entry address are written back into the same bytes.
  uint16_t IoctlRead(uint8_t* data, uint16_t count, uint16_t* done) override {
    *done = 0;
    if (data == nullptr || count < kMsTcpIoctlSize) return kDosErrInvalidFunction;
    const uint8_t function = data[kMsTcpIoctlFunction];
    if (Get16(data + kMsTcpIoctlKey) != kMsTcpIoctlKeyValue ||
        (function != kMsTcpIoctlGetEntry && function != kMsTcpIoctlCheck)) {
      // A wrong key or function is reported in the status byte alone. The DOS call itself still
      // succeeds with the full size, so the caller has to look at the status.
      data[kMsTcpIoctlStatus] = kMsTcpIoctlBadRequest;
    } else {
      data[kMsTcpIoctlStatus] = 0;
      // The check function gets just the zero status; its entry field stays as the program left
      // it.
      if (function == kMsTcpIoctlGetEntry) {
        Put16(data + kMsTcpIoctlEntry, kMsTcpEntry.off);
        Put16(data + kMsTcpIoctlEntry + 2, kMsTcpEntry.seg);
      }
    }
    *done = kMsTcpIoctlSize;
    return kDosOk;
  }
};

MsTcp::MsTcp(Machine& machine, const NetworkSettings& settings)
    : machine_(machine),
      settings_(settings),
      sockets_(std::make_unique<HostSockets>(machine, settings, kNetMaxSockets)),
      device_(std::make_shared<Device>()) {
  machine_.files().InstallDevice(kMsTcpDeviceName, device_);
  // The raw this pointer is the context that MsTcpEntryProc casts back, so the object must stay at
  // its address until the destructor unregisters the entry.
  machine_.RegisterFarEntry(kMsTcpEntry, &MsTcpEntryProc, this);
}

MsTcp::~MsTcp() {
  machine_.files().InstallDevice(kMsTcpDeviceName, nullptr);
  machine_.UnregisterFarEntry(kMsTcpEntry);
}

// Turns a far pointer field of a record into a host pointer. The pointer 0000:0000 yields nullptr,
// which callers treat as not given. A count of 0 is looked up as 1 byte, so an empty buffer still
// needs a usable address.
uint8_t* MsTcp::Far(const uint8_t* field, uint32_t count) {
  const FarPtr p = GetFar(field);
  if (p.seg == 0 && p.off == 0) return nullptr;
  return machine_.arena().At(p, count == 0 ? 1 : count);
}

void MsTcp::Entry(Regs& regs) {
  ++entry_calls_;
  Arena& arena = machine_.arena();
  const uint8_t* head = arena.At(FarPtr{regs.es, regs.bx}, kMsTcpArgs);
  if (head == nullptr) return;
  // The size depends on the code, so the head is mapped first to read it and then the record is
  // mapped again at full length. If either mapping fails, the call returns with nothing stored.
  const uint8_t* record = arena.At(FarPtr{regs.es, regs.bx}, RecordSize(head[kMsTcpCode]));
  if (record == nullptr) return;
  uint8_t* result_word = Far(record + kMsTcpResultPtr, 2);
  uint8_t* error_word = Far(record + kMsTcpErrorPtr, 2);
  uint16_t result = 0;
  const uint16_t error = Handle(record, &result);
  // A failure stores the error number and makes the result FFFFh. On success the error word is not
  // touched, so a program must test the result before it reads the error. Either pointer may be
  // null, and that store is then skipped.
  if (error != 0) {
    if (error_word != nullptr) Put16(error_word, error);
    result = 0xFFFF;
  }
  if (result_word != nullptr) Put16(result_word, result);
}

// Returns 0 or the stack's error number. The result is set just by calls that have a value to
// give, such as a socket number or byte count; for the others the 0 from Entry stands.
uint16_t MsTcp::Handle(const uint8_t* r, uint16_t* result) {
  HostSockets& net = *sockets_;
  const uint8_t* a = r + kMsTcpArgs;
  // Holds a socket number just for the calls whose first argument is one. In the socket call the
  // same word is the family, and in the directory and lookup calls it is the offset of a pointer.
  const int socket = Get16(a);
  switch (r[kMsTcpCode]) {
    case kMsTcpSocket: {
      const uint16_t family = Get16(a), type = Get16(a + 2), protocol = Get16(a + 4);
      if (family != 2) return kMsTcpErrAddressFamily;
      if (type != 1 && type != 2) return kMsTcpErrSocketTypeNotSupported;
      // Protocol 6 is TCP and 17 is UDP. A program may pass 0 for the default, but a mismatch such
      // as type 1 with protocol 17 is refused.
      const uint16_t natural = type == 1 ? 6 : 17;
      if (protocol != 0 && protocol != natural) return kMsTcpErrProtocolNotSupported;
      int number = 0;
      NetError e = net.Open(type == 1, &number);
      if (e == NetError::kOk) *result = static_cast<uint16_t>(number);
      return MsTcpErrorOf(e);
    }
    case kMsTcpClose:
      return MsTcpErrorOf(net.Close(socket));
    case kMsTcpBind:
    case kMsTcpConnect: {
      // The socket is checked before the pointers, so a call with both wrong reports the bad
      // socket.
      if (!net.Valid(socket)) return kMsTcpErrBadSocket;
      const uint8_t* sa = Far(a + 2, kMsTcpSockAddrSize);
      if (sa == nullptr) return kMsTcpErrBadAddress;
      if (Get16(a + 6) != kMsTcpSockAddrSize) return kMsTcpErrInvalid;
      NetEndpoint e;
      if (!ReadSockAddr(sa, &e)) return kMsTcpErrAddressFamily;
      return MsTcpErrorOf(r[kMsTcpCode] == kMsTcpBind ? net.Bind(socket, e)
                                                      : net.Connect(socket, e));
    }
    case kMsTcpLocalName: {
      if (!net.Valid(socket)) return kMsTcpErrBadSocket;
      uint8_t* sa = Far(a + 2, kMsTcpSockAddrSize);
      uint8_t* length = Far(a + 6, 2);
      if (sa == nullptr || length == nullptr) return kMsTcpErrBadAddress;
      // The length word works both ways: it brings the room in the buffer and takes back the size
      // written. Neither is changed unless the name was obtained.
      if (Get16(length) < kMsTcpSockAddrSize) return kMsTcpErrInvalid;
      NetEndpoint local;
      NetError e = net.LocalName(socket, &local);
      if (e != NetError::kOk) return MsTcpErrorOf(e);
      WriteSockAddr(sa, local);
      Put16(length, kMsTcpSockAddrSize);
      return 0;
    }
    case kMsTcpIoctl: {
      if (!net.Valid(socket)) return kMsTcpErrBadSocket;
      const uint8_t* value = Far(a + 4, 2);
      if (value == nullptr) return kMsTcpErrBadAddress;
      if (Get16(a + 2) != kMsTcpNonBlocking) return kMsTcpErrInvalid;
      return MsTcpErrorOf(net.SetNonBlocking(socket, Get16(value) != 0));
    }
    case kMsTcpReceive:
    case kMsTcpSend: {
      if (!net.Valid(socket)) return kMsTcpErrBadSocket;
      const uint16_t length = Get16(a + 6), flags = Get16(a + 8);
      if (flags & kMsTcpFlagOutOfBand) return kMsTcpErrOperationNotSupported;
      uint8_t* data = Far(a + 2, length);
      if (data == nullptr) return kMsTcpErrBadAddress;
      uint16_t done = 0;
      NetError e;
      if (r[kMsTcpCode] == kMsTcpReceive) {
        // The sender is wanted when either pointer is given; then both must be good.
        const bool wanted = !IsNull(a + 10) || !IsNull(a + 14);
        uint8_t* from = wanted ? Far(a + 10, kMsTcpSockAddrSize) : nullptr;
        uint8_t* from_length = wanted ? Far(a + 14, 2) : nullptr;
        if (wanted && (from == nullptr || from_length == nullptr)) return kMsTcpErrBadAddress;
        // Checked before the receive, so a sender buffer that is too small fails the call before
        // any data is taken from the socket.
        if (wanted && Get16(from_length) < kMsTcpSockAddrSize) return kMsTcpErrInvalid;
        NetEndpoint sender;
        e = net.Receive(socket, data, length, (flags & kMsTcpFlagPeek) != 0, &done, &sender);
        // The sender is filled in on success alone; after a would-block error the program's
        // address and length are unchanged.
        if (e == NetError::kOk && from != nullptr) {
          WriteSockAddr(from, sender);
          Put16(from_length, kMsTcpSockAddrSize);
        }
      } else if (a[16] != 0) {
        const uint8_t* to = Far(a + 10, kMsTcpSockAddrSize);
        if (to == nullptr) return kMsTcpErrBadAddress;
        if (Get16(a + 14) != kMsTcpSockAddrSize) return kMsTcpErrInvalid;
        NetEndpoint destination;
        if (!ReadSockAddr(to, &destination)) return kMsTcpErrAddressFamily;
        e = net.SendTo(socket, data, length, destination, &done);
      } else {
        stream_send_flags_ = flags;
        e = net.Send(socket, data, length, &done);
      }
      if (e == NetError::kOk) *result = done;
      return MsTcpErrorOf(e);
    }
    case kMsTcpSetOption: {
      if (!net.Valid(socket)) return kMsTcpErrBadSocket;
      if (Get16(a + 2) != kMsTcpSocketLevel) return kMsTcpErrNoProtocolOption;
      const uint16_t option = Get16(a + 4), length = Get16(a + 10);
      const uint8_t* value = Far(a + 6, length);
      // The length is judged before the pointer, so a null value with length 0 is reported as
      // invalid and not as a bad address.
      if (length < 2) return kMsTcpErrInvalid;
      if (value == nullptr) return kMsTcpErrBadAddress;
      const bool on = Get16(value) != 0;
      switch (option) {
        case kMsTcpOptLinger:
        case kMsTcpOptDontLinger: {
          if (length < 4) return kMsTcpErrInvalid;
          if (option == kMsTcpOptDontLinger) return MsTcpErrorOf(net.SetLinger(socket, false, 0));
          // The linger value is two words: on or off, then the time. That is why 4 bytes are
          // required.
          return MsTcpErrorOf(net.SetLinger(socket, on, Get16(value + 2)));
        }
        case kMsTcpOptBroadcast:
          return MsTcpErrorOf(net.SetBroadcast(socket, on));
        case kMsTcpOptReuseAddress:
          return MsTcpErrorOf(net.SetReuseAddress(socket, on));
        case kMsTcpOptKeepAlive:
          return MsTcpErrorOf(net.SetKeepAlive(socket, on));
        default:
          return kMsTcpErrNoProtocolOption;
      }
    }
    case kMsTcpHostLookup:
      return HostLookup(r, result);
    case kMsTcpDirectory: {
      const uint16_t size = Get16(a + 4);
      uint8_t* buffer = Far(a, size);
      if (buffer == nullptr || size == 0) return kMsTcpErrBadAddress;
      const std::string& dir = settings_.mstcp_directory;
      // The terminating zero has to fit too: a directory of 6 characters needs a size of 7, and
      // size 6 is refused. The result counts the characters without the zero.
      if (dir.size() >= size) return kMsTcpErrInvalid;
      std::memcpy(buffer, dir.c_str(), dir.size() + 1);
      *result = static_cast<uint16_t>(dir.size());
      return 0;
    }
    default:
      return kMsTcpErrInvalid;
  }
}

// Searches the HOSTS file anew on each call, with no cache, and writes the address of every
// matching line to the output until kMsTcpMaxAddresses is reached. The result is the number of
// addresses.
uint16_t MsTcp::HostLookup(const uint8_t* r, uint16_t* result) {
  const uint8_t* a = r + kMsTcpArgs;
  const uint16_t name_length = Get16(a + 4);
  if (name_length == 0 || name_length > kMaxNameLength) return kMsTcpErrInvalid;
  const uint8_t* name_bytes = Far(a, name_length);
  // The output must have room for the maximum number of addresses, however few are found.
  uint8_t* out = Far(a + 6, kMsTcpMaxAddresses * 4);
  if (name_bytes == nullptr || out == nullptr) return kMsTcpErrBadAddress;
  const void* nul = std::memchr(name_bytes, 0, name_length);
  // The name ends at its first zero byte or, without one, at the given length.
  const size_t n = nul == nullptr ? name_length : static_cast<const uint8_t*>(nul) - name_bytes;
  const std::string name(reinterpret_cast<const char*>(name_bytes), n);
  if (name.empty() || settings_.mstcp_directory.empty()) return kMsTcpErrHostNotFound;

  // The HOSTS file of the stack's directory.
  std::string path = settings_.mstcp_directory;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += "HOSTS";
  DosFiles& files = machine_.files();
  uint16_t handle = 0;
  if (files.Open(path.c_str(), kOpenRead, &handle) != kDosOk) return kMsTcpErrHostNotFound;
  std::string text;
  uint8_t chunk[512];
  for (;;) {
    uint16_t got = 0;
    // A read error ends the loop like end of file, and the text read so far is still searched.
    if (files.Read(handle, chunk, sizeof(chunk), &got) != kDosOk || got == 0) break;
    text.append(reinterpret_cast<const char*>(chunk), got);
    // Tested after a chunk is added, so the text can pass the limit slightly: with full chunks it
    // stops at 128 * 512 = 65536 bytes.
    if (text.size() >= kMaxHostsFile) break;
  }
  files.Close(handle);

  uint16_t found = 0;
  size_t pos = 0;
  while (pos < text.size() && found < kMsTcpMaxAddresses) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // For a last line without a newline this lands one past the end of the text, which ends the
    // loop.
    pos = end + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::vector<std::string> tokens;
    size_t t = 0;
    while (t < line.size()) {
      // The carriage return counts as a blank, so that in a file with CR LF line ends it does not
      // stick to the last name.
      size_t b = line.find_first_not_of(" \t\r", t);
      if (b == std::string::npos) break;
      size_t e = line.find_first_of(" \t\r", b);
      if (e == std::string::npos) e = line.size();
      tokens.push_back(line.substr(b, e - b));
      t = e;
    }
    uint32_t address = 0;
    if (tokens.size() < 2 || !ParseNetAddress(tokens[0], &address)) continue;
    // Token 0 is the address; the names after it, first or alias, count alike.
    for (size_t i = 1; i < tokens.size(); ++i) {
      if (!SameName(tokens[i], name)) continue;
      // Addresses go out in network byte order, four bytes each, packed one after another.
      out[found * 4] = static_cast<uint8_t>(address >> 24);
      out[found * 4 + 1] = static_cast<uint8_t>(address >> 16);
      out[found * 4 + 2] = static_cast<uint8_t>(address >> 8);
      out[found * 4 + 3] = static_cast<uint8_t>(address);
      ++found;
      // A line gives one address at most, even if it repeats the name. The same address on two
      // lines is listed twice.
      break;
    }
  }
  if (found == 0) return kMsTcpErrHostNotFound;
  *result = found;
  return 0;
}

}  // namespace machine
