// The name-resolver boundary: what a network transport hands the name resolver it loads for one
// connect, and what it gets back. A resolver module has eight procedures (instance first):
// 0 NrLoad(link), 1 NrUnload(link), 2 NrOpen(NrOpenParams*), 3 NrClose(null),
// 4 NrModuleInfo(DriverModuleInfoRequest*), 5 NrPoll, 6 NrResolveName(NrNameRecord*),
// 7 NrGetErrorText(DriverLastError* with its code set).
#pragma once

#include <cstdint>

struct VntClib;
struct VntLog;

inline constexpr uint16_t kNrProcLoad = 0;
inline constexpr uint16_t kNrProcUnload = 1;
inline constexpr uint16_t kNrProcOpen = 2;
inline constexpr uint16_t kNrProcClose = 3;
inline constexpr uint16_t kNrProcModuleInfo = 4;
inline constexpr uint16_t kNrProcPoll = 5;
inline constexpr uint16_t kNrProcResolveName = 6;
inline constexpr uint16_t kNrProcGetErrorText = 7;
inline constexpr uint16_t kNrProcCount = 8;

// Resolver results the transports know by number: the browser's "not found" (mapped to
// ERR_NAME_NOT_RESOLVED by the transport).
inline constexpr uint16_t kNrNotFound = 24;

// BrowserAddressList: five 65-byte text slots (slot 0 the family's primary browser address,
// slots 1 to 4 its alternates).
inline constexpr uint16_t kBrowserAddressTextSize = 65;
inline constexpr uint16_t kBrowserAddressSlots = 5;
inline constexpr uint16_t kBrowserAddressListSize = kBrowserAddressTextSize * kBrowserAddressSlots;

// NrOpenParams flags.
inline constexpr uint16_t kNrUseAlternateAddress = 0x0001;

struct NrOpenParams {
  const VntClib* clib;
  const VntLog* log;
  const char* tcp_browser_address;  // 64 characters and the terminator
  const char* ipx_browser_address;
  const char* netbios_browser_address;
  uint16_t browser_retry;
  uint16_t browser_timeout;  // milliseconds
  const char* tcp_list;      // BrowserAddressList, or null
  const char* ipx_list;
  const char* netbios_list;
  uint16_t flags;  // kNrUseAlternateAddress
  uint16_t reserved;
};

// The transport's request record.
inline constexpr uint16_t kNrNameSize = 65;
inline constexpr uint16_t kNrAddressSize = 64;
inline constexpr uint16_t kNrClientNameSize = 21;
struct NrNameRecord {
  char name[kNrNameSize];           // the name to resolve, NUL-terminated (upper-cased in place)
  uint8_t address[kNrAddressSize];  // written by the resolver: IPv4 (4 bytes, network order),
                                    // IPX (18 bytes) or NetBIOS name (16 bytes)
  uint8_t cleared;                  // cleared with the address
  char client_name[kNrClientNameSize];  // [Farscope] ClientName, sent with the query
  uint16_t lana;                        // NetBIOS LANA number: in, and back out after the query
};
