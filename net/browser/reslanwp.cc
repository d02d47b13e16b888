// RESLANWP: the name resolver over the LAN WorkPlace stack's UDP. A name the browser does not know
// is looked up in the stack's HOSTS files. Its message table has no row for the browser status
// codes, so every failure shows the fallback text.
#include <new>

#include "engine/modfile.h"
#include "net/lanwpudp.h"
#include "net/nrframe.h"
#include "net/resolvers.h"

namespace {

const NrMessageRow kMessages[] = {
    {kNrFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

struct ModuleData {
  NrInstance nr;
  UdpCarrier udp;
  LanWpUdp stack;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  data->nr.messages = kMessages;
  data->stack.clib = &data->nr.clib;
  UdpCarrierInit(&data->udp, &data->nr.carrier, &kLanWpUdpOps, &data->stack, data->nr.tcp_address,
                 data->nr.tcp_list);
  data->nr.core.carrier = &data->nr.carrier;
  const Status status = NrLoad(&data->nr, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(ModuleData));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"RESLANWP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResLanWpModule() {
  return &kDescriptor;
}
