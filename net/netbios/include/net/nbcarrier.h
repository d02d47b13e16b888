// The server browser's NetBIOS datagram carrier (net/browsercore.h), for the name resolver
// RESNBIOS and the name enumerator ENUNBIOS. It chooses the LANA on which a browser answers
// (starting at the LANA it is handed, which it hands back), keeps five receive-datagram NCBs
// posted there, and sends every datagram from the adapter's permanent node name to a browser's
// unique name or to the group name "ZRABROWSER".
//
// A NetBIOS name on the wire: the name's first 15 characters (up to its first 0 byte), padded
// with blanks to 15, and '<' as the 16th. A browser address of this family holds the name as it
// was given; two addresses are the same when their wire forms are. The sender of every received
// datagram (the NCB's call name) is reported, so that a reply to a request sent to one browser
// is taken only from that browser's name.
#pragma once

#include <cstdint>

#include "net/browsercore.h"
#include "net/ncb.h"
#include "net/resolver.h"

inline constexpr int kNbCarrierReceives = 5;
inline constexpr uint16_t kNbCarrierDatagram = 512;
inline constexpr uint16_t kNbCarrierProbeSize = 32;
inline constexpr int kNbCarrierLanas = 8;
inline constexpr int kNbCarrierPasses = 3;
inline constexpr char kNbBrowserGroup[] = "ZRABROWSER";
inline constexpr uint8_t kNbWireSuffix = '<';

struct NbCarrier {
  BrowserCarrier* carrier;
  // Configuration, set before open: the NetBIOS primary browser address text, its
  // BrowserAddressList (null when none) and the LANA word handed in and back.
  const char* primary;
  const char* list;
  uint16_t* lana;
  const uint16_t* timeout;  // BrowserTimeout (milliseconds), read at open
  BrowserAddressTable table;
  bool open;
  uint8_t chosen;
  int next_receive;  // where the next look for a finished receive starts
  // NCBs and their buffers (in the module's data, which lies in the PC's memory).
  Ncb receives[kNbCarrierReceives];
  uint8_t receive_data[kNbCarrierReceives][kNbCarrierDatagram];
  Ncb probes[kNbCarrierLanas];
  uint8_t probe_data[kNbCarrierLanas][kNbCarrierProbeSize];
  Ncb send;
  uint8_t send_data[kNbCarrierDatagram];
  Ncb control;
};

// Makes `carrier` the browser carrier over `nb`. `timeout` is where the owner keeps
// BrowserTimeout.
void NbCarrierInit(NbCarrier* nb, BrowserCarrier* carrier, const char* primary, const char* list,
                   uint16_t* lana, const uint16_t* timeout);

// The wire form of a name (at most 16 bytes read, cut at the first 0 byte).
void NbWireName(const uint8_t* name, uint8_t* wire);
// A browser address of this family for `text` (leading blanks skipped, upper-cased); false for
// an empty name or one longer than 15 characters.
bool NbTextToAddress(const char* text, BrowserAddress* address);
