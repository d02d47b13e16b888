// The C library's private state and the procedures of its table, shared between its files.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/vntclib.h"
#include "machine/arena.h"
#include "machine/pic.h"
#include "machine/regs.h"

// The heap record: the DOS block, the head of the free list (a far pointer to the first free
// block's header), the emergency reserve and the out-of-memory handler.
struct ClibHeap {
  uint16_t region_seg;
  uint16_t region_paras;
  machine::FarPtr free_head;
  void* reserve;
  ClibOutOfMemoryProc handler;
  // Native view of the region, cached for the block arithmetic.
  uint8_t* base;          // the arena's first byte
  uint32_t region_start;  // linear
  uint32_t region_end;    // linear, one past the last byte
};

// The C library's own buffer in conventional memory for the DOS calls whose caller's buffer lies
// outside it: paths (two of them for a rename), the find record, the current directory and the
// media id record, and reads and writes, which go through it in pieces of this size. 512 bytes
// hold two paths of DOS's 128 bytes with room to spare and keep a piecewise transfer to a few
// calls per kilobyte, while adding only a sector's worth to the engine's data.
inline constexpr uint16_t kClibTransferSize = 512;

struct ClibState {
  ClibHeap heap;
  const VntLog* log;
  // The critical-error word: the low byte of the DOS critical-error code, 0xFFFF when none.
  uint16_t critical_error;
  int error_number;  // kept by ClibRemove, ClibRemoveDirectory and ClibMakeDirectory
  machine::InterruptVector old_int24;
  bool int24_installed;
  bool transfer_busy;
  uint8_t transfer[kClibTransferSize];
};

namespace vntclib {

// The state of the library built last (the engine's data segment).
extern ClibState* g_clib;

// Heap (heap.cc).
Status ClibHeapSetup(ClibState* state);
void* ClibMalloc(uint16_t size);
void* ClibMallocFar(uint32_t size);
// A block of the library's own short use, without the out-of-memory rescue: null when none fits.
void* ClibTakeScratch(uint16_t size);
void* ClibRealloc(void* block, uint16_t size);
char* ClibStrdup(const char* text);
uint32_t ClibMsize(void* block);
Status ClibFree(void* block);
void* ClibShrink(void* block, uint32_t size);
void ClibHeapReport();
uint32_t ClibHeapStats(uint32_t* size, uint32_t* total_free, uint32_t* largest_free);
ClibOutOfMemoryProc ClibSetOutOfMemoryHandler(ClibOutOfMemoryProc handler);
Status ClibListAdd(ClibHookNode** head, ClibHookProc routine);
Status ClibListRemove(ClibHookNode** head, ClibHookProc routine);

// Streams (stream.cc).
ClibStream* ClibFileOpen(const char* path, const char* mode);
uint16_t ClibFileRead(void* buffer, uint16_t size, uint16_t count, ClibStream* stream);
int ClibFilePrintf(ClibStream* stream, const char* format, ...);
int ClibFileClose(ClibStream* stream);
int32_t ClibFileSeek(ClibStream* stream, int32_t offset, int origin);
uint16_t ClibFileGets(char* buffer, uint16_t size, ClibStream* stream);
void ClibFileUnreadLine(ClibStream* stream);
int32_t ClibFileTell(ClibStream* stream);

// Command line (cmdline.cc).
Status ClibParseCommandLine(uint16_t psp_segment, uint16_t* count, char*** words);
void ClibFreeCommandLine(char** words);

// DOS calls through int 21h (doscall.cc). Each call is a point at which pending interrupts are
// delivered, and each returns the DOS error (0 on success).
// The call as it stands in `r`; a set carry gives the error in AX.
uint16_t DosCall(machine::Regs& r);
// A call on paths: DS:DX names `path` and ES:DI `second`, both copied into the transfer buffer.
uint16_t DosPathCall(machine::Regs& r, const char* path, const char* second = nullptr);
// A call that answers into a buffer of `size` bytes (zeroed first) at DS and the register
// `offset` names; `out` gets the answer on success.
uint16_t DosBufferCall(machine::Regs& r, uint16_t machine::Regs::*offset, void* out, uint16_t size);
// AH=3Fh and 40h for a buffer anywhere: an arena buffer is handed to DOS itself, any other goes
// through the transfer buffer; either goes in pieces where DOS cannot take it in one, a short
// piece ending the transfer with the total done.
uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
// AH=42h.
uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);
// AH=4Eh and 4Fh into the caller's record, with the disk transfer address switched to it (or to
// the transfer buffer) and restored.
uint16_t DosFind(const char* pattern, uint16_t attributes, ClibFindRecord* record);
uint16_t DosFindNext(ClibFindRecord* record);

// DOS services (dosfiles.cc).
char* ClibGetDriveDirectory(uint16_t drive, uint16_t size);
int ClibAccess(const char* path, int mode);
int ClibOpen(const char* path, uint16_t flags);
int ClibReadText(int handle, void* buffer, uint16_t count);
int ClibWrite(int handle, const void* buffer, uint16_t count);
int ClibClose(int handle);
int ClibPutChar(int character);
char* ClibGetCwd(char* buffer, uint16_t size);
uint16_t ClibChangeDirectory(const char* path);
int32_t ClibSeek(int handle, int32_t offset, int origin);
void ClibReboot();
uint16_t ClibDosOpen(const char* path, uint16_t mode, uint16_t* handle);
uint16_t ClibDosCreate(const char* path, uint16_t attributes, uint16_t* handle);
uint16_t ClibDosCreateNew(const char* path, uint16_t attributes, uint16_t* handle);
uint16_t ClibDosClose(uint16_t handle);
uint16_t ClibDosDelete(const char* path);
uint16_t ClibDosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
uint16_t ClibDosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
uint16_t ClibFindFirst(const char* path, uint16_t attributes, ClibFindRecord* record);
uint16_t ClibFindNext(ClibFindRecord* record);
uint16_t ClibGetAttributes(const char* path, uint16_t* attributes);
uint16_t ClibSetAttributes(const char* path, uint16_t attributes);
uint16_t ClibGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time);
uint16_t ClibSetFileTime(uint16_t handle, uint16_t date, uint16_t time);
void ClibGetTime(ClibTime* time);
void ClibGetDate(ClibDate* date);
int ClibDiskFree(uint16_t drive, ClibDiskFreeRecord* record);
uint16_t ClibGetDrive();
uint16_t ClibExtendedError(ClibExtendedErrorRecord* record);
uint16_t* ClibCriticalErrorCode();
uint16_t ClibCommit(int handle);
uint16_t ClibGetMediaId(uint16_t drive, uint32_t* serial);
uint16_t ClibGetBootDrive();
uint16_t ClibRename(const char* from, const char* to);
int ClibRemove(const char* path);
int ClibRemoveDirectory(const char* path);
int ClibMakeDirectory(const char* path);
int ClibGetErrno();
void ClibInstallCriticalErrorHandler(ClibState* state);
void ClibRemoveCriticalErrorHandler(ClibState* state);

// Formatting (clib.cc).
int ClibPrintf(const char* format, ...);
int ClibSprintf(char* buffer, const char* format, ...);
int ClibVsprintf(char* buffer, const char* format, va_list args);

// The room ClibSprintf and ClibVsprintf assume, having no size of their own: 65,534 characters
// and the NUL, the most a 16-bit length can describe.
inline constexpr size_t kClibUnsizedLimit = 0xFFFF;

}  // namespace vntclib
