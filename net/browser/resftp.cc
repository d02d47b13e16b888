// RESFTP: the name resolver over the PC/TCP kernel's UDP. The codes it is asked the text of are
// browser statuses, so its table holds the browser's texts for them.
#include <new>

#include "engine/modfile.h"
#include "net/browserproto.h"
#include "net/pctcpsock.h"
#include "net/resolvers.h"
#include "net/tcpudp.h"

namespace {

const NrMessageRow kMessages[] = {
    {1, BrowserStatusText(1)},
    {2, BrowserStatusText(2)},
    {3, BrowserStatusText(3)},
    {4, BrowserStatusText(4)},
    {5, BrowserStatusText(5)},
    {6, BrowserStatusText(6)},
    {14, BrowserStatusText(14)},
    {16, BrowserStatusText(16)},
    {17, BrowserStatusText(17)},
    {18, BrowserStatusText(18)},
    {19, BrowserStatusText(19)},
    {22, BrowserStatusText(22)},
    {23, BrowserStatusText(23)},
    {24, BrowserStatusText(24)},
    {27, BrowserStatusText(27)},
    {kNrFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

struct ModuleData {
  TcpResolver resolver;
  PcSockets sockets;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpResolverLoad(&data->resolver, kMessages, &kPcSocketOps, &data->sockets, link,
                         sizeof(ModuleData));
}

const machine::ModuleDescriptor kDescriptor = {"RESFTP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResFtpModule() {
  return &kDescriptor;
}
