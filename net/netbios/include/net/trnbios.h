// TRNBIOS: the transport over one NetBIOS session (net/ncb.h), on the transport-driver
// framework. The server is named by [NETBIOS] Address: its name resolver (RESNBIOS) turns it
// into the server's NetBIOS name and tells the LANA its browser answered on; without an answer
// the Address text itself is the name. The connect looks for an adapter from [NETBIOS]
// LanaNumber on, over the eight LANAs, and calls the server's name from the adapter's permanent
// node name; afterwards every command is a no-wait one, polled through its completion byte.
//
// The call name is the server's name, up to 15 characters, padded with '.' to 15 and a 0 byte
// as the 16th. A name from the resolver is the 16-byte name the browser gave: its characters up
// to the first 0 byte, with trailing blanks and dots dropped (so that the datagram form "SRV01"
// padded with blanks and '<', and the call form padded with dots, both call SRV01).
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/ncb.h"
#include "net/tdframe.h"

inline constexpr uint16_t kTrnbiosTransportType = 2;
inline constexpr uint16_t kTrnbiosBufferReserve = sizeof(Ncb);  // one NCB per output buffer
inline constexpr uint16_t kTrnbiosStatusSize = 420;
inline constexpr int kTrnbiosLanas = 8;
inline constexpr uint16_t kTrnbiosNotAvailable = 254;  // "NetBIOS not available"
inline constexpr uint16_t kTrnbiosTimedOut = 5;        // "Command timed-out"
inline constexpr uint16_t kTrnbiosBadName = 21;        // "Network name not found, or illegal name"
inline constexpr uint16_t kTrnbiosNodeOffset = 40;     // of the node address in the module info

extern const TdMessageRow kTrnbiosMessages[];

// The device record (the context's device data).
struct TrnbiosDevice {
  NrNameRecord name;
  uint8_t* receive_buffer;  // OutBufLength bytes
  Ncb receive;
  uint8_t session;
  uint8_t node_name[kNcbNameSize];  // 10 zero bytes and the node address
  uint8_t node[6];
  uint8_t lana;
  uint16_t lana_setting;  // [NETBIOS] LanaNumber
  Ncb control;            // the connect's, the hang-up's and the cancels' NCB
  uint8_t status[kTrnbiosStatusSize];
};

// The call name of a server name (at most 16 bytes read, cut at the first 0 byte).
void TrnbiosCallName(const uint8_t* name, uint8_t* call_name);

const machine::ModuleDescriptor* TrNbiosModule();
