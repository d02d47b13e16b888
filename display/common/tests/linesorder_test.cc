// The line orders read through the order decoder: their fields in bytes written from the
// layouts' tables, what each figure hands the engine and the driver, and the same drawing for a
// stream whole, cut at every byte and in 1-byte packets.
#include "display/linesorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "display/pictolan.h"
#include "display/pndecoder.h"
#include "display/pnlines.h"
#include "pnrecorder.h"

namespace pnlines {
namespace {

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes ModeOrder(uint8_t colour_flags) {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = colour_flags;
  order[1 + 16] = 20;
  order[1 + 20] = 0x80;  // 640 x 480
  order[1 + 21] = 0x02;
  order[1 + 22] = 0xE0;
  order[1 + 23] = 0x01;
  return order;
}
const Bytes kMode256 = ModeOrder(0x02);
const Bytes kMode16 = ModeOrder(0x01);

// ---- The fields.

TEST(PnLines, PointRecordsFromTheTable) {
  struct Case {
    Bytes bytes;
    PnLinePoint point;
  };
  const Case cases[] = {
      // Form 0: x 0x123 from bit 3, y 0x45 from bit 18, last.
      {{0x1C, 0x09, 0x14, 0x01}, {0x123, 0x45, true}},
      // Form 1: x and y in bytes 1-2 and 5-6; bytes 3-4 and 7-8 not read.
      {{0x01, 0xEC, 0xFF, 0xAA, 0xBB, 0x2C, 0x01, 0xCC, 0xDD}, {-20, 300, false}},
      // Form 2: whole pixels 5 and 7, last.
      {{0x2E, 0xC0, 0x01}, {80, 112, true}},
      // Form 3: signed 12-bit -1 and 2047, with the unused bits 15-17 and 30-31 set.
      {{0xFB, 0xFF, 0xFF, 0xDF}, {-16, 32752, false}},
  };
  for (const Case& c : cases) {
    const PnLinePoint p = PnDecodePointRecord(c.bytes.data());
    EXPECT_EQ(kPnPointRecordBytes[c.bytes[0] & 3], c.bytes.size());
    EXPECT_EQ(p.x, c.point.x);
    EXPECT_EQ(p.y, c.point.y);
    EXPECT_EQ(p.last, c.point.last);
  }
  uint8_t out[kPnPointRecordMost];
  EXPECT_EQ(PnEncodePointRecord(0, 0x123, 0x45, true, out), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x1C, 0x09, 0x14, 0x01}));
  EXPECT_EQ(PnEncodePointRecord(2, 80, 112, true, out), 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x2E, 0xC0, 0x01}));
  EXPECT_EQ(PnEncodePointRecord(3, -16, 32752, false, out), 4);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFB, 0x7F, 0xFC, 0x1F}));
  EXPECT_EQ(PnEncodePointRecord(1, -20, 300, false, out), 9);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{0x01, 0xEC, 0xFF, 0, 0, 0x2C, 0x01, 0, 0}));
  // Whole-pixel forms do not carry fractions, nor form 0 negative values.
  EXPECT_EQ(PnEncodePointRecord(2, 81, 112, false, out), 0);
  EXPECT_EQ(PnEncodePointRecord(3, 16, 8, false, out), 0);
  EXPECT_EQ(PnEncodePointRecord(0, -1, 0, false, out), 0);
}

TEST(PnLines, RunRecordsBoxesAndShortWords) {
  const uint8_t run[4] = {0x15, 0x00, 0x12, 0x00};  // last run, pixels 5 to 9
  const PnLineRun r = PnDecodeRunRecord(run);
  EXPECT_EQ(r.first, 5);
  EXPECT_EQ(r.last, 9);
  EXPECT_TRUE(r.last_run);
  uint8_t out[6];
  PnEncodeRunRecord(5, 9, true, out);
  EXPECT_EQ(Bytes(out, out + 4), Bytes(run, run + 4));

  struct Box {
    Bytes bytes;
    PnRect rect;
  };
  const Box boxes[] = {
      // Type 0 at (100, 200): b = w | h << 3 with w 5, h 10.
      {{0x20, 0x03, 0x32, 0x55}, {100, 200, 106, 211}},
      // Type 3 at (10, 20): the largest w and h of its 24 bits.
      {{0x53, 0x00, 0x05, 0xFF, 0xFF, 0x1F}, {10, 20, 2058, 1044}},
      // Type 6 at (10, 20): w 63 in the low 6 bits, h 1023 above.
      {{0x56, 0x00, 0x05, 0xFF, 0xFF}, {10, 20, 74, 1044}},
      // Type 7 at (1, 2): w and h a byte each.
      {{0x0F, 0x80, 0x00, 30, 40}, {1, 2, 32, 43}},
  };
  for (const Box& b : boxes) {
    ASSERT_EQ(b.bytes.size(), 3u + kPnLineBoxSizeBytes[PnLineBoxType(b.bytes.data())]);
    const PnRect got = PnDecodeLineBox(b.bytes.data(), b.bytes.data() + 3);
    EXPECT_EQ(got.left, b.rect.left);
    EXPECT_EQ(got.top, b.rect.top);
    EXPECT_EQ(got.right, b.rect.right);
    EXPECT_EQ(got.bottom, b.rect.bottom);
    const uint8_t type = PnLineBoxType(b.bytes.data());
    ASSERT_EQ(
        PnEncodeLineBox(type, static_cast<uint16_t>(b.rect.left), static_cast<uint16_t>(b.rect.top),
                        static_cast<uint16_t>(b.rect.right - b.rect.left - 1),
                        static_cast<uint16_t>(b.rect.bottom - b.rect.top - 1), out),
        b.bytes.size());
    EXPECT_EQ(Bytes(out, out + b.bytes.size()), b.bytes);
  }

  // The short order's start (10, 20) in W = 0x0056 and b = 5, an end x of 50 pixels in bits
  // 3-15 of E, which grows past 16 bits as the whole-pixel value times 16 wraps.
  const PnLinePoint s = PnDecodeShortPoint(0x0056, 5);
  EXPECT_EQ(s.x, 160);
  EXPECT_EQ(s.y, 320);
  EXPECT_EQ(PnShortType(0x0056), 3);
  EXPECT_EQ(PnDecodeShortCoordinate(0x0193), 800);
  EXPECT_EQ(PnDecodeShortCoordinate(0xFFFB), -16);
}

// ---- The orders.

// The line orders' calls of a session with their own readers, without the recorder's prefix.
Events Strokes(const pntest::Calls& calls) {
  Events out;
  for (const std::string& c : calls) {
    if (c.rfind("line ", 0) == 0) out.push_back(c.substr(5));
  }
  return out;
}

// The drawing of `stream` cut into packets of the given sizes (the rest in one), with the
// strokes' exclusions left out unless `all`.
Events Draw(const Bytes& stream, const std::vector<size_t>& cuts = {}, bool all = false,
            LinePoint* path = nullptr) {
  pntest::Session run(true);
  size_t at = 0;
  for (size_t cut : cuts) {
    const size_t n = std::min(cut, stream.size() - at);
    run.Packet(stream.data() + at, n);
    at += n;
  }
  run.Packet(stream.data() + at, stream.size() - at);
  EXPECT_EQ(run.decoder.pending_code(), 0) << "an order left unfinished";
  if (path) *path = run.recorder.lines_memory.path_position;
  const Events events = Strokes(run.recorder.calls);
  if (all) return events;
  Events strokes;
  for (const std::string& e : events) {
    if (e.rfind("exclude", 0) != 0 && e != "unexclude") strokes.push_back(e);
  }
  return strokes;
}

// Form 2 point records (whole pixels).
Bytes P(int x, int y, bool last = false) {
  uint8_t out[kPnPointRecordMost];
  const uint8_t n =
      PnEncodePointRecord(2, static_cast<int16_t>(16 * x), static_cast<int16_t>(16 * y), last, out);
  return Bytes(out, out + n);
}

TEST(LinesOrder, OneSegmentThenThePathAndTheKeptPen) {
  LinePoint path{};
  // Mix 13, colour 0x2A; figure: one segment, last; start (1, 1), end (5, 1) in form 2.
  const Bytes segment = {ORD_LINES, 0x00, 0x0D, 0x2A, 0x61, 0x0A, 0x40, 0x00, 0x2A, 0x40, 0x00};
  EXPECT_EQ(Draw(Cat({kMode256, segment}), {}, true, &path),
            (Events{"pen 13 42", "exclude 1,1,6,2", "segment 1,1 5,1", "unexclude"}));
  EXPECT_EQ(path, (LinePoint{80, 16}));
  // The kept pen, a horizontal figure from the path to x = 10 pixels, then the short order's
  // horizontal segment from the path to x = 50 pixels.
  const Bytes kept = {ORD_LINES, 0x40, 0x23, 0xA0, 0x00};
  const Bytes short_h = {ORD_LINES_SHORT, 0x93, 0x01};
  EXPECT_EQ(Draw(Cat({kMode256, segment, kept, short_h}), {}, false, &path),
            (Events{"pen 13 42", "segment 1,1 5,1", "pen 13 42", "segment 5,1 10,1", "pen 13 42",
                    "segment 10,1 50,1"}));
  EXPECT_EQ(path, (LinePoint{800, 16}));
  // Before any colours the kept pen is two zero bytes.
  EXPECT_EQ(Draw(Cat({kMode256, kept})), (Events{"pen 0 0", "segment 0,0 10,0"}));
}

TEST(LinesOrder, ShortOrderForms) {
  // A segment from (10, 20) to (30, 40); then a polyline from the path to (4, 8) whose E has
  // its last-point bit clear, and one record (4, 12) after it.
  const Bytes segment = {ORD_LINES_SHORT, 0x56, 0x00, 0x05, 0xF0, 0x00, 0x0A};
  const Bytes polyline = Cat({{ORD_LINES_SHORT, 0x21, 0x00, 0x02}, P(4, 12, true)});
  // A vertical segment from (2, 3) to y = 9: W type 2 at (2, 3), E with y in bits 3-15.
  const Bytes vertical = {ORD_LINES_SHORT, 0x14, 0xC0, 0x00, 0x48, 0x00};
  EXPECT_EQ(Draw(Cat({kMode256, segment, polyline, vertical})),
            (Events{"pen 0 0", "segment 10,20 30,40", "pen 0 0", "segment 30,40 4,8",
                    "segment 4,8 4,12", "pen 0 0", "segment 2,3 2,9"}));
}

TEST(LinesOrder, FigureTypesCloseAndRemember) {
  // A polyline that remembers its start and closes: (0, 0), (4, 0), (4, 4), back to (0, 0).
  const Bytes closed = Cat({{ORD_LINES, 0x40, 0x19}, P(0, 0), P(4, 0), P(4, 4, true)});
  EXPECT_EQ(Draw(Cat({kMode256, closed}), {}, true),
            (Events{"pen 0 0", "exclude 0,0,5,5", "segment 0,0 4,0", "segment 4,0 4,4",
                    "segment 4,4 0,0", "unexclude"}));
  // Remembered in the first figure, closed by the second, which ends on it: nothing more; a
  // third closes to the first figure's start, taking it into its exclusion.
  const Bytes order = Cat({{ORD_LINES, 0x40, 0x10},
                           P(0, 0),
                           P(4, 0, true),
                           {0x0A},
                           P(0, 0, true),
                           {0x69},
                           P(8, 8),
                           P(9, 9)});
  EXPECT_EQ(Draw(Cat({kMode256, order}), {}, true),
            (Events{"pen 0 0", "exclude 0,0,5,1", "segment 0,0 4,0", "unexclude", "exclude 0,0,5,1",
                    "segment 4,0 0,0", "unexclude", "exclude 0,0,10,10", "segment 8,8 9,9",
                    "segment 9,9 0,0", "unexclude"}));
  // A vertical figure (type 2) takes the start's x; types 5 and 6 are polylines.
  const Bytes types = Cat({{ORD_LINES, 0x40, 0x40},
                           P(3, 3),
                           {0x70, 0x00},
                           {0xA2},
                           P(1, 1),
                           P(2, 2, true),
                           {0xC3},
                           P(5, 5, true)});
  EXPECT_EQ(Draw(Cat({kMode256, types})), (Events{"pen 0 0", "segment 3,3 3,7", "segment 3,7 1,1",
                                                  "segment 1,1 2,2", "segment 2,2 5,5"}));
}

TEST(LinesOrder, AnEndingFigureByteAndTheOrderAfterIt) {
  for (uint8_t f : {0xE0, 0xE5, 0xFF}) {
    const Bytes order = {ORD_LINES, 0x40, f, ORD_LINES_SHORT, 0x93, 0x01};
    EXPECT_EQ(Draw(Cat({kMode256, order})), (Events{"pen 0 0", "pen 0 0", "segment 0,0 50,0"}));
  }
}

TEST(LinesOrder, TheBoxIsTheOrdersOwnAndIsClearedHoweverItEnds) {
  // Box type 7 at (1, 2), 30 x 40 more.
  const Bytes boxed = Cat({{ORD_LINES, 0x41, 0x0F, 0x80, 0x00, 30, 40, 0x61}, P(0, 0), P(9, 9)});
  EXPECT_EQ(Draw(Cat({kMode256, boxed})),
            (Events{"pen 0 0", "box 1,2,32,43", "segment 0,0 9,9", "box none"}));
  // Abandoned inside its figure: the region is none all the same.
  pntest::Session run(true);
  const Bytes cut = Cat({kMode256, Bytes(boxed.begin(), boxed.begin() + 9)});
  run.Packet(cut.data(), cut.size());
  EXPECT_EQ(run.decoder.pending_code(), ORD_LINES);
  run.decoder.Reset();
  EXPECT_EQ(Strokes(run.recorder.calls), (Events{"pen 0 0", "box 1,2,32,43", "box none"}));
}

TEST(LinesOrder, StylesFieldsAndRunLists) {
  // Style 2 with phase 6 on a 16-pixel line: the engine cuts it (a gap first, from the phase).
  const Bytes styled = Cat({{ORD_LINES, 0x48, 6, 0x61}, P(0, 0), P(16, 0)});
  EXPECT_EQ(Draw(Cat({kMode256, styled})), (Events{"pen 0 0", "dash 0 6,0 6"}));
  // Style 7 with 20 dashes: all are read, the first 16 kept, and the figure after them reads.
  Bytes dashes = {ORD_LINES, 0x5C, 0, 20};
  for (int i = 0; i < 20; ++i) dashes.insert(dashes.end(), {1, 0});
  const Bytes dashed = Cat({dashes, {0x61}, P(0, 0), P(8, 0)});
  EXPECT_EQ(Draw(Cat({kMode256, dashed})), (Events{"pen 0 0", "dash 0 0,0 3", "dash 0 6,0 2"}));
  // Style 6's pattern byte comes before the phase.
  const Bytes pattern = Cat({{ORD_LINES, 0x58, 0x0F, 0, 0x61}, P(0, 0), P(16, 0)});
  EXPECT_EQ(Draw(Cat({kMode256, pattern})), (Events{"pen 0 0", "dash 0 0,0 12"}));
  // Run lists with style 2: no order phase, a phase byte per figure, then the runs.
  uint8_t run1[4], run2[4];
  PnEncodeRunRecord(0, 3, false, run1);
  PnEncodeRunRecord(8, 11, true, run2);
  const Bytes runs = Cat({{ORD_LINES, 0x4A, 0x61, 6},
                          P(0, 0),
                          P(16, 0),
                          Bytes(run1, run1 + 4),
                          Bytes(run2, run2 + 4)});
  EXPECT_EQ(Draw(Cat({kMode256, runs})), (Events{"pen 0 0", "dash 0 8,0 4"}));
}

TEST(LinesOrder, LongFiguresAndRunListsGoInBatches) {
  Bytes order = Cat({{ORD_LINES, 0x40, 0x01}, P(0, 0)});
  for (int i = 1; i <= 1100; ++i) {
    uint8_t out[kPnPointRecordMost];
    const uint8_t n = PnEncodePointRecord(1, static_cast<int16_t>(16 * (i % 2)),
                                          static_cast<int16_t>(16 * i), i == 1100, out);
    order.insert(order.end(), out, out + n);
  }
  const Events all = Draw(Cat({kMode256, order}), {}, true);
  size_t segments = 0, exclusions = 0;
  for (const std::string& e : all) {
    segments += e.rfind("segment", 0) == 0;
    exclusions += e.rfind("exclude", 0) == 0;
  }
  EXPECT_EQ(segments, 1100u);  // none lost or repeated where a batch ends
  EXPECT_EQ(exclusions, 3u);   // 511, 511 and 78 points
  EXPECT_EQ(all[1 + 511 * 1 + 2], "exclude 0,511,2,1023");
  EXPECT_EQ(all[1 + 511 * 1 + 3], "segment 1,511 0,512");

  // 1,200 runs of one segment: each run drawn once.
  Bytes runs = Cat({{ORD_LINES, 0x42, 0x61}, {0x0A, 0x40, 0x00}, P(1500, 1)});
  for (int i = 0; i < 1200; ++i) {
    uint8_t r[4];
    PnEncodeRunRecord(static_cast<uint16_t>(i), static_cast<uint16_t>(i), i == 1199, r);
    runs.insert(runs.end(), r, r + 4);
  }
  size_t pixels = 0;
  for (const std::string& e : Draw(Cat({kMode256, runs}))) {
    if (e.rfind("strips", 0) == 0) ++pixels;
  }
  EXPECT_EQ(pixels, 1200u);
}

TEST(LinesOrder, CurvesAndEllipses) {
  // The arch of the flattening's own test, as one Bezier polyline.
  const Bytes arch = Cat({{ORD_LINES, 0x40, 0x05}, P(0, 0), P(0, 16), P(16, 16), P(16, 0, true)});
  LinePoint path{};
  const Events drawn = Draw(Cat({kMode256, arch}), {}, false, &path);
  EXPECT_EQ(drawn.size(), 1u + 8u);  // the pen, and the eight chords
  EXPECT_EQ(path, (LinePoint{256, 0}));
  // An ellipse: the four arcs start and end at the right end's middle.
  const Bytes ellipse = Cat({{ORD_LINES, 0x40, 0x95}, P(0, 0), P(40, 20), P(40, 0, true)});
  Draw(Cat({kMode256, ellipse}), {}, false, &path);
  EXPECT_EQ(path, (LinePoint{640, 160}));
  // Bezier bit on a one-segment type: drawn straight.
  const Bytes straight = Cat({{ORD_LINES, 0x40, 0x65}, P(0, 0), P(7, 0)});
  EXPECT_EQ(Draw(Cat({kMode256, straight})), (Events{"pen 0 0", "segment 0,0 7,0"}));
}

TEST(LinesOrder, SixteenColourModeReadsOneColourByte) {
  const Bytes order = Cat({{ORD_LINES, 0x00, 0x0C, 0x61}, P(0, 0), P(3, 0)});
  EXPECT_EQ(Draw(Cat({kMode16, order})), (Events{"segment 0,0 3,0"}));
}

TEST(LinesOrder, EveryCutDrawsTheSame) {
  Bytes dashes = {ORD_LINES, 0x1C, 0x07, 0x2A, 3, 3};
  for (int i = 0; i < 3; ++i) dashes.insert(dashes.end(), {static_cast<uint8_t>(i + 1), 0});
  const Bytes stream = Cat({
      kMode256,
      Cat({{ORD_LINES, 0x01, 0x0D, 0x07, 0x0F, 0x80, 0x00, 30, 40, 0x19},
           P(0, 0),
           P(4, 0),
           P(4, 4, true)}),
      Cat({dashes, {0x61}, P(0, 0), P(30, 7)}),
      {ORD_LINES_SHORT, 0x56, 0x00, 0x05, 0xF0, 0x00, 0x0A},
      Cat({{ORD_LINES, 0x40, 0x05}, P(0, 0), P(0, 16), P(16, 16), P(16, 0, true)}),
      Cat({{ORD_LINES, 0x4A, 0x61, 6}, P(0, 0), P(16, 3), {0x15, 0x00, 0x12, 0x00}}),
      {ORD_LINES_SHORT, 0x21, 0x00, 0x02, 0x26, 0x00, 0x03},
  });
  const Events whole = Draw(stream, {}, true);
  ASSERT_GT(whole.size(), 20u);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_EQ(Draw(stream, {cut}, true), whole) << "cut at " << cut;
  }
  ASSERT_EQ(Draw(stream, std::vector<size_t>(stream.size(), 1), true), whole);
}

}  // namespace
}  // namespace pnlines
