// The glyph runs' field codecs against bytes worked out by hand from the layout tables: glyph
// header, glyph items, run box and its size types, clip rectangles of each form, positions; and
// the encoders' refusals of what a form cannot carry.
#include "display/pnglyph.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool SameRect(const PnRect& a, const PnRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(PnGlyph, HeaderFieldsSitAtTheirBits) {
  // 9 x 10, top 10 above the baseline, left 1 right of the pen, advance 10:
  // 9 | 10 << 11 | 0x7F6 << 21 | 1 << 33 | 10 << 45 = 0x0001'4002'FEC0'5009.
  const Bytes golden = {0x09, 0x50, 0xC0, 0xFE, 0x02, 0x40, 0x01};
  const PnGlyphHeader h = PnDecodeGlyphHeader(golden.data());
  EXPECT_EQ(h.width, 9);
  EXPECT_EQ(h.height, 10);
  EXPECT_EQ(h.y_offset, -10);
  EXPECT_FALSE(h.wide);
  EXPECT_EQ(h.x_offset, 1);
  EXPECT_EQ(h.advance, 10);
  uint8_t out[7];
  ASSERT_TRUE(PnEncodeGlyphHeader(h, out));
  EXPECT_EQ(Bytes(out, out + 7), golden);

  // Every field at its largest, the wide bit, and negative offsets at their ends.
  const Bytes ends = {0xFF, 0xFF, 0x1F, 0x80, 0x01, 0xF0, 0xFF};
  const PnGlyphHeader e = PnDecodeGlyphHeader(ends.data());
  EXPECT_EQ(e.width, 2047);
  EXPECT_EQ(e.height, 1023);
  EXPECT_EQ(e.y_offset, -1024);
  EXPECT_TRUE(e.wide);
  EXPECT_EQ(e.x_offset, -2048);
  EXPECT_EQ(e.advance, 2047);
  ASSERT_TRUE(PnEncodeGlyphHeader(e, out));
  EXPECT_EQ(Bytes(out, out + 7), ends);

  EXPECT_FALSE(PnEncodeGlyphHeader({2048, 1, 0, false, 0, 0}, out));
  EXPECT_FALSE(PnEncodeGlyphHeader({1, 1, 1024, false, 0, 0}, out));
  EXPECT_FALSE(PnEncodeGlyphHeader({1, 1, 0, false, -2049, 0}, out));
}

TEST(PnGlyph, EveryItemForm) {
  using F = PnGlyphItemForm;
  struct Case {
    Bytes bytes;
    PnGlyphItem item;
  };
  // form, last, from storage, store, new advance, sets index, index, handle, kind, spaces
  const Case cases[] = {
      {{0x83}, {F::kIndexed, false, true, false, false, false, 0x41, 0, 0, 0}},
      {{0x0E}, {F::kSpace, false, false, false, false, false, 0, 0, 0, 1}},
      {{0xFE}, {F::kSpace, false, false, false, false, false, 0, 0, 0, 31}},
      {{0x08}, {F::kNone, false, false, false, false, false, 0, 0, 0, 0}},
      {{0x18}, {F::kNone, true, false, false, false, false, 0, 0, 0, 0}},
      {{0x1A}, {F::kNone, true, false, false, false, false, 0, 0, 0, 0}},
      // 0x80 | 0x20 | 0x123 << 9 | 3 << 21 = 0x6246A0, then index 5.
      {{0xA0, 0x46, 0x62, 0x05}, {F::kFull, false, false, true, false, true, 5, 0x123, 3, 0}},
      // 0x10 | 0x40 | 0x100 | 0xFFF << 9 | 0 << 21 = 0x1FFF50.
      {{0x50, 0xFF, 0x1F}, {F::kFull, true, true, false, true, false, 0, 0xFFF, 0, 0}},
      // 0x02 | 0x10 | 0x100 | 100 << 9 = 0xC912.
      {{0x12, 0xC9}, {F::kShort, true, false, false, true, false, 100, 0, 0, 0}},
      // 0x04 | 0xABC << 3 | 0x8000 = 0xD5E4; without bit 15 kind 2.
      {{0xE4, 0xD5}, {F::kStored, false, true, false, false, false, 0, 0xABC, 3, 0}},
      {{0x0C, 0x00}, {F::kStored, false, true, false, false, false, 0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << std::hex << int{c.bytes[0]});
    EXPECT_EQ(PnGlyphItemBytes(c.bytes[0]) + (c.item.sets_index ? 1u : 0u), c.bytes.size());
    PnGlyphItem got = PnDecodeGlyphItem(c.bytes.data());
    if (got.sets_index) got.index = c.bytes.back();
    EXPECT_EQ(got.form, c.item.form);
    EXPECT_EQ(got.last, c.item.last);
    EXPECT_EQ(got.from_storage, c.item.from_storage);
    EXPECT_EQ(got.store, c.item.store);
    EXPECT_EQ(got.new_advance, c.item.new_advance);
    EXPECT_EQ(got.sets_index, c.item.sets_index);
    EXPECT_EQ(got.index, c.item.index);
    EXPECT_EQ(got.handle, c.item.handle);
    EXPECT_EQ(got.kind, c.item.kind);
    EXPECT_EQ(got.spaces, c.item.spaces);
    if (c.bytes[0] == 0x1A) continue;  // bits 1-2 = 1 with bit 3: written as 0x18
    uint8_t out[4];
    uint8_t length = 0;
    ASSERT_TRUE(PnEncodeGlyphItem(c.item, out, &length));
    EXPECT_EQ(Bytes(out, out + length), c.bytes);
  }
  uint8_t out[4];
  uint8_t length = 0;
  EXPECT_FALSE(
      PnEncodeGlyphItem({F::kStored, false, true, false, false, false, 0, 1, 1, 0}, out, &length));
  EXPECT_FALSE(PnEncodeGlyphItem({F::kIndexed, false, true, false, false, false, 128, 0, 0, 0}, out,
                                 &length));
  EXPECT_FALSE(
      PnEncodeGlyphItem({F::kSpace, false, false, false, false, false, 0, 0, 0, 32}, out, &length));
  // Flags a form has no bit for.
  EXPECT_FALSE(
      PnEncodeGlyphItem({F::kStored, true, true, false, false, false, 0, 1, 2, 0}, out, &length));
  EXPECT_FALSE(
      PnEncodeGlyphItem({F::kIndexed, false, true, true, false, false, 1, 0, 0, 0}, out, &length));
  EXPECT_FALSE(
      PnEncodeGlyphItem({F::kShort, false, false, false, false, true, 1, 0, 0, 0}, out, &length));
}

TEST(PnGlyph, RunBoxAndEverySizeType) {
  // Left 100, top 200, type 5: 5 | 100 << 3 | 200 << 14 = 0x320325.
  const uint8_t head_bytes[3] = {0x25, 0x03, 0x32};
  const PnRunBoxHead head = PnDecodeRunBoxHead(head_bytes);
  EXPECT_EQ(head.type, 5);
  EXPECT_EQ(head.left, 100);
  EXPECT_EQ(head.top, 200);
  uint8_t out[3];
  PnEncodeRunBoxHead(head, out);
  EXPECT_EQ(Bytes(out, out + 3), Bytes(head_bytes, head_bytes + 3));

  struct Case {
    uint8_t type;
    Bytes bytes;
    PnSize less_one;  // from 7 x 7
  };
  const Case cases[] = {
      {0, {}, {7, 7}},
      {1, {0x20}, {0x20, 7}},
      {2, {0x34, 0x12}, {0x234, 2}},           // 0x1234: & 0x7FF, >> 11
      {3, {0x01, 0x02, 0x03}, {0x201, 0x60}},  // 0x030201: & 0x7FF, >> 11 & 0x3FF
      {4, {0x34, 0x12}, {0x1234, 7}},          // the whole word
      {5, {0x2C, 0x51}, {300, 20}},            // 300 | 20 << 10
      {6, {0x34, 0x12}, {0x34, 9}},            // & 0x1FF, >> 9
      {7, {0x34, 0x12}, {0x34, 0x12}},         // two bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type});
    ASSERT_EQ(kPnRunBoxSizeBytes[c.type], c.bytes.size());
    PnSize size{7, 7};
    PnApplyRunBoxSize(c.type, c.bytes.data(), &size);
    EXPECT_EQ(size.width, c.less_one.width);
    EXPECT_EQ(size.height, c.less_one.height);
    uint8_t written[3] = {};
    ASSERT_TRUE(PnEncodeRunBoxSize(c.type, c.less_one.width, c.less_one.height, written));
    EXPECT_EQ(Bytes(written, written + c.bytes.size()), c.bytes);
  }
  uint8_t written[3];
  EXPECT_FALSE(PnEncodeRunBoxSize(1, 256, 0, written));
  EXPECT_FALSE(PnEncodeRunBoxSize(2, 10, 32, written));
  EXPECT_FALSE(PnEncodeRunBoxSize(5, 1024, 1, written));
  EXPECT_FALSE(PnEncodeRunBoxSize(6, 1, 128, written));
}

TEST(PnGlyph, ClipRectanglesOfEachFormChainOnTheLast) {
  struct Case {
    Bytes bytes;
    PnRect rect;
  };
  const Case chain[] = {
      // Form 3, absolute: 3 | 10 << 2 | 20 << 14 | 300 << 25 | 400 << 37 = 0x3202'5805'002B.
      {{0x2B, 0x00, 0x05, 0x58, 0x02, 0x32}, {10, 20, 300, 400}},
      // Form 0: +1, -1, -2, +3 in 4, 3, 4 and 3 bits: 4 | 7 << 6 | 0xE << 9 | 3 << 13 = 0x7DC4.
      {{0xC4, 0x7D}, {11, 19, 298, 403}},
      // Form 2: left = last right + 5, right = left + 50: 2 | 5 << 2 | 50 << 13 = 0x064016.
      {{0x16, 0x40, 0x06}, {303, 19, 353, 403}},
      // Form 1: -20, +10, +31, -16 in 6, 5, 6 and 5 bits:
      // 1 | 44 << 2 | 10 << 8 | 31 << 13 | 16 << 19 = 0x83EAB1.
      {{0xB1, 0xEA, 0x83}, {283, 29, 384, 387}},
  };
  PnRect previous{};
  for (const Case& c : chain) {
    SCOPED_TRACE(testing::Message() << "form " << int{c.bytes[0] & 3});
    ASSERT_EQ(kPnClipRectBytes[c.bytes[0] & 3], c.bytes.size());
    const PnRect got = PnDecodeClipRect(c.bytes.data(), previous);
    EXPECT_TRUE(SameRect(got, c.rect))
        << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    uint8_t out[6];
    uint8_t length = 0;
    ASSERT_TRUE(PnEncodeClipRect(c.bytes[0] & 3, c.rect, previous, out, &length));
    EXPECT_EQ(Bytes(out, out + length), c.bytes);
    previous = got;
  }
  // The first rectangle of a delta form takes its values as they are.
  const uint8_t first[2] = {0xC4, 0x7D};
  EXPECT_TRUE(SameRect(PnDecodeClipRect(first, {}), {1, -1, -2, 3}));

  uint8_t out[6];
  uint8_t length = 0;
  EXPECT_FALSE(PnEncodeClipRect(0, {8, 0, 0, 0}, {}, out, &length));
  EXPECT_FALSE(PnEncodeClipRect(2, {10, 1, 20, 5}, {0, 0, 5, 5}, out, &length));
  EXPECT_FALSE(PnEncodeClipRect(3, {4096, 0, 0, 0}, {}, out, &length));
}

TEST(PnGlyph, Positions) {
  // (10, 100): 10 << 1 | 100 << 13 = 0x0C8014; bit 0 clear.
  const uint8_t absolute[3] = {0x14, 0x80, 0x0C};
  EXPECT_FALSE(PnGlyphPositionIsRelative(absolute[0]));
  const PnPoint at = PnDecodeGlyphPosition(absolute);
  EXPECT_EQ(at.x, 10);
  EXPECT_EQ(at.y, 100);
  uint8_t out[3];
  ASSERT_TRUE(PnEncodeGlyphPosition(10, 100, out));
  EXPECT_EQ(Bytes(out, out + 3), Bytes(absolute, absolute + 3));
  EXPECT_FALSE(PnEncodeGlyphPosition(4096, 0, out));

  struct Step {
    uint8_t byte;
    int32_t step;
  };
  for (const Step s :
       {Step{0x05, 2}, Step{0xFB, -3}, Step{0x7F, 63}, Step{0x81, -64}, Step{0x01, 0}}) {
    EXPECT_TRUE(PnGlyphPositionIsRelative(s.byte));
    EXPECT_EQ(PnGlyphRelativeStep(s.byte), s.step);
    uint8_t b = 0;
    ASSERT_TRUE(PnEncodeGlyphRelativeStep(s.step, &b));
    EXPECT_EQ(b, s.byte);
  }
  uint8_t b = 0;
  EXPECT_FALSE(PnEncodeGlyphRelativeStep(64, &b));
}

}  // namespace
