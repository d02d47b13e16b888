/*
 * Fits the shared TCP transport to the LAN WorkPlace socket layer and describes the result as a
 * loadable module. LoadRoutine builds the module's data in its segment and passes the shared
 * loader a table that names the socket calls, the section, the linger setting and the two hooks,
 * Present and Info. The shared code then calls back through that table.
 */
#include "net/trlanwp.h"

#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "machine/lanwp.h"

namespace {

// The cast holds because LoadRoutine registers the TrLanWp's own `sockets` as the layer.
bool Present(TcpSocketLayer* s) {
  return LwStackPresent(static_cast<LwSockets*>(s));
}

// At byte 40 a 0, at byte 42 the machine's own address (0xFFFFFFFF when the stack cannot say).
void Info(TcpSocketLayer* s, const TcpTransportDevice&, uint8_t* record) {
  record[40] = 0;
  record[41] = 0;
  uint32_t address = 0;
  // The failure value is all ones, so it reads the same in either byte order and needs no swap
  // before the copy.
  if (LwLocalAddress(static_cast<LwSockets*>(s), &address) != 0) address = 0xFFFFFFFF;
  std::memcpy(record + 42, &address, 4);  // as it lies in memory: network order
}

// Pairs the stack's error numbers with the texts shown to the user. The row with the null text
// comes last, so new rows go above it.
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

// Linger on, with 15 seconds.
const TcpTransportStack kStack = {&kTrLanWpFacts,
                                  &kLwSocketOps,
                                  kTrLanWpSection,
                                  kTrLanWpClosed,
                                  machine::kLanWpErrNetworkDown,
                                  0,
                                  machine::kLanWpOptLinger,
                                  {1, 15},
                                  Present,
                                  nullptr,
                                  Info,
                                  nullptr};

// Constructs the data in place in the segment the loader provides, with the braces clearing fields
// that have no initialiser of their own. Nothing is allocated here, so the segment has to hold
// sizeof(TrLanWp) bytes, the size kDescriptor asks for.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* t = new (ModuleImageData(segment)) TrLanWp{};
  return TcpTransportLoad(&t->tcp, &kStack, &t->sockets, link, sizeof(TrLanWp));
}

const machine::ModuleDescriptor kDescriptor = {"TRLANWP", LoadRoutine, sizeof(TrLanWp)};

}  // namespace

// kStack takes the address of this object further up, which works through the declaration in the
// header. The 60 is the same number as the "Operation timed out" row of kMessages.
const TdModuleFacts kTrLanWpFacts = {
    "TCP/IP",           kMessages,           TdLatchPolicy::kByteCodes, &kTcpTransportHooks,
    60 /* timed out */, TdTtyPhase::kBounded};

const machine::ModuleDescriptor* TrLanWpModule() {
  return &kDescriptor;
}
