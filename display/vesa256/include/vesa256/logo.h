// DISPVESA's start-up logo: "ZRA.LGO" (display/logofile.h gives the format), shown from the
// driver's open until the server's first drawing replaces it.
#pragma once

#include <cstdint>

#include "display/logofile.h"
#include "vesa256/screen.h"

struct VntClib;

namespace vesa256 {

// Where a band of the logo goes: `rows_count` pixel rows of `width` pixels, `stride` bytes apart
// and stored bottom row first, to be drawn with their top-left corner at (x, y) with source copy.
struct LogoBandSink {
  void (*draw)(void* context, const uint8_t* rows, uint32_t stride, int32_t x, int32_t y,
               uint32_t width, uint32_t rows_count);
  void* context;
};

// Shows "ZRA.LGO": sets the 640x480 mode, and unless the current directory is on drive A or B
// reads the file through `clib`, loads the DAC from `table` (the logo palette table, which a
// "DIM2" file fills and a "DIMS" file leaves as it is) and draws the picture centred through
// `sink`. Only 8-bit pictures are shown. Any failure ends the logo quietly.
void ShowLogo(const VntClib* clib, VesaScreen& screen, PaletteEntry table[kPaletteEntries],
              const LogoBandSink& sink);

}  // namespace vesa256
