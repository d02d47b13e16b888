// Mode and palette orders through the order decoder onto the VESA screen: the palette's edges in
// a picture, whole and cut at every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "goldenpng.h"
#include "screenfixture.h"
#include "vesa256/paletteread.h"
#include "vesa256/screen.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;

// What a driver keeps for these two orders.
struct Drawing {
  explicit Drawing(ScreenFixture& f) : screen(f.bios_buffer(), nullptr) {}
  VesaScreen screen;
  PaletteOrder palette;
};

PnTask PaletteBody(PnDecoder& decoder, void* context) {
  auto* d = static_cast<Drawing*>(context);
  co_await ReadPaletteOrder(decoder, d->palette, d->screen, nullptr);
}

PnHandlers Handlers(Drawing* d) {
  PnHandlers h{};
  h.context = d;
  h.mode = [](void* c, uint8_t colour_index, uint16_t width, uint16_t height) {
    static_cast<Drawing*>(c)->screen.SetDisplayMode(colour_index, width, height);
  };
  h.palette = &PaletteBody;
  return h;
}

Bytes ModeOrder(uint16_t width, uint16_t height) {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;  // 256 colours
  order[1 + 16] = 20;
  order[1 + 20] = static_cast<uint8_t>(width);
  order[1 + 21] = static_cast<uint8_t>(width >> 8);
  order[1 + 22] = static_cast<uint8_t>(height);
  order[1 + 23] = static_cast<uint8_t>(height >> 8);
  return order;
}

// Orders of m = 0: the first entry, then the triples.
Bytes PaletteOrderBytes(uint8_t first, const Bytes& triples) {
  // Sized first and filled in place: g++ 12's optimiser reports a false overread when a vector
  // made from a list grows by an insert.
  Bytes order(4 + triples.size());
  order[0] = ORD_PALETTE;
  order[1] = first;
  order[2] = 0x00;
  order[3] = static_cast<uint8_t>(triples.size() / 3 - 1);
  std::copy(triples.begin(), triples.end(), order.begin() + 4);
  return order;
}

// The palette's edges: a run from 250 that would reach past 255 (ten triples), white and middle
// grey at the places where they are nudged and where they are not, and a run from 255 itself.
Bytes EdgesStream() {
  Bytes s = ModeOrder(640, 480);
  Bytes run;
  for (int k = 0; k < 10; ++k) run.insert(run.end(), {static_cast<uint8_t>(40 * k), 200, 100});
  for (const Bytes& order :
       {PaletteOrderBytes(250, run), PaletteOrderBytes(20, {255, 255, 255, 128, 128, 128}),
        PaletteOrderBytes(8, {128, 128, 128}), PaletteOrderBytes(255, {1, 2, 3}),
        Bytes{ORD_PALETTE, 0, 0xC0}}) {
    s.insert(s.end(), order.begin(), order.end());
  }
  return s;
}

// One 40-pixel band per entry shown, across the screen.
constexpr uint8_t kShown[] = {8, 20, 21, 249, 250, 251, 252, 253, 254, 255};

struct Drawn {
  machine::RgbImage picture;
  std::vector<std::vector<uint8_t>> dac;
};

Drawn Draw(const Bytes& stream, size_t cut, size_t piece, bool check_golden) {
  ScreenFixture f;
  Drawing d(f);
  const PnHandlers handlers = Handlers(&d);
  PnDecoder decoder(&handlers);
  decoder.Open();
  size_t at = 0;
  auto feed = [&](size_t n) {
    EXPECT_EQ(decoder.Input(stream.data() + at, static_cast<uint16_t>(n)), 0);
    at += n;
  };
  if (cut != 0) feed(cut);
  while (at < stream.size()) feed(std::min(piece, stream.size() - at));
  EXPECT_EQ(decoder.pending_code(), 0);
  for (uint32_t y = 0; y < 480; ++y) {
    for (uint32_t band = 0; band < sizeof kShown; ++band) {
      d.screen.FillSpan(band * 64, y, 64, kShown[band]);
    }
  }
  Drawn run{machine::ScreenPicture(f.m()), {}};
  for (uint8_t entry : kShown) run.dac.push_back(f.Dac(entry));
  if (check_golden) {
    EXPECT_EQ(machine::CheckGoldenPng(f.m(), "palette-edges.png"), "");
  }
  return run;
}

TEST(PaletteStream, ThePalettesEdgesInAPicture) {
  const Drawn run = Draw(EdgesStream(), 0, 0xFFFF, true);
  // From the orders, written out: 250 to 254 take the first five triples, 255 stays white,
  // white at 20 loses a step of blue, middle grey at 21 too but not at 8. The DAC holds each
  // component >> 2; the picture shows v as (v << 2) | (v >> 4).
  const std::vector<std::vector<uint8_t>> want = {
      {32, 32, 32}, {63, 63, 63}, {32, 32, 31}, {63, 0, 0},   {0, 50, 25},
      {10, 50, 25}, {20, 50, 25}, {30, 50, 25}, {40, 50, 25}, {63, 63, 63},
  };
  EXPECT_EQ(run.dac, want);
  EXPECT_EQ(machine::PixelAt(run.picture, 0, 0), 0x828282u);         // entry 8, 32
  EXPECT_EQ(machine::PixelAt(run.picture, 64 * 2, 9), 0x82827Du);    // entry 21, 32 32 31
  EXPECT_EQ(machine::PixelAt(run.picture, 64 * 5, 479), 0x28CB65u);  // entry 251, 10 50 25
  EXPECT_EQ(machine::PixelAt(run.picture, 639, 0), 0xFFFFFFu);       // entry 255
}

TEST(PaletteStream, CutAtEveryByteOrSentAByteAtATimeItDrawsTheSame) {
  const Bytes stream = EdgesStream();
  const Drawn whole = Draw(stream, 0, 0xFFFF, false);
  const Drawn bytes = Draw(stream, 0, 1, false);
  EXPECT_TRUE(bytes.picture == whole.picture);
  EXPECT_EQ(bytes.dac, whole.dac);
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    const Drawn run = Draw(stream, cut, 0xFFFF, false);
    ASSERT_EQ(run.dac, whole.dac) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace vesa256
