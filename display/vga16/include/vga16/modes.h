// The 16-colour driver's video modes: 640x480 in mode 12h and the 800x600 mode the chipset probe
// found, both planar at A000h with one byte per 8 pixels in each of four planes; the palette both
// use; and the spare bytes beyond the screen that the drawing engine keeps the latches in.
#pragma once

#include <cstdint>

#include "vga16/probe.h"

struct VntMouse;

namespace vga16 {

struct Pointer;

// The current mode's size; bytes per row = width / 8.
struct ScreenGeometry {
  uint16_t width = 640;
  uint16_t height = 480;
  uint16_t bytes_per_row = 80;
  friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};

// The palette registers 0 to 15 and the overscan, for int 10h AX=1002h: drawing colour n is
// palette register n.
inline constexpr uint8_t kPaletteTable[17] = {0,  12, 10, 14, 49, 21, 35, 7, 15,
                                              36, 18, 54, 9,  45, 27, 63, 0};

// The spare bytes beyond the 60000 bytes of an 800x600 plane: the one whose value in plane p is p,
// and the two the latches are copied to.
inline constexpr uint16_t kPlaneNumberByte = 60749;
inline constexpr uint16_t kLatchByte = 60746;
inline constexpr uint16_t kLatchCopyByte = 60751;

// Sets the mode for `width` x `height`: 800x600 through `svga` when the probe found it and that
// size is asked for, else 640x480 in mode 12h (a size that was never offered included); then the
// palette, the two DAC registers the palette changes (or grey scale on a monochrome display) and
// the plane-number byte. `bios_buffer` is 17 bytes in conventional memory for the palette table.
// Returns the geometry set.
ScreenGeometry SetVideoMode(uint16_t width, uint16_t height, const SvgaModeCall& svga,
                            uint8_t* bios_buffer);

// The mode set's last steps for the screen `geometry` set: the mouse kept to the screen
// (`MouseSetLimits`, `mouse` may be null) and the software pointer enabled and marked for drawing
// at the next timer tick.
void FinishModeSet(const ScreenGeometry& geometry, const VntMouse* mouse, Pointer& pointer);

// Mode 12h with the same palette and DAC registers, for the start-up logo.
void SetLogoMode(uint8_t* bios_buffer);

}  // namespace vga16
