// The save and restore orders: the fields and block lists as bytes written from their tables,
// the header and the store calls they give, and areas brought back at their own place and at
// new ones with the pixels around them untouched.
#include "vga16/saverestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orderfixture.h"

namespace vga16 {
namespace {

// A save of `width` x `height` at (x, y) into the chain at `head`, with the block numbers that
// follow (two in three bytes, the last one alone in two).
Bytes SaveOrder(uint16_t head, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                const std::vector<uint16_t>& blocks = {}) {
  const uint16_t w = width - 1, h = height - 1;
  Bytes order = {ORD_SAVE_BITS,
                 static_cast<uint8_t>(((h >> 8) << 4) | (head >> 8)),
                 static_cast<uint8_t>(head),
                 static_cast<uint8_t>(((w >> 8) << 5) | ((y >> 8) << 3) | (x >> 8)),
                 static_cast<uint8_t>(x),
                 static_cast<uint8_t>(y),
                 static_cast<uint8_t>(h),
                 static_cast<uint8_t>(w)};
  for (size_t i = 0; i < blocks.size(); i += 2) {
    const uint16_t second = i + 1 < blocks.size() ? blocks[i + 1] : 0;
    order.push_back(static_cast<uint8_t>(((second >> 8) << 4) | (blocks[i] >> 8)));
    order.push_back(static_cast<uint8_t>(blocks[i]));
    if (i + 1 < blocks.size()) order.push_back(static_cast<uint8_t>(second));
  }
  return order;
}

Bytes RestoreOrder(uint16_t head) {
  return {ORD_RESTORE_BITS, static_cast<uint8_t>(head >> 8), static_cast<uint8_t>(head)};
}
Bytes RestoreOrderAt(uint16_t head, uint16_t x, uint16_t y) {
  return {ORD_RESTORE_BITS,           static_cast<uint8_t>(0x80 | (head >> 8)),
          static_cast<uint8_t>(head), static_cast<uint8_t>(((y >> 8) << 3) | (x >> 8)),
          static_cast<uint8_t>(x),    static_cast<uint8_t>(y)};
}

// The area's pixels, row after row.
std::vector<uint8_t> Area(OrderFixture& f, int x, int y, int width, int height) {
  std::vector<uint8_t> pixels;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) pixels.push_back(f.Pixel(x + c, y + r));
  }
  return pixels;
}

TEST(VgaSaveRestore, FieldsHeaderAndBlocksFromTheTables) {
  struct Case {
    const char* name;
    Bytes order;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // Head 5, x 13, y 7, 3 rows of 20: 4 bytes a plane row, 32 + 48 bytes in one block.
      {"one block",
       {ORD_SAVE_BITS, 0x00, 0x05, 0x00, 0x0D, 0x07, 0x02, 0x13},
       {"store 10240 type 0 length 80 block 5"}},
      // 8 rows of 504 at x 0: 32 + 8 x 4 x 63 = 2048 bytes, one block of its full length.
      {"exactly a block",
       {ORD_SAVE_BITS, 0x00, 0x07, 0x20, 0x00, 0x00, 0x07, 0xF7},
       {"store 14336 type 0 length 2048 block 7"}},
      // 7 rows of 640: 32 + 2240 bytes, two blocks; the one further number in two bytes.
      {"two blocks",
       {ORD_SAVE_BITS, 0x00, 0x09, 0x40, 0x00, 0x00, 0x06, 0x7F, 0x03, 0x45},
       {"store 18432 type 0 length 0 block 9", "store 18432 type 0 length 224 block 837"}},
      // 13 rows of 640: 32 + 4160 bytes, three blocks; two numbers share three bytes.
      {"three blocks",
       {ORD_SAVE_BITS, 0x00, 0x09, 0x40, 0x00, 0x00, 0x0C, 0x7F, 0x21, 0x00, 0x01},
       {"store 18432 type 0 length 0 block 9", "store 18432 type 0 length 0 block 256",
        "store 18432 type 0 length 96 block 513"}},
      // Head 0x123, x 266, y 261, 257 rows of 288 (the high bits of every field): 37 bytes a
      // plane row, 32 + 38036 bytes in 19 blocks; rows past the screen's bottom keep zeros.
      {"every field's high bits",
       Cat({{ORD_SAVE_BITS, 0x11, 0x23, 0x29, 0x0A, 0x05, 0x00, 0x1F},
            {0x10, 0x01, 0x02, 0x32, 0x03, 0x04, 0x54, 0x05, 0x06, 0x76, 0x07, 0x08, 0x98, 0x09,
             0x0A, 0xBA, 0x0B, 0x0C, 0xDC, 0x0D, 0x0E, 0xFE, 0x0F, 0x10, 0x10, 0x11, 0x12}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, cut at every byte and in 1-byte packets; a mode order after the save shows that the
    // stream stayed in step.
    const Bytes stream = Cat({c.order, ModeOrder(1, 800, 600)});
    std::vector<std::vector<size_t>> cuts = {std::vector<size_t>(stream.size(), 1)};
    for (size_t cut = 0; cut <= c.order.size(); ++cut) cuts.push_back({cut});
    std::vector<std::string> first_calls;
    for (const std::vector<size_t>& cut : cuts) {
      OrderFixture f;
      f.display->SetMode(640, 480);
      ASSERT_TRUE(f.Feed(stream, cut).empty());
      EXPECT_EQ(f.display->geometry().width, 800);
      if (!c.calls.empty()) {
        EXPECT_EQ(f.store.calls, c.calls);
      }
      if (first_calls.empty()) first_calls = f.store.calls;
      EXPECT_EQ(f.store.calls, first_calls);
    }
  }

  // The last case's blocks, the numbers in pairs from the bytes, and the header's words.
  OrderFixture f;
  f.display->SetMode(640, 480);
  ASSERT_TRUE(f.Feed(cases[4].order).empty());
  const uint16_t blocks[] = {0x123, 0x001, 0x102, 0x203, 0x304, 0x405, 0x506, 0x607, 0x708, 0x809,
                             0x90A, 0xA0B, 0xB0C, 0xC0D, 0xD0E, 0xE0F, 0xF10, 0x011, 0x112};
  ASSERT_EQ(f.store.calls.size(), 19u);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(f.store.calls[i], "store 595968 type 0 length " + std::to_string(i == 18 ? 1204 : 0) +
                                    " block " + std::to_string(blocks[i]));
  }
  const Bytes& first = f.store.chains[0x123 * 2048][0];
  const Bytes header(first.begin(), first.begin() + 32);
  Bytes expected = {0x0A, 0x01, 0x05, 0x01, 0x01, 0x01, 0x20, 0x01, 0x25, 0x00, 0x13, 0x00};
  expected.resize(32, 0);
  EXPECT_EQ(header, expected);
}

TEST(VgaSaveRestore, RowsArePlaneAfterPlaneFromTheScreen) {
  OrderFixture f;
  f.display->SetMode(640, 480);
  f.Scribble(7);
  ASSERT_TRUE(f.Feed({ORD_SAVE_BITS, 0x00, 0x05, 0x00, 0x0D, 0x07, 0x02, 0x13}).empty());
  const Bytes& block = f.store.chains[5 * 2048][0];
  ASSERT_EQ(block.size(), 80u);
  // Row r, plane p: the plane's bytes 1 to 4 of screen row 7 + r.
  for (int r = 0; r < 3; ++r) {
    for (int p = 0; p < 4; ++p) {
      const uint8_t* plane = f.m.video().vga().plane(p) + (7 + r) * 80 + 1;
      EXPECT_EQ(Bytes(block.begin() + 32 + r * 16 + p * 4, block.begin() + 32 + r * 16 + p * 4 + 4),
                Bytes(plane, plane + 4))
          << r << " " << p;
    }
  }
}

// An area saved, the screen drawn anew, and the area restored: its pixels are those saved, and
// every pixel around it, in its shared edge bytes as elsewhere, is the new screen's.
TEST(VgaSaveRestore, RestoredAreasAtTheirPlaceAndAtNewOnes) {
  struct Case {
    const char* name;
    uint16_t x, y, width, height;
    std::vector<uint16_t> blocks;
    bool moved;
    uint16_t to_x, to_y;
  };
  const Case cases[] = {
      {"inside one byte", 10, 3, 4, 2, {}, false, 0, 0},
      {"edges not on bytes", 13, 7, 20, 3, {}, false, 0, 0},
      {"rows across blocks", 5, 20, 300, 40, {40, 41, 42}, false, 0, 0},
      {"shifted right", 13, 7, 20, 3, {}, true, 30, 100},
      {"shifted left", 13, 7, 20, 3, {}, true, 608, 470},
      {"one byte shifted into two", 8, 0, 8, 1, {}, true, 3, 0},
      {"rows across blocks, shifted", 5, 20, 300, 40, {40, 41, 42}, true, 322, 200},
      {"past the screen's right and bottom edges", 13, 7, 20, 3, {}, true, 630, 478},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Cat({SaveOrder(12, c.x, c.y, c.width, c.height, c.blocks),
                              c.moved ? RestoreOrderAt(12, c.to_x, c.to_y) : RestoreOrder(12)});
    const size_t save_bytes = stream.size() - (c.moved ? 6 : 3);
    const uint16_t to_x = c.moved ? c.to_x : c.x, to_y = c.moved ? c.to_y : c.y;
    const std::vector<uint8_t> scribbled = OrderFixture::Scribbled(2);
    // Whole, and cut at every byte of the restore order.
    for (size_t cut = save_bytes; cut <= stream.size(); ++cut) {
      OrderFixture f;
      f.display->SetMode(640, 480);
      f.Scribble(1);
      const std::vector<uint8_t> saved = Area(f, c.x, c.y, c.width, c.height);
      ASSERT_TRUE(f.Feed(Bytes(stream.begin(), stream.begin() + save_bytes)).empty());
      f.Scribble(2);
      const Bytes rest(stream.begin() + save_bytes, stream.end());
      ASSERT_TRUE(f.Feed(rest, {cut - save_bytes}).empty());
      for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
          const bool inside = x >= to_x && x < to_x + c.width && y >= to_y && y < to_y + c.height;
          if (inside) {
            ASSERT_EQ(f.Pixel(x, y), saved[(y - to_y) * c.width + (x - to_x)]) << x << "," << y;
          } else {
            // Everywhere else the new screen's pixels.
            ASSERT_EQ(f.Pixel(x, y), scribbled[y * 640 + x]) << x << "," << y;
          }
        }
      }
      // The card is back in its plain state.
      EXPECT_EQ(f.m.video().vga().sequencer(machine::Vga::kSeqMapMask), 0x0F);
      EXPECT_EQ(f.m.video().vga().graphics(machine::Vga::kGcRotate), 0x00);
      EXPECT_EQ(f.m.video().vga().graphics(machine::Vga::kGcReadMap), 0x00);
    }
  }
}

// What the store does not hold as a save wrote it draws nothing, and the stream goes on.
TEST(VgaSaveRestore, AStoreThatFailsOrHoldsNoSavedAreaEndsTheOrderOnly) {
  struct Case {
    const char* name;
    int refuse_after;
    Bytes restore;
    bool forged;
  };
  const Case cases[] = {
      {"a handle that holds nothing", 1 << 30, RestoreOrder(99), false},
      {"a header that does not follow from its fields", 1 << 30, RestoreOrder(12), true},
      {"a chain cut short", 1, RestoreOrder(12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> scribbled = OrderFixture::Scribbled(2);
    OrderFixture f;
    f.display->SetMode(640, 480);
    f.Scribble(1);
    f.store.refuse_after = c.refuse_after;
    const std::vector<uint8_t> saved = Area(f, 5, 20, 300, 40);
    // The save after a refused store still takes its block numbers from the stream.
    ASSERT_TRUE(f.Feed(Cat({SaveOrder(12, 5, 20, 300, 40, {40, 41, 42}), {ORD_NOP}})).empty());
    EXPECT_EQ(f.display->pending_code(), 0);
    if (c.forged) f.store.chains[12 * 2048][0][8] = 40;  // the row length
    f.Scribble(2);
    ASSERT_TRUE(f.Feed(c.restore).empty());
    // The first block's 12 whole rows are back when only it was kept; nothing else is drawn.
    const int back = c.refuse_after == 1 ? 12 : 0;
    for (int y = 20; y < 60; ++y) {
      for (int x = 5; x < 305; ++x) {
        ASSERT_EQ(f.Pixel(x, y),
                  y < 20 + back ? saved[(y - 20) * 300 + x - 5] : scribbled[y * 640 + x])
            << x << "," << y;
      }
    }
    ASSERT_TRUE(f.Feed(ModeOrder(1, 800, 600)).empty());
    EXPECT_EQ(f.display->geometry().width, 800);
  }
}

}  // namespace
}  // namespace vga16
