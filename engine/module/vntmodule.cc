// VNTMODULE: loading module files into upper memory, DOS memory or the heap, the loaded-module
// list and the calls into a module's procedure table.
#include "engine/vntmodule.h"

#include <cstring>
#include <new>

#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "machine/overlay.h"

namespace {

constexpr uint32_t kMzHeaderSize = 28;
constexpr int64_t kMaxImageBytes = 262141;  // this size and above cannot be loaded
constexpr size_t kMaxPath = 128;            // a DOS path and its NUL
constexpr uint32_t kOverlayBlockSize = 4;   // load segment, relocation factor
constexpr uint16_t kProcUnload = 1;

}  // namespace

struct ModuleState {
  const VntClib* clib;
  const VntXms* xms;
  const uint16_t* umb_use_flag;
  ModuleLink* list;  // newest first; every entry is a heap block
  // The load-overlay call's path and, behind its NUL, its parameter block.
  uint8_t overlay_call[kMaxPath + kOverlayBlockSize];
};

namespace {

// The state of the library built last (the engine's data segment).
ModuleState* g_module = nullptr;

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// A far pointer field: segment:offset for the arena, an opaque handle for anything else.
void PutPointer(const machine::Arena& arena, uint8_t* p, const void* pointer) {
  if (pointer == nullptr) {
    Put32(p, 0);
  } else if (arena.Contains(pointer)) {
    const machine::FarPtr far = arena.FarOf(pointer);
    Put16(p, far.off);
    Put16(p + 2, far.seg);
  } else {
    const uint64_t bits = reinterpret_cast<uintptr_t>(pointer);
    uint32_t handle = static_cast<uint32_t>(bits ^ (bits >> 32));
    Put32(p, handle != 0 ? handle : 1);
  }
}

machine::Machine& Pc() {
  return machine::Machine::Current();
}

// Where an image was placed.
struct Placement {
  uint16_t segment;
  void* heap_block;  // null for upper memory and DOS memory
  uint32_t room;     // bytes from segment:0000 the image may take
};

// Int 21h with the function in AH (and AL), BX and ES as given; the registers DOS answers.
machine::Regs Dos(uint16_t ax, uint16_t bx, uint16_t es = 0) {
  machine::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.es = es;
  Pc().Int(0x21, r);
  return r;
}

// Gives the image memory back: a heap block to the heap, a segment to the XMS driver or else to
// DOS.
void GiveBack(const ModuleState* st, uint16_t segment, void* heap_block) {
  if (heap_block != nullptr) {
    st->clib->ClibFree(heap_block);
    return;
  }
  if (st->xms == nullptr || st->xms->XmsReleaseUmb(segment) != STATUS_SUCCESS) {
    Dos(0x4900, 0, segment);
  }
}

// Reads the first 28 bytes of the file at `path` (its MZ header) through DOS: open read-only,
// read, close.
bool ReadHeader(const VntClib* clib, const char* path, uint8_t* header) {
  uint16_t handle = 0, done = 0;
  if (clib->ClibDosOpen(path, machine::kOpenRead, &handle) != 0) return false;
  const bool read =
      clib->ClibDosRead(handle, header, kMzHeaderSize, &done) == 0 && done == kMzHeaderSize;
  clib->ClibDosClose(handle);
  return read;
}

// DOS load-overlay (int 21h AX=4B03h) of `path` at the placement's segment, with the segment as
// the relocation factor. The path and the parameter block go into the loader's buffer in its
// state, which the engine keeps in its image in conventional memory. A state kept elsewhere (as
// test harnesses keep it) lends the start of the image's own memory instead: DOS takes the path
// and the block before it loads anything there. False when DOS refuses the load.
bool DosLoadOverlay(ModuleState* st, const char* path, const Placement& place) {
  machine::Arena& arena = Pc().arena();
  const size_t length = strnlen(path, kMaxPath - 1);
  const uint32_t size = static_cast<uint32_t>(length + 1 + kOverlayBlockSize);
  uint8_t* call = st->overlay_call;
  if (!arena.Contains(call, size)) {
    call = place.room >= size ? arena.At(uint32_t{place.segment} << 4, size) : nullptr;
    if (call == nullptr) return false;
  }
  std::memcpy(call, path, length);
  call[length] = 0;
  uint8_t* block = call + length + 1;
  Put16(block, place.segment);      // load segment
  Put16(block + 2, place.segment);  // relocation factor
  const machine::FarPtr at = arena.FarOf(call);
  machine::Regs r;
  r.ax = 0x4B03;
  r.ds = at.seg;
  r.dx = at.off;
  r.es = at.seg;
  r.bx = static_cast<uint16_t>(at.off + length + 1);
  Pc().Int(0x21, r);
  return !r.carry();
}

// Upper memory linked into the DOS chain, an XMS upper memory block, DOS memory, a heap block:
// the first that gives the memory wins. Upper memory is unlinked again afterwards.
bool Place(const ModuleState* st, uint32_t bytes, Placement* out) {
  machine::Machine& pc = Pc();
  const uint16_t paras = static_cast<uint16_t>(bytes / 16);
  bool placed = false;
  if (st->umb_use_flag == nullptr || *st->umb_use_flag == 0) Dos(0x5803, 1);
  uint16_t segment = 0;
  if (st->xms != nullptr && st->xms->XmsRequestUmb(paras, &segment) == STATUS_SUCCESS) {
    placed = true;
  }
  if (!placed) {
    const machine::Regs r = Dos(0x4800, paras);
    placed = !r.carry();
    if (placed) segment = r.ax;
  }
  Dos(0x5803, 0);
  if (placed) {
    *out = Placement{segment, nullptr, uint32_t{paras} * 16};
    return true;
  }
  void* block = st->clib->ClibMallocFar(bytes);
  if (block == nullptr) return false;
  if (!pc.arena().Contains(block, bytes)) {
    st->clib->ClibFree(block);
    return false;
  }
  // The first whole paragraph inside the block.
  const uint32_t linear = pc.arena().LinearOf(block);
  const uint32_t first = (linear + 15) / 16;
  *out = Placement{static_cast<uint16_t>(first), block, linear + bytes - first * 16};
  return true;
}

Status ModuleCallProc(ModuleLink* link, uint16_t index, void* argument) {
  const ModuleProc proc = ModuleProcAt(link, index);
  if (proc == nullptr) return ERR_BAD_PROC_INDEX;
  return proc(link->instance, argument);
}

// A load that fails after the module's load routine ran: the module's unload procedure takes
// back what its load did (hooks, instance data) before the image goes.
void UndoLoad(const ModuleState* st, ModuleLink* link, const Placement& place) {
  ModuleCallProc(link, kProcUnload, link);
  GiveBack(st, place.segment, place.heap_block);
}

Status AddEntry(ModuleState* st, const ModuleLink& link) {
  auto* entry = static_cast<ModuleLink*>(st->clib->ClibMalloc(sizeof(ModuleLink)));
  if (entry == nullptr) return ERR_NO_MEMORY;
  *entry = link;
  entry->next = st->list;
  st->list = entry;
  return STATUS_SUCCESS;
}

Status ModuleLoad(const char* path, ModuleLink* link) {
  ModuleState* st = g_module;
  if (st == nullptr || link == nullptr) return ERR_NULL_POINTER;
  if (path == nullptr) return ERR_DDL_NOT_FOUND;
  // The loader works on its own copy of the path, with every '/' read as '\'.
  const size_t path_length = strnlen(path, kMaxPath);
  if (path_length == 0 || path_length >= kMaxPath) return ERR_DDL_NOT_FOUND;
  char dos_path[kMaxPath];
  for (size_t i = 0; i <= path_length; ++i) dos_path[i] = path[i] == '/' ? '\\' : path[i];
  const char* slash = std::strrchr(dos_path, '\\');
  const char* base = slash != nullptr ? slash + 1 : dos_path;
  char name[sizeof link->file_name] = {};
  std::memcpy(name, base, strnlen(base, sizeof name - 1));

  // 1. The file's facts and its MZ header.
  const VntClib* clib = st->clib;
  if (clib->ClibAccess(dos_path, 0) != 0) return ERR_DDL_NOT_FOUND;
  uint16_t handle = 0;
  if (clib->ClibDosOpen(dos_path, machine::kOpenRead, &handle) != 0) return ERR_DDL_NOT_FOUND;
  uint16_t date = 0, time = 0, done = 0;
  uint8_t header[kMzHeaderSize];
  int32_t file_size = -1;
  bool read = clib->ClibGetFileTime(handle, &date, &time) == 0;
  if (read) file_size = clib->ClibSeek(handle, 0, 2);
  read = read && file_size >= 0 && clib->ClibSeek(handle, 0, 0) == 0 &&
         clib->ClibDosRead(handle, header, kMzHeaderSize, &done) == 0 && done == kMzHeaderSize;
  clib->ClibDosClose(handle);
  if (!read) return ERR_DDL_NOT_FOUND;

  // 2. The memory the image needs; the header's own size is not subtracted.
  const uint32_t last_page = Word(header + 2);
  const int64_t bytes = int64_t{Word(header + 4)} * 512 +
                        (last_page != 0 ? int64_t{last_page} - 512 : 0) +
                        (int64_t{Word(header + 10)} + 2) * 16;
  if (bytes >= kMaxImageBytes) return ERR_DDL_TOO_LARGE;
  // A header that describes less than a paragraph describes no image load-overlay could place.
  if (bytes < 16) return ERR_BAD_OVERLAY;
  const uint16_t paras = static_cast<uint16_t>(bytes / 16);

  // 3. Placement.
  Placement place{};
  if (!Place(st, static_cast<uint32_t>(bytes), &place)) return ERR_NO_MEMORY;

  // 4. Load-overlay with the load segment as the relocation factor. DOS bounds the load by the
  // DOS block that holds the segment; a heap block lies inside the heap's one DOS block, so there
  // the header is read again first: a file that changed since its size was taken is refused.
  machine::Machine& pc = Pc();
  uint8_t again[kMzHeaderSize];
  const bool unchanged =
      place.heap_block == nullptr ||
      (ReadHeader(clib, dos_path, again) && std::memcmp(again, header, kMzHeaderSize) == 0);
  if (!unchanged || !DosLoadOverlay(st, dos_path, place)) {
    GiveBack(st, place.segment, place.heap_block);
    return ERR_BAD_OVERLAY;
  }

  // 5. The name field gets the base name, NUL-padded.
  uint8_t* field = pc.arena().At((uint32_t{place.segment} << 4) + machine::kImageNameOffset,
                                 machine::kImageNameSize);
  if (field != nullptr) std::memcpy(field, name, machine::kImageNameSize);

  // 6. The module's load routine.
  uint16_t status = 0;
  const uint16_t entry = machine::CallModuleEntry(pc, place.segment, place.room, link, &status);
  if (entry != machine::kEntryCalled) {
    GiveBack(st, place.segment, place.heap_block);
    return entry == machine::kEntryNoRoom ? ERR_CORRUPTED_DDL : ERR_DDL_PROC_NOT_FOUND;
  }
  if (status != STATUS_SUCCESS) {
    GiveBack(st, place.segment, place.heap_block);
    return status;
  }

  // 7. The loader's fields.
  std::memcpy(link->file_name, name, sizeof link->file_name);
  link->file_date = date;
  link->file_time = time;
  link->file_size = static_cast<uint32_t>(file_size);
  link->load_segment = place.segment;
  link->heap_block = place.heap_block;
  link->next = nullptr;

  // 8. The module may not claim more than was loaded.
  if (link->resident_paras > paras) {
    UndoLoad(st, link, place);
    return ERR_CORRUPTED_DDL;
  }

  // 9. A heap image keeps its resident size and two paragraphs.
  if (place.heap_block != nullptr) {
    clib->ClibShrink(place.heap_block, (uint32_t{link->resident_paras} + 2) * 16);
  }

  // 10. The list entry.
  if (AddEntry(st, *link) != STATUS_SUCCESS) {
    UndoLoad(st, link, place);
    return ERR_NO_MEMORY;
  }
  return STATUS_SUCCESS;
}

Status ModuleUnload(ModuleLink* link) {
  ModuleState* st = g_module;
  if (st == nullptr || link == nullptr) return STATUS_SUCCESS;
  // The image and the entry are those the link names now: a stacked driver's unload procedure
  // puts the link of the driver below back into it.
  char name[sizeof link->file_name];
  std::memcpy(name, link->file_name, sizeof name);
  const uint16_t segment = link->load_segment;
  void* heap_block = link->heap_block;
  ModuleCallProc(link, kProcUnload, link);
  GiveBack(st, segment, heap_block);
  for (ModuleLink** at = &st->list; *at != nullptr; at = &(*at)->next) {
    ModuleLink* entry = *at;
    if (entry->load_segment == segment && std::strncmp(entry->file_name, name, sizeof name) == 0) {
      *at = entry->next;
      st->clib->ClibFree(entry);
      break;
    }
  }
  return STATUS_SUCCESS;
}

Status ModuleList(void* buffer, uint16_t size, uint16_t* needed) {
  ModuleState* st = g_module;
  uint32_t count = 0;
  if (st != nullptr) {
    for (const ModuleLink* e = st->list; e != nullptr; e = e->next) ++count;
  }
  const uint32_t bytes = count * kModuleListEntrySize;
  if (needed != nullptr) *needed = static_cast<uint16_t>(bytes > 0xFFFF ? 0xFFFF : bytes);
  if (buffer == nullptr || size < bytes) return ERR_BUFFER_TOO_SMALL;
  auto* out = static_cast<uint8_t*>(buffer);
  const machine::Arena& arena = Pc().arena();
  for (const ModuleLink* e = st != nullptr ? st->list : nullptr; e != nullptr; e = e->next) {
    ModuleListEntryEncode(arena, *e, out);
    out += kModuleListEntrySize;
  }
  return STATUS_SUCCESS;
}

const VntModule kTable = {
    ModuleLoad,      // 0
    ModuleUnload,    // 1
    ModuleList,      // 2
    ModuleCallProc,  // 3
};

}  // namespace

void ModuleListEntryEncode(const machine::Arena& arena, const ModuleLink& link,
                           uint8_t out[kModuleListEntrySize]) {
  Put16(out + 0, link.load_segment);
  Put16(out + 2, link.resident_paras);
  Put16(out + 4, link.proc_count);
  PutPointer(arena, out + 6, link.procedures);
  PutPointer(arena, out + 10, link.instance);
  PutPointer(arena, out + 14, link.heap_block);
  std::memcpy(out + 18, link.file_name, sizeof link.file_name);
  Put16(out + 31, link.file_date);
  Put16(out + 33, link.file_time);
  Put32(out + 35, link.file_size);
  PutPointer(arena, out + 39, link.next);
  Put32(out + 43, 0);
}

size_t ModuleStateSize() {
  return sizeof(ModuleState);
}

Status ModuleInit(void* storage, const VntClib* clib, const VntXms* xms,
                  const uint16_t* umb_use_flag) {
  if (storage == nullptr || clib == nullptr) return ERR_NULL_POINTER;
  g_module = new (storage) ModuleState{clib, xms, umb_use_flag, nullptr, {}};
  return STATUS_SUCCESS;
}

void ModuleShutdown() {
  ModuleState* st = g_module;
  if (st == nullptr) return;
  while (st->list != nullptr) {
    ModuleLink* entry = st->list;
    st->list = entry->next;
    st->clib->ClibFree(entry);
  }
  g_module = nullptr;
}

const VntModule* ModuleTable() {
  return &kTable;
}

Status ModuleListAdd(const ModuleLink& link) {
  if (g_module == nullptr) return ERR_NULL_POINTER;
  return AddEntry(g_module, link);
}
