// VNTCLIB: the standard-library services, DOS file services and the one shared heap that the
// engine offers every module, as a table of 63 procedures in fixed slot order. Modules never
// link an allocator or a file layer of their own; they call through the table they were given.
//
// Conventions of the table: "DOS error" results are the DOS error code or 0, with results through
// out-pointers; 'l' conversions of the formatter take 32-bit arguments (int32_t / uint32_t).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/status.h"
#include "machine/dosfile.h"

struct VntLog;

// A buffered file stream (ClibFileOpen). The buffer is 1024 bytes from the heap.
inline constexpr uint16_t kClibStreamBufferSize = 1024;
struct ClibStream {
  uint8_t* current;  // next byte in the buffer
  uint16_t left;     // bytes still in the buffer
  uint8_t* buffer;   // the 1024-byte buffer
  uint8_t flags;     // bit 0 binary
  uint8_t handle;    // DOS handle
  // Where the last ClibFileGets began (for ClibFileUnreadLine), as a file position.
  int32_t line_start;
};
inline constexpr uint8_t kClibStreamBinary = 0x01;

// A node of a hook list: each node is a heap block.
using ClibHookProc = void (*)();
struct ClibHookNode {
  ClibHookProc routine;
  ClibHookNode* next;
};

// ClibGetTime and ClibGetDate records.
struct ClibTime {
  uint8_t hour, minute, second, hundredths;
};
struct ClibDate {
  uint8_t day, month;
  uint16_t year;
  uint16_t weekday;
};

// ClibDiskFree record.
struct ClibDiskFreeRecord {
  uint16_t total_clusters, available_clusters, sectors_per_cluster, bytes_per_sector;
};

// ClibExtendedError record.
struct ClibExtendedErrorRecord {
  uint8_t error_class, action, locus;
};

using ClibFindRecord = machine::DosFindRecord;
using ClibOutOfMemoryProc = void (*)();

// ClibOpen flags.
inline constexpr uint16_t kClibOpenRead = 0x0000;
inline constexpr uint16_t kClibOpenWrite = 0x0001;
inline constexpr uint16_t kClibOpenReadWrite = 0x0002;
inline constexpr uint16_t kClibOpenKeep = 0x0008;
inline constexpr uint16_t kClibOpenCreate = 0x0100;
inline constexpr uint16_t kClibOpenTruncate = 0x0200;
inline constexpr uint16_t kClibOpenExclusive = 0x0400;

struct VntClib {
  char* (*ClibGetDriveDirectory)(uint16_t drive, uint16_t size);                              // 0
  int (*ClibAccess)(const char* path, int mode);                                              // 1
  int (*ClibOpen)(const char* path, uint16_t flags);                                          // 2
  int (*ClibReadText)(int handle, void* buffer, uint16_t count);                              // 3
  int (*ClibWrite)(int handle, const void* buffer, uint16_t count);                           // 4
  int (*ClibClose)(int handle);                                                               // 5
  ClibStream* (*ClibFileOpen)(const char* path, const char* mode);                            // 6
  uint16_t (*ClibFileRead)(void* buffer, uint16_t size, uint16_t count, ClibStream* stream);  // 7
  int (*ClibFilePrintf)(ClibStream* stream, const char* format, ...);                         // 8
  int (*ClibFileClose)(ClibStream* stream);                                                   // 9
  int (*ClibPutChar)(int character);                                                          // 10
  int (*ClibPrintf)(const char* format, ...);                                                 // 11
  int (*ClibSprintf)(char* buffer, const char* format, ...);                                  // 12
  void* (*ClibMalloc)(uint16_t size);                                                         // 13
  void* (*ClibRealloc)(void* block, uint16_t size);                                           // 14
  char* (*ClibStrdup)(const char* text);                                                      // 15
  uint32_t (*ClibMsize)(void* block);                                                         // 16
  Status (*ClibFree)(void* block);                                                            // 17
  char* (*ClibGetCwd)(char* buffer, uint16_t size);                                           // 18
  uint16_t (*ClibChangeDirectory)(const char* path);                                          // 19
  int32_t (*ClibSeek)(int handle, int32_t offset, int origin);                                // 20
  void (*ClibReboot)();                                                                       // 21
  Status (*ClibListAdd)(ClibHookNode** head, ClibHookProc routine);                           // 22
  Status (*ClibListRemove)(ClibHookNode** head, ClibHookProc routine);                        // 23
  uint16_t (*ClibDosOpen)(const char* path, uint16_t mode, uint16_t* handle);                 // 24
  uint16_t (*ClibDosCreate)(const char* path, uint16_t attributes, uint16_t* handle);         // 25
  uint16_t (*ClibDosCreateNew)(const char* path, uint16_t attributes, uint16_t* handle);      // 26
  uint16_t (*ClibDosClose)(uint16_t handle);                                                  // 27
  uint16_t (*ClibDosDelete)(const char* path);                                                // 28
  uint16_t (*ClibDosRead)(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);     // 29
  uint16_t (*ClibDosWrite)(uint16_t handle, const void* buffer, uint16_t count,
                           uint16_t* done);                                                  // 30
  uint16_t (*ClibFindFirst)(const char* path, uint16_t attributes, ClibFindRecord* record);  // 31
  uint16_t (*ClibFindNext)(ClibFindRecord* record);                                          // 32
  uint16_t (*ClibGetAttributes)(const char* path, uint16_t* attributes);                     // 33
  uint16_t (*ClibSetAttributes)(const char* path, uint16_t attributes);                      // 34
  uint16_t (*ClibGetFileTime)(uint16_t handle, uint16_t* date, uint16_t* time);              // 35
  uint16_t (*ClibSetFileTime)(uint16_t handle, uint16_t date, uint16_t time);                // 36
  void (*ClibGetTime)(ClibTime* time);                                                       // 37
  void (*ClibGetDate)(ClibDate* date);                                                       // 38
  int (*ClibDiskFree)(uint16_t drive, ClibDiskFreeRecord* record);                           // 39
  uint16_t (*ClibGetDrive)();                                                                // 40
  uint16_t (*ClibExtendedError)(ClibExtendedErrorRecord* record);                            // 41
  uint16_t* (*ClibCriticalErrorCode)();                                                      // 42
  void* (*ClibMallocFar)(uint32_t size);                                                     // 43
  void* (*ClibShrink)(void* block, uint32_t size);                                           // 44
  void (*ClibHeapReport)();                                                                  // 45
  uint16_t (*ClibCommit)(int handle);                                                        // 46
  uint32_t (*ClibHeapStats)(uint32_t* size, uint32_t* total_free, uint32_t* largest_free);   // 47
  int32_t (*ClibFileSeek)(ClibStream* stream, int32_t offset, int origin);                   // 48
  uint16_t (*ClibFileGets)(char* buffer, uint16_t size, ClibStream* stream);                 // 49
  void (*ClibFileUnreadLine)(ClibStream* stream);                                            // 50
  uint16_t (*ClibGetMediaId)(uint16_t drive, uint32_t* serial);                              // 51
  uint16_t (*ClibGetBootDrive)();                                                            // 52
  int32_t (*ClibFileTell)(ClibStream* stream);                                               // 53
  uint16_t (*ClibRename)(const char* from, const char* to);                                  // 54
  int (*ClibVsprintf)(char* buffer, const char* format, va_list args);                       // 55
  Status (*ClibParseCommandLine)(uint16_t psp_segment, uint16_t* count, char*** words);      // 56
  void (*ClibFreeCommandLine)(char** words);                                                 // 57
  ClibOutOfMemoryProc (*ClibSetOutOfMemoryHandler)(ClibOutOfMemoryProc handler);             // 58
  int (*ClibRemove)(const char* path);                                                       // 59
  int (*ClibRemoveDirectory)(const char* path);                                              // 60
  int (*ClibMakeDirectory)(const char* path);                                                // 61
  int (*ClibGetErrno)();                                                                     // 62
};
static_assert(sizeof(VntClib) == 63 * sizeof(void*));

// The engine's C library. Its state (the heap record, the emergency reserve, the handler, the
// critical-error word, the kept error number) lives in storage the engine provides.
struct ClibState;
size_t ClibStateSize();

// Builds the library in `storage` (ClibStateSize() bytes, pointer-aligned): takes the largest
// free DOS block as the heap and the 4096-byte reserve from it, and installs the critical-error
// handler. `log` may be null (lines are then dropped) and can be set later. ERR_NO_MEMORY when
// DOS has no memory to give.
Status ClibInit(void* storage, const VntLog* log);
// Ends the library: the critical-error vector comes back. The heap's DOS block is kept, as it is
// until the program ends.
void ClibShutdown();
void ClibSetLog(const VntLog* log);
// The table of the library built last.
const VntClib* ClibTable();
