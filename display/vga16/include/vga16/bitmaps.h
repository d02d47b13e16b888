// The bitmap orders of the 16-colour driver: ORD_BITMAP, ORD_BITMAP_PART and ORD_BITMAP_LIST in
// their 16-colour form, drawn through the planar block transfer with the order's raster
// operation. 1-bit rows are drawn as they are, 1 bits in the low nibble's colour of the kept
// bitmap colour byte and 0 bits in its high nibble's; 4-bit rows become planes as they arrive
// (each row the bytes of plane 0, then of planes 1, 2 and 3).
//
// A chunk's length is its header's low 15 bits: a raw chunk is read into an area of 4105 bytes,
// a compressed one into 2053 bytes and expanded into 2052; a chunk that does not fit its area
// ends the order. A bitmap the order stores goes into the block store chunk by chunk, a handle
// before each chunk naming the block that receives it: after an 8-byte description in the
// first block (2040 / row length rows there, 2048 / row length in each further block of a
// chain), or in one 512-byte quarter; it and any cached bitmap are drawn from the store after
// the body, the part (ORD_BITMAP_PART) or once per rectangle of the list (ORD_BITMAP_LIST). A
// description read back is checked before it drives a copy; a cache handle, index, length or
// piece that the store refuses ends that order only.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "display/pnbitmap.h"
#include "display/pnbitmapframe.h"
#include "display/pndecoder.h"
#include "vga16/orderenv.h"
#include "vga16/planar.h"

namespace vga16 {

// The description at the start of a stored bitmap (PnEncodeBitmapDescription). A 4-bit
// bitmap's stride is that of one plane row (its rows are held as planes).
inline constexpr uint32_t kVgaBitmapDescriptionSize = kPnBitmapDescriptionSize;
void EncodeVgaBitmapDescription(const PnBitmapShape& shape, uint8_t kind_bits, uint8_t out[8]);
// False when the bytes describe no 1-bit or 4-bit bitmap a header can give.
bool DecodeVgaBitmapDescription(const uint8_t in[8], PnBitmapShape* shape);

// The areas the chunks are read into.
inline constexpr uint32_t kRawChunkArea = 4105;
inline constexpr uint32_t kCompressedChunkArea = 2053;
inline constexpr uint32_t kExpandedChunkArea = 2052;

class VgaBitmaps : public PnBitmapOrder {
 public:
  // `engine` draws, `colours` is the kept bitmap colour byte, `store` the display's block store
  // (which may be or become null).
  VgaBitmaps(Planar* engine, uint8_t* colours, OrderStore* const* store, const BltBrush* brush)
      : engine_(engine), colours_(colours), store_(store), brush_(brush) {}

 private:
  PnTask ReadHeader(PnDecoder& d, bool* go_on) override;
  PnTask ReadBody(PnDecoder& d, bool draw) override;
  // `count` rows from `rows` (`pitch` bytes apart, `valid` of them read) into the drawing form,
  // then drawn (`draw`) or stored in the block `handle` names; false when the store failed.
  bool TakeRows(const uint8_t* rows, uint32_t pitch, uint32_t valid, uint32_t count, bool draw,
                uint16_t handle, bool last);
  void DrawRows(const uint8_t* rows, int64_t first, int64_t count, const Window& window);
  // From the store: the cache kind 0 is class 0 (2048-byte blocks), kind 1 class 1 (512-byte
  // quarters).
  void DrawStored(const Window& window) override;
  uint32_t RowLength() const;
  uint32_t RowsIn(uint32_t piece) const;

  Planar* engine_;
  uint8_t* colours_;
  OrderStore* const* store_;
  const BltBrush* brush_;

  uint8_t area_[kRawChunkArea] = {};
  uint8_t rows_[2 * kBlockBytes] = {};
  uint8_t block_bytes_[kBlockBytes] = {};
};

}  // namespace vga16
