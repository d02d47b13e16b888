#include "display/bezier.h"

#include <algorithm>
#include <cstdlib>

namespace pnlines {
namespace {

// The forward differencing works at 13 fraction bits below the 1/16-pixel unit and chooses the
// initial step count at 10. Its values carry 16 guard bits more, so that halving a step and
// doubling it back loses nothing the points would show; every limit is taken at its own scale.
constexpr int kGuard = 16;
constexpr int kFraction = 13 + kGuard;
constexpr int64_t kStepLimit = int64_t{0x7FE00} << kGuard;  // the largest second difference
constexpr int64_t kStartLimit = 0xFFC0;                     // the same at 10 fraction bits
constexpr int kMostHalvings = 16;

// One axis of a cubic over the current step: the position at its start, the chord to its end
// and the second differences at its two ends.
struct Axis {
  int64_t position;
  int64_t chord;
  int64_t start;
  int64_t end;

  void Halve() {
    const int64_t middle = (start + end) >> 3;
    chord = (chord - middle) >> 1;
    start >>= 2;
    end = middle;
  }
  bool Doubles() const {
    return std::abs(4 * start) <= kStepLimit && std::abs(8 * end - 4 * start) <= kStepLimit;
  }
  void Double() {
    chord = 2 * chord + end;
    const int64_t old_start = start;
    start = 4 * old_start;
    end = 8 * end - 4 * old_start;
  }
  void Step() {
    position += chord;
    chord += end;
    const int64_t old_start = start;
    start = end;
    end = 2 * end - old_start;
  }
  int64_t Largest() const { return std::max(std::abs(start), std::abs(end)); }
};

Axis MakeAxis(int32_t p0, int32_t p1, int32_t p2, int32_t p3, int32_t minimum) {
  return {static_cast<int64_t>(p0 - minimum) << kFraction,
          static_cast<int64_t>(p3 - p0) << kFraction,
          static_cast<int64_t>(6 * (p0 - 2 * p1 + p2)) << kFraction,
          static_cast<int64_t>(6 * (p1 - 2 * p2 + p3)) << kFraction};
}

int16_t Rounded(int64_t position, int32_t minimum) {
  const int64_t v = ((position + (int64_t{1} << (kFraction - 1))) >> kFraction) + minimum;
  return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

// Appends the points of one cubic after its start to `out`, at most `room` of them; the last
// one written is always the cubic's end.
uint32_t FlattenCubic(const LinePoint c[4], LinePoint* out, uint32_t room) {
  const int32_t min_x = std::min({c[0].x, c[1].x, c[2].x, c[3].x});
  const int32_t min_y = std::min({c[0].y, c[1].y, c[2].y, c[3].y});
  Axis x = MakeAxis(c[0].x, c[1].x, c[2].x, c[3].x, min_x);
  Axis y = MakeAxis(c[0].y, c[1].y, c[2].y, c[3].y, min_y);

  const int64_t start_terms = std::max(x.Largest(), y.Largest()) >> (kFraction - 10);
  int64_t steps = 1;
  for (int k = 0; k < kMostHalvings && start_terms > (kStartLimit << (2 * k)); ++k) {
    x.Halve();
    y.Halve();
    steps *= 2;
  }

  uint32_t written = 0;
  while (steps > 0 && written + 1 < room) {
    if (std::max(x.Largest(), y.Largest()) > kStepLimit && steps < (int64_t{1} << 30)) {
      x.Halve();
      y.Halve();
      steps *= 2;
    }
    while ((steps & 1) == 0 && x.Doubles() && y.Doubles()) {
      x.Double();
      y.Double();
      steps /= 2;
    }
    x.Step();
    y.Step();
    if (--steps == 0) break;
    out[written++] = {Rounded(x.position, min_x), Rounded(y.position, min_y)};
  }
  out[written++] = c[3];
  return written;
}

}  // namespace

void EllipseToBeziers(const LinePoint p[3], LinePoint out[13]) {
  // 16-bit arithmetic throughout, as the coordinates are.
  const auto w = [](int32_t v) { return static_cast<int16_t>(v); };
  const int32_t l = p[0].x, t = p[0].y, r = p[1].x, b = p[1].y, cx = p[2].x, cy = p[2].y;
  const int32_t hh = w(t - b) >> 1, hw = w(r - l) >> 1;
  const int32_t xs[13] = {r, r, cx, r - hw, l + r - cx, l, l, l, l + r - cx, l + hw, cx, r, r};
  const int32_t ys[13] = {b + hh, cy, t, t, t, cy, t - hh, t + b - cy, b, b, b, t + b - cy, b + hh};
  for (int i = 0; i < 13; ++i) out[i] = {w(xs[i]), w(ys[i])};
}

uint32_t FlattenBezier(const LinePoint* points, uint32_t count, bool ellipse, LinePoint* out) {
  LinePoint expanded[13];
  if (ellipse) {
    if (count < 3) return 0;
    EllipseToBeziers(points, expanded);
    points = expanded;
    count = 13;
  }
  if (count == 0) return 0;
  const uint32_t cubics = (count - 1) / 3;
  uint32_t used = 0;
  out[used++] = points[0];
  for (uint32_t i = 0; i < cubics; ++i) {
    // Room for this cubic, keeping one point for the end of each one after it.
    const uint32_t room = kMaxFlattenedPoints - used - (cubics - 1 - i);
    used += FlattenCubic(points + 3 * i, out + used, room);
  }
  return used;
}

}  // namespace pnlines
