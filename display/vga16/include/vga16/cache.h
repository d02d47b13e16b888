// The 16-colour driver's caches: where the server keeps bitmaps, glyphs, pointer shapes and saved
// screen areas, named by a cache class (2 bits) and a 12-bit index. The server decides what goes
// where; nothing is ever evicted.
//
// Two stores, sized once when the WinStation driver sends VDINFO_CACHE_LIMITS:
// - the special cache, one heap block of 32-byte slots (class 3);
// - the block store, one address space of 2048-byte blocks (classes 0 to 2) tiled by up to 16
//   regions in the order low memory ("Low Mem", heap pieces), XMS ("XMS", extended-memory
//   blocks) and disk ("DASD", the file "NTCACHE.DSK"). A table of 5-byte entries, one a block,
//   says what each block holds.
//
// Class   unit                          address         entry types
//   0     a 2048-byte block or a chain  index << 11     0 single, 1 chain head, 2 member, 3 tail
//   1     a 512-byte quarter            index << 9      4 (a length for each quarter)
//   2     a 128-byte piece              index << 7      5 (no length kept)
//   3     a 32-byte special slot        index << 5      none: SpecialSlot
//
// Every address, length and block number a store or fetch is given is checked against the block
// table and the regions: what falls outside is refused, and no byte outside the store is read or
// written.
#pragma once

#include <cstdint>

#include "display/pnmodinfo.h"
#include "engine/drvinfo.h"
#include "engine/status.h"
#include "vga16/orderenv.h"

struct VntClib;
struct VntLog;
struct VntMemIni;
struct VntXms;

namespace vga16 {

inline constexpr char kCacheSection[] = "Pictolan3.0";
inline constexpr uint16_t kCacheDirectorySize = 81;  // up to 80 characters and the NUL
inline constexpr char kDiskCacheFile[] = "NTCACHE.DSK";
// The disk cache file's path: the directory, a backslash and the file name.
inline constexpr uint16_t kDiskCachePathSize = kCacheDirectorySize + 1 + sizeof kDiskCacheFile;

// The cache settings of [Pictolan3.0], in bytes, their bounds applied.
struct CacheSettings {
  uint32_t min_special = 8 * 1024;           // MinSpecialCache16Color
  uint32_t max_special = 32 * 1024;          // MaxSpecialCache16Color: 8192 to 32768
  uint32_t max_cache = 8192 * 1024;          // MaxCache16Color: at most 8 MB
  uint32_t min_memory = 750 * 1024;          // MinMemoryCache
  uint32_t max_disk = 2048 * 1024;           // MaxDiskCache
  uint32_t min_disk_left = 2048 * 1024;      // MinDiskLeft
  char directory[kCacheDirectorySize] = "";  // DiskCacheDirectory
};
// Reads the keys (KB, times 1024; a product beyond 32 bits is taken as 0xFFFFFFFF).
CacheSettings ReadCacheSettings(const VntMemIni* memini);

// Cache classes and their addresses.
inline constexpr uint8_t kCacheClassBlock = 0;
inline constexpr uint8_t kCacheClassQuarter = 1;
inline constexpr uint8_t kCacheClassPiece = 2;
inline constexpr uint8_t kCacheClassSpecial = 3;
inline constexpr uint8_t kCacheClassShift[4] = {11, 9, 7, 5};
inline uint32_t CacheAddress(uint8_t cache_class, uint16_t index) {
  return uint32_t{index & 0x0FFFu} << kCacheClassShift[cache_class & 3];
}

inline constexpr uint32_t kCacheMaxBlocks = 4096;
inline constexpr uint32_t kCacheBlockEntrySize = 5;
inline constexpr uint32_t kSpecialSlotSize = 32;
inline constexpr uint16_t kCacheMaxRegions = 16;
inline constexpr uint32_t kCacheMinPiece = 16384;

// Entry types of the block table (bits 0-2 of an entry's byte 0) beside the three the orders
// store with (kEntrySingle, kEntryQuarter, kEntryPieces); 6 and 7 are invalid.
inline constexpr uint8_t kEntryChainHead = 1;
inline constexpr uint8_t kEntryChainMember = 2;
inline constexpr uint8_t kEntryChainTail = 3;

// What a block-table entry says, decoded (lengths and block numbers as they are, not minus 1).
struct CacheBlockEntry {
  uint8_t type = 0;
  uint16_t length = 0;              // types 0 and 3: 1..2048
  uint16_t cursor_index = 0;        // type 1
  uint16_t cursor_block = 0;        // type 1
  uint16_t next_block = 0;          // types 1 and 2
  uint16_t quarter_length[4] = {};  // type 4: 1..512 each
  friend bool operator==(const CacheBlockEntry&, const CacheBlockEntry&) = default;
};
// The 5 bytes of an entry and back.
void CacheBlockEntryEncode(const CacheBlockEntry& entry, uint8_t out[kCacheBlockEntrySize]);
CacheBlockEntry CacheBlockEntryDecode(const uint8_t in[kCacheBlockEntrySize]);

// The services the tiers reach their storage through.
struct CacheServices {
  const VntClib* clib = nullptr;
  const VntXms* xms = nullptr;  // null: no XMS tier
  const VntLog* log = nullptr;  // null: no log lines
};

// Where a region's bytes are: a heap piece, an XMS block, or the disk file's record.
struct CacheStorage {
  void* block = nullptr;  // heap piece, or the DiskCacheRecord
  uint16_t xms_handle = 0;
};

// The disk file's record, a heap block: its DOS handle and its path.
struct DiskCacheRecord {
  const char* path;
  uint16_t dos_handle;
};

// A tier: its name and its routines. Write and read take an offset within the region and
// answer 0 on success.
struct CacheTier {
  const char* name;
  void (*free)(const CacheServices& services, const CacheStorage& storage);
  int (*write)(const CacheServices& services, const CacheStorage& storage, const void* source,
               uint32_t offset, uint16_t count);
  int (*read)(const CacheServices& services, const CacheStorage& storage, void* destination,
              uint32_t offset, uint16_t count);
};
extern const CacheTier kLowMemoryTier;  // "Low Mem"
extern const CacheTier kXmsTier;        // "XMS"
extern const CacheTier kDiskTier;       // "DASD"

struct CacheRegion {
  const CacheTier* tier = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;  // exclusive
  CacheStorage storage;
};

// The totals of the last sizing.
struct CacheTotals {
  uint32_t xms_bytes = 0;
  uint32_t low_bytes = 0;
  uint32_t disk_bytes = 0;
  uint32_t special_bytes = 0;
  uint32_t block_store_bytes = 0;              // low + XMS + disk
  char directory[kDiskCachePathSize] = "n/a";  // the disk file's path, or "n/a"
};

// The stores, and the order handlers' block store (OrderStore: CacheStore and CacheFetch).
class VgaCache : public OrderStore {
 public:
  VgaCache() = default;
  ~VgaCache() override { CacheFreeAll(); }
  VgaCache(const VgaCache&) = delete;
  VgaCache& operator=(const VgaCache&) = delete;

  // At open: the services and the settings the sizing uses.
  void Configure(const CacheServices& services, const CacheSettings& settings);

  // The sizing, from the low memory and the XMS the VDINFO_CACHE_LIMITS record offers. Every
  // refusal shrinks the stores; the sizing never fails: 0.
  int CacheSize(uint32_t low_available, uint32_t xms_available);
  // Frees the block table, the special cache and every region (the disk file is deleted); the
  // totals stay those of the last sizing.
  void CacheFreeAll();

  // Stores `length` bytes of `source` at `address` as an entry of `entry_type` (0, 4 or 5).
  // Type 0 stores one 2048-byte piece of the object whose head block `address` names into block
  // `block` (length 0: a full piece of a longer object). kStoreDone, kStoreRegionFailed or
  // kStoreRefused.
  uint8_t CacheStore(uint32_t address, uint8_t entry_type, const void* source, uint16_t length,
                     uint16_t block);
  // Fetches at most *length bytes of the entry at `address` into `destination`; *length becomes
  // the bytes placed. For a chain, `piece` names the 2048-byte piece and `piece_again` must equal
  // it. kStoreDone, kStoreRegionFailed or kStoreRefused.
  uint8_t CacheFetch(uint32_t address, void* destination, uint16_t* length, uint16_t piece,
                     uint16_t piece_again);

  // OrderStore.
  uint8_t Store(uint32_t address, uint8_t type, const uint8_t* data, uint16_t length,
                uint16_t block) override {
    return CacheStore(address, type, data, length, block);
  }
  uint8_t Fetch(uint32_t address, uint8_t* out, uint16_t* length, uint16_t piece) override {
    return CacheFetch(address, out, length, piece, piece);
  }

  // VDINFO_CACHE_LIMITS: the sizing from the request's record (XMS available, then low memory
  // available, 32 bits each), only while the caches are not allocated; then they are. A record
  // shorter than 8 bytes sizes nothing. Answers 0.
  Status SetCacheLimits(const DriverInfoRequest& request);
  // VDINFO_CACHE_FREE and close: CacheFreeAll while the caches are allocated; then they are not.
  // Answers 0.
  Status FreeCaches();
  bool allocated() const { return allocated_; }

  // Special-cache slot `index` (32 bytes), null when the special cache does not hold it.
  uint8_t* SpecialSlot(uint16_t index) override;

  const CacheTotals& totals() const { return totals_; }
  uint32_t block_count() const { return blocks_; }  // entries of the block table
  const uint8_t* block_table() const { return table_; }
  uint16_t region_count() const { return region_count_; }
  const CacheRegion& region(uint16_t i) const { return regions_[i]; }

  // The VDINFO_CACHE_SIZES answer into the request's buffer: too short a buffer gets nothing,
  // the size it needs in `length` and ERR_BUFFER_TOO_SMALL.
  Status AnswerCacheSizes(DriverInfoRequest* request) const;

 private:
  bool AddRegion(const CacheTier& tier, const CacheStorage& storage, uint32_t size);
  uint32_t LargestHeapPiece() const;
  void SizeLowMemory(uint32_t part);
  void SizeXms(uint32_t part);
  void SizeDisk(uint32_t part);
  bool CreateDiskFile(uint32_t part, CacheStorage* storage, uint32_t* size);
  void Log(const char* format, uint32_t value) const;
  uint8_t Transfer(uint32_t address, const uint8_t* source, uint8_t* destination, uint16_t count);
  CacheBlockEntry Entry(uint32_t block) const;
  void SetEntry(uint32_t block, const CacheBlockEntry& entry);
  uint8_t StoreBlock(uint32_t head, uint16_t length, uint16_t block, uint32_t* address);
  uint8_t FindPiece(uint32_t head, uint16_t piece, uint32_t* address, uint16_t* found);

  CacheServices services_;
  CacheSettings settings_;
  CacheTotals totals_;
  uint8_t* special_ = nullptr;
  uint8_t* table_ = nullptr;
  uint32_t blocks_ = 0;
  CacheRegion regions_[kCacheMaxRegions];
  uint16_t region_count_ = 0;
  bool allocated_ = false;
  char disk_path_[kDiskCachePathSize] = "";
};

}  // namespace vga16
