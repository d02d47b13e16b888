// The virtual-driver framework: the eight procedures, the call of a WinStation-driver procedure
// and the channel binding.
#include "display/vdframe.h"

namespace {

// Connects a virtual driver to the engine through a table of eight procedures. Loading publishes
// that table and an instance pointer; opening copies the engine's parameters into the module.
// Apart from load and unload, the procedures turn the instance pointer back into the module and
// pass the request to an optional hook, with a fixed result when the hook is absent. Channel
// binding and registration go the other way, into the WinStation driver's own table, and need the
// link that opening stores.
VdModule* Module(void* instance) {
  return static_cast<VdModule*>(instance);
}

// Undoes VdLoad by clearing the link alone; the module and its instance stay as they are.
Status VdUnload(void* /*module*/, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = 0;
  link->procedures = nullptr;
  link->instance = nullptr;
  return STATUS_SUCCESS;
}

Status VdOpen(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  auto* params = static_cast<VdOpenParams*>(argument);
  if (params == nullptr) return ERR_NULL_POINTER;
  vd->module = params->module;
  vd->clib = params->clib;
  vd->mouse = params->mouse;
  vd->timer = params->timer;
  vd->unused = params->unused;
  vd->xms = params->xms;
  vd->log = params->log;
  vd->memini = params->memini;
  vd->kbd = params->kbd;
  vd->eng_poll = params->eng_poll;
  vd->eng_dispatch_event = params->eng_dispatch_event;
  // Clears what an earlier open left, such as last_error. The link has to be set after this reset
  // and before the hook runs, because a hook that binds channels calls through it.
  vd->instance = VdInstance{};
  vd->instance.wd_link = params->wd_link;
  const Status status = vd->hooks->VdDriverOpen ? vd->hooks->VdDriverOpen(vd, params) : 0;
  // Also when the hook failed: the engine reads the mask it left.
  vd->instance.channel_mask = params->channel_mask;
  return status;
}

Status VdClose(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  return vd->hooks->VdDriverClose ? vd->hooks->VdDriverClose(vd, argument) : STATUS_SUCCESS;
}

Status VdModuleInfo(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  return vd->hooks->VdDriverInfo ? vd->hooks->VdDriverInfo(vd, request) : STATUS_SUCCESS;
}

Status VdPoll(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  // A driver without a poll hook reports idle, not success as the other procedures do.
  return vd->hooks->VdDriverPoll ? vd->hooks->VdDriverPoll(vd, argument) : ENG_EVENT_IDLE;
}

Status VdQueryInformation(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  // The last error is kept by the framework and answered here, so the driver's hook does not see
  // this class.
  if (request->info_class != VDINFO_LAST_ERROR) {
    return vd->hooks->VdDriverQueryInformation ? vd->hooks->VdDriverQueryInformation(vd, request)
                                               : STATUS_SUCCESS;
  }
  if (request->size < kVdLastErrorAnswerSize) return ERR_BUFFER_TOO_SMALL;
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  const Status status = VdLastErrorAnswer(&vd->instance, request->buffer);
  request->length = kVdLastErrorAnswerSize;
  return status;
}

Status VdSetInformation(void* instance, void* argument) {
  VdModule* vd = Module(instance);
  auto* request = static_cast<DriverInfoRequest*>(argument);
  if (request == nullptr) return ERR_NULL_POINTER;
  return vd->hooks->VdDriverSetInformation ? vd->hooks->VdDriverSetInformation(vd, request)
                                           : STATUS_SUCCESS;
}

}  // namespace

// Procedures are picked by their position here, so the order must not change.
const ModuleProc kVdProcTable[kVdProcCount] = {
    VdLoad, VdUnload, VdOpen, VdClose, VdModuleInfo, VdPoll, VdQueryInformation, VdSetInformation,
};

Status VdLoad(void* module, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  if (link == nullptr) return ERR_NULL_POINTER;
  link->proc_count = kVdProcCount;
  link->procedures = kVdProcTable;
  // The procedures cast the pointer they get to VdModule, so instance has to sit at the very start
  // of that struct for this pointer to work.
  link->instance = &Module(module)->instance;
  return STATUS_SUCCESS;
}

Status VdCallWd(VdInstance* instance, uint16_t procedure, DriverInfoRequest* request) {
  const ModuleLink* link = instance->wd_link;
  const ModuleProc proc = ModuleProcAt(link, procedure);
  if (proc == nullptr) return ERR_BAD_PROC_INDEX;
  return proc(link->instance, request);
}

// Writes three bytes, low byte of the error first: 0x1234 gives 34 12 00. The caller checks the
// room; reading does not clear the error.
Status VdLastErrorAnswer(VdInstance* instance, void* buffer) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint16_t error = instance->last_error;
  bytes[0] = static_cast<uint8_t>(error);
  bytes[1] = static_cast<uint8_t>(error >> 8);
  bytes[2] = 0;
  return STATUS_SUCCESS;
}

// Asks the WinStation driver for the number behind a channel name. On failure neither the channel
// nor the mask is changed.
Status VdBindChannel(VdModule* module, VdOpenParams* params, const char* name, uint16_t* channel) {
  VdChannelQuery query{name, kWdNoChannel};
  DriverInfoRequest request{WDINFO_CHANNEL_NUMBER, &query, 6, 0};
  const Status status = VdCallWd(&module->instance, kProcQueryInformation, &request);
  if (status != STATUS_SUCCESS) return status;
  // The mask has a bit for channels 0 to 31 only; "no channel" (0xFFFF) and anything above
  // would shift the bit out of the word.
  if (query.number >= 32) return ERR_VD_ERROR;
  *channel = query.number;
  // Channel 3 adds 0x8. Bits are ORed in so that several binds add up, and VdOpen copies the mask
  // into the instance after the hook returns.
  params->channel_mask |= uint32_t{1} << query.number;
  return STATUS_SUCCESS;
}

Status VdRegisterChannel(VdModule* module, uint16_t channel, VdChannelInputProc input,
                         VdChannelOutput* output) {
  VdChannelRegistration registration{};
  registration.channel = channel;
  registration.driver_context = &module->instance;
  registration.input = input;
  DriverInfoRequest request{WDINFO_CHANNEL_REGISTER, &registration, 32, 0};
  const Status status = VdCallWd(&module->instance, kProcSetInformation, &request);
  if (status != STATUS_SUCCESS) return status;
  // The driver fills these fields of the same structure it was given; a failed call leaves the
  // caller's output untouched.
  output->context = registration.output;
  output->reserve = registration.reserve;
  output->append = registration.append;
  output->commit = registration.commit;
  output->begin = registration.begin;
  return STATUS_SUCCESS;
}
