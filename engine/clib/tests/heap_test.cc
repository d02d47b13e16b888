#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "clib_world.h"
#include "dosrecorder.h"
#include "engine/vntlog.h"

namespace {

// With the default machine (640 KB, DOS from 0800h, the environment and a 96 KB program block
// behind it, the upper-memory link block at 9FFFh) the largest free DOS block is 2005h:0000,
// 7FFAh paragraphs: 524,192 bytes, 131,048 units, laid out as a 65,534-unit region and a
// 65,514-unit one. The 4,096-byte reserve (1,024 units + 3, rounded up to 1,028) is the first
// block.
constexpr uint32_t kRegion = 0x20050;
constexpr uint32_t kRegionBytes = 0x7FFA * 16;
constexpr uint32_t kReserveBytes = 1028 * 4;
constexpr uint32_t kFirstBlock = kRegion + kReserveBytes;         // 0x21060
constexpr uint32_t kFirstFreeHeader = kRegion + 65534 * 4 - 8;    // 0x60040
constexpr uint32_t kSecondFreeHeader = kRegion + 131048 * 4 - 8;  // 0x9FFE8

std::vector<uint8_t> Bytes(ClibWorld& w, uint32_t linear, uint32_t count) {
  const uint8_t* p = w.machine().arena().At(linear, count);
  return std::vector<uint8_t>(p, p + count);
}

struct Stats {
  uint32_t size, total, largest;
};
Stats GetStats(const VntClib* c) {
  Stats s{};
  uint32_t largest = c->ClibHeapStats(&s.size, &s.total, &s.largest);
  EXPECT_EQ(largest, s.largest);
  return s;
}

TEST(ClibHeap, LayoutOfBlocksAndFreeHeadersInTheArena) {
  ClibWorld w;
  ASSERT_EQ(w.init_status(), STATUS_SUCCESS);
  const VntClib* c = w.clib();
  // The reserve: magic, n = 1028 (0404h), ~n, reserved; trailer ~n, reserved.
  EXPECT_EQ(Bytes(w, kRegion, 8), (std::vector<uint8_t>{0xBB, 0xBB, 0x04, 0x04, 0xFB, 0xFB, 0, 0}));
  EXPECT_EQ(Bytes(w, kRegion + 1027 * 4, 4), (std::vector<uint8_t>{0xFB, 0xFB, 0, 0}));

  // 10 bytes: 3 units + 3 = 6.
  void* p = c->ClibMalloc(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(w.LinearOf(p), kFirstBlock + 8);
  EXPECT_EQ(Bytes(w, kFirstBlock, 8),
            (std::vector<uint8_t>{0xBB, 0xBB, 0x06, 0x00, 0xF9, 0xFF, 0, 0}));
  EXPECT_EQ(Bytes(w, kFirstBlock + 20, 4), (std::vector<uint8_t>{0xF9, 0xFF, 0, 0}));
  EXPECT_EQ(c->ClibMsize(p), 12u);

  // The first free region keeps its header at its end: 65534 - 1028 - 6 = 64500 (FBF4h) units,
  // then the far pointer 9FFEh:0008h to the second region's header, which ends the list.
  EXPECT_EQ(Bytes(w, kFirstFreeHeader, 8),
            (std::vector<uint8_t>{0xF4, 0xFB, 0x0B, 0x04, 0x08, 0x00, 0xFE, 0x9F}));
  EXPECT_EQ(Bytes(w, kSecondFreeHeader, 8),
            (std::vector<uint8_t>{0xEA, 0xFF, 0x15, 0x00, 0, 0, 0, 0}));

  // A guard block, then freeing p: a free region of its own (the reserve below and the guard
  // above are in use) with its header in its last 8 bytes, pointing at 6004h:0000h.
  void* guard = c->ClibMalloc(10);
  ASSERT_EQ(w.LinearOf(guard), kFirstBlock + 24 + 8);
  ASSERT_EQ(c->ClibFree(p), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(w, kFirstBlock, 2), (std::vector<uint8_t>{0xAA, 0xAA}));
  EXPECT_EQ(Bytes(w, kFirstBlock + 16, 8),
            (std::vector<uint8_t>{0x06, 0x00, 0xF9, 0xFF, 0x00, 0x00, 0x04, 0x60}));

  // Freeing the guard merges it with the region below and the one above: 64494 + 6 + 6 = 64506
  // (FBFAh) units under the first header, which still points at the second.
  ASSERT_EQ(c->ClibFree(guard), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(w, kFirstFreeHeader, 8),
            (std::vector<uint8_t>{0xFA, 0xFB, 0x05, 0x04, 0x08, 0x00, 0xFE, 0x9F}));
  Stats s = GetStats(c);
  EXPECT_EQ(s.size, kRegionBytes);
  EXPECT_EQ(s.total, kRegionBytes - kReserveBytes);
  EXPECT_EQ(s.largest, 65514u * 4);
}

TEST(ClibHeap, TakesTheLargestDosBlockAndFollowsConventionalMemory) {
  uint32_t sizes[2];
  const uint32_t kb[2] = {640, 512};
  for (int i = 0; i < 2; ++i) {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.conventional_kb = kb[i];
    machine::Machine m(cfg);
    uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", "");
    uint16_t largest_before = m.memory().LargestFree();
    std::vector<std::max_align_t> storage(ClibStateSize() / sizeof(std::max_align_t) + 1);
    ASSERT_EQ(ClibInit(storage.data(), nullptr), STATUS_SUCCESS);
    Stats s = GetStats(ClibTable());
    sizes[i] = s.size;
    EXPECT_EQ(s.size, uint32_t{largest_before} * 16);
    // The heap's DOS block belongs to the program, and nothing is left free beside it.
    uint16_t seg = static_cast<uint16_t>(kRegion >> 4);
    EXPECT_EQ(m.memory().OwnerOf(seg), psp);
    EXPECT_EQ(uint32_t{m.memory().SizeOf(seg)} * 16, s.size);
    EXPECT_EQ(m.memory().LargestFree(), 0);
    EXPECT_EQ(s.total + kReserveBytes, s.size);
    ClibShutdown();
  }
  EXPECT_EQ(sizes[0], kRegionBytes);
  EXPECT_EQ(sizes[0] - sizes[1], 128u * 1024);
}

// 16,384 paragraphs are 65,536 units: one block's span and 2 units, which would be a region of
// its header alone in the paragraph of the header below it. The first region gives it 2 units:
// 65,532 and 4 units, the heap all free memory still, and both regions serve and merge.
TEST(ClibHeap, ASpanAndTwoUnitsAreLaidOutAsTwoRegionsThatServe) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  machine::Machine m(cfg);
  uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", "");
  uint16_t seg = 0, largest = 0;
  ASSERT_EQ(m.memory().Allocate(m.memory().LargestFree() - 0x4001, psp, &seg, &largest), 0);
  ASSERT_EQ(m.memory().LargestFree(), 0x4000);
  std::vector<std::max_align_t> storage(ClibStateSize() / sizeof(std::max_align_t) + 1);
  ASSERT_EQ(ClibInit(storage.data(), nullptr), STATUS_SUCCESS);
  const VntClib* c = ClibTable();
  Stats s = GetStats(c);
  EXPECT_EQ(s.size, 0x40000u);
  EXPECT_EQ(s.total, 0x40000u - kReserveBytes);
  EXPECT_EQ(s.largest, (65532u - 1028) * 4);

  // The rest of the first region in one block, then the 4 units of the second (one of data).
  void* first = c->ClibMallocFar((65532 - 1028 - 3) * 4);
  void* tail = c->ClibMalloc(4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(tail, nullptr);
  const uint32_t region = m.arena().LinearOf(first) - 8 - kReserveBytes;
  EXPECT_EQ(m.arena().LinearOf(tail), region + 65532 * 4 + 8);
  EXPECT_EQ(GetStats(c).total, 0u);
  EXPECT_EQ(c->ClibMalloc(1), nullptr);

  // Freed, the two merge under the last header: 64,508 (FBFCh) units, the end of the list.
  ASSERT_EQ(c->ClibFree(first), STATUS_SUCCESS);
  ASSERT_EQ(c->ClibFree(tail), STATUS_SUCCESS);
  const uint8_t* header = m.arena().At(region + 65536 * 4 - 8, 8);
  EXPECT_EQ(std::vector<uint8_t>(header, header + 8),
            (std::vector<uint8_t>{0xFC, 0xFB, 0x03, 0x04, 0, 0, 0, 0}));
  EXPECT_EQ(GetStats(c).largest, 64508u * 4);
  ClibShutdown();
}

// The heap asks DOS for all of memory, which fails and answers the largest block, and then
// allocates exactly that.
TEST(ClibHeap, SetUpAsksDosForTheLargestBlockAndTakesIt) {
  using Call = machine::DosRecorder::Call;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  machine::Machine m(cfg);
  m.StartProgram("C:\\FARSCOPE.EXE", "");
  std::vector<std::max_align_t> storage(ClibStateSize() / sizeof(std::max_align_t) + 1);
  {
    machine::DosRecorder dos(m);
    ASSERT_EQ(ClibInit(storage.data(), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(dos.Calls({0x48, 0x49, 0x4A}),
              (std::vector<Call>{{.ax = 0x4800, .bx = 0xFFFF}, {.ax = 0x4800, .bx = 0x7FFA}}));
  }
  ClibShutdown();
}

TEST(ClibHeap, InitFailsWhenDosHasNoMemory) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  machine::Machine m(cfg);
  uint16_t seg = 0, largest = 0;
  ASSERT_EQ(m.memory().Allocate(m.memory().LargestFree(), 0x0008, &seg, &largest), 0);
  ASSERT_EQ(m.memory().LargestFree(), 0);
  std::vector<std::max_align_t> storage(ClibStateSize() / sizeof(std::max_align_t) + 1);
  EXPECT_EQ(ClibInit(storage.data(), nullptr), ERR_NO_MEMORY);
}

TEST(ClibHeap, EveryBlockIsEightByteAligned) {
  ClibWorld w;
  const VntClib* c = w.clib();
  std::vector<void*> blocks;
  for (uint16_t size = 1; size <= 64; ++size) {
    void* p = c->ClibMalloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
    EXPECT_GE(c->ClibMsize(p), size);
    blocks.push_back(p);
  }
  for (size_t i = 0; i < blocks.size(); i += 2) ASSERT_EQ(c->ClibFree(blocks[i]), 0);
  for (uint16_t size = 1; size <= 64; ++size) {
    void* p = c->ClibMalloc(size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << size;
  }
}

int g_oom_calls = 0;
void CountOutOfMemory() {
  ++g_oom_calls;
}

TEST(ClibHeap, ZeroAndOversizedRequestsGiveNull) {
  ClibWorld w;
  const VntClib* c = w.clib();
  Stats before = GetStats(c);
  EXPECT_EQ(c->ClibMalloc(0), nullptr);
  EXPECT_EQ(c->ClibMallocFar(0), nullptr);
  // One block spans at most 65,534 units: 65,531 units of data.
  EXPECT_EQ(c->ClibMallocFar(65532u * 4), nullptr);
  EXPECT_EQ(c->ClibMallocFar(0xFFFFFFFFu), nullptr);
  // The largest region has 65,514 units: 65,511 units of data fit exactly, one more does not.
  g_oom_calls = 0;
  c->ClibSetOutOfMemoryHandler(&CountOutOfMemory);
  EXPECT_EQ(c->ClibMallocFar(65532u * 4), nullptr);  // beyond any block: no rescue either
  EXPECT_EQ(g_oom_calls, 0);
  c->ClibSetOutOfMemoryHandler(nullptr);
  EXPECT_EQ(c->ClibMallocFar(65513u * 4), nullptr);
  void* exact = c->ClibMallocFar(65511u * 4);
  EXPECT_EQ(w.LinearOf(exact), kRegion + 65534 * 4 + 8);
  ASSERT_EQ(c->ClibFree(exact), 0);
  void* far = c->ClibMallocFar(100000);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(c->ClibMsize(far), 100004u);  // 25,000 + 3 units, rounded up to 25,004
  ASSERT_EQ(c->ClibFree(far), 0);
  Stats after = GetStats(c);
  EXPECT_EQ(after.total, before.total);
}

// Bad frees, each reported with its own code in the fixed order of the checks; none of them
// changes the heap.
TEST(ClibHeap, BadFreesAreRefusedAndChangeNothing) {
  ClibWorld w;
  const VntClib* c = w.clib();
  static uint8_t outside[64];
  struct Case {
    const char* what;
    Status want;
  };
  auto fresh = [&](uint16_t size) { return static_cast<uint8_t*>(c->ClibMalloc(size)); };
  std::vector<std::pair<Case, uint8_t*>> cases;

  cases.push_back({{"null", ERR_NULL_POINTER}, nullptr});

  uint8_t* twice = fresh(12);  // freed once below, after the other blocks are taken
  cases.push_back({{"freed twice", ERR_MEMORY_ALREADY_FREE}, twice});

  uint8_t* header = fresh(12);
  header[-4] ^= 0x01;  // the complement no longer matches the size
  cases.push_back({{"header size/complement", ERR_CORRUPT_MEMORY_HEADER}, header});

  uint8_t* magic = fresh(12);
  magic[-8] = 0x34;  // size and complement intact, magic wrong
  magic[-7] = 0x12;
  cases.push_back({{"magic", ERR_MEMORY_TYPE_MISMATCH}, magic});

  uint8_t* trailer = fresh(12);  // 3 units of data: 12 bytes exactly
  ASSERT_EQ(c->ClibMsize(trailer), 12u);
  trailer[12] = 0x00;  // one byte past the data
  cases.push_back({{"trailer", ERR_CORRUPT_MEMORY_TRAILER}, trailer});

  // A pointer into the middle of a block's data: what lies in front of it is no header.
  uint8_t* inner = fresh(64);
  std::memset(inner, 0, 64);
  cases.push_back({{"inside a block", ERR_CORRUPT_MEMORY_HEADER}, inner + 16});

  // A forged header inside a block: sound size and complement, but not the allocated magic.
  uint8_t* forged = fresh(64);
  const uint8_t fake[8] = {0x34, 0x12, 0x04, 0x00, 0xFB, 0xFF, 0, 0};
  std::memcpy(forged + 8, fake, 8);
  cases.push_back({{"forged header", ERR_MEMORY_TYPE_MISMATCH}, forged + 16});

  cases.push_back({{"not from the heap", ERR_MEMORY_TYPE_MISMATCH}, outside + 16});
  cases.push_back({{"video memory", ERR_MEMORY_TYPE_MISMATCH},
                   w.machine().arena().At(machine::kTextMemoryColour + 16)});
  // A free region's header taken for a block.
  // A free region's header taken for a block's: its complement field holds the next pointer.
  cases.push_back(
      {{"free header", ERR_CORRUPT_MEMORY_HEADER}, w.machine().arena().At(kFirstFreeHeader + 8)});

  ASSERT_EQ(c->ClibFree(twice), 0);
  Stats before = GetStats(c);
  for (auto& [what, p] : cases) {
    std::vector<uint8_t> around;
    if (p != nullptr && w.machine().arena().Contains(p - 8, 16)) around.assign(p - 8, p + 8);
    EXPECT_EQ(c->ClibFree(p), what.want) << what.what;
    EXPECT_EQ(c->ClibMsize(p), 0u) << what.what;
    if (p != nullptr) {
      EXPECT_EQ(c->ClibRealloc(p, 4), nullptr) << what.what;
    }
    EXPECT_EQ(c->ClibShrink(p, 4), nullptr) << what.what;
    if (!around.empty()) {
      EXPECT_EQ(std::vector<uint8_t>(p - 8, p + 8), around) << what.what;
    }
  }
  Stats after = GetStats(c);
  EXPECT_EQ(after.total, before.total);
  EXPECT_EQ(after.largest, before.largest);

  // Repaired, the blocks free normally.
  header[-4] ^= 0x01;
  EXPECT_EQ(c->ClibFree(header), 0);
  trailer[12] = static_cast<uint8_t>(~6);
  EXPECT_EQ(c->ClibFree(trailer), 0);
}

// Three neighbouring blocks freed in every order merge back into the free region they came
// from, so the largest request that fitted before fits again.
TEST(ClibHeap, FreedNeighboursMergeInEveryOrder) {
  ClibWorld w;
  const VntClib* c = w.clib();
  Stats start = GetStats(c);
  int order[3] = {0, 1, 2};
  do {
    void* blocks[3] = {c->ClibMalloc(100), c->ClibMalloc(2000), c->ClibMalloc(8)};
    void* guard = c->ClibMalloc(4);  // keeps the three away from the region above
    for (int i : order) ASSERT_EQ(c->ClibFree(blocks[i]), 0);
    Stats s = GetStats(c);
    EXPECT_EQ(s.total, start.total - 4 * 4) << order[0] << order[1] << order[2];
    // The three together: 28 + 504 + 6 = 538 units, one block's worth in front of the guard.
    void* joined = c->ClibMallocFar((538 - 3) * 4);
    EXPECT_EQ(joined, blocks[0]) << order[0] << order[1] << order[2];
    ASSERT_EQ(c->ClibFree(joined), 0);
    ASSERT_EQ(c->ClibFree(guard), 0);
    s = GetStats(c);
    EXPECT_EQ(s.total, start.total);
    EXPECT_EQ(s.largest, start.largest);
  } while (std::next_permutation(order, order + 3));
  // Everything merged: the whole first region (less the reserve) is one block again.
  void* whole = c->ClibMallocFar((65534 - 1028 - 3) * 4);
  EXPECT_EQ(w.LinearOf(whole), kFirstBlock + 8);
}

TEST(ClibHeap, MergingStopsAtOneBlocksSpan) {
  // The first region, less the reserve, in one block (64,506 units), then a block at the start
  // of the second region that touches it.
  for (uint32_t second_units : {28u, 1100u}) {
    ClibWorld w;
    const VntClib* c = w.clib();
    void* first = c->ClibMallocFar((65534 - 1028 - 3) * 4);
    ASSERT_EQ(w.LinearOf(first), kFirstBlock + 8);
    void* second = c->ClibMallocFar((second_units - 3) * 4);
    ASSERT_EQ(w.LinearOf(second), kRegion + 65534 * 4 + 8);
    ASSERT_EQ(c->ClibFree(first), 0);
    ASSERT_EQ(c->ClibFree(second), 0);
    if (second_units == 28) {
      // 64,506 + 28 = 64,534 units fit one block: the two merge across the regions' border
      // (the rest of the second region, 65,486 units, stays apart).
      EXPECT_EQ(GetStats(c).largest, 65486u * 4);
      void* joined = c->ClibMallocFar((64534 - 3) * 4);
      EXPECT_EQ(w.LinearOf(joined), kFirstBlock + 8);
    } else {
      // 64,506 + 1,100 would pass 65,534 units: the first stays apart (FBFAh units, pointing at
      // 9FFEh:0008h), the second merges with the rest of its own region above.
      EXPECT_EQ(Bytes(w, kFirstFreeHeader, 8),
                (std::vector<uint8_t>{0xFA, 0xFB, 0x05, 0x04, 0x08, 0x00, 0xFE, 0x9F}));
      EXPECT_EQ(Bytes(w, kSecondFreeHeader, 4), (std::vector<uint8_t>{0xEA, 0xFF, 0x15, 0x00}));
      // 64,508 units do not fit below the border, only in the second region.
      EXPECT_EQ(w.LinearOf(c->ClibMallocFar((64508 - 3) * 4)), kRegion + 65534 * 4 + 8);
    }
  }
}

TEST(ClibHeap, SplitLeavesARestOnlyWhenMoreThanTwoUnitsRemain) {
  ClibWorld w;
  const VntClib* c = w.clib();
  // A hole of 28 units (100 bytes) between the reserve and a guard.
  void* hole = c->ClibMalloc(100);
  void* guard = c->ClibMalloc(4);
  ASSERT_EQ(c->ClibFree(hole), 0);
  const uint32_t hole_at = kFirstBlock;

  // 92 bytes need 23 + 3 = 26 units: the 2 left over are no region, the whole hole is taken.
  void* whole = c->ClibMalloc(92);
  EXPECT_EQ(whole, hole);
  EXPECT_EQ(c->ClibMsize(whole), 100u);
  EXPECT_EQ(Bytes(w, hole_at, 8), (std::vector<uint8_t>{0xBB, 0xBB, 28, 0, 0xE3, 0xFF, 0, 0}));
  ASSERT_EQ(c->ClibFree(whole), 0);

  // 84 bytes need 21 + 3 = 24 units: 4 units stay free with their header at the hole's end.
  void* split = c->ClibMalloc(84);
  EXPECT_EQ(split, hole);
  EXPECT_EQ(c->ClibMsize(split), 84u);
  EXPECT_EQ(Bytes(w, hole_at, 8), (std::vector<uint8_t>{0xBB, 0xBB, 24, 0, 0xE7, 0xFF, 0, 0}));
  EXPECT_EQ(Bytes(w, hole_at + 28 * 4 - 8, 4), (std::vector<uint8_t>{4, 0, 0xFB, 0xFF}));
  // The 4-unit rest serves a 4-byte request (1 + 3 units, rounded up to 4).
  void* small = c->ClibMalloc(4);
  EXPECT_EQ(w.LinearOf(small), hole_at + 24 * 4 + 8);
  ASSERT_EQ(c->ClibFree(small), 0);
  ASSERT_EQ(c->ClibFree(split), 0);
  ASSERT_EQ(c->ClibFree(guard), 0);
}

TEST(ClibHeap, ShrinkInPlace) {
  ClibWorld w;
  const VntClib* c = w.clib();
  auto* p = static_cast<uint8_t*>(c->ClibMalloc(100));  // 28 units
  std::memset(p, 0x5A, 100);
  Stats before = GetStats(c);
  struct Step {
    uint32_t size;
    bool same;       // the same block comes back (else null)
    uint32_t msize;  // usable bytes afterwards
  };
  const Step steps[] = {
      {101, false, 100},                  // growing fails
      {96, true, 100},                    // 24 + 3 = 27 -> 28 units: nothing to cut
      {92, true, 100},                    // 26 units: 2 units are not worth a block
      {0, false, 100},   {84, true, 84},  // 24 units: the 4-unit tail becomes a block and is freed
      {84, true, 84},    {4, true, 4},    // 4 units: 20 units freed
  };
  for (const Step& s : steps) {
    void* r = c->ClibShrink(p, s.size);
    EXPECT_EQ(r, s.same ? p : nullptr) << s.size;
    EXPECT_EQ(c->ClibMsize(p), s.msize) << s.size;
  }
  // The header and trailer describe 4 units; the contents that remain are kept.
  uint32_t at = w.LinearOf(p) - 8;
  EXPECT_EQ(Bytes(w, at, 8), (std::vector<uint8_t>{0xBB, 0xBB, 4, 0, 0xFB, 0xFF, 0, 0}));
  EXPECT_EQ(Bytes(w, at + 12, 4), (std::vector<uint8_t>{0xFB, 0xFF, 0, 0}));
  EXPECT_EQ(p[0], 0x5A);
  EXPECT_EQ(p[3], 0x5A);
  // The cut-off tail merged with the free region above: 24 units came back.
  EXPECT_EQ(GetStats(c).total, before.total + 24 * 4);
  EXPECT_EQ(c->ClibShrink(p, 70000), nullptr);
  EXPECT_EQ(c->ClibFree(p), 0);
}

TEST(ClibHeap, ReallocShrinksInPlaceOrMovesAndFrees) {
  ClibWorld w;
  const VntClib* c = w.clib();
  auto* p = static_cast<uint8_t*>(c->ClibRealloc(nullptr, 40));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(c->ClibMsize(p), 44u);  // 10 + 3 units, rounded up to 14
  for (int i = 0; i < 40; ++i) p[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(c->ClibRealloc(p, 20), p);
  EXPECT_EQ(c->ClibMsize(p), 20u);
  void* guard = c->ClibMalloc(4);  // the block cannot grow where it is
  auto* q = static_cast<uint8_t*>(c->ClibRealloc(p, 400));
  ASSERT_NE(q, nullptr);
  EXPECT_NE(q, p);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], i);
  EXPECT_EQ(c->ClibFree(p), ERR_MEMORY_ALREADY_FREE);  // the old block was given back
  EXPECT_EQ(c->ClibRealloc(q, 0), nullptr);
  EXPECT_EQ(c->ClibMsize(q), 404u);  // 100 + 3 units, rounded up to 104

  // When nothing can hold the new size, null comes back and the old block stays as it was.
  std::vector<void*> fill;
  while (void* b = c->ClibMallocFar(60000)) fill.push_back(b);
  while (void* b = c->ClibMalloc(1000)) fill.push_back(b);
  while (void* b = c->ClibMalloc(8)) fill.push_back(b);
  EXPECT_EQ(c->ClibRealloc(q, 800), nullptr);
  EXPECT_EQ(c->ClibMsize(q), 404u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(q[i], i);
  for (void* b : fill) ASSERT_EQ(c->ClibFree(b), 0);
  ASSERT_EQ(c->ClibFree(q), 0);
  ASSERT_EQ(c->ClibFree(guard), 0);
}

int g_handler_calls = 0;
uint32_t g_free_seen_by_handler = 0;
void OutOfMemory() {
  ++g_handler_calls;
  g_free_seen_by_handler = ClibTable()->ClibHeapStats(nullptr, nullptr, nullptr);
}

TEST(ClibHeap, ExhaustionGivesUpTheReserveOnceThroughTheHandler) {
  ClibWorld w;
  const VntClib* c = w.clib();
  g_handler_calls = 0;
  std::vector<void*> blocks;
  // Without a handler the reserve is kept.
  while (void* b = c->ClibMalloc(1000)) blocks.push_back(b);
  EXPECT_EQ(g_handler_calls, 0);
  Stats held = GetStats(c);
  EXPECT_LT(held.largest, 1016u);  // 1,000 bytes: 250 + 3 units, rounded up to 254

  EXPECT_EQ(c->ClibSetOutOfMemoryHandler(&OutOfMemory), &OutOfMemory);
  // Now exhaustion frees the reserve (4,112 bytes, merged where it lies), calls the handler and
  // tries again, which succeeds.
  void* rescued = c->ClibMalloc(1000);
  EXPECT_NE(rescued, nullptr);
  EXPECT_EQ(g_handler_calls, 1);
  EXPECT_GE(g_free_seen_by_handler, kReserveBytes);
  EXPECT_EQ(w.LinearOf(rescued), kRegion + 8);  // from where the reserve was
  size_t more = 0;
  while (void* b = c->ClibMalloc(1000)) {
    blocks.push_back(b);
    ++more;
  }
  EXPECT_EQ(more, 3u);  // the reserve's 1,028 units hold four blocks of 254
  // The reserve is never taken again: the next exhaustion calls no handler.
  EXPECT_EQ(c->ClibMalloc(1000), nullptr);
  EXPECT_EQ(c->ClibMalloc(1000), nullptr);
  EXPECT_EQ(g_handler_calls, 1);
  blocks.push_back(rescued);
  for (void* b : blocks) ASSERT_EQ(c->ClibFree(b), 0);
  Stats s = GetStats(c);
  EXPECT_EQ(s.total, s.size);  // everything, the reserve too, is free
  EXPECT_EQ(c->ClibSetOutOfMemoryHandler(nullptr), nullptr);
}

TEST(ClibHeap, StatisticsAddUp) {
  ClibWorld w;
  const VntClib* c = w.clib();
  uint32_t allocated = kReserveBytes;
  std::vector<void*> blocks;
  const uint16_t sizes[] = {1, 4, 5, 12, 13, 100, 999, 4096, 30000, 7};
  for (uint16_t size : sizes) {
    void* p = c->ClibMalloc(size);
    ASSERT_NE(p, nullptr);
    allocated += c->ClibMsize(p) + 12;  // data plus header and trailer
    blocks.push_back(p);
  }
  for (size_t i = 1; i < blocks.size(); i += 3) {
    allocated -= c->ClibMsize(blocks[i]) + 12;
    ASSERT_EQ(c->ClibFree(blocks[i]), 0);
  }
  Stats s = GetStats(c);
  EXPECT_EQ(s.size, kRegionBytes);
  EXPECT_EQ(s.total + allocated, s.size);
  EXPECT_LE(s.largest, s.total);
  uint32_t only_size = 0;
  EXPECT_EQ(c->ClibHeapStats(&only_size, nullptr, nullptr), s.largest);
  EXPECT_EQ(only_size, s.size);
}

TEST(ClibHeap, StrdupCopiesIntoTheHeap) {
  ClibWorld w;
  const VntClib* c = w.clib();
  char* copy = c->ClibStrdup("FARSCOPE.INI");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "FARSCOPE.INI");
  EXPECT_TRUE(w.machine().arena().Contains(copy, 13));
  EXPECT_EQ(c->ClibMsize(copy), 20u);  // 13 bytes: 4 + 3 units, rounded up to 8
  EXPECT_EQ(c->ClibStrdup(nullptr), nullptr);
  char* empty = c->ClibStrdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_EQ(c->ClibFree(copy), 0);
  EXPECT_EQ(c->ClibFree(empty), 0);
}

// A plain model of the heap's rules: the free regions by start (in units), first fit, the split
// that leaves more than 2 units, merges up to one block's span. Random allocations, frees,
// shrinks and reallocations must give the blocks the model gives, and the free list in the arena
// must be the model's, header by header, after every step.
struct HeapModel {
  std::map<uint32_t, uint32_t> free;  // linear start -> units

  static uint32_t Units(uint32_t bytes) {
    uint32_t n = (bytes + 3) / 4 + 3;
    return n + (n & 1);
  }
  uint32_t Take(uint32_t n) {
    for (auto it = free.begin(); it != free.end(); ++it) {
      auto [start, size] = *it;
      if (size < n) continue;
      free.erase(it);
      if (size - n > 2) free[start + n * 4] = size - n;
      return start;
    }
    return 0;
  }
  void Give(uint32_t start, uint32_t n) {
    uint32_t s = start, size = n;
    auto next = free.upper_bound(start);
    if (next != free.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second * 4 == start && prev->second + n <= 65534) {
        s = prev->first;
        size += prev->second;
        free.erase(prev);
      }
    }
    if (next != free.end() && start + n * 4 == next->first && size + next->second <= 65534) {
      size += next->second;
      free.erase(next);
    }
    free[s] = size;
  }
};

TEST(ClibHeap, AllocationsAndFreesFollowTheModelAndKeepTheListLaidOut) {
  ClibWorld w;
  const VntClib* c = w.clib();
  HeapModel model;
  model.free = {{kFirstBlock, 65534 - 1028}, {kRegion + 65534 * 4, 65514}};
  struct Live {
    uint8_t* p;
    uint32_t units;
  };
  std::vector<Live> live;
  uint32_t random = 7;
  auto next = [&random](uint32_t range) {
    random = random * 1103515245u + 12345u;
    return (random >> 8) % range;
  };
  auto check_list = [&](int step) {
    uint32_t total = 0, largest = 0;
    for (auto it = model.free.begin(); it != model.free.end(); ++it) {
      auto [start, size] = *it;
      uint32_t header = start + size * 4 - 8;
      auto after = std::next(it);
      uint32_t next_header = after == model.free.end() ? 0 : after->first + after->second * 4 - 8;
      std::vector<uint8_t> b = Bytes(w, header, 8);
      ASSERT_EQ(b[0] | (b[1] << 8), static_cast<int>(size)) << "step " << step;
      ASSERT_EQ(b[2] | (b[3] << 8), static_cast<int>(~size & 0xFFFF)) << "step " << step;
      machine::FarPtr link{static_cast<uint16_t>(b[6] | (b[7] << 8)),
                           static_cast<uint16_t>(b[4] | (b[5] << 8))};
      ASSERT_EQ(link.seg == 0 && link.off == 0 ? 0 : machine::Linear(link), next_header)
          << "step " << step;
      total += size * 4;
      largest = std::max(largest, size * 4);
    }
    Stats s = GetStats(c);
    ASSERT_EQ(s.total, total) << "step " << step;
    ASSERT_EQ(s.largest, largest) << "step " << step;
  };
  for (int step = 0; step < 4000; ++step) {
    uint32_t action = next(10);
    if (action < 5 || live.empty()) {
      // Mostly small blocks, now and then one of tens of kilobytes.
      uint32_t bytes = next(8) == 0 ? 1 + next(60000) : 1 + next(600);
      uint32_t n = HeapModel::Units(bytes);
      uint32_t at = model.Take(n);
      auto* p = static_cast<uint8_t*>(c->ClibMallocFar(bytes));
      ASSERT_EQ(p == nullptr ? 0 : w.LinearOf(p) - 8, at) << "step " << step;
      if (p != nullptr) live.push_back({p, HeapModel::Units(c->ClibMsize(p))});
    } else if (action < 8) {
      size_t i = next(static_cast<uint32_t>(live.size()));
      ASSERT_EQ(c->ClibFree(live[i].p), STATUS_SUCCESS) << "step " << step;
      model.Give(w.LinearOf(live[i].p) - 8, live[i].units);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      // Shrinks (through both procedures): the cut-off tail is freed like a block of its own.
      Live& b = live[next(static_cast<uint32_t>(live.size()))];
      uint32_t bytes = 1 + next((b.units - 3) * 4);
      if (action == 9) bytes = std::min(bytes, 65535u);
      uint32_t want = HeapModel::Units(bytes);
      void* r = action == 8 ? c->ClibShrink(b.p, bytes)
                            : c->ClibRealloc(b.p, static_cast<uint16_t>(bytes));
      ASSERT_EQ(r, b.p) << "step " << step;
      if (b.units - want > 3) {
        model.Give(w.LinearOf(b.p) - 8 + want * 4, b.units - want);
        b.units = want;
      }
    }
    check_list(step);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const Live& b : live) ASSERT_EQ(c->ClibFree(b.p), STATUS_SUCCESS);
  Stats s = GetStats(c);
  EXPECT_EQ(s.total, kRegionBytes - kReserveBytes);
}

// A damaged free header is found by the operation that would use it: an allocation it would
// serve gives null and a free beside it is refused, and neither changes a byte of the heap. The
// blocks' own checks still come first.
TEST(ClibHeap, DamagedFreeHeadersAreNeverFollowed) {
  ClibWorld w;
  const VntClib* c = w.clib();
  // Holes of 28 units between guards: hole, guard, hole, guard, then the rest of the region.
  auto* hole1 = static_cast<uint8_t*>(c->ClibMalloc(100));
  auto* guard1 = static_cast<uint8_t*>(c->ClibMalloc(100));
  auto* hole2 = static_cast<uint8_t*>(c->ClibMalloc(100));
  auto* guard2 = static_cast<uint8_t*>(c->ClibMalloc(100));
  ASSERT_EQ(c->ClibFree(hole1), 0);
  ASSERT_EQ(c->ClibFree(hole2), 0);
  const uint32_t header1 = w.LinearOf(hole1) - 8 + 28 * 4 - 8;
  const uint32_t header2 = w.LinearOf(hole2) - 8 + 28 * 4 - 8;
  struct Damage {
    const char* what;
    uint32_t at;     // linear address of the byte changed
    uint8_t xor_by;  // what it is changed by
  };
  const Damage damages[] = {
      {"size", header1, 0x02},
      {"complement", header1 + 2, 0x01},
      {"next pointer", header1 + 4, 0x08},
  };
  for (const Damage& d : damages) {
    uint8_t* byte = w.machine().arena().At(d.at);
    *byte ^= d.xor_by;
    const std::vector<uint8_t> heap = Bytes(w, kRegion, 4096 + 8 * 112);
    EXPECT_EQ(c->ClibMalloc(100), nullptr) << d.what;  // the first fit is the damaged hole
    EXPECT_EQ(c->ClibFree(guard1), ERR_CORRUPT_FREE_HEADER) << d.what;  // merges with it
    // The blocks' own checks come before the list is touched.
    guard1[-4] ^= 0x01;
    EXPECT_EQ(c->ClibFree(guard1), ERR_CORRUPT_MEMORY_HEADER) << d.what;
    guard1[-4] ^= 0x01;
    EXPECT_EQ(Bytes(w, kRegion, 4096 + 8 * 112), heap) << d.what;
    *byte ^= d.xor_by;
  }
  // Damage in the second hole: the first still serves, a free beside the second is refused.
  w.machine().arena().At(header2)[0] ^= 0x02;
  void* again = c->ClibMalloc(100);
  EXPECT_EQ(again, hole1);
  EXPECT_EQ(c->ClibFree(guard2), ERR_CORRUPT_FREE_HEADER);
  w.machine().arena().At(header2)[0] ^= 0x02;
  // Repaired, everything goes back.
  for (void* p : {again, static_cast<void*>(guard1), static_cast<void*>(guard2)}) {
    EXPECT_EQ(c->ClibFree(p), 0);
  }
  EXPECT_EQ(GetStats(c).total, kRegionBytes - kReserveBytes);
}

// The log receives the report with the debug class and event masks.
struct LogLine {
  uint32_t class_mask = 0, event_mask = 0;
  std::string text;
  int calls = 0;
};
LogLine g_log_line;
int CaptureLog(uint32_t class_mask, uint32_t event_mask, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  ClibTable()->ClibVsprintf(buffer, format, args);
  va_end(args);
  g_log_line.class_mask = class_mask;
  g_log_line.event_mask = event_mask;
  g_log_line.text = buffer;
  ++g_log_line.calls;
  return 0;
}

TEST(ClibHeap, ReportGoesToTheLogWhenThereIsOne) {
  ClibWorld w;
  const VntClib* c = w.clib();
  g_log_line = LogLine{};
  c->ClibHeapReport();  // no log: dropped
  EXPECT_EQ(g_log_line.calls, 0);
  VntLog log{};
  log.LogPrintf = &CaptureLog;
  ClibSetLog(&log);
  c->ClibHeapReport();
  EXPECT_EQ(g_log_line.calls, 1);
  EXPECT_EQ(g_log_line.class_mask, 0x4000u);
  EXPECT_EQ(g_log_line.event_mask, 0x8000u);
  EXPECT_EQ(g_log_line.text, "memory heap size 524192, total free 520080, largest free 262056");
  ClibSetLog(nullptr);
}

// Hook lists: nodes are heap blocks, added at the head, never twice.
int g_hook_runs = 0;
void HookA() {
  ++g_hook_runs;
}
void HookB() {
  g_hook_runs += 10;
}
void HookC() {
  g_hook_runs += 100;
}

std::vector<ClibHookProc> Routines(const ClibHookNode* head) {
  std::vector<ClibHookProc> out;
  for (const ClibHookNode* n = head; n != nullptr; n = n->next) out.push_back(n->routine);
  return out;
}

ClibHookNode** g_watched = nullptr;
size_t g_seen_length = 0;
void WatchList(void*, machine::Regs&) {
  // An interrupt delivered at the end of the guarded section sees a whole list.
  g_seen_length = Routines(*g_watched).size();
  machine::Machine::Current().pic().EndOfInterrupt();
}

TEST(ClibHeap, HookListsAddAtTheHeadAndRemoveOneOrAll) {
  ClibWorld w;
  const VntClib* c = w.clib();
  Stats before = GetStats(c);
  ClibHookNode* head = nullptr;
  EXPECT_EQ(c->ClibListAdd(&head, nullptr), ERR_INVALID_REQUEST);
  EXPECT_EQ(c->ClibListAdd(nullptr, &HookA), ERR_INVALID_REQUEST);
  ASSERT_EQ(c->ClibListAdd(&head, &HookA), 0);
  ASSERT_EQ(c->ClibListAdd(&head, &HookB), 0);
  ASSERT_EQ(c->ClibListAdd(&head, &HookA), 0);  // already listed
  g_watched = &head;
  g_seen_length = 0;
  w.machine().pic().SetVector(machine::Pic::VectorOfIrq(3), {&WatchList, nullptr});
  w.machine().pic().RaiseIrq(3);  // pending until interrupts are enabled again
  w.machine().pic().Disable();
  ASSERT_EQ(c->ClibListAdd(&head, &HookC), 0);
  EXPECT_EQ(g_seen_length, 0u);  // interrupts stay off when they were off
  w.machine().pic().Enable();
  EXPECT_EQ(g_seen_length, 3u);
  EXPECT_EQ(Routines(head), (std::vector<ClibHookProc>{&HookC, &HookB, &HookA}));
  EXPECT_TRUE(w.machine().pic().interrupts_enabled());
  for (ClibHookNode* n = head; n != nullptr; n = n->next) EXPECT_GE(c->ClibMsize(n), sizeof *n);

  EXPECT_EQ(c->ClibListRemove(&head, &HookB), 0);
  EXPECT_EQ(Routines(head), (std::vector<ClibHookProc>{&HookC, &HookA}));
  EXPECT_EQ(c->ClibListRemove(&head, &HookB), 0);  // absent: nothing happens
  EXPECT_EQ(Routines(head), (std::vector<ClibHookProc>{&HookC, &HookA}));
  g_hook_runs = 0;
  for (ClibHookNode* n = head; n != nullptr; n = n->next) n->routine();
  EXPECT_EQ(g_hook_runs, 101);
  EXPECT_EQ(c->ClibListRemove(&head, nullptr), 0);
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(GetStats(c).total, before.total);  // every node went back to the heap
  EXPECT_EQ(c->ClibListRemove(nullptr, nullptr), ERR_INVALID_REQUEST);
}

}  // namespace
