// ENUMSTCP: the name enumerator over the Microsoft TCP/IP stack's UDP.
#include <new>

#include "engine/modfile.h"
#include "net/enumerators.h"
#include "net/mstcpsock.h"
#include "net/tcpudp.h"

namespace {

struct ModuleData {
  TcpEnumerator enumerator;
  MsSockets sockets;
};

// Constructs enumerator and sockets together in the image at `segment`, before TcpEnumeratorLoad
// receives pointers to both.
uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  return TcpEnumeratorLoad(&data->enumerator, &kMsSocketOps, &data->sockets, link,
                           sizeof(ModuleData));
}

const machine::ModuleDescriptor kDescriptor = {"ENUMSTCP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

// The descriptor is static, so the pointer stays valid and the caller must not free it.
const machine::ModuleDescriptor* EnuMsTcpModule() {
  return &kDescriptor;
}
