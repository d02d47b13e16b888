/*
 * Carries a module's byte stream over TCP, with everything specific to one socket stack read from
 * a TcpTransportStack description. TcpTransportLoad ties that description and its socket layer to
 * the transport before the hooks in kTcpTransportHooks can run. Open then prepares the device
 * record and receive buffer, Connect finds the server and stores a socket, and Read and Write move
 * data through it without waiting. Failures from the stack pass through the socket layer's shared
 * error field and are latched on the context.
 */
#include "net/tcptransport.h"

#include <cstring>

#include "engine/modfile.h"
#include "engine/vntclib.h"

namespace {

// The cast holds only while the TdContext lies at the very start of TcpTransport.
TcpTransport* Self(TdContext* c) {
  return reinterpret_cast<TcpTransport*>(c);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The stack's error number as the transport reports it.
Status LatchSocketError(TdContext* c, int error) {
  // A failure that left no number gets the stack's network_down, so a zero is never latched as an
  // error.
  const int code = error != 0 ? error : Self(c)->stack->network_down;
  return TdLatchError(c, static_cast<Status>(code));
}

// The BSD sequence: a stream socket, connect, the stack's linger option, non-blocking mode; the
// socket, or kTcpSocketError with the socket closed again.
int BsdConnect(const TcpTransportStack* stack, TcpSocketLayer* s, const TcpSockAddrIn* peer) {
  const TcpSocketOps* ops = stack->sockets;
  const int socket = ops->socket(s, kTcpFamilyInet, kTcpStream, 0);
  if (socket < 0) return kTcpSocketError;
  if (ops->connect(s, socket, peer, sizeof(*peer)) < 0 ||
      ops->set_sock_opt(s, socket, kTcpSocketLevel, stack->linger_option, stack->linger,
                        sizeof(stack->linger)) < 0 ||
      ops->set_non_blocking(s, socket) < 0) {
    // The number is read before the close, which works on the same layer and could replace it.
    const int error = s->error;
    ops->close(s, socket);
    return TcpFail(s, error);
  }
  return socket;
}

Status Open(TdContext* c, PdOpenParams* p) {
  TcpTransport* t = Self(c);
  TdModule* m = &t->td;
  c->transport_type = kTcpTransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = 0;
  c->device = &t->device;
  // Clearing the record first means a Close after an early return below finds no buffer to free.
  std::memset(&t->device, 0, sizeof(t->device));
  t->sockets->clib = m->clib;
  if (t->stack->present != nullptr && !t->stack->present(t->sockets)) {
    return ERR_TRANSPORT_NOT_AVAILABLE;
  }
  // A configured length of 0 still allocates one byte, so a null result can only mean that memory
  // ran out.
  const uint16_t length = c->out_buf_length != 0 ? c->out_buf_length : 1;
  t->device.receive_buffer = static_cast<uint8_t*>(m->clib->ClibMalloc(length));
  if (t->device.receive_buffer == nullptr) return ERR_NO_MEMORY;
  TdReadServerAddress(m, t->stack->section, kTcpDefaultPort, &t->device.name, &t->server_port);
  return STATUS_SUCCESS;
}

Status Close(TdContext* c, void*) {
  TcpTransport* t = Self(c);
  if (t->device.receive_buffer != nullptr) t->td.clib->ClibFree(t->device.receive_buffer);
  t->device.receive_buffer = nullptr;
  t->stack->sockets->shutdown(t->sockets);
  return STATUS_SUCCESS;
}

Status Info(TdContext* c, uint8_t* record) {
  TcpTransport* t = Self(c);
  record[4] = 1;
  record[5] = 2;
  Put16(record + 38, kTcpFamilyInet);
  t->stack->info(t->sockets, t->device, record);
  return STATUS_SUCCESS;
}

Status Connect(TdContext* c) {
  TcpTransport* t = Self(c);
  TcpTransportDevice& d = t->device;
  // Cleared before anything can fail, so after a failed connect Read stays idle and Disconnect
  // closes nothing.
  d.connected = 0;
  const TcpTransportStack* stack = t->stack;
  TcpSocketLayer* s = t->sockets;
  // A stack with its own locate call bypasses the name resolvers entirely. Its address is copied
  // unchanged into the peer, so it must already be in network order.
  if (stack->locate != nullptr) {
    uint32_t address = 0;
    if (stack->locate(s, d.name.name, &address) < 0) return LatchSocketError(c, s->error);
    std::memcpy(d.name.address, &address, 4);
  } else {
    Status status = TdResolveServerName(c, &d.name);
    if (status == ERR_NAME_NOT_RESOLVED) {
      // No resolver knows the name: a dotted address stands for itself.
      const uint32_t dotted = TcpInetAddr(d.name.name);
      if (dotted != kTcpNoAddress) {
        std::memcpy(d.name.address, &dotted, 4);
        status = STATUS_SUCCESS;
      }
    }
    if (status != STATUS_SUCCESS) return TdLatchError(c, status);
  }

  TcpSockAddrIn peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = kTcpFamilyInet;
  // Port 2000 (07D0h) goes out as the bytes 07 D0.
  peer.sin_port = TcpHtons(t->server_port);
  std::memcpy(&peer.sin_addr, d.name.address, 4);
  const int socket =
      stack->connect != nullptr ? stack->connect(s, &peer) : BsdConnect(stack, s, &peer);
  if (socket < 0) return LatchSocketError(c, s->error);
  d.socket = static_cast<uint16_t>(socket);
  d.connected = 1;
  return STATUS_SUCCESS;
}

Status Disconnect(TdContext* c) {
  TcpTransport* t = Self(c);
  // The flag guards the stored socket number, so a repeated Disconnect does not close it twice.
  if (t->device.connected != 0) {
    t->stack->sockets->close(t->sockets, t->device.socket);
    if (t->stack->release != nullptr) t->stack->release(t->sockets);
  }
  t->device.connected = 0;
  return STATUS_SUCCESS;
}

Status Read(TdContext* c) {
  TcpTransport* t = Self(c);
  TcpTransportDevice& d = t->device;
  if (d.connected == 0 || d.receive_buffer == nullptr) return ENG_EVENT_IDLE;
  const TcpSocketOps* ops = t->stack->sockets;
  // The length asked for is the one Open allocated, so the data cannot overrun the buffer.
  const int n = ops->recv(t->sockets, d.socket, d.receive_buffer, c->out_buf_length, 0);
  if (n > 0) return TdPassReceived(c, d.receive_buffer, static_cast<uint16_t>(n));
  if (n == 0) return TdLatchError(c, t->stack->closed);  // the server closed the connection
  if (t->sockets->error == ops->would_block) return ENG_EVENT_IDLE;
  return LatchSocketError(c, t->sockets->error);
}

// The count tells the caller how much was taken, which may be less than the buffer: 512 bytes
// through a layer that takes 289 at a time need a second call for the other 223.
Status Write(TdContext* c, OutBuf* b, uint16_t* count) {
  TcpTransport* t = Self(c);
  *count = 0;
  if (b->length == 0) return STATUS_SUCCESS;
  const TcpSocketOps* ops = t->stack->sockets;
  const int n = ops->send(t->sockets, t->device.socket, b->data, b->length, t->stack->send_flags);
  if (n >= 0) {
    *count = static_cast<uint16_t>(n);
    return STATUS_SUCCESS;
  }
  // A full stack is success with a count of 0, leaving the data to be offered again on a later
  // poll.
  if (t->sockets->error == ops->would_block) return STATUS_SUCCESS;
  // A reset ends the connection like every other failure.
  return LatchSocketError(c, t->sockets->error);
}

Status Zero(TdContext*, OutBuf*) {
  return STATUS_SUCCESS;
}
Status ZeroSet(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

}  // namespace

const TdDeviceHooks kTcpTransportHooks = {Open, Close, Info, Connect, Disconnect,
                                          Read, Write, Zero, Zero,    ZeroSet};

uint16_t TcpTransportLoad(TcpTransport* transport, const TcpTransportStack* stack,
                          TcpSocketLayer* sockets, void* link, uint32_t data_size) {
  transport->td.facts = stack->facts;
  transport->server_port = kTcpDefaultPort;
  transport->stack = stack;
  transport->sockets = sockets;
  // No C library is passed yet; Open hands it to the layer.
  stack->sockets->init(sockets, nullptr);
  const Status status = TdLoad(&transport->td, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}
