// The line engine: which pixels a segment covers by the grid-intersection rule, how styles cut
// them, and the strips it hands over. Pixels are painted here by the strip kinds' own table.
#include "display/lineengine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace pnlines {
namespace {

using Pixel = std::pair<int, int>;
using Pixels = std::vector<Pixel>;

// Records what the engine hands to its drawer. Whole-pixel segments are only noted; strips and
// dashes are expanded into single pixels, so the tests compare pixels and not how the engine chose
// to cut a line.
struct Canvas {
  std::vector<Pixel> painted;  // in painting order, repeats kept
  std::vector<std::tuple<int, int, int, int>> segments;
  uint32_t batches = 0;
  uint32_t largest_batch = 0;

  // Drops order and repeats. A size smaller than that of `painted` therefore means some pixel was
  // painted twice.
  std::set<Pixel> Set() const { return {painted.begin(), painted.end()}; }

  StripDrawer Drawer() {
    StripDrawer d;
    // The callbacks capture nothing and reach the canvas through this pointer, so the canvas must
    // stay alive and in place while the drawer is in use.
    d.context = this;
    d.segment = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      static_cast<Canvas*>(c)->segments.emplace_back(x0, y0, x1, y1);
    };
    d.strips = [](void* c, const StripBatch& b) {
      auto* canvas = static_cast<Canvas*>(c);
      ++canvas->batches;
      canvas->largest_batch = std::max(canvas->largest_batch, b.count);
      const int s = b.up ? -1 : 1;
      // The position of the current strip's first pixel. A batch gives it for its first strip
      // only; later starts follow from the strip lengths.
      int x = b.x, y = b.y;
      for (uint32_t k = 0; k < b.count; ++k) {
        const int l = b.strips[k];
        for (int i = 0; i < l; ++i) {
          switch (b.kind) {
            case kStripHorizontal:
              canvas->painted.emplace_back(x + i, y);
              break;
            case kStripVertical:
              canvas->painted.emplace_back(x, y + s * i);
              break;
            default:
              canvas->painted.emplace_back(x + i, y + s * i);
              break;
          }
        }
        // A strip of 3 from (0, 0) going down is followed by one at (3, 1) if horizontal, (1, 3)
        // if vertical, (3, 2) for kStripDiagonalX and (2, 3) for the remaining kind. The two
        // diagonals paint alike and differ only in whether x or y takes the extra step.
        switch (b.kind) {  // where the next strip starts
          case kStripHorizontal:
            x += l;
            y += s;
            break;
          case kStripVertical:
            x += 1;
            y += s * l;
            break;
          case kStripDiagonalX:
            x += l;
            y += s * (l - 1);
            break;
          default:
            x += l - 1;
            y += s * l;
            break;
        }
      }
    };
    d.dash = [](void* c, uint8_t kind, bool up, int32_t x, int32_t y, int32_t length) {
      auto* canvas = static_cast<Canvas*>(c);
      for (int i = 0; i < length; ++i) {
        // `up` matters for vertical dashes alone; a horizontal dash runs rightward from x,
        // whichever way the line was drawn.
        if (kind == kStripHorizontal) {
          canvas->painted.emplace_back(x + i, y);
        } else {
          canvas->painted.emplace_back(x, y + (up ? -i : i));
        }
      }
    };
    return d;
  }
};

// Whole pixels to 1/16 units. The result must fit 16 bits, so 2047 is the largest pixel that
// converts unchanged (32752).
constexpr LinePoint Px(int x, int y) {
  return {static_cast<int16_t>(16 * x), static_cast<int16_t>(16 * y)};
}

// A style that never leaves its first dash: strokes through the rule, with every pixel drawn.
StyleState Unbroken() {
  StyleState style;
  // Longer than any segment 16-bit coordinates in 1/16 pixel can describe, which is under 4096
  // pixels, so the gap after it is not reached.
  const uint16_t longest = 0xFFFF;
  SetUpStyle(style, kStyleDashes, false, 0, 0, &longest, 1);
  return style;
}

// The first point is the start and the others are successive ends, so the path may not be empty. A
// style passed in is advanced by the stroke, and the caller sees its new position.
std::set<Pixel> Stroke(std::initializer_list<LinePoint> path, StyleState* style = nullptr,
                       const StrokeRuns* runs = nullptr) {
  Canvas canvas;
  const std::vector<LinePoint> p(path);
  StrokeLines(p[0], p.data() + 1, static_cast<uint32_t>(p.size() - 1), runs, style,
              canvas.Drawer());
  // Whole-pixel ends with neither style nor runs would go to the segment callback and fail here.
  // Callers need a fractional end, a style or a run list.
  EXPECT_TRUE(canvas.segments.empty());
  EXPECT_EQ(canvas.Set().size(), canvas.painted.size()) << "a pixel painted twice";
  return canvas.Set();
}

// Ranges include both ends, so {2, 3} gives two pixels.
std::set<Pixel> Columns(std::initializer_list<std::pair<int, int>> ranges, int row = 0) {
  std::set<Pixel> out;
  for (auto [a, b] : ranges) {
    for (int x = a; x <= b; ++x) out.emplace(x, row);
  }
  return out;
}

TEST(LineEngine, WholePixelEndsTakeTheDirectPath) {
  Canvas canvas;
  const LinePoint points[] = {Px(3, 0), Px(3, 5), Px(3, 5)};
  StrokeLines(Px(0, 0), points, 3, nullptr, nullptr, canvas.Drawer());
  using S = std::tuple<int, int, int, int>;
  // Segments arrive in whole pixels, each starting where the last one ended, and the repeated
  // point still yields a segment of no length.
  EXPECT_EQ(canvas.segments, (std::vector<S>{S{0, 0, 3, 0}, S{3, 0, 3, 5}, S{3, 5, 3, 5}}));
  EXPECT_TRUE(canvas.painted.empty());
}

// Segments worked through the rule by hand: start included, end left out, halves as the
// direction has them.
TEST(LineEngine, GridIntersectionPixels) {
  struct Case {
    const char* what;
    LinePoint p, q;
    bool unbroken;  // whole-pixel ends, drawn through the rule by an unbroken style
    std::set<Pixel> pixels;
  };
  // In the half slope case y is 0.5 at x = 1 and 1.5 at x = 3, and both go to the smaller row, 0
  // and 1. The steep case runs from y = 2.5 up to 0: rows 2 and 1 are crossed, and row 0 is the
  // excluded end.
  const Case cases[] = {
      {"right", Px(0, 0), Px(3, 0), true, {{0, 0}, {1, 0}, {2, 0}}},
      {"left", Px(3, 0), Px(0, 0), true, {{1, 0}, {2, 0}, {3, 0}}},
      {"down", Px(0, 0), Px(0, 3), true, {{0, 0}, {0, 1}, {0, 2}}},
      {"up", Px(0, 3), Px(0, 0), true, {{0, 3}, {0, 2}, {0, 1}}},
      {"half slope, halves toward the start",
       Px(0, 0),
       Px(4, 2),
       true,
       {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {"slope one", Px(0, 0), Px(3, 3), true, {{0, 0}, {1, 1}, {2, 2}}},
      {"on the half row", {8, 8}, {56, 8}, false, {{1, 0}, {2, 0}, {3, 0}}},
      {"diagonal strip", {1, 1}, {49, 49}, false, {{0, 0}, {1, 1}, {2, 2}}},
      {"steep, upward, from a half", {0, 40}, {8, 0}, false, {{0, 2}, {0, 1}}},
      {"equal fractional ends", {37, 21}, {37, 21}, false, {}},
      {"equal on a half", {8, 0}, {8, 0}, false, {}},
  };
  for (const Case& c : cases) {
    StyleState style = Unbroken();
    EXPECT_EQ(Stroke({c.p, c.q}, c.unbroken ? &style : nullptr), c.pixels) << c.what;
  }
}

TEST(LineEngine, RunListsDrawOnlyTheirPixels) {
  // Both ends of a run are included and count pixels from the segment's start: drawn leftward from
  // x = 10, run 2 to 3 covers x = 8 and 7.
  const LineRun runs[] = {{2, 3}, {6, 6}, {9, 8}};  // the last one is empty
  const StrokeRuns list{runs, 3, 0};
  EXPECT_EQ(Stroke({Px(0, 0), Px(10, 0)}, nullptr, &list), Columns({{2, 3}, {6, 6}}));
  // Counted from the start point, so from the right here.
  EXPECT_EQ(Stroke({Px(10, 0), Px(0, 0)}, nullptr, &list), Columns({{7, 8}, {4, 4}}));
}

// A 16-pixel horizontal line (unless said otherwise) in each style.
TEST(LineEngine, StylesCutTheLine) {
  // A dash unit is three pixels: {1, 2} draws 0 to 2, skips 3 to 8 and draws again from 9.
  const uint16_t one_two[] = {1, 2};
  uint16_t seventeen[17];
  for (auto& d : seventeen) d = 1;
  // Sixteen ones fill pixels 0 to 47. A kept 5 would draw 48 to 59 without a break, whereas the
  // expected set has the gap at 51 to 53.
  seventeen[16] = 5;  // not kept: the line goes on with the sixteen
  const uint16_t nothing[] = {0, 0};
  struct Case {
    const char* what;
    uint8_t field;
    bool gap_first;
    uint8_t phase, pattern;
    const uint16_t* dashes;
    uint8_t dash_count;
    int length;
    std::set<Pixel> drawn;
  };
  // Field 2 draws six pixels and skips six, so phase 3 leaves three of the first dash and resumes
  // at 9. A pattern byte spends three pixels on each bit: the four ones of 0x0F draw 0 to 11. With
  // 0xFF the single run of 24 pixels alternates with a gap as long.
  const Case cases[] = {
      {"alternate", 1, false, 0, 0, nullptr, 0, 16,
       Columns({{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}, {14, 14}})},
      {"alternate, odd phase", 1, true, 1, 0, nullptr, 0, 16,
       Columns({{1, 1}, {3, 3}, {5, 5}, {7, 7}, {9, 9}, {11, 11}, {13, 13}, {15, 15}})},
      {"0xCC", 2, false, 0, 0, nullptr, 0, 16, Columns({{0, 5}, {12, 15}})},
      {"0xCC from a gap", 2, true, 0, 0, nullptr, 0, 16, Columns({{6, 11}})},
      {"0xCC at phase 3", 2, false, 3, 0, nullptr, 0, 16, Columns({{0, 2}, {9, 14}})},
      {"0xCC past the pattern", 2, false, 0, 0, nullptr, 0, 30,
       Columns({{0, 5}, {12, 17}, {24, 29}})},
      {"0xAA", 3, false, 0, 0, nullptr, 0, 16, Columns({{0, 2}, {6, 8}, {12, 14}})},
      {"0xE4", 4, false, 0, 0, nullptr, 0, 16, Columns({{0, 5}, {9, 14}})},
      {"0xEA", 5, false, 0, 0, nullptr, 0, 16, Columns({{0, 2}, {6, 8}, {12, 14}})},
      {"pattern byte, ones first", 6, false, 0, 0x0F, nullptr, 0, 16, Columns({{0, 11}})},
      {"pattern byte, zeros first", 6, false, 0, 0xF0, nullptr, 0, 16, Columns({{0, 11}})},
      {"one pattern run", 6, false, 0, 0xFF, nullptr, 0, 56, Columns({{0, 23}, {48, 55}})},
      {"dash list", 7, false, 0, 0, one_two, 2, 16, Columns({{0, 2}, {9, 11}})},
      {"seventeen dashes", 7, false, 0, 0, seventeen, 17, 60,
       Columns({{0, 2},
                {6, 8},
                {12, 14},
                {18, 20},
                {24, 26},
                {30, 32},
                {36, 38},
                {42, 44},
                {48, 50},
                {54, 56}})},
      {"dashes of nothing", 7, false, 0, 0, nothing, 2, 16, Columns({{0, 15}})},
      {"no dashes from a gap", 7, true, 0, 0, nothing, 0, 16, {}},
  };
  for (const Case& c : cases) {
    // A fresh style for each case, since a stroke leaves its position moved on.
    StyleState style;
    SetUpStyle(style, c.field, c.gap_first, c.phase, c.pattern, c.dashes, c.dash_count);
    EXPECT_EQ(Stroke({Px(0, 0), Px(c.length, 0)}, &style), c.drawn) << c.what;
  }
}

TEST(LineEngine, StyleFollowsThePathAndItsDirection) {
  StyleState style;
  SetUpStyle(style, 2, false, 0, 0, nullptr, 0);
  // The position goes on from segment to segment.
  EXPECT_EQ(Stroke({Px(0, 0), Px(4, 0), Px(8, 0)}, &style), Columns({{0, 5}}));
  // Two segments of four pixels each. Had the pattern restarted at the second, pixels 6 and 7
  // would have been drawn too.
  EXPECT_EQ(style.position, 8);
  // Drawn from the right, the pattern starts at the start point all the same.
  SetUpStyle(style, 2, false, 0, 0, nullptr, 0);
  // The line covers x = 16 down to 1: six drawn (16 to 11), six skipped (10 to 5), then 4 to 1.
  // The end, x = 0, is left out.
  EXPECT_EQ(Stroke({Px(16, 0), Px(0, 0)}, &style), Columns({{1, 4}, {11, 16}}));
  // Set up again because the stroke above advanced the position by 16 pixels.
  SetUpStyle(style, 2, false, 0, 0, nullptr, 0);
  std::set<Pixel> up;
  for (int y = 16; y >= 11; --y) up.emplace(0, y);
  for (int y = 4; y >= 1; --y) up.emplace(0, y);
  EXPECT_EQ(Stroke({Px(0, 16), Px(0, 0)}, &style), up);
}

TEST(LineEngine, RunsTakeTheFiguresPhaseEachTime) {
  const LineRun runs[] = {{0, 3}, {8, 11}};
  StyleState style;
  SetUpStyle(style, 2, false, 0, 0, nullptr, 0);
  // At phase 0 the style draws 0 to 5 and skips 6 to 11, so only the first run shows; at phase 6
  // these swap and only the second does. The style is not set up again between the strokes, so the
  // phase has to come from the run list.
  const StrokeRuns at0{runs, 2, 0}, at6{runs, 2, 6};
  EXPECT_EQ(Stroke({Px(0, 0), Px(16, 0)}, &style, &at0), Columns({{0, 3}}));
  EXPECT_EQ(Stroke({Px(0, 0), Px(16, 0)}, &style, &at6), Columns({{8, 11}}));
}

// Random segments in every direction: one pixel per step of the major axis over one unbroken
// range, each within half a pixel of the true line, and diagonal strips covering what a styled
// line's strips cover.
TEST(LineEngine, EverySegmentFollowsItsLine) {
  // A fixed seed, so a failing segment comes up again on every run.
  uint32_t seed = 7;
  const auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the lowest eight are dropped.
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (int round = 0; round < 3000; ++round) {
    // The first half stays within 5 pixels of the origin, where short and degenerate segments are
    // common; the second reaches about 187 pixels.
    const int spread = round < 1500 ? 160 : 6000;
    const LinePoint p{static_cast<int16_t>(next(spread) - spread / 2),
                      static_cast<int16_t>(next(spread) - spread / 2)};
    const LinePoint q{static_cast<int16_t>(next(spread) - spread / 2),
                      static_cast<int16_t>(next(spread) - spread / 2)};
    // With all four coordinates on whole pixels the unstyled stroke would take the direct path and
    // fail the check in Stroke.
    if (((p.x | p.y | q.x | q.y) & 15) == 0) continue;
    const std::set<Pixel> solid = Stroke({p, q});
    StyleState style = Unbroken();
    ASSERT_EQ(solid, Stroke({p, q}, &style)) << p.x << "," << p.y << " " << q.x << "," << q.y;
    const double dx = (q.x - p.x) / 16.0, dy = (q.y - p.y) / 16.0;
    // At exactly 45 degrees x counts as the major axis.
    const bool y_major = std::abs(dy) > std::abs(dx);
    std::map<int, int> by_major;
    for (auto [x, y] : solid) {
      const int major = y_major ? y : x, minor = y_major ? x : y;
      ASSERT_TRUE(by_major.emplace(major, minor).second) << "two pixels at " << major;
      // The fraction of the way along the segment at this pixel's row or column. It can fall
      // slightly outside 0 to 1, since a start at 1/16 still covers pixel 0. The divisor is the
      // longer extent, zero only when both ends are equal, and then there are no pixels to check.
      const double t = y_major ? (major - p.y / 16.0) / dy : (major - p.x / 16.0) / dx;
      const double ideal = y_major ? p.x / 16.0 + t * dx : p.y / 16.0 + t * dy;
      // Exact halves are allowed; the small margin absorbs floating-point rounding.
      ASSERT_LE(std::abs(minor - ideal), 0.5 + 1e-9)
          << p.x << "," << p.y << " " << q.x << "," << q.y;
    }
    // A short segment may cover no pixel at all, and an empty map has no first or last entry to
    // read.
    if (!by_major.empty()) {
      // The keys are distinct, so a span equal to their count means no step was skipped.
      ASSERT_EQ(by_major.rbegin()->first - by_major.begin()->first + 1,
                static_cast<int>(by_major.size()));
      ASSERT_LE(by_major.size(), static_cast<size_t>(std::max(std::abs(dx), std::abs(dy))) + 2);
    }
  }
}

TEST(LineEngine, StripsComeInBatchesOfAHundred) {
  Canvas canvas;
  // From (1, 1) this is 1000 pixels across and 250 down, about 250 strips of four pixels: two full
  // batches and a partial third.
  const LinePoint q{16001, 4001};
  StrokeLines({1, 1}, &q, 1, nullptr, nullptr, canvas.Drawer());
  EXPECT_EQ(canvas.batches, 3u);
  EXPECT_EQ(canvas.largest_batch, kStripsPerBatch);
  EXPECT_EQ(canvas.Set().size(), 1000u);
  // Equal to the distinct count above, so no pixel is repeated where one batch ends and the next
  // begins.
  EXPECT_EQ(canvas.painted.size(), 1000u);
}

}  // namespace
}  // namespace pnlines
