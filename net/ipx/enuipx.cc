// ENUIPX: the name enumerator over IPX datagrams.
#include <new>

#include "engine/modfile.h"
#include "net/ipxcarrier.h"
#include "net/ipxmodules.h"

namespace {

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // Constructs the record in the module's own data area, zeroed before the load sees it.
  auto* data = new (ModuleImageData(segment)) IpxEnumerator{};
  return IpxEnumeratorLoad(data, link, sizeof(IpxEnumerator));
}

// The size declared here must cover the record LoadRoutine constructs.
const machine::ModuleDescriptor kDescriptor = {"ENUIPX", LoadRoutine, sizeof(IpxEnumerator)};

}  // namespace

const machine::ModuleDescriptor* EnuIpxModule() {
  return &kDescriptor;
}
