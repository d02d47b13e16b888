// The line orders in 16 colours, fed to the driver's channel input as the stream carries them:
// the cases the line rules single out, checked pixel by pixel by hand, and random polylines of
// every direction, fraction, style, mix and clip compared with a per-pixel rendering of the shared
// line engine's strips, dashes (the engine's own style walk) and pen lines.
#include "vga16/lines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "display/lineengine.h"
#include "display/pnlines.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/handlers.h"
#include "vga16/planar_reference.h"
#include "vga16test.h"

namespace vga16 {
namespace {

namespace ref = vga16::reference;

// One ORD_LINES order of one polyline figure, its points as 9-byte point records.
struct LineOrder {
  uint8_t style = 0;
  bool gap_first = false;
  uint8_t phase = 0;
  uint8_t pattern = 0;
  std::vector<uint16_t> dashes = {};  // style 7
  uint8_t pen = 0x4D;                 // colour 4, mix 13 (the pen)
  bool boxed = false;
  PnRect box{};  // left, top and its extents less one in right and bottom
  std::vector<pnlines::LinePoint> points;
};

void PointRecord(std::vector<uint8_t>& out, pnlines::LinePoint p, bool last) {
  const auto x = static_cast<uint16_t>(p.x), y = static_cast<uint16_t>(p.y);
  const uint8_t bytes[9] = {static_cast<uint8_t>(1 | (last ? 4 : 0)),
                            static_cast<uint8_t>(x),
                            static_cast<uint8_t>(x >> 8),
                            0,
                            0,
                            static_cast<uint8_t>(y),
                            static_cast<uint8_t>(y >> 8),
                            0,
                            0};
  out.insert(out.end(), bytes, bytes + 9);
}

std::vector<uint8_t> Encode(const LineOrder& o) {
  std::vector<uint8_t> out = {
      ORD_LINES,
      static_cast<uint8_t>((o.boxed ? 1 : 0) | (o.style << 2) | (o.gap_first ? 0x20 : 0)), o.pen};
  if (o.style == 6) out.push_back(o.pattern);
  if (o.style != 0) out.push_back(o.phase);
  if (o.style == 7) {
    out.push_back(static_cast<uint8_t>(o.dashes.size()));
    for (uint16_t d : o.dashes) out.insert(out.end(), {uint8_t(d), uint8_t(d >> 8)});
  }
  if (o.boxed) {
    // Size type 7: the width and height less one as two bytes.
    const uint32_t v =
        7u | (static_cast<uint32_t>(o.box.left) << 3) | (static_cast<uint32_t>(o.box.top) << 14);
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                           static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(o.box.right),
                           static_cast<uint8_t>(o.box.bottom)});
  }
  out.push_back(0x01);  // a polyline, the last figure
  for (size_t i = 0; i < o.points.size(); ++i)
    PointRecord(out, o.points[i], i + 1 == o.points.size());
  return out;
}

class VgaLinesTest : public ::testing::Test {
 protected:
  VgaLinesTest()
      : m_(machine::Virtual()), display_(nullptr, SvgaModeCall{}, ConventionalBuffer(m_)) {
    display_.Open();
    display_.SetMode(640, 480);
  }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(display_.ChannelInput(bytes.data(), static_cast<uint16_t>(bytes.size())), 0);
    ASSERT_EQ(display_.pending_code(), 0);
  }
  void Fill(uint8_t colour) {
    PlanarFillRects(display_.planar(), colour, kFunctionReplace, {0, 0, 640, 480}, nullptr, 0);
  }
  ref::Picture Screen() { return ref::Snapshot(m_.video().vga(), display_.geometry()); }

  machine::Machine m_;
  VgaDisplay display_;
};

pnlines::LinePoint Px(int16_t x, int16_t y) {
  return {static_cast<int16_t>(x * 16), static_cast<int16_t>(y * 16)};
}

TEST_F(VgaLinesTest, CasesTheLineRulesSingleOut) {
  struct Case {
    const char* name;
    uint8_t background;
    LineOrder order;
    std::vector<std::pair<int, int>> pixels;  // on row 7
    uint8_t colour;
  };
  const Case cases[] = {
      {"left to right leaves the end out", 1, {.points = {Px(0, 7), Px(3, 7)}}, {{0, 3}}, 4},
      {"right to left leaves the start's end out",
       1,
       {.points = {Px(3, 7), Px(0, 7)}},
       {{1, 4}},
       4},
      {"mix 14 (P or not D) over 0 with pen 4",
       0,
       {.pen = 0x4E, .points = {Px(5, 7), Px(15, 7)}},
       {{5, 15}},
       15},
      {"mix 2 (not (D or P)) over 15 with pen 0",
       15,
       {.pen = 0x02, .points = {Px(5, 7), Px(15, 7)}},
       {{5, 15}},
       0},
      {"mix 11 leaves the screen", 9, {.pen = 0x3B, .points = {Px(5, 7), Px(15, 7)}}, {}, 9},
      {"mix 0 is white whatever the pen",
       2,
       {.pen = 0x30, .points = {Px(5, 7), Px(9, 7)}},
       {{5, 9}},
       15},
      // 0xCC from bit 0: two 0 bits (a dash of 6 pixels), two 1 bits (a gap of 6), and so on.
      {"style 0xCC draws and skips every 6 pixels",
       0,
       {.style = 2, .points = {Px(0, 7), Px(30, 7)}},
       {{0, 6}, {12, 18}, {24, 30}},
       4},
      {"style 0xCC beginning with a gap",
       0,
       {.style = 2, .gap_first = true, .points = {Px(0, 7), Px(30, 7)}},
       {{6, 12}, {18, 24}},
       4},
      {"a box cuts the line",
       0,
       {.boxed = true, .box = {20, 0, 9, 20}, .points = {Px(0, 7), Px(100, 7)}},
       {{20, 30}},
       4},
      {"the screen cuts the line", 0, {.points = {Px(-50, 7), Px(700, 7)}}, {{0, 640}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.background);
    Send(Encode(c.order));
    const ref::Picture screen = Screen();
    for (int x = 0; x < 640; ++x) {
      bool on = false;
      for (auto [from, to] : c.pixels) on = on || (x >= from && x < to);
      ASSERT_EQ(screen.at(x, 7), on ? c.colour : c.background) << "x " << x;
      ASSERT_EQ(screen.at(x, 6), c.background);
      ASSERT_EQ(screen.at(x, 8), c.background);
    }
  }
}

TEST_F(VgaLinesTest, TheShortOrderGoesOnFromThePathWithTheKeptPen) {
  Fill(0);
  Send(Encode({.pen = 0x6D, .points = {Px(0, 5), Px(10, 5)}}));
  // One segment (type 3) from the path position to (20, 5): x in bits 3-13 of W, y from bits
  // 14-15 of W and the byte after it.
  const uint16_t w = 1 | (3 << 1) | (20 << 3) | ((5 & 3) << 14);
  Send({ORD_LINES_SHORT, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), 5 >> 2});
  const ref::Picture screen = Screen();
  for (int x = 0; x < 30; ++x) EXPECT_EQ(screen.at(x, 5), x < 20 ? 6 : 0) << x;
}

// The pen line as its rule reads: along the major axis in increasing order from the end with the
// smaller major value, start included and end left out.
template <typename Paint>
void ReferencePenLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Paint&& paint) {
  if (x0 == x1 && y0 == y1) return;
  const bool y_major = std::abs(x1 - x0) < std::abs(y1 - y0);
  int32_t ma = y_major ? y0 : x0, na = y_major ? x0 : y0;
  int32_t mb = y_major ? y1 : x1, nb = y_major ? x1 : y1;
  int32_t first = ma, last = mb - 1;
  if (ma > mb) {
    std::swap(ma, mb);
    std::swap(na, nb);
    first = ma + 1;
    last = mb;
  }
  int32_t minor = na;
  const int32_t a = std::abs(nb - na), b = mb - ma;
  int32_t error = 2 * a - b;
  for (int32_t major = first; major <= last; ++major) {
    paint(y_major ? minor : major, y_major ? major : minor);
    if (error >= 0) {
      minor += nb > na ? 1 : -1;
      error -= 2 * b;
    }
    error += 2 * a;
  }
}

// The order drawn one pixel at a time: the shared engine's strips, dashes and pen lines with the
// mix's result on each pixel inside the box and the screen.
struct ReferenceLines {
  ref::Picture& picture;
  PnRect clip;
  uint8_t mix, pen;

  void Paint(int32_t x, int32_t y) {
    if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return;
    if (!picture.inside(x, y)) return;
    picture.at(x, y) = ref::MixResult(mix, picture.at(x, y), pen);
  }
  static StripKind Kind(uint8_t kind) {
    constexpr StripKind kinds[4] = {StripKind::kHorizontal, StripKind::kVertical,
                                    StripKind::kDiagonalShallow, StripKind::kDiagonalSteep};
    return kinds[kind & 3];
  }
  void Draw(const LineOrder& o) {
    pnlines::StyleState style;
    pnlines::SetUpStyle(style, o.style, o.gap_first, o.phase, o.pattern, o.dashes.data(),
                        static_cast<uint8_t>(o.dashes.size()));
    pnlines::StripDrawer drawer;
    drawer.context = this;
    drawer.segment = [](void* c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
      auto* self = static_cast<ReferenceLines*>(c);
      ReferencePenLine(x0, y0, x1, y1, [self](int32_t x, int32_t y) { self->Paint(x, y); });
    };
    drawer.strips = [](void* c, const pnlines::StripBatch& batch) {
      auto* self = static_cast<ReferenceLines*>(c);
      int32_t x = batch.x, y = batch.y;
      ref::Style solid;
      ref::WalkStrips(x, y, batch.up, Kind(batch.kind),
                      std::vector<int32_t>(batch.strips, batch.strips + batch.count), solid,
                      [self](int32_t px, int32_t py) { self->Paint(px, py); });
    };
    drawer.dash = [](void* c, uint8_t kind, bool up, int32_t x, int32_t y, int32_t length) {
      auto* self = static_cast<ReferenceLines*>(c);
      ref::Style solid;
      ref::WalkStrips(x, y, up, Kind(kind), {length}, solid,
                      [self](int32_t px, int32_t py) { self->Paint(px, py); });
    };
    pnlines::StrokeLines(o.points[0], o.points.data() + 1,
                         static_cast<uint32_t>(o.points.size() - 1), nullptr,
                         style.styled ? &style : nullptr, drawer);
  }
};

TEST_F(VgaLinesTest, RandomPolylinesMatchThePerPixelRendering) {
  std::mt19937 rng(21);
  for (uint8_t c = 0; c < 16; ++c)
    PlanarFillRects(display_.planar(), c, kFunctionReplace, {c * 40, 0, c * 40 + 40, 480}, nullptr,
                    0);
  ref::Picture want = Screen();
  const std::vector<uint8_t> beyond(m_.video().vga().plane(2) + 38400,
                                    m_.video().vga().plane(2) + 0x10000);
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    LineOrder o;
    o.style = static_cast<uint8_t>(rng() % 8);
    if (o.style == 7) {
      o.dashes.resize(rng() % 5);
      for (uint16_t& d : o.dashes) d = static_cast<uint16_t>(rng() % 6);
    }
    o.gap_first = rng() & 1;
    o.phase = static_cast<uint8_t>(rng());
    o.pattern = static_cast<uint8_t>(rng());
    o.pen = static_cast<uint8_t>(rng());
    o.boxed = rng() % 3 == 0;
    o.box = {static_cast<int32_t>(rng() % 600), static_cast<int32_t>(rng() % 440),
             static_cast<int32_t>(rng() % 256), static_cast<int32_t>(rng() % 256)};
    const bool whole = rng() & 1;
    const size_t n = 2 + rng() % 4;
    for (size_t k = 0; k < n; ++k) {
      auto x = static_cast<int16_t>(static_cast<int32_t>(rng() % (720 * 16)) - 40 * 16);
      auto y = static_cast<int16_t>(static_cast<int32_t>(rng() % (560 * 16)) - 40 * 16);
      if (whole) x &= ~15, y &= ~15;
      o.points.push_back({x, y});
    }
    Send(Encode(o));
    PnRect clip{-0x8000, -0x8000, 0x8000, 0x8000};
    if (o.boxed)
      clip = {o.box.left, o.box.top, o.box.left + o.box.right + 1, o.box.top + o.box.bottom + 1};
    ReferenceLines{want, clip, static_cast<uint8_t>(o.pen & 15), static_cast<uint8_t>(o.pen >> 4)}
        .Draw(o);
    ASSERT_TRUE(Screen() == want);
  }
  EXPECT_TRUE(std::vector<uint8_t>(m_.video().vga().plane(2) + 38400,
                                   m_.video().vga().plane(2) + 0x10000) == beyond);
}

}  // namespace
}  // namespace vga16
