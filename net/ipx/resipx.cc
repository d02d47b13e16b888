// RESIPX: the name resolver over IPX datagrams; its message table holds the browser's texts.
#include <new>

#include "engine/modfile.h"
#include "net/ipxcarrier.h"
#include "net/ipxmodules.h"

namespace {

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) IpxResolver{};
  return IpxResolverLoad(data, kNrBrowserMessages, link, sizeof(IpxResolver));
}

const machine::ModuleDescriptor kDescriptor = {"RESIPX", LoadRoutine, sizeof(IpxResolver)};

}  // namespace

const machine::ModuleDescriptor* ResIpxModule() {
  return &kDescriptor;
}
