#include "net/trlanwp.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "machine/lanwp.h"

namespace {

constexpr uint16_t kLingerSeconds = 15;

TrLanWp* Self(TdContext* c) {
  return reinterpret_cast<TrLanWp*>(c);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The stack's error number as the transport reports it.
Status LatchSocketError(TdContext* c, int error) {
  return TdLatchError(c, static_cast<Status>(error != 0 ? error : machine::kLanWpErrNetworkDown));
}

Status Open(TdContext* c, PdOpenParams* p) {
  TrLanWp* t = Self(c);
  TdModule* m = &t->td;
  c->transport_type = kTrLanWpTransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = 0;
  c->device = &t->device;
  std::memset(&t->device, 0, sizeof(t->device));
  t->sockets.clib = m->clib;
  if (!LwStackPresent(&t->sockets)) return ERR_TRANSPORT_NOT_AVAILABLE;
  const uint16_t length = c->out_buf_length != 0 ? c->out_buf_length : 1;
  t->device.receive_buffer = static_cast<uint8_t*>(m->clib->ClibMalloc(length));
  if (t->device.receive_buffer == nullptr) return ERR_NO_MEMORY;

  TdReadServerAddress(m, kTrLanWpSection, kTrLanWpDefaultPort, &t->device.name, &t->server_port);
  return STATUS_SUCCESS;
}

Status Close(TdContext* c, void*) {
  TrLanWp* t = Self(c);
  if (t->device.receive_buffer != nullptr) t->td.clib->ClibFree(t->device.receive_buffer);
  t->device.receive_buffer = nullptr;
  LwShutdown(&t->sockets);
  return STATUS_SUCCESS;
}

Status Info(TdContext* c, uint8_t* record) {
  TrLanWp* t = Self(c);
  record[4] = 1;
  record[5] = 2;
  Put16(record + 38, kLwFamilyInet);
  Put16(record + 40, 0);
  uint32_t address = 0;
  if (LwLocalAddress(&t->sockets, &address) != 0) address = 0xFFFFFFFF;
  std::memcpy(record + 42, &address, 4);  // as it lies in memory: network order
  return STATUS_SUCCESS;
}

Status Connect(TdContext* c) {
  TrLanWp* t = Self(c);
  TrLanWpDevice& d = t->device;
  d.connected = 0;
  Status status = TdResolveServerName(c, &d.name);
  if (status == ERR_NAME_NOT_RESOLVED) {
    // No resolver knows the name: a dotted address stands for itself.
    const uint32_t dotted = LwInetAddr(d.name.name);
    if (dotted != kTcpNoAddress) {
      std::memcpy(d.name.address, &dotted, 4);
      status = STATUS_SUCCESS;
    }
  }
  if (status != STATUS_SUCCESS) return TdLatchError(c, status);

  LwSockets* s = &t->sockets;
  const int socket = LwSocket(s, kLwFamilyInet, kLwStream, 0);
  if (socket < 0) return LatchSocketError(c, s->error);
  LwSockAddrIn peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = kLwFamilyInet;
  peer.sin_port = LwHtons(t->server_port);
  std::memcpy(&peer.sin_addr, d.name.address, 4);
  const uint16_t linger[2] = {1, kLingerSeconds};
  uint32_t non_blocking = 1;
  if (LwConnect(s, socket, &peer, sizeof(peer)) != 0 ||
      LwSetSockOpt(s, socket, kLwSocketLevel, machine::kLanWpOptLinger, linger, sizeof(linger)) !=
          0 ||
      LwIoctl(s, socket, machine::kLanWpNonBlocking, &non_blocking) != 0) {
    const int error = s->error;
    LwClose(s, socket);
    return LatchSocketError(c, error);
  }
  d.socket = static_cast<uint16_t>(socket);
  d.connected = 1;
  return STATUS_SUCCESS;
}

Status Disconnect(TdContext* c) {
  TrLanWp* t = Self(c);
  if (t->device.connected != 0) LwClose(&t->sockets, t->device.socket);
  t->device.connected = 0;
  return STATUS_SUCCESS;
}

Status Read(TdContext* c) {
  TrLanWp* t = Self(c);
  TrLanWpDevice& d = t->device;
  if (d.connected == 0 || d.receive_buffer == nullptr) return ENG_EVENT_IDLE;
  const int n = LwRecv(&t->sockets, d.socket, d.receive_buffer, c->out_buf_length, 0);
  if (n > 0) return TdPassReceived(c, d.receive_buffer, static_cast<uint16_t>(n));
  if (n == 0) return TdLatchError(c, kTrLanWpClosed);  // the server closed the connection
  if (t->sockets.error == machine::kLanWpErrWouldBlock) return ENG_EVENT_IDLE;
  return LatchSocketError(c, t->sockets.error);
}

Status Write(TdContext* c, OutBuf* b, uint16_t* count) {
  TrLanWp* t = Self(c);
  *count = 0;
  if (b->length == 0) return STATUS_SUCCESS;
  const int n = LwSend(&t->sockets, t->device.socket, b->data, b->length, 0);
  if (n >= 0) {
    *count = static_cast<uint16_t>(n);
    return STATUS_SUCCESS;
  }
  if (t->sockets.error == machine::kLanWpErrWouldBlock) return STATUS_SUCCESS;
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
    {70, "Host name not found"},
    {48, "Address in use"},
    {61, "Connection refused"},
    {69, "Out of resources (memory/connections)"},
    {66, "Requested protocol (TCP) is not installed"},
    {60, "Operation timed out"},
    {40, "A Message is too long"},
    {42, "Protocol is not available"},
    {43, "Protocol is not supported"},
    {49, "Can not assign the requested address"},
    {50, "The network (TCP) is down"},
    {51, "Network is unreachable (routing/gateway)"},
    {52, "The host dropped the network connection"},
    {53, "Connection aborted"},
    {54, "The host reset the connection"},
    {63, "The name is to long"},
    {64, "The host is down"},
    {65, "The host is unreachable (routing/gateway)"},
    {9, "Connection closed"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* t = new (ModuleImageData(segment)) TrLanWp{};
  t->td.facts = &kTrLanWpFacts;
  t->server_port = kTrLanWpDefaultPort;
  LwInit(&t->sockets, nullptr);
  const Status status = TdLoad(&t->td, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TrLanWp));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"TRLANWP", LoadRoutine, sizeof(TrLanWp)};

}  // namespace

const TdModuleFacts kTrLanWpFacts = {"TCP/IP", kMessages, TdLatchPolicy::kByteCodes, &kHooks};

const machine::ModuleDescriptor* TrLanWpModule() {
  return &kDescriptor;
}
