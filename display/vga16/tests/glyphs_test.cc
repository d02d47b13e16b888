// The glyph runs and the rectangle fills in 16 colours, fed to the driver's channel input over a
// scribbled screen: the opaque box and each form's clipping, glyphs at the screen's edges kept on
// it, every storage kind drawn again from storage (a kind-3 handle past the special cache draws
// nothing), and the fills through the list the last run left.
#include "vga16/glyphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/pnglyph.h"
#include "orderfixture.h"

namespace vga16 {
namespace {

// A glyph run as the stream carries it, built field by field.
struct RunBytes {
  Bytes b;
  // Flags without colours, pitch or short box; the box at (left, top) of `w` x `h` pixels in
  // size type 7.
  RunBytes(uint8_t code, uint8_t flags, uint8_t colours, int left, int top, int w, int h) {
    b = {code, flags, colours};
    uint8_t head[3];
    PnEncodeRunBoxHead({7, static_cast<uint16_t>(left), static_cast<uint16_t>(top)}, head);
    b.insert(b.end(), head, head + 3);
    b.push_back(static_cast<uint8_t>(w - 1));
    b.push_back(static_cast<uint8_t>(h - 1));
  }
  void Clips(const std::vector<PnRect>& rects) {
    b.push_back(static_cast<uint8_t>(rects.size()));
    PnRect previous{};
    for (const PnRect& r : rects) {
      uint8_t out[6], length = 0;
      EXPECT_TRUE(PnEncodeClipRect(3, r, previous, out, &length));
      b.insert(b.end(), out, out + length);
      previous = r;
    }
  }
  void Item(const PnGlyphItem& item, int x, int y) {
    uint8_t out[4], length = 0;
    EXPECT_TRUE(PnEncodeGlyphItem(item, out, &length));
    b.insert(b.end(), out, out + length);
    uint8_t at[3];
    EXPECT_TRUE(PnEncodeGlyphPosition(static_cast<uint16_t>(x), static_cast<uint16_t>(y), at));
    b.insert(b.end(), at, at + 3);
  }
  // A glyph sent with its bits (1 is ink), kept as `kind` and `handle` when `store`.
  void Glyph(int x, int y, uint16_t width, uint16_t height, const Bytes& bits, bool store = false,
             uint8_t kind = 0, uint16_t handle = 0) {
    PnGlyphItem item{};
    item.form = PnGlyphItemForm::kFull;
    item.store = store;
    item.kind = kind;
    item.handle = handle;
    Item(item, x, y);
    uint8_t header[kPnGlyphHeaderBytes];
    EXPECT_TRUE(PnEncodeGlyphHeader({width, height, 0, false, 0, 0}, header));
    b.insert(b.end(), header, header + kPnGlyphHeaderBytes - 1);
    b.insert(b.end(), bits.begin(), bits.end());
  }
  // A glyph from storage.
  void Stored(int x, int y, uint8_t kind, uint16_t handle) {
    PnGlyphItem item{};
    item.form = PnGlyphItemForm::kFull;
    item.from_storage = true;
    item.kind = kind;
    item.handle = handle;
    Item(item, x, y);
  }
  Bytes End() {
    Bytes all = b;
    all.push_back(0x18);  // no glyph, the run's end
    return all;
  }
};

class VgaGlyphsTest : public ::testing::Test, public OrderFixture {
 protected:
  VgaGlyphsTest() {
    display->SetMode(640, 480);
    Scribble(7);
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) before.push_back(Pixel(x, y));
    }
    for (int p = 0; p < 4; ++p)
      beyond.insert(beyond.end(), m.video().vga().plane(p) + 38400,
                    m.video().vga().plane(p) + 0x10000);
  }
  uint8_t Before(int x, int y) const { return before[size_t(y) * 640 + x]; }
  // Every pixel is `want`(x, y), or as it was where that gives -1; nothing beyond the screen.
  template <typename Want>
  void ExpectScreen(Want&& want) {
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const int w = want(x, y);
        ASSERT_EQ(Pixel(x, y), w < 0 ? Before(x, y) : w) << "at " << x << ", " << y;
      }
    }
    Bytes now;
    for (int p = 0; p < 4; ++p)
      now.insert(now.end(), m.video().vga().plane(p) + 38400, m.video().vga().plane(p) + 0x10000);
    EXPECT_TRUE(now == beyond) << "a write reached the bytes beyond the screen";
  }

  std::vector<uint8_t> before;
  Bytes beyond;
};

bool Inside(int x, int y, const PnRect& r) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Glyph ink at (x, y) of an 8 x 2 glyph with rows FF and 81 placed at (gx, gy).
bool Ink(int x, int y, int gx, int gy) {
  const int c = x - gx, r = y - gy;
  if (c < 0 || c >= 8 || r < 0 || r >= 2) return false;
  return r == 0 || c == 0 || c == 7;
}

TEST_F(VgaGlyphsTest, AnOpaqueBoxedRunFillsItsBoxAndKeepsGlyphsInside) {
  RunBytes run(ORD_TEXT_BOXED, kPnRunOpaque, 0x5A, 16, 10, 24, 8);
  run.Glyph(20, 12, 8, 2, {0xFF, 0x81});
  run.Glyph(36, 16, 8, 2, {0xFF, 0x81});  // half beyond the box's right edge
  ASSERT_TRUE(Feed(run.End()).empty());
  const PnRect box{16, 10, 40, 18};
  ExpectScreen([&](int x, int y) {
    if (!Inside(x, y, box)) return -1;
    return Ink(x, y, 20, 12) || Ink(x, y, 36, 16) ? 10 : 5;
  });
  EXPECT_EQ(display->glyph_colours, 0x5A);
}

TEST_F(VgaGlyphsTest, AnUnclippedRunWritesGlyphsWholeButOnlyOnTheScreen) {
  RunBytes run(ORD_TEXT, 0, 0x0C, 600, 470, 40, 10);
  run.Glyph(103, 50, 8, 2, {0xFF, 0x81});  // far outside its box: written whole
  // Two bytes wide, over the right edge and the bottom row.
  run.Glyph(636, 479, 16, 2, {0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(Feed(run.End()).empty());
  ExpectScreen([&](int x, int y) {
    if (Ink(x, y, 103, 50)) return 12;
    if (y == 479 && x >= 636) return 12;
    return -1;
  });
}

TEST_F(VgaGlyphsTest, AClippedRunDrawsInsideEachRectangleOfItsList) {
  RunBytes run(ORD_TEXT_CLIPPED, kPnRunOpaque, 0x39, 10, 10, 30, 10);
  const std::vector<PnRect> list = {{16, 10, 24, 18}, {30, 8, 34, 14}, {50, 0, 40, 5}};
  run.Clips(list);
  run.Glyph(14, 11, 8, 2, {0xFF, 0x81});
  run.Glyph(27, 12, 8, 2, {0xFF, 0x81});
  ASSERT_TRUE(Feed(run.End()).empty());
  const PnRect box{10, 10, 40, 20};
  ExpectScreen([&](int x, int y) {
    if (!Inside(x, y, box) || !(Inside(x, y, list[0]) || Inside(x, y, list[1]))) return -1;
    return Ink(x, y, 14, 11) || Ink(x, y, 27, 12) ? 9 : 3;
  });

  // The fills that follow paint in the glyph colour through that list, then without it.
  const uint16_t size = 19 | (9 << 11);  // 20 x 10
  const uint32_t v = 0 | (2 << 1) | (12 << 3) | (9u << 14);
  ASSERT_TRUE(Feed({ORD_FILLS, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(size),
                    uint8_t(size >> 8)})
                  .empty());
  EXPECT_EQ(Pixel(17, 9), Before(17, 9));  // above the list's first rectangle
  EXPECT_EQ(Pixel(31, 9), 9);              // in the second
  EXPECT_EQ(Pixel(26, 12), Before(26, 12));
  const uint32_t w = 0 | (0 << 1) | (300 << 3) | (200u << 14);
  ASSERT_TRUE(Feed({ORD_FILLS, uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16)}).empty());
  for (int y = 200; y < 210; ++y)
    for (int x = 300; x < 320; ++x) ASSERT_EQ(Pixel(x, y), 9) << x << ", " << y;
  EXPECT_EQ(Pixel(320, 205), Before(320, 205));
}

TEST_F(VgaGlyphsTest, EveryStorageKindDrawsItsGlyphAgain) {
  struct Case {
    uint8_t kind;
    uint16_t handle;
    bool kept;
  };
  const Case cases[] = {
      {0, 4095, true}, {1, 7, true}, {2, 300, true}, {3, 63, true}, {3, 64, false}};
  int y = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.kind} * 10000 + c.handle);
    RunBytes run(ORD_TEXT, 0, 0x07, 0, 0, 200, 100);
    run.Glyph(100, y, 8, 2, {0xFF, 0x81}, true, c.kind, c.handle);
    run.Stored(200, y, c.kind, c.handle);
    run.Glyph(300, y, 8, 2, {0xFF, 0x81});  // the run goes on after a glyph it cannot find
    ASSERT_TRUE(Feed(run.End()).empty());
    for (int r = 0; r < 2; ++r) {
      for (int x = 0; x < 8; ++x) {
        const bool ink = Ink(100 + x, y + r, 100, y);
        ASSERT_EQ(Pixel(100 + x, y + r), ink ? 7 : Before(100 + x, y + r));
        ASSERT_EQ(Pixel(200 + x, y + r), ink && c.kept ? 7 : Before(200 + x, y + r));
        ASSERT_EQ(Pixel(300 + x, y + r), ink ? 7 : Before(300 + x, y + r));
      }
    }
    y += 10;
  }
  // The block store got each kind at its handle's address and entry type, bits as they came.
  EXPECT_EQ(store.calls[0], "store 8386560 type 0 length 9 block 4095");
  EXPECT_EQ(store.calls[1], "store 3584 type 4 length 9 block 1");
  EXPECT_EQ(store.calls[2], "store 38400 type 5 length 9 block 18");
  EXPECT_EQ(store.chains[3584][0][7], 0xFF);
  EXPECT_EQ(store.chains[3584][0][8], 0x81);
  EXPECT_EQ(store.special[63 * 32 + 7], 0xFF);
}

// The pointer is declared off each run's box before anything is drawn and back after its end; a
// glyph of ORD_TEXT written beyond its box is declared too, and the fills' boxes.
TEST_F(VgaGlyphsTest, ThePointerIsKeptOffWhatTheRunsAndFillsDraw) {
  static std::vector<std::string> events;
  events.clear();
  PointerExclusion pointer;
  pointer.exclude = [](void*, const PnRect& r) {
    events.push_back("exclude " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                     std::to_string(r.right) + "," + std::to_string(r.bottom));
  };
  pointer.unexclude = [](void*) { events.push_back("unexclude"); };
  display->UsePointer(pointer);

  RunBytes text(ORD_TEXT, kPnRunOpaque, 0x21, 10, 20, 30, 10);
  text.Glyph(300, 200, 8, 2, {0xFF, 0x81});
  ASSERT_TRUE(Feed(text.End()).empty());
  RunBytes boxed(ORD_TEXT_BOXED, 0, 0x21, 50, 60, 20, 10);
  boxed.Glyph(300, 200, 8, 2, {0xFF, 0x81});
  ASSERT_TRUE(Feed(boxed.End()).empty());
  const uint32_t v = 0 | (0 << 1) | (5 << 3) | (6u << 14);
  ASSERT_TRUE(Feed({ORD_FILLS, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}).empty());
  const std::vector<std::string> want = {"exclude 10,20 40,30", "exclude 300,200 308,202",
                                         "unexclude",           "unexclude",
                                         "exclude 50,60 70,70", "unexclude",
                                         "exclude 5,6 25,16",   "unexclude"};
  EXPECT_EQ(events, want);
}

}  // namespace
}  // namespace vga16
