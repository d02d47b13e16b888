// The engine heap against the host's allocator on the same mixed workload: a working set of
// live blocks of pseudo-random sizes (1 to 2000 bytes), each step freeing a random one and
// allocating a new one in its place.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

constexpr int kLiveBlocks = 256;

// A fixed pseudo-random sequence, the same for both allocators.
struct Sequence {
  uint32_t state = 12345;
  uint32_t Next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

struct HeapWorld {
  HeapWorld() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kHeadless;
    m = std::make_unique<machine::Machine>(cfg);
    m->StartProgram("C:\\FARSCOPE.EXE", "");
    storage.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
    ClibInit(storage.data(), nullptr);
  }
  ~HeapWorld() { ClibShutdown(); }
  std::unique_ptr<machine::Machine> m;
  std::vector<std::max_align_t> storage;
};

template <typename Alloc, typename Free>
void Workload(benchmark::State& state, Alloc alloc, Free release) {
  Sequence seq;
  void* live[kLiveBlocks] = {};
  int64_t failed = 0;
  for (int i = 0; i < kLiveBlocks; ++i)
    live[i] = alloc(static_cast<uint16_t>(1 + seq.Next() % 2000));
  for (auto _ : state) {
    uint32_t slot = seq.Next() % kLiveBlocks;
    if (live[slot] != nullptr) release(live[slot]);
    live[slot] = alloc(static_cast<uint16_t>(1 + seq.Next() % 2000));
    if (live[slot] == nullptr) ++failed;
    benchmark::DoNotOptimize(live[slot]);
  }
  for (void* p : live) {
    if (p != nullptr) release(p);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_ClibHeap(benchmark::State& state) {
  HeapWorld world;
  const VntClib* clib = ClibTable();
  Workload(
      state, [clib](uint16_t size) { return clib->ClibMalloc(size); },
      [clib](void* p) { clib->ClibFree(p); });
}
BENCHMARK(BM_ClibHeap);

void BM_HostMalloc(benchmark::State& state) {
  Workload(
      state, [](uint16_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_HostMalloc);

}  // namespace

BENCHMARK_MAIN();
