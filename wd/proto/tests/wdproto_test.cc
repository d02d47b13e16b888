// The command-stream codec: every encoder against bytes written by hand from the protocol's
// tables, the decoders against the same bytes, and the stream parser's framing rules.
#include "wd/wdproto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `put` on a roomy writer and returns what it wrote.
template <typename F>
Bytes Encode(F put) {
  // This buffer outlasts the call and is overwritten by the next one, so the result is copied into
  // a vector that owns its bytes. Its 70000 bytes exceed the longest single command, 3 header
  // bytes plus 65535 of payload, which makes an overflow here a real failure and not a lack of
  // room.
  static uint8_t buffer[70000];
  WdWriter w;
  WdWriterInit(&w, buffer, sizeof buffer);
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. If the
  // put is refused, the failure is recorded and the bytes written so far are still returned, so
  // the caller's comparison usually fails as well.
  EXPECT_TRUE(put(&w));
  EXPECT_FALSE(w.overflow);
  return Bytes(buffer, buffer + w.length);
}

// The receive command table, every row written by hand: code, length code (-2 a 16-bit length
// follows, -1 an 8-bit length, 0 no data, n exactly n bytes) and name (none for unnamed codes).
struct TableRow {
  uint8_t code;
  int8_t length;
  const char* name;
};
// Rows stand in code order without gaps, from 0x00 to 0x3B. The unnamed codes have rows too, since
// the parser still needs their length to step over them. The same table later drives the framing
// test, so a wrong length here shows up in two places.
const TableRow kReceiveTable[] = {
    {0x00, -2, "WDCMD_INIT_REQUEST"},
    {0x01, -2, "WDCMD_MODULE_INFO"},
    {0x02, -2, "WDCMD_INIT_RESPONSE"},
    {0x03, -1, "WDCMD_ANSWER_MODE"},
    {0x04, -2, "WDCMD_INIT_CONFIRM"},
    {0x05, -1, "WDCMD_TERMINATE"},
    {0x06, -2, nullptr},
    {0x07, 0, "WDCMD_OUTPUT_STOP_REQUEST"},
    {0x08, 0, "WDCMD_OUTPUT_STOPPED"},
    {0x09, 0, "WDCMD_OUTPUT_RESUME"},
    {0x0A, 1, "WDCMD_KEYBOARD"},
    {0x0B, -1, "WDCMD_KEYBOARD_MULTI"},
    {0x0C, -2, nullptr},
    {0x0D, 5, "WDCMD_MOUSE"},
    {0x0E, -1, "WDCMD_MOUSE_MULTI"},
    {0x0F, -2, "WDCMD_MOUSE_MULTI_LONG"},
    {0x10, 1, "WDCMD_CLEAR_SCREEN"},
    {0x11, 0, nullptr},
    {0x12, 3, "WDCMD_CLEAR_LINE_END"},
    {0x13, 0, nullptr},
    {0x14, 1, "WDCMD_TEXT_STRING_SHORT"},
    {0x15, -1, "WDCMD_TEXT_STRING"},
    {0x16, -2, "WDCMD_TEXT_STRING_LONG"},
    {0x17, -1, "WDCMD_TEXT_STRING_ATTR"},
    {0x18, -2, "WDCMD_TEXT_STRING_ATTR_LONG"},
    {0x19, 5, "WDCMD_REPEAT_CELL"},
    {0x1A, 6, "WDCMD_REPEAT_CELL_LONG"},
    {0x1B, 4, "WDCMD_BEEP"},
    {0x1C, 4, "WDCMD_MOUSE_POSITION"},
    {0x1D, 1, "WDCMD_POINTER_VISIBLE"},
    {0x1E, 2, "WDCMD_SET_CURSOR_POS"},
    {0x1F, 1, "WDCMD_SET_CURSOR_ROW"},
    {0x20, 1, "WDCMD_SET_CURSOR_COLUMN"},
    {0x21, 1, "WDCMD_CURSOR_SIZE"},
    {0x22, 1, "WDCMD_SCROLL_SCREEN_UP"},
    {0x23, 7, "WDCMD_SCROLL_UP_RECT"},
    {0x24, 7, "WDCMD_SCROLL_DOWN_RECT"},
    {0x25, 7, "WDCMD_SCROLL_LEFT_RECT"},
    {0x26, 7, "WDCMD_SCROLL_RIGHT_RECT"},
    {0x27, 0, "WDCMD_SCROLL_UP"},
    {0x28, 0, "WDCMD_SCROLL_DOWN"},
    {0x29, 0, "WDCMD_SCROLL_LEFT"},
    {0x2A, 0, "WDCMD_SCROLL_RIGHT"},
    {0x2B, 1, "WDCMD_SCROLL_UP_COUNT"},
    {0x2C, 1, "WDCMD_SCROLL_DOWN_COUNT"},
    {0x2D, 1, "WDCMD_SCROLL_LEFT_COUNT"},
    {0x2E, 1, "WDCMD_SCROLL_RIGHT_COUNT"},
    {0x2F, 2, "WDCMD_VC_WRITE_SHORT"},
    {0x30, -1, "WDCMD_VC_WRITE"},
    {0x31, -2, "WDCMD_VC_WRITE_LONG"},
    {0x32, 3, "WDCMD_VC_CREDIT"},
    {0x33, -1, "WDCMD_GRAPHICS_MODE"},
    {0x34, -1, "WDCMD_TEXT_MODE"},
    {0x35, 1, "WDCMD_SET_ATTRIBUTE"},
    {0x36, 3, "WDCMD_SET_VIDEO_MODE"},
    {0x37, 1, "WDCMD_LOCK_KEY_STATE"},
    {0x38, 2, "WDCMD_VC_CONTROL"},
    {0x39, -2, "WDCMD_SET_CLIENT_FLAG"},
    {0x3A, 0, nullptr},
    {0x3B, -2, "WDCMD_NAMED_DATA"},
};
// The last code, 0x3B, is 59, so the table has 60 rows. Raising the command count without adding a
// row stops the build. Only the number of rows is checked here, not their order or contents.
static_assert(sizeof kReceiveTable / sizeof kReceiveTable[0] == kWdCommandCount);

TEST(WdProtoTable, LengthCodesAndNames) {
  for (const TableRow& r : kReceiveTable) {
    EXPECT_EQ(WdCommandLengthCode(kWdFromServer, r.code), r.length) << int(r.code);
    if (r.name == nullptr) {
      EXPECT_EQ(WdCommandName(r.code), nullptr);
    } else {
      EXPECT_STREQ(WdCommandName(r.code), r.name);
    }
  }
  // The length form depends on the direction. Code 0x39 has a 16-bit length when it comes from the
  // server, but exactly one data byte and no length when it comes from the client.
  EXPECT_EQ(WdCommandLengthCode(kWdFromClient, WDCMD_SET_CLIENT_FLAG), 1);
  // 60 is the first code past the table and 0xFF the largest a byte can hold. Both have to give
  // null and not an index beyond the name array.
  EXPECT_EQ(WdCommandName(60), nullptr);
  EXPECT_EQ(WdCommandName(0xFF), nullptr);
}

// The expected bytes fix both the field order and the length form of the commands that open, pause
// and close a session. Encode runs while the case list is being built, so a refused put is
// reported before the loop and without the case's label.
TEST(WdProtoGolden, SessionCommands) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // Three arbitrary bytes are enough, because the module info command only frames the record it is
  // given and does not look inside it.
  uint8_t name_rec[3] = {0xAA, 0xBB, 0xCC};
  const Case cases[] = {
      {"init request",
       Encode([](WdWriter* w) { return WdPutInitRequest(w, 6, nullptr, 0); }),
       {0x00, 0x01, 0x00, 0x06}},
      {"init request with more",
       Encode([](WdWriter* w) { return WdPutInitRequest(w, 5, "\x11\x22", 2); }),
       {0x00, 0x03, 0x00, 0x05, 0x11, 0x22}},
      {"module info",
       Encode([&](WdWriter* w) { return WdPutModuleInfo(w, name_rec, 3); }),
       {0x01, 0x03, 0x00, 0xAA, 0xBB, 0xCC}},
      {"init confirm", Encode([](WdWriter* w) { return WdPutInitConfirm(w); }), {0x04, 0x00, 0x00}},
      {"terminate request",
       Encode([](WdWriter* w) { return WdPutTerminate(w, 1); }),
       {0x05, 0x01, 0x01}},
      {"terminate ack",
       Encode([](WdWriter* w) { return WdPutTerminate(w, 2); }),
       {0x05, 0x01, 0x02}},
      {"stop request", Encode([](WdWriter* w) { return WdPutOutputStopRequest(w); }), {0x07}},
      {"stopped", Encode([](WdWriter* w) { return WdPutOutputStopped(w); }), {0x08}},
      {"resume", Encode([](WdWriter* w) { return WdPutOutputResume(w); }), {0x09}},
      {"client flag on",
       Encode([](WdWriter* w) { return WdPutSetClientFlag(w, 1); }),
       {0x39, 0x01}},
      {"client flag off",
       Encode([](WdWriter* w) { return WdPutSetClientFlag(w, 0); }),
       {0x39, 0x00}},
      {"answer mode", Encode([](WdWriter* w) { return WdPutAnswerMode(w); }), {0x03, 0x00}},
      {"lock keys", Encode([](WdWriter* w) { return WdPutLockKeyState(w, 0x60); }), {0x37, 0x60}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(WdProtoGolden, KeysAndMouse) {
  const uint8_t one[] = {0x1E};
  const uint8_t two[] = {0x1E, 0x9E};
  EXPECT_EQ(Encode([&](WdWriter* w) { return WdPutKeys(w, one, 1); }), (Bytes{0x0A, 0x1E}));
  EXPECT_EQ(Encode([&](WdWriter* w) { return WdPutKeys(w, two, 2); }),
            (Bytes{0x0B, 0x02, 0x1E, 0x9E}));
  // Three bytes serve both header functions: the keyboard one writes at most two, the mouse one at
  // most three.
  uint8_t header[3];
  // 255 is the largest count the length byte can hold. The command table has no keyboard form with
  // a 16-bit length, so a longer run of codes has to be split by the caller.
  EXPECT_EQ(WdKeyboardHeader(255, header), 2);
  EXPECT_EQ(header[1], 0xFF);
  EXPECT_EQ(WdKeyboardHeader(256, header), 0);  // one command holds at most 255 codes
  EXPECT_EQ(WdKeyboardHeader(0, header), 0);

  // The four coordinate bytes all differ, so swapped bytes or a swapped x and y would show: 0x1234
  // has to become 34 12, followed by CD AB for 0xABCD.
  WdMouseEvent e{0x1234, 0xABCD, 0x02};
  EXPECT_EQ(Encode([&](WdWriter* w) { return WdPutMouseEvents(w, &e, 1); }),
            (Bytes{0x0D, 0x34, 0x12, 0xCD, 0xAB, 0x02}));
  // The length after 0x0E counts bytes, not events: two events of 5 bytes give 0x0A.
  WdMouseEvent two_events[2] = {{1, 2, 3}, {0xFFFF, 0, 0x80}};
  EXPECT_EQ(Encode([&](WdWriter* w) { return WdPutMouseEvents(w, two_events, 2); }),
            (Bytes{0x0E, 0x0A, 0x01, 0x00, 0x02, 0x00, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x80}));
  // 51 events are 255 bytes: the 8-bit form; 52 are 260: the 16-bit form.
  EXPECT_EQ(WdMouseHeader(51, header), 2);
  EXPECT_EQ(header[0], 0x0E);
  EXPECT_EQ(header[1], 255);
  EXPECT_EQ(WdMouseHeader(52, header), 3);
  EXPECT_EQ(header[0], 0x0F);
  // 260 is 0x0104, and the low byte goes first.
  EXPECT_EQ(header[1], 0x04);
  EXPECT_EQ(header[2], 0x01);
  // A size of 0 means that no header exists for this count. WdPutMouseEvents turns it into a
  // refusal without marking the writer as overflowed.
  EXPECT_EQ(WdMouseHeader(0, header), 0);
  EXPECT_EQ(WdMouseHeader(kWdMaxMouseEventsPerCommand + 1, header), 0);

  // Two events of 5 bytes, back to back, with no command header: the decoders take the payload
  // only.
  const uint8_t wire[] = {0x34, 0x12, 0xCD, 0xAB, 0x02, 0x01, 0x00, 0x02, 0x00, 0x03};
  WdMouseEvent got[4];
  ASSERT_EQ(WdDecodeMouseEvents(wire, 10, got, 4), 2);
  EXPECT_EQ(got[0].x, 0x1234);
  EXPECT_EQ(got[0].y, 0xABCD);
  EXPECT_EQ(got[0].flags, 2);
  EXPECT_EQ(got[1].flags, 3);
  // Nine bytes are not a multiple of 5, so the whole payload is rejected with -1 instead of
  // yielding the one complete event.
  EXPECT_EQ(WdDecodeMouseEvents(wire, 9, got, 4), -1);
  // With room for one event the second is left out. The result is the number stored, so it does
  // not tell the caller that more events were present.
  EXPECT_EQ(WdDecodeMouseEvents(wire, 10, got, 1), 1);
}

// The length L in a channel packet includes the channel byte, so n data bytes give L = n + 1. That
// moves the change to the 16-bit form down to 255 data bytes. A single data byte uses a form
// without a length.
TEST(WdProtoGolden, ChannelPackets) {
  uint8_t header[4];
  // 1 byte: 2F channel byte.
  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutVcWrite(w, 9, "\x55", 1); }),
            (Bytes{0x2F, 0x09, 0x55}));
  // 2 bytes: 30, L = 3, channel.
  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutVcWrite(w, 5, "ab", 2); }),
            (Bytes{0x30, 0x03, 0x05, 'a', 'b'}));
  // 254 bytes: 30 with L = 255; 255 bytes: 31 with L = 256.
  ASSERT_EQ(WdVcWriteHeader(3, 254, header), 3);
  EXPECT_EQ(header[0], 0x30);
  EXPECT_EQ(header[1], 0xFF);
  EXPECT_EQ(header[2], 3);
  ASSERT_EQ(WdVcWriteHeader(3, 255, header), 4);
  EXPECT_EQ((Bytes(header, header + 4)), (Bytes{0x31, 0x00, 0x01, 0x03}));
  EXPECT_EQ(WdVcWriteHeader(3, 0, header), 0);  // no data, no packet
  // With the channel byte added, 65535 data bytes would need L = 65536, which 16 bits cannot hold.
  // 65534 is the longest packet.
  EXPECT_EQ(WdVcWriteHeader(3, 65535, header), 0);

  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutVcCredit(w, 11, 0x1234); }),
            (Bytes{0x32, 0x0B, 0x34, 0x12}));
  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutVcControl(w, 9, 0x01); }),
            (Bytes{0x38, 0x09, 0x01}));

  // The same three bytes are read in two ways: as a credit they are channel 11 with count 0x1234,
  // as a write they are channel 11 followed by two data bytes.
  const uint8_t payload[] = {0x0B, 0x34, 0x12};
  uint8_t channel = 0;
  uint16_t count = 0;
  ASSERT_TRUE(WdDecodeVcCredit(payload, 3, &channel, &count));
  EXPECT_EQ(channel, 11);
  EXPECT_EQ(count, 0x1234);
  EXPECT_FALSE(WdDecodeVcCredit(payload, 2, &channel, &count));
  const uint8_t* data = nullptr;
  uint16_t n = 0;
  ASSERT_TRUE(WdDecodeVcWrite(payload, 3, &channel, &data, &n));
  EXPECT_EQ(channel, 11);
  EXPECT_EQ(n, 2);
  // The decoder returns a pointer into the payload and copies nothing, so the data is usable only
  // as long as the payload itself.
  EXPECT_EQ(data, payload + 1);
  // Without even a channel byte there is nothing to decode.
  EXPECT_FALSE(WdDecodeVcWrite(payload, 0, &channel, &data, &n));
}

// The payload is an 8-byte name field followed by the data, so the lengths are 8 + 2 = 0x0A for
// the first command and 8 for the one without data.
TEST(WdProtoGolden, NamedData) {
  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutNamedData(w, "VNTSRVR", "ab", 2); }),
            (Bytes{0x3B, 0x0A, 0x00, 'V', 'N', 'T', 'S', 'R', 'V', 'R', 0, 'a', 'b'}));
  EXPECT_EQ(Encode([](WdWriter* w) { return WdPutNamedData(w, "AB", nullptr, 0); }),
            (Bytes{0x3B, 0x08, 0x00, 'A', 'B', 0, 0, 0, 0, 0, 0}));
  // The name fills its field and has no NUL on the wire. The decoder has to add one, which is why
  // the name array has nine bytes.
  const uint8_t full[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'x'};
  char name[9];
  const uint8_t* data = nullptr;
  uint16_t n = 0;
  ASSERT_TRUE(WdDecodeNamedData(full, 9, name, &data, &n));
  EXPECT_STREQ(name, "ABCDEFGH");
  EXPECT_EQ(n, 1);
  EXPECT_EQ(data[0], 'x');
  // Seven bytes cannot hold the name field. Eight would be accepted, as a name with no data.
  EXPECT_FALSE(WdDecodeNamedData(full, 7, name, &data, &n));
}

TEST(WdProtoGolden, ScreenCommands) {
  struct Case {
    const char* what;
    Bytes got;
    Bytes want;
  };
  // The seven values are all different, so two fields exchanged in the payload would change the
  // expected bytes.
  WdScrollRect rect{1, 2, 20, 70, ' ', 0x1F, 3};
  const Case cases[] = {
      {"clear", Encode([](WdWriter* w) { return WdPutClearScreen(w, 0x17); }), {0x10, 0x17}},
      {"clear line end",
       Encode([](WdWriter* w) { return WdPutClearLineEnd(w, 4, 10, 0x70); }),
       {0x12, 0x04, 0x0A, 0x70}},
      {"one char", Encode([](WdWriter* w) { return WdPutTextString(w, "A", 1); }), {0x14, 'A'}},
      {"string",
       Encode([](WdWriter* w) { return WdPutTextString(w, "Hi!", 3); }),
       {0x15, 0x03, 'H', 'i', '!'}},
      {"empty string", Encode([](WdWriter* w) { return WdPutTextString(w, "", 0); }), {0x15, 0x00}},
      {"string attr",
       Encode([](WdWriter* w) { return WdPutTextStringAttr(w, 24, 78, 0x4F, "ok", 2); }),
       {0x17, 0x05, 24, 78, 0x4F, 'o', 'k'}},
      {"repeat",
       Encode([](WdWriter* w) { return WdPutRepeatCell(w, 80, 0, 0, 0xCD, 0x1E); }),
       {0x19, 80, 0, 0, 0xCD, 0x1E}},
      {"repeat long",
       Encode([](WdWriter* w) { return WdPutRepeatCellLong(w, 0x0730, 1, 2, '*', 0x07); }),
       {0x1A, 0x30, 0x07, 1, 2, '*', 0x07}},
      {"beep",
       Encode([](WdWriter* w) { return WdPutBeep(w, 440, 1000); }),
       {0x1B, 0xB8, 0x01, 0xE8, 0x03}},
      {"mouse position",
       Encode([](WdWriter* w) { return WdPutMousePosition(w, 0x8000, 1); }),
       {0x1C, 0x00, 0x80, 0x01, 0x00}},
      {"pointer", Encode([](WdWriter* w) { return WdPutPointerVisible(w, 1); }), {0x1D, 0x01}},
      {"cursor pos", Encode([](WdWriter* w) { return WdPutSetCursorPos(w, 5, 6); }), {0x1E, 5, 6}},
      {"cursor row", Encode([](WdWriter* w) { return WdPutSetCursorRow(w, 7); }), {0x1F, 7}},
      {"cursor column", Encode([](WdWriter* w) { return WdPutSetCursorColumn(w, 8); }), {0x20, 8}},
      {"cursor size", Encode([](WdWriter* w) { return WdPutCursorSize(w, 50); }), {0x21, 50}},
      {"scroll screen",
       Encode([](WdWriter* w) { return WdPutScrollScreenUp(w, 0x07); }),
       {0x22, 0x07}},
      {"scroll rect",
       Encode([&](WdWriter* w) { return WdPutScrollRect(w, WDCMD_SCROLL_LEFT_RECT, rect); }),
       {0x25, 1, 2, 20, 70, ' ', 0x1F, 3}},
      {"scroll", Encode([](WdWriter* w) { return WdPutScroll(w, WDCMD_SCROLL_DOWN); }), {0x28}},
      {"scroll count",
       Encode([](WdWriter* w) { return WdPutScrollCount(w, WDCMD_SCROLL_RIGHT_COUNT, 4); }),
       {0x2E, 4}},
      {"attribute", Encode([](WdWriter* w) { return WdPutSetAttribute(w, 0x4E); }), {0x35, 0x4E}},
      {"video mode", Encode([](WdWriter* w) { return WdPutSetVideoMode(w, 3); }), {0x36, 3, 0, 0}},
      {"graphics",
       Encode([](WdWriter* w) { return WdPutGraphicsMode(w, "\x01", 1); }),
       {0x33, 0x01, 0x01}},
      {"text", Encode([](WdWriter* w) { return WdPutTextMode(w, nullptr, 0); }), {0x34, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // The long forms take over where the 8-bit length ends.
  std::string text(256, 'x');
  Bytes s = Encode([&](WdWriter* w) { return WdPutTextString(w, text.data(), 256); });
  EXPECT_EQ((Bytes(s.begin(), s.begin() + 3)), (Bytes{0x16, 0x00, 0x01}));
  EXPECT_EQ(s.size(), 259u);
  // Here the limit is reached earlier, because row, column and attribute count towards the length.
  // 252 characters would still give 255 and the 8-bit form.
  Bytes a = Encode([&](WdWriter* w) { return WdPutTextStringAttr(w, 0, 0, 7, text.data(), 253); });
  EXPECT_EQ((Bytes(a.begin(), a.begin() + 2)), (Bytes{0x18, 0x00}));
  EXPECT_EQ(a[2], 0x01);  // 256 = 253 + 3
}

TEST(WdProtoGolden, ScreenDecoders) {
  const uint8_t repeat[] = {80, 1, 2, 'x', 0x1E};
  WdRepeatCell rc{};
  ASSERT_TRUE(WdDecodeRepeatCell(repeat, 5, &rc));
  EXPECT_EQ(rc.count, 80);
  EXPECT_EQ(rc.row, 1);
  EXPECT_EQ(rc.column, 2);
  EXPECT_EQ(rc.character, 'x');
  EXPECT_EQ(rc.attribute, 0x1E);
  // The long form differs in its first field only: a 16-bit count, low byte first, which moves the
  // other four fields one byte further.
  const uint8_t repeat_long[] = {0x30, 0x07, 1, 2, 'x', 0x1E};
  ASSERT_TRUE(WdDecodeRepeatCellLong(repeat_long, 6, &rc));
  EXPECT_EQ(rc.count, 0x0730);
  // Five bytes make a valid short repeat but not a long one. The payload does not say which it is,
  // so the caller has to choose the decoder by the command code.
  EXPECT_FALSE(WdDecodeRepeatCellLong(repeat_long, 5, &rc));
  const uint8_t beep[] = {0xB8, 0x01, 0xE8, 0x03};
  WdBeep b{};
  ASSERT_TRUE(WdDecodeBeep(beep, 4, &b));
  EXPECT_EQ(b.frequency_hz, 440);
  EXPECT_EQ(b.duration_ms, 1000);
  const uint8_t attr[] = {3, 4, 0x70, 'h', 'i'};
  WdTextAttr t{};
  ASSERT_TRUE(WdDecodeTextStringAttr(attr, 5, &t));
  // The text length is not stored in the payload. It is what remains after the three position and
  // attribute bytes, 5 - 3 = 2.
  EXPECT_EQ(t.text_length, 2);
  EXPECT_EQ(t.text[0], 'h');
  EXPECT_FALSE(WdDecodeTextStringAttr(attr, 2, &t));  // shorter than its position
}

// WSDRV's record, filled as the client sends it, against the table's offsets.
TEST(WdProtoGolden, WdModuleInfoRecord) {
  // The head's length is left unset on purpose of the check below: the encoder computes it, and
  // the expected record starts with 114 whatever the caller put there.
  WdModuleInfo info{};
  info.head.remaining = 3;
  info.head.module_class = MODCLASS_WD;
  info.head.version_low = 1;
  info.head.version_high = 8;
  std::strcpy(info.head.file_name, "WSDRV.DDL");
  std::strcpy(info.head.host_name, "WDZRA");
  info.head.file_time = 0x6000;
  info.head.file_date = 0x5821;
  info.head.file_size = 0x00012345;
  info.volume_serial = 0x1A2B3C4D;
  info.day = 21;
  info.month = 12;
  info.year = 1996;
  info.hour = 15;
  info.minute = 20;
  info.second = 30;
  info.hundredths = 40;
  info.flags = kWdInfoDisplayDriver | kWdInfoMouse | kWdInfoDoubleClick;
  info.buffer_length = 2048;
  info.out_buf_count_host = 6;
  info.out_buf_built = 5;
  info.client_type = 1;
  info.client_to_server_power = 11;
  info.server_to_client_power = 14;
  info.window = 4096;
  info.video_mode_count = 1;
  info.video_modes[0] = WdVideoModeRow{1, 80, 25, 640, 200, 8, 8};
  info.channel_count = 2;
  // Two trailing spaces bring the name to seven characters. With its NUL it fills the 8-byte
  // field, and the channel number follows at offset 8 of the row.
  std::strcpy(info.channels[0].name, "VNTPN  ");
  info.channels[0].number = 9;
  std::strcpy(info.channels[1].name, "VNTCM  ");
  info.channels[1].number = 12;

  uint8_t out[200];
  uint16_t needed = 0;
  // A buffer that is too small still yields the size needed, so a caller can ask first and then
  // allocate.
  ASSERT_EQ(WdModuleInfoEncode(info, out, 10, &needed), ERR_BUFFER_TOO_SMALL);
  // 82 bytes of fixed part, one video row of 12 and two channel rows of 10 make 114.
  EXPECT_EQ(needed, 82 + 12 + 20);
  ASSERT_EQ(WdModuleInfoEncode(info, out, sizeof out, &needed), STATUS_SUCCESS);
  // The offsets in the record count from its start: video rows at 82, channel rows at 82 + 12 =
  // 94. The four FF bytes at +62 and the zeros at +68 and +80 come from the encoder and not from a
  // field of the structure. The year 1996 is 0x07CC, low byte first.
  const Bytes want = {
      // head
      114, 0, 3, 2, 1, 8,                                       // length, remaining, class, ver
      'W', 'S', 'D', 'R', 'V', '.', 'D', 'D', 'L', 0, 0, 0, 0,  // +6 file name
      'W', 'D', 'Z', 'R', 'A', 0, 0, 0, 0,                      // +19 host name
      0x00, 0x60, 0x21, 0x58, 0x45, 0x23, 0x01, 0x00,           // +28 time, date, size
      // +36
      0x4D, 0x3C, 0x2B, 0x1A,  // volume serial
      21, 12, 0xCC, 0x07,      // day, month, year
      15, 20, 30, 40,          // time
      0x07, 0, 0, 0,           // flags
      1, 0, 82, 0,             // video rows, offset
      0x00, 0x08, 6, 0, 5, 0,  // BufferLength, OutBufCountHost, built
      0xFF, 0xFF, 0xFF, 0xFF,  // +62
      1, 0,                    // +66 client type
      0, 0, 0, 0,              // +68
      2, 0, 94, 0,             // +72 channel rows, offset
      11, 14, 0x00, 0x10,      // +76 powers, window
      0, 0,                    // +80
      // +82 video row
      1, 0, 80, 0, 25, 0, 0x80, 0x02, 200, 0, 8, 8,
      // +94 channel rows
      'V', 'N', 'T', 'P', 'N', ' ', ' ', 0, 9, 0,   //
      'V', 'N', 'T', 'C', 'M', ' ', ' ', 0, 12, 0,  //
  };
  EXPECT_EQ(Bytes(out, out + needed), want);

  WdModuleInfo back{};
  ASSERT_TRUE(WdModuleInfoDecode(out, needed, &back));
  EXPECT_STREQ(back.head.file_name, "WSDRV.DDL");
  EXPECT_STREQ(back.head.host_name, "WDZRA");
  // The decoder takes the length from the record, so the value computed by the encoder comes back
  // here.
  EXPECT_EQ(back.head.length, 114);
  EXPECT_EQ(back.volume_serial, 0x1A2B3C4Du);
  EXPECT_EQ(back.year, 1996);
  EXPECT_EQ(back.video_mode_count, 1);
  EXPECT_EQ(back.video_modes[0].horizontal_pixels, 640);
  EXPECT_EQ(back.channel_count, 2);
  EXPECT_STREQ(back.channels[1].name, "VNTCM  ");
  EXPECT_EQ(back.channels[1].number, 12);
  EXPECT_EQ(back.window, 4096);

  // Hostile records: rows pointing past the record, counts above the caps, short, wrong class.
  Bytes bad = want;
  // Byte 74 is the low byte of the channel rows' offset. Two rows of 10 bytes from 200 would end
  // at 220, past the record's 114 bytes.
  bad[74] = 200;
  EXPECT_FALSE(WdModuleInfoDecode(bad.data(), static_cast<uint16_t>(bad.size()), &back));
  bad = want;
  bad[72] = 33;
  EXPECT_FALSE(WdModuleInfoDecode(bad.data(), static_cast<uint16_t>(bad.size()), &back));
  // One byte less than the fixed part of 82.
  EXPECT_FALSE(WdModuleInfoDecode(want.data(), 81, &back));
  bad = want;
  // Byte 3 is the module class. 4 is the class of the PD records, so this decoder has to refuse it
  // although the rest of the record is intact.
  bad[3] = 4;
  EXPECT_FALSE(WdModuleInfoDecode(bad.data(), static_cast<uint16_t>(bad.size()), &back));

  // No rows at all: the offset of the video rows is 0.
  info.video_mode_count = 0;
  info.channel_count = 0;
  ASSERT_EQ(WdModuleInfoEncode(info, out, sizeof out, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 82);
  EXPECT_EQ(WdGetU16(out + 54), 0);
  // Only the video offset falls back to 0. The channel offset still points to where its rows would
  // start, directly after the fixed part.
  EXPECT_EQ(WdGetU16(out + 74), 82);
}

TEST(WdProtoGolden, ServerRecords) {
  WdServerWdRecord rec{};
  rec.remaining = 1;
  rec.wd_version = 6;
  rec.flags = 1;
  rec.client_to_server_power = 11;
  rec.server_to_client_power = 13;
  rec.compressor_parameter = 0x0102;
  rec.has_host_name = true;
  std::strcpy(rec.host_name, "HOST");
  Bytes got = Encode([&](WdWriter* w) { return WdServerWdRecordEncode(w, rec); });
  // Starting from zeros means that the bytes not set below are compared too, so a stray write into
  // a gap would fail. The length is 36 for the head plus "HOST" and its NUL, 41. Byte 18 holds the
  // offset of the name.
  Bytes want(41, 0);
  want[0] = 41;
  want[2] = 1;
  want[3] = 2;
  want[6] = 6;
  want[18] = 36;
  want[24] = 1;
  want[26] = 11;
  want[27] = 13;
  want[28] = 0x02;
  want[29] = 0x01;
  std::memcpy(&want[36], "HOST", 5);
  EXPECT_EQ(got, want);

  WdServerWdRecord back{};
  ASSERT_TRUE(WdServerWdRecordDecode(want.data(), 41, &back));
  EXPECT_EQ(back.wd_version, 6);
  EXPECT_EQ(back.server_to_client_power, 13);
  EXPECT_EQ(back.compressor_parameter, 0x0102);
  EXPECT_TRUE(back.has_host_name);
  EXPECT_STREQ(back.host_name, "HOST");

  // A record cut inside the name: the name ends at the record's end.
  ASSERT_TRUE(WdServerWdRecordDecode(want.data(), 38, &back));
  EXPECT_STREQ(back.host_name, "HO");
  // A name offset at or past the end: no name. Fields past the end read 0.
  ASSERT_TRUE(WdServerWdRecordDecode(want.data(), 27, &back));
  EXPECT_FALSE(back.has_host_name);
  EXPECT_EQ(back.client_to_server_power, 11);
  EXPECT_EQ(back.server_to_client_power, 0);
  EXPECT_EQ(back.compressor_parameter, 0);
  // The class is the fourth byte, and a record that ends before it cannot be identified.
  EXPECT_FALSE(WdServerWdRecordDecode(want.data(), 3, &back));
  // An unterminated name is cut at 64 characters.
  Bytes longname(36 + 100, 'n');
  std::memset(longname.data(), 0, 36);
  longname[3] = 2;
  longname[18] = 36;
  ASSERT_TRUE(
      WdServerWdRecordDecode(longname.data(), static_cast<uint16_t>(longname.size()), &back));
  EXPECT_EQ(std::strlen(back.host_name), 64u);

  // A PD record has the same 36-byte head with its class at +3 and its type at +8, and the data
  // follows directly: 36 + 2 = 38 bytes.
  Bytes pd = Encode([](WdWriter* w) { return WdServerPdRecordEncode(w, 0, 3, "\x09\x08", 2); });
  Bytes pd_want(38, 0);
  pd_want[0] = 38;
  pd_want[3] = 4;
  pd_want[8] = 3;
  pd_want[36] = 9;
  pd_want[37] = 8;
  EXPECT_EQ(pd, pd_want);
  // The 9 is a marker: the record holds 0 here, so the check below shows that the value was really
  // written.
  uint8_t cls = 0, remaining = 9;
  ASSERT_TRUE(WdServerRecordClass(pd.data(), 38, &cls, &remaining));
  EXPECT_EQ(cls, 4);
  EXPECT_EQ(remaining, 0);

  // The response only adds its code and a 16-bit length in front of a finished record.
  Bytes resp = Encode([&](WdWriter* w) { return WdPutInitResponse(w, pd.data(), 38); });
  EXPECT_EQ((Bytes(resp.begin(), resp.begin() + 3)), (Bytes{0x02, 38, 0}));
}

TEST(WdProtoGolden, ModuleHead) {
  // The length of 40 does not match the 36 bytes produced. The head encoder writes the field as
  // given, because a head may be the start of a longer record.
  DriverModuleInfoHead head{};
  head.length = 40;
  head.remaining = 2;
  head.module_class = MODCLASS_PD;
  head.version_low = 1;
  head.version_high = 2;
  std::strcpy(head.file_name, "PKTCOMP.DDL");
  std::strcpy(head.host_name, "PDCOMP");
  head.file_time = 0x1234;
  head.file_date = 0x5678;
  head.file_size = 0x9ABCDEF0;
  uint8_t out[36];
  DriverModuleInfoHeadEncode(head, out);
  // The file name takes 13 bytes from +6 and the host name 9 bytes from +19. Both are padded with
  // zeros, which puts the file time at +28.
  const Bytes want = {40,  0,   2,   4,   1,    2,    'P',  'K',  'T',  'C',  'O',  'M',
                      'P', '.', 'D', 'D', 'L',  0,    0,    'P',  'D',  'C',  'O',  'M',
                      'P', 0,   0,   0,   0x34, 0x12, 0x78, 0x56, 0xF0, 0xDE, 0xBC, 0x9A};
  EXPECT_EQ(Bytes(out, out + 36), want);
  DriverModuleInfoHead back{};
  ASSERT_TRUE(DriverModuleInfoHeadDecode(out, 36, &back));
  EXPECT_STREQ(back.file_name, "PKTCOMP.DDL");
  EXPECT_STREQ(back.host_name, "PDCOMP");
  EXPECT_EQ(back.file_size, 0x9ABCDEF0u);
  EXPECT_FALSE(DriverModuleInfoHeadDecode(out, 35, &back));
}

TEST(WdProtoWriter, RefusesWhatDoesNotFit) {
  // A terminate command takes 3 bytes, so one fits in these four and the second does not. The
  // length stays at 3 after the refusal, which shows that no part of the second command was
  // written.
  uint8_t small[4];
  WdWriter w;
  WdWriterInit(&w, small, sizeof small);
  EXPECT_TRUE(WdPutTerminate(&w, 1));
  EXPECT_FALSE(WdPutTerminate(&w, 1));  // 3 more bytes do not fit in 1
  EXPECT_TRUE(w.overflow);
  EXPECT_EQ(w.length, 3u);
  // Lengths that do not fit their code are refused.
  uint8_t header[3];
  // These refusals come from the length rules: a mouse event must have exactly 5 bytes, an 8-bit
  // length ends at 255, and 60 is no command. The last two lines show one code with a 3-byte
  // header in one direction and a 1-byte header in the other.
  EXPECT_EQ(WdCommandHeader(kWdFromServer, WDCMD_MOUSE, 4, header), 0);
  EXPECT_EQ(WdCommandHeader(kWdFromServer, WDCMD_TEXT_STRING, 256, header), 0);
  EXPECT_EQ(WdCommandHeader(kWdFromServer, 60, 0, header), 0);
  EXPECT_EQ(WdCommandHeader(kWdFromServer, WDCMD_SET_CLIENT_FLAG, 1, header), 3);
  EXPECT_EQ(WdCommandHeader(kWdFromClient, WDCMD_SET_CLIENT_FLAG, 1, header), 1);
}

TEST(WdProtoDetect, ScannerStates) {
  // The match state lives with the caller and is carried from byte to byte. The final NUL belongs
  // to the string, so the match is reported on that byte and not on the 'A'.
  WdDetectMatch m{};
  const uint8_t stream[] = {'a', 0x7F, 0x7F, 'Z', 'R', 'A', 0x00};
  const WdDetectResult want[] = {kWdDetectOutside, kWdDetectStarted, kWdDetectMatched,
                                 kWdDetectMatched, kWdDetectMatched, kWdDetectMatched,
                                 kWdDetectFound};
  for (size_t i = 0; i < sizeof stream; ++i) EXPECT_EQ(WdDetectStep(&m, stream[i]), want[i]) << i;
  // A third 0x7F ends the match and is not retried as a start.
  m = {};
  // After the break the scanner starts from nothing, so the 'Z' lies outside. The stream parser
  // treats a third 0x7F differently and keeps the last two as a possible start.
  EXPECT_EQ(WdDetectStep(&m, 0x7F), kWdDetectStarted);
  EXPECT_EQ(WdDetectStep(&m, 0x7F), kWdDetectMatched);
  EXPECT_EQ(WdDetectStep(&m, 0x7F), kWdDetectBroken);
  EXPECT_EQ(WdDetectStep(&m, 'Z'), kWdDetectOutside);
}

// A log of what a parser dispatched.
struct Log {
  std::vector<std::string> lines;
};
bool Record(void* context, uint8_t command, const uint8_t* payload, uint16_t length) {
  // A line is the decimal code, a colon and the payload bytes, for example "30: 3 4", or "8:" when
  // there is no payload. The bytes are turned into text during the call because the payload may
  // lie in a buffer that the next command overwrites.
  std::string line = std::to_string(command) + ":";
  for (uint16_t i = 0; i < length; ++i) {
    line += ' ';
    line += std::to_string(payload[i]);
  }
  static_cast<Log*>(context)->lines.push_back(line);
  return true;
}

// The stream fed at the cuts given (offsets in ascending order), else whole.
std::vector<std::string> ParseCut(const Bytes& stream, uint16_t capacity, uint16_t limit,
                                  std::vector<size_t> cuts) {
  // The buffer has exactly the capacity announced to the parser, so a write beyond it leaves the
  // allocation and a sanitizer can see it.
  std::vector<uint8_t> buffer(capacity);
  WdReceiveArea area{buffer.data(), capacity, limit, 0};
  WdStreamParser parser;
  WdParserReset(&parser);
  Log log;
  // The end of the stream is added as the last cut, so an empty list feeds the stream in one call.
  cuts.push_back(stream.size());
  size_t at = 0;
  for (size_t cut : cuts) {
    // Record does not stop the parser, so a feed has to consume the bytes it was given, even when
    // it ends in the middle of a command. The parser and the receive area carry the rest over to
    // the next feed.
    EXPECT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data() + at,
                           static_cast<uint32_t>(cut - at), Record, &log),
              cut - at);
    at = cut;
  }
  return log.lines;
}

std::vector<std::string> Parse(const Bytes& stream, uint16_t capacity, uint16_t limit,
                               size_t piece = 0) {
  std::vector<size_t> cuts;
  // A piece size of 0 makes no cuts at all. With 5 bytes and pieces of 2 the cuts are 2 and 4, so
  // the last piece is 1 byte long.
  for (size_t at = piece; piece != 0 && at < stream.size(); at += piece) cuts.push_back(at);
  return ParseCut(stream, capacity, limit, cuts);
}

// The stream whole, byte by byte, and cut in two at every position: the same commands each time.
void ExpectEveryCut(const Bytes& stream, uint16_t limit, const std::vector<std::string>& want,
                    const char* what) {
  // The pieces matter because the parser has two paths: a command lying whole in the input is
  // passed on directly, while a split one goes through the length and gather states. Both have to
  // give the same commands.
  EXPECT_EQ(Parse(stream, 64, limit), want) << what;
  EXPECT_EQ(Parse(stream, 64, limit, 1), want) << what << " (1-byte pieces)";
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    EXPECT_EQ(ParseCut(stream, 64, limit, {cut}), want) << what << " (cut at " << cut << ")";
  }
}

TEST(WdProtoParser, FramingRules) {
  struct Case {
    const char* what;
    Bytes stream;
    uint16_t limit;
    std::vector<std::string> want;
  };
  // In the cases over the limit, a length of 3 against a limit of 2 drops only the code and its
  // length. 08 is then a command of its own, 14 takes 'x' (120) as its payload, and 09 follows. In
  // the broken detect string 'Z', 'R' and 'A' are all 60 or above and are dropped, so 00 01 00 05
  // is an init request with payload 5.
  const Case cases[] = {
      {"two commands", {0x10, 0x17, 0x1E, 3, 4}, 64, {"16: 23", "30: 3 4"}},
      {"no data", {0x08, 0x27}, 64, {"8:", "39:"}},
      {"8-bit length 0", {0x15, 0x00, 0x08}, 64, {"21:", "8:"}},
      {"16-bit length 0", {0x3B, 0x00, 0x00}, 64, {"59:"}},
      {"codes 60 and up dropped", {0x3C, 0xFF, 0x80, 0x14, 'A'}, 64, {"20: 65"}},
      {"16-bit length at the limit", {0x16, 0x02, 0x00, 1, 2}, 2, {"22: 1 2"}},
      // Above the limit: dropped, and the bytes after the length read as commands.
      {"16-bit length over the limit",
       {0x16, 0x03, 0x00, 0x08, 0x14, 'x', 0x09},
       2,
       {"8:", "20: 120", "9:"}},
      {"8-bit length over the limit",
       {0x15, 0x03, 0x08, 0x14, 'x', 0x09},
       2,
       {"8:", "20: 120", "9:"}},
      // A detect string in command position is skipped whole; the 00 is no init request.
      {"detect string", {0x7F, 0x7F, 'Z', 'R', 'A', 0x00, 0x14, 'A'}, 64, {"20: 65"}},
      {"detect string after 7F", {0x7F, 0x7F, 0x7F, 'Z', 'R', 'A', 0x00, 0x08}, 64, {"8:"}},
      // Not a whole detect string: the 00 is an init request as usual.
      {"broken detect", {0x7F, 'Z', 'R', 'A', 0x00, 0x01, 0x00, 0x05}, 64, {"0: 5"}},
  };
  for (const Case& c : cases) ExpectEveryCut(c.stream, c.limit, c.want, c.what);
}

TEST(WdProtoParser, EveryRowOfTheReceiveTableFramesItsCommand) {
  // Each command framed by hand in its row's length form, then WDCMD_OUTPUT_STOP_REQUEST (no
  // data). The payload bytes are no command codes, so a row read with a wrong length form either
  // dispatches a different length or loses the command that follows.
  for (const TableRow& r : kReceiveTable) {
    SCOPED_TRACE(int(r.code));
    // Rows with a fixed length get exactly that many bytes, and rows with a length field get 3.
    const uint8_t n = r.length > 0 ? static_cast<uint8_t>(r.length) : r.length == 0 ? 0 : 3;
    Bytes stream = {r.code};
    if (r.length == -1) stream.push_back(n);
    if (r.length == -2) stream.insert(stream.end(), {n, 0x00});
    // 0xEE is 238, far above the last command code, so a payload byte read in command position is
    // dropped without a trace.
    stream.insert(stream.end(), n, 0xEE);
    stream.push_back(WDCMD_OUTPUT_STOP_REQUEST);
    std::string want = std::to_string(r.code) + ":";
    for (uint8_t i = 0; i < n; ++i) want += " 238";
    ExpectEveryCut(stream, 64, {want, "7:"}, "row");
  }
}

// A payload that lies whole in the bytes fed is passed where it lies; one split over two feeds
// is gathered and passed in the receive buffer, and a sink that stops after an in-place command
// leaves the rest unread.
TEST(WdProtoParser, WholePayloadsArePassedInPlace) {
  // The payloads start at offsets 2, 6 and 11 of these 13 bytes. The three commands use an 8-bit
  // length, a fixed length and a 16-bit length.
  const Bytes stream = {0x15, 3, 'a', 'b', 'c', 0x1E, 5, 6, 0x16, 2, 0, 'x', 'y'};
  std::vector<uint8_t> buffer(64);
  WdReceiveArea area{buffer.data(), 64, 64, 0};
  struct Seen {
    std::vector<const uint8_t*> payloads;
    size_t stop_after = 99;
  };
  // The lambda captures nothing and reaches its record through the context pointer. It keeps only
  // the addresses, since the question is where the payload lies. It returns false once the wanted
  // number of calls is reached, and the default of 99 is out of reach for three commands.
  auto record = [](void* context, uint8_t, const uint8_t* payload, uint16_t) {
    auto* seen = static_cast<Seen*>(context);
    seen->payloads.push_back(payload);
    return seen->payloads.size() < seen->stop_after;
  };
  WdStreamParser parser;
  WdParserReset(&parser);
  Seen whole;
  ASSERT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data(), 13, record, &whole), 13u);
  EXPECT_EQ(whole.payloads, (std::vector<const uint8_t*>{stream.data() + 2, stream.data() + 6,
                                                         stream.data() + 11}));
  // Cut inside the second command's payload: it comes from the receive buffer.
  WdParserReset(&parser);
  Seen cut;
  // Seven bytes hold the first command and 1E 05 of the second. The missing 06 opens the next
  // feed, so the second payload is put together in the buffer, and the third is again passed in
  // place.
  ASSERT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data(), 7, record, &cut), 7u);
  ASSERT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data() + 7, 6, record, &cut), 6u);
  EXPECT_EQ(cut.payloads,
            (std::vector<const uint8_t*>{stream.data() + 2, buffer.data(), stream.data() + 11}));
  WdParserReset(&parser);
  Seen stop;
  stop.stop_after = 2;
  // The first command takes 5 bytes and the second 3. The result of 8 is where the caller would
  // resume, at the code of the third command.
  EXPECT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data(), 13, record, &stop), 8u);
}

TEST(WdProtoParser, FixedPayloadLongerThanTheBufferIsDropped) {
  // A buffer of 4 bytes cannot hold the 7 bytes of a scroll rectangle: the command is dropped
  // and nothing is written past the buffer (the sanitizer build checks the latter).
  const Bytes stream = {0x23, 1, 2, 3, 4, 5, 6, 7};
  // After the drop the payload is read as commands: 01 and 04 take the next two bytes as lengths,
  // 770 and 1541, which are over the limit, and 07 is dispatched. The check is therefore on code
  // 35 (0x23) and not on an empty log.
  std::vector<std::string> got = Parse(stream, 4, 4);
  for (const std::string& line : got) EXPECT_NE(line.substr(0, 3), "35:");
}

TEST(WdProtoParser, SinkCanStopTheFeed) {
  const Bytes stream = {0x08, 0x09, 0x08};
  uint8_t buffer[8];
  WdReceiveArea area{buffer, 8, 8, 0};
  WdStreamParser parser;
  WdParserReset(&parser);
  int calls = 0;
  auto stop = [](void* context, uint8_t, const uint8_t*, uint16_t) {
    ++*static_cast<int*>(context);
    return false;
  };
  // The command that made the sink stop counts as consumed, so the result is 1 and not 0. A caller
  // that resumes there does not see it twice.
  EXPECT_EQ(WdParserFeed(&parser, kWdFromServer, &area, stream.data(), 3, stop, &calls), 1u);
  EXPECT_EQ(calls, 1);
}

}  // namespace
