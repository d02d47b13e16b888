// What a blit-heavy scene draws, for the blit benchmarks of both display drivers: its orders and
// the pixels of their destinations on a screen of the given size (a copy counts only what it
// reads from the screen too), found by the order decoder with counting handlers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/pndecoder.h"

struct BlitWork {
  int64_t orders = 0, pixels = 0;
  int64_t width = 0, height = 0;

  int64_t Area(int64_t left, int64_t top, int64_t right, int64_t bottom) const {
    left = std::max<int64_t>(left, 0), top = std::max<int64_t>(top, 0);
    right = std::min(right, width), bottom = std::min(bottom, height);
    return left < right && top < bottom ? (right - left) * (bottom - top) : 0;
  }
};

inline BlitWork MeasureBlits(const std::vector<std::vector<uint8_t>>& packets, int64_t width,
                             int64_t height) {
  BlitWork work;
  work.width = width;
  work.height = height;
  PnHandlers h{};
  h.context = &work;
  h.mode = [](void* c, uint8_t, uint16_t, uint16_t) { ++static_cast<BlitWork*>(c)->orders; };
  h.brush = [](void*, const PnBrush&) { return true; };
  h.pat_blt = [](void* c, const PnRect& r, PnRop) {
    auto* w = static_cast<BlitWork*>(c);
    ++w->orders;
    w->pixels += w->Area(r.left, r.top, r.right, r.bottom);
  };
  h.scr_blt = [](void* c, const PnRect& r, int32_t sx, int32_t sy, PnRop) {
    auto* w = static_cast<BlitWork*>(c);
    ++w->orders;
    const int64_t dx = int64_t{sx} - r.left, dy = int64_t{sy} - r.top;
    w->pixels += w->Area(std::max<int64_t>(r.left, -dx), std::max<int64_t>(r.top, -dy),
                         std::min<int64_t>(r.right, w->width - dx),
                         std::min<int64_t>(r.bottom, w->height - dy));
  };
  PnDecoder decoder(&h);
  decoder.Open();
  for (const auto& p : packets) decoder.Input(p.data(), static_cast<uint16_t>(p.size()));
  return work;
}
