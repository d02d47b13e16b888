// The order decoder against a recording handler table: every order and field form, written as
// bytes from the stream's tables, gives the handler calls the tables say; the same stream cut at
// every byte and in 1-byte packets gives the same calls.
#include "display/pndecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "pnrecorder.h"
#include "testserver/scenario.h"

namespace {

using namespace pntest;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A mode record with colour flags `flags`, resolution offset `offset` and the pair at 20.
Bytes ModeOrder(uint16_t flags, uint16_t offset, uint16_t width, uint16_t height) {
  Bytes order(25, 0);
  order[0] = ORD_MODE;
  for (int i = 0; i < 12; ++i) order[1 + i] = static_cast<uint8_t>(0xA0 + i);
  order[1 + 12] = static_cast<uint8_t>(flags);
  order[1 + 13] = static_cast<uint8_t>(flags >> 8);
  order[1 + 16] = static_cast<uint8_t>(offset);
  order[1 + 17] = static_cast<uint8_t>(offset >> 8);
  order[1 + 20] = static_cast<uint8_t>(width);
  order[1 + 21] = static_cast<uint8_t>(width >> 8);
  order[1 + 22] = static_cast<uint8_t>(height);
  order[1 + 23] = static_cast<uint8_t>(height >> 8);
  return order;
}

const Bytes kMode256 = ModeOrder(0x0002, 20, 800, 600);

// The same calls for the whole stream, for every cut into two packets, and for 1-byte packets.
void ExpectCutsAgree(const Bytes& stream, const Calls& expected) {
  ASSERT_EQ(Decode(stream), expected);
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_EQ(Decode(stream, {cut}), expected) << "cut at " << cut;
  }
  std::vector<size_t> ones(stream.size(), 1);
  ASSERT_EQ(Decode(stream, ones), expected) << "1-byte packets";
}

TEST(PnDecoder, PatBltWithEverySizeTypeAndItsOwnLastSize) {
  const Bytes stream = Cat({
      kMode256,
      // Solid brush 5; x 100, y 50, type 5 (10 x 20).
      {ORD_PATBLT, 0xF0, 0x05, 0x90, 0xA1, 0x32, 0x09, 0x13},
      // Type 0: the last size of this order, not of ORD_SCRBLT's (still 0 x 0).
      {ORD_PATBLT, 0x00, 0x00, 0x00, 0x00},
      {ORD_SCRBLT, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},
      // Types 1 to 7 at (0, 0), operation 0x55 (no pattern, no brush field).
      {ORD_PATBLT, 0x55, 0x00, 0x20, 0x00, 0x04},
      {ORD_PATBLT, 0x55, 0x00, 0x40, 0x00, 0x04},
      {ORD_PATBLT, 0x55, 0x00, 0x60, 0x00, 0x45},
      {ORD_PATBLT, 0x55, 0x00, 0x80, 0x00, 0x45},
      {ORD_PATBLT, 0x55, 0x00, 0xA0, 0x00, 0x03, 0x04},
      {ORD_PATBLT, 0x55, 0x00, 0xC0, 0x00, 0x03, 0x04},
      {ORD_PATBLT, 0x55, 0x00, 0xE0, 0x00, 0x23, 0x45, 0x10},
      // The largest position: x 2047, y 1023.
      {ORD_PATBLT, 0x55, 0xFF, 0x1F, 0xFF},
  });
  ExpectCutsAgree(stream, {
                              "mode 1 800x600",
                              "brush solid 05",
                              "patblt 100,50,110,70 rop=f0 p",
                              "patblt 0,0,10,20 rop=00",
                              "scrblt 0,0,0,0 from 0,0 rop=cc",
                              "patblt 0,0,1,5 rop=55",
                              "patblt 0,0,5,1 rop=55",
                              "patblt 0,0,2,6 rop=55",
                              "patblt 0,0,6,2 rop=55",
                              "patblt 0,0,4,5 rop=55",
                              "patblt 0,0,4,3 rop=55",
                              "patblt 0,0,292,70 rop=55",
                              "patblt 2047,1023,2339,1093 rop=55",
                          });
}

TEST(PnDecoder, EveryRectangleListItemType) {
  const Bytes list = {
      0x90, 0x21, 0x0A, 0x13, 0x04, 0x00,  // type 0: (100, 10) 20 x 5, next 1
      0x51,                                // type 1: left -4, right +1, next 2
      0xBD, 0x68,                          // type 2: height 3, left +5, right -3, next 3
      0x7A, 0x82,                          // type 3: height 10, left -1, right +2, next 4
      0xBB, 0xB2, 0x1F,                    // type 4: height 300, left -20, right +31, next 5
      0x84, 0xC4,                          // type 5: gap 10, width 5, next 6
      0x3A, 0xFF, 0x57,                    // type 6: gap 1000, width 600, next 7: the end
  };
  const Bytes stream = Cat({{ORD_PATBLT_LIST, 0x00},
                            list,
                            // A list whose first item announces the end has one rectangle.
                            {ORD_PATBLT_LIST, 0x00, 0x04, 0xE0, 0x00, 0x00, 0x00, 0x00}});
  ExpectCutsAgree(stream, {
                              "patblt 100,10,120,15 rop=00",
                              "patblt 96,15,121,16 rop=00",
                              "patblt 101,16,118,19 rop=00",
                              "patblt 100,19,120,29 rop=00",
                              "patblt 80,29,151,329 rop=00",
                              "patblt 161,29,166,329 rop=00",
                              "patblt 1166,29,1766,329 rop=00",
                              "patblt 1,0,2,1 rop=00",
                          });
}

TEST(PnDecoder, ScrBltForms) {
  const Bytes stream = Cat({
      // Y bit 11: source copy without an operation byte; from (5, 6) to (7, 8), 3 x 4.
      {ORD_SCRBLT, 0x05, 0x06, 0x08, 0x1C, 0xA0, 0x08, 0x02, 0x03},
      // Operation 0x5A with brush 0x8E (kept); size type 0 is this order's last size.
      {ORD_SCRBLT, 0x01, 0x02, 0x00, 0x5A, 0x8E, 0x00, 0x00, 0x00},
      // Clipped form: source (20, 30), destination origin (100, 200), two rectangles.
      {ORD_SCRBLT, 0x14, 0x1E, 0x88, 0x64, 0xC8, 0x00},
      {0x90, 0xA1, 0xC8, 0x09, 0x09, 0x00, 0x09, 0xE2},
      // Clipped form with an operation byte and a region above its origin: source (50, 60),
      // origin (10, 10), one rectangle at (4, 0).
      {ORD_SCRBLT, 0x32, 0x3C, 0x80, 0x66, 0x0A, 0x0A, 0x00},
      {0x10, 0xE0, 0x00, 0x01, 0x01, 0x00},
  });
  ExpectCutsAgree(stream, {
                              "scrblt 7,8,10,12 from 5,6 rop=cc",
                              "brush keep",
                              "scrblt 0,0,3,4 from 1,2 rop=5a p",
                              "clip 2 100,200,110,210 115,200,125,210",
                              "scrblt 100,200,125,210 from 20,30 rop=cc",
                              "clip 0",
                              "clip 1 4,0,6,2",
                              "scrblt 4,0,6,2 from 44,50 rop=66",
                              "clip 0",
                          });
}

// A clipped copy whose region has `count` rectangles in one row (type 5 items).
Bytes ClippedCopy(int count) {
  Bytes stream = {ORD_SCRBLT, 0x00, 0x00, 0x88, 0x00, 0x00, 0x00};
  const uint8_t next0 = count > 1 ? 5 : 7;
  stream.insert(stream.end(), {0x00, static_cast<uint8_t>(next0 << 5), 0x00, 0x00, 0x00, 0x00});
  for (int i = 1; i < count; ++i) {
    const uint8_t next = i + 1 < count ? 5 : 7;
    stream.insert(stream.end(), {0x00, static_cast<uint8_t>(next << 5)});  // gap 1, width 1
  }
  return stream;
}

TEST(PnDecoder, TheClippedCopysRegionIsBounded) {
  Calls calls = Decode(ClippedCopy(kPnMaxClipRects));
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].substr(0, 9), "clip 512 ");
  EXPECT_EQ(calls[1], "scrblt 0,0,1023,1 from 0,0 rop=cc");
  // One more: the list is read to its end, nothing is copied, and the stream stays in step.
  Bytes over = ClippedCopy(kPnMaxClipRects + 1);
  over.push_back(ORD_PATBLT);
  over.insert(over.end(), {0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(Decode(over), (Calls{"patblt 0,0,0,0 rop=00"}));
}

TEST(PnDecoder, BrushFieldsIn256Colours) {
  Bytes colour_pattern;
  for (int i = 0; i < 64; ++i) colour_pattern.push_back(static_cast<uint8_t>(i));
  const std::string colour_hex = Hex(colour_pattern.data(), 64);
  Bytes sixteen;
  for (int i = 0; i < 32; ++i) sixteen.push_back(static_cast<uint8_t>(0xF0 - i));
  const Bytes patblt_tail = {0x00, 0x00, 0x00};  // (0, 0), size type 0
  const Bytes stream = Cat({
      kMode256,
      {ORD_PATBLT, 0xF0, 0x8E},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x85},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x09},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x8D, 0x42},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x7F},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x0B},
      patblt_tail,
      {ORD_PATBLT, 0xF0, 0x8B},
      patblt_tail,
      // Slot 3: a colour pattern with its handle (1 << 8 | 0x77), origin and 64 bytes.
      {ORD_PATBLT, 0xF0, 0x93, 0xE1, 0x77, 0x1D},
      colour_pattern,
      patblt_tail,
      // Slot 111: a colour pattern from the cache (handle 0xF05), no origin.
      {ORD_PATBLT, 0xF0, 0xFF, 0x4F, 0x05},
      patblt_tail,
      // Transient: two colours, origin, 8 bytes; no handle.
      {ORD_PATBLT, 0xF0, 0x8F, 0x30, 0x0C, 0x0D, 0x2A, 1, 2, 3, 4, 5, 6, 7, 8},
      patblt_tail,
      // Slot 2: a 16-colour pattern (handle 2 << 8 | 0x10), 32 bytes.
      {ORD_PATBLT, 0xF0, 0x92, 0x82, 0x10},
      sixteen,
      patblt_tail,
      // Slot 0: a two-colour pattern from the pattern store (handle 0x301).
      {ORD_PATBLT, 0xF0, 0x90, 0x13, 0x01, 0xAA, 0x55},
      patblt_tail,
  });
  ExpectCutsAgree(
      stream, {
                  "mode 1 800x600",
                  "brush keep",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush solid fb",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush solid 09",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush solid 42",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush select 111",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush keep",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush keep",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush define 3 f=e1 colour h=177 c=00/00 o=1d p=" + colour_hex,
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush define 111 f=4f colour h=f05 c=00/00 o=-00 p=",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush transient 114 f=30 two h=000 c=0c/0d o=2a p=0102030405060708",
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush define 2 f=82 sixteen h=210 c=00/00 o=-00 p=" + Hex(sixteen.data(), 32),
                  "patblt 0,0,0,0 rop=f0 p",
                  "brush define 0 f=13 two h=301 c=aa/55 o=-00 p=",
                  "patblt 0,0,0,0 rop=f0 p",
              });
}

TEST(PnDecoder, BrushFieldsIn16Colours) {
  const Bytes stream = Cat({
      ModeOrder(0x0001, 20, 640, 480),
      {ORD_PATBLT, 0xF0, 0x05, 0x00, 0x00, 0x00},
      // One colour byte: the high nibble for 1 bits, the low one for 0 bits.
      {ORD_PATBLT, 0xF0, 0x8F, 0x90, 0xA3, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00, 0x00},
      {ORD_PATBLT, 0xF0, 0x85, 0x00, 0x00, 0x00},
  });
  ExpectCutsAgree(stream, {
                              "mode 0 640x480",
                              "brush keep",
                              "patblt 0,0,0,0 rop=f0 p",
                              "brush transient 114 f=90 two h=000 c=0a/03 o=-00 p=0102030405060708",
                              "patblt 0,0,0,0 rop=f0 p",
                              "brush solid fb",
                              "patblt 0,0,0,0 rop=f0 p",
                          });
}

TEST(PnDecoder, ABrushThatCannotBeBuiltEndsItsOrderAndTheNextByteIsACode) {
  Session run;
  run.recorder.refuse_slot = 99;
  // The position bytes after the refused brush are read as codes: 0x01 (ORD_NOP), 0x20 (none).
  run.Feed({ORD_PATBLT, 0xF0, 0x73, ORD_NOP, 0x20, ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls, (Calls{"brush select 99", "patblt 0,0,0,0 rop=00"}));
}

TEST(PnDecoder, ModeRecordColourIndexAndResolutionOffset) {
  const Bytes stream = Cat({
      ModeOrder(0x0006, 20, 1024, 768),  // lowest set bit 1
      ModeOrder(0x000C, 21, 640, 480),   // index 2; a pair past the record keeps 1024 x 768
      ModeOrder(0x0000, 0xFFFF, 1, 1),   // no bit: index 0
      ModeOrder(0x0002, 0, 0, 0),        // the pair at offset 0: bytes a0 a1 a2 a3
      ModeOrder(0x0002, 20, 800, 600),
  });
  ExpectCutsAgree(stream, {
                              "mode 1 1024x768",
                              "mode 2 1024x768",
                              "mode 0 1024x768",
                              "mode 1 41376x41890",
                              "mode 1 800x600",
                          });
  Session run;
  run.Feed(ModeOrder(0x0002, 20, 800, 600));
  EXPECT_EQ(Bytes(run.decoder.mode_record(), run.decoder.mode_record() + 24),
            Bytes(kMode256.begin() + 1, kMode256.end()));
  EXPECT_EQ(run.decoder.colour_index(), 1);
}

TEST(PnDecoder, FillsKeepTheBoxSizeAcrossBoxesAndOrders) {
  const Bytes stream = Cat({
      // (10, 20), 50 x 20 from a word; then (100, 0) with the size kept.
      {ORD_FILLS, 0x55, 0x00, 0x05, 0x31, 0x98, 0x20, 0x03, 0x00},
      // A 24-bit size (301 x 501); then a width byte (5) with the height kept.
      {ORD_FILLS, 0x07, 0x00, 0x00, 0x2C, 0xA1, 0x0F, 0x02, 0x00, 0x00, 0x04},
  });
  ExpectCutsAgree(stream, {
                              "fills begin",
                              "fill 10,20,60,40",
                              "fill 100,0,150,20",
                              "fills end",
                              "fills begin",
                              "fill 0,0,301,501",
                              "fill 0,0,5,501",
                              "fills end",
                          });
}

TEST(PnDecoder, TheDrawingCodesBodiesReadThroughTheDecoder) {
  const uint8_t codes[] = {ORD_BITMAP,      ORD_POINTER,     ORD_SAVE_BITS,    ORD_RESTORE_BITS,
                           ORD_BITMAP_PART, ORD_BITMAP_LIST, ORD_LINES,        ORD_LINES_SHORT,
                           ORD_TEXT,        ORD_TEXT_BOXED,  ORD_TEXT_CLIPPED, ORD_PALETTE};
  const char* names[] = {"bitmap",      "pointer",     "save",         "restore",
                         "bitmap_part", "bitmap_list", "lines",        "lines_short",
                         "text",        "text_boxed",  "text_clipped", "palette"};
  Bytes stream = {ORD_NOP, 0x20, 0x7F, 0x90, 0x88, 0xFF};  // a no-op, then codes of no order
  Calls expected;
  for (int i = 0; i < 12; ++i) {
    stream.insert(stream.end(), {codes[i], static_cast<uint8_t>(i), 7, 1, 2, 3, 4, 5, 6, 7});
    expected.push_back(std::string(names[i]) + " " + Hex(stream.data() + stream.size() - 9, 1) +
                       " 01020304050607");
  }
  ExpectCutsAgree(stream, expected);
}

TEST(PnDecoder, OutOfSyncDropsThePacketsRestAndTheNextPacketIsDecoded) {
  Session run;
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00, 0x00, ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls,
            (Calls{"patblt 0,0,0,0 rop=00", "status 1025", "patblt 0,0,0,0 rop=00"}));
  // A packet of codes of no order draws nothing and is not an error; nor is an empty one.
  Session quiet;
  quiet.Feed({0x20, 0x7F, 0x90});
  quiet.Feed({});
  EXPECT_TRUE(quiet.recorder.calls.empty());
}

TEST(PnDecoder, ResetAbandonsASuspendedOrder) {
  Session run;
  run.Feed({ORD_PATBLT, 0xF0, 0x05, 0x00});
  EXPECT_EQ(run.decoder.pending_code(), ORD_PATBLT);
  run.decoder.Reset();
  EXPECT_EQ(run.decoder.pending_code(), 0);
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls, (Calls{"brush keep", "patblt 0,0,0,0 rop=00"}));
}

TEST(PnDecoder, AnOrderWithoutItsBodyIsOutOfSync) {
  Session run;
  run.handlers.palette = nullptr;
  run.Feed({ORD_PALETTE, 0x00, ORD_NOP});
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls, (Calls{"status 1025", "patblt 0,0,0,0 rop=00"}));
}

// Two decoders, one for each range of codes: every order goes to its own, a suspended order of
// either goes on with the next packet whichever range the bytes look like, the memories of the
// one never reach the other, and the high one reads every mode order as one for 16 colours.
TEST(PnDecoder, ADecoderForEachRangeOfCodes) {
  const Bytes stream = Cat({
      kMode256,
      {ORD_PATBLT, 0xF0, 0x05, 0x90, 0xA1, 0x32, 0x09, 0x13},  // brush 05: kept in 16 colours
      {ORD_BITMAP, 0x11, 4, 0x80, 0x83, 0x01, 0x00},           // body bytes that look like codes
      {ORD_LINES, 0x22, 3, 0x05, 0x0A, 0x00},
      {0x20, 0x90, ORD_NOP, 0x88},
      {ORD_FILLS, 0x04, 0x00, 0x00, 0x05, 0x00},
      {ORD_PATBLT, 0x00, 0x00, 0x00, 0x00},  // the last size of ORD_PATBLT
      {ORD_PALETTE, 0x33, 0},
      {ORD_SAVE_BITS, 0x44, 1, ORD_TEXT},
  });
  const Calls expected = {
      "mode 0 800x600",     "brush keep",      "patblt 100,50,110,70 rop=f0 p",
      "bitmap 11 80830100", "lines 22 050a00", "fills begin",
      "fill 0,0,6,1",       "fills end",       "patblt 0,0,10,20 rop=00",
      "palette 33 ",        "save 44 82",
  };
  const auto decode = [&](const std::vector<size_t>& cuts) {
    Session run(false, true);
    run.Feed(stream, cuts);
    EXPECT_EQ(run.low.pending_code(), 0);
    EXPECT_EQ(run.high.pending_code(), 0);
    return run.recorder.calls;
  };
  ASSERT_EQ(decode({}), expected);
  for (size_t cut = 0; cut <= stream.size(); ++cut) ASSERT_EQ(decode({cut}), expected) << cut;
  ASSERT_EQ(decode(std::vector<size_t>(stream.size(), 1)), expected);

  // Code 0 drops the rest of the packet and leaves both idle; a suspended order takes a 0 as data.
  Session run(false, true);
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00, 0x00, ORD_LINES, 0x22, 0x00});
  run.Feed({ORD_BITMAP, 0x11, 2, 0x00});
  EXPECT_EQ(run.low.pending_code(), ORD_BITMAP);
  run.Feed({0x00, ORD_LINES, 0x22, 0x00});
  EXPECT_EQ(run.recorder.calls,
            (Calls{"patblt 0,0,0,0 rop=00", "status 1025", "bitmap 11 0000", "lines 22 "}));
}

// A body that nests `depth` steps deep before it reads a byte.
PnTask Nested(PnDecoder& d, int depth) {
  if (depth > 0) {
    co_await Nested(d, depth - 1);
    co_return;
  }
  uint8_t byte;
  co_await d.Read(&byte, 1);
}

TEST(PnDecoder, ABodyThatOutgrowsTheFrameBlockIsOutOfSyncAndTheDecoderRecovers) {
  Session run;
  run.handlers.lines = [](PnDecoder& d, void*) { return Nested(d, 10000); };
  run.handlers.lines_short = [](PnDecoder& d, void*) { return Nested(d, 3); };
  run.Feed({ORD_LINES, 0x00});
  run.Feed({ORD_LINES_SHORT});
  EXPECT_EQ(run.decoder.pending_code(), ORD_LINES_SHORT);
  run.Feed({0x00, ORD_PATBLT, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls, (Calls{"status 1025", "patblt 0,0,0,0 rop=00"}));
}

TEST(PnDecoder, OpenClearsTheMemoriesOfEarlierOrders) {
  Session run;
  run.Feed(Cat({kMode256,
                {ORD_PATBLT, 0x00, 0x00, 0xA0, 0x00, 0x03, 0x04},
                {ORD_FILLS, 0x04, 0x00, 0x00, 0x05, 0x00}}));
  run.decoder.Open();
  EXPECT_EQ(run.decoder.colour_index(), 0);
  EXPECT_EQ(run.decoder.mode_width(), 0);
  run.recorder.calls.clear();
  run.Feed({ORD_PATBLT, 0x00, 0x00, 0x00, 0x00, ORD_FILLS, 0x00, 0x00, 0x00});
  EXPECT_EQ(run.recorder.calls,
            (Calls{"patblt 0,0,0,0 rop=00", "fills begin", "fill 0,0,1,1", "fills end"}));
}

}  // namespace

namespace {

// The test server's display scenarios: their channel packets, as sent, give the calls of the
// scenario's listing (tests/data/NAME.calls, checked by eye; FARSCOPE_UPDATE_GOLDEN=1 writes it
// anew), and so does the same stream whole, cut at every byte and in 1-byte packets.
TEST(PnDecoder, TheTestServersDisplayScenarios) {
  const char* data = std::getenv("FARSCOPE_TESTDATA");
  ASSERT_NE(data, nullptr);
  auto scenario = std::make_unique<TsScenario>();
  for (const char* name : {"sizes", "rectlists", "brushes", "scrblt", "fills", "modes", "split"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/" + name + ".scn";
    TsParseError error;
    ASSERT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error)) << error.message;
    Bytes stream;
    std::vector<size_t> packets;
    for (uint32_t i = 0; i < scenario->step_count; ++i) {
      const TsStep& step = scenario->steps[i];
      if (step.kind != kTsStepVcWrite || step.a != kDisplayChannel) continue;
      stream.insert(stream.end(), scenario->data + step.data,
                    scenario->data + step.data + step.data_length);
      packets.push_back(step.data_length);
    }
    ASSERT_FALSE(packets.empty());
    packets.pop_back();
    const Calls calls = Decode(stream, packets);
    const std::string golden = std::string(data) + "/" + name + ".calls";
    if (std::getenv("FARSCOPE_UPDATE_GOLDEN") != nullptr) {
      std::ofstream out(golden);
      for (const std::string& line : calls) out << line << "\n";
    }
    std::ifstream in(golden);
    ASSERT_TRUE(in.good()) << golden;
    Calls expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    EXPECT_EQ(calls, expected);
    ExpectCutsAgree(stream, calls);
  }
}

}  // namespace
