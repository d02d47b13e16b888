// The receive path as a whole: one server stream, cut at every byte position or fed a byte at a
// time, handled the same; the reducer's blocks gathered across chunks; and hostile streams
// handled without harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "engine/timing.h"
#include "pd/reducer.h"
#include "wdharness.h"

namespace {

// The server's stream of a short text-mode session with channel traffic.
Bytes ScenarioStream() {
  static uint8_t buffer[4096];
  WdWriter w;
  WdWriterInit(&w, buffer, sizeof buffer);
  WdPutClearScreen(&w, 0x17);
  WdPutSetAttribute(&w, 0x1E);
  WdPutSetCursorPos(&w, 2, 5);
  WdPutTextString(&w, "Farscope session", 16);
  WdPutTextString(&w, "!", 1);
  WdPutTextStringAttr(&w, 4, 0, 0x4F, "attributes", 10);
  WdPutRepeatCell(&w, 30, 6, 10, 0xCD, 0x1F);
  WdPutVcWrite(&w, 5, "channel five data", 17);
  const uint8_t big[300] = {1, 2, 3};
  WdPutVcWrite(&w, 5, big, sizeof big);
  WdPutVcWrite(&w, 6, "x", 1);  // no driver: dropped
  WdPutVcControl(&w, 9, 0x42);
  WdPutVcCredit(&w, 5, 100);
  WdPutNamedData(&w, "VNTSRVR", "server-1", 8);
  WdScrollRect rect{8, 0, 12, 79, '.', 0x70, 1};
  WdPutScrollRect(&w, WDCMD_SCROLL_DOWN_RECT, rect);
  WdPutScroll(&w, WDCMD_SCROLL_DOWN);
  WdPutBeep(&w, 880, 20);
  WdPutMousePosition(&w, 0x8000, 0x4000);
  const uint8_t junk[] = {0x3C, 0x7E, 0xFF, 0x06, 0x02, 0x00, 0xAA, 0xBB};  // unknown, unnamed
  WdPutBytes(&w, junk, sizeof junk);
  WdPutSetCursorPos(&w, 20, 0);
  WdPutTextString(&w, "end of stream", 13);
  WdPutCursorSize(&w, 50);
  return Bytes(buffer, buffer + w.length);
}

std::string Hex(const Bytes& b) {
  std::string s;
  char two[4];
  for (uint8_t c : b) {
    std::snprintf(two, sizeof two, "%02X", c);
    s += two;
  }
  return s;
}

// Everything the stream's commands did, as one text.
std::string Log(WdHarness& h, const TestVd& five, const TestVd& nine,
                const std::vector<Status>& results) {
  std::string log = h.Screen();
  for (const auto& [channel, data] : five.input) log += std::to_string(channel) + ":" + Hex(data);
  for (const TestVd::Set& set : nine.sets) {
    log += " set" + std::to_string(set.info_class) + ":" + Hex(set.data);
  }
  uint8_t named[64] = "VNTSRVR";
  uint16_t length = 0;
  if (h.Query(WDINFO_NAMED_DATA, named, sizeof named, &length) == STATUS_SUCCESS) {
    log += " named:" + std::string(reinterpret_cast<char*>(named + 8), length - 8u);
  }
  log += " beeps:" + std::to_string(std::count(results.begin(), results.end(), kWdEventBeep));
  return log;
}

// A session after the handshake with drivers on channels 5 and 9.
struct Session {
  WdHarness h;
  TestVd five;
  TestVd nine;
  bool Start(const WdHarnessOptions& options = {}, uint8_t c2s = 0, uint8_t s2c = 0) {
    if (h.Start(options) != STATUS_SUCCESS) return false;
    h.AddVd(&five, 5);
    h.AddVd(&nine, 9);
    if (!h.Handshake(6, 6, c2s, s2c)) return false;
    nine.sets.clear();
    return true;
  }
  std::string Run(const std::vector<Bytes>& chunks) {
    for (const Bytes& chunk : chunks) h.loop.incoming.push_back(chunk);
    std::vector<Status> results = h.PollAll(static_cast<int>(chunks.size()) + 8);
    return Log(h, five, nine, results);
  }
};

std::vector<Bytes> Cut(const Bytes& stream, size_t at) {
  return {Bytes(stream.begin(), stream.begin() + static_cast<long>(at)),
          Bytes(stream.begin() + static_cast<long>(at), stream.end())};
}

std::vector<Bytes> Pieces(const Bytes& stream) {
  std::vector<Bytes> out;
  for (uint8_t b : stream) out.push_back({b});
  return out;
}

TEST(WsdrvStream, EveryCutGivesTheSameResult) {
  const Bytes stream = ScenarioStream();
  Session reference;
  ASSERT_TRUE(reference.Start());
  const std::string want = reference.Run({stream});
  // What the stream did at all (the log is not vacuous).
  EXPECT_NE(want.find("Farscope session!"), std::string::npos) << want;
  EXPECT_NE(want.find("5:6368616E6E656C20666976652064617461"
                      "5:010203"),
            std::string::npos);
  EXPECT_NE(want.find("set7:0942"), std::string::npos);
  EXPECT_NE(want.find("named:server-1"), std::string::npos);
  EXPECT_NE(want.find("beeps:1"), std::string::npos);
  EXPECT_EQ(reference.five.input.size(), 2u);  // channel 6 had no driver

  for (size_t at = 1; at < stream.size(); ++at) {
    Session s;
    ASSERT_TRUE(s.Start());
    ASSERT_EQ(s.Run(Cut(stream, at)), want) << "cut at " << at;
  }
  Session bytes;
  ASSERT_TRUE(bytes.Start());
  EXPECT_EQ(bytes.Run(Pieces(stream)), want) << "one byte at a time";
}

// The server's side of a compressed direction: its compressor turns each buffer of at most
// `piece` bytes into one reducer block.
Bytes Compress(const ReducerApi* api, uint32_t power, const Bytes& stream, size_t piece) {
  std::vector<uint8_t> memory(api->ReducerCompressorSize(power, kReducerHistoryBits));
  ReducerState state{};
  api->ReducerInitCompressor(&state, power, kReducerHistoryBits, memory.data(), 0);
  Bytes out;
  std::vector<uint8_t> storage(piece + 64);
  for (size_t at = 0; at < stream.size(); at += piece) {
    size_t n = std::min(piece, stream.size() - at);
    OutBuf buffer{};
    buffer.memory = storage.data();
    buffer.data = storage.data() + 2;
    buffer.capacity = static_cast<uint16_t>(piece + 16);
    buffer.length = static_cast<uint16_t>(n);
    std::memcpy(buffer.data, stream.data() + at, n);
    uint32_t consumed = 0;
    EXPECT_EQ(ReducerCompressBuffer(api, &state, &buffer, &consumed), STATUS_SUCCESS);
    out.insert(out.end(), buffer.data, buffer.data + buffer.length);
  }
  return out;
}

TEST(WsdrvStream, ReducerBlocksAreGatheredWholeAcrossEveryCut) {
  const Bytes stream = ScenarioStream();
  WdHarnessOptions options;
  options.reducer = true;
  options.settings = {"ConnectTTYDelay=0", "ServerToClientBuffPowerOf2=13"};
  Session reference;
  ASSERT_TRUE(reference.Start());
  const std::string want = reference.Run({stream});

  Session probe;
  ASSERT_TRUE(probe.Start(options, 0, 13));
  const Bytes blocks = Compress(probe.h.reducer(), 13, stream, 200);
  ASSERT_NE(blocks, stream);
  EXPECT_EQ(probe.Run({blocks}), want) << "whole";
  for (size_t at = 1; at < blocks.size(); at += 3) {
    Session s;
    ASSERT_TRUE(s.Start(options, 0, 13));
    ASSERT_EQ(s.Run(Cut(blocks, at)), want) << "cut at " << at;
  }
  Session bytes;
  ASSERT_TRUE(bytes.Start(options, 0, 13));
  EXPECT_EQ(bytes.Run(Pieces(blocks)), want) << "one byte at a time";
}

TEST(WsdrvStream, ReducerIsStartedOnlyWhereItsMemoryFits) {
  // The client sized its expander for 2^12; the server asks for 2^15: not started, and the
  // stream goes on uncompressed.
  WdHarnessOptions options;
  options.reducer = true;
  options.settings = {"ConnectTTYDelay=0", "ServerToClientBuffPowerOf2=12",
                      "ClientToServerBuffPowerOf2=10"};
  Session s;
  ASSERT_TRUE(s.Start(options, 15, 15));
  EXPECT_TRUE(s.h.loop.SawSet(PDINFO_REDUCER_ACTIVE));
  const Bytes stream = ScenarioStream();
  std::string log = s.Run({stream});
  EXPECT_NE(log.find("Farscope session!"), std::string::npos);
  // The client's own stream is not compressed either: a key goes out as 0A xx.
  uint8_t code = 0x1E;
  WdKeyboardInput keys{1, &code};
  s.h.ClientCommands();
  s.h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys);
  std::vector<ClientCommand> cmds = s.h.ClientCommands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back(), (ClientCommand{WDCMD_KEYBOARD, {0x1E}}));
}

// WSDRV's own module record among what the client sent in the handshake.
WdModuleInfo WsdrvRecord(const WdHarness& h) {
  WdModuleInfo info{};
  for (const ClientCommand& c : h.handshake_commands) {
    if (c.code == WDCMD_MODULE_INFO && c.payload.size() >= 82 && c.payload[3] == MODCLASS_WD) {
      EXPECT_TRUE(
          WdModuleInfoDecode(c.payload.data(), static_cast<uint16_t>(c.payload.size()), &info));
    }
  }
  return info;
}

TEST(WsdrvStream, WindowWordFollowsTheServerToClientPower) {
  // The power is clamped to 10..15; the window word is 2^(s-1), at most 4096.
  struct Case {
    const char* setting;
    uint8_t power;
    uint16_t window;
  };
  const Case cases[] = {{"9", 10, 512},   {"10", 10, 512},  {"11", 11, 1024}, {"12", 12, 2048},
                        {"13", 13, 4096}, {"15", 15, 4096}, {"16", 15, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    WdHarnessOptions options;
    options.reducer = true;
    options.settings = {"ConnectTTYDelay=0", std::string("ServerToClientBuffPowerOf2=") + c.setting,
                        "ClientToServerBuffPowerOf2=11"};
    Session s;
    ASSERT_TRUE(s.Start(options));
    const WdModuleInfo info = WsdrvRecord(s.h);
    EXPECT_EQ(info.server_to_client_power, c.power);
    EXPECT_EQ(info.window, c.window);
  }
}

TEST(WsdrvStream, CompressedSessionRunsInBothDirections) {
  WdHarnessOptions options;
  options.reducer = true;
  options.settings = {"ConnectTTYDelay=0", "ServerToClientBuffPowerOf2=13",
                      "ClientToServerBuffPowerOf2=11"};
  Session s;
  ASSERT_TRUE(s.Start(options, 11, 13));
  // The powers the client offered are in its module information.
  const WdModuleInfo info = WsdrvRecord(s.h);
  EXPECT_EQ(info.client_to_server_power, 11);
  EXPECT_EQ(info.server_to_client_power, 13);
  EXPECT_EQ(info.window, 4096);

  // Client to server: every buffer after the confirmation is one block.
  const ReducerApi* api = s.h.reducer();
  std::vector<uint8_t> ring(api->ReducerExpanderSize(11));
  ReducerState expander{};
  api->ReducerInitExpander(&expander, 11, ring.data(), 0);
  size_t first = s.h.loop.writes.size();
  uint8_t codes[40];
  for (int i = 0; i < 40; ++i) codes[i] = static_cast<uint8_t>(i % 2 ? 0x9E : 0x1E);
  for (int round = 0; round < 5; ++round) {
    WdKeyboardInput keys{40, codes};
    ASSERT_EQ(s.h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys), STATUS_SUCCESS);
  }
  Bytes plain;
  for (size_t i = first; i < s.h.loop.writes.size(); ++i) {
    const Bytes& block = s.h.loop.writes[i].bytes;
    uint32_t before = expander.write_position;
    uint32_t after =
        api->ReducerExpand(block.data(), static_cast<uint32_t>(block.size()), &expander);
    ASSERT_EQ(after, expander.write_position);
    ASSERT_GE(after, before);
    const uint8_t* spans[2];
    uint32_t lengths[2];
    uint16_t n = api->ReducerReadExpanded(&expander, spans, lengths);
    for (uint16_t k = 0; k < n && k < 2; ++k)
      plain.insert(plain.end(), spans[k], spans[k] + lengths[k]);
  }
  // The lock state, then five key commands of 40 codes.
  ASSERT_GE(plain.size(), 2u + 5 * 42);
  EXPECT_EQ(plain[0], WDCMD_LOCK_KEY_STATE);
  EXPECT_EQ(plain[2], WDCMD_KEYBOARD_MULTI);
  EXPECT_EQ(plain[3], 40);
  EXPECT_EQ(plain.size(), 2u + 5 * 42);

  // Server to client: blocks of the scenario.
  const Bytes stream = ScenarioStream();
  std::string log = s.Run({Compress(api, 13, stream, 300)});
  EXPECT_NE(log.find("Farscope session!"), std::string::npos) << log;
}

TEST(WsdrvStream, ASecondInitRequestRestartsTheReducerOnTheSameMemory) {
  WdHarnessOptions options;
  options.reducer = true;
  options.settings = {"ConnectTTYDelay=0", "ServerToClientBuffPowerOf2=13",
                      "ClientToServerBuffPowerOf2=11"};
  Session s;
  ASSERT_TRUE(s.Start(options, 11, 13));
  const ReducerApi* api = s.h.reducer();
  s.h.ClientCommands();
  // The request arrives compressed; the directions stop and the records go out plain.
  s.Run({Compress(api, 13, {WDCMD_INIT_REQUEST, 0x01, 0x00, 0x06}, 200)});
  std::vector<ClientCommand> cmds = s.h.ClientCommands();
  ASSERT_EQ(cmds.size(), 3u);
  WdModuleInfo info{};
  for (const ClientCommand& c : cmds) {
    ASSERT_EQ(c.code, WDCMD_MODULE_INFO);
    if (c.payload[3] == MODCLASS_WD) {
      ASSERT_TRUE(
          WdModuleInfoDecode(c.payload.data(), static_cast<uint16_t>(c.payload.size()), &info));
    }
  }
  EXPECT_EQ(info.client_to_server_power, 11);  // the powers sized the first time
  EXPECT_EQ(info.server_to_client_power, 13);
  // The response starts both directions again.
  uint8_t rec[64];
  WdWriter r;
  WdWriterInit(&r, rec, sizeof rec);
  WdServerWdRecord record{};
  record.wd_version = 6;
  record.flags = kWdServerFeatureFlag;
  record.client_to_server_power = 11;
  record.server_to_client_power = 13;
  WdServerWdRecordEncode(&r, record);
  uint8_t out[96];
  WdWriter w;
  WdWriterInit(&w, out, sizeof out);
  WdPutInitResponse(&w, rec, static_cast<uint16_t>(r.length));
  s.Run({Bytes(out, out + w.length)});
  cmds = s.h.ClientCommands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().code, WDCMD_INIT_CONFIRM);
  size_t before = s.h.loop.writes.size();
  const std::string log = s.Run({Compress(api, 13, ScenarioStream(), 250)});
  EXPECT_NE(log.find("Farscope session!"), std::string::npos);
  uint8_t code = 0x1E;
  WdKeyboardInput keys{1, &code};
  s.h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys);
  ASSERT_GT(s.h.loop.writes.size(), before);
  const Bytes& block = s.h.loop.writes.back().bytes;
  EXPECT_NE(block[0], WDCMD_KEYBOARD);  // a reducer block again, not a plain command
}

TEST(WsdrvHostile, BadLengthsUnknownCodesAndChannelsHarmNothing) {
  WdHarnessOptions options;
  options.settings = {"ConnectTTYDelay=0", "BufferLength=64"};
  Session s;
  ASSERT_TRUE(s.Start(options));
  Bytes stream;
  // A 16-bit length above BufferLength (dropped; the bytes after it are read as commands).
  stream.insert(stream.end(), {WDCMD_VC_WRITE_LONG, 65, 0});
  // An 8-bit length above BufferLength: dropped the same way.
  stream.insert(stream.end(), {WDCMD_VC_WRITE, 200});
  // Channel control and data on channels 32 and above.
  stream.insert(stream.end(), {WDCMD_VC_CONTROL, 32, 1, WDCMD_VC_CONTROL, 0xFF, 1});
  stream.insert(stream.end(), {WDCMD_VC_WRITE_SHORT, 40, 7, WDCMD_VC_WRITE, 3, 0xC8, 1, 2});
  // Empty payloads where data is expected.
  stream.insert(stream.end(), {WDCMD_VC_WRITE,
                               0,
                               WDCMD_TEXT_STRING_ATTR,
                               0,
                               WDCMD_TEXT_STRING_ATTR,
                               2,
                               1,
                               2,
                               WDCMD_NAMED_DATA,
                               3,
                               0,
                               'a',
                               'b',
                               'c',
                               WDCMD_INIT_RESPONSE,
                               2,
                               0,
                               1,
                               2,
                               WDCMD_TERMINATE,
                               0});
  // Text counts running past the screen.
  stream.insert(stream.end(), {WDCMD_REPEAT_CELL_LONG, 0xFF, 0xFF, 24, 79, '#', 0x4E});
  stream.insert(stream.end(), {WDCMD_REPEAT_CELL, 255, 200, 200, '$', 0x4E});
  stream.insert(stream.end(), {WDCMD_CLEAR_LINE_END, 3, 200, 0x70});
  stream.insert(stream.end(), {WDCMD_SET_VIDEO_MODE, 200, 0, 0, WDCMD_CURSOR_SIZE, 250});
  stream.insert(stream.end(), {WDCMD_BEEP, 5, 0, 0xFF, 0xFF});  // 5 Hz for 65 s
  // Unknown codes.
  for (int c = 0x3C; c <= 0xFF; ++c) {
    if (c != 0x7F) stream.push_back(static_cast<uint8_t>(c));
  }
  stream.insert(stream.end(),
                {WDCMD_SET_CURSOR_POS, 10, 10, WDCMD_TEXT_STRING, 5, 'a', 'l', 'i', 'v', 'e'});
  uint32_t before = UtilMsSinceMidnight();
  std::string log = s.Run({stream});
  EXPECT_LT(UtilElapsedMs(before, UtilMsSinceMidnight()), 2000u);  // the beep did not stall
  EXPECT_NE(log.find("alive"), std::string::npos) << log;
  EXPECT_TRUE(s.five.input.empty());
  EXPECT_EQ(s.nine.CountSets(VDINFO_CHANNEL_CONTROL), 0);
  // The speaker's tone was clamped to what the timer can make: its largest divisor.
  const auto& tones = s.h.machine().video().tones();
  ASSERT_FALSE(tones.empty());
  EXPECT_EQ(tones.back().divisor, 65535u);
  EXPECT_EQ(tones.back().frequency_hz, 1193180u / 65535u);
  EXPECT_EQ(s.h.Poll(), ENG_EVENT_IDLE);

  // With room for it, a long string at the bottom right stops at the screen's end.
  Session wide;
  ASSERT_TRUE(wide.Start());
  Bytes attr(6 + 2000, 'z');
  const uint8_t head[] = {WDCMD_TEXT_STRING_ATTR_LONG, 0xD3, 0x07, 24, 70, 0x07};
  std::copy(head, head + sizeof head, attr.begin());
  std::string screen = wide.Run({attr});
  EXPECT_NE(screen.find("zzzzzzzzzz\nattributes"), std::string::npos) << screen;
  EXPECT_EQ(wide.h.Poll(), ENG_EVENT_IDLE);
}

TEST(WsdrvHostile, NamedDataIsCapped) {
  Session s;
  ASSERT_TRUE(s.Start());
  static uint8_t buffer[70000];
  Bytes big(6000, 'q');
  Bytes stream;
  auto put = [&](const char* name, uint16_t length) {
    WdWriter w;
    WdWriterInit(&w, buffer, sizeof buffer);
    WdPutNamedData(&w, name, big.data(), length);
    stream.insert(stream.end(), buffer, buffer + w.length);
  };
  put("HUGE", 5000);  // more than the whole cap: dropped
  for (int i = 0; i < 40; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "NAME%04d", i);
    put(name, 100);
  }
  s.Run({stream});
  uint8_t query[8000] = {};
  uint16_t length = 0;
  auto ask = [&](const char* name) {
    std::memset(query, 0, 8);
    std::memcpy(query, name, std::strlen(name));
    return s.h.Query(WDINFO_NAMED_DATA, query, sizeof query, &length);
  };
  EXPECT_EQ(ask("HUGE"), ERR_DDL_NOT_FOUND);
  EXPECT_EQ(length, 8);
  // Sixteen entries are kept; the names after them are not.
  EXPECT_EQ(ask("NAME0000"), STATUS_SUCCESS);
  EXPECT_EQ(length, 108);
  EXPECT_EQ(ask("NAME0015"), STATUS_SUCCESS);
  EXPECT_EQ(ask("NAME0016"), ERR_DDL_NOT_FOUND);
  // Replacing a name frees its old data first, so a replacement always fits.
  stream.clear();
  WdWriter w;
  WdWriterInit(&w, buffer, sizeof buffer);
  WdPutNamedData(&w, "NAME0000", "new", 3);
  s.Run({Bytes(buffer, buffer + w.length)});
  ASSERT_EQ(ask("NAME0000"), STATUS_SUCCESS);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(std::memcmp(query + 8, "new", 3), 0);
  // A buffer too short for the data, and one shorter than a name.
  EXPECT_EQ(s.h.Query(WDINFO_NAMED_DATA, query, 10, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(s.h.Query(WDINFO_NAMED_DATA, query, 7, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8);
}

TEST(WsdrvHostile, RandomFloodsEndWellInBothModes) {
  for (bool reducer : {false, true}) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      WdHarnessOptions options;
      options.reducer = reducer;
      options.settings = {"ConnectTTYDelay=0", "ServerToClientBuffPowerOf2=10", "BufferLength=300"};
      Session s;
      ASSERT_TRUE(s.Start(options, 0, reducer ? 10 : 0));
      std::mt19937 random(seed);
      Bytes flood(20000);
      for (uint8_t& b : flood) b = static_cast<uint8_t>(random());
      // Bias towards real command codes so that handlers run.
      for (size_t i = 0; i < flood.size(); i += 7) flood[i] = static_cast<uint8_t>(flood[i] % 60);
      std::vector<Bytes> chunks;
      for (size_t at = 0; at < flood.size();) {
        size_t n = std::min<size_t>(1 + random() % 700, flood.size() - at);
        chunks.emplace_back(flood.begin() + static_cast<long>(at),
                            flood.begin() + static_cast<long>(at + n));
        at += n;
      }
      for (const Bytes& chunk : chunks) s.h.loop.incoming.push_back(chunk);
      std::vector<Status> results = s.h.PollAll(static_cast<int>(chunks.size()) + 20);
      // The session goes on or ends with an error; nothing else.
      for (Status r : results) {
        EXPECT_TRUE(r == 0 || r == ENG_EVENT_IDLE || r == kWdEventBeep || r >= 1000 ||
                    r == ENG_EVENT_BROKEN_BY_HOST || r == ENG_EVENT_WORK_PENDING ||
                    r == ENG_EVENT_CONNECTED)
            << r;
      }
    }
  }
}

}  // namespace
