// Glyph runs through the order decoder onto a plain picture: a canvas that draws as the blit
// engine does (clip region, one-bit colours, source copy and the one-bit transparent operation)
// and a store of cache entries and pattern-store slots. Every stream is also decoded cut at every
// byte and in 1-byte packets, which must give the same picture.
#include "vesa256/glyphs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cachefixture.h"
#include "display/pndecoder.h"
#include "drawfixture.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;
using F = PnGlyphItemForm;

constexpr int kWidth = 320;
constexpr int kHeight = 200;

uint8_t Background(int x, int y) {
  return static_cast<uint8_t>((x * 7 + y * 13) % 251);
}

// A store of cache entries (4,096 handles of each kind, units of 2,048, 512 and 128 bytes) and
// a 63 KB pattern store.
struct MapStore : GlyphStore {
  MapStore() : pattern(63 * 1024) {}
  bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) override {
    static constexpr size_t kUnit[3] = {2048, 512, 128};
    if (kind > 2 || handle > 0xFFF || size > kUnit[kind]) return false;
    cache[{kind, handle}] = Bytes(data, data + size);
    return true;
  }
  bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) override {
    const auto it = cache.find({kind, handle});
    if (it == cache.end()) return false;
    *size = std::min(room, it->second.size());
    std::copy_n(it->second.begin(), *size, out);
    return true;
  }
  uint8_t* PatternSlot(uint16_t handle) override {
    const size_t at = size_t{handle} * 32;
    return at + 32 <= pattern.size() ? pattern.data() + at : nullptr;
  }

  Bytes pattern;
  std::map<std::pair<uint8_t, uint16_t>, Bytes> cache;
};

struct Rig : GlyphCanvas, MapStore {
  Rig() : pixels(kWidth * kHeight), work(kGlyphWorkBytes), runs(work.data()) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) pixels[y * kWidth + x] = Background(x, y);
    }
    handlers.context = this;
    handlers.text = [](PnDecoder& d, void* c) { return Body(d, c, ORD_TEXT); };
    handlers.text_boxed = [](PnDecoder& d, void* c) { return Body(d, c, ORD_TEXT_BOXED); };
    handlers.text_clipped = [](PnDecoder& d, void* c) { return Body(d, c, ORD_TEXT_CLIPPED); };
    handlers.fills_begin = [](void*) {};
    runs.Open();
  }
  static PnTask Body(PnDecoder& d, void* c, uint8_t code) {
    Rig* r = static_cast<Rig*>(c);
    return r->runs.Run(d, code, *r, r->store != nullptr ? r->store : r);
  }

  // GlyphCanvas.
  void SetClip(const PnRect* rects, uint16_t count) override {
    clip.assign(rects, rects + count);
    if (count > 0) ++clips_installed;
  }
  void SetOneBitColours(uint8_t zero, uint8_t one) override {
    colour_zero = zero;
    colour_one = one;
  }
  bool Visible(int x, int y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return false;
    if (clip.empty()) return true;
    return std::any_of(clip.begin(), clip.end(), [&](const PnRect& r) {
      return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    });
  }
  void Fill(const PnRect& rect, uint8_t colour) override {
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        if (Visible(x, y)) pixels[y * kWidth + x] = colour;
      }
    }
  }
  void OneBit(const uint8_t* bits, uint16_t width, uint16_t height, uint32_t source_x,
              uint32_t source_y, const PnRect& rect, bool opaque) override {
    ++blits;
    const uint32_t stride = PnGlyphRowBytes(width);
    for (int y = rect.top; y < rect.bottom; ++y) {
      for (int x = rect.left; x < rect.right; ++x) {
        if (!Visible(x, y)) continue;
        const uint32_t sx = source_x + static_cast<uint32_t>(x - rect.left);
        const uint32_t sy = source_y + static_cast<uint32_t>(y - rect.top);
        EXPECT_TRUE(sx < width && sy < height) << "a pixel outside the source";
        const bool one = (bits[sy * stride + sx / 8] >> (7 - sx % 8)) & 1;
        uint8_t& p = pixels[y * kWidth + x];
        p = one ? (opaque ? colour_one : static_cast<uint8_t>(p & colour_one)) : colour_zero;
      }
    }
  }

  uint8_t At(int x, int y) const { return pixels[y * kWidth + x]; }

  std::vector<uint8_t> pixels;
  std::vector<PnRect> clip;
  int clips_installed = 0;
  int blits = 0;
  uint8_t colour_zero = 255, colour_one = 0;
  GlyphStore* store = nullptr;  // another store than the rig's own
  Bytes work;
  GlyphRuns runs;
  PnHandlers handlers{};
};

// A mode order of 640 x 480 in 256 colours: glyph runs then carry two colour bytes.
Bytes Mode256() {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;
  order[1 + 16] = 20;
  order[1 + 20] = 640 & 0xFF;
  order[1 + 21] = 640 >> 8;
  order[1 + 22] = 480 & 0xFF;
  order[1 + 23] = 480 >> 8;
  return order;
}

// Feeds a freshly opened decoder of `handlers` the 256-colour mode order, then (after `ready`)
// `stream` in packets of the given sizes (the rest in one packet); every packet in sync and no
// order left unfinished.
void Feed(const PnHandlers* handlers, const Bytes& stream, const std::vector<size_t>& cuts,
          const std::function<void()>& ready = {}) {
  PnDecoder decoder(handlers);
  decoder.Open();
  const Bytes mode = Mode256();
  EXPECT_EQ(decoder.Input(mode.data(), static_cast<uint16_t>(mode.size())), 0);
  if (ready) ready();
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, stream.size() - at);
    EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(n)), 0);
    at += n;
  }
  if (at < stream.size()) {
    EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(stream.size() - at)), 0);
  }
  EXPECT_EQ(decoder.pending_code(), 0) << "an order is left unfinished";
}

std::unique_ptr<Rig> Decode(const Bytes& stream, const std::vector<size_t>& cuts = {}) {
  auto rig = std::make_unique<Rig>();
  Feed(&rig->handlers, stream, cuts);
  return rig;
}

// The picture of the whole stream, which every cut and 1-byte packets must give too.
std::unique_ptr<Rig> Render(const Bytes& stream) {
  std::unique_ptr<Rig> whole = Decode(stream);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    EXPECT_EQ(Decode(stream, {cut})->pixels, whole->pixels) << "cut at " << cut;
  }
  EXPECT_EQ(Decode(stream, std::vector<size_t>(stream.size(), 1))->pixels, whole->pixels)
      << "1-byte packets";
  return whole;
}

// A glyph drawn as rows of 'X' (ink) and '.'.
struct Art {
  std::vector<std::string> rows;
  uint16_t width() const { return rows.empty() ? 0 : static_cast<uint16_t>(rows[0].size()); }
  uint16_t height() const { return static_cast<uint16_t>(rows.size()); }
  Bytes Bits() const {
    const uint32_t row_bytes = PnGlyphRowBytes(width());
    Bytes bits(row_bytes * height(), 0);
    for (size_t y = 0; y < rows.size(); ++y) {
      for (size_t x = 0; x < rows[y].size(); ++x) {
        if (rows[y][x] == 'X') bits[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    return bits;
  }
};

const Art kNine = {{
    "XXXXXXXXX",
    "X.......X",
    "X.XXXXX.X",
    "X.X...X.X",
    "X.X.X.X.X",
    "X.X...X.X",
    "X.XXXXX.X",
    "X.......X",
    "XXXXXXXXX",
    "....X....",
}};
const Art kDot = {{"X"}};

// A run written field by field with the shared codecs.
class RunBytes {
 public:
  RunBytes(uint8_t code, uint8_t flags) : b_{code, flags} {}
  RunBytes& Colours(uint8_t text, uint8_t back) { return Raw({text, back}); }
  RunBytes& Pitch(uint16_t p) {
    return Raw({static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8)});
  }
  RunBytes& Box(uint16_t left, uint16_t top, uint8_t type, uint16_t w, uint16_t h) {
    uint8_t head[3], size[3];
    PnEncodeRunBoxHead({type, left, top}, head);
    EXPECT_TRUE(PnEncodeRunBoxSize(type, w, h, size));
    Raw(Bytes(head, head + 3));
    return Raw(Bytes(size, size + kPnRunBoxSizeBytes[type]));
  }
  RunBytes& Clip(const std::vector<std::pair<uint8_t, PnRect>>& rects) {
    b_.push_back(static_cast<uint8_t>(rects.size()));
    PnRect previous{};
    for (const auto& [form, rect] : rects) {
      uint8_t out[6], n = 0;
      EXPECT_TRUE(PnEncodeClipRect(form, rect, previous, out, &n));
      Raw(Bytes(out, out + n));
      previous = rect;
    }
    return *this;
  }
  RunBytes& Item(const PnGlyphItem& item) {
    uint8_t out[4], n = 0;
    EXPECT_TRUE(PnEncodeGlyphItem(item, out, &n));
    return Raw(Bytes(out, out + n));
  }
  RunBytes& At(uint16_t x, uint16_t y) {
    uint8_t out[3];
    EXPECT_TRUE(PnEncodeGlyphPosition(x, y, out));
    return Raw(Bytes(out, out + 3));
  }
  RunBytes& Step(int32_t dx) {
    uint8_t out = 0;
    EXPECT_TRUE(PnEncodeGlyphRelativeStep(dx, &out));
    return Raw({out});
  }
  // The header (7 bytes with the new-advance bit, else 6) and the bits.
  RunBytes& Glyph(const Art& art, int16_t x_offset, int16_t y_offset, uint16_t advance,
                  bool seven = false, bool wide = false) {
    uint8_t h[7];
    EXPECT_TRUE(
        PnEncodeGlyphHeader({art.width(), art.height(), y_offset, wide, x_offset, advance}, h));
    Raw(Bytes(h, h + (seven ? 7 : 6)));
    return Raw(art.Bits());
  }
  RunBytes& Raw(const Bytes& more) {
    b_.insert(b_.end(), more.begin(), more.end());
    return *this;
  }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

PnGlyphItem Full(uint16_t handle, uint8_t kind, bool last = false) {
  return {F::kFull, last, false, false, false, false, 0, handle, kind, 0};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Whether `art` shows at (left, top) in `ink` and its other pixels are `other(x, y)`.
template <typename Other>
void ExpectArt(const Rig& r, const Art& art, int left, int top, uint8_t ink, Other other) {
  for (int y = 0; y < art.height(); ++y) {
    for (int x = 0; x < art.width(); ++x) {
      const uint8_t want = art.rows[y][x] == 'X' ? ink : other(left + x, top + y);
      ASSERT_EQ(r.At(left + x, top + y), want) << "at " << left + x << "," << top + y;
    }
  }
}
void ExpectArt(const Rig& r, const Art& art, int left, int top, uint8_t ink) {
  ExpectArt(r, art, left, top, ink, Background);
}

// Every pixel outside the listed rectangles keeps the background.
void ExpectUntouchedBeside(const Rig& r, const std::vector<PnRect>& drawn) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = std::any_of(drawn.begin(), drawn.end(), [&](const PnRect& d) {
        return x >= d.left && x < d.right && y >= d.top && y < d.bottom;
      });
      if (!inside) {
        ASSERT_EQ(r.At(x, y), Background(x, y)) << "at " << x << "," << y;
      }
    }
  }
}

TEST(GlyphRuns, OpaqueRunFromHandWrittenBytes) {
  const Bytes stream = {
      ORD_TEXT, 0x02,  // opaque, colours, mode 0
      0x0C, 0x01,      // text colour 12, background 1
      // Box at (16, 20), type 7: 7 | 16 << 3 | 20 << 14 = 0x050087; width 16, height 10.
      0x87, 0x00, 0x05, 0x0F, 0x09,
      // A glyph in full, kind 0 handle 0, at (18, 28): 18 << 1 | 28 << 13 = 0x038024.
      0x00, 0x00, 0x00, 0x24, 0x80, 0x03,
      // 3 x 3, 3 above the baseline, advance 4: 3 | 3 << 11 | 0x7FD << 21 | 4 << 45; the bits
      // past the width are set and are no ink.
      0x03, 0x18, 0xA0, 0xFF, 0x00, 0x80, 0xBF, 0x5F, 0xBF,
      // The last glyph, 1 pixel after the first one's width: x 22.
      0x10, 0x00, 0x00, 0x03,
      // 2 x 2, 2 above the baseline: 2 | 2 << 11 | 0x7FE << 21.
      0x02, 0x10, 0xC0, 0xFF, 0x00, 0x00, 0xC0, 0xC0, ORD_NOP};
  const auto r = Render(stream);
  const auto back = [](int, int) { return uint8_t{1}; };
  ExpectArt(*r, {{"X.X", ".X.", "X.X"}}, 18, 25, 12, back);
  ExpectArt(*r, {{"XX", "XX"}}, 22, 26, 12, back);
  EXPECT_EQ(r->At(16, 20), 1);
  EXPECT_EQ(r->At(31, 29), 1);
  ExpectUntouchedBeside(*r, {{16, 20, 32, 30}});
  // A box of 16 x 10 composes into 20 bytes: one blit.
  EXPECT_EQ(r->blits, 1);
}

TEST(GlyphRuns, FirstGlyphPositionModesAndTheLineStep) {
  // Three runs down a column by absolute positions and the line step, then P = S and S moved by
  // a byte. Transparent, with a box too large to compose (drawn glyph by glyph).
  const auto run = [](uint8_t mode) {
    return RunBytes(ORD_TEXT, static_cast<uint8_t>(mode << 6))
        .Colours(40, 0)
        .Box(0, 0, 3, 319, 199);
  };
  const Bytes stream = Cat({
      run(0).Item(Full(1, 2, true)).At(10, 100).Glyph(kDot, 0, 0, 1).bytes(),
      run(0).Item(Full(1, 2, true)).At(10, 116).Glyph(kDot, 0, 0, 1).bytes(),
      run(3).Item(Full(1, 2, true)).Glyph(kDot, 0, 0, 1).bytes(),
      run(1).Item(Full(1, 2, true)).Glyph(kDot, 2, 0, 1).bytes(),
      run(2).Item(Full(1, 2, true)).Raw({0xFB}).Glyph(kDot, 0, 0, 1).bytes(),
  });
  const auto r = Render(stream);
  for (const auto& [x, y] : {std::pair{10, 100}, {10, 116}, {10, 132}, {12, 132}, {5, 132}}) {
    EXPECT_EQ(r->At(x, y), 40) << x << "," << y;
  }
  ExpectUntouchedBeside(*r, {{10, 100, 11, 101},
                             {10, 116, 11, 117},
                             {10, 132, 11, 133},
                             {12, 132, 13, 133},
                             {5, 132, 6, 133}});
}

TEST(GlyphRuns, PitchSpacesAdvancesAndTheRunsEnd) {
  const Art bar = {{"XX", "XX"}};
  const Bytes stream = Cat({
      // Fixed pitch 8: the offset is not used, a space item (0x0E) moves the pen one pitch.
      RunBytes(ORD_TEXT, kPnRunFixedPitch)
          .Colours(50, 0)
          .Pitch(8)
          .Box(0, 0, 3, 319, 199)
          .Item(Full(1, 2))
          .At(40, 50)
          .Glyph(bar, 3, 0, 0)
          .Raw({0x0E})
          .Item(Full(1, 2))
          .Glyph(bar, 3, 0, 0)
          .Item(Full(1, 2))
          .Glyph(bar, 3, 0, 0)
          .Raw({0x18})  // ends the run, nothing drawn
          .bytes(),
      // Automatic advance by the header's advance, and by the width (plus one when wide).
      RunBytes(ORD_TEXT, kPnRunAutoAdvance | kPnRunKeepColours)
          .Box(0, 0, 0, 0, 0)
          .Item(Full(1, 2))
          .At(100, 60)
          .Glyph(bar, 1, 0, 7)
          .Item(Full(1, 2, true))
          .Glyph(bar, 1, 0, 0)
          .bytes(),
      RunBytes(ORD_TEXT, kPnRunAutoAdvance | kPnRunWidthAdvance | kPnRunKeepColours)
          .Box(0, 0, 0, 0, 0)
          .Item(Full(1, 2))
          .At(100, 70)
          .Glyph(bar, 0, 0, 40, false, true)
          .Item(Full(1, 2))
          .Glyph(bar, 0, 0, 40)
          .Item(Full(1, 2, true))
          .Glyph(bar, 0, 0, 40)
          .bytes(),
  });
  const auto r = Render(stream);
  // 40, then 40 + 8 (space) + 8 (pitch), then + 8.
  ExpectArt(*r, bar, 40, 50, 50);
  ExpectArt(*r, bar, 56, 50, 50);
  ExpectArt(*r, bar, 64, 50, 50);
  // 100 + 1, then 100 + 7 + 1.
  ExpectArt(*r, bar, 101, 60, 50);
  ExpectArt(*r, bar, 108, 60, 50);
  // 100, then 100 + 2 + 1 (wide), then + 2.
  ExpectArt(*r, bar, 100, 70, 50);
  ExpectArt(*r, bar, 103, 70, 50);
  ExpectArt(*r, bar, 105, 70, 50);
  ExpectUntouchedBeside(*r, {{40, 50, 42, 52},
                             {56, 50, 58, 52},
                             {64, 50, 66, 52},
                             {101, 60, 103, 62},
                             {108, 60, 110, 62},
                             {100, 70, 107, 72}});
}

TEST(GlyphRuns, EveryStorageKindKeepsTheGlyphInverted) {
  // A 9 x 10 glyph (20 bytes of bits) into an entry of each kind, the last three also into the
  // index table; then drawn from each by every item form that takes storage. The advance of 12
  // needs the 7-byte header (the 6-byte one carries only its low 3 bits).
  const auto keep = [](uint16_t handle, uint8_t kind, uint8_t index) {
    return PnGlyphItem{F::kFull, false, false, true, true, index != 0, index, handle, kind, 0};
  };
  const PnGlyphItem by_index{F::kIndexed, false, true, false, false, false, 2, 0, 0, 0};
  const PnGlyphItem by_short{F::kShort, false, true, false, true, false, 3, 0, 0, 0};
  const PnGlyphItem stored2{F::kStored, false, true, false, false, false, 0, 9, 2, 0};
  const PnGlyphItem stored3{F::kStored, false, true, false, false, false, 0, 2015, 3, 0};
  PnGlyphItem from0 = Full(5, 0);
  from0.from_storage = true;
  const Bytes stream = Cat({
      RunBytes(ORD_TEXT, 0)
          .Colours(60, 0)
          .Box(0, 0, 3, 319, 199)
          .Item(keep(5, 0, 0))
          .At(10, 10)
          .Glyph(kNine, 0, 0, 12, true)
          .Item(keep(7, 1, 1))
          .Step(3)
          .Glyph(kNine, 0, 0, 12, true)
          .Item(keep(9, 2, 2))
          .Step(3)
          .Glyph(kNine, 0, 0, 12, true)
          .Item(keep(2015, 3, 3))
          .Step(3)
          .Glyph(kNine, 0, 0, 12, true)
          .Raw({0x18})
          .bytes(),
      RunBytes(ORD_TEXT, kPnRunAutoAdvance | kPnRunKeepColours)
          .Box(0, 0, 0, 0, 0)
          .Item(from0)
          .At(10, 40)
          .Raw({0x03})  // index 1: kind 1, handle 7
          .Item(by_index)
          .Item(by_short)
          .Raw({20, 0})  // a new advance of 20
          .Item(stored2)
          .Item(stored3)
          .Raw({0x18})
          .bytes(),
  });
  const auto r = Render(stream);
  for (int k = 0; k < 4; ++k) ExpectArt(*r, kNine, 10 + 12 * k, 10, 60);
  // Advances 12, 12, 12, then the new 20, then 12.
  for (int x : {10, 22, 34, 46, 66, 78}) ExpectArt(*r, kNine, x, 40, 60);

  // The entries hold the header and the inverted bits; the new advance went back into index 3's.
  const Bytes bits = kNine.Bits();
  for (const auto& [kind, handle] : {std::pair<uint8_t, uint16_t>{0, 5}, {1, 7}, {2, 9}}) {
    const Bytes& entry = r->cache.at({kind, handle});
    ASSERT_EQ(entry.size(), 7u + 20u);
    EXPECT_EQ(PnDecodeGlyphHeader(entry.data()).advance, 12);
    for (size_t i = 0; i < bits.size(); ++i)
      EXPECT_EQ(entry[7 + i], static_cast<uint8_t>(~bits[i]));
  }
  const uint8_t* slot = r->pattern.data() + 2015 * 32;
  EXPECT_EQ(PnDecodeGlyphHeader(slot).width, 9);
  EXPECT_EQ(PnDecodeGlyphHeader(slot).advance, 20);
  EXPECT_EQ(slot[7], static_cast<uint8_t>(~bits[0]));
}

TEST(GlyphRuns, HostileStorageDrawsNothingAndTheRunReadsOn) {
  // Each hostile item is followed by a dot that must still land where the layout puts it.
  const PnGlyphItem beyond{F::kStored, false, true, false, false, false, 0, 4095, 3, 0};
  const PnGlyphItem keep_beyond{F::kFull, false, false, true, false, false, 0, 4000, 3, 0};
  const PnGlyphItem keep_big{F::kFull, false, false, true, false, false, 0, 100, 3, 0};
  const PnGlyphItem from_big{F::kStored, false, true, false, false, false, 0, 100, 3, 0};
  const PnGlyphItem lying{F::kStored, false, true, false, false, false, 0, 3, 2, 0};
  // Kept in kind 2 handle 50 with index byte 200: 0x80 | 0x20 | 50 << 9 | 2 << 21 = 0x4064A0.
  const Bytes far_index = {0xA0, 0x64, 0x40, 200};
  const PnGlyphItem index72{F::kIndexed, false, true, false, false, false, 72, 0, 0, 0};
  PnGlyphItem missing{F::kFull, false, true, false, true, false, 0, 77, 1, 0};
  Art big;
  for (int y = 0; y < 20; ++y) big.rows.push_back(std::string(20, 'X'));
  const Bytes stream = RunBytes(ORD_TEXT, 0)
                           .Colours(70, 0)
                           .Box(0, 0, 3, 319, 199)
                           .Item(beyond)
                           .At(10, 10)
                           .Item(Full(1, 2))
                           .At(12, 10)
                           .Glyph(kDot, 0, 0, 0)
                           .Item(keep_beyond)
                           .At(20, 20)
                           .Glyph(kDot, 0, 0, 0)
                           .Item(keep_big)
                           .At(30, 30)
                           .Glyph(big, 0, 0, 0)
                           .Item(from_big)
                           .At(60, 30)
                           .Item(lying)
                           .At(90, 30)
                           .Raw(far_index)
                           .At(120, 30)
                           .Glyph(kDot, 0, 0, 0)
                           .Item(index72)
                           .At(130, 30)
                           .Item(missing)
                           .At(140, 30)
                           .Raw({0x20, 0x00})
                           .Item(Full(1, 2, true))
                           .Step(0)
                           .Glyph(kDot, 0, 0, 0)
                           .bytes();
  auto rig = std::make_unique<Rig>();
  // A kind-2 entry whose header claims 100 x 100 pixels in 10 bytes of bits.
  uint8_t lie[7];
  ASSERT_TRUE(PnEncodeGlyphHeader({100, 100, 0, false, 0, 0}, lie));
  rig->cache[{2, 3}] = Cat({Bytes(lie, lie + 7), Bytes(10, 0x00)});
  Feed(&rig->handlers, stream, {});

  EXPECT_EQ(rig->At(12, 10), 70);
  EXPECT_EQ(rig->At(20, 20), 70);
  ExpectArt(*rig, big, 30, 30, 70);
  EXPECT_EQ(rig->At(120, 30), 70);
  // The missing glyph has no width: the last dot steps from x 140 by 0.
  EXPECT_EQ(rig->At(140, 30), 70);
  ExpectUntouchedBeside(*rig, {{12, 10, 13, 11},
                               {20, 20, 21, 21},
                               {30, 30, 50, 50},
                               {120, 30, 121, 31},
                               {140, 30, 141, 31}});
  // Nothing reached a slot beyond the store or the slot the big glyph named; the far index left
  // the table alone (entry 72 still names kind 0 handle 0, which is empty).
  EXPECT_TRUE(
      std::all_of(rig->pattern.begin(), rig->pattern.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(rig->cache.count({2, 50}), 1u);
  EXPECT_EQ(rig->cache.count({1, 77}), 0u);
}

// A glyph of 100 x 180 pixels (2,340 bytes of bits, so sent in pieces) in a checked pattern.
Art Large() {
  Art a;
  for (int y = 0; y < 180; ++y) {
    std::string row;
    for (int x = 0; x < 100; ++x) row += (x * 3 + y) % 7 == 0 ? 'X' : '.';
    a.rows.push_back(row);
  }
  return a;
}

TEST(GlyphRuns, LargeGlyphsInPiecesAndLargeBoxesGlyphByGlyph) {
  const Art large = Large();
  const auto opaque = [](uint8_t code, uint16_t left, uint16_t top, uint16_t w, uint16_t h) {
    return RunBytes(code, kPnRunOpaque).Colours(80, 81).Box(left, top, 3, w, h);
  };
  // A box too large to compose: the box painted, then each glyph (the large one in pieces).
  const auto a = Render(Cat({opaque(ORD_TEXT_BOXED, 5, 7, 299, 189)
                                 .Item(Full(1, 2))
                                 .At(10, 200)
                                 .Glyph(large, 0, -190, 0)
                                 .Item(Full(1, 2, true))
                                 .At(200, 20)
                                 .Glyph(kNine, 0, 0, 0)
                                 .bytes()}));
  const auto back = [](int, int) { return uint8_t{81}; };
  ExpectArt(*a, large, 10, 10, 80, back);
  ExpectArt(*a, kNine, 200, 20, 80, back);
  EXPECT_EQ(a->At(5, 7), 81);
  EXPECT_EQ(a->At(304, 196), 81);
  ExpectUntouchedBeside(*a, {{5, 7, 305, 197}});

  // The same nine in a box small enough to compose gives the same pixels in its box, and the
  // large glyph cut by a small box keeps only what lies inside it.
  const auto b = Render(Cat({opaque(ORD_TEXT_BOXED, 197, 18, 14, 13)
                                 .Item(Full(1, 2, true))
                                 .At(200, 20)
                                 .Glyph(kNine, 0, 0, 0)
                                 .bytes(),
                             opaque(ORD_TEXT_BOXED, 13, 25, 20, 9)
                                 .Item(Full(1, 2, true))
                                 .At(10, 200)
                                 .Glyph(large, 0, -190, 0)
                                 .bytes()}));
  for (int y = 18; y < 32; ++y) {
    for (int x = 197; x < 212; ++x) ASSERT_EQ(b->At(x, y), a->At(x, y)) << x << "," << y;
  }
  for (int y = 25; y < 35; ++y) {
    for (int x = 13; x < 34; ++x) ASSERT_EQ(b->At(x, y), a->At(x, y)) << x << "," << y;
  }
  ExpectUntouchedBeside(*b, {{197, 18, 212, 32}, {13, 25, 34, 35}});
}

TEST(GlyphRuns, BoxedAndClippedRunsKeepGlyphsInside) {
  // A row of nines across a box at (41, 80), 80 x 20, whose left edge is not on a byte; the
  // glyphs stick out on every side.
  const auto row = [](RunBytes run) {
    run.Item(Full(1, 2)).At(33, 78).Glyph(kNine, 0, 0, 0);
    for (int k = 0; k < 8; ++k) run.Item(Full(1, 2, k == 7)).Step(1).Glyph(kNine, 0, 0, 0);
    return run.bytes();
  };
  const PnRect box{41, 80, 121, 100};
  const std::vector<PnRect> clips = {{30, 70, 60, 100}, {70, 85, 200, 90}};
  for (const uint8_t code : {ORD_TEXT, ORD_TEXT_BOXED, ORD_TEXT_CLIPPED}) {
    SCOPED_TRACE(testing::Message() << "order " << std::hex << int{code});
    RunBytes run(code, 0);
    run.Colours(90, 0).Box(41, 80, 3, 79, 19);
    if (code == ORD_TEXT_CLIPPED) run.Clip({{3, clips[0]}, {3, clips[1]}});
    const auto r = Render(row(run));
    // Where a nine is drawn: glyph k at 33 + 10 k, top 78.
    for (int y = 70; y < 110; ++y) {
      for (int x = 25; x < 130; ++x) {
        const int k = (x - 33) / 10, gx = (x - 33) % 10, gy = y - 78;
        const bool ink =
            x >= 33 && k < 9 && gx < 9 && gy >= 0 && gy < 10 && kNine.rows[gy][gx] == 'X';
        bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
        if (code == ORD_TEXT_CLIPPED) {
          inside = inside && std::any_of(clips.begin(), clips.end(), [&](const PnRect& c) {
                     return x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                   });
        }
        ASSERT_EQ(r->At(x, y), ink && inside ? 90 : Background(x, y)) << x << "," << y;
      }
    }
    ExpectUntouchedBeside(*r, {{25, 70, 130, 110}});
    // The list stays with the driver for the fills that follow; the other orders keep none.
    ASSERT_EQ(r->runs.kept_clip_count(), code == ORD_TEXT_CLIPPED ? 2 : 0);
    if (code == ORD_TEXT_CLIPPED) {
      EXPECT_EQ(r->runs.kept_clip()[1].left, 70);
      EXPECT_EQ(r->runs.kept_clip()[1].bottom, 90);
    }
    EXPECT_EQ(r->blits, 1);
  }
}

TEST(GlyphRuns, ShortBoxFollowsTheLastRightEdgeAndAnEmptyListClipsToTheBox) {
  // A box of 30 x 10 at (50, 50); the next run's box starts 4 right of its right edge (short
  // form, remembered size); an empty list of ORD_TEXT_CLIPPED leaves that box as the region.
  const Bytes stream = Cat({
      RunBytes(ORD_TEXT, kPnRunOpaque).Colours(1, 2).Box(50, 50, 3, 29, 9).Raw({0x18}).bytes(),
      RunBytes(ORD_TEXT_CLIPPED, kPnRunOpaque | kPnRunKeepColours | kPnRunShortBox)
          .Raw({0x04})
          .Raw({0x00})
          .Item(Full(1, 2, true))
          .At(80, 48)
          .Glyph(kNine, 0, 0, 0)
          .bytes(),
  });
  const auto r = Render(stream);
  for (int y = 48; y < 58; ++y) {
    for (int x = 80; x < 89; ++x) {
      const bool in_box = x >= 84 && y >= 50;
      const uint8_t want = !in_box ? Background(x, y) : kNine.rows[y - 48][x - 80] == 'X' ? 1 : 2;
      ASSERT_EQ(r->At(x, y), want) << x << "," << y;
    }
  }
  ExpectUntouchedBeside(*r, {{50, 50, 80, 60}, {84, 50, 114, 60}});
  EXPECT_EQ(r->At(83, 55), Background(83, 55));
  EXPECT_EQ(r->At(113, 59), 2);
}

TEST(GlyphRuns, TheBitmapCacheKeepsEveryKindAndBoundsThePatternStore) {
  // A 63 KB pattern store holds slots 0 to 2015: slot 2016 is refused, and so is 4095, whose
  // offset would reach past 128 KB.
  CacheFixture f(kConventionalOnly);
  ASSERT_TRUE(f.Allocate({63, 63, 1024}));
  CacheGlyphStore store(&f.cache());
  const std::pair<uint16_t, uint8_t> places[] = {{5, 0},    {7, 1},    {9, 2},
                                                 {2015, 3}, {2016, 3}, {4095, 3}};
  RunBytes keep(ORD_TEXT, kPnRunAutoAdvance);
  keep.Colours(61, 0).Box(0, 0, 3, 319, 199);
  RunBytes draw(ORD_TEXT, kPnRunAutoAdvance | kPnRunKeepColours);
  draw.Box(0, 0, 0, 0, 0);
  bool first = true;
  for (const auto& [handle, kind] : places) {
    const bool last = handle == 4095;
    keep.Item({F::kFull, last, false, true, true, false, 0, handle, kind, 0});
    if (first) keep.At(10, 10);
    keep.Glyph(kNine, 0, 0, 12, true);
    PnGlyphItem from = Full(handle, kind, last);
    from.from_storage = true;
    draw.Item(from);
    if (first) draw.At(10, 40);
    first = false;
  }
  const Bytes stream = Cat({keep.bytes(), draw.bytes()});
  auto rig = std::make_unique<Rig>();
  rig->store = &store;
  Feed(&rig->handlers, stream, {});
  for (int k = 0; k < 6; ++k) ExpectArt(*rig, kNine, 10 + 12 * k, 10, 61);
  // Glyphs not found have no advance: only the four kept ones are drawn, side by side.
  for (int k = 0; k < 4; ++k) ExpectArt(*rig, kNine, 10 + 12 * k, 40, 61);
  ExpectUntouchedBeside(*rig, {{10, 10, 79, 20}, {10, 40, 55, 50}});
}

TEST(GlyphRuns, SixteenColourRunsCarryOneColourByte) {
  // After a mode order of 16 colours a run's colours are one byte (background 3 in the high
  // nibble, text 0xA in the low one); the run is read to its end and the next order follows.
  Bytes mode(25, 0);
  mode[0] = ORD_MODE;
  mode[1 + 12] = 0x01;  // 16 colours
  const Bytes stream = Cat({mode,
                            RunBytes(ORD_TEXT, kPnRunOpaque)
                                .Raw({0x3A})
                                .Box(10, 10, 7, 7, 7)
                                .Item(Full(1, 2, true))
                                .At(10, 18)
                                .Glyph(kDot, 0, -1, 0)
                                .bytes(),
                            {ORD_NOP}});
  const auto r = Render(stream);
  EXPECT_EQ(r->runs.text_colour(), 0x0A);
}

// ---------------------------------------------------------------------------------------------
// Through the driver's handler table and the blit engine.

// Runs of every drawing path: composed and opaque (glyphs kept in every kind), from storage
// glyph by glyph in a box too large to compose, boxed, and clipped to a list.
Bytes EveryPathRuns() {
  const auto keep = [](uint16_t handle, uint8_t kind, uint8_t index) {
    return PnGlyphItem{F::kFull, false, false, true, true, true, index, handle, kind, 0};
  };
  const PnGlyphItem by_index{F::kIndexed, false, true, false, false, false, 2, 0, 0, 0};
  const PnGlyphItem stored3{F::kStored, false, true, false, false, false, 0, 700, 3, 0};
  RunBytes kept(ORD_TEXT, kPnRunOpaque | kPnRunAutoAdvance);
  kept.Colours(200, 201)
      .Box(5, 5, 3, 60, 12)
      .Item(keep(5, 0, 1))
      .At(8, 6)
      .Glyph(kNine, 0, 0, 12, true);
  kept.Item(keep(7, 1, 2)).Glyph(kNine, 0, 0, 12, true);
  kept.Item(keep(9, 2, 3)).Glyph(kNine, 0, 0, 12, true);
  kept.Item(keep(700, 3, 4)).Glyph(kNine, 0, 0, 12, true).Raw({0x18});
  RunBytes from(ORD_TEXT, kPnRunAutoAdvance);
  from.Colours(202, 0).Box(0, 0, 3, 319, 199).Item(by_index).At(100, 100);
  from.Item(by_index).Item(stored3).Raw({0x18});
  RunBytes boxed(ORD_TEXT_BOXED, kPnRunOpaque);
  boxed.Colours(203, 204).Box(41, 150, 3, 30, 5).Item(Full(1, 2)).At(38, 148);
  boxed.Glyph(kNine, 0, 0, 0).Item(Full(1, 2, true)).Step(2).Glyph(Large(), 0, 0, 0);
  RunBytes clipped(ORD_TEXT_CLIPPED, 0);
  clipped.Colours(205, 0)
      .Box(150, 20, 3, 100, 30)
      .Clip({{3, {150, 20, 170, 60}}, {3, {200, 30, 260, 35}}});
  for (int k = 0; k < 10; ++k) {
    clipped.Item(Full(1, 2, k == 9));
    if (k == 0) {
      clipped.At(145, 22);
    } else {
      clipped.Step(1);
    }
    clipped.Glyph(kNine, 0, 0, 0);
  }
  return Cat({kept.bytes(), from.bytes(), boxed.bytes(), clipped.bytes()});
}

// The display's picture of `stream` (its top-left 320 x 200, drawn over the background) in
// packets of `cuts`, from a fresh open of the runs and an empty store.
std::vector<uint8_t> DisplayPicture(DrawFixture& f, const Bytes& stream,
                                    const std::vector<size_t>& cuts = {}) {
  std::vector<uint8_t> screen(640 * 480);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) screen[y * 640 + x] = Background(x, y);
  }
  MapStore store;
  f.display().glyphs.Open();
  f.display().glyph_store = &store;
  Feed(&f.display().handlers(), stream, cuts, [&] { f.Load(screen); });
  f.display().glyph_store = nullptr;
  const std::vector<uint8_t> all = f.Pixels();
  std::vector<uint8_t> picture(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::copy_n(all.begin() + y * 640, kWidth, picture.begin() + y * kWidth);
  }
  return picture;
}

TEST(GlyphDisplay, EveryDrawingPathGivesThePictureOfTheRules) {
  // The blit engine draws what the rules draw (the rig's canvas), whole, cut at every byte and
  // in 1-byte packets, and gives its heap back.
  const Bytes stream = EveryPathRuns();
  const std::vector<uint8_t> want = Decode(stream)->pixels;
  DrawFixture f;
  const uint32_t heap = f.HeapFree();
  ASSERT_EQ(DisplayPicture(f, stream), want);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    ASSERT_EQ(DisplayPicture(f, stream, {cut}), want) << "cut at " << cut;
  }
  ASSERT_EQ(DisplayPicture(f, stream, std::vector<size_t>(stream.size(), 1)), want);
  EXPECT_EQ(f.HeapFree(), heap);
  EXPECT_EQ(f.draw().clip_region(), nullptr);
  // A few pixels by hand: the first nine's corner in the text colour, its hole in the opaque
  // background, and the box's last pixel.
  EXPECT_EQ(want[6 * kWidth + 8], 200);
  EXPECT_EQ(want[7 * kWidth + 9], 201);
  EXPECT_EQ(want[17 * kWidth + 65], 201);
  EXPECT_EQ(want[100 * kWidth + 112], 202);
}

TEST(GlyphDisplay, FillsAfterAClippedRunPaintItsListInItsTextColour) {
  // A clipped run without glyphs, then one box of the fills at (0, 0), 300 x 150:
  // 6 | 0 << 3 | 0 << 14 (no box after it, 3 size bytes); 299 | 149 << 11 = 0x04A92B.
  const Bytes stream = Cat({RunBytes(ORD_TEXT_CLIPPED, 0)
                                .Colours(33, 0)
                                .Box(10, 10, 3, 200, 100)
                                .Clip({{3, {20, 20, 40, 30}}, {3, {100, 50, 120, 300}}})
                                .Raw({0x18})
                                .bytes(),
                            {ORD_FILLS, 0x06, 0x00, 0x00, 0x2B, 0xA9, 0x04}});
  DrawFixture f;
  const std::vector<uint8_t> got = DisplayPicture(f, stream);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool in =
          x < 300 && y < 150 &&
          ((x >= 20 && x < 40 && y >= 20 && y < 30) || (x >= 100 && x < 120 && y >= 50));
      ASSERT_EQ(got[y * kWidth + x], in ? 33 : Background(x, y)) << x << "," << y;
    }
  }
}

TEST(GlyphDisplay, AnAbandonedRunLeavesNoClipRegion) {
  const Bytes run = RunBytes(ORD_TEXT_CLIPPED, kPnRunOpaque)
                        .Colours(1, 2)
                        .Box(10, 10, 3, 20, 20)
                        .Clip({{3, {0, 0, 100, 100}}})
                        .Item(Full(1, 2, true))
                        .At(12, 12)
                        .Glyph(kNine, 0, 0, 0)
                        .bytes();
  DrawFixture f;
  const uint32_t heap = f.HeapFree();
  PnDecoder decoder(&f.display().handlers());
  decoder.Open();
  const Bytes mode = Mode256();
  ASSERT_EQ(decoder.Input(mode.data(), static_cast<uint16_t>(mode.size())), 0);
  // Suspended inside the glyph's bits, with the run's region installed.
  ASSERT_EQ(decoder.Input(run.data(), static_cast<uint16_t>(run.size() - 3)), 0);
  ASSERT_EQ(decoder.pending_code(), ORD_TEXT_CLIPPED);
  EXPECT_NE(f.draw().clip_region(), nullptr);
  decoder.Reset();
  EXPECT_EQ(f.draw().clip_region(), nullptr);
  EXPECT_EQ(f.HeapFree(), heap);
}

}  // namespace
}  // namespace vesa256
