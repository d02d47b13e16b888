// ORD_SAVE_BITS and ORD_RESTORE_BITS through the order decoder: the saved description's bytes,
// areas over one and several blocks, the widths about 2,016, the same picture from every cache
// memory and in 1-byte packets, and handles and descriptions that the orders refuse while the
// stream goes on.
#include "vesa256/saverestore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cachefixture.h"
#include "display/pndecoder.h"
#include "drawfixture.h"
#include "machine/video.h"
#include "render.h"
#include "testserver/pnencoder.h"
#include "vesa256/handlers.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t Painted(int32_t x, int32_t y) {
  return static_cast<uint8_t>(x * 7 + y * 13 + (x >> 5));
}

// The screen at 640x480 over a cache, the two orders in a handler table, and the drawing seam
// as plain span copies.
struct Orders {
  explicit Orders(const CacheMemory& memory = kEmsOnly,
                  const CacheSettings& settings = {32, 63, 2048})
      : f(memory), screen(f.Conventional(kBiosBufferSize), nullptr), decoder(&handlers) {
    EXPECT_TRUE(f.Allocate(settings));
    screen.SetDisplayMode(kColours256, 640, 480);
    orders.cache = &f.cache();
    orders.work = f.Conventional(8192);
    orders.drawing = {&screen, &Read, &Draw};
    handlers.context = &orders;
    handlers.save_bits = [](PnDecoder& d, void* c) {
      return ReadSaveBits(d, static_cast<const SaveRestore*>(c));
    };
    handlers.restore_bits = [](PnDecoder& d, void* c) {
      return ReadRestoreBits(d, static_cast<const SaveRestore*>(c));
    };
    decoder.Open();
    Paint();
  }

  static void Read(void* c, int32_t x, int32_t y, uint16_t width, uint16_t rows, uint8_t* out) {
    for (uint16_t r = 0; r < rows; ++r) {
      static_cast<VesaScreen*>(c)->ClippedCopySpan(out + r * width, x, y + r, width,
                                                   SpanDirection::kFromScreen);
    }
  }
  static void Draw(void* c, const uint8_t* pixels, int32_t x, int32_t y, uint16_t width,
                   uint16_t rows) {
    for (uint16_t r = 0; r < rows; ++r) {
      static_cast<VesaScreen*>(c)->ClippedCopySpan(const_cast<uint8_t*>(pixels) + r * width, x,
                                                   y + r, width, SpanDirection::kToScreen);
    }
  }

  void Paint() {
    Bytes row(640);
    for (uint32_t y = 0; y < 480; ++y) {
      for (uint32_t x = 0; x < 640; ++x) row[x] = Painted(x, y);
      screen.CopySpan(row.data(), 0, y, 640, SpanDirection::kToScreen);
    }
  }
  void Clear() {
    for (uint32_t y = 0; y < 480; ++y) screen.FillSpan(0, y, 640, 0);
  }
  uint8_t Pixel(int32_t x, int32_t y) {
    machine::GraphicsScreen s;
    if (!f.m().video().ReadGraphics(&s)) return 0;
    return s.pixels[y * s.bytes_per_line + x];
  }
  Bytes Framebuffer() {
    machine::GraphicsScreen s;
    if (!f.m().video().ReadGraphics(&s)) return {};
    return Bytes(s.pixels, s.pixels + s.bytes_per_line * s.height);
  }
  // The rows of the screen from (x, y), as many as lie on it, equal the painted rows from
  // (from_x, from_y) over `width` x `height`; the rest of the screen is 0 when `cleared`.
  ::testing::AssertionResult Shows(int32_t x, int32_t y, int32_t width, int32_t height,
                                   int32_t from_x, int32_t from_y) {
    for (int32_t r = 0; r < height && y + r < 480; ++r) {
      for (int32_t c = 0; c < width && x + c < 640; ++c) {
        if (Pixel(x + c, y + r) != Painted(from_x + c, from_y + r)) {
          return ::testing::AssertionFailure() << "pixel (" << x + c << ", " << y + r << ")";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }
  int32_t NonZero() {
    int32_t n = 0;
    for (uint8_t p : Framebuffer()) n += p != 0;
    return n;
  }

  // Feeds `stream` in packets of `packet` bytes (0: whole).
  Status Send(const Bytes& stream, size_t packet = 0) {
    if (packet == 0) packet = stream.size();
    for (size_t at = 0; at < stream.size(); at += packet) {
      const size_t n = std::min(packet, stream.size() - at);
      const Status s = decoder.Input(stream.data() + at, static_cast<uint16_t>(n));
      if (s != STATUS_SUCCESS) return s;
    }
    return STATUS_SUCCESS;
  }

  CacheFixture f;
  VesaScreen screen;
  SaveRestore orders;
  PnHandlers handlers{};
  PnDecoder decoder;
};

Bytes Save(const std::vector<uint16_t>& handles, uint16_t x, uint16_t y, uint16_t width,
           uint16_t height) {
  uint8_t buffer[4096];
  PnWriter w;
  PnWriterInit(&w, buffer, sizeof buffer);
  EXPECT_TRUE(PnPutSaveBits(&w, handles.data(), static_cast<uint32_t>(handles.size()), x, y, width,
                            height));
  return Bytes(buffer, buffer + w.length);
}

Bytes Restore(uint16_t handle, bool moved = false, uint16_t x = 0, uint16_t y = 0) {
  uint8_t buffer[8];
  PnWriter w;
  PnWriterInit(&w, buffer, sizeof buffer);
  EXPECT_TRUE(PnPutRestoreBits(&w, handle, moved, x, y));
  return Bytes(buffer, buffer + w.length);
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Head(BitmapCache& cache, uint16_t handle, uint32_t bytes) {
  const CacheEntry e = cache.LookUp(handle, 0, 0);
  if (e.data == nullptr || e.length < bytes) return {};
  return Bytes(e.data, e.data + bytes);
}

TEST(SaveRestore, AnAreaInThreeBlocksComesBackAtANewPlace) {
  Orders o;
  // 100x50 at (10, 20) under handles 5, 6, 7: 20 rows in the first block (2,016 / 100), 20 and
  // 10 in the others. The bytes from the order's tables.
  const Bytes save = {ORD_SAVE_BITS, 0x00, 0x05, 0x00, 0x0A, 0x14, 0x31,
                      0x63,          0x02, 0x00, 0x00, 0x06, 0x07};
  ASSERT_EQ(o.Send(save), STATUS_SUCCESS);
  EXPECT_EQ(Head(o.f.cache(), 5, 32),
            (Bytes{10, 0, 20, 0, 50, 0, 100, 0, 100, 0, 3, 0, 20, 0, 20, 0,
                   0,  0, 0,  0, 0,  0, 0,   0, 0,   0, 0, 0, 0,  0, 0,  0}));
  // Only the last block keeps its length; the others count as full.
  EXPECT_EQ(o.f.cache().LookUp(5, 0, 0).length, 2048u);
  EXPECT_EQ(o.f.cache().LookUp(5, 0, 1).length, 2048u);
  EXPECT_EQ(o.f.cache().LookUp(5, 0, 2).length, 1000u);
  o.Clear();
  // Restored at (300, 200): every one of the 5,000 saved bytes, and nothing else.
  ASSERT_EQ(o.Send({ORD_RESTORE_BITS, 0x80, 0x05, 0x01, 0x2C, 0xC8}), STATUS_SUCCESS);
  EXPECT_TRUE(o.Shows(300, 200, 100, 50, 10, 20));
  EXPECT_EQ(o.NonZero(), [&] {
    int32_t n = 0;
    for (int y = 20; y < 70; ++y) {
      for (int x = 10; x < 110; ++x) n += Painted(x, y) != 0;
    }
    return n;
  }());
  // And at its own place.
  o.Clear();
  ASSERT_EQ(o.Send(Restore(5)), STATUS_SUCCESS);
  EXPECT_TRUE(o.Shows(10, 20, 100, 50, 10, 20));
  EXPECT_EQ(o.Pixel(9, 20), 0);
  EXPECT_EQ(o.Pixel(110, 69), 0);
}

TEST(SaveRestore, OneBlockKeepsTheRowsItHolds) {
  Orders o;
  // 100x50 with a single block: its 20 rows are kept, the other 30 have no block.
  ASSERT_EQ(o.Send(Save({9}, 10, 20, 100, 50)), STATUS_SUCCESS);
  o.Clear();
  ASSERT_EQ(o.Send(Restore(9, true, 0, 0)), STATUS_SUCCESS);
  EXPECT_TRUE(o.Shows(0, 0, 100, 20, 10, 20));
  EXPECT_EQ(o.Pixel(50, 20), 0);
}

TEST(SaveRestore, ManyBlocksInAnyPacketsAndEveryMemory) {
  // 300 wide: 6 rows a block. 29 rows take 5 blocks, spread over the cache and both chunks.
  const std::vector<uint16_t> handles = {40, 700, 3, 1000, 512};
  const Bytes stream = Cat(Save(handles, 250, 400, 300, 29), Restore(40, true, 17, 33));
  const CacheMemory memories[] = {kConventionalOnly, kEmsOnly, kXmsOnly, {true, 1024, true, 4096}};
  Bytes reference;
  for (const CacheMemory& memory : memories) {
    for (size_t packet : {size_t{0}, size_t{1}, size_t{5}}) {
      SCOPED_TRACE(testing::Message() << "packets of " << packet);
      // The conventional cache holds blocks below 31 only.
      const std::vector<uint16_t> low = {4, 20, 3, 30, 12};
      Orders o(memory);
      const bool small = memory.ems == false && memory.xms == false;
      ASSERT_EQ(o.Send(small ? Cat(Save(low, 250, 400, 300, 29), Restore(4, true, 17, 33)) : stream,
                       packet),
                STATUS_SUCCESS);
      EXPECT_TRUE(o.Shows(17, 33, 300, 29, 250, 400));
      if (reference.empty()) reference = o.Framebuffer();
      EXPECT_EQ(o.Framebuffer(), reference);
    }
  }
}

TEST(SaveRestore, AreasWiderThanTheFirstBlocksRoom) {
  struct Case {
    uint16_t width;
    uint16_t blocks;
    uint16_t rows_first;
  };
  // 2,016 pixels still fit one row after the header; 2,017 do not, so all rows go to the
  // further blocks (one row each); 2,048 is the widest.
  const Case cases[] = {{2016, 3, 1}, {2017, 4, 0}, {2048, 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Orders o;
    std::vector<uint16_t> handles;
    for (uint16_t i = 0; i < c.blocks; ++i) handles.push_back(static_cast<uint16_t>(100 + 2 * i));
    ASSERT_EQ(o.Send(Save(handles, 0, 5, c.width, 3)), STATUS_SUCCESS);
    const Bytes head = Head(o.f.cache(), 100, kSavedAreaDescriptionSize);
    ASSERT_EQ(head.size(), kSavedAreaDescriptionSize);
    EXPECT_EQ(head[12], c.rows_first);
    EXPECT_EQ(head[14], 1);
    o.Clear();
    ASSERT_EQ(o.Send(Restore(100, true, 0, 100)), STATUS_SUCCESS);
    EXPECT_TRUE(o.Shows(0, 100, 640, 3, 0, 5));
    EXPECT_EQ(o.Pixel(0, 103), 0);
  }
}

TEST(SaveRestore, RefusedHandlesEndOnlyTheOrder) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  // N is 1,024 blocks; block 62 holds kind-1 units.
  const Case cases[] = {
      {"a first handle of N", Save({1024, 2}, 0, 0, 100, 30)},
      {"a first handle of 4095", Save({4095}, 0, 0, 100, 10)},
      {"a further handle past N", Save({60, 2000, 61}, 0, 0, 100, 50)},
      {"a restore of a handle past N", Restore(1500)},
      {"a restore of a block never written", Restore(61, true, 0, 0)},
      {"a restore of a kind-1 block", Restore(62, true, 0, 0)},
      {"a restore of a chain cut short", Restore(60, true, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orders o(kEmsOnly, {32, 63, 2048});
    const Bytes unit(512, 0x11);
    ASSERT_TRUE(o.f.cache().Store(1, 62 * 4, unit.data(), unit.size()));
    ASSERT_EQ(o.Send(Save({60, 2000}, 0, 0, 100, 30)), STATUS_SUCCESS);
    o.Clear();
    // Nothing drawn, and the order is read to its end: the orders after it still work.
    ASSERT_EQ(o.Send(c.stream), STATUS_SUCCESS);
    EXPECT_EQ(o.NonZero(), 0);
    o.Paint();
    ASSERT_EQ(o.Send(Save({70}, 200, 200, 10, 10)), STATUS_SUCCESS);
    o.Clear();
    ASSERT_EQ(o.Send(Restore(70, true, 400, 400)), STATUS_SUCCESS);
    EXPECT_TRUE(o.Shows(400, 400, 10, 10, 200, 200));
  }
}

TEST(SaveRestore, DescriptionsThatDoNotHoldTogetherDrawNothing) {
  const SavedArea good{0, 0, 20, 100, 100, 1, 20, 20, 0};
  struct Case {
    const char* name;
    SavedArea area;
    uint32_t length;  // of the stored head
    int32_t rows;     // drawn
  };
  const Case cases[] = {
      {"the area as saved", good, 32 + 2000, 20},
      {"a head shorter than its rows", good, 32 + 750, 7},
      {"a head shorter than the header", good, 20, 0},
      {"width 0", {0, 0, 20, 0, 0, 1, 20, 20, 0}, 2032, 0},
      {"width 2049", {0, 0, 1, 2049, 2049, 2, 0, 0, 0}, 2048, 0},
      {"the width twice not the same", {0, 0, 20, 100, 101, 1, 20, 20, 0}, 2032, 0},
      {"more rows in the first block than fit", {0, 0, 20, 100, 100, 1, 21, 20, 0}, 2048, 0},
      {"rows per block not the width's", {0, 0, 20, 100, 100, 1, 20, 21, 0}, 2032, 0},
      {"height 0", {0, 0, 0, 100, 100, 1, 20, 20, 0}, 2032, 0},
      {"height 1025", {0, 0, 1025, 100, 100, 1, 20, 20, 0}, 2032, 0},
      {"no blocks", {0, 0, 20, 100, 100, 0, 20, 20, 0}, 2032, 0},
      {"x past 2047", {2048, 0, 20, 100, 100, 1, 20, 20, 0}, 2032, 0},
      {"the last word not 0", {0, 0, 20, 100, 100, 1, 20, 20, 1}, 2032, 0},
      {"more blocks than the chain has", {0, 0, 50, 100, 100, 3, 20, 20, 0}, 2032, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Orders o;
    Bytes head(c.length, 0);
    EncodeSavedArea(c.area, head.data());
    for (uint32_t i = kSavedAreaHeaderSize; i < c.length; ++i) head[i] = 0xC3;
    ASSERT_TRUE(o.f.cache().Store(0, 60, head.data(), head.size()));
    o.Clear();
    ASSERT_EQ(o.Send(Restore(60, true, 0, 0)), STATUS_SUCCESS);
    EXPECT_EQ(o.NonZero(), c.rows * 100);
    if (c.rows > 0) {
      EXPECT_EQ(o.Pixel(99, c.rows - 1), 0xC3);
    }
  }
}

TEST(SaveRestore, ThroughTheDriversHandlerTable) {
  // The pointer stands at (120, 40): the save reads its area with the pointer off the screen,
  // and the restore draws through the blit engine, which takes it off again.
  struct Pointer {
    int excluded = 0, shown = 0;
  } pointer;
  PointerHooks hooks;
  hooks.context = &pointer;
  hooks.exclude = [](void* c, const PnRect& r) {
    const bool meets = r.left < 152 && r.right > 120 && r.top < 72 && r.bottom > 40;
    static_cast<Pointer*>(c)->excluded += meets;
    return meets;
  };
  hooks.unexclude = [](void* c) { ++static_cast<Pointer*>(c)->shown; };
  DrawFixture f(640, 480, hooks);
  BitmapCache cache;
  ASSERT_TRUE(cache.Allocate(f.clib(), nullptr, {32, 63, 8192}));
  f.display().UseCache(&cache);
  std::vector<uint8_t> before(640 * 480);
  for (size_t i = 0; i < before.size(); ++i) before[i] = Painted(i % 640, i / 640);
  f.Load(before);
  PnDecoder decoder(&f.display().handlers());
  decoder.Open();
  const Bytes stream = Cat(Save({4, 20, 3}, 100, 30, 300, 15), Restore(4, true, 300, 400));
  for (uint8_t b : stream) ASSERT_EQ(decoder.Input(&b, 1), STATUS_SUCCESS);
  // Rows 30-35, 36-41 and 42-44 are read block by block: the last two meet the pointer.
  EXPECT_EQ(pointer.excluded, 2);
  EXPECT_EQ(pointer.shown, 2);
  const std::vector<uint8_t> after = f.Pixels();
  for (int32_t y = 399; y <= 415; ++y) {
    for (int32_t x = 299; x <= 600; ++x) {
      const bool inside = x >= 300 && x < 600 && y >= 400 && y < 415;
      ASSERT_EQ(after[y * 640 + x], inside ? Painted(x - 200, y - 370) : before[y * 640 + x])
          << x << "," << y;
    }
  }
  f.display().UseCache(nullptr);
  cache.Free();
}

// ---------------------------------------------------------------------------------------------
// The test server's scenario of saved areas (drawn to its golden picture by the render tests)
// gives the same picture whatever memory the cache is in.

TEST(SaveRestore, TheScenarioOfSavedAreasIsTheSameInEveryMemory) {
  std::vector<Packet> packets;
  std::string error;
  ASSERT_TRUE(DisplayPackets("saverestore", &packets, &error)) << error;
  Bytes reference;
  const CacheMemory memories[] = {kConventionalOnly, kEmsOnly, kXmsOnly, {true, 1024, true, 4096}};
  for (const CacheMemory& memory : memories) {
    CacheFixture f(memory);
    ASSERT_TRUE(f.Allocate({32, 63, 2048}));
    VesaDisplay display(f.Conventional(kBiosBufferSize), nullptr, f.clib(),
                        f.Conventional(kWorkBufferSize));
    display.UseCache(&f.cache());
    PnDecoder decoder(&display.handlers());
    decoder.Open();
    for (const Packet& p : packets) {
      ASSERT_EQ(decoder.Input(p.data(), static_cast<uint16_t>(p.size())), STATUS_SUCCESS);
    }
    machine::GraphicsScreen s;
    ASSERT_TRUE(f.m().video().ReadGraphics(&s));
    const Bytes shown(s.pixels, s.pixels + s.bytes_per_line * s.height);
    if (reference.empty()) reference = shown;
    EXPECT_EQ(shown, reference);
    display.UseCache(nullptr);
  }
}

}  // namespace
}  // namespace vesa256
