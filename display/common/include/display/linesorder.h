// The line orders ORD_LINES and ORD_LINES_SHORT as both display drivers read them: the fields
// read through the order decoder (so an order goes on across packets), each figure gathered in
// the work buffer's point half and drawn by the line engine through the driver's LinesTarget.
#pragma once

#include <cstdint>

#include "display/bezier.h"
#include "display/lineengine.h"
#include "display/pictolan.h"
#include "display/pndecoder.h"

namespace pnlines {

// The most points a figure's batch holds after its start, and the most runs of a segment drawn
// at once: a longer figure or run list is drawn in batches of this many.
inline constexpr uint32_t kFigureBatch = 511;

// What the line orders keep for the driver's lifetime.
struct LinesMemory {
  LinePoint path_position{0, 0};  // the last point of the last figure
  uint8_t pen[2] = {0, 0};        // 256 colours: the mix byte and the pen colour
  uint8_t pen16 = 0;              // 16 colours: the one colour byte, kept and not drawn with
};

// The order's scratch, laid over the driver's 8,192-byte work buffer at the start of every line
// order (the other orders use the same buffer in between). Run lists never come with curves.
struct LinesWork {
  union {
    LinePoint points[kFigureBatch + 1];  // the start, then the points
    LineRun runs[kFigureBatch + 1];
  };
  LinePoint flattened[kMaxFlattenedPoints];
  StyleState style;
};
inline constexpr uint32_t kLinesWorkBytes = 8192;
static_assert(sizeof(LinesWork) <= kLinesWorkBytes);

// What a driver draws the orders through. Every entry but the drawer may be null.
struct LinesTarget {
  void* context = nullptr;
  StripDrawer drawer;
  // At every order in 256-colour mode: the kept mix byte (its low nibble the mix) and colour.
  void (*pen)(void* context, uint8_t mix_byte, uint8_t colour) = nullptr;
  // The order's bounding box becomes the clip region (false: it cannot, the order is drawn
  // without it); the clip region is none again at the order's end, also when it is abandoned.
  bool (*set_box)(void* context, const PnRect& box) = nullptr;
  void (*clear_box)(void* context) = nullptr;
  // The pointer kept off a figure's rectangle (exclusive right and bottom) while it is drawn.
  void (*exclude)(void* context, const PnRect& area) = nullptr;
  void (*unexclude)(void* context) = nullptr;
};

// The order bodies. The colours the order carries are read by the decoder's colour index (two
// bytes in 256-colour mode, one in 16-colour mode).
PnTask ReadLinesOrder(PnDecoder& decoder, LinesMemory& memory, LinesWork& work,
                      const LinesTarget& target);
PnTask ReadLinesShortOrder(PnDecoder& decoder, LinesMemory& memory, LinesWork& work,
                           const LinesTarget& target);

}  // namespace pnlines
