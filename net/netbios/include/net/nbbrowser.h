// The NetBIOS name resolver RESNBIOS and name enumerator ENUNBIOS: the resolver and enumerator
// frameworks over the NetBIOS browser carrier (net/nbcarrier.h).
#pragma once

#include "machine/overlay.h"

const machine::ModuleDescriptor* ResNbiosModule();
const machine::ModuleDescriptor* EnuNbiosModule();
