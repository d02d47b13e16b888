// The pointer-shape order in 16 colours.
#include "vga16/pointershape.h"

#include <cstring>

namespace vga16 {
namespace {

// Flags of the order's first byte; kHidden is tested first and makes the other bits irrelevant,
// and kKeep has an effect only when kFromStore is clear.
constexpr uint8_t kHidden = 0x80;
constexpr uint8_t kColour = 0x40;
constexpr uint8_t kHotSpot = 0x20;
constexpr uint8_t kFromStore = 0x10;
constexpr uint8_t kKeep = 0x08;
constexpr uint8_t kSlot = 0x07;
// Flags of the second byte, present only in colour orders; its low six bits are the high part of
// the image address.
constexpr uint8_t kImageFromStore = 0x80;
constexpr uint8_t kImageKeep = 0x40;

constexpr uint32_t kShapeUnit = 256;  // a two-colour shape: AND mask, then XOR mask
constexpr uint32_t kMaskUnit = 128;   // a colour shape's AND mask
constexpr uint32_t kImageUnit = 512;  // its image, as planes

}  // namespace

// Forgets the remembered hot spots only; shapes already in the store stay there.
void PointerShapeOrder::Clear() {
  std::memset(slot_hot_, 0, sizeof slot_hot_);
  std::memset(colour_hot_, 0, sizeof colour_hot_);
}

// Succeeds only if the store returns exactly `length` bytes, so a shorter entry counts as a
// failure. The store pointer is looked up anew on each call and may be null.
bool PointerShapeOrder::Fetch(uint32_t address, uint8_t* out, uint16_t length) {
  OrderStore* store = *store_;
  uint16_t got = length;
  return store != nullptr && store->Fetch(address, out, &got, 0) == kStoreDone && got == length;
}

bool PointerShapeOrder::Keep(uint32_t address, uint8_t type, const uint8_t* data, uint16_t length) {
  OrderStore* store = *store_;
  return store != nullptr &&
         store->Store(address, type, data, length, static_cast<uint16_t>(address / kBlockBytes)) ==
             kStoreDone;
}

// Reads one order piece by piece, as the flags decide which fields follow. A failed fetch or store
// ends it before PointerSetShape, so the pointer keeps its present shape.
PnTask PointerShapeOrder::Read(PnDecoder& d) {
  uint8_t f;
  co_await d.Read(&f, 1);
  if ((f & kHidden) != 0) {
    PointerSetShape(*pointer_, nullptr);
    co_return;
  }
  uint8_t b[2];
  shape_ = PointerShape{};
  if ((f & kColour) == 0) {
    const uint8_t slot = f & kSlot;
    // Slots lie 256 bytes apart: slot 5 is at address 1280.
    const uint32_t address = uint32_t{slot} * kShapeUnit;
    uint8_t* masks = packed_;
    if ((f & kFromStore) != 0) {
      if ((f & kHotSpot) != 0) {
        co_await d.Read(b, 2);
        // The new hot spot replaces the slot's old one before the fetch, and stays even if the
        // fetch fails.
        slot_hot_[slot][0] = b[0] & 0x1F;
        slot_hot_[slot][1] = b[1] & 0x1F;
      }
      if (!Fetch(address, masks, kShapeUnit)) co_return;
      shape_.hot_x = slot_hot_[slot][0];
      shape_.hot_y = slot_hot_[slot][1];
    } else {
      // The hot spot comes with a shape in the order whatever the flags say.
      co_await d.Read(b, 2);
      shape_.hot_x = b[0] & 0x1F;
      shape_.hot_y = b[1] & 0x1F;
      co_await d.Read(masks, kShapeUnit);
      if ((f & kKeep) != 0) {
        slot_hot_[slot][0] = shape_.hot_x;
        slot_hot_[slot][1] = shape_.hot_y;
        if (!Keep(address, kEntryPieces, masks, kShapeUnit)) co_return;
      }
    }
    std::memcpy(shape_.and_mask, masks, sizeof shape_.and_mask);
    std::memcpy(shape_.xor_mask, masks + sizeof shape_.and_mask, sizeof shape_.xor_mask);
  } else {
    shape_.colour = true;
    if ((f & kHotSpot) != 0) {
      co_await d.Read(b, 2);
      // One hot spot serves all colour shapes; an order without the flag reuses the last one sent.
      colour_hot_[0] = b[0] & 0x1F;
      colour_hot_[1] = b[1] & 0x1F;
    }
    shape_.hot_x = colour_hot_[0];
    shape_.hot_y = colour_hot_[1];
    uint32_t mask_address = 0;
    if ((f & (kFromStore | kKeep)) != 0) {
      co_await d.Read(b, 2);
      // High byte first: 01h 02h gives 258, address 258 * 128 = 33024.
      mask_address = ((uint32_t{b[0]} << 8) | b[1]) * kMaskUnit;
    }
    if ((f & kFromStore) != 0) {
      if (!Fetch(mask_address, shape_.and_mask, kMaskUnit)) co_return;
    } else {
      co_await d.Read(shape_.and_mask, kMaskUnit);
      if ((f & kKeep) != 0 && !Keep(mask_address, kEntryPieces, shape_.and_mask, kMaskUnit)) {
        co_return;
      }
    }
    uint8_t g;
    co_await d.Read(&g, 1);
    uint32_t image_address = 0;
    if ((g & (kImageFromStore | kImageKeep)) != 0) {
      uint8_t low;
      co_await d.Read(&low, 1);
      // With g = 41h and low = 02h the number is 102h, address 258 * 512 = 132096.
      image_address = ((uint32_t{g & 0x3Fu} << 8) | low) * kImageUnit;
    }
    if ((g & kImageFromStore) != 0) {
      // Stored images are already in plane form, so they skip the conversion below.
      if (!Fetch(image_address, planar_, kImageUnit)) co_return;
    } else {
      // 32 rows of 16 bytes of 4-bit pixels, the first row at the top, each into four 4-byte
      // plane rows.
      co_await d.Read(packed_, kImageUnit);
      for (int row = 0; row < 32; ++row)
        PlanarFromPacked(packed_ + row * 16, planar_ + row * 16, 16);
      if ((g & kImageKeep) != 0 && !Keep(image_address, kEntryQuarter, planar_, kImageUnit)) {
        co_return;
      }
    }
    for (int row = 0; row < 32; ++row) {
      // planar_ holds the four planes' bytes side by side within each row, while the shape keeps
      // each plane whole: row 2 of plane 3 moves from byte 44 to byte 8 of planes[3].
      for (int p = 0; p < 4; ++p)
        std::memcpy(shape_.planes[p] + row * 4, planar_ + row * 16 + p * 4, 4);
    }
  }
  // The pointer takes a copy, so shape_ is free for the next order.
  PointerSetShape(*pointer_, &shape_);
}

}  // namespace vga16
