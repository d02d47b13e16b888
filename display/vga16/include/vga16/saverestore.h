// The save and restore orders of the 16-colour driver: ORD_SAVE_BITS copies a screen area, four
// plane rows a row, into a chain of 2048-byte blocks of the block store behind a 32-byte
// SavedBitsHeader; ORD_RESTORE_BITS draws it back, at its own place or a new one.
//
// A saved object's header is read back from the store, which the server fills as it likes: it
// is checked against the rule that wrote it before it drives a copy. Bytes outside the screen
// are neither read (a save keeps 0 for them) nor written.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "vga16/modes.h"
#include "vga16/orderenv.h"

namespace vga16 {

// The first 32 bytes of a saved area: six words, then 20 bytes that carry nothing.
inline constexpr uint32_t kSavedBitsHeaderSize = 32;
struct SavedBitsHeader {
  uint16_t x, y, height, width;
  uint16_t row_bytes;  // bytes of each plane's row: (x mod 8 + width + 7) / 8
  uint16_t blocks;     // 2048-byte blocks the header and the rows fill
  friend bool operator==(const SavedBitsHeader&, const SavedBitsHeader&) = default;
};

// The header of the area `width` x `height` at (x, y), and the bytes it and the rows take.
SavedBitsHeader SavedBitsFor(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
uint32_t SavedBitsBytes(const SavedBitsHeader& header);
void EncodeSavedBitsHeader(const SavedBitsHeader& header, uint8_t out[kSavedBitsHeaderSize]);
// False when the bytes are not a header a save writes: sizes past the order's fields, or a row
// length and block count that do not follow from them.
bool DecodeSavedBitsHeader(const uint8_t in[kSavedBitsHeaderSize], SavedBitsHeader* header);

class SaveRestore {
 public:
  // `geometry` is the screen's, kept up to date by the driver.
  explicit SaveRestore(const ScreenGeometry* geometry) : geometry_(geometry) {}

  OrderStore* store = nullptr;  // null: a save keeps nothing and a restore finds nothing
  PointerExclusion pointer;

  PnTask Save(PnDecoder& d);
  PnTask Restore(PnDecoder& d);

 private:
  // Reads plane row after plane row of screen row `y` from byte column `column` into `out`.
  void ReadRow(int32_t column, int32_t y, uint16_t row_bytes, uint8_t* out) const;
  // Draws one saved row, shifted from `saved_x` to `x`.
  void DrawRow(const uint8_t* row, uint16_t saved_x, uint16_t row_bytes, uint16_t x, int32_t y,
               uint16_t width);

  const ScreenGeometry* geometry_;
  // A block being filled or used up, and the row that goes beyond it.
  uint8_t buffer_[2 * kBlockBytes] = {};
};

}  // namespace vga16
