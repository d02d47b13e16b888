// The logo file's writer.
#include "display/logofile.h"

#include <cstring>

// Builds the whole file in memory: header, optional palette, then fixed-size blocks of rows. An
// unknown format, a size out of range or too few pixels gives an empty vector; a height of zero
// gives a file without blocks.
std::vector<uint8_t> LogoFileEncode(const LogoImage& image) {
  if (image.format != kLogoFourBit && image.format != kLogoEightBit) return {};
  if (image.width == 0 || image.width - 1u > kLogoMaxWidthField || image.height > 0x7FF) return {};
  if (image.pixels.size() < size_t{image.width} * image.height) return {};
  const uint16_t w = static_cast<uint16_t>(image.width - 1);
  const uint8_t bits = LogoBitsPerPixel(image.format);
  const uint32_t stride = LogoRowBytes(w, bits);

  std::vector<uint8_t> file(kLogoHeaderSize, 0);
  std::memcpy(file.data() + kLogoSignatureAt,
              image.with_palette ? kLogoSignaturePalette : kLogoSignatureNoPalette, 4);
  const uint32_t field = LogoPictureEncode({image.format, w, image.height});
  for (int i = 0; i < 4; ++i) file[kLogoPictureAt + i] = static_cast<uint8_t>(field >> (8 * i));
  if (image.with_palette) {
    for (const auto& entry : image.palette)
      file.insert(file.end(), {entry[0], entry[1], entry[2], 0});
  }

  uint32_t row = 0;
  for (bool first = true; row < image.height; first = false) {
    // The zero fill pads the space after the last row and lets the four-bit case below build its
    // bytes with |=.
    std::vector<uint8_t> block(kLogoBlockSize, 0);
    const uint32_t start = first ? kLogoFirstBlockSkip : 0;
    const uint32_t room = LogoRowsPerBlock(stride, first);
    const uint32_t rows = room < image.height - row ? room : image.height - row;
    // The band's rows from its bottom row up.
    for (uint32_t i = 0; i < rows; ++i) {
      // A band of 4 rows from row 8 is written as rows 11, 10, 9, 8, while the bands themselves
      // run from the top down.
      const uint32_t y = row + rows - 1 - i;
      uint8_t* out = block.data() + start + i * stride;
      const uint8_t* in = image.pixels.data() + size_t{y} * image.width;
      for (uint32_t x = 0; x < image.width; ++x) {
        if (bits == 8) {
          out[x] = in[x];
        } else {
          // The even pixel takes the high half: pixels 1 and 2 give 0x12.
          out[x / 2] |= static_cast<uint8_t>((in[x] & 0x0F) << ((x % 2) == 0 ? 4 : 0));
        }
      }
    }
    file.insert(file.end(), block.begin(), block.end());
    row += rows;
  }
  return file;
}
