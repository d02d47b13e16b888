#include "freeindex.h"

namespace vntclib {
namespace {

constexpr uint32_t kGroup = 16;

uint32_t Groups(size_t entries) {
  return static_cast<uint32_t>((entries + kGroup - 1) / kGroup);
}

uint32_t Highest(uint64_t word) {
  return 63 - static_cast<uint32_t>(__builtin_clzll(word));
}

uint32_t Lowest(uint64_t word) {
  return static_cast<uint32_t>(__builtin_ctzll(word));
}

// Loops of a fixed count over one group, without early exits: a few cache lines at most.
uint16_t Largest(const uint16_t* group) {
  uint16_t largest = 0;
  for (uint32_t j = 0; j < kGroup; ++j) largest = group[j] > largest ? group[j] : largest;
  return largest;
}

// The first entry of the group that holds `units` (the caller knows one does).
uint32_t FirstHolding(const uint16_t* group, uint32_t units) {
  uint64_t mask = 0;
  for (uint32_t j = 0; j < kGroup; ++j) mask |= uint64_t{group[j] >= units} << j;
  return Lowest(mask);
}

}  // namespace

void FreeIndex::Reset(uint32_t slots) {
  sizes_.assign(1, std::vector<uint16_t>(size_t{Groups(slots)} * kGroup, 0));
  while (sizes_.back().size() > kGroup) {
    sizes_.emplace_back(size_t{Groups(Groups(sizes_.back().size()))} * kGroup, 0);
  }
  bits_.assign(1, std::vector<uint64_t>(Groups(slots), 0));
  while (bits_.back().size() > 1) bits_.emplace_back(Groups(bits_.back().size()), 0);
}

void FreeIndex::Set(uint32_t slot, uint16_t units) {
  const uint16_t old = sizes_[0][slot];
  sizes_[0][slot] = units;
  uint32_t i = slot;
  for (size_t k = 1; k < sizes_.size(); ++k) {
    const uint32_t group = i / kGroup;
    uint16_t& largest = sizes_[k][group];
    if (units >= largest) {
      largest = units;  // a larger size is the group's largest at once
    } else if (old == largest) {
      // The group's largest may have gone: look again.
      uint16_t now = Largest(&sizes_[k - 1][size_t{group} * kGroup]);
      if (now == largest) break;
      largest = now;
    } else {
      break;  // smaller than the group's largest, before and after: nothing above changes
    }
    i = group;
  }
  // The bitmaps: a bit per slot, and above it a bit per word that holds any.
  i = slot;
  for (size_t k = 0; k < bits_.size(); ++k) {
    uint64_t& word = bits_[k][i / 64];
    const bool was_empty = word == 0;
    const uint64_t bit = uint64_t{1} << (i % 64);
    word = units != 0 ? word | bit : word & ~bit;
    if ((word == 0) == was_empty) break;  // the word above keeps its bit
    i /= 64;
  }
}

uint32_t FreeIndex::FirstFit(uint32_t units) const {
  const uint16_t* top = sizes_.back().data();
  if (Largest(top) < units) return kNone;
  uint32_t i = FirstHolding(top, units);
  for (size_t k = sizes_.size() - 1; k > 0; --k) {
    i = i * kGroup + FirstHolding(&sizes_[k - 1][size_t{i} * kGroup], units);
  }
  return i;
}

// The highest set bit below `index` on bitmap `level`: in its own word, else in the highest
// word below that the level above knows to hold one.
uint32_t FreeIndex::Below(size_t level, uint32_t index) const {
  if (level == bits_.size()) return kNone;
  const uint32_t w = index / 64;
  const uint64_t below = bits_[level][w] & ((uint64_t{1} << (index % 64)) - 1);
  if (below != 0) return w * 64 + Highest(below);
  const uint32_t word = Below(level + 1, w);
  if (word == kNone) return kNone;
  return word * 64 + Highest(bits_[level][word]);
}

uint32_t FreeIndex::Above(size_t level, uint32_t index) const {
  if (level == bits_.size()) return kNone;
  const uint32_t w = index / 64;
  const uint32_t b = index % 64;
  const uint64_t above = b == 63 ? 0 : bits_[level][w] & (~uint64_t{0} << (b + 1));
  if (above != 0) return w * 64 + Lowest(above);
  const uint32_t word = Above(level + 1, w);
  if (word == kNone) return kNone;
  return word * 64 + Lowest(bits_[level][word]);
}

}  // namespace vntclib
