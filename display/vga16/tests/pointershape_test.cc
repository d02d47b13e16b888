// The pointer-shape order in 16 colours: two-colour and colour shapes from the order and from
// the store, the hot spots remembered for each slot and for colour shapes, the image's rows
// turned into planes, a hidden pointer, and parts the store does not hold.
#include "vga16/pointershape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orderfixture.h"

namespace vga16 {
namespace {

// The AND mask i, the XOR mask 255 - i.
Bytes Masks() {
  Bytes masks;
  for (int i = 0; i < 128; ++i) masks.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 128; ++i) masks.push_back(static_cast<uint8_t>(255 - i));
  return masks;
}

// 32 rows of 32 pixels, pixel k of row r in colour (k + r) mod 16.
Bytes Image() {
  Bytes image;
  for (int r = 0; r < 32; ++r) {
    for (int k = 0; k < 32; k += 2) {
      image.push_back(static_cast<uint8_t>((((k + r) & 15) << 4) | ((k + 1 + r) & 15)));
    }
  }
  return image;
}

void ExpectImagePlanes(const PointerShape& shape) {
  for (int r = 0; r < 32; ++r) {
    for (int k = 0; k < 32; ++k) {
      const int colour = (k + r) & 15;
      for (int p = 0; p < 4; ++p) {
        const int bit = (shape.planes[p][r * 4 + k / 8] >> (7 - k % 8)) & 1;
        ASSERT_EQ(bit, (colour >> p) & 1) << r << "," << k << " plane " << p;
      }
    }
  }
}

TEST(VgaPointerShape, TwoColourShapesFromTheOrderAndTheStore) {
  const Bytes masks = Masks();
  OrderFixture f;
  f.display->SetMode(640, 480);
  // Slot 3 kept (f = 0B), hot spot bytes 25 3F: (5, 31).
  ASSERT_TRUE(f.Feed(Cat({{ORD_POINTER, 0x0B, 0x25, 0x3F}, masks})).empty());
  EXPECT_EQ(f.store.calls, (std::vector<std::string>{"store 768 type 5 length 256 block 0"}));
  const Pointer& p = f.display->pointer;
  EXPECT_FALSE(p.hidden);
  EXPECT_FALSE(p.shape.colour);
  EXPECT_EQ(Bytes(p.shape.and_mask, p.shape.and_mask + 128),
            Bytes(masks.begin(), masks.begin() + 128));
  EXPECT_EQ(Bytes(p.shape.xor_mask, p.shape.xor_mask + 128),
            Bytes(masks.begin() + 128, masks.end()));
  EXPECT_EQ(p.shape.hot_x, 5);
  EXPECT_EQ(p.shape.hot_y, 31);
  // Hidden: nothing more is read (the no-op after it is an order of its own).
  ASSERT_TRUE(f.Feed({ORD_POINTER, 0x80, ORD_NOP}).empty());
  EXPECT_TRUE(p.hidden);
  EXPECT_EQ(f.display->pending_code(), 0);
  // Slot 3 from the store with its remembered hot spot, then with a new one.
  ASSERT_TRUE(f.Feed({ORD_POINTER, 0x13}).empty());
  EXPECT_FALSE(p.hidden);
  EXPECT_EQ(Bytes(p.shape.xor_mask, p.shape.xor_mask + 128),
            Bytes(masks.begin() + 128, masks.end()));
  EXPECT_EQ(p.shape.hot_x, 5);
  EXPECT_EQ(p.shape.hot_y, 31);
  ASSERT_TRUE(f.Feed({ORD_POINTER, 0x33, 0x01, 0xE2}).empty());
  EXPECT_EQ(p.shape.hot_x, 1);
  EXPECT_EQ(p.shape.hot_y, 2);
}

TEST(VgaPointerShape, ColourShapesTurnTheirRowsIntoPlanes) {
  const Bytes masks = Masks();
  // Colour with a hot spot (3, 4) and kept (f = 68): the mask at 0102h x 128, the image at
  // 105h x 512 (g = 41).
  const Bytes stream = Cat({{ORD_POINTER, 0x68, 0x03, 0x04, 0x01, 0x02},
                            Bytes(masks.begin(), masks.begin() + 128),
                            {0x41, 0x05},
                            Image()});
  for (size_t cut = 0; cut <= stream.size(); cut += cut < 10 ? 1 : 61) {
    OrderFixture f;
    f.display->SetMode(640, 480);
    ASSERT_TRUE(f.Feed(stream, {cut}).empty());
    EXPECT_EQ(f.store.calls, (std::vector<std::string>{"store 33024 type 5 length 128 block 16",
                                                       "store 133632 type 4 length 512 block 65"}));
    const Pointer& p = f.display->pointer;
    EXPECT_TRUE(p.shape.colour);
    EXPECT_EQ(p.shape.hot_x, 3);
    EXPECT_EQ(p.shape.hot_y, 4);
    EXPECT_EQ(Bytes(p.shape.and_mask, p.shape.and_mask + 128),
              Bytes(masks.begin(), masks.begin() + 128));
    ExpectImagePlanes(p.shape);
    // Both parts again from the store, with the remembered colour hot spot.
    ASSERT_TRUE(f.Feed({ORD_POINTER, 0x50, 0x01, 0x02, 0x81, 0x05}).empty());
    EXPECT_EQ(p.shape.hot_x, 3);
    ExpectImagePlanes(p.shape);
  }
}

// A part the store does not give whole ends the order; the shape stays as it was and the
// stream goes on with the next order.
TEST(VgaPointerShape, APartTheStoreDoesNotHoldEndsTheOrder) {
  const Bytes cases[] = {
      {ORD_POINTER, 0x17},              // slot 7 never kept
      {ORD_POINTER, 0x50, 0xFF, 0xFF},  // a mask at the 16-bit number's end
      {ORD_POINTER, 0x40, 0x00},        // (with a 128-byte mask below)
  };
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    OrderFixture f;
    f.display->SetMode(640, 480);
    Bytes order = cases[i];
    if (i == 2) {
      order.resize(2);
      order.insert(order.end(), 128, 0xFF);
      order.insert(order.end(), {0xBF, 0xFF});  // the image from the 14-bit number's end
    }
    ASSERT_TRUE(f.Feed(Cat({order, ModeOrder(1, 800, 600)})).empty());
    EXPECT_TRUE(f.display->pointer.hidden);
    EXPECT_EQ(f.display->geometry().width, 800);
  }
}

}  // namespace
}  // namespace vga16
