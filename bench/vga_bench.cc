// The 16-colour driver's decoding and drawing on the 256-colour benchmarks' scenes in their
// 16-colour forms (data/*16*.scn): both order decoders and the handler table drawing through the
// planar engine onto the machine's VGA, with the driver's block store in low memory. Each scene
// runs from its packets as the test server sends them (/0) and in 1-byte packets (/1).
//   BM_PlanarDecodeAndDraw/P      the blit-heavy scene (data/blitheavy16.scn, the orders of
//                                 data/blitheavy.scn that bench/blit_bench.cc draws); bytes are
//                                 the destination pixels the orders draw, as in blit_bench, items
//                                 are orders
//   BM_PlanarGlyphText/S/P        the glyph text of bench/glyph_bench.cc (S 0: indexed, opaque;
//                                 1: indexed, transparent; 2: glyphs in the order); items are
//                                 characters, bytes the pixels the lines cover, as there
//   BM_PlanarLines/S/P            the polylines of bench/lines_bench.cc (S 0: whole-pixel ends,
//                                 1: fractional, 2: styled, 3: Bezier curves); bytes are the
//                                 pixels the segments cover (one a major step), items segments,
//                                 as there (none for curves)
// A scene whose scenario sends a first part, waits and sends the rest has the first part (the
// mode order, a font) sent once before the timing, the rest each iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "blitwork.h"
#include "display/pictolan.h"
#include "display/pnlines.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "testserver/scenario.h"
#include "vga16/cache.h"
#include "vga16/handlers.h"

namespace {

using Packet = std::vector<uint8_t>;
using Packets = std::vector<Packet>;

// A scene's packets: those sent before its scenario's first wait, and those after it.
struct Scene {
  Packets setup, drawn;
  bool loaded = false;
};

Scene LoadScene(const char* name) {
  auto scenario = std::make_unique<TsScenario>();
  const std::string path = std::string(FARSCOPE_BENCH_DATA) + "/" + name;
  TsParseError error;
  Scene scene;
  if (!TsScenarioLoad(path.c_str(), scenario.get(), &error)) return scene;
  bool waited = false;
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& step = scenario->steps[i];
    if (step.kind == kTsStepVcWrite && step.a == kDisplayChannel) {
      (waited ? scene.drawn : scene.setup)
          .emplace_back(scenario->data + step.data, scenario->data + step.data + step.data_length);
    } else if (step.kind == kTsStepWaitTime) {
      waited = true;
    }
  }
  if (!waited) scene.drawn.swap(scene.setup);
  scene.loaded = !scene.drawn.empty();
  return scene;
}

Packets OneBytePackets(const Packets& packets) {
  Packets bytes;
  for (const Packet& p : packets) {
    for (uint8_t b : p) bytes.push_back({b});
  }
  return bytes;
}

machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  return cfg;
}

// The machine's VGA with the C library's heap, a block store of 32 KB in low memory and the
// 16-colour drawing state over them.
class PlanarFixture {
 public:
  PlanarFixture() : machine_(Config()) {
    machine::VideoProfile profile;
    profile.vesa = false;
    machine_.video().SetProfile(profile);
    storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    if (ClibInit(storage_.get(), nullptr) != STATUS_SUCCESS) return;
    clib_ = ClibTable();
    buffer_ = static_cast<uint8_t*>(clib_->ClibMalloc(kBiosBufferSize));
    if (buffer_ == nullptr) return;
    vga16::CacheSettings settings;
    settings.max_cache = 32768;
    settings.min_memory = 0;
    cache_.Configure({clib_, nullptr, nullptr}, settings);
    cache_.CacheSize(200000, 0);
    if (cache_.totals().low_bytes != settings.max_cache) return;
    display_ = std::make_unique<vga16::VgaDisplay>(nullptr, vga16::SvgaModeCall{}, buffer_);
    display_->Open();
    display_->UseStore(&cache_);
  }
  ~PlanarFixture() {
    display_.reset();
    cache_.CacheFreeAll();
    if (clib_ != nullptr) ClibShutdown();
  }
  PlanarFixture(const PlanarFixture&) = delete;
  PlanarFixture& operator=(const PlanarFixture&) = delete;

  bool ok() const { return display_ != nullptr; }
  bool Feed(const Packets& packets) {
    for (const Packet& p : packets) {
      if (display_->ChannelInput(p.data(), static_cast<uint16_t>(p.size())) != STATUS_SUCCESS) {
        return false;
      }
    }
    return true;
  }
  // The 4-bit colour of pixel (x, y) of the 640-pixel-wide screen.
  uint8_t Pixel(uint32_t x, uint32_t y) {
    uint8_t colour = 0;
    for (int p = 0; p < 4; ++p) {
      const uint8_t bits = machine_.video().vga().plane(p)[y * 80 + x / 8];
      colour |= static_cast<uint8_t>(((bits >> (7 - x % 8)) & 1) << p);
    }
    return colour;
  }

 private:
  static constexpr uint16_t kBiosBufferSize = 17;
  machine::Machine machine_;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntClib* clib_ = nullptr;
  uint8_t* buffer_ = nullptr;
  vga16::VgaCache cache_;
  std::unique_ptr<vga16::VgaDisplay> display_;
};

// Sets the fixture up with the scene's first part and times the rest: false (the state skipped
// with the reason) when it cannot.
bool Prepare(benchmark::State& state, const Scene& scene, PlanarFixture& f) {
  if (!scene.loaded) {
    state.SkipWithError("the scene does not load");
    return false;
  }
  if (!f.ok() || !f.Feed(scene.setup) || !f.Feed(scene.drawn)) {
    state.SkipWithError("no drawing state, or the scene is out of sync");
    return false;
  }
  return true;
}

void Run(benchmark::State& state, PlanarFixture& f, const Packets& packets) {
  for (auto _ : state) {
    if (!f.Feed(packets)) {
      state.SkipWithError("out of sync");
      return;
    }
  }
}

void BM_PlanarDecodeAndDraw(benchmark::State& state) {
  const Scene scene = LoadScene("blitheavy16.scn");
  PlanarFixture f;
  if (!Prepare(state, scene, f)) return;
  const BlitWork work = MeasureBlits(scene.drawn, 640, 480);
  Run(state, f, state.range(0) == 1 ? OneBytePackets(scene.drawn) : scene.drawn);
  state.SetBytesProcessed(state.iterations() * work.pixels);
  state.SetItemsProcessed(state.iterations() * work.orders);
}
BENCHMARK(BM_PlanarDecodeAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlanarGlyphText(benchmark::State& state) {
  constexpr int kLines = 30, kColumns = 80, kGlyphPixels = 8 * 16;
  const char* const kScenes[] = {"glyphtext16-opaque.scn", "glyphtext16-transparent.scn",
                                 "glyphtext16-glyphs.scn"};
  const Scene scene = LoadScene(kScenes[state.range(0)]);
  PlanarFixture f;
  if (!Prepare(state, scene, f)) return;
  // The last line's last character is drawn in the text colour.
  bool drawn = false;
  for (uint32_t y = 480 - 16; y < 480; ++y) {
    for (uint32_t x = 632; x < 640; ++x) drawn |= f.Pixel(x, y) == 15;
  }
  if (!drawn) {
    state.SkipWithError("the text was not drawn");
    return;
  }
  Run(state, f, state.range(1) == 1 ? OneBytePackets(scene.drawn) : scene.drawn);
  state.SetItemsProcessed(state.iterations() * kLines * kColumns);
  state.SetBytesProcessed(state.iterations() * kLines * kColumns * kGlyphPixels);
}
BENCHMARK(BM_PlanarGlyphText)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The pixels and segments of the scene's ORD_LINES orders of one polyline figure each (pen
// colours given, the phase byte when styled): a segment covers one pixel a major step.
struct LineWork {
  int64_t pixels = 0, segments = 0;
};
LineWork MeasureLines(const Packets& packets) {
  Packet bytes;
  for (const Packet& p : packets) bytes.insert(bytes.end(), p.begin(), p.end());
  LineWork work;
  size_t at = 0;
  while (at + 4 <= bytes.size() && bytes[at] == ORD_LINES) {
    const uint8_t header = bytes[at + 1];
    at += 3 + ((header >> kPnLinesStyleShift) & 7 ? 1 : 0);
    const bool curve = (bytes[at++] & kPnFigureBezier) != 0;
    bool first = true, last = false;
    PnLinePoint from{};
    while (!last && at < bytes.size() && at + kPnPointRecordBytes[bytes[at] & 3] <= bytes.size()) {
      const PnLinePoint to = PnDecodePointRecord(&bytes[at]);
      at += kPnPointRecordBytes[bytes[at] & 3];
      if (!first && !curve) {
        work.pixels += std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) / 16;
        ++work.segments;
      }
      first = false;
      last = to.last;
      from = to;
    }
  }
  return work;
}

void BM_PlanarLines(benchmark::State& state) {
  const char* const kScenes[] = {"lines16-whole.scn", "lines16-fractional.scn",
                                 "lines16-styled.scn", "lines16-curves.scn"};
  const Scene scene = LoadScene(kScenes[state.range(0)]);
  PlanarFixture f;
  if (!Prepare(state, scene, f)) return;
  const LineWork work = MeasureLines(scene.drawn);
  Run(state, f, state.range(1) == 1 ? OneBytePackets(scene.drawn) : scene.drawn);
  if (work.pixels > 0) state.SetBytesProcessed(state.iterations() * work.pixels);
  if (work.segments > 0) state.SetItemsProcessed(state.iterations() * work.segments);
}
BENCHMARK(BM_PlanarLines)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
