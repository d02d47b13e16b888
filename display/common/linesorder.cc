/*
 * Reads the two line orders from the decoder and draws their figures through StrokeLines. Both are
 * coroutines that read the fields in stream order, so no Read can be moved or left out. Strokes
 * gathers points in work's buffers, and its Draw flattens curves, adds a closing segment and keeps
 * the pointer off the area while drawing. The pen and the path position live in LinesMemory, from
 * which an order that leaves them out takes them; the style in work is set up anew by each order.
 */
#include "display/linesorder.h"

#include <algorithm>

#include "display/pnlines.h"

namespace pnlines {
namespace {

constexpr uint8_t kColourIndex256 = 1;
// A curve's batch ends on a cubic's end, so that the next batch starts a cubic.
constexpr uint32_t kCurveBatch = kFigureBatch - kFigureBatch % 3;
constexpr uint32_t kEllipsePoints = 2;  // after the start

// The clip region is none again when the order ends, however it ends: a suspended order that the
// decoder abandons destroys its frame, and with it this.
struct BoxGuard {
  // Null until the box is about to be set, so an order without a box clears nothing.
  const LinesTarget* target = nullptr;
  BoxGuard() = default;
  BoxGuard(const BoxGuard&) = delete;
  BoxGuard& operator=(const BoxGuard&) = delete;
  ~BoxGuard() {
    if (target != nullptr && target->clear_box != nullptr) target->clear_box(target->context);
  }
};

struct Figure {
  uint8_t type = kPnFigurePolyline;
  bool curve = false;
  bool ellipse = false;
  bool close = false;
  bool remember = false;
  uint8_t phase = 0;
  // Cleared by the first Draw, so that a figure drawn in several batches remembers its true start
  // and not the start of a later batch.
  bool first_batch = true;
};

// One order's drawing: the figures' batches through the engine.
struct Strokes {
  LinesMemory& memory;
  LinesWork& work;
  const LinesTarget& target;
  LinePoint close_to{0, 0};
  // The remembered point lasts for the whole order: one figure can set it and a later one can
  // close to it.
  bool have_close = false;

  StyleState* Style() { return work.style.styled ? &work.style : nullptr; }

  // Draws start and points (runs: the one segment start to points[0] through them).
  void Draw(Figure& figure, LinePoint start, const LinePoint* points, uint32_t count,
            const StrokeRuns* runs, bool last_batch) {
    if (figure.curve) {
      // The start must lie directly before points in memory, as it does in work.points; run lists
      // pass a lone point, but their figures never have curve set.
      const uint32_t flat = FlattenBezier(points - 1, count + 1, figure.ellipse, work.flattened);
      if (flat == 0) {
        // An ellipse short of its points: nothing to draw.
        memory.path_position = points[count - 1];
        figure.first_batch = false;
        return;
      }
      start = work.flattened[0];
      points = work.flattened + 1;
      count = flat - 1;
    }
    const LinePoint last = count > 0 ? points[count - 1] : start;
    // A later figure may start from here. For a curve this is the last flattened point, since
    // points and count were replaced above.
    memory.path_position = last;
    if (figure.first_batch && figure.remember) {
      close_to = start;
      have_close = true;
    }
    figure.first_batch = false;
    const bool closing = last_batch && figure.close && have_close && !(last == close_to);

    // The pointer stays off every pixel the figure can reach: its points' columns and rows, and
    // the point a closing segment goes back to.
    int32_t left = start.x >> 4, right = left, top = start.y >> 4, bottom = top;
    const auto reach = [&](LinePoint p) {
      left = std::min(left, p.x >> 4);
      right = std::max(right, p.x >> 4);
      top = std::min(top, p.y >> 4);
      bottom = std::max(bottom, p.y >> 4);
    };
    for (uint32_t i = 0; i < count; ++i) reach(points[i]);
    if (closing) reach(close_to);
    if (target.exclude) target.exclude(target.context, PnRect{left, top, right + 1, bottom + 1});

    StrokeLines(start, points, count, runs, Style(), target.drawer);
    if (closing) StrokeLines(last, &close_to, 1, nullptr, Style(), target.drawer);

    if (target.unexclude) target.unexclude(target.context);
  }

  // Adds a point to the figure's batch, drawing the batch first when it is full.
  void Add(Figure& figure, uint32_t& count, LinePoint p) {
    // An ellipse is given by its start and two points; further ones are read but dropped.
    if (figure.ellipse && count == kEllipsePoints) return;
    // The test for a full batch comes before the point is added, so a batch is drawn here only
    // once another point follows it, and the figure's final Draw has at least one. The last point
    // drawn becomes the next batch's start.
    if (count == (figure.curve ? kCurveBatch : kFigureBatch)) {
      Draw(figure, work.points[0], work.points + 1, count, nullptr, false);
      work.points[0] = work.points[count];
      count = 0;
    }
    work.points[++count] = p;
  }

  // The pen of the order, applied in 256-colour mode.
  void ApplyPen(uint8_t colour_index) {
    if (colour_index == kColourIndex256 && target.pen) {
      target.pen(target.context, memory.pen[0], memory.pen[1]);
    }
  }
};

PnTask ReadPoint(PnDecoder& decoder, PnLinePoint* point) {
  uint8_t b[kPnPointRecordMost];
  co_await decoder.Read(b, 1);
  // The low two bits of the first byte give the record's whole length, of which one byte is
  // already read.
  co_await decoder.Read(b + 1, kPnPointRecordBytes[b[0] & 3] - 1u);
  *point = PnDecodePointRecord(b);
}

PnTask ReadWord(PnDecoder& decoder, uint16_t* word) {
  uint8_t b[2];
  co_await decoder.Read(b, 2);
  *word = static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Point records of a polyline until the one with the last-point bit.
PnTask ReadMorePoints(PnDecoder& decoder, Strokes& strokes, Figure& figure, uint32_t& count,
                      bool last) {
  PnLinePoint p{};
  // Entered with the first point's own last bit, so a figure of one segment reads nothing here.
  while (!last) {
    co_await ReadPoint(decoder, &p);
    strokes.Add(figure, count, {p.x, p.y});
    last = p.last;
  }
}

}  // namespace

PnTask ReadLinesOrder(PnDecoder& decoder, LinesMemory& memory, LinesWork& work,
                      const LinesTarget& target) {
  const uint8_t colour_index = decoder.colour_index();
  uint8_t header = 0;
  co_await decoder.Read(&header, 1);
  const uint8_t clipping = header & kPnLinesClipMask;
  const uint8_t style_field = (header >> kPnLinesStyleShift) & 7;
  const bool run_lists = clipping == kPnLinesClipRuns;
  if ((header & kPnLinesKeptPen) == 0) {
    if (colour_index == kColourIndex256) {
      co_await decoder.Read(memory.pen, 2);
    } else {
      co_await decoder.Read(&memory.pen16, 1);
    }
  }
  uint8_t pattern = 0, phase = 0;
  if (style_field == kStylePatternByte) co_await decoder.Read(&pattern, 1);
  // Run lists carry a phase per figure instead, read in the loop below.
  if (style_field != kStyleSolid && !run_lists) co_await decoder.Read(&phase, 1);
  uint16_t dashes[kMaxStyleElements] = {};
  uint8_t dash_count = 0;
  if (style_field == kStyleDashes) {
    co_await decoder.Read(&dash_count, 1);
    for (uint32_t i = 0; i < dash_count; ++i) {
      uint16_t length = 0;
      co_await ReadWord(decoder, &length);
      if (i < kMaxStyleElements) dashes[i] = length;  // the rest are read past
    }
  }
  BoxGuard box_guard;
  uint8_t box[kPnLineBoxHeadBytes + 3] = {};
  if (clipping == kPnLinesClipBox) {
    co_await decoder.Read(box, kPnLineBoxHeadBytes);
    // The head holds the box type, which decides how many size bytes follow.
    co_await decoder.Read(box + kPnLineBoxHeadBytes, kPnLineBoxSizeBytes[PnLineBoxType(box)]);
  }
  SetUpStyle(work.style, style_field, (header & kPnLinesGapFirst) != 0, phase, pattern, dashes,
             dash_count);
  Strokes strokes{memory, work, target};
  strokes.ApplyPen(colour_index);
  if (clipping == kPnLinesClipBox) {
    // The guard is armed before the box is set, so the box is cleared on every way out from here
    // on.
    box_guard.target = &target;
    if (target.set_box) target.set_box(target.context, PnDecodeLineBox(box, box + 3));
  }

  for (;;) {
    uint8_t f = 0;
    co_await decoder.Read(&f, 1);
    // This byte ends the order without a figure, while kPnFigureLast ends it after the figure that
    // carries it. The comparison asks for all bits of the mask, not just one.
    if ((f & kPnFigureEnd) == kPnFigureEnd) break;
    Figure figure;
    figure.type = static_cast<uint8_t>(f >> kPnFigureTypeShift);
    // Curves are polylines' points; the one-segment types and run lists draw straight.
    figure.curve = (f & kPnFigureBezier) != 0 && !run_lists && PnFigureHasMorePoints(figure.type);
    figure.ellipse = figure.curve && figure.type == kPnFigureEllipse;
    figure.close = (f & kPnFigureClose) != 0;
    figure.remember = (f & kPnFigureRemember) != 0;
    if (run_lists && work.style.styled) co_await decoder.Read(&figure.phase, 1);

    PnLinePoint p{};
    LinePoint start = memory.path_position;
    if ((f & kPnFigureFromPath) == 0) {
      co_await ReadPoint(decoder, &p);
      start = {p.x, p.y};
    }
    LinePoint first{};
    bool last = true;
    if (figure.type == kPnFigureHorizontal || figure.type == kPnFigureVertical) {
      uint16_t word = 0;
      co_await ReadWord(decoder, &word);
      // The word is signed, in sixteenths of a pixel: 0xFFF0 is -16, one pixel left of or above
      // the origin. The other coordinate is the start's.
      const auto v = static_cast<int16_t>(word);
      first = figure.type == kPnFigureHorizontal ? LinePoint{v, start.y} : LinePoint{start.x, v};
    } else {
      co_await ReadPoint(decoder, &p);
      first = {p.x, p.y};
      last = p.last;
    }

    if (run_lists) {
      // Runs of one segment are drawn independently, so a long list goes in batches.
      uint32_t count = 0;
      bool more = true;
      while (more) {
        uint8_t b[kPnRunRecordBytes];
        co_await decoder.Read(b, kPnRunRecordBytes);
        const PnLineRun run = PnDecodeRunRecord(b);
        more = !run.last_run;
        // Each batch strokes the same segment again with its own runs and the same phase, so the
        // dashes fit together across batches. Testing before storing keeps the last batch from
        // being empty.
        if (count == kFigureBatch) {
          const StrokeRuns runs{work.runs, count, figure.phase};
          strokes.Draw(figure, start, &first, 1, &runs, false);
          count = 0;
        }
        work.runs[count++] = {run.first, run.last};
      }
      const StrokeRuns runs{work.runs, count, figure.phase};
      strokes.Draw(figure, start, &first, 1, &runs, true);
    } else {
      uint32_t count = 0;
      work.points[0] = start;
      strokes.Add(figure, count, first);
      if (PnFigureHasMorePoints(figure.type)) {
        co_await ReadMorePoints(decoder, strokes, figure, count, last);
      }
      strokes.Draw(figure, work.points[0], work.points + 1, count, nullptr, true);
    }
    if (f & kPnFigureLast) break;
  }
}

PnTask ReadLinesShortOrder(PnDecoder& decoder, LinesMemory& memory, LinesWork& work,
                           const LinesTarget& target) {
  const uint8_t colour_index = decoder.colour_index();
  uint16_t word = 0;
  co_await ReadWord(decoder, &word);
  const uint8_t type = PnShortType(word);
  LinePoint start = memory.path_position;
  // When the start comes from the path, the first word is already the end's; otherwise the rest of
  // the start and a second word follow.
  uint16_t end_word = word;
  if ((word & kPnShortFromPath) == 0) {
    uint8_t b = 0;
    co_await decoder.Read(&b, 1);
    const PnLinePoint s = PnDecodeShortPoint(word, b);
    start = {s.x, s.y};
    co_await ReadWord(decoder, &end_word);
  }
  LinePoint end{};
  if (type == kPnFigureHorizontal) {
    end = {PnDecodeShortCoordinate(end_word), start.y};
  } else if (type == kPnFigureVertical) {
    end = {start.x, PnDecodeShortCoordinate(end_word)};
  } else {
    uint8_t c = 0;
    co_await decoder.Read(&c, 1);
    const PnLinePoint e = PnDecodeShortPoint(end_word, c);
    end = {e.x, e.y};
  }

  // Short orders are solid; this also clears the style an earlier order left in work.
  SetUpStyle(work.style, kStyleSolid, false, 0, 0, nullptr, 0);
  Strokes strokes{memory, work, target};
  strokes.ApplyPen(colour_index);
  Figure figure;
  figure.type = type;
  uint32_t count = 0;
  work.points[0] = start;
  strokes.Add(figure, count, end);
  if (type == kPnFigurePolyline) {
    // The end word carries the last-point bit, and further points come as the long order's point
    // records.
    co_await ReadMorePoints(decoder, strokes, figure, count, (end_word & kPnPointRecordLast) != 0);
  }
  strokes.Draw(figure, work.points[0], work.points + 1, count, nullptr, true);
}

}  // namespace pnlines
