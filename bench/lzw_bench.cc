// The compression driver's LZW coder on the recorded session streams (bench/data: what the test
// server and the client wrote in the screens scenario), beside zlib at level 1 on the same
// buffers. Each stream is cut into 510-byte buffers as a stack with an OutBufLength of 512 sends
// it; one dictionary (one zlib stream, flushed at the end of every buffer) serves all of them.
// The counter "ratio" is the bytes sent over the stream's bytes: a buffer that does not compress
// into its own length goes raw, as the driver sends it, and counts its own length.
//   BM_LzwCompress/s, BM_LzwExpand/s, BM_ZlibCompress/s, BM_ZlibExpand/s: s 0 server, 1 client
#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pd/lzw.h"
#include "zlib_buffers.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kBuffer = 510;

const Bytes& Stream(int64_t which) {
  static const Bytes streams[2] = {
      [] {
        std::ifstream in(std::string(FARSCOPE_BENCH_DATA) + "/screens-server.bin",
                         std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
      }(),
      [] {
        std::ifstream in(std::string(FARSCOPE_BENCH_DATA) + "/screens-client.bin",
                         std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
      }(),
  };
  return streams[which];
}

void SetFigures(benchmark::State& state, size_t input, size_t sent) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input));
  state.counters["ratio"] = input == 0 ? 0 : static_cast<double>(sent) / input;
}

struct Coders {
  std::vector<LzwHashEntry> hash = std::vector<LzwHashEntry>(kLzwHashEntries);
  std::vector<LzwExpandEntry> table = std::vector<LzwExpandEntry>(kLzwExpandEntries);
  Bytes stack = Bytes(kLzwStackSize);
  LzwCompressor compressor{};
  LzwExpander expander{};
  Coders() {
    LzwCompressorInit(&compressor, hash.data());
    LzwExpanderInit(&expander, table.data(), stack.data());
  }
};

// Every buffer's bit stream, or an empty one for a buffer sent raw.
std::vector<Bytes> LzwStreams(const Bytes& input, Coders* coders) {
  std::vector<Bytes> streams;
  Bytes out(kBuffer);
  for (size_t at = 0; at < input.size(); at += kBuffer) {
    const uint16_t n = static_cast<uint16_t>(std::min(kBuffer, input.size() - at));
    uint16_t written = 0;
    if (LzwCompress(&coders->compressor, input.data() + at, n, out.data(), n, &written) !=
        STATUS_SUCCESS) {
      written = 0;
    }
    streams.emplace_back(out.begin(), out.begin() + written);
  }
  return streams;
}

size_t SentBytes(const Bytes& input, const std::vector<Bytes>& streams) {
  size_t sent = 0;
  for (size_t i = 0; i < streams.size(); ++i) {
    sent += streams[i].empty() ? std::min(kBuffer, input.size() - i * kBuffer) : streams[i].size();
  }
  return sent;
}

void BM_LzwCompress(benchmark::State& state) {
  const Bytes& input = Stream(state.range(0));
  size_t sent = 0;
  for (auto _ : state) {
    Coders coders;
    const std::vector<Bytes> streams = LzwStreams(input, &coders);
    sent = SentBytes(input, streams);
    benchmark::DoNotOptimize(streams.data());
  }
  SetFigures(state, input.size(), sent);
}
BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1);

void BM_LzwExpand(benchmark::State& state) {
  const Bytes& input = Stream(state.range(0));
  Coders sender;
  const std::vector<Bytes> streams = LzwStreams(input, &sender);
  Bytes out(kBuffer);
  for (auto _ : state) {
    Coders receiver;
    size_t expanded = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      uint16_t written = 0;
      if (streams[i].empty()) {  // sent raw: the sender emptied its dictionary
        LzwExpanderReset(&receiver.expander);
        written = static_cast<uint16_t>(std::min(kBuffer, input.size() - i * kBuffer));
      } else if (LzwExpand(&receiver.expander, streams[i].data(),
                           static_cast<uint16_t>(streams[i].size()), out.data(), kBuffer,
                           &written) != STATUS_SUCCESS) {
        state.SkipWithError("expansion failed");
        return;
      }
      expanded += written;
    }
    if (expanded != input.size()) {
      state.SkipWithError("expansion lost bytes");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetFigures(state, input.size(), SentBytes(input, streams));
}
BENCHMARK(BM_LzwExpand)->Arg(0)->Arg(1);

void BM_ZlibCompress(benchmark::State& state) {
  const Bytes& input = Stream(state.range(0));
  size_t sent = 0;
  for (auto _ : state) {
    const Bytes out = ZlibCompressBuffers(input, kBuffer, 1);
    sent = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  SetFigures(state, input.size(), sent);
}
BENCHMARK(BM_ZlibCompress)->Arg(0)->Arg(1);

void BM_ZlibExpand(benchmark::State& state) {
  const Bytes& input = Stream(state.range(0));
  const Bytes compressed = ZlibCompressBuffers(input, kBuffer, 1);
  Bytes out(input.size());
  for (auto _ : state) {
    if (!ZlibExpandAll(compressed, &out)) {
      state.SkipWithError("inflate failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetFigures(state, input.size(), compressed.size());
}
BENCHMARK(BM_ZlibExpand)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
