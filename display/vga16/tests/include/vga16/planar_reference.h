// A plain per-pixel picture of 4-bit colours and the drawing rules of the planar primitives
// applied to it one pixel at a time, for tests to compare the planar engine's output with. It
// works from the rules alone (the mix results, the function select, the strip walks, the ternary
// raster operation's bit per pixel and plane) and shares no code with the engine: only the
// engine's argument types.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/vga.h"
#include "vga16/modes.h"
#include "vga16/planar.h"

namespace vga16::reference {

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // one colour a pixel, rows top first
  bool inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  friend bool operator==(const Picture&, const Picture&) = default;
};

// The screen as the card's planes hold it: pixel (x, y) gathers bit 7 - x mod 8 of byte
// y x bytes per row + x / 8 from each plane.
inline Picture Snapshot(const machine::Vga& vga, const ScreenGeometry& g) {
  Picture picture{g.width, g.height, std::vector<uint8_t>(size_t{g.width} * g.height)};
  for (int32_t y = 0; y < g.height; ++y) {
    for (int32_t x = 0; x < g.width; ++x) {
      const size_t at = static_cast<size_t>(y) * g.bytes_per_row + x / 8;
      uint8_t colour = 0;
      for (int p = 0; p < 4; ++p) colour |= ((vga.plane(p)[at] >> (7 - x % 8)) & 1) << p;
      picture.at(x, y) = colour;
    }
  }
  return picture;
}

// The result of a line mix over destination `d` with pen `p`, as the mix's result reads.
inline uint8_t MixResult(uint8_t mix, uint8_t d, uint8_t p) {
  uint32_t r = 0;
  switch (mix & 15) {
    case 0:
      r = 15;
      break;
    case 1:
      r = 0;
      break;
    case 2:
      r = ~(d | p);
      break;
    case 3:
      r = d & ~p;
      break;
    case 4:
      r = ~p;
      break;
    case 5:
      r = p & ~d;
      break;
    case 6:
      r = ~d;
      break;
    case 7:
      r = d ^ p;
      break;
    case 8:
      r = ~(d & p);
      break;
    case 9:
      r = d & p;
      break;
    case 10:
      r = ~(d ^ p);
      break;
    case 11:
      r = d;
      break;
    case 12:
      r = d | ~p;
      break;
    case 13:
      r = p;
      break;
    case 14:
      r = p | ~d;
      break;
    case 15:
      r = d | p;
      break;
  }
  return static_cast<uint8_t>(r & 15);
}

// `colour` combined with the destination by a function select value.
inline uint8_t FunctionResult(uint8_t function, uint8_t colour, uint8_t d) {
  switch (function) {
    case kFunctionAnd:
      return colour & d;
    case kFunctionOr:
      return (colour | d) & 15;
    case kFunctionXor:
      return (colour ^ d) & 15;
    default:
      return colour & 15;
  }
}

inline void Plot(Picture& picture, int32_t x, int32_t y, uint8_t colour, uint8_t function) {
  if (picture.inside(x, y)) picture.at(x, y) = FunctionResult(function, colour, picture.at(x, y));
}

inline void Fill(Picture& picture, const PnRect& rect, const PnRect* clips, uint32_t count,
                 uint8_t colour, uint8_t function) {
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    for (int32_t x = rect.left; x < rect.right; ++x) {
      // Each clip rectangle draws its part once: a pixel under two rectangles is drawn twice.
      for (uint32_t i = 0; i < (count == 0 ? 1 : count); ++i) {
        if (count != 0 &&
            (x < clips[i].left || x >= clips[i].right || y < clips[i].top || y >= clips[i].bottom))
          continue;
        Plot(picture, x, y, colour, function);
      }
    }
  }
}

// A walk along dashes and gaps, or along the bits of a pattern byte.
struct Style {
  std::vector<uint32_t> dashes;  // lengths; the first one is a dash
  size_t entry = 0;
  uint32_t used = 0;  // pixels of the current entry gone
  bool dash = true;
  uint8_t pattern = 0;
  int bit = 7;
  int per_bit = 1, used_bits = 0;

  bool DashNext() {
    uint32_t total = 0;
    for (uint32_t d : dashes) total += d;
    if (total == 0) return true;
    while (dashes[entry] == used) {  // entries of 0 pass at once
      entry = (entry + 1) % dashes.size();
      dash = !dash;
      used = 0;
    }
    const bool draw = dash;
    ++used;
    return draw;
  }
  bool PatternNext() {
    const bool draw = ((pattern >> bit) & 1) == 0;
    if (++used_bits == per_bit) {
      used_bits = 0;
      bit = bit == 0 ? 7 : bit - 1;
    }
    return draw;
  }
};

// Strips from (x, y) as the drawer table reads: `paint`(x, y) for each pixel drawn (a styled
// kind walks `style`); (x, y) ends at the next strip's start.
template <typename Paint>
void WalkStrips(int32_t& x, int32_t& y, bool up, StripKind kind,
                const std::vector<int32_t>& lengths, Style& style, Paint&& paint) {
  const int32_t down = up ? -1 : 1;
  for (int32_t n : lengths) {
    int32_t px = x, py = y;
    for (int32_t k = 0; k < n; ++k) {
      bool draw = true;
      if (kind == StripKind::kDashedHorizontal || kind == StripKind::kDashedVertical)
        draw = style.DashNext();
      if (kind == StripKind::kPatternHorizontal || kind == StripKind::kPatternVertical)
        draw = style.PatternNext();
      if (draw) paint(px, py);
      if (k + 1 == n) break;
      switch (kind) {
        case StripKind::kHorizontal:
        case StripKind::kDashedHorizontal:
        case StripKind::kPatternHorizontal:
          ++px;
          break;
        case StripKind::kVertical:
        case StripKind::kDashedVertical:
        case StripKind::kPatternVertical:
          py += down;
          break;
        default:
          ++px, py += down;
          break;
      }
    }
    // The last pixel to the next strip's first.
    switch (kind) {
      case StripKind::kHorizontal:
      case StripKind::kDashedHorizontal:
      case StripKind::kPatternHorizontal:
        x += n, y += down;
        break;
      case StripKind::kVertical:
      case StripKind::kDashedVertical:
      case StripKind::kPatternVertical:
        x += 1, y += down * n;
        break;
      case StripKind::kDiagonalShallow:
        x += n, y += down * (n - 1);
        break;
      case StripKind::kDiagonalSteep:
        x += n - 1, y += down * n;
        break;
    }
  }
}

// The strips in `colour` combined by `function`, their pixels inside `clip` drawn.
inline void Strips(Picture& picture, int32_t& x, int32_t& y, bool up, StripKind kind,
                   const std::vector<int32_t>& lengths, Style& style, uint8_t colour,
                   uint8_t function, const PnRect& clip) {
  WalkStrips(x, y, up, kind, lengths, style, [&](int32_t px, int32_t py) {
    if (px >= clip.left && px < clip.right && py >= clip.top && py < clip.bottom)
      Plot(picture, px, py, colour, function);
  });
}

inline bool Bit(const uint8_t* row, int32_t x) {
  return (row[x / 8] >> (7 - x % 8)) & 1;
}

// The brush's colour at screen pixel (x, y).
inline uint8_t BrushColour(const BltBrush& brush, int32_t x, int32_t y) {
  switch (brush.kind) {
    case BltBrushKind::kSolid:
      return brush.colour & 15;
    case BltBrushKind::kMono:
      return Bit(&brush.mono[y & 7], x & 7) ? brush.foreground : brush.background;
    case BltBrushKind::kPlanar: {
      uint8_t c = 0;
      for (int p = 0; p < 4; ++p) c |= Bit(&brush.planes[p][y & 7], x & 7) << p;
      return c;
    }
  }
  return 0;
}

// The source's colour at source pixel (sx, sy), `screen` being the picture before the transfer.
inline uint8_t SourceColour(const BltSource& s, const Picture& screen, int32_t sx, int32_t sy) {
  switch (s.kind) {
    case BltSourceKind::kScreen:
      return screen.at(sx, sy);
    case BltSourceKind::kScreenAsMono:
      return screen.at(sx, sy) == s.background ? s.foreground : s.background;
    case BltSourceKind::kMono:
      return Bit(s.bits + static_cast<size_t>(sy) * s.stride, sx) ? s.foreground : s.background;
    case BltSourceKind::kPlanar: {
      uint8_t c = 0;
      for (int p = 0; p < 4; ++p)
        c |= Bit(s.bits + (static_cast<size_t>(sy) * 4 + p) * s.stride, sx) << p;
      return c;
    }
    case BltSourceKind::kNone:
      return 0;
  }
  return 0;
}

inline bool SourceExists(const BltSource& s, const Picture& screen, int32_t sx, int32_t sy) {
  if (s.kind == BltSourceKind::kScreen || s.kind == BltSourceKind::kScreenAsMono)
    return screen.inside(sx, sy);
  return sx >= 0 && sy >= 0 && sx < s.width && sy < s.height;
}

// Bit (4P + 2S + D) of `rop`, plane by plane.
inline uint8_t Rop3Pixel(uint8_t rop, uint8_t p, uint8_t s, uint8_t d) {
  uint8_t r = 0;
  for (int plane = 0; plane < 4; ++plane) {
    const int at = 4 * ((p >> plane) & 1) + 2 * ((s >> plane) & 1) + ((d >> plane) & 1);
    r |= ((rop >> at) & 1) << plane;
  }
  return r;
}

inline void Blt(Picture& picture, const PnRect& dest, const BltSource& source,
                const BltBrush* brush, uint8_t rop, const PnRect* clips, uint32_t count) {
  const bool uses_source = ((rop >> 2) & 0x33) != (rop & 0x33);
  // Each clip rectangle is a transfer of its own over what the ones before it left.
  for (uint32_t i = 0; i < (count == 0 ? 1 : count); ++i) {
    const Picture before = picture;
    for (int32_t y = dest.top; y < dest.bottom; ++y) {
      for (int32_t x = dest.left; x < dest.right; ++x) {
        if (!picture.inside(x, y)) continue;
        if (count != 0 &&
            (x < clips[i].left || x >= clips[i].right || y < clips[i].top || y >= clips[i].bottom))
          continue;
        const int32_t sx = source.x + (x - dest.left), sy = source.y + (y - dest.top);
        uint8_t s = 0;
        if (uses_source && source.kind != BltSourceKind::kNone) {
          if (!SourceExists(source, before, sx, sy)) continue;
          s = SourceColour(source, before, sx, sy);
        }
        const uint8_t p = brush ? BrushColour(*brush, x, y) : 0;
        picture.at(x, y) = Rop3Pixel(rop, p, s, picture.at(x, y));
      }
    }
  }
}

}  // namespace vga16::reference
