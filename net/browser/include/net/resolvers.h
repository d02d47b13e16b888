// The TCP/IP name-resolver modules: RESLANWP (LAN WorkPlace) and RESMSTCP (Microsoft TCP/IP).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* ResLanWpModule();
const machine::ModuleDescriptor* ResMsTcpModule();
