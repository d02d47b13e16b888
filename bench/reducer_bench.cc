// The reducer on a fixed session-like text stream, beside memcpy of the same bytes and (when
// zlib is there) zlib at levels 1 and 6. The stream is cut into 510-byte output buffers as the
// WinStation driver sends it; the expander is fed the whole block stream at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pd/reducer.h"
#include "reducer_link.h"

#ifdef FARSCOPE_HAVE_ZLIB
#include "zlib_buffers.h"
#endif

namespace {

using reducertest::Bytes;
using reducertest::Link;

constexpr size_t kStreamSize = 1 << 20;
constexpr size_t kPayload =
    510;  // the transports' default OutBufLength of 512, less the block header

const Bytes& Stream() {
  static const Bytes stream = reducertest::SessionStream(kStreamSize, 2024);
  return stream;
}

void SetFigures(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamSize);
  state.counters["ratio"] = static_cast<double>(compressed) / kStreamSize;
}

void BM_Memcpy(benchmark::State& state) {
  const Bytes& input = Stream();
  Bytes output(input.size());
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), input.size());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  SetFigures(state, input.size());
}
BENCHMARK(BM_Memcpy);

Bytes Compressed(Link* link) {
  return link->SendAll(Stream(), [] { return kPayload; });
}

void BM_ReducerCompress(benchmark::State& state) {
  size_t compressed = 0;
  for (auto _ : state) {
    Link link(12, 11, 15, kPayload + 2);
    const Bytes blocks = Compressed(&link);
    compressed = blocks.size();
    benchmark::DoNotOptimize(blocks.data());
  }
  SetFigures(state, compressed);
}
BENCHMARK(BM_ReducerCompress);

void BM_ReducerExpand(benchmark::State& state) {
  Link sender(12, 11, 15, kPayload + 2);
  const Bytes blocks = Compressed(&sender);
  for (auto _ : state) {
    Link receiver(12, 11, 15, kPayload + 2);
    if (receiver.Receive(blocks) != STATUS_SUCCESS || receiver.received().size() != kStreamSize) {
      state.SkipWithError("expansion failed");
      break;
    }
    benchmark::DoNotOptimize(receiver.received().data());
  }
  SetFigures(state, blocks.size());
}
BENCHMARK(BM_ReducerExpand);

#ifdef FARSCOPE_HAVE_ZLIB
// zlib over the same buffers: one stream, flushed at the end of every output buffer.
Bytes ZlibCompress(int level) {
  return ZlibCompressBuffers(Stream(), kPayload, level);
}

void BM_ZlibCompress(benchmark::State& state) {
  size_t compressed = 0;
  for (auto _ : state) {
    const Bytes out = ZlibCompress(static_cast<int>(state.range(0)));
    compressed = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  SetFigures(state, compressed);
}
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6);

void BM_ZlibExpand(benchmark::State& state) {
  const Bytes compressed = ZlibCompress(static_cast<int>(state.range(0)));
  Bytes out(kStreamSize);
  for (auto _ : state) {
    if (!ZlibExpandAll(compressed, &out)) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  SetFigures(state, compressed.size());
}
BENCHMARK(BM_ZlibExpand)->Arg(1)->Arg(6);
#endif

}  // namespace

BENCHMARK_MAIN();
