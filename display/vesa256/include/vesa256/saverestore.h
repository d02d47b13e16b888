// ORD_SAVE_BITS and ORD_RESTORE_BITS: a screen area saved into a chain of cache blocks, and
// brought back later at its place or at a new one.
//
// A saved area's first block starts with a 32-byte header whose first 18 bytes describe it
// (`SavedArea`); its rows follow the header, width bytes each, top to bottom, and go on in the
// chain's further blocks. The first block holds 2,016 / width rows and every further block
// 2,048 / width, so an area wider than 2,016 pixels has no rows in its first block: they all
// lie in the blocks after it.
//
// The orders read all their fields whatever happens: a handle the cache refuses, or a saved
// description that does not hold together, ends the storing or the drawing, never the stream.
#pragma once

#include <cstdint>

#include "display/pndecoder.h"
#include "vesa256/bmcache.h"

namespace vesa256 {

// The description at the head of a saved area, nine little-endian words.
struct SavedArea {
  uint16_t x = 0, y = 0;
  uint16_t height = 0, width = 0;
  uint16_t width_again = 0;
  uint16_t blocks = 0;  // the blocks of the chain
  uint16_t rows_first = 0;
  uint16_t rows_per_block = 0;
  uint16_t zero = 0;
};
inline constexpr uint32_t kSavedAreaDescriptionSize = 18;
inline constexpr uint32_t kSavedAreaHeaderSize = 32;
inline constexpr uint16_t kSavedAreaMaxWidth = 2048;
inline constexpr uint16_t kSavedAreaMaxHeight = 1024;

inline constexpr uint16_t SavedRowsInFirstBlock(uint16_t width) {
  return static_cast<uint16_t>((kCacheBlockSize - kSavedAreaHeaderSize) / width);
}
inline constexpr uint16_t SavedRowsPerBlock(uint16_t width) {
  return static_cast<uint16_t>(kCacheBlockSize / width);
}

void EncodeSavedArea(const SavedArea& area, uint8_t out[kSavedAreaDescriptionSize]);
// The description from a cached head; false when it does not hold together (a size outside
// the order's reach, the width twice not the same, row counts not those of the width).
bool DecodeSavedArea(const uint8_t bytes[kSavedAreaDescriptionSize], SavedArea* area);

// How the orders reach the screen: both copy `rows` rows of `width` pixels with source copy,
// row after row, width bytes apart in memory. `read` leaves what lies off the screen as it was.
struct SaveRestoreDrawing {
  void* context = nullptr;
  void (*read)(void* context, int32_t x, int32_t y, uint16_t width, uint16_t rows,
               uint8_t* out) = nullptr;
  void (*draw)(void* context, const uint8_t* pixels, int32_t x, int32_t y, uint16_t width,
               uint16_t rows) = nullptr;
};

// What the two orders work with: the cache (null: nothing saved, nothing restored), the
// drawing, and a work area of at least one block (the driver's work buffer).
struct SaveRestore {
  BitmapCache* cache = nullptr;
  SaveRestoreDrawing drawing;
  uint8_t* work = nullptr;
};

// The order bodies, after the order code.
PnTask ReadSaveBits(PnDecoder& decoder, const SaveRestore* orders);
PnTask ReadRestoreBits(PnDecoder& decoder, const SaveRestore* orders);

}  // namespace vesa256
