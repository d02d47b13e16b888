// RESMSTCP: the name resolver over the Microsoft TCP/IP stack's UDP. Its message table holds only
// the fallback text, so every failure shows "Cannot find host name".
#include <new>

#include "engine/modfile.h"
#include "net/mstcpsock.h"
#include "net/resolvers.h"
#include "net/tcpudp.h"

namespace {

const NrMessageRow kMessages[] = {
    {kNrFallbackCode, "Cannot find host name"},
    {0, nullptr},
};

struct ModuleData {
  TcpResolver resolver;
  MsSockets sockets;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpResolverLoad(&data->resolver, kMessages, &kMsSocketOps, &data->sockets, link,
                         sizeof(ModuleData));
}

const machine::ModuleDescriptor kDescriptor = {"RESMSTCP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResMsTcpModule() {
  return &kDescriptor;
}
