// The VESA screen's span primitives over a whole 1024x768 screen, beside a memcpy of the same
// bytes: fills and row copies at 64 KB and 4 KB granularity, with the bank switches a screen
// costs as a counter.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "vesa256/screen.h"

namespace {

// At one byte a pixel the screen is 1024 * 768 = 786,432 bytes, twelve times 64 KB; each iteration
// is counted as that many bytes.
constexpr uint32_t kWidth = 1024, kHeight = 768;

struct Screen {
  explicit Screen(uint16_t granularity_kb) : machine(Config()) {
    machine::VideoProfile profile;
    profile.window_granularity_kb = granularity_kb;
    // The profile is set before SelectResolution, so the mode is selected with the granularity
    // under test already in place.
    machine.video().SetProfile(profile);
    uint16_t segment = 0, largest = 0;
    // The size is passed in 16-byte paragraphs, hence the division.
    machine.memory().Allocate(vesa256::kBiosBufferSize / 16, 0xFFFF, &segment, &largest);
    buffer = machine.arena().At(machine::FarPtr{segment, 0}, vesa256::kBiosBufferSize);
    screen = std::make_unique<vesa256::VesaScreen>(buffer, nullptr);
    screen->SelectResolution(kWidth, kHeight);
  }
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }
  // Declared before screen, and so destroyed after it: buffer points into this machine's arena,
  // and screen is built on that buffer.
  machine::Machine machine;
  uint8_t* buffer = nullptr;
  std::unique_ptr<vesa256::VesaScreen> screen;
};

void BM_FillScreen(benchmark::State& state) {
  Screen s(static_cast<uint16_t>(state.range(0)));
  uint8_t colour = 0;
  for (auto _ : state) {
    // Cleared on every pass, so the counter reported at the end is the cost of one screen, not the
    // sum over all iterations.
    s.machine.video().ClearWindowMoves();
    for (uint32_t y = 0; y < kHeight; ++y) s.screen->FillSpan(0, y, kWidth, colour);
    // Each pass writes a value different from the last one; after 255 it wraps to 0.
    ++colour;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["switches"] = double(s.machine.video().window_moves(0));
}
BENCHMARK(BM_FillScreen)->Arg(64)->Arg(4);

void BM_CopyRowsToScreen(benchmark::State& state) {
  Screen s(static_cast<uint16_t>(state.range(0)));
  std::vector<uint8_t> row(kWidth);
  for (uint32_t x = 0; x < kWidth; ++x) row[x] = static_cast<uint8_t>(x);
  for (auto _ : state) {
    s.machine.video().ClearWindowMoves();
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Every line copies the same 1 KB row, so the source stays small, while the memcpy baseline
      // reads a full screen of source.
      s.screen->CopySpan(row.data(), 0, y, kWidth, vesa256::SpanDirection::kToScreen);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
  state.counters["switches"] = double(s.machine.video().window_moves(0));
}
BENCHMARK(BM_CopyRowsToScreen)->Arg(64)->Arg(4);

void BM_MemcpyOfTheFramebuffer(benchmark::State& state) {
  std::vector<uint8_t> from(kWidth * kHeight, 7), to(kWidth * kHeight);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_MemcpyOfTheFramebuffer);

}  // namespace

BENCHMARK_MAIN();
