/*
 * Implements the resolver procedures and the helpers that the enumerator framework shares. Opening
 * copies the settings and retry values into the instance, so later resolves do not depend on the
 * caller's strings. A resolve opens the carrier, queries through the browser core, copies the
 * answer into the caller's record and closes the carrier again. Its browser statuses are returned
 * unmapped, and the error-text procedure looks such codes up in the module's message table.
 */
#include "net/nrframe.h"

#include <cstring>

#include "engine/drvinfo.h"

namespace {

// The first 64 characters of a primary browser address.
void CopyText(char* out, const char* in) {
  // Zeroing first and copying one byte less than the field guarantees a terminator; a null source
  // gives an empty text.
  std::memset(out, 0, kBrowserAddressTextSize);
  if (in != nullptr) std::strncpy(out, in, kBrowserAddressTextSize - 1);
}

// The first 324 bytes of a BrowserAddressList; false without one.
bool CopyList(char* out, const char* in) {
  std::memset(out, 0, kBrowserAddressListSize);
  if (in == nullptr) return false;
  // A fixed-size copy, not a string copy: zero bytes inside the list are kept, and the source must
  // be readable for the whole length.
  std::memcpy(out, in, kBrowserAddressListSize - 1);
  return true;
}

Status Open(void* instance, void* argument) {
  auto* nr = static_cast<NrInstance*>(instance);
  const auto* p = static_cast<const NrOpenParams*>(argument);
  if (p == nullptr) return ERR_INVALID_PARAMETER;
  nr->clib = p->clib;
  nr->log = p->log;
  BrowserSettingsTake(&nr->settings, p->tcp_browser_address, p->ipx_browser_address,
                      p->netbios_browser_address, p->tcp_list, p->ipx_list, p->netbios_list);
  // Other flag bits are dropped, so the instance holds nothing but the alternate-address choice.
  nr->flags = p->flags & kNrUseAlternateAddress;
  nr->core.clib = p->clib;
  nr->core.log = p->log;
  nr->core.retry = p->browser_retry;
  nr->core.timeout = p->browser_timeout;
  return STATUS_SUCCESS;
}

Status Nothing(void*, void*) {
  return STATUS_SUCCESS;
}

Status ModuleInfo(void*, void* argument) {
  return FrameBrowserModuleInfo(argument, MODCLASS_NR);
}

}  // namespace

void BrowserSettingsTake(BrowserSettings* s, const char* tcp_address, const char* ipx_address,
                         const char* netbios_address, const char* tcp_list, const char* ipx_list,
                         const char* netbios_list) {
  CopyText(s->tcp_address, tcp_address);
  CopyText(s->ipx_address, ipx_address);
  CopyText(s->netbios_address, netbios_address);
  s->has_tcp_list = CopyList(s->tcp_list, tcp_list);
  s->has_ipx_list = CopyList(s->ipx_list, ipx_list);
  s->has_netbios_list = CopyList(s->netbios_list, netbios_list);
}

Status FrameBrowserUnload(void*, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = 0;
  link->procedures = nullptr;
  return STATUS_SUCCESS;
}

Status FrameBrowserModuleInfo(void* argument, uint8_t module_class) {
  auto* request = static_cast<DriverModuleInfoRequest*>(argument);
  if (request == nullptr) return ERR_INVALID_PARAMETER;
  // A caller can ask for the size first: size 0 or a null buffer gives ERR_BUFFER_TOO_SMALL with
  // size set to 36, and a second call with that much room succeeds.
  if (request->size < kNrModuleInfoSize || request->buffer == nullptr) {
    request->size = kNrModuleInfoSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  request->size = kNrModuleInfoSize;
  auto* info = static_cast<uint8_t*>(request->buffer);
  std::memset(info, 0, kNrModuleInfoSize);
  // Byte 0 carries the record's length and byte 3 the module class; the other bytes stay zero.
  info[0] = static_cast<uint8_t>(kNrModuleInfoSize);
  info[3] = module_class;
  return STATUS_SUCCESS;
}

// The zero row must stay last because the search stops there, and the fallback must come before it
// to be found. A code without a row, such as 7, gets the fallback text.
const NrMessageRow kNrBrowserMessages[] = {
    {1, BrowserStatusText(1)},
    {2, BrowserStatusText(2)},
    {3, BrowserStatusText(3)},
    {4, BrowserStatusText(4)},
    {5, BrowserStatusText(5)},
    {6, BrowserStatusText(6)},
    {14, BrowserStatusText(14)},
    {16, BrowserStatusText(16)},
    {17, BrowserStatusText(17)},
    {18, BrowserStatusText(18)},
    {19, BrowserStatusText(19)},
    {22, BrowserStatusText(22)},
    {23, BrowserStatusText(23)},
    {24, BrowserStatusText(24)},
    {27, BrowserStatusText(27)},
    {kNrFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

// Searches once, remembering the fallback on the way, so an exact match after the fallback row
// still wins. A null table, or one without a fallback, gives an empty string and never null.
const char* NrMessageText(const NrMessageRow* table, uint16_t code) {
  const char* fallback = "";
  for (const NrMessageRow* row = table; row != nullptr && row->code != 0; ++row) {
    if (row->code == code) return row->text;
    if (row->code == kNrFallbackCode) fallback = row->text;
  }
  return fallback;
}

// The instance stored in the link is what the procedures expect back as their first argument.
Status NrLoad(void* instance, void* argument) {
  auto* link = static_cast<ModuleLink*>(argument);
  link->proc_count = kNrProcCount;
  link->procedures = kNrProcTable;
  link->instance = instance;
  return STATUS_SUCCESS;
}

Status NrResolveName(void* instance, void* argument) {
  auto* nr = static_cast<NrInstance*>(instance);
  auto* record = static_cast<NrNameRecord*>(argument);
  if (record == nullptr) return ERR_INVALID_PARAMETER;
  // Cleared before anything can fail, so a failed resolve leaves no stale address in the record.
  std::memset(record->address, 0, sizeof(record->address));
  record->cleared = 0;
  nr->lana = record->lana;
  BrowserCarrier* carrier = &nr->carrier;
  nr->core.carrier = carrier;
  uint16_t status = carrier->open(carrier->context);
  // Nothing was opened, so there is nothing to close, and record->lana keeps the caller's value.
  if (status != 0) return status;
  // The record's name may fill its field without a terminator: it is cut to the field.
  record->name[kNrNameSize - 1] = '\0';
  // The client name is terminated in a local copy, leaving the record's field as it was; the
  // requested name above is cut in place.
  char client[kNrClientNameSize];
  std::memcpy(client, record->client_name, kNrClientNameSize);
  client[kNrClientNameSize - 1] = '\0';
  BrowserAddress answer;
  std::memset(&answer, 0, sizeof(answer));
  status = FrameNrQueryName(&nr->core, record->name, client,
                            (nr->flags & kNrUseAlternateAddress) != 0, &answer);
  if (status == 0) {
    // The part copied depends on the family: IP takes 4 bytes from offset 2, IPX takes 18 from the
    // start, and NetBIOS takes 16 from offset 2.
    switch (answer.family) {
      case BRWADDR_IP:
        std::memcpy(record->address, answer.body + 2, 4);
        break;
      case BRWADDR_IPX:
        std::memcpy(record->address, answer.body, 18);
        break;
      case BRWADDR_NETBIOS:
        std::memcpy(record->address, answer.body + 2, 16);
        break;
      default:
        // An address of a family nobody can connect to is no answer.
        status = BRWSTATUS_UNREACHABLE;
        break;
    }
  }
  carrier->close(carrier->context);
  // The carrier may have changed the value while it was open, so it is handed back on success and
  // on a failed query alike.
  record->lana = nr->lana;
  return status;
}

Status NrGetErrorText(void* instance, void* argument) {
  auto* nr = static_cast<NrInstance*>(instance);
  auto* error = static_cast<DriverLastError*>(argument);
  if (error == nullptr) return ERR_INVALID_PARAMETER;
  std::memset(error->text, 0, sizeof(error->text));
  std::memset(error->driver_name, 0, sizeof(error->driver_name));
  // The copied size includes the terminator, so the driver name field needs room for 8 bytes.
  std::memcpy(error->driver_name, kNrErrorName, sizeof(kNrErrorName));
  // Long texts are cut to the field, and the zeroed last byte ends them.
  std::strncpy(error->text, NrMessageText(nr->messages, error->code), sizeof(error->text) - 1);
  return STATUS_SUCCESS;
}

// Positions are the procedure numbers: resolve is 6 and error text is 7, so entries cannot be
// reordered.
const ModuleProc kNrProcTable[kNrProcCount] = {
    NrLoad, FrameBrowserUnload, Open, Nothing, ModuleInfo, Nothing, NrResolveName, NrGetErrorText};
