/*
 * Answers browser requests from a configuration. BrowserPeerParseConfig fills that configuration
 * from text, and BrowserPeerAnswer turns one request into zero or more reply datagrams without
 * touching a socket. BrowserPeerSocket does the transport: Pump strips the NetBIOS or IPX framing
 * where there is any, passes the inner request to BrowserPeerAnswer and frames each reply for the
 * way back. Bind or BindNetBios has to succeed before pumping, because they open the socket and
 * set the address the peer gives as its own. Faults are applied while replies are built, so they
 * work the same over each transport.
 */
#include "browserpeer/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "machine/ipxwire.h"
#include "machine/netbioswire.h"

namespace {

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

bool ParseEndpoint(const std::string& text, uint32_t* address, uint16_t* port) {
  std::string host = text;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string p = text.substr(colon + 1);
    // The limit of five digits keeps std::stoul from throwing. A value such as 99999 still gets
    // through here and is refused by the range check.
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long v = std::stoul(p);
    if (v == 0 || v > 65535) return false;
    *port = static_cast<uint16_t>(v);
  }
  in_addr a;
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

// Applies the datagram-level faults to one answer.
void Damage(const BrowserPeerConfig& config, std::vector<uint8_t>* d) {
  // The faults write at fixed header offsets, so a datagram shorter than a header is left as it
  // is.
  if (d->size() < kBrowserHeaderSize) return;
  switch (config.fault) {
    case BrowserPeerFault::kWrongLength: {
      // The length field is stored low byte first. A datagram of 40 bytes claims 41, written as
      // 0x29 0x00, and no longer agrees with what arrives.
      const uint16_t wrong = static_cast<uint16_t>(d->size() + 1);
      (*d)[0] = static_cast<uint8_t>(wrong);
      (*d)[1] = static_cast<uint8_t>(wrong >> 8);
      break;
    }
    // Flipping one bit makes the byte differ from the encoded one whatever its value was.
    case BrowserPeerFault::kWrongMagic:
      (*d)[6] ^= 0x01;
      break;
    case BrowserPeerFault::kSenderField:
      BrowserPutAddress(d->data() + 8, config.sender_field);
      break;
    default:
      break;
  }
}

// A NetBIOS name is 16 bytes with the last one used as the suffix, which leaves 15 for the text.
constexpr size_t kNetBiosNameMax = 15;
constexpr uint8_t kNetBiosSuffix = '<';

// A NetBIOS name as a browser address: kind 0 (unique), then the name in the datagram form.
BrowserAddress NetBiosAddress(const uint8_t* wire) {
  BrowserAddress a = {};
  a.family = BRWADDR_NETBIOS;
  std::memcpy(a.body + 2, wire, machine::kNbNameSize);
  return a;
}

// The text is put in capitals first, so "srv1" and "SRV1" give the same wire name. The suffix goes
// in after the conversion, over the last byte. `wire` must hold kNbNameSize bytes.
void NetBiosWireName(const std::string& name, uint8_t* wire) {
  machine::NbNameFromText(Upper(name).c_str(), ' ', wire);
  wire[machine::kNbNameSize - 1] = kNetBiosSuffix;
}

std::vector<uint8_t> Bytes(const uint8_t* data, uint16_t length) {
  return std::vector<uint8_t>(data, data + length);
}

}  // namespace

// The word must match exactly, in small letters. An unknown or empty word returns false and leaves
// *fault unchanged.
bool BrowserPeerParseFault(const std::string& word, BrowserPeerFault* fault) {
  static const struct {
    const char* word;
    BrowserPeerFault fault;
  } kFaults[] = {
      {"none", BrowserPeerFault::kNone},          {"silence", BrowserPeerFault::kSilence},
      {"length", BrowserPeerFault::kWrongLength}, {"magic", BrowserPeerFault::kWrongMagic},
      {"order", BrowserPeerFault::kOutOfOrder},   {"flood", BrowserPeerFault::kFlood},
      {"sender", BrowserPeerFault::kSenderField}};
  for (const auto& f : kFaults) {
    if (word == f.word) {
      *fault = f.fault;
      return true;
    }
  }
  return false;
}

// Adds to *config instead of resetting it, so several calls build up one configuration, as main
// does with --config and --name. Parsing stops at the first bad line, and what earlier lines set
// stays in place.
bool BrowserPeerParseConfig(const std::string& text, BrowserPeerConfig* config,
                            std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const size_t hash = line.find('#');
    // The comment is cut off before the words are split, so its words are not taken for extra
    // arguments.
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string key, a, b, extra;
    // Blank and comment-only lines are skipped but already counted, which keeps the line number in
    // an error message true to the text.
    if (!(words >> key)) continue;
    // Words that are missing leave their strings empty, and each key checks for that below.
    // `extra` catches a fourth word, which no key accepts.
    words >> a >> b >> extra;
    bool ok = !extra.empty() ? false : true;
    if (ok && key == "name") {
      // 1494 is the port an entry keeps when its address is written without one.
      BrowserPeerName n{a, 0, 1494, ""};
      if (b.compare(0, 3, "nb:") == 0) {
        n.netbios = b.substr(3);
        ok = !n.netbios.empty() && n.netbios.size() <= kNetBiosNameMax;
      } else {
        ok = ParseEndpoint(b, &n.address, &n.port);
      }
      ok = ok && !a.empty() && a.size() <= kBrowserMaxName;
      if (ok) config->names.push_back(n);
    } else if (ok && (key == "server" || key == "app")) {
      ok = !a.empty() && b.empty() && a.size() <= kBrowserMaxName;
      if (ok) (key == "server" ? config->servers : config->applications).push_back(a);
    } else if (ok && key == "master") {
      ok = b.empty() && ParseEndpoint(a, &config->master_address, &config->master_port);
    } else if (ok && key == "fault") {
      ok = b.empty() && BrowserPeerParseFault(a, &config->fault);
    } else if (ok && key == "flood") {
      // Four digits at most keep the count within 0 to 9999, so std::stoi cannot throw.
      ok = b.empty() && !a.empty() && a.size() <= 4 &&
           a.find_first_not_of("0123456789") == std::string::npos;
      if (ok) config->flood_count = std::stoi(a);
    } else if (ok && key == "sender") {
      uint32_t address = 0;
      uint16_t port = kBrowserUdpPort;
      ok = b.empty() && ParseEndpoint(a, &address, &port);
      if (ok) config->sender_field = BrowserIpAddress(address, port);
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + line;
      return false;
    }
  }
  return true;
}

// Appends to *replies and leaves what is already there. `self` is the peer's own address in the
// transport's form; its family also decides the form of the addresses handed out.
void BrowserPeerAnswer(const BrowserPeerConfig& config, const BrowserAddress& self,
                       const uint8_t* data, uint16_t length,
                       std::vector<std::vector<uint8_t>>* replies, BrowserPeerCounts* counts) {
  ++counts->received;
  BrowserPacketHeader header;
  if (!BrowserDecodeHeader(data, length, &header)) {
    ++counts->ignored;
    return;
  }
  uint8_t out[kBrowserMaxDatagram];
  uint16_t n = 0;
  std::vector<std::vector<uint8_t>> answers;
  switch (header.command) {
    case BRWCMD_LOCATE_MASTER: {
      ++counts->locate;
      BrowserLocateMaster m;
      if (!BrowserDecodeLocateMaster(data, length, &m)) break;
      BrowserLocateMasterReply r;
      // A master address of 0 means that none was configured, and the peer then names itself as
      // master.
      r.master = config.master_address == 0
                     ? self
                     : BrowserIpAddress(config.master_address, config.master_port);
      if (BrowserEncodeLocateMasterReply(nullptr, r, out, sizeof(out), &n)) {
        answers.push_back(Bytes(out, n));
      }
      break;
    }
    case BRWCMD_MASTER_CHECK:
      ++counts->master_check;
      if (BrowserDecodeMasterCheck(data, length) &&
          BrowserEncodeMasterCheckReply(nullptr, out, sizeof(out), &n)) {
        answers.push_back(Bytes(out, n));
      }
      break;
    case BRWCMD_NAME_QUERY: {
      ++counts->name_query;
      BrowserNameQuery q;
      if (!BrowserDecodeNameQuery(data, length, &q)) {
        // A name query with a good header but a bad body gets an error reply, whereas a bad locate
        // or enumerate request gets no answer.
        if (BrowserEncodeError(nullptr, {BRWSTATUS_BAD_PARAMETER}, out, sizeof(out), &n)) {
          answers.push_back(Bytes(out, n));
        }
        break;
      }
      const std::string wanted = Upper(std::string(q.name, q.name_length));
      const BrowserPeerName* found = nullptr;
      // The search does not stop at the first match, so the last entry of a name wins. A later
      // --name therefore overrides the same name from a configuration file.
      for (const BrowserPeerName& e : config.names) {
        if (Upper(e.name) == wanted) found = &e;
      }
      if (found == nullptr) {
        if (BrowserEncodeError(nullptr, {BRWSTATUS_SERVER_NOT_FOUND}, out, sizeof(out), &n)) {
          answers.push_back(Bytes(out, n));
        }
        break;
      }
      uint8_t reply_data[kBrowserReplyDataUsed] = {};
      BrowserAddress answer = BrowserIpAddress(found->address, found->port);
      // An entry with a NetBIOS name is answered with that name on any transport; its IP address
      // and port are not used.
      if (!found->netbios.empty()) {
        uint8_t wire[machine::kNbNameSize];
        NetBiosWireName(found->netbios, wire);
        answer = NetBiosAddress(wire);
      } else if (self.family == BRWADDR_IPX) {
        uint8_t network_node[10];
        std::memcpy(network_node, self.body, 4);
        network_node[4] = network_node[5] = 0;
        for (int i = 0; i < 4; ++i) {
          network_node[6 + i] = static_cast<uint8_t>(found->address >> (24 - 8 * i));
        }
        answer = BrowserIpxAddress(network_node, kIpxSocketZra);
      }
      BrowserPutAddress(reply_data + kBrowserReplySkip, answer);
      if (BrowserEncodeNameQueryReply(nullptr, reply_data, sizeof(reply_data), out, sizeof(out),
                                      &n)) {
        answers.push_back(Bytes(out, n));
      }
      break;
    }
    case BRWCMD_ENUMERATE: {
      ++counts->enumerate;
      BrowserEnumerate e;
      if (!BrowserDecodeEnumerate(data, length, &e)) break;
      const std::vector<std::string>& list =
          e.kind == BRWENUM_APPLICATIONS ? config.applications : config.servers;
      // A part size of zero or less counts as 1, which keeps the division below valid.
      const size_t per = config.names_per_part > 0 ? static_cast<size_t>(config.names_per_part) : 1;
      // Rounds up: 3 names at 2 a part give (3 + 2 - 1) / 2 = 2 parts. An empty list still gives
      // one part, so that the asker receives a last-part flag.
      const size_t parts = list.empty() ? 1 : (list.size() + per - 1) / per;
      for (size_t p = 0; p < parts; ++p) {
        std::vector<uint8_t> names;
        for (size_t i = p * per; i < list.size() && i < (p + 1) * per; ++i) {
          names.insert(names.end(), list[i].begin(), list[i].end());
          names.push_back(0);
        }
        // `r` points into `names`, so it has to be encoded before this pass of the loop ends.
        // Parts are numbered from 0.
        BrowserEnumerateReply r = {static_cast<uint16_t>(p),
                                   static_cast<uint16_t>(p + 1 == parts ? kBrowserEnumLastPart : 0),
                                   0, names.data(), static_cast<uint16_t>(names.size())};
        if (BrowserEncodeEnumerateReply(nullptr, config.enumerate_version, r, out, sizeof(out),
                                        &n)) {
          answers.push_back(Bytes(out, n));
        }
      }
      // Only the sending order is reversed. Part numbers and the last-part flag stay with their
      // data, so the flagged part goes out first.
      if (config.fault == BrowserPeerFault::kOutOfOrder) {
        answers.assign(answers.rbegin(), answers.rend());
      }
      break;
    }
    case BRWCMD_WAKE:
      ++counts->wake;
      break;
    default:
      ++counts->ignored;
      break;
  }
  // Silence takes effect only here, so the request counters have already gone up.
  if (config.fault == BrowserPeerFault::kSilence || answers.empty()) return;
  for (std::vector<uint8_t>& a : answers) {
    // The junk goes ahead of each answer and is not counted as answered. With a flood count of 50,
    // one answer becomes 51 datagrams.
    if (config.fault == BrowserPeerFault::kFlood) {
      // Unwanted datagrams ahead of the answer: a command nobody waits for.
      uint8_t junk[kBrowserMaxDatagram];
      uint16_t junk_length = 0;
      BrowserEncodeWake(nullptr, junk, sizeof(junk), &junk_length);
      for (int i = 0; i < config.flood_count; ++i) replies->push_back(Bytes(junk, junk_length));
    }
    Damage(config, &a);
    replies->push_back(std::move(a));
    ++counts->answered;
  }
}

BrowserPeerSocket::BrowserPeerSocket(const BrowserPeerConfig& config) : config_(config) {}

BrowserPeerSocket::~BrowserPeerSocket() {
  if (fd_ >= 0) close(fd_);
}

// Port 0 lets the system choose a port; getsockname then reads back the real one for port_. Call
// it once for each object, since it overwrites fd_.
bool BrowserPeerSocket::Bind(uint16_t port, bool ipx) {
  ipx_ = ipx;
  // Pump depends on the non-blocking mode: its loop ends when recvfrom fails on an empty queue.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return false;
  socklen_t len = sizeof(a);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  port_ = ntohs(a.sin_port);
  return true;
}

bool BrowserPeerSocket::BindNetBios(uint16_t port, const std::string& name) {
  if (name.empty() || name.size() > kNetBiosNameMax) return false;
  netbios_ = true;
  NetBiosWireName(name, netbios_name_);
  return Bind(port);
}

// Handles everything waiting on the socket and returns how many datagrams were received, including
// ignored ones.
int BrowserPeerSocket::Pump() {
  if (fd_ < 0) return 0;
  int handled = 0;
  // Over IPX: the station of 127.0.0.1 on network 00000001, at the browser socket.
  const uint8_t kIpxSelf[10] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1};
  const BrowserAddress self = netbios_ ? NetBiosAddress(netbios_name_)
                              : ipx_   ? BrowserIpxAddress(kIpxSelf, kIpxSocketBrowser)
                                       : BrowserIpAddress(INADDR_LOOPBACK, port_);
  for (;;) {
    uint8_t data[machine::kNbMaxDatagramSize + kIpxHeaderSize + kBrowserMaxDatagram + 1];
    sockaddr_in from = {};
    socklen_t from_length = sizeof(from);
    const ssize_t n =
        recvfrom(fd_, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    // An empty datagram gives 0, not an error, and is handled like any other.
    if (n < 0) break;
    ++handled;
    const uint8_t* request = data;
    // The size is capped before it is narrowed to 16 bits. The framed transports replace this
    // length below.
    uint16_t length = static_cast<uint16_t>(n > kBrowserMaxDatagram ? kBrowserMaxDatagram : n);
    machine::NbDatagram datagram = {};
    IpxHeader packet_header{};
    if (netbios_) {
      if (!machine::NbDecodeDatagram(data, static_cast<size_t>(n), &datagram)) {
        // BrowserPeerAnswer never sees this datagram, so its two counters are kept up here.
        ++counts_.received;
        ++counts_.ignored;
        continue;
      }
      request = datagram.data;
      length = datagram.length;
    } else if (ipx_) {
      // An IPX packet whose length is not what arrived is no datagram.
      const size_t size = static_cast<size_t>(n);
      // Should `size` be below the header size, the unsigned subtraction would wrap to a huge
      // value and the packet would still be refused.
      if (!IpxDecodeHeader(data, size, &packet_header) || packet_header.length != size ||
          size - kIpxHeaderSize > kBrowserMaxDatagram) {
        ++counts_.received;
        ++counts_.ignored;
        continue;
      }
      request = data + kIpxHeaderSize;
      length = static_cast<uint16_t>(size - kIpxHeaderSize);
    }
    std::vector<std::vector<uint8_t>> replies;
    BrowserPeerAnswer(config_, self, request, length, &replies, &counts_);
    for (const std::vector<uint8_t>& r : replies) {
      if (ipx_) {
        IpxHeader h{};
        // In IPX a checksum of 0xFFFF means that none is used. The length covers header and
        // payload, the same rule Pump applies to incoming packets.
        h.checksum = 0xFFFF;
        h.length = static_cast<uint16_t>(kIpxHeaderSize + r.size());
        h.packet_type = kIpxPacketTypeIpx;
        h.destination = packet_header.source;
        h.source = IpxGetAddress(self.body);
        std::vector<uint8_t> packet(kIpxHeaderSize);
        IpxEncodeHeader(h, packet.data());
        packet.insert(packet.end(), r.begin(), r.end());
        // The reply goes to the UDP endpoint the request came from; the IPX addresses matter only
        // inside the packet.
        sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_length);
        continue;
      }
      if (!netbios_) {
        sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
        continue;
      }
      machine::NbDatagram answer = {};
      // The requester's name becomes the destination, and the peer's own name the source.
      std::memcpy(answer.to, datagram.from, machine::kNbNameSize);
      std::memcpy(answer.from, netbios_name_, machine::kNbNameSize);
      answer.data = r.data();
      answer.length = static_cast<uint16_t>(r.size());
      uint8_t wire[machine::kNbMaxDatagramSize];
      const size_t size = machine::NbEncodeDatagram(answer, wire, sizeof(wire));
      // A size of 0 means nothing was encoded; that reply is dropped and the others still go out.
      if (size > 0) {
        sendto(fd_, wire, size, 0, reinterpret_cast<sockaddr*>(&from), from_length);
      }
    }
  }
  return handled;
}

// Waits up to timeout_ms for a first datagram, then drains the queue. A timeout or a poll
// interrupted by a signal returns 0, which lets main's loop look at its stop flag.
int BrowserPeerSocket::WaitAndPump(int timeout_ms) {
  if (fd_ < 0) return 0;
  pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return 0;
  return Pump();
}
