// The host's module loader: module files into DOS memory (or the engine's heap once the engine
// is loaded), the call to the image's load routine, the engine's tables.
#include "host/loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "machine/overlay.h"

namespace {

constexpr uint32_t kMzHeaderSize = 28;
constexpr int64_t kMaxImageBytes = 262141;  // this size and above cannot be loaded
constexpr uint32_t kPspEnvironment = 0x2C;
constexpr uint32_t kEnvironmentMax = 32768;  // DOS environments are below 32 KB
constexpr uint32_t kPathMax = 260;
// DOS takes its path and reads into conventional memory: the loader's path and header buffer
// lie in the program's own block, behind its PSP, where a DOS program's image and data begin.
constexpr uint32_t kPathBufferOffset = 0x100;
constexpr uint32_t kDosPathLimit = 128;  // DOS's longest path, its NUL included
constexpr uint32_t kHeaderBufferOffset = kPathBufferOffset + kDosPathLimit;
constexpr uint32_t kOverlayBlockOffset = kHeaderBufferOffset + kMzHeaderSize;
constexpr uint32_t kOverlayBlockSize = 4;  // load segment, relocation factor
constexpr uint32_t kMcbSize = 3;           // the MCB's block size, in paragraphs

// The host's globals: the engine's tables and the directory string its link points at.
struct LoaderState {
  HostEngineTables engine;
  std::string engine_directory;
};

LoaderState& State() {
  static LoaderState state{};
  return state;
}

machine::Machine& Pc() {
  return machine::Machine::Current();
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// int 21h as `r` stands; a set carry gives the DOS error in AX.
uint16_t DosCall(machine::Regs& r) {
  r.set_carry(false);
  Pc().Int(0x21, r);
  return r.carry() ? r.ax : 0;
}

// The running program's PSP segment (int 21h AH=62h); 0 before a program runs.
uint16_t Psp() {
  machine::Regs r;
  r.set_ah(0x62);
  DosCall(r);
  return r.bx;
}

// The program's block behind its PSP when it holds the loader's buffers, the path and the
// header buffer with the load-overlay parameter block behind it; 0 when there is no program or
// its block is too small. `path` goes into the path buffer: a path longer than DOS takes arrives
// without its NUL, and DOS refuses it.
uint16_t PutPath(const char* path) {
  machine::Arena& arena = Pc().arena();
  const uint16_t psp = Psp();
  if (psp == 0) return 0;
  const uint32_t base = uint32_t{psp} << 4;
  const uint32_t block = uint32_t{arena.Read16(base - 16 + kMcbSize)} * 16;
  if (block < kOverlayBlockOffset + kOverlayBlockSize) return 0;
  const size_t length = strnlen(path, kDosPathLimit);
  std::memcpy(arena.At(base + kPathBufferOffset, kDosPathLimit), path,
              std::min<size_t>(length + 1, kDosPathLimit));
  return psp;
}

// Reads the MZ header of the file at `path` through DOS (open read-only, read, close) into
// `header`. False when the file cannot be opened or holds less than a header, or the program
// has no block to read it into.
bool ReadHeader(const char* path, uint8_t* header) {
  const uint16_t psp = PutPath(path);
  if (psp == 0) return false;
  machine::Regs r;
  r.ax = 0x3D00;
  r.ds = psp;
  r.dx = kPathBufferOffset;
  if (DosCall(r) != 0) return false;
  const uint16_t handle = r.ax;
  r = machine::Regs{};
  r.set_ah(0x3F);
  r.bx = handle;
  r.cx = kMzHeaderSize;
  r.ds = psp;
  r.dx = kHeaderBufferOffset;
  const bool read = DosCall(r) == 0 && r.ax == kMzHeaderSize;
  r = machine::Regs{};
  r.set_ah(0x3E);
  r.bx = handle;
  DosCall(r);
  if (!read) return false;
  std::memcpy(header, Pc().arena().At((uint32_t{psp} << 4) + kHeaderBufferOffset, kMzHeaderSize),
              kMzHeaderSize);
  return true;
}

// DOS load-overlay (int 21h AX=4B03h) of `path` at `segment`, with the segment as the relocation
// factor; false when DOS refuses it.
bool DosLoadOverlay(const char* path, uint16_t segment) {
  const uint16_t psp = PutPath(path);
  if (psp == 0) return false;
  machine::Arena& arena = Pc().arena();
  const uint32_t block = (uint32_t{psp} << 4) + kOverlayBlockOffset;
  arena.Write16(block, segment);      // load segment
  arena.Write16(block + 2, segment);  // relocation factor
  machine::Regs r;
  r.ax = 0x4B03;
  r.ds = psp;
  r.dx = kPathBufferOffset;
  r.es = psp;
  r.bx = kOverlayBlockOffset;
  return DosCall(r) == 0;
}

// The base name of a DOS path: the text behind the last '\' or '/'.
const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (IsSeparator(*p)) base = p + 1;
  }
  return base;
}

// Gives the image memory back: a heap block to the engine's heap, a segment to DOS.
void GiveBack(uint16_t segment, void* heap_block) {
  if (heap_block != nullptr) {
    const VntClib* clib = State().engine.clib;
    if (clib != nullptr) clib->ClibFree(heap_block);
    return;
  }
  if (segment == 0) return;
  machine::Regs r;
  r.set_ah(0x49);
  r.es = segment;
  DosCall(r);
}

// DOS memory first; when DOS has none and the engine is loaded, a heap block of the engine's,
// using the first whole paragraph inside it. `room` gets the bytes from segment:0000 the image
// may take.
Status Place(uint32_t bytes, uint16_t* segment, void** heap_block, uint32_t* room) {
  machine::Machine& pc = Pc();
  const uint16_t paras = static_cast<uint16_t>(bytes / 16);
  machine::Regs r;
  r.set_ah(0x48);
  r.bx = paras;
  if (DosCall(r) == 0) {
    *segment = r.ax;
    *heap_block = nullptr;
    *room = uint32_t{paras} * 16;
    return STATUS_SUCCESS;
  }
  const VntClib* clib = State().engine.clib;
  if (clib == nullptr) return ERR_NO_MEMORY;
  void* block = clib->ClibMallocFar(bytes);
  if (block == nullptr) return ERR_NO_MEMORY;
  if (!pc.arena().Contains(block, bytes)) {
    clib->ClibFree(block);
    return ERR_NO_MEMORY;
  }
  const uint32_t linear = pc.arena().LinearOf(block);
  const uint32_t first = (linear + 15) / 16;
  *segment = static_cast<uint16_t>(first);
  *heap_block = block;
  *room = linear + bytes - first * 16;
  return STATUS_SUCCESS;
}

// The program's full path behind its environment strings (the strings, a double NUL, a 16-bit
// count and the path), read within the environment's bounds. Empty when there is none.
std::string ProgramPath() {
  const machine::Arena& arena = Pc().arena();
  const uint16_t psp = Psp();
  if (psp == 0) return std::string();
  const uint16_t env_seg = arena.Read16((uint32_t{psp} << 4) + kPspEnvironment);
  if (env_seg == 0) return std::string();
  const uint32_t env = uint32_t{env_seg} << 4;
  uint32_t limit = env + kEnvironmentMax;
  if (limit > machine::kArenaSize) limit = machine::kArenaSize;
  uint32_t at = env;
  while (at + 1 < limit && !(arena.Read8(at) == 0 && arena.Read8(at + 1) == 0)) ++at;
  if (at + 3 >= limit || arena.Read16(at + 2) == 0) return std::string();
  std::string path;
  for (uint32_t p = at + 4; p < machine::kArenaSize && arena.Read8(p) != 0; ++p) {
    if (path.size() >= kPathMax) return std::string();
    path += static_cast<char>(arena.Read8(p));
  }
  return path;
}

}  // namespace

std::string HostJoinPath(const char* directory, const char* name) {
  std::string path = directory != nullptr ? directory : "";
  if (!path.empty() && !IsSeparator(path.back()) && path.back() != ':') path += '\\';
  path += name != nullptr ? name : "";
  return path;
}

Status HostLoadModule(const char* path, ModuleLinkHost* link) {
  if (link == nullptr) return ERR_NULL_POINTER;
  if (path == nullptr || path[0] == '\0') return ERR_DDL_NOT_FOUND;
  machine::Machine& pc = Pc();

  // 1. The MZ header.
  uint8_t header[kMzHeaderSize];
  if (!ReadHeader(path, header)) return ERR_DDL_NOT_FOUND;

  // 2. The memory the image needs; the header's own size is not subtracted.
  const uint32_t last_page = Word(header + 2);
  const int64_t bytes = int64_t{Word(header + 4)} * 512 +
                        (last_page != 0 ? int64_t{last_page} - 512 : 0) +
                        (int64_t{Word(header + 10)} + 2) * 16;
  if (bytes >= kMaxImageBytes) return ERR_DDL_TOO_LARGE;
  // A header that describes less than a paragraph describes no image load-overlay could place.
  if (bytes < 16) return ERR_BAD_OVERLAY;

  // 3. DOS memory, else the engine's heap.
  uint16_t segment = 0;
  void* heap_block = nullptr;
  uint32_t room = 0;
  Status status = Place(static_cast<uint32_t>(bytes), &segment, &heap_block, &room);
  if (status != STATUS_SUCCESS) return status;

  // 4. Load-overlay with the load segment as the relocation factor. DOS bounds the load by the
  // DOS block that holds the segment; a heap block lies inside the heap's one DOS block, so there
  // the header is read again first: a file that changed since its size was taken is refused.
  uint8_t again[kMzHeaderSize];
  const bool unchanged = heap_block == nullptr || (ReadHeader(path, again) &&
                                                   std::memcmp(again, header, kMzHeaderSize) == 0);
  if (!unchanged || !DosLoadOverlay(path, segment)) {
    GiveBack(segment, heap_block);
    return ERR_BAD_OVERLAY;
  }

  // 5. The loader's fields.
  link->load_segment = segment;
  link->heap_block = heap_block;

  // 6. The image's name field gets the base name, NUL-padded.
  char name[machine::kImageNameSize] = {};
  std::strncpy(name, BaseName(path), sizeof name - 1);
  uint8_t* field =
      pc.arena().At((uint32_t{segment} << 4) + machine::kImageNameOffset, machine::kImageNameSize);
  if (field != nullptr) std::memcpy(field, name, machine::kImageNameSize);

  // 7. The module's load routine; a failing one is undone through the module's own unload.
  uint16_t result = 0;
  const uint16_t entry = machine::CallModuleEntry(pc, segment, room, link, &result);
  if (entry != machine::kEntryCalled) {
    GiveBack(segment, heap_block);
    link->load_segment = 0;
    link->heap_block = nullptr;
    return entry == machine::kEntryNoRoom ? ERR_CORRUPTED_DDL : ERR_DDL_PROC_NOT_FOUND;
  }
  if (result != STATUS_SUCCESS) {
    HostUnloadModule(link);
    return result;
  }
  return STATUS_SUCCESS;
}

Status HostUnloadModule(ModuleLinkHost* link) {
  if (link == nullptr) return STATUS_SUCCESS;
  Status (*unload)(ModuleLinkHost*) = link->unload;
  link->unload = nullptr;
  if (unload != nullptr) unload(link);
  const uint16_t segment = link->load_segment;
  void* heap_block = link->heap_block;
  link->load_segment = 0;
  link->heap_block = nullptr;
  GiveBack(segment, heap_block);
  return STATUS_SUCCESS;
}

Status HostLoadEngine(const char* directory, ModuleLinkHost* link) {
  if (link == nullptr) return ERR_NULL_POINTER;
  LoaderState& st = State();
  std::string path;
  std::string folder;
  if (directory != nullptr) {
    folder = directory;
    path = HostJoinPath(directory, kHostEngineFileName);
  } else {
    // The program's own path with the engine's file name in place of the text after its last
    // backslash (or after the drive's ':' when it has none).
    path = ProgramPath();
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) cut = path.find_last_of(':');
    path = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    folder = path;
    path += kHostEngineFileName;
  }
  // The directory is kept without its trailing backslash; the engine adds one separator.
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  st.engine_directory = folder;
  link->ddl_directory = st.engine_directory.c_str();

  Status status = HostLoadModule(path.c_str(), link);
  if (status == ERR_DDL_NOT_FOUND) return ERR_ENGINE_NOT_FOUND;
  if (status != STATUS_SUCCESS) return status;
  st.engine = HostEngineTables{static_cast<const EngProcedureTable*>(link->procedures),
                               link->clib,
                               link->video,
                               link->kbd,
                               link->mouse,
                               link->xms,
                               link->memini,
                               link->module};
  return STATUS_SUCCESS;
}

Status HostUnloadEngine(ModuleLinkHost* link) {
  HostUnloadModule(link);
  State().engine = HostEngineTables{};
  return STATUS_SUCCESS;
}

const HostEngineTables& HostEngine() {
  return State().engine;
}
