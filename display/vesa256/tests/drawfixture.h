// A machine with the VESA screen, the C library's heap and the 256-colour drawing state with its
// order decoder on it: what the tests of the blit engine, the brushes and the handler table, the
// scenario pictures and the benchmarks draw on. Plain code (no test framework), so that the
// benchmarks build it too.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "display/pndecoder.h"
#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vesa256/bmcache.h"
#include "vesa256/glyphs.h"
#include "vesa256/handlers.h"

namespace vesa256 {

class DrawFixture {
 public:
  // `width` 0: no mode is set (the stream's mode order sets it).
  explicit DrawFixture(uint16_t width = 640, uint16_t height = 480, PointerHooks pointer = {},
                       const machine::VideoProfile& profile = {})
      : machine_(Config()) {
    machine_.video().SetProfile(profile);
    uint16_t segment = 0, largest = 0;
    if (machine_.memory().Allocate(kBiosBufferSize / 16, 0xFFFF, &segment, &largest) != 0) return;
    bios_buffer_ = machine_.arena().At(machine::FarPtr{segment, 0}, kBiosBufferSize);
    storage_.reset(new std::max_align_t[(ClibStateSize() + sizeof(std::max_align_t) - 1) /
                                        sizeof(std::max_align_t)]);
    if (ClibInit(storage_.get(), nullptr) != STATUS_SUCCESS) return;
    clib_ = ClibTable();
    work_ = static_cast<uint8_t*>(clib_->ClibMallocFar(kWorkBufferSize));
    if (work_ == nullptr) return;
    // Glyphs are kept in a conventional cache: a 32 KB pattern store and a 32 KB main cache.
    if (!cache_.Allocate(clib_, nullptr, {32, 32, 1024})) return;
    display_ = std::make_unique<VesaDisplay>(bios_buffer_, nullptr, clib_, work_, pointer);
    display_->glyph_store = &glyph_store_;
    decoder_ = std::make_unique<PnDecoder>(&display_->handlers());
    decoder_->Open();
    if (width != 0) display_->screen.SetDisplayMode(kColours256, width, height);
  }
  ~DrawFixture() {
    decoder_.reset();
    display_.reset();
    cache_.Free();
    if (clib_ != nullptr) ClibShutdown();
  }
  DrawFixture(const DrawFixture&) = delete;
  DrawFixture& operator=(const DrawFixture&) = delete;

  // Gives the fixture's cache to every order that keeps entries in it (palette, brushes, bitmaps,
  // saved areas), as the driver does; otherwise only the glyphs keep theirs there.
  void UseCache() { display_->UseCache(&cache_); }

  // Whether the machine gave everything the drawing state needs.
  bool ok() const { return display_ != nullptr; }
  machine::Machine& m() { return machine_; }
  const VntClib* clib() const { return clib_; }
  VesaDisplay& display() { return *display_; }
  DrawContext& draw() { return display_->draw; }
  VesaScreen& screen() { return display_->screen; }
  PnDecoder& decoder() { return *decoder_; }

  // The screen's pixels, width x height, row by row.
  std::vector<uint8_t> Pixels() {
    machine::GraphicsScreen s;
    const uint32_t w = screen().width(), h = screen().height();
    std::vector<uint8_t> out(size_t{w} * h);
    if (!machine_.video().ReadGraphics(&s) || s.width < w || s.height < h) return out;
    for (uint32_t y = 0; y < h; ++y) {
      std::copy(s.pixels + size_t{y} * s.bytes_per_line,
                s.pixels + size_t{y} * s.bytes_per_line + w, out.begin() + size_t{y} * w);
    }
    return out;
  }
  uint8_t Pixel(uint32_t x, uint32_t y) { return Pixels()[size_t{y} * screen().width() + x]; }

  // Fills the screen from `pixels` (width x height).
  void Load(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> row(screen().width());
    for (uint32_t y = 0; y < screen().height(); ++y) {
      std::copy(pixels.begin() + y * row.size(), pixels.begin() + (y + 1) * row.size(),
                row.begin());
      screen().CopySpan(row.data(), 0, y, screen().width(), SpanDirection::kToScreen);
    }
  }

  uint32_t HeapFree() {
    uint32_t size = 0, total = 0, largest = 0;
    clib_->ClibHeapStats(&size, &total, &largest);
    return total;
  }

 private:
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }

  machine::Machine machine_;
  uint8_t* bios_buffer_ = nullptr;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntClib* clib_ = nullptr;
  uint8_t* work_ = nullptr;
  BitmapCache cache_;
  CacheGlyphStore glyph_store_{&cache_};
  std::unique_ptr<VesaDisplay> display_;
  std::unique_ptr<PnDecoder> decoder_;
};

}  // namespace vesa256
