// The one shared heap: a DOS memory block handed out in 4-byte units.
//
// An allocated block of n units is an 8-byte header (magic 0xBBBB, n, ~n, 2 reserved bytes), the
// caller's data ((n - 3) units) and a 4-byte trailer (~n, 2 reserved bytes). A freed block gets
// the magic 0xAAAA. A free region keeps its header in its last 8 bytes: its size in units, the
// complement, and a far pointer (offset, segment) to the next free region's header; the list
// runs in ascending address order from the heap record. Allocation and free find the regions
// they need through an index beside the list (freeindex.h) and check each against its header.
// The index has a slot per paragraph of the region and enters each region at the paragraph of
// its header, which stays where it is when an allocation takes the low end of the region: such
// a split changes one entry. No two headers share a paragraph, as every free region spans at
// least 16 bytes (set-up never leaves a rest of 2 units). An entry is the region's size with the
// low bit, which an even size leaves clear, set when the header is the paragraph's upper half;
// first fit asks for even sizes, which the bit does not change.
//
// Alignment: the client stores native pointers in heap blocks, which need 8-byte alignment. The
// region starts on a paragraph, and every block is made an even number of units, so every block
// and its data start on an 8-byte boundary. The rules keep their unit arithmetic on even counts:
// a split leaves a free rest only when it is more than 2 units (so at least 4), a shrink by 3
// units or less (so by 2) keeps the block, and a block spans at most 65,534 units, the largest
// even 16-bit count.
#include <cstring>

#include "clib_internal.h"
#include "engine/vntlog.h"
#include "freeindex.h"
#include "machine/machine.h"

namespace vntclib {
namespace {

constexpr uint16_t kMagicUsed = 0xBBBB;
constexpr uint16_t kMagicFree = 0xAAAA;
constexpr uint32_t kUnitBytes = 4;
constexpr uint32_t kOverheadUnits = 3;  // header (2 units) and trailer (1 unit)
constexpr uint32_t kMinBlockUnits = 4;  // one unit of data, rounded up to even
constexpr uint32_t kMaxBlockUnits = 65534;
constexpr uint16_t kReserveBytes = 4096;
constexpr machine::FarPtr kNull{};

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
// Eight bytes as one little-endian number.
inline uint64_t Get64(const uint8_t* p) {
  return uint64_t{p[0]} | uint64_t{p[1]} << 8 | uint64_t{p[2]} << 16 | uint64_t{p[3]} << 24 |
         uint64_t{p[4]} << 32 | uint64_t{p[5]} << 40 | uint64_t{p[6]} << 48 | uint64_t{p[7]} << 56;
}
inline uint16_t Not16(uint32_t v) {
  return static_cast<uint16_t>(~v);
}

// Units of a block that holds `bytes` of data, 0 when it cannot be a block.
uint32_t BlockUnits(uint64_t bytes) {
  uint64_t units = (bytes + 3) / kUnitBytes;
  if (units == 0) return 0;
  uint64_t n = units + kOverheadUnits;
  n += n & 1;
  return n > kMaxBlockUnits ? 0 : static_cast<uint32_t>(n);
}

// A free region as read from its header.
struct FreeBlock {
  uint32_t header;  // linear address of the header (the region's last 8 bytes)
  uint32_t start;   // linear address of the region
  uint32_t size;    // units
  machine::FarPtr next;
};

// Where a far pointer to a free header is kept: the heap record's head, or the next field of a
// free header (`at` is then its linear address).
struct Link {
  bool head;
  uint32_t at;
};

void WriteLink(ClibHeap* h, Link link, machine::FarPtr target) {
  if (link.head) {
    h->free_head = target;
    return;
  }
  Put16(h->base + link.at, target.off);
  Put16(h->base + link.at + 2, target.seg);
}

// Reads the free header `p` points to; false when it is not a sound header lying above
// `min_start` inside the region (a damaged list is never followed).
bool ReadFree(const ClibHeap* h, machine::FarPtr p, uint32_t min_start, FreeBlock* out) {
  uint32_t at = machine::Linear(p);
  if (at < h->region_start || at < min_start || at > h->region_end - 8 ||
      (at - h->region_start) % 8 != 0) {
    return false;
  }
  const uint8_t* q = h->base + at;
  uint32_t size = Get16(q);
  if (Get16(q + 2) != Not16(size) || size < 2 || (size & 1) != 0) return false;
  if (size * kUnitBytes > at + 8 - min_start) return false;
  out->header = at;
  out->start = at + 8 - size * kUnitBytes;
  out->size = size;
  out->next = machine::FarPtr{Get16(q + 6), Get16(q + 4)};
  return true;
}

void WriteFreeHeader(ClibHeap* h, uint32_t header, uint32_t size, machine::FarPtr next) {
  uint8_t* q = h->base + header;
  Put16(q, static_cast<uint16_t>(size));
  Put16(q + 2, Not16(size));
  Put16(q + 4, next.off);
  Put16(q + 6, next.seg);
}

inline void WriteUsedBlock(ClibHeap* h, uint32_t start, uint32_t n) {
  uint8_t* q = h->base + start;
  Put16(q, kMagicUsed);
  Put16(q + 2, static_cast<uint16_t>(n));
  Put16(q + 4, Not16(n));
  Put16(q + 6, 0);
  uint8_t* t = q + n * kUnitBytes - 4;
  Put16(t, Not16(n));
  Put16(t + 2, 0);
}

// The checks every free, size query and resize makes, in their fixed order. On success the
// block's linear start and size in units are given back.
inline Status CheckBlock(const ClibHeap* h, const void* block, uint32_t* start, uint32_t* units) {
  if (block == nullptr) return ERR_NULL_POINTER;
  // A pointer outside the heap region was never handed out by it, and its surroundings are not
  // ours to read.
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  uintptr_t first = reinterpret_cast<uintptr_t>(h->base + h->region_start) + 8;
  uintptr_t end = reinterpret_cast<uintptr_t>(h->base + h->region_end);
  if (p < first || p + kUnitBytes > end || (p - first) % 8 != 0) return ERR_MEMORY_TYPE_MISMATCH;
  uint32_t s = static_cast<uint32_t>(p - reinterpret_cast<uintptr_t>(h->base)) - 8;
  const uint8_t* q = h->base + s;
  uint16_t magic = Get16(q);
  uint32_t n = Get16(q + 2);
  uint16_t complement = Get16(q + 4);
  if (magic == kMagicFree) return ERR_MEMORY_ALREADY_FREE;
  if (complement != Not16(n)) return ERR_CORRUPT_MEMORY_HEADER;
  if (magic != kMagicUsed) return ERR_MEMORY_TYPE_MISMATCH;
  if (n < kMinBlockUnits || (n & 1) != 0 || n * kUnitBytes > h->region_end - s) {
    return ERR_CORRUPT_MEMORY_HEADER;
  }
  if (Get16(q + n * kUnitBytes - 4) != complement) return ERR_CORRUPT_MEMORY_TRAILER;
  *start = s;
  *units = n;
  return STATUS_SUCCESS;
}

// The index of the heap built last, as g_clib is its state.
FreeIndex g_index;

uint32_t SlotOf(const ClibHeap* h, uint32_t linear) {
  return (linear - h->region_start) / 16;
}

// The index entry of a region of `size` units whose header is at linear `header`.
uint16_t EntryOf(uint32_t header, uint32_t size) {
  return static_cast<uint16_t>(size | ((header >> 3) & 1));
}

// Enters the region whose header is at linear `header` with its size.
void Enter(const ClibHeap* h, uint32_t header, uint32_t size) {
  g_index.Set(SlotOf(h, header), EntryOf(header, size));
}

// The linear address of the header entered at `slot` as `entry`.
uint32_t HeaderIn(const ClibHeap* h, uint32_t slot, uint16_t entry) {
  return h->region_start + slot * 16 + (entry & 1) * 8;
}

// The linear address of the header the index has at `slot`; 0 for kNone (the end of the list:
// no region lies at linear 0).
uint32_t HeaderAt(const ClibHeap* h, uint32_t slot) {
  return slot == FreeIndex::kNone ? 0 : HeaderIn(h, slot, g_index.At(slot));
}

// The free region the index has at `slot`, read from its header; false unless the header agrees
// with the index in size and complement (a damaged list is never followed, and nothing is
// changed through it).
inline bool Region(const ClibHeap* h, uint32_t slot, FreeBlock* out) {
  // Both halves of the paragraph are read before the entry says which one is the header, so
  // that neither read waits for the other.
  const uint8_t* paragraph = h->base + h->region_start + slot * 16;
  const uint64_t lower = Get64(paragraph), upper = Get64(paragraph + 8);
  const uint16_t entry = g_index.At(slot);
  const uint64_t fields = (entry & 1) != 0 ? upper : lower;
  const uint32_t size = static_cast<uint16_t>(fields);
  if (size != (entry & ~1u) || static_cast<uint16_t>(fields >> 16) != Not16(size)) return false;
  out->header = HeaderIn(h, slot, entry);
  out->start = out->header + 8 - size * kUnitBytes;
  out->size = size;
  out->next =
      machine::FarPtr{static_cast<uint16_t>(fields >> 48), static_cast<uint16_t>(fields >> 32)};
  return true;
}

// Whether a link of the list (a region's next field, or the head) leads to the header at linear
// `header` (0: the end of the list), as the index says it must before it is used or rewritten.
bool LinksTo(machine::FarPtr link, uint32_t header) {
  return (link == kNull ? 0 : machine::Linear(link)) == header;
}

// Where the far pointer to the region at `slot` is kept: the list's head, or the next field of
// the region below it; false when that link does not lead to the region.
bool LinkTo(const ClibHeap* h, uint32_t slot, Link* link) {
  uint32_t below = g_index.Before(slot);
  if (below == FreeIndex::kNone) {
    *link = Link{true, 0};
    return LinksTo(h->free_head, HeaderAt(h, slot));
  }
  FreeBlock b;
  if (!Region(h, below, &b) || !LinksTo(b.next, HeaderAt(h, slot))) return false;
  *link = Link{false, b.header + 4};
  return true;
}

// First fit: the lowest free region that holds `n` units; null when none does (or the list
// around it is damaged).
void* TakeBlock(ClibHeap* h, uint32_t n) {
  uint32_t slot = g_index.FirstFit(n);
  if (slot == FreeIndex::kNone) return nullptr;
  FreeBlock b;
  if (!Region(h, slot, &b)) return nullptr;
  if (b.size - n > 2) {
    // The low end is handed out; the free region keeps its header and the rest.
    uint32_t rest = b.size - n;
    Put16(h->base + b.header, static_cast<uint16_t>(rest));
    Put16(h->base + b.header + 2, Not16(rest));
    Enter(h, b.header, rest);
  } else {
    // The whole region is unlinked: the link to it takes over its next pointer.
    Link link;
    if (!LinksTo(b.next, HeaderAt(h, g_index.After(slot))) || !LinkTo(h, slot, &link)) {
      return nullptr;
    }
    n = b.size;
    WriteLink(h, link, b.next);
    g_index.Set(slot, 0);
  }
  WriteUsedBlock(h, b.start, n);
  return h->base + b.start + 8;
}

// Gives a checked block back: marks it free, inserts it into the list by address and merges it
// with the free regions just below and just above when they touch. Nothing changes on failure.
Status ReleaseBlock(ClibHeap* h, uint32_t s, uint32_t n) {
  // The regions whose headers lie nearest below the block and from its start on; a header in
  // the block's first paragraph lies below it when it is the paragraph's lower half and the
  // block its upper.
  const uint32_t slot = SlotOf(h, s);
  const uint16_t here = g_index.At(slot);
  uint32_t prev_slot, next_slot;
  if (here != 0 && HeaderIn(h, slot, here) < s) {
    prev_slot = slot;
    next_slot = g_index.After(slot);
  } else {
    prev_slot = g_index.Before(slot);
    next_slot = here != 0 ? slot : g_index.After(slot);
  }
  const bool has_prev = prev_slot != FreeIndex::kNone, has_next = next_slot != FreeIndex::kNone;
  FreeBlock prev{}, next{};
  if (has_next) {
    if (!Region(h, next_slot, &next)) return ERR_CORRUPT_FREE_HEADER;
  }
  // The link the block goes in behind: the head, or the next field of the region below.
  Link link_to_next{true, 0};
  if (has_prev) {
    if (!Region(h, prev_slot, &prev) || !LinksTo(prev.next, next.header)) {
      return ERR_CORRUPT_FREE_HEADER;
    }
    link_to_next = Link{false, prev.header + 4};
  } else if (!LinksTo(h->free_head, next.header)) {
    return ERR_CORRUPT_FREE_HEADER;
  }
  // A block that reaches into the free region above lies in free memory.
  if (has_next && next.start < s + n * kUnitBytes) return ERR_CORRUPT_MEMORY_HEADER;
  const bool merge_prev = has_prev && prev.header + 8 == s && prev.size + n <= kMaxBlockUnits;
  Link link_to_prev{true, 0};
  if (merge_prev && !LinkTo(h, prev_slot, &link_to_prev)) return ERR_CORRUPT_FREE_HEADER;

  Put16(h->base + s, kMagicFree);
  uint32_t start = s, size = n;
  Link link = link_to_next;
  if (merge_prev) {
    start = prev.start;
    size += prev.size;
    link = link_to_prev;
  }
  if (has_next && s + n * kUnitBytes == next.start && size + next.size <= kMaxBlockUnits) {
    size += next.size;
    Put16(h->base + next.header, static_cast<uint16_t>(size));
    Put16(h->base + next.header + 2, Not16(size));
    WriteLink(h, link, machine::FarFromLinear(next.header));
    Enter(h, next.header, size);
  } else {
    uint32_t header = start + size * kUnitBytes - 8;
    WriteFreeHeader(h, header, size, has_next ? machine::FarFromLinear(next.header) : kNull);
    WriteLink(h, link, machine::FarFromLinear(header));
    Enter(h, header, size);
  }
  // The merged size went in first: the index then rarely looks again for a group's largest.
  if (merge_prev) g_index.Set(prev_slot, 0);
  return STATUS_SUCCESS;
}

// Shrinks the checked block at `s` of `n` units to `want` units in place (0: no block can be that
// small); null when it would grow or the free list is damaged.
void* ShrinkBlock(ClibHeap* h, void* block, uint32_t s, uint32_t n, uint32_t want) {
  if (want == 0 || want > n) return nullptr;  // growing fails
  if (n - want <= 3) return block;
  // The block is rewritten for its new size; the cut-off tail becomes a block of its own and is
  // freed, so that it merges with the free region above it.
  uint32_t tail = s + want * kUnitBytes;
  WriteUsedBlock(h, s, want);
  WriteUsedBlock(h, tail, n - want);
  if (ReleaseBlock(h, tail, n - want) != STATUS_SUCCESS) {
    WriteUsedBlock(h, s, n);  // the free list is damaged: the block stays whole
    return nullptr;
  }
  return block;
}

// Allocation with the one-time rescue: when nothing fits, the reserve is still held and a
// handler is set, the reserve is given back and forgotten, the handler runs, and the request is
// tried once more.
void* Allocate(uint64_t bytes) {
  ClibState* st = g_clib;
  if (st == nullptr) return nullptr;
  uint32_t n = BlockUnits(bytes);
  if (n == 0) return nullptr;
  ClibHeap* h = &st->heap;
  void* block = TakeBlock(h, n);
  if (block == nullptr && h->reserve != nullptr && h->handler != nullptr) {
    void* reserve = h->reserve;
    h->reserve = nullptr;
    ClibFree(reserve);
    h->handler();
    block = TakeBlock(h, n);
  }
  return block;
}

}  // namespace

Status ClibHeapSetup(ClibState* state) {
  machine::Machine& m = machine::Machine::Current();
  ClibHeap* h = &state->heap;
  *h = ClibHeap{};
  const auto allocate = [](uint16_t paras) {
    machine::Regs r;
    r.set_ah(0x48);
    r.bx = paras;
    DosCall(r);
    return r;
  };
  // Asking DOS for all of memory fails and answers the largest block, which is then taken.
  const machine::Regs all = allocate(0xFFFF);
  if (!all.carry() || all.ax != machine::kDosErrNoMemory || all.bx == 0) return ERR_NO_MEMORY;
  const uint16_t paras = all.bx;
  const machine::Regs taken = allocate(paras);
  if (taken.carry()) return ERR_NO_MEMORY;
  const uint16_t seg = taken.ax;
  h->region_seg = seg;
  h->region_paras = paras;
  h->base = m.arena().base();
  h->region_start = uint32_t{seg} << 4;
  h->region_end = h->region_start + uint32_t{paras} * 16;

  // Free regions of at most one block's span, in ascending order; the last takes the rest. A rest
  // of 2 units would be a header alone, in the paragraph of the header below it: the region
  // before it then gives 2 units to it.
  g_index.Reset(paras);
  uint32_t remaining = uint32_t{paras} * 4;
  uint32_t at = h->region_start;
  Link link{true, 0};
  while (remaining >= 2) {
    uint32_t size = remaining < kMaxBlockUnits ? remaining : kMaxBlockUnits;
    if (remaining - size == 2) size -= 2;
    uint32_t header = at + size * kUnitBytes - 8;
    WriteFreeHeader(h, header, size, kNull);
    WriteLink(h, link, machine::FarFromLinear(header));
    Enter(h, header, size);
    link = Link{false, header + 4};
    at += size * kUnitBytes;
    remaining -= size;
  }
  h->reserve = TakeBlock(h, BlockUnits(kReserveBytes));
  return STATUS_SUCCESS;
}

void* ClibMalloc(uint16_t size) {
  return Allocate(size);
}

void* ClibMallocFar(uint32_t size) {
  return Allocate(size);
}

void* ClibTakeScratch(uint16_t size) {
  ClibState* st = g_clib;
  const uint32_t n = BlockUnits(size);
  if (st == nullptr || n == 0) return nullptr;
  return TakeBlock(&st->heap, n);
}

Status ClibFree(void* block) {
  ClibState* st = g_clib;
  if (st == nullptr) return ERR_INVALID_REQUEST;
  uint32_t s, n;
  Status status = CheckBlock(&st->heap, block, &s, &n);
  if (status != STATUS_SUCCESS) return status;
  return ReleaseBlock(&st->heap, s, n);
}

uint32_t ClibMsize(void* block) {
  ClibState* st = g_clib;
  if (st == nullptr) return 0;
  uint32_t s, n;
  if (CheckBlock(&st->heap, block, &s, &n) != STATUS_SUCCESS) return 0;
  return (n - kOverheadUnits) * kUnitBytes;
}

void* ClibShrink(void* block, uint32_t size) {
  ClibState* st = g_clib;
  if (st == nullptr) return nullptr;
  uint32_t s, n;
  if (CheckBlock(&st->heap, block, &s, &n) != STATUS_SUCCESS) return nullptr;
  return ShrinkBlock(&st->heap, block, s, n, BlockUnits(size));
}

void* ClibRealloc(void* block, uint16_t size) {
  ClibState* st = g_clib;
  if (st == nullptr) return nullptr;
  if (block == nullptr) return ClibMalloc(size);
  uint32_t s, n;
  if (CheckBlock(&st->heap, block, &s, &n) != STATUS_SUCCESS) return nullptr;
  uint32_t want = BlockUnits(size);
  if (want == 0) return nullptr;
  if (want <= n) return ShrinkBlock(&st->heap, block, s, n, want);
  void* moved = ClibMalloc(size);
  if (moved == nullptr) return nullptr;
  uint32_t old_bytes = (n - kOverheadUnits) * kUnitBytes;
  std::memcpy(moved, block, old_bytes < size ? old_bytes : size);
  // Checked again: the out-of-memory handler may have run since.
  ClibFree(block);
  return moved;
}

char* ClibStrdup(const char* text) {
  if (text == nullptr) return nullptr;
  size_t length = std::strlen(text);
  if (length >= 0xFFFF) return nullptr;
  char* copy = static_cast<char*>(ClibMalloc(static_cast<uint16_t>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

uint32_t ClibHeapStats(uint32_t* size, uint32_t* total_free, uint32_t* largest_free) {
  ClibState* st = g_clib;
  uint32_t total = 0, largest = 0, region = 0;
  if (st != nullptr) {
    const ClibHeap* h = &st->heap;
    region = uint32_t{h->region_paras} * 16;
    machine::FarPtr cur = h->free_head;
    uint32_t min_start = h->region_start;
    while (!(cur == kNull)) {
      FreeBlock b;
      if (!ReadFree(h, cur, min_start, &b)) break;
      total += b.size;
      if (b.size > largest) largest = b.size;
      min_start = b.header + 8;
      cur = b.next;
    }
  }
  if (size != nullptr) *size = region;
  if (total_free != nullptr) *total_free = total * kUnitBytes;
  if (largest_free != nullptr) *largest_free = largest * kUnitBytes;
  return largest * kUnitBytes;
}

void ClibHeapReport() {
  ClibState* st = g_clib;
  if (st == nullptr || st->log == nullptr || st->log->LogPrintf == nullptr) return;
  uint32_t size, total, largest;
  ClibHeapStats(&size, &total, &largest);
  st->log->LogPrintf(0x4000, 0x8000, "memory heap size %lu, total free %lu, largest free %lu", size,
                     total, largest);
}

ClibOutOfMemoryProc ClibSetOutOfMemoryHandler(ClibOutOfMemoryProc handler) {
  if (g_clib != nullptr) g_clib->heap.handler = handler;
  return handler;
}

// Hook lists are read by interrupt-level code: every link and unlink happens with interrupts
// disabled, and a node is freed only once it is out of the list.
Status ClibListAdd(ClibHookNode** head, ClibHookProc routine) {
  if (head == nullptr || routine == nullptr) return ERR_INVALID_REQUEST;
  for (ClibHookNode* node = *head; node != nullptr; node = node->next) {
    if (node->routine == routine) return STATUS_SUCCESS;
  }
  auto* node = static_cast<ClibHookNode*>(ClibMalloc(sizeof(ClibHookNode)));
  if (node == nullptr) return ERR_NO_MEMORY;
  node->routine = routine;
  machine::InterruptGuard guard(machine::Machine::Current().pic());
  node->next = *head;
  *head = node;
  return STATUS_SUCCESS;
}

Status ClibListRemove(ClibHookNode** head, ClibHookProc routine) {
  if (head == nullptr) return ERR_INVALID_REQUEST;
  ClibHookNode** link = head;
  while (*link != nullptr) {
    ClibHookNode* node = *link;
    if (routine != nullptr && node->routine != routine) {
      link = &node->next;
      continue;
    }
    {
      machine::InterruptGuard guard(machine::Machine::Current().pic());
      *link = node->next;
    }
    ClibFree(node);
  }
  return STATUS_SUCCESS;
}

}  // namespace vntclib
