// What the 16-colour driver's tests share: a machine on the virtual clock whose adapter is a
// given SVGA chipset, and a buffer in its conventional memory for the BIOS calls that take one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "machine/machine.h"
#include "machine/video.h"
#include "machinetest.h"

namespace vga16 {

// A VGA of `chipset`, with or without a VESA BIOS beside it.
inline void SetChipset(machine::Machine& m, machine::VideoChipset chipset, bool vesa = false) {
  machine::VideoProfile profile;
  profile.chipset = chipset;
  profile.vesa = vesa;
  m.video().SetProfile(profile);
}

// 256 bytes of the machine's conventional memory.
inline uint8_t* ConventionalBuffer(machine::Machine& m) {
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(m.memory().Allocate(16, 0xFFFF, &seg, &largest), 0);
  return m.arena().At(machine::FarPtr{seg, 0}, 256);
}

}  // namespace vga16
