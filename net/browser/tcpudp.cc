/*
 * Offers the browser a UDP service on top of any TcpSocketOps socket layer, and plugs it into a
 * name resolver or an enumerator. At load time the stack's operations, its state and the carrier
 * are wired together first, and only then does the framework's own load run. Later the carrier
 * calls through kTcpUdpOps: Open starts the layer and makes a bound socket, Send and Receive move
 * datagrams through the TcpUdp's data buffer, and Close undoes Open.
 */
#include "net/tcpudp.h"

#include <cstring>

#include "engine/modfile.h"

namespace {

TcpUdp* Self(void* stack) {
  return static_cast<TcpUdp*>(stack);
}

// Closes the socket and gives back what the layer took.
void Close(void* stack) {
  TcpUdp* u = Self(stack);
  if (u->has_socket) u->ops->close(u->sockets, u->socket);
  u->has_socket = false;
  // Runs even without a socket, because Open has started the layer by the time it calls Close on a
  // failure.
  u->ops->shutdown(u->sockets);
}

uint16_t Open(void* stack) {
  TcpUdp* u = Self(stack);
  u->has_socket = false;
  u->local_port = 0;
  // The table is reached through a pointer to the instance's pointer, so one that was filled in
  // after set-up is found here. Without it the open fails before the layer is started.
  const VntClib* clib = u->clib != nullptr ? *u->clib : nullptr;
  if (clib == nullptr) return BRWSTATUS_IO_ERROR;
  const TcpSocketOps* ops = u->ops;
  TcpSocketLayer* s = u->sockets;
  ops->init(s, clib);
  // No stack, or nothing to reach it with: no datagram socket.
  const int socket = ops->socket(s, kTcpFamilyInet, kTcpDatagram, kTcpProtocolUdp);
  if (socket == kTcpSocketError) {
    Close(u);
    return BRWSTATUS_NO_TCPIP;
  }
  u->socket = socket;
  u->has_socket = true;
  // Port and address are left zero, so the stack picks the local port.
  TcpSockAddrIn local = {};
  local.sin_family = kTcpFamilyInet;
  int length = kTcpSockAddrSize;
  // The order matters: get_sock_name can report the chosen port only after the bind, and it
  // overwrites local with it.
  const bool ok = ops->bind(s, socket, &local, kTcpSockAddrSize) >= 0 &&
                  ops->get_sock_name(s, socket, &local, &length) >= 0 &&
                  ops->datagram_options(s, socket) >= 0;
  if (!ok) {
    Close(u);
    return BRWSTATUS_IO_ERROR;
  }
  u->local_port = TcpNtohs(local.sin_port);
  return 0;
}

uint16_t Send(void* stack, uint32_t address, uint16_t port, const uint8_t* data, uint16_t length) {
  TcpUdp* u = Self(stack);
  if (!u->has_socket || length > sizeof(u->data)) return BRWSTATUS_IO_ERROR;
  // The layer is given u->data, not the caller's pointer, so the datagram has to fit that buffer.
  std::memcpy(u->data, data, length);
  TcpSockAddrIn to = {};
  to.sin_family = kTcpFamilyInet;
  to.sin_port = TcpHtons(port);
  to.sin_addr = TcpHtonl(address);
  return u->ops->send_to(u->sockets, u->socket, u->data, length, 0, &to, kTcpSockAddrSize) ==
                 kTcpSocketError
             ? BRWSTATUS_IO_ERROR
             : 0;
}

uint16_t Receive(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                 uint32_t* from_address, uint16_t* from_port) {
  TcpUdp* u = Self(stack);
  *count = 0;
  if (!u->has_socket) return BRWSTATUS_IO_ERROR;
  const uint16_t room = size < sizeof(u->data) ? size : static_cast<uint16_t>(sizeof(u->data));
  TcpSockAddrIn from = {};
  int from_length = kTcpSockAddrSize;
  const int got = u->ops->recv_from(u->sockets, u->socket, u->data, room, 0, &from, &from_length);
  if (got == kTcpSocketError) {
    // Each stack has its own number for "nothing waiting", kept in its ops table. That case is a
    // success with *count 0; other errors are real failures.
    return u->sockets->error == u->ops->would_block ? 0 : BRWSTATUS_IO_ERROR;
  }
  // Bounds the copy by room, the smaller of the two buffers, whatever count the layer reports.
  const uint16_t n = got > room ? room : static_cast<uint16_t>(got);
  std::memcpy(buffer, u->data, n);
  *count = n;
  *from_port = TcpNtohs(from.sin_port);
  *from_address = TcpNtohl(from.sin_addr);
  return 0;
}

bool Lookup(void* stack, const char* name, uint32_t* address) {
  TcpUdp* u = Self(stack);
  if (!u->has_socket) return false;
  const TcpHostEnt* host = u->ops->get_host_by_name(u->sockets, name);
  // An entry without a first address is treated as an unknown name.
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return false;
  }
  uint32_t network = 0;
  // Copied bytewise, so the address in the host entry needs no particular alignment. Only the
  // first one in the list is used.
  std::memcpy(&network, host->h_addr_list[0], sizeof(network));
  *address = TcpNtohl(network);
  return true;
}

}  // namespace

const BrowserUdpOps kTcpUdpOps = {Open, Close, Send, Receive, Lookup};

namespace {

// The stack's UDP under `udp`, the carrier of a framework instance whose settings live at
// `primary` and `list`.
void SetUpStack(TcpUdp* stack, const VntClib* const* clib, const TcpSocketOps* ops,
                TcpSocketLayer* sockets, UdpCarrier* udp, BrowserCarrier* carrier,
                const char* primary, const char* list) {
  stack->clib = clib;
  stack->ops = ops;
  stack->sockets = sockets;
  // primary and list are handed on as pointers into the instance's settings, so the instance has
  // to outlive the carrier.
  UdpCarrierInit(udp, carrier, &kTcpUdpOps, stack, primary, list);
}

uint16_t Loaded(Status status, void* link, uint32_t data_size) {
  // A failed load is passed through and the link's resident size is left untouched.
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}

}  // namespace

// Wires messages, stack and carrier into the instance before NrLoad runs, so the framework finds
// them in place. data_size is the size of the whole module data, from which the resident
// paragraphs are worked out.
uint16_t TcpResolverLoad(TcpResolver* resolver, const NrMessageRow* messages,
                         const TcpSocketOps* ops, TcpSocketLayer* sockets, void* link,
                         uint32_t data_size) {
  NrInstance& nr = resolver->nr;
  nr.messages = messages;
  SetUpStack(&resolver->stack, &nr.clib, ops, sockets, &resolver->udp, &nr.carrier,
             nr.settings.tcp_address, nr.settings.tcp_list);
  nr.core.carrier = &nr.carrier;
  return Loaded(NrLoad(&nr, link), link, data_size);
}

uint16_t TcpEnumeratorLoad(TcpEnumerator* enumerator, const TcpSocketOps* ops,
                           TcpSocketLayer* sockets, void* link, uint32_t data_size) {
  // Same wiring as the resolver's, but for an enumerator instance, which is given no message
  // table.
  NeInstance& ne = enumerator->ne;
  SetUpStack(&enumerator->stack, &ne.clib, ops, sockets, &enumerator->udp, &ne.carrier,
             ne.settings.tcp_address, ne.settings.tcp_list);
  ne.core.carrier = &ne.carrier;
  return Loaded(NeLoad(&ne, link), link, data_size);
}
