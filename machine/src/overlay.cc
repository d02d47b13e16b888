/*
 * Loads MZ overlays into guest memory and starts native modules that stand behind them.
 * LoadOverlay opens a file, and PlaceImage checks its header, reads the image to the load segment
 * and relocates it. CallModuleEntry then inspects the placed image's head, looks up its id in the
 * ModuleRegistry and calls the registered load function instead of executing the image's code. So
 * a module must be registered, and its overlay loaded with the load segment as relocation factor,
 * before the entry call can succeed.
 */
#include "machine/overlay.h"

#include <cstring>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

constexpr uint32_t kMzHeaderSize = 28;
// A DOS read takes a 16-bit count, so longer transfers are split into pieces of at most this size.
constexpr uint16_t kReadChunk = 0xFE00;

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Reads up to `count` bytes, fewer only at the end of the file.
uint16_t ReadAll(DosFiles& files, uint16_t handle, uint8_t* to, uint32_t count, uint32_t* got) {
  *got = 0;
  while (*got < count) {
    uint32_t left = count - *got;
    uint16_t chunk = left < kReadChunk ? static_cast<uint16_t>(left) : kReadChunk;
    uint16_t done = 0;
    uint16_t error = files.Read(handle, to + *got, chunk, &done);
    if (error != kDosOk) return error;
    // A short read alone doesn't end the loop; only a read of zero bytes means end of file. The
    // caller compares got with what it needed.
    if (done == 0) break;
    *got += done;
  }
  return kDosOk;
}

uint16_t SeekTo(DosFiles& files, uint16_t handle, uint32_t position) {
  uint32_t at = 0;
  return files.Seek(handle, 0, static_cast<int32_t>(position), &at);
}

// Nothing is written to guest memory until the header, the room and the relocation table have
// passed their checks. A failure in the later seek returns before the image is read; a failed
// image read can leave part of it in place.
uint16_t PlaceImage(Machine& machine, uint16_t handle, uint16_t load_segment,
                    uint16_t relocation_factor, uint32_t room) {
  DosFiles& files = machine.files();
  uint8_t header[kMzHeaderSize];
  uint32_t got = 0;
  uint16_t error = ReadAll(files, handle, header, kMzHeaderSize, &got);
  if (error != kDosOk) return error;
  if (got < kMzHeaderSize) return kDosErrBadFormat;
  // DOS accepts the signature in either byte order.
  const bool mz = (header[0] == 'M' && header[1] == 'Z') || (header[0] == 'Z' && header[1] == 'M');
  if (!mz) return kDosErrBadFormat;
  const uint32_t last_page = Word(header + 2);
  const uint32_t pages = Word(header + 4);
  const uint32_t relocations = Word(header + 6);
  const uint32_t header_bytes = uint32_t{Word(header + 8)} * 16;
  const uint32_t table = Word(header + 24);
  if (last_page > 512) return kDosErrBadFormat;
  // The header counts 512-byte pages and the bytes used in the last one, where 0 means a full
  // page. With 3 pages and 100 bytes in the last, the file ends at 1536 - 412 = 1124. Signed
  // 64-bit arithmetic lets a page count of 0 or an oversized header show up as a negative image
  // size.
  const int64_t file_end = int64_t{pages} * 512 - (last_page != 0 ? 512 - last_page : 0);
  const int64_t image_signed = file_end - header_bytes;
  if (image_signed < 0) return kDosErrBadFormat;
  const uint32_t image = static_cast<uint32_t>(image_signed);
  const uint32_t base = uint32_t{load_segment} << 4;
  uint8_t* dest = machine.arena().At(base, image);
  if (image > room || dest == nullptr) return kDosErrNoMemory;

  // Every relocation is checked before anything is written.
  std::vector<uint8_t> entries(relocations * 4);
  if (relocations != 0) {
    error = SeekTo(files, handle, table);
    if (error != kDosOk) return error;
    error = ReadAll(files, handle, entries.data(), relocations * 4, &got);
    if (error != kDosOk) return error;
    if (got < relocations * 4) return kDosErrBadFormat;
  }
  for (uint32_t i = 0; i < relocations; ++i) {
    // Each table entry stores the offset first, then the segment, both relative to the image.
    // Offset 0x34 with segment 2 gives byte 0x54.
    const uint32_t at = uint32_t{Word(&entries[i * 4 + 2])} * 16 + Word(&entries[i * 4]);
    // A relocation patches two bytes, so the last valid position is image - 2. Testing for an
    // image under 2 bytes first keeps that unsigned subtraction from wrapping.
    if (image < 2 || at > image - 2) return kDosErrBadFormat;
  }

  error = SeekTo(files, handle, header_bytes);
  if (error != kDosOk) return error;
  // A file shorter than its header says gives what it holds, as DOS does.
  error = ReadAll(files, handle, dest, image, &got);
  if (error != kDosOk) return error;
  for (uint32_t i = 0; i < relocations; ++i) {
    const uint32_t at = uint32_t{Word(&entries[i * 4 + 2])} * 16 + Word(&entries[i * 4]);
    // The sum wraps at 16 bits, as segment arithmetic does: a stored 0x0010 with factor 0x2000
    // becomes 0x2010. The factor is separate from the load segment and may differ from it.
    uint16_t value = static_cast<uint16_t>(Word(dest + at) + relocation_factor);
    dest[at] = static_cast<uint8_t>(value);
    dest[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  return kDosOk;
}

// Lower-case letters are refused, not converted, so ids need no case folding when compared.
bool IdCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A well-formed id of 1 to 8 characters (trailing blanks are padding), blank-padded into `out`.
bool PadId(const char* id, uint32_t length, char out[kImageIdSize]) {
  if (id == nullptr) return false;
  while (length > 0 && id[length - 1] == ' ') --length;
  if (length == 0 || length > kImageIdSize) return false;
  for (uint32_t i = 0; i < kImageIdSize; ++i) {
    // Trailing blanks are already trimmed, so a blank met here lies inside the id and makes it
    // invalid.
    if (i < length && !IdCharacter(id[i])) return false;
    out[i] = i < length ? id[i] : ' ';
  }
  return true;
}

}  // namespace

// The file is closed whether or not placement worked, and the error returned is that of the open
// or of PlaceImage.
uint16_t LoadOverlay(Machine& machine, const char* path, uint16_t load_segment,
                     uint16_t relocation_factor, uint32_t room) {
  machine.ServicePoint();
  uint16_t handle = 0;
  uint16_t error = machine.files().Open(path, kOpenRead, &handle);
  if (error != kDosOk) return error;
  error = PlaceImage(machine, handle, load_segment, relocation_factor, room);
  machine.files().Close(handle);
  return error;
}

// Registering the same module again succeeds without using another slot. An id already held with a
// different load function or data size is refused, so an id can't be rebound.
bool ModuleRegistry::Register(const ModuleDescriptor& descriptor) {
  char id[kImageIdSize];
  if (descriptor.load == nullptr || descriptor.id == nullptr ||
      !PadId(descriptor.id, static_cast<uint32_t>(strnlen(descriptor.id, kImageIdSize + 1)), id)) {
    return false;
  }
  for (int i = 0; i < count_; ++i) {
    if (std::memcmp(modules_[i].id, id, kImageIdSize) != 0) continue;
    const ModuleDescriptor& known = modules_[i].descriptor;
    return known.load == descriptor.load && known.data_size == descriptor.data_size;
  }
  if (count_ == kMaxModules) return false;
  Registered& slot = modules_[count_++];
  // Lookups compare this padded copy, not the caller's id string.
  std::memcpy(slot.id, id, kImageIdSize);
  slot.descriptor = descriptor;
  return true;
}

// Padding both sides makes "NET" and "NET" with five trailing blanks the same id. The pointer
// returned leads into the registry's own array, and a malformed id is simply not found.
const ModuleDescriptor* ModuleRegistry::Find(const char* id, uint32_t length) const {
  char padded[kImageIdSize];
  if (!PadId(id, length, padded)) return nullptr;
  for (int i = 0; i < count_; ++i) {
    if (std::memcmp(modules_[i].id, padded, kImageIdSize) == 0) return &modules_[i].descriptor;
  }
  return nullptr;
}

// The checks run from the image's form to its module and then its room; the first failure decides
// the result. Status is written only when the module's load function has run, so read it only
// after kEntryCalled.
uint16_t CallModuleEntry(Machine& machine, uint16_t load_segment, uint32_t room, void* link,
                         uint16_t* status) {
  machine.ServicePoint();
  const uint8_t* head = machine.arena().At(uint32_t{load_segment} << 4, kImageHeadSize);
  if (head == nullptr || room < kImageHeadSize) return kEntryBadImage;
  // A near jump's displacement counts from the end of its three bytes, hence the 3. The jump must
  // land exactly on kImageEntryOffset and be followed by three NOP bytes (0x90).
  const uint16_t target = static_cast<uint16_t>(kImageJumpOffset + 3 + Word(head + 1));
  if (head[0] != 0xE9 || target != kImageEntryOffset || head[3] != 0x90 || head[4] != 0x90 ||
      head[5] != 0x90) {
    return kEntryBadImage;
  }
  if (std::memcmp(head + kImageMagicOffset, kImageMagic, sizeof kImageMagic) != 0) {
    return kEntryBadImage;
  }
  // The overlay relocated the image's own segment word: an image that was not placed by
  // load-overlay with the load segment as its relocation factor is not run.
  if (Word(head + kImageSegmentOffset) != load_segment) return kEntryBadImage;
  const ModuleDescriptor* module =
      machine.modules().Find(reinterpret_cast<const char*>(head + kImageIdOffset), kImageIdSize);
  if (module == nullptr) return kEntryUnknownModule;
  // The room has to cover the module's data as well as the image up to kImageDataOffset. The sum
  // is made in 64 bits before the comparison.
  if (uint64_t{kImageDataOffset} + module->data_size > room) return kEntryNoRoom;
  uint16_t result = module->load(link, load_segment);
  if (status != nullptr) *status = result;
  return kEntryCalled;
}

}  // namespace machine
