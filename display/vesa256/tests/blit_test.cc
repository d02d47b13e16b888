// The blit engine against a plain per-pixel model of its rules, and its edge cases: clipping to
// the screen, the source and the clip region, the pointer's exclusion, memory bitmaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "display/rop.h"
#include "drawfixture.h"
#include "vesa256/draw.h"

namespace vesa256 {
namespace {

using Pixels = std::vector<uint8_t>;

Pixels Random(std::mt19937& rng, size_t n) {
  Pixels p(n);
  for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
  return p;
}

// One blit as the model sees it.
struct Blit {
  uint32_t index;
  int32_t x, y, width, height;
  enum Kind { kNone, kScreen, kBitmap, kOneBit } source;
  int32_t sx, sy;
  const uint8_t* pattern;  // 64 bytes, or null for the solid colour
  uint8_t solid;
  uint8_t ox, oy;
  std::vector<PnRect> clip;  // empty: none
};

// The rules pixel by pixel: a destination pixel is drawn when it lies on the screen, in the clip
// region and over the source's area; S comes from the source as it was before the blit.
Pixels Model(const Pixels& before, uint32_t w, uint32_t h, const Blit& b, const Pixels& bitmap,
             uint32_t bw, uint32_t bh, uint8_t one, uint8_t zero) {
  Pixels after = before;
  for (int64_t y = std::max<int64_t>(b.y, 0); y < std::min<int64_t>(int64_t{b.y} + b.height, h);
       ++y) {
    for (int64_t x = std::max<int64_t>(b.x, 0); x < std::min<int64_t>(int64_t{b.x} + b.width, w);
         ++x) {
      bool inside = b.clip.empty();
      for (const PnRect& r : b.clip) {
        inside = inside || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
      }
      if (!inside) continue;
      const int64_t sx = x - b.x + b.sx, sy = y - b.y + b.sy;
      uint8_t s = 0;
      bool bit = false;
      const bool reads_source =
          b.index == kRopOneBitTransparent || PnRopUsesSource(static_cast<uint8_t>(b.index));
      if (!reads_source) {
      } else if (b.source == Blit::kScreen) {
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        s = before[sy * w + sx];
      } else if (b.source == Blit::kBitmap) {
        if (sx < 0 || sy < 0 || sx >= bw || sy >= bh) continue;
        s = bitmap[sy * bw + sx];
      } else if (b.source == Blit::kOneBit) {
        if (sx < 0 || sy < 0 || sx >= bw || sy >= bh) continue;
        bit = (bitmap[sy * ((bw + 7) / 8) + sx / 8] >> (7 - sx % 8)) & 1;
        s = bit ? one : zero;
      }
      const uint8_t d = before[y * w + x];
      const uint8_t p = b.pattern ? b.pattern[((y - b.oy) & 7) * 8 + ((x - b.ox) & 7)] : b.solid;
      if (b.index == kRopOneBitTransparent) {
        after[y * w + x] = bit ? static_cast<uint8_t>(d & one) : zero;
      } else {
        after[y * w + x] = PnCombine(static_cast<uint8_t>(b.index), d, s, p);
      }
    }
  }
  return after;
}

TEST(BlitArea, AFillThroughTwoDisjointClipRectanglesTouchesOnlyThem) {
  DrawFixture f;
  std::mt19937 rng(1);
  const Pixels before = Random(rng, 640 * 480);
  f.Load(before);
  const ClipRect second{300, 200, 310, 260, nullptr};
  const ClipRect first{10, 10, 50, 20, &second};
  f.draw().SetClipRegion(&first);
  f.draw().BlitArea(nullptr, 0, 0, 640, 480, nullptr, 0, 0, BlitRop(0xFF));
  f.draw().SetClipRegion(nullptr);
  Blit b{0xFF,
         0,
         0,
         640,
         480,
         Blit::kNone,
         0,
         0,
         nullptr,
         0,
         0,
         0,
         {{10, 10, 50, 20}, {300, 200, 310, 260}}};
  EXPECT_TRUE(f.Pixels() == Model(before, 640, 480, b, {}, 0, 0, 0, 255));
  EXPECT_EQ(f.Pixel(10, 10), 255);
  EXPECT_EQ(f.Pixel(309, 259), 255);
  EXPECT_EQ(f.Pixel(50, 10), before[10 * 640 + 50]);
  EXPECT_EQ(f.Pixel(310, 200), before[200 * 640 + 310]);
}

// Random blits of every operation (and the one-bit transparent one), with every source kind,
// with a pattern and with a solid colour, near and across the screen's edges, equal the model.
TEST(BlitArea, EveryOperationEqualsThePerPixelRulesOnRandomInputs) {
  DrawFixture f;
  std::mt19937 rng(17);
  const uint32_t w = 640, h = 480, bw = 37, bh = 29;
  const Pixels pattern = Random(rng, kPatternBytes);
  const Pixels before = Random(rng, size_t{w} * h);
  for (uint32_t index = 0; index <= kRopOneBitTransparent; ++index) {
    for (int kind = Blit::kNone; kind <= Blit::kOneBit; ++kind) {
      if (index == kRopOneBitTransparent && kind != Blit::kOneBit) continue;
      for (bool patterned : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "index " << index << " source " << kind
                                          << (patterned ? " pattern" : " solid"));
        f.Load(before);
        const bool one_bit = kind == Blit::kOneBit;
        const Pixels bitmap = Random(rng, one_bit ? (bw + 7) / 8 * bh : bw * bh);
        MemoryBitmap* bm = f.draw().CreateBitmap(bw, bh, 1, one_bit ? 1 : 8, nullptr);
        ASSERT_NE(bm, nullptr);
        std::copy(bitmap.begin(), bitmap.end(), bm->pixels);
        Blit b{};
        b.index = index;
        b.source = static_cast<Blit::Kind>(kind);
        // Positions around the screen's corners, so that every edge clips sometimes.
        b.x = static_cast<int32_t>(rng() % 80) - 20 + (rng() % 2 ? 600 : 0);
        b.y = static_cast<int32_t>(rng() % 80) - 20 + (rng() % 2 ? 440 : 0);
        b.width = static_cast<int32_t>(rng() % 60) + 1;
        b.height = static_cast<int32_t>(rng() % 40) + 1;
        b.sx =
            static_cast<int32_t>(rng() % 80) - 20 + (kind == Blit::kScreen && rng() % 2 ? 600 : 0);
        b.sy = static_cast<int32_t>(rng() % 60) - 20;
        b.pattern = patterned ? pattern.data() : nullptr;
        b.solid = static_cast<uint8_t>(rng());
        b.ox = static_cast<uint8_t>(rng() % 8);
        b.oy = static_cast<uint8_t>(rng() % 8);
        const uint8_t one = static_cast<uint8_t>(rng()), zero = static_cast<uint8_t>(rng());
        f.draw().SetOneBitColours(one, zero);
        f.draw().SelectSolidColour(b.solid);
        if (patterned) f.draw().SelectPattern(pattern.data());
        f.draw().SetBrushOrigin(b.ox, b.oy);
        const MemoryBitmap* source = kind == Blit::kScreen ? &kScreenSource
                                     : kind == Blit::kNone ? nullptr
                                                           : bm;
        EXPECT_EQ(f.draw().BlitArea(source, b.x, b.y, b.width, b.height, nullptr, b.sx, b.sy,
                                    BlitRop(static_cast<uint16_t>(index), 0x1234)),
                  1u);
        f.draw().FreeBitmap(bm);
        const Pixels want = Model(before, w, h, b, bitmap, bw, bh, one, zero);
        ASSERT_TRUE(f.Pixels() == want);
      }
    }
  }
}

// One-bit sources drawn eight pixels at a time: every operation, opaque (the bitmap as S, given
// either way) and transparent, from every bit offset in a source byte, widths 1 to 70, rows that
// end on the source's last byte or before it (the pixels are a block of exactly the bitmap's
// size, so a read past it shows under the address sanitizer), and clip rectangles that begin
// and end inside a source byte; each blit equals the model.
TEST(BlitArea, OneBitSourcesAtEveryBitOffsetAndWidthEqualThePerPixelRules) {
  DrawFixture f;
  std::mt19937 rng(23);
  const uint32_t w = 640, h = 480;
  const Pixels pattern = Random(rng, kPatternBytes);
  const Pixels before = Random(rng, size_t{w} * h);
  for (uint32_t index = 0; index <= kRopOneBitTransparent; ++index) {
    for (uint32_t offset = 0; offset < 8; ++offset) {
      Blit b{};
      b.index = index;
      b.source = Blit::kOneBit;
      b.width = static_cast<int32_t>((index + offset * 9) % 70) + 1;
      b.height = static_cast<int32_t>(rng() % 5) + 1;
      b.sx = static_cast<int32_t>(offset + 8 * (rng() % 3));
      b.sy = static_cast<int32_t>(rng() % 3);
      const uint32_t bw = static_cast<uint32_t>(b.sx + b.width) + (rng() % 2 ? 0 : rng() % 20);
      const uint32_t bh = static_cast<uint32_t>(b.sy + b.height);
      // Mostly on the screen, at any column (rows crossing a 64 KB bank too); sometimes over an
      // edge.
      b.x = static_cast<int32_t>(rng() % (w - 70));
      b.y = static_cast<int32_t>(rng() % (h - 6));
      if (rng() % 8 == 0) b.x = rng() % 2 ? -static_cast<int32_t>(rng() % 9) : 600;
      if (rng() % 4 == 0) {
        const int32_t cut = b.x + static_cast<int32_t>(rng() % static_cast<uint32_t>(b.width));
        b.clip = {{b.x - 3, b.y, cut, b.y + b.height},
                  {cut + static_cast<int32_t>(rng() % 5), 0, cut + 40, static_cast<int32_t>(h)}};
      }
      const bool patterned = (index + offset) % 2 != 0;
      b.pattern = patterned ? pattern.data() : nullptr;
      b.solid = static_cast<uint8_t>(rng());
      b.ox = static_cast<uint8_t>(rng() % 8);
      b.oy = static_cast<uint8_t>(rng() % 8);
      const bool as_one_bit_source = rng() % 2 != 0;
      SCOPED_TRACE(::testing::Message()
                   << "index " << index << " offset " << offset << " width " << b.width
                   << " bitmap width " << bw << " x " << b.x << " clip " << b.clip.size()
                   << (as_one_bit_source ? " one-bit source" : " source"));
      f.Load(before);
      Pixels bitmap = Random(rng, size_t{(bw + 7) / 8} * bh);
      MemoryBitmap* bm = f.draw().CreateBitmap(static_cast<uint16_t>(bw), static_cast<uint16_t>(bh),
                                               1, 1, bitmap.data());
      ASSERT_NE(bm, nullptr);
      const uint8_t one = static_cast<uint8_t>(rng()), zero = static_cast<uint8_t>(rng());
      f.draw().SetOneBitColours(one, zero);
      f.draw().SelectSolidColour(b.solid);
      if (patterned) f.draw().SelectPattern(pattern.data());
      f.draw().SetBrushOrigin(b.ox, b.oy);
      std::vector<ClipRect> clip;
      for (const PnRect& r : b.clip) clip.push_back({r.left, r.top, r.right, r.bottom, nullptr});
      if (!clip.empty()) {
        clip[0].next = &clip[1];
        f.draw().SetClipRegion(clip.data());
      }
      f.draw().BlitArea(as_one_bit_source ? nullptr : bm, b.x, b.y, b.width, b.height,
                        as_one_bit_source ? bm : nullptr, b.sx, b.sy,
                        BlitRop(static_cast<uint16_t>(index)));
      f.draw().SetClipRegion(nullptr);
      f.draw().FreeBitmap(bm);
      ASSERT_TRUE(f.Pixels() == Model(before, w, h, b, bitmap, bw, bh, one, zero));
    }
  }
}

// Copies on the screen onto themselves, moved each way by up to two pixels, and a rectangle
// moved one pixel down: each gives what a copy through a buffer gives.
TEST(BlitArea, OverlappingScreenCopiesEqualACopyThroughABuffer) {
  DrawFixture f;
  std::mt19937 rng(5);
  for (uint32_t index : {0xCCu, 0x66u, 0xCAu}) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        SCOPED_TRACE(::testing::Message() << "index " << index << " by " << dx << "," << dy);
        const Pixels before = Random(rng, 640 * 480);
        f.Load(before);
        f.draw().SelectSolidColour(0x3C);
        Blit b{index, 100 + dx, 50 + dy, 200, 120, Blit::kScreen, 100, 50, nullptr, 0x3C, 0, 0, {}};
        f.draw().BlitArea(&kScreenSource, b.x, b.y, b.width, b.height, nullptr, b.sx, b.sy,
                          BlitRop(static_cast<uint16_t>(index)));
        ASSERT_TRUE(f.Pixels() == Model(before, 640, 480, b, {}, 0, 0, 0, 255));
      }
    }
  }
}

// Values no screen has: the blit draws what lies on the screen, and reads nothing outside the
// source (the sanitizers see any stray access).
TEST(BlitArea, ExtremePositionsAndSizesStayOnTheScreenAndInTheSource) {
  DrawFixture f;
  std::mt19937 rng(9);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t x, y, width, height, sx, sy;
  };
  const Case cases[] = {
      {kMin, kMin, kMax, kMax, 0, 0}, {kMax, kMax, kMax, kMax, 0, 0}, {-5, -5, kMax, kMax, kMin, 3},
      {630, 470, kMax, kMax, 0, 0},   {0, 0, 640, 480, kMax, kMax},   {0, 0, 640, 480, -30, -20},
      {10, 10, 0, 10, 0, 0},          {10, 10, -4, 10, 0, 0},         {kMax - 2, 0, 8, 8, kMin, 0},
  };
  const uint32_t bw = 33, bh = 17;
  MemoryBitmap* bm = f.draw().CreateBitmap(bw, bh, 1, 8, nullptr);
  ASSERT_NE(bm, nullptr);
  const Pixels bitmap = Random(rng, bw * bh);
  std::copy(bitmap.begin(), bitmap.end(), bm->pixels);
  for (const Case& c : cases) {
    for (int kind : {Blit::kScreen, Blit::kBitmap}) {
      SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height
                                        << " from " << c.sx << "," << c.sy << " kind " << kind);
      const Pixels before = Random(rng, 640 * 480);
      f.Load(before);
      Blit b{0x66,    c.x, c.y, c.width, c.height, static_cast<Blit::Kind>(kind), c.sx, c.sy,
             nullptr, 0,   0,   0,       {}};
      f.draw().BlitArea(kind == Blit::kScreen ? &kScreenSource : bm, c.x, c.y, c.width, c.height,
                        nullptr, c.sx, c.sy, BlitRop(0x66));
      ASSERT_TRUE(f.Pixels() == Model(before, 640, 480, b, bitmap, bw, bh, 0, 255));
    }
  }
  f.draw().FreeBitmap(bm);
}

TEST(BlitArea, CombineOfCAChoosesTheSourceWherePatternBitsAreSet) {
  for (int d = 0; d < 256; ++d) {
    for (int s = 0; s < 256; ++s) {
      for (int p = 0; p < 256; p += 15) {
        ASSERT_EQ(PnCombine(0xCA, d, s, p), static_cast<uint8_t>((p & s) | (~p & d)));
      }
    }
  }
}

TEST(BlitArea, APatternFillFromXFiveWithOriginThreeBeginsWithPatternColumnTwo) {
  DrawFixture f;
  uint8_t pattern[kPatternBytes];
  for (uint32_t i = 0; i < kPatternBytes; ++i) pattern[i] = static_cast<uint8_t>(0x40 + i);
  f.draw().SelectPattern(pattern);
  f.draw().SetBrushOrigin(3, 0);
  f.draw().BlitArea(nullptr, 5, 0, 10, 1, nullptr, 0, 0, BlitRop(0xF0));
  // Row 0 of the pattern: columns 2, 3, ... 7, 0, 1, 2, ...
  const uint8_t want[10] = {0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x40, 0x41, 0x42, 0x43};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(f.Pixel(5 + i, 0), want[i]) << i;
  EXPECT_EQ(f.Pixel(4, 0), 0);
  EXPECT_EQ(f.Pixel(15, 0), 0);
}

// The pointer's hooks, counted: a blit touching the pointer's area hides it once and shows it
// once, whether its destination or only its screen source overlaps; any other blit leaves it.
struct PointerCalls {
  PnRect area{};
  int hides = 0, shows = 0;
  bool hidden = false;
};
PointerHooks CountingPointer(PointerCalls* calls) {
  PointerHooks hooks;
  hooks.context = calls;
  hooks.exclude = [](void* c, const PnRect& r) {
    auto* p = static_cast<PointerCalls*>(c);
    const bool overlaps = r.left < p->area.right && p->area.left < r.right &&
                          r.top < p->area.bottom && p->area.top < r.bottom;
    if (!overlaps || p->hidden) return false;
    ++p->hides;
    p->hidden = true;
    return true;
  };
  hooks.unexclude = [](void* c) {
    auto* p = static_cast<PointerCalls*>(c);
    ++p->shows;
    p->hidden = false;
  };
  return hooks;
}

TEST(BlitArea, ABlitOverThePointerHidesAndShowsItExactlyOnce) {
  PointerCalls calls;
  calls.area = {100, 100, 132, 132};
  DrawFixture f(640, 480, CountingPointer(&calls));
  struct Case {
    const char* what;
    const MemoryBitmap* source;
    int32_t x, y, sx, sy;
    int hides;
  };
  const Case cases[] = {
      {"destination over it", nullptr, 90, 90, 0, 0, 1},
      {"screen source over it", &kScreenSource, 300, 300, 120, 120, 1},
      {"both over it", &kScreenSource, 110, 110, 100, 100, 1},
      {"neither", &kScreenSource, 300, 300, 0, 0, 0},
      {"clipped off the screen", nullptr, 700, 100, 0, 0, 0},
  };
  const ClipRect two{400, 0, 640, 480, nullptr};
  const ClipRect one{0, 0, 200, 480, &two};
  for (bool clipped : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (clipped ? ", two clip rectangles" : ""));
      calls.hides = calls.shows = 0;
      f.draw().SetClipRegion(clipped ? &one : nullptr);
      f.draw().BlitArea(c.source, c.x, c.y, 50, 50, nullptr, c.sx, c.sy, BlitRop(0x66));
      EXPECT_EQ(calls.hides, c.hides);
      EXPECT_EQ(calls.shows, c.hides);
    }
  }
}

TEST(MemoryBitmap, CreatedWithOrWithoutItsPixelsAndFreedWithWhatItOwns) {
  DrawFixture f;
  const uint32_t free_before = f.HeapFree();
  MemoryBitmap* own = f.draw().CreateBitmap(100, 30, 1, 8, nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->flags & kBitmapOwnsPixels, kBitmapOwnsPixels);
  EXPECT_EQ(own->width, 100);
  EXPECT_EQ(own->height, 30);
  EXPECT_EQ(own->bits_per_pixel, 8);
  EXPECT_LE(f.HeapFree() + 3000, free_before);
  uint8_t pixels[4 * 16];
  MemoryBitmap* borrowed = f.draw().CreateBitmap(30, 16, 1, 1, pixels);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->flags & kBitmapOwnsPixels, 0);
  EXPECT_EQ(borrowed->pixels, pixels);
  EXPECT_EQ(BitmapRowBytes(30, 1), 4u);
  f.draw().FreeBitmap(borrowed);
  f.draw().FreeBitmap(own);
  EXPECT_EQ(f.HeapFree(), free_before);
  // Sizes no heap holds, and depths the engine does not draw, are refused before any
  // allocation.
  EXPECT_EQ(f.draw().CreateBitmap(65535, 65535, 1, 8, nullptr), nullptr);
  EXPECT_EQ(f.draw().CreateBitmap(2048, 2048, 1, 8, nullptr), nullptr);
  EXPECT_EQ(f.draw().CreateBitmap(16, 16, 1, 4, nullptr), nullptr);
  EXPECT_EQ(f.HeapFree(), free_before);
}

}  // namespace
}  // namespace vesa256
