// The bitmap cache: sizing and allocation, the memory behind each chunk, the directory and the
// handle arithmetic of the kinds, the pattern store.
#include "vesa256/bmcache.h"

#include <algorithm>
#include <cstring>

#include "display/pictolan.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntxms.h"
#include "machine/machine.h"

namespace vesa256 {
namespace {

// Keeps bitmaps, colour maps and colour patterns under numeric handles in EMS, XMS or conventional
// memory, and other patterns in a store of their own. Allocate obtains the memory and a directory
// that records the use and length of blocks. A writer calls BeginEntry, fills the memory it
// returns, then calls CommitEntry; a reader calls LookUp. Both reach the bytes through Map, which
// may have one shared window to offer, so a returned pointer must be used before the next cache
// call. One pending entry and one remembered place in a chain are the state that links these
// calls.
constexpr char kSection[] = "Pictolan3.0";
// 63 KB is 64512 bytes, the largest whole number of KB that fits the allocator's 16-bit size; 64
// KB would wrap to 0.
constexpr uint32_t kLowLimitKb = 63;
constexpr uint32_t kMainLimitKb = 8192;

constexpr uint8_t kEmsVector = 0x67;
constexpr char kEmsName[] = "EMMXXXX0";
constexpr uint16_t kEmsNameOffset = 10;
constexpr uint32_t kEmsPage = 16384;
constexpr uint16_t kEmsPagesPerChunk = kCacheChunkSize / kEmsPage;
constexpr uint32_t kEmsFramePages = 4;

machine::Machine& M() {
  return machine::Machine::Current();
}

// A length as the directory keeps it: length - 1, and 0 for a length not known yet.
uint16_t Stored(uint32_t length) {
  // 512 is kept as 511, which fits the 9 bits a quarter unit has for its length.
  return static_cast<uint16_t>(length == 0 ? 0 : length - 1);
}
// The state takes the low four bits; in a block of quarters the high four hold bit 8 of the four
// lengths.
uint8_t State(const uint8_t* entry) {
  return entry[0] & 0x0F;
}

// Int 67h with AH = `function`.
machine::Regs Ems(uint8_t function, uint16_t bx = 0, uint16_t dx = 0, uint8_t al = 0) {
  machine::Regs r;
  r.ax = static_cast<uint16_t>((function << 8) | al);
  r.bx = bx;
  r.dx = dx;
  M().Int(0x67, r);
  return r;
}

// Whether an EMS driver is there: the int 67h vector's segment holds its device name at offset
// 10.
bool EmsPresent() {
  machine::Regs r;
  // DOS function 35h returns the vector in ES:BX, of which only the segment is needed.
  r.ax = static_cast<uint16_t>(0x3500 | kEmsVector);
  M().Int(0x21, r);
  const uint8_t* name = M().arena().At(machine::FarPtr{r.es, kEmsNameOffset}, 8);
  return name != nullptr && std::memcmp(name, kEmsName, 8) == 0;
}

}  // namespace

CacheSettings ReadCacheSettings(const VntMemIni* memini) {
  CacheSettings s;
  if (memini == nullptr) return s;
  // The value already in the settings is passed as the default for a missing key.
  s.pattern_kb = memini->MemIniGetLong(kSection, "VesaLowMemorySpecialCache", s.pattern_kb);
  s.low_kb = memini->MemIniGetLong(kSection, "VesaLowMemoryCache", s.low_kb);
  s.main_kb = memini->MemIniGetLong(kSection, "MaxCache16Color", s.main_kb);
  s.pattern_kb = std::min(s.pattern_kb, kLowLimitKb);
  s.low_kb = std::min(s.low_kb, kLowLimitKb);
  s.main_kb = std::min(s.main_kb, kMainLimitKb);
  return s;
}

// ---------------------------------------------------------------------------------------------
// Allocation.

bool BitmapCache::Allocate(const VntClib* clib, const VntXms* xms, const CacheSettings& settings) {
  // Releases what an earlier call obtained, so allocating twice does not leak.
  Free();
  if (clib == nullptr) return false;
  // Set before the first allocation, because Free does nothing without it and the failure paths
  // below rely on Free.
  clib_ = clib;
  xms_ = xms;
  // Every size is worked out in 32 bits from values the limits keep small, and each one that
  // goes to the 16-bit allocator is checked against it first.
  const uint32_t pattern_bytes = std::min(settings.pattern_kb, kLowLimitKb) * 1024;
  patterns_ = static_cast<uint8_t*>(clib_->ClibMalloc(static_cast<uint16_t>(pattern_bytes)));
  if (patterns_ == nullptr) {
    Free();
    return false;
  }
  std::memset(patterns_, 0, pattern_bytes);
  sizes_.pattern_bytes = pattern_bytes;

  const uint32_t main_kb = std::min(settings.main_kb, kMainLimitKb);
  blocks_ = main_kb * 1024 / kCacheBlockSize;
  // Success with patterns alone: there is no directory, so Inside refuses all handles.
  if (blocks_ == 0) return true;
  const uint32_t directory_bytes = blocks_ * kCacheDirectoryEntrySize;
  static_assert(kMainLimitKb * 1024 / kCacheBlockSize * kCacheDirectoryEntrySize <= 0xFFFF);
  directory_ = static_cast<uint8_t*>(clib_->ClibMalloc(static_cast<uint16_t>(directory_bytes)));
  if (directory_ == nullptr) {
    Free();
    return false;
  }
  std::memset(directory_, 0, directory_bytes);

  AllocateChunks();
  // Conventional memory is the fallback when no chunk was obtained, which includes a main size
  // below one chunk. If this fails too, the result is still true, with main_bytes at 0 and
  // look-ups finding nothing.
  if (chunk_count_ == 0) {
    const uint32_t low_bytes = std::min(settings.low_kb, kLowLimitKb) * 1024;
    conventional_ = static_cast<uint8_t*>(clib_->ClibMalloc(static_cast<uint16_t>(low_bytes)));
    if (conventional_ != nullptr) {
      sizes_.conventional_bytes = low_bytes;
      sizes_.main_bytes = low_bytes;
      chunks_[0].flags = kChunkConventional;
      chunk_count_ = 1;
    }
  }
  return true;
}

// Each 1 MB chunk from EMS, else from XMS; the first chunk neither gives ends the loop.
void BitmapCache::AllocateChunks() {
  // Only whole chunks are asked for: 2560 KB gives 2.
  const uint32_t wanted = std::min(blocks_ / kCacheBlocksPerChunk, kCacheMaxChunks);
  bool ems = EmsPresent();
  if (ems) {
    // EMS function 41h returns the page frame's segment in BX. Without a usable frame, EMS is
    // given up for XMS.
    const machine::Regs frame = Ems(0x41);
    ems_frame_ = frame.ah() == 0
                     ? M().arena().At(machine::FarPtr{frame.bx, 0}, kEmsFramePages * kEmsPage)
                     : nullptr;
    ems = ems_frame_ != nullptr;
  }
  for (uint32_t i = 0; i < wanted; ++i) {
    Chunk& chunk = chunks_[i];
    if (ems) {
      // Function 43h allocates pages and returns their handle in DX. A refusal sends just this
      // chunk to XMS, so the two kinds can be mixed.
      const machine::Regs r = Ems(0x43, kEmsPagesPerChunk);
      if (r.ah() == 0) {
        chunk = {r.dx, kChunkEms};
        ++chunk_count_;
        continue;
      }
    }
    if (xms_ == nullptr) break;
    // XMS cannot be addressed directly, so one block of ordinary memory serves as the window for
    // the XMS chunks. It is allocated when the first of them is needed.
    if (bounce_ == nullptr) {
      bounce_ = static_cast<uint8_t*>(clib_->ClibMalloc(kCacheBlockSize));
      if (bounce_ == nullptr) break;
    }
    uint16_t handle = 0;
    if (xms_->XmsAlloc(kCacheChunkSize, &handle) != STATUS_SUCCESS) break;
    // Flags of 0 mark an XMS chunk, which is how Free and Map tell it from the others.
    chunk = {handle, 0};
    ++chunk_count_;
  }
  sizes_.extended_bytes = chunk_count_ * kCacheChunkSize;
  sizes_.main_bytes = sizes_.extended_bytes;
}

void BitmapCache::Free() {
  if (clib_ == nullptr) return;
  for (uint8_t i = 0; i < chunk_count_; ++i) {
    const Chunk& chunk = chunks_[i];
    if (chunk.flags & kChunkEms) {
      // Function 45h releases the pages of the handle in DX. A conventional chunk has no handle;
      // its memory goes with the blocks below.
      Ems(0x45, 0, chunk.handle);
    } else if ((chunk.flags & kChunkConventional) == 0 && xms_ != nullptr) {
      xms_->XmsFree(chunk.handle);
    }
  }
  for (uint8_t* block : {patterns_, directory_, conventional_, bounce_}) {
    if (block != nullptr) clib_->ClibFree(block);
  }
  clib_ = nullptr;
  xms_ = nullptr;
  sizes_ = {};
  patterns_ = directory_ = conventional_ = bounce_ = ems_frame_ = nullptr;
  blocks_ = 0;
  for (Chunk& chunk : chunks_) chunk = {};
  chunk_count_ = 0;
  // Forgets what was mapped, or a new allocation could match an old page and skip the mapping.
  // Unsaved bounce data is dropped.
  ems_chunk_ = ems_page_ = bounce_chunk_ = -1;
  bounce_window_ = -1;
  bounce_dirty_ = pending_ = walk_valid_ = false;
}

uint32_t BitmapCache::usable_blocks() const {
  // The directory is sized from the settings, but less memory may have been obtained, so the
  // smaller one counts.
  return std::min(blocks_, sizes_.main_bytes / kCacheBlockSize);
}

uint8_t BitmapCache::chunk_flags(uint8_t chunk) const {
  return chunk < chunk_count_ ? chunks_[chunk].flags : 0;
}

const uint8_t* BitmapCache::directory_entry(uint32_t block) const {
  return block < blocks_ ? directory_ + kCacheDirectoryEntrySize * block : nullptr;
}

// A unit of `unit` bytes at `offset` exists when its block has a directory entry and the memory
// obtained holds the whole unit.
bool BitmapCache::Inside(uint32_t offset, uint32_t unit) const {
  // The offset is compared first so that the unsigned subtraction cannot wrap.
  return directory_ != nullptr && offset / kCacheBlockSize < blocks_ &&
         offset <= sizes_.main_bytes && unit <= sizes_.main_bytes - offset;
}

bool BitmapCache::BlockUsable(uint32_t block) const {
  return Inside(block * kCacheBlockSize, kCacheBlockSize);
}

// ---------------------------------------------------------------------------------------------
// Mapping.

uint8_t* BitmapCache::Map(uint32_t offset, uint32_t unit, bool write) {
  if (chunk_count_ == 0 || offset > sizes_.main_bytes || unit > sizes_.main_bytes - offset) {
    return nullptr;
  }
  if (chunks_[0].flags & kChunkConventional) return conventional_ + offset;
  // Offset 0x180800 is chunk 1 at 0x80800 within it.
  const uint8_t chunk = static_cast<uint8_t>(offset / kCacheChunkSize);
  const uint32_t within = offset % kCacheChunkSize;
  if (chunks_[chunk].flags & kChunkEms) return MapEms(chunk, within);
  // Only this path needs the write flag: the other memory is written in place, the bounce block
  // has to be copied back.
  return MapXms(chunk, within, write);
}

uint8_t* BitmapCache::MapEms(uint8_t chunk, uint32_t within) {
  const int16_t page = static_cast<int16_t>(within / kEmsPage);
  // Pages are mapped into the first page of the frame, and only when a different one is wanted. At
  // 0x80800 that is page 32, and the result points 0x800 into the frame.
  if (ems_chunk_ != chunk || ems_page_ != page) {
    const machine::Regs r = Ems(0x44, static_cast<uint16_t>(page), chunks_[chunk].handle, 0);
    if (r.ah() != 0) {
      // After a failure the mapping is unknown, so the next call must map again.
      ems_chunk_ = -1;
      return nullptr;
    }
    ems_chunk_ = chunk;
    ems_page_ = page;
  }
  return ems_frame_ + within % kEmsPage;
}

bool BitmapCache::FlushBounce() {
  if (!bounce_dirty_) return true;
  // Cleared before the write, so a failed write is reported once and not repeated.
  bounce_dirty_ = false;
  return xms_->XmsWrite(chunks_[bounce_chunk_].handle, static_cast<uint32_t>(bounce_window_),
                        bounce_, kCacheBlockSize) == STATUS_SUCCESS;
}

uint8_t* BitmapCache::MapXms(uint8_t chunk, uint32_t within, bool write) {
  const int32_t window = static_cast<int32_t>(within - within % kCacheBlockSize);
  if (bounce_chunk_ != chunk || bounce_window_ != window) {
    // The old window goes back first, as the read below overwrites the same buffer. FlushBounce
    // needs the old chunk and window numbers, so they are changed after it.
    const bool flushed = FlushBounce();
    // Marks the buffer as holding nothing until the read succeeds; otherwise a failed read could
    // pass for a valid window later.
    bounce_chunk_ = -1;
    if (!flushed || xms_->XmsRead(chunks_[chunk].handle, static_cast<uint32_t>(window), bounce_,
                                  kCacheBlockSize) != STATUS_SUCCESS) {
      return nullptr;
    }
    bounce_chunk_ = chunk;
    bounce_window_ = window;
  }
  // Set before the caller has filled the block. The bytes reach XMS when the window next moves, so
  // they must be written before that.
  if (write) bounce_dirty_ = true;
  return bounce_ + within % kCacheBlockSize;
}

// ---------------------------------------------------------------------------------------------
// Entries.

uint8_t* BitmapCache::BeginEntry(uint16_t handle, uint8_t kind, uint32_t length, uint16_t next) {
  // The links may change, so the remembered place in a chain can no longer be used.
  walk_valid_ = false;
  const bool appending = kind == 0 && next != kCacheNoNext;
  // Saved before pending_ is cleared, since an append has to link from the block begun last.
  const bool chain_pending = pending_ && pending_kind_ == 0;
  const uint16_t current = pending_at_;
  // Cleared even if this call fails, which abandons the earlier entry without a commit.
  pending_ = false;
  // The kinds are 0, 1, 2 and 4; this is tested before the kind indexes kCacheUnit.
  if (kind >= 5 || kind == 3 || length > kCacheUnit[kind]) return nullptr;
  // Every check comes before the directory changes.
  const uint16_t place = appending ? next : handle;
  if (!Inside(uint32_t{place} * kCacheUnit[kind], kCacheUnit[kind])) return nullptr;
  if (appending) {
    const uint8_t* e = Entry(current);
    // An append needs a pending chain block whose word is still 0. A nonzero word is already in
    // use as a length or a link.
    if (!chain_pending || (State(e) != kBlockSingle && State(e) != kBlockChainInner) ||
        PnWord(e + 1) != 0) {
      return nullptr;
    }
  }
  // Mapped before the directory is touched, so a failure here leaves the old entries as they were.
  uint8_t* memory = Map(uint32_t{place} * kCacheUnit[kind], kCacheUnit[kind], true);
  if (memory == nullptr) return nullptr;

  switch (kind) {
    case 0: {
      if (appending) {
        uint8_t* e = Entry(current);
        // For a chain 5, 9, 12, block 5 turns from single to head and links to 9, then 9 stays
        // inner and links to 12. Block 12 is begun as inner and becomes last on commit.
        if (State(e) == kBlockSingle) e[0] = kBlockChainHead;
        PnPutWord(e + 1, next);
      }
      uint8_t* e = Entry(place);
      e[0] = !appending ? kBlockSingle : length == 0 ? kBlockChainInner : kBlockChainLast;
      PnPutWord(e + 1, Stored(length));
      break;
    }
    case 1:
      SetQuarterLength(handle, Stored(length));
      break;
    case 2:
      // Sixteen small units share one block, so the first one stored marks it for all of them.
      Entry(handle / 16u)[0] = kBlockSmallUnits;
      break;
    case 4:
      Entry(0)[0] = kBlockSmallUnits;
      break;
  }
  pending_ = true;
  pending_kind_ = kind;
  pending_at_ = place;
  return memory;
}

// Unit handle % 4 of block handle / 4 holds an entry of `stored` + 1 bytes: bits 0-7 in byte
// 1 + unit, bit 8 in bit 4 + unit of byte 0.
void BitmapCache::SetQuarterLength(uint16_t handle, uint16_t stored) {
  uint8_t* e = Entry(handle / 4u);
  const unsigned unit = handle % 4u;
  // A block that had another use starts with the high length bits of its four quarters cleared.
  if (State(e) != kBlockQuarters) e[0] = kBlockQuarters;
  // Handle 6 is unit 2 of block 1. A length of 300 is stored as 299, 0x12B: bit 8 goes to bit 6 of
  // byte 0, and 0x2B to byte 3.
  e[0] = static_cast<uint8_t>((e[0] & ~(0x10u << unit)) | (((stored >> 8) & 1u) << (4 + unit)));
  e[1 + unit] = static_cast<uint8_t>(stored);
}

// Replaces the length given at the start with the final one. It works once for each successful
// BeginEntry, and a refused length uses that up too.
bool BitmapCache::CommitEntry(uint32_t length) {
  if (!pending_) return false;
  pending_ = false;
  walk_valid_ = false;
  // The other kinds have a fixed length, so there is nothing to record.
  if (pending_kind_ != 0 && pending_kind_ != 1) return true;
  if (length == 0 || length > kCacheUnit[pending_kind_]) return false;
  const uint16_t stored = Stored(length);
  if (pending_kind_ == 0) {
    uint8_t* e = Entry(pending_at_);
    if (State(e) == kBlockChainInner) e[0] = kBlockChainLast;
    PnPutWord(e + 1, stored);
    return true;
  }
  SetQuarterLength(pending_at_, stored);
  return true;
}

CacheEntry BitmapCache::LookUp(uint16_t handle, uint8_t kind, uint16_t n) {
  CacheEntry found;
  switch (kind) {
    case 0: {
      if (!BlockUsable(handle)) return found;
      // From the walker's place when it is on this chain at or before block n, else from the
      // chain's first block; a link is followed only out of a block that has one.
      uint16_t index = 0, block = handle;
      if (walk_valid_ && walk_handle_ == handle && walk_index_ <= n) {
        index = walk_index_;
        block = walk_block_;
      }
      // Stays invalid if the walk fails part way, so the next call starts from the chain's head.
      walk_valid_ = false;
      // Blocks asked for in order cost one link each thanks to the remembered place. The walk
      // takes at most n steps, so links that form a ring cannot hold it.
      while (index < n) {
        const uint8_t* e = Entry(block);
        if (State(e) != kBlockChainHead && State(e) != kBlockChainInner) return found;
        block = PnWord(e + 1);
        if (!BlockUsable(block)) return found;
        ++index;
      }
      walk_valid_ = true;
      walk_handle_ = handle;
      walk_index_ = index;
      walk_block_ = block;
      const uint8_t* e = Entry(block);
      // In a head or inner block the word is a link, not a length, and such a block counts as
      // full.
      found.length = State(e) == kBlockSingle || State(e) == kBlockChainLast
                         ? std::min<uint32_t>(PnWord(e + 1) + 1u, kCacheBlockSize)
                         : kCacheBlockSize;
      found.data = Map(block * kCacheBlockSize, kCacheBlockSize, false);
      break;
    }
    case 1: {
      if (!Inside(handle * 512u, 512)) return found;
      const uint8_t* e = Entry(handle / 4u);
      // A block now used for something else no longer holds this entry.
      if (State(e) != kBlockQuarters) return found;
      const unsigned unit = handle % 4u;
      // Reverses SetQuarterLength: bit 8 set with 0x2B gives 299, so 300 bytes.
      found.length = ((((e[0] >> (4 + unit)) & 1u) << 8) | e[1 + unit]) + 1u;
      found.data = Map(handle * 512u, 512, false);
      break;
    }
    case 2:
      if (!Inside(handle * kCacheUnit[2], kCacheUnit[2]) ||
          State(Entry(handle / 16u)) != kBlockSmallUnits) {
        return found;
      }
      found.length = kCacheUnit[2];
      found.data = Map(handle * kCacheUnit[2], kCacheUnit[2], false);
      break;
    case 4:
      if (!Inside(handle * kCacheUnit[4], kCacheUnit[4])) return found;
      found.length = kCacheUnit[4];
      found.data = Map(handle * kCacheUnit[4], kCacheUnit[4], false);
      break;
    default:
      return found;
  }
  // The length was set before mapping, so a failed mapping takes it back to 0.
  if (found.data == nullptr) found.length = 0;
  return found;
}

uint8_t* BitmapCache::Pattern(uint16_t handle) {
  // Widened to 32 bits so that handle 65535 plus one does not wrap; the whole slot must lie inside
  // the store.
  if (patterns_ == nullptr || (uint32_t{handle} + 1) * kPatternSlotSize > sizes_.pattern_bytes) {
    return nullptr;
  }
  return patterns_ + uint32_t{handle} * kPatternSlotSize;
}

bool BitmapCache::Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) {
  // An unknown kind is refused before it indexes the unit table.
  if (kind >= 5 || size == 0 || size > kCacheUnit[kind]) return false;
  const uint32_t length = static_cast<uint32_t>(size);
  uint8_t* at = BeginEntry(handle, kind, length);
  if (at == nullptr) return false;
  std::memcpy(at, data, size);
  return CommitEntry(length);
}

// Copies at most the room given, and the size tells how much that was. When nothing is found, the
// size is not set.
bool BitmapCache::Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) {
  const CacheEntry entry = LookUp(handle, kind);
  if (entry.data == nullptr) return false;
  *size = std::min<size_t>(room, entry.length);
  std::memcpy(out, entry.data, *size);
  return true;
}

bool BitmapCache::StorePattern(uint16_t handle, const uint8_t* bytes, size_t size) {
  uint8_t* slot = Pattern(handle);
  if (slot == nullptr || size > kPatternSlotSize) return false;
  // A shorter pattern leaves the rest of its slot as it was.
  std::memcpy(slot, bytes, size);
  return true;
}

bool BitmapCache::LoadPattern(uint16_t handle, uint8_t* out, size_t size) {
  const uint8_t* slot = Pattern(handle);
  if (slot == nullptr || size > kPatternSlotSize) return false;
  std::memcpy(out, slot, size);
  return true;
}

bool BitmapCache::StoreColourPattern(uint16_t handle, const uint8_t* bytes, size_t size) {
  return Store(kColourPatternKind, handle, bytes, size);
}

bool BitmapCache::LoadColourPattern(uint16_t handle, uint8_t* out, size_t size) {
  size_t loaded = 0;
  // An entry shorter than asked for is a failure, though its bytes have then already been copied
  // out.
  return Load(kColourPatternKind, handle, out, size, &loaded) && loaded == size;
}

}  // namespace vesa256
