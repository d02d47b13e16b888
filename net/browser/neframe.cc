/*
 * Answers the enumerator procedures on an NeInstance, with NeEnumerate doing the real work.
 * Loading publishes the procedure table and instance through the link, and opening stores the C
 * library and log that each enumeration needs. A request brings its own browser settings, which
 * are copied into the instance before the carrier is opened, used and closed within the one call.
 */
#include <cstring>

#include "engine/drvinfo.h"
#include "net/enumerator.h"
#include "net/nrframe.h"

namespace {

Status Open(void* instance, void* argument) {
  auto* ne = static_cast<NeInstance*>(instance);
  const auto* p = static_cast<const NeOpenParams*>(argument);
  if (p == nullptr) return ERR_INVALID_PARAMETER;
  ne->clib = p->clib;
  ne->log = p->log;
  ne->lana = 0;
  return STATUS_SUCCESS;
}

Status Nothing(void*, void*) {
  return STATUS_SUCCESS;
}

Status ModuleInfo(void*, void* argument) {
  return FrameBrowserModuleInfo(argument, MODCLASS_NE);
}

// Translates browser statuses for the dialogs. Success and a too-small buffer pass through the
// default branch unchanged, which NeEnumerate relies on when it decides whether to keep the size.
Status MapStatus(uint16_t status) {
  switch (status) {
    case BRWSTATUS_NO_MEMORY:
      return ERR_NO_MEMORY;
    case BRWSTATUS_IO_ERROR:
    case BRWSTATUS_TIMEOUT:
      return ERR_COMM_IO;
    case BRWSTATUS_UNREACHABLE:
      return ERR_BROWSER_UNREACHABLE;
    case BRWSTATUS_NO_IPX:
    case BRWSTATUS_NO_TCPIP:
    case BRWSTATUS_NO_NETBIOS:
      return ERR_PROTOCOL_NOT_AVAILABLE;
    default:
      return status;
  }
}

}  // namespace

Status NeLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = kNeProcCount;
  link->procedures = kNeProcTable;
  link->instance = instance;
  return STATUS_SUCCESS;
}

Status NeEnumerate(void* instance, void* argument) {
  auto* ne = static_cast<NeInstance*>(instance);
  auto* request = static_cast<NeEnumRequest*>(argument);
  if (request == nullptr) return ERR_INVALID_PARAMETER;
  // The original room is saved because FrameNeEnumerate overwrites request->size.
  const uint16_t room = request->size;
  BrowserSettingsTake(&ne->settings, request->tcp_browser_address, request->ipx_browser_address,
                      request->netbios_browser_address, request->tcp_list, request->ipx_list,
                      request->netbios_list);
  ne->core.clib = ne->clib;
  ne->core.log = ne->log;
  ne->core.retry = request->browser_retry;
  ne->core.timeout = request->browser_timeout;
  ne->lana = request->lana;
  BrowserCarrier* carrier = &ne->carrier;
  ne->core.carrier = carrier;
  // Each check runs only while the status is still 0, so a missing buffer or library never opens
  // the carrier.
  uint16_t status = request->result == nullptr ? BRWSTATUS_BAD_PARAMETER : 0;
  if (status == 0 && ne->clib == nullptr) status = BRWSTATUS_IO_ERROR;
  if (status == 0) status = carrier->open(carrier->context);
  if (status == 0) {
    status = FrameNeEnumerate(&ne->core, request->kind, request->request_type,
                              (request->flags & kNeUseAlternateAddress) != 0, request->result,
                              &request->size);
    // Close is paired with a successful open, whatever the enumeration returned.
    carrier->close(carrier->context);
  }
  const Status mapped = MapStatus(status);
  if (mapped != STATUS_SUCCESS && mapped != ERR_BUFFER_TOO_SMALL) request->size = 0;
  // The saved room guards this write. With room 0 and 300 bytes needed, size is now 300 but the
  // buffer must not be touched.
  if (mapped != STATUS_SUCCESS && request->result != nullptr && room > 0) request->result[0] = 0;
  return mapped;
}

// The order must match the kNeProc numbers. Close and poll have nothing to do.
const ModuleProc kNeProcTable[kNeProcCount] = {
    NeLoad, FrameBrowserUnload, Open, Nothing, ModuleInfo, Nothing, NeEnumerate};
