// VNTCLIB: the table, the library's state and its formatted output.
#include <new>

#include "clib_internal.h"
#include "engine/format.h"
#include "machine/machine.h"

namespace vntclib {

// Binds the C library together: one constant table of procedures, one pointer to the live state,
// and the printf family. The caller provides the memory: it asks ClibStateSize for the size, hands
// that storage to ClibInit, and ends with ClibShutdown. Between those two calls g_clib points into
// the caller's storage, which therefore has to stay in place; outside them it is null.
ClibState* g_clib = nullptr;

namespace {

// Counts the closing NUL, so a 300-character result is printed as its first 255 characters.
constexpr size_t kPrintfBufferSize = 256;

// Filled by position, so the order here must match the members of VntClib. Swapping two entries of
// the same signature, such as 25 and 26, would still compile and call the wrong procedure.
const VntClib kTable = {
    ClibGetDriveDirectory,      // 0
    ClibAccess,                 // 1
    ClibOpen,                   // 2
    ClibReadText,               // 3
    ClibWrite,                  // 4
    ClibClose,                  // 5
    ClibFileOpen,               // 6
    ClibFileRead,               // 7
    ClibFilePrintf,             // 8
    ClibFileClose,              // 9
    ClibPutChar,                // 10
    ClibPrintf,                 // 11
    ClibSprintf,                // 12
    ClibMalloc,                 // 13
    ClibRealloc,                // 14
    ClibStrdup,                 // 15
    ClibMsize,                  // 16
    ClibFree,                   // 17
    ClibGetCwd,                 // 18
    ClibChangeDirectory,        // 19
    ClibSeek,                   // 20
    ClibReboot,                 // 21
    ClibListAdd,                // 22
    ClibListRemove,             // 23
    ClibDosOpen,                // 24
    ClibDosCreate,              // 25
    ClibDosCreateNew,           // 26
    ClibDosClose,               // 27
    ClibDosDelete,              // 28
    ClibDosRead,                // 29
    ClibDosWrite,               // 30
    ClibFindFirst,              // 31
    ClibFindNext,               // 32
    ClibGetAttributes,          // 33
    ClibSetAttributes,          // 34
    ClibGetFileTime,            // 35
    ClibSetFileTime,            // 36
    ClibGetTime,                // 37
    ClibGetDate,                // 38
    ClibDiskFree,               // 39
    ClibGetDrive,               // 40
    ClibExtendedError,          // 41
    ClibCriticalErrorCode,      // 42
    ClibMallocFar,              // 43
    ClibShrink,                 // 44
    ClibHeapReport,             // 45
    ClibCommit,                 // 46
    ClibHeapStats,              // 47
    ClibFileSeek,               // 48
    ClibFileGets,               // 49
    ClibFileUnreadLine,         // 50
    ClibGetMediaId,             // 51
    ClibGetBootDrive,           // 52
    ClibFileTell,               // 53
    ClibRename,                 // 54
    ClibVsprintf,               // 55
    ClibParseCommandLine,       // 56
    ClibFreeCommandLine,        // 57
    ClibSetOutOfMemoryHandler,  // 58
    ClibRemove,                 // 59
    ClibRemoveDirectory,        // 60
    ClibMakeDirectory,          // 61
    ClibGetErrno,               // 62
};

}  // namespace

// Formatting into a fixed buffer is always bounded: an over-long result is cut.
int ClibPrintf(const char* format, ...) {
  char buffer[kPrintfBufferSize];
  va_list args;
  va_start(args, format);
  int length = ClibFormat(buffer, sizeof buffer, format, args, machine::CurrentFarAddress);
  va_end(args);
  // The returned length must count only what was stored, since it bounds the reads from buffer.
  // The cast keeps characters from 0x80 up positive: 0xE9 goes out as 233, not as a negative int.
  for (int i = 0; i < length; ++i) ClibPutChar(static_cast<uint8_t>(buffer[i]));
  return length;
}

// These two carry no buffer size: they assume the most a 16-bit length can describe.
int ClibSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = ClibFormat(buffer, kClibUnsizedLimit, format, args, machine::CurrentFarAddress);
  va_end(args);
  return length;
}

// The argument list stays the caller's: it runs va_end itself and must not read further arguments
// from the list after this call.
int ClibVsprintf(char* buffer, const char* format, va_list args) {
  return ClibFormat(buffer, kClibUnsizedLimit, format, args, machine::CurrentFarAddress);
}

}  // namespace vntclib

size_t ClibStateSize() {
  return sizeof(ClibState);
}

Status ClibInit(void* storage, const VntLog* log) {
  if (storage == nullptr) return ERR_INVALID_PARAMETER;
  // The storage must be aligned for a ClibState and hold ClibStateSize() bytes. The empty braces
  // zero every field, so only those with another starting value are set below.
  auto* state = new (storage) ClibState{};
  state->log = log;
  // Zero would read as a real error code, so "none" needs its own value.
  state->critical_error = 0xFFFF;
  vntclib::g_clib = state;
  Status status = vntclib::ClibHeapSetup(state);
  if (status != STATUS_SUCCESS) {
    // With the pointer cleared, a later ClibShutdown or ClibSetLog does nothing.
    vntclib::g_clib = nullptr;
    return status;
  }
  // Comes last, so that a failed heap setup leaves no interrupt handler to take out again.
  vntclib::ClibInstallCriticalErrorHandler(state);
  return STATUS_SUCCESS;
}

void ClibShutdown() {
  ClibState* state = vntclib::g_clib;
  if (state == nullptr) return;
  // The handler goes while its state is still published. The storage itself is not freed here, and
  // a second shutdown returns at the null check above.
  vntclib::ClibRemoveCriticalErrorHandler(state);
  vntclib::g_clib = nullptr;
}

// Without a live library the new log is dropped, not remembered; ClibInit takes its own.
void ClibSetLog(const VntLog* log) {
  if (vntclib::g_clib != nullptr) vntclib::g_clib->log = log;
}

const VntClib* ClibTable() {
  return &vntclib::kTable;
}
