// The browser carrier's UDP on the machine's DOS TCP/IP stacks: LAN WorkPlace (request blocks
// through the entry that int 2Fh AX=7A40h yields) and Microsoft TCP/IP (request records through
// the entry the device TCPDRV$ yields). Each adapter keeps its request and data buffers in its
// own record, which must lie in the arena (a module's data area does).
#pragma once

#include <cstdint>

#include "machine/lanwp.h"
#include "machine/mstcp.h"
#include "net/udpcarrier.h"

struct LanWpUdp {
  uint8_t block[machine::kLanWpBlockSize];
  uint8_t data[kBrowserMaxDatagram];
  uint16_t entry_seg, entry_off;
  uint8_t socket;
  bool has_socket;
};
extern const BrowserUdpOps kLanWpUdpOps;

struct MsTcpUdp {
  uint8_t record[32];
  uint8_t data[kBrowserMaxDatagram];
  uint8_t address[machine::kMsTcpSockAddrSize];
  uint8_t address_length[2];
  uint8_t value[4];
  uint8_t error[2];
  uint8_t result[2];
  uint8_t control[machine::kMsTcpIoctlSize];
  char name[kBrowserMaxName + 2];
  uint8_t addresses[machine::kMsTcpMaxAddresses * 4];
  uint16_t entry_seg, entry_off;
  uint16_t handle;  // the TCPDRV$ handle this adapter opened
  bool has_handle;
  uint16_t socket;
  bool has_socket;
};
extern const BrowserUdpOps kMsTcpUdpOps;
