// CONNMGR.DDL, the connection manager: the UI module the host runs when no connection entry is
// named. It opens the engine session, shows the manager's entry list, connects the chosen entry
// through the host's connection loader, runs the session loop, comes back over the running session
// on the hotkeys, and runs the configuration module, the help viewer and the error-text module for
// one use each.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "uiframe/uiframe.h"

namespace machine {
struct ModuleDescriptor;
}

// The client's version file, in the program directory.
inline constexpr char kConnMgrVersionFileName[] = "version.dat";

const machine::ModuleDescriptor* ConnMgrModule();
