// What the bitmap orders read around their bitmap, for both display drivers: ORD_BITMAP_PART's
// part (its size and where it lies in the bitmap: a position, or a corner worked out once the
// bitmap's size is known) and ORD_BITMAP_LIST's source origin, then the window of the bitmap
// that the order, or each rectangle of the list, shows and where. And the course the three
// orders take in both drivers (`PnBitmapOrder`): the frame, the driver's header with the source
// of the pixels, the chunked body and the drawing of a cached bitmap after it.
#pragma once

#include <cstdint>

#include "display/pictolan.h"
#include "display/pnbitmap.h"
#include "display/pndecoder.h"

// A rectangle of a bitmap (it may reach outside the bitmap) and where its top left goes.
struct PnBitmapWindow {
  int64_t sx, sy, width, height;
  int64_t x, y;
};

struct PnBitmapFrame {
  bool defined;  // false for ORD_BITMAP_PART's selector 7, which ends the order
  PnBitmapWindow part;
  uint8_t corner;  // 4: bottom-right, 5: bottom-left, 6: top-right; 0: the part's own position
  int64_t list_ox, list_oy;
};

// The fields of `code` before its bitmap header (none for ORD_BITMAP).
PnTask PnReadBitmapFrame(PnDecoder& d, uint8_t code, PnBitmapFrame* frame);

// The window `code` draws of a bitmap of `width` x `height` placed at (x, y): all of it, or the
// part.
PnBitmapWindow PnBitmapDrawn(const PnBitmapFrame& frame, uint8_t code, uint16_t width,
                             uint16_t height, int32_t x, int32_t y);

// The window a rectangle of ORD_BITMAP_LIST's list shows of the bitmap placed at (x, y).
PnBitmapWindow PnBitmapListWindow(const PnBitmapFrame& frame, const PnRect& r, int32_t x,
                                  int32_t y);

// The rows [r0, r1) and columns [c0, c1) of a bitmap that a window shows.
struct PnBitmapCut {
  int64_t r0, r1, c0, c1;
  bool empty() const { return r0 >= r1 || c0 >= c1; }
};
// The part of the rows `first` to `first` + `count` of a bitmap of `width` x `height` that
// `window` shows.
PnBitmapCut PnBitmapRowsShown(const PnBitmapWindow& window, int64_t first, int64_t count,
                              uint16_t width, uint16_t height);

// The description a driver writes at the start of a stored bitmap's first cache entry: format
// flags (bits 0-1 the pixel format, bits 2-3 the cache-kind choice `kind_bits`), the start
// offset, then the stride the rows are kept at (the shape's), the width and the height as words.
inline constexpr uint32_t kPnBitmapDescriptionSize = 8;
void PnEncodeBitmapDescription(const PnBitmapShape& shape, uint8_t kind_bits,
                               uint8_t out[kPnBitmapDescriptionSize]);
// The description's fields as they stand: the driver checks them against the rule it writes by.
PnBitmapShape PnDecodeBitmapDescription(const uint8_t in[kPnBitmapDescriptionSize]);

// The cache kind of a stored bitmap whose choice (b0's bits 2-3) names none a cached reference
// can reach: its store is refused.
inline constexpr uint8_t kPnBitmapNoKind = 3;

// Where a bitmap's pixels come from, as b0 and the bytes after it say.
struct PnBitmapSource {
  uint8_t b0;         // as received (a bitmap in the order keeps its colour-map choice here)
  bool reference;     // a cached bitmap: no body
  bool stored;        // drawn from the cache after the body (a reference, or a bitmap kept there)
  bool tile;          // a 4-bit square of kPnTileKind1Side or kPnTileKind0Side: no description
  uint8_t kind;       // the cache kind: 0 (a chain of blocks), 1 (one unit) or kPnBitmapNoKind
  uint8_t kind_bits;  // a bitmap in the order: its kind choice as received
  uint16_t handle;    // the cache entry: a reference's, or the first chunk's of a stored bitmap
};

// The course of ORD_BITMAP, ORD_BITMAP_PART and ORD_BITMAP_LIST that both drivers' bitmap orders
// take, and what an order under way keeps while the decoder suspends it. A driver's orders
// supply the header, the body and the drawing of a cached bitmap.
class PnBitmapOrder {
 public:
  virtual ~PnBitmapOrder() = default;

  // The body of ORD_BITMAP, ORD_BITMAP_PART or ORD_BITMAP_LIST (`code`): the frame, the header,
  // the chunks unless the bitmap is a cached one (drawn as they come unless the bitmap is drawn
  // from the cache or the order is a list's), then a bitmap the cache holds drawn through the
  // part or each rectangle of the list.
  PnTask Read(PnDecoder& decoder, uint8_t code);

 protected:
  using Window = PnBitmapWindow;

  // The header from the position on, its source through ReadSource; false in `go_on` ends the
  // order.
  virtual PnTask ReadHeader(PnDecoder& d, bool* go_on) = 0;
  // The chunks until the bitmap's rows are complete: stored, or drawn through the part when
  // `draw`.
  virtual PnTask ReadBody(PnDecoder& d, bool draw) = 0;
  // The cached bitmap's rows where they meet `window`.
  virtual void DrawStored(const Window& window) = 0;
  // What the order does once it has been read to its end.
  virtual void Finished() {}

  // b0 and the bytes after it into `source_`, and the shape of a tile or of a bitmap in the
  // order into `shape_` (a cached bitmap that is no tile has its shape from its description,
  // which the driver reads). False in `known` when b0 is not defined or the shape is none: the
  // order ends.
  PnTask ReadSource(PnDecoder& d, bool* known);
  // A chunk's head: for a stored bitmap the handle of the cache entry it goes to (0 otherwise),
  // then its header word.
  PnTask ReadChunkHead(PnDecoder& d, uint16_t* handle, uint16_t* header);

  PnRop rop_{};
  int32_t x_ = 0, y_ = 0;
  PnBitmapFrame frame_{};
  Window part_{};
  PnBitmapShape shape_{};
  PnBitmapSource source_{};
  uint32_t rows_read_ = 0;
  uint32_t chunk_ = 0;
};
