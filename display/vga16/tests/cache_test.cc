// The 16-colour caches: the settings and their bounds, the sizing over a table of machines, the
// block table's bytes, chains across the three tiers, the checks of every address, length and
// block number, tier failures, the disk file (its path, its permissions, its deletion), the
// VDINFO classes and their answer.
#include "vga16/cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cachefixture.h"
#include "engine/vntmemini.h"

namespace vga16 {
namespace {

using Bytes = std::vector<uint8_t>;

// The byte at i is the low eight bits of seed * 37 + i * 11 + i / 256. Since 11 is odd, 256
// neighbouring bytes all differ, and the last term moves each further run of 256 on by one. With
// seed 3 byte 0 is 111 and byte 256 is 112, so data read back from a wrong quarter or with another
// seed does not compare equal.
Bytes Pattern(uint32_t size, uint32_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed * 37 + i * 11 + (i >> 8));
  return b;
}

// Copies the five raw bytes of one entry, so the tests compare the stored form and not a decoded
// one. Neither the table nor the block number is checked: the cache must be sized, as
// block_table() is null after freeing, and the block must lie inside the table.
Bytes EntryBytes(const VgaCache& cache, uint32_t block) {
  const uint8_t* e = cache.block_table() + block * kCacheBlockEntrySize;
  return Bytes(e, e + kCacheBlockEntrySize);
}

// ---------------------------------------------------------------------------------------------
// Settings.

std::map<std::string, uint32_t> g_numbers;
// Both globals are the input of the two fake readers below, which take no context argument of
// their own. They must be set before ReadCacheSettings is called.
std::string g_directory;
// Numbers come back exactly as the test wrote them, without scaling. A lookup in another section
// or of an unset key gets the caller's fallback, so a wrongly spelt key shows up as a default
// where a case expects something else.
uint32_t FakeGetLong(const char* section, const char* key, uint32_t fallback) {
  if (std::string(section) != "Pictolan3.0") return fallback;
  const auto it = g_numbers.find(key);
  return it == g_numbers.end() ? fallback : it->second;
}
uint16_t FakeGetString(const char* section, const char* key, const char* fallback, char* buffer,
                       uint16_t size) {
  const std::string value = std::string(section) == "Pictolan3.0" &&
                                    std::string(key) == "DiskCacheDirectory" && !g_directory.empty()
                                ? g_directory
                                : fallback;
  // The terminator needs a byte too, so a value of exactly `size` characters already does not fit.
  // The buffer then holds the fallback while the result is the length of the value that was too
  // long, so the result does not describe the buffer in that case.
  if (value.size() >= size) {
    std::strncpy(buffer, fallback, size);
    return static_cast<uint16_t>(value.size());
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<uint16_t>(value.size());
}

// The numbers are kilobytes and the settings bytes: MaxDiskCache 100 becomes 102400.
// MaxSpecialCache16Color 7 is raised to 8 KB, and 33 gives 32 KB. MinDiskLeft 0xFFFFFFFF stays at
// the largest 32-bit value, where a plain multiplication by 1024 would wrap to 0xFFFFFC00.
// MinMemoryCache 0 is a valid setting and does not bring back the default of 768000.
TEST(VgaCacheSettings, KilobytesAndBounds) {
  VntMemIni memini{};
  memini.MemIniGetLong = FakeGetLong;
  memini.MemIniGetString = FakeGetString;
  struct Case {
    std::map<std::string, uint32_t> numbers;
    std::string directory;
    CacheSettings expected;
  };
  const Case cases[] = {
      {{}, "", {8192, 32768, 8388608, 768000, 2097152, 2097152, ""}},
      {{{"MinSpecialCache16Color", 1},
        {"MaxSpecialCache16Color", 7},
        {"MaxCache16Color", 8193},
        {"MinMemoryCache", 0},
        {"MaxDiskCache", 100},
        {"MinDiskLeft", 1}},
       "E:\\TEMP",
       {1024, 8192, 8388608, 0, 102400, 1024, "E:\\TEMP"}},
      {{{"MaxSpecialCache16Color", 33}, {"MaxCache16Color", 8192}, {"MinDiskLeft", 0xFFFFFFFF}},
       "",
       {8192, 32768, 8388608, 768000, 2097152, 0xFFFFFFFF, ""}},
      {{{"MaxSpecialCache16Color", 16}, {"MaxCache16Color", 64}},
       "",
       {8192, 16384, 65536, 768000, 2097152, 2097152, ""}},
      // A directory of more than 80 characters leaves the default.
      {{}, std::string(81, 'X'), {8192, 32768, 8388608, 768000, 2097152, 2097152, ""}},
  };
  for (const Case& c : cases) {
    // The globals are replaced as a whole for each case, so no key of an earlier case remains set.
    g_numbers = c.numbers;
    g_directory = c.directory;
    const CacheSettings s = ReadCacheSettings(&memini);
    EXPECT_EQ(s.min_special, c.expected.min_special);
    EXPECT_EQ(s.max_special, c.expected.max_special);
    EXPECT_EQ(s.max_cache, c.expected.max_cache);
    EXPECT_EQ(s.min_memory, c.expected.min_memory);
    EXPECT_EQ(s.max_disk, c.expected.max_disk);
    EXPECT_EQ(s.min_disk_left, c.expected.min_disk_left);
    EXPECT_STREQ(s.directory, c.expected.directory) << c.directory;
  }
  g_numbers.clear();
  g_directory.clear();
}

// ---------------------------------------------------------------------------------------------
// Sizing.

struct Region {
  std::string tier;
  uint32_t size;
  // Equality lets EXPECT_EQ compare whole vectors of regions, and the stream operator below makes
  // a mismatch print as tier and size instead of raw bytes.
  friend bool operator==(const Region&, const Region&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Region& r) {
    return out << r.tier << " " << r.size;
  }
};
// Reduces the cache's regions to tier name and length, in address order. The start and end
// addresses are dropped from the result, so their continuity is checked here.
std::vector<Region> Regions(const VgaCache& cache) {
  std::vector<Region> out;
  uint32_t end = 0;
  for (uint16_t i = 0; i < cache.region_count(); ++i) {
    const CacheRegion& r = cache.region(i);
    // Each region has to start where the one before it ended, since a block number turns into an
    // address by multiplication alone and a gap would leave blocks without storage. This is EXPECT
    // and not ASSERT because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(r.start, end) << "regions tile the address space from 0";
    end = r.end;
    out.push_back({r.tier->name, r.end - r.start});
  }
  return out;
}

TEST(VgaCacheSize, FollowsTheTableOnEachMachine) {
  struct Case {
    const char* name;
    CacheMachineSetup setup;
    // Adjusts the default settings for one row. It is a plain function pointer, so the lambdas in
    // the table cannot capture anything.
    void (*settings)(CacheSettings&);
    uint32_t low_available, xms_available;
    // The first four are bytes obtained; `blocks` counts entries of the block table, which can be
    // more than the storage behind it. In the row without an XMS driver the table keeps 4095
    // entries although 145408 bytes hold just 71 blocks of 2048.
    uint32_t special, low, xms, disk, blocks;
    std::vector<Region> regions;
    const char* directory;
  };
  const auto defaults = [](CacheSettings&) {};
  // In the first row the three low-memory pieces are 31, 31 and 9 blocks. 31 blocks are 63488
  // bytes, the most whole blocks that fit in 65535, as 32 would need 65536. With the XMS part they
  // make 8386560 bytes, which is 4095 blocks. For the disk, 3072 KB free less the 2048 KB of
  // MinDiskLeft leaves 1048576 bytes, and 2048 KB free leaves nothing.
  const Case cases[] = {
      {"the defaults with plenty of memory: 8 MB, low memory as far as it goes, then XMS",
       {},
       defaults,
       200000,
       16u << 20,
       32768,
       145408,
       8241152,
       0,
       4095,
       {{"Low Mem", 63488}, {"Low Mem", 63488}, {"Low Mem", 18432}, {"XMS", 8241152}},
       "n/a"},
      {"no XMS and little low memory: a disk tier of 2 MB",
       {false, 0, 'C', 10240},
       defaults,
       100000,
       0,
       32768,
       45056,
       0,
       2097152,
       1046,
       {{"Low Mem", 45056}, {"DASD", 2097152}},
       "\\NTCACHE.DSK"},
      {"the disk tier leaves MinDiskLeft free on its drive",
       {false, 0, 'C', 3072},
       defaults,
       100000,
       0,
       32768,
       45056,
       0,
       1048576,
       1046,
       {{"Low Mem", 45056}, {"DASD", 1048576}},
       "\\NTCACHE.DSK"},
      {"no room on the drive: no disk tier",
       {false, 0, 'C', 2048},
       defaults,
       100000,
       0,
       32768,
       45056,
       0,
       0,
       1046,
       {{"Low Mem", 45056}},
       "n/a"},
      {"low memory at MinSpecialCache16Color: no special cache, the table bounds the store",
       {},
       defaults,
       8192,
       16u << 20,
       0,
       0,
       3352576,
       0,
       1637,
       {{"XMS", 3352576}},
       "n/a"},
      {"remainders below 16 KB are not allocated",
       {},
       [](CacheSettings& s) { s.min_memory = 0; },
       132072,
       10000,
       32768,
       63488,
       0,
       0,
       42,
       {{"Low Mem", 63488}},
       "n/a"},
      {"XMS offered but no XMS driver: the XMS part is not obtained",
       {false, 0, 'C', 0},
       defaults,
       200000,
       16u << 20,
       32768,
       145408,
       0,
       0,
       4095,
       {{"Low Mem", 63488}, {"Low Mem", 63488}, {"Low Mem", 18432}},
       "n/a"},
      {"MaxCache16Color bounds the block store",
       {},
       [](CacheSettings& s) { s.max_cache = 1u << 20; },
       200000,
       16u << 20,
       32768,
       145408,
       901120,
       0,
       511,
       {{"Low Mem", 63488}, {"Low Mem", 63488}, {"Low Mem", 18432}, {"XMS", 901120}},
       "n/a"},
      {"low memory holds the whole store; a piece is at most 65535 bytes",
       {},
       [](CacheSettings& s) { s.max_cache = 65536; },
       200000,
       16u << 20,
       32768,
       63488,
       0,
       0,
       32,
       {{"Low Mem", 63488}},
       "n/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a machine of its own, so heap, XMS and disk space used by one row cannot
    // change the sizes of the next. The settings have to be adjusted before Configure receives
    // them.
    CacheMachine f(c.setup);
    CacheSettings settings;
    c.settings(settings);
    VgaCache& cache = f.Configure(settings);
    EXPECT_EQ(cache.CacheSize(c.low_available, c.xms_available), 0);
    const CacheTotals& t = cache.totals();
    EXPECT_EQ(t.special_bytes, c.special);
    EXPECT_EQ(t.low_bytes, c.low);
    EXPECT_EQ(t.xms_bytes, c.xms);
    EXPECT_EQ(t.disk_bytes, c.disk);
    // The special cache is not part of the block store, so it is left out of this sum.
    EXPECT_EQ(t.block_store_bytes, c.low + c.xms + c.disk);
    EXPECT_EQ(cache.block_count(), c.blocks);
    EXPECT_EQ(Regions(cache), c.regions);
    EXPECT_STREQ(t.directory, c.directory);
    std::vector<std::string> lines;
    for (const LogLine& l : f.log()) {
      EXPECT_EQ(l.class_mask, 0x8000u);
      EXPECT_EQ(l.event_mask, 2u);
      lines.push_back(l.text);
    }
    std::vector<std::string> expected = {"CACHE: tiny cache = " + std::to_string(c.special),
                                         "CACHE: low mem cache = " + std::to_string(c.low),
                                         "CACHE: XMS cache = " + std::to_string(c.xms)};
    // A machine with a free space given for C: logs the disk line even if no tier results: the row
    // with 2048 KB free expects "DASD cache = 0". The lines are compared as a vector, so their
    // order counts as well.
    if (c.setup.c_free_kb != 0) expected.push_back("CACHE: DASD cache = " + std::to_string(c.disk));
    EXPECT_EQ(lines, expected);
    // The file exists exactly while there is a disk tier, and freeing the caches below removes it.
    EXPECT_EQ(f.HostExists("c/NTCACHE.DSK"), c.disk != 0);
    cache.CacheFreeAll();
    EXPECT_FALSE(f.HostExists("c/NTCACHE.DSK"));
  }
}

// A heap cut into holes of about 17 KB: each low-memory piece is 16 KB, and a seventeenth
// region, in low memory or in XMS, is given back instead of added.
TEST(VgaCacheSize, NeverAddsASeventeenthRegion) {
  CacheMachine f;
  const VntClib* clib = f.clib();
  // The heap filled with 32-byte blocks; then runs of 540 neighbours (17,280 bytes) are freed
  // with one kept between them.
  std::vector<uint8_t*> blocks;
  while (void* block = clib->ClibMalloc(16)) blocks.push_back(static_cast<uint8_t*>(block));
  // The allocation order need not be the address order, and the runs below must be neighbours in
  // memory.
  std::sort(blocks.begin(), blocks.end());
  size_t holes = 0;
  for (size_t i = 0; i + 540 < blocks.size(); i += 541) {
    // Sorted blocks lie at least 32 bytes apart, so a run whose last block is exactly 539 * 32
    // bytes after its first has no gap inside. Other runs are skipped, because freeing them would
    // not give one hole of 17280 bytes.
    if (blocks[i + 539] != blocks[i] + 539 * 32) continue;
    // Frees blocks i to i + 539 and keeps block i + 540, which stops two holes from merging into a
    // larger one. A hole of 17280 bytes has room for 8 blocks of 2048, 16384 bytes, but not for 9.
    for (size_t j = i; j < i + 540; ++j) clib->ClibFree(blocks[j]);
    ++holes;
  }
  // More than sixteen holes are needed, so that it is the limit on regions that ends the sizing
  // and not a lack of room for another piece.
  ASSERT_GT(holes, 20u);
  // Both free amounts are taken before the cache is configured. They are the baseline for showing
  // that the surplus region was given back and that freeing returns everything.
  uint32_t heap_free = 0, xms_free = 0;
  clib->ClibHeapStats(nullptr, &heap_free, nullptr);
  ASSERT_EQ(f.xms()->XmsQuery(&xms_free), STATUS_SUCCESS);

  CacheSettings settings;
  settings.min_memory = 0;
  VgaCache& cache = f.Configure(settings);
  cache.CacheSize(600000, 1u << 20);
  // Sixteen pieces are 262144 bytes, far below the 600000 offered, so the offer is not what stops
  // the sizing.
  EXPECT_EQ(Regions(cache), std::vector<Region>(16, {"Low Mem", 16384}));
  EXPECT_EQ(cache.totals().low_bytes, 16u * 16384);
  EXPECT_EQ(cache.totals().xms_bytes, 0u);
  uint32_t xms_after = 0;
  ASSERT_EQ(f.xms()->XmsQuery(&xms_after), STATUS_SUCCESS);
  // XMS was on offer too, but a region there would also be the seventeenth. The unchanged free
  // amount shows that no XMS block stays allocated without a region to refer to it.
  EXPECT_EQ(xms_after, xms_free);

  cache.CacheFreeAll();
  uint32_t heap_after = 0;
  clib->ClibHeapStats(nullptr, &heap_after, nullptr);
  EXPECT_EQ(heap_after, heap_free);
}

// SetCacheLimits sizes the caches on the first complete record and leaves them alone on later ones
// until FreeCaches. Each call here answers STATUS_SUCCESS, whether it sized anything or not, so
// the test has to look at the cache itself to tell the cases apart.
TEST(VgaCacheSize, VdinfoClassesSizeOnceUntilFreed) {
  CacheMachine f;
  VgaCache& cache = f.Configure();
  uint8_t record[8] = {};
  // The size of 7 is one byte short of the two 32-bit values in the record. Such a request
  // succeeds but allocates nothing.
  DriverInfoRequest request{VDINFO_CACHE_LIMITS, record, 7, 0};
  // XMS available first, low memory available second.
  WdSetU32(record, 16u << 20);
  WdSetU32(record + 4, 200000);
  EXPECT_EQ(cache.SetCacheLimits(request), STATUS_SUCCESS);
  EXPECT_FALSE(cache.allocated());
  EXPECT_EQ(cache.region_count(), 0);
  request.size = 8;
  EXPECT_EQ(cache.SetCacheLimits(request), STATUS_SUCCESS);
  EXPECT_TRUE(cache.allocated());
  EXPECT_EQ(cache.totals().low_bytes, 145408u);
  EXPECT_EQ(cache.totals().xms_bytes, 8241152u);

  // These limits would give a smaller cache, yet the totals and the four regions stay, because the
  // cache is already allocated. After FreeCaches the same record takes effect and gives 45056
  // bytes of low memory and no XMS.
  WdSetU32(record, 0);
  WdSetU32(record + 4, 100000);
  EXPECT_EQ(cache.SetCacheLimits(request), STATUS_SUCCESS);
  EXPECT_EQ(cache.totals().low_bytes, 145408u);
  EXPECT_EQ(cache.totals().xms_bytes, 8241152u);
  EXPECT_EQ(cache.region_count(), 4);

  EXPECT_EQ(cache.FreeCaches(), STATUS_SUCCESS);
  EXPECT_FALSE(cache.allocated());
  EXPECT_EQ(cache.region_count(), 0);
  // After freeing, both accessors answer null, so pointers obtained from them earlier must not be
  // kept across FreeCaches.
  EXPECT_EQ(cache.block_table(), nullptr);
  EXPECT_EQ(cache.SpecialSlot(0), nullptr);
  EXPECT_EQ(cache.SetCacheLimits(request), STATUS_SUCCESS);
  EXPECT_EQ(cache.totals().low_bytes, 45056u);
  EXPECT_EQ(cache.totals().xms_bytes, 0u);
}

// The answer is four little-endian 32-bit sizes, in the order XMS, low memory, disk and special
// cache, and then the path with its terminator. Its length therefore varies: 16 + 4 = 20 bytes
// with "n/a" and 16 + 13 = 29 with the path of the disk file.
TEST(VgaCacheSize, AnswersCacheSizes) {
  CacheMachine f({false, 0, 'C', 10240});
  VgaCache& cache = f.Configure();
  Bytes before(20, 0xEE);
  DriverInfoRequest request{VDINFO_CACHE_SIZES, before.data(), 20, 0};
  // Before any sizing: zeros and "n/a".
  ASSERT_EQ(cache.AnswerCacheSizes(&request), STATUS_SUCCESS);
  EXPECT_EQ(request.length, 20);
  EXPECT_EQ(before, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'n', '/', 'a', 0}));

  cache.CacheSize(100000, 0);
  Bytes answer(277, 0xEE);
  request = {VDINFO_CACHE_SIZES, answer.data(), 277, 0};
  ASSERT_EQ(cache.AnswerCacheSizes(&request), STATUS_SUCCESS);
  EXPECT_EQ(request.length, 29);
  // XMS 0, low memory 45,056, disk 2,097,152, special cache 32,768, the path.
  const uint8_t written[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0x00, 0x00, 0x00, 0x00,
                             0x20, 0x00, 0x00, 0x80, 0x00, 0x00, '\\', 'N',  'T',  'C',
                             'A',  'C',  'H',  'E',  '.',  'D',  'S',  'K',  0x00};
  // The buffer is larger than the answer, and the bytes after the first 29 must keep their
  // filling.
  Bytes expected(277, 0xEE);
  std::copy(std::begin(written), std::end(written), expected.begin());
  EXPECT_EQ(answer, expected);

  // One byte too few: nothing is written, not even the sizes that would fit, but `length` still
  // reports the 29 bytes needed so that the caller can ask again.
  Bytes small(28, 0xEE);
  request = {VDINFO_CACHE_SIZES, small.data(), 28, 0};
  EXPECT_EQ(cache.AnswerCacheSizes(&request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.length, 29);
  EXPECT_EQ(small, Bytes(28, 0xEE));
  request = {VDINFO_CACHE_SIZES, nullptr, 277, 0};
  EXPECT_EQ(cache.AnswerCacheSizes(&request), ERR_BUFFER_TOO_SMALL);
}

// ---------------------------------------------------------------------------------------------
// Block-table entries.

TEST(VgaCacheBlockEntry, GoldenBytes) {
  // The low four bits of the first byte hold the type. Lengths and block numbers are stored minus
  // 1 and spread over the rest: a length of 0x235 is stored as 0x234, with the 2 in the upper half
  // of byte 0 and 0x34 in byte 1.
  struct Case {
    CacheBlockEntry entry;
    Bytes bytes;
  };
  // In the chain head the cursor index 0x5A3 is stored as it is, as 5 and A3. Cursor block 0x9C1
  // becomes 0x9C0 and next block 0x123 becomes 0x122; byte 2 takes their top digits 9 and 1, byte
  // 3 the 22 and byte 4 the C0. For quarters of 512, 1, 256 and 300 the stored values are 1FF,
  // 000, 0FF and 12B: the low bytes fill bytes 1 to 4, and the ninth bits of the first and last
  // quarter make the 9 in 0x94.
  const Case cases[] = {
      {{kEntrySingle, 1}, {0x00, 0x00, 0x00, 0x00, 0x00}},
      {{kEntrySingle, 2048}, {0x70, 0xFF, 0x00, 0x00, 0x00}},
      {{kEntryChainTail, 0x235}, {0x23, 0x34, 0x00, 0x00, 0x00}},
      // Cursor index 0x5A3, cursor block 0x9C1, next block 0x123.
      {{kEntryChainHead, 0, 0x5A3, 0x9C1, 0x123}, {0x51, 0xA3, 0x91, 0x22, 0xC0}},
      // Block 0 as cursor and block 1 as next: both stored minus 1.
      {{kEntryChainHead, 0, 0, 0, 1}, {0x01, 0x00, 0xF0, 0x00, 0xFF}},
      {{kEntryChainMember, 0, 0, 0, 0x800}, {0x02, 0x00, 0x07, 0xFF, 0x00}},
      {{kEntryChainMember, 0, 0, 0, 0xFFF}, {0x02, 0x00, 0x0F, 0xFE, 0x00}},
      {{kEntryQuarter, 0, 0, 0, 0, {512, 1, 256, 300}}, {0x94, 0xFF, 0x00, 0xFF, 0x2B}},
      {{kEntryQuarter, 0, 0, 0, 0, {257, 512, 1, 512}}, {0xB4, 0x00, 0xFF, 0x00, 0xFF}},
      {{kEntryPieces}, {0x05, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    uint8_t out[kCacheBlockEntrySize];
    // The filling makes a byte that the encoder leaves unwritten visible, since unused bytes must
    // be 0.
    std::memset(out, 0xEE, sizeof out);
    CacheBlockEntryEncode(c.entry, out);
    EXPECT_EQ(Bytes(out, out + sizeof out), c.bytes) << int{c.entry.type};
    // The whole entry is compared, so decoding must also leave the fields that the type does not
    // use at their defaults. Block 0, stored as 0xFFF, has to come back as 0.
    EXPECT_EQ(CacheBlockEntryDecode(c.bytes.data()), c.entry) << int{c.entry.type};
  }
}

// ---------------------------------------------------------------------------------------------
// Store and fetch.

class ThreeTiers : public ::testing::Test {
 protected:
  // f_ is declared before cache_ and so is constructed first, which the initializer of cache_
  // depends on.
  ThreeTiers() : f_(kThreeTierMachine), cache_(&ConfigureThreeTiers(f_)) {}
  void SetUp() override {
    // The tests below use fixed block numbers that hold for this layout alone: blocks 0 to 7 are
    // low memory, 8 to 15 XMS and 16 to 31 disk. If the layout differs, the ASSERTs here keep the
    // test body from running.
    ASSERT_EQ(Regions(*cache_),
              (std::vector<Region>{{"Low Mem", 16384}, {"XMS", 16384}, {"DASD", 32768}}));
    ASSERT_EQ(cache_->block_count(), kThreeTierBlocks);
  }
  // For a block store, `address` names the head of the chain and `block` the one that receives the
  // data. A length of 0 means a full block of 2048 bytes with more to follow; another length ends
  // the chain or, in the head itself, makes a single block.
  int Store(uint32_t address, uint8_t type, const Bytes& bytes, uint16_t length, uint16_t block) {
    return cache_->CacheStore(address, type, bytes.data(), length, block);
  }
  // Fetches up to `asked` bytes; the bytes placed, or the result when it is not 0.
  Bytes Fetch(uint32_t address, uint16_t asked, uint16_t piece = 0, int* result = nullptr) {
    Bytes out(asked, 0xEE);
    uint16_t length = asked;
    // The length goes in as the room available and comes out as the bytes placed. The same piece
    // index is passed twice because CacheFetch refuses two different ones. After a failure the
    // vector returned is empty.
    const int r = cache_->CacheFetch(address, out.data(), &length, piece, piece);
    if (result != nullptr) *result = r;
    out.resize(r == kStoreDone ? length : 0);
    return out;
  }
  CacheMachine f_;
  VgaCache* cache_ = nullptr;
};

TEST_F(ThreeTiers, AChainAcrossLowMemoryXmsAndDisk) {
  // Head 5 and member 6 in low memory, member 9 in XMS, member 20 on disk, the tail in XMS.
  const uint16_t blocks[] = {5, 6, 9, 20, 12};
  std::vector<Bytes> pieces;
  for (uint32_t i = 0; i < 5; ++i) pieces.push_back(Pattern(i == 4 ? 100 : 2048, i));
  const uint32_t head = CacheAddress(kCacheClassBlock, 5);
  for (uint32_t i = 0; i < 5; ++i) {
    // All five stores carry the head's address and differ in the receiving block. The order
    // matters: each store links its block behind the one stored before it.
    ASSERT_EQ(Store(head, kEntrySingle, pieces[i], i == 4 ? 100 : 0, blocks[i]), kStoreDone);
  }
  // After storing, the cursor is at piece 0 in the head itself: byte 4 is block 5 minus 1, and
  // byte 3 is the next block 6 minus 1. The tail keeps its length of 100 as 99, which is 0x63.
  EXPECT_EQ(EntryBytes(*cache_, 5), (Bytes{0x01, 0x00, 0x00, 0x05, 0x04}));
  EXPECT_EQ(EntryBytes(*cache_, 6), (Bytes{0x02, 0x00, 0x00, 0x08, 0x00}));
  EXPECT_EQ(EntryBytes(*cache_, 9), (Bytes{0x02, 0x00, 0x00, 0x13, 0x00}));
  EXPECT_EQ(EntryBytes(*cache_, 20), (Bytes{0x02, 0x00, 0x00, 0x0B, 0x00}));
  EXPECT_EQ(EntryBytes(*cache_, 12), (Bytes{0x03, 0x63, 0x00, 0x00, 0x00}));

  for (uint16_t k = 0; k < 5; ++k) EXPECT_EQ(Fetch(head, 2048, k), pieces[k]) << k;
  // The cursor names the piece fetched last: piece 3 in block 20.
  Fetch(head, 2048, 3);
  // The cursor index is now 3, and 0x13 is block 20 minus 1. The link to block 6 in byte 3 has not
  // changed, since a fetch moves the cursor alone.
  EXPECT_EQ(EntryBytes(*cache_, 5), (Bytes{0x01, 0x03, 0x00, 0x05, 0x13}));
  // Piece 2 after piece 3 walks again from the head.
  EXPECT_EQ(Fetch(head, 2048, 2), pieces[2]);
  EXPECT_EQ(EntryBytes(*cache_, 5), (Bytes{0x01, 0x02, 0x00, 0x05, 0x08}));
  EXPECT_EQ(Fetch(head, 2048, 0), pieces[0]);
  EXPECT_EQ(Fetch(head, 2048, 4), pieces[4]);
  // A shorter fetch gives the first bytes; a piece past the tail and unequal piece indexes are
  // refused.
  EXPECT_EQ(Fetch(head, 10, 1), Bytes(pieces[1].begin(), pieces[1].begin() + 10));
  int result = 0;
  Fetch(head, 2048, 5, &result);
  EXPECT_EQ(result, kStoreRefused);
  Bytes out(2048);
  uint16_t length = 2048;
  EXPECT_EQ(cache_->CacheFetch(head, out.data(), &length, 1, 2), kStoreRefused);
  // A member or the tail is not fetched by its own address.
  Fetch(CacheAddress(kCacheClassBlock, 9), 2048, 0, &result);
  EXPECT_EQ(result, kStoreRefused);
  Fetch(CacheAddress(kCacheClassBlock, 12), 2048, 0, &result);
  EXPECT_EQ(result, kStoreRefused);
}

TEST_F(ThreeTiers, SinglesQuartersAndPieces) {
  // A single block on disk, of 700 bytes.
  const Bytes single = Pattern(700, 1);
  ASSERT_EQ(Store(CacheAddress(kCacheClassBlock, 30), kEntrySingle, single, 700, 30), kStoreDone);
  // The length 700 is stored as 699, or 0x2BB: the 2 goes above the type and BB into byte 1.
  EXPECT_EQ(EntryBytes(*cache_, 30), (Bytes{0x20, 0xBB, 0x00, 0x00, 0x00}));
  EXPECT_EQ(Fetch(CacheAddress(kCacheClassBlock, 30), 2048), single);
  EXPECT_EQ(Fetch(CacheAddress(kCacheClassBlock, 30), 300),
            Bytes(single.begin(), single.begin() + 300));

  // Four quarters of block 2 with lengths of their own.
  const uint16_t lengths[4] = {512, 1, 256, 300};
  std::vector<Bytes> quarters;
  for (uint16_t q = 0; q < 4; ++q) {
    quarters.push_back(Pattern(lengths[q], 10 + q));
    // A block has four quarters, so the addresses 8 to 11 all fall in block 2. The block argument
    // is 0 and has no influence here, as the entry that changes is that of block 2.
    ASSERT_EQ(
        Store(CacheAddress(kCacheClassQuarter, 8 + q), kEntryQuarter, quarters[q], lengths[q], 0),
        kStoreDone);
  }
  EXPECT_EQ(EntryBytes(*cache_, 2), (Bytes{0x94, 0xFF, 0x00, 0xFF, 0x2B}));
  for (uint16_t q = 0; q < 4; ++q) {
    // Each fetch asks for 512 bytes and gets the length of that quarter, so the four lengths in
    // the shared entry must not overwrite each other.
    EXPECT_EQ(Fetch(CacheAddress(kCacheClassQuarter, 8 + q), 512), quarters[q]) << q;
  }

  // Pieces across the borders of the tiers: no length kept, a fetch gives what it asks for.
  for (const uint16_t index : {127, 255}) {
    const Bytes piece = Pattern(256, index);
    const uint32_t address = CacheAddress(kCacheClassPiece, index);
    ASSERT_EQ(Store(address, kEntryPieces, piece, 256, 0), kStoreDone);
    EXPECT_EQ(EntryBytes(*cache_, address / 2048), (Bytes{0x05, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Fetch(address, 256), piece);
  }
}

TEST_F(ThreeTiers, RefusesWhatFallsOutsideTheStore) {
  const Bytes data = Pattern(2048, 3);
  // The case with a length of 2049 needs a source longer than one block, so that the test itself
  // never offers fewer bytes than it announces.
  const Bytes big = Pattern(4096, 4);
  struct Case {
    const char* name;
    uint32_t address;
    uint8_t type;
    const Bytes* bytes;
    uint16_t length;
    uint16_t block;
  };
  const Case stores[] = {
      {"a head block past the table", CacheAddress(kCacheClassBlock, 32), kEntrySingle, &data, 10,
       32},
      {"the largest address", 0xFFFFFFFF, kEntryPieces, &data, 10, 0},
      {"a receiving block past the table", CacheAddress(kCacheClassBlock, 3), kEntrySingle, &data,
       0, 32},
      {"a receiving block of 4095", CacheAddress(kCacheClassBlock, 3), kEntrySingle, &data, 0,
       4095},
      {"a piece longer than a block", CacheAddress(kCacheClassBlock, 3), kEntrySingle, &big, 2049,
       3},
      {"an empty quarter", CacheAddress(kCacheClassQuarter, 0), kEntryQuarter, &data, 0, 0},
      {"a quarter longer than 512", CacheAddress(kCacheClassQuarter, 0), kEntryQuarter, &data, 513,
       0},
      {"a chain member without a head", CacheAddress(kCacheClassBlock, 3), kEntrySingle, &data, 0,
       4},
      {"a tail without a head", CacheAddress(kCacheClassBlock, 3), kEntrySingle, &data, 5, 4},
      {"entry type 1", 0, kEntryChainHead, &data, 5, 0},
      {"entry type 2", 0, kEntryChainMember, &data, 5, 0},
      {"entry type 3", 0, kEntryChainTail, &data, 5, 0},
      {"entry type 6", 0, 6, &data, 5, 0},
      {"entry type 7", 0, 7, &data, 5, 0},
      {"pieces running past the store's end", CacheAddress(kCacheClassPiece, 511), kEntryPieces,
       &big, 256, 0},
  };
  for (const Case& c : stores) {
    EXPECT_EQ(cache_->CacheStore(c.address, c.type, c.bytes->data(), c.length, c.block),
              kStoreRefused)
        << c.name;
  }
  // No entry but the one the last store began changed.
  for (uint32_t block = 0; block < 31; ++block) {
    EXPECT_EQ(EntryBytes(*cache_, block), Bytes(5, 0)) << block;
  }

  // Fetches of entry types 6 and 7, past the table, and past the store's end.
  int result = 0;
  for (const uint32_t address : {CacheAddress(kCacheClassBlock, 32), 0xFFFFFFFFu}) {
    Fetch(address, 16, 0, &result);
    EXPECT_EQ(result, kStoreRefused);
  }
  Fetch(CacheAddress(kCacheClassPiece, 511), 256, 0, &result);
  EXPECT_EQ(result, kStoreRefused);

  // Before sizing and after freeing there is nothing to store into or fetch from.
  cache_->CacheFreeAll();
  EXPECT_EQ(Store(0, kEntryPieces, data, 16, 0), kStoreRefused);
  Fetch(0, 16, 0, &result);
  EXPECT_EQ(result, kStoreRefused);
}

TEST_F(ThreeTiers, SpecialSlotsStayInsideTheSpecialCache) {
  // 32768 bytes in slots of 32 make 1024 slots, so 1023 is the last valid index and 1024 the first
  // that answers null.
  ASSERT_EQ(cache_->totals().special_bytes, 32768u);
  uint8_t* first = cache_->SpecialSlot(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache_->SpecialSlot(1023), first + 1023 * 32);
  EXPECT_EQ(cache_->SpecialSlot(1024), nullptr);
  EXPECT_EQ(cache_->SpecialSlot(4095), nullptr);
  EXPECT_EQ(cache_->SpecialSlot(0xFFFF), nullptr);
}

TEST_F(ThreeTiers, AFailingTierAnswersOne) {
  const Bytes data = Pattern(2048, 5);
  // Both blocks are stored while their tiers still work. The later fetches then find valid
  // entries, and the failure can come from the tier alone and not from a refused address.
  ASSERT_EQ(Store(CacheAddress(kCacheClassBlock, 9), kEntrySingle, data, 2048, 9), kStoreDone);
  ASSERT_EQ(Store(CacheAddress(kCacheClassBlock, 20), kEntrySingle, data, 2048, 20), kStoreDone);
  // The XMS block and the disk file's handle go away underneath the cache.
  f_.xms()->XmsFree(cache_->region(1).storage.xms_handle);
  const auto* disk = static_cast<const DiskCacheRecord*>(cache_->region(2).storage.block);
  f_.clib()->ClibClose(disk->dos_handle);
  for (const uint16_t block : {9, 20}) {
    const uint32_t address = CacheAddress(kCacheClassBlock, block);
    EXPECT_EQ(Store(address, kEntrySingle, data, 2048, block), kStoreRegionFailed) << block;
    int result = 0;
    Fetch(address, 2048, 0, &result);
    EXPECT_EQ(result, kStoreRegionFailed) << block;
  }
  // Low memory still serves.
  ASSERT_EQ(Store(CacheAddress(kCacheClassBlock, 1), kEntrySingle, data, 2048, 1), kStoreDone);
  EXPECT_EQ(Fetch(CacheAddress(kCacheClassBlock, 1), 2048), data);
}

// ---------------------------------------------------------------------------------------------
// The disk file.

TEST(VgaCacheDiskFile, PathRules) {
  struct Case {
    char current_drive;
    const char* directory;
    const char* path;
    const char* host;
  };
  // A separator is added after "\CACHE" and "A:" but not doubled after "d:\CACHE\". A directory
  // that names its drive is used as given; one without a drive counts only when the current drive
  // is C:, and otherwise both it and the current drive are dropped.
  const Case cases[] = {
      {'C', "", "\\NTCACHE.DSK", "c/NTCACHE.DSK"},
      {'C', "\\CACHE", "\\CACHE\\NTCACHE.DSK", "c/CACHE/NTCACHE.DSK"},
      {'C', "d:\\CACHE\\", "d:\\CACHE\\NTCACHE.DSK", "d/CACHE/NTCACHE.DSK"},
      {'C', "A:", "A:\\NTCACHE.DSK", "a/NTCACHE.DSK"},
      // From a floppy or a network drive the file goes to C:'s root.
      {'A', "", "C:\\NTCACHE.DSK", "c/NTCACHE.DSK"},
      {'A', "\\CACHE", "C:\\NTCACHE.DSK", "c/NTCACHE.DSK"},
      {'D', "", "C:\\NTCACHE.DSK", "c/NTCACHE.DSK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.current_drive) + " " + c.directory);
    CacheMachine f({false, 0, c.current_drive, 0});
    for (const char* d : {"c/CACHE", "d/CACHE"}) ASSERT_EQ(mkdir(f.Host(d).c_str(), 0700), 0);
    CacheSettings settings;
    std::strcpy(settings.directory, c.directory);
    VgaCache& cache = f.Configure(settings);
    cache.CacheSize(100000, 0);
    EXPECT_STREQ(cache.totals().directory, c.path);
    EXPECT_EQ(cache.totals().disk_bytes, 2097152u);
    struct stat st;
    ASSERT_EQ(stat(f.Host(c.host).c_str(), &st), 0);
    // The file has its full size as soon as the caches are sized, before any block is stored.
    EXPECT_EQ(st.st_size, 2097152);
    cache.CacheFreeAll();
    EXPECT_FALSE(f.HostExists(c.host));
  }
}

TEST(VgaCacheDiskFile, OwnerOnlyAndOnlyItsOwnNameReplaced) {
  CacheMachine f({false, 0, 'C', 10240});
  const auto put = [&](const char* rel, const char* text) {
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the mode changes.
    std::ofstream(f.Host(rel), std::ios::binary) << text;
    chmod(f.Host(rel).c_str(), 0644);
  };
  put("c/NTCACHE.DSK", "screen contents of an earlier run");
  put("c/NTCACHE.BAK", "kept");
  put("c/OTHER.DSK", "kept");
  VgaCache& cache = f.Configure();
  cache.CacheSize(100000, 0);
  ASSERT_EQ(cache.totals().disk_bytes, 2097152u);
  struct stat st;
  ASSERT_EQ(stat(f.Host("c/NTCACHE.DSK").c_str(), &st), 0);
  // The earlier file was readable by everyone with 0644. Its mode must not carry over to the new
  // one, which holds screen contents.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 2097152);
  for (const char* rel : {"c/NTCACHE.BAK", "c/OTHER.DSK"}) {
    ASSERT_EQ(stat(f.Host(rel).c_str(), &st), 0) << rel;
    EXPECT_EQ(st.st_size, 4) << rel;
  }
  // The screen contents written go to the file and come back from it.
  const Bytes data = Pattern(2048, 9);
  // Low memory has 45056 bytes here, which is blocks 0 to 21, so block 30 lies in the disk tier
  // and the data really passes through the file.
  const uint32_t address = CacheAddress(kCacheClassBlock, 30);
  ASSERT_EQ(cache.CacheStore(address, kEntrySingle, data.data(), 2048, 30), kStoreDone);
  Bytes out(2048);
  uint16_t length = 2048;
  ASSERT_EQ(cache.CacheFetch(address, out.data(), &length, 0, 0), kStoreDone);
  EXPECT_EQ(out, data);
  cache.CacheFreeAll();
  EXPECT_FALSE(f.HostExists("c/NTCACHE.DSK"));
  EXPECT_TRUE(f.HostExists("c/OTHER.DSK"));
}

TEST(VgaCacheDiskFile, AReadOnlyOldFileMeansNoDiskTier) {
  CacheMachine f({false, 0, 'C', 10240});
  std::ofstream(f.Host("c/NTCACHE.DSK"), std::ios::binary) << "old";
  chmod(f.Host("c/NTCACHE.DSK").c_str(), 0444);
  VgaCache& cache = f.Configure();
  cache.CacheSize(100000, 0);
  EXPECT_EQ(cache.totals().disk_bytes, 0u);
  EXPECT_STREQ(cache.totals().directory, "n/a");
  // The low-memory region is still there: losing the disk tier does not make the sizing as a whole
  // fail. The old file keeps its three bytes, so it was neither truncated nor deleted.
  EXPECT_EQ(cache.region_count(), 1);
  struct stat st;
  ASSERT_EQ(stat(f.Host("c/NTCACHE.DSK").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);
}

}  // namespace
}  // namespace vga16
