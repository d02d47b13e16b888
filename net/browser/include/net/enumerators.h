// The TCP/IP name-enumerator modules: ENULANWP (LAN WorkPlace), ENUMSTCP (Microsoft TCP/IP) and
// ENUFTP (PC/TCP).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* EnuLanWpModule();
const machine::ModuleDescriptor* EnuMsTcpModule();
const machine::ModuleDescriptor* EnuFtpModule();
