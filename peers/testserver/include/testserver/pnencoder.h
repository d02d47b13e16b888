// The test server's encoder of the Pictolan order stream (the display channel's data), over the
// field codecs it shares with the client's decoder (display/pictolan.h). Each order is written
// from its fields, every field form selectable, so that scenarios can send each form the stream
// has; a value that the chosen form cannot carry is refused, never cut to fit.
#pragma once

#include <cstdint>

#include "display/pictolan.h"

// Where orders are written: a caller's buffer. A Put that is refused (a value without an
// encoding, or no room) leaves the length as it was before that Put.
struct PnWriter {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
  uint8_t colour_index;  // as the client's decoder will hold it: set by PnPutMode
};
void PnWriterInit(PnWriter* w, uint8_t* data, uint32_t capacity);

// A destination rectangle of ORD_PATBLT and ORD_SCRBLT: its position and the size type that
// carries its size (0: the order's last size; width and height are then not written).
struct PnPlace {
  uint16_t x;  // 0 to 2047
  uint16_t y;  // 0 to 1023
  uint16_t width;
  uint16_t height;
  uint8_t size_type;  // 0 to 7
};

// One item of a rectangle list, in its own type's fields:
//   type 0: a left, b top, c width, d height (a new first rectangle);
//   type 1: a left delta (-4 to 3), b right delta (-2 to 1) (a row of height 1 below);
//   types 2 to 4: a height, b left delta, c right delta (a row below);
//   types 5 and 6: a gap, b width (another rectangle in the row).
struct PnRectItem {
  uint8_t type;
  int32_t a, b, c, d;
};

// One box of ORD_FILLS: its position, and how many extra bytes (0 to 3) carry its size
// (0: the remembered size; 1: the width only).
struct PnBoxItem {
  uint16_t left;  // 0 to 2047
  uint16_t top;   // 0 to 1023
  uint8_t extra;
  uint16_t width;  // 1: 1 to 256; 2: 1 to 2048 with a height of 1 to 32; 3: 1 to 2048 x 1 to 1024
  uint16_t height;
};

// Fields.
bool PnPutBrush(PnWriter* w, const PnBrush& brush);
bool PnPutRectList(PnWriter* w, const PnRectItem* items, uint32_t count);

// Orders. The brush is written only when the raster operation uses the pattern.
bool PnPutNop(PnWriter* w);
bool PnPutMode(PnWriter* w, uint16_t colour_flags, uint16_t width, uint16_t height,
               uint16_t resolution_offset);
bool PnPutPatBlt(PnWriter* w, uint8_t rop, const PnBrush& brush, const PnPlace& place);
bool PnPutPatBltList(PnWriter* w, uint8_t rop, const PnBrush& brush, const PnRectItem* items,
                     uint32_t count);
// ORD_SCRBLT from (sx, sy); `source_copy` writes the form without an operation byte (the
// operation is then source copy and `rop` and `brush` are not written).
bool PnPutScrBlt(PnWriter* w, uint16_t sx, uint16_t sy, bool source_copy, uint8_t rop,
                 const PnBrush& brush, const PnPlace& place);
// The clipped form: destination origin (dx, dy), then the region's list.
bool PnPutScrBltClipped(PnWriter* w, uint16_t sx, uint16_t sy, bool source_copy, uint8_t rop,
                        const PnBrush& brush, uint16_t dx, uint16_t dy, const PnRectItem* items,
                        uint32_t count);
bool PnPutFills(PnWriter* w, const PnBoxItem* boxes, uint32_t count);
