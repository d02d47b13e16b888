// The logo file's writer against bytes written by hand from the format, the row and block
// arithmetic at its edges, and the build tool's two files.
#include "display/logofile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
}

TEST(LogoFile, AnEightBitPictureWithItsPaletteByteForByte) {
  LogoImage image{kLogoEightBit, true, {}, 3, 2, {1, 2, 3, 4, 5, 6}};
  image.palette[0][0] = 0x11;
  image.palette[255][2] = 0x99;
  const Bytes file = LogoFileEncode(image);
  ASSERT_EQ(file.size(), 32u + 1024u + 2048u);
  // Header: "DIM2" at 2; at 10 the field 2 | (W = 2) << 6 | (H = 2) << 18 = 0x00080082.
  Bytes header(32, 0);
  header[2] = 'D', header[3] = 'I', header[4] = 'M', header[5] = '2';
  header[10] = 0x82, header[11] = 0x00, header[12] = 0x08, header[13] = 0x00;
  EXPECT_EQ(Slice(file, 0, 32), header);
  EXPECT_EQ(Slice(file, 32, 4), (Bytes{0x11, 0, 0, 0}));
  EXPECT_EQ(Slice(file, 32 + 1020, 4), (Bytes{0, 0, 0x99, 0}));
  // One block: 8 bytes skipped, then S = (floor(2 x 8 / 32) + 1) x 4 = 4 bytes a row, the
  // bottom row first, each padded.
  const size_t block = 32 + 1024;
  EXPECT_EQ(Slice(file, block, 8), Bytes(8, 0));
  EXPECT_EQ(Slice(file, block + 8, 8), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));
  EXPECT_EQ(Slice(file, block + 16, 2032), Bytes(2032, 0));
}

TEST(LogoFile, AFourBitPictureWithoutPaletteByteForByte) {
  // 9 x 2: W = 8, S = (floor(8 x 4 / 32) + 1) x 4 = 8; high nibble first.
  LogoImage image{kLogoFourBit, false, {}, 9, 2, {}};
  for (uint8_t i = 0; i < 18; ++i) image.pixels.push_back(i % 16);
  const Bytes file = LogoFileEncode(image);
  ASSERT_EQ(file.size(), 32u + 2048u);
  EXPECT_EQ(Slice(file, 2, 4), (Bytes{'D', 'I', 'M', 'S'}));
  // 1 | 8 << 6 | 2 << 18 = 0x00080201.
  EXPECT_EQ(Slice(file, 10, 4), (Bytes{0x01, 0x02, 0x08, 0x00}));
  // Bottom row (9 ... 15, 0, 1), then the top row (0 ... 8).
  EXPECT_EQ(Slice(file, 32 + 8, 16),
            (Bytes{0x9A, 0xBC, 0xDE, 0xF0, 0x10, 0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x80, 0, 0, 0}));
}

TEST(LogoFile, RowsAndBlocksAtTheFormatsEdges) {
  struct Case {
    uint16_t width_field;
    uint8_t bits;
    uint32_t stride, first_rows, further_rows;
  };
  const Case cases[] = {
      {639, 8, 640, 3, 3},    // the full-screen logo
      {99, 8, 100, 20, 20},   // 100 pixels wide
      {2040, 8, 2044, 0, 1},  // wider than the first block's room
      {3, 8, 4, 510, 512},   {7, 4, 4, 510, 512}, {8, 4, 8, 255, 256}, {31, 1, 4, 510, 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width_field);
    const uint32_t stride = LogoRowBytes(c.width_field, c.bits);
    EXPECT_EQ(stride, c.stride);
    EXPECT_EQ(LogoRowsPerBlock(stride, true), c.first_rows);
    EXPECT_EQ(LogoRowsPerBlock(stride, false), c.further_rows);
  }
  // The picture field keeps each part to its bits.
  const LogoPicture p = LogoPictureDecode(0xFFFFFFFFu);
  EXPECT_EQ(p.format, 7);
  EXPECT_EQ(p.width_field, 0xFFF);
  EXPECT_EQ(p.height_field, 0x7FF);
  EXPECT_EQ(LogoPictureEncode({2, 639, 480}), 0x07809FC2u);
}

TEST(LogoFile, AWideLogoBeginsInTheSecondBlock) {
  LogoImage image{kLogoEightBit, false, {}, 2041, 2, {}};
  for (uint32_t i = 0; i < 2041u * 2; ++i)
    image.pixels.push_back(static_cast<uint8_t>(i / 2041 + 1));
  const Bytes file = LogoFileEncode(image);
  // The first block is padding; one row in each further block.
  ASSERT_EQ(file.size(), 32u + 3 * 2048u);
  EXPECT_EQ(Slice(file, 32, 2048), Bytes(2048, 0));
  EXPECT_EQ(file[32 + 2048], 1);
  EXPECT_EQ(file[32 + 2048 + 2040], 1);
  EXPECT_EQ(file[32 + 2048 + 2041], 0);
  EXPECT_EQ(file[32 + 2 * 2048], 2);
}

TEST(LogoFile, WhatCannotBeWrittenGivesNothing) {
  EXPECT_TRUE(LogoFileEncode({kLogoOneBit, false, {}, 8, 1, Bytes(8)}).empty());
  EXPECT_TRUE(LogoFileEncode({kLogoEightBit, false, {}, 0, 1, {}}).empty());
  EXPECT_TRUE(LogoFileEncode({kLogoEightBit, false, {}, 2042, 1, Bytes(2042)}).empty());
  EXPECT_TRUE(LogoFileEncode({kLogoEightBit, false, {}, 4, 4, Bytes(15)}).empty());
}

TEST(LogoFile, TheBuildToolWritesBothLogosFromTheDescription) {
  const std::string folder = std::filesystem::temp_directory_path() / "logogen-test";
  std::filesystem::create_directories(folder);
  const std::string command = std::string(LOGOGEN) + " " + LOGO_DESCRIPTION + " " + folder +
                              "/ZRA.LGO " + folder + "/ZRA16.LGO";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  const Bytes colours256 = read(folder + "/ZRA.LGO"), colours16 = read(folder + "/ZRA16.LGO");
  std::filesystem::remove_all(folder);
  // 240 x 96: W = 239, S = 240 (8 bits, 8 rows in the first block and each further one:
  // 12 blocks) and S = 120 (4 bits, 17 rows then 17: 6 blocks).
  ASSERT_EQ(colours256.size(), 32u + 1024u + 12u * 2048u);
  ASSERT_EQ(colours16.size(), 32u + 6u * 2048u);
  EXPECT_EQ(Slice(colours256, 2, 4), (Bytes{'D', 'I', 'M', '2'}));
  EXPECT_EQ(Slice(colours16, 2, 4), (Bytes{'D', 'I', 'M', 'S'}));
  EXPECT_EQ(Slice(colours256, 10, 4), (Bytes{0xC2, 0x3B, 0x80, 0x01}));  // 2 | 239 << 6 | 96 << 18
  EXPECT_EQ(Slice(colours16, 10, 4), (Bytes{0xC1, 0x3B, 0x80, 0x01}));
  // Palette entry 1 is the background's navy; the top-left pixel (the first block's last row
  // stored, row 0) is background.
  EXPECT_EQ(Slice(colours256, 32 + 4, 4), (Bytes{0, 32, 96, 0}));
  EXPECT_EQ(colours256[32 + 1024 + 8 + 7 * 240], 1);
  EXPECT_EQ(colours16[32 + 8 + 16 * 120], 0x11);
}

}  // namespace
