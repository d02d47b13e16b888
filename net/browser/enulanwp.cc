// ENULANWP: the name enumerator over the LAN WorkPlace stack's UDP.
#include <new>

#include "engine/modfile.h"
#include "net/enumerators.h"
#include "net/lanwpsock.h"
#include "net/tcpudp.h"

namespace {

struct ModuleData {
  TcpEnumerator enumerator;
  LwSockets sockets;
};

// The state is constructed in place in the image at `segment`; nothing is taken from the heap
// here.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpEnumeratorLoad(&data->enumerator, &kLwSocketOps, &data->sockets, link,
                           sizeof(ModuleData));
}

// LoadRoutine builds a whole ModuleData in the image, so this size must follow that type.
const machine::ModuleDescriptor kDescriptor = {"ENULANWP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* EnuLanWpModule() {
  return &kDescriptor;
}
