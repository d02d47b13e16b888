// The 256-colour driver's decoding and drawing on a recorded blit-heavy scene (data/blitheavy.bin,
// recorded from data/blitheavy.scn by record_streams --display, which scripts/bench.sh --record
// runs): the order decoder and the driver's handler table drawing through the blit engine onto
// the machine's VESA screen.
//   BM_BlitFramebufferMemcpy    memcpy of the 640x480 framebuffer: the baseline
//   BM_BlitDecodeAndDraw/0      the scene's packets as the test server sent them
//   BM_BlitDecodeAndDraw/1      the same bytes in 1-byte packets: every order suspended at every
//                               byte
// Bytes are the destination pixels the orders draw (a byte of the framebuffer each), so the
// drawing's MB/s stand beside memcpy's; items are orders. scripts/bench.sh prints the drawing
// beside memcpy and the 1-byte packets beside the whole ones.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blitwork.h"
#include "drawfixture.h"

namespace {

using Packet = std::vector<uint8_t>;

constexpr int64_t kWidth = 640, kHeight = 480;

// The fixture's packets: a 16-bit little-endian length, then the bytes, each.
std::vector<Packet> Recorded() {
  std::ifstream in(std::string(FARSCOPE_BENCH_DATA) + "/blitheavy.bin", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  std::vector<Packet> packets;
  for (size_t at = 0; at + 2 <= file.size();) {
    const size_t n = file[at] | (file[at + 1] << 8);
    if (at + 2 + n > file.size()) break;
    packets.emplace_back(file.begin() + at + 2, file.begin() + at + 2 + n);
    at += 2 + n;
  }
  return packets;
}

// The two framebuffers lie a cache line more than a framebuffer apart in one block: copies whose
// source and destination are a multiple of 4 KB apart meet the processor's 4 KB aliasing, which
// makes glibc's copy of this size many times slower than it is otherwise.
void BM_BlitFramebufferMemcpy(benchmark::State& state) {
  constexpr size_t kBytes = kWidth * kHeight, kApart = kBytes + 64;
  std::vector<uint8_t> block(kApart + kBytes, 0x5A);
  for (auto _ : state) {
    std::memcpy(block.data() + kApart, block.data(), kBytes);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_BlitFramebufferMemcpy);

void BM_BlitDecodeAndDraw(benchmark::State& state) {
  std::vector<Packet> packets = Recorded();
  if (packets.empty()) {
    state.SkipWithError("no recorded scene: run scripts/bench.sh --record");
    return;
  }
  const BlitWork work = MeasureBlits(packets, kWidth, kHeight);
  if (state.range(0) == 1) {
    std::vector<Packet> bytes;
    for (const Packet& p : packets) {
      for (uint8_t b : p) bytes.push_back({b});
    }
    packets = std::move(bytes);
  }
  vesa256::DrawFixture f(0, 0);
  if (!f.ok()) {
    state.SkipWithError("no drawing state");
    return;
  }
  for (auto _ : state) {
    for (const Packet& p : packets) {
      if (f.decoder().Input(p.data(), static_cast<uint16_t>(p.size())) != STATUS_SUCCESS) {
        state.SkipWithError("out of sync");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * work.pixels);
  state.SetItemsProcessed(state.iterations() * work.orders);
  state.counters["bank_switches"] = benchmark::Counter(
      static_cast<double>(f.m().video().window_moves(0)), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BlitDecodeAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
