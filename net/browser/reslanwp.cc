// RESLANWP: the name resolver over the LAN WorkPlace stack's UDP. A name the browser does not know
// is looked up in the stack's HOSTS files. Its message table has no row for the browser status
// codes, so every failure shows the fallback text.
#include <new>

#include "engine/modfile.h"
#include "net/lanwpsock.h"
#include "net/resolvers.h"
#include "net/tcpudp.h"

namespace {

const NrMessageRow kMessages[] = {
    {kNrFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

struct ModuleData {
  TcpResolver resolver;
  LwSockets sockets;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpResolverLoad(&data->resolver, kMessages, &kLwSocketOps, &data->sockets, link,
                         sizeof(ModuleData));
}

const machine::ModuleDescriptor kDescriptor = {"RESLANWP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResLanWpModule() {
  return &kDescriptor;
}
