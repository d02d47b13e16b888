// DISPVGA's start-up logo: "ZRA16.LGO" (display/logofile.h gives the format), a 4-bit picture
// drawn in mode 12h plane by plane at the driver's open.
#pragma once

#include <cstdint>

#include "display/logofile.h"

struct VntClib;

namespace vga16 {

// The buffers the logo takes from the heap: the file's blocks, and two work buffers (the row's
// plane bytes, and the table of row offsets).
inline constexpr uint16_t kLogoWorkSize = 4096;

// Shows the logo: unless the current directory is on drive A or B (then nothing happens, the
// video mode included), sets mode 12h with the driver's palette, draws "ZRA16.LGO" from the
// current directory and waits a second. `bios_buffer` is 17 bytes of conventional memory for the
// palette table. Any failure of the file leaves the screen as the mode set made it.
void ShowLogo(const VntClib* clib, uint8_t* bios_buffer);

// Draws the logo file `name` on the 640x480 planar screen: only a "DIMS" picture of 4 bits a
// pixel whose width field is at most kLogoMaxWidthField, centred as far as it is narrower or
// lower than the screen. Exactly the picture's pixels are written, at any start column: the bits
// beside it in the edge bytes keep their colour, and columns right of 639 and rows below 479 are
// not drawn. False when nothing was drawn.
bool DrawLogoFile(const VntClib* clib, const char* name);

}  // namespace vga16
