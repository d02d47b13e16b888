// The receive path on a recorded session stream: the test server's screens scenario
// (bench/data/screens.scn, recorded by record_streams into bench/data/screens-server.bin), from
// the end of the handshake on, cut into 510-byte chunks as a transport delivers them.
//   BM_ChunkMemcpy      memcpy of each chunk into a receive buffer: the baseline
//   BM_ParserAlone      WdParserFeed over the chunks, with a sink that only counts commands
//   BM_WholeReceivePath LOOPTD delivering the chunks to WSDRV, which draws into screen memory
//   BM_WholeReceivePathHostClock  the same with the machine on the host's clock, as the program
//                       runs (every service point then asks the clock whether a tick fell due)
// scripts/bench.sh prints the parser beside memcpy and the whole path beside the parser.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "wd/wdproto.h"
#include "wdharness.h"

namespace {

constexpr size_t kChunk = 510;

// The server's stream after its init response: the screen commands of the session.
const std::vector<uint8_t>& ScreenStream() {
  static const std::vector<uint8_t> stream = [] {
    Bytes commands =
        ScreenCommandsOfRecording(std::string(FARSCOPE_BENCH_DATA) + "/screens-server.bin");
    if (commands.empty()) std::fprintf(stderr, "screens-server.bin holds no init response\n");
    return commands;
  }();
  return stream;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ChunkMemcpy(benchmark::State& state) {
  const std::vector<uint8_t>& s = ScreenStream();
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kChunk) {
      std::memcpy(buffer.data(), s.data() + at, std::min(kChunk, s.size() - at));
      benchmark::ClobberMemory();
    }
  }
  Report(state, s.size());
}
BENCHMARK(BM_ChunkMemcpy);

bool CountCommand(void* context, uint8_t, const uint8_t* payload, uint16_t) {
  benchmark::DoNotOptimize(payload);
  ++*static_cast<uint64_t*>(context);
  return true;
}

void BM_ParserAlone(benchmark::State& state) {
  const std::vector<uint8_t>& s = ScreenStream();
  std::vector<uint8_t> buffer(65535);
  WdReceiveArea area{buffer.data(), 65535, 65535, 0};
  WdStreamParser parser{};
  uint64_t commands = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kChunk) {
      uint32_t n = static_cast<uint32_t>(std::min(kChunk, s.size() - at));
      WdParserFeed(&parser, kWdFromServer, &area, s.data() + at, n, CountCommand, &commands);
    }
  }
  Report(state, s.size());
  state.counters["commands"] = static_cast<double>(commands / state.iterations());
}
BENCHMARK(BM_ParserAlone);

void WholeReceivePath(benchmark::State& state, machine::ClockMode clock) {
  const std::vector<uint8_t>& s = ScreenStream();
  WdHarness h;
  WdHarnessOptions options;
  options.clock = clock;
  if (h.Start(options) != STATUS_SUCCESS || !h.Handshake()) {
    state.SkipWithError("the driver does not reach protocol mode");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    h.loop.Queue(s, kChunk);
    state.ResumeTiming();
    h.loop.DeliverAll();
  }
  Report(state, s.size());
}

void BM_WholeReceivePath(benchmark::State& state) {
  WholeReceivePath(state, machine::ClockMode::kVirtual);
}
BENCHMARK(BM_WholeReceivePath);

void BM_WholeReceivePathHostClock(benchmark::State& state) {
  WholeReceivePath(state, machine::ClockMode::kReal);
}
BENCHMARK(BM_WholeReceivePathHostClock);

}  // namespace

BENCHMARK_MAIN();
