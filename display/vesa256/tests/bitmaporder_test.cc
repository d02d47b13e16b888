// The bitmap orders through the order decoder: streams written byte by byte from the order
// layouts, drawn on a canvas, whole and cut at every byte.
#include "vesa256/bitmaporder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cachefixture.h"
#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/rop.h"
#include "vesa256/bmcache.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

constexpr int kSide = 256;
constexpr uint8_t kBackground = 0xEE;

// A screen of kSide x kSide pixels; every blit is recorded and clipped to it.
class Canvas : public BitmapCanvas {
 public:
  Canvas() : pixels(kSide * kSide, kBackground) {}
  void OneBitColours(uint8_t* zero, uint8_t* one) override {
    *zero = 255;
    *one = 0;
  }
  void Blit(const uint8_t* src, uint16_t width, uint16_t height, int32_t x, int32_t y,
            PnRop rop) override {
    ++blits;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        if (x + i < 0 || x + i >= kSide || y + j < 0 || y + j >= kSide) continue;
        uint8_t& d = pixels[(y + j) * kSide + x + i];
        d = PnCombine(rop.index, d, src[j * width + i], 0);
      }
    }
  }
  uint8_t At(int x, int y) const { return pixels[y * kSide + x]; }
  std::vector<uint8_t> pixels;
  int blits = 0;
};

// A driver's share for these orders: the canvas, a conventional bitmap cache and the buffers.
struct Driver {
  explicit Driver(const CacheMemory& memory = kConventionalOnly)
      : cache(memory), orders(work.data(), pixel_buffer.data(), &cache.cache(), &canvas) {
    EXPECT_TRUE(cache.Allocate({32, 63, 1024}));
    handlers.context = this;
    handlers.bitmap = [](PnDecoder& d, void* c) {
      return static_cast<Driver*>(c)->orders.Read(d, ORD_BITMAP);
    };
    handlers.bitmap_part = [](PnDecoder& d, void* c) {
      return static_cast<Driver*>(c)->orders.Read(d, ORD_BITMAP_PART);
    };
    handlers.bitmap_list = [](PnDecoder& d, void* c) {
      return static_cast<Driver*>(c)->orders.Read(d, ORD_BITMAP_LIST);
    };
    decoder.Open();
  }
  // Feeds `stream` in packets of `piece` bytes (0: whole), or cut once at `cut`.
  void Play(const Bytes& stream, size_t piece = 0, size_t cut = 0) {
    std::vector<std::pair<size_t, size_t>> packets;
    if (cut != 0) {
      packets = {{0, cut}, {cut, stream.size() - cut}};
    } else {
      if (piece == 0) piece = stream.size();
      for (size_t at = 0; at < stream.size(); at += piece) {
        packets.push_back({at, std::min(piece, stream.size() - at)});
      }
    }
    for (auto [at, n] : packets) {
      EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(n)), STATUS_SUCCESS);
    }
    EXPECT_EQ(decoder.pending_code(), 0) << "the stream ends inside an order";
  }

  CacheFixture cache;
  Canvas canvas;
  std::vector<uint8_t> work = std::vector<uint8_t>(kBitmapWorkBytes);
  std::vector<uint8_t> pixel_buffer = std::vector<uint8_t>(kBitmapPixelBytes);
  BitmapOrders orders;
  PnHandlers handlers{};
  PnDecoder decoder{&handlers};
};

// ORD_MODE for 256 colours at 640x480.
Bytes Mode256() {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;
  order[1 + 16] = 20;
  order[1 + 20] = 0x80;
  order[1 + 21] = 0x02;
  order[1 + 22] = 0xE0;
  order[1 + 23] = 0x01;
  return order;
}

// A 1x1 8-bit bitmap of colour 0x77 at (255, 255): drawn only when the stream is in step.
const Bytes kMarker = {ORD_BITMAP, 0xFF, 0xFF, 0x00, 0x20, 0x00, 0x00,
                       0x00,       0x04, 0x00, 0x77, 0x00, 0x00, 0x00};

// The tiles of the part tests: 64x64 nibbles f(x, y) in kind 0, 32x32 nibbles g(x, y) in
// kind 1.
uint8_t TileNibble(int x, int y) {
  return static_cast<uint8_t>((x * 7 + y * 3) & 15);
}
uint8_t SmallTileNibble(int x, int y) {
  return static_cast<uint8_t>((x + 2 * y) & 15);
}
Bytes TileRows(int side, uint8_t (*nibble)(int, int)) {
  Bytes rows;
  for (int y = 0; y < side; ++y) {
    for (int k = 0; k < side / 2; ++k) {
      rows.push_back(static_cast<uint8_t>(nibble(2 * k, y) << 4 | nibble(2 * k + 1, y)));
    }
  }
  return rows;
}

// Every format, compression and cache form, one order after another.
Bytes Scenario() {
  return Cat({
      Mode256(),
      // 8 bits, rows as they are: 3x2 at (4, 2), stride 4.
      {ORD_BITMAP, 0x04, 0x02, 0x00, 0x20, 0x00, 0x02, 0x01, 0x08, 0x00,  //
       0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0x00},
      // 1 bit with its colours (Y bit 11), width 13 from start bit 3 (stride 2), 2 rows at (1, 5).
      {ORD_BITMAP, 0x01, 0x05, 0x08, 0x30, 0x31, 0x00, 0x60, 0x0C, 0x01, 0x04, 0x00,  //
       0x15, 0xF0, 0xE0, 0x00},
      // 4 bits from nibble 1 with a map, width 4 x 2 rows, run-length: rows F1 23 4F, 55 55 55.
      {ORD_BITMAP, 0x14, 0x0A, 0x00, 0x11, 0x80, 0x03, 0x01,  //
       0x40,       0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,
       0x48,       0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E,
       0x4F,  //
       0x06,       0x80, 0xF1, 0x23, 0x4F, 0x82, 0x01, 0x55},
      // 8 bits, 8x1 at (0, 30), packed 1-bit indices, with a received map of two entries that is
      // also kept as kind-1 entry 5 (m = 0x40, handle byte 5, n = 1).
      {ORD_BITMAP, 0x00, 0x1E, 0x00, 0x21, 0x00, 0x07, 0x00, 0x40, 0x05, 0x01, 0x60, 0x61,  //
       0x03, 0x90, 0x00, 0x01, 0xA5},
      // 1024x3 8 bits stored in kind 0 at (0, 40), run-length: the first block holds one row
      // after the description (chunk under handle 5), the second two (handle 9).
      {ORD_BITMAP, 0x00, 0x28, 0x00, 0x60, 0x18, 0xFF, 0x02,                          //
       0x05,       0x00, 0x08, 0x80, 0xA0, 0xA1, 0xA2, 0xA3, 0x82, 0x23, 0xFC, 0xA4,  //
       0x09,       0x00, 0x10, 0x80, 0xB0, 0xB1, 0xB2, 0xB3, 0x82, 0x23, 0xFC, 0xB4,  //
       0xC0,       0xC1, 0xC2, 0xC3, 0x82, 0x23, 0xFC, 0xC4},
      // The cached bitmap at (0, 50), no map (m = 1).
      {ORD_BITMAP, 0x00, 0x32, 0x00, 0x80, 0x05, 0x01},
      // The cached bitmap through a list from origin (1, 1) at (60, 0): a 1x2 rectangle at
      // (60, 0), then a 2x2 one a gap of 1 to its right; the sources are (1 + left - 60,
      // 1 + top).
      {ORD_BITMAP_LIST, 0x01, 0x01, 0x00, 0x3C, 0x00, 0x00, 0x80, 0x05, 0x01,  //
       0xF0, 0xA0, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE0},
      // 4x2 8 bits stored in kind 1 (kind choice 1) at handle 16, drawn at (70, 0) as it is.
      {ORD_BITMAP, 0x46, 0x00, 0x00, 0x64, 0x00, 0x03, 0x01, 0x10, 0x00, 0x08, 0x00,  //
       0x00,       0x01, 0x02, 0x03, 0x01, 0x00, 0x05, 0x06},
      // Its kind-1 reference at (80, 0) with the map of kind-1 entry 5 (m = 0x80, handle 5).
      {ORD_BITMAP, 0x50, 0x00, 0x00, 0xA0, 0x10, 0x80, 0x05},
      // A 64x64 4-bit bitmap stored as a kind-0 tile at handle 20, drawn at (100, 0).
      Cat({{ORD_BITMAP, 0x64, 0x00, 0x00, 0x50, 0x00, 0x3F, 0x3F, 0x14, 0x00, 0x00, 0x08},
           TileRows(64, TileNibble)}),
      // Its 16x16 bottom-right corner (k = 4) at (0, 100), from the tile reference, no map.
      {ORD_BITMAP_PART, 0x0F, 0x0F, 0x80, 0x00, 0x64, 0x00, 0x90, 0x14, 0x00},
      // A 32x32 4-bit bitmap stored as a kind-1 tile at handle 17, drawn at (150, 100).
      Cat({{ORD_BITMAP, 0x96, 0x64, 0x00, 0x54, 0x00, 0x1F, 0x1F, 0x11, 0x00, 0x00, 0x02},
           TileRows(32, SmallTileNibble)}),
      // An 8x4 part of it from column 20 (k = 1) at (150, 140), with a 4-bit map (m = 0x40).
      {ORD_BITMAP_PART,
       0x07,
       0x03,
       0x04,
       0x14,
       0x00,
       0x96,
       0x8C,
       0x00,
       0xB0,
       0x11,
       0x40,  //
       0x80,
       0x81,
       0x82,
       0x83,
       0x84,
       0x85,
       0x86,
       0x87,
       0x88,
       0x89,
       0x8A,
       0x8B,
       0x8C,
       0x8D,
       0x8E,
       0x8F},
  });
}

void ExpectScenarioPixels(const Canvas& c) {
  struct Pixel {
    int x, y;
    uint8_t value;
  };
  const Pixel pixels[] = {
      // 8 bits as they are; the stride's padding is not drawn.
      {4, 2, 0x11},
      {6, 2, 0x13},
      {7, 2, kBackground},
      {4, 3, 0x21},
      {6, 3, 0x23},
      // 1 bit: 1 0 1 0 1 1 1 1 1 0 0 0 0 from bit 3; the second row's first 3 bits are skipped.
      {1, 5, 0x31},
      {2, 5, 0x30},
      {5, 5, 0x31},
      {9, 5, 0x31},
      {10, 5, 0x30},
      {13, 5, 0x30},
      {14, 5, kBackground},
      {1, 6, 0x30},
      {13, 6, 0x30},
      // 4 bits through the map, from nibble 1.
      {20, 10, 0x41},
      {21, 10, 0x42},
      {23, 10, 0x44},
      {24, 10, kBackground},
      {20, 11, 0x45},
      {23, 11, 0x45},
      // Packed indices 1 0 1 0 0 1 0 1 through the map 60 61.
      {0, 30, 0x61},
      {1, 30, 0x60},
      {4, 30, 0x60},
      {7, 30, 0x61},
      {8, 30, kBackground},
      // The stored bitmap, one row from the chain's first block and two from its second.
      {0, 40, 0xA0},
      {3, 40, 0xA3},
      {4, 40, 0xA4},
      {255, 40, 0xA4},
      {1, 41, 0xB1},
      {2, 42, 0xC2},
      {200, 42, 0xC4},
      {0, 43, kBackground},
      // Its cached copy.
      {0, 50, 0xA0},
      {3, 52, 0xC3},
      {200, 51, 0xB4},
      {0, 53, kBackground},
      // Through the list: sources (1, 1) and (3, 1) to (4, 2).
      {60, 0, 0xB1},
      {60, 1, 0xC1},
      {61, 0, kBackground},
      {62, 0, 0xB3},
      {63, 0, 0xB4},
      {62, 1, 0xC3},
      {63, 1, 0xC4},
      {60, 2, kBackground},
      {64, 0, kBackground},
      // The kind-1 bitmap as it is, and its reference through the map 60 61 of entry 5.
      {70, 0, 0x00},
      {71, 0, 0x01},
      {73, 0, 0x03},
      {72, 1, 0x05},
      {74, 0, kBackground},
      {80, 0, 0x60},
      {81, 0, 0x61},
      {82, 0, 0x02},
      {80, 1, 0x61},
      {81, 1, 0x60},
      {83, 1, 0x06},
  };
  for (const Pixel& p : pixels) {
    EXPECT_EQ(c.At(p.x, p.y), p.value) << "at " << p.x << ", " << p.y;
  }
  // The tiles whole; the 64x64 one's bottom-right 16x16 corner; the 32x32 one's 8x4 part from
  // column 20 through its map.
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(c.At(100 + x, y), TileNibble(x, y)) << x << "," << y;
  }
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(c.At(150 + x, 100 + y), SmallTileNibble(x, y)) << x << "," << y;
    }
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(c.At(x, 100 + y), TileNibble(48 + x, 48 + y)) << x << "," << y;
    }
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(c.At(150 + x, 140 + y), 0x80 + SmallTileNibble(20 + x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(c.At(16, 100), kBackground);
  EXPECT_EQ(c.At(0, 116), kBackground);
  EXPECT_EQ(c.At(158, 140), kBackground);
  EXPECT_EQ(c.At(150, 144), kBackground);
}

TEST(BitmapOrders, EveryFormCompressionAndCacheForm) {
  Driver d;
  d.Play(Scenario());
  ExpectScenarioPixels(d.canvas);
}

TEST(BitmapOrders, TheSamePictureFromEachCacheMemory) {
  Driver conventional;
  conventional.Play(Scenario());
  for (const CacheMemory& memory : {kEmsOnly, kXmsOnly}) {
    Driver d(memory);
    d.Play(Scenario());
    EXPECT_EQ(d.canvas.pixels, conventional.canvas.pixels) << "EMS " << memory.ems;
  }
}

TEST(BitmapOrders, SplitAtEveryByteAndInOneBytePackets) {
  const Bytes stream = Scenario();
  Driver whole;
  whole.Play(stream);
  {
    Driver bytes;
    bytes.Play(stream, 1);
    EXPECT_EQ(bytes.canvas.pixels, whole.canvas.pixels);
  }
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Driver d;
    d.Play(stream, 0, cut);
    ASSERT_EQ(d.canvas.pixels, whole.canvas.pixels) << "cut at " << cut;
  }
}

// Hostile and undefined forms: each draws what the rules allow, and the marker after it shows
// that the stream stayed in step.
TEST(BitmapOrders, HostileFormsStayBoundedAndInStep) {
  struct Case {
    std::string name;
    Bytes order;
    std::vector<std::pair<int, int>> drawn;  // pixels that take 0x11
  };
  const Case cases[] = {
      {"a run of 8191 into a 16x2 bitmap draws its 2 rows",
       {ORD_BITMAP, 0x00, 0x00, 0x00, 0x20, 0x00, 0x0F, 0x01, 0x04, 0x80, 0x82, 0x3F, 0xFF, 0x11},
       {{0, 0}, {15, 1}}},
      {"rows past the height are not drawn",
       {ORD_BITMAP, 0x00, 0x00, 0x00, 0x20, 0x00, 0x03, 0x00, 0x0C, 0x00,  //
        0x11,       0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22},
       {{0, 0}, {3, 0}}},
      {"a cached bitmap without its description ends the order",
       {ORD_BITMAP, 0, 0, 0, 0x80, 0x77},
       {}},
      {"a kind-1 reference to a unit never stored ends the order",
       {ORD_BITMAP, 0, 0, 0, 0xAF, 0xFF},
       {}},
      {"b0 0xC0 and above is not defined", {ORD_BITMAP, 0, 0, 0, 0xC5}, {}},
      {"the pixel format 0x30 is not defined", {ORD_BITMAP, 0, 0, 0, 0x30, 0, 0, 0}, {}},
      {"selector 7 of a part is not defined", {ORD_BITMAP_PART, 0x00, 0x00, 0x8C}, {}},
      {"a store under a handle past the cache draws nothing",
       {ORD_BITMAP, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0x04, 0x00,  //
        0x11, 0x00, 0x00, 0x00},
       {}},
      {"a store of the kind choice 2 is refused",
       {ORD_BITMAP, 0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00,  //
        0x11, 0x00, 0x00, 0x00},
       {}},
      {"a map from a kind-1 entry of a count past 256 is not used",
       {ORD_BITMAP, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x80, 0x03, 0x04, 0x00,  //
        0x11, 0x00, 0x00, 0x00},
       {{0, 0}}},
      {"a list order's unstored bitmap draws nothing and its list is read",
       {ORD_BITMAP_LIST,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x00,
        0x20,
        0x00,
        0x00,
        0x00,
        0x04,
        0x00,
        0x11,
        0x00,
        0x00,
        0x00,
        0x00,
        0xE0,
        0x00,
        0x00,
        0x00,
        0x00},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {size_t{0}, size_t{1}}) {
      Driver d;
      // A map entry of count 0x10000 at kind-1 handle 3.
      const uint8_t bad_map[4] = {0xFF, 0xFF, 0x40, 0x41};
      ASSERT_TRUE(d.cache.cache().Store(1, 3, bad_map, sizeof bad_map));
      d.Play(Cat({Mode256(), c.order, kMarker}), piece);
      EXPECT_EQ(d.canvas.At(255, 255), 0x77) << "the marker after the order";
      int drawn = 0;
      for (uint8_t v : d.canvas.pixels) drawn += v == 0x11;
      for (auto [x, y] : c.drawn) EXPECT_EQ(d.canvas.At(x, y), 0x11) << x << "," << y;
      if (c.drawn.empty()) {
        EXPECT_EQ(drawn, 0);
      }
      EXPECT_EQ(d.canvas.At(0, 2), kBackground);
    }
  }
}

TEST(BitmapOrders, DescriptionLayout) {
  // 4 bits from nibble 1, width 4, height 2, stride 4, the kind choice 1.
  const PnBitmapShape shape{kPnBitmapFourBit, 1, 4, 2, 4};
  uint8_t out[kBitmapDescriptionSize];
  PnEncodeBitmapDescription(shape, 0x04, out);
  const Bytes golden = {0x05, 0x01, 0x04, 0x00, 0x04, 0x00, 0x02, 0x00};
  EXPECT_EQ(Bytes(out, out + sizeof out), golden);
  PnBitmapShape back{};
  ASSERT_TRUE(DecodeBitmapDescription(out, &back));
  EXPECT_EQ(back.width, 4);
  EXPECT_EQ(back.stride, 4);
  // A stride that does not follow from the rest, a format 3, a zero width, a start past the
  // format's: none describes a bitmap.
  const Bytes bad[] = {{0x01, 0x01, 0x02, 0x00, 0x04, 0x00, 0x02, 0x00},
                       {0x03, 0x00, 0x04, 0x00, 0x04, 0x00, 0x02, 0x00},
                       {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00},
                       {0x02, 0x01, 0x04, 0x00, 0x04, 0x00, 0x02, 0x00}};
  for (const Bytes& b : bad) EXPECT_FALSE(DecodeBitmapDescription(b.data(), &back));
}

}  // namespace
}  // namespace vesa256
