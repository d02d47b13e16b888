// The descriptors of the IPX name resolver RESIPX.DDL and name enumerator ENUIPX.DDL.
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* ResIpxModule();
const machine::ModuleDescriptor* EnuIpxModule();
