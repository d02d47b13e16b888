/*
 * Ties the shared TCP transport to the socket layer behind kMsSocketOps and makes the pair
 * loadable as a module. The descriptor names LoadRoutine, which builds the module's data in its
 * own segment and hands it, together with kStack, to TcpTransportLoad. The transport gets its
 * socket calls, error numbers, message texts and the Release and Info callbacks through kStack,
 * which is constant; what changes during a connection lives in the TrMsTcp object.
 */
#include "net/trmstcp.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "machine/mstcp.h"

namespace {

void Release(TcpSocketLayer* s) {
  // The cast is unchecked: it holds because LoadRoutine passes the sockets member of a TrMsTcp as
  // the layer.
  MsReleaseDevice(static_cast<MsSockets*>(s));
}

// From byte 40, once connected, the socket's local address from its port on: port, address,
// zeros.
void Info(TcpSocketLayer* s, const TcpTransportDevice& device, uint8_t* record) {
  if (device.connected == 0) return;
  TcpSockAddrIn local;
  int length = kTcpSockAddrSize;
  if (kMsSocketOps.get_sock_name(s, device.socket, &local, &length) == 0) {
    // Skipping the two-byte family leaves 14 bytes, which fill record bytes 40 to 53. If the name
    // call fails, the record stays as it was.
    std::memcpy(record + 40, reinterpret_cast<const uint8_t*>(&local) + 2, 14);
  }
}

// The rows are not in number order, so a lookup cannot stop early on a larger code. The row with
// the null text ends the table and must stay last.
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

// Linger off; the stack is first asked for at connect, and the disconnect gives back the
// TCPDRV$ handle the layer opened.
const TcpTransportStack kStack = {&kTrMsTcpFacts,
                                  &kMsSocketOps,
                                  kTrMsTcpSection,
                                  kTrMsTcpClosed,
                                  machine::kMsTcpErrNetworkDown,
                                  kTrMsTcpSendFlags,
                                  machine::kMsTcpOptDontLinger,
                                  {0, 1},
                                  nullptr,
                                  Release,
                                  Info,
                                  nullptr};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // The object is built in place in the segment's memory, and the empty braces start it from its
  // initial values on each load.
  auto* t = new (ModuleImageData(segment)) TrMsTcp{};
  return TcpTransportLoad(&t->tcp, &kStack, &t->sockets, link, sizeof(TrMsTcp));
}

// The size must cover the whole TrMsTcp, since LoadRoutine constructs one in the image.
const machine::ModuleDescriptor kDescriptor = {"TRMSTCP", LoadRoutine, sizeof(TrMsTcp)};

}  // namespace

const TdModuleFacts kTrMsTcpFacts = {"TCP/IP",
                                     kMessages,
                                     TdLatchPolicy::kByteCodes,
                                     &kTcpTransportHooks,
                                     121 /* timed out */,
                                     TdTtyPhase::kBounded};

const machine::ModuleDescriptor* TrMsTcpModule() {
  return &kDescriptor;
}
