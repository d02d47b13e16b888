// The row loop of the ternary raster operations.
#include "display/rop.h"

#include <cstring>

namespace {

// Rows go 8 pixels at a time as 64-bit words: the bit rule holds bit by bit, and the pattern
// repeats every 8 pixels, so one pattern word (the 8 pattern bytes from the row's phase) serves
// every word of the row.
uint64_t Load(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}
uint64_t PatternWord(const uint8_t* pattern, uint32_t phase) {
  uint8_t bytes[8];
  for (uint32_t i = 0; i < 8; ++i) bytes[i] = pattern[(phase + i) & 7];
  return Load(bytes);
}

// Any operation as the union of its minterms: for each (p, s, d) whose bit the index sets, the
// bits where the pattern, source and destination have those values.
template <typename T>
T Minterms(uint8_t index, T d, T s, T p) {
  T result = 0;
  for (int term = 0; term < 8; ++term) {
    const T chosen = ((index >> term) & 1) != 0 ? static_cast<T>(~T{0}) : T{0};
    const T pm = (term & 4) ? p : static_cast<T>(~p);
    const T sm = (term & 2) ? s : static_cast<T>(~s);
    const T dm = (term & 1) ? d : static_cast<T>(~d);
    result = static_cast<T>(result | (chosen & pm & sm & dm));
  }
  return result;
}

// The row with `op` (destination, source, pattern), in words and then the rest pixel by pixel;
// `op` is written once for both widths.
template <typename Op>
void Rows(uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t phase, uint32_t n,
          Op op) {
  const uint64_t p = PatternWord(pattern, phase);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Store(dst + i, static_cast<uint64_t>(op(Load(dst + i), src ? Load(src + i) : uint64_t{0}, p)));
  }
  for (; i < n; ++i) {
    dst[i] = static_cast<uint8_t>(op(dst[i], src ? src[i] : uint8_t{0}, pattern[(phase + i) & 7]));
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
    case 0xCC:
      std::memmove(dst, src, n);
      return;
    case 0x55:
      return Rows(dst, nullptr, pattern, phase, n, [](auto d, auto, auto) { return ~d; });
    case 0xF0:
      return Rows(dst, nullptr, pattern, phase, n, [](auto, auto, auto p) { return p; });
    case 0x5A:
      return Rows(dst, nullptr, pattern, phase, n, [](auto d, auto, auto p) { return d ^ p; });
    case 0xA5:
      return Rows(dst, nullptr, pattern, phase, n, [](auto d, auto, auto p) { return ~(d ^ p); });
    case 0x88:
      return Rows(dst, src, pattern, phase, n, [](auto d, auto s, auto) { return d & s; });
    case 0xEE:
      return Rows(dst, src, pattern, phase, n, [](auto d, auto s, auto) { return d | s; });
    case 0x66:
      return Rows(dst, src, pattern, phase, n, [](auto d, auto s, auto) { return d ^ s; });
    case 0xBB:
      return Rows(dst, src, pattern, phase, n, [](auto d, auto s, auto) { return ~s | d; });
    case 0x22:
      return Rows(dst, src, pattern, phase, n, [](auto d, auto s, auto) { return ~s & d; });
    default:
      return Rows(dst, src, pattern, phase, n, [index](auto d, auto s, auto p) {
        return Minterms<decltype(d)>(index, d, s, p);
      });
  }
}
