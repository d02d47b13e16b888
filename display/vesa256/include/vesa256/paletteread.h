// The palette order under the order decoder: the step a driver's palette body awaits.
#pragma once

#include "display/pndecoder.h"
#include "vesa256/palette.h"

namespace vesa256 {

// Reads one palette order from `decoder` through `order` (the driver's, which keeps the order's
// place while the decoder suspends it) and applies it to `screen`; `cache` may be null.
PnTask ReadPaletteOrder(PnDecoder& decoder, PaletteOrder& order, VesaScreen& screen,
                        PaletteCache* cache);

}  // namespace vesa256
