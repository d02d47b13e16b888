/*
 * Checks that far pointers, linear addresses and native pointers into the arena convert into one
 * another, that accesses past its end are refused or cut short, and that words are little-endian.
 */
#include "machine/arena.h"

#include <gtest/gtest.h>

namespace machine {
namespace {

TEST(Arena, FarPointersLinearAddressesAndNativePointersConvert) {
  Arena a;
  struct Case {
    FarPtr p;
    uint32_t linear;
    FarPtr normalised;
  };
  // 1234:5678 is 0x12340 + 0x5678 = 0x179B8, normalised to 179B:8. The last address would need
  // segment 0x10FFE, which exceeds 16 bits, so it keeps FFFF.
  const Case cases[] = {
      {{0x0000, 0x0000}, 0x00000, {0x0000, 0x0}},
      {{0xB800, 0x0000}, 0xB8000, {0xB800, 0x0}},
      {{0x1234, 0x5678}, 0x179B8, {0x179B, 0x8}},
      {{0xFFFF, 0xFFFF}, 0x10FFEF, {0xFFFF, 0xFFFF}},  // the top of the high memory area
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Linear(c.p), c.linear);
    EXPECT_EQ(FarFromLinear(c.linear), c.normalised);
    uint8_t* native = a.At(c.p);
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(a.Contains(native));
    EXPECT_EQ(a.LinearOf(native), c.linear);
    EXPECT_EQ(Linear(a.FarOf(native)), c.linear);
  }
}

TEST(Arena, AccessOutsideTheAddressSpaceIsRefused) {
  Arena a;
  EXPECT_EQ(a.At(kArenaSize - 4, 4), a.base() + kArenaSize - 4);
  EXPECT_EQ(a.At(kArenaSize - 4, 5), nullptr);
  // In 32 bits this end would wrap to 1 and seem to be inside.
  EXPECT_EQ(a.At(0xFFFFFFFF, 2), nullptr);
  int outside = 0;
  EXPECT_FALSE(a.Contains(&outside));
  EXPECT_EQ(a.FarOf(&outside), FarPtr{});
  EXPECT_EQ(a.Read16(kArenaSize), 0);
  a.Write32(kArenaSize - 2, 0xAABBCCDD);  // the part inside is written, the rest dropped
  EXPECT_EQ(a.Read16(kArenaSize - 2), 0xCCDD);
}

TEST(Arena, WordsAreLittleEndianAndNativeAlignmentFollowsLinear) {
  Arena a;
  a.Write32(0x500, 0x11223344);
  EXPECT_EQ(*a.At(0x500), 0x44);
  EXPECT_EQ(*a.At(0x503), 0x11);
  // The bytes from 0x500 are 44 33 22 11, so the word at 0x501 is 0x2233.
  EXPECT_EQ(a.Read16(0x501), 0x2233);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a.At(0x12340)) % 16, 0u);
}

}  // namespace
}  // namespace machine
