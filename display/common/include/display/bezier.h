// Curves for the line orders of both display drivers: cubic Bezier curves flattened into
// polylines by adaptive forward differencing, and the ellipse figure as four cubics.
#pragma once

#include <cstdint>

#include "display/lineengine.h"

namespace pnlines {

// The most points a flattened figure has (the work buffer's half it is written to).
inline constexpr uint32_t kMaxFlattenedPoints = 1024;

// The 13 control points (four cubics) of an ellipse given by its corner (L, T), its corner
// (R, B) and the control point of the arc from its right end to its top.
void EllipseToBeziers(const LinePoint corners_and_control[3], LinePoint out[13]);

// Flattens `points[0]` (the start) and the `count - 1` points after it: with `ellipse`, the
// three points of an ellipse; otherwise k cubics of three points each, each starting where the
// one before ends (points left over after the last whole cubic are not drawn). Writes the
// polyline, its first point the start and its last the last cubic's end, to `out`
// (kMaxFlattenedPoints) and returns its point count. A figure that would flatten to more points
// keeps each cubic's end and leaves out the inner points that do not fit.
uint32_t FlattenBezier(const LinePoint* points, uint32_t count, bool ellipse, LinePoint* out);

}  // namespace pnlines
