// DOS files on drives mapped to host folders.
//
// Paths are DOS paths: an optional drive letter and ':', '\' (or '/') separators, names compared
// without regard to case, every component a valid 8.3 name. A path is made absolute against the
// drive's current directory, "." and ".." are folded, and the result is looked up component by
// component in the drive's host folder (a host name matches when it equals the DOS name without
// regard to case). Nothing outside the mapped folder is ever reached: ".." above the root fails,
// and a symbolic link whose target lies outside the drive's folder is treated as missing. New
// files and directories get upper-case names and are created readable and writable by the owner
// only. Host names that are not valid 8.3 names are invisible to DOS.
//
// The device names NUL, CON, PRN, AUX, COM1 to COM4 and LPT1 to LPT3 (with any extension, in any
// directory) open the device instead of a file.
//
// Every call returns a DOS error code (0 on success) and records it for the extended-error query.
// A required out-pointer that is null gives error 1 (invalid function).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace machine {

class Clock;

// DOS error codes.
enum DosError : uint16_t {
  kDosOk = 0,
  kDosErrInvalidFunction = 1,
  kDosErrFileNotFound = 2,
  kDosErrPathNotFound = 3,
  kDosErrTooManyOpenFiles = 4,
  kDosErrAccessDenied = 5,
  kDosErrInvalidHandle = 6,
  kDosErrInvalidAccess = 12,
  kDosErrInvalidDrive = 15,
  kDosErrCurrentDirectory = 16,
  kDosErrNotSameDevice = 17,
  kDosErrNoMoreFiles = 18,
  kDosErrWriteProtect = 19,
  kDosErrNotReady = 21,
  kDosErrGeneralFailure = 31,
  kDosErrSharingViolation = 32,
  kDosErrLockViolation = 33,
  kDosErrFileExists = 80,
  kDosErrFailOnInt24 = 83,
};

// File attributes.
enum DosAttribute : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// int 21h AH=3Dh open modes: access in bits 0-2, sharing in bits 4-6.
enum DosOpenMode : uint8_t {
  kOpenRead = 0x00,
  kOpenWrite = 0x01,
  kOpenReadWrite = 0x02,
  kShareCompat = 0x00,
  kShareDenyAll = 0x10,
  kShareDenyWrite = 0x20,
  kShareDenyRead = 0x30,
  kShareDenyNone = 0x40,
};

// The 43-byte find record that find-first fills and find-next continues (the DOS disk transfer
// area layout). The first 21 bytes hold the search state.
#pragma pack(push, 1)
struct DosFindRecord {
  uint8_t reserved[21];
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
};
#pragma pack(pop)
static_assert(sizeof(DosFindRecord) == 43);

// The answer of the DOS extended-error query (int 21h AH=59h).
struct DosExtendedError {
  uint16_t code = 0;
  uint8_t error_class = 0, action = 0, locus = 0;
};

// int 21h AH=36h.
struct DosDiskFree {
  uint16_t sectors_per_cluster = 0;
  uint16_t available_clusters = 0;
  uint16_t bytes_per_sector = 0;
  uint16_t total_clusters = 0;
};

// A character device's far end (the printer port's output file, a COM port's line, ...).
// Read and write return a DOS error; a device that is not ready makes the machine raise a
// critical error.
class CharDevice {
 public:
  virtual ~CharDevice() = default;
  virtual uint16_t Write(const uint8_t* data, uint16_t count, uint16_t* done) = 0;
  virtual uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) = 0;
  // IOCTL read from the device's control channel (int 21h AX=4402h): the `count` bytes at
  // `data` hold the caller's control block and receive the device's answer; `done` gets the
  // bytes answered. A device without a control channel refuses with invalid function.
  virtual uint16_t IoctlRead(uint8_t* data, uint16_t count, uint16_t* done) {
    (void)data;
    (void)count;
    *done = 0;
    return kDosErrInvalidFunction;
  }
};

// A drive letter's mapping.
struct DriveMapping {
  char letter = 'C';
  std::string host_folder;  // absolute host path
  bool read_only = false;
  uint32_t serial = 0;  // volume serial number (media id)
  bool remote = false;  // a network drive (redirected)
  // The most free space the drive reports, in KB (0: what the host's file system has).
  uint32_t free_kb = 0;
  // The letter of a drive whose physical drive this letter also names (B on a PC with one
  // floppy drive names A's), or 0. DOS keeps one of the two letters active.
  char second_letter_of = 0;
};

// Device attribute words of block devices (int 21h AX=4409h).
inline constexpr uint16_t kDriveAttrLocal = 0x0840;   // removable-media and generic IOCTL calls
inline constexpr uint16_t kDriveAttrRemote = 0x1000;  // bit 12: a network drive

class DosFiles {
 public:
  // `files` is the size of the system file table (FILES=); `handles` the size of the program's
  // handle table (20 on DOS).
  DosFiles(Clock& clock, std::vector<DriveMapping> drives, char current_drive, uint16_t files,
           uint16_t handles);
  ~DosFiles();

  // Devices: the machine attaches a far end to a device name ("PRN", "LPT1", "COM1", "AUX",
  // "CON"); PRN is LPT1 and AUX is COM1. NUL needs none.
  void AttachDevice(const std::string& name, std::shared_ptr<CharDevice> device);
  // Installable device drivers (the character device of a resident program, such as a network
  // stack's "TCPDRV$"): the name (1 to 8 characters of a DOS name, no extension) then opens the
  // device like the standard device names do, in any directory and with any extension. A null
  // device removes the name; handles open on it keep the device until they are closed.
  void InstallDevice(const std::string& name, std::shared_ptr<CharDevice> device);
  // The critical-error hook: called when a device or disk fails; it gets the DOS critical-error
  // code (the low byte of DI) and returns the action (0 ignore, 1 retry, 2 abort, 3 fail). The
  // machine installs a hook that runs the int 24h vector.
  using CriticalErrorHook = uint8_t (*)(void* context, uint8_t code, bool is_device);
  void SetCriticalErrorHook(CriticalErrorHook hook, void* context);
  // Where CON output goes when no far end is attached to "CON" (the machine's text screen).
  // Without a writer, CON output is dropped.
  using ConsoleWriter = void (*)(void* context, const uint8_t* data, uint16_t count);
  void SetConsoleWriter(ConsoleWriter writer, void* context);

  // int 21h AH=3Dh, 3Ch, 5Bh, 3Eh.
  uint16_t Open(const char* path, uint8_t mode, uint16_t* handle);
  uint16_t Create(const char* path, uint16_t attributes, uint16_t* handle);
  uint16_t CreateNew(const char* path, uint16_t attributes, uint16_t* handle);
  uint16_t Close(uint16_t handle);
  // int 21h AH=3Fh, 40h. A write of 0 bytes truncates or extends the file at the position.
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);
  uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done);
  // int 21h AH=42h: origin 0 start, 1 current, 2 end.
  uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);
  // int 21h AH=68h.
  uint16_t Commit(uint16_t handle);
  // int 21h AX=5700h / 5701h.
  uint16_t GetFileTime(uint16_t handle, uint16_t* date, uint16_t* time);
  uint16_t SetFileTime(uint16_t handle, uint16_t date, uint16_t time);
  // int 21h AX=4400h: device information word (bit 7 device; for files the drive in bits 0-5).
  uint16_t DeviceInfo(uint16_t handle, uint16_t* info);
  // int 21h AH=45h.
  uint16_t Duplicate(uint16_t handle, uint16_t* copy);
  // int 21h AX=4402h: IOCTL read from a device's control channel (CharDevice::IoctlRead); a
  // file, or a device without a control channel, gives invalid function.
  uint16_t IoctlRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done);

  // int 21h AH=41h, 56h, AX=4300h / 4301h.
  uint16_t Delete(const char* path);
  uint16_t Rename(const char* from, const char* to);
  uint16_t GetAttributes(const char* path, uint16_t* attributes);
  uint16_t SetAttributes(const char* path, uint16_t attributes);

  // The network redirector's view of searches: called with the drive number (0 = A) before a
  // find-first on a network drive is answered, so that a requester can attach the drive's server.
  using RemoteSearchHook = void (*)(void* context, uint8_t drive);
  void SetRemoteSearchHook(RemoteSearchHook hook, void* context) {
    remote_search_ = hook;
    remote_search_context_ = context;
  }

  // int 21h AH=4Eh / 4Fh.
  uint16_t FindFirst(const char* pattern, uint16_t attributes, DosFindRecord* record);
  uint16_t FindNext(DosFindRecord* record);

  // int 21h AH=39h, 3Ah, 3Bh, 47h (drive 0 = current, 1 = A; the 64-byte buffer gets the path
  // without drive and leading backslash).
  uint16_t MakeDirectory(const char* path);
  uint16_t RemoveDirectory(const char* path);
  uint16_t ChangeDirectory(const char* path);
  uint16_t GetCurrentDirectory(uint8_t drive, char buffer[64]);

  // int 21h AH=19h (0 = A) and AH=0Eh (returns the number of drive letters).
  uint8_t current_drive() const { return current_drive_; }
  uint8_t SetCurrentDrive(uint8_t drive);
  bool DriveValid(uint8_t drive) const;  // 0 = A
  // int 21h AH=36h (drive 0 = current, 1 = A).
  uint16_t DiskFree(uint8_t drive, DosDiskFree* out);
  // int 21h AX=440Dh CX=0866h: the volume serial number.
  uint16_t GetMediaId(uint8_t drive, uint32_t* serial);
  // int 21h AX=4408h: whether the drive's medium is removable (A: and B:, the floppy drives);
  // a network drive gives invalid function.
  uint16_t IsRemovable(uint8_t drive, bool* removable);
  // int 21h AX=4409h: the drive's device attribute word (kDriveAttrLocal or kDriveAttrRemote).
  uint16_t DriveAttributes(uint8_t drive, uint16_t* attributes);
  // int 21h AX=440Eh / 440Fh: the logical drive map. `letter` gets 0 when the drive's physical
  // drive has one letter, else its active letter (1 = A); the set call first makes `drive` the
  // active letter. A network drive gives invalid function.
  uint16_t GetLogicalDrive(uint8_t drive, uint8_t* letter);
  uint16_t SetLogicalDrive(uint8_t drive, uint8_t* letter);

  // int 21h AH=59h.
  DosExtendedError extended_error() const { return last_error_; }
  // Records a failure found in front of the file functions (a bad pointer handed to int 21h)
  // for the extended-error query as the functions record their own; returns `code`.
  uint16_t RecordError(uint16_t code) { return Done(code); }

  // The system file table: its size and the entries in use (for the FILES= check).
  uint16_t files() const { return files_; }
  uint16_t files_in_use() const;

  // The host path a DOS path resolves to (for the machine's own use and for tests); empty when it
  // does not resolve inside a mapped folder.
  std::string HostPath(const char* path);

 private:
  struct Impl;
  // Records `code` (with a plausible class, action and locus) for extended_error(); returns it.
  uint16_t Done(uint16_t code, bool device = false);

  std::unique_ptr<Impl> impl_;
  Clock& clock_;
  uint8_t current_drive_;
  uint16_t files_;
  DosExtendedError last_error_;
  RemoteSearchHook remote_search_ = nullptr;
  void* remote_search_context_ = nullptr;
};

// DOS date and time words: date = (year - 1980) << 9 | month << 5 | day;
// time = hour << 11 | minute << 5 | seconds / 2.
uint16_t DosDateWord(int year, int month, int day);
uint16_t DosTimeWord(int hour, int minute, int second);

}  // namespace machine
