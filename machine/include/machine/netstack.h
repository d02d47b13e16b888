// What the machine's DOS TCP/IP stacks share beneath their own programming interfaces: the
// network settings, the far entries through which resident programs are called, the running
// program's environment, and one table of host sockets.
//
// Each DOS stack (LAN WorkPlace in machine/lanwp.h, Microsoft TCP/IP in machine/mstcp.h) keeps
// its own request layout and its own error numbers; underneath, every DOS socket is a
// non-blocking BSD socket of the host. A DOS socket in blocking mode waits for the host socket
// with a bound (kNetBlockingWaitMs), so no call can hang the program. Pending non-blocking
// connects are finished at the machine's service points.
//
// Remapping: a PC on its own LAN reaches the server's well-known ports (1494, 1604) and answers
// broadcasts; on a host without that network, the settings point a destination port at a host
// endpoint (`remap_1494 = 127.0.0.1:5000`) and the limited broadcast address at one
// (`broadcast = 127.0.0.1:6000`), so test peers on loopback stand in for the servers. Datagrams
// that come back from a remapped endpoint are reported as coming from the address the program
// sent to. Without a `broadcast` setting a broadcast reaches nobody (it is sent and lost, as on a
// PC with no server on its segment). A bind to address 0 binds to the machine's own address
// (`address`, 127.0.0.1 by default; 0.0.0.0 binds to every host interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/pollwork.h"
#include "machine/regs.h"

namespace machine {

class Machine;

// An IPv4 endpoint, both fields in host byte order.
struct NetEndpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  friend bool operator==(const NetEndpoint&, const NetEndpoint&) = default;
};

inline constexpr uint32_t kNetLoopback = 0x7F000001;   // 127.0.0.1
inline constexpr uint32_t kNetBroadcast = 0xFFFFFFFF;  // 255.255.255.255
// The longest a DOS socket in blocking mode waits for the host (connect, send, receive).
inline constexpr int kNetBlockingWaitMs = 30000;
// DOS sockets each stack can hold open at once.
inline constexpr int kNetMaxSockets = 32;

// A destination port that leads to another endpoint on the host.
struct NetPortRemap {
  uint16_t port = 0;
  NetEndpoint to;
};

// The machine's [network] settings:
//   lanwp = yes|no            the LAN WorkPlace resident program is loaded
//   mstcp = yes|no            the Microsoft TCP/IP stack (device TCPDRV$) is loaded
//   pctcp = yes|no            the FTP Software PC/TCP kernel is loaded
//   pctcp_vector = 61         the kernel's interrupt (hexadecimal, 20 to DF)
//   vsl = yes|no              the Virtual Socket Library resident program is loaded
//   vsl_multiplex = C0        its multiplex number (hexadecimal, C0 to FE)
//   vsl_vector = 62           its interrupt (hexadecimal, 60 to 66)
//   vsl_buffer = 2048         the size of its request buffer in bytes (32 to 32768)
//   vsl_name_<NAME> = a.b.c.d a host name its lookup knows (any case)
//   address = a.b.c.d         the machine's own IPv4 address
//   broadcast = a.b.c.d:port  where datagrams to 255.255.255.255 go
//   remap_<port> = a.b.c.d:port   where connections and datagrams to <port> go
//   mstcp_directory = C:\NET  the Microsoft stack's configuration directory (its HOSTS file)
//   workstation = NAME        LAN Manager's workstation (computer) name; none by default, and
//                             then LAN Manager is not loaded
// A host name and its address (host byte order).
struct NetHostName {
  std::string name;  // upper case
  uint32_t address = 0;
};

struct NetworkSettings {
  bool lanwp = false;
  bool mstcp = false;
  bool pctcp = false;
  uint8_t pctcp_vector = 0x61;
  bool vsl = false;
  uint8_t vsl_multiplex = 0xC0;
  uint8_t vsl_vector = 0x62;
  uint16_t vsl_buffer = 2048;
  std::vector<NetHostName> vsl_names;
  uint32_t address = kNetLoopback;
  std::vector<NetPortRemap> remaps;
  bool broadcast_set = false;
  NetEndpoint broadcast;
  std::string mstcp_directory;  // a DOS path; empty: the stack names none
  std::string workstation;      // empty: no LAN Manager workstation
};

inline constexpr size_t kNetWorkstationNameMax = 15;

// Takes one key of the [network] section; false with `error` filled for an unknown key or a bad
// value.
bool ParseNetworkSetting(const std::string& key, const std::string& value,
                         NetworkSettings* settings, std::string* error);
// "a.b.c.d" (four decimal parts, 0 to 255) and "a.b.c.d:port" (port 1 to 65535).
bool ParseNetAddress(const std::string& text, uint32_t* address);
bool ParseNetEndpoint(const std::string& text, NetEndpoint* endpoint);

// The value of `name` in the running program's environment block (the block its PSP names).
// Names are compared exactly; false when the program has no environment or no such string.
bool ProgramEnvironmentValue(Machine& machine, const char* name, std::string* value);

// What a host socket call came to, before each stack turns it into its own error number.
enum class NetError : uint8_t {
  kOk,
  kWouldBlock,
  kInProgress,
  kAlready,
  kBadSocket,  // no such DOS socket
  kDestinationRequired,
  kMessageSize,
  kProtocolType,
  kNoProtocolOption,
  kProtocolNotSupported,
  kSocketTypeNotSupported,
  kOperationNotSupported,
  kAddressFamily,
  kAddressInUse,
  kAddressNotAvailable,
  kNetworkDown,
  kNetworkUnreachable,
  kNetworkReset,
  kConnectionAborted,
  kConnectionReset,
  kNoBuffers,
  kIsConnected,
  kNotConnected,
  kShutdown,
  kTimedOut,
  kConnectionRefused,
  kHostDown,
  kHostUnreachable,
  kTooManySockets,
  kBadAddress,
  kInvalid,
  kAccess,
};

// One stack's DOS sockets over host sockets. Numbers run from 1 to the capacity.
class HostSockets {
 public:
  HostSockets(Machine& machine, const NetworkSettings& settings, int capacity);
  ~HostSockets();
  HostSockets(const HostSockets&) = delete;
  HostSockets& operator=(const HostSockets&) = delete;

  NetError Open(bool stream, int* number);
  NetError Close(int number);
  NetError Bind(int number, NetEndpoint local);
  // Blocking mode: waits for the connection (bounded). Non-blocking mode: kInProgress, then
  // kAlready while it is pending and kIsConnected (or the connection's error, once) after.
  NetError Connect(int number, NetEndpoint peer);
  // Blocking mode sends everything (bounded); non-blocking mode what the host takes now.
  NetError Send(int number, const uint8_t* data, uint16_t length, uint16_t* done);
  NetError SendTo(int number, const uint8_t* data, uint16_t length, NetEndpoint to, uint16_t* done);
  // A count of 0 on a stream socket is the peer's close. `from` may be null; `peek` leaves the
  // data queued.
  NetError Receive(int number, uint8_t* data, uint16_t length, bool peek, uint16_t* done,
                   NetEndpoint* from);
  NetError SetNonBlocking(int number, bool on);
  NetError SetBroadcast(int number, bool on);
  // Linger on with 0 seconds makes the close abortive (a reset); otherwise the close returns at
  // once and the host delivers what is queued.
  NetError SetLinger(int number, bool on, uint16_t seconds);
  NetError SetReuseAddress(int number, bool on);
  NetError SetKeepAlive(int number, bool on);
  NetError LocalName(int number, NetEndpoint* local);
  bool Valid(int number) const;
  bool IsStream(int number) const;
  int open_count() const;

  // Where a destination leads on the host; false when nowhere (a broadcast with no target).
  bool Route(NetEndpoint to, NetEndpoint* host) const;

  // The service-point work: pending connects that finished (nothing when none is pending).
  void Poll();

 private:
  struct Socket;
  Socket* Get(int number);
  const Socket* Get(int number) const;
  NetError SetOption(int number, int level, int name, int value);

  Machine& machine_;
  NetworkSettings settings_;
  std::vector<Socket> sockets_;
  int pending_count_ = 0;  // sockets with a connect under way: Poll has nothing to do without
  PollWork connecting_;    // raised while pending_count_ is not zero
};

}  // namespace machine
