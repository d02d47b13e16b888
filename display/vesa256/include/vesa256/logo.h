// The start-up logo: the picture a display driver shows from its open until the server's first
// drawing replaces it, read from a data file in the current directory ("ZRA.LGO" for the
// 256-colour driver, "ZRA16.LGO" for the 16-colour driver).
//
// The file (little-endian):
//   +0   header, 32 bytes: +2 signature "DIM2" (a palette follows the header) or "DIMS" (none);
//        +10 the picture field (32 bits): bits 0-2 pixel format (0: 1 bit per pixel, 1: 4 bits,
//        2: 8 bits), bits 6-17 W (the width minus one), bits 18-28 H (the height in rows); every
//        other header byte and bit is not read
//   +32  with "DIM2": 256 palette entries of 4 bytes (red, green, blue, a byte not used)
//   then the pixels in blocks of 2,048 bytes. The first block begins with 8 bytes that are
//        skipped. A row takes S = (floor(W x bits per pixel / 32) + 1) x 4 bytes, a block holds
//        as many whole rows as fit (2,040 bytes of the first block, 2,048 of the others), and
//        the blocks carry the picture from the top down, each one band of rows stored from its
//        bottom row up. Pixels are palette indices (4 bits: high nibble first).
#pragma once

#include <cstdint>

#include "vesa256/screen.h"

struct VntClib;

namespace vesa256 {

inline constexpr char kLogoFile256[] = "ZRA.LGO";
inline constexpr char kLogoFile16[] = "ZRA16.LGO";

inline constexpr uint32_t kLogoHeaderSize = 32;
inline constexpr uint32_t kLogoPaletteSize = 256 * 4;
inline constexpr uint32_t kLogoBlockSize = 2048;
inline constexpr uint32_t kLogoFirstBlockSkip = 8;
inline constexpr uint16_t kLogoMaxWidthField = 2040;
inline constexpr char kLogoSignaturePalette[] = "DIM2";
inline constexpr char kLogoSignatureNoPalette[] = "DIMS";

enum class LogoFormat : uint8_t { kOneBit = 0, kFourBit = 1, kEightBit = 2 };

// The picture field of the header.
struct LogoPicture {
  uint8_t format;         // bits 0-2
  uint16_t width_field;   // W, bits 6-17
  uint16_t height_field;  // H, bits 18-28
};
uint32_t LogoPictureEncode(const LogoPicture& picture);
LogoPicture LogoPictureDecode(uint32_t field);

// Bytes a row takes: (floor(W x bits per pixel / 32) + 1) x 4.
uint32_t LogoRowBytes(uint16_t width_field, uint8_t bits_per_pixel);
// Rows a block holds: the first block's 2,040 bytes or a further block's 2,048.
uint32_t LogoRowsPerBlock(uint32_t row_bytes, bool first_block);

// Where a band of the logo goes: `rows` pixel rows of `width` pixels, `stride` bytes apart and
// stored bottom row first, to be drawn with their top-left corner at (x, y) with source copy.
struct LogoBandSink {
  void (*draw)(void* context, const uint8_t* rows, uint32_t stride, int32_t x, int32_t y,
               uint32_t width, uint32_t rows_count);
  void* context;
};

// Shows "ZRA.LGO": sets the 640x480 mode, and unless the current directory is on drive A or B
// reads the file through `clib`, loads the DAC from `table` (the logo palette table, which a
// "DIM2" file fills and a "DIMS" file leaves as it is) and draws the picture centred through
// `sink`. Any failure ends the logo quietly.
void ShowLogo(const VntClib* clib, VesaScreen& screen, PaletteEntry table[kPaletteEntries],
              const LogoBandSink& sink);

}  // namespace vesa256
