// Ternary raster operations: how a destination, a source and a pattern combine. The result bit
// at each position is bit number (4 x p + 2 x s + d) of the operation's index, where p, s and d
// are the pattern, source and destination bits there; index 0 gives 0 and 255 gives 255
// whatever the inputs. The row routine has loops of its own for the frequent operations and a
// general loop for the rest; both give what Combine gives for every byte.
#pragma once

#include <cstdint>

// Combine(index, D, S, P) for whole bytes.
inline constexpr uint8_t PnCombine(uint8_t index, uint8_t d, uint8_t s, uint8_t p) {
  uint8_t result = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const int at = 4 * ((p >> bit) & 1) + 2 * ((s >> bit) & 1) + ((d >> bit) & 1);
    result = static_cast<uint8_t>(result | (((index >> at) & 1) << bit));
  }
  return result;
}

// Whether the operation reads the source, and the destination.
inline constexpr bool PnRopUsesSource(uint8_t index) {
  return ((index >> 2) & 0x33) != (index & 0x33);
}
inline constexpr bool PnRopUsesDestination(uint8_t index) {
  return ((index >> 1) & 0x55) != (index & 0x55);
}

// One row of `n` pixels: dst[i] = Combine(index, dst[i], src[i], pattern[(phase + i) & 7]).
// `src` may be null when the operation does not use the source; `pattern` is an 8-byte row of
// the pattern (a solid colour is 8 equal bytes), `phase` the pattern column of dst[0].
void PnRopRow(uint8_t index, uint8_t* dst, const uint8_t* src, const uint8_t* pattern,
              uint32_t phase, uint32_t n);
