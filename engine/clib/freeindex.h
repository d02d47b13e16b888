// The heap's index of its free regions, kept beside the free list in the arena so that neither
// an allocation nor a free walks the list.
//
// The region is seen as slots of one paragraph, each holding at most one free region's header.
// Each free region is entered at one slot, the same for as long as the region keeps its header,
// with its entry: a 16-bit value that grows with the region's size (heap.cc). Above the slots,
// each level holds for every group of 32 entries below the largest among them, so first fit
// goes down from the top to the leftmost slot whose entry is large enough; a bitmap per level (a
// bit per slot, then a bit per non-empty word below) finds the nearest regions on either side of
// an address. A group is one cache line, compared as a whole, so every operation touches a line
// per level.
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
  static constexpr uint32_t kGroup = 32;

  FreeIndex() = default;
  FreeIndex(const FreeIndex&) = delete;
  FreeIndex& operator=(const FreeIndex&) = delete;

  // Empties the index for a region of `slots` slots.
  void Reset(uint32_t slots);
  // Enters a free region of `units` at `slot` (0: none is entered there).
  void Set(uint32_t slot, uint16_t units);
  uint16_t At(uint32_t slot) const { return size_[0][slot]; }
  // The leftmost slot whose region holds at least `units`, or kNone.
  uint32_t FirstFit(uint32_t units) const;
  // The nearest slot below `slot` where a region is entered, or kNone.
  uint32_t Before(uint32_t slot) const;
  // The nearest slot above `slot` where a region is entered, or kNone.
  uint32_t After(uint32_t slot) const;
  uint32_t AtOrAfter(uint32_t slot) const { return At(slot) != 0 ? slot : After(slot); }

 private:
  // Enough levels of 32 entries for 2^32 slots.
  static constexpr size_t kMaxLevels = 8;

  // Whether no other slot of the group of `slot` has a region entered.
  bool AloneInGroup(uint32_t slot) const;

  struct alignas(64) Group {
    uint16_t size[kGroup];
  };

  // Every level of sizes one after the other in whole groups, the slots first: size_[k] is the
  // first entry of level k, and entry i of level k + 1 is the largest of group i of level k. The
  // top level is one group.
  std::vector<Group> groups_;
  uint16_t* size_[kMaxLevels] = {};
  size_t levels_ = 0;
  // The bitmaps, the slots' first: a bit per slot where a region is entered, then a bit per
  // non-zero word of the level below; bits_[k] is the first word of level k, and the top level
  // is one word.
  std::vector<uint64_t> words_;
  uint64_t* bits_[kMaxLevels] = {};
  size_t bit_levels_ = 0;
};

}  // namespace vntclib
