// Module images: DOS load-overlay of an MZ file, and the call to a loaded image's entry.
//
// LoadOverlay is the work of int 21h AX=4B03h (answered in dosfileservice.h, which bounds it by
// the caller's memory block): it reads an MZ file through the machine's DOS files, places its
// load image (the bytes after the header) at a load segment and adds a relocation factor to
// every word the relocation table names.
//
// A module image begins with a near jump to its load routine, the 13-byte name field and the
// module's identity (layout below). The code of every module is linked into the program, so the
// far call to load segment:0000 is CallModuleEntry: it checks the image's head and calls the load
// routine registered with the machine for the identity the image carries. An image whose head is
// damaged or whose identity nobody registered is refused: no code the file supplies ever runs.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

// DOS error codes of load-overlay besides those of the file services.
inline constexpr uint16_t kDosErrBadFormat = 11;  // not an MZ file, or its tables do not fit

// Reads the MZ file `path` and places its load image at `load_segment`:0000, adding
// `relocation_factor` to every relocated word. `room` is the number of bytes from
// `load_segment`:0000 the image may take (the memory the caller gave it); an image that does not
// fit fails with error 8 and nothing is written. A relocation entry that names a word outside the
// load image fails with error 11. Returns 0 or a DOS error code.
uint16_t LoadOverlay(Machine& machine, const char* path, uint16_t load_segment,
                     uint16_t relocation_factor, uint32_t room);

// The head of a module image (offsets from load segment:0000).
inline constexpr uint32_t kImageJumpOffset = 0x00;  // E9, displacement, 90 90 90
inline constexpr uint32_t kImageNameOffset = 0x06;  // 13 bytes: "unknown dll " and a NUL
inline constexpr uint32_t kImageNameSize = 13;
inline constexpr uint32_t kImageMagicOffset = 0x13;  // 4 bytes: kImageMagic
inline constexpr uint32_t kImageIdOffset = 0x17;     // 8 bytes: the module id, blank-padded
inline constexpr uint32_t kImageIdSize = 8;
inline constexpr uint32_t kImageEntryOffset = 0x20;    // where the jump lands: B8 FF FF CB
inline constexpr uint32_t kImageSegmentOffset = 0x24;  // word: 0 in the file, relocated
inline constexpr uint32_t kImageDataOffset = 0x30;     // the module's data area
inline constexpr uint32_t kImageHeadSize = kImageDataOffset;
inline constexpr char kImageMagic[4] = {'F', 'S', 'M', 'D'};
// The entry stub: "mov ax, 0FFFFh; retf". The module's code is linked into the program, so on a
// PC that ran the image itself the load would simply fail.
inline constexpr uint8_t kImageEntryStub[4] = {0xB8, 0xFF, 0xFF, 0xCB};

// A module's load routine: called with the caller's ModuleLink (list or host form, as the
// module's loader uses) and the load segment; returns a 16-bit status, 0 for success.
using ModuleLoadRoutine = uint16_t (*)(void* link, uint16_t load_segment);

// A module linked into the program.
struct ModuleDescriptor {
  const char* id;          // 1 to 8 characters (upper-case letters, digits, '_')
  ModuleLoadRoutine load;  // the routine the image's jump leads to
  uint32_t data_size;      // bytes of the data area from kImageDataOffset (instance and data)
};

// The modules linked into the program, as the machine knows them: at most kMaxModules. Each
// machine has its own registry (Machine::modules()); the program registers its modules once it
// has built the machine.
inline constexpr int kMaxModules = 64;
class ModuleRegistry {
 public:
  // Registering the same descriptor contents again is harmless; false when the id is malformed,
  // taken by a different module, or the table is full.
  bool Register(const ModuleDescriptor& descriptor);
  // The module registered under `id` (1 to 8 characters, or 8 blank-padded bytes), or nullptr.
  const ModuleDescriptor* Find(const char* id, uint32_t length) const;

 private:
  // Ids are kept blank-padded to eight bytes.
  struct Registered {
    char id[kImageIdSize];
    ModuleDescriptor descriptor;
  };
  Registered modules_[kMaxModules] = {};
  int count_ = 0;
};

// Results of CallModuleEntry.
inline constexpr uint16_t kEntryCalled = 0;         // the load routine ran; its status is given
inline constexpr uint16_t kEntryBadImage = 1;       // the jump, magic or relocation is not intact
inline constexpr uint16_t kEntryUnknownModule = 2;  // no module is registered for the identity
inline constexpr uint16_t kEntryNoRoom = 3;         // the module's data area exceeds `room`

// The far call to `load_segment`:0000 with (link, load segment). `room` is the number of bytes
// from the load segment that the image was given; a module whose data area does not fit in it is
// not called. On kEntryCalled the load routine's status goes to `status`.
uint16_t CallModuleEntry(Machine& machine, uint16_t load_segment, uint32_t room, void* link,
                         uint16_t* status);

}  // namespace machine
