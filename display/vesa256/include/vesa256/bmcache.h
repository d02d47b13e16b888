// The bitmap cache: where the server keeps bitmaps, brush patterns, pointer shapes, palettes and
// saved screen areas in the client's memory, to name them later by a 12-bit handle and a kind.
// The server decides what goes where; the cache neither chooses locations nor evicts anything.
//
// Two stores:
// - the pattern store, one conventional block of 32-byte slots (brush patterns, small glyphs);
// - the main cache, N blocks of 2,048 bytes in chunks of 1 MB, each chunk in EMS (int 67h,
//   mapped 16 KB at a time into physical page 0 of the page frame) or XMS (VNTXMS, seen through
//   one 2 KB bounce buffer that is written back only when it is dirty and another window is
//   needed); with neither, one conventional block of at most 63 KB. A directory of N five-byte
//   entries, one per block, says what each block holds.
//
// Kinds of the main cache and where handle h lies:
//   0  a chain of whole blocks from block h (h × 2048)     directory entry h
//   1  a 512-byte unit at h × 512                          entry h / 4, its length per unit
//   2  a 128-byte unit at h × 128                          entry h / 16
//   3  nothing: every request fails
//   4  a 256-byte unit at h × 256                          entry 0
//
// Every handle, index, length and count the server sends is checked here: a handle must name a
// block the directory has and memory the chunks obtained hold (N need not be a multiple of 512,
// the chunk loop stops at the first refusal, and the conventional cache ends inside a block), a
// length must fit its unit. What does not fit is refused (a null pointer or false), and the
// order that asked ends; the session goes on.
//
// It is also the palette order's cache and the brushes' pattern store: two-colour and 16-colour
// patterns in the pattern store's slots, colour patterns (64 bytes) in kind-2 units.
//
// Pointers given out point into the PC's memory (the conventional blocks, the EMS page frame or
// the bounce buffer) and stay valid until the next call of the cache: an entry never straddles a
// 16 KB page or the 2 KB window, so each one is whole behind its pointer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesa256/brush.h"
#include "vesa256/palette.h"

struct VntClib;
struct VntMemIni;
struct VntXms;

namespace vesa256 {

// The cache settings of [Pictolan3.0], in KB, with their limits applied.
struct CacheSettings {
  uint32_t pattern_kb = 32;  // VesaLowMemorySpecialCache: 64 and above become 63
  uint32_t low_kb = 32;      // VesaLowMemoryCache: 64 and above become 63
  uint32_t main_kb = 8192;   // MaxCache16Color: above 8192 becomes 8192
};
CacheSettings ReadCacheSettings(const VntMemIni* memini);

// The sizes the module information and VDINFO_CACHE_SIZES report.
struct CacheSizes {
  uint32_t pattern_bytes = 0;
  uint32_t extended_bytes = 0;      // EMS and XMS chunks obtained
  uint32_t conventional_bytes = 0;  // the conventional main cache
  uint32_t main_bytes = 0;          // the main cache in use
};

inline constexpr uint32_t kCacheBlockSize = 2048;
inline constexpr uint32_t kCacheChunkSize = 1024 * 1024;
inline constexpr uint32_t kCacheBlocksPerChunk = kCacheChunkSize / kCacheBlockSize;
inline constexpr uint32_t kCacheMaxChunks = 16;
inline constexpr uint32_t kCacheDirectoryEntrySize = 5;
inline constexpr uint32_t kPatternSlotSize = 32;
// BeginEntry's `next` when a kind-0 entry starts a chain rather than appends a block to one.
inline constexpr uint16_t kCacheNoNext = 0xFFFF;
// The unit of each kind (kind 0: one block of a chain; kind 3 has none).
inline constexpr uint32_t kCacheUnit[5] = {2048, 512, 128, 0, 256};

// Directory states (low nibble of an entry's byte 0).
inline constexpr uint8_t kBlockFree = 0;
inline constexpr uint8_t kBlockSmallUnits = 1;  // kinds 2 and 4
inline constexpr uint8_t kBlockQuarters = 2;    // kind 1
inline constexpr uint8_t kBlockSingle = 3;      // a kind-0 entry in one block
inline constexpr uint8_t kBlockChainHead = 4;
inline constexpr uint8_t kBlockChainInner = 5;
inline constexpr uint8_t kBlockChainLast = 6;

// Where a chunk of the main cache lives (the chunk table's flags).
inline constexpr uint8_t kChunkEms = 1;
inline constexpr uint8_t kChunkConventional = 2;

// The kind colour patterns are kept in: the smallest unit that holds their 64 bytes.
inline constexpr uint8_t kColourPatternKind = 2;

// A cache entry for reading: its bytes and their number.
struct CacheEntry {
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

class BitmapCache : public PaletteCache, public PatternStore {
 public:
  BitmapCache() = default;
  ~BitmapCache() override { Free(); }
  BitmapCache(const BitmapCache&) = delete;
  BitmapCache& operator=(const BitmapCache&) = delete;

  // The open's allocation: the pattern store, the directory, then each 1 MB chunk from EMS or
  // XMS until one is refused, else the conventional cache. False (everything given back) when
  // the pattern store or the directory cannot be had; a missing main cache is not a failure.
  // `clib` is needed; `xms` may be null (no XMS).
  bool Allocate(const VntClib* clib, const VntXms* xms, const CacheSettings& settings);
  // The close's release: every EMS handle, every XMS block and the conventional blocks.
  void Free();

  const CacheSizes& sizes() const { return sizes_; }
  uint32_t blocks() const { return blocks_; }  // N, the directory's entries
  // The blocks whose memory the chunks hold whole (at most N); the conventional cache's last
  // part-block still holds the small kinds' units that fit.
  uint32_t usable_blocks() const;
  uint8_t chunk_count() const { return chunk_count_; }
  uint8_t chunk_flags(uint8_t chunk) const;
  // Directory entry `block` (kCacheDirectoryEntrySize bytes), null past N.
  const uint8_t* directory_entry(uint32_t block) const;

  // Prepares the location of a new entry and returns it, mapped for writing (null when the
  // handle, the length or the kind is refused). Kind 0 with `next` = kCacheNoNext starts a chain
  // at block `handle` (a chain still pending is left as it stands); with a block `next`, while a
  // chain is being written and its current block has no next yet, it appends that block (given
  // a length, as the chain's last). Kind 1 marks its unit with `length`; kinds 2 and 4 mark
  // their block. The room behind the pointer is the kind's unit. A refused request leaves no
  // entry pending.
  uint8_t* BeginEntry(uint16_t handle, uint8_t kind, uint32_t length, uint16_t next = kCacheNoNext);
  // Completes the entry BeginEntry started with its final length (kinds 0 and 1); false when no
  // entry was pending or the length does not fit the unit.
  bool CommitEntry(uint32_t length);
  // An entry for reading; kind 0 gives block `n` of the chain from block `handle` (consecutive
  // n of one chain cost one step each). A data of null: nothing there, or a refused request.
  CacheEntry LookUp(uint16_t handle, uint8_t kind, uint16_t n = 0);

  // Pattern-store slot `handle` (32 bytes), null when the store does not hold it whole.
  uint8_t* Pattern(uint16_t handle);

  // PaletteCache: a whole entry of one unit in one call.
  bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) override;
  bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) override;

  // PatternStore: `size` bytes of a pattern-store slot, or of a colour pattern's kind-2 unit.
  bool StorePattern(uint16_t handle, const uint8_t* bytes, size_t size) override;
  bool LoadPattern(uint16_t handle, uint8_t* out, size_t size) override;
  bool StoreColourPattern(uint16_t handle, const uint8_t* bytes, size_t size) override;
  bool LoadColourPattern(uint16_t handle, uint8_t* out, size_t size) override;

 private:
  struct Chunk {
    uint16_t handle = 0;  // EMS or XMS handle
    uint8_t flags = 0;
  };
  uint8_t* Map(uint32_t offset, uint32_t unit, bool write);
  uint8_t* MapEms(uint8_t chunk, uint32_t within);
  void SetQuarterLength(uint16_t handle, uint16_t stored);
  uint8_t* MapXms(uint8_t chunk_index, uint32_t within, bool write);
  bool FlushBounce();
  bool Inside(uint32_t offset, uint32_t unit) const;
  bool BlockUsable(uint32_t block) const;
  uint8_t* Entry(uint32_t block) { return directory_ + kCacheDirectoryEntrySize * block; }
  void AllocateChunks();

  const VntClib* clib_ = nullptr;
  const VntXms* xms_ = nullptr;
  CacheSizes sizes_;

  uint8_t* patterns_ = nullptr;
  uint8_t* directory_ = nullptr;
  uint32_t blocks_ = 0;
  uint8_t* conventional_ = nullptr;
  Chunk chunks_[kCacheMaxChunks];
  uint8_t chunk_count_ = 0;

  // EMS: the page frame and the chunk and 16 KB page mapped into physical page 0.
  uint8_t* ems_frame_ = nullptr;
  int16_t ems_chunk_ = -1;
  int16_t ems_page_ = -1;
  // XMS: the bounce buffer and the chunk and 2 KB window it holds.
  uint8_t* bounce_ = nullptr;
  int16_t bounce_chunk_ = -1;
  int32_t bounce_window_ = -1;
  bool bounce_dirty_ = false;

  // The entry BeginEntry started: its kind, and for kind 0 the current block of the chain; for
  // kind 1 the unit.
  bool pending_ = false;
  uint8_t pending_kind_ = 0;
  uint16_t pending_at_ = 0;

  // The chain walker's memory: the chain, the index reached and its block.
  bool walk_valid_ = false;
  uint16_t walk_handle_ = 0;
  uint16_t walk_index_ = 0;
  uint16_t walk_block_ = 0;
};

}  // namespace vesa256
