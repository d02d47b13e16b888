// The DOS file services' shared parts: the drive, handle and search tables and the helpers
// that paths, handles, devices and directory search use. Private to the machine library; the
// decisions this model makes where DOS leaves room are listed in dosfile.cc.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/dosfile.h"

namespace machine {
namespace dosfs {

constexpr int kDriveCount = 26;
constexpr size_t kMaxPathInput = 127;     // a DOS path is at most 128 bytes with its NUL
constexpr size_t kMaxDirectoryPath = 63;  // the current directory fits 64 bytes with its NUL
constexpr int kMaxRetries = 16;
constexpr size_t kSearchSlots = 256;
constexpr uint8_t kAttrDevice = 0x40;
constexpr uint32_t kMaxPosition = 0xFFFFFFFFu;
constexpr uint8_t kStandardSftEntries = 3;  // CON, AUX, PRN
constexpr uint16_t kStandardHandles = 5;    // stdin, stdout, stderr, stdaux, stdprn

enum DeviceId : uint8_t {
  kDevNone,
  kDevNul,
  kDevCon,
  kDevCom1,
  kDevCom2,
  kDevCom3,
  kDevCom4,
  kDevLpt1,
  kDevLpt2,
  kDevLpt3,
  kDevInstalled,  // an installable device driver (DosFiles::InstallDevice)
  kDevCount
};

constexpr uint8_t kCritNotReady = 0x02;
constexpr uint8_t kCritWriteFault = 0x0A;
constexpr uint8_t kCritReadFault = 0x0B;

// Paths (dospath.cc).
char UpperAscii(char c);
std::string UpperString(const std::string& s);
// Checks one 8.3 name of `n` bytes and gives it upper-case in `out`. With `wild`, '?' and '*'
// are allowed. "NAME." is taken as "NAME", as DOS does.
bool ParseName(const char* s, size_t n, bool wild, std::string* out);
// A host name DOS can see: an 8.3 name in its plain form (no trailing dot), not a device name.
bool VisibleHostName(const char* host, std::string* dos);
std::string Join(const std::string& dir, const std::string& name);
bool RealPath(const std::string& path, std::string* out);

// Devices (dosdevice.cc): the standard device a name (upper case, any extension) stands for.
DeviceId DeviceFromName(const std::string& upper_name);

// dosfile.cc: the DOS error for a host errno; a host time as DOS date and time words.
uint16_t FromErrno(int e);
void TimeWords(time_t t, uint16_t* date, uint16_t* time_word);

using InodeKey = std::pair<uint64_t, uint64_t>;
inline InodeKey KeyOf(const struct stat& st) {
  return InodeKey(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

// An absolute DOS path: drive (0 = A) and upper-case components.
struct DosPath {
  int drive = 0;
  std::vector<std::string> parts;
};

// Where a path's last component lies on the host.
struct Target {
  DosPath path;
  bool root = false;                      // the path is the drive's root directory
  DeviceId device = kDevNone;             // the last component names a device
  std::shared_ptr<CharDevice> installed;  // the installed driver when device is kDevInstalled
  bool exists = false;                    // a visible entry of that name exists
  bool is_dir = false;
  std::string dir;      // real host path of the containing directory
  std::string entry;    // the entry itself (perhaps a symbolic link), or where to create
  std::string real;     // the entry's resolved host path (exists only)
  struct stat st = {};  // of `real`
};

struct OpenFile {
  uint16_t refs = 0;
  DeviceId device = kDevNone;
  std::shared_ptr<CharDevice> installed;  // kDevInstalled: the driver
  int fd = -1;
  InodeKey key;
  uint8_t access = 0, share = 0;
  bool readonly_file = false;  // read-only attribute at open (for the compatibility rule)
  uint8_t drive = 0;
  uint32_t position = 0;
  bool written = false;
};

struct FoundEntry {
  char name[13];
  uint8_t attributes;
  uint16_t time, date;
  uint32_t size;
};

struct SearchSlot {
  bool live = false;
  uint16_t generation = 0;
  uint8_t drive = 0;  // 1 = A
  char pattern[11] = {};
  uint8_t attributes = 0;
  uint64_t last_use = 0;
  std::vector<FoundEntry> entries;
};

struct Drive {
  bool valid = false;
  DriveMapping mapping;
  std::string root;  // real path of the host folder
  std::vector<std::string> cwd;
  int partner = -1;    // the other letter of the same physical drive
  bool active = true;  // of the two letters, the one DOS uses now
};

}  // namespace dosfs

// The DOS file code is written in the terms above.
using namespace dosfs;

struct DosFiles::Impl {
  Drive drives[kDriveCount];
  std::vector<OpenFile> sft;
  std::vector<int> jft;  // SFT index per handle, -1 when free
  std::shared_ptr<CharDevice> devices[kDevCount];
  std::map<std::string, std::shared_ptr<CharDevice>> installed;  // by upper-case name
  CriticalErrorHook hook = nullptr;
  void* hook_context = nullptr;
  ConsoleWriter console = nullptr;
  void* console_context = nullptr;
  std::map<InodeKey, uint8_t> overlay;  // attribute bits the host cannot hold
  std::vector<SearchSlot> searches;
  uint16_t next_generation = 1;
  uint64_t use_counter = 0;

  // dosfile.cc
  Drive* GetDrive(int index);
  // The drive of a DOS drive number (0 = current, 1 = A), or null.
  Drive* GetDriveNumber(uint8_t number, uint8_t current);

  // dospath.cc
  // Parses a DOS path against `current` and the drive's current directory.
  uint16_t Parse(uint8_t current, const char* path, bool wild_last, DosPath* out);
  // Resolves a host entry to its target inside the drive's folder; false when it leads outside,
  // nowhere, or to something that is neither a regular file nor a directory.
  static bool Resolve(const std::string& root, const std::string& entry, std::string* real,
                      struct stat* st);
  // Finds the visible host entry for the DOS name `name` in the real directory `dir`.
  // Fills t->dir, t->entry and, when found, t->real and t->st.
  static bool LookupChild(const std::string& root, const std::string& dir, const std::string& name,
                          Target* t);
  // Walks the directories of `parts[0 .. count-1]`; 3 when one is missing or not a directory.
  uint16_t WalkDirectories(int drive, const std::vector<std::string>& parts, size_t count,
                           std::string* real_dir);
  // Parses and locates a path without wildcards: 3 for a bad path or a missing directory on the
  // way; otherwise the target describes the last component (device, root, existing or not).
  uint16_t Locate(uint8_t current, const char* path, Target* t);
  uint8_t Attributes(const struct stat& st) const;
  void MarkArchive(const InodeKey& key);

  // doshandle.cc
  bool IsOpen(const InodeKey& key) const;
  // SHARE's rules between the opens of one file by the one program.
  bool ShareAllows(const InodeKey& key, uint8_t access, uint8_t share, bool readonly_file) const;
  int FreeHandle() const;
  int FreeSft() const;
  OpenFile* Get(uint16_t handle);
  // Takes a handle and an SFT entry for `f`; 4 when either table is full.
  uint16_t Install(const OpenFile& f, uint16_t* handle);
  // Moves up to `count` bytes between `data` and the file at its position (never past the
  // largest position) in as many host calls as it takes; a full disk ends a write short, as on
  // DOS. Gives 0 with `moved` set, or the DOS error; a host I/O error is a read or write fault
  // through the critical-error hook.
  uint16_t FileTransfer(const OpenFile& f, bool write, uint8_t* data, uint16_t count,
                        uint16_t* moved);
  bool TablesFull() const { return FreeHandle() < 0 || FreeSft() < 0; }

  // dosdevice.cc
  uint8_t Ask(uint8_t code, bool is_device);
  uint16_t DeviceTransfer(const OpenFile& f, bool write, uint8_t* data, uint16_t count,
                          uint16_t* done);
  // Runs a transfer that can meet a critical error: `attempt` returns 0 on success, else the
  // critical-error code. Gives 0, or 83 when the hook fails (or aborts) the operation;
  // `ignored` is set when the hook said ignore.
  template <typename Attempt>
  uint16_t WithCriticalErrors(bool is_device, bool* ignored, Attempt attempt) {
    *ignored = false;
    for (int retries = 0;; ++retries) {
      int code = attempt();
      if (code == 0) return kDosOk;
      if (code < 0) return static_cast<uint16_t>(-code);  // a plain DOS error, no int 24h
      uint8_t action = Ask(static_cast<uint8_t>(code), is_device);
      if (action == 1 && retries < kMaxRetries) continue;
      if (action == 0) {
        *ignored = true;
        return kDosOk;
      }
      return kDosErrFailOnInt24;
    }
  }

  // dossearch.cc
  void FillFound(const std::string& dos_name, const struct stat& st, FoundEntry* e) const;
  SearchSlot* TakeSearchSlot(uint16_t* index);
};

}  // namespace machine
