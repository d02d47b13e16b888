/*
 * Parses the network settings and gives DOS programs a numbered table of host IPv4 sockets.
 * Destinations pass through Route, which may substitute the configured broadcast target or a port
 * remap, and SendTo records the substitution so that Receive can report the sender the program
 * expects. The host sockets are all opened non-blocking, and blocking calls are imitated with
 * bounded poll waits. A non-blocking connect is completed by Poll, which runs from a machine poll
 * hook or from a repeated Connect. Host failures are returned as NetError values translated from
 * errno.
 */
#include "machine/netstack.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"
#include "machine/vsl.h"

namespace machine {
namespace {

// Datagrams sent to remapped endpoints whose answers are reported under the address sent to.
constexpr size_t kMaxReverseEntries = 8;
// The longest environment block that is searched.
constexpr uint32_t kMaxEnvironment = 32768;

bool ParseDecimal(const std::string& text, uint32_t max, uint32_t* out) {
  // Five digits give at most 99999, so the sum cannot overflow before it is compared with max. For
  // example, 65536 is computed in full and then refused against a max of 65535. Leading zeros
  // count towards the five.
  if (text.empty() || text.size() > 5) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseSwitch(const std::string& value, bool* out) {
  std::string v;
  for (char c : value) v.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (v == "yes" || v == "on" || v == "true") {
    *out = true;
    return true;
  }
  if (v == "no" || v == "off" || v == "false") {
    *out = false;
    return true;
  }
  return false;
}

// A hexadecimal byte from `low` to `high` (one or two digits).
bool ParseHexByte(const std::string& key, const std::string& value, unsigned low, unsigned high,
                  const char* what, uint8_t* out, std::string* error) {
  char* end = nullptr;
  // The end pointer must reach the terminator, so trailing text such as the second character of
  // "6x" is refused. A minus sign wraps to a huge unsigned value and fails the upper bound.
  const unsigned long v = std::strtoul(value.c_str(), &end, 16);
  if (value.empty() || value.size() > 2 || *end != '\0' || v < low || v > high) {
    char text[96];
    std::snprintf(text, sizeof(text), ": a hexadecimal %s from %02X to %02X expected", what, low,
                  high);
    *error = key + text;
    return false;
  }
  *out = static_cast<uint8_t>(v);
  return true;
}

// NetEndpoint keeps address and port in host byte order; this function and EndpointOf are where
// they change to and from network order.
sockaddr_in SockAddr(NetEndpoint e) {
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sin_family = AF_INET;
  sa.sin_port = htons(e.port);
  sa.sin_addr.s_addr = htonl(e.address);
  return sa;
}

NetEndpoint EndpointOf(const sockaddr_in& sa) {
  return NetEndpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

NetError FromErrno(int e) {
  switch (e) {
    case EAGAIN:
      return NetError::kWouldBlock;
    case EINPROGRESS:
      return NetError::kInProgress;
    case EALREADY:
      return NetError::kAlready;
    case EBADF:
    case ENOTSOCK:
      return NetError::kBadSocket;
    case EDESTADDRREQ:
      return NetError::kDestinationRequired;
    case EMSGSIZE:
      return NetError::kMessageSize;
    case EPROTOTYPE:
      return NetError::kProtocolType;
    case ENOPROTOOPT:
      return NetError::kNoProtocolOption;
    case EPROTONOSUPPORT:
      return NetError::kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return NetError::kSocketTypeNotSupported;
    case EOPNOTSUPP:
      return NetError::kOperationNotSupported;
    case EAFNOSUPPORT:
    case EPFNOSUPPORT:
      return NetError::kAddressFamily;
    case EADDRINUSE:
      return NetError::kAddressInUse;
    case EADDRNOTAVAIL:
      return NetError::kAddressNotAvailable;
    case ENETUNREACH:
      return NetError::kNetworkUnreachable;
    case ENETRESET:
      return NetError::kNetworkReset;
    case ECONNABORTED:
      return NetError::kConnectionAborted;
    case ECONNRESET:
    // A send on a broken stream gives EPIPE because Send suppresses the signal; the program sees
    // it as a reset connection.
    case EPIPE:
      return NetError::kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return NetError::kNoBuffers;
    case EISCONN:
      return NetError::kIsConnected;
    case ENOTCONN:
      return NetError::kNotConnected;
    case ESHUTDOWN:
      return NetError::kShutdown;
    case ETIMEDOUT:
      return NetError::kTimedOut;
    case ECONNREFUSED:
      return NetError::kConnectionRefused;
    case EHOSTDOWN:
      return NetError::kHostDown;
    case EHOSTUNREACH:
      return NetError::kHostUnreachable;
    case EMFILE:
    case ENFILE:
      return NetError::kTooManySockets;
    case EFAULT:
      return NetError::kBadAddress;
    case EINVAL:
      return NetError::kInvalid;
    case EACCES:
    case EPERM:
      return NetError::kAccess;
    // Any errno without a counterpart above still has to become a failure, so it is reported as a
    // network that is down.
    default:
      return NetError::kNetworkDown;
  }
}

// Waits until the host socket is ready for `events`; false when the wait ran out.
bool WaitReady(int fd, short events, int timeout_ms) {
  pollfd p = {fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    // poll also returns a positive count for an error or hang-up, so true means only that the next
    // host call will not have to wait; that call then delivers the actual error.
    return r > 0;
  }
}

}  // namespace

// Accepts exactly four decimal parts of one to three digits, each at most 255. The output is
// written only on success, so a refused text leaves the earlier value in place.
bool ParseNetAddress(const std::string& text, uint32_t* address) {
  uint32_t v = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = text.find('.', pos);
    if (part == 3) {
      if (end != std::string::npos) return false;
      end = text.size();
    } else if (end == std::string::npos) {
      return false;
    }
    uint32_t byte = 0;
    if (end - pos > 3 || !ParseDecimal(text.substr(pos, end - pos), 255, &byte)) return false;
    // The first part ends up in the highest byte: 10, 0, 0 and 1 give 0x0A000001, the host-order
    // form that SockAddr expects.
    v = (v << 8) | byte;
    pos = end + 1;
  }
  *address = v;
  return true;
}

bool ParseNetEndpoint(const std::string& text, NetEndpoint* endpoint) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  uint32_t address = 0, port = 0;
  if (!ParseNetAddress(text.substr(0, colon), &address)) return false;
  // Port 0 is refused because a configured endpoint is a destination, and nothing can be sent to
  // port 0.
  if (!ParseDecimal(text.substr(colon + 1), 65535, &port) || port == 0) return false;
  endpoint->address = address;
  endpoint->port = static_cast<uint16_t>(port);
  return true;
}

// Handles one key and value pair, so the order of calls matters: a repeated key replaces the
// earlier setting. Keys are matched with case as written, blanks around key and value are dropped,
// and on failure `error` receives the text while the settings keep their former values.
bool ParseNetworkSetting(const std::string& key_text, const std::string& value_text,
                         NetworkSettings* settings, std::string* error) {
  const std::string key = Trim(key_text), value = Trim(value_text);
  if (key == "lanwp" || key == "mstcp" || key == "pctcp" || key == "vsl") {
    bool on = false;
    if (!ParseSwitch(value, &on)) {
      *error = key + ": yes or no expected";
      return false;
    }
    (key == "lanwp"   ? settings->lanwp
     : key == "mstcp" ? settings->mstcp
     : key == "pctcp" ? settings->pctcp
                      : settings->vsl) = on;
    return true;
  }
  if (key == "pctcp_vector") {
    return ParseHexByte(key, value, 0x20, 0xDF, "an interrupt number", &settings->pctcp_vector,
                        error);
  }
  if (key == "vsl_vector") {
    return ParseHexByte(key, value, 0x60, 0x66, "an interrupt number", &settings->vsl_vector,
                        error);
  }
  if (key == "vsl_multiplex") {
    return ParseHexByte(key, value, 0xC0, 0xFE, "a multiplex number", &settings->vsl_multiplex,
                        error);
  }
  if (key == "vsl_buffer") {
    uint32_t size = 0;
    if (!ParseDecimal(value, kVslMaxBuffer, &size) || size < kVslMinBuffer) {
      *error = "vsl_buffer: a size of 32 to 32768 bytes expected";
      return false;
    }
    settings->vsl_buffer = static_cast<uint16_t>(size);
    return true;
  }
  if (key.compare(0, 9, "vsl_name_") == 0) {
    NetHostName known;
    known.name = key.substr(9);
    // Names are stored in upper case, so two spellings that differ only in case share one entry
    // and the later address wins.
    for (char& c : known.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (known.name.empty() || !ParseNetAddress(value, &known.address)) {
      *error = key + ": vsl_name_<name> with a dotted IPv4 address expected";
      return false;
    }
    for (NetHostName& n : settings->vsl_names) {
      if (n.name == known.name) {
        n = known;
        return true;
      }
    }
    settings->vsl_names.push_back(known);
    return true;
  }
  if (key == "address") {
    if (!ParseNetAddress(value, &settings->address)) {
      *error = "address: a dotted IPv4 address expected";
      return false;
    }
    return true;
  }
  if (key == "broadcast") {
    if (!ParseNetEndpoint(value, &settings->broadcast)) {
      *error = "broadcast: address:port expected";
      return false;
    }
    // Without this flag Route refuses broadcast destinations, which makes SendTo drop the datagram
    // as if sent and Connect report an unreachable network.
    settings->broadcast_set = true;
    return true;
  }
  if (key == "mstcp_directory") {
    if (value.size() > 63) {
      *error = "mstcp_directory: a DOS path of at most 63 characters expected";
      return false;
    }
    settings->mstcp_directory = value;
    return true;
  }
  if (key == "workstation") {
    // A LAN Manager computer name: 1 to 15 printable characters without blanks.
    const bool printable =
        std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
    // An empty value has to be tested separately because all_of is true for an empty range.
    if (value.empty() || value.size() > kNetWorkstationNameMax || !printable) {
      *error = "workstation: a name of 1 to 15 printable characters expected";
      return false;
    }
    settings->workstation = value;
    return true;
  }
  // The port belongs to the key and the target to the value: remap_139 diverts traffic for port
  // 139, whatever its address, to the given endpoint. One entry is kept per port, so the first
  // match in Route is the only one.
  if (key.compare(0, 6, "remap_") == 0) {
    uint32_t port = 0;
    NetPortRemap remap;
    if (!ParseDecimal(key.substr(6), 65535, &port) || port == 0) {
      *error = key + ": remap_<port> with a port of 1 to 65535 expected";
      return false;
    }
    if (!ParseNetEndpoint(value, &remap.to)) {
      *error = key + ": address:port expected";
      return false;
    }
    remap.port = static_cast<uint16_t>(port);
    for (NetPortRemap& r : settings->remaps) {
      if (r.port == remap.port) {
        r = remap;
        return true;
      }
    }
    settings->remaps.push_back(remap);
    return true;
  }
  *error = "unknown key " + key;
  return false;
}

// Looks up a variable in the environment of the current DOS program. The name is compared with
// case, and `value` is left untouched when there is no program, no environment or no match.
bool ProgramEnvironmentValue(Machine& machine, const char* name, std::string* value) {
  if (name == nullptr || machine.psp() == 0) return false;
  Arena& arena = machine.arena();
  // The word at offset 2Ch of the PSP holds the environment's segment. Shifting a segment left by
  // 4 gives its linear address, so segment 0x1234 starts at 0x12340.
  const uint16_t env = arena.Read16((uint32_t{machine.psp()} << 4) + 0x2C);
  if (env == 0) return false;
  const uint32_t base = uint32_t{env} << 4;
  const size_t name_length = strlen(name);
  uint32_t pos = 0;
  while (pos < kMaxEnvironment) {
    // One "NAME=value" string; an empty one ends the block.
    std::string entry;
    while (pos < kMaxEnvironment) {
      const uint8_t* p = arena.At(base + pos);
      if (p == nullptr) return false;
      ++pos;
      if (*p == 0) break;
      entry.push_back(static_cast<char>(*p));
    }
    if (entry.empty()) return false;
    // The equals sign must follow the name directly; otherwise a search for PATH would also accept
    // an entry such as PATHEXT=value.
    if (entry.size() > name_length && entry.compare(0, name_length, name) == 0 &&
        entry[name_length] == '=') {
      *value = entry.substr(name_length + 1);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

namespace {
// The hook takes a plain function and a context pointer, so this adapter turns the context back
// into the object; the constructor and destructor must pass the same pair.
void PollSockets(void* context) {
  static_cast<HostSockets*>(context)->Poll();
}
}  // namespace

// One slot of the table, free while fd is -1. A set `pending` is counted once in pending_count_,
// so whoever clears it must also lower that count. Poll turns `pending` into either `connected` or
// `failed`.
struct HostSockets::Socket {
  int fd = -1;
  bool stream = false;
  bool non_blocking = false;
  bool linger = false;
  uint16_t linger_seconds = 0;
  bool pending = false;  // a non-blocking connect is under way
  bool connected = false;
  bool failed = false;  // the pending connect failed with `pending_error` (reported once)
  NetError pending_error = NetError::kOk;
  // Host endpoints that stand for the address the program sent to.
  std::vector<std::pair<NetEndpoint, NetEndpoint>> reverse;
};

HostSockets::HostSockets(Machine& machine, const NetworkSettings& settings, int capacity)
    : machine_(machine),
      settings_(settings),
      sockets_(static_cast<size_t>(capacity)),
      connecting_(machine) {
  // connecting_ is handed over with the hook and is raised only while at least one connect is
  // pending.
  machine_.AddPollHook(&PollSockets, this, &connecting_);
}

HostSockets::~HostSockets() {
  // The hook goes first, so that Poll cannot be called on this object while its descriptors are
  // being closed or after it is gone.
  machine_.RemovePollHook(&PollSockets, this);
  for (Socket& s : sockets_) {
    if (s.fd >= 0) close(s.fd);
  }
}

// Socket numbers start at 1 and map to slot number - 1, so 0 is never valid. A number in range
// whose slot is free also gives null, which callers report as kBadSocket.
HostSockets::Socket* HostSockets::Get(int number) {
  if (number < 1 || number > static_cast<int>(sockets_.size())) return nullptr;
  Socket* s = &sockets_[static_cast<size_t>(number - 1)];
  return s->fd >= 0 ? s : nullptr;
}

const HostSockets::Socket* HostSockets::Get(int number) const {
  if (number < 1 || number > static_cast<int>(sockets_.size())) return nullptr;
  const Socket* s = &sockets_[static_cast<size_t>(number - 1)];
  return s->fd >= 0 ? s : nullptr;
}

bool HostSockets::Valid(int number) const {
  return Get(number) != nullptr;
}

bool HostSockets::IsStream(int number) const {
  const Socket* s = Get(number);
  return s != nullptr && s->stream;
}

int HostSockets::open_count() const {
  int n = 0;
  for (const Socket& s : sockets_) n += s.fd >= 0 ? 1 : 0;
  return n;
}

// Chooses the host endpoint for a destination. Broadcast is tested first, so a port remap does not
// apply to it; a destination without a remap passes through unchanged. False means only that no
// broadcast target is configured.
bool HostSockets::Route(NetEndpoint to, NetEndpoint* host) const {
  if (to.address == kNetBroadcast) {
    if (!settings_.broadcast_set) return false;
    *host = settings_.broadcast;
    return true;
  }
  for (const NetPortRemap& r : settings_.remaps) {
    if (r.port == to.port) {
      *host = r.to;
      return true;
    }
  }
  *host = to;
  return true;
}

NetError HostSockets::Open(bool stream, int* number) {
  for (size_t i = 0; i < sockets_.size(); ++i) {
    if (sockets_[i].fd >= 0) continue;
    // The descriptor is non-blocking whatever the program asks for, so no host call can stall the
    // machine without limit; the program's own mode is kept in Socket::non_blocking.
    int fd = socket(AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return FromErrno(errno);
    int on = 1;
    if (stream) {
      // The DOS stacks send a segment as soon as the program hands over its data: small writes
      // (a key press) never wait for the peer's acknowledgement of the one before.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    } else {
      // A broadcast target may itself be a broadcast address.
      setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    }
    // The slot is reset before use so that flags and reverse entries of an earlier socket cannot
    // carry over.
    sockets_[i] = Socket();
    sockets_[i].fd = fd;
    sockets_[i].stream = stream;
    *number = static_cast<int>(i) + 1;
    return NetError::kOk;
  }
  return NetError::kTooManySockets;
}

NetError HostSockets::Close(int number) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // Lingering for zero seconds means an abortive close: the host discards unsent data and resets
  // the connection. Other linger times are stored but not passed to the host.
  if (s->linger && s->linger_seconds == 0) {
    linger l = {1, 0};
    setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }
  close(s->fd);
  // This must come before the slot is reset, which clears `pending`; a skipped decrement would
  // leave connecting_ raised with no connect under way.
  if (s->pending && --pending_count_ == 0) connecting_.Lower();
  *s = Socket();
  return NetError::kOk;
}

NetError HostSockets::Bind(int number, NetEndpoint local) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // An unspecified local address becomes the configured one. If that is 0 as well, the host binds
  // to all its interfaces.
  if (local.address == 0) local.address = settings_.address;
  sockaddr_in sa = SockAddr(local);
  if (bind(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return FromErrno(errno);
  return NetError::kOk;
}

// A program may repeat this call to follow a non-blocking connect. The first call gives
// kInProgress, later ones kAlready until the host decides, and then either kIsConnected for a
// stream or the stored error.
NetError HostSockets::Connect(int number, NetEndpoint peer) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  if (s->pending) {
    // Polling here lets a repeated call see the outcome at once instead of waiting for the next
    // run of the hook.
    Poll();
    if (s->pending) return NetError::kAlready;
  }
  if (s->failed) {
    // The error is handed out once; the call after that starts a new attempt.
    s->failed = false;
    return s->pending_error;
  }
  // Only streams are refused here, since a datagram socket may be connected again to change its
  // peer.
  if (s->connected && s->stream) return NetError::kIsConnected;
  NetEndpoint host;
  if (!Route(peer, &host)) return NetError::kNetworkUnreachable;
  sockaddr_in sa = SockAddr(host);
  if (connect(s->fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0) {
    s->connected = true;
    return NetError::kOk;
  }
  if (errno != EINPROGRESS) return FromErrno(errno);
  if (s->non_blocking) {
    s->pending = true;
    ++pending_count_;
    connecting_.Raise();
    return NetError::kInProgress;
  }
  if (!WaitReady(s->fd, POLLOUT, kNetBlockingWaitMs)) return NetError::kTimedOut;
  // Writability only says that the attempt has ended. SO_ERROR tells whether it succeeded, with 0
  // for success.
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return FromErrno(errno);
  if (error != 0) return FromErrno(error);
  s->connected = true;
  return NetError::kOk;
}

void HostSockets::Poll() {
  for (Socket& s : sockets_) {
    // A zero timeout makes this a mere check, so the hook never waits for a slow peer.
    if (s.fd < 0 || !s.pending || !WaitReady(s.fd, POLLOUT, 0)) continue;
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    s.pending = false;
    // With two connects pending, the first to finish takes the count from 2 to 1 and connecting_
    // stays raised; the second takes it to 0 and lowers it.
    if (--pending_count_ == 0) connecting_.Lower();
    if (error == 0) {
      s.connected = true;
    } else {
      s.failed = true;
      s.pending_error = FromErrno(error);
    }
  }
}

// A blocking stream keeps sending until everything is accepted, while a non-blocking socket or a
// datagram stops after the first successful send. `done` holds the number of bytes taken.
NetError HostSockets::Send(int number, const uint8_t* data, uint16_t length, uint16_t* done) {
  *done = 0;
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  if (length > 0 && data == nullptr) return NetError::kBadAddress;
  uint16_t sent = 0;
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; the default SIGPIPE would end
    // the whole process.
    ssize_t n = send(s->fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<uint16_t>(sent + n);
      if (s->non_blocking || sent == length || !s->stream) break;
      continue;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    if (e == EAGAIN && !s->non_blocking && WaitReady(s->fd, POLLOUT, kNetBlockingWaitMs)) {
      continue;
    }
    // Bytes already accepted must be reported, or the program would send them again. With 1000 of
    // 4000 bytes sent before an error, the result is kOk with a count of 1000.
    if (sent > 0) break;
    // For a blocking socket EAGAIN means that the wait ran out, so it becomes a timeout; a
    // non-blocking program gets kWouldBlock.
    return e == EAGAIN && !s->non_blocking ? NetError::kTimedOut : FromErrno(e);
  }
  *done = sent;
  return NetError::kOk;
}

NetError HostSockets::SendTo(int number, const uint8_t* data, uint16_t length, NetEndpoint to,
                             uint16_t* done) {
  *done = 0;
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // A stream already has its peer, so the destination is ignored.
  if (s->stream) return Send(number, data, length, done);
  if (length > 0 && data == nullptr) return NetError::kBadAddress;
  NetEndpoint host;
  if (!Route(to, &host)) {
    *done = length;  // a broadcast nobody receives
    return NetError::kOk;
  }
  sockaddr_in sa = SockAddr(host);
  for (;;) {
    ssize_t n =
        sendto(s->fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    if (n >= 0) {
      *done = static_cast<uint16_t>(n);
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN && !s->non_blocking && WaitReady(s->fd, POLLOUT, kNetBlockingWaitMs)) {
      continue;
    }
    return FromErrno(errno);
  }
  // Only a remapped unicast destination is recorded. If port 53 is remapped to port 5353, the
  // answer arrives from port 5353 and Receive needs this pair to report port 53 again. Answers to
  // a broadcast keep their real sender.
  if (!(host == to) && to.address != kNetBroadcast) {
    for (auto& r : s->reverse) {
      // One host endpoint can stand for several program addresses, and the latest one sent to
      // wins.
      if (r.first == host) {
        r.second = to;
        return NetError::kOk;
      }
    }
    // The list is full, so its front entry, the earliest added, makes room; late answers from that
    // endpoint are then reported under the host address.
    if (s->reverse.size() == kMaxReverseEntries) s->reverse.erase(s->reverse.begin());
    s->reverse.push_back({host, to});
  }
  return NetError::kOk;
}

// With `peek` the data stays queued for the next call. On a stream, kOk with a count of 0 for a
// non-zero length means that the peer has closed its side.
NetError HostSockets::Receive(int number, uint8_t* data, uint16_t length, bool peek, uint16_t* done,
                              NetEndpoint* from) {
  *done = 0;
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  if (length > 0 && data == nullptr) return NetError::kBadAddress;
  sockaddr_in sa;
  for (;;) {
    std::memset(&sa, 0, sizeof(sa));
    socklen_t sa_length = sizeof(sa);
    ssize_t n = recvfrom(s->fd, data, length, peek ? MSG_PEEK : 0, reinterpret_cast<sockaddr*>(&sa),
                         &sa_length);
    if (n >= 0) {
      *done = static_cast<uint16_t>(n);
      break;
    }
    if (errno == EINTR) continue;
    const int e = errno;
    if (e == EAGAIN && !s->non_blocking) {
      // Data may be gone again after the wait, so the loop returns to recvfrom rather than
      // assuming success.
      if (WaitReady(s->fd, POLLIN, kNetBlockingWaitMs)) continue;
      return NetError::kTimedOut;
    }
    return FromErrno(e);
  }
  if (from != nullptr) {
    NetEndpoint sender = EndpointOf(sa);
    // recvfrom does not fill in the sender for a TCP socket, so the peer is asked for separately;
    // if that fails, the sender stays all zero.
    if (s->stream) {
      sockaddr_in peer;
      socklen_t peer_length = sizeof(peer);
      std::memset(&peer, 0, sizeof(peer));
      if (getpeername(s->fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0) {
        sender = EndpointOf(peer);
      }
    }
    for (const auto& r : s->reverse) {
      if (r.first == sender) sender = r.second;
    }
    *from = sender;
  }
  return NetError::kOk;
}

NetError HostSockets::SetNonBlocking(int number, bool on) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // Only the flag changes, as the descriptor is non-blocking already. It decides whether EAGAIN or
  // EINPROGRESS is returned to the program or waited out.
  s->non_blocking = on;
  return NetError::kOk;
}

NetError HostSockets::SetOption(int number, int level, int name, int value) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  if (setsockopt(s->fd, level, name, &value, sizeof(value)) != 0) return FromErrno(errno);
  return NetError::kOk;
}

NetError HostSockets::SetBroadcast(int number, bool on) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // Datagram sockets keep the host's broadcast permission for a broadcast target.
  if (s->stream) return SetOption(number, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
  return NetError::kOk;
}

NetError HostSockets::SetLinger(int number, bool on, uint16_t seconds) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  // The setting takes effect in Close, which acts on it only when the time is zero.
  s->linger = on;
  s->linger_seconds = seconds;
  return NetError::kOk;
}

NetError HostSockets::SetReuseAddress(int number, bool on) {
  return SetOption(number, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

NetError HostSockets::SetKeepAlive(int number, bool on) {
  return SetOption(number, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
}

// Reports what the host actually bound, which is how a program learns the port chosen for it after
// binding to port 0.
NetError HostSockets::LocalName(int number, NetEndpoint* local) {
  Socket* s = Get(number);
  if (s == nullptr) return NetError::kBadSocket;
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof(sa));
  socklen_t length = sizeof(sa);
  if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return FromErrno(errno);
  *local = EndpointOf(sa);
  return NetError::kOk;
}

}  // namespace machine
