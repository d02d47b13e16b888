// The client side of the server browser, shared by every name resolver and enumerator: the
// receive and send rules, the master-browser search and the name query, over one datagram
// carrier per network.
//
// Every wait is bounded. A wait lasts at most BrowserTimeout / 10 empty polls 10 ms apart and
// never longer than that budget on the clock (wrap-aware), and at most kBrowserMaxDropsPerWait
// unwanted datagrams are read in one wait, so a flood of datagrams cannot stretch it. A reply to
// a request sent to known addresses is taken only from one of those addresses as the carrier
// reports the sender; only the broadcast locate is answered by anyone.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "net/browserproto.h"

struct VntClib;
struct VntLog;

inline constexpr uint16_t kBrowserPollIntervalMs = 10;
inline constexpr uint16_t kBrowserMaxDropsPerWait = 256;
inline constexpr uint32_t kBrowserWakeDelayMs = 10000;
// The addresses one request may go to (the configured address and its alternates).
inline constexpr int kBrowserMaxTargets = 5;

// The datagram carrier of one network. Every operation takes the carrier's own context.
struct BrowserCarrier {
  void* context;
  // 0, or a browser status (5, 19, 22, 23, 24).
  uint16_t (*open)(void* context);
  void (*close)(void* context);
  // Non-blocking: count 0 when nothing has arrived. `from_known` tells whether the network
  // reported the sender (then `from` holds it). 0 or a browser status.
  uint16_t (*receive)(void* context, uint8_t* buffer, uint16_t size, uint16_t* count,
                      BrowserAddress* from, bool* from_known);
  uint16_t (*send_to)(void* context, const BrowserAddress& to, const uint8_t* data,
                      uint16_t length);
  uint16_t (*broadcast)(void* context, const uint8_t* data, uint16_t length);
  // 0 with the address, or 19 when there is none.
  uint16_t (*first_address)(void* context, BrowserAddress* address);
  uint16_t (*next_alternate)(void* context, BrowserAddress* address);
  bool (*same_address)(void* context, const BrowserAddress& a, const BrowserAddress& b);
  bool (*text_to_address)(void* context, const char* text, bool literal_only,
                          BrowserAddress* address);
  // Set by open when the family's primary browser address is configured and converts.
  bool no_broadcast;
};

// A carrier's table of configured browser addresses: entry 0 from the family's primary browser
// address, entries 1 to 4 from the alternates of its BrowserAddressList (slots 1 to 4), each with
// its valid flag.
struct BrowserAddressTable {
  BrowserAddress entries[kBrowserMaxTargets];
  bool entry_valid[kBrowserMaxTargets];
  bool valid;
  int last;  // the entry handed out last
};
using BrowserConvert = bool (*)(void* context, const char* text, BrowserAddress* address);
// Fills the table through the carrier's conversion: false when the primary text is not empty and
// does not convert. With an empty primary text the table stays not valid.
bool BrowserTableFill(BrowserAddressTable* table, const char* primary, const char* list,
                      BrowserConvert convert, void* context);
// Entry 0, from which the alternates are counted again; 19 when the table is not valid.
uint16_t BrowserTableFirst(BrowserAddressTable* table, BrowserAddress* address);
// The next valid alternate; 19 when none is left or the table is not valid.
uint16_t BrowserTableNext(BrowserAddressTable* table, BrowserAddress* address);

struct BrowserCore {
  const VntClib* clib;
  const VntLog* log;
  BrowserCarrier* carrier;
  uint16_t retry;
  uint16_t timeout;  // milliseconds
  BrowserAddress master;
  bool master_valid;
};

// Who may answer: null (anyone), or `count` addresses.
struct BrowserSenders {
  const BrowserAddress* addresses;
  int count;
};

// Waits for a datagram with `command`. 0 with the datagram (cut to `size`) in `buffer`, its length
// in `length` and its sender in `sender` (the datagram's sender field when not zero); the status
// of a BRWCMD_ERROR; a carrier error; or 6 when nothing came within the budget.
uint16_t FrameBrowserReceive(BrowserCore* core, uint8_t command, const BrowserSenders* from,
                             uint8_t* buffer, uint16_t size, uint16_t* length,
                             BrowserAddress* sender);
uint16_t FrameBrowserSendTo(BrowserCore* core, const BrowserAddress& to, uint8_t* data,
                            uint16_t length);
uint16_t FrameBrowserSendAll(BrowserCore* core, uint8_t* data, uint16_t length);
uint16_t FrameBrowserSendWake(BrowserCore* core);
void FrameBrowserDrain(BrowserCore* core);
// The master browser's address (cached for the life of `core`); 19 when none can be found.
uint16_t FrameBrowserLocateMaster(BrowserCore* core, uint16_t flags, BrowserAddress* master);

// The name query: `name` is upper-cased in place. 0 with the server's address, or a status.
uint16_t FrameNrQueryName(BrowserCore* core, char* name, const char* client_name,
                          bool use_alternate, BrowserAddress* answer);

// The enumeration: the list of servers (BRWENUM_SERVERS) or published applications
// (BRWENUM_APPLICATIONS) from the master browser, as names one after another, each
// NUL-terminated, and one more NUL (an empty list is the two bytes 0, 0). `size` is in the room
// in `result` and out the bytes written; with ERR_BUFFER_TOO_SMALL (1004) it is the size needed.
// A reply set whose parts come out of order is dropped and asked for again, at most
// kBrowserEnumRestarts times (then BRWSTATUS_BAD_SEQUENCE); the list is at most
// kBrowserEnumMaxList bytes (else BRWSTATUS_NO_MEMORY). 0, 1004 or a browser status.
inline constexpr int kBrowserEnumRestarts = 4;
inline constexpr uint32_t kBrowserEnumMaxList = 0xFFFF;
uint16_t FrameNeEnumerate(BrowserCore* core, uint16_t kind, uint16_t request_type,
                          bool use_alternate, uint8_t* result, uint16_t* size);
