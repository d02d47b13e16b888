/*
 * Exercises DosMemory through its calls and, beside them, through the memory control blocks it
 * writes into an Arena, so the bytes a DOS program would see are checked as well as the return
 * values. Each test builds a fresh Arena and a manager over it, and its steps build on one
 * another: later expectations count on the blocks taken and freed before. Sizes and segments are
 * in 16-byte paragraphs, and a block in the chain costs one paragraph more than its size, for the
 * MCB in front of it.
 */
#include "machine/dosmem.h"

#include <gtest/gtest.h>

#include "machine/arena.h"

namespace machine {
namespace {

constexpr uint16_t kFirst = 0x0800;
// Exclusive end: the chain covers kFirst up to 0x9FFF, so a single free block holds 0xA000 -
// 0x0800 - 1 = 0x97FF paragraphs.
constexpr uint16_t kTop = 0xA000;  // 640 KB

struct Mcb {
  uint8_t type;
  uint16_t owner, size;
};

Mcb ReadMcb(const Arena& a, uint16_t seg) {
  uint32_t l = uint32_t{seg} << 4;
  // Type is at byte 0, owner at 1 and size at 3; the size leaves out the MCB's own paragraph.
  return {a.Read8(l), a.Read16(l + 1), a.Read16(l + 3)};
}

TEST(DosMemory, TheChainIsLaidOutInTheArenaAsDosKeepsIt) {
  Arena a;
  DosMemory mem(a, kFirst, kTop, {}, {});
  Mcb first = ReadMcb(a, kFirst);
  EXPECT_EQ(first.type, 'Z');
  EXPECT_EQ(first.owner, 0);
  EXPECT_EQ(first.size, kTop - kFirst - 1);
  EXPECT_EQ(mem.LargestFree(), kTop - kFirst - 1);

  uint16_t seg = 0, largest = 0;
  ASSERT_EQ(mem.Allocate(0x100, 0x1234, &seg, &largest), 0);
  EXPECT_EQ(seg, kFirst + 1);
  Mcb taken = ReadMcb(a, kFirst);
  EXPECT_EQ(taken.type, 'M');
  EXPECT_EQ(taken.owner, 0x1234);
  EXPECT_EQ(taken.size, 0x100);
  // The next MCB follows the first one's paragraph and its 0x100 of data, at 0x0901.
  Mcb rest = ReadMcb(a, kFirst + 0x101);
  EXPECT_EQ(rest.type, 'Z');
  EXPECT_EQ(rest.owner, 0);
  EXPECT_EQ(rest.size, kTop - kFirst - 1 - 0x101);
  EXPECT_TRUE(mem.ChainIntact());
}

TEST(DosMemory, AllocateResizeFreeAndLargestFreeBlock) {
  Arena a;
  DosMemory mem(a, kFirst, kTop, {}, {});
  const uint16_t all = mem.LargestFree();
  uint16_t s1, s2, s3, largest = 0;
  ASSERT_EQ(mem.Allocate(0x1000, 1, &s1, &largest), 0);
  ASSERT_EQ(mem.Allocate(0x1000, 1, &s2, &largest), 0);
  ASSERT_EQ(mem.Allocate(0x1000, 1, &s3, &largest), 0);
  EXPECT_EQ(mem.LargestFree(), all - 3 * 0x1001);

  // Asking for too much reports the largest block.
  uint16_t unused;
  EXPECT_EQ(mem.Allocate(0xFFFF, 1, &unused, &largest), kDosErrNoMemory);
  EXPECT_EQ(largest, all - 3 * 0x1001);

  // Freed neighbours merge when memory is next searched.
  ASSERT_EQ(mem.Free(s1), 0);
  ASSERT_EQ(mem.Free(s2), 0);
  // The merged hole is 0x1000 + 1 + 0x1000 = 0x2001, still smaller than the 0x67FC left at the
  // top, so the largest size is unchanged.
  EXPECT_EQ(mem.LargestFree(), all - 3 * 0x1001);
  uint16_t big;
  // Fits at s1 only if the merge also reclaimed the MCB between the two blocks.
  ASSERT_EQ(mem.Allocate(0x2001, 1, &big, &largest), 0);
  EXPECT_EQ(big, s1);

  // Growing into the free block behind, shrinking, and growing too far.
  ASSERT_EQ(mem.Resize(s3, 0x3000, &largest), 0);
  EXPECT_EQ(mem.SizeOf(s3), 0x3000);
  ASSERT_EQ(mem.Resize(s3, 0x10, &largest), 0);
  EXPECT_EQ(mem.Resize(s3, 0xFFFF, &largest), kDosErrNoMemory);
  // The limit counts the block's own 0x10 paragraphs, the free block behind it and that block's
  // MCB: everything from s3 to the top.
  EXPECT_EQ(largest, kTop - s3);

  EXPECT_EQ(mem.Free(s3 + 1), kDosErrBadBlock);  // not a block
  ASSERT_EQ(mem.Free(s3), 0);
  EXPECT_EQ(mem.Free(s3), kDosErrBadBlock);  // already free
  EXPECT_TRUE(mem.ChainIntact());
}

TEST(DosMemory, ADamagedChainIsReported) {
  Arena a;
  DosMemory mem(a, kFirst, kTop, {}, {});
  uint16_t s, largest;
  ASSERT_EQ(mem.Allocate(0x10, 1, &s, &largest), 0);
  a.Write8((s + 0x10u) << 4, 'X');  // overwrite the next MCB
  EXPECT_FALSE(mem.ChainIntact());
  EXPECT_EQ(mem.Allocate(0x10, 1, &s, &largest), kDosErrMcbDestroyed);
}

TEST(DosMemory, StrategiesPickTheBlockTheyName) {
  Arena a;
  DosMemory mem(a, kFirst, kTop, {}, {});
  uint16_t small, gap, big, largest;
  ASSERT_EQ(mem.Allocate(0x20, 1, &small, &largest), 0);
  // Stays taken, so the hole left by small cannot merge with the free memory above.
  ASSERT_EQ(mem.Allocate(0x10, 1, &gap, &largest), 0);
  uint16_t fence;
  ASSERT_EQ(mem.Allocate(0x10, 1, &fence, &largest), 0);
  ASSERT_EQ(mem.Free(small), 0);  // a 0x20 hole at the bottom, the big rest at the top

  ASSERT_EQ(mem.SetStrategy(1), 0);  // best fit
  ASSERT_EQ(mem.Allocate(0x18, 2, &big, &largest), 0);
  EXPECT_EQ(big, small);
  ASSERT_EQ(mem.Free(big), 0);

  ASSERT_EQ(mem.SetStrategy(2), 0);  // last fit: the high end of the last block
  ASSERT_EQ(mem.Allocate(0x18, 2, &big, &largest), 0);
  // The block ends exactly at kTop, with its MCB just below it at 0x9FE7.
  EXPECT_EQ(big, kTop - 0x18);
  EXPECT_EQ(mem.SetStrategy(3), 1);
  EXPECT_TRUE(mem.ChainIntact());
}

TEST(DosMemory, UpperMemoryJoinsTheChainOnlyWhileLinked) {
  Arena a;
  DosMemory mem(a, kFirst, kTop, {{0xD000, 0x1000}, {0xE000, 0x800}}, {});
  const uint16_t low = mem.LargestFree();
  EXPECT_EQ(low, kTop - 1 - kFirst - 1);  // the top paragraph holds the bridging MCB
  EXPECT_FALSE(mem.upper_linked());
  uint16_t s, largest;
  ASSERT_EQ(mem.Allocate(low, 1, &s, &largest), 0);  // conventional memory is full now
  uint16_t u;
  EXPECT_EQ(mem.Allocate(0x100, 1, &u, &largest), kDosErrNoMemory);

  ASSERT_EQ(mem.SetUpperLink(true), 0);
  EXPECT_EQ(ReadMcb(a, kFirst).type, 'M');
  // Two paragraphs of the 0x1000 area go to MCBs: its own at 0xD000, and one bridging to the area
  // at 0xE000.
  EXPECT_EQ(mem.LargestFree(), 0x1000 - 2);
  ASSERT_EQ(mem.Allocate(0x100, 1, &u, &largest), 0);
  EXPECT_EQ(u, 0xD001);
  ASSERT_EQ(mem.SetUpperLink(false), 0);
  EXPECT_EQ(ReadMcb(a, kFirst).type, 'Z');
  EXPECT_EQ(mem.Free(u), 0) << "a block in upper memory can be freed while unlinked";

  // Upper-first strategy takes upper memory while conventional memory has room.
  ASSERT_EQ(mem.Free(s), 0);
  ASSERT_EQ(mem.SetUpperLink(true), 0);
  ASSERT_EQ(mem.SetStrategy(0x80), 0);
  ASSERT_EQ(mem.Allocate(0x700, 1, &u, &largest), 0);
  EXPECT_GE(u, 0xD000);
  EXPECT_TRUE(mem.ChainIntact());
}

TEST(DosMemory, WithoutDosUpperMemoryLinkingFails) {
  Arena a;
  // Upper memory given in the last argument stays outside the chain and carries no MCBs, so a
  // request can start at 0xD000 itself and take all 0x1000 paragraphs.
  DosMemory mem(a, kFirst, kTop, {}, {{0xD000, 0x1000}});
  EXPECT_EQ(mem.SetUpperLink(true), 1);
  uint16_t s1, s2, got, largest = 0;
  ASSERT_TRUE(mem.RequestUpper(0x400, &s1, &got, &largest));
  EXPECT_EQ(s1, 0xD000);
  EXPECT_EQ(got, 0x400);
  ASSERT_TRUE(mem.RequestUpper(0x400, &s2, &got, &largest));
  // The failed request must leave s2 as it was, because the second block is released through it
  // below.
  EXPECT_FALSE(mem.RequestUpper(0x900, &s2, &got, &largest));
  EXPECT_EQ(largest, 0x800);
  EXPECT_TRUE(mem.ReleaseUpper(s1));
  EXPECT_FALSE(mem.ReleaseUpper(s1));
  EXPECT_TRUE(mem.ReleaseUpper(s2));
  ASSERT_TRUE(mem.RequestUpper(0x1000, &s1, &got, &largest)) << "released blocks merge";
}

}  // namespace
}  // namespace machine
