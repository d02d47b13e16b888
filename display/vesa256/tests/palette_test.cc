// The palette order: its fields, the colour rules, entry 255, the cache forms and the DAC.
#include "vesa256/palette.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "screenfixture.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

// A cache with a unit size per kind, as the bitmap cache's stores have.
class FakeCache : public PaletteCache {
 public:
  bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) override {
    ++stores;
    if (kind > 2 || size > kUnit[kind]) return false;
    entries[{kind, handle}] = Bytes(data, data + size);
    return true;
  }
  bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) override {
    auto it = entries.find({kind, handle});
    if (it == entries.end()) return false;
    *size = std::min(room, it->second.size());
    std::copy(it->second.begin(), it->second.begin() + *size, out);
    return true;
  }
  static constexpr size_t kUnit[3] = {4096, 512, 128};
  std::map<std::pair<uint8_t, uint16_t>, Bytes> entries;
  int stores = 0;
};

// The screen in 640x480 with the default palette, and an order run over it.
struct PaletteFixture {
  PaletteFixture() : screen(f.bios_buffer(), nullptr) {
    screen.SetDisplayMode(kColours256, 640, 480);
  }
  // Feeds `stream` in pieces of `piece` bytes (the last one shorter) until the order is done;
  // returns the bytes it took.
  size_t Run(const Bytes& stream, size_t piece = 0) {
    PaletteOrder order;
    order.Start();
    size_t at = 0;
    if (piece == 0) piece = stream.size();
    while (!order.done() && at < stream.size()) {
      const size_t n = std::min(piece, stream.size() - at);
      at += order.Feed(stream.data() + at, n, screen, &cache);
    }
    EXPECT_TRUE(order.done());
    EXPECT_EQ(order.wanted(), 0u);
    return at;
  }
  PaletteEntry Entry(int i) const { return screen.palette()[i]; }
  std::vector<uint8_t> Rgb(int i) const {
    const PaletteEntry& e = screen.palette()[i];
    return {e.red, e.green, e.blue};
  }

  ScreenFixture f;
  VesaScreen screen;
  FakeCache cache;
};

Bytes Triples(int count, uint8_t base) {
  Bytes b;
  for (int k = 0; k < count; ++k) {
    for (int c = 0; c < 3; ++c) b.push_back(static_cast<uint8_t>(base + 3 * k + c));
  }
  return b;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// First entry 250 and n = 9: entries 250 to 254 change, 255 stays white, and all ten triples
// are read so that the next order's code is where the count says.
TEST(PaletteOrder, ARunReachingEntry255ReadsAllItsTriples) {
  PaletteFixture p;
  const Bytes order = Cat({0xFA, 0x00, 0x09}, Triples(10, 40));
  EXPECT_EQ(p.Run(Cat(order, {0x85, 0x01})), order.size());
  EXPECT_EQ(p.Rgb(250), (std::vector<uint8_t>{40, 41, 42}));
  EXPECT_EQ(p.Rgb(254), (std::vector<uint8_t>{52, 53, 54}));
  EXPECT_EQ(p.Entry(255), (PaletteEntry{255, 255, 255, 4}));
  EXPECT_EQ(p.Entry(249), (PaletteEntry{255, 0, 0, 4}));

  // From entry 255 itself nothing changes, and the triple is still read.
  EXPECT_EQ(p.Run({0xFF, 0x00, 0x00, 1, 2, 3, 0x85}), 6u);
  EXPECT_EQ(p.Entry(255), (PaletteEntry{255, 255, 255, 4}));
}

TEST(PaletteOrder, WhiteAndMiddleGreyAreNudgedOffTheStaticColours) {
  struct Case {
    uint8_t first;
    Bytes colours;
    std::vector<std::vector<uint8_t>> want;  // from `first` on
  };
  const Case cases[] = {
      {20, {255, 255, 255}, {{255, 255, 254}}},
      {8,
       {128, 128, 128, 255, 255, 255, 128, 128, 128},
       {{128, 128, 128}, {255, 255, 254}, {128, 128, 127}}},
      {244,
       {128, 128, 128, 128, 128, 128, 128, 128, 128},
       {{128, 128, 127}, {128, 128, 127}, {128, 128, 128}}},
      {100, {255, 255, 0, 128, 128, 129}, {{255, 255, 0}, {128, 128, 129}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.first));
    PaletteFixture p;
    const uint8_t n = static_cast<uint8_t>(c.colours.size() / 3 - 1);
    p.Run(Cat({c.first, 0x00, n}, c.colours));
    for (size_t k = 0; k < c.want.size(); ++k) {
      EXPECT_EQ(p.Rgb(c.first + static_cast<int>(k)), c.want[k]) << "entry " << c.first + k;
      EXPECT_EQ(p.Entry(c.first + static_cast<int>(k)).flags, c.first + k <= 9 ? 0 : 4);
    }
  }
}

// Every order but m = 3 ends with the whole palette in the DAC, each component >> 2.
TEST(PaletteOrder, ThePaletteReachesTheDacUnlessTheOrderIsEmpty) {
  PaletteFixture p;
  p.screen.palette()[60] = {200, 100, 40, 4};                 // not yet programmed
  EXPECT_EQ(p.Run({0x00, 0xC0, 0x85}), 2u);                   // m = 3
  EXPECT_EQ(p.f.Dac(60), (std::vector<uint8_t>{56, 14, 0}));  // the default (224, 56, 0)
  EXPECT_EQ(p.Run({0x46, 0x00, 0x00, 255, 128, 4}), 6u);
  EXPECT_EQ(p.f.Dac(60), (std::vector<uint8_t>{50, 25, 10}));
  EXPECT_EQ(p.f.Dac(70), (std::vector<uint8_t>{63, 32, 1}));
  EXPECT_EQ(p.f.Dac(255), (std::vector<uint8_t>{63, 63, 63}));
}

// m = 1 stores what it received (count word, then the triples as the palette took them) under
// the handle; the kind comes from the low two bits of the handle word.
TEST(PaletteOrder, AStoredPaletteKeepsItsCountWordAndTriples) {
  struct Case {
    const char* name;
    Bytes order;
    uint8_t kind;
    uint16_t handle;
    Bytes head;  // the stored entry's first bytes
    size_t size;
  };
  const Case cases[] = {
      {"kind 1, two entries",
       Cat({0x05, 0x40, 0x71, 0x00, 0x01}, {10, 20, 30, 255, 255, 255}),
       1,
       7,
       {0x01, 0x02, 10, 20, 30, 255, 255, 254},
       8},
      {"kind 2 from bits 00",
       Cat({0x00, 0x40, 0x30, 0x12, 0x00}, {1, 2, 3}),
       2,
       0x123,
       {0x00, 0x02, 1, 2, 3},
       5},
      {"kind 0, all 256: the count byte wrapped",
       Cat({0x00, 0x40, 0xF2, 0xFF, 0xFF}, Triples(256, 0)),
       0,
       0xFFF,
       {0xFF, 0xFF, 0, 1, 2},
       770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFixture p;
    EXPECT_EQ(p.Run(Cat(c.order, {0x85})), c.order.size());
    auto it = p.cache.entries.find({c.kind, c.handle});
    ASSERT_NE(it, p.cache.entries.end());
    EXPECT_EQ(it->second.size(), c.size);
    EXPECT_EQ(Bytes(it->second.begin(), it->second.begin() + c.head.size()), c.head);
  }
  // A store the cache refuses (770 bytes for a 128-byte unit) or a kind bits 11 cannot name:
  // the palette still changes and the stream stays in step.
  for (uint8_t kind_bits : {uint8_t{0x00}, uint8_t{0x03}}) {
    PaletteFixture p;
    const Bytes order =
        Cat({0x00, 0x40, static_cast<uint8_t>(0x10 | kind_bits), 0x00, 0xFF}, Triples(256, 0));
    EXPECT_EQ(p.Run(Cat(order, {0x85})), order.size());
    EXPECT_TRUE(p.cache.entries.empty());
    EXPECT_EQ(p.cache.stores, kind_bits == 3 ? 0 : 1);
    EXPECT_EQ(p.Rgb(100), (std::vector<uint8_t>{44, 45, 46}));
    EXPECT_EQ(p.Entry(255), (PaletteEntry{255, 255, 255, 4}));
  }
}

// m = 2 takes the count from the entry's low byte and holds it to the entry's length; entry 255
// never changes.
TEST(PaletteOrder, APaletteFromTheCacheIsBoundedByItsEntry) {
  struct Case {
    const char* name;
    Bytes entry;        // stored under kind 0, handle 3
    uint8_t handle_lo;  // low byte of the handle word
    bool changes;
  };
  const Case cases[] = {
      {"three entries from 253", Cat({0x02, 0x02}, {1, 1, 1, 2, 2, 2, 3, 3, 3}), 0x32, true},
      {"a count beyond the entry", Cat({0x05, 0x02}, {1, 1, 1, 2, 2, 2, 3, 3, 3}), 0x32, false},
      {"an entry without its count word", {0x02}, 0x32, false},
      {"another handle", Cat({0x00, 0x02}, {1, 1, 1}), 0x42, false},
      {"kind bits 11", Cat({0x00, 0x02}, {1, 1, 1}), 0x33, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PaletteFixture p;
    p.cache.entries[{0, 3}] = c.entry;
    const std::vector<uint8_t> before = p.Rgb(253);
    EXPECT_EQ(p.Run({0xFD, 0x80, c.handle_lo, 0x00, 0x85}), 4u);
    if (c.changes) {
      EXPECT_EQ(p.Rgb(253), (std::vector<uint8_t>{1, 1, 1}));
      EXPECT_EQ(p.Rgb(254), (std::vector<uint8_t>{2, 2, 2}));
      EXPECT_EQ(p.f.Dac(254), (std::vector<uint8_t>{0, 0, 0}));
    } else {
      EXPECT_EQ(p.Rgb(253), before);
    }
    EXPECT_EQ(p.Entry(255), (PaletteEntry{255, 255, 255, 4}));
  }
  // What m = 1 stored, m = 2 brings back.
  PaletteFixture p;
  p.Run(Cat({0x10, 0x40, 0x52, 0x00, 0x02}, {255, 255, 255, 128, 128, 128, 7, 8, 9}));
  p.Run({0x10, 0x00, 0x00, 0, 0, 0});
  p.Run({0x10, 0x80, 0x52, 0x00});
  EXPECT_EQ(p.Rgb(16), (std::vector<uint8_t>{255, 255, 254}));
  EXPECT_EQ(p.Rgb(17), (std::vector<uint8_t>{128, 128, 127}));
  EXPECT_EQ(p.Rgb(18), (std::vector<uint8_t>{7, 8, 9}));
}

// Cut anywhere, or fed a byte at a time, an order gives the palette it gives whole.
TEST(PaletteOrder, AnOrderCutAtAnyByteGivesTheSamePalette) {
  const Bytes orders[] = {
      Cat({0xF8, 0x00, 0x09}, Triples(10, 7)),
      Cat({0x03, 0x40, 0x61, 0x00, 0x04}, Triples(5, 90)),
      {0x00, 0xC0},
  };
  for (const Bytes& order : orders) {
    PaletteFixture whole;
    const size_t taken = whole.Run(order);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}}) {
      PaletteFixture cut;
      EXPECT_EQ(cut.Run(order, piece), taken);
      for (int i = 0; i < kPaletteEntries; ++i) {
        ASSERT_EQ(cut.Entry(i), whole.Entry(i)) << "piece " << piece << ", entry " << i;
      }
      EXPECT_EQ(cut.cache.entries, whole.cache.entries);
    }
  }
}

}  // namespace
}  // namespace vesa256
