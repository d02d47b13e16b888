// The TCP/IP name-resolver modules: RESLANWP (LAN WorkPlace), RESMSTCP (Microsoft TCP/IP) and
// RESFTP (PC/TCP).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* ResLanWpModule();
const machine::ModuleDescriptor* ResMsTcpModule();
const machine::ModuleDescriptor* ResFtpModule();
