// The order encoder's bytes, written by hand from the stream's tables, and the values each form
// refuses.
#include "testserver/pnencoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Out {
  uint8_t buffer[512];
  PnWriter w;
  explicit Out(uint8_t colour_index = 1) {
    PnWriterInit(&w, buffer, sizeof buffer);
    w.colour_index = colour_index;
  }
  Bytes bytes() const { return Bytes(buffer, buffer + w.length); }
};

const PnBrush kKeep{PnBrushKind::kKeep, 0, 0, {}};

PnBrush Solid(uint8_t colour) {
  return {PnBrushKind::kSolid, colour, 0, {}};
}

TEST(PnEncoder, PatBltInEverySizeType) {
  struct Case {
    PnPlace place;
    Bytes tail;  // the packed position and size after code and operation
  };
  const Case cases[] = {
      {{100, 50, 10, 20, 5}, {0x90, 0xA1, 0x32, 0x09, 0x13}},
      {{0, 0, 9, 9, 0}, {0x00, 0x00, 0x00}},
      {{0, 0, 1, 5, 1}, {0x00, 0x20, 0x00, 0x04}},
      {{0, 0, 5, 1, 2}, {0x00, 0x40, 0x00, 0x04}},
      {{0, 0, 2, 6, 3}, {0x00, 0x60, 0x00, 0x45}},
      {{0, 0, 6, 2, 4}, {0x00, 0x80, 0x00, 0x45}},
      {{0, 0, 4, 3, 6}, {0x00, 0xC0, 0x00, 0x03, 0x04}},
      {{0, 0, 292, 70, 7}, {0x00, 0xE0, 0x00, 0x23, 0x45, 0x10}},
      {{2047, 1023, 4096, 4096, 7}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.size_type);
    Out out;
    ASSERT_TRUE(PnPutPatBlt(&out.w, 0x55, kKeep, c.place));
    Bytes expected = {ORD_PATBLT, 0x55};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(out.bytes(), expected);
  }
}

TEST(PnEncoder, SizesAndPositionsOutsideTheirFormAreRefused) {
  const PnPlace refused[] = {
      {0, 0, 2, 5, 1},    {0, 0, 1, 257, 1}, {0, 0, 5, 2, 2},    {0, 0, 5, 65, 3},
      {0, 0, 65, 4, 4},   {0, 0, 257, 1, 5}, {0, 0, 513, 1, 6},  {0, 0, 1, 129, 6},
      {0, 0, 4097, 1, 7}, {0, 0, 0, 1, 5},   {2048, 0, 1, 1, 5}, {0, 1024, 1, 1, 5},
      {0, 0, 1, 1, 8},
  };
  for (const PnPlace& place : refused) {
    Out out;
    out.w.length = 3;
    EXPECT_FALSE(PnPutPatBlt(&out.w, 0x55, kKeep, place));
    EXPECT_EQ(out.w.length, 3u);  // nothing of the refused order stays
  }
}

TEST(PnEncoder, BrushFieldForms) {
  PnBrush colour{PnBrushKind::kDefine, 0, 3, {}};
  colour.definition.flags = 0xE1;
  colour.definition.handle = 0x177;
  colour.definition.origin = 0x1D;
  colour.definition.pattern_bytes = 64;
  for (int i = 0; i < 64; ++i) colour.definition.pattern[i] = static_cast<uint8_t>(i);
  Bytes colour_bytes = {0x93, 0xE1, 0x77, 0x1D};
  for (int i = 0; i < 64; ++i) colour_bytes.push_back(static_cast<uint8_t>(i));

  PnBrush cached{PnBrushKind::kDefine, 0, 111, {}};
  cached.definition.flags = 0x4F;
  cached.definition.handle = 0xF05;

  PnBrush transient{PnBrushKind::kTransient, 0, kPnBrushTransientSlot, {}};
  transient.definition.flags = 0x30;
  transient.definition.colour_one = 0x0C;
  transient.definition.colour_zero = 0x0D;
  transient.definition.origin = 0x2A;
  transient.definition.pattern_bytes = 8;
  for (int i = 0; i < 8; ++i) transient.definition.pattern[i] = static_cast<uint8_t>(i + 1);

  PnBrush sixteen{PnBrushKind::kDefine, 0, 2, {}};
  sixteen.definition.flags = 0x82;
  sixteen.definition.handle = 0x210;
  sixteen.definition.pattern_bytes = 32;
  Bytes sixteen_bytes = {0x92, 0x82, 0x10};
  sixteen_bytes.resize(sixteen_bytes.size() + 32, 0);

  struct Case {
    PnBrush brush;
    uint8_t colour_index;
    Bytes bytes;
  };
  const Case cases[] = {
      {kKeep, 1, {0x8E}},
      {Solid(0x09), 1, {0x09}},
      {Solid(0xF6), 1, {0x80}},
      {Solid(0xFF), 1, {0x89}},
      {Solid(0x42), 1, {0x8D, 0x42}},
      {Solid(0x05), 0, {0x8D, 0x05}},  // 16 colours: 0x00 to 0x0F would keep the brush
      {{PnBrushKind::kSelect, 0, 0, {}}, 1, {0x10}},
      {{PnBrushKind::kSelect, 0, 111, {}}, 1, {0x7F}},
      {colour, 1, colour_bytes},
      {cached, 1, {0xFF, 0x4F, 0x05}},
      {transient, 1, {0x8F, 0x30, 0x0C, 0x0D, 0x2A, 1, 2, 3, 4, 5, 6, 7, 8}},
      {transient, 0, {0x8F, 0x30, 0xCD, 0x2A, 1, 2, 3, 4, 5, 6, 7, 8}},
      {sixteen, 1, sixteen_bytes},
  };
  for (const Case& c : cases) {
    Out out(c.colour_index);
    ASSERT_TRUE(PnPutBrush(&out.w, c.brush));
    EXPECT_EQ(out.bytes(), c.bytes);
  }

  // A slot past 111, a handle whose high bits the flags do not carry, a pattern length that is
  // not the form's, a 16-colour colour above 15.
  PnBrush bad_slot{PnBrushKind::kSelect, 0, 112, {}};
  PnBrush bad_handle = cached;
  bad_handle.definition.handle = 0x005;
  PnBrush bad_pattern = cached;
  bad_pattern.definition.pattern_bytes = 64;
  PnBrush bad_colour = transient;
  bad_colour.definition.colour_one = 0x10;
  const PnBrush refused[] = {bad_slot, bad_handle, bad_pattern};
  for (const PnBrush& brush : refused) {
    Out out;
    EXPECT_FALSE(PnPutBrush(&out.w, brush));
    EXPECT_EQ(out.w.length, 0u);
  }
  Out out(0);
  EXPECT_FALSE(PnPutBrush(&out.w, bad_colour));
}

TEST(PnEncoder, RectangleListItemsOfEveryType) {
  const PnRectItem items[] = {
      {0, 100, 10, 20, 5},  {1, -4, 1, 0, 0}, {2, 3, 5, -3, 0},     {3, 10, -1, 2, 0},
      {4, 300, -20, 31, 0}, {5, 10, 5, 0, 0}, {6, 1000, 600, 0, 0},
  };
  Out out;
  ASSERT_TRUE(PnPutPatBltList(&out.w, 0x00, kKeep, items, 7));
  EXPECT_EQ(out.bytes(), (Bytes{ORD_PATBLT_LIST,
                                0x00,
                                0x90,
                                0x21,
                                0x0A,
                                0x13,
                                0x04,
                                0x00,
                                0x51,
                                0xBD,
                                0x68,
                                0x7A,
                                0x82,
                                0xBB,
                                0xB2,
                                0x1F,
                                0x84,
                                0xC4,
                                0x3A,
                                0xFF,
                                0x57}));
  const PnRectItem one[] = {{0, 1, 0, 1, 1}};
  Out single;
  ASSERT_TRUE(PnPutRectList(&single.w, one, 1));
  EXPECT_EQ(single.bytes(), (Bytes{0x04, 0xE0, 0x00, 0x00, 0x00, 0x00}));

  const PnRectItem refused[][2] = {
      {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},   // the first item is not type 0
      {{0, 0, 0, 1, 1}, {1, -5, 0, 0, 0}},  // a delta outside 3 bits
      {{0, 0, 0, 1, 1}, {1, 0, 2, 0, 0}},   // outside 2 bits
      {{0, 0, 0, 1, 1}, {2, 9, 0, 0, 0}},   // a height past 8
      {{0, 0, 0, 1, 1}, {3, 1, 4, 0, 0}},  {{0, 0, 0, 1, 1}, {4, 513, 0, 0, 0}},
      {{0, 0, 0, 1, 1}, {5, 65, 1, 0, 0}}, {{0, 0, 0, 1, 1}, {6, 1, 2049, 0, 0}},
      {{0, 0, 0, 1, 1}, {7, 0, 0, 0, 0}},  {{0, 2048, 0, 1, 1}, {5, 1, 1, 0, 0}},
  };
  for (const auto& list : refused) {
    Out bad;
    EXPECT_FALSE(PnPutRectList(&bad.w, list, 2));
    EXPECT_EQ(bad.w.length, 0u);
  }
}

TEST(PnEncoder, ScrBltForms) {
  Out out;
  ASSERT_TRUE(PnPutScrBlt(&out.w, 5, 6, true, 0, kKeep, {7, 8, 3, 4, 5}));
  ASSERT_TRUE(PnPutScrBlt(&out.w, 1, 2, false, 0x5A, kKeep, {0, 0, 0, 0, 0}));
  const PnRectItem region[] = {{0, 100, 200, 10, 10}, {5, 5, 10, 0, 0}};
  ASSERT_TRUE(PnPutScrBltClipped(&out.w, 20, 30, true, 0, kKeep, 100, 200, region, 2));
  const PnRectItem one[] = {{0, 4, 0, 2, 2}};
  ASSERT_TRUE(PnPutScrBltClipped(&out.w, 50, 60, false, 0x66, kKeep, 10, 10, one, 1));
  EXPECT_EQ(out.bytes(), (Bytes{ORD_SCRBLT, 0x05,       0x06,       0x08, 0x1C, 0xA0, 0x08, 0x02,
                                0x03,       ORD_SCRBLT, 0x01,       0x02, 0x00, 0x5A, 0x8E, 0x00,
                                0x00,       0x00,       ORD_SCRBLT, 0x14, 0x1E, 0x88, 0x64, 0xC8,
                                0x00,       0x90,       0xA1,       0xC8, 0x09, 0x09, 0x00, 0x09,
                                0xE2,       ORD_SCRBLT, 0x32,       0x3C, 0x80, 0x66, 0x0A, 0x0A,
                                0x00,       0x10,       0xE0,       0x00, 0x01, 0x01, 0x00}));
  Out bad;
  EXPECT_FALSE(PnPutScrBlt(&bad.w, 2048, 0, true, 0, kKeep, {0, 0, 0, 0, 0}));
  EXPECT_FALSE(PnPutScrBltClipped(&bad.w, 0, 0, true, 0, kKeep, 4096, 0, one, 1));
  EXPECT_EQ(bad.w.length, 0u);
}

TEST(PnEncoder, ModeRecord) {
  Out out(0);
  ASSERT_TRUE(PnPutMode(&out.w, 0x0002, 800, 600, 20));
  EXPECT_EQ(out.bytes(), (Bytes{ORD_MODE, 0, 0, 0, 0,  0, 0, 0, 0,    1,    0,    0,   0,
                                0x02,     0, 0, 0, 20, 0, 1, 0, 0x20, 0x03, 0x58, 0x02}));
  EXPECT_EQ(out.w.colour_index, 1);
  ASSERT_TRUE(PnPutMode(&out.w, 0x000C, 640, 480, 21));
  EXPECT_EQ(out.w.colour_index, 2);
  EXPECT_EQ(out.w.length, 50u);
  EXPECT_EQ(out.buffer[25 + 1 + 16], 21);
}

TEST(PnEncoder, FillsBoxesWithEverySizeForm) {
  const PnBoxItem boxes[] = {{10, 20, 2, 50, 20}, {100, 0, 0, 0, 0}};
  const PnBoxItem more[] = {{0, 0, 3, 301, 501}, {0, 0, 1, 5, 0}};
  Out out;
  ASSERT_TRUE(PnPutFills(&out.w, boxes, 2));
  ASSERT_TRUE(PnPutFills(&out.w, more, 2));
  EXPECT_EQ(out.bytes(),
            (Bytes{ORD_FILLS, 0x55, 0x00, 0x05, 0x31, 0x98, 0x20, 0x03, 0x00, ORD_FILLS,
                   0x07,      0x00, 0x00, 0x2C, 0xA1, 0x0F, 0x02, 0x00, 0x00, 0x04}));
  const PnBoxItem refused[] = {
      {0, 0, 1, 257, 0}, {0, 0, 2, 1, 33}, {0, 0, 3, 2049, 1}, {0, 1024, 0, 0, 0}, {0, 0, 4, 1, 1}};
  for (const PnBoxItem& box : refused) {
    Out bad;
    EXPECT_FALSE(PnPutFills(&bad.w, &box, 1));
    EXPECT_EQ(bad.w.length, 0u);
  }
}

TEST(PnEncoder, AFullBufferRefusesTheWholeOrder) {
  uint8_t buffer[6];
  PnWriter w;
  PnWriterInit(&w, buffer, sizeof buffer);
  EXPECT_TRUE(PnPutNop(&w));
  EXPECT_FALSE(PnPutPatBlt(&w, 0x55, kKeep, {0, 0, 4, 3, 6}));  // 7 bytes
  EXPECT_EQ(w.length, 1u);
  EXPECT_TRUE(PnPutPatBlt(&w, 0x55, kKeep, {0, 0, 0, 0, 0}));  // 5 bytes
  EXPECT_EQ(w.length, 6u);
}

// The bitmap orders: the chunk codings and the three orders around a header of each form.
TEST(PnEncoder, RunLengthForms) {
  struct Case {
    Bytes in, out;
  };
  const Case cases[] = {
      {{0x41, 0x42, 0x42, 0x42, 0x42, 0x42}, {0x41, 0x82, 0x03, 0x42}},
      {{0x82, 0, 0, 0, 0, 0, 0, 0}, {0x82, 0xFF, 0x82, 0x45}},
      {{0x07, 0x07, 0x82, 0x82}, {0x07, 0x07, 0x82, 0xFF, 0x82, 0xFF}},
      {Bytes(258, 0xAA), {0x82, 0x21, 0x02, 0xAA}},
      {Bytes(33, 0xAA), {0x82, 0x1F, 0xAA}},
      {Bytes(40, 0xFF), {0x82, 0xA0, 0x28}},
      {Bytes(3, 0xFF), {0x82, 0x81}},
      {Bytes(512, 0x00), {0x82, 0x62, 0x00}},
      {Bytes(8192, 0x00), {0x82, 0x7F, 0xFF, 0x00}},
      {Bytes(3, 0x82), {0x82, 0x01, 0x82}},
  };
  for (const Case& c : cases) {
    uint8_t out[64];
    uint32_t n = 0;
    ASSERT_TRUE(
        PnCompressRunLength(c.in.data(), static_cast<uint32_t>(c.in.size()), out, sizeof out, &n));
    EXPECT_EQ(Bytes(out, out + n), c.out);
  }
  uint8_t small[3];
  uint32_t n = 0;
  EXPECT_FALSE(PnCompressRunLength(Bytes{1, 2, 3, 4}.data(), 4, small, sizeof small, &n));
}

TEST(PnEncoder, PackedIndexForms) {
  uint8_t out[32];
  uint32_t n = 0;
  const uint8_t two[2] = {0x10, 0x20};
  const uint8_t one_bit[9] = {1, 0, 1, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(PnPackIndices(1, false, two, one_bit, 9, out, sizeof out, &n));
  EXPECT_EQ(Bytes(out, out + n), (Bytes{0x10, 0x20, 0xB0, 0x80}));
  uint8_t nibbles[16];
  for (uint8_t i = 0; i < 16; ++i) nibbles[i] = i;
  const uint8_t four[3] = {0xF, 0x0, 0x1};
  ASSERT_TRUE(PnPackIndices(3, true, nibbles, four, 3, out, sizeof out, &n));
  EXPECT_EQ(Bytes(out, out + n),
            (Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xF0, 0x10}));
  const uint8_t two_bit[3] = {3, 2, 1};
  const uint8_t table4[4] = {9, 8, 7, 6};
  ASSERT_TRUE(PnPackIndices(2, false, table4, two_bit, 3, out, sizeof out, &n));
  EXPECT_EQ(Bytes(out, out + n), (Bytes{9, 8, 7, 6, 0xE4}));
  // A code wider than the selector's, a nibble table entry past 15, selectors 0 and 5, no room.
  const uint8_t wide[1] = {2};
  EXPECT_FALSE(PnPackIndices(1, false, two, wide, 1, out, sizeof out, &n));
  const uint8_t bad_table[2] = {0x10, 0};
  EXPECT_FALSE(PnPackIndices(1, true, bad_table, one_bit, 1, out, sizeof out, &n));
  EXPECT_FALSE(PnPackIndices(0, false, two, one_bit, 1, out, sizeof out, &n));
  EXPECT_FALSE(PnPackIndices(5, false, two, one_bit, 1, out, sizeof out, &n));
  EXPECT_FALSE(PnPackIndices(1, false, two, one_bit, 9, out, 3, &n));
}

TEST(PnEncoder, BitmapOrders) {
  const uint8_t rows[8] = {0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0x00};
  const PnBitmapChunk plain{PnChunkCoding::kRows, 0, 0, rows, 8};
  {
    // 8 bits, 3x2 at (4, 2), rows as they are.
    Out o;
    PnBitmapHeader h{};
    h.x = 4;
    h.y = 2;
    h.shape = {kPnBitmapEightBit, 0, 3, 2, 0};
    ASSERT_TRUE(PnPutBitmap(&o.w, h, &plain, 1));
    EXPECT_EQ(o.bytes(), (Bytes{0x02, 0x04, 0x02, 0x00, 0x20, 0x00, 0x02, 0x01, 0x08, 0x00, 0x11,
                                0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0x00}));
  }
  {
    // Stored (kind choice 1), 1 bit, 13x2 from bit 3, with its colours, an operation and its
    // brush; one run-length chunk under handle 0x123.
    Out o;
    PnBitmapHeader h{};
    h.x = 0x123;
    h.y = 0x45;
    h.colours = true;
    h.colour_zero = 0x30;
    h.colour_one = 0x31;
    h.rop_byte = true;
    h.rop = 0xF0;
    h.brush = Solid(3);
    h.store = true;
    h.kind_choice = 1;
    h.shape = {kPnBitmapOneBit, 3, 13, 2, 0};
    const uint8_t rle[3] = {0x82, 0x40, 0x00};
    const PnBitmapChunk chunk{PnChunkCoding::kRunLength, 0, 0x123, rle, 3};
    ASSERT_TRUE(PnPutBitmap(&o.w, h, &chunk, 1));
    EXPECT_EQ(o.bytes(), (Bytes{0x02, 0x23, 0x45, 0x1C, 0x30, 0x31, 0xF0, 0x03, 0x44, 0x60, 0x0C,
                                0x01, 0x23, 0x01, 0x03, 0x80, 0x82, 0x40, 0x00}));
  }
  {
    // A cached kind-1 tile with a 4-bit map (m = 0x40), as a 16x8 part at the bottom left
    // (k = 5).
    Out o;
    PnBitmapHeader h{};
    h.cached = true;
    h.kind = 1;
    h.tile = true;
    h.handle = 0x207;
    h.shape.format = kPnBitmapFourBit;
    uint8_t map[16];
    for (uint8_t i = 0; i < 16; ++i) map[i] = static_cast<uint8_t>(0x80 + i);
    h.map16 = map;
    h.map16_m = 0x40;
    ASSERT_TRUE(PnPutBitmapPart(&o.w, {16, 8, 5, 0, 0}, h, nullptr, 0));
    Bytes golden = {0x09, 0x0F, 0x07, 0x84, 0x00, 0x00, 0x00, 0xB2, 0x07, 0x40};
    golden.insert(golden.end(), map, map + 16);
    EXPECT_EQ(o.bytes(), golden);
    // Offsets as k writes them: a point for 0, a word for 1 and 2, nothing for 3.
    const struct {
      PnBitmapPart part;
      Bytes head;
    } parts[] = {{{2, 3, 0, 0x105, 0x20}, {0x09, 0x01, 0x02, 0x00, 0x05, 0x20, 0x10}},
                 {{2, 3, 1, 0x105, 0}, {0x09, 0x01, 0x02, 0x04, 0x05, 0x01}},
                 {{2, 3, 2, 0, 0x20}, {0x09, 0x01, 0x02, 0x08, 0x20, 0x00}},
                 {{2, 3, 3, 0, 0}, {0x09, 0x01, 0x02, 0x0C}}};
    for (const auto& p : parts) {
      Out q;
      ASSERT_TRUE(PnPutBitmapPart(&q.w, p.part, h, nullptr, 0));
      EXPECT_EQ(Bytes(q.buffer, q.buffer + p.head.size()), p.head);
    }
  }
  {
    // A cached kind-0 8-bit bitmap with the map of kind-1 entry 0x305 through a list.
    Out o;
    PnBitmapHeader h{};
    h.x = 60;
    h.cached = true;
    h.handle = 5;
    h.shape.format = kPnBitmapEightBit;
    h.map = {0x83, 0x05, 0, nullptr};
    const PnRectItem items[2] = {{0, 60, 0, 1, 2}, {5, 1, 2, 0, 0}};
    ASSERT_TRUE(PnPutBitmapList(&o.w, 1, 1, h, nullptr, 0, items, 2));
    EXPECT_EQ(o.bytes(), (Bytes{0x0A, 0x01, 0x01, 0x00, 0x3C, 0x00, 0x00, 0x80, 0x05, 0x83, 0x05,
                                0xF0, 0xA0, 0x00, 0x00, 0x01, 0x00, 0x01, 0xE0}));
  }
  {
    // An 8-bit bitmap whose received map is kept (m = 0x40, handle byte 5), packed chunk.
    Out o;
    PnBitmapHeader h{};
    h.y = 30;
    h.map_choice = 1;
    h.shape = {kPnBitmapEightBit, 0, 8, 1, 0};
    const uint8_t entries[2] = {0x60, 0x61};
    h.map = {0x40, 0x05, 2, entries};
    const uint8_t packed[3] = {0x00, 0x01, 0xA5};
    const PnBitmapChunk chunk{PnChunkCoding::kPackedIndex, 1, 0, packed, 3};
    ASSERT_TRUE(PnPutBitmap(&o.w, h, &chunk, 1));
    EXPECT_EQ(o.bytes(), (Bytes{0x02, 0x00, 0x1E, 0x00, 0x21, 0x00, 0x07, 0x00, 0x40, 0x05, 0x01,
                                0x60, 0x61, 0x03, 0x90, 0x00, 0x01, 0xA5}));
    // In 16 colours there are no packed chunks, and the colours are nibbles.
    Out q(0);
    EXPECT_FALSE(PnPutBitmap(&q.w, h, &chunk, 1));
    h.colours = true;
    h.colour_zero = 0x10;
    EXPECT_FALSE(PnPutBitmap(&q.w, h, &plain, 1));
    h.colour_zero = 0x0A;
    h.colour_one = 0x05;
    ASSERT_TRUE(PnPutBitmap(&q.w, h, &plain, 1));
    EXPECT_EQ(Bytes(q.buffer, q.buffer + 6), (Bytes{0x02, 0x00, 0x1E, 0x08, 0xA5, 0x21}));
  }
  {
    // Refused: a shape outside its fields, a cached bitmap with chunks, a chunk of 4,096 bytes,
    // a part of selector 7, a map of no entries; the buffer stays as it was.
    Out o;
    PnBitmapHeader h{};
    h.shape = {kPnBitmapEightBit, 0, 2049, 1, 0};
    EXPECT_FALSE(PnPutBitmap(&o.w, h, &plain, 1));
    h.shape = {kPnBitmapEightBit, 0, 3, 2, 0};
    const uint8_t big[4096] = {};
    const PnBitmapChunk too_long{PnChunkCoding::kRows, 0, 0, big, 4096};
    EXPECT_FALSE(PnPutBitmap(&o.w, h, &too_long, 1));
    h.map_choice = 1;
    h.map = {0x00, 0, 0, nullptr};
    EXPECT_FALSE(PnPutBitmap(&o.w, h, &plain, 1));
    PnBitmapHeader c{};
    c.cached = true;
    EXPECT_FALSE(PnPutBitmap(&o.w, c, &plain, 1));
    EXPECT_FALSE(PnPutBitmapPart(&o.w, {1, 1, 7, 0, 0}, c, nullptr, 0));
    EXPECT_EQ(o.w.length, 0u);
  }
}

TEST(PnEncoder, SaveAndRestoreBits) {
  Out out;
  const uint16_t one[] = {0x123};
  ASSERT_TRUE(PnPutSaveBits(&out.w, one, 1, 677, 451, 300, 50));
  // Four blocks at the far corner: block 1 carries its handle and block 2's, block 3 its own.
  const uint16_t four[] = {0xFFF, 0xABC, 0x123, 0x456};
  ASSERT_TRUE(PnPutSaveBits(&out.w, four, 4, 2047, 1023, 2048, 1024));
  ASSERT_TRUE(PnPutRestoreBits(&out.w, 0x123, true, 677, 451));
  ASSERT_TRUE(PnPutRestoreBits(&out.w, 0xFFF, false, 0, 0));
  EXPECT_EQ(out.bytes(), (Bytes{ORD_SAVE_BITS, 0x01,
                                0x23,          0x2A,
                                0xA5,          0xC3,
                                0x31,          0x2B,
                                0x00,          0x00,
                                ORD_SAVE_BITS, 0x3F,
                                0xFF,          0xFF,
                                0xFF,          0xFF,
                                0xFF,          0xFF,
                                0x03,          0x00,
                                0x1A,          0xBC,
                                0x23,          0x04,
                                0x56,          ORD_RESTORE_BITS,
                                0x81,          0x23,
                                0x0A,          0xA5,
                                0xC3,          ORD_RESTORE_BITS,
                                0x0F,          0xFF}));
  // Three blocks: block 1 carries both remaining handles, block 2 nothing.
  Out three;
  const uint16_t handles[] = {1, 2, 3};
  ASSERT_TRUE(PnPutSaveBits(&three.w, handles, 3, 0, 0, 1, 1));
  EXPECT_EQ(three.bytes(), (Bytes{ORD_SAVE_BITS, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0x00, 0x02, 0x03}));
  // After a mode order for 16 colours no block count follows the area: two blocks, the second's
  // number in two bytes.
  Out sixteen(0);
  sixteen.w.sixteen_colours = true;
  const uint16_t two[] = {9, 0x345};
  ASSERT_TRUE(PnPutSaveBits(&sixteen.w, two, 2, 0, 0, 640, 7));
  EXPECT_EQ(sixteen.bytes(),
            (Bytes{ORD_SAVE_BITS, 0x00, 0x09, 0x40, 0x00, 0x00, 0x06, 0x7F, 0x03, 0x45}));
  struct Refused {
    uint16_t handle;
    uint32_t count;
    uint16_t x, y, width, height;
  };
  const Refused refused[] = {{0x1000, 1, 0, 0, 1, 1}, {1, 0, 0, 0, 1, 1},   {1, 1, 2048, 0, 1, 1},
                             {1, 1, 0, 1024, 1, 1},   {1, 1, 0, 0, 0, 1},   {1, 1, 0, 0, 2049, 1},
                             {1, 1, 0, 0, 1, 0},      {1, 1, 0, 0, 1, 1025}};
  for (const Refused& r : refused) {
    Out bad;
    EXPECT_FALSE(PnPutSaveBits(&bad.w, &r.handle, r.count, r.x, r.y, r.width, r.height));
    EXPECT_EQ(bad.w.length, 0u);
  }
  Out bad;
  EXPECT_FALSE(PnPutRestoreBits(&bad.w, 0x1000, false, 0, 0));
  EXPECT_FALSE(PnPutRestoreBits(&bad.w, 1, true, 2048, 0));
  EXPECT_FALSE(PnPutRestoreBits(&bad.w, 1, true, 0, 1024));
  EXPECT_TRUE(PnPutRestoreBits(&bad.w, 1, false, 2048, 1024));  // no position written
}

TEST(PnEncoder, GlyphRuns) {
  using F = PnGlyphItemForm;
  const uint8_t cross[3] = {0xA0, 0x40, 0xA0};
  const uint8_t block[2] = {0xC0, 0xC0};
  const uint8_t dot[1] = {0x80};
  // An opaque run: colours 12 and 1, the box at (16, 20) of type 7 (16 x 10), a 3 x 3 glyph at
  // (18, 28) and a 2 x 2 one a step of 1 after it, which ends the run.
  const PnRunHead opaque{ORD_TEXT, kPnRunOpaque, 12, 1, 0, {false, 0, {7, 16, 20}, 15, 9}, nullptr,
                         0};
  PnGlyphPut a[2] = {};
  a[0].item = {F::kFull, false, false, false, false, false, 0, 0, 0, 0};
  a[0].place = PnGlyphPlace::kAbsolute;
  a[0].x = 18, a[0].y = 28;
  a[0].header = {3, 3, -3, false, 0, 4};
  a[0].bits = cross;
  a[1].item = {F::kFull, true, false, false, false, false, 0, 0, 0, 0};
  a[1].place = PnGlyphPlace::kStep;
  a[1].step = 1;
  a[1].header = {2, 2, -2, false, 0, 0};
  a[1].bits = block;
  Out out;
  ASSERT_TRUE(PnPutGlyphRun(&out.w, opaque, a, 2));
  EXPECT_EQ(out.bytes(),
            (Bytes{ORD_TEXT, 0x02, 0x0C, 0x01, 0x87, 0x00, 0x05, 0x0F, 0x09,
                   // item, position (18 << 1 | 28 << 13), 6-byte header, bits
                   0x00, 0x00, 0x00, 0x24, 0x80, 0x03, 0x03, 0x18, 0xA0, 0xFF, 0x00, 0x80, 0xA0,
                   0x40, 0xA0,
                   // the last item, a step of 1, header, bits
                   0x10, 0x00, 0x00, 0x03, 0x02, 0x10, 0xC0, 0xFF, 0x00, 0x00, 0xC0, 0xC0}));

  // After a mode order for 16 colours the colours are one byte, the background in its high
  // nibble; a colour beyond 15 cannot be carried.
  Out sixteen(0);
  ASSERT_TRUE(PnPutGlyphRun(&sixteen.w, opaque, a, 2));
  const Bytes both = out.bytes();
  Bytes one = {ORD_TEXT, 0x02, 0x1C};
  one.insert(one.end(), both.begin() + 4, both.end());
  EXPECT_EQ(sixteen.bytes(), one);
  PnRunHead bright = opaque;
  bright.text_colour = 16;
  Out too_bright(0);
  EXPECT_FALSE(PnPutGlyphRun(&too_bright.w, bright, a, 2));

  // A clipped run at a fixed pitch of 264 whose box is 3 left of the last right edge, with two
  // clip rectangles; a stored glyph 5 left of the line start (position mode 2), two spaces, and a
  // glyph in the order with a new advance of 300 (its 7-byte header: 1 | 1 << 11 | 300 << 45).
  const PnClipItem clips[2] = {{3, {10, 20, 300, 400}}, {0, {11, 19, 298, 403}}};
  const PnRunHead clipped{ORD_TEXT_CLIPPED,
                          kPnRunFixedPitch | kPnRunShortBox | (2 << kPnRunPositionShift),
                          7,
                          8,
                          264,
                          {true, -3, {}, 0, 0},
                          clips,
                          2};
  PnGlyphPut b[3] = {};
  b[0].item = {F::kStored, false, true, false, false, false, 0, 0xABC, 3, 0};
  b[0].place = PnGlyphPlace::kShift;
  b[0].step = -5;
  b[1].item = {F::kSpace, false, false, false, false, false, 0, 0, 0, 2};
  b[2].item = {F::kShort, true, false, false, true, false, 100, 0, 0, 0};
  b[2].header = {1, 1, 0, false, 0, 300};
  b[2].bits = dot;
  Out more;
  ASSERT_TRUE(PnPutGlyphRun(&more.w, clipped, b, 3));
  EXPECT_EQ(more.bytes(), (Bytes{ORD_TEXT_CLIPPED,
                                 0xA4,
                                 0x07,
                                 0x08,
                                 0x08,
                                 0x01,
                                 0xFD,
                                 0x02,
                                 0x2B,
                                 0x00,
                                 0x05,
                                 0x58,
                                 0x02,
                                 0x32,
                                 0xC4,
                                 0x7D,
                                 0xE4,
                                 0xD5,
                                 0xFB,
                                 0x16,
                                 0x12,
                                 0xC9,
                                 0x01,
                                 0x08,
                                 0x00,
                                 0x00,
                                 0x00,
                                 0x80,
                                 0x25,
                                 0x80}));

  // What the run's layout cannot carry is refused, and the buffer stays as it was.
  const auto refused = [&](const PnRunHead& head, const PnGlyphPut* items, uint32_t count) {
    Out bad;
    EXPECT_FALSE(PnPutGlyphRun(&bad.w, head, items, count));
    EXPECT_EQ(bad.w.length, 0u);
  };
  PnGlyphPut c[2] = {a[0], a[1]};
  c[1].place = PnGlyphPlace::kNone;  // the second glyph needs a position
  refused(opaque, c, 2);
  c[1] = a[1];
  c[0].header.advance = 12;  // needs the 7-byte header
  refused(opaque, c, 2);
  c[0] = a[0];
  c[0].item.last = true;  // ends the run before its last item
  refused(opaque, c, 2);
  refused(opaque, a, 1);  // does not end
  PnRunHead with_clips = opaque;
  with_clips.clips = clips;
  with_clips.clip_count = 2;
  refused(with_clips, a, 2);  // ORD_TEXT has no list
  PnRunHead far = opaque;
  far.box.width_less_one = 256;  // type 7 carries a byte
  refused(far, a, 2);
  PnGlyphPut d[3] = {b[0], b[1], b[2]};
  d[0].place = PnGlyphPlace::kAbsolute;  // position mode 2 takes a shift
  refused(clipped, d, 3);
}

TEST(PnEncoder, LineOrderHeads) {
  // 256 colours: box clip, dash list from a gap (header 1 | 7 << 2 | 0x20), mix 13 and colour
  // 0x2A, phase 3, two dashes, the box of size type 7 at (1, 2) covering 30 and 40 more.
  const uint16_t dashes[2] = {1, 0x102};
  PnLinesHead head{};
  head.mix = 0x0D;
  head.colour = 0x2A;
  head.clipping = 1;
  head.style = 7;
  head.gap_first = true;
  head.phase = 3;
  head.dashes = dashes;
  head.dash_count = 2;
  head.box_type = 7;
  head.box_x = 1;
  head.box_y = 2;
  head.box_w = 30;
  head.box_h = 40;
  Out a;
  ASSERT_TRUE(PnPutLinesHead(&a.w, head));
  EXPECT_EQ(a.bytes(), (Bytes{0x80, 0x3D, 0x0D, 0x2A, 0x03, 0x02, 0x01, 0x00, 0x02, 0x01, 0x0F,
                              0x80, 0x00, 0x1E, 0x28}));
  // 16 colours: one colour byte; the pattern byte before the phase; run lists carry no phase.
  PnLinesHead pattern{};
  pattern.colour = 0x0C;
  pattern.style = 6;
  pattern.pattern = 0x35;
  pattern.phase = 9;
  Out b(0);
  ASSERT_TRUE(PnPutLinesHead(&b.w, pattern));
  EXPECT_EQ(b.bytes(), (Bytes{0x80, 0x18, 0x0C, 0x35, 0x09}));
  PnLinesHead runs{};
  runs.kept_pen = true;
  runs.clipping = 2;
  runs.style = 2;
  runs.phase = 9;
  Out c;
  ASSERT_TRUE(PnPutLinesHead(&c.w, runs));
  EXPECT_EQ(c.bytes(), (Bytes{0x80, 0x4A}));
  // A box its size type cannot carry is refused, and nothing is written.
  head.box_type = 0;
  Out d;
  EXPECT_FALSE(PnPutLinesHead(&d.w, head));
  EXPECT_EQ(d.w.length, 0u);
}

TEST(PnEncoder, LineFiguresAndShortOrders) {
  Out a;
  ASSERT_TRUE(PnPutLinesByte(&a.w, 0x61));
  ASSERT_TRUE(PnPutLinePoint(&a.w, 2, 5, 7, true));          // whole pixels
  ASSERT_TRUE(PnPutLinePoint(&a.w, 0, 0x123, 0x45, false));  // 1/16 pixel
  ASSERT_TRUE(PnPutLineCoordinate(&a.w, -16));
  ASSERT_TRUE(PnPutLineRun(&a.w, 5, 9, true));
  EXPECT_EQ(a.bytes(), (Bytes{0x61, 0x2E, 0xC0, 0x01, 0x18, 0x09, 0x14, 0x01, 0xF0, 0xFF, 0x15,
                              0x00, 0x12, 0x00}));
  EXPECT_FALSE(PnPutLinePoint(&a.w, 2, 2048, 0, false));
  EXPECT_FALSE(PnPutLinePoint(&a.w, 0, -1, 0, false));

  // One segment from (10, 20) to (30, 40): W = type 3 << 1 | 10 << 3 with y's low bits at 14,
  // y's high bits in a byte, then E and its byte alike.
  Out b;
  ASSERT_TRUE(PnPutLinesShort(&b.w, 3, false, 10, 20, 30, 40, true));
  EXPECT_EQ(b.bytes(), (Bytes{0x81, 0x56, 0x00, 0x05, 0xF0, 0x00, 0x0A}));
  // Horizontal from the path to x = 50: the end in bits 3-15 of the one word.
  Out c;
  ASSERT_TRUE(PnPutLinesShort(&c.w, 1, true, 0, 0, 50, 0, true));
  EXPECT_EQ(c.bytes(), (Bytes{0x81, 0x93, 0x01}));
  // A polyline from the path to (4, 8): its end is never the last point.
  Out d;
  ASSERT_TRUE(PnPutLinesShort(&d.w, 0, true, 0, 0, 4, 8, false));
  EXPECT_EQ(d.bytes(), (Bytes{0x81, 0x21, 0x00, 0x02}));
  EXPECT_FALSE(PnPutLinesShort(&d.w, 0, true, 0, 0, 4, 8, true));
  EXPECT_FALSE(PnPutLinesShort(&d.w, 3, false, 2048, 0, 0, 0, true));
}

}  // namespace
