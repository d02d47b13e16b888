// ENUFTP: the name enumerator over the PC/TCP kernel's UDP.
#include <new>

#include "engine/modfile.h"
#include "net/enumerators.h"
#include "net/pctcpsock.h"
#include "net/tcpudp.h"

namespace {

struct ModuleData {
  TcpEnumerator enumerator;
  PcSockets sockets;
};

// Placement new builds the state inside the module image at `segment`, so it must not be deleted.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpEnumeratorLoad(&data->enumerator, &kPcSocketOps, &data->sockets, link,
                           sizeof(ModuleData));
}

// The size must stay that of ModuleData, the object LoadRoutine constructs in the image.
const machine::ModuleDescriptor kDescriptor = {"ENUFTP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* EnuFtpModule() {
  return &kDescriptor;
}
