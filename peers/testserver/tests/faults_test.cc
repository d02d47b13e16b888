// Fault modes of the server (split writes, oversize commands, unknown codes, floods, silence,
// resets) and hostile input from the client, which is bounded and reported, never read past.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace {

// Runs the same steps twice, once with normal writes and once with the split fault, and compares
// the joined output. Split may change only the size of the writes, not the bytes in them.
TEST(TestServerFaults, SplitSendsTheSameBytesOneAtATime) {
  const std::string steps = "host-name \"S\"\nhandshake\nclear 07\ntext 1 1 07 \"abc\"\nsilence\n";
  Harness whole(steps);
  // Output the handshake already drained is joined with what the later steps left, so the
  // comparison covers the session from the detect string on.
  Bytes a = whole.Handshake(11, 12);
  Bytes a2 = whole.Take();
  a.insert(a.end(), a2.begin(), a2.end());

  // The split fault as the first step: even the detect string goes out byte by byte. The
  // settings stay ahead of it.
  Harness split(
      "host-name \"S\"\nfault split\nhandshake\nclear 07\ntext 1 1 07 \"abc\"\nsilence\n");
  Bytes b = split.Handshake(11, 12);
  Bytes b2 = split.Take();
  b.insert(b.end(), b2.begin(), b2.end());
  ASSERT_FALSE(split.write_sizes.empty());
  for (uint32_t size : split.write_sizes) EXPECT_EQ(size, 1u);
  // Without a lower bound, the size check above would also pass on a session that stopped after a
  // few bytes.
  EXPECT_GT(split.write_sizes.size(), 40u);
  // The reducer's blocks depend only on the bytes, so both streams are the same.
  EXPECT_EQ(a, b);
}

// The oversize command's payload is one byte longer than the client's announced buffer, or longer
// by the step's argument when it has one.
TEST(TestServerFaults, OversizeFollowsTheClientsBufferLength) {
  struct Case {
    uint16_t buffer_length;  // 0: no module information yet
    const char* step;
    // Payload length expected in the command, without its three leading bytes.
    uint32_t length;
  };
  // With a buffer of 300 the default gives 301, and an argument of 700 gives 1000. 65535 + 5 would
  // not fit the 16-bit length field, so the length stays at 65535.
  const Case cases[] = {
      {0, "fault oversize", 2049},
      {300, "fault oversize", 301},
      {300, "fault oversize 700", 1000},
      {65535, "fault oversize 5", 65535},
  };
  for (const Case& c : cases) {
    Harness h(std::string("reducer off\n") + (c.buffer_length == 0 ? "" : "handshake\n") + c.step +
              "\nsilence\n");
    if (c.buffer_length == 0) {
      h.Start();
    } else {
      // The start is played by hand here so that the module record can carry the case's buffer
      // length.
      h.Start();
      h.Send(ClientDetect());
      h.Send(ModuleInfo(WdRecord(0, 0, 0, c.buffer_length)));
      h.Send(Confirm());
    }
    Bytes out = h.Take();
    // Must be an ASSERT: with less output, the iterator arithmetic below would start before the
    // beginning of the buffer.
    ASSERT_GE(out.size(), c.length + 3) << c.step;
    Bytes tail(out.end() - (c.length + 3), out.end());
    // The code, then the length with its low byte first: 301 is 0x012D, so the command starts 16
    // 2D 01.
    Bytes want = {0x16, static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)};
    want.insert(want.end(), c.length, 0xFF);
    EXPECT_EQ(tail, want) << c.step << " with " << c.buffer_length;
  }
}

TEST(TestServerFaults, UnknownCodesAndRaw) {
  Harness h("fault unknown\nfault unknown 0xFE 4\nraw 7F 7F\nsilence\n");
  h.Start();
  // The scenario has no handshake step, so no detect string precedes these bytes. The bare step
  // sends 0x3C, the second sends 0xFE four times, and raw adds its two bytes unchanged.
  EXPECT_EQ(h.Take(), (Bytes{0x3C, 0xFE, 0xFE, 0xFE, 0xFE, 0x7F, 0x7F}));
}

TEST(TestServerFaults, FloodsWaitForRoomInTheQueue) {
  // More writes than the queue's write table holds.
  Harness many("reducer off\nhandshake\nflood 20000 clear 07\nsilence\n");
  many.Handshake();
  // A clear takes two bytes, so 8192 queued writes hold at most 16384 of the flood's 40000 bytes.
  EXPECT_LE(TsSessionPending(many.session), 2u * 8192u);  // the flood stopped at the queue's end
  // Drops the sizes of the handshake's writes, so that the count below is the flood's alone.
  many.write_sizes.clear();
  Bytes out = many.Take();
  EXPECT_EQ(out.size(), 40000u);
  EXPECT_EQ(many.write_sizes.size(), 20000u);
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 0x10);
    ASSERT_EQ(out[i + 1], 0x07);
  }
  // More bytes than the queue holds.
  const std::string text(4000, 'F');
  // Here the byte limit is reached first: each print is 4003 bytes with its code and length, so
  // about 130 of the 500 fill 512 KiB.
  Harness big("reducer off\nhandshake\nflood 500 print \"" + text + "\"\nsilence\n");
  big.Handshake();
  EXPECT_LE(TsSessionPending(big.session), 512u * 1024u);
  EXPECT_EQ(big.Take().size(), 500u * 4003u);
  // A full queue makes the flood wait; it does not end the session.
  EXPECT_FALSE(TsSessionEnded(big.session));
}

TEST(TestServerFaults, SilenceHasNoTimeoutAndEndsWhenTheClientCloses) {
  Harness h("timeout 100\nhandshake detect\nsilence\n");
  h.Start();
  h.Send(ClientDetect());
  EXPECT_EQ(h.Take(), (Bytes{0x7F, 0x7F, 0x5A, 0x52, 0x41, 0x00}));  // no init request follows
  h.Advance(1000000);
  EXPECT_FALSE(TsSessionEnded(h.session));
  // UINT64_MAX stands for no deadline: the silence step ignores the scenario's timeout of 100, and
  // only the peer's close ends it.
  EXPECT_EQ(TsSessionDeadline(h.session), UINT64_MAX);
  TsSessionPeerClosed(h.session, h.now);
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndPeerClosed);
  EXPECT_TRUE(TsSessionSucceeded(h.session));
}

TEST(TestServerFaults, HandshakeInStagesAndTtyBytesBeforeTheDetectString) {
  // The first handshake step stops once the client's module records are in. The second picks up
  // from there after the wait, so the init response is held back by 500 ms.
  Harness h("reducer off\nhandshake modules\nwait 500\nhandshake\nreset\n");
  h.Start();
  h.Take();
  h.Send(Text("login: guest\r\n"));
  h.Send({0x7F, 0x7F, 0x7F});  // the third 0x7F breaks the match and is not tried again
  // Both go in one send: the init request is issued as soon as the detect string matches, so a
  // record right behind it is already in order.
  h.Send(Concat({ClientDetect(), ModuleInfo(WdRecord(0, 0, 0))}));
  const TsReport& r = h.Report();
  EXPECT_TRUE(r.client_detected);
  EXPECT_EQ(std::string(r.tty, r.tty + 14), "login: guest\r\n");
  // The three 0x7F bytes of the broken match are not counted as terminal text.
  EXPECT_EQ(r.tty_bytes, 14u);
  EXPECT_EQ(h.Take(), (Bytes{0x00, 0x01, 0x00, 0x06}));  // the request; no response yet
  h.Advance(500);
  EXPECT_EQ(h.Take().size(), 3u + 36u);  // now the response
  h.Send(Confirm());
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndReset);
  EXPECT_TRUE(TsSessionSucceeded(h.session)) << h.LogText();
}

// Each broken command must be reported by name and skipped at its right length, or the key press
// sent afterwards would be misread and the wait would not end.
TEST(TestServerHostileClient, BrokenCommandsAreReportedAndTheSessionGoesOn) {
  struct Case {
    const char* what;
    Bytes bytes;      // sent after the handshake
    const char* log;  // a part of the protocol error's text
  };
  Bytes long_mouse = {0x0F, 0x07, 0x00, 1, 2, 3, 4, 5, 6, 7};
  // Where a command has a length, it agrees with the bytes sent, so only the content is wrong: 30
  // 03 28 'a' 'b' is channel 40 with two data bytes.
  const Case cases[] = {
      {"server command", {0x10, 0x07}, "the client sent WDCMD_CLEAR_SCREEN (0x10)"},
      {"unnamed code", {0x13}, "an unnamed code (0x13)"},
      {"channel 40 data", {0x30, 0x03, 40, 'a', 'b'}, "channel data for channel 40"},
      {"channel data without data", {0x30, 0x01, 5}, "channel data without data"},
      {"credit on channel 33", {0x32, 33, 1, 0}, "credit that names no channel"},
      {"mouse bytes not whole events", long_mouse, "mouse command of 7 bytes"},
      {"empty key command", {0x0B, 0x00}, "key command without keys"},
      {"terminate code 9", {0x05, 0x01, 0x09}, "terminate with code 9"},
      {"terminate without code", {0x05, 0x00}, "terminate without a code"},
      {"second confirmation", {0x04, 0x00, 0x00}, "init confirmation without an init response"},
      {"module record after the last", ModuleInfo(WdRecord(0, 0, 0)),
       "module information after the last record"},
  };
  for (const Case& c : cases) {
    Harness h("reducer off\nhandshake\nwait key\nclose\n");
    h.Handshake();
    h.Send(c.bytes);
    EXPECT_GE(h.Report().protocol_errors, 1u) << c.what;
    EXPECT_TRUE(h.Logged(c.log)) << c.what << "\n" << h.LogText();
    // The stream is still followed: the next key ends the wait.
    h.Send({0x0A, 0x1E});
    EXPECT_EQ(TsSessionEnd(h.session), kTsEndClosed) << c.what;
    // The scenario ran to its close step, yet a protocol error alone makes the session count as
    // failed.
    EXPECT_FALSE(TsSessionSucceeded(h.session)) << c.what;
  }
}

TEST(TestServerHostileClient, BrokenModuleRecordsAreReported) {
  Bytes bad_video = WdRecord(0, 0, 0);
  Put16(bad_video, 54, 100);  // the video row would end past the record
  Bytes bad_length = WdRecord(0, 0, 0);
  Put16(bad_length, 0, 200);
  // The length field matches the 88 bytes, so the record passes that check and is caught by its
  // string offset.
  Bytes client_bad(88, 0);
  Put16(client_bad, 0, 88);
  Put16(client_bad, 48, 300);  // user name offset past the end
  struct Case {
    const char* what;
    Bytes records;
    const char* log;
  };
  // Records count down how many follow. After one that says 5 the next must say 4, while the two
  // WinStation-driver records count 1, 0 correctly so that only the duplicate is at fault.
  const Case cases[] = {
      {"three bytes", ModuleInfo({0x03, 0x00, 0x00}), "module record of 3 bytes"},
      {"short head", ModuleInfo(Bytes(20, 0)), "shorter than its 36-byte head"},
      {"length field", ModuleInfo(bad_length), "length field says 200, the record has 104"},
      {"rows outside", ModuleInfo(bad_video), "WinStation-driver record does not hold together"},
      {"client record", Concat({ModuleInfo(client_bad), ModuleInfo(WdRecord(0, 0, 0))}),
       "client-information record: a string offset points outside"},
      {"count to come",
       Concat({ModuleInfo(ModuleHead(5, 4, "A.DDL", 0)), ModuleInfo(WdRecord(0, 0, 0))}),
       "says 0 still to come, expected 4"},
      {"two WD records", Concat({ModuleInfo(WdRecord(1, 0, 0)), ModuleInfo(WdRecord(0, 0, 0))}),
       "a second WinStation-driver record"},
  };
  for (const Case& c : cases) {
    Harness h("reducer off\ntimeout 100\nhandshake modules\nclose\n");
    h.Start();
    h.Send(ClientDetect());
    h.Send(c.records);
    EXPECT_GE(h.Report().protocol_errors, 1u) << c.what;
    EXPECT_TRUE(h.Logged(c.log)) << c.what << "\n" << h.LogText();
  }
}

TEST(TestServerHostileClient, ModuleRecordsBeforeTheRequestOrBeyondTheCap) {
  // The scenario stops after the detect strings, so the server has not asked for module records
  // when one arrives.
  Harness early("timeout 100\nhandshake detect\nwait 10\nclose\n");
  early.Start();
  early.Send(Concat({ClientDetect(), ModuleInfo(WdRecord(0, 0, 0))}));
  EXPECT_TRUE(early.Logged("module information before the init request"));

  Harness flood("handshake\nsilence\n");
  flood.Start();
  flood.Send(ClientDetect());
  Bytes records;
  // Every record claims 200 more to come, so the list never completes by itself; the 65th record
  // runs into the cap and ends the session.
  for (int i = 0; i < 70; ++i)
    records = Concat({records, ModuleInfo(ModuleHead(200, 3, "V.DDL", 0))});
  flood.Send(records);
  EXPECT_EQ(flood.Report().module_count, kTsMaxModules);
  EXPECT_EQ(TsSessionEnd(flood.session), kTsEndFailed);
  EXPECT_TRUE(flood.Logged("more than 64 module records"));
}

// Feeding single bytes forces the decoder to keep its state across reads in the middle of the
// detect string, the lengths and the record.
TEST(TestServerHostileClient, TheStartInOneBytePiecesDecodesTheSame) {
  const Bytes stream = Concat({ClientDetect(), ModuleInfo(WdRecord(0, 11, 13)), Confirm()});
  Harness whole("reducer off\nhandshake\nsilence\n");
  whole.Start();
  whole.Send(stream);
  Harness pieces("reducer off\nhandshake\nsilence\n");
  pieces.Start();
  for (uint8_t byte : stream) pieces.Send({byte});
  EXPECT_TRUE(pieces.Report().confirmed);
  EXPECT_EQ(pieces.Report().module_count, 1u);
  EXPECT_EQ(pieces.Report().wd_info.buffer_length, whole.Report().wd_info.buffer_length);
  // The record carries 11 and 13 for the two directions; different values would expose a swap.
  EXPECT_EQ(pieces.Report().wd_info.server_to_client_power, 13);
  EXPECT_EQ(whole.Take(), pieces.Take());
  EXPECT_EQ(pieces.Report().protocol_errors, 0u) << pieces.LogText();
}

}  // namespace
