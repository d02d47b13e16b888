#include "net/trmstcp.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "machine/mstcp.h"

namespace {

TrMsTcp* Self(TdContext* c) {
  return reinterpret_cast<TrMsTcp*>(c);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

Status LatchSocketError(TdContext* c, int error) {
  return TdLatchError(c, static_cast<Status>(error != 0 ? error : machine::kMsTcpErrNetworkDown));
}

Status Open(TdContext* c, PdOpenParams* p) {
  TrMsTcp* t = Self(c);
  TdModule* m = &t->td;
  c->transport_type = kTrMsTcpTransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = 0;
  c->device = &t->device;
  std::memset(&t->device, 0, sizeof(t->device));
  t->sockets.clib = m->clib;
  const uint16_t length = c->out_buf_length != 0 ? c->out_buf_length : 1;
  t->device.receive_buffer = static_cast<uint8_t*>(m->clib->ClibMalloc(length));
  if (t->device.receive_buffer == nullptr) return ERR_NO_MEMORY;
  TdReadServerAddress(m, kTrMsTcpSection, kTrMsTcpDefaultPort, &t->device.name, &t->server_port);
  return STATUS_SUCCESS;
}

Status Close(TdContext* c, void*) {
  TrMsTcp* t = Self(c);
  if (t->device.receive_buffer != nullptr) t->td.clib->ClibFree(t->device.receive_buffer);
  t->device.receive_buffer = nullptr;
  MsShutdown(&t->sockets);
  return STATUS_SUCCESS;
}

Status Info(TdContext* c, uint8_t* record) {
  TrMsTcp* t = Self(c);
  record[4] = 1;
  record[5] = 2;
  Put16(record + 38, kMsFamilyInet);
  if (t->device.connected == 0) return STATUS_SUCCESS;
  MsSockAddrIn local;
  int length = kMsSockAddrSize;
  if (MsGetSockName(&t->sockets, t->device.socket, &local, &length) == 0) {
    // The local socket address from its port on: port, address, zeros.
    std::memcpy(record + 40, reinterpret_cast<const uint8_t*>(&local) + 2, 14);
  }
  return STATUS_SUCCESS;
}

Status Connect(TdContext* c) {
  TrMsTcp* t = Self(c);
  TrMsTcpDevice& d = t->device;
  d.connected = 0;
  Status status = TdResolveServerName(c, &d.name);
  if (status == ERR_NAME_NOT_RESOLVED) {
    const uint32_t dotted = MsInetAddr(d.name.name);
    if (dotted != kTcpNoAddress) {
      std::memcpy(d.name.address, &dotted, 4);
      status = STATUS_SUCCESS;
    }
  }
  if (status != STATUS_SUCCESS) return TdLatchError(c, status);

  MsSockets* s = &t->sockets;
  const int socket = MsSocket(s, kMsFamilyInet, kMsStream, 0);
  if (socket < 0) return LatchSocketError(c, s->error);
  MsSockAddrIn peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = kMsFamilyInet;
  peer.sin_port = MsHtons(t->server_port);
  std::memcpy(&peer.sin_addr, d.name.address, 4);
  const uint16_t linger_off[2] = {0, 1};
  uint16_t non_blocking = 1;
  if (MsConnect(s, socket, &peer, sizeof(peer)) < 0 ||
      MsSetSockOpt(s, socket, machine::kMsTcpSocketLevel, machine::kMsTcpOptDontLinger, linger_off,
                   sizeof(linger_off)) < 0 ||
      MsIoctl(s, socket, machine::kMsTcpNonBlocking, &non_blocking) < 0) {
    const int error = s->error;
    MsClose(s, socket);
    return LatchSocketError(c, error);
  }
  d.socket = static_cast<uint16_t>(socket);
  d.connected = 1;
  return STATUS_SUCCESS;
}

Status Disconnect(TdContext* c) {
  TrMsTcp* t = Self(c);
  if (t->device.connected != 0) {
    MsClose(&t->sockets, t->device.socket);
    MsReleaseDevice(&t->sockets);
  }
  t->device.connected = 0;
  return STATUS_SUCCESS;
}

Status Read(TdContext* c) {
  TrMsTcp* t = Self(c);
  TrMsTcpDevice& d = t->device;
  if (d.connected == 0 || d.receive_buffer == nullptr) return ENG_EVENT_IDLE;
  const int n = MsRecv(&t->sockets, d.socket, d.receive_buffer, c->out_buf_length, 0);
  if (n > 0) return TdPassReceived(c, d.receive_buffer, static_cast<uint16_t>(n));
  if (n == 0) return TdLatchError(c, kTrMsTcpClosed);  // the server closed the connection
  if (t->sockets.error == machine::kMsTcpErrWouldBlock) return ENG_EVENT_IDLE;
  return LatchSocketError(c, t->sockets.error);
}

Status Write(TdContext* c, OutBuf* b, uint16_t* count) {
  TrMsTcp* t = Self(c);
  *count = 0;
  if (b->length == 0) return STATUS_SUCCESS;
  const int n = MsSend(&t->sockets, t->device.socket, b->data, b->length, kTrMsTcpSendFlags);
  if (n >= 0) {
    *count = static_cast<uint16_t>(n);
    return STATUS_SUCCESS;
  }
  if (t->sockets.error == machine::kMsTcpErrWouldBlock) return STATUS_SUCCESS;
  // A reset (116) ends the connection like every other failure.
  return LatchSocketError(c, t->sockets.error);
}

Status Zero(TdContext*, OutBuf*) {
  return STATUS_SUCCESS;
}
Status ZeroSet(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

const TdDeviceHooks kHooks = {Open, Close, Info, Connect, Disconnect,
                              Read, Write, Zero, Zero,    ZeroSet};

const TdMessageRow kMessages[] = {
    {110, "Address in use"},
    {122, "Connection refused"},
    {117, "Out of resources (memory/connections)"},
    {121, "Operation timed out"},
    {102, "A Message is to long"},
    {104, "Protocol is not available"},
    {105, "Protocol is not supported"},
    {111, "Can not assign the requested address"},
    {112, "The network (TCP) is down"},
    {113, "Network is unreachable (routing/gateway)"},
    {114, "The host dropped the network connection"},
    {115, "Connection aborted"},
    {116, "The host reset the connection"},
    {123, "The SOCKETS.EXE TSR is not loaded, or the host is down"},
    {124, "The host is unreachable (routing/gateway)"},
    {125, "The operation would block"},
    {126, "The operation is in progress"},
    {127, "The operation is already in progress"},
    {128, "There is a library/driver version mismatch"},
    {130, "There is to many open sockets"},
    {131, "Bad address in sockets call"},
    {119, "The socket is not connected"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* t = new (ModuleImageData(segment)) TrMsTcp{};
  t->td.facts = &kTrMsTcpFacts;
  t->server_port = kTrMsTcpDefaultPort;
  MsInit(&t->sockets, nullptr);
  const Status status = TdLoad(&t->td, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TrMsTcp));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"TRMSTCP", LoadRoutine, sizeof(TrMsTcp)};

}  // namespace

const TdModuleFacts kTrMsTcpFacts = {"TCP/IP", kMessages, TdLatchPolicy::kByteCodes, &kHooks};

const machine::ModuleDescriptor* TrMsTcpModule() {
  return &kDescriptor;
}
