// The chipset probe of the 16-colour driver: which int 10h call, if any, sets an 800x600 mode
// with 16 colours in four planes. It asks the video BIOS and tries the chipsets' registers through
// the VGA's index and data ports, in a fixed order; the flags of the probes that matched decide
// the call.
#pragma once

#include <cstdint>

namespace vga16 {

// The registers of the int 10h call that sets the 800x600 16-colour mode; AX 0: there is none.
struct SvgaModeCall {
  uint16_t ax = 0;
  uint16_t bx = 0;
  bool found() const { return ax != 0; }
  friend bool operator==(const SvgaModeCall&, const SvgaModeCall&) = default;
};

// One flag per probe that matched (the second flag of the segment-register probe is p13b: the
// register was found through CRT controller index 33h).
struct ProbeFlags {
  bool p2 = false, p3 = false, p4 = false, p5 = false, p6 = false, p7 = false, p8 = false,
       p9 = false, p10 = false, p11 = false, p12 = false, p13 = false, p13b = false, p14a = false,
       p14b = false, p15 = false;
};

// The call the flags choose, the first matching row of the driver's table.
SvgaModeCall SvgaModeFor(const ProbeFlags& flags);

// Runs the probe. `vesa_buffer` is 256 bytes in the machine's conventional memory for the VESA
// BIOS information. `flags` (may be null) receives the flags; they stay clear when the BIOS
// accepts mode 6Ah, which ends the probe at once.
SvgaModeCall ProbeSvgaMode(uint8_t* vesa_buffer, ProbeFlags* flags);

}  // namespace vga16
