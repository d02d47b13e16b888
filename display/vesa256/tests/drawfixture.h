// A machine with the VESA screen, the C library's heap and the 256-colour drawing state on it,
// for the tests of the blit engine, the brushes and the handler table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/vntclib.h"
#include "screenfixture.h"
#include "vesa256/handlers.h"

namespace vesa256 {

class DrawFixture {
 public:
  explicit DrawFixture(uint16_t width = 640, uint16_t height = 480, PointerHooks pointer = {},
                       const machine::VideoProfile& profile = {})
      : screen_(profile) {
    storage_.reset(new std::max_align_t[(ClibStateSize() + sizeof(std::max_align_t) - 1) /
                                        sizeof(std::max_align_t)]);
    EXPECT_EQ(ClibInit(storage_.get(), nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
    work_ = static_cast<uint8_t*>(clib_->ClibMallocFar(kWorkBufferSize));
    display_ = std::make_unique<VesaDisplay>(screen_.bios_buffer(), nullptr, clib_, work_, pointer);
    if (width != 0) display_->screen.SetDisplayMode(kColours256, width, height);
  }
  ~DrawFixture() {
    display_.reset();
    ClibShutdown();
  }

  machine::Machine& m() { return screen_.m(); }
  const VntClib* clib() const { return clib_; }
  VesaDisplay& display() { return *display_; }
  DrawContext& draw() { return display_->draw; }
  VesaScreen& screen() { return display_->screen; }

  // The screen's pixels, width x height, row by row.
  std::vector<uint8_t> Pixels() {
    const std::vector<uint8_t> fb = screen_.Framebuffer();
    const uint32_t w = screen().width(), h = screen().height();
    const uint32_t pitch = screen().mode_info().bytes_per_line;
    std::vector<uint8_t> out(size_t{w} * h);
    for (uint32_t y = 0; y < h && size_t{y} * pitch + w <= fb.size(); ++y) {
      std::copy(fb.begin() + y * pitch, fb.begin() + y * pitch + w, out.begin() + y * w);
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
  ScreenFixture screen_;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntClib* clib_ = nullptr;
  uint8_t* work_ = nullptr;
  std::unique_ptr<VesaDisplay> display_;
};

}  // namespace vesa256
