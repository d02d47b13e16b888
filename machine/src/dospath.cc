// DOS paths: 8.3 names, drive letters and the current directory, each component looked up in the
// drive's host folder; the calls that take a path (delete, rename, attributes, directories).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dosfile_internal.h"

namespace machine {

namespace dosfs {

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperString(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = UpperAscii(c);
  return out;
}

static bool ValidNameChar(uint8_t c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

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

bool VisibleHostName(const char* host, std::string* dos) {
  size_t n = strlen(host);
  if (n == 0 || n > 12 || host[n - 1] == '.') return false;
  if (!ParseName(host, n, false, dos)) return false;
  return DeviceFromName(*dos) == kDevNone;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

static bool Inside(const std::string& root, const std::string& real) {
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

}  // namespace dosfs

// Parses a DOS path against `current` and the drive's current directory.
uint16_t DosFiles::Impl::Parse(uint8_t current, const char* path, bool wild_last, DosPath* out) {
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
bool DosFiles::Impl::Resolve(const std::string& root, const std::string& entry, std::string* real,
                             struct stat* st) {
  if (!RealPath(entry, real) || !Inside(root, *real)) return false;
  if (stat(real->c_str(), st) != 0) return false;
  return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
}

// Finds the visible host entry for the DOS name `name` in the real directory `dir`.
// Fills t->dir, t->entry and, when found, t->real and t->st.
bool DosFiles::Impl::LookupChild(const std::string& root, const std::string& dir,
                                 const std::string& name, Target* t) {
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
uint16_t DosFiles::Impl::WalkDirectories(int drive, const std::vector<std::string>& parts,
                                         size_t count, std::string* real_dir) {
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
uint16_t DosFiles::Impl::Locate(uint8_t current, const char* path, Target* t) {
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

uint8_t DosFiles::Impl::Attributes(const struct stat& st) const {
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

void DosFiles::Impl::MarkArchive(const InodeKey& key) {
  auto it = overlay.find(key);
  if (it != overlay.end()) it->second |= kAttrArchive;
}

namespace {

// For the calls that change an entry by its name: a device cannot be changed, the root is no
// entry, and the name must be there.
uint16_t ChangeableEntry(const Target& t) {
  if (t.device != kDevNone) return kDosErrAccessDenied;
  if (t.root) return kDosErrPathNotFound;
  if (!t.exists) return kDosErrFileNotFound;
  return kDosOk;
}

// The length of the directory path `parts` names, its separators counted ("A\B" is 3).
size_t DirectoryPathLength(const std::vector<std::string>& parts) {
  size_t length = parts.empty() ? 0 : parts.size() - 1;
  for (const std::string& part : parts) length += part.size();
  return length;
}

}  // namespace

uint16_t DosFiles::Delete(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e == kDosOk) e = ChangeableEntry(t);
  if (e != kDosOk) return Done(e);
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
  if (e == kDosOk) e = ChangeableEntry(t);
  if (e != kDosOk) return Done(e);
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

uint16_t DosFiles::MakeDirectory(const char* path) {
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  if (t.root || t.device != kDevNone || t.exists) return Done(kDosErrAccessDenied);
  if (DirectoryPathLength(t.path.parts) > kMaxDirectoryPath) return Done(kDosErrPathNotFound);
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
  if (DirectoryPathLength(t.path.parts) > kMaxDirectoryPath) return Done(kDosErrPathNotFound);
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

}  // namespace machine
