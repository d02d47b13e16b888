// DOS files on drives mapped to host folders: a small model of the int 21h file services. This
// file holds the drive table and the error record; paths, handles, devices and directory search
// have a file each (dospath.cc, doshandle.cc, dosdevice.cc, dossearch.cc).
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
#include <errno.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "dosfile_internal.h"
#include "machine/clock.h"

namespace machine {

namespace dosfs {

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

}  // namespace dosfs

Drive* DosFiles::Impl::GetDrive(int index) {
  if (index < 0 || index >= kDriveCount || !drives[index].valid) return nullptr;
  return &drives[index];
}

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
  // A letter that names another's physical drive (B: on a PC with one floppy drive) is the
  // second letter of that drive; the first letter starts as the active one.
  for (int i = 0; i < kDriveCount; ++i) {
    Drive& d = impl_->drives[i];
    if (!d.valid || d.mapping.second_letter_of == 0) continue;
    const int first = UpperAscii(d.mapping.second_letter_of) - 'A';
    if (first < 0 || first >= kDriveCount || first == i || !impl_->drives[first].valid ||
        impl_->drives[first].partner >= 0 || impl_->drives[first].mapping.second_letter_of != 0) {
      continue;  // no such first letter, or one that has its own partner already
    }
    d.partner = first;
    d.active = false;
    impl_->drives[first].partner = i;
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

Drive* DosFiles::Impl::GetDriveNumber(uint8_t number, uint8_t current) {
  return GetDrive(number == 0 ? current : number - 1);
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
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  struct statvfs vfs;
  if (statvfs(d->root.c_str(), &vfs) != 0) return Done(FromErrno(errno));
  uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  uint64_t total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  uint64_t avail = static_cast<uint64_t>(vfs.f_bavail) * unit;
  if (d->mapping.free_kb != 0)
    avail = std::min<uint64_t>(avail, uint64_t{d->mapping.free_kb} * 1024);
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
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  *serial = d->mapping.serial;
  return Done(kDosOk);
}

uint16_t DosFiles::IsRemovable(uint8_t drive, bool* removable) {
  if (removable == nullptr) return Done(kDosErrInvalidFunction);
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  if (d->mapping.remote) return Done(kDosErrInvalidFunction);
  *removable = d->mapping.letter == 'A' || d->mapping.letter == 'B';
  return Done(kDosOk);
}

uint16_t DosFiles::DriveAttributes(uint8_t drive, uint16_t* attributes) {
  if (attributes == nullptr) return Done(kDosErrInvalidFunction);
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  *attributes = d->mapping.remote ? kDriveAttrRemote : kDriveAttrLocal;
  return Done(kDosOk);
}

uint16_t DosFiles::GetLogicalDrive(uint8_t drive, uint8_t* letter) {
  if (letter == nullptr) return Done(kDosErrInvalidFunction);
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d == nullptr) return Done(kDosErrInvalidDrive);
  if (d->mapping.remote) return Done(kDosErrInvalidFunction);
  *letter = 0;
  if (d->partner >= 0) {
    const Drive& active = d->active ? *d : impl_->drives[d->partner];
    *letter = static_cast<uint8_t>(active.mapping.letter - 'A' + 1);
  }
  return Done(kDosOk);
}

uint16_t DosFiles::SetLogicalDrive(uint8_t drive, uint8_t* letter) {
  if (letter == nullptr) return Done(kDosErrInvalidFunction);
  Drive* d = impl_->GetDriveNumber(drive, current_drive_);
  if (d != nullptr && !d->mapping.remote && d->partner >= 0) {
    d->active = true;
    impl_->drives[d->partner].active = false;
  }
  return GetLogicalDrive(drive, letter);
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
