// What the 16-colour driver's order handlers reach besides the screen: the block store that
// keeps cached objects, and the pointer's exclusion around what they draw. The driver fills
// both in; a handler without a store finds nothing cached and keeps nothing.
#pragma once

#include <cstdint>

#include "display/pictolan.h"

namespace vga16 {

// The results of a store or fetch.
inline constexpr uint8_t kStoreDone = 0;
inline constexpr uint8_t kStoreRegionFailed = 1;
inline constexpr uint8_t kStoreRefused = 2;

// The block entry types the orders store with.
inline constexpr uint8_t kEntrySingle = 0;   // class 0: a block, or a chain of blocks
inline constexpr uint8_t kEntryQuarter = 4;  // class 1: 512-byte quarters
inline constexpr uint8_t kEntryPieces = 5;   // class 2 and the pointer's shapes: raw pieces

// The cache addresses of the classes: index << shift.
inline constexpr uint32_t kBlockBytes = 2048;
inline constexpr uint32_t kQuarterBytes = 512;

class OrderStore {
 public:
  virtual ~OrderStore() = default;
  // Writes `length` bytes (class 0: 0 for a whole block of 2048) at cache `address`; `block` is
  // the block that receives them (a chain's head or a later block of it).
  virtual uint8_t Store(uint32_t address, uint8_t type, const uint8_t* data, uint16_t length,
                        uint16_t block) = 0;
  // Reads at most `*length` bytes at cache `address` (piece `piece` of a chain) into `out`;
  // `*length` becomes the bytes read.
  virtual uint8_t Fetch(uint32_t address, uint8_t* out, uint16_t* length, uint16_t piece) = 0;
  // The special cache's 32-byte slot `index` (class 3), null when the cache does not hold it
  // whole.
  virtual uint8_t* SpecialSlot(uint16_t index) = 0;
};

// The pointer's exclusion: the rectangle an order is about to draw in (exclusive right and
// bottom), then the end of that drawing. Null members do nothing.
struct PointerExclusion {
  void* context = nullptr;
  void (*exclude)(void* context, const PnRect& rect) = nullptr;
  void (*unexclude)(void* context) = nullptr;
};

// Excludes the pointer from `rect` for the life of the object.
class Excluded {
 public:
  Excluded(const PointerExclusion& pointer, const PnRect& rect) : pointer_(pointer) {
    if (pointer_.exclude != nullptr) pointer_.exclude(pointer_.context, rect);
  }
  ~Excluded() {
    if (pointer_.unexclude != nullptr) pointer_.unexclude(pointer_.context);
  }
  Excluded(const Excluded&) = delete;
  Excluded& operator=(const Excluded&) = delete;

 private:
  const PointerExclusion& pointer_;
};

}  // namespace vga16
