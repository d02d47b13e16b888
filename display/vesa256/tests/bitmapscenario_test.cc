// The test server's bitmap scenarios drawn by the 256-colour handler table through the blit
// engine and the bitmap cache: each equals its golden picture (checked by eye once), whole, cut
// at every byte and in 1-byte packets, and a few pixels of each are checked against the orders'
// rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawfixture.h"
#include "goldenpng.h"
#include "render.h"
#include "vesa256/bmcache.h"

namespace vesa256 {
namespace {

// The driver's drawing side with a conventional bitmap cache.
struct Run {
  Run() {
    EXPECT_TRUE(f.ok());
    EXPECT_TRUE(cache.Allocate(f.clib(), nullptr, {32, 63, 1024}));
    f.display().bitmaps.set_cache(&cache);
    f.display().palette_cache = &cache;
  }
  DrawFixture f{0, 0};
  BitmapCache cache;
};

// The screen the packets draw; compared with the golden picture `golden` unless it is empty.
std::vector<uint8_t> Draw(const std::vector<Packet>& packets, const std::string& golden = "") {
  Run run;
  EXPECT_EQ(Play(run.f, packets), 0u);
  EXPECT_EQ(run.f.decoder().pending_code(), 0);
  if (!golden.empty()) {
    EXPECT_EQ(machine::CheckGoldenPng(run.f.m(), golden), "");
  }
  return run.f.Pixels();
}

struct Pixel {
  int x, y;
  uint8_t value;
};

void Check(const std::string& name, const std::vector<Pixel>& pixels) {
  std::vector<Packet> packets;
  std::string error;
  ASSERT_TRUE(DisplayPackets(name, &packets, &error)) << error;
  const std::vector<uint8_t> whole = Draw(packets, name + ".png");
  for (const Pixel& p : pixels) {
    EXPECT_EQ(whole[p.y * 640 + p.x], p.value) << name << " at " << p.x << ", " << p.y;
  }
  EXPECT_EQ(Draw(Recut(packets, 0, 1)), whole) << "1-byte packets";
  size_t bytes = 0;
  for (const Packet& p : packets) bytes += p.size();
  for (size_t cut = 1; cut < bytes; ++cut) {
    ASSERT_EQ(Draw(Recut(packets, cut, bytes)), whole) << "cut at " << cut;
  }
}

constexpr uint8_t kBack = 0x07;

TEST(BitmapScenarios, EveryFormatAndCoding) {
  Check("bitmap-formats",
        {
            // One bit in the engine's colours: 1 bits 0, 0 bits 255.
            {8, 8, 0x00},
            {12, 8, 0xFF},
            {8, 9, 0xFF},
            {23, 8, 0x00},
            {24, 8, kBack},
            // From start bit 5 in 0x28 / 0x2C: ones, zeros, then 1 0 1 0 ...
            {40, 8, 0x2C},
            {52, 8, 0x2C},
            {40, 9, 0x28},
            {40, 10, 0x2C},
            {41, 10, 0x28},
            {52, 10, 0x2C},
            {53, 10, kBack},
            // Four bits as palette indices, and from nibble 1 through the map 0x20 + n.
            {72, 8, 0x00},
            {79, 8, 0x07},
            {72, 9, 0x08},
            {78, 10, 0x09},
            {79, 11, 0x00},
            {100, 8, 0x21},
            {106, 8, 0x21},
            {107, 8, kBack},
            {100, 10, 0x23},
            // Packed 4-bit pixels of selectors 1 to 4.
            {8, 20, 0x03},
            {9, 20, 0x0C},
            {8, 21, 0x0C},
            {20, 20, 0x01},
            {23, 20, 0x04},
            {20, 21, 0x04},
            {30, 20, 0x0F},
            {31, 20, 0x00},
            {32, 20, 0x0A},
            {33, 20, 0x05},
            {41, 20, 0x0C},
            {42, 20, 0x05},
            {45, 20, 0x00},
            {46, 20, kBack},
            // Eight bits: as they are; through a received map (values past it as they are);
            // through a map kept in the cache and taken back from it; selector 4's escapes.
            {8, 40, 0x10},
            {12, 41, 0x24},
            {13, 40, kBack},
            {20, 40, 0x30},
            {22, 40, 0x32},
            {23, 40, 0x03},
            {20, 41, 0x32},
            {30, 40, 0x50},
            {33, 40, 0x53},
            {30, 41, 0x53},
            {40, 40, 0x53},
            {43, 40, 0x50},
            {50, 40, 0x42},
            {51, 40, 0x41},
            {62, 40, 0x12},
            {64, 40, 0x56},
            {65, 40, 0x11},
            {73, 40, 0x99},
            {74, 40, kBack},
            // S xor D over 0x07; (P and S) or (not P and D) with P = 0x0F; S and D of one bit.
            {8, 60, 0x06},
            {15, 60, 0x0F},
            {8, 64, 0x00},
            {15, 64, 0x07},
            {8, 68, 0x04},
            {12, 68, 0x00},
        });
}

TEST(BitmapScenarios, EveryCacheForm) {
  Check("bitmap-cache",
        {
            // The chain: one row in its first block, two in its second; again from the cache.
            {0, 100, 0xA0},
            {3, 100, 0xA3},
            {639, 100, 0xA4},
            {1, 101, 0xB1},
            {2, 102, 0xC2},
            {0, 103, kBack},
            {0, 110, 0xA0},
            {639, 112, 0xC4},
            // A part from (2, 0) and two rectangles of a list from origin (1, 1).
            {20, 120, 0xA2},
            {22, 120, 0xA4},
            {23, 121, 0xB4},
            {20, 122, 0xC2},
            {24, 120, kBack},
            {60, 130, 0xB1},
            {60, 131, 0xC1},
            {61, 130, kBack},
            {62, 130, 0xB3},
            {63, 131, 0xC4},
            {64, 130, kBack},
            // Kind 1 as it is, and through the map 60 61 from the cache.
            {100, 140, 0x00},
            {103, 141, 0x06},
            {110, 140, 0x60},
            {120, 140, 0x60},
            {121, 140, 0x61},
            {122, 140, 0x02},
            {120, 141, 0x61},
            // One bit stored in 0x28 / 0x2C and drawn from the cache in 0x30 / 0x31.
            {100, 150, 0x2C},
            {101, 150, 0x28},
            {120, 150, 0x31},
            {121, 150, 0x30},
            {120, 151, 0x30},
            // The 64x64 tile and its corners: bottom-right, bottom-left, top-right, top-left
            // through the map 0x40 + n; 8x4 from column 20 and from row 40.
            {200, 160, 0x00},
            {216, 160, 0x0F},
            {200, 208, 0x04},
            {263, 223, 0x0B},
            {300, 160, 0x0A},
            {308, 160, 0x0B},
            {320, 160, 0x04},
            {328, 175, 0x05},
            {340, 160, 0x02},
            {355, 175, 0x03},
            {360, 160, 0x40},
            {375, 175, 0x4F},
            {380, 160, 0x0B},
            {387, 163, 0x04},
            {400, 160, 0x01},
            {407, 163, 0x0F},
            // The 32x32 tile, again from the cache, and its bottom-right 8x8.
            {200, 240, 0x00},
            {231, 240, 0x00},
            {200, 248, 0x01},
            {231, 271, 0x0E},
            {240, 248, 0x01},
            {280, 240, 0x00},
            {287, 247, 0x0E},
            {288, 240, kBack},
        });
}

}  // namespace
}  // namespace vesa256
