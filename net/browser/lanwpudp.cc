/*
 * Implements the carrier's five UDP operations over the LAN WorkPlace socket layer, with all state
 * in one LanWpUdp record. Open has to succeed first, because Send, Receive and Lookup test
 * has_socket and fail without it. Datagrams are copied through the record's data buffer in both
 * directions, and addresses and ports are swapped between host and network order here, so callers
 * see host order throughout.
 */
#include "net/lanwpudp.h"

#include <cstring>

#include "machine/lanwp.h"

namespace {

// Closes the socket and gives the layer's request pool back.
void Close(void* stack) {
  auto* s = static_cast<LanWpUdp*>(stack);
  // The socket goes first, since closing it still needs the layer that LwShutdown takes down. With
  // has_socket false this step is skipped, which lets Open call Close even when no socket was
  // made.
  if (s->has_socket) LwClose(&s->sockets, s->socket);
  s->has_socket = false;
  LwShutdown(&s->sockets);
}

uint16_t Open(void* stack) {
  auto* s = static_cast<LanWpUdp*>(stack);
  s->has_socket = false;
  s->local_port = 0;
  // The record holds the address of the owner's pointer, so a library stored after load is picked
  // up here. A null returns before LwInit, leaving nothing to undo.
  const VntClib* clib = s->clib != nullptr ? *s->clib : nullptr;
  if (clib == nullptr) return BRWSTATUS_IO_ERROR;
  LwInit(&s->sockets, clib);
  // No stack, or no request block to be had: no datagram socket.
  const int socket = LwSocket(&s->sockets, kLwFamilyInet, kLwDatagram, 17);
  if (socket == kLwSocketError) {
    Close(s);
    return BRWSTATUS_NO_TCPIP;
  }
  s->socket = socket;
  s->has_socket = true;
  LwSockAddrIn local = {};
  local.sin_family = kLwFamilyInet;
  int length = kLwSockAddrSize;
  const uint16_t on = 1;
  uint32_t non_blocking = 1;
  // The first failing step ends the chain. LwGetSockName overwrites the zeroed local address,
  // which is how the port chosen for the bind to port 0 is learned.
  const bool ok = LwBind(&s->sockets, socket, &local, kLwSockAddrSize) == 0 &&
                  LwGetSockName(&s->sockets, socket, &local, &length) == 0 &&
                  LwSetSockOpt(&s->sockets, socket, kLwSocketLevel, machine::kLanWpOptBroadcast,
                               &on, sizeof(on)) == 0 &&
                  LwIoctl(&s->sockets, socket, machine::kLanWpNonBlocking, &non_blocking) == 0;
  if (!ok) {
    Close(s);
    return BRWSTATUS_IO_ERROR;
  }
  s->local_port = LwNtohs(local.sin_port);
  return 0;
}

uint16_t Send(void* stack, uint32_t address, uint16_t port, const uint8_t* data, uint16_t length) {
  auto* s = static_cast<LanWpUdp*>(stack);
  // An oversized datagram is refused whole, never sent cut short.
  if (!s->has_socket || length > sizeof(s->data)) return BRWSTATUS_IO_ERROR;
  std::memcpy(s->data, data, length);
  LwSockAddrIn to = {};
  to.sin_family = kLwFamilyInet;
  to.sin_port = LwHtons(port);
  to.sin_addr = LwHtonl(address);
  return LwSendTo(&s->sockets, s->socket, s->data, length, 0, &to, kLwSockAddrSize) ==
                 kLwSocketError
             ? BRWSTATUS_IO_ERROR
             : 0;
}

uint16_t Receive(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                 uint32_t* from_address, uint16_t* from_port) {
  auto* s = static_cast<LanWpUdp*>(stack);
  *count = 0;
  if (!s->has_socket) return BRWSTATUS_IO_ERROR;
  const uint16_t room = size < sizeof(s->data) ? size : static_cast<uint16_t>(sizeof(s->data));
  LwSockAddrIn from = {};
  int from_length = kLwSockAddrSize;
  const int got = LwRecvFrom(&s->sockets, s->socket, s->data, room, 0, &from, &from_length);
  if (got == kLwSocketError) {
    // Would-block is the normal idle case: it returns 0 with the count still 0, and the sender's
    // address and port are left untouched.
    return s->sockets.error == machine::kLanWpErrWouldBlock ? 0 : BRWSTATUS_IO_ERROR;
  }
  const uint16_t n = got > room ? room : static_cast<uint16_t>(got);
  std::memcpy(buffer, s->data, n);
  *count = n;
  *from_port = LwNtohs(from.sin_port);
  *from_address = LwNtohl(from.sin_addr);
  return 0;
}

bool Lookup(void* stack, const char* name, uint32_t* address) {
  auto* s = static_cast<LanWpUdp*>(stack);
  if (!s->has_socket) return false;
  const LwHostEnt* host = LwGetHostByName(&s->sockets, name);
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return false;
  }
  uint32_t network = 0;
  std::memcpy(&network, host->h_addr_list[0], sizeof(network));
  *address = LwNtohl(network);
  return true;
}

}  // namespace

const BrowserUdpOps kLanWpUdpOps = {Open, Close, Send, Receive, Lookup};
