// The handler table under the order decoder: orders written byte by byte from their layouts draw
// through the blit engine, the clip region of a clipped copy lives only for its order, and the
// rectangle fills take the text colour and the last glyph run's clip list.
#include "vesa256/handlers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "drawfixture.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ModeOrder(uint8_t colour_flags, uint16_t width, uint16_t height) {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = colour_flags;
  order[1 + 16] = 20;
  order[1 + 20] = static_cast<uint8_t>(width);
  order[1 + 21] = static_cast<uint8_t>(width >> 8);
  order[1 + 22] = static_cast<uint8_t>(height);
  order[1 + 23] = static_cast<uint8_t>(height >> 8);
  return order;
}

// A pattern fill of 5x3 at (10, 20) in solid colour 0x2A: operation 0xF0, brush 0x8D and its
// colour, the packed position (x 10, y 20, size type 5) and the size bytes (width and height
// less one).
const Bytes kPatBlt = {ORD_PATBLT, 0xF0, 0x8D, 0x2A, 0x28, 0xA0, 0x14, 0x04, 0x02};
// A clipped source copy: the source point (0, 0) with bit 11 of X (clipped) and of Y (source
// copy), the destination origin (200, 100), and a one-item list: the 10x5 rectangle at
// (200, 100), the list's end as the next type.
const Bytes kClippedCopy = {ORD_SCRBLT, 0x00, 0x00, 0x88, 0xC8, 0x64, 0x00,
                            0x20,       0xE3, 0x64, 0x09, 0x04, 0x00};
// One box of the rectangle fills: left 100, top 50, two bytes of size (width and height less
// one: 3 and 1), no box after it.
const Bytes kFills = {ORD_FILLS, 0x24, 0x83, 0x0C, 0x03, 0x08};

void Feed(PnDecoder& decoder, const Bytes& bytes) {
  EXPECT_EQ(decoder.Input(bytes.data(), static_cast<uint16_t>(bytes.size())), 0);
  EXPECT_EQ(decoder.pending_code(), 0);
}

TEST(VesaHandlers, OrdersFromTheirLayoutsDrawThroughTheBlitEngine) {
  DrawFixture f(0, 0);
  PnDecoder& decoder = f.decoder();
  Feed(decoder, ModeOrder(0x02, 640, 480));
  ASSERT_EQ(f.screen().width(), 640);
  std::mt19937 rng(3);
  std::vector<uint8_t> before(640 * 480);
  for (uint8_t& b : before) b = static_cast<uint8_t>(rng());
  f.Load(before);
  const uint32_t heap = f.HeapFree();

  Feed(decoder, kPatBlt);
  for (uint32_t y = 19; y <= 23; ++y) {
    for (uint32_t x = 9; x <= 15; ++x) {
      const bool inside = x >= 10 && x < 15 && y >= 20 && y < 23;
      EXPECT_EQ(f.Pixel(x, y), inside ? 0x2A : before[y * 640 + x]) << x << "," << y;
    }
  }

  Feed(decoder, kClippedCopy);
  for (uint32_t y = 99; y <= 105; ++y) {
    for (uint32_t x = 199; x <= 210; ++x) {
      const bool inside = x >= 200 && x < 210 && y >= 100 && y < 105;
      EXPECT_EQ(f.Pixel(x, y), inside ? before[(y - 100) * 640 + (x - 200)] : before[y * 640 + x])
          << x << "," << y;
    }
  }
  EXPECT_EQ(f.draw().clip_region(), nullptr);
  EXPECT_EQ(f.HeapFree(), heap);

  // The fills take the text colour, through the glyph run's list, and leave no region behind.
  f.display().text_colour = 7;
  f.display().glyph_clip[0] = {0, 0, 102, 480, nullptr};
  f.display().glyph_clip_count = 1;
  Feed(decoder, kFills);
  EXPECT_EQ(f.Pixel(100, 50), 7);
  EXPECT_EQ(f.Pixel(101, 51), 7);
  EXPECT_EQ(f.Pixel(102, 50), before[50 * 640 + 102]);
  EXPECT_EQ(f.Pixel(100, 52), before[52 * 640 + 100]);
  EXPECT_EQ(f.draw().clip_region(), nullptr);
  EXPECT_EQ(f.display().glyph_clip_count, 0u);
  EXPECT_EQ(f.draw().solid_colour(), 0x2A);  // the brush stays as the pattern fill left it
}

TEST(VesaHandlers, OutsideTwoHundredAndFiftySixColoursNothingIsDrawnAndTheStreamStaysInStep) {
  DrawFixture f(0, 0);
  PnDecoder& decoder = f.decoder();
  Feed(decoder, ModeOrder(0x01, 640, 480));
  EXPECT_EQ(f.screen().colour_index(), kColours16);
  // A brush definition's fields are read whole, and the fill after it draws nothing.
  const Bytes defined = {ORD_PATBLT, 0xF0, 0x90, 0x13, 0x05, 0xA1, 0x00, 0x00, 0x00, 0x01};
  Feed(decoder, defined);
  Feed(decoder, kPatBlt);
  for (uint32_t x = 0; x < 20; ++x) EXPECT_EQ(f.Pixel(x, 20), 0) << x;
}

}  // namespace
}  // namespace vesa256
