// The test server's encoder of the Pictolan order stream (the display channel's data), over the
// field codecs it shares with the client's decoder (display/pictolan.h). Each order is written
// from its fields, every field form selectable, so that scenarios can send each form the stream
// has; a value that the chosen form cannot carry is refused, never cut to fit.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "display/pnbitmap.h"
#include "display/pnglyph.h"
#include "display/pnlines.h"

// Where orders are written: a caller's buffer. A Put that is refused (a value without an
// encoding, or no room) leaves the length as it was before that Put.
struct PnWriter {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
  uint8_t colour_index;  // as the client's decoder will hold it: set by PnPutMode
  // A mode order for 16 colours was written: the client is the 16-colour driver, which reads the
  // save order without its block count.
  bool sixteen_colours;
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

// ---- The bitmap orders ORD_BITMAP, ORD_BITMAP_PART and ORD_BITMAP_LIST (display/pnbitmap.h).

// The chunk codings. Run-length: the bytes compressed (runs of 3 or more, and a byte 0x82, take
// the escape's forms); packed indices: the selector's table (`table`, 2, 4, 16 or 14 entries;
// nibbles for a 4-bit bitmap), then `count` codes of the selector's width, as given (selector
// 4's escapes and literal nibbles are codes too), the last byte filled with 0 bits. False when
// the output does not fit `room` or a code or entry does not fit its width.
bool PnCompressRunLength(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t room,
                         uint32_t* written);
bool PnPackIndices(uint8_t selector, bool four_bit, const uint8_t* table, const uint8_t* codes,
                   uint32_t count, uint8_t* out, uint32_t room, uint32_t* written);

// One chunk of a bitmap's body: its coding and its bytes as sent (at most 4,095); a stored
// bitmap's chunk is preceded by its cache handle.
struct PnBitmapChunk {
  PnChunkCoding coding;
  uint8_t selector;  // packed indices: 1 to 4
  uint16_t handle;
  const uint8_t* data;
  uint32_t length;
};

// The 8-bit colour-map field: m, and what it calls for (a handle byte for m >> 6 = 2 and for m
// above 63; a count of 1 to 256 entries unless m is 1 or m >> 6 is 2).
struct PnColourMapField {
  uint8_t m;
  uint8_t handle_byte;
  uint16_t count;
  const uint8_t* entries;
};

// A bitmap header: the point and its colours and operation, then a cached bitmap or one in the
// order, then its colour maps (256-colour mode only).
struct PnBitmapHeader {
  uint16_t x;  // 0 to 4095
  uint16_t y;  // 0 to 1023
  bool colours;
  uint8_t colour_zero, colour_one;  // 16-colour mode: 0 to 15 each
  bool rop_byte;                    // else source copy, without the byte
  uint8_t rop;
  PnBrush brush;
  // A cached bitmap: kind 0 or 1, a tile or not, its handle (0 to 4095), and the format its
  // entry holds (which says the map fields that follow).
  bool cached;
  uint8_t kind;
  bool tile;
  uint16_t handle;
  // A bitmap in the order: whether the order stores it, b0's kind choice (0 to 3) and map choice
  // (0 to 3), and its shape (the stride is not sent).
  bool store;
  uint8_t kind_choice;
  uint8_t map_choice;
  PnBitmapShape shape;
  // A 4-bit map: 16 entries (a new bitmap with map choice 1; a cached one after m when
  // m >> 6 = 1); a cached 4-bit bitmap's byte m.
  const uint8_t* map16;
  uint8_t map16_m;
  // An 8-bit bitmap's colour-map field (a new one with map choice bit 0; a cached one always).
  PnColourMapField map;
};

// Where ORD_BITMAP_PART's part lies: its size (1 to 2048 x 1 to 1024) and the selector k (0 to
// 6) with the offsets that k writes (0: sx and sy; 1: sx; 2: sy).
struct PnBitmapPart {
  uint16_t width, height;
  uint8_t k;
  uint16_t sx, sy;
};

bool PnPutBitmap(PnWriter* w, const PnBitmapHeader& header, const PnBitmapChunk* chunks,
                 uint32_t count);
bool PnPutBitmapPart(PnWriter* w, const PnBitmapPart& part, const PnBitmapHeader& header,
                     const PnBitmapChunk* chunks, uint32_t count);
bool PnPutBitmapList(PnWriter* w, uint16_t ox, uint16_t oy, const PnBitmapHeader& header,
                     const PnBitmapChunk* chunks, uint32_t count, const PnRectItem* items,
                     uint32_t item_count);

// ORD_SAVE_BITS: the area at (x, y) of width x height (1 to 2048 x 1 to 1024) into the chain of
// `count` blocks whose handles (12 bits) `handles` gives, the first block's first; the handles of
// the further blocks follow the order's head two to three bytes.
bool PnPutSaveBits(PnWriter* w, const uint16_t* handles, uint32_t count, uint16_t x, uint16_t y,
                   uint16_t width, uint16_t height);
// ORD_RESTORE_BITS of the area saved under `handle`; with `moved`, at (x, y).
bool PnPutRestoreBits(PnWriter* w, uint16_t handle, bool moved, uint16_t x, uint16_t y);

// ---- The glyph runs ORD_TEXT, ORD_TEXT_BOXED and ORD_TEXT_CLIPPED (display/pnglyph.h).

// A run's box: the short form's step from the last box's right edge, or the long form's position
// and size type with the width and height less one that the type carries.
struct PnRunBox {
  bool short_form;
  int32_t step;  // -128 to 127
  PnRunBoxHead head;
  uint16_t width_less_one, height_less_one;
};

// One clip rectangle of ORD_TEXT_CLIPPED in its form (the first one after an all-zero one).
struct PnClipItem {
  uint8_t form;
  PnRect rect;
};

struct PnRunHead {
  uint8_t code;  // ORD_TEXT, ORD_TEXT_BOXED or ORD_TEXT_CLIPPED
  uint8_t flags;
  uint8_t text_colour, back_colour;  // written unless the flags keep the colours
  uint16_t pitch;                    // written when the flags carry one
  PnRunBox box;
  const PnClipItem* clips;  // ORD_TEXT_CLIPPED: 0 to 255 of them
  uint32_t clip_count;
};

// Where a glyph is placed: no field (the pitch, the advance, or the line start of position modes
// 1 and 3), a step after the last glyph (-64 to 63), an absolute position, or the step from the
// line start of position mode 2 (-128 to 127).
enum class PnGlyphPlace : uint8_t { kNone, kStep, kAbsolute, kShift };

// One item of a run: a drawing item has the place its position in the run calls for; a glyph in
// the order has its header (the advance fits 3 bits unless the item has a new advance) and its
// bits (1 is ink, height rows of PnGlyphRowBytes(width)); one from storage with a new advance
// has that advance (0 to 2047). The last item, and only it, ends the run.
struct PnGlyphPut {
  PnGlyphItem item;
  PnGlyphPlace place;
  int32_t step;
  uint16_t x, y;
  PnGlyphHeader header;
  const uint8_t* bits;
  uint16_t advance;
};

bool PnPutGlyphRun(PnWriter* w, const PnRunHead& head, const PnGlyphPut* items, uint32_t count);

// ---- The line orders ORD_LINES and ORD_LINES_SHORT (display/pnlines.h), written piece by piece
// so that a scenario can send each field form: the head, then figure bytes, point records,
// coordinates, phase bytes and run records in the order the figures take them.

// ORD_LINES up to its first figure byte.
struct PnLinesHead {
  bool kept_pen;  // no colours: the kept pen
  uint8_t mix;    // 256-colour mode: the mix byte, then the colour; 16-colour mode: the colour
  uint8_t colour;
  uint8_t clipping;  // 0 to 3 (1: the box follows; 2: run lists)
  uint8_t style;     // 0 to 7
  bool gap_first;
  uint8_t phase;           // styled and not run lists
  uint8_t pattern;         // style 6
  const uint16_t* dashes;  // style 7: 0 to 255 lengths
  uint8_t dash_count;
  uint8_t box_type;  // clipping 1: size type 0 to 7, the box at (x, y) covering w and h more
  uint16_t box_x, box_y, box_w, box_h;
};
bool PnPutLinesHead(PnWriter* w, const PnLinesHead& head);
// A figure byte, or a run-list figure's phase byte.
bool PnPutLinesByte(PnWriter* w, uint8_t byte);
// A point record of `form` (0 to 3), x and y in 1/16 pixel (whole pixels for forms 2 and 3).
bool PnPutLinePoint(PnWriter* w, uint8_t form, int16_t x, int16_t y, bool last);
// A horizontal or vertical figure's 16-bit coordinate, in 1/16 pixel.
bool PnPutLineCoordinate(PnWriter* w, int16_t value);
bool PnPutLineRun(PnWriter* w, uint16_t first, uint16_t last, bool last_run);
// ORD_LINES_SHORT of `type` (0 to 3): from the path position or from (sx, sy), to (ex, ey), all
// in whole pixels (a horizontal segment takes ex only, a vertical one ey only). A polyline's end
// is its last point only when `end_last`; point records follow otherwise. A polyline from the
// path always has one record more (its word's bit 2 is the type's).
bool PnPutLinesShort(PnWriter* w, uint8_t type, bool from_path, uint16_t sx, uint16_t sy,
                     uint16_t ex, uint16_t ey, bool end_last);

// ORD_POINTER: a shape, or (flags 0x80) the pointer taken off. `flags` is the order's flags byte
// as sent: 0x40 a colour pointer (else two colours in slot flags & 7), 0x20 the hotspot follows,
// 0x10 from the cache, 0x08 kept in the cache, 0x02 (colour, 256 colours) 8 bits a pixel.
struct PnPointerShape {
  uint8_t flags;
  uint8_t hotspot_x, hotspot_y;  // 0 to 31, sent with 0x20
  uint16_t mask_handle;          // colour pointers with 0x18: the AND mask's kind-2 handle
  // Colour pointers: the colour byte's cache bits (0x80 from the cache, 0x40 kept) and, with
  // either, the image's 12-bit handle.
  uint8_t colour_cache;
  uint16_t colour_handle;
  const uint8_t* and_mask;  // 128 bytes, sent unless the shape comes from the cache
  const uint8_t* xor_mask;  // two colours: 128 bytes
  const uint8_t* image;     // colour: 1,024 bytes (8 bits) or 512 (4 bits), bottom row first
};
bool PnPutPointer(PnWriter* w, const PnPointerShape& shape);

// The two-colour arrow the scenarios use: its AND and XOR masks (128 bytes each), hotspot (0, 0).
void PnArrowPointer(uint8_t and_mask[128], uint8_t xor_mask[128]);
