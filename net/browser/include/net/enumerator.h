// The name-enumerator boundary and framework: what the configuration dialogs hand a name
// enumerator to list the servers or the published applications the server browser knows, and
// the seven procedures every enumerator module carries in front of its network's carrier. The
// dialogs load the enumerator, open it, enumerate once, close and unload it.
//
// Procedures (instance first): 0 NeLoad(link), 1 NeUnload(link), 2 NeOpen(NeOpenParams*),
// 3 NeClose, 4 NeModuleInfo(DriverModuleInfoRequest*), 5 NePoll, 6 NeEnumerate(NeEnumRequest*).
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "engine/vntmodule.h"
#include "net/browsercore.h"
#include "net/nrframe.h"
#include "net/resolver.h"

inline constexpr uint16_t kNeProcLoad = 0;
inline constexpr uint16_t kNeProcUnload = 1;
inline constexpr uint16_t kNeProcOpen = 2;
inline constexpr uint16_t kNeProcClose = 3;
inline constexpr uint16_t kNeProcModuleInfo = 4;
inline constexpr uint16_t kNeProcPoll = 5;
inline constexpr uint16_t kNeProcEnumerate = 6;
inline constexpr uint16_t kNeProcCount = 7;

struct NeOpenParams {
  const VntClib* clib;
  const VntLog* log;
};

// NeEnumRequest flags.
inline constexpr uint16_t kNeUseAlternateAddress = 0x0001;

struct NeEnumRequest {
  const char* tcp_browser_address;  // the first 64 characters are taken
  const char* ipx_browser_address;
  const char* netbios_browser_address;
  uint16_t browser_retry;
  uint16_t browser_timeout;  // milliseconds
  uint16_t request_type;     // sent in the request (the dialogs send 2)
  uint16_t kind;             // BRWENUM_SERVERS or BRWENUM_APPLICATIONS
  uint16_t lana;             // for the NetBIOS carrier
  uint8_t* result;
  // In: the room in `result`. Out: the bytes returned, the size needed with
  // ERR_BUFFER_TOO_SMALL, or 0 after any other error.
  uint16_t size;
  const char* tcp_list;  // BrowserAddressList, or null
  const char* ipx_list;
  const char* netbios_list;
  uint16_t flags;  // kNeUseAlternateAddress
  uint16_t reserved;
};

// An enumerator's instance, in the module's data area: the tables it was opened with, the
// browser settings of the request in hand, the browser core and the module's carrier.
struct NeInstance {
  const VntClib* clib;
  const VntLog* log;
  BrowserSettings settings;
  BrowserCore core;
  BrowserCarrier carrier;  // set up by the module's load routine
  uint16_t lana;
};

extern const ModuleProc kNeProcTable[kNeProcCount];

Status NeLoad(void* instance, void* link);
// Procedure 6: the list into the request's buffer. 0; ERR_BUFFER_TOO_SMALL with the size needed;
// ERR_NO_MEMORY, ERR_COMM_IO, ERR_BROWSER_UNREACHABLE, ERR_PROTOCOL_NOT_AVAILABLE for the
// browser's 4, 5 and 6, 19, and 22 to 24; any other browser status as it is.
Status NeEnumerate(void* instance, void* request);
