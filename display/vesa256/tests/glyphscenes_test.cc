// The test server's glyph-run scenarios through the driver's handler table onto the screen: the
// display channel's packets as the scenario sends them, the same stream whole, cut at every byte
// and in 1-byte packets, all give the golden picture; a few pixels of each are checked by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "display/pndecoder.h"
#include "drawfixture.h"
#include "goldenpng.h"
#include "testserver/scenario.h"
#include "vesa256/bmcache.h"
#include "vesa256/glyphs.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDisplayChannel = 9;

// The display channel's bytes of scenario `name` and the sizes of its packets.
struct Scene {
  Bytes stream;
  std::vector<size_t> packets;
};
Scene LoadScene(const std::string& name) {
  Scene scene;
  auto scenario = std::make_unique<TsScenario>();
  const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/" + name + ".scn";
  TsParseError error;
  EXPECT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error))
      << path << ":" << error.line << ": " << error.message;
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& step = scenario->steps[i];
    if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
    scene.stream.insert(scene.stream.end(), scenario->data + step.data,
                        scenario->data + step.data + step.data_length);
    scene.packets.push_back(step.data_length);
  }
  return scene;
}

// Draws `stream` in packets of `cuts` (the rest in one) on a fresh open of the display's glyph
// runs (and what they leave for the fills) and a fresh bitmap cache (a 32 KB pattern store, a
// conventional main cache) and gives the screen's pixels.
std::vector<uint8_t> Draw(DrawFixture& f, const Bytes& stream, const std::vector<size_t>& cuts) {
  BitmapCache cache;
  EXPECT_TRUE(cache.Allocate(f.clib(), nullptr, {32, 32, 1024}));
  CacheGlyphStore store(&cache);
  f.display().glyphs.Open();
  f.display().text_colour = 0;
  f.display().glyph_clip_count = 0;
  f.display().glyph_store = &store;
  PnDecoder decoder(&f.display().handlers());
  decoder.Open();
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, stream.size() - at);
    EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(n)), 0);
    at += n;
  }
  if (at < stream.size()) {
    EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(stream.size() - at)), 0);
  }
  EXPECT_EQ(decoder.pending_code(), 0);
  f.display().glyph_store = nullptr;
  return f.Pixels();
}

struct Spot {
  uint32_t x, y;
  uint8_t colour;
};

void ExpectScene(const std::string& name, const std::vector<Spot>& spots) {
  SCOPED_TRACE(name);
  const Scene scene = LoadScene(name);
  ASSERT_FALSE(scene.packets.empty());
  DrawFixture f;
  const uint32_t heap = f.HeapFree();
  const std::vector<uint8_t> sent = Draw(f, scene.stream, scene.packets);
  EXPECT_EQ(machine::CheckGoldenPng(f.m(), name + ".png"), "");
  for (const Spot& s : spots) {
    EXPECT_EQ(sent[s.y * 640 + s.x], s.colour) << "at " << s.x << "," << s.y;
  }
  ASSERT_EQ(Draw(f, scene.stream, {}), sent) << "whole";
  for (size_t cut = 1; cut < scene.stream.size(); ++cut) {
    ASSERT_EQ(Draw(f, scene.stream, {cut}), sent) << "cut at " << cut;
  }
  ASSERT_EQ(Draw(f, scene.stream, std::vector<size_t>(scene.stream.size(), 1)), sent)
      << "1-byte packets";
  EXPECT_EQ(f.HeapFree(), heap);
}

TEST(GlyphScenes, EveryFlagAndPositionMode) {
  ExpectScene("glyphs-runs",
              {
                  // Run 1, opaque: A's apex at (26, 20) in 255, its hollow at (27, 21) in 1.
                  {26, 20, 255},
                  {27, 21, 1},
                  {20, 33, 1},
                  // Run 2 at pitch 10: the nine at (24, 45), A at 44 after the space.
                  {24, 45, 254},
                  {25, 46, 0},
                  {46, 45, 254},
                  // Run 3 at the line step (24, 80): the nine's tail, A after its advance of 20.
                  {28, 79, 254},
                  {46, 70, 254},
                  // Run 4, wide advance: B at 133; run 5's bar over A at (130, 70).
                  {133, 72, 250},
                  {130, 75, 252},
                  {132, 70, 4},
                  // Run 6's short box starts at 280.
                  {279, 75, 0},
                  {280, 75, 3},
                  {334, 75, 253},
                  // Run 7 from storage: A at (24, 105), B at 35, the nine at 46.
                  {26, 105, 7},
                  {35, 107, 7},
                  {46, 105, 7},
              });
}

TEST(GlyphScenes, StorageLimitsLargeGlyphsAndLargeBoxes) {
  ExpectScene("glyphs-storage",
              {
                  // The nine at (10, 10), drawn though not kept; nothing where its slot is drawn.
                  {10, 10, 255},
                  {11, 11, 1},
                  {21, 10, 1},
                  // The 20 x 20 block, drawn though not kept; nothing after it.
                  {40, 0, 255},
                  {59, 19, 255},
                  {62, 0, 1},
                  // The large glyph's rows alternate; its last byte holds 4 pixels.
                  {100, 100, 255},
                  {108, 100, 1},
                  {100, 101, 1},
                  {108, 101, 255},
                  {199, 298, 255},
                  {199, 299, 1},
                  {200, 100, 1},
                  // Glyph by glyph in a large transparent box, then from kind 2 entry 8.
                  {305, 100, 254},
                  {306, 101, 1},
                  {320, 120, 250},
                  {321, 121, 1},
              });
}

TEST(GlyphScenes, BoxesListsAndTheFillsAfterThem) {
  ExpectScene("glyphs-clip",
              {
                  // The boxed row: only what lies in 45..145 x 72..81.
                  {44, 72, 0},
                  {45, 72, 254},
                  {47, 72, 0},
                  {48, 72, 254},
                  {44, 70, 0},
                  {145, 78, 254},
                  {146, 78, 0},
                  {144, 79, 254},
                  // The clipped run: its background and glyphs in the list, nothing between.
                  {201, 51, 1},
                  {270, 60, 0},
                  {262, 72, 255},
                  {263, 73, 0},
                  {345, 65, 0},
                  // The fills: the list's part of their box, then a box without a list.
                  {320, 77, 255},
                  {345, 77, 0},
                  {250, 80, 0},
                  {430, 60, 255},
              });
}

}  // namespace
}  // namespace vesa256
