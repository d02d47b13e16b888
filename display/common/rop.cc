// The row loop of the ternary raster operations.
#include "display/rop.h"

#include <cstring>
#include <type_traits>

namespace {

// Rows go 16 pixels at a time as vector words of two 64-bit halves, which the processor combines
// in one instruction: the bit rule holds bit by bit, and the pattern repeats every 8 pixels, so
// one pattern word (16 pattern bytes from the row's phase) serves every word of the row.
using Word = uint64_t __attribute__((vector_size(16)));
Word Load(const uint8_t* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store(uint8_t* p, Word v) {
  std::memcpy(p, &v, sizeof v);
}
Word PatternWord(const uint8_t* pattern, uint32_t phase) {
  uint8_t bytes[sizeof(Word)];
  for (uint32_t i = 0; i < sizeof bytes; ++i) bytes[i] = pattern[(phase + i) & 7];
  return Load(bytes);
}

// `b` where `m` has a 1 bit, `a` where it has a 0.
template <typename T>
T Select(T m, T a, T b) {
  return static_cast<T>(a ^ ((a ^ b) & m));
}
// Bit `at` of the index in every bit of T.
template <typename T>
T Spread(uint8_t index, int at) {
  return ((index >> at) & 1) != 0 ? static_cast<T>(~T{0}) : T{0};
}
// Any operation by its truth table: the pattern picks, bit by bit, the half of the index that
// holds for it (bits 0-3 for p = 0, 4-7 for p = 1), then the source and the destination pick the
// result within that half. A row's pattern word is the same for every word of the row, so the
// four words of the first step are made once a row.
template <typename T>
class TruthTable {
 public:
  TruthTable(uint8_t index, T p) {
    for (int sd = 0; sd < 4; ++sd) {
      half_[sd] = Select(p, Spread<T>(index, sd), Spread<T>(index, 4 + sd));
    }
  }
  T operator()(T d, T s) const {
    return Select(s, Select(d, half_[0], half_[1]), Select(d, half_[2], half_[3]));
  }

 private:
  T half_[4];
};

// The row with `op` (destination, source, pattern), in words and then the rest pixel by pixel;
// `op` is written once for both widths.
template <typename Op>
void Rows(uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t phase, uint32_t n,
          Op op) {
  const Word p = PatternWord(pattern, phase);
  uint32_t i = 0;
  for (; i + sizeof(Word) <= n; i += sizeof(Word)) {
    Store(dst + i, static_cast<Word>(op(Load(dst + i), src ? Load(src + i) : Word{}, p)));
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
    default: {
      const TruthTable<Word> words(index, PatternWord(pattern, phase));
      return Rows(dst, src, pattern, phase, n, [index, &words](auto d, auto s, auto p) {
        if constexpr (std::is_same_v<decltype(d), Word>) {
          return words(d, s);
        } else {
          return TruthTable<decltype(d)>(index, p)(d, s);
        }
      });
    }
  }
}
