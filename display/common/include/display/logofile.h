// The logo file both display drivers show at open ("ZRA.LGO" for the 256-colour driver,
// "ZRA16.LGO" for the 16-colour one), looked up by its bare name in the current directory. The
// format's field codecs are shared by the drivers' readers and the build tool that writes the
// files (one encoder, LogoFileEncode).
//
// The file (little-endian):
//   +0   header, 32 bytes: +2 signature "DIM2" (a palette follows the header) or "DIMS" (none);
//        +10 the picture field (32 bits): bits 0-2 pixel format (0: 1 bit per pixel, 1: 4 bits,
//        2: 8 bits), bits 6-17 W (the width minus one), bits 18-28 H (the height in rows); every
//        other header byte and bit is not read (the writer leaves them zero)
//   +32  with "DIM2": 256 palette entries of 4 bytes (red, green, blue, a byte not used)
//   then the pixels in blocks of 2,048 bytes. The first block begins with 8 bytes that are
//        skipped. A row takes S = (floor(W x bits per pixel / 32) + 1) x 4 bytes, a block holds
//        as many whole rows as fit (2,040 bytes of the first block, 2,048 of the others; the
//        tail is padding), and the blocks carry the picture from the top down, each one band of
//        rows stored from its bottom row up. Pixels are palette indices (4 bits: high nibble
//        first).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr char kLogoFile256[] = "ZRA.LGO";
inline constexpr char kLogoFile16[] = "ZRA16.LGO";

inline constexpr uint32_t kLogoHeaderSize = 32;
inline constexpr uint32_t kLogoSignatureAt = 2;
inline constexpr uint32_t kLogoPictureAt = 10;
inline constexpr uint32_t kLogoPaletteSize = 256 * 4;
inline constexpr uint32_t kLogoBlockSize = 2048;
inline constexpr uint32_t kLogoFirstBlockSkip = 8;
inline constexpr uint16_t kLogoMaxWidthField = 2040;
inline constexpr char kLogoSignaturePalette[] = "DIM2";
inline constexpr char kLogoSignatureNoPalette[] = "DIMS";

inline constexpr uint8_t kLogoOneBit = 0;
inline constexpr uint8_t kLogoFourBit = 1;
inline constexpr uint8_t kLogoEightBit = 2;

// The picture field of the header.
struct LogoPicture {
  uint8_t format;         // bits 0-2
  uint16_t width_field;   // W, bits 6-17
  uint16_t height_field;  // H, bits 18-28
};
inline uint32_t LogoPictureEncode(const LogoPicture& picture) {
  return (picture.format & 0x7u) | (uint32_t{picture.width_field & 0xFFFu} << 6) |
         (uint32_t{picture.height_field & 0x7FFu} << 18);
}
inline LogoPicture LogoPictureDecode(uint32_t field) {
  return {static_cast<uint8_t>(field & 0x7), static_cast<uint16_t>((field >> 6) & 0xFFF),
          static_cast<uint16_t>((field >> 18) & 0x7FF)};
}

inline uint8_t LogoBitsPerPixel(uint8_t format) {
  return format == kLogoEightBit ? 8 : format == kLogoFourBit ? 4 : 1;
}
// Bytes a row takes: (floor(W x bits per pixel / 32) + 1) x 4.
inline uint32_t LogoRowBytes(uint16_t width_field, uint8_t bits_per_pixel) {
  return (uint32_t{width_field} * bits_per_pixel / 32 + 1) * 4;
}
// Rows a block holds: the first block's 2,040 bytes or a further block's 2,048.
inline uint32_t LogoRowsPerBlock(uint32_t row_bytes, bool first_block) {
  return (first_block ? kLogoBlockSize - kLogoFirstBlockSkip : kLogoBlockSize) / row_bytes;
}

// A picture to write: `width` x `height` palette indices, top row first (4 bits: values 0-15).
struct LogoImage {
  uint8_t format;  // kLogoFourBit or kLogoEightBit
  bool with_palette;
  uint8_t palette[256][3];  // red, green, blue (with_palette only)
  uint16_t width, height;
  std::vector<uint8_t> pixels;
};

// The whole file; empty when the picture cannot be written (another format, a width of 0 or
// above 2,041, a height above 2,047, or too few pixels).
std::vector<uint8_t> LogoFileEncode(const LogoImage& image);
