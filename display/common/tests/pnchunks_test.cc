// The bitmap orders' pixel data: shapes from the header bytes, and the two chunk compressions
// against streams written by hand from their tables.
#include "display/pnchunks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/pnbitmap.h"
#include "testserver/pnencoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The room the 256-colour driver decodes a chunk into: half its work buffer.
constexpr uint32_t kHalfBuffer = 4096;

Bytes Repeat(uint8_t value, size_t count) {
  return Bytes(count, value);
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Decodes into `room` bytes followed by a guard that no decode may touch.
struct Decoding {
  Bytes out;
  bool cut;
};
constexpr uint8_t kGuard = 0xEE;
constexpr size_t kGuardBytes = 64;
template <typename Decode>
Decoding Run(uint32_t room, Decode decode) {
  Bytes buffer(room + kGuardBytes, kGuard);
  const PnChunkDecoded d = decode(buffer.data(), room);
  EXPECT_LE(d.length, room);
  for (size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << "guard " << i;
  buffer.resize(d.length);
  return {buffer, d.cut};
}
Decoding RunLength(const Bytes& in, uint32_t room = kHalfBuffer) {
  return Run(room, [&](uint8_t* out, uint32_t r) {
    return PnDecodeRunLength(in.data(), static_cast<uint32_t>(in.size()), out, r);
  });
}
Decoding Packed(uint8_t selector, bool four_bit, const Bytes& in, uint32_t room = kHalfBuffer) {
  return Run(room, [&](uint8_t* out, uint32_t r) {
    return PnDecodePackedIndex(selector, four_bit, in.data(), static_cast<uint32_t>(in.size()), out,
                               r);
  });
}

TEST(BitmapShape, FromHeaderBytes) {
  struct Case {
    uint8_t b0, b1, c0, c1;
    PnBitmapShape shape;
    uint16_t row_bytes;
  };
  const Case cases[] = {
      // One bit: width 13 from start bit 3 spans 2 bytes, already even.
      {0x00, 0x60, 0x0C, 0x00, {kPnBitmapOneBit, 3, 13, 1, 2}, 2},
      // One bit at its largest: 7 + 2048 bits are 257 bytes, made even.
      {0x00, 0xFF, 0xFF, 0xFF, {kPnBitmapOneBit, 7, 2048, 1024, 258}, 257},
      // One bit: 9 bits from bit 0 are 2 bytes; 17 bits are 3, made 4.
      {0x40, 0x00, 0x08, 0x04, {kPnBitmapOneBit, 0, 9, 5, 2}, 2},
      {0x03, 0x00, 0x10, 0x00, {kPnBitmapOneBit, 0, 17, 1, 4}, 3},
      // Four bits: a 32x32 tile has stride 16; nibble 1 and width 4 take 3 bytes, padded to 4.
      {0x10, 0x00, 0x1F, 0x1F, {kPnBitmapFourBit, 0, 32, 32, 16}, 16},
      {0x11, 0x80, 0x03, 0x01, {kPnBitmapFourBit, 1, 4, 2, 4}, 3},
      // Four bits at their largest: 4096 pixels from nibble 1 are 2049 bytes, padded to 2052.
      {0x10, 0xFF, 0xFF, 0xFF, {kPnBitmapFourBit, 1, 4096, 2048, 2052}, 2049},
      // Eight bits: the width padded to a multiple of 4; b1's top bits are not the start.
      {0x20, 0xC0, 0x04, 0x02, {kPnBitmapEightBit, 0, 5, 3, 8}, 5},
      {0x21, 0x3F, 0xFF, 0xFF, {kPnBitmapEightBit, 0, 2048, 2048, 2048}, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "b0 " << int{c.b0} << " b1 " << int{c.b1});
    PnBitmapShape s{};
    ASSERT_TRUE(PnDecodeBitmapShape(c.b0, c.b1, c.c0, c.c1, &s));
    EXPECT_EQ(s.format, c.shape.format);
    EXPECT_EQ(s.start, c.shape.start);
    EXPECT_EQ(s.width, c.shape.width);
    EXPECT_EQ(s.height, c.shape.height);
    EXPECT_EQ(s.stride, c.shape.stride);
    EXPECT_EQ(PnBitmapRowBytes(s), c.row_bytes);
    // The encoder writes the same bytes back (b1's unused bits as 0).
    uint8_t format_bits = 0, out[3] = {};
    ASSERT_TRUE(PnEncodeBitmapShape(s.format, s.start, s.width, s.height, &format_bits, out));
    EXPECT_EQ(format_bits, c.b0 & kPnBitmapFormatMask);
    const uint8_t b1_used = c.shape.format == kPnBitmapEightBit ? 0x3F : 0xFF;
    EXPECT_EQ(out[0], c.b1 & b1_used);
    EXPECT_EQ(out[1], c.c0);
    EXPECT_EQ(out[2], c.c1);
  }
  PnBitmapShape s{};
  EXPECT_FALSE(PnDecodeBitmapShape(0x30, 0, 0, 0, &s));
}

TEST(BitmapShape, EncoderRefusesWhatTheFieldsCannotCarry) {
  uint8_t bits, out[3];
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapOneBit, 0, 2049, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapOneBit, 8, 1, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapOneBit, 0, 1, 1025, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapFourBit, 2, 1, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapFourBit, 0, 4097, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapEightBit, 1, 1, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapEightBit, 0, 1, 2049, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(kPnBitmapEightBit, 0, 0, 1, &bits, out));
  EXPECT_FALSE(PnEncodeBitmapShape(3, 0, 1, 1, &bits, out));
}

TEST(BitmapChunk, CodingFromTheHeader) {
  EXPECT_EQ(PnChunkCodingOf(0x0FFF, 1), PnChunkCoding::kRows);
  EXPECT_EQ(PnChunkCodingOf(0x7FFF, 1), PnChunkCoding::kRows);
  EXPECT_EQ(PnChunkCodingOf(0x8010, 1), PnChunkCoding::kRunLength);
  EXPECT_EQ(PnChunkCodingOf(0x9010, 1), PnChunkCoding::kPackedIndex);
  EXPECT_EQ(PnChunkCodingOf(0xC010, 1), PnChunkCoding::kPackedIndex);
  EXPECT_EQ(PnChunkSelector(0xC010), 4);
  // 16 colours have no packed indices: the selector bits are not read.
  EXPECT_EQ(PnChunkCodingOf(0x9010, 0), PnChunkCoding::kRunLength);
}

TEST(RunLength, EveryControlByteForm) {
  struct Case {
    std::string name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"literals and a short run", {0x41, 0x82, 0x03, 0x42}, {0x41, 0x42, 0x42, 0x42, 0x42, 0x42}},
      {"literal 0x82 and short zeros", {0x82, 0xFF, 0x82, 0x45}, Cat({{0x82}, Repeat(0, 7)})},
      {"shortest run of a byte", {0x82, 0x00, 0x07}, {0x07, 0x07}},
      {"long run of a byte", {0x82, 0x21, 0x02, 0xAA, 0x01}, Cat({Repeat(0xAA, 258), {0x01}})},
      {"long run of length 0", {0x82, 0x20, 0x00, 0x55, 0x09}, {0x09}},
      {"short zeros at their longest", {0x82, 0x5F}, Repeat(0, 33)},
      {"long zeros", {0x82, 0x62, 0x00}, Repeat(0, 512)},
      {"short 0xFF from 0x80", {0x82, 0x80}, Repeat(0xFF, 2)},
      {"short 0xFF from 0xDF", {0x82, 0xDF}, Repeat(0xFF, 33)},
      {"long 0xFF from 0xA1", {0x82, 0xA1, 0x00}, Repeat(0xFF, 256)},
      {"long 0xFF from 0xE0", {0x82, 0xE0, 0x05}, Repeat(0xFF, 5)},
      {"a single 0x82 at the end is a literal", {0x10, 0x82}, {0x10, 0x82}},
      {"a run without its value ends the chunk", {0x10, 0x82, 0x21, 0x05}, {0x10}},
      {"a run without its count ends the chunk", {0x10, 0x82, 0x62}, {0x10}},
      {"a short run without its value ends the chunk", {0x82, 0x05}, {}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoding d = RunLength(c.in);
    EXPECT_EQ(d.out, c.out);
    EXPECT_FALSE(d.cut);
  }
}

// Runs that would pass the half buffer are cut at its end, each run checked as a whole.
TEST(RunLength, OutputIsBoundedByItsRoom) {
  struct Case {
    std::string name;
    Bytes in;
    uint32_t room;
    Bytes out;
  };
  const Case cases[] = {
      {"8191 copies into 4096", {0x82, 0x3F, 0xFF, 0x11}, kHalfBuffer, Repeat(0x11, kHalfBuffer)},
      {"0xFF run of 7696 into 4096", {0x82, 0xFE, 0x10}, kHalfBuffer, Repeat(0xFF, kHalfBuffer)},
      {"a run ending one past the room", {0x01, 0x82, 0x01, 0x22}, 3, {0x01, 0x22, 0x22}},
      {"literals after a full buffer", {0x82, 0x40, 0x33, 0x34}, 2, {0x00, 0x00}},
      {"a literal 0x82 past the room", {0x82, 0xFF}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoding d = RunLength(c.in, c.room);
    EXPECT_EQ(d.out, c.out);
    EXPECT_TRUE(d.cut);
  }
  // Exactly filling the room is no cut.
  EXPECT_FALSE(RunLength({0x82, 0x01, 0x22}, 3).cut);
}

TEST(PackedIndex, EverySelector) {
  struct Case {
    std::string name;
    uint8_t selector;
    bool four_bit;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      // Two entries, one bit per index, most significant first.
      {"1 bit", 1, false, {0x10, 0x20, 0xB0}, {0x20, 0x10, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10}},
      // Four entries, two bits per index.
      {"2 bits",
       2,
       false,
       {0xA0, 0xB0, 0xC0, 0xD0, 0x1B, 0xE4},
       {0xA0, 0xB0, 0xC0, 0xD0, 0xD0, 0xC0, 0xB0, 0xA0}},
      // Sixteen entries; 4-bit bitmaps take two entries from each table byte, high first.
      {"4 bits of 8-bit pixels",
       3,
       false,
       Cat({{0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD,
             0xFE, 0xFF},
            {0x0F, 0x7A}}),
       {0xF0, 0xFF, 0xF7, 0xFA}},
      {"4 bits of 4-bit pixels",
       3,
       true,
       {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x0F, 0x12, 0x3C},
       {0xF0, 0xED, 0xC3}},
      {"1 bit of 4-bit pixels", 1, true, {0x5A, 0x40}, {0x5A, 0x55, 0x55, 0x55}},
      // Fourteen entries; code 14 is one literal byte, code 15 a count and literals.
      {"escapes of 8-bit pixels",
       4,
       false,
       Cat({{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD},
            // 0, 13, 14 + 12, 15 + (1: two) 34 56, 0
            {0x0D, 0xE1, 0x2F, 0x13, 0x45, 0x60}}),
       {0xA0, 0xAD, 0x12, 0x34, 0x56, 0xA0}},
      {"long literal count",
       4,
       false,
       Cat({Repeat(0xA0, 14),
            // 15, 8, 0: (0 << 4 | 0) + 9 literal bytes 11 .. 99, then code 13
            {0xF8, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89, 0x9D}}),
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xA0}},
      // An odd count of nibbles leaves the last byte's low nibble 0.
      {"escapes of 4-bit pixels",
       4,
       true,
       // Table 0..13 as 7 bytes; codes 2, 14 + literal byte C5 (two pixels), 15 + (0: one) 9A
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0x2E, 0xC5, 0xF0, 0x9A},
       {0x2C, 0x59, 0xA0}},
      {"a literal escape past the end",
       4,
       false,
       Cat({Repeat(0xA0, 14), {0x00, 0xE1}}),
       {0xA0, 0xA0}},
      {"a count nibble past the end", 4, false, Cat({Repeat(0xA0, 14), {0x0F}}), {0xA0}},
      {"a long count past the end", 4, false, Cat({Repeat(0xA0, 14), {0xF9}}), {}},
      {"a chunk shorter than its table", 3, false, Repeat(0x01, 15), {}},
      {"a chunk of only its table", 2, false, {1, 2, 3, 4}, {}},
      {"undefined selector 5", 5, false, {1, 2, 3, 4}, {}},
      {"undefined selector 0", 0, false, {1, 2, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoding d = Packed(c.selector, c.four_bit, c.in);
    EXPECT_EQ(d.out, c.out);
    EXPECT_FALSE(d.cut);
  }
}

TEST(PackedIndex, OutputIsBoundedByItsRoom) {
  // 4,093 bytes of one-bit indices are 32,744 pixels: cut at the half buffer.
  const Decoding bits = Packed(1, false, Cat({{0x00, 0x77}, Repeat(0xFF, 4093)}));
  EXPECT_EQ(bits.out, Repeat(0x77, kHalfBuffer));
  EXPECT_TRUE(bits.cut);
  // Nibbles: 6 pixels need 3 bytes, 2 are there.
  const Decoding nibbles = Packed(3, true, Cat({Repeat(0x11, 8), {0x00, 0x00, 0x00}}), 2);
  EXPECT_EQ(nibbles.out, Repeat(0x11, 2));
  EXPECT_TRUE(nibbles.cut);
  // A long literal run of 8-bit pixels stops at the room.
  const Decoding literals =
      Packed(4, false, Cat({Repeat(0, 14), {0xFF, 0xF1, 0x11, 0x11, 0x11, 0x11, 0x11}}), 3);
  EXPECT_EQ(literals.out, Repeat(0x11, 3));
  EXPECT_TRUE(literals.cut);
}

// The test server's encoders and these decoders agree on random data with long runs and the
// escape byte.
TEST(BitmapChunk, EncodersAndDecodersAgree) {
  std::mt19937 random(17);
  for (int round = 0; round < 200; ++round) {
    Bytes rows;
    while (rows.size() < 3000) {
      const uint8_t values[] = {0x00, 0xFF, 0x82, static_cast<uint8_t>(random())};
      rows.insert(rows.end(), 1 + random() % (round % 4 == 0 ? 300 : 5), values[random() % 4]);
    }
    rows.resize(3000);
    uint8_t packed[kHalfBuffer];
    uint32_t n = 0;
    ASSERT_TRUE(PnCompressRunLength(rows.data(), 3000, packed, sizeof packed, &n));
    EXPECT_EQ(RunLength(Bytes(packed, packed + n)).out, rows);

    const uint8_t selector = static_cast<uint8_t>(1 + round % 3);
    const bool four_bit = round % 2 == 0;
    const PnPackedForm form = kPnPackedForms[selector];
    uint8_t table[16];
    for (uint8_t& e : table) e = static_cast<uint8_t>(random() & (four_bit ? 0x0F : 0xFF));
    Bytes codes(2 * 8 / form.bits * 50);
    for (uint8_t& c : codes) c = static_cast<uint8_t>(random() % form.entries);
    ASSERT_TRUE(PnPackIndices(selector, four_bit, table, codes.data(),
                              static_cast<uint32_t>(codes.size()), packed, sizeof packed, &n));
    Bytes expected;
    for (size_t i = 0; i < codes.size(); ++i) {
      const uint8_t v = table[codes[i]];
      if (!four_bit) {
        expected.push_back(v);
      } else if (i % 2 == 0) {
        expected.push_back(static_cast<uint8_t>(v << 4));
      } else {
        expected.back() = static_cast<uint8_t>(expected.back() | v);
      }
    }
    EXPECT_EQ(Packed(selector, four_bit, Bytes(packed, packed + n)).out, expected);
  }
}

}  // namespace
