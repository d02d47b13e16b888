// ACKLINK (ACKLINK.DDL, PD type PDTYPE_RELIABLE): the reliable-delivery protocol driver, the
// protocol of pd/reliable.h on the hooks of the protocol-driver framework.
//
// Keys ([Reliable], read as long integers): MaxRetryTime (60000), RetransmitTimeDelta (100),
// DelayedAckTime (200), in milliseconds. The module-information record is 52 bytes: the
// framework's 40, then MaxRetryTime at +40, RetransmitTimeDelta at +44 and DelayedAckTime at +48
// (32 bits each). Reserves: a header of 3 bytes, no trailer, no per-buffer room, no flags.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "pd/pdframe.h"
#include "pd/reliable.h"

inline constexpr uint16_t kAcklinkModuleInfoSize = 52;

// The driver's data in its image: the framework's module first.
struct AcklinkData {
  PdModule pd;
  ReliableKeys keys;
  ReliableLink link;
};

// The driver's hooks (for tests that stack the driver themselves).
const PdDriverHooks* AcklinkHooks();

const machine::ModuleDescriptor* AcklinkModule();
