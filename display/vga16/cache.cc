// The 16-colour driver's caches: the settings, the sizing over the heap, XMS and the disk file,
// the three tiers, the block table and the store and fetch of every entry type.
#include "vga16/cache.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmemini.h"
#include "engine/vntxms.h"
#include "machine/machine.h"

namespace vga16 {
namespace {

// The log line's class and event masks.
constexpr uint32_t kCacheLogClass = 0x8000;
constexpr uint32_t kCacheLogEvent = 2;
// The VDINFO_CACHE_LIMITS record: XMS available, low memory available.
constexpr uint16_t kCacheLimitsSize = 8;

// The upper limit of the special cache is held between these two, whatever the settings say.
constexpr uint32_t kMinSpecialBound = 8192;
constexpr uint32_t kMaxSpecialBound = 32768;
constexpr uint32_t kMaxCacheBound = 8 * 1024 * 1024;
// The block table's heap block: at most 20480 bytes, 4096 entries.
constexpr uint32_t kMaxTableBytes = kCacheMaxBlocks * kCacheBlockEntrySize;
// ClibMalloc is given a 16-bit size, so a single heap piece must not exceed this.
constexpr uint32_t kMaxHeapPiece = 65535;
constexpr uint32_t kHeapOverhead = 12;
// ClibOpen's flags for the disk file: untranslated, create, read-write.
constexpr uint16_t kDiskFileFlags = 0x8102;
// Int 21h AX=4409h: bit 12 of the device attribute word marks a remote drive.
constexpr uint16_t kRemoteDriveBit = 0x1000;

// Multiplies in 64 bits and saturates: 4194304 KB is 2^32 bytes, which would wrap to 0 in 32 bits.
uint32_t Kilobytes(const VntMemIni* memini, const char* key, uint32_t fallback_kb) {
  const uint64_t bytes = uint64_t{memini->MemIniGetLong(kCacheSection, key, fallback_kb)} * 1024;
  return static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu));
}

// Rounds down to a whole multiple, as 5000 by 2048 gives 4096. The multiple must not be 0.
uint32_t Down(uint32_t value, uint32_t multiple) {
  return value - value % multiple;
}

// Block numbers are kept less one in twelve bits: 1 becomes 0, and 0 wraps to 0xFFF. Unstored
// turns both back, so 0 to 4095 survive the round trip.
uint16_t Stored(uint16_t value) {
  return static_cast<uint16_t>((value - 1u) & 0x0FFFu);
}
uint16_t Unstored(uint16_t value) {
  return static_cast<uint16_t>((value + 1u) & 0x0FFFu);
}

// Whether drive `drive` (A = 1) is remote, by DOS IOCTL 4409h.
bool RemoteDrive(uint16_t drive) {
  machine::Regs r;
  r.ax = 0x4409;
  r.set_bl(static_cast<uint8_t>(drive));
  machine::Machine::Current().Int(0x21, r);
  // A failed call, with carry set, counts as a local drive.
  return !r.carry() && (r.dx & kRemoteDriveBit) != 0;
}

// ---------------------------------------------------------------------------------------------
// The tiers.

void LowFree(const CacheServices& services, const CacheStorage& storage) {
  // Each tier supplies a free, a write and a read with the same signatures, and the last two
  // return 0 for success. Offsets count from the start of the region, not of the block store.
  services.clib->ClibFree(storage.block);
}
int LowWrite(const CacheServices&, const CacheStorage& storage, const void* source, uint32_t offset,
             uint16_t count) {
  std::memcpy(static_cast<uint8_t*>(storage.block) + offset, source, count);
  return 0;
}
int LowRead(const CacheServices&, const CacheStorage& storage, void* destination, uint32_t offset,
            uint16_t count) {
  std::memcpy(destination, static_cast<const uint8_t*>(storage.block) + offset, count);
  return 0;
}

void XmsFree(const CacheServices& services, const CacheStorage& storage) {
  services.xms->XmsFree(storage.xms_handle);
}
int XmsWrite(const CacheServices& services, const CacheStorage& storage, const void* source,
             uint32_t offset, uint16_t count) {
  // The status is folded to 0 or 1, the only answer Transfer looks at.
  return services.xms->XmsWrite(storage.xms_handle, offset, source, count) == STATUS_SUCCESS ? 0
                                                                                             : 1;
}
int XmsRead(const CacheServices& services, const CacheStorage& storage, void* destination,
            uint32_t offset, uint16_t count) {
  return services.xms->XmsRead(storage.xms_handle, offset, destination, count) == STATUS_SUCCESS
             ? 0
             : 1;
}

// For the disk tier the storage block holds no cached data, only the record with the path and the
// handle of the open file.
const DiskCacheRecord& Disk(const CacheStorage& storage) {
  return *static_cast<const DiskCacheRecord*>(storage.block);
}
void DiskFree(const CacheServices& services, const CacheStorage& storage) {
  const DiskCacheRecord& disk = Disk(storage);
  // The file is closed before it is deleted, and the record goes last because both steps read from
  // it.
  services.clib->ClibClose(disk.dos_handle);
  services.clib->ClibDosDelete(disk.path);
  services.clib->ClibFree(storage.block);
}
int DiskWrite(const CacheServices& services, const CacheStorage& storage, const void* source,
              uint32_t offset, uint16_t count) {
  const VntClib* clib = services.clib;
  const int handle = Disk(storage).dos_handle;
  // The seek is absolute from the start of the file, so no call depends on where the last one left
  // the file pointer.
  if (clib->ClibSeek(handle, static_cast<int32_t>(offset), 0) < 0) return 1;
  // A short write, as on a full disk, counts as a failure.
  return clib->ClibWrite(handle, source, count) == count ? 0 : 1;
}
int DiskRead(const CacheServices& services, const CacheStorage& storage, void* destination,
             uint32_t offset, uint16_t count) {
  const VntClib* clib = services.clib;
  const uint16_t handle = Disk(storage).dos_handle;
  if (clib->ClibSeek(handle, static_cast<int32_t>(offset), 0) < 0) return 1;
  uint16_t done = 0;
  // Both the error code and the count are checked, since DOS reports a read past the end as
  // success with fewer bytes.
  return clib->ClibDosRead(handle, destination, count, &done) == 0 && done == count ? 0 : 1;
}

}  // namespace

// The regions reach their memory only through these tables, so Transfer and CacheFreeAll need not
// know which kind they handle.
const CacheTier kLowMemoryTier = {"Low Mem", LowFree, LowWrite, LowRead};
const CacheTier kXmsTier = {"XMS", XmsFree, XmsWrite, XmsRead};
const CacheTier kDiskTier = {"DASD", DiskFree, DiskWrite, DiskRead};

// Starts from the defaults in CacheSettings and hands each one to the lookup as the fallback, in
// kilobytes. Without a settings source the defaults are returned as they are, unclamped.
CacheSettings ReadCacheSettings(const VntMemIni* memini) {
  CacheSettings s;
  if (memini == nullptr) return s;
  s.min_special = Kilobytes(memini, "MinSpecialCache16Color", s.min_special / 1024);
  s.max_special = std::clamp(Kilobytes(memini, "MaxSpecialCache16Color", s.max_special / 1024),
                             kMinSpecialBound, kMaxSpecialBound);
  s.max_cache = std::min(Kilobytes(memini, "MaxCache16Color", s.max_cache / 1024), kMaxCacheBound);
  s.min_memory = Kilobytes(memini, "MinMemoryCache", s.min_memory / 1024);
  s.max_disk = Kilobytes(memini, "MaxDiskCache", s.max_disk / 1024);
  s.min_disk_left = Kilobytes(memini, "MinDiskLeft", s.min_disk_left / 1024);
  // A value longer than the buffer leaves the default, the empty directory.
  memini->MemIniGetString(kCacheSection, "DiskCacheDirectory", "", s.directory, sizeof s.directory);
  // Makes sure the string ends within the buffer, whatever the lookup left in it.
  s.directory[sizeof s.directory - 1] = '\0';
  return s;
}

// ---------------------------------------------------------------------------------------------
// Block-table entries.

void CacheBlockEntryEncode(const CacheBlockEntry& e, uint8_t out[kCacheBlockEntrySize]) {
  // Unused bytes and bits come out as zero, and the later |= steps rely on that. The type takes
  // the low three bits of byte 0 in each form.
  std::memset(out, 0, kCacheBlockEntrySize);
  out[0] = e.type & 7;
  switch (e.type) {
    case kEntrySingle:
    case kEntryChainTail: {
      // The length is stored less one in eleven bits, so 1 to 2048 fit. For 300 the value is
      // 0x12B: 1 goes into the high nibble of byte 0 and 0x2B into byte 1.
      const uint16_t stored = static_cast<uint16_t>((e.length - 1u) & 0x7FFu);
      out[0] |= static_cast<uint8_t>((stored >> 8) << 4);
      out[1] = static_cast<uint8_t>(stored);
      break;
    }
    case kEntryChainHead: {
      // The head packs three twelve-bit numbers around its type. The cursor index takes the high
      // nibble of byte 0 and byte 1, the cursor block the high nibble of byte 2 and byte 4.
      const uint16_t index = e.cursor_index & 0x0FFFu;
      const uint16_t cursor = Stored(e.cursor_block);
      out[0] |= static_cast<uint8_t>((index >> 8) << 4);
      out[1] = static_cast<uint8_t>(index);
      out[2] = static_cast<uint8_t>((cursor >> 8) << 4);
      out[4] = static_cast<uint8_t>(cursor);
    }
      [[fallthrough]];
    case kEntryChainMember: {
      const uint16_t next = Stored(e.next_block);
      // Or-ed in, because in a head the high nibble already holds cursor bits. Cursor block 0x123
      // and next block 0x456 are stored as 0x122 and 0x455, which makes byte 2 0x14, byte 3 0x55
      // and byte 4 0x22.
      out[2] |= static_cast<uint8_t>(next >> 8);
      out[3] = static_cast<uint8_t>(next);
      break;
    }
    case kEntryQuarter:
      for (unsigned q = 0; q < 4; ++q) {
        // Nine bits for each quarter, with the ninth in bits 4 to 7 of byte 0. Length 512 in
        // quarter 2 sets bit 6 there and puts 0xFF in byte 3.
        const uint16_t stored = static_cast<uint16_t>((e.quarter_length[q] - 1u) & 0x1FFu);
        out[0] |= static_cast<uint8_t>((stored >> 8) << (4 + q));
        out[1 + q] = static_cast<uint8_t>(stored);
      }
      break;
    default:
      break;
  }
}

// The exact inverse of CacheBlockEntryEncode; fields that the type does not use keep their
// defaults. The two must change together, since the table holds only the packed form.
CacheBlockEntry CacheBlockEntryDecode(const uint8_t in[kCacheBlockEntrySize]) {
  CacheBlockEntry e;
  e.type = in[0] & 7;
  switch (e.type) {
    case kEntrySingle:
    case kEntryChainTail:
      e.length = static_cast<uint16_t>((((in[0] >> 4) & 7u) << 8 | in[1]) + 1u);
      break;
    case kEntryChainHead:
      e.cursor_index = static_cast<uint16_t>((in[0] >> 4) << 8 | in[1]);
      e.cursor_block = Unstored(static_cast<uint16_t>((in[2] >> 4) << 8 | in[4]));
      [[fallthrough]];
    case kEntryChainMember:
      e.next_block = Unstored(static_cast<uint16_t>((in[2] & 0x0Fu) << 8 | in[3]));
      break;
    case kEntryQuarter:
      for (unsigned q = 0; q < 4; ++q) {
        // Adding one back means that a quarter length never decodes as 0.
        e.quarter_length[q] =
            static_cast<uint16_t>((((in[0] >> (4 + q)) & 1u) << 8 | in[1 + q]) + 1u);
      }
      break;
    default:
      break;
  }
  return e;
}

// Returns an unpacked copy, so a change takes effect only through SetEntry. The caller must have
// checked that the table exists and that block is below blocks_.
CacheBlockEntry VgaCache::Entry(uint32_t block) const {
  return CacheBlockEntryDecode(table_ + block * kCacheBlockEntrySize);
}

void VgaCache::SetEntry(uint32_t block, const CacheBlockEntry& entry) {
  CacheBlockEntryEncode(entry, table_ + block * kCacheBlockEntrySize);
}

// ---------------------------------------------------------------------------------------------
// Sizing.

void VgaCache::Configure(const CacheServices& services, const CacheSettings& settings) {
  // Has to come before the new services are taken over, because the old memory must go back
  // through the services it came from.
  CacheFreeAll();
  services_ = services;
  settings_ = settings;
}

void VgaCache::Log(const char* format, uint32_t value) const {
  if (services_.log != nullptr)
    services_.log->LogPrintf(kCacheLogClass, kCacheLogEvent, format, value);
}

// The largest free heap block less the allocator's overhead, in whole words.
uint32_t VgaCache::LargestHeapPiece() const {
  uint32_t largest = 0;
  services_.clib->ClibHeapStats(nullptr, nullptr, &largest);
  // Leaves room for the allocator's own bytes: a free block of 1003 gives 991, rounded down to
  // 988.
  return largest > kHeapOverhead ? Down(largest - kHeapOverhead, 4) : largest;
}

// Shares out low memory in a fixed order: special cache, block table, block store. XMS fills what
// the store still lacks, and disk is added only when memory stays below its minimum. Each call
// frees the earlier caches first, and the return value is 0 whatever could be allocated, so the
// totals tell the outcome.
int VgaCache::CacheSize(uint32_t low_available, uint32_t xms_available) {
  CacheFreeAll();
  totals_ = {};
  if (services_.clib == nullptr) return 0;
  const VntClib* clib = services_.clib;
  uint32_t low = low_available;

  // The special cache: half of what lies above its lower reference, within its bounds and the
  // largest heap block, in whole slots.
  uint32_t special = 0;
  if (low > settings_.min_special) {
    // With 30000 bytes available and a lower reference of 10000 this gives 10000 + 10000 = 20000,
    // before the limits below. At or under the reference there is no special cache.
    special = settings_.min_special + (low - settings_.min_special) / 2;
    special = std::min({special, settings_.max_special, LargestHeapPiece(), low});
    special = Down(special, kSpecialSlotSize);
  }
  if (special > 0) {
    special_ = static_cast<uint8_t*>(clib->ClibMalloc(static_cast<uint16_t>(special)));
    // A failed allocation ends the sizing with no block store, and the totals stay at zero.
    if (special_ == nullptr) return 0;
    std::memset(special_, 0, special);
    totals_.special_bytes = special;
  }
  // Cannot wrap, since low is itself one of the limits on special.
  low -= special;
  Log("CACHE: tiny cache = %lu", special);

  // The block table bounds the block store: one 5-byte entry a block, within one heap block.
  const uint32_t heap = std::min(LargestHeapPiece(), low);
  const uint32_t entries = std::min(heap, kMaxTableBytes) / kCacheBlockEntrySize;
  // The store can be no larger than the table can describe, however much memory there is.
  const uint32_t wanted = std::min(settings_.max_cache, entries * kBlockBytes);
  // The table is paid for out of low memory before the store gets its share.
  low -= entries * kCacheBlockEntrySize;
  uint32_t low_part = 0, xms_part = 0;
  if (low > wanted) {
    low_part = wanted;
  } else {
    low_part = low;
    // XMS makes up only the shortfall: with 500000 wanted and 200000 low, at most 300000 come from
    // XMS.
    xms_part = std::min(xms_available, wanted - low);
  }
  // Each part is a whole number of blocks, so a block does not straddle two tiers.
  low_part = Down(low_part, kBlockBytes);
  xms_part = Down(xms_part, kBlockBytes);
  uint32_t disk_part = 0;
  if (low_part + xms_part < settings_.min_memory) {
    disk_part = Down(std::min(wanted - low_part - xms_part, settings_.max_disk), kBlockBytes);
  }

  const uint32_t blocks = (low_part + xms_part + disk_part) / kBlockBytes;
  if (blocks > 0) {
    // Allocated before the low-memory regions, which could otherwise take the heap space it needs.
    table_ = static_cast<uint8_t*>(
        clib->ClibMalloc(static_cast<uint16_t>(blocks * kCacheBlockEntrySize)));
    if (table_ == nullptr) return 0;
    std::memset(table_, 0, blocks * kCacheBlockEntrySize);
    // Counts the planned blocks. If a tier gets less than its part, the table still covers the
    // rest, and Transfer refuses addresses that lie beyond the last region.
    blocks_ = blocks;
  }
  // The order fixes the addresses: the lowest blocks lie in low memory, then XMS, then disk.
  SizeLowMemory(low_part);
  SizeXms(xms_part);
  SizeDisk(disk_part);
  // Summed from what the tiers really obtained, not from the planned parts.
  totals_.block_store_bytes = totals_.low_bytes + totals_.xms_bytes + totals_.disk_bytes;
  return 0;
}

// Takes over the storage in either case: with the region table full it is freed here, so callers
// just stop.
bool VgaCache::AddRegion(const CacheTier& tier, const CacheStorage& storage, uint32_t size) {
  if (region_count_ == kCacheMaxRegions) {
    tier.free(services_, storage);
    return false;
  }
  // Each region begins where the last one ends, which leaves no gaps in the address space. After a
  // first piece of 61440 bytes, one of 1048576 covers 61440 to 1110016.
  const uint32_t start = region_count_ == 0 ? 0 : regions_[region_count_ - 1].end;
  regions_[region_count_++] = {&tier, start, start + size, storage};
  return true;
}

// Collects the part in several pieces, because the free heap may be split up and one allocation is
// limited to 16 bits of size.
void VgaCache::SizeLowMemory(uint32_t part) {
  uint32_t left = part;
  while (left > 0) {
    const uint32_t piece = Down(std::min({left, LargestHeapPiece(), kMaxHeapPiece}), kBlockBytes);
    // Ends the loop once only scraps are left, so they do not use up region entries.
    if (piece < kCacheMinPiece) break;
    void* block = services_.clib->ClibMalloc(static_cast<uint16_t>(piece));
    if (block == nullptr) break;
    CacheStorage storage;
    storage.block = block;
    if (!AddRegion(kLowMemoryTier, storage, piece)) break;
    totals_.low_bytes += piece;
    left -= piece;
  }
  Log("CACHE: low mem cache = %lu", totals_.low_bytes);
}

// Asks again for the largest free block in each round, since every allocation changes it. A driver
// without XMS services skips the loop and logs the total as it stands.
void VgaCache::SizeXms(uint32_t part) {
  uint32_t left = part;
  while (left > 0 && services_.xms != nullptr) {
    uint32_t largest = 0;
    if (services_.xms->XmsQuery(&largest) != STATUS_SUCCESS) break;
    const uint32_t piece = Down(std::min(left, largest), kBlockBytes);
    if (piece < kCacheMinPiece) break;
    CacheStorage storage;
    if (services_.xms->XmsAlloc(piece, &storage.xms_handle) != STATUS_SUCCESS) break;
    if (!AddRegion(kXmsTier, storage, piece)) break;
    totals_.xms_bytes += piece;
    left -= piece;
  }
  Log("CACHE: XMS cache = %lu", totals_.xms_bytes);
}

// The disk tier is one region backed by one file. If the file or the region fails, the disk total
// stays 0 and the rest of the cache works without it.
void VgaCache::SizeDisk(uint32_t part) {
  if (part == 0) return;
  CacheStorage storage;
  uint32_t size = 0;
  if (CreateDiskFile(part, &storage, &size) && AddRegion(kDiskTier, storage, size)) {
    totals_.disk_bytes = size;
    std::memcpy(totals_.directory, disk_path_, sizeof totals_.directory);
  }
  Log("CACHE: DASD cache = %lu", totals_.disk_bytes);
}

// The disk file: its path from the setting or the current drive, the old file deleted, a size
// that leaves the drive its free space, and the file made that long.
bool VgaCache::CreateDiskFile(uint32_t part, CacheStorage* storage, uint32_t* size) {
  // Builds the path in the member buffer, which SizeDisk reads once the file exists.
  const VntClib* clib = services_.clib;
  char* path = disk_path_;
  std::memcpy(path, settings_.directory, sizeof settings_.directory);
  path[sizeof settings_.directory - 1] = '\0';
  uint16_t drive = 0;
  if (path[0] != '\0' && path[1] == ':') {
    // Drive numbers count from A = 1, so "d:" gives 4. Anything that is not a letter falls outside
    // 1 to 26 and is refused below.
    drive = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1);
  } else {
    drive = clib->ClibGetDrive();
    // Without a drive in the setting, diskettes and network drives are passed over for the root of
    // C:, and the directory from the setting is dropped with them.
    if (drive <= 2 || RemoteDrive(drive)) {
      drive = 3;
      std::strcpy(path, "C:\\");
    }
  }
  size_t length = std::strlen(path);
  // The separator overwrites the terminator; the file name copied next brings its own, as sizeof
  // includes it.
  if (length == 0 || path[length - 1] != '\\') path[length++] = '\\';
  std::memcpy(path + length, kDiskCacheFile, sizeof kDiskCacheFile);
  // Done before the free space is asked for, so that the room of a left-over file counts as free.
  clib->ClibDosDelete(path);

  ClibDiskFreeRecord free{};
  if (drive < 1 || drive > 26 || clib->ClibDiskFree(drive, &free) != 0) return false;
  // The product is formed in 64 bits, because large drives exceed 32.
  const uint64_t space =
      uint64_t{free.available_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
  // With 10 MB free and 2 MB to be left, 8 MB may be used; a drive already below the reserve gives
  // 0 and no file.
  const uint64_t room = space > settings_.min_disk_left ? space - settings_.min_disk_left : 0;
  const uint32_t bytes = Down(static_cast<uint32_t>(std::min<uint64_t>(part, room)), kBlockBytes);
  if (bytes == 0) return false;

  const int handle = clib->ClibOpen(path, kDiskFileFlags);
  if (handle < 0) return false;
  void* record = nullptr;
  // Seeking to the wanted size and writing zero bytes makes DOS set the file length there without
  // writing the contents. The record is allocated last, so any failure in the chain needs only the
  // close and delete below.
  if (clib->ClibSeek(handle, static_cast<int32_t>(bytes), 0) < 0 ||
      clib->ClibWrite(handle, path, 0) != 0 ||
      (record = clib->ClibMalloc(sizeof(DiskCacheRecord))) == nullptr) {
    clib->ClibClose(handle);
    clib->ClibDosDelete(path);
    return false;
  }
  // From here on the record belongs to the storage, and DiskFree closes the file and returns the
  // memory.
  storage->block = new (record) DiskCacheRecord{path, static_cast<uint16_t>(handle)};
  *size = bytes;
  return true;
}

// Pointers and counts are reset along with the memory, so a second call finds nothing to free. The
// totals are not touched here; CacheSize clears them.
void VgaCache::CacheFreeAll() {
  if (services_.clib != nullptr) {
    if (table_ != nullptr) services_.clib->ClibFree(table_);
    if (special_ != nullptr) services_.clib->ClibFree(special_);
  }
  table_ = special_ = nullptr;
  blocks_ = 0;
  for (uint16_t i = 0; i < region_count_; ++i) {
    regions_[i].tier->free(services_, regions_[i].storage);
    regions_[i] = {};
  }
  region_count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Store and fetch.

uint8_t* VgaCache::SpecialSlot(uint16_t index) {
  // Widened before the sum, so the highest index does not wrap. The whole slot must lie within the
  // cache, not just its first byte.
  if (special_ == nullptr || (uint32_t{index} + 1) * kSpecialSlotSize > totals_.special_bytes) {
    return nullptr;
  }
  return special_ + uint32_t{index} * kSpecialSlotSize;
}

// Moves `count` bytes from `source` into the regions, or (with a null source) from the regions
// into `destination`, from `address` on: each region that holds the current address takes its
// share.
uint8_t VgaCache::Transfer(uint32_t address, const uint8_t* source, uint8_t* destination,
                           uint16_t count) {
  uint32_t at = address;
  uint32_t left = count;
  // One pass is enough because the regions lie in ascending order without gaps.
  for (uint16_t i = 0; i < region_count_ && left > 0; ++i) {
    const CacheRegion& r = regions_[i];
    if (at < r.start || at >= r.end) continue;
    // A request for 1000 bytes at 61000 in a region that ends at 61440 takes 440 here and leaves
    // 560 for the next region.
    const uint16_t n = static_cast<uint16_t>(std::min(left, r.end - at));
    const int failed = source != nullptr
                           ? r.tier->write(services_, r.storage, source, at - r.start, n)
                           : r.tier->read(services_, r.storage, destination, at - r.start, n);
    // Bytes moved by earlier regions stay moved, so after a failure the destination may be partly
    // filled.
    if (failed != 0) return kStoreRegionFailed;
    if (source != nullptr) source += n;
    if (destination != nullptr) destination += n;
    at += n;
    left -= n;
  }
  // Bytes left over mean that the range runs past the last region.
  return left == 0 ? kStoreDone : kStoreRefused;
}

// A piece of a class-0 object into block `block` of the object whose head block is `head`; the
// piece's bytes go to that block's start.
uint8_t VgaCache::StoreBlock(uint32_t head, uint16_t length, uint16_t block, uint32_t* address) {
  // Length 0 stands for a full block with more to come; any other length marks the last piece.
  // Storing to blocks 10, 14 and 20 with lengths 0, 0 and 300 makes 10 the head, 14 a member and
  // 20 the tail. The cursor goes from 10 to 14 and back to 10.
  if (length > kBlockBytes || block >= blocks_) return kStoreRefused;
  CacheBlockEntry entry;
  if (block == head) {
    // The first piece: a whole object, or the head of a chain whose cursor is the head.
    entry.type = length == 0 ? kEntryChainHead : kEntrySingle;
    entry.length = length;
    entry.cursor_block = block;
  } else {
    // A later piece hangs on the block the head's cursor names; a member moves the cursor on,
    // the tail ends the chain and the cursor returns to the head.
    CacheBlockEntry chain = Entry(head);
    // The new block is linked behind the cursor, so pieces must arrive in order, with no fetch of
    // the same object in between: FindPiece moves this cursor too.
    if (chain.type != kEntryChainHead || chain.cursor_block >= blocks_) return kStoreRefused;
    if (chain.cursor_block == head) {
      chain.next_block = block;
    } else {
      CacheBlockEntry last = Entry(chain.cursor_block);
      if (last.type != kEntryChainMember) return kStoreRefused;
      last.next_block = block;
      SetEntry(chain.cursor_block, last);
    }
    if (length == 0) {
      entry.type = kEntryChainMember;
      chain.cursor_block = block;
      chain.cursor_index = static_cast<uint16_t>(chain.cursor_index + 1);
    } else {
      entry.type = kEntryChainTail;
      entry.length = length;
      chain.cursor_block = static_cast<uint16_t>(head);
      chain.cursor_index = 0;
    }
    SetEntry(head, chain);
  }
  SetEntry(block, entry);
  *address = uint32_t{block} * kBlockBytes;
  return kStoreDone;
}

// Updates the table entry first and moves the bytes afterwards. The address picks the head block;
// for single and chained objects the bytes go to block instead, while quarters and pieces go to
// the address itself.
uint8_t VgaCache::CacheStore(uint32_t address, uint8_t entry_type, const void* source,
                             uint16_t length, uint16_t block) {
  const uint32_t head = address / kBlockBytes;
  if (table_ == nullptr || head >= blocks_ || source == nullptr) return kStoreRefused;
  uint32_t at = address;
  uint16_t count = length;
  switch (entry_type) {
    case kEntrySingle: {
      const uint8_t result = StoreBlock(head, length, block, &at);
      if (result != kStoreDone) return result;
      // An unfinished object sends whole blocks, so the count that was passed as 0 is restored for
      // the transfer.
      if (count == 0) count = kBlockBytes;
      break;
    }
    case kEntryQuarter: {
      if (length == 0 || length > kQuarterBytes) return kStoreRefused;
      CacheBlockEntry entry = Entry(head);
      // A block used for something else until now starts over as four quarters of length 1, the
      // smallest the entry can hold.
      if (entry.type != kEntryQuarter) entry = {kEntryQuarter, 0, 0, 0, 0, {1, 1, 1, 1}};
      // Quarter number 6, for example, is quarter 2 of block 1.
      entry.quarter_length[(address / kQuarterBytes) % 4] = length;
      SetEntry(head, entry);
      break;
    }
    case kEntryPieces:
      // This type records no length, so a later fetch goes by the length its caller asks for.
      SetEntry(head, CacheBlockEntry{kEntryPieces});
      break;
    default:
      return kStoreRefused;
  }
  return Transfer(at, static_cast<const uint8_t*>(source), nullptr, count);
}

// Piece `piece` of the chain whose head is `head`: from the cursor when it lies at or before the
// piece, else from the head; the cursor then names the piece.
uint8_t VgaCache::FindPiece(uint32_t head, uint16_t piece, uint32_t* address, uint16_t* found) {
  CacheBlockEntry chain = Entry(head);
  uint32_t index = 0, block = head;
  // With the cursor at piece 5, piece 7 is two links away; piece 3 has to be reached from the
  // head, since the links run forward only.
  if (piece >= chain.cursor_index && chain.cursor_block < blocks_) {
    index = chain.cursor_index;
    block = chain.cursor_block;
  }
  CacheBlockEntry at = Entry(block);
  while (index < piece) {
    // A tail or a reused block has no next link, so a piece beyond the end of the chain is
    // refused.
    if (at.type != kEntryChainHead && at.type != kEntryChainMember) return kStoreRefused;
    block = at.next_block;
    if (block >= blocks_) return kStoreRefused;
    at = Entry(block);
    ++index;
  }
  // Checks where the walk ended: piece 0 must be the head itself, and a later one must still be a
  // member or tail, as its block may have been reused since.
  if (index == 0 ? block != head : at.type != kEntryChainMember && at.type != kEntryChainTail) {
    return kStoreRefused;
  }
  *found = at.type == kEntryChainTail ? at.length : kBlockBytes;
  // Keeping the place makes reading the pieces in sequence cost one link each.
  chain.cursor_block = static_cast<uint16_t>(block);
  chain.cursor_index = piece;
  SetEntry(head, chain);
  *address = block * kBlockBytes;
  return kStoreDone;
}

// On entry length is the room at destination, on return the bytes delivered, the smaller of room
// and stored length. The piece number matters only for chains; the other entry types ignore it.
uint8_t VgaCache::CacheFetch(uint32_t address, void* destination, uint16_t* length, uint16_t piece,
                             uint16_t piece_again) {
  const uint32_t head = address / kBlockBytes;
  if (table_ == nullptr || head >= blocks_ || length == nullptr || destination == nullptr) {
    return kStoreRefused;
  }
  const CacheBlockEntry entry = Entry(head);
  uint32_t at = address;
  uint16_t found = 0;
  switch (entry.type) {
    case kEntrySingle:
      found = entry.length;
      break;
    case kEntryChainHead: {
      // Both piece arguments must name the same piece.
      if (piece != piece_again) return kStoreRefused;
      const uint8_t result = FindPiece(head, piece, &at, &found);
      if (result != kStoreDone) return result;
      break;
    }
    case kEntryQuarter:
      found = entry.quarter_length[(address / kQuarterBytes) % 4];
      break;
    case kEntryPieces:
      found = *length;
      break;
    default:
      return kStoreRefused;
  }
  *length = std::min(found, *length);
  return Transfer(at, nullptr, static_cast<uint8_t*>(destination), *length);
}

// Sizes the caches from the first usable record. Later records, and ones that are missing or too
// short, are ignored but still answered with success.
Status VgaCache::SetCacheLimits(const DriverInfoRequest& request) {
  if (allocated_ || request.buffer == nullptr || request.size < kCacheLimitsSize) {
    return STATUS_SUCCESS;
  }
  const auto* record = static_cast<const uint8_t*>(request.buffer);
  // The record holds XMS first and low memory second, the reverse of the parameters here.
  CacheSize(WdGetU32(record + 4), WdGetU32(record));
  // Set even if nothing could be allocated, so the sizing is not tried again until FreeCaches.
  allocated_ = true;
  return STATUS_SUCCESS;
}

// Clearing the flag lets the next SetCacheLimits size the caches anew.
Status VgaCache::FreeCaches() {
  if (allocated_) CacheFreeAll();
  allocated_ = false;
  return STATUS_SUCCESS;
}

// Reports the totals of the last sizing, which FreeCaches leaves in place.
Status VgaCache::AnswerCacheSizes(DriverInfoRequest* request) const {
  return PnAnswerCacheSizes({totals_.xms_bytes, totals_.low_bytes, totals_.disk_bytes,
                             totals_.special_bytes, totals_.directory},
                            request);
}

}  // namespace vga16
