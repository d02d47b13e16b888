/*
 * Answers a program's IPX and SPX calls and carries the packets over host sockets: datagrams for
 * IPX, one stream per SPX connection. The program finds the entry point through interrupt 2Fh and
 * passes event control blocks (ECBs), which are kept by linear address until Complete writes the
 * result and calls the event-service routine. Poll moves waiting packets between the host and
 * these queues. Entry and Poll share the socket and connection tables; busy_ keeps Poll out while
 * a call is in progress, and work_ stays raised while either table has an entry.
 */
#include "machine/ipx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "machine/machine.h"

namespace machine {
namespace {

// A socket number as stored (network order) and as a number.
uint16_t Swap(uint16_t v) {
  // 4000h becomes 0040h and back again, so the same function serves both directions.
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

void DriverEntry(void* context, Regs& regs) {
  static_cast<IpxDriver*>(context)->Entry(regs);
}

// Takes just the station address from the general network settings; port remaps and the broadcast
// endpoint come from the IPX settings.
NetworkSettings HostSettings(const NetworkSettings& network, const IpxSettings& ipx) {
  NetworkSettings s;
  s.address = network.address;
  s.remaps = ipx.remaps;
  s.broadcast_set = ipx.broadcast_set;
  s.broadcast = ipx.broadcast;
  return s;
}

const uint8_t kBroadcastNode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

// Needs exactly two digits per byte, with no prefix or spaces. On a bad digit it returns false
// with the earlier bytes already written to out.
bool ParseHexBytes(const std::string& text, size_t bytes, uint8_t* out) {
  if (text.size() != bytes * 2) return false;
  for (size_t i = 0; i < bytes; ++i) {
    // The third character ends the string for strtoul.
    char pair[3] = {text[i * 2], text[i * 2 + 1], 0};
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
      return false;
    }
    out[i] = static_cast<uint8_t>(std::strtoul(pair, nullptr, 16));
  }
  return true;
}

bool ParseHexWord(const std::string& text, uint16_t* value) {
  uint8_t b[2];
  if (!ParseHexBytes(text, 2, b)) return false;
  *value = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

// The form is 8, 12 and 4 hexadecimal digits joined by colons, 26 characters in all, which puts
// the colons at positions 8 and 21. A failure can leave address partly filled.
bool ParseIpxAddressText(const std::string& text, IpxAddress* address) {
  return text.size() == 26 && text[8] == ':' && text[21] == ':' &&
         ParseHexBytes(text.substr(0, 8), 4, address->network) &&
         ParseHexBytes(text.substr(9, 12), 6, address->node) &&
         ParseHexWord(text.substr(22), &address->socket);
}

// Two results have to be read together: a false return with handled true is a bad value described
// in error, while handled false means that the key is not one of these and error is untouched.
bool ParseIpxSetting(const std::string& key, const std::string& value, IpxSettings* settings,
                     std::string* error, bool* handled) {
  *handled = true;
  if (key == "ipx") {
    if (value == "yes" || value == "no") {
      settings->loaded = value == "yes";
      return true;
    }
    *error = "ipx: yes or no expected";
    return false;
  }
  if (key == "ipx_network") {
    if (ParseHexBytes(value, 4, settings->network)) return true;
    *error = "ipx_network: 8 hexadecimal digits expected";
    return false;
  }
  if (key == "ipx_broadcast") {
    if (ParseNetEndpoint(value, &settings->broadcast)) {
      settings->broadcast_set = true;
      return true;
    }
    *error = "ipx_broadcast: address:port expected";
    return false;
  }
  if (key.compare(0, 10, "ipx_remap_") == 0) {
    NetPortRemap remap;
    if (!ParseHexWord(key.substr(10), &remap.port) || remap.port == 0 ||
        !ParseNetEndpoint(value, &remap.to)) {
      *error = key + ": ipx_remap_<4 hexadecimal digits> = address:port expected";
      return false;
    }
    // A later remap of the same port replaces the earlier one, so the list holds one entry per
    // port.
    settings->remaps.erase(
        std::remove_if(settings->remaps.begin(), settings->remaps.end(),
                       [&](const NetPortRemap& r) { return r.port == remap.port; }),
        settings->remaps.end());
    settings->remaps.push_back(remap);
    return true;
  }
  if (key == "ipx_sap") {
    std::istringstream words(value);
    std::string type, name, address, extra;
    // A fourth word lands in extra and makes the line invalid. A missing word leaves its string
    // empty, which the tests below refuse.
    words >> type >> name >> address >> extra;
    IpxSapServer server;
    server.name = name;
    const bool ok = extra.empty() && ParseHexWord(type, &server.type) && !name.empty() &&
                    name.size() < kSapServerNameSize &&
                    ParseIpxAddressText(address, &server.address);
    if (!ok) {
      *error = "ipx_sap: TYPE NAME NETWORK:NODE:SOCKET expected (hexadecimal)";
      return false;
    }
    settings->sap.push_back(server);
    return true;
  }
  *handled = false;
  return false;
}

// Puts the 32-bit host address in the low four bytes of the node, high byte first: 01020304h
// becomes 00 00 01 02 03 04.
void IpxNodeOf(uint32_t address, uint8_t* node) {
  node[0] = 0;
  node[1] = 0;
  node[2] = static_cast<uint8_t>(address >> 24);
  node[3] = static_cast<uint8_t>(address >> 16);
  node[4] = static_cast<uint8_t>(address >> 8);
  node[5] = static_cast<uint8_t>(address);
}

// Reverses IpxNodeOf. A node with either of its first two bytes set is refused, and that includes
// the broadcast node, so callers that allow broadcast test for it first. Address zero is refused
// too.
bool IpxAddressOfNode(const uint8_t* node, uint32_t* address) {
  if (node[0] != 0 || node[1] != 0) return false;
  *address =
      (uint32_t{node[2]} << 24) | (uint32_t{node[3]} << 16) | (uint32_t{node[4]} << 8) | node[5];
  return *address != 0;
}

// An open IPX socket. The two listen queues hold linear addresses of ECBs that remain in the
// program's memory, and they are used up in the order posted.
struct IpxDriver::Socket {
  uint16_t number = 0;  // host order
  int host = 0;         // the datagram socket's number in host_
  std::deque<uint32_t> listens;
  std::deque<uint32_t> spx_listens;
  std::deque<std::vector<uint8_t>> local;  // packets the machine itself answers with
};

// One SPX connection over a host stream. It starts out connecting, then carries packets, and is
// marked ended when the far end terminates or the stream fails; end_code says which.
struct IpxDriver::Connection {
  uint16_t id = 0;
  uint16_t socket = 0;     // the local socket, host order
  int host = 0;            // the stream socket's number in host_
  uint32_t establish = 0;  // the establish ECB while connecting
  uint32_t since_ms = 0;
  bool connecting = false;
  bool ended = false;    // the far end terminated (FEh) or the stream broke
  uint8_t end_code = 0;  // kSpxTerminatedByRemote or kSpxConnectionFailed
  // Set once the program has learned of the end, so that no further listen is used up to tell it
  // again.
  bool end_reported = false;
  uint32_t terminate = 0;  // the terminate ECB, completed once its packet has gone
  uint16_t sequence = 0;
  // Stream bytes received but not yet cut into whole packets.
  std::vector<uint8_t> in;
  std::deque<Pending> out;
};

IpxDriver::IpxDriver(Machine& machine, const NetworkSettings& network, const IpxSettings& settings)
    : machine_(machine),
      settings_(settings),
      host_(std::make_unique<HostSockets>(machine, HostSettings(network, settings),
                                          kIpxMaxSockets + kSpxMaxConnections)),
      work_(machine) {
  IpxNodeOf(network.address, node_);
  // The earlier handler is kept so that Multiplex can pass on the calls that are not its own.
  previous_2f_ = machine_.pic().GetVector(0x2F);
  machine_.pic().SetVector(0x2F, {&IpxDriver::Multiplex, this});
  machine_.RegisterFarEntry(kIpxEntry, &DriverEntry, this);
  machine_.AddPollHook(&IpxDriver::PollHook, this, &work_);
}

IpxDriver::~IpxDriver() {
  machine_.RemovePollHook(&IpxDriver::PollHook, this);
  const InterruptVector mine{&IpxDriver::Multiplex, this};
  // The vector is put back only if it is still this driver's; otherwise a handler installed later
  // would be cut out of the chain.
  if (machine_.pic().GetVector(0x2F) == mine) machine_.pic().SetVector(0x2F, previous_2f_);
  machine_.UnregisterFarEntry(kIpxEntry);
}

void IpxDriver::Multiplex(void* context, Regs& regs) {
  auto* self = static_cast<IpxDriver*>(context);
  // Interrupt 2Fh is shared among resident programs, so any other AX goes to the previous handler
  // with the registers unchanged.
  if (regs.ax != kIpxInstallCheck) {
    Pic::Call(self->previous_2f_, regs);
    return;
  }
  regs.set_al(kIpxInstalled);
  regs.es = kIpxEntry.seg;
  regs.di = kIpxEntry.off;
}

int IpxDriver::held_ecbs() const {
  int n = 0;
  for (const auto& s : sockets_) n += static_cast<int>(s->listens.size() + s->spx_listens.size());
  for (const auto& c : connections_) {
    n += static_cast<int>(c->out.size()) + (c->connecting ? 1 : 0) + (c->terminate != 0 ? 1 : 0);
  }
  return n;
}

// The function number is in BX, and ES:SI points to the ECB or another buffer. Some functions
// answer in AL, others report through the ECB's completion code.
void IpxDriver::Entry(Regs& regs) {
  const FarPtr ecb{regs.es, regs.si};
  // An event-service routine run by Complete may call Entry again. Restoring the former value, not
  // false, keeps Poll out until the outermost call has returned.
  const bool nested = busy_;
  busy_ = true;
  switch (regs.bx) {
    case kIpxOpenSocket:
      regs.set_al(OpenSocket(regs));
      break;
    case kIpxCloseSocket:
      CloseSocket(Swap(regs.dx));
      break;
    case kIpxGetLocalTarget:
      regs.set_al(GetLocalTarget(regs));
      break;
    case kIpxSendPacket:
      SendPacket(ecb);
      break;
    case kIpxListen:
      Listen(ecb, false);
      break;
    case kIpxCancelEvent:
      regs.set_al(Cancel(ecb));
      break;
    case kIpxGetInternetworkAddress: {
      uint8_t* out = machine_.arena().At(ecb, 10);
      if (out != nullptr) {
        std::memcpy(out, settings_.network, 4);
        std::memcpy(out + 4, node_, 6);
      }
      break;
    }
    case kIpxRelinquishControl:
      machine_.clock().ReleaseTimeSlice();
      break;
    case kSpxInstallCheck:
      regs.set_al(0xFF);
      regs.bx = 0x0301;
      regs.cx = kSpxMaxConnections;
      // The number of connections still free.
      regs.dx = static_cast<uint16_t>(kSpxMaxConnections - connections_.size());
      break;
    case kSpxEstablishConnection:
      regs.set_al(Establish(regs));
      break;
    case kSpxTerminateConnection:
      SendSequenced(regs.dx, ecb, kSpxEndOfConnection, true);
      break;
    case kSpxSendSequenced:
      SendSequenced(regs.dx, ecb, 0, false);
      break;
    case kSpxListenSequenced:
      Listen(ecb, true);
      break;
    default:
      regs.set_al(0xFF);
      break;
  }
  busy_ = nested;
  UpdateWork();
}

IpxDriver::Socket* IpxDriver::FindSocket(uint16_t number) {
  for (auto& s : sockets_) {
    if (s->number == number) return s.get();
  }
  return nullptr;
}

IpxDriver::Connection* IpxDriver::FindConnection(uint16_t id) {
  for (auto& c : connections_) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

// Tells whether the driver already has this ECB in use. SendPacket, Listen, Establish and
// SendSequenced refuse such an ECB, since queueing it twice would complete it twice.
bool IpxDriver::Held(uint32_t ecb) const {
  for (const auto& s : sockets_) {
    if (std::find(s->listens.begin(), s->listens.end(), ecb) != s->listens.end()) return true;
    if (std::find(s->spx_listens.begin(), s->spx_listens.end(), ecb) != s->spx_listens.end()) {
      return true;
    }
  }
  for (const auto& c : connections_) {
    if (c->establish == ecb || c->terminate == ecb) return true;
    for (const Pending& p : c->out) {
      if (p.ecb == ecb) return true;
    }
  }
  return false;
}

// DX carries the wanted number in network order, zero asking for a dynamic one, and returns the
// number opened.
uint8_t IpxDriver::OpenSocket(Regs& regs) {
  const uint16_t wanted = Swap(regs.dx);
  if (wanted != 0 && FindSocket(wanted) != nullptr) return kIpxSocketNotOpen;
  if (static_cast<int>(sockets_.size()) >= kIpxMaxSockets) return kIpxSocketTableFull;
  int host = 0;
  if (host_->Open(false, &host) != NetError::kOk) return kIpxSocketTableFull;
  host_->SetNonBlocking(host, true);
  uint16_t number = wanted;
  if (wanted != 0) {
    // Zero marks a failed bind from here on; the cleanup below then closes the host socket.
    if (host_->Bind(host, {0, wanted}) != NetError::kOk) number = 0;
  } else {
    // A dynamic socket: the first free number whose port the host lets this station have.
    for (uint32_t n = kIpxFirstDynamicSocket; n <= kIpxLastDynamicSocket && number == 0; ++n) {
      if (FindSocket(static_cast<uint16_t>(n)) != nullptr) continue;
      if (host_->Bind(host, {0, static_cast<uint16_t>(n)}) == NetError::kOk) {
        number = static_cast<uint16_t>(n);
      }
    }
  }
  if (number == 0) {
    host_->Close(host);
    return wanted != 0 ? kIpxSocketNotOpen : kIpxSocketTableFull;
  }
  auto s = std::make_unique<Socket>();
  s->number = number;
  s->host = host;
  sockets_.push_back(std::move(s));
  regs.dx = Swap(number);
  return kIpxOk;
}

uint8_t IpxDriver::CloseSocket(uint16_t number) {
  Socket* s = FindSocket(number);
  if (s == nullptr) return kIpxSocketNotOpen;
  // The ids are gathered first because DropConnection erases from connections_, which would upset
  // a loop running over it.
  std::vector<uint16_t> ids;
  for (const auto& c : connections_) {
    if (c->socket == number) ids.push_back(c->id);
  }
  for (uint16_t id : ids) DropConnection(id);
  for (uint32_t ecb : s->listens) Complete(ecb, kIpxCancelled);
  for (uint32_t ecb : s->spx_listens) Complete(ecb, kIpxCancelled);
  s->listens.clear();
  s->spx_listens.clear();
  host_->Close(s->host);
  sockets_.erase(std::find_if(sockets_.begin(), sockets_.end(),
                              [&](const std::unique_ptr<Socket>& p) { return p.get() == s; }));
  return kIpxOk;
}

void IpxDriver::DropConnection(uint16_t id) {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    Connection& c = **it;
    if (c.id != id) continue;
    if (c.connecting) Complete(c.establish, kIpxCancelled);
    if (c.terminate != 0) Complete(c.terminate, kIpxCancelled);
    for (const Pending& p : c.out) Complete(p.ecb, kIpxCancelled);
    host_->Close(c.host);
    // Both the iterator and c are invalid after the erase, hence the immediate return. An id that
    // matches no connection changes nothing.
    connections_.erase(it);
    return;
  }
}

uint8_t IpxDriver::GetLocalTarget(Regs& regs) {
  const uint8_t* target = machine_.arena().At(FarPtr{regs.es, regs.si}, kIpxAddressSize);
  uint8_t* immediate = machine_.arena().At(FarPtr{regs.es, regs.di}, 6);
  if (target == nullptr || immediate == nullptr) return kIpxNoPath;
  // The node follows the four-byte network number, hence the offset of 4. A node that does not map
  // to a host address, and is not the broadcast node, has no path.
  uint32_t address = 0;
  const bool broadcast = std::memcmp(target + 4, kBroadcastNode, 6) == 0;
  if (!broadcast && !IpxAddressOfNode(target + 4, &address)) return kIpxNoPath;
  // Every network is this segment: the packet goes straight to the node.
  std::memcpy(immediate, target + 4, 6);
  regs.cx = 1;  // ticks to the target
  return kIpxOk;
}

// Joins the ECB's fragments into one packet: pieces of 30 and 100 bytes give 130. Returns false
// for a bad fragment count, a piece outside memory or a total above kIpxMaxPacket, and out may
// then hold the pieces read so far.
bool IpxDriver::Gather(uint32_t ecb, std::vector<uint8_t>* out) {
  Arena& a = machine_.arena();
  const uint16_t count = a.Read16(ecb + kEcbFragmentCount);
  if (count == 0 || count > kEcbMaxFragments) return false;
  // The whole descriptor table has to lie within memory before any entry of it is read.
  if (a.At(ecb, kEcbFragments + count * kEcbFragmentSize) == nullptr) return false;
  out->clear();
  for (uint16_t i = 0; i < count; ++i) {
    const uint32_t d = ecb + kEcbFragments + i * kEcbFragmentSize;
    // A descriptor holds the offset, then the segment, then the size, each a 16-bit word.
    const FarPtr where{a.Read16(d + 2), a.Read16(d)};
    const uint16_t size = a.Read16(d + 4);
    if (size > kIpxMaxPacket || out->size() + size > kIpxMaxPacket) return false;
    const uint8_t* p = a.At(where, size);
    if (p == nullptr) return false;
    out->insert(out->end(), p, p + size);
  }
  return true;
}

// Finishes a request. The code is stored before the in-use byte is cleared, and both before the
// event-service routine runs, so the routine finds a finished ECB that it may post again.
// PollSocket takes the ECB off its queue beforehand, as otherwise Held would turn that new request
// away.
void IpxDriver::Complete(uint32_t ecb, uint8_t code) {
  Arena& a = machine_.arena();
  a.Write8(ecb + kEcbCompletion, code);
  a.Write8(ecb + kEcbInUse, 0);
  const FarPtr esr{a.Read16(ecb + kEcbEsr + 2), a.Read16(ecb + kEcbEsr)};
  if (esr.seg == 0 && esr.off == 0) return;
  // The event-service routine runs as the driver's interrupt-time code does: interrupts off.
  Regs r;
  const FarPtr at = FarFromLinear(ecb);
  r.es = at.seg;
  r.si = at.off;
  r.set_al(0xFF);  // called by IPX
  InterruptGuard guard(machine_.pic());
  machine_.CallFarEntry(esr, r);
}

// Spreads a packet over the ECB's fragments in order and completes the ECB. If the fragments are
// too small, what fits is kept and the code is kIpxMalformed: 100 bytes into pieces of 30 and 50
// store 80.
void IpxDriver::Deliver(uint32_t ecb, const uint8_t* packet, size_t length) {
  Arena& a = machine_.arena();
  const uint16_t count = a.Read16(ecb + kEcbFragmentCount);
  if (count == 0 || count > kEcbMaxFragments ||
      a.At(ecb, kEcbFragments + count * kEcbFragmentSize) == nullptr) {
    Complete(ecb, kIpxMalformed);
    return;
  }
  size_t done = 0;
  for (uint16_t i = 0; i < count && done < length; ++i) {
    const uint32_t d = ecb + kEcbFragments + i * kEcbFragmentSize;
    const FarPtr where{a.Read16(d + 2), a.Read16(d)};
    // The last piece used may be larger than what is left; the rest of it is not touched.
    const size_t size = std::min<size_t>(a.Read16(d + 4), length - done);
    uint8_t* p = a.At(where, static_cast<uint32_t>(size));
    if (p == nullptr) {
      Complete(ecb, kIpxMalformed);
      return;
    }
    std::memcpy(p, packet + done, size);
    done += size;
  }
  // The node the packet came through.
  if (length >= kIpxHeaderSize) {
    uint8_t* immediate = a.At(ecb + kEcbImmediate, 6);
    // The source address starts at offset 18 of the header, and its node lies four bytes further
    // on, past the network number.
    if (immediate != nullptr) std::memcpy(immediate, packet + 22, 6);
  }
  Complete(ecb, done < length ? kIpxMalformed : kIpxOk);
}

// Overwrites the source address in an encoded header, so it has to run after IpxEncodeHeader,
// which writes that field from its own structure.
void IpxDriver::FillSource(uint8_t* header, uint16_t socket) const {
  IpxAddress source{};
  std::memcpy(source.network, settings_.network, 4);
  std::memcpy(source.node, node_, 6);
  source.socket = socket;
  IpxPutAddress(header + 18, source);
}

// Sends a datagram within the call, so the ECB is complete by the time this returns. An ECB
// outside memory or already held is ignored and gets no completion code.
void IpxDriver::SendPacket(FarPtr far) {
  const uint32_t ecb = Linear(far);
  Arena& a = machine_.arena();
  if (a.At(ecb, kEcbFragments) == nullptr || Held(ecb)) return;
  Socket* s = FindSocket(Swap(a.Read16(ecb + kEcbSocket)));
  std::vector<uint8_t> packet;
  if (s == nullptr) {
    Complete(ecb, kIpxSocketNotOpen);
    return;
  }
  IpxHeader h{};
  if (!Gather(ecb, &packet) || packet.size() < kIpxHeaderSize) {
    Complete(ecb, kIpxMalformed);
    return;
  }
  // The length field is the driver's to write: the fields are read whatever it holds.
  IpxDecodeHeader(packet.data(), packet.size(), &h);
  h.checksum = 0xFFFF;
  h.length = static_cast<uint16_t>(packet.size());
  h.transport_control = 0;
  IpxEncodeHeader(h, packet.data());
  FillSource(packet.data(), s->number);
  // The caller's header shows what went out, as the driver fills it in.
  const FarPtr first{a.Read16(ecb + kEcbFragments + 2), a.Read16(ecb + kEcbFragments)};
  uint8_t* caller = a.At(first, kIpxHeaderSize);
  // The header is copied back only if the first fragment can take all of it; a program may split
  // the header over several fragments.
  if (caller != nullptr && a.Read16(ecb + kEcbFragments + 4) >= kIpxHeaderSize) {
    std::memcpy(caller, packet.data(), kIpxHeaderSize);
  }
  const bool broadcast = std::memcmp(h.destination.node, kBroadcastNode, 6) == 0;
  // A broadcast service query may be answered from the configured servers, and it still goes out
  // to the network afterwards.
  if (broadcast && h.destination.socket == kIpxSocketSap)
    AnswerSap(s, packet.data(), packet.size());
  uint32_t address = kNetBroadcast;
  if (!broadcast && !IpxAddressOfNode(h.destination.node, &address)) {
    Complete(ecb, kIpxUndeliverable);
    return;
  }
  uint16_t done = 0;
  const NetError e = host_->SendTo(s->host, packet.data(), static_cast<uint16_t>(packet.size()),
                                   {address, h.destination.socket}, &done);
  // A refused connection counts as sent, since IPX does not promise that a datagram arrives.
  Complete(ecb,
           e == NetError::kOk || e == NetError::kConnectionRefused ? kIpxOk : kIpxUndeliverable);
}

// Answers a nearest-server query with the first configured server of the wanted type. Other
// queries, and types with no server, get no local answer.
void IpxDriver::AnswerSap(Socket* from, const uint8_t* packet, size_t length) {
  SapQuery q;
  if (!SapDecodeQuery(packet + kIpxHeaderSize, length - kIpxHeaderSize, &q) ||
      q.query_type != kSapNearestQuery) {
    return;
  }
  for (const IpxSapServer& server : settings_.sap) {
    if (server.type != q.server_type) continue;
    std::vector<uint8_t> answer(kIpxHeaderSize + kSapAnswerSize);
    IpxHeader h{};
    h.checksum = 0xFFFF;
    h.length = static_cast<uint16_t>(answer.size());
    h.packet_type = kIpxPacketTypeIpx;
    std::memcpy(h.destination.network, settings_.network, 4);
    std::memcpy(h.destination.node, node_, 6);
    h.destination.socket = from->number;
    h.source = server.address;
    h.source.socket = kIpxSocketSap;
    IpxEncodeHeader(h, answer.data());
    SapAnswer a{};
    a.response_type = kSapNearestAnswer;
    a.server_type = server.type;
    // The structure starts zeroed, so the part of the name field beyond the copied bytes remains
    // zero.
    std::memcpy(a.name, server.name.data(), std::min<size_t>(server.name.size(), 47));
    a.address = server.address;
    a.hops = 1;
    SapEncodeAnswer(a, answer.data() + kIpxHeaderSize);
    // The answer waits in the socket's queue until PollSocket finds a listen for it, so the
    // program may post its listen after sending the query.
    from->local.push_back(std::move(answer));
    return;  // the nearest one only
  }
}

// Queues an ECB for a later packet; completion comes from polling. An SPX listen belongs to the
// socket, not to one connection, so connections on the same socket draw from one queue.
void IpxDriver::Listen(FarPtr far, bool spx) {
  const uint32_t ecb = Linear(far);
  Arena& a = machine_.arena();
  if (a.At(ecb, kEcbFragments) == nullptr || Held(ecb)) return;
  Socket* s = FindSocket(Swap(a.Read16(ecb + kEcbSocket)));
  if (s == nullptr) {
    Complete(ecb, kIpxSocketNotOpen);
    return;
  }
  a.Write8(ecb + kEcbInUse, kEcbListening);
  (spx ? s->spx_listens : s->listens).push_back(ecb);
}

// Looks for the ECB among listens, queued sends and pending connects. The result is written
// straight into the ECB and not through Complete, so a cancelled request does not run its
// event-service routine.
uint8_t IpxDriver::Cancel(FarPtr far) {
  const uint32_t ecb = Linear(far);
  for (auto& s : sockets_) {
    for (std::deque<uint32_t>* list : {&s->listens, &s->spx_listens}) {
      auto it = std::find(list->begin(), list->end(), ecb);
      if (it == list->end()) continue;
      list->erase(it);
      machine_.arena().Write8(ecb + kEcbCompletion, kIpxCancelled);
      machine_.arena().Write8(ecb + kEcbInUse, 0);
      return kIpxOk;
    }
  }
  for (auto& c : connections_) {
    for (auto it = c->out.begin(); it != c->out.end(); ++it) {
      if (it->ecb != ecb) continue;
      if (it->sent != 0) return kIpxCannotCancel;  // partly on the wire
      c->out.erase(it);
      machine_.arena().Write8(ecb + kEcbCompletion, kIpxCancelled);
      machine_.arena().Write8(ecb + kEcbInUse, 0);
      return kIpxOk;
    }
    if (c->establish == ecb && c->connecting) {
      const uint16_t id = c->id;
      // Cleared first so that DropConnection does not complete the same ECB again.
      c->connecting = false;
      machine_.arena().Write8(ecb + kEcbCompletion, kIpxCancelled);
      machine_.arena().Write8(ecb + kEcbInUse, 0);
      DropConnection(id);
      return kIpxOk;
    }
  }
  // Nothing cancellable was found: the in-use byte decides between an idle ECB and one that is
  // busy in a way that cannot be undone.
  return machine_.arena().Read8(ecb + kEcbInUse) == 0 ? kIpxSocketNotOpen : kIpxCannotCancel;
}

// Starts an SPX connection and returns its id in DX. A return of kIpxOk means that the request was
// accepted; whether the far end was reached is told by the ECB, perhaps later from PollConnection.
uint8_t IpxDriver::Establish(Regs& regs) {
  const uint32_t ecb = Linear(FarPtr{regs.es, regs.si});
  Arena& a = machine_.arena();
  if (a.At(ecb, kEcbFragments) == nullptr || Held(ecb)) return kIpxMalformed;
  Socket* s = FindSocket(Swap(a.Read16(ecb + kEcbSocket)));
  if (s == nullptr) return kIpxSocketNotOpen;
  if (static_cast<int>(connections_.size()) >= kSpxMaxConnections) return kSpxConnectionTableFull;
  std::vector<uint8_t> packet;
  IpxHeader h{};
  if (!Gather(ecb, &packet) || packet.size() < kSpxPacketHeaderSize) return kIpxMalformed;
  IpxDecodeHeader(packet.data(), packet.size(), &h);
  auto c = std::make_unique<Connection>();
  c->id = next_connection_++;
  // When the counter wraps, zero is passed over, so after FFFFh comes 1.
  if (next_connection_ == 0) next_connection_ = 1;
  c->socket = s->number;
  c->establish = ecb;
  c->since_ms = static_cast<uint32_t>(machine_.clock().NowMicros() / 1000);
  c->connecting = true;
  a.Write8(ecb + kEcbInUse, kEcbConnecting);
  uint32_t address = 0;
  // This value stands if the node has no host address or no stream socket can be opened, and it
  // leads to the failure branch below.
  NetError e = NetError::kHostUnreachable;
  if (IpxAddressOfNode(h.destination.node, &address) &&
      host_->Open(true, &c->host) == NetError::kOk) {
    host_->SetNonBlocking(c->host, true);
    e = host_->Connect(c->host, {address, h.destination.socket});
  }
  regs.dx = c->id;
  Connection* raw = c.get();
  connections_.push_back(std::move(c));
  // By now the connection is in the table and no longer marked as connecting, so an event-service
  // routine run by Complete can already send on it.
  if (e == NetError::kOk) {
    raw->connecting = false;
    Complete(ecb, kIpxOk);
  } else if (e != NetError::kInProgress) {
    raw->connecting = false;
    Complete(ecb, kSpxConnectionFailed);
    DropConnection(raw->id);
  }
  return kIpxOk;
}

// Copies the packet, completes its header and queues it on the connection. The ECB stays in use
// until the host has taken the last byte, which may be after this returns.
uint8_t IpxDriver::SendSequenced(uint16_t id, FarPtr far, uint8_t datastream, bool terminate) {
  const uint32_t ecb = Linear(far);
  Arena& a = machine_.arena();
  if (a.At(ecb, kEcbFragments) == nullptr || Held(ecb)) return kIpxMalformed;
  Connection* c = FindConnection(id);
  if (c == nullptr || c->connecting) {
    Complete(ecb, kSpxInvalidConnection);
    return kSpxInvalidConnection;
  }
  // A connection that has ended gives each later send the code it ended with.
  if (c->ended) {
    Complete(ecb, c->end_code);
    return c->end_code;
  }
  Pending p{ecb, {}, 0};
  if (!Gather(ecb, &p.bytes) || p.bytes.size() < kSpxPacketHeaderSize) {
    Complete(ecb, kIpxMalformed);
    return kIpxMalformed;
  }
  IpxHeader h{};
  IpxDecodeHeader(p.bytes.data(), p.bytes.size(), &h);
  h.checksum = 0xFFFF;
  h.length = static_cast<uint16_t>(p.bytes.size());
  h.packet_type = kIpxPacketTypeSpx;
  IpxEncodeHeader(h, p.bytes.data());
  // Comes after the encoding above, which has just written the source field from h.
  FillSource(p.bytes.data(), c->socket);
  SpxHeader spx{};
  spx.connection_control = 0x10;  // end of message
  // For ordinary data the program's own type byte, the second of the SPX header, is kept; a
  // terminate puts its own type there.
  spx.datastream_type = terminate ? datastream : p.bytes[kIpxHeaderSize + 1];
  spx.source_connection = c->id;
  spx.sequence = c->sequence++;
  SpxEncodeHeader(spx, p.bytes.data() + kIpxHeaderSize);
  a.Write8(ecb + kEcbInUse, kEcbSending);
  if (terminate) c->terminate = ecb;
  c->out.push_back(std::move(p));
  // Tries to send at once; whatever the host does not take goes out from later polls.
  PollConnection(*c);
  return kIpxOk;
}

// The flag follows the two tables, so Entry and Poll both call this after they may have changed
// them.
void IpxDriver::UpdateWork() {
  if (!sockets_.empty() || !connections_.empty()) {
    work_.Raise();
  } else {
    work_.Lower();
  }
}

void IpxDriver::PollHook(void* context) {
  static_cast<IpxDriver*>(context)->Poll();
}

void IpxDriver::Poll() {
  // Completions are interrupt-time work: they wait while the program has interrupts off, and
  // while the driver itself is answering a call (an event-service routine may call it).
  if (!machine_.pic().interrupts_enabled() || busy_) return;
  busy_ = true;
  // Loops by index because an event-service routine run from here can open a socket or a
  // connection, and a growing vector would invalidate iterators. The objects themselves do not
  // move, as the vectors hold pointers.
  for (size_t i = 0; i < sockets_.size(); ++i) PollSocket(*sockets_[i]);
  for (size_t i = 0; i < connections_.size(); ++i) {
    Connection& c = *connections_[i];
    PollConnection(c);
  }
  // Connections whose terminate has gone are closed.
  for (size_t i = 0; i < connections_.size();) {
    Connection& c = *connections_[i];
    if (c.terminate != 0 && c.out.empty()) {
      // The ECB address is copied and the connection erased before Complete runs, so the routine
      // it calls finds the connection gone. The index is not advanced, because the next connection
      // has moved into this place.
      const uint32_t ecb = c.terminate;
      c.terminate = 0;
      host_->Close(c.host);
      connections_.erase(connections_.begin() + static_cast<long>(i));
      Complete(ecb, kIpxOk);
      continue;
    }
    ++i;
  }
  busy_ = false;
  UpdateWork();
}

// Gives packets to listens, the locally made answers first. Without a listen nothing is read, so
// datagrams wait in the host socket.
void IpxDriver::PollSocket(Socket& s) {
  while (!s.listens.empty() && !s.local.empty()) {
    const uint32_t ecb = s.listens.front();
    s.listens.pop_front();
    const std::vector<uint8_t> packet = std::move(s.local.front());
    s.local.pop_front();
    Deliver(ecb, packet.data(), packet.size());
  }
  while (!s.listens.empty()) {
    // One byte more than the largest packet, so that an oversized datagram shows up as too long
    // and is not taken for a whole one.
    uint8_t packet[kIpxMaxPacket + 1];
    uint16_t got = 0;
    NetEndpoint from;
    const NetError e = host_->Receive(s.host, packet, sizeof(packet), false, &got, &from);
    if (e == NetError::kWouldBlock) break;
    if (e != NetError::kOk) continue;  // an ICMP answer to an earlier send: nothing to take
    IpxHeader h{};
    // A datagram is one whole IPX packet, its length field its size: anything else is dropped.
    if (got > kIpxMaxPacket || !IpxDecodeHeader(packet, got, &h) || h.length != got) continue;
    // The source is rewritten from the sender's host address and port, whatever the header
    // claimed, so that a reply to it reaches the host it came from.
    IpxAddress source{};
    std::memcpy(source.network, settings_.network, 4);
    IpxNodeOf(from.address, source.node);
    source.socket = from.port;
    IpxPutAddress(packet + 18, source);
    // The listen is taken only once a good packet is in hand; dropped datagrams do not use one up.
    const uint32_t ecb = s.listens.front();
    s.listens.pop_front();
    Deliver(ecb, packet, got);
  }
}

// Advances one connection: finish connecting, then send queued packets, then cut the incoming
// stream into packets for the socket's listens.
void IpxDriver::PollConnection(Connection& c) {
  if (c.connecting) {
    // Calling Connect again asks how the pending attempt stands, as with ordinary non-blocking
    // sockets; the blank endpoint is not a new target.
    const NetError e = host_->Connect(c.host, {0, 0});
    const uint32_t now = static_cast<uint32_t>(machine_.clock().NowMicros() / 1000);
    if (e == NetError::kAlready || e == NetError::kInProgress) {
      // Unsigned subtraction stays right when the millisecond count wraps: from FFFFFF00h to 100h
      // is 512 ms. Once the wait is over, the attempt is treated as failed below.
      if (now - c.since_ms < kSpxEstablishWaitMs) return;
    }
    c.connecting = false;
    if (e == NetError::kIsConnected || e == NetError::kOk) {
      Complete(c.establish, kIpxOk);
      c.establish = 0;
    } else {
      const uint32_t ecb = c.establish;
      c.establish = 0;
      c.ended = true;
      c.end_code = kSpxConnectionFailed;
      // The establish ECB itself carries the failure, so no listen needs to report it.
      c.end_reported = true;
      Complete(ecb, kSpxConnectionFailed);
      return;
    }
  }
  // Output: each packet's ECB completes once its last byte is with the host.
  while (!c.out.empty() && !c.ended) {
    Pending& p = c.out.front();
    uint16_t done = 0;
    const NetError e = host_->Send(c.host, p.bytes.data() + p.sent,
                                   static_cast<uint16_t>(p.bytes.size() - p.sent), &done);
    if (e == NetError::kWouldBlock) break;
    if (e != NetError::kOk) {
      c.ended = true;
      c.end_code = kSpxConnectionFailed;
      break;
    }
    p.sent += done;
    // The host may take part of a packet: with 400 of 600 bytes accepted, sent becomes 400 and the
    // next poll offers the remaining 200.
    if (p.sent < p.bytes.size()) break;
    const uint32_t ecb = p.ecb;
    c.out.pop_front();
    // The terminate ECB is left for Poll, which first closes the stream and removes the
    // connection.
    if (ecb != c.terminate) Complete(ecb, kIpxOk);
  }
  if (c.ended) {
    while (!c.out.empty()) {
      const uint32_t ecb = c.out.front().ecb;
      c.out.pop_front();
      // Cleared because this loop completes the ECB; otherwise Poll would see it and complete it
      // again.
      if (ecb == c.terminate) c.terminate = 0;
      Complete(ecb, c.end_code);
    }
  }
  // Input: whole packets to the socket's SPX listens, while there are listens to take them.
  Socket* s = FindSocket(c.socket);
  if (s == nullptr) return;
  for (;;) {
    if (!c.in.empty()) {
      // A positive result is the length of the first whole packet, zero means that more bytes are
      // needed, and a negative one means that the data cannot be a packet.
      const int length = SpxStreamNext(c.in.data(), c.in.size());
      if (length < 0) {
        // Not an SPX stream: the connection is broken.
        c.in.clear();
        c.ended = true;
        c.end_code = kSpxConnectionFailed;
      } else if (length > 0) {
        // With no listen waiting, the packet stays in c.in and the stream is not read, so a slow
        // program holds back the sender.
        if (s->spx_listens.empty()) return;
        const uint32_t ecb = s->spx_listens.front();
        s->spx_listens.pop_front();
        std::vector<uint8_t> packet(c.in.begin(), c.in.begin() + length);
        c.in.erase(c.in.begin(), c.in.begin() + length);
        const bool end = packet[kIpxHeaderSize + 1] == kSpxEndOfConnection;
        Deliver(ecb, packet.data(), packet.size());
        if (end) {
          c.ended = true;
          c.end_code = kSpxTerminatedByRemote;
          // The delivered packet already tells the program of the end, so no second listen is
          // spent on it.
          c.end_reported = true;
          c.in.clear();
        }
        continue;
      }
    }
    // Reached when no whole packet is left, so data that came before the end is delivered first.
    // One listen then gets the end code; if none is posted, a later poll reports it.
    if (c.ended) {
      if (!c.end_reported && !s->spx_listens.empty()) {
        const uint32_t ecb = s->spx_listens.front();
        s->spx_listens.pop_front();
        c.end_reported = true;
        Complete(ecb, c.end_code);
      }
      return;
    }
    uint8_t chunk[kIpxMaxPacket];
    // Caps c.in at twice the largest packet, however fast the far end sends.
    const size_t room = std::min<size_t>(sizeof(chunk), 2 * kIpxMaxPacket - c.in.size());
    uint16_t got = 0;
    const NetError e =
        host_->Receive(c.host, chunk, static_cast<uint16_t>(room), false, &got, nullptr);
    if (e == NetError::kWouldBlock) return;
    if (e != NetError::kOk || got == 0) {
      // The stream ended or broke without the far end's terminate.
      c.ended = true;
      c.end_code = kSpxConnectionFailed;
      // Goes round again so that the end is reported by the branch above.
      continue;
    }
    c.in.insert(c.in.end(), chunk, chunk + got);
  }
}

}  // namespace machine
