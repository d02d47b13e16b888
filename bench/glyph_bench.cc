// Glyph-run text decoded and drawn by the 256-colour driver onto the machine's VESA screen, in
// characters per second: a screen of 30 lines of 80 characters (8 x 16 glyphs), one run a line.
//   BM_GlyphText/0/0  opaque lines, each character an index-table entry (one byte, from storage)
//   BM_GlyphText/1/0  the same, transparent
//   BM_GlyphText/0/1  opaque lines, each glyph sent in full with its bits (not kept)
// The screen goes in packets of 4,096 bytes; BM_GlyphTextInBytes sends the same in 1-byte packets.
// Items are characters; bytes are the screen's pixels the lines cover. scripts/bench.sh prints
// the characters per second beside the blit-heavy scene's figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "drawfixture.h"
#include "testserver/pnencoder.h"

namespace {

constexpr int kLines = 30, kColumns = 80, kGlyphs = 96;
constexpr uint16_t kGlyphWidth = 8, kGlyphHeight = 16;

// The bits of glyph k: a pattern of its own in every row.
std::vector<uint8_t> GlyphBits(int k) {
  std::vector<uint8_t> bits(kGlyphHeight);
  for (int row = 0; row < kGlyphHeight; ++row)
    bits[row] = static_cast<uint8_t>((k * 37 + row * 11) | 0x81);
  return bits;
}

PnGlyphPut Item(PnGlyphItem item, bool first, uint16_t y) {
  PnGlyphPut g{};
  g.item = item;
  g.place = first ? PnGlyphPlace::kAbsolute : PnGlyphPlace::kNone;
  g.x = 0;
  g.y = y;
  return g;
}

// The mode order and one run for the font (96 glyphs kept in kind 2 entries and index-table
// entries 0 to 95), then the screen's lines.
std::vector<uint8_t> Stream(bool transparent, bool in_order, std::vector<uint8_t>* font) {
  std::vector<std::vector<uint8_t>> bits;
  for (int k = 0; k < kGlyphs; ++k) bits.push_back(GlyphBits(k));
  const PnGlyphHeader header{kGlyphWidth, kGlyphHeight, -12, false, 0, kGlyphWidth};
  std::vector<uint8_t> out(1 << 20);
  PnWriter w;
  PnWriterInit(&w, out.data(), static_cast<uint32_t>(out.size()));
  w.colour_index = 1;
  std::vector<PnGlyphPut> items;
  for (int k = 0; k < kGlyphs; ++k) {
    PnGlyphPut g = Item({PnGlyphItemForm::kFull, false, false, true, true, true,
                         static_cast<uint8_t>(k), static_cast<uint16_t>(k), 2, 0},
                        k == 0, 12);
    g.header = header;
    g.bits = bits[k].data();
    items.push_back(g);
  }
  items.push_back(
      Item({PnGlyphItemForm::kNone, true, false, false, false, false, 0, 0, 0, 0}, false, 0));
  const uint8_t flags = kPnRunAutoAdvance | (transparent ? 0 : kPnRunOpaque);
  const PnRunHead font_head{ORD_TEXT, flags, 0xFF, 0x01, 0, {false, 0, {3, 0, 0}, 639, 15},
                            nullptr,  0};
  if (!PnPutMode(&w, 0x0002, 640, 480, kPnModeResolution) ||
      !PnPutGlyphRun(&w, font_head, items.data(), static_cast<uint32_t>(items.size()))) {
    return {};
  }
  font->assign(out.begin(), out.begin() + w.length);
  w.length = 0;
  for (int line = 0; line < kLines; ++line) {
    items.clear();
    for (int c = 0; c < kColumns; ++c) {
      const int k = (line * 7 + c) % kGlyphs;
      PnGlyphItem item{PnGlyphItemForm::kIndexed, false, true, false, false, false,
                       static_cast<uint8_t>(k),   0,     0,    0};
      if (in_order) item = {PnGlyphItemForm::kFull, false, false, false, true, false, 0, 0, 0, 0};
      PnGlyphPut g = Item(item, c == 0, static_cast<uint16_t>(line * kGlyphHeight + 12));
      g.header = header;
      g.bits = bits[k].data();
      items.push_back(g);
    }
    items.push_back(
        Item({PnGlyphItemForm::kNone, true, false, false, false, false, 0, 0, 0, 0}, false, 0));
    const PnRunHead head{
        ORD_TEXT, static_cast<uint8_t>(flags | (line > 0 ? kPnRunKeepColours : 0)),
        0xFF,     0x01,
        0,        {false, 0, {3, 0, static_cast<uint16_t>(line * kGlyphHeight)}, 639, 15},
        nullptr,  0};
    if (!PnPutGlyphRun(&w, head, items.data(), static_cast<uint32_t>(items.size()))) return {};
  }
  return {out.begin(), out.begin() + w.length};
}

bool Feed(vesa256::DrawFixture& f, const std::vector<uint8_t>& bytes, size_t packet = 4096) {
  for (size_t at = 0; at < bytes.size(); at += packet) {
    const auto n = static_cast<uint16_t>(std::min<size_t>(packet, bytes.size() - at));
    if (f.decoder().Input(bytes.data() + at, n) != STATUS_SUCCESS) return false;
  }
  return true;
}

void GlyphText(benchmark::State& state, size_t packet) {
  std::vector<uint8_t> font;
  const std::vector<uint8_t> screen = Stream(state.range(0) == 1, state.range(1) == 1, &font);
  vesa256::DrawFixture f;
  if (!f.ok() || screen.empty() || !Feed(f, font) || !Feed(f, screen)) {
    state.SkipWithError("no drawing state or no stream");
    return;
  }
  // The last line's last character is drawn from its index-table entry in the text colour.
  const std::vector<uint8_t> drawn = f.Pixels();
  if (std::count(drawn.end() - 640 * 16 + 632, drawn.end() - 640 * 15, 0xFF) == 0) {
    state.SkipWithError("the text was not drawn");
    return;
  }
  for (auto _ : state) {
    if (!Feed(f, screen, packet)) {
      state.SkipWithError("out of sync");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines * kColumns);
  state.SetBytesProcessed(state.iterations() * kLines * kColumns * kGlyphWidth * kGlyphHeight);
}
void BM_GlyphText(benchmark::State& state) {
  GlyphText(state, 4096);
}
void BM_GlyphTextInBytes(benchmark::State& state) {
  GlyphText(state, 1);
}
BENCHMARK(BM_GlyphText)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlyphTextInBytes)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
