// DOS files on drives mapped to host folders: a small model of the int 21h file services.
//
// Decisions this model makes where DOS leaves room (callers rely on them):
// - Path-based calls give 3 (path not found) for a malformed path, an unmapped drive, a missing
//   directory on the way and ".." above the root; calls that take a drive number give 15.
// - A read-only drive refuses every change with 5 (access denied), as a read-only network share
//   does; no critical error is raised for it.
// - Find-first gives 3 when the directory does not exist and 18 (no more files) when nothing
//   matches, as DOS 5 and later do. A search sees the directory as it was at find-first.
// - A seek from the start takes the offset as unsigned (as DOS does); a seek from the current
//   position or the end whose result would lie before the start of the file (or past 4 GB) is
//   refused with 1 and leaves the position as it was, instead of wrapping round as DOS does.
// - Deleting or renaming a file that is open gives 32 (sharing violation), as with SHARE loaded.
// - The host has no hidden, system or archive bits: they live in a map for the machine's
//   lifetime, keyed by the host file's device and inode. A file reports the archive bit until it
//   is cleared; writing sets it again. The read-only bit of a file is the host's owner write bit;
//   the read-only bit of a directory lives in the map too (a host directory without its write
//   bit would refuse new files, which a DOS read-only directory does not).
// - The critical-error hook's answers: 1 retries (at most 16 times, then fails), 0 ignores (the
//   transfer reports success with 0 bytes), 2 (abort) and 3 fail with 83; the machine cannot end
//   the program from here.
// - Host entries that are neither regular files nor directories, symbolic links that lead
//   outside the drive's folder or nowhere, names that are not 8.3 names or that are device names
//   are invisible. When several host names differ only in case, the first in byte order (the
//   upper-case one when present) is the visible one. Every lookup checks again where each
//   component leads; DOS callers cannot make links, so only the host side could swap an entry
//   between that check and its use.
// - A search with the volume-label bit looks for the label only; the mapped drives have none.
// - "NAME." is the name "NAME"; a trailing '\' or an empty component is refused. Paths longer than
//   127 characters and directories longer than 63 (the current-directory buffer) give 3.
// - Create on a device name opens the device; create-new on one gives 80 (the device exists).
// - A new handle is the lowest free one, as on DOS: 5 and up while the standard handles are
//   open, a standard handle's number once it was closed. FILES= is taken from 8 to 255, as DOS
//   does; CON, AUX and PRN hold three of its entries.
#include "machine/dosfile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "machine/clock.h"

namespace machine {
namespace {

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

struct DeviceName {
  const char* name;
  DeviceId id;
};
constexpr DeviceName kDeviceNames[] = {
    {"NUL", kDevNul},   {"CON", kDevCon},   {"AUX", kDevCom1},  {"PRN", kDevLpt1},
    {"COM1", kDevCom1}, {"COM2", kDevCom2}, {"COM3", kDevCom3}, {"COM4", kDevCom4},
    {"LPT1", kDevLpt1}, {"LPT2", kDevLpt2}, {"LPT3", kDevLpt3},
};

// Critical-error codes (the low byte of DI in int 24h).
constexpr uint8_t kCritNotReady = 0x02;
constexpr uint8_t kCritWriteFault = 0x0A;
constexpr uint8_t kCritReadFault = 0x0B;

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperString(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

bool ValidNameChar(uint8_t c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// Checks one 8.3 name of `n` bytes and gives it upper-case in `out`. With `wild`, '?' and '*'
// are allowed. "NAME." is taken as "NAME", as DOS does.
bool ParseName(const char* s, size_t n, bool wild, std::string* out) {
  size_t name_len = 0, ext_len = 0;
  bool dot = false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    bool ok = ValidNameChar(c) || (wild && (c == '?' || c == '*'));
    if (!ok) return false;
    if (dot) {
      ++ext_len;
    } else {
      ++name_len;
    }
  }
  if (name_len < 1 || name_len > 8 || ext_len > 3) return false;
  out->clear();
  for (size_t i = 0; i < n; ++i) out->push_back(UpperAscii(s[i]));
  if (dot && ext_len == 0) out->pop_back();
  return true;
}

bool HasWildcards(const std::string& name) {
  return name.find_first_of("?*") != std::string::npos;
}

DeviceId DeviceFromName(const std::string& upper_name) {
  std::string base = upper_name.substr(0, upper_name.find('.'));
  for (const DeviceName& d : kDeviceNames) {
    if (base == d.name) return d.id;
  }
  return kDevNone;
}

// A host name DOS can see: an 8.3 name in its plain form (no trailing dot), not a device name.
bool VisibleHostName(const char* host, std::string* dos) {
  size_t n = strlen(host);
  if (n == 0 || n > 12 || host[n - 1] == '.') return false;
  if (!ParseName(host, n, false, dos)) return false;
  return DeviceFromName(*dos) == kDevNone;
}

// The 11-character blank-padded FCB form of a name or pattern; '*' fills the rest of its field
// with '?'.
void ToFcb(const std::string& name, char out[11]) {
  memset(out, ' ', 11);
  size_t i = 0;
  for (int pos = 0; i < name.size() && name[i] != '.'; ++i) {
    if (name[i] == '*') {
      while (pos < 8) out[pos++] = '?';
    } else if (pos < 8) {
      out[pos++] = name[i];
    }
  }
  if (i < name.size() && name[i] == '.') ++i;
  for (int pos = 8; i < name.size(); ++i) {
    if (name[i] == '*') {
      while (pos < 11) out[pos++] = '?';
    } else if (pos < 11) {
      out[pos++] = name[i];
    }
  }
}

// '?' matches any character, and so also the blanks that stand for nothing at the end.
bool FcbMatch(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool Inside(const std::string& root, const std::string& real) {
  if (real == root) return true;
  if (root == "/") return real.size() > 1 && real[0] == '/';
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/';
}

bool RealPath(const std::string& path, std::string* out) {
  char* r = realpath(path.c_str(), nullptr);
  if (r == nullptr) return false;
  *out = r;
  free(r);
  return true;
}

uint16_t FromErrno(int e) {
  switch (e) {
    case ENOENT:
      return kDosErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ENOTEMPTY:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
      return kDosErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosErrTooManyOpenFiles;
    case EXDEV:
      return kDosErrNotSameDevice;
    default:
      return kDosErrGeneralFailure;
  }
}

void TimeWords(time_t t, uint16_t* date, uint16_t* time_word) {
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) {
    *date = DosDateWord(1980, 1, 1);
    *time_word = 0;
    return;
  }
  if (tm.tm_year > 207) {
    *date = DosDateWord(2107, 12, 31);
    *time_word = DosTimeWord(23, 59, 58);
    return;
  }
  *date = DosDateWord(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  *time_word = DosTimeWord(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

using InodeKey = std::pair<uint64_t, uint64_t>;
InodeKey KeyOf(const struct stat& st) {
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
};

// Find record reserved bytes: 0 drive (1 = A), 1-11 the FCB pattern, 12 search attributes,
// 13-14 search slot, 15-16 next entry, 17-18 slot generation, 19-20 check word over 0-18.
constexpr int kRecDrive = 0, kRecPattern = 1, kRecAttributes = 12, kRecSlot = 13, kRecNext = 15,
              kRecGeneration = 17, kRecCheck = 19;

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t CheckWord(const uint8_t* reserved) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < kRecCheck; ++i) h = (h ^ reserved[i]) * 16777619u;
  return static_cast<uint16_t>((h >> 16) ^ h ^ 0x5A3C);
}

}  // namespace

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

  Drive* GetDrive(int index) {
    if (index < 0 || index >= kDriveCount || !drives[index].valid) return nullptr;
    return &drives[index];
  }

  uint8_t Ask(uint8_t code, bool is_device) {
    if (hook == nullptr) return 3;
    return hook(hook_context, code, is_device);
  }

  // Parses a DOS path against `current` and the drive's current directory.
  uint16_t Parse(uint8_t current, const char* path, bool wild_last, DosPath* out) {
    if (path == nullptr) return kDosErrPathNotFound;
    size_t len = strnlen(path, kMaxPathInput + 1);
    if (len == 0 || len > kMaxPathInput) return kDosErrPathNotFound;
    const char* p = path;
    int drive = current;
    if (len >= 2 && p[1] == ':') {
      char letter = UpperAscii(p[0]);
      if (letter < 'A' || letter > 'Z') return kDosErrPathNotFound;
      drive = letter - 'A';
      p += 2;
      len -= 2;
    }
    Drive* d = GetDrive(drive);
    if (d == nullptr) return kDosErrPathNotFound;
    out->drive = drive;
    out->parts.clear();
    auto is_sep = [](char c) { return c == '\\' || c == '/'; };
    size_t pos = 0;
    if (len > 0 && is_sep(p[0])) {
      pos = 1;
    } else {
      out->parts = d->cwd;
    }
    while (pos < len) {
      size_t end = pos;
      while (end < len && !is_sep(p[end])) ++end;
      if (end == pos) return kDosErrPathNotFound;  // "\\" inside a path, or a trailing '\'
      bool last = end == len;
      std::string token(p + pos, end - pos);
      if (token == ".") {
        // "DIR\." is DIR itself
      } else if (token == "..") {
        if (out->parts.empty()) return kDosErrPathNotFound;
        out->parts.pop_back();
      } else {
        std::string name;
        if (!ParseName(token.data(), token.size(), wild_last && last, &name)) {
          return kDosErrPathNotFound;
        }
        out->parts.push_back(name);
      }
      if (last) break;
      pos = end + 1;
      if (pos == len) return kDosErrPathNotFound;
    }
    size_t dir_len = 0;
    for (size_t i = 0; i + 1 < out->parts.size(); ++i) dir_len += out->parts[i].size() + 1;
    if (dir_len > kMaxDirectoryPath + 1) return kDosErrPathNotFound;
    return kDosOk;
  }

  // Resolves a host entry to its target inside the drive's folder; false when it leads outside,
  // nowhere, or to something that is neither a regular file nor a directory.
  static bool Resolve(const std::string& root, const std::string& entry, std::string* real,
                      struct stat* st) {
    if (!RealPath(entry, real) || !Inside(root, *real)) return false;
    if (stat(real->c_str(), st) != 0) return false;
    return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
  }

  // Finds the visible host entry for the DOS name `name` in the real directory `dir`.
  // Fills t->dir, t->entry and, when found, t->real and t->st.
  static bool LookupChild(const std::string& root, const std::string& dir, const std::string& name,
                          Target* t) {
    t->dir = dir;
    t->entry = Join(dir, name);
    t->exists = false;
    if (DeviceFromName(name) != kDevNone) return false;
    std::string host = name;
    struct stat lst;
    if (lstat(t->entry.c_str(), &lst) != 0) {
      // No upper-case entry: the first host name in byte order that equals it without regard
      // to case (upper-case letters sort first, so an upper-case entry always wins).
      DIR* dp = opendir(dir.c_str());
      if (dp == nullptr) return false;
      bool found = false;
      while (struct dirent* de = readdir(dp)) {
        std::string dos;
        if (!VisibleHostName(de->d_name, &dos) || dos != name) continue;
        if (!found || host.compare(de->d_name) > 0) host = de->d_name;
        found = true;
      }
      closedir(dp);
      if (!found) return false;
    }
    std::string entry = Join(dir, host);
    if (!Resolve(root, entry, &t->real, &t->st)) return false;
    t->entry = entry;
    t->exists = true;
    t->is_dir = S_ISDIR(t->st.st_mode);
    return true;
  }

  // Walks the directories of `parts[0 .. count-1]`; 3 when one is missing or not a directory.
  uint16_t WalkDirectories(int drive, const std::vector<std::string>& parts, size_t count,
                           std::string* real_dir) {
    const std::string& root = drives[drive].root;
    std::string dir = root;
    for (size_t i = 0; i < count; ++i) {
      Target t;
      if (!LookupChild(root, dir, parts[i], &t) || !t.is_dir) return kDosErrPathNotFound;
      dir = t.real;
    }
    *real_dir = dir;
    return kDosOk;
  }

  // Parses and locates a path without wildcards: 3 for a bad path or a missing directory on the
  // way; otherwise the target describes the last component (device, root, existing or not).
  uint16_t Locate(uint8_t current, const char* path, Target* t) {
    uint16_t e = Parse(current, path, false, &t->path);
    if (e != kDosOk) return e;
    const Drive& d = drives[t->path.drive];
    const std::vector<std::string>& parts = t->path.parts;
    if (parts.empty()) {
      t->root = true;
      t->exists = true;
      t->is_dir = true;
      t->dir = d.root;
      t->entry = d.root;
      t->real = d.root;
      if (stat(d.root.c_str(), &t->st) != 0) return kDosErrPathNotFound;
      return kDosOk;
    }
    std::string dir;
    e = WalkDirectories(t->path.drive, parts, parts.size() - 1, &dir);
    if (e != kDosOk) return e;
    t->device = DeviceFromName(parts.back());
    if (t->device == kDevNone) {
      auto it = installed.find(parts.back().substr(0, parts.back().find('.')));
      if (it != installed.end()) {
        t->device = kDevInstalled;
        t->installed = it->second;
      }
    }
    if (t->device != kDevNone) {
      t->dir = dir;
      return kDosOk;
    }
    LookupChild(d.root, dir, parts.back(), t);
    return kDosOk;
  }

  uint8_t Attributes(const struct stat& st) const {
    auto it = overlay.find(KeyOf(st));
    if (S_ISDIR(st.st_mode)) {
      uint8_t extra = it == overlay.end() ? 0 : it->second;
      return static_cast<uint8_t>(
          kAttrDirectory | (extra & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)));
    }
    uint8_t extra = it == overlay.end() ? uint8_t{kAttrArchive} : it->second;
    uint8_t a = extra & (kAttrHidden | kAttrSystem | kAttrArchive);
    if ((st.st_mode & S_IWUSR) == 0) a |= kAttrReadOnly;
    return a;
  }

  void MarkArchive(const InodeKey& key) {
    auto it = overlay.find(key);
    if (it != overlay.end()) it->second |= kAttrArchive;
  }

  bool IsOpen(const InodeKey& key) const {
    for (const OpenFile& f : sft) {
      if (f.refs > 0 && f.device == kDevNone && f.key == key) return true;
    }
    return false;
  }

  // SHARE's rules between the opens of one file by the one program.
  bool ShareAllows(const InodeKey& key, uint8_t access, uint8_t share, bool readonly_file) const {
    auto effective = [](uint8_t acc, uint8_t sh, bool ro) -> uint8_t {
      // A read-only file opened for reading in compatibility mode counts as deny-write.
      if (sh == 0 && ro && acc == kOpenRead) return kShareDenyWrite >> 4;
      return sh;
    };
    auto reads = [](uint8_t acc) { return acc == kOpenRead || acc == kOpenReadWrite; };
    auto writes = [](uint8_t acc) { return acc == kOpenWrite || acc == kOpenReadWrite; };
    auto denies_read = [](uint8_t sh) { return sh == 1 || sh == 3; };
    auto denies_write = [](uint8_t sh) { return sh == 1 || sh == 2; };
    uint8_t mine = effective(access, share, readonly_file);
    for (const OpenFile& f : sft) {
      if (f.refs == 0 || f.device != kDevNone || f.key != key) continue;
      uint8_t theirs = effective(f.access, f.share, f.readonly_file);
      if (mine == 0 || theirs == 0) {
        if (mine != theirs) return false;
        continue;  // compatibility opens by the same program always agree
      }
      if ((denies_read(theirs) && reads(access)) || (denies_write(theirs) && writes(access))) {
        return false;
      }
      if ((denies_read(mine) && reads(f.access)) || (denies_write(mine) && writes(f.access))) {
        return false;
      }
    }
    return true;
  }

  int FreeHandle() const {
    for (size_t i = 0; i < jft.size(); ++i) {
      if (jft[i] < 0) return static_cast<int>(i);
    }
    return -1;
  }
  int FreeSft() const {
    for (size_t i = 0; i < sft.size(); ++i) {
      if (sft[i].refs == 0) return static_cast<int>(i);
    }
    return -1;
  }

  OpenFile* Get(uint16_t handle) {
    if (handle >= jft.size() || jft[handle] < 0) return nullptr;
    return &sft[static_cast<size_t>(jft[handle])];
  }

  // Takes a handle and an SFT entry for `f`; 4 when either table is full.
  uint16_t Install(const OpenFile& f, uint16_t* handle) {
    int h = FreeHandle();
    int s = FreeSft();
    if (h < 0 || s < 0) return kDosErrTooManyOpenFiles;
    sft[static_cast<size_t>(s)] = f;
    sft[static_cast<size_t>(s)].refs = 1;
    jft[static_cast<size_t>(h)] = s;
    *handle = static_cast<uint16_t>(h);
    return kDosOk;
  }

  bool TablesFull() const { return FreeHandle() < 0 || FreeSft() < 0; }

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

  uint16_t DeviceTransfer(const OpenFile& f, bool write, uint8_t* data, uint16_t count,
                          uint16_t* done) {
    *done = 0;
    const DeviceId dev = f.device;
    if (dev == kDevNul) {
      if (write) *done = count;
      return kDosOk;
    }
    CharDevice* far_end = dev == kDevInstalled ? f.installed.get() : devices[dev].get();
    if (dev == kDevCon && far_end == nullptr) {
      if (write) {
        if (console != nullptr && count > 0) console(console_context, data, count);
        *done = count;
      }
      return kDosOk;  // no keyboard input through CON yet: reads see 0 bytes
    }
    bool ignored = false;
    uint16_t e = WithCriticalErrors(true, &ignored, [&]() -> int {
      if (far_end == nullptr) return kCritNotReady;
      uint16_t n = 0;
      uint16_t r = write ? far_end->Write(data, count, &n) : far_end->Read(data, count, &n);
      if (r == kDosOk) {
        *done = n > count ? count : n;
        return 0;
      }
      // Hardware errors (19 to 31) are critical errors with code error - 19.
      if (r >= kDosErrWriteProtect && r <= kDosErrGeneralFailure) return r - kDosErrWriteProtect;
      return -static_cast<int>(r);
    });
    if (ignored) *done = 0;
    return e;
  }

  void FillFound(const std::string& dos_name, const struct stat& st, FoundEntry* e) const {
    memset(e, 0, sizeof(*e));
    memcpy(e->name, dos_name.data(), dos_name.size() < 12 ? dos_name.size() : 12);
    e->attributes = Attributes(st);
    e->size = S_ISDIR(st.st_mode) ? 0
                                  : (st.st_size > static_cast<off_t>(kMaxPosition)
                                         ? kMaxPosition
                                         : static_cast<uint32_t>(st.st_size));
    TimeWords(st.st_mtime, &e->date, &e->time);
  }

  SearchSlot* TakeSearchSlot(uint16_t* index) {
    size_t pick = searches.size();
    if (searches.size() < kSearchSlots) {
      searches.emplace_back();
    } else {
      pick = 0;
      for (size_t i = 1; i < searches.size(); ++i) {
        if (searches[i].last_use < searches[pick].last_use) pick = i;
      }
    }
    SearchSlot* s = &searches[pick];
    s->live = true;
    s->generation = next_generation++;
    if (next_generation == 0) next_generation = 1;
    s->last_use = ++use_counter;
    s->entries.clear();
    *index = static_cast<uint16_t>(pick);
    return s;
  }
};

DosFiles::DosFiles(Clock& clock, std::vector<DriveMapping> drives, char current_drive,
                   uint16_t files, uint16_t handles)
    : impl_(std::make_unique<Impl>()), clock_(clock), current_drive_(2), files_(files) {
  (void)clock_;  // file times come from the host's clock
  // DOS takes FILES= from 8 to 255; a handle table needs the five standard handles.
  if (files_ < 8) files_ = 8;
  if (files_ > 255) files_ = 255;
  if (handles < kStandardHandles) handles = kStandardHandles;
  if (handles > 255) handles = 255;
  for (const DriveMapping& m : drives) {
    char letter = UpperAscii(m.letter);
    if (letter < 'A' || letter > 'Z') continue;
    Drive& d = impl_->drives[letter - 'A'];
    if (d.valid) continue;  // the first mapping of a letter wins
    struct stat st;
    if (!RealPath(m.host_folder, &d.root) || stat(d.root.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      continue;  // a folder that is not there gives no drive
    }
    d.valid = true;
    d.mapping = m;
    d.mapping.letter = letter;
  }
  char cur = UpperAscii(current_drive);
  if (cur >= 'A' && cur <= 'Z' && impl_->drives[cur - 'A'].valid) {
    current_drive_ = static_cast<uint8_t>(cur - 'A');
  } else {
    for (int i = 0; i < kDriveCount; ++i) {
      if (impl_->drives[i].valid) {
        current_drive_ = static_cast<uint8_t>(i);
        break;
      }
    }
  }
  // The standard devices: CON for handles 0 to 2, AUX for 3, PRN for 4; three SFT entries.
  impl_->sft.resize(files_);
  const DeviceId standard[kStandardSftEntries] = {kDevCon, kDevCom1, kDevLpt1};
  for (int i = 0; i < kStandardSftEntries; ++i) {
    impl_->sft[i].device = standard[i];
    impl_->sft[i].access = kOpenReadWrite;
  }
  impl_->jft.assign(handles, -1);
  const int standard_handles[kStandardHandles] = {0, 0, 0, 1, 2};
  for (int h = 0; h < kStandardHandles; ++h) {
    impl_->jft[h] = standard_handles[h];
    ++impl_->sft[standard_handles[h]].refs;
  }
}

DosFiles::~DosFiles() {
  for (OpenFile& f : impl_->sft) {
    if (f.fd >= 0) close(f.fd);
  }
}

uint16_t DosFiles::Done(uint16_t code, bool device) {
  DosExtendedError e;
  e.code = code;
  uint8_t locus = device ? 4 : 2;  // 4 serial device, 2 block device
  switch (code) {
    case kDosOk:
      locus = 0;
      break;
    case kDosErrFileNotFound:
    case kDosErrPathNotFound:
    case kDosErrInvalidDrive:
    case kDosErrNoMoreFiles:
      e.error_class = 8;  // not found
      e.action = 3;       // ask the user
      break;
    case kDosErrTooManyOpenFiles:
      e.error_class = 1;  // out of resource
      e.action = 4;       // abort
      locus = 1;
      break;
    case kDosErrAccessDenied:
    case kDosErrCurrentDirectory:
      e.error_class = 3;  // authorization
      e.action = 3;
      break;
    case kDosErrInvalidFunction:
    case kDosErrInvalidHandle:
    case kDosErrInvalidAccess:
      e.error_class = 7;  // application error
      e.action = 4;
      locus = 1;
      break;
    case kDosErrNotSameDevice:
      e.error_class = 13;  // unknown
      e.action = 3;
      break;
    case kDosErrWriteProtect:
    case kDosErrNotReady:
      e.error_class = 11;  // media
      e.action = 7;        // retry after the user intervened
      break;
    case kDosErrSharingViolation:
    case kDosErrLockViolation:
      e.error_class = 10;  // locked
      e.action = 2;        // retry after a delay
      break;
    case kDosErrFileExists:
      e.error_class = 12;  // already exists
      e.action = 3;
      break;
    default:
      e.error_class = 13;
      e.action = 4;
      break;
  }
  e.locus = locus;
  last_error_ = e;
  return code;
}

void DosFiles::AttachDevice(const std::string& name, std::shared_ptr<CharDevice> device) {
  DeviceId id = DeviceFromName(UpperString(name));
  if (id == kDevNone || id == kDevNul || name.find('.') != std::string::npos) return;
  impl_->devices[id] = std::move(device);
}

void DosFiles::InstallDevice(const std::string& name, std::shared_ptr<CharDevice> device) {
  std::string upper = UpperString(name);
  std::string parsed;
  if (upper.find('.') != std::string::npos || upper.size() > 8 ||
      !ParseName(upper.data(), upper.size(), false, &parsed) ||
      DeviceFromName(parsed) != kDevNone) {
    return;
  }
  if (device == nullptr) {
    impl_->installed.erase(parsed);
  } else {
    impl_->installed[parsed] = std::move(device);
  }
}

void DosFiles::SetCriticalErrorHook(CriticalErrorHook hook, void* context) {
  impl_->hook = hook;
  impl_->hook_context = context;
}

void DosFiles::SetConsoleWriter(ConsoleWriter writer, void* context) {
  impl_->console = writer;
  impl_->console_context = context;
}

uint16_t DosFiles::Open(const char* path, uint8_t mode, uint16_t* handle) {
  if (handle == nullptr) return Done(kDosErrInvalidFunction);
  uint8_t access = mode & 7, share = (mode >> 4) & 7;
  if (access > kOpenReadWrite || share > (kShareDenyNone >> 4)) return Done(kDosErrInvalidAccess);
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  OpenFile f;
  f.access = access;
  f.share = share;
  f.drive = static_cast<uint8_t>(t.path.drive);
  if (t.device != kDevNone) {
    f.device = t.device;
    f.installed = t.installed;
    return Done(impl_->Install(f, handle), true);
  }
  if (t.root) return Done(kDosErrPathNotFound);
  if (!t.exists) return Done(kDosErrFileNotFound);
  if (t.is_dir) return Done(kDosErrAccessDenied);
  const Drive& d = impl_->drives[t.path.drive];
  bool ro_file = (t.st.st_mode & S_IWUSR) == 0;
  if (access != kOpenRead && (d.mapping.read_only || ro_file)) return Done(kDosErrAccessDenied);
  f.key = KeyOf(t.st);
  f.readonly_file = ro_file;
  if (!impl_->ShareAllows(f.key, access, share, ro_file)) return Done(kDosErrSharingViolation);
  if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
  int flags = access == kOpenRead ? O_RDONLY : (access == kOpenWrite ? O_WRONLY : O_RDWR);
  int fd = open(t.real.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Done(FromErrno(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || KeyOf(st) != f.key) {
    close(fd);  // the entry changed under us: not what was checked
    return Done(kDosErrAccessDenied);
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  f.fd = fd;
  return Done(impl_->Install(f, handle));
}

namespace {
constexpr uint16_t kCreateBadAttributes = kAttrVolume | kAttrDirectory;
}

uint16_t DosFiles::Create(const char* path, uint16_t attributes, uint16_t* handle) {
  if (handle == nullptr) return Done(kDosErrInvalidFunction);
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  OpenFile f;
  f.access = kOpenReadWrite;
  f.share = 0;
  f.drive = static_cast<uint8_t>(t.path.drive);
  if (t.device != kDevNone) {
    f.device = t.device;
    f.installed = t.installed;
    return Done(impl_->Install(f, handle), true);
  }
  if (t.root) return Done(kDosErrPathNotFound);
  if (attributes & kCreateBadAttributes) return Done(kDosErrAccessDenied);
  const Drive& d = impl_->drives[t.path.drive];
  if (d.mapping.read_only) return Done(kDosErrAccessDenied);
  int fd = -1;
  if (t.exists) {
    if (t.is_dir || (t.st.st_mode & S_IWUSR) == 0) return Done(kDosErrAccessDenied);
    f.key = KeyOf(t.st);
    if (!impl_->ShareAllows(f.key, kOpenReadWrite, 0, false)) {
      return Done(kDosErrSharingViolation);
    }
    if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
    fd = open(t.real.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Done(FromErrno(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || KeyOf(st) != f.key) {
      close(fd);
      return Done(kDosErrAccessDenied);
    }
    if (ftruncate(fd, 0) != 0) {
      int err = errno;
      close(fd);
      return Done(FromErrno(err));
    }
  } else {
    if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
    // O_EXCL: never follow or replace a host entry DOS cannot see.
    fd = open(t.entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return Done(errno == EEXIST ? uint16_t{kDosErrAccessDenied} : FromErrno(errno));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Done(kDosErrGeneralFailure);
  }
  if (!t.exists || (attributes & kAttrReadOnly)) {
    mode_t m = t.exists ? (st.st_mode & 07777) : 0600;
    if (attributes & kAttrReadOnly) m &= ~static_cast<mode_t>(0222);
    fchmod(fd, m);
  }
  f.key = KeyOf(st);
  impl_->overlay[f.key] =
      static_cast<uint8_t>((attributes & (kAttrHidden | kAttrSystem)) | kAttrArchive);
  f.fd = fd;
  f.written = true;
  return Done(impl_->Install(f, handle));
}

uint16_t DosFiles::CreateNew(const char* path, uint16_t attributes, uint16_t* handle) {
  if (handle == nullptr) return Done(kDosErrInvalidFunction);
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  // A device always exists.
  if (t.device != kDevNone || t.exists) return Done(kDosErrFileExists);
  if (t.root) return Done(kDosErrPathNotFound);
  if (attributes & kCreateBadAttributes) return Done(kDosErrAccessDenied);
  if (impl_->drives[t.path.drive].mapping.read_only) return Done(kDosErrAccessDenied);
  if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
  int fd =
      open(t.entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    int err = errno;
    return Done(err == EEXIST ? uint16_t{kDosErrFileExists} : FromErrno(err));
  }
  fchmod(fd, (attributes & kAttrReadOnly) ? 0400 : 0600);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Done(kDosErrGeneralFailure);
  }
  OpenFile f;
  f.access = kOpenReadWrite;
  f.drive = static_cast<uint8_t>(t.path.drive);
  f.key = KeyOf(st);
  f.fd = fd;
  f.written = true;
  impl_->overlay[f.key] =
      static_cast<uint8_t>((attributes & (kAttrHidden | kAttrSystem)) | kAttrArchive);
  return Done(impl_->Install(f, handle));
}

uint16_t DosFiles::Close(uint16_t handle) {
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  impl_->jft[handle] = -1;
  if (--f->refs == 0) {
    if (f->fd >= 0) close(f->fd);
    *f = OpenFile();
  }
  return Done(kDosOk);
}

uint16_t DosFiles::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  if (done == nullptr) return Done(kDosErrInvalidFunction);
  *done = 0;
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->access == kOpenWrite) return Done(kDosErrAccessDenied, f->device != kDevNone);
  if (count == 0) return Done(kDosOk, f->device != kDevNone);
  if (buffer == nullptr) return Done(kDosErrInvalidFunction);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  if (f->device != kDevNone) return Done(impl_->DeviceTransfer(*f, false, out, count, done), true);
  uint32_t room = kMaxPosition - f->position;
  uint16_t want = room < count ? static_cast<uint16_t>(room) : count;
  bool ignored = false;
  uint16_t got = 0;
  uint16_t e = impl_->WithCriticalErrors(false, &ignored, [&]() -> int {
    while (got < want) {
      ssize_t n = pread(f->fd, out + got, want - got, static_cast<off_t>(f->position) + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EIO ? kCritReadFault : -static_cast<int>(FromErrno(errno));
      if (n == 0) break;
      got = static_cast<uint16_t>(got + n);
    }
    return 0;
  });
  if (e != kDosOk) return Done(e);
  f->position += got;
  *done = got;
  return Done(kDosOk);
}

uint16_t DosFiles::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  if (done == nullptr) return Done(kDosErrInvalidFunction);
  *done = 0;
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->access == kOpenRead) return Done(kDosErrAccessDenied, f->device != kDevNone);
  if (count > 0 && buffer == nullptr) return Done(kDosErrInvalidFunction);
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  if (f->device != kDevNone) {
    if (count == 0) return Done(kDosOk, true);
    return Done(impl_->DeviceTransfer(*f, true, const_cast<uint8_t*>(in), count, done), true);
  }
  if (count == 0) {
    // A write of nothing sets the file's length to the position.
    if (ftruncate(f->fd, static_cast<off_t>(f->position)) != 0) return Done(FromErrno(errno));
    f->written = true;
    impl_->MarkArchive(f->key);
    return Done(kDosOk);
  }
  uint32_t room = kMaxPosition - f->position;
  uint16_t want = room < count ? static_cast<uint16_t>(room) : count;
  bool ignored = false;
  uint16_t put = 0;
  uint16_t e = impl_->WithCriticalErrors(false, &ignored, [&]() -> int {
    while (put < want) {
      ssize_t n = pwrite(f->fd, in + put, want - put, static_cast<off_t>(f->position) + put);
      if (n < 0 && errno == EINTR) continue;
      // A full disk is not an error on DOS: the count written is short.
      if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
      if (n < 0) return errno == EIO ? kCritWriteFault : -static_cast<int>(FromErrno(errno));
      if (n == 0) break;
      put = static_cast<uint16_t>(put + n);
    }
    return 0;
  });
  if (e != kDosOk) return Done(e);
  f->position += put;
  f->written = true;
  impl_->MarkArchive(f->key);
  *done = put;
  return Done(kDosOk);
}

uint16_t DosFiles::Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  if (position == nullptr) return Done(kDosErrInvalidFunction);
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (origin > 2) return Done(kDosErrInvalidFunction);
  if (f->device != kDevNone) {
    *position = 0;
    return Done(kDosOk, true);
  }
  int64_t base = 0;
  if (origin == 0) {
    // From the start the offset is unsigned, as DOS takes CX:DX.
    f->position = static_cast<uint32_t>(offset);
    *position = f->position;
    return Done(kDosOk);
  }
  if (origin == 1) {
    base = f->position;
  } else {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return Done(FromErrno(errno));
    base = st.st_size;
  }
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(kMaxPosition)) {
    return Done(kDosErrInvalidFunction);
  }
  f->position = static_cast<uint32_t>(target);
  *position = f->position;
  return Done(kDosOk);
}

uint16_t DosFiles::Commit(uint16_t handle) {
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->device != kDevNone) return Done(kDosOk, true);
  if (fsync(f->fd) != 0 && errno != EINVAL) return Done(FromErrno(errno));
  return Done(kDosOk);
}

uint16_t DosFiles::GetFileTime(uint16_t handle, uint16_t* date, uint16_t* time) {
  if (date == nullptr || time == nullptr) return Done(kDosErrInvalidFunction);
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->device != kDevNone) {
    *date = 0;
    *time = 0;
    return Done(kDosOk, true);
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0) return Done(FromErrno(errno));
  TimeWords(st.st_mtime, date, time);
  return Done(kDosOk);
}

uint16_t DosFiles::SetFileTime(uint16_t handle, uint16_t date, uint16_t time) {
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->device != kDevNone) return Done(kDosOk, true);
  if (impl_->drives[f->drive].mapping.read_only) return Done(kDosErrAccessDenied);
  // Out-of-range fields are normalised by mktime (day 0 is the last day of the month before).
  struct tm tm = {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return Done(kDosErrInvalidFunction);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (futimens(f->fd, times) != 0) return Done(FromErrno(errno));
  return Done(kDosOk);
}

uint16_t DosFiles::DeviceInfo(uint16_t handle, uint16_t* info) {
  if (info == nullptr) return Done(kDosErrInvalidFunction);
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  switch (f->device) {
    case kDevNone:
      // Drive in bits 0-5; bit 6: not written since it was opened.
      *info = static_cast<uint16_t>((f->drive & 0x3F) | (f->written ? 0 : 0x40));
      return Done(kDosOk);
    case kDevCon:
      *info = 0x80D3;  // device, console input and output, fast output, not at end of input
      break;
    case kDevNul:
      *info = 0x8084;  // device, the NUL device
      break;
    default:
      *info = 0x80C0;  // device, not at end of input
      break;
  }
  return Done(kDosOk, true);
}

uint16_t DosFiles::IoctlRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  if (done == nullptr) return Done(kDosErrInvalidFunction);
  *done = 0;
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  if (f->device == kDevNone || f->device == kDevNul || f->device == kDevCon) {
    return Done(kDosErrInvalidFunction, f->device != kDevNone);
  }
  if (count > 0 && buffer == nullptr) return Done(kDosErrInvalidFunction, true);
  CharDevice* far_end =
      f->device == kDevInstalled ? f->installed.get() : impl_->devices[f->device].get();
  if (far_end == nullptr) return Done(kDosErrInvalidFunction, true);
  uint16_t n = 0;
  uint16_t e = far_end->IoctlRead(static_cast<uint8_t*>(buffer), count, &n);
  if (e == kDosOk) *done = n > count ? count : n;
  return Done(e, true);
}

uint16_t DosFiles::Duplicate(uint16_t handle, uint16_t* copy) {
  if (copy == nullptr) return Done(kDosErrInvalidFunction);
  OpenFile* f = impl_->Get(handle);
  if (f == nullptr) return Done(kDosErrInvalidHandle);
  int h = impl_->FreeHandle();
  if (h < 0) return Done(kDosErrTooManyOpenFiles);
  impl_->jft[static_cast<size_t>(h)] = impl_->jft[handle];
  ++f->refs;
  *copy = static_cast<uint16_t>(h);
  return Done(kDosOk);
}

uint16_t DosFiles::Delete(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.device != kDevNone) return Done(kDosErrAccessDenied);
  if (t.root) return Done(kDosErrPathNotFound);
  if (!t.exists) return Done(kDosErrFileNotFound);
  if (t.is_dir || (t.st.st_mode & S_IWUSR) == 0) return Done(kDosErrAccessDenied);
  if (impl_->drives[t.path.drive].mapping.read_only) return Done(kDosErrAccessDenied);
  if (impl_->IsOpen(KeyOf(t.st))) return Done(kDosErrSharingViolation);
  // The entry goes (for a symbolic link, the link), never what it points at.
  if (unlink(t.entry.c_str()) != 0) return Done(FromErrno(errno));
  struct stat left;
  if (stat(t.real.c_str(), &left) != 0 || KeyOf(left) != KeyOf(t.st)) {
    impl_->overlay.erase(KeyOf(t.st));
  }
  return Done(kDosOk);
}

uint16_t DosFiles::Rename(const char* from, const char* to) {
  Target a, b;
  uint16_t e = impl_->Locate(current_drive_, from, &a);
  if (e != kDosOk) return Done(e);
  e = impl_->Locate(current_drive_, to, &b);
  if (e != kDosOk) return Done(e);
  if (a.path.drive != b.path.drive) return Done(kDosErrNotSameDevice);
  if (a.device != kDevNone || b.device != kDevNone) return Done(kDosErrAccessDenied);
  if (a.root || b.root) return Done(kDosErrAccessDenied);
  if (!a.exists) return Done(kDosErrFileNotFound);
  if (b.exists) return Done(kDosErrAccessDenied);
  const Drive& d = impl_->drives[a.path.drive];
  if (d.mapping.read_only) return Done(kDosErrAccessDenied);
  if (a.is_dir) {
    // A directory is renamed in its own parent only, and not while it holds a current directory.
    if (a.dir != b.dir) return Done(kDosErrAccessDenied);
    const std::vector<std::string>& cwd = d.cwd;
    const std::vector<std::string>& p = a.path.parts;
    if (cwd.size() >= p.size() && std::equal(p.begin(), p.end(), cwd.begin())) {
      return Done(kDosErrAccessDenied);
    }
  } else if (impl_->IsOpen(KeyOf(a.st))) {
    return Done(kDosErrSharingViolation);
  }
  std::string dest = Join(b.dir, b.path.parts.back());
  if (renameat2(AT_FDCWD, a.entry.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return Done(FromErrno(errno));
    // No RENAME_NOREPLACE on this file system: check, then rename.
    struct stat st;
    if (lstat(dest.c_str(), &st) == 0) return Done(kDosErrAccessDenied);
    if (rename(a.entry.c_str(), dest.c_str()) != 0) return Done(FromErrno(errno));
  }
  return Done(kDosOk);
}

uint16_t DosFiles::GetAttributes(const char* path, uint16_t* attributes) {
  if (attributes == nullptr) return Done(kDosErrInvalidFunction);
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.device != kDevNone) {
    *attributes = 0;
    return Done(kDosOk);
  }
  if (t.root) return Done(kDosErrPathNotFound);
  if (!t.exists) return Done(kDosErrFileNotFound);
  *attributes = impl_->Attributes(t.st);
  return Done(kDosOk);
}

uint16_t DosFiles::SetAttributes(const char* path, uint16_t attributes) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.device != kDevNone) return Done(kDosErrAccessDenied);
  if (t.root) return Done(kDosErrPathNotFound);
  if (!t.exists) return Done(kDosErrFileNotFound);
  if ((attributes & ~0x3F) || (attributes & kAttrVolume) ||
      ((attributes & kAttrDirectory) && !t.is_dir)) {
    return Done(kDosErrAccessDenied);
  }
  if (impl_->drives[t.path.drive].mapping.read_only) return Done(kDosErrAccessDenied);
  InodeKey key = KeyOf(t.st);
  if (t.is_dir) {
    impl_->overlay[key] = static_cast<uint8_t>(
        attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive));
    return Done(kDosOk);
  }
  mode_t m = t.st.st_mode & 07777;
  mode_t want = (attributes & kAttrReadOnly) ? (m & ~static_cast<mode_t>(0222)) : (m | S_IWUSR);
  if (want != m && chmod(t.real.c_str(), want) != 0) return Done(FromErrno(errno));
  impl_->overlay[key] =
      static_cast<uint8_t>(attributes & (kAttrHidden | kAttrSystem | kAttrArchive));
  return Done(kDosOk);
}

uint16_t DosFiles::FindFirst(const char* pattern, uint16_t attributes, DosFindRecord* record) {
  if (record == nullptr) return Done(kDosErrInvalidFunction);
  memset(record, 0, sizeof(*record));
  DosPath p;
  uint16_t e = impl_->Parse(current_drive_, pattern, true, &p);
  if (e != kDosOk) return Done(e);
  if (p.parts.empty()) return Done(kDosErrPathNotFound);  // a directory, no name to look for
  const Drive& d = impl_->drives[p.drive];
  std::string dir;
  e = impl_->WalkDirectories(p.drive, p.parts, p.parts.size() - 1, &dir);
  if (e != kDosOk) return Done(e);
  const std::string& last = p.parts.back();
  std::vector<FoundEntry> found;
  if (attributes & kAttrVolume) {
    // Only the volume label is looked for; the mapped drives have none.
  } else if (!HasWildcards(last) && DeviceFromName(last) != kDevNone) {
    FoundEntry fe = {};
    std::string base = last.substr(0, last.find('.'));
    memcpy(fe.name, base.data(), base.size());
    fe.attributes = kAttrDevice;
    found.push_back(fe);
  } else {
    char fcb[11];
    ToFcb(last, fcb);
    auto wanted = [&](uint8_t attr) {
      uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
      return (special & ~attributes) == 0;
    };
    struct stat dst;
    if (p.parts.size() > 1 && (attributes & kAttrDirectory) && stat(dir.c_str(), &dst) == 0) {
      // "." and ".." carry the directory's own time, as DOS stamps both when it makes one.
      for (const char* dots : {".", ".."}) {
        char name_fcb[11];
        memset(name_fcb, ' ', 11);
        memcpy(name_fcb, dots, strlen(dots));
        if (!FcbMatch(fcb, name_fcb)) continue;
        FoundEntry fe;
        impl_->FillFound(dots, dst, &fe);
        fe.attributes = kAttrDirectory;
        found.push_back(fe);
      }
    }
    // The visible names in DOS order (sorted), each from its first host spelling.
    std::map<std::string, std::string> names;
    DIR* dp = opendir(dir.c_str());
    if (dp == nullptr) return Done(kDosErrPathNotFound);
    while (struct dirent* de = readdir(dp)) {
      std::string dos;
      if (!VisibleHostName(de->d_name, &dos)) continue;
      auto it = names.find(dos);
      if (it == names.end()) {
        names.emplace(dos, de->d_name);
      } else if (it->second.compare(de->d_name) > 0) {
        it->second = de->d_name;
      }
    }
    closedir(dp);
    for (const auto& [dos, host] : names) {
      if (found.size() >= 0xFFFF) break;
      char name_fcb[11];
      ToFcb(dos, name_fcb);
      if (!FcbMatch(fcb, name_fcb)) continue;
      std::string real;
      struct stat st;
      if (!Impl::Resolve(d.root, Join(dir, host), &real, &st)) continue;
      FoundEntry fe;
      impl_->FillFound(dos, st, &fe);
      if (!wanted(fe.attributes)) continue;
      found.push_back(fe);
    }
  }
  if (found.empty()) return Done(kDosErrNoMoreFiles);
  uint16_t slot_index = 0;
  SearchSlot* slot = impl_->TakeSearchSlot(&slot_index);
  slot->drive = static_cast<uint8_t>(p.drive + 1);
  ToFcb(last, slot->pattern);
  slot->attributes = static_cast<uint8_t>(attributes);
  slot->entries = std::move(found);
  uint8_t* r = record->reserved;
  r[kRecDrive] = slot->drive;
  memcpy(r + kRecPattern, slot->pattern, 11);
  r[kRecAttributes] = slot->attributes;
  Put16(r + kRecSlot, slot_index);
  Put16(r + kRecNext, 0);
  Put16(r + kRecGeneration, slot->generation);
  Put16(r + kRecCheck, CheckWord(r));
  return FindNext(record);
}

uint16_t DosFiles::FindNext(DosFindRecord* record) {
  if (record == nullptr) return Done(kDosErrNoMoreFiles);
  // The reserved bytes are the caller's memory: every field is checked before use.
  uint8_t* r = record->reserved;
  if (Get16(r + kRecCheck) != CheckWord(r)) return Done(kDosErrNoMoreFiles);
  uint16_t slot_index = Get16(r + kRecSlot);
  uint16_t next = Get16(r + kRecNext);
  if (slot_index >= impl_->searches.size()) return Done(kDosErrNoMoreFiles);
  SearchSlot& s = impl_->searches[slot_index];
  if (!s.live || s.generation != Get16(r + kRecGeneration) || s.drive != r[kRecDrive] ||
      s.attributes != r[kRecAttributes] || memcmp(s.pattern, r + kRecPattern, 11) != 0) {
    return Done(kDosErrNoMoreFiles);
  }
  if (next >= s.entries.size()) return Done(kDosErrNoMoreFiles);
  const FoundEntry& fe = s.entries[next];
  s.last_use = ++impl_->use_counter;
  record->attributes = fe.attributes;
  record->time = fe.time;
  record->date = fe.date;
  record->size = fe.size;
  memcpy(record->name, fe.name, sizeof(record->name));
  record->name[12] = '\0';
  Put16(r + kRecNext, static_cast<uint16_t>(next + 1));
  Put16(r + kRecCheck, CheckWord(r));
  return Done(kDosOk);
}

uint16_t DosFiles::MakeDirectory(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.root || t.device != kDevNone || t.exists) return Done(kDosErrAccessDenied);
  size_t len = 0;
  for (const std::string& part : t.path.parts) len += part.size() + 1;
  if (len - 1 > kMaxDirectoryPath) return Done(kDosErrPathNotFound);
  if (impl_->drives[t.path.drive].mapping.read_only) return Done(kDosErrAccessDenied);
  if (mkdir(t.entry.c_str(), 0700) != 0) return Done(FromErrno(errno));
  int fd = open(t.entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    fchmod(fd, 0700);
    struct stat st;
    if (fstat(fd, &st) == 0) impl_->overlay.erase(KeyOf(st));
    close(fd);
  }
  return Done(kDosOk);
}

uint16_t DosFiles::RemoveDirectory(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  const Drive& d = impl_->drives[t.path.drive];
  if (t.path.parts == d.cwd) return Done(kDosErrCurrentDirectory);
  if (t.root) return Done(kDosErrAccessDenied);
  if (t.device != kDevNone || !t.exists || !t.is_dir) return Done(kDosErrPathNotFound);
  if (d.mapping.read_only) return Done(kDosErrAccessDenied);
  // A directory holding host entries DOS cannot see is not empty either.
  if (rmdir(t.entry.c_str()) != 0) {
    return Done(errno == ENOTDIR ? uint16_t{kDosErrAccessDenied} : FromErrno(errno));
  }
  impl_->overlay.erase(KeyOf(t.st));
  return Done(kDosOk);
}

uint16_t DosFiles::ChangeDirectory(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.device != kDevNone || !t.exists || !t.is_dir) return Done(kDosErrPathNotFound);
  size_t len = 0;
  for (const std::string& part : t.path.parts) len += part.size() + 1;
  if (len > kMaxDirectoryPath + 1) return Done(kDosErrPathNotFound);
  impl_->drives[t.path.drive].cwd = t.path.parts;
  return Done(kDosOk);
}

uint16_t DosFiles::GetCurrentDirectory(uint8_t drive, char buffer[64]) {
  if (buffer == nullptr) return Done(kDosErrInvalidFunction);
  int index = drive == 0 ? current_drive_ : drive - 1;
  Drive* d = impl_->GetDrive(index);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  std::string s;
  for (const std::string& part : d->cwd) {
    if (!s.empty()) s += '\\';
    s += part;
  }
  if (s.size() > kMaxDirectoryPath) s.resize(kMaxDirectoryPath);  // cannot happen: ChDir checks
  memcpy(buffer, s.c_str(), s.size() + 1);
  return Done(kDosOk);
}

uint8_t DosFiles::SetCurrentDrive(uint8_t drive) {
  if (impl_->GetDrive(drive) != nullptr) {
    current_drive_ = drive;
    Done(kDosOk);
  } else {
    Done(kDosErrInvalidDrive);
  }
  return kDriveCount;  // LASTDRIVE=Z
}

bool DosFiles::DriveValid(uint8_t drive) const {
  return drive < kDriveCount && impl_->drives[drive].valid;
}

uint16_t DosFiles::DiskFree(uint8_t drive, DosDiskFree* out) {
  if (out == nullptr) return Done(kDosErrInvalidFunction);
  int index = drive == 0 ? current_drive_ : drive - 1;
  Drive* d = impl_->GetDrive(index);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  struct statvfs vfs;
  if (statvfs(d->root.c_str(), &vfs) != 0) return Done(FromErrno(errno));
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  uint64_t avail = static_cast<uint64_t>(vfs.f_bavail) * unit;
  // 512-byte sectors; the smallest cluster (up to 64 sectors, 32 KB) whose count fits 16 bits;
  // bigger disks report at most 65535 clusters, as DOS does.
  constexpr uint64_t kSector = 512;
  uint64_t spc = 1;
  while (spc < 64 && total / (kSector * spc) > 0xFFFF) spc *= 2;
  uint64_t cluster = kSector * spc;
  uint64_t total_clusters = total / cluster, free_clusters = avail / cluster;
  out->bytes_per_sector = kSector;
  out->sectors_per_cluster = static_cast<uint16_t>(spc);
  out->total_clusters = static_cast<uint16_t>(total_clusters > 0xFFFF ? 0xFFFF : total_clusters);
  out->available_clusters = static_cast<uint16_t>(
      free_clusters > out->total_clusters ? out->total_clusters : free_clusters);
  return Done(kDosOk);
}

uint16_t DosFiles::GetMediaId(uint8_t drive, uint32_t* serial) {
  if (serial == nullptr) return Done(kDosErrInvalidFunction);
  int index = drive == 0 ? current_drive_ : drive - 1;
  Drive* d = impl_->GetDrive(index);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  *serial = d->mapping.serial;
  return Done(kDosOk);
}

uint16_t DosFiles::files_in_use() const {
  uint16_t n = 0;
  for (const OpenFile& f : impl_->sft) {
    if (f.refs > 0) ++n;
  }
  return n;
}

std::string DosFiles::HostPath(const char* path) {
  Target t;
  if (impl_->Locate(current_drive_, path, &t) != kDosOk || t.device != kDevNone) return "";
  if (t.exists) return t.real;
  // Where a file of that name would be created, unless a host entry DOS cannot see (a link
  // leading outside, say) holds the name.
  struct stat st;
  if (lstat(t.entry.c_str(), &st) == 0) return "";
  return t.entry;
}

uint16_t DosDateWord(int year, int month, int day) {
  if (year < 1980) year = 1980;
  if (year > 2107) year = 2107;
  return static_cast<uint16_t>(((year - 1980) << 9) | ((month & 0x0F) << 5) | (day & 0x1F));
}

uint16_t DosTimeWord(int hour, int minute, int second) {
  return static_cast<uint16_t>(((hour & 0x1F) << 11) | ((minute & 0x3F) << 5) |
                               ((second / 2) & 0x1F));
}

}  // namespace machine
