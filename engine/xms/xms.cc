#include "machine/xms.h"

#include <cstring>
#include <new>

#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "machine/machine.h"

namespace {

// The block the library keeps in conventional memory: the move record the driver reads, then a
// bounce buffer for callers' buffers that lie outside conventional memory.
constexpr uint16_t kBounceSize = 256;
constexpr uint16_t kScratchSize = machine::kXmsMoveRecordSize + kBounceSize;

}  // namespace

struct XmsState {
  const VntClib* clib;
  const uint16_t* umb_use_flag;
  bool driver;
  machine::FarPtr entry;
  struct Slot {
    bool used;
    uint16_t size_kb;
    uint16_t handle;  // the driver's handle
  } slots[kXmsBlockSlots];
  uint8_t* scratch;  // kScratchSize bytes from the heap, in the arena
};

namespace {

XmsState* g_xms = nullptr;

machine::Machine& M() {
  return machine::Machine::Current();
}

// A far call to the driver's entry; false when nothing answers there.
bool CallDriver(XmsState* st, machine::Regs& r) {
  if (!st->driver) return false;
  return M().CallFarEntry(st->entry, r);
}

// Int 2Fh AX=4300h/4310h and the version check (2.00 or later).
bool Detect(XmsState* st) {
  st->driver = false;
  machine::Regs r;
  r.ax = 0x4300;
  M().Int(0x2F, r);
  if (r.al() != 0x80) return false;
  r = {};
  r.ax = 0x4310;
  M().Int(0x2F, r);
  st->entry = machine::FarPtr{r.es, r.bx};
  st->driver = true;
  r = {};
  r.set_ah(0x00);
  if (!CallDriver(st, r) || r.ax < 0x0200) {
    st->driver = false;
    return false;
  }
  return true;
}

// Whole kilobytes for a byte size ((bytes - 1) / 1024 + 1); false when the driver's 16-bit
// count cannot hold it.
bool KbOf(uint32_t bytes, uint16_t* kb) {
  uint32_t k = (bytes - 1) / 1024 + 1;
  if (k > 0xFFFF) return false;
  *kb = static_cast<uint16_t>(k);
  return true;
}

XmsState::Slot* SlotOf(XmsState* st, uint16_t handle) {
  if (st == nullptr || handle < 1 || handle > kXmsBlockSlots) return nullptr;
  XmsState::Slot* s = &st->slots[handle - 1];
  return s->used ? s : nullptr;
}

// One move through the driver between a block and conventional memory at `linear`. `length` is
// even.
bool MoveRaw(XmsState* st, bool to_block, uint16_t handle, uint32_t block_offset, uint32_t linear,
             uint32_t length) {
  if (st->scratch == nullptr) return false;
  machine::Arena& a = M().arena();
  const uint32_t rec = a.LinearOf(st->scratch);
  const machine::FarPtr conv = machine::FarFromLinear(linear);
  const uint32_t conv_offset = (uint32_t{conv.seg} << 16) | conv.off;
  a.Write32(rec + machine::kXmsMoveLength, length);
  a.Write16(rec + machine::kXmsMoveSourceHandle, to_block ? 0 : handle);
  a.Write32(rec + machine::kXmsMoveSourceOffset, to_block ? conv_offset : block_offset);
  a.Write16(rec + machine::kXmsMoveDestHandle, to_block ? handle : 0);
  a.Write32(rec + machine::kXmsMoveDestOffset, to_block ? block_offset : conv_offset);
  const machine::FarPtr p = a.FarOf(st->scratch);
  machine::Regs r;
  r.set_ah(0x0B);
  r.ds = p.seg;
  r.si = p.off;
  return CallDriver(st, r) && r.ax == 1;
}

// Moves an even number of bytes between a block and the caller's buffer. A buffer in
// conventional memory is moved directly; any other goes through the bounce buffer.
bool MoveBuffer(XmsState* st, bool to_block, uint16_t handle, uint32_t block_offset,
                uint8_t* buffer, uint32_t length) {
  if (length == 0) return true;
  machine::Arena& a = M().arena();
  if (a.Contains(buffer, length)) {
    return MoveRaw(st, to_block, handle, block_offset, a.LinearOf(buffer), length);
  }
  if (st->scratch == nullptr) return false;
  uint8_t* bounce = st->scratch + machine::kXmsMoveRecordSize;
  const uint32_t bounce_linear = a.LinearOf(bounce);
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < kBounceSize ? length - done : kBounceSize;
    if (to_block) {
      std::memcpy(bounce, buffer + done, n);
      if (!MoveRaw(st, true, handle, block_offset + done, bounce_linear, n)) return false;
    } else {
      if (!MoveRaw(st, false, handle, block_offset + done, bounce_linear, n)) return false;
      std::memcpy(buffer + done, bounce, n);
    }
    done += n;
  }
  return true;
}

// Read and write share one path. The driver moves even lengths only: the even part goes first,
// and an odd length is finished by a 2-byte move of the last two bytes of the range. A single
// byte has no even part and no two bytes of its own in the caller's buffer: it goes through the
// bounce buffer, using the byte after it in the block (or, for the block's last byte, the byte
// before), so that nothing outside the caller's byte is touched.
Status Transfer(bool to_block, uint16_t handle, uint32_t offset, uint8_t* buffer, uint16_t length) {
  XmsState* st = g_xms;
  XmsState::Slot* slot = SlotOf(st, handle);
  if (slot == nullptr) return ERR_XMS_BAD_REQUEST;
  if (length == 0) return STATUS_SUCCESS;
  if (buffer == nullptr) return ERR_XMS_BAD_REQUEST;
  if (length == 1) {
    if (st->scratch == nullptr) return ERR_XMS_MOVE_FAILED;
    const uint32_t block_bytes = uint32_t{slot->size_kb} * 1024;
    uint32_t pos = offset;
    uint32_t pick = 0;
    if (uint64_t{offset} + 2 > block_bytes && offset >= 1) {
      pos = offset - 1;
      pick = 1;
    }
    uint8_t* bounce = st->scratch + machine::kXmsMoveRecordSize;
    const uint32_t bounce_linear = M().arena().LinearOf(bounce);
    if (!MoveRaw(st, false, slot->handle, pos, bounce_linear, 2)) return ERR_XMS_MOVE_FAILED;
    if (!to_block) {
      buffer[0] = bounce[pick];
      return STATUS_SUCCESS;
    }
    bounce[pick] = buffer[0];
    if (!MoveRaw(st, true, slot->handle, pos, bounce_linear, 2)) return ERR_XMS_MOVE_FAILED;
    return STATUS_SUCCESS;
  }
  const uint32_t even = length & ~1u;
  if (!MoveBuffer(st, to_block, slot->handle, offset, buffer, even)) return ERR_XMS_MOVE_FAILED;
  if ((length & 1) != 0 &&
      !MoveBuffer(st, to_block, slot->handle, offset + length - 2u, buffer + length - 2, 2)) {
    return ERR_XMS_MOVE_FAILED;
  }
  return STATUS_SUCCESS;
}

Status FreeSlot(XmsState* st, XmsState::Slot* s) {
  machine::Regs r;
  r.set_ah(0x0A);
  r.dx = s->handle;
  CallDriver(st, r);
  *s = {};
  return STATUS_SUCCESS;
}

Status XmsAlloc(uint32_t size, uint16_t* handle) {
  XmsState* st = g_xms;
  if (st == nullptr || !st->driver) return ERR_XMS_NOT_AVAILABLE;
  if (size == 0 || handle == nullptr) return ERR_XMS_BAD_REQUEST;
  int free_slot = -1;
  for (int i = 0; i < kXmsBlockSlots; ++i) {
    if (!st->slots[i].used) {
      free_slot = i;
      break;
    }
  }
  if (free_slot < 0) return ERR_XMS_NO_HANDLE;
  uint16_t kb = 0;
  if (!KbOf(size, &kb)) return ERR_XMS_ALLOC_FAILED;
  machine::Regs r;
  r.set_ah(0x09);
  r.dx = kb;
  if (!CallDriver(st, r) || r.ax != 1) return ERR_XMS_ALLOC_FAILED;
  st->slots[free_slot] = {true, kb, r.dx};
  *handle = static_cast<uint16_t>(free_slot + 1);
  return STATUS_SUCCESS;
}

Status XmsFree(uint16_t handle) {
  XmsState* st = g_xms;
  if (st == nullptr) return ERR_XMS_BAD_REQUEST;
  if (handle == kXmsAllHandles) {
    for (XmsState::Slot& s : st->slots) {
      if (s.used) FreeSlot(st, &s);
    }
    return STATUS_SUCCESS;
  }
  XmsState::Slot* s = SlotOf(st, handle);
  if (s == nullptr) return ERR_XMS_BAD_REQUEST;
  return FreeSlot(st, s);
}

Status XmsRead(uint16_t handle, uint32_t offset, void* buffer, uint16_t length) {
  return Transfer(false, handle, offset, static_cast<uint8_t*>(buffer), length);
}

Status XmsWrite(uint16_t handle, uint32_t offset, const void* buffer, uint16_t length) {
  // The buffer is only read on this path.
  return Transfer(true, handle, offset, static_cast<uint8_t*>(const_cast<void*>(buffer)), length);
}

Status XmsRealloc(uint16_t handle, uint32_t size) {
  XmsState* st = g_xms;
  XmsState::Slot* s = SlotOf(st, handle);
  if (s == nullptr || size == 0) return ERR_XMS_BAD_REQUEST;
  uint16_t kb = 0;
  if (!KbOf(size, &kb)) return ERR_XMS_MOVE_FAILED;
  machine::Regs r;
  r.set_ah(0x0F);
  r.bx = kb;
  r.dx = s->handle;
  if (!CallDriver(st, r) || r.ax != 1) return ERR_XMS_MOVE_FAILED;
  s->size_kb = kb;
  return STATUS_SUCCESS;
}

Status XmsQuery(uint32_t* largest_free) {
  XmsState* st = g_xms;
  if (st == nullptr || !Detect(st)) return ERR_XMS_NOT_AVAILABLE;
  machine::Regs r;
  r.set_ah(0x08);
  if (!CallDriver(st, r)) return ERR_XMS_NOT_AVAILABLE;
  if (largest_free != nullptr) *largest_free = uint32_t{r.ax} * 1024;
  return STATUS_SUCCESS;
}

bool UmbAllowed(const XmsState* st) {
  return st != nullptr && st->driver && (st->umb_use_flag == nullptr || *st->umb_use_flag == 0);
}

Status XmsRequestUmb(uint16_t paragraphs, uint16_t* segment) {
  XmsState* st = g_xms;
  if (!UmbAllowed(st)) return ERR_XMS_NOT_AVAILABLE;
  machine::Regs r;
  r.set_ah(0x10);
  r.dx = paragraphs;
  if (!CallDriver(st, r) || r.ax != 1) return ERR_NO_MEMORY;
  if (segment != nullptr) *segment = r.bx;
  return STATUS_SUCCESS;
}

Status XmsReleaseUmb(uint16_t segment) {
  XmsState* st = g_xms;
  if (!UmbAllowed(st)) return ERR_XMS_NOT_AVAILABLE;
  machine::Regs r;
  r.set_ah(0x11);
  r.dx = segment;
  if (!CallDriver(st, r) || r.ax != 1) return ERR_NO_MEMORY;
  return STATUS_SUCCESS;
}

const VntXms kXmsTable = {
    XmsAlloc,       // 0
    XmsFree,        // 1
    XmsRead,        // 2
    XmsWrite,       // 3
    XmsRealloc,     // 4
    XmsQuery,       // 5
    XmsRequestUmb,  // 6
    XmsReleaseUmb,  // 7
};

}  // namespace

size_t XmsStateSize() {
  return sizeof(XmsState);
}

Status XmsInit(void* storage, const VntClib* clib, const uint16_t* umb_use_flag) {
  if (storage == nullptr || clib == nullptr) return ERR_NULL_POINTER;
  if (g_xms != nullptr) XmsShutdown();
  auto* st = new (storage) XmsState{};
  st->clib = clib;
  st->umb_use_flag = umb_use_flag;
  g_xms = st;
  Detect(st);
  st->scratch = static_cast<uint8_t*>(clib->ClibMalloc(kScratchSize));
  if (st->scratch != nullptr && !M().arena().Contains(st->scratch, kScratchSize)) {
    // The driver reads its records from conventional memory only.
    clib->ClibFree(st->scratch);
    st->scratch = nullptr;
  }
  return st->scratch != nullptr ? STATUS_SUCCESS : ERR_NO_MEMORY;
}

void XmsShutdown() {
  XmsState* st = g_xms;
  if (st == nullptr) return;
  if (machine::Machine::HasCurrent()) {
    for (XmsState::Slot& s : st->slots) {
      if (s.used) FreeSlot(st, &s);
    }
    if (st->scratch != nullptr) st->clib->ClibFree(st->scratch);
  }
  g_xms = nullptr;
  st->~XmsState();
}

const VntXms* XmsTable() {
  return &kXmsTable;
}
