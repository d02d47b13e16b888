// The browser test peer: answers the client's browser datagrams from a small configuration
// (names and their server addresses, the server and application lists), with fault modes. The
// answering core is transport-free; BrowserPeerSocket runs it on a host UDP socket on loopback,
// either as UDP datagrams or as the machine's NetBIOS datagrams (machine/netbioswire.h) of a
// browser with a NetBIOS name of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/browserproto.h"

enum class BrowserPeerFault : uint8_t {
  kNone,
  kSilence,      // never answers
  kWrongLength,  // the length word is one off the datagram's size
  kWrongMagic,   // the second magic word is wrong
  kOutOfOrder,   // enumeration parts are sent last part first
  kFlood,        // every answer comes after `flood_count` unwanted datagrams
  kSenderField,  // the sender field of every answer is filled with `sender_field`
};

struct BrowserPeerName {
  std::string name;  // compared in any case
  uint32_t address;  // host byte order
  uint16_t port;     // the port named in the answer (the server's, e.g. 1494)
  // When not empty, the answer is this NetBIOS name (up to 15 characters) instead.
  std::string netbios = {};
};

struct BrowserPeerConfig {
  std::vector<BrowserPeerName> names;
  std::vector<std::string> servers;
  std::vector<std::string> applications;
  // The master browser named in locate replies; address 0: the peer's own address.
  uint32_t master_address = 0;
  uint16_t master_port = kBrowserUdpPort;
  BrowserPeerFault fault = BrowserPeerFault::kNone;
  int flood_count = 50;
  BrowserAddress sender_field = {};
  // Names per enumeration part.
  int names_per_part = 4;
  // The version of the enumeration replies (1: a browser too old for published applications).
  uint8_t enumerate_version = 2;
};

// Reads "name NAME a.b.c.d[:port]", "name NAME nb:NETBIOSNAME", "server NAME", "app NAME", "master
// a.b.c.d[:port]", "fault none|silence|length|magic|order|flood|sender", "flood N", "sender
// a.b.c.d[:port]" lines ('#' starts a comment). False with `error` set at the first bad line.
bool BrowserPeerParseConfig(const std::string& text, BrowserPeerConfig* config, std::string* error);
bool BrowserPeerParseFault(const std::string& word, BrowserPeerFault* fault);

struct BrowserPeerCounts {
  int received, answered, ignored;
  int locate, master_check, name_query, enumerate, wake;
};

// Answers one received datagram: the datagrams to send back, in order. `self` is the peer's own
// address (for locate replies when no master is configured). Over IPX (`self` of the IPX family)
// a name's server is given as the SPX server of that host: the peer's network, the node of the
// name's IPv4 address, socket 1090h.
void BrowserPeerAnswer(const BrowserPeerConfig& config, const BrowserAddress& self,
                       const uint8_t* data, uint16_t length,
                       std::vector<std::vector<uint8_t>>* replies, BrowserPeerCounts* counts);

// The peer on a host UDP socket bound to 127.0.0.1. Bound for IPX, every datagram is an IPX
// packet in the machine's loopback form (machine/ipx.h): the browser datagram follows the 30-byte
// IPX header, answers go back with the header turned round, and the peer is the station of
// 127.0.0.1 on network 00000001 at socket 85BAh.
class BrowserPeerSocket {
 public:
  explicit BrowserPeerSocket(const BrowserPeerConfig& config);
  ~BrowserPeerSocket();
  BrowserPeerSocket(const BrowserPeerSocket&) = delete;
  BrowserPeerSocket& operator=(const BrowserPeerSocket&) = delete;

  // Binds to `port` (0: any free port); false when that fails.
  bool Bind(uint16_t port, bool ipx = false);
  // The same, speaking NetBIOS datagrams as the browser with the unique name `name` (up to 15
  // characters): it answers every datagram that reaches it (the machine's directory sends it the
  // datagrams to its names, the group name among them), from its own name to the sender's.
  bool BindNetBios(uint16_t port, const std::string& name);
  uint16_t port() const { return port_; }
  // Answers every datagram that is waiting (non-blocking); the number handled.
  int Pump();
  // Waits up to `timeout_ms` for a datagram, then pumps (the program's loop).
  int WaitAndPump(int timeout_ms);
  BrowserPeerConfig& config() { return config_; }
  const BrowserPeerCounts& counts() const { return counts_; }

 private:
  BrowserPeerConfig config_;
  BrowserPeerCounts counts_ = {};
  int fd_ = -1;
  uint16_t port_ = 0;
  bool netbios_ = false;
  uint8_t netbios_name_[16] = {};  // in the datagram form: blank-padded, '<' last
  bool ipx_ = false;
};
