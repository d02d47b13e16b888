// The name-resolver framework every resolver module carries in front of its carrier: the eight
// procedures of the NrProcTable, the open parameters it keeps, the resolve step and the error
// texts. A module supplies its carrier and its message table; its instance (NrInstance) lives in
// the module's data area and keeps the cached master browser for the life of the load.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "engine/vntmodule.h"
#include "net/browsercore.h"
#include "net/resolver.h"

// One row of a resolver's message table; a row with code 0 ends it, the row 0xFFFF is the
// fallback.
struct NrMessageRow {
  uint16_t code;
  const char* text;
};
inline constexpr uint16_t kNrFallbackCode = 0xFFFF;
// The table of the resolvers whose codes are the browser's statuses: the browser's text of each.
extern const NrMessageRow kNrBrowserMessages[];
inline constexpr uint16_t kNrModuleInfoSize = 36;
inline constexpr char kNrErrorName[] = "Browser";

// The browser settings a resolver is opened with, or an enumerator asked with: each family's
// primary browser address (its first 64 characters) and BrowserAddressList (its first 324 bytes).
struct BrowserSettings {
  char tcp_address[kBrowserAddressTextSize];
  char ipx_address[kBrowserAddressTextSize];
  char netbios_address[kBrowserAddressTextSize];
  char tcp_list[kBrowserAddressListSize];
  char ipx_list[kBrowserAddressListSize];
  char netbios_list[kBrowserAddressListSize];
  bool has_tcp_list, has_ipx_list, has_netbios_list;
};
void BrowserSettingsTake(BrowserSettings* settings, const char* tcp_address,
                         const char* ipx_address, const char* netbios_address, const char* tcp_list,
                         const char* ipx_list, const char* netbios_list);

// What the resolver and the enumerator frameworks share: procedure 1 (the link's count and table
// cleared) and the module-information record of their class.
Status FrameBrowserUnload(void* instance, void* link);
Status FrameBrowserModuleInfo(void* request, uint8_t module_class);

struct NrInstance {
  uint16_t flags;  // kNrUseAlternateAddress
  const NrMessageRow* messages;
  // Kept by NrOpen.
  const VntClib* clib;
  const VntLog* log;
  BrowserSettings settings;
  // The browser core and this module's carrier (set up by the module's load routine).
  BrowserCore core;
  BrowserCarrier carrier;
  uint16_t lana;  // handed to and back from the carrier
};

// The table of the eight procedures (instance first).
extern const ModuleProc kNrProcTable[kNrProcCount];

// Procedure 0 as the load routine calls it: instance and link.
Status NrLoad(void* instance, void* link);
// The resolve step (procedure 6) and the error text (procedure 7), for tests as well.
Status NrResolveName(void* instance, void* record);
Status NrGetErrorText(void* instance, void* last_error);
// The message-table text of `code` (the fallback row's when the code has none).
const char* NrMessageText(const NrMessageRow* table, uint16_t code);
