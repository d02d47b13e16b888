// VNTLOG: the event log table that the host builds before it loads the engine and hands to every
// module. Lines are written only when their class and event bits meet the log's masks (or when
// they carry the forcing class bit), each with a "mm:ss:mmm " time stamp and a CR LF.
#pragma once

#include <cstdint>

#include "engine/status.h"

// LogOpenParams flags.
inline constexpr uint16_t kLogAppend = 0x0001;
inline constexpr uint16_t kLogCommit = 0x0002;
inline constexpr uint16_t kLogEcho = 0x0004;

// Class bits.
inline constexpr uint32_t kLogClassNormal = 0x80000000;  // the host's and the drivers' lines
inline constexpr uint32_t kLogClassForced = 0x40000000;  // written whatever the masks
// Event bits.
inline constexpr uint32_t kLogEventConnect = 0x01;
inline constexpr uint32_t kLogEventErrors = 0x02;
inline constexpr uint32_t kLogEventTransmit = 0x04;
inline constexpr uint32_t kLogEventReceive = 0x08;
inline constexpr uint32_t kLogEventKeyboard = 0x10;

inline constexpr int kLogFileNameSize = 260;

struct LogOpenParams {
  uint16_t flags;
  uint16_t reserved;
  uint32_t class_mask;
  uint32_t event_mask;
  char file_name[kLogFileNameSize + 1];
};

struct VntLog {
  Status (*LogOpen)(const LogOpenParams* params);                                       // 0
  Status (*LogClose)();                                                                 // 1
  int (*LogPrintf)(uint32_t class_mask, uint32_t event_mask, const char* format, ...);  // 2
  uint32_t (*LogHexDump)(uint32_t class_mask, uint32_t event_mask, const void* data,
                         uint32_t count);                                                  // 3
  void (*LogAssert)(const char* text, const char* source, uint16_t line, uint16_t value);  // 4
};
