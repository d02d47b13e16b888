// The display drivers' module-information record: the 164-byte record a display driver reports
// (the common head, the channel mask, the current mode and the offered modes, the cache sizes),
// from which the server chooses the display mode. One encoder, used by the drivers, and one
// decoder, used by the test server.
//
// Layout (little-endian, every byte not listed is zero):
//   +0    the common head (36 bytes, wd/wdproto.h): length 164, class MODCLASS_VD, versions
//         1 and 3, host-side module name "vdpn30"; file time, date and size are the WinStation
//         driver's to fill
//   +36   channel mask (32)
//   +48   the current-mode area (24 bytes, one pair)
//   +72   the capability area (its pairs from +92 run on past the area, up to four pairs)
//   +132  pattern-store bytes (32), +136 conventional cache bytes (32), +140 extended cache
//         bytes (32), +144 disk cache bytes (32)
//
// A mode area, the same layout the server sends back in ORD_MODE:
//   +2 pattern-store bytes (low 16 bits), +4 main cache bytes in use (32), +8 1, +10 0,
//   +12 colour flags (16; 1: 16 colours, 2: 256 colours), +16 offset of the first resolution
//   pair within the area (20), +18 number of pairs, +20 the pairs (width, height: 16 bits each).
#pragma once

#include <cstdint>

#include "wd/wdproto.h"

inline constexpr uint16_t kPnModuleInfoSize = 164;
inline constexpr uint8_t kPnModuleVersionLow = 1;
inline constexpr uint8_t kPnModuleVersionHigh = 3;
inline constexpr char kPnHostModuleName[] = "vdpn30";

inline constexpr uint16_t kPnModuleInfoChannelMask = 36;
inline constexpr uint16_t kPnModuleInfoCurrentMode = 48;
inline constexpr uint16_t kPnModuleInfoCapability = 72;
inline constexpr uint16_t kPnModuleInfoPatternBytes = 132;
inline constexpr uint16_t kPnModuleInfoConventionalBytes = 136;
inline constexpr uint16_t kPnModuleInfoExtendedBytes = 140;
inline constexpr uint16_t kPnModuleInfoDiskBytes = 144;

inline constexpr uint16_t kPnModeAreaPairs = 20;  // the pair offset every area carries
inline constexpr uint16_t kPnMaxModePairs = 4;
inline constexpr uint16_t kPnColourFlags16 = 1;
inline constexpr uint16_t kPnColourFlags256 = 2;

struct PnResolution {
  uint16_t width, height;
  friend bool operator==(const PnResolution&, const PnResolution&) = default;
};

struct PnModeArea {
  uint16_t pattern_bytes;  // low 16 bits of the pattern store's size
  uint32_t cache_bytes;    // main cache bytes in use
  uint16_t colour_flags;
  uint16_t pair_count;  // at most kPnMaxModePairs
  PnResolution pairs[kPnMaxModePairs];
};

struct PnModuleInfo {
  DriverModuleInfoHead head;  // length, class, versions and name are set by the encoder
  uint32_t channel_mask;
  PnModeArea current;     // one pair
  PnModeArea capability;  // the offered resolutions
  uint32_t pattern_store_bytes;
  uint32_t conventional_cache_bytes;
  uint32_t extended_cache_bytes;
  uint32_t disk_cache_bytes;
};

// Writes the 164-byte record into `out` (cleared first). False, with nothing written, when an
// area holds no pair or more than kPnMaxModePairs, or the current area more than one.
bool PnModuleInfoEncode(const PnModuleInfo& info, uint8_t out[kPnModuleInfoSize]);

// The driver's VdDriverInfo answer with `info`: the request's size becomes 164; a smaller room
// gets nothing and ERR_BUFFER_TOO_SMALL, a missing buffer ERR_NULL_POINTER.
Status PnAnswerModuleInfo(const PnModuleInfo& info, DriverModuleInfoRequest* request);

// Reads a record of `size` bytes. False when it is shorter than 164 bytes, its length field or
// class is not the display drivers', or an area's pair offset and count do not leave its pairs
// inside the record (at most kPnMaxModePairs each).
bool PnModuleInfoDecode(const uint8_t* record, uint16_t size, PnModuleInfo* info);

// The VDINFO_CACHE_SIZES answer (little-endian): +0 extended cache bytes (32), +4 conventional
// cache bytes (32), +8 disk cache bytes (32), +12 pattern-store bytes (32), +16 the disk cache
// file's path or other text of the driver's, NUL-terminated.
inline constexpr uint16_t kPnCacheSizesText = 16;
struct PnCacheSizes {
  uint32_t extended_bytes;
  uint32_t conventional_bytes;
  uint32_t disk_bytes;
  uint32_t pattern_bytes;
  const char* text;  // null: empty
};
// Answers the request: `length` becomes the answer's size; a buffer smaller than that gets
// nothing and ERR_BUFFER_TOO_SMALL.
Status PnAnswerCacheSizes(const PnCacheSizes& sizes, DriverInfoRequest* request);

// VDINFO_POINTER_POSITION's request: x, then y (16 bits each), 0 to 65535 across the screen.
// False, with nothing read, when the buffer is missing or shorter than both.
bool PnPointerPositionDecode(const DriverInfoRequest& request, uint16_t* x, uint16_t* y);
// A pointer position of that scale as the pixel of a screen `extent` pixels across.
inline int32_t PnPointerPixel(uint16_t position, uint32_t extent) {
  return static_cast<int32_t>((uint32_t{position} * extent) >> 16);
}
