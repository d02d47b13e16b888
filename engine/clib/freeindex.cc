#include "freeindex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vntclib {
namespace {

constexpr uint32_t kGroup = FreeIndex::kGroup;

uint32_t Highest(uint64_t word) {
  return 63 - static_cast<uint32_t>(__builtin_clzll(word));
}

uint32_t Lowest(uint64_t word) {
  return static_cast<uint32_t>(__builtin_ctzll(word));
}

uint32_t Whole(uint32_t entries, uint32_t per) {
  return (entries + per - 1) / per;
}

#if defined(__SSE2__)

// Groups are compared eight entries to an SSE2 register. The entries are unsigned, SSE2
// compares and takes maxima of signed words only: every entry is first moved by 0x8000.
__m128i Biased(const uint16_t* entries) {
  return _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(entries)),
                       _mm_set1_epi16(static_cast<int16_t>(0x8000)));
}

// Ones at entry 32 alone: the 32 entries from kOneAt + 32 - lane are ones at `lane` alone.
alignas(64) constexpr uint16_t kOneAt[2 * kGroup] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF};

// The largest entry of the group once entry `lane` holds `value`, read before that entry is
// written, so that no load waits on the store: the entry counts as 0, and `value` joins.
uint16_t LargestWith(const uint16_t* group, uint32_t lane, uint16_t value) {
  const uint16_t* only = kOneAt + kGroup - lane;
  __m128i largest = _mm_set1_epi16(static_cast<int16_t>(value ^ 0x8000));
  for (uint32_t j = 0; j < kGroup; j += 8) {
    const __m128i others =
        _mm_andnot_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(only + j)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(group + j)));
    largest = _mm_max_epi16(largest, _mm_xor_si128(others, _mm_set1_epi16(-0x8000)));
  }
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  largest = _mm_max_epi16(largest, _mm_shufflelo_epi16(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  return static_cast<uint16_t>(_mm_cvtsi128_si32(largest) ^ 0x8000);
}

// The first entry of the group that holds `units`, or kGroup when none does: the whole group
// is compared at once, and the first hit is the lowest bit of the packed results.
uint32_t FirstHolding(const uint16_t* group, uint16_t units) {
  const __m128i below = _mm_set1_epi16(static_cast<int16_t>((units - 1) ^ 0x8000));
  uint32_t hits = 0;
  for (uint32_t j = 0; j < kGroup; j += 16) {
    const __m128i low = _mm_cmpgt_epi16(Biased(group + j), below);
    const __m128i high = _mm_cmpgt_epi16(Biased(group + j + 8), below);
    hits |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) << j;
  }
  return hits != 0 ? Lowest(hits) : kGroup;
}

#else

// Without SSE2 the same answers come from plain loops over the group.
uint16_t LargestWith(const uint16_t* group, uint32_t lane, uint16_t value) {
  uint16_t largest = value;
  for (uint32_t j = 0; j < kGroup; ++j) {
    if (j != lane && group[j] > largest) largest = group[j];
  }
  return largest;
}

uint32_t FirstHolding(const uint16_t* group, uint16_t units) {
  const uint16_t below = static_cast<uint16_t>(units - 1);
  for (uint32_t j = 0; j < kGroup; ++j) {
    if (units != 0 && group[j] > below) return j;
  }
  return kGroup;
}

#endif

}  // namespace

void FreeIndex::Reset(uint32_t slots) {
  uint32_t starts[kMaxLevels] = {};
  uint32_t groups = 0;
  uint32_t entries = slots;
  levels_ = 0;
  do {
    starts[levels_++] = groups;
    entries = Whole(entries, kGroup);
    groups += entries;
  } while (entries > 1);
  groups_.assign(groups, Group{});
  for (size_t k = 0; k < levels_; ++k) size_[k] = groups_[starts[k]].size;

  uint32_t words = 0;
  entries = slots;
  bit_levels_ = 0;
  do {
    starts[bit_levels_++] = words;
    entries = Whole(entries, 64);
    words += entries;
  } while (entries > 1);
  words_.assign(words, 0);
  for (size_t k = 0; k < bit_levels_; ++k) bits_[k] = &words_[starts[k]];
}

void FreeIndex::Set(uint32_t slot, uint16_t units) {
  // Each level's entry changes, and with it the largest of its group in the level above,
  // until a group's largest stays what it was.
  uint16_t* entry = size_[0] + slot;
  const uint16_t was = *entry;
  uint16_t old = was;
  uint16_t value = units;
  uint32_t i = slot;
  for (size_t k = 1; k < levels_ && old != value; ++k) {
    const uint32_t up = i / kGroup;
    uint16_t* above = size_[k] + up;
    const uint16_t largest = *above;
    uint16_t now;
    if (value >= largest) {
      now = value;  // a larger size is the group's largest at once
    } else if (old == largest) {
      // The group's largest may have gone; a slot alone in its group needs no look at the rest.
      const uint32_t lane = i % kGroup;
      now = k == 1 && AloneInGroup(slot) ? value : LargestWith(entry - lane, lane, value);
    } else {
      break;  // smaller than the group's largest, before and after
    }
    *entry = value;
    entry = above;
    old = largest;
    value = now;
    i = up;
  }
  *entry = value;
  if ((was != 0) == (units != 0)) return;
  // The bitmaps: a bit per slot, and above it a bit per word that holds any.
  i = slot;
  for (size_t k = 0; k < bit_levels_; ++k) {
    uint64_t& word = bits_[k][i / 64];
    const bool was_empty = word == 0;
    const uint64_t bit = uint64_t{1} << (i % 64);
    word = units != 0 ? word | bit : word & ~bit;
    if ((word == 0) == was_empty) break;  // the word above keeps its bit
    i /= 64;
  }
}

uint32_t FreeIndex::FirstFit(uint32_t units) const {
  if (units == 0 || units > 0xFFFF) return kNone;
  uint32_t i = 0;
  for (size_t k = levels_; k-- > 0;) {
    const uint32_t lane = FirstHolding(size_[k] + i * kGroup, static_cast<uint16_t>(units));
    if (lane == kGroup) return kNone;  // only the top can have no region large enough
    i = i * kGroup + lane;
  }
  return i;
}

// A bitmap word covers two groups of slots, the first in its low half.
static_assert(kGroup == 32);
bool FreeIndex::AloneInGroup(uint32_t slot) const {
  const uint64_t group = uint64_t{0xFFFFFFFF} << (slot & 32);
  return (bits_[0][slot / 64] & group & ~(uint64_t{1} << (slot % 64))) == 0;
}

// The highest set bit below `slot`: in its own word, else in the highest word below that the
// level above knows to hold one, and from there down to the slots.
uint32_t FreeIndex::Before(uint32_t slot) const {
  uint32_t i = slot;
  size_t k = 0;
  for (;; ++k) {
    if (k == bit_levels_) return kNone;
    const uint32_t w = i / 64;
    const uint64_t below = bits_[k][w] & ((uint64_t{1} << (i % 64)) - 1);
    if (below != 0) {
      i = w * 64 + Highest(below);
      break;
    }
    i = w;
  }
  while (k-- > 0) i = i * 64 + Highest(bits_[k][i]);
  return i;
}

uint32_t FreeIndex::After(uint32_t slot) const {
  uint32_t i = slot;
  size_t k = 0;
  for (;; ++k) {
    if (k == bit_levels_) return kNone;
    const uint32_t w = i / 64;
    const uint32_t b = i % 64;
    const uint64_t above = b == 63 ? 0 : bits_[k][w] & (~uint64_t{0} << (b + 1));
    if (above != 0) {
      i = w * 64 + Lowest(above);
      break;
    }
    i = w;
  }
  while (k-- > 0) i = i * 64 + Lowest(bits_[k][i]);
  return i;
}

}  // namespace vntclib
