// DOS handles: the program's handle table over the system file table, SHARE's rules between
// opens, and the calls on a handle (open, create, read, write, seek, times, duplicate).
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dosfile_internal.h"

namespace machine {

// Devices are skipped because they have no inode key of their own, and entries with no references
// are free slots.
bool DosFiles::Impl::IsOpen(const InodeKey& key) const {
  for (const OpenFile& f : sft) {
    if (f.refs > 0 && f.device == kDevNone && f.key == key) return true;
  }
  return false;
}

// SHARE's rules between the opens of one file by the one program.
bool DosFiles::Impl::ShareAllows(const InodeKey& key, uint8_t access, uint8_t share,
                                 bool readonly_file) const {
  // Gives the sharing mode that counts in the comparison, which may differ from the one asked for.
  auto effective = [](uint8_t acc, uint8_t sh, bool ro) -> uint8_t {
    // A read-only file opened for reading in compatibility mode counts as deny-write.
    if (sh == 0 && ro && acc == kOpenRead) return kShareDenyWrite >> 4;
    return sh;
  };
  auto reads = [](uint8_t acc) { return acc == kOpenRead || acc == kOpenReadWrite; };
  auto writes = [](uint8_t acc) { return acc == kOpenWrite || acc == kOpenReadWrite; };
  auto denies_read = [](uint8_t sh) { return sh == 1 || sh == 3; };
  auto denies_write = [](uint8_t sh) { return sh == 1 || sh == 2; };
  // Both opens are judged by the same rule, since either one may deny what the other does.
  uint8_t mine = effective(access, share, readonly_file);
  for (const OpenFile& f : sft) {
    if (f.refs == 0 || f.device != kDevNone || f.key != key) continue;
    uint8_t theirs = effective(f.access, f.share, f.readonly_file);
    // Mode 0 is compatibility mode, which does not mix with the others. A plain compatibility open
    // therefore clashes with a deny-none open, while a compatibility read of a read-only file has
    // already become deny-write and goes on to the tests below.
    if (mine == 0 || theirs == 0) {
      if (mine != theirs) return false;
      continue;  // compatibility opens by the same program always agree
    }
    // Tested in both directions: the earlier open may deny the new access, and the new open may
    // deny access that was already granted. If a file is open for reading with deny-write (2), a
    // new open for writing fails here; in the reverse order it fails in the second test.
    if ((denies_read(theirs) && reads(access)) || (denies_write(theirs) && writes(access))) {
      return false;
    }
    if ((denies_read(mine) && reads(f.access)) || (denies_write(mine) && writes(f.access))) {
      return false;
    }
  }
  return true;
}

// Gives the lowest free handle. Programs that redirect standard output rely on this order: they
// close handle 1 and expect the next open or duplicate to return 1.
int DosFiles::Impl::FreeHandle() const {
  for (size_t i = 0; i < jft.size(); ++i) {
    if (jft[i] < 0) return static_cast<int>(i);
  }
  return -1;
}

int DosFiles::Impl::FreeSft() const {
  for (size_t i = 0; i < sft.size(); ++i) {
    if (sft[i].refs == 0) return static_cast<int>(i);
  }
  return -1;
}

// Goes from handle to SFT entry through the JFT; null for a handle out of range or closed. Several
// handles may lead to the same entry, so a change made through the pointer shows in all of them.
OpenFile* DosFiles::Impl::Get(uint16_t handle) {
  if (handle >= jft.size() || jft[handle] < 0) return nullptr;
  return &sft[static_cast<size_t>(jft[handle])];
}

// Takes a handle and an SFT entry for `f`; 4 when either table is full.
uint16_t DosFiles::Impl::Install(const OpenFile& f, uint16_t* handle) {
  // Both slots are found before either table is changed, so a failure leaves nothing half taken.
  // On failure the caller still owns `f.fd`.
  int h = FreeHandle();
  int s = FreeSft();
  if (h < 0 || s < 0) return kDosErrTooManyOpenFiles;
  sft[static_cast<size_t>(s)] = f;
  sft[static_cast<size_t>(s)].refs = 1;
  jft[static_cast<size_t>(h)] = s;
  *handle = static_cast<uint16_t>(h);
  return kDosOk;
}

uint16_t DosFiles::Open(const char* path, uint8_t mode, uint16_t* handle) {
  if (handle == nullptr) return Done(kDosErrInvalidFunction);
  // Bits 0-2 hold the access and bits 4-6 the sharing mode: 42h is read-write (2) with deny-none
  // (4). Bits 3 and 7 are ignored.
  uint8_t access = mode & 7, share = (mode >> 4) & 7;
  if (access > kOpenReadWrite || share > (kShareDenyNone >> 4)) return Done(kDosErrInvalidAccess);
  Target t;
  uint16_t e = impl_->Locate(current_drive_, path, &t);
  if (e != kDosOk) return Done(e);
  OpenFile f;
  f.access = access;
  f.share = share;
  f.drive = static_cast<uint8_t>(t.path.drive);
  // A device needs no host file, so the sharing, read-only and existence checks below do not apply
  // to it.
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
  // The owner's write bit on the host stands for the DOS read-only attribute. A read-only mapping
  // refuses writing whatever the file's own mode is.
  if (access != kOpenRead && (d.mapping.read_only || ro_file)) return Done(kDosErrAccessDenied);
  f.key = KeyOf(t.st);
  f.readonly_file = ro_file;
  if (!impl_->ShareAllows(f.key, access, share, ro_file)) return Done(kDosErrSharingViolation);
  // Checked before the host open, so that Install cannot fail afterwards and leave a descriptor
  // without an owner.
  if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
  int flags = access == kOpenRead ? O_RDONLY : (access == kOpenWrite ? O_WRONLY : O_RDWR);
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since Locate, and
  // O_NOCTTY keeps a terminal from becoming the controlling one. The fstat below then turns away
  // whatever is not the regular file that was checked.
  int fd = open(t.real.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Done(FromErrno(errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || KeyOf(st) != f.key) {
    close(fd);  // the entry changed under us: not what was checked
    return Done(kDosErrAccessDenied);
  }
  // Non-blocking mode was wanted for the open alone; transfers run in the normal mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  f.fd = fd;
  return Done(impl_->Install(f, handle));
}

// A file cannot be created as a volume label or a directory.
static constexpr uint16_t kCreateBadAttributes = kAttrVolume | kAttrDirectory;

// Creates a file or empties an existing one, and opens it for reading and writing in compatibility
// mode. For an existing file, attributes, sharing, table space and identity are all checked before
// the truncation, because its contents cannot be brought back.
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
    // Truncating through the checked descriptor, and not by O_TRUNC in the open, means a file
    // swapped in under the same name is not emptied.
    if (ftruncate(fd, 0) != 0) {
      int err = errno;
      close(fd);
      return Done(FromErrno(err));
    }
  } else {
    if (impl_->TablesFull()) return Done(kDosErrTooManyOpenFiles);
    // O_EXCL: never follow or replace a host entry DOS cannot see.
    fd = open(t.entry.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // Locate found no visible entry, so EEXIST here means the host has one that was not visible or
    // has just appeared. Access denied keeps it untouched.
    if (fd < 0) return Done(errno == EEXIST ? uint16_t{kDosErrAccessDenied} : FromErrno(errno));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return Done(kDosErrGeneralFailure);
  }
  // An existing file keeps its mode unless read-only is asked for; then the write bits go, as 0644
  // becomes 0444. The descriptor is already open, so this handle can still write.
  if (!t.exists || (attributes & kAttrReadOnly)) {
    mode_t m = t.exists ? (st.st_mode & 07777) : 0600;
    if (attributes & kAttrReadOnly) m &= ~static_cast<mode_t>(0222);
    fchmod(fd, m);
  }
  f.key = KeyOf(st);
  // Replaces whatever bits were noted for this inode before. Hidden and system have no host
  // counterpart and are held here, while read-only lives in the mode: attributes 03h (read-only
  // and hidden) store 22h, hidden plus archive.
  impl_->overlay[f.key] =
      static_cast<uint8_t>((attributes & (kAttrHidden | kAttrSystem)) | kAttrArchive);
  f.fd = fd;
  f.written = true;
  return Done(impl_->Install(f, handle));
}

// Like Create, but an existing name is an error, so there is no truncation and no sharing check:
// no other open can hold a file that did not exist.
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
    // O_EXCL lets the host decide, so a file that appeared after Locate is reported as existing
    // and not overwritten.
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
  // The host file is closed with its last reference; until then duplicates go on using the entry.
  // Resetting it to a fresh OpenFile makes the slot free for FreeSft.
  if (--f->refs == 0) {
    if (f->fd >= 0) close(f->fd);
    *f = OpenFile();
  }
  return Done(kDosOk);
}

// Transfers at the DOS position with pread and pwrite, so the host's own file offset plays no
// part. The position is not moved here: Read and Write add `moved` to it after success, and on an
// error it stays where it was.
uint16_t DosFiles::Impl::FileTransfer(const OpenFile& f, bool write, uint8_t* data, uint16_t count,
                                      uint16_t* moved) {
  // Keeps the position within 32 bits: at FFFFFFF0h with a count of 32, 15 bytes are left and
  // `want` is 15. At the largest position nothing is moved and the call still succeeds.
  const uint32_t room = kMaxPosition - f.position;
  const uint16_t want = room < count ? static_cast<uint16_t>(room) : count;
  bool ignored = false;
  *moved = 0;
  // `moved` lives outside the lambda, so a retry after a critical error goes on from the bytes
  // already transferred. An ignored error counts as success with the shorter count.
  return WithCriticalErrors(false, &ignored, [&]() -> int {
    while (*moved < want) {
      uint8_t* at = data + *moved;
      const size_t left = want - *moved;
      const off_t offset = static_cast<off_t>(f.position) + *moved;
      const ssize_t n = write ? pwrite(f.fd, at, left, offset) : pread(f.fd, at, left, offset);
      if (n < 0 && errno == EINTR) continue;
      // A full disk is not an error on DOS: the count written is short.
      if (n < 0 && write && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) break;
      if (n < 0 && errno == EIO) return write ? kCritWriteFault : kCritReadFault;
      // A negative value tells WithCriticalErrors that this is a plain DOS error, to be returned
      // without calling the hook.
      if (n < 0) return -static_cast<int>(FromErrno(errno));
      // Zero bytes from a read means end of file, which gives a short count and no error.
      if (n == 0) break;
      *moved = static_cast<uint16_t>(*moved + n);
    }
    return 0;
  });
}

// Access is checked before the count, so even a read of zero bytes fails on a write-only handle. A
// null buffer is accepted when the count is 0.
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
  uint16_t got = 0;
  const uint16_t e = impl_->FileTransfer(*f, false, out, count, &got);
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
    // On a device a write of nothing does nothing; setting the length applies to files.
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
  uint16_t put = 0;
  const uint16_t e = impl_->FileTransfer(*f, true, const_cast<uint8_t*>(in), count, &put);
  if (e != kDosOk) return Done(e);
  f->position += put;
  f->written = true;
  impl_->MarkArchive(f->key);
  *done = put;
  return Done(kDosOk);
}

// Moves the position without touching the file, so it may end up beyond the end. An offset that
// leads below 0 or above FFFFFFFFh is refused and the old position stays.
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
    // Takes the size from the host at each call, so growth through other handles is counted.
    base = st.st_size;
  }
  // Here the offset is signed, and 64 bits keep the sum from wrapping: position 100 with offset
  // -200 gives -100 and is caught below.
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
  // EINVAL is what fsync gives for a file that does not support syncing; that counts as success.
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
  // DOS packs the date as year since 1980, month and day, and the time as hour, minute and
  // two-second units. Date 5821h is year 44, month 1, day 1, so 1 January 2024; time 6C50h is
  // 13:34:32. tm_year counts from 1900, hence 80, and tm_mon from 0.
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // Lets mktime work out whether daylight saving applied on that date, as DOS times are local.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return Done(kDosErrInvalidFunction);
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the host's access time alone; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  if (futimens(f->fd, times) != 0) return Done(FromErrno(errno));
  return Done(kDosOk);
}

// The copy points to the same SFT entry, so both handles share position, access and sharing mode,
// and a seek on one moves the other. It takes a handle but no new entry, so a full SFT does not
// stop it.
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

// Counts SFT entries and not handles: a file and its duplicates count once, and open devices count
// too.
uint16_t DosFiles::files_in_use() const {
  uint16_t n = 0;
  for (const OpenFile& f : impl_->sft) {
    if (f.refs > 0) ++n;
  }
  return n;
}

}  // namespace machine
