// RESNBIOS and ENUNBIOS: each is its framework's instance and the NetBIOS carrier, in the
// module's data. The carrier reads the NetBIOS browser address and list the framework keeps,
// BrowserTimeout from the browser core, and hands the LANA word to and back from the framework.
#include "net/nbbrowser.h"

#include <new>

#include "engine/modfile.h"
#include "net/enumerator.h"
#include "net/nbcarrier.h"
#include "net/nrframe.h"

namespace {

struct ResolverData {
  NrInstance nr;
  NbCarrier carrier;
};

struct EnumeratorData {
  NeInstance ne;
  NbCarrier carrier;
};

uint16_t Loaded(Status status, void* link, uint32_t data_size) {
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(data_size);
  return STATUS_SUCCESS;
}

uint16_t LoadResolver(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ResolverData{};
  NrInstance& nr = data->nr;
  nr.messages = kNrBrowserMessages;
  NbCarrierInit(&data->carrier, &nr.carrier, nr.settings.netbios_address, nr.settings.netbios_list,
                &nr.lana, &nr.core.timeout);
  nr.core.carrier = &nr.carrier;
  return Loaded(NrLoad(&nr, link), link, sizeof(ResolverData));
}

uint16_t LoadEnumerator(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) EnumeratorData{};
  NeInstance& ne = data->ne;
  NbCarrierInit(&data->carrier, &ne.carrier, ne.settings.netbios_address, ne.settings.netbios_list,
                &ne.lana, &ne.core.timeout);
  ne.core.carrier = &ne.carrier;
  return Loaded(NeLoad(&ne, link), link, sizeof(EnumeratorData));
}

const machine::ModuleDescriptor kResolver = {"RESNBIOS", LoadResolver, sizeof(ResolverData)};
const machine::ModuleDescriptor kEnumerator = {"ENUNBIOS", LoadEnumerator, sizeof(EnumeratorData)};

}  // namespace

const machine::ModuleDescriptor* ResNbiosModule() {
  return &kResolver;
}

const machine::ModuleDescriptor* EnuNbiosModule() {
  return &kEnumerator;
}
