// Curves: the flattened polyline of cubics and ellipses, worked by hand where the curve meets
// whole 1/16 pixels, and its bounds on hostile figures.
#include "display/bezier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pnlines {
namespace {

using Points = std::vector<LinePoint>;

Points Flatten(const Points& in, bool ellipse = false) {
  Points out(kMaxFlattenedPoints);
  out.resize(FlattenBezier(in.data(), static_cast<uint32_t>(in.size()), ellipse, out.data()));
  return out;
}

TEST(Bezier, StraightCubicIsOneChord) {
  EXPECT_EQ(Flatten({{0, 0}, {16, 0}, {32, 0}, {48, 0}}), (Points{{0, 0}, {48, 0}}));
}

// An arch in a 16-pixel square: x(t) = 256 (3t^2 - 2t^3), y(t) = 768 t (1 - t). Its second
// differences call for eight steps, and at t = i/8 the curve lies on whole 1/16 pixels.
TEST(Bezier, ArchInEighths) {
  EXPECT_EQ(Flatten({{0, 0}, {0, 256}, {256, 256}, {256, 0}}), (Points{{0, 0},
                                                                       {11, 84},
                                                                       {40, 144},
                                                                       {81, 180},
                                                                       {128, 192},
                                                                       {175, 180},
                                                                       {216, 144},
                                                                       {245, 84},
                                                                       {256, 0}}));
}

TEST(Bezier, CubicsJoinAndLeftoversAreNotDrawn) {
  const Points out =
      Flatten({{0, 0}, {16, 0}, {32, 0}, {48, 0}, {48, 16}, {48, 32}, {48, 48}, {100, 100}});
  EXPECT_EQ(out, (Points{{0, 0}, {48, 0}, {48, 48}}));
  EXPECT_EQ(Flatten({{5, 5}, {6, 6}}), (Points{{5, 5}}));
}

TEST(Bezier, EllipseControlPoints) {
  // Corner (16, 32), corner (80, 96), arc control (70, 40): hh = -32, hw = 32.
  const LinePoint in[3] = {{16, 32}, {80, 96}, {70, 40}};
  LinePoint out[13];
  EllipseToBeziers(in, out);
  const Points expected = {{80, 64}, {80, 40}, {70, 32}, {48, 32}, {26, 32}, {16, 40}, {16, 64},
                           {16, 88}, {26, 96}, {48, 96}, {70, 96}, {80, 88}, {80, 64}};
  EXPECT_EQ(Points(out, out + 13), expected);
  // Differences wrap as 16-bit values do.
  const LinePoint wide[3] = {{-32768, 0}, {32767, 0}, {0, 0}};
  EllipseToBeziers(wide, out);
  EXPECT_EQ(out[3].x, -32768);  // R - hw, hw = (-1) >> 1, past 32767
}

TEST(Bezier, EllipseFlattensAroundItsBox) {
  const Points out = Flatten({{0, 0}, {640, 320}, {640, 0}}, true);
  ASSERT_GT(out.size(), 8u);
  EXPECT_EQ(out.front(), (LinePoint{640, 160}));
  EXPECT_EQ(out.back(), (LinePoint{640, 160}));
  for (const LinePoint& p : out) {
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 640);
    EXPECT_GE(p.y, 0);
    EXPECT_LE(p.y, 320);
  }
  EXPECT_TRUE(Flatten({{0, 0}, {640, 320}}, true).empty());
}

// Every point is the curve's point taken to the nearest 1/16 pixel; the ends are exact.
TEST(Bezier, PointsStayOnTheCurve) {
  const Points curves[] = {
      {{-4000, 300}, {9000, -12000}, {-15000, 20000}, {30000, 1000}},
      {{100, 100}, {100, 100}, {2000, 2000}, {2000, 2000}},
      {{0, 0}, {32767, 0}, {-32768, 0}, {0, 5}},
  };
  for (const Points& c : curves) {
    const Points out = Flatten(c);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.front(), c[0]);
    EXPECT_EQ(out.back(), c[3]);
    const auto at = [&c](double t, int axis) {
      const auto v = [&](int i) { return axis == 0 ? double(c[i].x) : double(c[i].y); };
      const double s = 1 - t;
      return s * s * s * v(0) + 3 * s * s * t * v(1) + 3 * s * t * t * v(2) + t * t * t * v(3);
    };
    std::vector<std::pair<double, double>> dense;
    for (int i = 0; i <= 200000; ++i) dense.emplace_back(at(i / 200000.0, 0), at(i / 200000.0, 1));
    for (const LinePoint& p : out) {
      double best = 1e18;
      for (const auto& [x, y] : dense) best = std::min(best, std::hypot(x - p.x, y - p.y));
      EXPECT_LE(best, 0.75) << p.x << "," << p.y;
    }
  }
}

TEST(Bezier, HostileFiguresStayInTheBuffer) {
  Points in = {{0, 0}};
  for (int i = 0; i < 170; ++i) {
    in.push_back({32767, -32768});
    in.push_back({-32768, 32767});
    in.push_back({static_cast<int16_t>(i * 100), static_cast<int16_t>(-i * 100)});
  }
  const Points out = Flatten(in);
  ASSERT_LE(out.size(), kMaxFlattenedPoints);
  EXPECT_EQ(out.back(), in.back());
  // Every cubic's end is there, in order.
  size_t at = 0;
  for (size_t k = 3; k < in.size(); k += 3) {
    while (at < out.size() && !(out[at] == in[k])) ++at;
    ASSERT_LT(at, out.size()) << "end of cubic " << k / 3;
  }
}

}  // namespace
}  // namespace pnlines
