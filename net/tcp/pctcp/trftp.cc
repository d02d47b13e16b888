/*
 * Plugs the PC/TCP kernel into the shared TCP/IP transport by giving it a socket table, a connect
 * sequence, an address report and error texts. LoadRoutine builds the module's data in its image
 * and hands it with kStack to TcpTransportLoad. From then on the shared device hooks drive the
 * connection and come back here through kStack's function pointers.
 */
#include "net/trftp.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"

namespace {

// The cast is unchecked; it holds because LoadRoutine registers the module's own sockets member as
// the layer.
PcSockets* Pc(TcpSocketLayer* s) {
  return static_cast<PcSockets*>(s);
}

// Asked at every open, so a kernel loaded after a failed open is found by the next one.
bool Present(TcpSocketLayer* s) {
  return PcFindKernel(Pc(s)) != 0;
}

// The kernel's connect sequence; the descriptor, or kTcpSocketError with the kernel's number.
int Connect(TcpSocketLayer* s, const TcpSockAddrIn* peer) {
  PcSockets* p = Pc(s);
  // No descriptor exists yet, so a refusal here leaves nothing to close.
  if (PcBeforeOpen(p, peer->sin_addr) < 0) return kTcpSocketError;
  const int descriptor = PcNewDescriptor(p);
  if (descriptor < 0) return kTcpSocketError;
  const uint16_t d = static_cast<uint16_t>(descriptor);
  // Must precede PcOpen, so that the descriptor's 30000 ms timeout is already set when the open
  // runs.
  PcSetOption(p, d, kPcClassTcp, 2, 30000, 4);
  PcAddressRecord record = {peer->sin_addr, TcpNtohs(peer->sin_port), 0, kPcTypeStream};
  if (PcOpen(p, d, kPcTypeStream, &record) < 0) {
    // Saved first because PcClose is another kernel call and may replace the number that explains
    // the failed open.
    const int error = p->error;
    PcClose(p, d);
    return TcpFail(p, error);
  }
  // Comes after the blocking open because the transport expects a connected descriptor in
  // non-blocking mode.
  PcSetOption(p, d, kPcClassTcp, 1, 1, 0);
  return descriptor;
}

// At byte 42 the descriptor's local address (0 when the kernel cannot say, or before the
// connection has one); bytes 40 and 41 stay 0.
void Info(TcpSocketLayer* s, const TcpTransportDevice& device, uint8_t* record) {
  const uint32_t address = device.connected != 0 ? PcLocalAddress(Pc(s), device.socket) : 0;
  std::memcpy(record + 42, &address, 4);
}

// A number without its own row, such as 40, gets the fallback row's text; the null row ends the
// table and must stay last.
const TdMessageRow kMessages[] = {
    {1, "Address in use"},
    {2, "DOS error"},
    {3, "Out of resources (memory/connections)"},
    {4, "Not a network descriptor"},
    {5, "Illegal operation"},
    {6, "Bad packet buffer"},
    {7, "No address for descriptor"},
    {8, "Can't open DOS file"},
    {9, "Network unreachable"},
    {10, "Host unreachable"},
    {11, "Protocol not active in host"},
    {12, "No process listening on socket"},
    {13, "Timeout"},
    {14, "Host unknown"},
    {15, "No servers configured"},
    {16, "Bad response from server"},
    {17, "Bad format"},
    {18, "Bad argument to system call"},
    {19, "End of receive"},
    {20, "Connection reset"},
    {21, "Operation would block"},
    {22, "No address bound to descriptor"},
    {23, "Can't allocate descriptor"},
    {24, "Bad system call"},
    {25, "Can't broadcast"},
    {26, "Connection not established"},
    {27, "Kernel re-entered"},
    {28, "got ICMP error"},
    {29, "Kernel unloading"},
    {30, "Configuration tag locked"},
    {31, "Bad interface number"},
    {32, "Configuration incomplete"},
    {33, "Expanded memory error"},
    {34, "Can't unload kernel under a multitasker"},
    {35, "Can't release INT2F - not last on chain"},
    {36, "No free QIOs"},
    {37, "Datagram would be truncated"},
    {38, "Data appended, packet being held"},
    {39, "FTP TCP Kernel Not Loaded"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

// No linger option: the kernel's connect sequence sets its own options.
const TcpTransportStack kStack = {
    &kTrFtpFacts, &kPcSocketOps, kTrFtpSection, kTrFtpClosed, kTrFtpNoNumber, kPcFlagsWrite, 0,
    {0, 0},       Present,       nullptr,       Info,         Connect};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* t = new (ModuleImageData(segment)) TrFtp{};
  return TcpTransportLoad(&t->tcp, &kStack, &t->sockets, link, sizeof(TrFtp));
}

const machine::ModuleDescriptor kDescriptor = {"TRFTP", LoadRoutine, sizeof(TrFtp)};

}  // namespace

const TdModuleFacts kTrFtpFacts = {
    "TCP/IP",      kMessages,           TdLatchPolicy::kByteCodes, &kTcpTransportHooks,
    kTrFtpTimeout, TdTtyPhase::kBounded};

const machine::ModuleDescriptor* TrFtpModule() {
  return &kDescriptor;
}
