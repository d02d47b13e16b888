// The display order decoder on the test server's display scenarios (peers/testserver/scenarios/
// display: the orders of every form, as the scenarios send them), repeated to a stream of about
// 1 MB, with a handler table that only counts its calls:
//   BM_PnMemcpy          memcpy of the stream in 1024-byte packets: the baseline
//   BM_PnDecode/1024     the decoder fed 1024-byte packets (what a scenario's pn-send sends)
//   BM_PnDecode/1        the same stream in 1-byte packets: every order suspended at every byte
// Items are handler calls (orders, and each rectangle of a list). scripts/bench.sh prints the
// decoder beside memcpy and the 1-byte packets beside the whole ones.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/pndecoder.h"
#include "engine/drvinfo.h"
#include "testserver/scenario.h"

namespace {

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    std::vector<uint8_t> once;
    auto scenario = std::make_unique<TsScenario>();
    for (const char* name : {"sizes", "rectlists", "brushes", "scrblt", "fills", "modes"}) {
      const std::string path = std::string(FARSCOPE_SCENARIOS) + "/display/" + name + ".scn";
      TsParseError error;
      if (!TsScenarioLoad(path.c_str(), scenario.get(), &error)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.message);
        return std::vector<uint8_t>();
      }
      for (uint32_t i = 0; i < scenario->step_count; ++i) {
        const TsStep& step = scenario->steps[i];
        if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
        once.insert(once.end(), scenario->data + step.data,
                    scenario->data + step.data + step.data_length);
      }
    }
    std::vector<uint8_t> all;
    while (!once.empty() && all.size() < 1000000) all.insert(all.end(), once.begin(), once.end());
    return all;
  }();
  return stream;
}

struct Counts {
  int64_t calls = 0;
};

Counts& Of(void* context) {
  return *static_cast<Counts*>(context);
}

// A table whose drawing calls only count; the orders of the drawing code's own layout do not
// occur in these streams.
PnHandlers Counting(Counts* counts) {
  PnHandlers h{};
  h.context = counts;
  h.mode = [](void* c, uint8_t, uint16_t, uint16_t) { ++Of(c).calls; };
  h.brush = [](void* c, const PnBrush&) { return ++Of(c).calls > 0; };
  h.pat_blt = [](void* c, const PnRect&, PnRop) { ++Of(c).calls; };
  h.scr_blt = [](void* c, const PnRect&, int32_t, int32_t, PnRop) { ++Of(c).calls; };
  h.set_clip = [](void* c, const PnRect*, uint16_t) { ++Of(c).calls; };
  h.fills_begin = [](void* c) { ++Of(c).calls; };
  h.fill = [](void* c, const PnRect&) { ++Of(c).calls; };
  h.fills_end = [](void* c) { ++Of(c).calls; };
  return h;
}

void BM_PnMemcpy(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  std::vector<uint8_t> packet(1024);
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += packet.size()) {
      const size_t n = stream.size() - at < packet.size() ? stream.size() - at : packet.size();
      std::memcpy(packet.data(), stream.data() + at, n);
      benchmark::DoNotOptimize(packet.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_PnMemcpy);

void BM_PnDecode(benchmark::State& state) {
  const std::vector<uint8_t>& stream = Stream();
  const size_t packet = static_cast<size_t>(state.range(0));
  Counts counts;
  const PnHandlers handlers = Counting(&counts);
  auto decoder = std::make_unique<PnDecoder>(&handlers);
  decoder->Open();
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += packet) {
      const size_t n = stream.size() - at < packet ? stream.size() - at : packet;
      if (decoder->Input(stream.data() + at, static_cast<uint16_t>(n)) != STATUS_SUCCESS) {
        state.SkipWithError("out of sync");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(counts.calls);
}
BENCHMARK(BM_PnDecode)->Arg(1024)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
