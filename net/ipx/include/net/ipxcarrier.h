// The browser core's IPX datagram carrier, for RESIPX and ENUIPX: a dynamic socket with three
// receive ECBs posted, datagrams of packet type 4 to the browser socket 85BAh, the table of
// configured browser addresses (the IPX primary browser address and its four alternates), the
// SAP nearest-server query for a browser when none is configured, and the text-to-address
// conversion. The record must lie in the machine's memory (a module's data area does): the
// driver reads and fills its ECBs, headers and data areas there.
#pragma once

#include <cstdint>

#include "net/browsercore.h"
#include "net/enumerator.h"
#include "net/ipxgate.h"
#include "net/netware.h"
#include "net/nrframe.h"

inline constexpr int kIpxCarrierReceives = 3;
inline constexpr uint16_t kIpxCarrierData = 512;
inline constexpr uint16_t kSapServerTypeBrowser = 0x083D;

struct IpxCarrier {
  BrowserCarrier* carrier;
  // Configuration, set before open: the IPX primary browser address text, the IPX
  // BrowserAddressList (null when none), where the owner keeps BrowserTimeout and where it keeps
  // the library table it was opened with (null for none: the bindery lookup then makes no
  // search of its own).
  const char* primary;
  const char* list;
  const uint16_t* timeout;
  const VntClib* const* clib;
  IpxGate gate;
  uint16_t socket;  // as the driver gave it
  bool open;
  uint8_t ecbs[kIpxCarrierReceives][kIpxEcbSize];
  uint8_t headers[kIpxCarrierReceives][kIpxHeaderSize];
  uint8_t data[kIpxCarrierReceives][kIpxCarrierData];
  uint8_t send_ecb[kIpxEcbSize];
  uint8_t send_header[kIpxHeaderSize];
  uint8_t send_data[kIpxMaxPacket - kIpxHeaderSize];
  uint8_t target[kIpxAddressSize];
  BrowserAddressTable table;
  // The NetWare requester that looks a browser's object name up in the bindery.
  NwRequester netware;
};

// Makes `carrier` the browser carrier over `ipx`.
void IpxCarrierInit(IpxCarrier* ipx, BrowserCarrier* carrier, const char* primary, const char* list,
                    const uint16_t* timeout, const VntClib* const* clib);

// The resolver and the enumerator over the carrier.
struct IpxResolver {
  NrInstance nr;
  IpxCarrier ipx;
};
uint16_t IpxResolverLoad(IpxResolver* resolver, const NrMessageRow* messages, void* link,
                         uint32_t data_size);
struct IpxEnumerator {
  NeInstance ne;
  IpxCarrier ipx;
};
uint16_t IpxEnumeratorLoad(IpxEnumerator* enumerator, void* link, uint32_t data_size);
