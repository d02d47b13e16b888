// RESMSTCP: the name resolver over the Microsoft TCP/IP stack's UDP. Its message table holds only
// the fallback text, so every failure shows "Cannot find host name".
#include <new>

#include "engine/modfile.h"
#include "net/mstcpudp.h"
#include "net/nrframe.h"
#include "net/resolvers.h"

namespace {

const NrMessageRow kMessages[] = {
    {kNrFallbackCode, "Cannot find host name"},
    {0, nullptr},
};

struct ModuleData {
  NrInstance nr;
  UdpCarrier udp;
  MsTcpUdp stack;
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  auto* data = new (ModuleImageData(segment)) ModuleData{};
  data->nr.messages = kMessages;
  data->stack.clib = &data->nr.clib;
  UdpCarrierInit(&data->udp, &data->nr.carrier, &kMsTcpUdpOps, &data->stack, data->nr.tcp_address,
                 data->nr.tcp_list);
  data->nr.core.carrier = &data->nr.carrier;
  const Status status = NrLoad(&data->nr, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(ModuleData));
  return STATUS_SUCCESS;
}

const machine::ModuleDescriptor kDescriptor = {"RESMSTCP", LoadRoutine, sizeof(ModuleData)};

}  // namespace

const machine::ModuleDescriptor* ResMsTcpModule() {
  return &kDescriptor;
}
