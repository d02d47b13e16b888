// The session after the start: every sending step against the command bytes written by hand from
// the protocol's tables, the client's keyboard and mouse, the echo, waits and their timeouts,
// terminate from either side, output stop, and the reducer in both directions.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "reducerlink.h"

namespace {

// A session past the handshake (reducer off) with `steps` to run; returns what they sent.
Bytes StepBytes(const std::string& steps) {
  Harness h("reducer off\nhandshake\n" + steps + "\nsilence\n");
  h.Handshake();
  Bytes out = h.Take();
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
  EXPECT_FALSE(TsSessionEnded(h.session)) << steps << "\n" << h.LogText();
  return out;
}

Bytes Repeat(size_t n, uint8_t byte) {
  return Bytes(n, byte);
}

TEST(TestServerSteps, EachSendingStepWritesItsCommand) {
  struct Case {
    const char* step;
    Bytes want;
  };
  const Case cases[] = {
      {"clear 1F", {0x10, 0x1F}},
      {"clear-eol 3 4 07", {0x12, 0x03, 0x04, 0x07}},
      {"text 1 2 1F \"Hi\"", {0x17, 0x05, 0x01, 0x02, 0x1F, 'H', 'i'}},
      {"text 9 8 07 \"\"", {0x17, 0x03, 0x09, 0x08, 0x07}},
      {"print \"A\"", {0x14, 'A'}},
      {"print \"AB\"", {0x15, 0x02, 'A', 'B'}},
      {"cursor 5 6", {0x1E, 0x05, 0x06}},
      {"cursor-row 7", {0x1F, 0x07}},
      {"cursor-column 8", {0x20, 0x08}},
      {"cursor-size 50", {0x21, 0x32}},
      {"attribute 4E", {0x35, 0x4E}},
      {"repeat 80 0 0 \"-\" 70", {0x19, 0x50, 0x00, 0x00, 0x2D, 0x70}},
      {"repeat 300 1 2 \"=\" 07", {0x1A, 0x2C, 0x01, 0x01, 0x02, 0x3D, 0x07}},
      {"scroll-screen 07", {0x22, 0x07}},
      {"scroll up 1 2 3 4 \" \" 07 5", {0x23, 0x01, 0x02, 0x03, 0x04, 0x20, 0x07, 0x05}},
      {"scroll down 0 0 24 79 \"*\" 1F 2", {0x24, 0x00, 0x00, 0x18, 0x4F, 0x2A, 0x1F, 0x02}},
      {"scroll left 1 1 1 1 0 0 1", {0x25, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x01}},
      {"scroll right 2 2 2 2 0 0 3", {0x26, 0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x03}},
      {"scroll up", {0x27}},
      {"scroll right", {0x2A}},
      {"scroll down 4", {0x2C, 0x04}},
      {"scroll left 3", {0x2D, 0x03}},
      {"video-mode 2", {0x36, 0x02, 0x00, 0x00}},
      {"graphics-mode", {0x33, 0x00}},
      {"text-mode \"x\"", {0x34, 0x01, 'x'}},
      {"beep 440 250", {0x1B, 0xB8, 0x01, 0xFA, 0x00}},
      {"pointer-position 32768 100", {0x1C, 0x00, 0x80, 0x64, 0x00}},
      {"pointer show", {0x1D, 0x01}},
      {"pointer hide", {0x1D, 0x00}},
      {"vc-write 9 \"A\"", {0x2F, 0x09, 'A'}},
      {"vc-write 5 \"abc\"", {0x30, 0x04, 0x05, 'a', 'b', 'c'}},
      {"vc-control 9 1", {0x38, 0x09, 0x01}},
      {"vc-credit 5 1000", {0x32, 0x05, 0xE8, 0x03}},
      // The seeded stream: writes of 1, 2 and 3 bytes; the last one cut to the count.
      {"vc-random 12 6 11 3",
       {0x2F, 0x0C, 0x00, 0x30, 0x03, 0x0C, 0x2C, 0x12, 0x30, 0x04, 0x0C, 0xFF, 0x66, 0x46}},
      {"vc-random 12 5 11 3",
       {0x2F, 0x0C, 0x00, 0x30, 0x03, 0x0C, 0x2C, 0x12, 0x30, 0x03, 0x0C, 0xFF, 0x66}},
      {"named-data \"VNTSRVR\" \"srv\"",
       {0x3B, 0x0B, 0x00, 'V', 'N', 'T', 'S', 'R', 'V', 'R', 0x00, 's', 'r', 'v'}},
      {"named-data \"VNTUSRN\"", {0x3B, 0x08, 0x00, 'V', 'N', 'T', 'U', 'S', 'R', 'N', 0x00}},
      {"output-stopped", {0x08}},
      {"answer-mode", {0x03, 0x00}},
      {"raw 7F 01 \"Z\"", {0x7F, 0x01, 'Z'}},
      {"fault unknown 200 3", {0xC8, 0xC8, 0xC8}},
      {"flood 3 clear 07", {0x10, 0x07, 0x10, 0x07, 0x10, 0x07}},
  };
  for (const Case& c : cases) EXPECT_EQ(StepBytes(c.step), c.want) << c.step;

  // Lengths at the edges of each form.
  const std::string t253(253, 't');
  EXPECT_EQ(StepBytes("text 0 0 07 \"" + std::string(252, 't') + "\""),
            Concat({{0x17, 0xFF, 0x00, 0x00, 0x07}, Repeat(252, 't')}));
  EXPECT_EQ(StepBytes("text 0 0 07 \"" + t253 + "\""),
            Concat({{0x18, 0x00, 0x01, 0x00, 0x00, 0x07}, Repeat(253, 't')}));
  EXPECT_EQ(StepBytes("print \"" + std::string(255, 'p') + "\""),
            Concat({{0x15, 0xFF}, Repeat(255, 'p')}));
  EXPECT_EQ(StepBytes("print \"" + std::string(256, 'p') + "\""),
            Concat({{0x16, 0x00, 0x01}, Repeat(256, 'p')}));
  EXPECT_EQ(StepBytes("vc-write 3 \"" + std::string(254, 'v') + "\""),
            Concat({{0x30, 0xFF, 0x03}, Repeat(254, 'v')}));
  EXPECT_EQ(StepBytes("vc-write 3 \"" + std::string(255, 'v') + "\""),
            Concat({{0x31, 0x00, 0x01, 0x03}, Repeat(255, 'v')}));
}

// A long random stream: every write a channel write on its channel within the largest size (the
// short and the long form among them; the one-byte form is in the table above), and the data the
// generator as the scenario format defines it.
TEST(TestServerSteps, RandomChannelDataIsTheSeededStreamInWritesOfVaryingSize) {
  const uint32_t total = 300000;
  const Bytes out = StepBytes("vc-random 7 " + std::to_string(total) + " 42 2000");
  Bytes data;
  bool forms[3] = {false, false, false};
  uint32_t largest = 0;
  for (size_t at = 0; at < out.size();) {
    ASSERT_GE(out[at], 0x2F);
    ASSERT_LE(out[at], 0x31);
    const int form = out[at] - 0x2F;
    forms[form] = true;
    const size_t head = form == 0 ? 2 : form == 1 ? 3 : 4;
    ASSERT_LE(at + head, out.size());
    const size_t n = form == 0   ? 1
                     : form == 1 ? out[at + 1] - 1u
                                 : (out[at + 1] | out[at + 2] << 8) - 1u;
    ASSERT_EQ(out[at + head - 1], 7) << "channel";
    ASSERT_LE(at + head + n, out.size());
    largest = std::max<uint32_t>(largest, static_cast<uint32_t>(n));
    data.insert(data.end(), out.begin() + static_cast<ptrdiff_t>(at + head),
                out.begin() + static_cast<ptrdiff_t>(at + head + n));
    at += head + n;
  }
  EXPECT_TRUE(forms[1] && forms[2]);
  EXPECT_LE(largest, 2000u);
  EXPECT_GT(largest, 1900u);
  ASSERT_EQ(data.size(), total);
  uint32_t x = 42;
  for (uint32_t i = 0; i < total; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    ASSERT_EQ(data[i], x >> 24) << "byte " << i;
  }
}

TEST(TestServerSteps, FloodedNamedDataGetsNumberedNames) {
  Bytes out = StepBytes("flood 11 named-data \"N*\" \"d\"");
  Bytes want;
  for (int i = 0; i <= 10; ++i) {
    std::string name = "N";
    name += std::to_string(i);
    name.resize(8, '\0');
    want.insert(want.end(), {0x3B, 0x09, 0x00});
    want.insert(want.end(), name.begin(), name.end());
    want.push_back('d');
  }
  EXPECT_EQ(out, want);
}

TEST(TestServerInput, KeysMouseChannelsAndFlagsAreRecorded) {
  Harness h("reducer off\nhandshake\nsilence\n", true);
  h.Handshake();
  h.Send(Concat({
      {0x37, 0x40},                                // lock keys: Caps Lock
      {0x0A, 0x1E},                                // 'a' make
      {0x0B, 0x03, 0x9E, 0xE0, 0x1C},              // 'a' break, keypad Enter
      {0x0D, 0x00, 0x80, 0x00, 0x40, 0x01},        // one mouse event
      {0x0E, 0x0A, 1, 0, 2, 0, 0, 3, 0, 4, 0, 2},  // two mouse events
      {0x2F, 0x05, 'x'},                           // channel 5, one byte
      {0x30, 0x04, 0x07, 'a', 'b', 'c'},           // channel 7, three bytes
      {0x32, 0x05, 0x10, 0x00},                    // credit 16 on channel 5
      {0x39, 0x01},                                // client flag on
      {0x07},                                      // output stop request
      {0x09},                                      // output resume
  }));
  const TsReport& r = h.Report();
  EXPECT_EQ(r.lock_reports, 1u);
  EXPECT_EQ(r.lock_state, 0x40);
  EXPECT_EQ(r.key_count, 4u);
  EXPECT_EQ(Bytes(r.keys, r.keys + 4), (Bytes{0x1E, 0x9E, 0xE0, 0x1C}));
  EXPECT_EQ(r.mouse_count, 3u);
  EXPECT_EQ(r.last_mouse.x, 3);
  EXPECT_EQ(r.last_mouse.y, 4);
  EXPECT_EQ(r.last_mouse.flags, 2);
  EXPECT_EQ(r.vc_packets[5], 1u);
  EXPECT_EQ(r.vc_bytes[7], 3u);
  EXPECT_EQ(Bytes(r.vc_last[7], r.vc_last[7] + r.vc_last_length[7]), Text("abc"));
  EXPECT_EQ(r.vc_credit[5], 16u);
  EXPECT_EQ(r.client_flags, 1u);
  EXPECT_EQ(r.last_client_flag, 1);
  EXPECT_EQ(r.stop_requests, 1u);
  EXPECT_EQ(r.resumes, 1u);
  EXPECT_EQ(r.protocol_errors, 0u) << h.LogText();
  EXPECT_EQ(h.Take(), Bytes{0x08});  // the stop request was answered at once
  EXPECT_TRUE(h.Logged("client: WDCMD_KEYBOARD (0x0A), 1 bytes: 1E"));
  EXPECT_TRUE(h.Logged("client: WDCMD_KEYBOARD_MULTI (0x0B), 3 bytes: 9E E0 1C"));
  EXPECT_TRUE(h.Logged("client: WDCMD_MOUSE_MULTI (0x0E), 10 bytes"));
  EXPECT_FALSE(h.Logged("10 bytes:")) << "only key commands list their bytes";
}

TEST(TestServerInput, EchoWritesTypedKeysBackAtTheCursor) {
  Harness h("reducer off\nhandshake\ncursor 6 4\necho until Enter\nprint \"!\"\nsilence\n");
  h.Handshake();
  EXPECT_EQ(h.Take(), (Bytes{0x1E, 0x06, 0x04}));
  // h, Shift+i, release Shift, Caps Lock, x (a capital), Shift+x (small), Caps Lock again,
  // '1', Backspace, Backspace, an extended key (named), release codes, Enter.
  h.Send({0x0A, 0x23});
  h.Send({0x0B, 0x03, 0x2A, 0x17, 0xAA});
  h.Send({0x0B, 0x06, 0x3A, 0x2D, 0x36, 0x2D, 0xB6, 0x3A});
  h.Send({0x0B, 0x04, 0x02, 0x0E, 0x0E, 0x9C});
  h.Send({0x0B, 0x02, 0xE0, 0x48});
  EXPECT_EQ(h.Take(), Concat({{0x14, 'h'},
                              {0x14, 'I'},
                              {0x14, 'X'},
                              {0x14, 'x'},
                              {0x14, '1'},
                              // Backspace: back to column 8, a blank, back again; twice.
                              {0x1E, 0x06, 0x08, 0x14, ' ', 0x1E, 0x06, 0x08},
                              {0x1E, 0x06, 0x07, 0x14, ' ', 0x1E, 0x06, 0x07},
                              {0x15, 0x04, '<', 'U', 'p', '>'}}));
  EXPECT_FALSE(TsSessionEnded(h.session));
  h.Send({0x0A, 0x1C});  // Enter ends the echo, the next step runs
  EXPECT_EQ(h.Take(), (Bytes{0x14, '!'}));
}

// The echo tracks Ctrl and Alt as it tracks Shift, names the keys that type no character, and
// writes a character typed by its code on the keypad once Alt is released.
TEST(TestServerInput, EchoNamesControlAltAndFunctionKeys) {
  Harness h("reducer off\nhandshake\ncursor 0 0\necho until Esc\nprint \"!\"\nsilence\n");
  h.Handshake();
  EXPECT_EQ(h.Take(), (Bytes{0x1E, 0x00, 0x00}));
  // Ctrl+C; right Ctrl+Z; Alt+X; Ctrl+right Alt+Del (grey); F1; Shift+F12; an arrow with the
  // keyboard's own Shift codes around it (E0 2A ... E0 AA, not a key).
  h.Send({0x0B, 0x04, 0x1D, 0x2E, 0xAE, 0x9D});
  h.Send({0x0B, 0x06, 0xE0, 0x1D, 0x2C, 0xAC, 0xE0, 0x9D});
  h.Send({0x0B, 0x04, 0x38, 0x2D, 0xAD, 0xB8});
  h.Send({0x0B, 0x0A, 0x1D, 0xE0, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xE0, 0xB8, 0x9D});
  h.Send({0x0B, 0x02, 0x3B, 0xBB});
  h.Send({0x0B, 0x04, 0x36, 0x58, 0xD8, 0xB6});
  h.Send({0x0B, 0x08, 0xE0, 0x2A, 0xE0, 0x4B, 0xE0, 0xCB, 0xE0, 0xAA});
  // Alt held with 1, 3, 0 on the keypad: character 130 when Alt goes up; Alt+keypad 7 with
  // nothing more is character 7.
  h.Send({0x0B, 0x08, 0x38, 0x4F, 0xCF, 0x51, 0xD1, 0x52, 0xD2, 0xB8});
  // Num Lock on: the keypad types digits.
  h.Send({0x0B, 0x04, 0x45, 0xC5, 0x47, 0xC7});
  EXPECT_EQ(
      h.Take(),
      Concat({{0x15, 0x02, '^', 'C'},
              {0x15, 0x02, '^', 'Z'},
              {0x15, 0x07, '<', 'A', 'l', 't', '+', 'X', '>'},
              {0x15, 0x0E, '<', 'C', 't', 'r', 'l', '+', 'A', 'l', 't', '+', 'D', 'e', 'l', '>'},
              {0x15, 0x04, '<', 'F', '1', '>'},
              {0x15, 0x0B, '<', 'S', 'h', 'i', 'f', 't', '+', 'F', '1', '2', '>'},
              {0x15, 0x06, '<', 'L', 'e', 'f', 't', '>'},
              {0x14, 0x82},
              {0x14, '7'}}));
  h.Send({0x0A, 0x01});  // Esc ends the echo
  EXPECT_EQ(h.Take(), (Bytes{0x14, '!'}));
}

TEST(TestServerInput, WaitsTakeWhatTheyWaitFor) {
  Harness h(
      "reducer off\nhandshake\n"
      "wait key \"q\"\nprint \"1\"\n"
      "wait mouse\nprint \"2\"\n"
      "wait vc 5\nprint \"3\"\n"
      "wait flag\nprint \"4\"\n"
      "wait resume\nprint \"5\"\n"
      "wait 2000\nprint \"6\"\n"
      "silence\n");
  h.Handshake();
  h.Take();
  h.Send({0x0A, 0x1E});  // 'a' is not 'q': taken and dropped
  h.Send({0x0A, 0x90});  // a release of 'q' is no press
  EXPECT_EQ(h.Take(), Bytes{});
  h.Send({0x0A, 0x10});
  EXPECT_EQ(h.Take(), (Bytes{0x14, '1'}));
  h.Send({0x0D, 1, 0, 1, 0, 0});
  EXPECT_EQ(h.Take(), (Bytes{0x14, '2'}));
  h.Send({0x2F, 0x06, 'x'});  // another channel
  EXPECT_EQ(h.Take(), Bytes{});
  h.Send({0x2F, 0x05, 'x'});
  EXPECT_EQ(h.Take(), (Bytes{0x14, '3'}));
  h.Send({0x39, 0x00});
  EXPECT_EQ(h.Take(), (Bytes{0x14, '4'}));
  h.Send({0x09});
  EXPECT_EQ(h.Take(), (Bytes{0x14, '5'}));
  EXPECT_EQ(TsSessionDeadline(h.session), h.now + 2000);
  h.Advance(1999);
  EXPECT_EQ(h.Take(), Bytes{});
  h.Advance(1);
  EXPECT_EQ(h.Take(), (Bytes{0x14, '6'}));
  EXPECT_EQ(TsSessionDeadline(h.session), UINT64_MAX);  // silence waits without end
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
}

TEST(TestServerInput, AWaitFailsAfterTheTimeout) {
  Harness h("reducer off\ntimeout 1000\nhandshake\nwait key\nsilence\n");
  h.Handshake();
  EXPECT_EQ(TsSessionDeadline(h.session), h.now + 1000);
  h.Advance(999);
  EXPECT_FALSE(TsSessionEnded(h.session));
  h.Advance(1);
  EXPECT_TRUE(TsSessionEnded(h.session));
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndTimeout);
  EXPECT_FALSE(TsSessionSucceeded(h.session));
  EXPECT_EQ(TsSessionLine(h.session), 4u);
  EXPECT_TRUE(h.Logged("timeout: waited 1000 ms for a key"));
}

TEST(TestServerInput, EveryHandshakeStageWaitsItsOwnTimeout) {
  // No detect string, no module record, no confirmation: each stage times out on its own.
  struct Case {
    int stop_after;  // 0 nothing, 1 detect, 2 and the records
    const char* what;
  };
  const Case cases[] = {{0, "the client's detect string"},
                        {1, "the client's module information"},
                        {2, "the client's init confirmation"}};
  for (const Case& c : cases) {
    Harness h("timeout 500\nhandshake\nsilence\n");
    h.Start();
    if (c.stop_after >= 1) {
      h.Advance(400);
      h.Send(ClientDetect());
    }
    if (c.stop_after >= 2) {
      h.Advance(400);
      h.Send(ModuleInfo(WdRecord(0, 0, 0)));
    }
    h.Advance(499);
    EXPECT_FALSE(TsSessionEnded(h.session)) << c.what;
    h.Advance(1);
    EXPECT_EQ(TsSessionEnd(h.session), kTsEndTimeout) << c.what;
    EXPECT_TRUE(h.Logged(std::string("waited 500 ms for ") + c.what)) << h.LogText();
  }
}

TEST(TestServerInput, KeysNoStepTakesAreKeptUpToTheQueue) {
  Harness h("reducer off\nhandshake\nwait 10\nsilence\n");
  h.Handshake();
  Bytes keys = {0x0B, 0xFF};
  keys.insert(keys.end(), 255, 0x1E);
  h.Send(keys);
  h.Send(keys);
  h.Send(keys);  // 765 keys, 512 kept
  EXPECT_EQ(h.Report().key_count, 765u);
  EXPECT_EQ(h.Report().key_overflow, 765u - kTsKeyQueue);
}

TEST(TestServerEnding, TerminateFromEitherSide) {
  struct Case {
    const char* scenario;
    Bytes client;  // what the client sends after the handshake
    Bytes server;  // what the server sends after the handshake
    uint8_t end;
    bool succeeded;
  };
  const Case cases[] = {
      // The server ends it; the client acknowledges with code 2.
      {"terminate", {0x05, 0x01, 0x02}, {0x05, 0x01, 0x01}, kTsEndDone, true},
      // A server of version 3: the client ends without acknowledging.
      {"terminate", {}, {0x05, 0x01, 0x01}, kTsEndDone, true},
      // The client ends it while the scenario waits for that; the server acknowledges.
      {"wait terminate", {0x05, 0x01, 0x01}, {0x05, 0x01, 0x02}, kTsEndClientTerminated, true},
      // Both at once: the client's request is acknowledged too.
      {"terminate",
       {0x05, 0x01, 0x01},
       {0x05, 0x01, 0x01, 0x05, 0x01, 0x02},
       kTsEndClientTerminated,
       true},
      // The client ends it while the scenario waits for a key: acknowledged, but not wanted.
      {"wait key\nclose", {0x05, 0x01, 0x01}, {0x05, 0x01, 0x02}, kTsEndClientTerminated, false},
      // An acknowledgement nobody asked for is a protocol error; the session goes on.
      {"wait 100\nclose", {0x05, 0x01, 0x02}, {}, kTsRunning, false},
      // The scenario closes or resets the connection.
      {"close", {}, {}, kTsEndClosed, true},
      {"reset", {}, {}, kTsEndReset, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    const bool old_server = index == 1;
    Harness h(std::string("reducer off\n") + (old_server ? "wd-version 3\n" : "") + "handshake\n" +
              c.scenario + "\n");
    h.Handshake();
    Bytes server = h.Take();
    if (!c.client.empty()) h.Send(c.client);
    Bytes more = h.Take();
    server.insert(server.end(), more.begin(), more.end());
    EXPECT_EQ(server, c.server) << c.scenario;
    EXPECT_EQ(TsSessionEnd(h.session), c.end) << c.scenario << "\n" << h.LogText();
    if (c.end != kTsRunning) {
      EXPECT_EQ(TsSessionSucceeded(h.session), c.succeeded) << c.scenario;
    } else {
      EXPECT_EQ(h.Report().protocol_errors, 1u) << c.scenario;
    }
    ++index;
  }
}

TEST(TestServerEnding, ThePeerClosingIsWantedOnlyDuringSilence) {
  struct Case {
    const char* steps;
    bool succeeded;
  };
  const Case cases[] = {{"silence", true}, {"wait key\nsilence", false}, {"terminate", false}};
  for (const Case& c : cases) {
    Harness h(std::string("reducer off\nhandshake\n") + c.steps + "\n");
    h.Handshake();
    h.Take();
    TsSessionPeerClosed(h.session, h.now);
    EXPECT_EQ(TsSessionEnd(h.session), kTsEndPeerClosed) << c.steps;
    EXPECT_EQ(TsSessionSucceeded(h.session), c.succeeded) << c.steps;
  }
  // The last step done: the session is over and the server closes.
  Harness h("reducer off\nhandshake\nclear 07\n");
  h.Handshake();
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndDone);
  EXPECT_TRUE(TsSessionSucceeded(h.session));
  EXPECT_EQ(h.Take(), (Bytes{0x10, 0x07}));  // what was queued still goes out
}

TEST(TestServerEnding, OutputStopAnsweredAtOnceOrByTheScenario) {
  Harness a("reducer off\nhandshake\nsilence\n");
  a.Handshake();
  a.Send({0x07});
  EXPECT_EQ(a.Take(), Bytes{0x08});

  Harness b("reducer off\nauto-stop off\nhandshake\nwait stop\nwait 50\noutput-stopped\nsilence\n");
  b.Handshake();
  b.Send({0x07});
  EXPECT_EQ(b.Take(), Bytes{});
  b.Advance(50);
  EXPECT_EQ(b.Take(), Bytes{0x08});
}

// With repaint on, each output resume sends the screen commands since the last clear again,
// the echo's among them; without it, a resume sends nothing.
TEST(TestServerEnding, RepaintSendsTheScreenSinceTheLastClearOnResume) {
  const std::string steps =
      "handshake\ntext 0 0 07 \"a\"\nclear 1F\ntext 1 2 1E \"b\"\ncursor 1 3\n"
      "echo until Enter\nsilence\n";
  const Bytes screen = {0x10, 0x1F, 0x17, 0x04, 0x01, 0x02, 0x1E, 'b', 0x1E, 0x01, 0x03};
  for (const bool repaint : {true, false}) {
    SCOPED_TRACE(repaint ? "repaint on" : "repaint off");
    Harness h(std::string("reducer off\n") + (repaint ? "repaint on\n" : "") + steps);
    h.Handshake();
    EXPECT_EQ(h.Take(), Concat({{0x17, 0x04, 0x00, 0x00, 0x07, 'a'}, screen}));
    h.Send({0x0A, 0x23});  // h, echoed
    EXPECT_EQ(h.Take(), (Bytes{0x14, 'h'}));
    h.Send({0x09});  // WDCMD_OUTPUT_RESUME
    EXPECT_EQ(h.Take(), repaint ? Concat({screen, {0x14, 'h'}}) : Bytes{});
    EXPECT_EQ(h.Report().resumes, 1u);
  }
  // More than the server keeps: nothing is sent again, and the log says why.
  Harness big(
      "reducer off\nrepaint on\nhandshake\nclear 07\nflood 2000 text 0 0 07 \"xxxxx\"\n"
      "silence\n");
  big.Handshake();
  big.Take();
  big.Send({0x09});
  EXPECT_EQ(big.Take(), Bytes{});
  EXPECT_NE(big.LogText().find("more was drawn than the server keeps"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The reducer: the client's side is played with the reducer's compressor and expander.

struct ClientReducer {
  TsExpander* expander = TsExpanderCreate();
  TsCompressor* compressor = nullptr;
  uint32_t payload = 0;
  Bytes expanded;
  explicit ClientReducer(uint8_t power) { compressor = TsCompressorCreate(power, &payload); }
  ~ClientReducer() {
    TsExpanderDestroy(expander);
    TsCompressorDestroy(compressor);
  }
  // Expands what the server sent, fed in pieces of `piece` bytes.
  bool Expand(const Bytes& stream, size_t piece) {
    for (size_t at = 0; at < stream.size(); at += piece) {
      uint32_t status = 0;
      const size_t n = stream.size() - at < piece ? stream.size() - at : piece;
      if (!TsExpanderFeed(
              expander, stream.data() + at, static_cast<uint32_t>(n),
              [](void* context, const uint8_t* data, uint32_t length) {
                Bytes* out = static_cast<Bytes*>(context);
                out->insert(out->end(), data, data + length);
              },
              &expanded, &status)) {
        return false;
      }
    }
    return true;
  }
  Bytes Block(const Bytes& plain) {
    uint8_t out[kTsMaxBlock];
    uint32_t length = 0;
    EXPECT_TRUE(TsCompressBlock(compressor, plain.data(), static_cast<uint32_t>(plain.size()), out,
                                &length));
    return Bytes(out, out + length);
  }
};

TEST(TestServerReducer, BothDirectionsRunWhenTheClientOffersThem) {
  const std::string long_text(3000, 'L');
  Harness h("handshake\nclear 1F\ntext 0 0 07 \"Hello\"\nprint \"" + long_text +
            "\"\nwait key\nfault split\nprint \"split\"\nterminate\n");
  const Bytes start = h.Handshake(11, 13);
  EXPECT_EQ(start.size(), 6u + 4u + 3u + 36u);  // nothing compressed before the confirmation
  const TsReport& r = h.Report();
  EXPECT_TRUE(r.compress_server);
  EXPECT_TRUE(r.compress_client);
  EXPECT_EQ(r.answered_client_to_server_power, 11);
  EXPECT_EQ(r.answered_server_to_client_power, 13);

  ClientReducer client(11);
  h.write_sizes.clear();
  const Bytes stream = h.Take();
  // Each write is its own block, and the write longer than a block's payload (2048 bytes) two.
  EXPECT_EQ(h.write_sizes.size(), 4u);
  ASSERT_TRUE(client.Expand(stream, 7));  // cut in pieces that do not follow the blocks
  Bytes want = Concat({{0x10, 0x1F},
                       {0x17, 0x08, 0x00, 0x00, 0x07},
                       Text("Hello"),
                       {0x16, 0xB8, 0x0B},
                       Text(long_text)});
  EXPECT_EQ(client.expanded, want);

  // The client's key as a reducer block, split over two chunks.
  const Bytes block = client.Block({0x0A, 0x1E});
  h.Send(Bytes(block.begin(), block.begin() + 1));
  EXPECT_EQ(h.Report().key_count, 0u);
  h.Send(Bytes(block.begin() + 1, block.end()));
  EXPECT_EQ(h.Report().key_count, 1u);
  h.write_sizes.clear();
  const Bytes split = h.Take();
  for (uint32_t size : h.write_sizes) EXPECT_EQ(size, 1u);  // the split fault: byte by byte
  client.expanded.clear();
  ASSERT_TRUE(client.Expand(split, 1));
  EXPECT_EQ(client.expanded, Concat({{0x15, 0x05}, Text("split"), {0x05, 0x01, 0x01}}));

  h.Send(client.Block({0x05, 0x01, 0x02}));
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndDone);
  EXPECT_TRUE(TsSessionSucceeded(h.session)) << h.LogText();
}

TEST(TestServerReducer, ConfirmationAndFirstBlockInOneChunk) {
  // The client's stream turns into blocks right after the confirmation, inside one chunk.
  Harness h("handshake\nwait key\nclose\n");
  h.Start();
  h.Send(ClientDetect());
  h.Send(ModuleInfo(WdRecord(0, 10, 10)));
  ClientReducer client(10);
  h.Send(Concat({Confirm(), client.Block({0x0A, 0x1F})}));
  EXPECT_EQ(h.Report().key_count, 1u);
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndClosed);
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
}

TEST(TestServerReducer, PowersOutsideTheRangeKeepThatDirectionPlain) {
  Harness h("handshake\nsilence\n");
  h.Handshake(9, 16);
  EXPECT_FALSE(h.Report().compress_server);
  EXPECT_FALSE(h.Report().compress_client);
  EXPECT_EQ(h.Report().protocol_errors, 2u);
  EXPECT_TRUE(h.Logged("client-to-server power 9"));
  EXPECT_TRUE(h.Logged("server-to-client power 16"));
}

TEST(TestServerReducer, AClientStreamThatCannotBeExpandedEndsTheSession) {
  Harness h("handshake\nsilence\n");
  h.Handshake(11, 0);
  EXPECT_TRUE(h.Report().compress_client);
  // One token: a match of length 2 at distance 2, before any byte was expanded.
  h.Send({0x01, 0x00, 0x01});
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndFailed);
  EXPECT_TRUE(h.Logged("cannot be expanded"));
}

}  // namespace
