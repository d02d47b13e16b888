// The DOS services of the C library: file handles, paths, directories, the clock, the console,
// the critical-error handler and the reset.
#include <cstring>

#include "clib_internal.h"
#include "machine/machine.h"

namespace vntclib {
namespace {

using machine::Regs;

// A call on one path with AX (and CX) as given.
uint16_t PathCall(const char* path, uint16_t ax, uint16_t cx = 0) {
  // DosPathCall fills DS:DX with the path's copy, so only AX and CX are set here. What DOS returns
  // in the registers is dropped and the error code alone goes back.
  Regs r;
  r.ax = ax;
  r.cx = cx;
  return DosPathCall(r, path);
}

// A call on one handle with AX as given.
uint16_t HandleCall(uint16_t handle, uint16_t ax) {
  Regs r;
  r.ax = ax;
  r.bx = handle;
  return DosCall(r);
}

// AX=4300h.
uint16_t GetAttributes(const char* path, uint16_t* attributes) {
  Regs r;
  r.ax = 0x4300;
  const uint16_t error = DosPathCall(r, path);
  // CX is copied only on success; after a failure the caller's variable keeps the value it had.
  if (error == 0) *attributes = r.cx;
  return error;
}

// AH=3Ch, 3Dh or 5Bh: the handle in AX.
uint16_t OpenCall(const char* path, uint16_t ax, uint16_t cx, uint16_t* handle) {
  Regs r;
  r.ax = ax;
  r.cx = cx;
  const uint16_t error = DosPathCall(r, path);
  // On failure AX carries the error code instead of a handle, so it is taken as a handle only when
  // DosCall has reported none.
  if (error == 0) *handle = r.ax;
  return error;
}

// AH=19h: the current drive, 0 = A.
uint8_t CurrentDrive() {
  Regs r;
  r.set_ah(0x19);
  DosCall(r);
  return r.al();
}

bool ValidHandle(int handle) {
  // The range is that of BX, which carries the handle. It also refuses the -1 that a failed
  // ClibOpen returns, which the later cast to 16 bits would turn into 0xFFFF.
  return handle >= 0 && handle <= 0xFFFF;
}

// The error number kept for ClibGetErrno: 2 not found, 13 access denied, 5 anything else.
int ErrorNumber(uint16_t dos_error) {
  switch (dos_error) {
    case machine::kDosErrFileNotFound:
    case machine::kDosErrPathNotFound:
      return 2;
    case machine::kDosErrAccessDenied:
      return 13;
    default:
      return 5;
  }
}

int KeepError(uint16_t dos_error) {
  // Success leaves the stored number alone, so ClibGetErrno keeps reporting the last failure, not
  // the outcome of the last call.
  if (dos_error == 0) return 0;
  if (g_clib != nullptr) g_clib->error_number = ErrorNumber(dos_error);
  return 1;
}

// "X:\" and the current directory of `drive` (0 = current, 1 = A) into `buffer` of `size`.
bool DriveDirectory(uint16_t drive, char* buffer, uint16_t size) {
  if (drive > 26) return false;
  // The letter has to be written out, so drive 0 is resolved by asking DOS; drive 3 gives index 2
  // and so 'C'. The call below still receives the 1-based number.
  uint8_t letter_index = drive == 0 ? CurrentDrive() : static_cast<uint8_t>(drive - 1);
  char directory[64];
  Regs r;
  r.set_ah(0x47);
  r.set_dl(static_cast<uint8_t>(drive));
  // Function 47h wants its 64-byte buffer at DS:SI, hence the pointer to the SI member. The
  // directory arrives without drive letter or leading backslash.
  if (DosBufferCall(r, &Regs::si, directory, sizeof directory) != 0) return false;
  directory[sizeof directory - 1] = '\0';
  size_t length = std::strlen(directory);
  // Three characters of prefix and the NUL come on top of the directory: "GAMES" needs 5 + 4 = 9
  // bytes, and the root, an empty string, needs 4.
  if (size < length + 4) return false;
  buffer[0] = static_cast<char>('A' + letter_index);
  buffer[1] = ':';
  buffer[2] = '\\';
  std::memcpy(buffer + 3, directory, length + 1);
  return true;
}

// The engine's critical-error handler: the low byte of the code (DI) is kept and DOS is told
// to fail the call.
void CriticalErrorHandler(void* context, machine::Regs& regs) {
  // The context is the state passed when the vector was set, so the handler does not depend on
  // g_clib.
  auto* state = static_cast<ClibState*>(context);
  state->critical_error = static_cast<uint16_t>(regs.di & 0xFF);
  regs.set_al(3);
}

}  // namespace

void ClibInstallCriticalErrorHandler(ClibState* state) {
  machine::Pic& pic = machine::Machine::Current().pic();
  // Each installation needs its removal before the next one: installing twice would save this
  // handler as the old vector. The vector also holds the state's address, so the state must
  // outlive the installation.
  state->old_int24 = pic.GetVector(0x24);
  pic.SetVector(0x24, machine::InterruptVector{&CriticalErrorHandler, state});
  state->int24_installed = true;
}

void ClibRemoveCriticalErrorHandler(ClibState* state) {
  // A second removal, or one after the machine is gone, does nothing, so teardown may come in
  // either order.
  if (!state->int24_installed || !machine::Machine::HasCurrent()) return;
  machine::Machine::Current().pic().SetVector(0x24, state->old_int24);
  state->int24_installed = false;
}

char* ClibGetDriveDirectory(uint16_t drive, uint16_t size) {
  if (size == 0) return nullptr;
  // The block passes to the caller, who releases it with ClibFree; on failure it is freed here and
  // null is returned.
  char* buffer = static_cast<char*>(ClibMalloc(size));
  if (buffer == nullptr) return nullptr;
  if (!DriveDirectory(drive, buffer, size)) {
    ClibFree(buffer);
    return nullptr;
  }
  return buffer;
}

int ClibAccess(const char* path, int mode) {
  if (path == nullptr) return -1;
  uint16_t attributes = 0;
  if (GetAttributes(path, &attributes) != 0) return -1;
  // Bit 1 of the mode asks for write permission, which only the read-only attribute denies. Modes
  // 0 and 4 therefore succeed for any path whose attributes can be read.
  if ((mode & 2) != 0 && (attributes & machine::kAttrReadOnly) != 0) return -1;
  return 0;
}

// The file is first brought into the wanted state, created or emptied, and then opened in a
// separate step, so the handle returned comes from ClibDosOpen on each successful path.
int ClibOpen(const char* path, uint16_t flags) {
  if (path == nullptr) return -1;
  uint16_t attributes = 0;
  const bool exists = GetAttributes(path, &attributes) == 0;
  const bool create = (flags & kClibOpenCreate) != 0;
  const bool truncate = (flags & kClibOpenTruncate) != 0;
  // Keep outranks create and truncate for an existing file: create with keep preserves its
  // contents, while create alone empties it.
  const bool keep = (flags & kClibOpenKeep) != 0;
  uint16_t handle = 0;
  // Exclusive counts only together with create, and the test must come before the branch that
  // would delete the existing file.
  if (create && (flags & kClibOpenExclusive) != 0 && exists) return -1;
  if (!exists) {
    if (!create) return -1;  // a missing file is created only with the create flag
    if (ClibDosCreate(path, 0, &handle) != 0) return -1;
    // A created file comes back open for reading and writing. It is closed so that the open below
    // can apply the access the flags ask for.
    ClibDosClose(handle);
  } else if ((create || truncate) && !keep) {
    // The file is deleted and created anew, so it opens empty.
    ClibDosDelete(path);
    if (ClibDosCreate(path, 0, &handle) != 0) return -1;
    ClibDosClose(handle);
  }
  // Only the two access bits reach DOS: 0 read, 1 write, 2 both. The create, truncate, exclusive
  // and keep flags have done their work above.
  uint8_t access = static_cast<uint8_t>(flags & 0x03);
  if (ClibDosOpen(path, access, &handle) != 0) return -1;
  return handle;
}

// Reads up to `count` bytes and turns CR LF into LF in place, so the result can be smaller than
// the bytes taken from the file: "a\r\nb" is 4 bytes read and returns 3. A dropped CR has its LF
// behind it, so 0 still means that nothing was read.
int ClibReadText(int handle, void* buffer, uint16_t count) {
  if (!ValidHandle(handle) || (buffer == nullptr && count != 0)) return -1;
  uint16_t h = static_cast<uint16_t>(handle);
  uint16_t done = 0;
  if (DosRead(h, buffer, count, &done) != 0) return -1;
  auto* bytes = static_cast<uint8_t*>(buffer);
  // This is noted before the loop, which moves bytes down within the same buffer; `out` never
  // passes `i`, so no byte is overwritten before it is read.
  const bool ends_in_cr = done > 0 && bytes[done - 1] == '\r';
  uint16_t out = 0;
  for (uint16_t i = 0; i < done; ++i) {
    if (bytes[i] == '\r' && i + 1 < done && bytes[i + 1] == '\n') continue;
    bytes[out++] = bytes[i];
  }
  // A CR at the end of what was read is joined with an LF that follows in the file; anything
  // else that follows is left for the next read. Devices cannot give a byte back, so nothing is
  // looked ahead on them.
  Regs info;
  // AX=4400h returns the device information word in DX, where bit 7 marks a character device. A
  // read that does not end in CR skips both this query and the look ahead.
  info.ax = 0x4400;
  info.bx = h;
  if (ends_in_cr && DosCall(info) == 0 && (info.dx & 0x80) == 0) {
    uint8_t next = 0;
    uint16_t got = 0;
    if (DosRead(h, &next, 1, &got) == 0 && got == 1) {
      uint32_t position = 0;
      if (next == '\n') {
        // The loop kept the final CR, so it sits at out - 1 and becomes the LF. The count stays
        // the same though the file has advanced one byte more: with count 2, "a\r\n" returns 2
        // bytes, "a\n", and leaves the position at 3.
        bytes[out - 1] = '\n';
      } else {
        // Origin 1 is the current position, so -1 steps back over the byte just looked at. The new
        // position is not needed.
        DosSeek(h, 1, -1, &position);
      }
    }
  }
  return out;
}

int ClibWrite(int handle, const void* buffer, uint16_t count) {
  if (!ValidHandle(handle) || (buffer == nullptr && count != 0)) return -1;
  uint16_t done = 0;
  if (DosWrite(static_cast<uint16_t>(handle), buffer, count, &done) != 0) return -1;
  // A short write, as on a full disk, is not reported as -1; the caller has to compare the result
  // with `count`.
  return done;
}

int ClibClose(int handle) {
  if (!ValidHandle(handle)) return -1;
  return ClibDosClose(static_cast<uint16_t>(handle)) == 0 ? 0 : -1;
}

int ClibPutChar(int character) {
  const uint8_t c = static_cast<uint8_t>(character);
  // DOS direct console output reads a key instead when given 255.
  if (c == 0xFF) return character;
  machine::Regs r;
  r.set_ah(0x06);
  r.set_dl(c);
  DosCall(r);
  return character;
}

char* ClibGetCwd(char* buffer, uint16_t size) {
  if (size == 0) return nullptr;
  char* out = buffer;
  if (out == nullptr) {
    out = static_cast<char*>(ClibMalloc(size));
    if (out == nullptr) return nullptr;
  }
  if (!DriveDirectory(0, out, size)) {
    // Only a block allocated here is freed; a buffer the caller passed in stays the caller's. A
    // block that is returned must be released by the caller.
    if (buffer == nullptr) ClibFree(out);
    return nullptr;
  }
  return out;
}

uint16_t ClibChangeDirectory(const char* path) {
  if (path == nullptr) return machine::kDosErrPathNotFound;
  char letter = path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z' && path[1] == ':') {
    // Select disk answers whether the drive exists or not: the current drive says if it took.
    uint8_t drive = static_cast<uint8_t>(letter - 'A');
    Regs r;
    r.set_ah(0x0E);
    r.set_dl(drive);
    DosCall(r);
    if (CurrentDrive() != drive) return machine::kDosErrInvalidDrive;
    // "D:" alone just selects the drive. "D:\\DATA" goes on to DOS whole, and the drive stays
    // selected even if the directory change then fails.
    if (path[2] == '\0') return 0;
  }
  return PathCall(path, 0x3B00);
}

int32_t ClibSeek(int handle, int32_t offset, int origin) {
  // The origins are DOS's own: 0 from the start, 1 from the current position, 2 from the end.
  if (!ValidHandle(handle) || origin < 0 || origin > 2) return -1;
  uint32_t position = 0;
  if (DosSeek(static_cast<uint16_t>(handle), static_cast<uint8_t>(origin), offset, &position) !=
      0) {
    return -1;
  }
  return static_cast<int32_t>(position);
}

// The PC's warm reset: the BIOS reset flag says "skip the memory test", then the jump to
// FFFF:0000. The machine ends the program as the PC would; the host system is never touched.
void ClibReboot() {
  machine::Machine& m = machine::Machine::Current();
  // The flag must be in memory before the jump, because the reset entry is what looks at it.
  m.arena().Write16(machine::kBdaResetFlag, 0x1234);
  machine::Regs r;
  m.CallFarEntry(machine::kResetEntry, r);
}

uint16_t ClibDosOpen(const char* path, uint16_t mode, uint16_t* handle) {
  if (path == nullptr || handle == nullptr) return machine::kDosErrInvalidFunction;
  // The mask keeps the mode out of AH: a mode of 0x0202 would otherwise turn function 3Dh into
  // 3Fh, a read.
  return OpenCall(path, static_cast<uint16_t>(0x3D00 | (mode & 0xFF)), 0, handle);
}

uint16_t ClibDosCreate(const char* path, uint16_t attributes, uint16_t* handle) {
  if (path == nullptr || handle == nullptr) return machine::kDosErrInvalidFunction;
  // Function 3Ch empties a file that already exists; 5Bh, used by ClibDosCreateNew, fails instead.
  return OpenCall(path, 0x3C00, attributes, handle);
}

uint16_t ClibDosCreateNew(const char* path, uint16_t attributes, uint16_t* handle) {
  if (path == nullptr || handle == nullptr) return machine::kDosErrInvalidFunction;
  return OpenCall(path, 0x5B00, attributes, handle);
}

uint16_t ClibDosClose(uint16_t handle) {
  return HandleCall(handle, 0x3E00);
}

uint16_t ClibDosDelete(const char* path) {
  if (path == nullptr) return machine::kDosErrInvalidFunction;
  return PathCall(path, 0x4100);
}

uint16_t ClibDosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  uint16_t got = 0;
  // This error stands when a null buffer comes with a nonzero count; a null buffer with count 0
  // still goes to DOS. `done`, when given, is set in either case, to 0 if nothing was moved.
  uint16_t error = machine::kDosErrInvalidFunction;
  if (buffer != nullptr || count == 0) error = DosRead(handle, buffer, count, &got);
  if (done != nullptr) *done = got;
  return error;
}

uint16_t ClibDosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  uint16_t put = 0;
  uint16_t error = machine::kDosErrInvalidFunction;
  if (buffer != nullptr || count == 0) error = DosWrite(handle, buffer, count, &put);
  if (done != nullptr) *done = put;
  return error;
}

uint16_t ClibFindFirst(const char* path, uint16_t attributes, ClibFindRecord* record) {
  if (path == nullptr || record == nullptr) return machine::kDosErrInvalidFunction;
  // DOS keeps its search state in the record, so the same record must go unchanged to
  // ClibFindNext.
  return DosFind(path, attributes, record);
}

uint16_t ClibFindNext(ClibFindRecord* record) {
  if (record == nullptr) return machine::kDosErrInvalidFunction;
  return DosFindNext(record);
}

uint16_t ClibGetAttributes(const char* path, uint16_t* attributes) {
  if (path == nullptr || attributes == nullptr) return machine::kDosErrInvalidFunction;
  return GetAttributes(path, attributes);
}

uint16_t ClibSetAttributes(const char* path, uint16_t attributes) {
  if (path == nullptr) return machine::kDosErrInvalidFunction;
  return PathCall(path, 0x4301, attributes);
}

uint16_t ClibGetFileTime(uint16_t handle, uint16_t* date, uint16_t* time) {
  Regs r;
  r.ax = 0x5700;
  r.bx = handle;
  const uint16_t error = DosCall(r);
  // DX holds the packed date and CX the packed time; on failure both outputs are set to 0 rather
  // than left as they were.
  if (date != nullptr) *date = error == 0 ? r.dx : 0;
  if (time != nullptr) *time = error == 0 ? r.cx : 0;
  return error;
}

uint16_t ClibSetFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  Regs r;
  r.ax = 0x5701;
  r.bx = handle;
  r.cx = time;
  r.dx = date;
  return DosCall(r);
}

void ClibGetTime(ClibTime* time) {
  machine::Regs r;
  r.set_ah(0x2C);
  DosCall(r);
  if (time == nullptr) return;
  time->hour = r.ch();
  time->minute = r.cl();
  time->second = r.dh();
  time->hundredths = r.dl();
}

void ClibGetDate(ClibDate* date) {
  machine::Regs r;
  r.set_ah(0x2A);
  DosCall(r);
  if (date == nullptr) return;
  date->day = r.dl();
  date->month = r.dh();
  // CX holds the full year, not an offset from 1980. The weekday counts from 0 for Sunday.
  date->year = r.cx;
  date->weekday = r.al();
}

int ClibDiskFree(uint16_t drive, ClibDiskFreeRecord* record) {
  if (drive > 26) return -1;
  Regs r;
  r.set_ah(0x36);
  r.set_dl(static_cast<uint8_t>(drive));
  DosCall(r);
  if (r.ax == 0xFFFF) return -1;  // an invalid drive
  if (record != nullptr) {
    // Free space in bytes is the product of available clusters, sectors per cluster and bytes per
    // sector, which can exceed 16 bits and needs a wider type.
    record->total_clusters = r.dx;
    record->available_clusters = r.bx;
    record->sectors_per_cluster = r.ax;
    record->bytes_per_sector = r.cx;
  }
  return 0;
}

uint16_t ClibGetDrive() {
  // Function 19h counts from 0 for A, this result from 1: drive C gives 2 + 1 = 3, the numbering
  // ClibDiskFree and ClibGetDriveDirectory take.
  return static_cast<uint16_t>(CurrentDrive() + 1);
}

uint16_t ClibExtendedError(ClibExtendedErrorRecord* record) {
  Regs r;
  r.set_ah(0x59);
  // Function 59h expects BX to be 0. It describes the latest failure, so it should be asked before
  // further DOS calls.
  r.bx = 0;
  DosCall(r);
  if (record != nullptr) {
    record->error_class = r.bh();
    record->action = r.bl();
    record->locus = r.ch();
  }
  // AX is the extended error code itself, not the status of this call.
  return r.ax;
}

uint16_t* ClibCriticalErrorCode() {
  // The caller gets the live field, which the critical-error handler overwrites at each error; the
  // pointer is valid only as long as the state exists.
  return g_clib != nullptr ? &g_clib->critical_error : nullptr;
}

uint16_t ClibCommit(int handle) {
  if (!ValidHandle(handle)) return machine::kDosErrInvalidHandle;
  return HandleCall(static_cast<uint16_t>(handle), 0x6800);
}

uint16_t ClibGetMediaId(uint16_t drive, uint32_t* serial) {
  if (drive > 26) return machine::kDosErrInvalidDrive;
  // The media id record: info level, serial number, volume label, file system type.
  uint8_t record[25];
  Regs r;
  r.ax = 0x440D;
  r.set_bl(static_cast<uint8_t>(drive));
  // CH=08h selects disk drives and CL=66h asks for the media id.
  r.cx = 0x0866;
  const uint16_t error = DosBufferCall(r, &Regs::dx, record, sizeof record);
  // The serial number follows the two-byte info level, low byte first: bytes 78 56 34 12 at
  // offsets 2 to 5 give 0x12345678. A failed call yields 0.
  if (serial != nullptr) {
    *serial = error == 0 ? uint32_t{record[2]} | uint32_t{record[3]} << 8 |
                               uint32_t{record[4]} << 16 | uint32_t{record[5]} << 24
                         : 0;
  }
  return error;
}

uint16_t ClibGetBootDrive() {
  machine::Regs r;
  r.ax = 0x3305;
  machine::Machine::Current().Int(0x21, r);
  // DL counts from 1 for A, as ClibGetDrive does.
  return r.dl();
}

uint16_t ClibRename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return machine::kDosErrInvalidFunction;
  Regs r;
  r.set_ah(0x56);
  // The old name travels in DS:DX and the new one in ES:DI, both in the same transfer buffer, the
  // second 128 bytes after the first.
  return DosPathCall(r, from, to);
}

int ClibRemove(const char* path) {
  // Unlike ClibDosDelete, which returns the DOS code, this returns 0 or 1 and leaves the reason to
  // ClibGetErrno; a null path gives 1 and error number 2.
  if (path == nullptr) return KeepError(machine::kDosErrPathNotFound);
  return KeepError(PathCall(path, 0x4100));
}

int ClibRemoveDirectory(const char* path) {
  if (path == nullptr) return KeepError(machine::kDosErrPathNotFound);
  return KeepError(PathCall(path, 0x3A00));
}

int ClibMakeDirectory(const char* path) {
  if (path == nullptr) return KeepError(machine::kDosErrPathNotFound);
  return KeepError(PathCall(path, 0x3900));
}

int ClibGetErrno() {
  return g_clib != nullptr ? g_clib->error_number : 0;
}

}  // namespace vntclib
