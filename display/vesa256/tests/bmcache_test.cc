// The bitmap cache: sizing from the settings, the memory each chunk comes from, the directory's
// bytes, the handle checks of every kind, chains across blocks and chunks, and the same contents
// from conventional memory, XMS and EMS.
#include "vesa256/bmcache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cachefixture.h"
#include "engine/vntmemini.h"
#include "machine/ems.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(uint32_t size, uint32_t seed) {
  Bytes b(size);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

Bytes Read(const CacheEntry& e) {
  if (e.data == nullptr) return {};
  return Bytes(e.data, e.data + e.length);
}

Bytes DirectoryEntry(BitmapCache& cache, uint32_t block) {
  const uint8_t* e = cache.directory_entry(block);
  return e == nullptr ? Bytes{} : Bytes(e, e + kCacheDirectoryEntrySize);
}

// ---------------------------------------------------------------------------------------------
// Settings.

std::map<std::string, uint32_t> g_keys;
uint32_t FakeGetLong(const char* section, const char* key, uint32_t fallback) {
  if (std::string(section) != "Pictolan3.0") return fallback;
  const auto it = g_keys.find(key);
  return it == g_keys.end() ? fallback : it->second;
}

TEST(CacheSettings, DefaultsAndLimits) {
  VntMemIni memini{};
  memini.MemIniGetLong = FakeGetLong;
  struct Case {
    std::map<std::string, uint32_t> keys;
    uint32_t pattern_kb, low_kb, main_kb;
  };
  const Case cases[] = {
      {{}, 32, 32, 8192},
      {{{"VesaLowMemorySpecialCache", 63}, {"VesaLowMemoryCache", 64}, {"MaxCache16Color", 8192}},
       63,
       63,
       8192},
      {{{"VesaLowMemorySpecialCache", 64}, {"VesaLowMemoryCache", 100}, {"MaxCache16Color", 8193}},
       63,
       63,
       8192},
      {{{"VesaLowMemorySpecialCache", 0}, {"VesaLowMemoryCache", 1}, {"MaxCache16Color", 0}},
       0,
       1,
       0},
      {{{"MaxCache16Color", 0xFFFFFFFF}}, 32, 32, 8192},
  };
  for (const Case& c : cases) {
    g_keys = c.keys;
    const CacheSettings s = ReadCacheSettings(&memini);
    EXPECT_EQ(s.pattern_kb, c.pattern_kb);
    EXPECT_EQ(s.low_kb, c.low_kb);
    EXPECT_EQ(s.main_kb, c.main_kb);
  }
  g_keys.clear();
}

// ---------------------------------------------------------------------------------------------
// Sizing and the memory of each chunk.

TEST(CacheAllocate, SizesByMemory) {
  struct Case {
    const char* name;
    CacheMemory memory;
    CacheSettings settings;
    uint32_t blocks, usable, extended, conventional, main;
    std::vector<uint8_t> chunk_flags;
  };
  const Case cases[] = {
      {"1 MB with EMS", kEmsOnly, {32, 32, 1024}, 512, 512, 1048576, 0, 1048576, {kChunkEms}},
      {"1 MB with XMS", kXmsOnly, {32, 32, 1024}, 512, 512, 1048576, 0, 1048576, {0}},
      {"the default with 8 MB of EMS",
       kEmsOnly,
       {},
       4096,
       4096,
       8u << 20,
       0,
       8u << 20,
       std::vector<uint8_t>(8, kChunkEms)},
      {"EMS first, then XMS",
       {true, 2048, true, 15360},
       {32, 32, 4096},
       2048,
       2048,
       4u << 20,
       0,
       4u << 20,
       {kChunkEms, kChunkEms, 0, 0}},
      {"the first refusal ends the loop",
       {false, 0, true, 1536},
       {},
       4096,
       512,
       1u << 20,
       0,
       1u << 20,
       {0}},
      {"N not a multiple of 512",
       kEmsOnly,
       {32, 32, 1500},
       750,
       512,
       1u << 20,
       0,
       1u << 20,
       {kChunkEms}},
      {"below one chunk: conventional",
       kEmsOnly,
       {32, 32, 1000},
       500,
       16,
       0,
       32768,
       32768,
       {kChunkConventional}},
      {"no EMS or XMS",
       kConventionalOnly,
       {32, 100, 8192},
       4096,
       31,
       0,
       64512,
       64512,
       {kChunkConventional}},
      {"no main cache", kEmsOnly, {32, 32, 0}, 0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFixture f(c.memory);
    ASSERT_TRUE(f.Allocate(c.settings));
    BitmapCache& cache = f.cache();
    EXPECT_EQ(cache.blocks(), c.blocks);
    EXPECT_EQ(cache.usable_blocks(), c.usable);
    EXPECT_EQ(cache.sizes().pattern_bytes, 32768u);
    EXPECT_EQ(cache.sizes().extended_bytes, c.extended);
    EXPECT_EQ(cache.sizes().conventional_bytes, c.conventional);
    EXPECT_EQ(cache.sizes().main_bytes, c.main);
    std::vector<uint8_t> flags;
    for (uint8_t i = 0; i < cache.chunk_count(); ++i) flags.push_back(cache.chunk_flags(i));
    EXPECT_EQ(flags, c.chunk_flags);
  }
}

TEST(CacheAllocate, FreeGivesEveryChunkBack) {
  CacheFixture f({true, 2048, true, 4096});
  const uint16_t ems_free = f.m().ems()->free_pages();
  uint32_t xms_free = 0;
  ASSERT_EQ(f.xms()->XmsQuery(&xms_free), STATUS_SUCCESS);
  ASSERT_TRUE(f.Allocate({32, 32, 4096}));
  EXPECT_EQ(f.m().ems()->free_pages(), ems_free - 128);
  uint32_t during = 0;
  ASSERT_EQ(f.xms()->XmsQuery(&during), STATUS_SUCCESS);
  EXPECT_EQ(during, xms_free - 2 * kCacheChunkSize);
  f.cache().Free();
  EXPECT_EQ(f.m().ems()->free_pages(), ems_free);
  uint32_t after = 0;
  ASSERT_EQ(f.xms()->XmsQuery(&after), STATUS_SUCCESS);
  EXPECT_EQ(after, xms_free);
  EXPECT_EQ(f.cache().sizes().main_bytes, 0u);
  EXPECT_EQ(f.cache().LookUp(0, 0).data, nullptr);
}

TEST(CacheAllocate, PatternStoreOrDirectoryMissingFailsTheOpen) {
  CacheFixture f(kConventionalOnly);
  // Leave the heap less than the 63 KB pattern store asks for.
  std::vector<void*> taken;
  while (void* p = f.clib()->ClibMalloc(32768)) taken.push_back(p);
  EXPECT_FALSE(f.Allocate({63, 32, 8192}));
  EXPECT_EQ(f.cache().sizes().pattern_bytes, 0u);
  for (void* p : taken) f.clib()->ClibFree(p);
}

// ---------------------------------------------------------------------------------------------
// The directory's bytes.

TEST(CacheDirectory, KindOneLengthsAndKindTwoAndFour) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  // Unit 1 of block 5 (handle 21) with 300 bytes: 299 = 0x12B, so bit 5 of byte 0 and 0x2B.
  ASSERT_NE(c.BeginEntry(21, 1, 300), nullptr);
  ASSERT_TRUE(c.CommitEntry(300));
  EXPECT_EQ(DirectoryEntry(c, 5), (Bytes{0x22, 0x00, 43, 0x00, 0x00}));
  // Unit 3 of the same block with 512 bytes: bit 7 and 0xFF; unit 1 stays.
  ASSERT_NE(c.BeginEntry(23, 1, 0), nullptr);
  ASSERT_TRUE(c.CommitEntry(512));
  EXPECT_EQ(DirectoryEntry(c, 5), (Bytes{0xA2, 0x00, 43, 0x00, 0xFF}));
  EXPECT_EQ(c.LookUp(21, 1).length, 300u);
  EXPECT_EQ(c.LookUp(23, 1).length, 512u);
  EXPECT_EQ(c.LookUp(22, 1).length, 1u);
  // Kind 2, handle 33: block 2 becomes state 1. Kind 4 marks block 0.
  ASSERT_NE(c.BeginEntry(33, 2, 128), nullptr);
  EXPECT_EQ(DirectoryEntry(c, 2)[0], kBlockSmallUnits);
  ASSERT_NE(c.BeginEntry(3, 4, 256), nullptr);
  EXPECT_EQ(DirectoryEntry(c, 0)[0], kBlockSmallUnits);
}

TEST(CacheDirectory, ChainStatesAndTheWalk) {
  CacheFixture f(kXmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 2048}));
  BitmapCache& c = f.cache();
  // A chain 10 -> 700 -> 3 -> 1000 (crossing into the second chunk and back), last block 100
  // bytes.
  const uint16_t blocks[] = {10, 700, 3, 1000};
  std::vector<Bytes> data;
  uint8_t* at = c.BeginEntry(10, 0, 0);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(DirectoryEntry(c, 10), (Bytes{kBlockSingle, 0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      at = c.BeginEntry(10, 0, 0, blocks[i]);
      ASSERT_NE(at, nullptr);
    }
    data.push_back(Pattern(i == 3 ? 100 : 2048, i));
    std::copy(data.back().begin(), data.back().end(), at);
  }
  ASSERT_TRUE(c.CommitEntry(100));
  EXPECT_EQ(DirectoryEntry(c, 10), (Bytes{kBlockChainHead, 0xBC, 0x02, 0, 0}));
  EXPECT_EQ(DirectoryEntry(c, 700), (Bytes{kBlockChainInner, 0x03, 0x00, 0, 0}));
  EXPECT_EQ(DirectoryEntry(c, 3), (Bytes{kBlockChainInner, 0xE8, 0x03, 0, 0}));
  EXPECT_EQ(DirectoryEntry(c, 1000), (Bytes{kBlockChainLast, 99, 0, 0, 0}));
  // Forward, again from the start, backwards (which restarts at the head), and one past the end.
  for (int n : {0, 1, 2, 3, 3, 1, 0, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Read(c.LookUp(10, 0, static_cast<uint16_t>(n))), data[n]);
  }
  EXPECT_EQ(c.LookUp(10, 0, 4).data, nullptr);
  // A block of the middle is a chain of its own from there.
  EXPECT_EQ(Read(c.LookUp(3, 0, 1)), data[3]);
}

TEST(CacheDirectory, AConsecutiveReadWalksOneLink) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  // A chain 1 -> 2 -> 3 -> 4.
  ASSERT_NE(c.BeginEntry(1, 0, 0), nullptr);
  for (uint16_t next : {2, 3, 4}) ASSERT_NE(c.BeginEntry(1, 0, 0, next), nullptr);
  ASSERT_TRUE(c.CommitEntry(10));
  ASSERT_NE(c.LookUp(1, 0, 2).data, nullptr);
  // The walker stands on block 3 (n = 2): with the links out of blocks 1 and 2 cut, n = 3 is
  // still one link away, while a read that starts at the head again finds nothing.
  uint8_t* head = const_cast<uint8_t*>(c.directory_entry(1));
  uint8_t* second = const_cast<uint8_t*>(c.directory_entry(2));
  head[0] = second[0] = kBlockFree;
  const CacheEntry third = c.LookUp(1, 0, 3);
  ASSERT_NE(third.data, nullptr);
  EXPECT_EQ(third.length, 10u);
  EXPECT_EQ(c.LookUp(1, 0, 1).data, nullptr);
}

TEST(CacheDirectory, AppendNeedsAPendingChainWithoutANext) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  EXPECT_EQ(c.BeginEntry(1, 0, 0, 2), nullptr);  // nothing pending
  ASSERT_NE(c.BeginEntry(1, 0, 500), nullptr);   // a single block with its length given
  EXPECT_EQ(c.BeginEntry(1, 0, 0, 2), nullptr);  // ... cannot take a next
  ASSERT_NE(c.BeginEntry(1, 0, 0), nullptr);
  ASSERT_TRUE(c.CommitEntry(2048));
  EXPECT_EQ(c.BeginEntry(1, 0, 0, 2), nullptr);  // committed: nothing pending
  EXPECT_FALSE(c.CommitEntry(5));
  EXPECT_EQ(c.LookUp(1, 0).length, 2048u);
  // A chain left pending by an order that ended does not take the next order's start.
  ASSERT_NE(c.BeginEntry(7, 0, 0), nullptr);
  ASSERT_NE(c.BeginEntry(9, 0, 0), nullptr);
  ASSERT_TRUE(c.CommitEntry(10));
  EXPECT_EQ(DirectoryEntry(c, 7), (Bytes{kBlockSingle, 0, 0, 0, 0}));
  EXPECT_EQ(DirectoryEntry(c, 9), (Bytes{kBlockSingle, 9, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Handle, length and kind checks.

TEST(CacheChecks, EveryHandleAndLengthIsBounded) {
  struct Case {
    const char* name;
    CacheMemory memory;
    uint32_t main_kb;
    uint8_t kind;
    uint16_t handle;
    uint32_t length;
    bool accepted;
    bool length_refused = false;  // a handle that is fine, with a length that is not
  };
  const Case cases[] = {
      // Kind 0: a block index below N, inside the chunks obtained.
      {"kind 0, the last block", kEmsOnly, 1024, 0, 511, 0, true},
      {"kind 0, handle N", kEmsOnly, 1024, 0, 512, 0, false},
      {"kind 0, handle 4095", kEmsOnly, 1024, 0, 4095, 0, false},
      {"kind 0, past the chunks, below N", kEmsOnly, 1500, 0, 512, 0, false},
      {"kind 0, a length of a block", kEmsOnly, 1024, 0, 0, 2048, true},
      {"kind 0, a length past the block", kEmsOnly, 1024, 0, 0, 2049, false, true},
      // Kind 1: handle / 4 below N, the length within 512.
      {"kind 1, the last unit", kEmsOnly, 1024, 1, 2047, 512, true},
      {"kind 1, unit of block N", kEmsOnly, 1024, 1, 2048, 1, false},
      {"kind 1, 513 bytes", kEmsOnly, 1024, 1, 0, 513, false, true},
      // Kind 2: handle / 16 below N.
      {"kind 2, the last handle", kEmsOnly, 1024, 2, 4095, 128, true},
      {"kind 2, 129 bytes", kEmsOnly, 1024, 2, 0, 129, false, true},
      // Kind 4: its 256 bytes inside the cache.
      {"kind 4, slot 7", kEmsOnly, 1024, 4, 7, 256, true},
      {"kind 4, 257 bytes", kEmsOnly, 1024, 4, 0, 257, false, true},
      // Kind 3 and unknown kinds: nothing.
      {"kind 3", kEmsOnly, 1024, 3, 0, 1, false},
      {"kind 5", kEmsOnly, 1024, 5, 0, 1, false},
      // The 63 KB conventional cache ends inside block 31.
      {"conventional, block 30", kConventionalOnly, 8192, 0, 30, 0, true},
      {"conventional, block 31 half outside", kConventionalOnly, 8192, 0, 31, 0, false},
      {"conventional, kind 2 at 64,384", kConventionalOnly, 8192, 2, 503, 128, true},
      {"conventional, kind 2 at 64,512", kConventionalOnly, 8192, 2, 504, 128, false},
      {"conventional, kind 1 at 64,000", kConventionalOnly, 8192, 1, 125, 512, true},
      {"conventional, kind 1 at 64,512", kConventionalOnly, 8192, 1, 126, 512, false},
      {"conventional, kind 4 at 64,256", kConventionalOnly, 8192, 4, 251, 256, true},
      {"conventional, kind 4 at 64,512", kConventionalOnly, 8192, 4, 252, 256, false},
      {"no main cache", kEmsOnly, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheFixture f(c.memory);
    ASSERT_TRUE(f.Allocate({32, 63, c.main_kb}));
    BitmapCache& cache = f.cache();
    const Bytes data = Pattern(c.length == 0 ? 1 : c.length, c.handle);
    EXPECT_EQ(cache.Store(c.kind, c.handle, data.data(), data.size()), c.accepted);
    const CacheEntry entry = cache.LookUp(c.handle, c.kind);
    if (c.accepted) {
      ASSERT_NE(entry.data, nullptr);
      EXPECT_EQ(Bytes(entry.data, entry.data + data.size()), data);
    } else if (!c.length_refused) {
      EXPECT_EQ(entry.data, nullptr);
      EXPECT_EQ(entry.length, 0u);
    }
  }
}

TEST(CacheChecks, LookUpNeedsTheKindsState) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  EXPECT_EQ(c.LookUp(8, 1).data, nullptr);   // block 2 never written
  EXPECT_EQ(c.LookUp(32, 2).data, nullptr);  // block 2 never written
  const Bytes unit = Pattern(128, 1);
  ASSERT_TRUE(c.Store(2, 32, unit.data(), unit.size()));
  EXPECT_EQ(c.LookUp(8, 1).data, nullptr);  // block 2 holds kind-2 units now
  ASSERT_TRUE(c.Store(1, 8, unit.data(), unit.size()));
  EXPECT_EQ(c.LookUp(32, 2).data, nullptr);  // ... and now kind-1 units
  EXPECT_EQ(Read(c.LookUp(8, 1)), unit);
}

TEST(CacheChecks, PatternStoreSlots) {
  struct Case {
    uint32_t kb;
    uint16_t handle;
    bool inside;
  };
  const Case cases[] = {{32, 1023, true}, {32, 1024, false}, {1, 31, true},      {1, 32, false},
                        {63, 2015, true}, {63, 2016, false}, {32, 0xFFFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kb << " KB, handle " << c.handle);
    CacheFixture f(kConventionalOnly);
    ASSERT_TRUE(f.Allocate({c.kb, 32, 0}));
    EXPECT_EQ(f.cache().Pattern(c.handle) != nullptr, c.inside);
  }
  // No pattern store at all is a store that cannot be had: the open fails.
  CacheFixture f(kConventionalOnly);
  EXPECT_FALSE(f.Allocate({0, 32, 0}));
}

// ---------------------------------------------------------------------------------------------
// The same contents from every memory.

// Entries of each kind, written in an order that moves between EMS pages and XMS windows, read
// back after all are written.
std::vector<Bytes> Scenario(BitmapCache& c) {
  struct Entry {
    uint8_t kind;
    uint16_t handle;
    uint32_t size;
  };
  const Entry entries[] = {{0, 2, 2048}, {1, 100, 300}, {2, 200, 128}, {0, 20, 700},
                           {1, 13, 512}, {4, 5, 256},   {2, 17, 128},  {1, 101, 40}};
  for (const Entry& e : entries) {
    const Bytes data = Pattern(e.size, e.handle);
    EXPECT_TRUE(c.Store(e.kind, e.handle, data.data(), data.size()));
  }
  std::vector<Bytes> read;
  for (const Entry& e : entries) read.push_back(Read(c.LookUp(e.handle, e.kind)));
  return read;
}

TEST(CacheMemories, SameContentsFromEveryMemory) {
  const CacheMemory memories[] = {kConventionalOnly, kEmsOnly, kXmsOnly, {true, 1024, true, 4096}};
  std::vector<std::vector<Bytes>> results;
  for (const CacheMemory& memory : memories) {
    CacheFixture f(memory);
    ASSERT_TRUE(f.Allocate({32, 63, 2048}));
    results.push_back(Scenario(f.cache()));
  }
  for (size_t i = 0; i < results.front().size(); ++i) {
    EXPECT_FALSE(results[0][i].empty());
  }
  for (size_t k = 1; k < results.size(); ++k) EXPECT_EQ(results[k], results[0]) << k;
}

TEST(CacheMemories, XmsWindowIsWrittenBackOnlyWhenDirty) {
  CacheFixture f(kXmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  const Bytes a = Pattern(2048, 1), b = Pattern(2048, 2);
  ASSERT_TRUE(c.Store(0, 1, a.data(), a.size()));
  ASSERT_TRUE(c.Store(0, 2, b.data(), b.size()));  // moves the window: block 1 written back
  EXPECT_EQ(Read(c.LookUp(1, 0)), a);
  EXPECT_EQ(Read(c.LookUp(2, 0)), b);
  // A read mapping does not mark the window: scribbling over what a look-up gave leaves the
  // block as it was once the window moves on.
  uint8_t* seen = const_cast<uint8_t*>(c.LookUp(1, 0).data);
  seen[0] ^= 0xFF;
  EXPECT_EQ(Read(c.LookUp(2, 0)), b);
  EXPECT_EQ(Read(c.LookUp(1, 0)), a);
}

TEST(CacheMemories, EmsMapsOnlyWhenThePageChanges) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 2048}));
  BitmapCache& c = f.cache();
  const Bytes data = Pattern(2048, 3);
  const uint64_t before = f.m().ems()->maps();
  // Blocks 0 to 7 share page 0 of chunk 0; block 8 is page 1; block 512 is chunk 1.
  for (uint16_t block : {0, 1, 7, 8, 9, 512, 513}) {
    ASSERT_TRUE(c.Store(0, block, data.data(), data.size()));
  }
  EXPECT_EQ(f.m().ems()->maps() - before, 3u);
  EXPECT_EQ(Read(c.LookUp(7, 0)), data);
  EXPECT_EQ(Read(c.LookUp(513, 0)), data);
}

TEST(CacheMemories, PaletteEntriesByUnit) {
  CacheFixture f(kEmsOnly);
  ASSERT_TRUE(f.Allocate({32, 32, 1024}));
  BitmapCache& c = f.cache();
  const Bytes palette = Pattern(kPaletteEntryMax, 9);
  EXPECT_FALSE(c.Store(1, 4, palette.data(), palette.size()));  // 770 bytes: not a kind-1 unit
  EXPECT_FALSE(c.Store(2, 4, palette.data(), palette.size()));
  ASSERT_TRUE(c.Store(0, 4, palette.data(), palette.size()));
  uint8_t out[kPaletteEntryMax] = {};
  size_t size = 0;
  ASSERT_TRUE(c.Load(0, 4, out, 100, &size));
  EXPECT_EQ(size, 100u);
  ASSERT_TRUE(c.Load(0, 4, out, sizeof out, &size));
  EXPECT_EQ(Bytes(out, out + size), palette);
  EXPECT_FALSE(c.Load(1, 16, out, sizeof out, &size));
}

TEST(CacheMemories, BrushPatternsInTheirStores) {
  CacheFixture f(kXmsOnly);
  ASSERT_TRUE(f.Allocate({1, 32, 1024}));
  BitmapCache& c = f.cache();
  PatternStore& store = c;
  const Bytes two = Pattern(8, 1), sixteen = Pattern(32, 2), colour = Pattern(64, 3);
  uint8_t out[64] = {};
  // Two-colour and 16-colour patterns in the 1 KB store's 32 slots.
  ASSERT_TRUE(store.StorePattern(31, sixteen.data(), sixteen.size()));
  ASSERT_TRUE(store.StorePattern(3, two.data(), two.size()));
  EXPECT_FALSE(store.StorePattern(32, two.data(), two.size()));
  EXPECT_FALSE(store.StorePattern(0, colour.data(), 33));
  ASSERT_TRUE(store.LoadPattern(31, out, 32));
  EXPECT_EQ(Bytes(out, out + 32), sixteen);
  ASSERT_TRUE(store.LoadPattern(3, out, 8));
  EXPECT_EQ(Bytes(out, out + 8), two);
  EXPECT_FALSE(store.LoadPattern(32, out, 8));
  // Colour patterns in kind-2 units: none there until one is stored.
  EXPECT_FALSE(store.LoadColourPattern(4095, out, 64));
  ASSERT_TRUE(store.StoreColourPattern(4095, colour.data(), colour.size()));
  ASSERT_TRUE(store.LoadColourPattern(4095, out, 64));
  EXPECT_EQ(Bytes(out, out + 64), colour);
  EXPECT_EQ(Read(c.LookUp(4095, kColourPatternKind)).size(), 128u);
}

}  // namespace
}  // namespace vesa256
