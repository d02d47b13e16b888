#include "vga16/planar.h"

#include <algorithm>

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

// The widest row of the modes, in bytes, and one more for a source shifted across a byte.
constexpr int32_t kMaxRowBytes = 100;

machine::Machine& M() {
  return machine::Machine::Current();
}

uint8_t Read(uint32_t offset) {
  return M().video().ReadMemory(VideoAt(offset));
}
void Write(uint32_t offset, uint8_t value) {
  M().video().WriteMemory(VideoAt(offset), value);
}

void PlainState() {
  GcOut(kGcMode, 0x00);
  GcOut(kGcFunction, kFunctionReplace);
  GcOut(kGcEnableSetReset, 0x00);
  GcOut(kGcBitMask, 0xFF);
  SeqOut(kSeqMapMask, 0x0F);
}

PnRect ScreenRect(const ScreenGeometry& g) {
  return PnRect{0, 0, g.width, g.height};
}

uint32_t Offset(const ScreenGeometry& g, int32_t x, int32_t y) {
  return static_cast<uint32_t>(y) * g.bytes_per_row + static_cast<uint32_t>(x >> 3);
}

// The mask of the pixels from x on in its byte, and of those up to and including x.
uint8_t FromPixel(int32_t x) {
  return static_cast<uint8_t>(0xFF >> (x & 7));
}
uint8_t ToPixel(int32_t x) {
  return static_cast<uint8_t>(0xFF << (7 - (x & 7)));
}

void Exclude(const Planar& engine, const PnRect& rect) {
  if (engine.pointer.exclude) engine.pointer.exclude(engine.pointer.context, rect);
}
void Unexclude(const Planar& engine) {
  if (engine.pointer.unexclude) engine.pointer.unexclude(engine.pointer.context);
}

// One row from x0 to x1 (exclusive) in the colour set: the edge bytes masked, the bytes between
// whole. With function replace the latches do not matter for whole bytes, so they go as one run
// of writes; any other function combines with each byte's own latches, read first.
void SolidRun(const ScreenGeometry& g, int32_t y, int32_t x0, int32_t x1, bool replace) {
  if (x1 <= x0) return;
  const uint32_t row = static_cast<uint32_t>(y) * g.bytes_per_row;
  const int32_t first = x0 >> 3, last = (x1 - 1) >> 3;
  if (first == last) {
    PlanarWriteMasked(static_cast<uint16_t>(row + first), FromPixel(x0) & ToPixel(x1 - 1));
    return;
  }
  PlanarWriteMasked(static_cast<uint16_t>(row + first), FromPixel(x0));
  const auto between = static_cast<uint32_t>(last - first - 1);
  if (between != 0) {
    const machine::FarPtr at = VideoAt(row + first + 1);
    if (replace) {
      M().video().WriteMemoryRun(at, 0xFF, between);
    } else {
      M().video().AndMemoryRun(at, 0xFF, between);
    }
  }
  PlanarWriteMasked(static_cast<uint16_t>(row + last), ToPixel(x1 - 1));
}

// Bitwise: `one` where `select` is set, `zero` where it is clear.
uint8_t Mux(uint8_t select, uint8_t one, uint8_t zero) {
  return static_cast<uint8_t>((select & one) | (~select & zero));
}

// The combination of the three bytes by the raster operation: bit 4p + 2s + d of `rop` is the
// result for pattern bit p, source bit s and destination bit d, picked bitwise.
uint8_t Rop3(uint8_t rop, uint8_t d, uint8_t s, uint8_t p) {
  const auto term = [rop](int t) { return static_cast<uint8_t>(((rop >> t) & 1) != 0 ? 0xFF : 0); };
  const uint8_t pattern_set = Mux(s, Mux(d, term(7), term(6)), Mux(d, term(5), term(4)));
  const uint8_t pattern_clear = Mux(s, Mux(d, term(3), term(2)), Mux(d, term(1), term(0)));
  return Mux(p, pattern_set, pattern_clear);
}
bool RopUsesSource(uint8_t rop) {
  return ((rop >> 2) & 0x33) != (rop & 0x33);
}
bool RopUsesDestination(uint8_t rop) {
  return ((rop >> 1) & 0x55) != (rop & 0x55);
}

uint8_t PlaneOf(uint8_t colour, int plane) {
  return ((colour >> plane) & 1) ? 0xFF : 0x00;
}

// The 1-bit brush in four planes, kept with its bits and colours and expanded again only when
// one of them changes.
const Brush& MonoBrush(Planar& engine, const BltBrush& brush) {
  const bool same = engine.mono_valid && engine.mono_brush.foreground == brush.foreground &&
                    engine.mono_brush.background == brush.background &&
                    std::equal(brush.mono, brush.mono + 8, engine.mono_bits);
  if (!same) {
    for (int p = 0; p < 4; ++p) {
      for (int row = 0; row < 8; ++row) {
        const uint8_t bits = brush.mono[row];
        engine.mono_brush.planes[p][row] = static_cast<uint8_t>(
            (bits & PlaneOf(brush.foreground, p)) | (~bits & PlaneOf(brush.background, p)));
      }
    }
    engine.mono_brush.foreground = brush.foreground;
    engine.mono_brush.background = brush.background;
    std::copy(brush.mono, brush.mono + 8, engine.mono_bits);
    engine.mono_valid = true;
  }
  return engine.mono_brush;
}

// The source rows of one destination row, as bytes aligned to the destination's bytes.
class SourceRow {
 public:
  SourceRow(const ScreenGeometry& g, const BltSource& source, int32_t shift_pixels)
      : g_(g),
        source_(source),
        shift_(shift_pixels),
        mono_(source.kind == BltSourceKind::kMono || source.kind == BltSourceKind::kScreenAsMono) {}

  // Reads the source bytes that the destination bytes first..last of row `sy` need (before the
  // destination row is written, so that a row copied over itself reads what was there). For a
  // 1-bit source `bytes_[0]` receives the bits; for a colour one each plane's row.
  void Load(int32_t sy, int32_t first_byte, int32_t last_byte) {
    // The source pixel of a destination byte's bit 7 is 8 x byte - shift; the loaded bytes start
    // at the one holding the first byte's, and that pixel is bit (-shift mod 8) from their start.
    base_ = (first_byte * 8 - shift_) >> 3;
    count_ = last_byte - first_byte + 2;
    switch (source_.kind) {
      case BltSourceKind::kScreen:
        GcOut(kGcMode, 0x00);
        for (int p = 0; p < 4; ++p) {
          GcOut(kGcReadMap, static_cast<uint8_t>(p));
          LoadScreen(sy, bytes_[p]);
        }
        break;
      case BltSourceKind::kScreenAsMono:
        GcOut(kGcColourCompare, source_.background);
        GcOut(kGcDontCare, 0x0F);
        GcOut(kGcMode, 0x08);
        LoadScreen(sy, bytes_[0]);
        GcOut(kGcMode, 0x00);
        break;
      case BltSourceKind::kPlanar:
        for (int p = 0; p < 4; ++p) {
          const uint8_t* row = source_.bits + (static_cast<uint32_t>(sy) * 4 + p) * source_.stride;
          for (int32_t i = 0; i < count_; ++i)
            bytes_[p][i] = InBitmapRow(base_ + i) ? row[base_ + i] : 0;
        }
        break;
      case BltSourceKind::kMono: {
        const uint8_t* row = source_.bits + static_cast<uint32_t>(sy) * source_.stride;
        for (int32_t i = 0; i < count_; ++i)
          bytes_[0][i] = InBitmapRow(base_ + i) ? row[base_ + i] : 0;
        break;
      }
      case BltSourceKind::kNone:
        break;
    }
  }

  // Plane `plane`'s source bytes for the first `count` destination bytes loaded.
  void Plane(int plane, int32_t count, uint8_t* out) const {
    // The source pixel of a destination byte's bit 7 lies in the byte loaded for it, this many
    // bits from its start.
    const int sh = -shift_ & 7;
    const uint8_t(&row)[kMaxRowBytes + 2] = bytes_[mono_ ? 0 : plane];
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t lo = i + 1 < count_ ? row[i + 1] : 0;
      out[i] = static_cast<uint8_t>((row[i] << sh) | (sh ? lo >> (8 - sh) : 0));
    }
    if (!mono_) return;
    const uint8_t fg = PlaneOf(source_.foreground, plane), bg = PlaneOf(source_.background, plane);
    for (int32_t i = 0; i < count; ++i)
      out[i] = static_cast<uint8_t>((out[i] & fg) | (~out[i] & bg));
  }

 private:
  // The loaded bytes of screen row `sy` as reads give them, 0 for those beside the row.
  void LoadScreen(int32_t sy, uint8_t* out) const {
    const int32_t from = std::max(base_, int32_t{0});
    const int32_t to = std::min(base_ + count_, int32_t{g_.bytes_per_row});
    std::fill_n(out, count_, 0);
    if (to > from)
      M().video().ReadMemoryRun(VideoAt(Offset(g_, 0, sy) + from), out + (from - base_),
                                static_cast<uint32_t>(to - from));
  }

  bool InBitmapRow(int32_t i) const { return i >= 0 && static_cast<uint32_t>(i) < source_.stride; }

  const ScreenGeometry& g_;
  const BltSource& source_;
  int32_t shift_;
  bool mono_;
  int32_t base_ = 0, count_ = 0;
  uint8_t bytes_[4][kMaxRowBytes + 2] = {};
};

}  // namespace

const MixEntry MixTable[16] = {
    {MixColour::kOnes, kFunctionReplace, false},   {MixColour::kZeros, kFunctionReplace, false},
    {MixColour::kNotPen, kFunctionAnd, true},      {MixColour::kNotPen, kFunctionAnd, false},
    {MixColour::kNotPen, kFunctionReplace, false}, {MixColour::kPen, kFunctionAnd, true},
    {MixColour::kOnes, kFunctionXor, false},       {MixColour::kPen, kFunctionXor, false},
    {MixColour::kNotPen, kFunctionOr, true},       {MixColour::kPen, kFunctionAnd, false},
    {MixColour::kNotPen, kFunctionXor, false},     {MixColour::kZeros, kFunctionOr, false},
    {MixColour::kNotPen, kFunctionOr, false},      {MixColour::kPen, kFunctionReplace, false},
    {MixColour::kPen, kFunctionOr, true},          {MixColour::kPen, kFunctionOr, false},
};

uint8_t MixColourFor(uint8_t mix, uint8_t pen) {
  switch (MixTable[mix & 0x0F].colour) {
    case MixColour::kOnes:
      return 0x0F;
    case MixColour::kZeros:
      return 0x00;
    case MixColour::kPen:
      return pen & 0x0F;
    case MixColour::kNotPen:
      return static_cast<uint8_t>(~pen & 0x0F);
  }
  return 0;
}

void PlanarSetColour(uint8_t colour, uint8_t function) {
  GcOut(kGcSetReset, colour & 0x0F);
  GcOut(kGcFunction, function);
  GcOut(kGcMode, 0x0B);
  GcOut(kGcDontCare, 0x00);
}

void PlanarEndColour() {
  GcOut(kGcFunction, kFunctionReplace);
  GcOut(kGcMode, 0x00);
}

void PlanarWriteMasked(uint16_t offset, uint8_t mask) {
  Write(offset, static_cast<uint8_t>(Read(offset) & mask));
}

void PlanarFillRects(const Planar& engine, uint8_t colour, uint8_t function, const PnRect& rect,
                     const PnRect* clips, uint32_t clip_count) {
  const ScreenGeometry& g = engine.geometry;
  PlanarSetColour(colour, function);
  const uint32_t n = clip_count == 0 ? 1 : clip_count;
  for (uint32_t i = 0; i < n; ++i) {
    const PnRect r =
        PnIntersect(PnIntersect(rect, clip_count == 0 ? rect : clips[i]), ScreenRect(g));
    if (r.empty()) continue;
    for (int32_t y = r.top; y < r.bottom; ++y)
      SolidRun(g, y, r.left, r.right, function == kFunctionReplace);
  }
  PlanarEndColour();
  PlainState();
}

StripStyle DashedStyle(const uint32_t* entries, uint8_t count) {
  StripStyle style;
  style.entries = entries;
  style.count = count;
  style.left = count > 0 ? entries[0] : 0;
  // A style whose entries are all 0 is one endless dash.
  bool any = false;
  for (uint8_t i = 0; i < count; ++i) any = any || entries[i] != 0;
  if (!any) style.count = 0;
  return style;
}

StripStyle PatternStyle(uint8_t pattern, uint8_t pixels_per_bit) {
  StripStyle style;
  style.pattern = pattern;
  style.bit = 0x80;
  style.pixels_per_bit = pixels_per_bit == 0 ? 1 : pixels_per_bit;
  style.pixels_left = style.pixels_per_bit;
  return style;
}

namespace {

// Whether the styled drawer draws the next pixel, and the style moved on past it.
bool DashPixel(StripStyle& style) {
  if (style.count == 0) return style.drawn;
  // Used-up entries (and entries of 0) pass; a style of nothing but 0 entries is one dash.
  for (uint32_t passed = 0; style.left == 0; ++passed) {
    if (passed > style.count) {
      style.count = 0;
      return style.drawn;
    }
    style.current = static_cast<uint8_t>((style.current + 1) % style.count);
    style.drawn = !style.drawn;
    style.left = style.entries[style.current];
  }
  --style.left;
  return style.drawn;
}
bool PatternPixel(StripStyle& style) {
  const bool draw = (style.pattern & style.bit) == 0;
  if (--style.pixels_left == 0) {
    style.pixels_left = style.pixels_per_bit == 0 ? 1 : style.pixels_per_bit;
    style.bit = static_cast<uint8_t>(style.bit == 1 ? 0x80 : style.bit >> 1);
  }
  return draw;
}

void Pixel(const ScreenGeometry& g, const PnRect& clip, int32_t x, int32_t y) {
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
  PlanarWriteMasked(static_cast<uint16_t>(Offset(g, x, y)), static_cast<uint8_t>(0x80 >> (x & 7)));
}

// The steps k of [k0, k1) for which start + k x step lies in [low, high).
void StepRange(int32_t start, int32_t step, int32_t low, int32_t high, int32_t* k0, int32_t* k1) {
  if (step == 0) {
    if (start < low || start >= high) *k1 = *k0;
    return;
  }
  if (step > 0) {
    *k0 = std::max(*k0, low - start);
    *k1 = std::min(*k1, high - start);
  } else {
    *k0 = std::max(*k0, start - high + 1);
    *k1 = std::min(*k1, start - low + 1);
  }
}

// `n` pixels from (x, y), each `sx` right and `sy` down of the one before, those inside `clip`.
void SolidPixels(const ScreenGeometry& g, const PnRect& clip, int32_t x, int32_t y, int32_t sx,
                 int32_t sy, int32_t n) {
  int32_t k0 = 0, k1 = n;
  StepRange(x, sx, clip.left, clip.right, &k0, &k1);
  StepRange(y, sy, clip.top, clip.bottom, &k0, &k1);
  for (int32_t k = k0; k < k1; ++k) Pixel(g, clip, x + k * sx, y + k * sy);
}

}  // namespace

void PlanarStrips(const Planar& engine, StripRecord& record, StripKind kind, const int32_t* lengths,
                  uint32_t count, uint8_t colour, uint8_t function, const PnRect& clip) {
  const ScreenGeometry& g = engine.geometry;
  const PnRect c = PnIntersect(clip, ScreenRect(g));
  const int32_t step = record.up ? -1 : 1;
  PlanarSetColour(colour, function);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t n = lengths[i];
    int32_t& x = record.x;
    int32_t& y = record.y;
    switch (kind) {
      case StripKind::kHorizontal:
        if (y >= c.top && y < c.bottom)
          SolidRun(g, y, std::max(x, c.left), std::min(x + n, c.right),
                   function == kFunctionReplace);
        x += n;
        y += step;
        break;
      case StripKind::kVertical:
        SolidPixels(g, c, x, y, 0, step, n);
        y += n * step;
        x += 1;
        break;
      case StripKind::kDiagonalShallow:
        SolidPixels(g, c, x, y, 1, step, n);
        x += n;
        y += (n - 1) * step;
        break;
      case StripKind::kDiagonalSteep:
        SolidPixels(g, c, x, y, 1, step, n);
        x += n - 1;
        y += n * step;
        break;
      case StripKind::kDashedHorizontal:
      case StripKind::kPatternHorizontal:
        for (int32_t k = 0; k < n; ++k) {
          const bool draw = kind == StripKind::kDashedHorizontal ? DashPixel(record.style)
                                                                 : PatternPixel(record.style);
          if (draw) Pixel(g, c, x + k, y);
        }
        x += n;
        y += step;
        break;
      case StripKind::kDashedVertical:
      case StripKind::kPatternVertical:
        for (int32_t k = 0; k < n; ++k) {
          const bool draw = kind == StripKind::kDashedVertical ? DashPixel(record.style)
                                                               : PatternPixel(record.style);
          if (draw) Pixel(g, c, x, y + k * step);
        }
        y += n * step;
        x += 1;
        break;
    }
  }
  PlanarEndColour();
  PlainState();
}

void PlanarBlt(Planar& engine, const PnRect& dest, const BltSource& source, const BltBrush* brush,
               uint8_t rop, const PnRect* clips, uint32_t clip_count) {
  const ScreenGeometry& g = engine.geometry;
  if (g.bytes_per_row > kMaxRowBytes) return;
  const bool uses_source = RopUsesSource(rop) && source.kind != BltSourceKind::kNone;
  const bool uses_dest = RopUsesDestination(rop);
  const bool uses_pattern = RopUsesPattern(rop);

  // Where the source exists, in destination coordinates.
  const int32_t dx = dest.left - source.x, dy = dest.top - source.y;
  PnRect reach = dest;
  const bool screen_source =
      source.kind == BltSourceKind::kScreen || source.kind == BltSourceKind::kScreenAsMono;
  if (uses_source) {
    const PnRect bounds = screen_source ? ScreenRect(g) : PnRect{0, 0, source.width, source.height};
    reach = PnIntersect(
        dest, PnRect{bounds.left + dx, bounds.top + dy, bounds.right + dx, bounds.bottom + dy});
    if (!screen_source && (source.bits == nullptr || source.stride * 8 < source.width)) return;
  }
  reach = PnIntersect(reach, ScreenRect(g));
  if (reach.empty()) return;

  PnRect touched = reach;
  if (uses_source && screen_source) {
    touched =
        PnRect{std::min(reach.left, reach.left - dx), std::min(reach.top, reach.top - dy),
               std::max(reach.right, reach.right - dx), std::max(reach.bottom, reach.bottom - dy)};
  }
  Exclude(engine, touched);

  const Brush* pattern = nullptr;
  Brush planar_brush;
  if (uses_pattern && brush != nullptr) {
    switch (brush->kind) {
      case BltBrushKind::kSolid:
        for (int p = 0; p < 4; ++p)
          std::fill_n(planar_brush.planes[p], 8, PlaneOf(brush->colour, p));
        pattern = &planar_brush;
        break;
      case BltBrushKind::kPlanar:
        for (int p = 0; p < 4; ++p) std::copy_n(brush->planes[p], 8, planar_brush.planes[p]);
        pattern = &planar_brush;
        break;
      case BltBrushKind::kMono:
        pattern = &MonoBrush(engine, *brush);
        break;
    }
  }

  SourceRow row(g, source, dx);
  GcOut(kGcBitMask, 0xFF);
  GcOut(kGcEnableSetReset, 0x00);
  GcOut(kGcFunction, kFunctionReplace);
  GcOut(kGcMode, 0x00);
  const uint32_t n = clip_count == 0 ? 1 : clip_count;
  for (uint32_t c = 0; c < n; ++c) {
    const PnRect r = PnIntersect(reach, clip_count == 0 ? reach : clips[c]);
    if (r.empty()) continue;
    const int32_t first = r.left >> 3, last = (r.right - 1) >> 3;
    const int32_t count = last - first + 1;
    const uint8_t left_mask = FromPixel(r.left), right_mask = ToPixel(r.right - 1);
    // A destination below its screen source goes bottom-up; a row is read whole before it is
    // written, so a copy along its own rows needs no order of its own.
    const bool bottom_up = uses_source && screen_source && dy > 0;
    for (int32_t k = 0; k < r.bottom - r.top; ++k) {
      const int32_t y = bottom_up ? r.bottom - 1 - k : r.top + k;
      if (uses_source) row.Load(y - dy, first, last);
      const uint32_t base = Offset(g, 0, y);
      for (int p = 0; p < 4; ++p) {
        GcOut(kGcReadMap, static_cast<uint8_t>(p));
        SeqOut(kSeqMapMask, static_cast<uint8_t>(1 << p));
        const uint8_t pat = pattern ? pattern->planes[p][y & 7] : 0;
        // The destination bytes the operation needs, or only the edges that keep pixels of
        // their own, then the row's results as one run.
        uint8_t d[kMaxRowBytes + 1] = {}, src[kMaxRowBytes + 1] = {}, out[kMaxRowBytes + 1];
        if (uses_source) row.Plane(p, count, src);
        if (uses_dest) {
          M().video().ReadMemoryRun(VideoAt(base + first), d, static_cast<uint32_t>(count));
        } else {
          const uint8_t first_mask = first == last ? left_mask & right_mask : left_mask;
          if (first_mask != 0xFF) d[0] = Read(base + first);
          if (right_mask != 0xFF && last != first) d[count - 1] = Read(base + last);
        }
        for (int32_t i = 0; i < count; ++i) out[i] = Rop3(rop, d[i], src[i], pat);
        out[0] = static_cast<uint8_t>((out[0] & left_mask) | (d[0] & ~left_mask));
        out[count - 1] =
            static_cast<uint8_t>((out[count - 1] & right_mask) | (d[count - 1] & ~right_mask));
        M().video().WriteMemoryRun(VideoAt(base + first), out, static_cast<uint32_t>(count));
      }
    }
  }
  GcOut(kGcReadMap, 0x00);
  PlainState();
  Unexclude(engine);
}

void PlanarFromPacked(const uint8_t* packed, uint8_t* planes, uint32_t bytes) {
  const uint32_t out = PlanarRowBytes(bytes);
  for (uint32_t i = 0; i < out; ++i) {
    uint8_t plane_bytes[4] = {};
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t at = i * 4 + k;
      const uint8_t two = at < bytes ? packed[at] : 0;
      const uint8_t pixels[2] = {static_cast<uint8_t>(two >> 4), static_cast<uint8_t>(two & 0x0F)};
      for (int half = 0; half < 2; ++half) {
        const int bit = 7 - static_cast<int>(k * 2 + half);
        for (int p = 0; p < 4; ++p)
          plane_bytes[p] =
              static_cast<uint8_t>(plane_bytes[p] | (((pixels[half] >> p) & 1) << bit));
      }
    }
    for (int p = 0; p < 4; ++p) planes[p * out + i] = plane_bytes[p];
  }
}

void PlanarSaveState(Planar& engine) {
  PlanarState& s = engine.saved;
  s.seq_index = M().In(kSeqIndex);
  s.gc_index = M().In(kGcIndex);
  s.map_mask = SeqIn(kSeqMapMask);
  s.set_reset = GcIn(kGcSetReset);
  s.enable_set_reset = GcIn(kGcEnableSetReset);
  s.colour_compare = GcIn(kGcColourCompare);
  s.function = GcIn(kGcFunction);
  s.mode = GcIn(kGcMode);
  s.dont_care = GcIn(kGcDontCare);
  s.bit_mask = GcIn(kGcBitMask);
  // Write mode 1 puts the latches into every enabled plane; the plane-number byte then answers
  // with the read map select's plane.
  SeqOut(kSeqMapMask, 0x0F);
  GcOut(kGcMode, 0x01);
  Write(kLatchByte, 0);
  s.read_map = Read(kPlaneNumberByte);
  Write(kLatchCopyByte, 0);
  PlainState();
}

void PlanarRestoreState(const Planar& engine) {
  const PlanarState& s = engine.saved;
  // The latches come back from the byte the save wrote them to.
  Read(kLatchByte);
  SeqOut(kSeqMapMask, s.map_mask);
  GcOut(kGcSetReset, s.set_reset);
  GcOut(kGcEnableSetReset, s.enable_set_reset);
  GcOut(kGcColourCompare, s.colour_compare);
  GcOut(kGcFunction, s.function);
  GcOut(kGcReadMap, s.read_map);
  GcOut(kGcMode, s.mode);
  GcOut(kGcDontCare, s.dont_care);
  GcOut(kGcBitMask, s.bit_mask);
  M().Out(kSeqIndex, s.seq_index);
  M().Out(kGcIndex, s.gc_index);
}

}  // namespace vga16
