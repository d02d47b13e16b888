// Brush realisation from the stream's brush forms, written out by hand, and the slots with their
// realised buffers: handed out in turn, then taken from the least recently used slot, which comes
// back from the pattern store when it is selected again.
#include "vesa256/brush.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "drawfixture.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Realised(const PnBrushDefinition& d, const Bytes& pattern) {
  Bytes out(kPatternBytes);
  RealiseBrush(d, pattern.data(), out.data());
  return out;
}

TEST(BrushRealisation, EachFormGivesItsPixelsWithTheRowsReversed) {
  PnBrushDefinition two{};
  two.two_colour = true;
  two.colour_one = 0xC1;
  two.colour_zero = 0x0E;
  // Received row 0 is 0x80 (only its leftmost pixel set), row 7 is 0x01.
  const Bytes two_rows = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01};
  const Bytes r2 = Realised(two, two_rows);
  EXPECT_EQ(r2[7 * 8 + 0], 0xC1);  // received row 0 is pattern row 7
  EXPECT_EQ(r2[7 * 8 + 1], 0x0E);
  EXPECT_EQ(r2[0 * 8 + 7], 0xC1);  // received row 7, rightmost bit
  EXPECT_EQ(r2[0 * 8 + 6], 0x0E);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(r2[1 * 8 + c], 0xC1);  // received row 6

  PnBrushDefinition sixteen{};
  Bytes nibbles(32, 0);
  // Received row 7 holds the values 0 to 7 and row 0 the values 8 to 15, high nibble first.
  nibbles[28] = 0x01, nibbles[29] = 0x23, nibbles[30] = 0x45, nibbles[31] = 0x67;
  nibbles[0] = 0x89, nibbles[1] = 0xAB, nibbles[2] = 0xCD, nibbles[3] = 0xEF;
  const Bytes r16 = Realised(sixteen, nibbles);
  const Bytes row0 = {0, 1, 2, 3, 4, 5, 6, 0xF8};
  const Bytes row7 = {7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};
  EXPECT_EQ(Bytes(r16.begin(), r16.begin() + 8), row0);
  EXPECT_EQ(Bytes(r16.begin() + 56, r16.end()), row7);

  PnBrushDefinition colour{};
  colour.colour_pattern = true;
  Bytes indices(64);
  for (int i = 0; i < 64; ++i) indices[i] = static_cast<uint8_t>(i);
  const Bytes rc = Realised(colour, indices);
  EXPECT_EQ(rc[0], 56);  // pattern row 0 is received row 7
  EXPECT_EQ(rc[63], 7);  // pattern row 7 is received row 0
  EXPECT_EQ(rc[3 * 8 + 5], 4 * 8 + 5);
}

// A pattern store in host memory that counts its loads.
struct FakeStore : PatternStore {
  std::map<uint16_t, Bytes> patterns, colour;
  int loads = 0;
  bool StorePattern(uint16_t h, const uint8_t* b, size_t n) override {
    patterns[h] = Bytes(b, b + n);
    return true;
  }
  bool LoadPattern(uint16_t h, uint8_t* out, size_t n) override {
    ++loads;
    auto it = patterns.find(h);
    if (it == patterns.end() || it->second.size() < n) return false;
    std::memcpy(out, it->second.data(), n);
    return true;
  }
  bool StoreColourPattern(uint16_t h, const uint8_t* b, size_t n) override {
    colour[h] = Bytes(b, b + n);
    return true;
  }
  bool LoadColourPattern(uint16_t h, uint8_t* out, size_t n) override {
    ++loads;
    auto it = colour.find(h);
    if (it == colour.end() || it->second.size() < n) return false;
    std::memcpy(out, it->second.data(), n);
    return true;
  }
};

// Slot k defined as a two-colour brush of colours (k, 0xFF - k) under pattern handle k.
PnBrush Define(uint8_t slot, bool with_pattern, uint8_t origin = 0) {
  PnBrush b{};
  b.kind = PnBrushKind::kDefine;
  b.slot = slot;
  b.definition.two_colour = true;
  b.definition.flags = kPnBrushFlagColours | (with_pattern ? kPnBrushFlagPatternFollows : 0);
  b.definition.handle = slot;
  b.definition.colour_one = slot;
  b.definition.colour_zero = static_cast<uint8_t>(0xFF - slot);
  b.definition.has_origin = origin != 0;
  b.definition.origin = origin;
  b.definition.pattern_bytes = with_pattern ? kPnTwoColourPatternBytes : 0;
  for (int i = 0; i < 8; ++i) b.definition.pattern[i] = 0xF0;
  return b;
}
PnBrush Select(uint8_t slot) {
  PnBrush b{};
  b.kind = PnBrushKind::kSelect;
  b.slot = slot;
  return b;
}

TEST(BrushState, SixteenBuffersAreHandedOutThenTheLeastRecentlyUsedSlotsBuffer) {
  DrawFixture f;
  BrushState& brushes = f.display().brushes;
  ASSERT_TRUE(brushes.made());
  FakeStore store;
  for (uint8_t k = 0; k < 16; ++k) ASSERT_TRUE(brushes.Take(Define(k, true), &store)) << int(k);
  EXPECT_EQ(store.patterns.size(), 16u);
  // Slot 0 is used again, so slot 1 is now the least recently used: the 17th slot takes its
  // buffer, and only slot 1 must come back from the store.
  ASSERT_TRUE(brushes.Take(Select(0), &store));
  ASSERT_TRUE(brushes.Take(Define(20, true, 0x1A), &store));
  EXPECT_EQ(f.draw().origin_x(), 2);
  EXPECT_EQ(f.draw().origin_y(), 3);
  EXPECT_EQ(f.draw().pattern()[0], 20);  // pattern column 0 is a 1 bit
  EXPECT_EQ(f.draw().pattern()[4], 0xFF - 20);
  store.loads = 0;
  for (uint8_t k : {0, 2, 15, 20}) ASSERT_TRUE(brushes.Take(Select(k), &store)) << int(k);
  EXPECT_EQ(store.loads, 0);
  ASSERT_TRUE(brushes.Take(Select(1), &store));
  EXPECT_EQ(store.loads, 1);
  EXPECT_EQ(f.draw().pattern()[0], 1);
  EXPECT_EQ(f.draw().origin_x(), 0);
  // Slot 1 took back the buffer of the least recently used slot, 3.
  store.loads = 0;
  ASSERT_TRUE(brushes.Take(Select(3), &store));
  EXPECT_EQ(store.loads, 1);
}

TEST(BrushState, BrushesThatCannotBeBuiltAreRefused) {
  DrawFixture f;
  BrushState& brushes = f.display().brushes;
  FakeStore store;
  // A slot never defined; a definition whose pattern the store lacks, and one without a store.
  EXPECT_FALSE(brushes.Take(Select(7), &store));
  EXPECT_FALSE(brushes.Take(Define(8, false), &store));
  EXPECT_FALSE(brushes.Take(Define(8, false), nullptr));
  EXPECT_FALSE(brushes.Take(Select(8), &store));
  // A pattern kept in the store from an earlier definition builds a later one.
  ASSERT_TRUE(brushes.Take(Define(9, true), &store));
  EXPECT_FALSE(brushes.Take(Define(10, false), &store));  // handle 10: nothing kept
  PnBrush again = Define(10, false);
  again.definition.handle = 9;
  EXPECT_TRUE(brushes.Take(again, &store));
  // Solid brushes and "keep" always build; the solid one drops the pattern.
  PnBrush solid{};
  solid.kind = PnBrushKind::kSolid;
  solid.colour = 0x77;
  EXPECT_TRUE(brushes.Take(solid, &store));
  EXPECT_EQ(f.draw().pattern(), nullptr);
  EXPECT_EQ(f.draw().solid_colour(), 0x77);
  PnBrush keep{};
  keep.kind = PnBrushKind::kKeep;
  EXPECT_TRUE(brushes.Take(keep, &store));
  // Without the brush state (it goes when the colour index leaves 1) no pattern is built.
  brushes.Free();
  EXPECT_FALSE(brushes.Take(Define(9, true), &store));
  EXPECT_TRUE(brushes.Take(solid, &store));
}

TEST(BrushState, TheStateGoesWhenTheColourIndexLeavesOneAndComesBackAfresh) {
  DrawFixture f;
  FakeStore store;
  const uint32_t heap = f.HeapFree();
  ASSERT_TRUE(f.display().brushes.Take(Define(4, true), &store));
  ASSERT_NE(f.draw().pattern(), nullptr);
  f.screen().SetDisplayMode(kColours16, 640, 480);
  EXPECT_FALSE(f.display().brushes.made());
  EXPECT_EQ(f.draw().pattern(), nullptr);  // no pattern left pointing into freed buffers
  EXPECT_GT(f.HeapFree(), heap);
  f.screen().SetDisplayMode(kColours256, 640, 480);
  EXPECT_TRUE(f.display().brushes.made());
  EXPECT_FALSE(f.display().brushes.Take(Select(4), &store));  // slots start empty
}

}  // namespace
}  // namespace vesa256
