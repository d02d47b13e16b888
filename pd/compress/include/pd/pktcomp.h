// PKTCOMP (PKTCOMP.DDL): the compression protocol driver, PD type 12. Once the server has agreed
// (it sent data for PD type 12 in the handshake) and the handshake is over, every buffer the
// stack sends carries the packet header of pd/pktcompwire.h, compressed buffers as the LZW stream
// of one dictionary from buffer to buffer, and what arrives is read by the same header. It stops
// for good when the WinStation driver compresses its own stream with the reducer.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "pd/pdframe.h"
#include "pd/pktcompwire.h"

inline constexpr uint16_t kPktCompModuleInfoSize = 44;  // the head, the PD type, +40 the key

struct PktCompData {
  PdModule pd;
  uint8_t* work;     // OutBufLength bytes: what one received buffer expands into
  PktCompEnd coder;  // both dictionaries (the driver's allocations), the raw countdown
  bool reducer_active;
  bool compression_off;
  bool marker_owed;  // the answer to a reset marker found no free buffer: the next poll sends it
};

// The driver's hooks for the framework, and its module.
const PdDriverHooks* PktCompHooks();
const machine::ModuleDescriptor* PktCompModule();
