/*
 * Implements the same five carrier operations over the Microsoft TCP/IP socket layer, keeping the
 * layer, the socket and the datagram buffer in one MsTcpUdp record. A successful Open sets
 * has_socket, which the other operations check before they touch the layer; Close clears it and
 * shuts the layer down. Failures reach the caller as browser statuses, or as false from Lookup,
 * and not as the layer's own error codes.
 */
#include "net/mstcpudp.h"

#include <cstring>

#include "machine/mstcp.h"

namespace {

// Closes the socket, then the TCPDRV$ handle the layer opened, and gives its heap block back.
void Close(void* stack) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  // MsShutdown must come last, because MsClose still works through the layer.
  if (s->has_socket) MsClose(&s->sockets, s->socket);
  s->has_socket = false;
  MsShutdown(&s->sockets);
}

uint16_t Open(void* stack) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  s->has_socket = false;
  s->local_port = 0;
  const VntClib* clib = s->clib != nullptr ? *s->clib : nullptr;
  if (clib == nullptr) return BRWSTATUS_IO_ERROR;
  MsInit(&s->sockets, clib);
  // The first request binds the layer to the stack: no stack, no datagram socket.
  const int socket = MsSocket(&s->sockets, kMsFamilyInet, kMsDatagram, 17);
  if (socket == kMsSocketError) {
    // Open releases what it took before reporting failure, so a caller need not call Close after a
    // nonzero status. Here has_socket is still false, so just the layer is shut down.
    Close(s);
    return BRWSTATUS_NO_TCPIP;
  }
  s->socket = socket;
  s->has_socket = true;
  MsSockAddrIn local = {};
  local.sin_family = kMsFamilyInet;
  int length = kMsSockAddrSize;
  // This ioctl argument is 16 bits wide, while the LAN WorkPlace adapter passes a 32-bit one.
  uint16_t non_blocking = 1;
  const uint16_t on = 1;
  // These calls are tested against kMsSocketError, not against 0. The port read after the chain is
  // valid because MsGetSockName has replaced the zero port in local.
  const bool ok =
      MsBind(&s->sockets, socket, &local, kMsSockAddrSize) != kMsSocketError &&
      MsGetSockName(&s->sockets, socket, &local, &length) != kMsSocketError &&
      MsIoctl(&s->sockets, socket, machine::kMsTcpNonBlocking, &non_blocking) != kMsSocketError &&
      MsSetSockOpt(&s->sockets, socket, machine::kMsTcpSocketLevel, machine::kMsTcpOptBroadcast,
                   &on, sizeof(on)) != kMsSocketError;
  if (!ok) {
    Close(s);
    return BRWSTATUS_IO_ERROR;
  }
  s->local_port = MsNtohs(local.sin_port);
  return 0;
}

uint16_t Send(void* stack, uint32_t address, uint16_t port, const uint8_t* data, uint16_t length) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  if (!s->has_socket || length > sizeof(s->data)) return BRWSTATUS_IO_ERROR;
  // The caller's data may lie outside the arena, so the stack is given the record's copy.
  std::memcpy(s->data, data, length);
  MsSockAddrIn to = {};
  to.sin_family = kMsFamilyInet;
  // Port 1604 is 0x0644 in host order and goes into the field as 0x4406.
  to.sin_port = MsHtons(port);
  to.sin_addr = MsHtonl(address);
  return MsSendTo(&s->sockets, s->socket, s->data, length, 0, &to, kMsSockAddrSize) ==
                 kMsSocketError
             ? BRWSTATUS_IO_ERROR
             : 0;
}

uint16_t Receive(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                 uint32_t* from_address, uint16_t* from_port) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  *count = 0;
  // The count is already 0 here, so a caller that looks at it after an error finds no data.
  if (!s->has_socket) return BRWSTATUS_IO_ERROR;
  const uint16_t room = size < sizeof(s->data) ? size : static_cast<uint16_t>(sizeof(s->data));
  MsSockAddrIn from = {};
  int from_length = kMsSockAddrSize;
  const int got = MsRecvFrom(&s->sockets, s->socket, s->data, room, 0, &from, &from_length);
  if (got == kMsSocketError) {
    return s->sockets.error == machine::kMsTcpErrWouldBlock ? 0 : BRWSTATUS_IO_ERROR;
  }
  // The clamp keeps the copy within both buffers even if the layer reports a length above the room
  // it was given.
  const uint16_t n = got > room ? room : static_cast<uint16_t>(got);
  std::memcpy(buffer, s->data, n);
  *count = n;
  *from_port = MsNtohs(from.sin_port);
  *from_address = MsNtohl(from.sin_addr);
  return 0;
}

bool Lookup(void* stack, const char* name, uint32_t* address) {
  auto* s = static_cast<MsTcpUdp*>(stack);
  if (!s->has_socket) return false;
  const MsHostEnt* host = MsGetHostByName(&s->sockets, name);
  // An unknown name, a missing list and an empty list all count as not found, and the address is
  // left unwritten.
  if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
    return false;
  }
  uint32_t network = 0;
  std::memcpy(&network, host->h_addr_list[0], sizeof(network));
  *address = MsNtohl(network);
  return true;
}

}  // namespace

const BrowserUdpOps kMsTcpUdpOps = {Open, Close, Send, Receive, Lookup};
