// The heap's index of its free regions, kept beside the free list in the arena so that neither
// an allocation nor a free walks the list.
//
// The region is seen as slots of 8 bytes (every block starts on one). Each free region is
// entered at the slot where it starts with its size in units. Above the slots, each level holds
// for every group of 64 entries below the largest size among them, so first fit goes down from
// the top to the leftmost slot whose size is large enough; a bitmap per level (a bit per slot,
// then a bit per non-empty word below) finds the nearest regions on either side of an address.
// Every operation touches a few short runs of memory on three or four levels.
//
// The index lives in host memory, not in the PC's: the heap's free-memory figures remain those
// of the list, which stays the heap's record of itself (the index only says where to look).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vntclib {

class FreeIndex {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFF;

  // Empties the index for a region of `slots` slots.
  void Reset(uint32_t slots);
  // Enters a free region of `units` at `slot` (0: none starts there).
  void Set(uint32_t slot, uint16_t units);
  uint16_t At(uint32_t slot) const { return sizes_[0][slot]; }
  // The leftmost slot whose region holds at least `units`, or kNone.
  uint32_t FirstFit(uint32_t units) const;
  // The nearest slot below `slot` where a region starts, or kNone.
  uint32_t Before(uint32_t slot) const { return Below(0, slot); }
  uint32_t AtOrBefore(uint32_t slot) const { return At(slot) != 0 ? slot : Before(slot); }
  // The nearest slot above `slot` where a region starts, or kNone.
  uint32_t After(uint32_t slot) const { return Above(0, slot); }

 private:
  uint32_t Below(size_t level, uint32_t index) const;
  uint32_t Above(size_t level, uint32_t index) const;

  // sizes_[0]: a size per slot; sizes_[k][i]: the largest of sizes_[k - 1][64i .. 64i + 63].
  // Every level is a whole number of groups of 64; the top level is one group.
  std::vector<std::vector<uint16_t>> sizes_;
  // bits_[0]: a bit per slot where a region starts; bits_[k]: a bit per non-zero word of
  // bits_[k - 1]. The top level is one word.
  std::vector<std::vector<uint64_t>> bits_;
};

}  // namespace vntclib
