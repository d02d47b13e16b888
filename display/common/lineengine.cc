/*
 * Turns line segments with ends in sixteenths of a pixel into strips, runs of pixels along one
 * direction, and hands them to the drawer's callbacks in batches. SetUpStyle fills the style
 * first, then StrokeLines sends each segment to StrokeSegment, which picks the pixels, cuts them
 * into strips and flushes full batches. Styled batches go to the drawer's own styled callback if
 * it has one, otherwise through WalkStyle as single dashes. StyleState carries the pattern
 * position from one segment to the next, so segments must be stroked in drawing order.
 */
#include "display/lineengine.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pnlines {
namespace {

constexpr int32_t kUnboundedStrip = 0x7FFFFFFF;

// Runs of equal bits of `pattern`, from bit 0 on, as elements of 3 units a bit.
uint8_t PatternElements(uint8_t pattern, uint32_t* elements) {
  // Only the run lengths are kept, not which bits were set: 0x0F and 0xF0 both give 12, 12, and
  // 0xFF gives the single element 24.
  uint8_t n = 0;
  int bit = 0;
  while (bit < 8) {
    const int value = (pattern >> bit) & 1;
    int run = 0;
    while (bit < 8 && ((pattern >> bit) & 1) == value) {
      ++run;
      ++bit;
    }
    elements[n++] = static_cast<uint32_t>(3 * run);
  }
  return n;
}

int32_t Modulo(int64_t value, int32_t modulus) {
  int64_t r = value % modulus;
  if (r < 0) r += modulus;
  return static_cast<int32_t>(r);
}

// Positions the style at the first pixel drawn of a segment. `u` is that pixel's style position
// (any value), `right_to_left` whether the segment was drawn from its end.
void PositionStyle(StyleState& style, int64_t u_in, bool right_to_left) {
  // The period is two passes of the pattern, because an odd number of elements swaps dashes and
  // gaps on the second pass.
  const int32_t twice = 2 * style.length;
  int32_t u = Modulo(u_in, twice);
  if (right_to_left) {
    // Going backwards, u is the position just after the pixel, so mirroring it gives the pixel's
    // offset from the period's end. The last element of two passes has the opposite state to the
    // first, for odd and even counts alike, hence the inverted mask.
    if (u != 0) u = twice - u;
    style.elements = style.backward;
    style.mask = ~style.start_mask;
  } else {
    style.elements = style.forward;
    style.mask = style.start_mask;
  }
  if (u >= style.length) {
    u -= style.length;
    if (style.count & 1) style.mask = ~style.mask;
  }
  uint8_t i = 0;
  while (i + 1 < style.count && static_cast<uint32_t>(u) >= style.elements[i]) {
    u -= static_cast<int32_t>(style.elements[i]);
    ++i;
  }
  style.element = i;
  style.left = style.elements[i] - static_cast<uint32_t>(u);
  if (i & 1) style.mask = ~style.mask;
}

// Hands a styled batch to the drawer as its dashes, walking the style along each strip.
void WalkStyle(StyleState& style, const StripBatch& batch, const StripDrawer& drawer) {
  int32_t x = batch.x, y = batch.y;
  for (uint32_t s = 0; s < batch.count; ++s) {
    const int32_t length = batch.strips[s];
    int32_t done = 0;
    while (done < length) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(length - done, static_cast<int64_t>(style.left)));
      // A mask of zero means drawn. An element of length zero gives n = 0 and only moves on to the
      // next element with the mask flipped.
      if (style.mask == 0 && n > 0) {
        const bool along_x = batch.kind == kStripHorizontal;
        drawer.dash(drawer.context, batch.kind, batch.up, along_x ? x + done : x,
                    along_x ? y : y + (batch.up ? -done : done), n);
      }
      done += n;
      style.left -= static_cast<uint32_t>(n);
      if (style.left == 0) {
        style.element = static_cast<uint8_t>((style.element + 1) % style.count);
        style.left = style.elements[style.element];
        style.mask = ~style.mask;
      }
    }
    StripEnd(batch.kind, batch.up, length, &x, &y);
  }
}

void Flush(StripBatch& batch, StyleState* style, const StripDrawer& drawer) {
  if (batch.count == 0) return;
  if (style && drawer.styled) {
    drawer.styled(drawer.context, batch, *style);
  } else if (style) {
    WalkStyle(*style, batch, drawer);
  } else {
    drawer.strips(drawer.context, batch);
  }
  int32_t x = batch.x, y = batch.y;
  for (uint32_t s = 0; s < batch.count; ++s)
    StripEnd(batch.kind, batch.up, batch.strips[s], &x, &y);
  batch.x = x;
  batch.y = y;
  batch.count = 0;
}

// The grid-intersection rule for one segment from p to q (the last pixel left out).
void StrokeSegment(LinePoint p, LinePoint q, const StrokeRuns* runs, StyleState* style,
                   const StripDrawer& drawer) {
  const bool styled = style != nullptr && style->styled;
  if (!styled && runs == nullptr && ((p.x | p.y | q.x | q.y) & 15) == 0) {
    drawer.segment(drawer.context, p.x >> 4, p.y >> 4, q.x >> 4, q.y >> 4);
    return;
  }

  // Normalise to a line going right and down with 0 <= dy <= dx.
  int64_t px = p.x, py = p.y, qx = q.x, qy = q.y;
  bool h = false, v = false, s = false, d = false;
  if (px > qx) {
    std::swap(px, qx);
    std::swap(py, qy);
    h = true;
  }
  int64_t dx = qx - px;
  if (py > qy) {
    py = -py;
    qy = -qy;
    v = true;
  }
  int64_t dy = qy - py;
  if (dy == dx) {
    s = true;
  } else if (dy > dx) {
    std::swap(px, py);
    std::swap(qx, qy);
    std::swap(dx, dy);
    d = true;
  }

  // Which way halves go.
  bool rx = true, ry = true;
  if (s) {
    rx = v;
    ry = !v;
  } else if (v) {
    rx = !d;
    ry = d;
  }
  const auto up = [rx](int64_t f) { return rx ? f >= 9 : f >= 8; };

  const int64_t x = px >> 4, y = py >> 4;
  const int64_t fx0 = px & 15, fy0 = py & 15;
  const int64_t fx1 = (fx0 + dx) & 15, fy1 = (fy0 + dy) & 15;
  const int64_t big_x1 = (fx0 + dx) >> 4;

  // Column X of the normalised line, counted from x, lies in row floor((dy * X + qe) / dx),
  // counted from y. The 8 rounds to the nearest row, and the 1 taken off when ry is set sends
  // exact halves to the smaller row.
  const int64_t error = (fy0 + 8) * dx - fx0 * dy - (ry ? 1 : 0);
  const int64_t qe = error >> 4;
  int64_t e = -qe - 1;

  int64_t x0 = 0, x1 = 0, y0 = 0;
  if (!h) {
    x1 = big_x1 - 1;
    // The end column counts only when the line's end has passed the pixel's diamond, whose edge at
    // this height lies at fraction |fy1 - 8|.
    if (fx1 > 0 && (fy1 == 0 ? up(fx1) : fx1 >= std::abs(fy1 - 8))) x1 = big_x1;
    bool placed = false;
    if (s && rx) {
      if (fx1 > 0 && fy1 == fx1 + 8) x1 -= 1;
      if (fx0 > 0 && fy0 == fx0 + 8) {
        x0 = 0;
        placed = true;
      }
    }
    if (!placed) x0 = (fx0 > 0 && (fy0 == 0 ? up(fx0) : fx0 >= std::abs(fy0 - 8))) ? 1 : 0;
    y0 = (qe + x0 * dy >= dx) ? 1 : 0;
  } else {
    // Here the left end is the one left out, so the columns start at 1, or at 2 when that end
    // already lies in the next column's diamond.
    x1 = (fy1 == 0 ? up(fx1) : std::abs(fy1 - 8) + fx1 > 16) ? big_x1 + 1 : big_x1;
    int64_t k = 0;
    bool placed = false;
    if (s && !rx) {
      if (fy1 > 0 && fx1 == fy1 + 8) x1 += 1;
      if (fy0 > 0 && fx0 == fy0 + 8) {
        x0 = 2;
        k = dy;
        placed = true;
      }
    }
    if (!placed) {
      if (fy0 == 0 ? up(fx0) : std::abs(fy0 - 8) + fx0 > 16) {
        x0 = 2;
        k = dy;
      } else {
        x0 = 1;
      }
    }
    // Gives the row formula's result for column x0 by comparisons; k adds the extra dy when x0 is
    // 2.
    const int64_t t = k + qe;
    y0 = t >= 2 * dx - dy ? 2 : (t >= dx - dy ? 1 : 0);
  }

  const int64_t c = x1 - x0 + 1;
  // Must come before the divisions by dx below. A segment without pixels also leaves the style
  // position as it was.
  if (c <= 0 || dx == 0) return;

  // The style position of the segment's first pixel, and the next segment's.
  int64_t segment_position = 0, after = 0;
  if (styled) {
    segment_position = style->position;
    after = Modulo(segment_position + c, 2 * style->length);
    style->position = static_cast<int32_t>(after);
  }

  const uint32_t run_count = runs ? runs->count : 1;
  for (uint32_t r = 0; r < run_count; ++r) {
    int64_t rx0 = x0, rx1 = x1, ry0 = y0;
    if (runs) {
      const int64_t a = runs->runs[r].first, b = runs->runs[r].last;
      if (b < a) continue;
      if (!h) {
        rx0 = x0 + a;
        rx1 = x0 + b;
      } else {
        // Runs count pixels in drawing order, so they are mirrored when the ends were swapped: of
        // 10 pixels, run 2 to 4 becomes columns 5 to 7 from x0.
        rx0 = x0 + c - 1 - b;
        rx1 = x0 + c - 1 - a;
      }
      ry0 = (dy * rx0 + qe) / dx;
    }

    // The first pixel in device space.
    int64_t nx = x + rx0, ny = y + ry0;
    if (d) std::swap(nx, ny);
    if (v) ny = -ny;

    if (styled) {
      int64_t position = segment_position, end = after;
      if (runs) {
        // With run lists the pattern starts from the list's own phase and is positioned afresh for
        // each run, so skipped pixels still use up pattern.
        position = runs->phase;
        end = Modulo(position + c, 2 * style->length);
      }
      PositionStyle(*style, h ? end + x0 - rx0 : position + (rx0 - x0), h);
    }

    int64_t sdy = dy, sy0 = ry0, se = e;
    bool g = false;
    // Above a slope of one half, diagonal strips are longer than straight ones, so the strips
    // follow X - Y instead of Y. Styled lines stay straight because WalkStyle moves along one axis
    // only.
    if (!styled && 2 * dy > dx) {
      g = true;
      se = qe - dx;
      sdy = dx - dy;
      sy0 = rx0 - ry0;
    }

    StripBatch batch;
    batch.kind = static_cast<uint8_t>((d ? kStripVertical : kStripHorizontal) + (g ? 2 : 0));
    batch.up = v;
    batch.x = static_cast<int32_t>(nx);
    batch.y = static_cast<int32_t>(ny);

    int64_t strip = kUnboundedStrip, rem = 0, base = 0, inc = 0;
    if (sdy != 0) {
      // n / sdy is the last column of the first strip; later strips are base long, or one more
      // when the remainder carries. A styled line from pixel (0,0) to (10,3) has dx 160, dy 48 and
      // qe 79, so n is 80, the first strip 2, base 3 and inc 16, which gives strips of 2, 4, 3 and
      // 1.
      const int64_t n = (sy0 + 1) * dx + se;
      strip = n / sdy - rx0 + 1;
      rem = n % sdy;
      base = dx / sdy;
      inc = dx % sdy;
    }
    int64_t pixels = rx1 - rx0 + 1;
    for (;;) {
      const int64_t before = pixels;
      pixels -= strip;
      if (pixels <= 0) {
        batch.strips[batch.count++] = static_cast<int32_t>(before);
        break;
      }
      batch.strips[batch.count++] = static_cast<int32_t>(strip);
      if (batch.count == kStripsPerBatch) Flush(batch, styled ? style : nullptr, drawer);
      strip = base;
      rem += inc;
      if (rem >= sdy) {
        rem -= sdy;
        ++strip;
      }
    }
    Flush(batch, styled ? style : nullptr, drawer);
  }
}

}  // namespace

void SetUpStyle(StyleState& style, uint8_t style_field, bool gap_first, uint8_t phase,
                uint8_t pattern, const uint16_t* dashes, uint8_t dash_count) {
  style = StyleState{};
  if (style_field == kStyleSolid) return;
  style.styled = true;
  style.position = phase;
  style.start_mask = gap_first ? ~0u : 0u;
  if (style_field == kStyleAlternate) {
    style.forward[0] = 1;
    style.count = 1;
    style.position = phase & 1;
    style.start_mask = 0;
  } else if (style_field == kStyleDashes) {
    const uint8_t n = dash_count < kMaxStyleElements ? dash_count : kMaxStyleElements;
    for (uint8_t i = 0; i < n; ++i) style.forward[i] = 3u * dashes[i];
    style.count = n;
  } else {
    const uint8_t bits =
        style_field == kStylePatternByte ? pattern : kStylePatterns[style_field - 2];
    style.count = PatternElements(bits, style.forward);
  }
  int64_t sum = 0;
  for (uint8_t i = 0; i < style.count; ++i) sum += style.forward[i];
  if (sum == 0) {
    // Nothing to cut the line with: one element that never ends within a pattern length, and
    // an empty one after it.
    style.forward[0] = 1;
    // Two elements flip the mask twice per pixel, so the line is drawn throughout, or not at all
    // with gap first. The pair also keeps length and count from being zero, which Modulo and
    // WalkStyle divide by.
    style.forward[1] = 0;
    style.count = 2;
    sum = 1;
  }
  style.length = static_cast<int32_t>(sum);
  for (uint8_t i = 0; i < style.count; ++i) style.backward[i] = style.forward[style.count - 1 - i];
}

void StripEnd(uint8_t kind, bool up, int32_t length, int32_t* x, int32_t* y) {
  const int32_t step = up ? -1 : 1;
  switch (kind) {
    case kStripHorizontal:
      *x += length;
      *y += step;
      break;
    case kStripVertical:
      *x += 1;
      *y += step * length;
      break;
    // Four pixels down from (0,0) end at (3,3) and the next strip starts at (4,3), in the same
    // row; the other diagonal kind goes on at (3,4).
    case kStripDiagonalX:
      *x += length;
      *y += step * (length - 1);
      break;
    default:
      *x += length - 1;
      *y += step * length;
      break;
  }
}

void StrokeLines(LinePoint start, const LinePoint* points, uint32_t count, const StrokeRuns* runs,
                 StyleState* style, const StripDrawer& drawer) {
  if (runs) {
    if (count > 0) StrokeSegment(start, points[0], runs, style, drawer);
    return;
  }
  LinePoint from = start;
  for (uint32_t i = 0; i < count; ++i) {
    StrokeSegment(from, points[i], nullptr, style, drawer);
    from = points[i];
  }
}

}  // namespace pnlines
