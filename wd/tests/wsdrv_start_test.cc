// Connection start: the TTY phase, detection, the start-up handshake, and the ending of a
// session from either side.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/timing.h"
#include "engine/vntkbd.h"
#include "pd/stack.h"
#include "wdharness.h"

namespace {

const Bytes kDetect(kWdDetectString, kWdDetectString + kWdDetectStringSize);

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<uint8_t> Codes(const std::vector<ClientCommand>& commands) {
  std::vector<uint8_t> out;
  for (const ClientCommand& c : commands) out.push_back(c.code);
  return out;
}

TEST(WsdrvStart, WholeStart) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  EXPECT_EQ(h.open_channel_count, 32);
  EXPECT_TRUE(h.loop.bound);
  uint16_t mode = 9;
  KbdTable()->KbdGetMode(&mode);
  EXPECT_EQ(mode, kKbdModeCharacters);

  ASSERT_TRUE(h.Handshake());
  EXPECT_EQ(h.results.front(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(h.results.back(), ENG_EVENT_CONNECTED);
  KbdTable()->KbdGetMode(&mode);
  EXPECT_EQ(mode, kKbdModeScanCodes);

  // The client's detect string went out first, untouched by the drivers below.
  ASSERT_FALSE(h.loop.writes.empty());
  EXPECT_EQ(h.loop.writes[0].bytes, kDetect);
  EXPECT_EQ(h.loop.writes[0].flags & (kOutBufPassThrough | kOutBufUnsequenced),
            kOutBufPassThrough | kOutBufUnsequenced);

  // One record per module, the client's first, then the confirmation.
  const std::vector<ClientCommand>& cmds = h.handshake_commands;
  ASSERT_EQ(Codes(cmds), (std::vector<uint8_t>{WDCMD_MODULE_INFO, WDCMD_MODULE_INFO,
                                               WDCMD_MODULE_INFO, WDCMD_INIT_CONFIRM}));
  Bytes client = TestClientRecord();
  client[2] = 2;  // two modules still to come
  std::memcpy(&client[6], "SESSCORE.DDL", 13);
  client[28] = 0x00;  // file time 0x5000
  client[29] = 0x50;
  client[30] = 0x95;  // file date 0x2195
  client[31] = 0x21;
  client[32] = 0x92;  // file size 4242
  client[33] = 0x10;
  EXPECT_EQ(cmds[0].payload, client);
  DriverModuleInfoHead td{};
  ASSERT_TRUE(DriverModuleInfoHeadDecode(cmds[1].payload.data(),
                                         static_cast<uint16_t>(cmds[1].payload.size()), &td));
  EXPECT_EQ(td.remaining, 1);
  EXPECT_EQ(td.module_class, MODCLASS_TD);
  EXPECT_STREQ(td.file_name, "LOOPTD.DDL");
  EXPECT_STREQ(td.host_name, "TDLOOP");

  WdModuleInfo info{};
  ASSERT_TRUE(WdModuleInfoDecode(cmds[2].payload.data(),
                                 static_cast<uint16_t>(cmds[2].payload.size()), &info));
  EXPECT_EQ(info.head.remaining, 0);
  EXPECT_EQ(info.head.version_low, 1);
  EXPECT_EQ(info.head.version_high, 8);
  EXPECT_STREQ(info.head.file_name, "WSDRV.DDL");
  EXPECT_STREQ(info.head.host_name, "WDZRA");
  EXPECT_EQ(info.volume_serial, 0x1A2B3C4Du);
  EXPECT_EQ(info.day, 21);
  EXPECT_EQ(info.month, 12);
  EXPECT_EQ(info.year, 1996);
  EXPECT_EQ(info.hour, 10);
  EXPECT_EQ(info.flags, kWdInfoMouse | kWdInfoDoubleClick);
  EXPECT_EQ(info.buffer_length, 2048);
  EXPECT_EQ(info.out_buf_count_host, 4);
  EXPECT_EQ(info.out_buf_built, 8);
  EXPECT_EQ(info.client_type, 1);
  EXPECT_EQ(info.client_to_server_power, 0);
  EXPECT_EQ(info.server_to_client_power, 0);
  EXPECT_EQ(info.window, 4096);
  // The machine's VESA BIOS lists 108h to 10Ch: the four standard rows and 108h to 10Bh.
  ASSERT_EQ(info.video_mode_count, 8);
  EXPECT_EQ(info.video_modes[1].columns, 80);
  EXPECT_EQ(info.video_modes[4].id, 4);
  EXPECT_EQ(info.video_modes[4].columns, 80);
  EXPECT_EQ(info.video_modes[4].rows, 60);
  EXPECT_EQ(info.video_modes[5].columns, 132);
  EXPECT_EQ(info.video_modes[5].rows, 25);
  EXPECT_TRUE(cmds[3].payload.empty());

  EXPECT_TRUE(h.loop.SawSet(PDINFO_PROTOCOL_START));
  EXPECT_TRUE(h.loop.SawSet(PDINFO_INIT_COMPLETE));
  EXPECT_FALSE(h.loop.SawSet(PDINFO_REDUCER_ACTIVE));
  // Input went on in the TTY phase: the first poll in protocol mode sends the resume, and the
  // driver is idle afterwards.
  EXPECT_EQ(h.settle_commands, (std::vector<ClientCommand>{{WDCMD_OUTPUT_RESUME, {}}}));
  EXPECT_EQ(h.Poll(), ENG_EVENT_IDLE);
}

TEST(WsdrvStart, DetectStringFoundAcrossChunksAndWithTheRequestInOneChunk) {
  struct Case {
    const char* what;
    Bytes stream;
    size_t chunk;
  };
  const Bytes request = {WDCMD_INIT_REQUEST, 0x01, 0x00, 0x06};
  const Case cases[] = {
      {"split 3+3", Cat({kDetect, request}), 3},
      {"split 1 byte", Cat({kDetect, request}), 1},
      {"detect and request in one chunk", Cat({kDetect, request}), 0},
      {"text before, detect split", Cat({{'l', 'o', 'g', 'i', 'n'}, kDetect, request}), 7},
  };
  for (const Case& c : cases) {
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    h.GiveChannelTable();
    h.Set(WDINFO_CONNECT, nullptr, 0);
    h.ServerSend(c.stream, c.chunk);
    h.PollAll(40);
    std::vector<ClientCommand> cmds = h.ClientCommands();
    // The request was not lost: the three module records went out.
    EXPECT_EQ(Codes(cmds),
              (std::vector<uint8_t>{WDCMD_MODULE_INFO, WDCMD_MODULE_INFO, WDCMD_MODULE_INFO}))
        << c.what;
    EXPECT_TRUE(h.loop.SawSet(PDINFO_PROTOCOL_START)) << c.what;
  }
}

TEST(WsdrvStart, TtyEchoIsFilteredAndFailedMatchesAreNotShown) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  h.Set(WDINFO_CONNECT, nullptr, 0);
  h.Poll();
  h.Set(WDINFO_OUTPUT_ON, nullptr, 0);
  // A terminal-escape sequence, a bell, a failed match (7F 7F 7F then "ZRA\0": not detected)
  // and text.
  Bytes tty = {'L', 'o', 'g', 'i', 'n', ':', 0x1B, '[', '2', 'J', 0x07, '\r', '\n'};
  Bytes broken = {0x7F, 0x7F, 0x7F, 'Z', 'R', 'A', 0x00, 'o', 'k'};
  h.ServerSend(Cat({tty, broken}));
  h.PollAll(4);
  EXPECT_FALSE(h.loop.SawSet(PDINFO_PROTOCOL_START));
  std::string screen = h.Screen();
  // The escape byte and the bell are dropped; "[2J" is plain text. The bytes of the failed
  // match (7F 7F) are not shown; the byte that broke it and what follows are.
  EXPECT_NE(screen.find("Login:[2J"), std::string::npos) << screen;
  EXPECT_NE(screen.find("ZRAok"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\u2302"), std::string::npos) << screen;  // 7F's glyph
  // The next whole detect string is found.
  h.ServerSend(kDetect);
  h.PollAll(4);
  EXPECT_TRUE(h.loop.SawSet(PDINFO_PROTOCOL_START));
}

TEST(WsdrvStart, WithoutDosConnectTtyNothingIsEchoedAndNoDelay) {
  for (bool echo : {true, false}) {
    WdHarness h;
    WdHarnessOptions o;
    o.settings = {echo ? "DosConnectTTY=on" : "DosConnectTTY=off", "ConnectTTYDelay=3000"};
    ASSERT_EQ(h.Start(o), STATUS_SUCCESS);
    h.Set(WDINFO_CONNECT, nullptr, 0);
    h.Poll();
    h.Set(WDINFO_OUTPUT_ON, nullptr, 0);
    h.ServerSend(Cat({{'H', 'e', 'l', 'l', 'o'}, kDetect}));
    uint32_t before = UtilMsSinceMidnight();
    h.Poll();
    uint32_t waited = UtilElapsedMs(before, UtilMsSinceMidnight());
    EXPECT_EQ(h.Screen().find("Hello") != std::string::npos, echo);
    if (echo) {
      EXPECT_GE(waited, 3000u);
    } else {
      EXPECT_LT(waited, 100u);
    }
    EXPECT_TRUE(h.loop.SawSet(PDINFO_PROTOCOL_START));
  }
}

TEST(WsdrvStart, DetectStringIsRepeatedEvery2000msUntilTheRequest) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  h.Set(WDINFO_CONNECT, nullptr, 0);
  h.ServerSend(kDetect);
  h.Poll();
  h.Poll();
  size_t first = h.loop.writes.size();
  ASSERT_EQ(first, 1u);
  h.Poll();
  EXPECT_EQ(h.loop.writes.size(), 1u);  // not before 2000 ms
  UtilDelayMs(2000);
  h.Poll();
  EXPECT_EQ(h.loop.writes.size(), 2u);
  EXPECT_EQ(h.loop.writes[1].bytes, kDetect);
  h.ServerSend({WDCMD_INIT_REQUEST, 0x01, 0x00, 0x06});
  h.PollAll(10);
  size_t after = h.loop.writes.size();
  UtilDelayMs(5000);
  h.PollAll(4);
  EXPECT_EQ(h.loop.writes.size(), after);  // the request stopped the detect strings
}

TEST(WsdrvStart, RepeatedDetectStringAfterDetectionIsNotACommand) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake());
  // The server's detect string again, then a string: without the skip its NUL would start an
  // init request whose length swallows the string.
  Bytes text = {WDCMD_SET_CURSOR_POS, 0, 0, WDCMD_TEXT_STRING, 2, 'O', 'K'};
  h.ServerSend(Cat({kDetect, text}));
  h.PollAll(6);
  EXPECT_TRUE(h.ClientCommands().empty());  // no second handshake
  EXPECT_NE(h.Screen().find("\nOK"), std::string::npos);
}

TEST(WsdrvStart, InitResponseFieldsAreCheckedAgainstTheRecord) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  h.GiveChannelTable();
  h.Set(WDINFO_CONNECT, nullptr, 0);
  h.ServerSend(Cat({kDetect, {WDCMD_INIT_REQUEST, 0x01, 0x00, 0x06}}));
  h.PollAll(10);
  // A class-2 record of 20 bytes whose host-name offset (+18) points past its end.
  Bytes record(20, 0);
  record[0] = 20;
  record[3] = MODCLASS_WD;
  record[6] = 6;
  record[18] = 200;
  h.ServerSend(Cat({{WDCMD_INIT_RESPONSE, 20, 0}, record}));
  h.PollAll(4);
  uint8_t name[65];
  uint16_t length = 9;
  EXPECT_EQ(h.Query(WDINFO_HOST_NAME, name, sizeof name, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 0);  // no host name
  std::vector<ClientCommand> cmds = h.ClientCommands();
  ASSERT_FALSE(cmds.empty());
  EXPECT_EQ(cmds.back().code, WDCMD_INIT_CONFIRM);
}

TEST(WsdrvStart, HostNameQuery) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake());
  uint8_t name[70];
  std::memset(name, 0xEE, sizeof name);
  uint16_t length = 0;
  ASSERT_EQ(h.Query(WDINFO_HOST_NAME, name, 65, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 65);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "APPSRV1");
  for (int i = 7; i < 65; ++i) EXPECT_EQ(name[i], 0) << i;
  EXPECT_EQ(name[65], 0xEE);  // nothing past the 65 bytes
  // A buffer that cannot hold the 65 bytes is refused.
  EXPECT_EQ(h.Query(WDINFO_HOST_NAME, name, 64, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 65);
  uint8_t version = 0;
  ASSERT_EQ(h.Query(WDINFO_SERVER_VERSION, &version, 1, &length), STATUS_SUCCESS);
  EXPECT_EQ(version, 6);
  EXPECT_EQ(length, 1);
}

TEST(WsdrvEnding, ServerTerminate) {
  struct Case {
    const char* what;
    uint8_t server_wd_version;
    uint8_t code;
    bool acknowledged;
    Status result;
  };
  const Case cases[] = {
      {"version 6 asks: acknowledged, then reset", 6, 1, true, ENG_EVENT_BROKEN_BY_HOST},
      {"version 4 asks: acknowledged", 4, 1, true, ENG_EVENT_BROKEN_BY_HOST},
      {"version 3 asks: reset at once", 3, 1, false, ENG_EVENT_BROKEN_BY_HOST},
      // A code the client does not know ends the session as a request does.
      {"version 6, code 0", 6, 0, true, ENG_EVENT_BROKEN_BY_HOST},
      {"version 6, code 7", 6, 7, true, ENG_EVENT_BROKEN_BY_HOST},
      {"version 6, code 255", 6, 255, true, ENG_EVENT_BROKEN_BY_HOST},
      {"version 3, code 9", 3, 9, false, ENG_EVENT_BROKEN_BY_HOST},
  };
  for (const Case& c : cases) {
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    TestVd vd;
    h.AddVd(&vd, 9);
    ASSERT_TRUE(h.Handshake(6, c.server_wd_version));
    h.loop.sets.clear();
    h.ServerSend({WDCMD_TERMINATE, 0x01, c.code});
    std::vector<Status> results = h.PollAll(4);
    std::vector<ClientCommand> cmds = h.ClientCommands();
    bool acked = !cmds.empty() && cmds.back() == ClientCommand{WDCMD_TERMINATE, {2}};
    EXPECT_EQ(acked, c.acknowledged) << c.what;
    EXPECT_NE(std::find(results.begin(), results.end(), c.result), results.end()) << c.what;
    EXPECT_TRUE(h.loop.SawSet(PDINFO_PROTOCOL_RESET)) << c.what;
    EXPECT_EQ(vd.CountSets(VDINFO_DISCONNECT), 1) << c.what;
    if (c.acknowledged) {
      // The acknowledgement went out before the stack was reset.
      EXPECT_EQ(h.loop.sent.back(), 2) << c.what;
    }
  }
}

// Outside protocol mode no acknowledgement can go out: the stack is reset at once and the poll
// reports the end. Later terminates in the same stream change nothing.
TEST(WsdrvEnding, TerminateOutsideProtocolModeAndRepeatedTerminatesEndOnce) {
  struct Case {
    const char* what;
    Bytes before;  // what the server sends after the handshake, before its terminates
    int terminates;
  };
  const Case cases[] = {
      {"after answer mode", {WDCMD_ANSWER_MODE, 0x00}, 1},
      {"after answer mode, three times", {WDCMD_ANSWER_MODE, 0x00}, 3},
      {"in protocol mode, five times", {}, 5},
  };
  for (const Case& c : cases) {
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    TestVd vd;
    h.AddVd(&vd, 9);
    ASSERT_TRUE(h.Handshake());
    Bytes stream = c.before;
    for (int i = 0; i < c.terminates; ++i) {
      stream.insert(stream.end(), {WDCMD_TERMINATE, 0x01, static_cast<uint8_t>(1 + 3 * i)});
    }
    h.ServerSend(stream);
    std::vector<Status> results = h.PollAll(6);
    EXPECT_NE(std::find(results.begin(), results.end(), ENG_EVENT_BROKEN_BY_HOST), results.end())
        << c.what;
    EXPECT_EQ(vd.CountSets(VDINFO_DISCONNECT), 1) << c.what;
    std::vector<ClientCommand> cmds = h.ClientCommands();
    const size_t acks = static_cast<size_t>(
        std::count(cmds.begin(), cmds.end(), ClientCommand{WDCMD_TERMINATE, {2}}));
    EXPECT_EQ(acks, c.before.empty() ? 1u : 0u) << c.what;
  }
}

TEST(WsdrvEnding, ServerTerminateCode2IsIgnoredAndClientTerminateIsSent) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake());
  h.ServerSend({WDCMD_TERMINATE, 0x01, 0x02});
  std::vector<Status> results = h.PollAll(4);
  EXPECT_EQ(std::count(results.begin(), results.end(), ENG_EVENT_BROKEN_BY_HOST), 0);
  EXPECT_TRUE(h.ClientCommands().empty());
  // The client ends: 05 01 01 at the next poll, also after a poll without room.
  h.loop.hold = true;
  h.loop.out_buf_count_client = 8;
  ASSERT_EQ(h.Set(WDINFO_DISCONNECT, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(h.loop.SawSet(PDINFO_DISCONNECT));
  h.Poll();
  EXPECT_EQ(h.ClientCommands(), (std::vector<ClientCommand>{{WDCMD_TERMINATE, {1}}}));
}

TEST(WsdrvEnding, CloseReturnsEveryBufferAndUnbinds) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake());
  h.loop.hold = true;
  uint8_t code = 0x1E;
  WdKeyboardInput keys{1, &code};
  h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys);
  EXPECT_FALSE(h.loop.held.empty());
  h.Close();
  EXPECT_TRUE(h.loop.held.empty());  // flushed back before the pool went
  EXPECT_TRUE(h.loop.SawSet(PDINFO_FLUSH_OUTPUT));
  EXPECT_FALSE(h.loop.bound);
}

}  // namespace
