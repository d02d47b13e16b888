// The NetWare IPX/SPX driver.
//
// Found through the multiplex interrupt: int 2Fh AX=7A00h answers AL=FFh and the driver's far
// entry in ES:DI; any other AX goes to the previous int 2Fh handler. A far call to the entry
// (CallFarEntry) runs the function in BX with the published register conventions: ES:SI an
// event control block (ECB) or an address, DX a socket or an SPX connection id, AL the result.
// Socket numbers, in registers and in ECBs alike, keep the network byte order in which they are
// stored (the high byte first in memory, so DL holds the high byte).
//
// Loopback mapping. The node of a station is 0000 followed by its IPv4 address (the machine's
// own `address`: node 00007F000001 is 127.0.0.1). An IPX socket is the UDP port of the same
// number on that address, and an SPX connection to a socket is a TCP connection to the port of
// that number, so that two processes on one host talk IPX and SPX. The network number is carried
// (the machine's own is `ipx_network`) but every network is this segment. As for the TCP/IP
// stacks, `ipx_remap_<socket> = a.b.c.d:port` leads a destination socket elsewhere and
// `ipx_broadcast = a.b.c.d:port` is where datagrams to node FFFFFFFFFFFFh go (without it a
// broadcast reaches nobody); answers from a remapped endpoint come from the address sent to. The
// source address of a received packet is the one the host saw, never the one the sender wrote.
//
// On an SPX connection's TCP stream every SPX packet travels whole (its IPX and SPX headers and
// data, delimited by the IPX length); SPX terminate sends a packet of datastream type FEh and
// closes. A stream that ends without one ends the connection abnormally (completion EDh).
//
// Completions are made at the machine's service points while interrupts are enabled: the ECB's
// in-use flag is cleared, its completion code set and its event-service routine (a far entry,
// when the ECB names one) called with ES:SI at the ECB and interrupts disabled.
//
// SAP: a nearest-service query (query type 3) sent to socket 0452h of node FFFFFFFFFFFFh is
// answered by the machine from its `ipx_sap` entries (the nearest server on this segment), as a
// packet from that server's socket 0452h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/ipxwire.h"
#include "machine/netstack.h"
#include "machine/pic.h"
#include "machine/pollwork.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint16_t kIpxInstallCheck = 0x7A00;  // int 2Fh AX
inline constexpr uint8_t kIpxInstalled = 0xFF;        // AL answered
inline constexpr FarPtr kIpxEntry{0xF000, 0xE0C0};

// Functions (BX).
inline constexpr uint16_t kIpxOpenSocket = 0x00;
inline constexpr uint16_t kIpxCloseSocket = 0x01;
inline constexpr uint16_t kIpxGetLocalTarget = 0x02;
inline constexpr uint16_t kIpxSendPacket = 0x03;
inline constexpr uint16_t kIpxListen = 0x04;
inline constexpr uint16_t kIpxCancelEvent = 0x06;
inline constexpr uint16_t kIpxGetInternetworkAddress = 0x09;
inline constexpr uint16_t kIpxRelinquishControl = 0x0A;
inline constexpr uint16_t kSpxInstallCheck = 0x10;
inline constexpr uint16_t kSpxEstablishConnection = 0x11;
inline constexpr uint16_t kSpxTerminateConnection = 0x13;
inline constexpr uint16_t kSpxSendSequenced = 0x16;
inline constexpr uint16_t kSpxListenSequenced = 0x17;

// The event control block.
inline constexpr uint16_t kEcbLink = 0;            // far pointer (the owner's)
inline constexpr uint16_t kEcbEsr = 4;             // far pointer: event-service routine, or 0
inline constexpr uint16_t kEcbInUse = 8;           // byte: 0 when the driver is done with it
inline constexpr uint16_t kEcbCompletion = 9;      // byte
inline constexpr uint16_t kEcbSocket = 10;         // u16, network order
inline constexpr uint16_t kEcbImmediate = 28;      // 6 bytes: the node the packet goes through
inline constexpr uint16_t kEcbFragmentCount = 34;  // u16
inline constexpr uint16_t kEcbFragments = 36;      // far pointer and u16 size each
inline constexpr uint16_t kEcbFragmentSize = 6;
inline constexpr uint16_t kEcbMaxFragments = 16;

// In-use values while the driver holds an ECB.
inline constexpr uint8_t kEcbSending = 0xFF;
inline constexpr uint8_t kEcbListening = 0xFE;
inline constexpr uint8_t kEcbConnecting = 0xF7;

// Completion codes and results in AL.
inline constexpr uint8_t kIpxOk = 0x00;
inline constexpr uint8_t kSpxTerminatedByRemote = 0xEC;
inline constexpr uint8_t kSpxConnectionFailed = 0xED;  // also: no answer from the target
inline constexpr uint8_t kSpxInvalidConnection = 0xEE;
inline constexpr uint8_t kSpxConnectionTableFull = 0xEF;
inline constexpr uint8_t kIpxCannotCancel = 0xF9;
inline constexpr uint8_t kIpxNoPath = 0xFA;
inline constexpr uint8_t kIpxCancelled = 0xFC;
inline constexpr uint8_t kIpxMalformed = 0xFD;  // bad fragments or size; overflow on receive
inline constexpr uint8_t kIpxUndeliverable = 0xFE;
inline constexpr uint8_t kIpxSocketTableFull = 0xFE;
inline constexpr uint8_t kIpxSocketNotOpen = 0xFF;  // also: socket already open, not in use

inline constexpr int kIpxMaxSockets = 20;
inline constexpr int kSpxMaxConnections = 8;
inline constexpr uint16_t kIpxFirstDynamicSocket = 0x4000;
inline constexpr uint16_t kIpxLastDynamicSocket = 0x7FFF;
// How long an SPX establish waits for the far end before it fails with EDh.
inline constexpr uint32_t kSpxEstablishWaitMs = 10000;

// The machine's IPX settings (the [network] keys ipx, ipx_network, ipx_broadcast,
// ipx_remap_<socket>, ipx_sap).
struct IpxSapServer {
  uint16_t type = 0;
  std::string name;
  IpxAddress address{};
};
struct IpxSettings {
  bool loaded = false;
  uint8_t network[4] = {0, 0, 0, 1};
  bool broadcast_set = false;
  NetEndpoint broadcast;
  std::vector<NetPortRemap> remaps;  // keyed by socket number
  std::vector<IpxSapServer> sap;
};
// Takes one ipx* key of [network]: `ipx = yes|no`, `ipx_network = 8 hex digits`,
// `ipx_broadcast = a.b.c.d:port`, `ipx_remap_<4 hex digits> = a.b.c.d:port`, `ipx_sap = TYPE
// NAME NETWORK:NODE:SOCKET` (hexadecimal type, network, node and socket). False with `error`
// filled for a bad value; `handled` false for a key that is not one of these.
bool ParseIpxSetting(const std::string& key, const std::string& value, IpxSettings* settings,
                     std::string* error, bool* handled);

// The settings' hexadecimal forms: exactly `bytes` bytes as 2 digits each; a word as 4 digits;
// an IPX address as NETWORK:NODE:SOCKET (8, 12 and 4 digits).
bool ParseHexBytes(const std::string& text, size_t bytes, uint8_t* out);
bool ParseHexWord(const std::string& text, uint16_t* value);
bool ParseIpxAddressText(const std::string& text, IpxAddress* address);

// The node of an IPv4 address, and back (false for a node that is no loopback station).
void IpxNodeOf(uint32_t address, uint8_t* node);
bool IpxAddressOfNode(const uint8_t* node, uint32_t* address);

class IpxDriver {
 public:
  // Chains int 2Fh and places the entry; the destructor unchains (when its handler is still the
  // vector) and closes every socket. The driver is destroyed before its machine.
  IpxDriver(Machine& machine, const NetworkSettings& network, const IpxSettings& settings);
  ~IpxDriver();
  IpxDriver(const IpxDriver&) = delete;
  IpxDriver& operator=(const IpxDriver&) = delete;

  void Entry(Regs& regs);

  int open_sockets() const { return static_cast<int>(sockets_.size()); }
  int open_connections() const { return static_cast<int>(connections_.size()); }
  // For tests: the ECBs the driver holds.
  int held_ecbs() const;

 private:
  struct Socket;
  struct Connection;
  struct Pending {
    uint32_t ecb;  // linear address
    std::vector<uint8_t> bytes;
    size_t sent = 0;
  };

  static void Multiplex(void* context, Regs& regs);
  static void PollHook(void* context);
  void Poll();
  void UpdateWork();

  uint8_t OpenSocket(Regs& regs);
  uint8_t CloseSocket(uint16_t socket);
  uint8_t GetLocalTarget(Regs& regs);
  void SendPacket(FarPtr ecb);
  void Listen(FarPtr ecb, bool spx);
  uint8_t Cancel(FarPtr ecb);
  uint8_t Establish(Regs& regs);
  uint8_t SendSequenced(uint16_t id, FarPtr ecb, uint8_t datastream, bool terminate);

  Socket* FindSocket(uint16_t number);
  Connection* FindConnection(uint16_t id);
  bool Held(uint32_t ecb) const;
  // Gathers the ECB's fragments into `out` (false for bad fragments or more than 576 bytes).
  bool Gather(uint32_t ecb, std::vector<uint8_t>* out);
  // Scatters a received packet into the ECB's fragments and completes it (FDh when it was cut).
  void Deliver(uint32_t ecb, const uint8_t* packet, size_t length);
  void Complete(uint32_t ecb, uint8_t code);
  void FillSource(uint8_t* header, uint16_t socket) const;
  void AnswerSap(Socket* from, const uint8_t* packet, size_t length);
  void PollSocket(Socket& s);
  void PollConnection(Connection& c);
  void DropConnection(uint16_t id);

  Machine& machine_;
  IpxSettings settings_;
  uint8_t node_[6];
  std::unique_ptr<HostSockets> host_;
  std::vector<std::unique_ptr<Socket>> sockets_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint16_t next_connection_ = 0x2001;
  InterruptVector previous_2f_;
  PollWork work_;
  bool busy_ = false;  // inside a call or a poll
};

}  // namespace machine
