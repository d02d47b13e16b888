// DISPVESA's line drawing on the VESA screen: the pen line's pixels, each mix on a known screen
// pixel, the order's box and the screen as clips, and the pointer kept off a stroke. Pixels are
// worked out by hand from the pen line's rule, the grid-intersection rule and the mix table; the
// test server's line scenarios are pictures of render_test.cc.
#include "vesa256/lines.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "display/linesorder.h"
#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/pnlines.h"
#include "screenfixture.h"
#include "vesa256/pointer.h"
#include "vesa256/screen.h"

namespace vesa256 {
namespace {

using Bytes = std::vector<uint8_t>;
using Pixel = std::pair<int, int>;

constexpr int kWidth = 640, kHeight = 480;
constexpr uint8_t kBackground = 0x10;

struct Lines {
  Lines()
      : screen(f.bios_buffer(), nullptr),
        pointer(&screen),
        painter(&screen, nullptr, SoftPointerHooks(&pointer)) {
    screen.SetDisplayMode(kColours256, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) screen.FillSpan(0, y, kWidth, kBackground);
    painter.SetWorkBuffer(work.data());
    handlers.context = this;
    handlers.lines = &LinesBody;
    handlers.lines_short = &LinesShortBody;
    decoder.Open();
    const Bytes mode = ModeOrder();
    decoder.Input(mode.data(), static_cast<uint16_t>(mode.size()));
  }
  static PnTask LinesBody(PnDecoder& d, void* c) {
    co_await static_cast<Lines*>(c)->painter.Lines(d);
  }
  static PnTask LinesShortBody(PnDecoder& d, void* c) {
    co_await static_cast<Lines*>(c)->painter.LinesShort(d);
  }
  static Bytes ModeOrder() {
    Bytes order(25, 0);
    order[0] = ORD_MODE;
    order[1 + 12] = 0x02;
    order[1 + 16] = 20;
    order[1 + 20] = 0x80;
    order[1 + 21] = 0x02;
    order[1 + 22] = 0xE0;
    order[1 + 23] = 0x01;
    return order;
  }
  void Send(const Bytes& order) {
    ASSERT_EQ(decoder.Input(order.data(), static_cast<uint16_t>(order.size())), STATUS_SUCCESS);
    ASSERT_EQ(decoder.pending_code(), 0);
  }
  uint8_t At(int x, int y) { return f.Framebuffer()[static_cast<size_t>(y) * kWidth + x]; }
  // The pixels that are not the background.
  std::set<Pixel> Drawn() {
    const std::vector<uint8_t> fb = f.Framebuffer();
    std::set<Pixel> out;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (fb[static_cast<size_t>(y) * kWidth + x] != kBackground) out.emplace(x, y);
      }
    }
    return out;
  }

  ScreenFixture f;
  VesaScreen screen;
  SoftPointer pointer;
  LinePainter painter;
  std::vector<uint8_t> work = std::vector<uint8_t>(pnlines::kLinesWorkBytes);
  PnHandlers handlers{};
  PnDecoder decoder{&handlers};
};

Bytes P(int x, int y, bool last = false) {
  uint8_t out[kPnPointRecordMost];
  const uint8_t n =
      PnEncodePointRecord(3, static_cast<int16_t>(16 * x), static_cast<int16_t>(16 * y), last, out);
  return Bytes(out, out + n);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// ORD_LINES with colours (mix, colour), one segment figure.
Bytes Segment(uint8_t mix, uint8_t colour, int x0, int y0, int x1, int y1, uint8_t header = 0) {
  return Cat({{ORD_LINES, header, mix, colour, 0x61}, P(x0, y0), P(x1, y1)});
}

TEST(VesaLines, PenLinePixels) {
  struct Case {
    int x0, y0, x1, y1;
    std::set<Pixel> pixels;
  };
  const Case cases[] = {
      {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {3, 0, 0, 0, {{1, 0}, {2, 0}, {3, 0}}},
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
      {4, 2, 0, 0, {{1, 0}, {2, 1}, {3, 1}, {4, 2}}},  // walked from the end, which is left out
      {0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}}},
      {5, 5, 5, 5, {}},
      {2, 6, 5, 3, {{2, 6}, {3, 5}, {4, 4}}},
  };
  for (const Case& c : cases) {
    Lines l;
    l.Send(Segment(13, 0x2A, c.x0, c.y0, c.x1, c.y1));
    EXPECT_EQ(l.Drawn(), c.pixels) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    for (auto [x, y] : c.pixels) EXPECT_EQ(l.At(x, y), 0x2A);
  }
}

// Each mix code on screen pixel 0xCA with pen 0xAC.
TEST(VesaLines, EveryMixOnAKnownPixel) {
  const uint8_t expected[16] = {0xFF, 0x00, 0x11, 0x42, 0x53, 0x24, 0x35, 0x66,
                                0x77, 0x88, 0x99, 0xCA, 0xDB, 0xAC, 0xBD, 0xEE};
  for (uint8_t mix = 0; mix < 16; ++mix) {
    EXPECT_EQ(MixColour(mix, 0xCA, 0xAC), expected[mix]) << int(mix);
    Lines l;
    l.screen.FillSpan(7, 3, 1, 0xCA);
    // The high nibble of the mix byte is not the mix.
    l.Send(Segment(static_cast<uint8_t>(0xF0 | mix), 0xAC, 7, 3, 8, 3));
    EXPECT_EQ(l.At(7, 3), expected[mix]) << int(mix);
    EXPECT_EQ(l.At(8, 3), kBackground);
  }
  // Codes 0 and 1 whatever the pen.
  EXPECT_EQ(MixColour(0, 0x12, 0x34), 0xFF);
  EXPECT_EQ(MixColour(1, 0x12, 0x34), 0x00);
}

TEST(VesaLines, BoxAndScreenClip) {
  Lines l;
  // Box type 7 at (10, 10) with w = h = 4: columns and rows 10 to 14.
  const Bytes boxed = Cat(
      {{ORD_LINES, 0x01, 13, 0x2A, 0x07 | (10 << 3), 0x80, 0x02, 4, 4, 0x61}, P(0, 12), P(30, 12)});
  l.Send(boxed);
  std::set<Pixel> inside;
  for (int x = 10; x <= 14; ++x) inside.emplace(x, 12);
  EXPECT_EQ(l.Drawn(), inside);
  // The clip region is none after the order: the same line draws whole.
  l.Send(Segment(13, 0x2A, 0, 20, 30, 20));
  EXPECT_EQ(l.Drawn().size(), inside.size() + 30);
  // Strokes past every edge write only the screen's pixels.
  Lines edges;
  edges.Send(Segment(13, 0x2A, -5, -5, 5, 5));
  edges.Send(Segment(13, 0x2A, 630, 479, 700, 479));
  edges.Send(Segment(13, 0x2A, 639, 470, 639, 600));
  edges.Send(Segment(13, 0x2A, -2000, 100, 2000, 100));
  std::set<Pixel> seen = edges.Drawn();
  EXPECT_TRUE(seen.count({0, 0}) && seen.count({4, 4}) && !seen.count({5, 5}));
  EXPECT_TRUE(seen.count({639, 479}) && seen.count({630, 479}));
  EXPECT_TRUE(seen.count({639, 470}) && seen.count({639, 478}));
  EXPECT_TRUE(seen.count({0, 100}) && seen.count({639, 100}));
}

TEST(VesaLines, StripsPaintTheRulesPixels) {
  Lines l;
  // (1/16, 1/16) to (3 + 1/16, 3 + 1/16): one diagonal strip of three pixels.
  uint8_t a[kPnPointRecordMost], b[kPnPointRecordMost];
  const uint8_t na = PnEncodePointRecord(1, 1, 1, false, a);
  const uint8_t nb = PnEncodePointRecord(1, 49, 49, false, b);
  l.Send(Cat({{ORD_LINES, 0x00, 13, 0x2A, 0x61}, Bytes(a, a + na), Bytes(b, b + nb)}));
  EXPECT_EQ(l.Drawn(), (std::set<Pixel>{{0, 0}, {1, 1}, {2, 2}}));
  // Style 2 upward: the dashes along a column, from the start point.
  Lines up;
  up.Send(Cat({{ORD_LINES, 0x08, 13, 0x2A, 0, 0x61}, P(3, 16), P(3, 0)}));
  std::set<Pixel> column;
  for (int y = 16; y >= 11; --y) column.emplace(3, y);
  for (int y = 4; y >= 1; --y) column.emplace(3, y);
  EXPECT_EQ(up.Drawn(), column);
}

TEST(VesaLines, NothingDrawnOutsideTheTwoHundredAndFiftySixColourMode) {
  Lines l;
  l.screen.SetDisplayMode(kColours16, kWidth, kHeight);
  const std::vector<uint8_t> before = l.f.Framebuffer();
  l.Send(Segment(13, 0x2A, 0, 0, 30, 0));
  EXPECT_EQ(l.f.Framebuffer(), before);
}

TEST(VesaLines, ThePointerIsKeptOffTheStroke) {
  Lines plain;
  plain.Send(Segment(13, 0x2A, 0, 20, 100, 40));
  Lines with;
  with.pointer.Move(40, 20);
  with.pointer.Show();
  ASSERT_TRUE(with.pointer.drawn());
  with.Send(Segment(13, 0x2A, 0, 20, 100, 40));
  EXPECT_TRUE(with.pointer.drawn());
  with.pointer.Hide();
  EXPECT_EQ(with.f.Framebuffer(), plain.f.Framebuffer());
}

}  // namespace
}  // namespace vesa256
