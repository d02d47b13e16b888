/*
 * Plugs VSL's sockets into the shared TCP transport code as the module TRVSL. LoadRoutine builds
 * the record in the module image and hands TcpTransportLoad the kStack table, through which that
 * code reaches Locate, Connect and Info. Locate turns a server name into an address, Connect opens
 * a stream socket to it, and Info reports the socket's local end. The functions work on one
 * VslSockets record and leave a failure's number in its error field, where the next failure
 * replaces it.
 */
#include "net/trvsl.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"

namespace {

constexpr uint16_t kOptionKeepAlive = 0x08;

// The cast is unchecked, so the layer passed in must be the base of a VslSockets.
VslSockets* Vsl(TcpSocketLayer* s) {
  return static_cast<VslSockets*>(s);
}

// The server's address: VSL found, the name as a dotted address or looked up by VSL.
int Locate(TcpSocketLayer* s, const char* name, uint32_t* address) {
  VslSockets* v = Vsl(s);
  // Attaching comes before the name is parsed, so a missing VSL is reported as such even for a
  // dotted address that needs no lookup.
  if (!VslAttach(v)) return TcpFail(v, kVslNotLoaded);
  *address = VslInetAddr(name);
  if (*address != kTcpNoAddress) return 0;
  const TcpHostEnt* host = VslHostLookup(v, name);
  // Replaces whatever number the lookup left, so the user sees one message for every lookup
  // failure.
  if (host == nullptr) return TcpFail(v, kVslHostNotFound);
  // Entry 0 can be read unchecked because VslHostLookup returns null when the address list is
  // empty.
  std::memcpy(address, host->h_addr_list[0], 4);
  return 0;
}

// VSL's connect sequence; the socket, or kTcpSocketError with VSL's number and nothing open.
int Connect(TcpSocketLayer* s, const TcpSockAddrIn* peer) {
  VslSockets* v = Vsl(s);
  const int socket = VslSocket(v, kTcpFamilyInet, kTcpStream, 0);
  if (socket < 0) return kTcpSocketError;
  // The mode changes only after the connect request has succeeded; a failure of either step gives
  // the socket up.
  if (VslConnect(v, socket, peer, sizeof(*peer)) < 0 ||
      kVslSocketOps.set_non_blocking(v, socket) < 0) {
    // Saved first because VslClose can fail and put its own number in v->error.
    const int error = v->error;
    VslClose(v, socket);
    return TcpFail(v, error);
  }
  const uint16_t on = 1;
  // The result is ignored, so a refused option still leaves the connection usable.
  VslSetOption(v, socket, kTcpSocketLevel, kOptionKeepAlive, &on, sizeof(on));
  return socket;
}

// From byte 40 the 14 bytes of the socket's local name after its family (all 0 while there is
// no connection).
void Info(TcpSocketLayer* s, const TcpTransportDevice& device, uint8_t* record) {
  TcpSockAddrIn local;
  std::memset(&local, 0, sizeof(local));
  int length = sizeof(local);
  // Zeroed beforehand because VSL may answer with fewer than 16 bytes, and the rest is copied into
  // the record too.
  if (VslLocalName(Vsl(s), device.socket, &local, &length) < 0) {
    std::memset(&local, 0, sizeof(local));
  }
  std::memcpy(record + 40, reinterpret_cast<const uint8_t*>(&local) + 2, sizeof(local) - 2);
}

// Rows pair an error number with its text, and the row with a null text ends the table.
const TdMessageRow kMessages[] = {
    {kVslNotLoaded, "Virtual Socket Library (VSL.COM) not loaded"},
    {kVslHostNotFound, "Could not find host"},
    {35, "Operation would block"},
    {36, "Operation now in progress"},
    {37, "Operation already in progress"},
    {38, "Socket operation on non-socket"},
    {39, "Destination address required"},
    {40, "Message too long"},
    {41, "Protocol wrong type for socket"},
    {42, "Protocol not available"},
    {43, "Protocol not supported"},
    {44, "Socket type not supported"},
    {45, "Operation not supported on socket"},
    {46, "Protocol family not supported"},
    {47, "Address not supported by protocol family"},
    {48, "Address already in use"},
    {49, "Can't assign requested address"},
    {50, "Network is down"},
    {51, "Network is unreachable"},
    {52, "Network dropped connection on reset"},
    {53, "Software caused connection abort"},
    {54, "Connection reset by peer"},
    {55, "No buffer space available"},
    {56, "Socket is already connected"},
    {57, "Socket is not connected"},
    {58, "Can't send after socket shutdown"},
    {60, "Connection timed out"},
    {61, "Connection refused"},
    {62, "Too many levels of symbolic links"},
    {63, "File name too long"},
    {64, "Host is down"},
    {65, "No route to host"},
    {66, "Directory not empty"},
    {72, "Device is not a stream"},
    {73, "Timer expired"},
    {74, "Out of streams resources"},
    {75, "No message of desired type"},
    {76, "Trying to read unreadable message"},
    {77, "Identifier removed"},
    {78, "Deadlock condition"},
    {79, "No record locks available"},
    {80, "Library/driver version mismatch"},
    {81, "Invalid argument"},
    {82, "Too many open sockets"},
    {83, "Bad address in sockets call"},
    {84, "The socket has reset"},
    {85, "Unique parameter required"},
    {86, "Gateway address required"},
    {87, "The packet could not be sent"},
    {88, "No driver or card failed init"},
    {89, "Queued write operation"},
    {90, "Queued read operation"},
    {91, "TCPIP not loaded"},
    {92, "TCPIP busy"},
    {kVslErrUnknown, "Unknown native TCP/IP error"},
    {0, nullptr},
};

// No linger option: VSL's connect sequence sets its own options. A failure without a number is
// latched as VSL's "unknown" error.
const TcpTransportStack kStack = {&kTrVslFacts,
                                  &kVslSocketOps,
                                  kTrVslSection,
                                  kVslErrConnectionReset,
                                  kVslErrUnknown,
                                  0,
                                  0,
                                  {0, 0},
                                  nullptr,
                                  nullptr,
                                  Info,
                                  Connect,
                                  Locate};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // Placement new builds the record in the image itself, so nothing here is allocated or to be
  // freed; kDescriptor gives the same sizeof(TrVsl) as the size.
  auto* t = new (ModuleImageData(segment)) TrVsl{};
  return TcpTransportLoad(&t->tcp, &kStack, &t->sockets, link, sizeof(TrVsl));
}

const machine::ModuleDescriptor kDescriptor = {"TRVSL", LoadRoutine, sizeof(TrVsl)};

}  // namespace

// Defined outside the unnamed namespace, although kStack above already takes its address.
const TdModuleFacts kTrVslFacts = {"TCP/IP",
                                   kMessages,
                                   TdLatchPolicy::kEveryCode,
                                   &kTcpTransportHooks,
                                   kTrVslTimeout,
                                   TdTtyPhase::kBounded,
                                   TdUnboundReceive::kDropped,
                                   "Transport Driver error"};

const machine::ModuleDescriptor* TrVslModule() {
  return &kDescriptor;
}
