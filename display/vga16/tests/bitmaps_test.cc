// The bitmap orders in 16 colours: 1-bit and 4-bit rows, raw and run-length chunks, bitmaps kept
// in a quarter and in a chain of blocks and drawn again from there as a part and through a list,
// and the fields and store answers that end an order; every pixel checked worked out by hand.
#include "vga16/bitmaps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orderfixture.h"

namespace vga16 {
namespace {

Bytes Repeat(uint8_t value, size_t count) {
  return Bytes(count, value);
}

TEST(VgaBitmaps, OneBitAndFourBitRowsFromTheOrder) {
  const Bytes stream = Cat({
      // At (10, 20) with the colour byte 5C; 1 bit, start bit 3, 13 x 2 (stride 2); a raw chunk
      // of 4 bytes: a row of ones, then alternate pixels.
      {ORD_BITMAP, 0x0A, 0x14, 0x08, 0x5C, 0x00, 0x60, 0x0C, 0x01, 0x04, 0x00, 0x1F, 0xFF, 0x0A,
       0xAA},
      // At (100, 7); 4 bits, start nibble 1, 5 x 3 (stride 4, 3 bytes a compressed row); a
      // run-length chunk of 9 bytes: 01 23 45, three times 77, 0F ED CB.
      {ORD_BITMAP, 0x64, 0x07, 0x00, 0x10, 0x80, 0x04, 0x02, 0x09, 0x80, 0x01, 0x23, 0x45, 0x82,
       0x01, 0x77, 0x0F, 0xED, 0xCB},
      // The next 1-bit bitmap without a colour byte keeps 5C: at (0, 0), 8 x 1, start 0.
      {ORD_BITMAP, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x02, 0x00, 0xF0, 0x00},
  });
  std::vector<std::vector<size_t>> cuts = {std::vector<size_t>(stream.size(), 1)};
  for (size_t cut = 0; cut <= stream.size(); ++cut) cuts.push_back({cut});
  for (const auto& cut : cuts) {
    OrderFixture f;
    f.display->SetMode(640, 480);
    ASSERT_TRUE(f.Feed(stream, cut).empty());
    ASSERT_EQ(f.display->pending_code(), 0);
    for (int k = 0; k < 13; ++k) {
      ASSERT_EQ(f.Pixel(10 + k, 20), 0xC) << k;
      ASSERT_EQ(f.Pixel(10 + k, 21), k % 2 == 1 ? 0xC : 0x5) << k;
    }
    EXPECT_EQ(f.Pixel(9, 20), 0);
    EXPECT_EQ(f.Pixel(23, 21), 0);
    const uint8_t four[3][5] = {{1, 2, 3, 4, 5}, {7, 7, 7, 7, 7}, {15, 14, 13, 12, 11}};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 5; ++k) ASSERT_EQ(f.Pixel(100 + k, 7 + r), four[r][k]) << r << k;
      EXPECT_EQ(f.Pixel(105, 7 + r), 0);
    }
    for (int k = 0; k < 8; ++k) ASSERT_EQ(f.Pixel(k, 0), k < 4 ? 0xC : 0x5);
  }
}

// Tile row r in colour 1 + r mod 15, two pixels a byte.
Bytes TileRows(int side) {
  Bytes rows;
  for (int r = 0; r < side; ++r) {
    const uint8_t c = static_cast<uint8_t>(1 + r % 15);
    const Bytes row = Repeat(static_cast<uint8_t>(c << 4 | c), side / 2);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

TEST(VgaBitmaps, AStoredTileInAQuarterDrawnAgainAsItsCorner) {
  const Bytes stream = Cat({
      // At (200, 100): a 4-bit 32 x 32 bitmap kept in class 1 (a tile, no description), handle 7
      // before its one raw chunk of 512 bytes.
      {ORD_BITMAP, 0xC8, 0x64, 0x00, 0x54, 0x00, 0x1F, 0x1F, 0x07, 0x00, 0x00, 0x02},
      TileRows(32),
      // Its 16 x 16 bottom-right corner (k = 4) at (300, 100), from the cached tile 7 of class 1.
      {ORD_BITMAP_PART, 0x0F, 0x0F, 0x80, 0x2C, 0x64, 0x10, 0xB0, 0x07},
  });
  OrderFixture f;
  f.display->SetMode(640, 480);
  ASSERT_TRUE(f.Feed(stream).empty());
  EXPECT_EQ(f.store.calls, (std::vector<std::string>{"store 3584 type 4 length 512 block 1"}));
  for (int r = 0; r < 32; ++r) {
    ASSERT_EQ(f.Pixel(200, 100 + r), 1 + r % 15) << r;
    ASSERT_EQ(f.Pixel(231, 100 + r), 1 + r % 15) << r;
  }
  EXPECT_EQ(f.Pixel(232, 100), 0);
  for (int j = 0; j < 16; ++j) {
    ASSERT_EQ(f.Pixel(300, 100 + j), 1 + (16 + j) % 15) << j;
    ASSERT_EQ(f.Pixel(315, 100 + j), 1 + (16 + j) % 15) << j;
  }
  EXPECT_EQ(f.Pixel(316, 100), 0);
  EXPECT_EQ(f.Pixel(300, 116), 0);
  // The part order cut at every byte draws the same corner.
  const Bytes part(stream.end() - 8, stream.end());
  for (size_t cut = 0; cut <= part.size(); ++cut) {
    OrderFixture g;
    g.display->SetMode(640, 480);
    ASSERT_TRUE(g.Feed(Bytes(stream.begin(), stream.end() - 8)).empty());
    ASSERT_TRUE(g.Feed(part, {cut}).empty());
    EXPECT_EQ(g.Pixel(300, 115), 1 + 31 % 15) << cut;
  }
}

TEST(VgaBitmaps, AStoredChainDrawnAgainThroughAList) {
  // 1 bit, 640 x 60 (stride 80): 25 rows in the first block after the description, 25 in each
  // further one; three chunks with the handles 10, 11 and 12. Row r: pixel k is 1 when
  // (k + r) mod 3 is 0.
  Bytes stream = {ORD_BITMAP, 0x00, 0x00, 0x08, 0x2E, 0x40, 0x08, 0x7F, 0x3B};
  const auto row = [](int r) {
    Bytes bytes(80, 0);
    for (int k = 0; k < 640; ++k) {
      if ((k + r) % 3 == 0) bytes[k / 8] |= static_cast<uint8_t>(0x80 >> (k % 8));
    }
    return bytes;
  };
  int r = 0;
  for (const auto& [handle, rows] :
       std::vector<std::pair<uint8_t, int>>{{10, 25}, {11, 25}, {12, 10}}) {
    stream.insert(stream.end(), {handle, 0x00, static_cast<uint8_t>(rows * 80),
                                 static_cast<uint8_t>((rows * 80) >> 8)});
    for (int i = 0; i < rows; ++i, ++r) {
      const Bytes bytes = row(r);
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
  }
  // The cached bitmap 10 of class 0 at (0, 200) from (5, 3) of the bitmap, through the list's
  // one rectangle (20, 210) 30 x 40.
  const Bytes list = {ORD_BITMAP_LIST,
                      0x05,
                      0x03,
                      0x00,
                      0x00,
                      0xC8,
                      0x00,
                      0x80,
                      0x0A,
                      0x50,
                      0xE0,
                      0xD2,
                      0x1D,
                      0x27,
                      0x00};
  OrderFixture f;
  f.display->SetMode(640, 480);
  ASSERT_TRUE(f.Feed(Cat({stream, list})).empty());
  EXPECT_EQ(f.store.calls, (std::vector<std::string>{"store 20480 type 0 length 0 block 10",
                                                     "store 20480 type 0 length 0 block 11",
                                                     "store 20480 type 0 length 800 block 12"}));
  // Drawn after the body at (0, 0) with the colour byte 2E: 1 bits colour E, 0 bits 2.
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 640; x += 7) ASSERT_EQ(f.Pixel(x, y), (x + y) % 3 == 0 ? 0xE : 0x2);
  }
  EXPECT_EQ(f.Pixel(0, 60), 0);
  // Through the list: screen (x, y) shows bitmap (5 + x - 0, 3 + y - 200).
  for (int y = 205; y < 255; ++y) {
    for (int x = 15; x < 55; ++x) {
      const bool inside = x >= 20 && x < 50 && y >= 210 && y < 250;
      const int bx = 5 + x, by = 3 + y - 200;
      ASSERT_EQ(f.Pixel(x, y), inside ? ((bx + by) % 3 == 0 ? 0xE : 0x2) : 0) << x << "," << y;
    }
  }
}

// Each of these ends its order: the bytes after it are read as codes, and the mode order that
// follows is set.
TEST(VgaBitmaps, FieldsAndStoreAnswersThatEndTheOrder) {
  struct Case {
    const char* name;
    Bytes order;
  };
  const Case cases[] = {
      {"a raw chunk past its 4105 bytes",
       {ORD_BITMAP, 0, 0, 0, 0x00, 0x07, 0xFF, 0x00, 0x0A, 0x10}},
      {"a compressed chunk past its 2053 bytes",
       {ORD_BITMAP, 0, 0, 0, 0x00, 0x07, 0xFF, 0x00, 0x06, 0x88}},
      {"8 bits a pixel", {ORD_BITMAP, 0, 0, 0, 0x20, 0x00, 0x07, 0x00}},
      {"a first byte of no form", {ORD_BITMAP, 0, 0, 0, 0xC0}},
      {"a cached bitmap the store does not hold", {ORD_BITMAP, 0, 0, 0, 0x80, 0x63}},
      {"a description that does not follow from its fields", {ORD_BITMAP, 0, 0, 0, 0x80, 0x05}},
      {"a part of selector 7", {ORD_BITMAP_PART, 0x00, 0x00, 0x8C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrderFixture f;
    f.display->SetMode(640, 480);
    // Block 5 holds a description whose stride is not its width's.
    Bytes forged = {0x00, 0x00, 0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0xFF, 0xFF};
    f.store.chains[5 * 2048] = {forged};
    ASSERT_TRUE(f.Feed(Cat({c.order, ModeOrder(1, 800, 600)})).empty());
    EXPECT_EQ(f.display->geometry().width, 800);
    EXPECT_EQ(f.display->pending_code(), 0);
  }
}

}  // namespace
}  // namespace vga16
