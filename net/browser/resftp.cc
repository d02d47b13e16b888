// RESFTP: the name resolver over the PC/TCP kernel's UDP. The codes it is asked the text of are
// browser statuses, so its table holds the browser's texts for them.
#include <new>

#include "engine/modfile.h"
#include "net/pctcpsock.h"
#include "net/resolvers.h"
#include "net/tcpudp.h"

namespace {

struct ModuleData {
  TcpResolver resolver;
  PcSockets sockets;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpResolverLoad(&data->resolver, kNrBrowserMessages, &kPcSocketOps, &data->sockets, link,
                         sizeof(ModuleData));
}

const machine::ModuleDescriptor kDescriptor = {"RESFTP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResFtpModule() {
  return &kDescriptor;
}
