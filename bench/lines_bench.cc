// The 256-colour driver's line orders decoded and drawn onto the machine's VESA screen, beside
// the blit benchmark's memcpy of the framebuffer: a polyline of whole-pixel segments (the pen
// line's direct path), the same with fractional ends (the grid-intersection rule and its strips),
// the same styled (dashes through the style engine), and cubic curves (flattening, then strips).
//   BM_LinesDecodeAndDraw/0  whole-pixel ends     /1  fractional ends
//   BM_LinesDecodeAndDraw/2  styled (0xCC)        /3  Bezier curves
// Bytes are the pixels the segments cover (one a major step), so MB/s are millions of pixels a
// second; items are segments (for curves, the flattened chords); bank_switches are window A's
// moves a pass. scripts/bench.sh prints them. The stream goes in one packet; BM_LinesInBytes
// sends the same in 1-byte packets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "display/pictolan.h"
#include "display/pnlines.h"
#include "drawfixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ModeOrder() {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;  // 256 colours, 640 x 480
  order[1 + 16] = 20;
  order[1 + 20] = 0x80;
  order[1 + 21] = 0x02;
  order[1 + 22] = 0xE0;
  order[1 + 23] = 0x01;
  return order;
}

// One ORD_LINES polyline of `segments` segments zigzagging across the screen, its points in 1/16
// pixel (form 1), plus the pixels it covers.
struct Scene {
  Bytes stream;
  int64_t pixels = 0;
  int64_t segments = 0;
};

Scene Polyline(int kind) {
  Scene s;
  s.stream = ModeOrder();
  const bool styled = kind == 2, curve = kind == 3;
  const uint8_t header = styled ? static_cast<uint8_t>(2 << kPnLinesStyleShift) : 0;
  s.stream.insert(s.stream.end(), {ORD_LINES, header, 13, 0x2A});
  if (styled) s.stream.push_back(0);  // the phase
  s.stream.push_back(curve ? kPnFigureBezier | kPnFigureLast : kPnFigureLast);
  const int count = curve ? 3 * 64 : 400;
  const int offset = kind == 0 ? 0 : 5;  // 5/16 pixel off the grid
  int16_t x = 0, y = 0;
  const auto put = [&s](int16_t px, int16_t py, bool last) {
    uint8_t out[kPnPointRecordMost];
    const uint8_t n = PnEncodePointRecord(1, px, py, last, out);
    s.stream.insert(s.stream.end(), out, out + n);
  };
  put(static_cast<int16_t>(16 * 10 + offset), static_cast<int16_t>(16 * 10 + offset), false);
  int16_t last_x = 16 * 10 + offset, last_y = 16 * 10 + offset;
  for (int i = 1; i <= count; ++i) {
    x = static_cast<int16_t>(16 * (10 + (i * 37) % 620) + offset);
    y = static_cast<int16_t>(16 * (10 + (i * 91) % 460) + offset);
    put(x, y, i == count);
    if (!curve) {
      s.pixels += std::max(std::abs(x - last_x), std::abs(y - last_y)) / 16;
      ++s.segments;
    }
    last_x = x;
    last_y = y;
  }
  return s;
}

void Lines(benchmark::State& state, size_t packet) {
  const Scene scene = Polyline(static_cast<int>(state.range(0)));
  vesa256::DrawFixture f(0, 0);
  if (!f.ok()) {
    state.SkipWithError("no drawing state");
    return;
  }
  for (auto _ : state) {
    for (size_t at = 0; at < scene.stream.size(); at += packet) {
      const auto n = static_cast<uint16_t>(std::min(packet, scene.stream.size() - at));
      if (f.decoder().Input(scene.stream.data() + at, n) != 0) {
        state.SkipWithError("out of sync");
        return;
      }
    }
  }
  if (scene.pixels > 0) state.SetBytesProcessed(state.iterations() * scene.pixels);
  if (scene.segments > 0) state.SetItemsProcessed(state.iterations() * scene.segments);
  state.counters["bank_switches"] = benchmark::Counter(
      static_cast<double>(f.m().video().window_moves(0)), benchmark::Counter::kAvgIterations);
}
void BM_LinesDecodeAndDraw(benchmark::State& state) {
  Lines(state, 0xFFFF);
}
void BM_LinesInBytes(benchmark::State& state) {
  Lines(state, 1);
}
BENCHMARK(BM_LinesDecodeAndDraw)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinesInBytes)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
