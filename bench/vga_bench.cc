// The 16-colour driver's decoding and drawing on the blit-heavy scene in its 16-colour form
// (data/blitheavy16.scn: the orders of data/blitheavy.scn, which bench/blit_bench.cc draws with
// the 256-colour driver, with the mode order for 16 colours and colours of 16): both order
// decoders and the handler table drawing through the planar engine onto the machine's VGA.
//   BM_PlanarDecodeAndDraw/0    the scene's packets as the test server sends them
//   BM_PlanarDecodeAndDraw/1    the same bytes in 1-byte packets
// Bytes are the destination pixels the orders draw, as in blit_bench, so the two drivers'
// MB/s stand side by side; items are orders.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "blitwork.h"
#include "engine/drvinfo.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "testserver/scenario.h"
#include "vga16/handlers.h"

namespace {

using Packet = std::vector<uint8_t>;

std::vector<Packet> ScenePackets() {
  auto scenario = std::make_unique<TsScenario>();
  const std::string path = std::string(FARSCOPE_BENCH_DATA) + "/blitheavy16.scn";
  TsParseError error;
  std::vector<Packet> packets;
  if (!TsScenarioLoad(path.c_str(), scenario.get(), &error)) return packets;
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& step = scenario->steps[i];
    if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
    packets.emplace_back(scenario->data + step.data, scenario->data + step.data + step.data_length);
  }
  return packets;
}

machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  return cfg;
}

void BM_PlanarDecodeAndDraw(benchmark::State& state) {
  std::vector<Packet> packets = ScenePackets();
  if (packets.empty()) {
    state.SkipWithError("the scene does not load");
    return;
  }
  const BlitWork work = MeasureBlits(packets, 640, 480);
  if (state.range(0) == 1) {
    std::vector<Packet> bytes;
    for (const Packet& p : packets) {
      for (uint8_t b : p) bytes.push_back({b});
    }
    packets = std::move(bytes);
  }
  machine::Machine m(Config());
  machine::VideoProfile profile;
  profile.vesa = false;
  m.video().SetProfile(profile);
  uint16_t segment = 0, largest = 0;
  if (m.memory().Allocate(16, 0xFFFF, &segment, &largest) != 0) {
    state.SkipWithError("no conventional memory");
    return;
  }
  uint8_t* buffer = m.arena().At(machine::FarPtr{segment, 0}, 256);
  auto display = std::make_unique<vga16::VgaDisplay>(nullptr, vga16::SvgaModeCall{}, buffer);
  display->Open();
  for (auto _ : state) {
    for (const Packet& p : packets) {
      if (display->ChannelInput(p.data(), static_cast<uint16_t>(p.size())) != STATUS_SUCCESS) {
        state.SkipWithError("out of sync");
        return;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * work.pixels);
  state.SetItemsProcessed(state.iterations() * work.orders);
}
BENCHMARK(BM_PlanarDecodeAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
