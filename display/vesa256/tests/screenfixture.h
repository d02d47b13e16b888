// A machine for the screen's tests: a VESA profile, the BIOS record buffer in DOS memory, and
// looks at the DAC and video memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "vesa256/screen.h"

namespace vesa256 {

class ScreenFixture {
 public:
  explicit ScreenFixture(const machine::VideoProfile& profile = {}) : machine_(Config()) {
    machine_.video().SetProfile(profile);
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(machine_.memory().Allocate(kBiosBufferSize / 16, 0xFFFF, &segment, &largest), 0);
    bios_buffer_ = machine_.arena().At(machine::FarPtr{segment, 0}, kBiosBufferSize);
  }

  machine::Machine& m() { return machine_; }
  uint8_t* bios_buffer() { return bios_buffer_; }

  std::vector<uint8_t> Dac(int reg) {
    uint8_t rgb[3];
    machine_.video().Dac(reg, rgb);
    return {rgb[0], rgb[1], rgb[2]};
  }

  // The screen's rows, as the adapter shows them.
  std::vector<uint8_t> Framebuffer() {
    machine::GraphicsScreen s;
    if (!machine_.video().ReadGraphics(&s)) return {};
    return {s.pixels, s.pixels + size_t{s.bytes_per_line} * s.height};
  }

 private:
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }

  machine::Machine machine_;
  uint8_t* bios_buffer_ = nullptr;
};

}  // namespace vesa256
