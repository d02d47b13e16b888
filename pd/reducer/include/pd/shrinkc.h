// SHRINKC: the reducer as a module. Its procedure table (ReducerProcTable, 5 slots):
//   0 ReducerLoad        the caller's ModuleLink: writes 5 procedures, the table, the instance
//   1 ReducerUnload      the caller's ModuleLink: clears the procedure count and table
//   2 ReducerOpen        a `const ReducerApi**` (WdOpenParams' reducer slot): the table goes there
//   3 ReducerClose       0
//   4 reducerModuleInfo  DriverModuleInfoRequest: the 36-byte head (class 9, versions 1 and 1,
//                        no module name); ERR_NULL_POINTER for a null request or buffer,
//                        ERR_BUFFER_TOO_SMALL with the size 36 for a smaller buffer
#pragma once

#include <cstdint>

#include "engine/drvinfo.h"
#include "machine/overlay.h"
#include "pd/reducer.h"

inline constexpr uint16_t kReducerProcLoad = 0;
inline constexpr uint16_t kReducerProcUnload = 1;
inline constexpr uint16_t kReducerProcOpen = 2;
inline constexpr uint16_t kReducerProcClose = 3;
inline constexpr uint16_t kReducerProcModuleInfo = 4;
inline constexpr uint16_t kReducerProcCount = 5;

// The module-information record: the head alone.
inline constexpr uint16_t kReducerModuleInfoSize = 36;
inline constexpr uint8_t kReducerModuleClass = MODCLASS_HELPER;
inline constexpr uint8_t kReducerVersionLow = 1;
inline constexpr uint8_t kReducerVersionHigh = 1;

// The module as linked into the program (id "SHRINKC"); programs register it at start-up.
const machine::ModuleDescriptor* ShrinkcModule();
// The table its open hands out: the reducer's operations, with the compressor's header pointing
// at its tables by their segment:offset in the PC's memory.
const ReducerApi* ShrinkcTable();
