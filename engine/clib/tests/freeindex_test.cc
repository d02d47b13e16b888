#include "../freeindex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>

namespace {

using vntclib::FreeIndex;

// The index against a plain map of slot to size, after every change: first fit for a spread of
// requests, and the neighbours on either side of a spread of slots. Region counts from one slot
// (a single group) to three levels of groups and bitmaps, with sizes up to the largest entry.
TEST(FreeIndex, AnswersAsAPlainMapDoes) {
  struct Case {
    uint32_t slots;
    uint32_t largest;  // sizes drawn from 1 .. largest
    int steps;
  };
  const Case cases[] = {
      {1, 4, 20},       {31, 10, 200},     {32, 10, 200},       {33, 65535, 300},     {64, 3, 300},
      {65, 65535, 300}, {1025, 200, 2000}, {4097, 65535, 3000}, {70000, 40000, 3000},
  };
  for (const Case& c : cases) {
    FreeIndex index;
    index.Reset(c.slots);
    std::map<uint32_t, uint16_t> model;
    uint32_t random = c.slots;
    auto next = [&random](uint32_t range) {
      random = random * 1103515245u + 12345u;
      return (random >> 8) % range;
    };
    for (int step = 0; step < c.steps; ++step) {
      const uint32_t slot = next(c.slots);
      // Mostly entries, now and then a clearing, so that groups both fill and empty.
      const uint16_t units = next(3) == 0 ? 0 : static_cast<uint16_t>(1 + next(c.largest));
      index.Set(slot, units);
      if (units == 0) {
        model.erase(slot);
      } else {
        model[slot] = units;
      }
      ASSERT_EQ(index.At(slot), units) << c.slots << " step " << step;
      // Fixed requests, the one just entered and its neighbour, and a few drawn at random.
      const uint32_t wants[] = {
          1u,    2u,         c.largest,           c.largest + 1,       65535u,
          units, units + 1u, 1 + next(c.largest), 1 + next(c.largest), 1 + next(c.largest)};
      for (uint32_t want : wants) {
        if (want == 0) continue;
        uint32_t expected = FreeIndex::kNone;
        for (auto [s, size] : model) {
          if (size >= want) {
            expected = s;
            break;
          }
        }
        ASSERT_EQ(index.FirstFit(want), expected)
            << c.slots << " step " << step << " want " << want;
      }
      for (uint32_t at : {0u, slot, c.slots / 2, c.slots - 1, next(c.slots)}) {
        auto above = model.upper_bound(at);
        auto from = model.lower_bound(at);
        const uint32_t after = above == model.end() ? FreeIndex::kNone : above->first;
        const uint32_t at_or_after = from == model.end() ? FreeIndex::kNone : from->first;
        const uint32_t before = from == model.begin() ? FreeIndex::kNone : std::prev(from)->first;
        ASSERT_EQ(index.After(at), after) << c.slots << " step " << step << " at " << at;
        ASSERT_EQ(index.AtOrAfter(at), at_or_after) << c.slots << " step " << step << " at " << at;
        ASSERT_EQ(index.Before(at), before) << c.slots << " step " << step << " at " << at;
      }
    }
  }
}

// Nothing fits a request of no units or of more than an entry can hold.
TEST(FreeIndex, RequestsOutsideTheEntriesFitNothing) {
  FreeIndex index;
  index.Reset(100);
  index.Set(5, 65535);
  EXPECT_EQ(index.FirstFit(65535), 5u);
  EXPECT_EQ(index.FirstFit(0), FreeIndex::kNone);
  EXPECT_EQ(index.FirstFit(65536), FreeIndex::kNone);
}

}  // namespace
