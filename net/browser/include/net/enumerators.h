// The TCP/IP name-enumerator modules: ENULANWP (LAN WorkPlace) and ENUMSTCP (Microsoft TCP/IP).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* EnuLanWpModule();
const machine::ModuleDescriptor* EnuMsTcpModule();
