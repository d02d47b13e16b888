// The palette order: palette entries from the stream (and kept in the cache under a handle) or
// from the cache, then the whole palette into the DAC.
//
// The order is read byte-wise: the decoder hands it what the packet holds (`wanted()` says how
// many more bytes the order needs at least) and the order keeps its place when a packet ends, so
// it runs on under any decoder that suspends an order at a packet's end.
//
// Order fields: a word w (first entry i0 = w & 0xFF, mode m = w >> 14); for m = 1 and 2 a word h
// (handle h >> 4, cache kind by h & 3: 0 is kind 2, 1 kind 1, 2 kind 0); for m = 0 and 1 a count
// byte n and n + 1 colour triples. m = 3 changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesa256/screen.h"

namespace vesa256 {

// The cache's side of the order (the bitmap cache implements it). Each call checks the handle
// against the kind's directory and the size against the kind's unit, and refuses what does not
// fit.
class PaletteCache {
 public:
  virtual ~PaletteCache() = default;
  virtual bool Store(uint8_t kind, uint16_t handle, const uint8_t* data, size_t size) = 0;
  // Copies at most `room` bytes of the entry into `out`; `*size` is the number copied.
  virtual bool Load(uint8_t kind, uint16_t handle, uint8_t* out, size_t room, size_t* size) = 0;
};

// The largest cache entry of a palette: a count word and 256 triples.
inline constexpr size_t kPaletteEntryMax = 2 + 3 * 256;

class PaletteOrder {
 public:
  // A new order begins (after its code byte).
  void Start();
  bool done() const { return phase_ == Phase::kDone; }
  // The fewest bytes the order still needs (0 once done).
  size_t wanted() const;
  // Takes bytes of the order from `data`: returns how many it used (all of them, or fewer when
  // the order ended inside the packet). The order's changes reach `screen`'s palette and DAC;
  // `cache` may be null (a palette for or from the cache then changes nothing there).
  size_t Feed(const uint8_t* data, size_t length, VesaScreen& screen, PaletteCache* cache);

 private:
  enum class Phase : uint8_t { kWord, kHandle, kCount, kColours, kDone };
  void Finish(VesaScreen& screen, PaletteCache* cache);
  void FromCache(VesaScreen& screen, PaletteCache* cache);

  Phase phase_ = Phase::kDone;
  uint8_t field_[2] = {};
  uint8_t field_have_ = 0;
  uint8_t first_ = 0, mode_ = 0;
  uint16_t handle_word_ = 0;
  uint16_t count_ = 0;  // 1 to 256 triples
  uint16_t colour_bytes_ = 0;
  // The cache entry being built: count word, then the triples as the palette takes them.
  uint8_t entry_[kPaletteEntryMax] = {};
};

}  // namespace vesa256
