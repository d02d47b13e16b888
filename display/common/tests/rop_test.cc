// The raster operations: Combine by its bit rule, and the row loops against Combine per pixel.
#include "display/rop.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The steps still reach every combination of the three bits at a position, and between them the
// values 0 and 255 for p and s.
TEST(PnRop, CombineFollowsTheBitRule) {
  for (int p = 0; p < 256; p += 3) {
    for (int s = 0; s < 256; s += 5) {
      for (int d = 0; d < 256; d += 7) {
        const auto P = static_cast<uint8_t>(p), S = static_cast<uint8_t>(s),
                   D = static_cast<uint8_t>(d);
        // Bit (P << 2 | S << 1 | D) of the index is the result for those three input bits. 0xCA
        // has bits 7, 6, 3 and 1 set: with P = 1 the result is S, with P = 0 it is D.
        ASSERT_EQ(PnCombine(0xCA, D, S, P), static_cast<uint8_t>((P & S) | (~P & D)));
        ASSERT_EQ(PnCombine(0x00, D, S, P), 0x00);
        ASSERT_EQ(PnCombine(0xFF, D, S, P), 0xFF);
        ASSERT_EQ(PnCombine(0xCC, D, S, P), S);
        ASSERT_EQ(PnCombine(0xF0, D, S, P), P);
        ASSERT_EQ(PnCombine(0xAA, D, S, P), D);
        ASSERT_EQ(PnCombine(0x5A, D, S, P), P ^ D);
        // ~S is an int with its high bits set, so without the cast S = 0 and D = 0 would give -1
        // instead of 0xFF.
        ASSERT_EQ(PnCombine(0xBB, D, S, P), static_cast<uint8_t>(~S | D));
      }
    }
  }
}

// An input counts as read when flipping its bit can change the result. 0x55 is 0101 0101: the bit
// pairs for S = 0 and S = 1 are both 01, so the source is not read, while neighbouring bits
// differ, so the destination is.
TEST(PnRop, WhatEachOperationReads) {
  EXPECT_FALSE(PnRopUsesSource(0xF0));
  EXPECT_TRUE(PnRopUsesSource(0xCC));
  EXPECT_TRUE(PnRopUsesSource(0x33));
  EXPECT_FALSE(PnRopUsesSource(0x55));
  EXPECT_TRUE(PnRopUsesDestination(0x55));
  EXPECT_FALSE(PnRopUsesDestination(0xCC));
  EXPECT_FALSE(PnRopUsesDestination(0x00));
  EXPECT_TRUE(PnRopUsesDestination(0x88));
}

// Every index, the fast ones included, on random rows of random lengths and pattern phases.
TEST(PnRop, EveryRowLoopEqualsCombinePerPixel) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int index = 0; index < 256; ++index) {
    for (int round = 0; round < 8; ++round) {
      // From 1 to 256 pixels, so a row is never empty.
      const uint32_t n = static_cast<uint32_t>(byte(random)) + 1;
      // Phases run past the 8 pattern bytes, so the row loop has to wrap them: phase 13 starts at
      // pattern[5].
      const uint32_t phase = static_cast<uint32_t>(byte(random));
      std::vector<uint8_t> dst(n), src(n), pattern(8);
      for (auto& b : dst) b = static_cast<uint8_t>(byte(random));
      for (auto& b : src) b = static_cast<uint8_t>(byte(random));
      for (auto& b : pattern) b = static_cast<uint8_t>(byte(random));
      // Worked out before PnRopRow runs, because that overwrites dst.
      std::vector<uint8_t> expected(n);
      for (uint32_t i = 0; i < n; ++i) {
        expected[i] =
            PnCombine(static_cast<uint8_t>(index), dst[i], src[i], pattern[(phase + i) & 7]);
      }
      PnRopRow(static_cast<uint8_t>(index), dst.data(), src.data(), pattern.data(), phase, n);
      ASSERT_EQ(dst, expected) << "index " << index;
    }
  }
}

TEST(PnRop, ASourceCopyWithinOneRowKeepsTheSource) {
  std::vector<uint8_t> row(32);
  for (int i = 0; i < 32; ++i) row[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> before = row;
  const uint8_t pattern[8] = {};
  // The rows overlap. A plain forward byte loop would put 0 into row[3] and then read it back as
  // the source of row[6], which should get 3.
  PnRopRow(0xCC, row.data() + 3, row.data(), pattern, 0, 20);  // 3 pixels to the right
  for (int i = 0; i < 20; ++i) EXPECT_EQ(row[3 + i], before[i]);
}

}  // namespace
