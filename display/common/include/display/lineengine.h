// The line engine both display drivers draw their strokes with: segments in 1/16 pixel turned
// into strips of pixels by the grid-intersection rule (the last pixel left out), the style
// engine that cuts styled strips into dashes and gaps, and the strip walk a driver's strip
// drawers share. Plain code: a driver hands in its drawers and gets pixels out through them.
#pragma once

#include <cstdint>

namespace pnlines {

// A point in 1/16 pixel: pixel = value >> 4, fraction = value & 15.
struct LinePoint {
  int16_t x;
  int16_t y;
  friend bool operator==(const LinePoint&, const LinePoint&) = default;
};

// A run of a run-list segment: the indexes of its first and last pixel (inclusive), counted
// from 0 at the segment's first pixel.
struct LineRun {
  uint16_t first;
  uint16_t last;
};

inline constexpr int kMaxStyleElements = 16;

// The style of one order. Style positions count one unit a pixel.
struct StyleState {
  bool styled = false;
  uint32_t forward[kMaxStyleElements] = {};   // the elements left to right
  uint32_t backward[kMaxStyleElements] = {};  // the same elements right to left
  uint8_t count = 0;                          // n
  int32_t length = 0;                         // T, the sum of the elements
  int32_t position = 0;                       // of the next segment's first pixel
  uint32_t start_mask = 0;                    // all ones when the pattern begins with a gap
  // The segment being drawn.
  const uint32_t* elements = nullptr;
  uint8_t element = 0;
  uint32_t left = 0;  // units left in the current element
  uint32_t mask = 0;  // 0: dash, pixels drawn; all ones: gap, pixels skipped
};

// The style field's values.
inline constexpr uint8_t kStyleSolid = 0;
inline constexpr uint8_t kStyleAlternate = 1;
inline constexpr uint8_t kStylePatternByte = 6;
inline constexpr uint8_t kStyleDashes = 7;
// The bit patterns of styles 2 to 5.
inline constexpr uint8_t kStylePatterns[4] = {0xCC, 0xAA, 0xE4, 0xEA};

// Sets `style` up for an order of style field `style_field` (0 to 7): `pattern` is the received
// pattern byte of style 6, `dashes` the received lengths of style 7 (only the first
// kMaxStyleElements are kept). A style whose elements add up to nothing is one endless element.
void SetUpStyle(StyleState& style, uint8_t style_field, bool gap_first, uint8_t phase,
                uint8_t pattern, const uint16_t* dashes, uint8_t dash_count);

// Strip kinds, and the most strips the engine hands over at once.
inline constexpr uint8_t kStripHorizontal = 0;
inline constexpr uint8_t kStripVertical = 1;
inline constexpr uint8_t kStripDiagonalX = 2;
inline constexpr uint8_t kStripDiagonalY = 3;
inline constexpr uint32_t kStripsPerBatch = 100;

struct StripBatch {
  uint8_t kind = kStripHorizontal;
  bool up = false;  // the line runs upward: rows step by -1
  int32_t x = 0, y = 0;
  uint32_t count = 0;
  int32_t strips[kStripsPerBatch] = {};
};

// The pen line from (x0, y0), included, to (x1, y1), left out: `pixel`(x, y) for each of its
// pixels, in order of increasing major coordinate (y when |dx| < |dy|, else x) from the end with
// the smaller one; the minor coordinate starts at that end and steps toward the other by the
// error 2a - b (a and b the minor and major extents). Equal ends give no pixel.
template <typename Pixel>
void WalkPenLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Pixel&& pixel) {
  const int32_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const bool y_major = dx < dy;
  const int32_t m0 = y_major ? y0 : x0, n0 = y_major ? x0 : y0;
  const int32_t m1 = y_major ? y1 : x1, n1 = y_major ? x1 : y1;
  const bool forward = m0 <= m1;
  const int32_t from = forward ? m0 : m1 + 1, to = forward ? m1 - 1 : m0;
  int32_t minor = forward ? n0 : n1;
  const int32_t toward = forward ? n1 : n0;
  const int32_t step = toward > minor ? 1 : -1;
  const int32_t a = y_major ? dx : dy, b = y_major ? dy : dx;
  int32_t error = 2 * a - b;
  for (int32_t major = from; major <= to; ++major) {
    pixel(y_major ? minor : major, y_major ? major : minor);
    if (error >= 0) {
      minor += step;
      error -= 2 * b;
    }
    error += 2 * a;
  }
}

// Moves (x, y) from the start of a strip of `length` pixels of `kind` to the start of the next.
void StripEnd(uint8_t kind, bool up, int32_t length, int32_t* x, int32_t* y);

// What the engine draws through.
struct StripDrawer {
  void* context = nullptr;
  // A whole-pixel segment: the pixels from (x0, y0) inclusive to (x1, y1) exclusive.
  void (*segment)(void* context, int32_t x0, int32_t y0, int32_t x1, int32_t y1) = nullptr;
  // A batch of solid strips.
  void (*strips)(void* context, const StripBatch& batch) = nullptr;
  // One dash of a styled line: `length` pixels of `kind` (horizontal or vertical) from (x, y).
  void (*dash)(void* context, uint8_t kind, bool up, int32_t x, int32_t y,
               int32_t length) = nullptr;
  // A drawer that walks the style itself: a batch of styled strips, with the style positioned
  // at its first pixel, to be left where the batch ends. Without it the engine cuts styled strips
  // into `dash` calls.
  void (*styled)(void* context, const StripBatch& batch, StyleState& style) = nullptr;
};

// The runs of a run-list figure, and the style position every run starts from.
struct StrokeRuns {
  const LineRun* runs = nullptr;
  uint32_t count = 0;
  uint8_t phase = 0;
};

// Draws the segments start to points[0], points[0] to points[1] and so on; with `runs`, the one
// segment start to points[0] through its runs. `style` may be null for a solid line.
void StrokeLines(LinePoint start, const LinePoint* points, uint32_t count, const StrokeRuns* runs,
                 StyleState* style, const StripDrawer& drawer);

}  // namespace pnlines
