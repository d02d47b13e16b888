/*
 * Answers the DOS file calls of the program running in the machine. Answer picks the work by AH,
 * turns register pairs into copied paths or bounds-checked buffers, calls the machine's DosFiles
 * object and puts the outcome back into the registers. Result passes an error from DosFiles on in
 * AX and carry; Fail does the same for errors found elsewhere and also records them with DosFiles.
 * The transfer area address is the state kept here between calls: function 1Ah sets it, and the
 * searches read and write their record there.
 */
#include "machine/dosfileservice.h"

#include <cstring>

#include "machine/dosfile.h"
#include "machine/machine.h"
#include "machine/overlay.h"

namespace machine {
namespace {

constexpr uint32_t kSegmentSize = 0x10000;
constexpr uint32_t kDirectoryBufferSize = 64;
constexpr uint16_t kPspDtaOffset = 0x80;
constexpr uint16_t kMediaIdRequest = 0x0866;  // category 08h (disk), minor 66h (get media id)

}  // namespace

// Without an address from function 1Ah, the transfer area is at offset 80h of the current PSP.
// With neither, this returns false and leaves `dta` untouched, so callers pass in a zeroed
// pointer.
bool DosFileService::Dta(FarPtr* dta) const {
  if (dta_set_) {
    *dta = dta_;
    return true;
  }
  if (machine_.psp() == 0) return false;
  *dta = FarPtr{machine_.psp(), kPspDtaOffset};
  return true;
}

// Copies byte by byte because the length is unknown until the NUL turns up. A string that runs
// past its segment or the arena, or has no NUL within kDosPathLimit bytes, gives false; `out` may
// then be partly filled and unterminated, so it must not be used.
bool DosFileService::ReadPath(FarPtr p, char* out) const {
  const Arena& arena = machine_.arena();
  for (uint32_t i = 0; i < kDosPathLimit; ++i) {
    // Taken in 32 bits, so running off the segment gives 10000h and is caught, where 16 bits would
    // wrap to 0. For 1234h:0010h the first byte lies at 12340h + 10h = 12350h.
    const uint32_t offset = uint32_t{p.off} + i;
    const uint32_t linear = (uint32_t{p.seg} << 4) + offset;
    if (offset >= kSegmentSize || linear >= kArenaSize) return false;
    out[i] = static_cast<char>(arena.Read8(linear));
    if (out[i] == '\0') return true;
  }
  return false;
}

// Gives a host pointer into program memory, or null when the range leaves its segment. Offset
// FFF0h with 10h bytes ends exactly at 10000h and passes; with 11h bytes it is refused.
uint8_t* DosFileService::Buffer(FarPtr p, uint32_t count) {
  if (uint32_t{p.off} + count > kSegmentSize) return nullptr;
  return machine_.arena().At(p, count);
}

void DosFileService::Fail(Regs& r, uint16_t error) {
  machine_.files().RecordError(error);
  r.ax = error;
  r.set_carry(true);
}

// On success the registers stay as they are, carry included, so callers store their return values
// themselves.
void DosFileService::Result(Regs& r, uint16_t error) {
  if (error == kDosOk) return;
  r.ax = error;
  r.set_carry(true);
}

// True means the call was answered, even if with an error; false means the function is not handled
// here.
bool DosFileService::Answer(Regs& r) {
  DosFiles& files = machine_.files();
  char path[kDosPathLimit];
  char second[kDosPathLimit];
  const FarPtr at{r.ds, r.dx};
  // Reports its own failure, so a caller that gets false has nothing more to set and just returns.
  const auto need_path = [&](FarPtr p, char* out) {
    if (ReadPath(p, out)) return true;
    Fail(r, kDosErrPathNotFound);
    return false;
  };
  switch (r.ah()) {
    case 0x1A:
      dta_ = at;
      dta_set_ = true;
      return true;
    case 0x2F: {
      FarPtr dta{};
      Dta(&dta);
      r.es = dta.seg;
      r.bx = dta.off;
      return true;
    }
    case 0x36: {
      DosDiskFree free{};
      // This call reports a bad drive by FFFFh in AX and not through the carry flag.
      if (files.DiskFree(r.dl(), &free) != kDosOk) {
        r.ax = 0xFFFF;
        return true;
      }
      r.ax = free.sectors_per_cluster;
      r.bx = free.available_clusters;
      r.cx = free.bytes_per_sector;
      r.dx = free.total_clusters;
      return true;
    }
    case 0x39:
      if (need_path(at, path)) Result(r, files.MakeDirectory(path));
      return true;
    case 0x3A:
      if (need_path(at, path)) Result(r, files.RemoveDirectory(path));
      return true;
    case 0x3B:
      if (need_path(at, path)) Result(r, files.ChangeDirectory(path));
      return true;
    case 0x3C:
    case 0x3D:
    case 0x5B: {
      if (!need_path(at, path)) return true;
      uint16_t handle = 0;
      const uint16_t error = r.ah() == 0x3D   ? files.Open(path, r.al(), &handle)
                             : r.ah() == 0x3C ? files.Create(path, r.cx, &handle)
                                              : files.CreateNew(path, r.cx, &handle);
      // AH is the high half of AX, so the handle is stored after AH has chosen between open,
      // create and create new.
      if (error == kDosOk) r.ax = handle;
      Result(r, error);
      return true;
    }
    case 0x3E:
      Result(r, files.Close(r.bx));
      return true;
    case 0x3F:
    case 0x40: {
      uint8_t* buffer = Buffer(at, r.cx);
      if (buffer == nullptr) {
        Fail(r, kDosErrInvalidFunction);
        return true;
      }
      uint16_t done = 0;
      const uint16_t error = r.ah() == 0x3F ? files.Read(r.bx, buffer, r.cx, &done)
                                            : files.Write(r.bx, buffer, r.cx, &done);
      if (error == kDosOk) r.ax = done;
      Result(r, error);
      return true;
    }
    case 0x41:
      if (need_path(at, path)) Result(r, files.Delete(path));
      return true;
    case 0x42: {
      // CX:DX form one signed 32-bit number: CX = FFFFh with DX = FFF0h is -16. The new position
      // goes back the same way in DX:AX, so 00012345h gives DX = 1 and AX = 2345h.
      const auto offset = static_cast<int32_t>((uint32_t{r.cx} << 16) | r.dx);
      uint32_t position = 0;
      const uint16_t error = files.Seek(r.bx, r.al(), offset, &position);
      if (error == kDosOk) {
        r.ax = static_cast<uint16_t>(position);
        r.dx = static_cast<uint16_t>(position >> 16);
      }
      Result(r, error);
      return true;
    }
    case 0x43:
      if (r.al() > 0x01) {
        Fail(r, kDosErrInvalidFunction);
      } else if (need_path(at, path)) {
        Result(r,
               r.al() == 0x00 ? files.GetAttributes(path, &r.cx) : files.SetAttributes(path, r.cx));
      }
      return true;
    case 0x44:
      Ioctl(r);
      return true;
    case 0x45: {
      uint16_t copy = 0;
      const uint16_t error = files.Duplicate(r.bx, &copy);
      if (error == kDosOk) r.ax = copy;
      Result(r, error);
      return true;
    }
    case 0x47:
      CurrentDirectory(r);
      return true;
    case 0x4B:
      // The other load functions under 4Bh are left to the caller; subfunction 03h, load overlay,
      // is the one handled here.
      if (r.al() != 0x03) return false;
      Overlay(r);
      return true;
    case 0x4E:
    case 0x4F:
      Find(r);
      return true;
    case 0x56:
      if (need_path(at, path) && need_path(FarPtr{r.es, r.di}, second)) {
        Result(r, files.Rename(path, second));
      }
      return true;
    case 0x57:
      if (r.al() == 0x00) {
        Result(r, files.GetFileTime(r.bx, &r.dx, &r.cx));
      } else if (r.al() == 0x01) {
        Result(r, files.SetFileTime(r.bx, r.dx, r.cx));
      } else {
        Fail(r, kDosErrInvalidFunction);
      }
      return true;
    // Goes through neither Fail nor Result, so asking for the last error does not record a new
    // one.
    case 0x59: {
      const DosExtendedError e = files.extended_error();
      r.ax = e.code;
      r.set_bh(e.error_class);
      r.set_bl(e.action);
      r.set_ch(e.locus);
      return true;
    }
    case 0x68:
      Result(r, files.Commit(r.bx));
      return true;
    default:
      return false;
  }
}

void DosFileService::Ioctl(Regs& r) {
  DosFiles& files = machine_.files();
  uint16_t error = kDosOk;
  switch (r.al()) {
    case 0x00:
      error = files.DeviceInfo(r.bx, &r.dx);
      break;
    case 0x02: {
      uint8_t* buffer = Buffer(FarPtr{r.ds, r.dx}, r.cx);
      if (buffer == nullptr) return Fail(r, kDosErrInvalidFunction);
      uint16_t done = 0;
      error = files.IoctlRead(r.bx, buffer, r.cx, &done);
      if (error == kDosOk) r.ax = done;
      break;
    }
    case 0x08: {
      bool removable = false;
      error = files.IsRemovable(r.bl(), &removable);
      if (error == kDosOk) r.ax = removable ? 0 : 1;
      break;
    }
    case 0x09:
      error = files.DriveAttributes(r.bl(), &r.dx);
      break;
    case 0x0D:
      // The whole of CX must match: category in CH, request in CL.
      if (r.cx != kMediaIdRequest) return Fail(r, kDosErrInvalidFunction);
      return MediaId(r);
    case 0x0E:
    case 0x0F: {
      uint8_t letter = 0;
      error = r.al() == 0x0E ? files.GetLogicalDrive(r.bl(), &letter)
                             : files.SetLogicalDrive(r.bl(), &letter);
      if (error == kDosOk) r.set_al(letter);
      break;
    }
    default:
      return Fail(r, kDosErrInvalidFunction);
  }
  Result(r, error);
}

void DosFileService::MediaId(Regs& r) {
  uint8_t* record = Buffer(FarPtr{r.ds, r.dx}, kDosMediaIdSize);
  if (record == nullptr) return Fail(r, kDosErrInvalidFunction);
  DosFiles& files = machine_.files();
  uint32_t serial = 0;
  const uint16_t error = files.GetMediaId(r.bl(), &serial);
  if (error != kDosOk) return Result(r, error);
  // BL = 0 means the current drive. current_drive() counts from 0 and BL from 1, hence the + 1:
  // current drive C is 2 and becomes 3.
  const uint8_t drive = r.bl() != 0 ? r.bl() : static_cast<uint8_t>(files.current_drive() + 1);
  // The serial is stored low byte first at offset 2: 12345678h becomes 78h 56h 34h 12h. Bytes 0
  // and 1 of the record are left as the program had them.
  for (int i = 0; i < 4; ++i) record[2 + i] = static_cast<uint8_t>(serial >> (8 * i));
  std::memcpy(record + 6, "NO NAME    ", 11);
  std::memcpy(record + 17, drive <= 2 ? "FAT12   " : "FAT16   ", 8);
}

void DosFileService::CurrentDirectory(Regs& r) {
  uint8_t* buffer = Buffer(FarPtr{r.ds, r.si}, kDirectoryBufferSize);
  if (buffer == nullptr) return Fail(r, kDosErrInvalidFunction);
  // Filled apart from program memory, so an error leaves the program's buffer unchanged. On
  // success all 64 bytes are copied, which is why the whole 64 must fit in the segment even for a
  // short path.
  char directory[kDirectoryBufferSize] = {};
  const uint16_t error = machine_.files().GetCurrentDirectory(r.dl(), directory);
  if (error != kDosOk) return Result(r, error);
  std::memcpy(buffer, directory, sizeof directory);
  r.ax = 0x0100;
}

void DosFileService::Overlay(Regs& r) {
  char path[kDosPathLimit];
  if (!ReadPath(FarPtr{r.ds, r.dx}, path)) return Fail(r, kDosErrPathNotFound);
  const uint8_t* block = Buffer(FarPtr{r.es, r.bx}, kOverlayBlockSize);
  if (block == nullptr) return Fail(r, kDosErrInvalidFunction);
  // The block starts with two little-endian words: the segment to load at, then the relocation
  // factor.
  const auto load_segment = static_cast<uint16_t>(block[0] | (block[1] << 8));
  const auto relocation_factor = static_cast<uint16_t>(block[2] | (block[3] << 8));
  // DOS takes the caller's word for the room; the machine writes no further than the end of
  // the allocated block that holds the load segment.
  uint32_t end = 0;
  if (!machine_.memory().AllocatedEnd(load_segment, &end)) return Fail(r, kDosErrNoMemory);
  // Segments count 16-byte paragraphs: loading at 2000h in a block that ends at 2100h leaves 100h
  // * 16 = 4096 bytes.
  const uint32_t room = (end - load_segment) * 16;
  const uint16_t error = LoadOverlay(machine_, path, load_segment, relocation_factor, room);
  if (error != kDosOk) Fail(r, error);
}

void DosFileService::Find(Regs& r) {
  FarPtr dta{};
  uint8_t* bytes = Dta(&dta) ? Buffer(dta, sizeof(DosFindRecord)) : nullptr;
  if (bytes == nullptr) return Fail(r, kDosErrInvalidFunction);
  char pattern[kDosPathLimit];
  // Find next takes no path, so `pattern` stays unset and unread in that case.
  if (r.ah() == 0x4E && !ReadPath(FarPtr{r.ds, r.dx}, pattern)) {
    return Fail(r, kDosErrPathNotFound);
  }
  // The search state travels in the record's first 21 bytes, so find next starts from what
  // the transfer area holds.
  DosFindRecord record;
  // Works on a copy because the transfer area can lie at any address, aligned or not. The copy is
  // written back even when the search fails.
  std::memcpy(&record, bytes, sizeof record);
  DosFiles& files = machine_.files();
  const uint16_t error =
      r.ah() == 0x4E ? files.FindFirst(pattern, r.cx, &record) : files.FindNext(&record);
  std::memcpy(bytes, &record, sizeof record);
  Result(r, error);
}

}  // namespace machine
