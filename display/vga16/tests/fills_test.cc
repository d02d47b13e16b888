// The pattern fills and the screen copy of the 16-colour driver: brush fields of each form in
// 16 colours, kept slots and patterns, the origin, and a copy onto itself, each pixel worked out
// by hand from the fields.
#include <gtest/gtest.h>

#include <vector>

#include "orderfixture.h"

namespace vga16 {
namespace {

TEST(VgaFills, PatternFillsWithEveryBrushForm) {
  const Bytes stream = Cat({
      // Operation F0, the transient two-colour brush: 1 bits colour A, 0 bits colour 3, rows
      // 01 to 08; at (100, 50), 10 x 20.
      {ORD_PATBLT, 0xF0, 0x8F, 0x90, 0xA3, 1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0xA1, 0x32, 0x09, 0x13},
      // Slot 3 defined with the 16-colour pattern of handle 5: received row i all colour i + 1;
      // at (0, 0), 16 x 16.
      {ORD_PATBLT, 0xF0, 0x93, 0x80, 0x05, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x33,
       0x33,       0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x66, 0x66, 0x66,
       0x66,       0x77, 0x77, 0x77, 0x77, 0x88, 0x88, 0x88, 0x88, 0x00, 0xA0, 0x00, 0x0F, 0x0F},
      // Slot 4 defined from the kept pattern of handle 5 with origin x 1, y 2; at (64, 0).
      {ORD_PATBLT, 0xF0, 0x94, 0x20, 0x05, 0x11, 0x00, 0xA1, 0x00, 0x0F, 0x0F},
      // Slot 3 selected again; at (32, 0), the last size of this order.
      {ORD_PATBLT, 0xF0, 0x13, 0x80, 0x00, 0x00},
      // Slot 50 was never defined: the order ends, and the bytes after it are read as codes (a
      // no-op, and 0x20, which starts no order).
      {ORD_PATBLT, 0xF0, 0x42, ORD_NOP, 0x20},
      // Operation 55 (not D) reads no brush: the list's one rectangle (96, 0) 4 x 2 inverted.
      {ORD_PATBLT_LIST, 0x55, 0x80, 0xE1, 0x00, 0x03, 0x01, 0x00},
  });
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    OrderFixture f;
    f.display->SetMode(640, 480);
    ASSERT_TRUE(f.Feed(stream, {cut}).empty());
    ASSERT_EQ(f.display->pending_code(), 0) << cut;
    // The two-colour brush: pattern row y mod 8 is received row 7 - (y mod 8), bit x mod 8.
    // (100, 50): received row 5 (06), pixel 4: 0. (101, 50): pixel 5: 1. (103, 57): received
    // row 6 (07), pixel 7: 1. (100, 57): pixel 4: 0.
    EXPECT_EQ(f.Pixel(100, 50), 0x3) << cut;
    EXPECT_EQ(f.Pixel(101, 50), 0xA);
    EXPECT_EQ(f.Pixel(103, 57), 0xA);
    EXPECT_EQ(f.Pixel(100, 57), 0x3);
    EXPECT_EQ(f.Pixel(99, 50), 0);
    EXPECT_EQ(f.Pixel(110, 50), 0);
    EXPECT_EQ(f.Pixel(105, 70), 0);
    // The 16-colour slot: colour 8 - (y mod 8), in its own place and selected again.
    for (int x : {0, 15, 32, 47}) {
      EXPECT_EQ(f.Pixel(x, 0), 8);
      EXPECT_EQ(f.Pixel(x, 1), 7);
      EXPECT_EQ(f.Pixel(x, 7), 1);
      EXPECT_EQ(f.Pixel(x, 15), 1);
    }
    EXPECT_EQ(f.Pixel(16, 0), 0);
    // The origin's y of 2: row y is received row 7 - ((y - 2) mod 8): row 0 colour 2, row 2
    // colour 8.
    EXPECT_EQ(f.Pixel(64, 0), 2);
    EXPECT_EQ(f.Pixel(70, 2), 8);
    // Not D over 0.
    EXPECT_EQ(f.Pixel(96, 0), 15);
    EXPECT_EQ(f.Pixel(99, 1), 15);
    EXPECT_EQ(f.Pixel(100, 0), 0);
    EXPECT_EQ(f.Pixel(96, 2), 0);
  }
}

TEST(VgaFills, AScreenCopyOnePixelRightOfItselfDoesNotSmear) {
  const Bytes stream = {
      // Source copy (Y bit 11) from (0, 0) to (1, 0), 16 x 16.
      ORD_SCRBLT, 0x00, 0x00, 0x08, 0x04, 0xA0, 0x00, 0x0F, 0x0F,
      // Its clipped form from (0, 0) to (40, 20) through the one rectangle (42, 22) 3 x 2.
      ORD_SCRBLT, 0x00, 0x00, 0x88, 0x28, 0x14, 0x00, 0xA8, 0xE0, 0x16, 0x02, 0x01, 0x00};
  OrderFixture f;
  f.display->SetMode(640, 480);
  f.Scribble(5);
  std::vector<uint8_t> before;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) before.push_back(f.Pixel(x, y));
  }
  ASSERT_TRUE(f.Feed(stream).empty());
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 64; ++x) {
      uint8_t expected = before[y * 64 + x];
      if (x >= 1 && x <= 16 && y < 16) expected = before[y * 64 + x - 1];
      // The clipped copy's source lies in what the first copy drew: one more pixel left.
      if (x >= 42 && x < 45 && y >= 22 && y < 24) expected = before[(y - 20) * 64 + x - 41];
      ASSERT_EQ(f.Pixel(x, y), expected) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace vga16
