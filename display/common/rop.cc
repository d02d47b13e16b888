// The row loop of the ternary raster operations.
#include "display/rop.h"

#include <cstring>

namespace {

// Any operation as the union of its minterms: for each (p, s, d) whose bit the index sets, the
// bits where the pattern, source and destination have those values.
void General(uint8_t index, uint8_t* dst, const uint8_t* src, const uint8_t* pattern,
             uint32_t phase, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t d = dst[i];
    const uint8_t s = src != nullptr ? src[i] : 0;
    const uint8_t p = pattern[(phase + i) & 7];
    uint8_t result = 0;
    for (int term = 0; term < 8; ++term) {
      if (((index >> term) & 1) == 0) continue;
      const uint8_t pm = (term & 4) ? p : static_cast<uint8_t>(~p);
      const uint8_t sm = (term & 2) ? s : static_cast<uint8_t>(~s);
      const uint8_t dm = (term & 1) ? d : static_cast<uint8_t>(~d);
      result = static_cast<uint8_t>(result | (pm & sm & dm));
    }
    dst[i] = result;
  }
}

}  // namespace

void PnRopRow(uint8_t index, uint8_t* dst, const uint8_t* src, const uint8_t* pattern,
              uint32_t phase, uint32_t n) {
  switch (index) {
    case 0x00:
      std::memset(dst, 0x00, n);
      return;
    case 0xFF:
      std::memset(dst, 0xFF, n);
      return;
    case 0x55:
      for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
      return;
    case 0xF0:
      for (uint32_t i = 0; i < n; ++i) dst[i] = pattern[(phase + i) & 7];
      return;
    case 0x5A:
      for (uint32_t i = 0; i < n; ++i) dst[i] ^= pattern[(phase + i) & 7];
      return;
    case 0xA5:
      for (uint32_t i = 0; i < n; ++i) {
        dst[i] = static_cast<uint8_t>(~(dst[i] ^ pattern[(phase + i) & 7]));
      }
      return;
    case 0xCC:
      std::memmove(dst, src, n);
      return;
    case 0x88:
      for (uint32_t i = 0; i < n; ++i) dst[i] &= src[i];
      return;
    case 0xEE:
      for (uint32_t i = 0; i < n; ++i) dst[i] |= src[i];
      return;
    case 0x66:
      for (uint32_t i = 0; i < n; ++i) dst[i] ^= src[i];
      return;
    case 0xBB:
      for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i] | dst[i]);
      return;
    case 0x22:
      for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i] & dst[i]);
      return;
    default:
      General(index, dst, src, pattern, phase, n);
      return;
  }
}
