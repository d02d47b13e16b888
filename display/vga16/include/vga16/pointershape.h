// The pointer-shape order of the 16-colour driver (ORD_POINTER): hidden, two-colour and colour
// shapes, each part from the order or from the block store and kept there when the order asks,
// handed to the software pointer. Every store address the order gives is the store's to check;
// a part it cannot give whole, or cannot keep, ends the order with the shape left as it was.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "vga16/orderenv.h"
#include "vga16/pointer.h"

namespace vga16 {

class PointerShapeOrder {
 public:
  // `store` is the display's block store (which may be or become null).
  PointerShapeOrder(Pointer* pointer, OrderStore* const* store)
      : pointer_(pointer), store_(store) {}

  // The driver's open: every remembered hot spot back to (0, 0).
  void Clear();
  PnTask Read(PnDecoder& d);

 private:
  // `length` bytes at `address`; false when the store does not give them all.
  bool Fetch(uint32_t address, uint8_t* out, uint16_t length);
  bool Keep(uint32_t address, uint8_t type, const uint8_t* data, uint16_t length);

  Pointer* pointer_;
  OrderStore* const* store_;
  uint8_t slot_hot_[8][2] = {};
  uint8_t colour_hot_[2] = {};
  PointerShape shape_;
  uint8_t packed_[512] = {};
  uint8_t planar_[512] = {};
};

}  // namespace vga16
