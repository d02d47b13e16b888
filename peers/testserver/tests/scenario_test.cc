// The scenario format: what each line turns into, the settings, and every kind of bad line
// reported with its line number.
#include "testserver/scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "wd/wdproto.h"

namespace {

// Feeds scenario text to the parser and checks the steps, settings, data bytes and error reports
// that come out. Most tests go through Parse, which bundles the scenario, the error and the result
// in one value; the test of the shipped files loads from disk instead. A step holds numeric
// arguments plus an offset and length into a data pool shared by the whole scenario, and DataOf
// turns that pair back into bytes. The display-order tests compare whole byte streams, because
// those lines gather into channel writes rather than becoming steps of their own.
struct Parsed {
  std::unique_ptr<TsScenario> scenario = std::make_unique<TsScenario>();
  TsParseError error{};
  bool ok = false;
};

Parsed Parse(const std::string& text) {
  Parsed p;
  // The length is passed explicitly, so a text with a NUL byte inside reaches the parser whole.
  p.ok =
      TsScenarioParse(text.data(), static_cast<uint32_t>(text.size()), p.scenario.get(), &p.error);
  return p;
}

// step.data is an offset into the scenario's pool, not a pointer, so the step means nothing
// without the scenario it came from. Building by length keeps NUL bytes in the result.
std::string DataOf(const TsScenario& s, const TsStep& step) {
  return std::string(reinterpret_cast<const char*>(s.data + step.data), step.data_length);
}

TEST(TestServerScenario, StepsAndTheirArguments) {
  // The letters a to e hold the step's numbers in the order the parser stores them, and their
  // meaning depends on the kind. A code of 0 means that the code is not compared.
  struct Case {
    const char* line;
    uint8_t kind;
    uint8_t code;
    uint32_t a, b, c, d, e;
    const char* data;  // expected data bytes (nullptr: none checked)
    uint32_t data_length;
  };
  // Plain numbers are decimal unless they start with 0x, while attributes are hex without a
  // prefix: "clear 1F" gives 0x1F, but "cursor-row 0x10" needs its prefix to give 16. Data mixes
  // quoted strings and hex pairs, so "ab" 0D0A "c" becomes five bytes. Arguments left out get
  // defaults, such as 1024 for the largest write of vc-random and 60 and 1 for fault unknown.
  // Scroll has three forms: no number, a single count, or a rectangle with fill, attribute and
  // count.
  const Case cases[] = {
      {"handshake", kTsStepHandshake, 0, kTsStageConfirmed, 0, 0, 0, 0, nullptr, 0},
      {"handshake detect", kTsStepHandshake, 0, kTsStageClientDetected, 0, 0, 0, 0, nullptr, 0},
      {"handshake modules", kTsStepHandshake, 0, kTsStageModulesDone, 0, 0, 0, 0, nullptr, 0},
      {"clear 1F", kTsStepClearScreen, 0, 0x1F, 0, 0, 0, 0, nullptr, 0},
      {"clear 0x7", kTsStepClearScreen, 0, 0x07, 0, 0, 0, 0, nullptr, 0},
      {"clear-eol 24 79 07", kTsStepClearLineEnd, 0, 24, 79, 7, 0, 0, nullptr, 0},
      {"text 0 0 07 \"Hello\"", kTsStepText, 0, 0, 0, 7, 0, 0, "Hello", 5},
      {"text 1 2 4e \"a\\\"b\\\\c\\x41\\0\"", kTsStepText, 0, 1, 2, 0x4E, 0, 0, "a\"b\\cA\0", 7},
      {"text 3 4 07 \"ab\" 0D0A \"c\"", kTsStepText, 0, 3, 4, 7, 0, 0, "ab\r\nc", 5},
      {"text 3 4 07 \"\"", kTsStepText, 0, 3, 4, 7, 0, 0, "", 0},
      {"print \"x\"", kTsStepPrint, 0, 0, 0, 0, 0, 0, "x", 1},
      {"cursor 12 40", kTsStepCursor, 0, 12, 40, 0, 0, 0, nullptr, 0},
      {"cursor-row 0x10", kTsStepCursorRow, 0, 16, 0, 0, 0, 0, nullptr, 0},
      {"cursor-column 255", kTsStepCursorColumn, 0, 255, 0, 0, 0, 0, nullptr, 0},
      {"cursor-size 200", kTsStepCursorSize, 0, 200, 0, 0, 0, 0, nullptr, 0},
      {"attribute 70", kTsStepAttribute, 0, 0x70, 0, 0, 0, 0, nullptr, 0},
      {"repeat 65535 0 0 \"-\" 70", kTsStepRepeat, 0, 65535, 0, 0, '-', 0x70, nullptr, 0},
      {"repeat 3 1 2 177 07", kTsStepRepeat, 0, 3, 1, 2, 177, 7, nullptr, 0},
      {"scroll-screen 07", kTsStepScrollScreen, 0, 7, 0, 0, 0, 0, nullptr, 0},
      {"scroll up 1 2 3 4 \" \" 07 5", kTsStepScrollRect, WDCMD_SCROLL_UP_RECT, 1, 2, 3, 4, ' ',
       nullptr, 0},
      {"scroll right 0 0 24 79 46 1F 1", kTsStepScrollRect, WDCMD_SCROLL_RIGHT_RECT, 0, 0, 24, 79,
       46, nullptr, 0},
      {"scroll down", kTsStepScroll, WDCMD_SCROLL_DOWN, 0, 0, 0, 0, 0, nullptr, 0},
      {"scroll left 3", kTsStepScrollCount, WDCMD_SCROLL_LEFT_COUNT, 3, 0, 0, 0, 0, nullptr, 0},
      {"video-mode 99", kTsStepVideoMode, 0, 99, 0, 0, 0, 0, nullptr, 0},
      {"graphics-mode", kTsStepGraphicsMode, 0, 0, 0, 0, 0, 0, "", 0},
      {"text-mode 0102", kTsStepTextMode, 0, 0, 0, 0, 0, 0, "\x01\x02", 2},
      {"beep 440 250", kTsStepBeep, 0, 440, 250, 0, 0, 0, nullptr, 0},
      {"pointer-position 65535 0", kTsStepPointerPosition, 0, 65535, 0, 0, 0, 0, nullptr, 0},
      {"pointer show", kTsStepPointerVisible, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {"pointer hide", kTsStepPointerVisible, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"pointer 7", kTsStepPointerVisible, 0, 7, 0, 0, 0, 0, nullptr, 0},
      {"vc-write 40 \"x\"", kTsStepVcWrite, 0, 40, 0, 0, 0, 0, "x", 1},
      {"vc-control 9 1", kTsStepVcControl, 0, 9, 1, 0, 0, 0, nullptr, 0},
      {"vc-credit 5 1000", kTsStepVcCredit, 0, 5, 1000, 0, 0, 0, nullptr, 0},
      {"vc-random 12 1048576 7", kTsStepVcRandom, 0, 12, 1048576, 7, 1024, 0, nullptr, 0},
      {"vc-random 255 1 0xFFFFFFFF 65534", kTsStepVcRandom, 0, 255, 1, 0xFFFFFFFF, 65534, 0,
       nullptr, 0},
      {"named-data \"VNTSRVR\" \"srv\"", kTsStepNamedData, 0, 0, 0, 0, 0, 0, "srv", 3},
      {"output-stopped", kTsStepOutputStopped, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"answer-mode", kTsStepAnswerMode, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"raw 7F7F \"ZRA\" 00", kTsStepRaw, 0, 0, 0, 0, 0, 0, "\x7F\x7FZRA\0", 6},
      {"wait 1500", kTsStepWaitTime, 0, 1500, 0, 0, 0, 0, nullptr, 0},
      {"wait key", kTsStepWaitKey, 0, kTsAnyKey, 0, 0, 0, 0, nullptr, 0},
      {"wait key Enter", kTsStepWaitKey, 0, 0x1C, 0, 0, 0, 0, nullptr, 0},
      {"wait key esc", kTsStepWaitKey, 0, 0x01, 0, 0, 0, 0, nullptr, 0},
      {"wait key \"A\"", kTsStepWaitKey, 0, 0x1E, 0, 0, 0, 0, nullptr, 0},
      {"wait key 0x39", kTsStepWaitKey, 0, 0x39, 0, 0, 0, 0, nullptr, 0},
      {"wait mouse", kTsStepWaitMouse, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"wait stop", kTsStepWaitStop, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"wait resume", kTsStepWaitResume, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"wait flag", kTsStepWaitFlag, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"wait vc 31", kTsStepWaitVc, 0, 31, 0, 0, 0, 0, nullptr, 0},
      {"cipher open", kTsStepCipherOpen, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"cipher off", kTsStepCipherCheck, 0, 6, 0, 0, 0, 0, nullptr, 0},
      {"cipher permanent", kTsStepCipherCheck, 0, 7, 0, 0, 0, 0, nullptr, 0},
      {"expect cipher.permanent 1", kTsStepExpect, 0, kTsFieldCipherPermanent, 1, 0, 0, 0, nullptr,
       0},
      {"echo until Enter", kTsStepEcho, 0, 0x1C, 0, 0, 0, 0, nullptr, 0},
      {"echo until \"q\"", kTsStepEcho, 0, 0x10, 0, 0, 0, 0, nullptr, 0},
      {"expect wd.buffer-length 2048", kTsStepExpect, 0, kTsFieldWdBufferLength, 2048, 0, 0, 0,
       nullptr, 0},
      {"expect client.user \"bob\"", kTsStepExpect, 0, kTsFieldClientUser, 0, 0, 0, 0, "bob", 3},
      {"expect module \"WSDRV.DDL\" 2", kTsStepExpect, 0, kTsFieldModule, 2, 0, 0, 0, "WSDRV.DDL",
       9},
      {"expect channel \"VNTSCRN\" 0", kTsStepExpect, 0, kTsFieldChannel, 0, 0, 0, 0, "VNTSCRN", 7},
      {"fault split", kTsStepSplit, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {"fault split off", kTsStepSplit, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"fault oversize", kTsStepOversize, 0, 1, 0, 0, 0, 0, nullptr, 0},
      {"fault oversize 100", kTsStepOversize, 0, 100, 0, 0, 0, 0, nullptr, 0},
      {"fault unknown", kTsStepUnknown, 0, 60, 1, 0, 0, 0, nullptr, 0},
      {"fault unknown 0xFF 9", kTsStepUnknown, 0, 255, 9, 0, 0, 0, nullptr, 0},
      {"wait terminate", kTsStepWaitTerminate, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"terminate", kTsStepTerminate, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"silence", kTsStepSilence, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"reset", kTsStepReset, 0, 0, 0, 0, 0, 0, nullptr, 0},
      {"close  # with a comment", kTsStepClose, 0, 0, 0, 0, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.line);
    ASSERT_TRUE(p.ok) << c.line << ": " << p.error.message;
    // Fatal, because the next line reads steps[0]; a line that gave no step would leave nothing to
    // compare.
    ASSERT_EQ(p.scenario->step_count, 1u) << c.line;
    const TsStep& s = p.scenario->steps[0];
    EXPECT_EQ(s.kind, c.kind) << c.line;
    EXPECT_EQ(s.line, 1u) << c.line;
    EXPECT_EQ(s.repeat, 1u) << c.line;
    if (c.code != 0) {
      EXPECT_EQ(s.code, c.code) << c.line;
    }
    EXPECT_EQ(s.a, c.a) << c.line;
    EXPECT_EQ(s.b, c.b) << c.line;
    EXPECT_EQ(s.c, c.c) << c.line;
    EXPECT_EQ(s.d, c.d) << c.line;
    EXPECT_EQ(s.e, c.e) << c.line;
    // The expected length is given apart from the literal because some data holds a NUL: the
    // escapes in a\"b\\c\x41\0 make seven bytes, the last of them zero. An empty literal still
    // checks that the data is empty, where nullptr skips the check.
    if (c.data != nullptr) {
      EXPECT_EQ(DataOf(*p.scenario, s), std::string(c.data, c.data_length)) << c.line;
    }
  }
}

TEST(TestServerScenario, ScrollRectKeepsAllSevenFieldsAndFloodRepeats) {
  // The table above stops at e, so this line covers the last two fields: attribute 1F lands in f
  // and count 9 in g. The second line checks that flood wraps another step.
  Parsed p = Parse("scroll up 1 2 3 4 \"#\" 1F 9\nflood 500 named-data \"N*\" \"v\"\n");
  ASSERT_TRUE(p.ok) << p.error.message;
  const TsStep& s = p.scenario->steps[0];
  EXPECT_EQ(s.f, 0x1Fu);
  EXPECT_EQ(s.g, 9u);
  EXPECT_EQ(s.e, static_cast<uint32_t>('#'));  // a '#' inside a string is no comment
  const TsStep& f = p.scenario->steps[1];
  EXPECT_EQ(f.kind, kTsStepNamedData);
  // Flood leaves no step of its own. The wrapped step keeps its kind and carries the 500 in
  // repeat, where a plain step has 1.
  EXPECT_EQ(f.repeat, 500u);
  EXPECT_EQ(f.line, 2u);
  EXPECT_STREQ(f.name, "N*");
}

TEST(TestServerScenario, SettingsAndTheirDefaults) {
  // No setting is given here, so the values below are the parser's defaults.
  Parsed d = Parse("handshake\n");
  ASSERT_TRUE(d.ok);
  const TsSettings& s = d.scenario->settings;
  EXPECT_EQ(s.protocol_version, 6);
  EXPECT_EQ(s.wd_version, 6);
  EXPECT_FALSE(s.has_host_name);
  EXPECT_TRUE(s.feature);
  EXPECT_TRUE(s.reducer);
  EXPECT_TRUE(s.auto_stop);
  EXPECT_EQ(s.timeout_ms, 30000u);
  EXPECT_EQ(s.pd_count, 0u);

  // One line ends in CR LF to show that the CR does not become part of the argument. The two
  // pd-record lines cover data of mixed form and no data at all.
  Parsed p = Parse(
      "# settings first\n"
      "protocol 4\r\n"
      "wd-version 3\n"
      "host-name \"SRV-1\"\n"
      "feature off\n"
      "reducer off\n"
      "auto-stop off\n"
      "timeout 500\n"
      "pd-record 12 \"AB\" 00\n"
      "pd-record 11\n"
      "\n"
      "handshake\n");
  ASSERT_TRUE(p.ok) << p.error.line << ": " << p.error.message;
  const TsSettings& t = p.scenario->settings;
  EXPECT_EQ(t.protocol_version, 4);
  EXPECT_EQ(t.wd_version, 3);
  EXPECT_TRUE(t.has_host_name);
  EXPECT_STREQ(t.host_name, "SRV-1");
  EXPECT_FALSE(t.feature);
  EXPECT_FALSE(t.reducer);
  EXPECT_FALSE(t.auto_stop);
  EXPECT_EQ(t.timeout_ms, 500u);
  ASSERT_EQ(t.pd_count, 2u);
  EXPECT_EQ(t.pd[0].pd_type, 12);
  // A driver record's bytes lie in the same pool as step data and are also found by offset and
  // length. "AB" followed by the hex pair 00 makes three bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.scenario->data + t.pd[0].data),
                        t.pd[0].data_length),
            std::string("AB\0", 3));
  EXPECT_EQ(t.pd[1].pd_type, 11);
  EXPECT_EQ(t.pd[1].data_length, 0u);
  ASSERT_EQ(p.scenario->step_count, 1u);
  EXPECT_EQ(p.scenario->steps[0].line, 12u);
}

TEST(TestServerScenario, BadLinesNameTheirLineAndReason) {
  struct Case {
    const char* text;
    uint32_t line;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {"handshake\nfrobnicate 1\n", 2, "unknown keyword 'frobnicate'"},
      {"text 0 0 07 \"open\n", 1, "unterminated string"},
      {"text 0 0 07 \"bad \\q\"\n", 1, "unknown escape"},
      {"text 0 0 07 \"\\x4\"\n", 1, "\\x needs two hex digits"},
      {"text 0 0 07 \"a\"b\n", 1, "followed by a space"},
      {"text 0 0 07 ab\"c\"\n", 1, "quote inside a word"},
      {"text 256 0 07 \"x\"\n", 1, "row out of range (0 to 255)"},
      {"text 0 0 123 \"x\"\n", 1, "attribute must be one or two hex digits"},
      {"text 0 0 G1 \"x\"\n", 1, "attribute must be one or two hex digits"},
      {"text 0 0\n", 1, "missing attribute"},
      {"cursor 1\n", 1, "missing column"},
      {"cursor 1 2 3\n", 1, "too many arguments"},
      {"cursor x 2\n", 1, "row must be a number"},
      {"cursor 99999999999999999999 2\n", 1, "row out of range"},
      {"repeat 65536 0 0 \"-\" 07\n", 1, "count out of range"},
      {"repeat 1 0 0 \"ab\" 07\n", 1, "one character"},
      {"scroll sideways\n", 1, "up, down, left or right"},
      {"scroll up 1 2 3\n", 1, "missing right"},
      {"print\n", 1, "missing data"},
      {"print 0A1\n", 1, "pairs of digits"},
      {"print XY\n", 1, "bad hex data 'XY'"},
      {"vc-write 5\n", 1, "missing data"},
      {"vc-random 12 0 7\n", 1, "byte count out of range"},
      {"vc-random 12 67108865 7\n", 1, "byte count out of range"},
      {"vc-random 12 10\n", 1, "missing seed"},
      {"vc-random 12 10 7 0\n", 1, "largest write out of range"},
      {"vc-random 12 10 7 65535\n", 1, "largest write out of range"},
      {"vc-random 12 10 7 9 9\n", 1, "too many arguments"},
      {"named-data \"TOOLONGNAME\" \"x\"\n", 1, "name of 1 to 8"},
      {"named-data VNTSRVR \"x\"\n", 1, "name of 1 to 8"},
      {"wait\n", 1, "wait needs"},
      {"wait forever\n", 1, "unknown wait 'forever'"},
      {"wait key Meta\n", 1, "unknown key 'Meta'"},
      {"wait key 200\n", 1, "key code out of range"},
      {"wait key \"\\x01\"\n", 1, "no key types"},
      {"wait vc 32\n", 1, "channel out of range"},
      {"cipher\n", 1, "cipher needs 'open', 'off' or 'permanent'"},
      {"cipher on\n", 1, "unknown cipher step 'on'"},
      {"cipher open now\n", 1, "too many"},
      {"echo Enter\n", 1, "echo needs 'until KEY'"},
      {"expect client.shoe-size 9\n", 1, "unknown field 'client.shoe-size'"},
      {"expect client.user bob\n", 1, "needs a string"},
      {"expect wd.window\n", 1, "missing value"},
      {"expect module \"X\"\n", 1, "missing module class"},
      {"fault gremlins\n", 1, "unknown fault 'gremlins'"},
      {"fault unknown 59\n", 1, "code out of range (60 to 255)"},
      {"fault split maybe\n", 1, "expected on or off"},
      {"flood 0 clear 07\n", 1, "flood count out of range"},
      {"flood 5\n", 1, "flood needs a step"},
      {"flood 5 wait key\n", 1, "only a step that sends"},
      {"handshake everything\n", 1, "detect or modules"},
      {"handshake\nprotocol 5\n", 2, "settings must come before the first step"},
      {"protocol 5\nprotocol 6\n", 2, "set twice"},
      {"protocol 256\n", 1, "out of range"},
      {"reducer maybe\n", 1, "expected on or off"},
      {"timeout 0\n", 1, "timeout out of range"},
      {"host-name \"\"\n", 1, "1 to 64 characters"},
      {"host-name plain\n", 1, "needs a string"},
      {"pd-record 300\n", 1, "PD type out of range"},
      {"pd-record 1\npd-record 2\npd-record 3\npd-record 4\npd-record 5\npd-record 6\n"
       "pd-record 7\npd-record 8\npd-record 9\n",
       9, "too many pd-record"},
      {"terminate\nclear 07\n", 2, "no step can follow"},
      {"wait terminate\nwait key\n", 2, "no step can follow"},
      {"handshake\n\n\n   bogus\n", 4, "unknown keyword"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.error.line, c.line) << c.text;
    // Looks for a part of the message, so the rest of its wording can change without breaking the
    // table.
    EXPECT_NE(std::string(p.error.message).find(c.reason), std::string::npos)
        << c.text << " gave: " << p.error.message;
  }
}

TEST(TestServerScenario, LimitsOfTheTextAreChecked) {
  // A line one character longer than the limit; a NUL byte inside a line.
  std::string long_line = "print \"" + std::string(kTsMaxLineLength, 'x') + "\"\n";
  // The good first line shows that the error names the overlong line and not the start of the
  // text.
  Parsed a = Parse("handshake\n" + long_line);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.line, 2u);
  EXPECT_NE(std::string(a.error.message).find("longer than"), std::string::npos);

  // The count of 19 is needed: built from the bare literal, the string would stop at the NUL and
  // the parser would see just "clear".
  Parsed b = Parse(std::string("clear 07\nclear\0 07\n", 19));
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error.line, 2u);
  EXPECT_NE(std::string(b.error.message).find("NUL"), std::string::npos);

  // More steps than the table holds.
  std::string many;
  // The loop runs to kTsMaxSteps inclusive, one line more than fits. Each line gives one step, so
  // the error falls on line kTsMaxSteps + 1.
  for (uint32_t i = 0; i <= kTsMaxSteps; ++i) many += "clear 07\n";
  Parsed c = Parse(many);
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(c.error.line, kTsMaxSteps + 1);
  EXPECT_NE(std::string(c.error.message).find("too many steps"), std::string::npos);

  // More data than the pool holds: each line is within its own limit.
  std::string big;
  const std::string chunk(2000, 'y');
  // The division rounds down and the 1 added makes up for it, so the total is over the pool size
  // whatever the remainder: a pool of 5000 would get three chunks, 6000 bytes. The chunks must
  // also stay fewer than kTsMaxSteps, or the step limit would be reported first.
  for (uint32_t i = 0; i < kTsMaxData / 2000 + 1; ++i) big += "print \"" + chunk + "\"\n";
  Parsed d = Parse(big);
  EXPECT_FALSE(d.ok);
  EXPECT_NE(std::string(d.error.message).find("scenario data too large"), std::string::npos);
}

TEST(TestServerScenario, ShippedScenariosParse) {
  // A scenario file added to the directory is not picked up by itself; its name has to be put in
  // this list.
  for (const char* name : {"demo.scn", "handshake.scn", "client-ends.scn"}) {
    auto scenario = std::make_unique<TsScenario>();
    TsParseError error{};
    const std::string path = std::string(TESTSERVER_SCENARIOS) + "/" + name;
    EXPECT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error))
        << name << ":" << error.line << ": " << error.message;
    EXPECT_GT(scenario->step_count, 1u) << name;
  }
  auto scenario = std::make_unique<TsScenario>();
  TsParseError error{};
  EXPECT_FALSE(TsScenarioLoad("/nonexistent/x.scn", scenario.get(), &error));
  EXPECT_EQ(error.line, 0u);
  EXPECT_NE(std::string(error.message).find("cannot open"), std::string::npos);
}

}  // namespace

namespace {

TEST(TestServerScenario, DisplayOrderLinesBecomeDisplayChannelWrites) {
  // The mode and patblt orders wait until the first pn-send, which cuts their bytes into packets
  // of at most 10. The second pn-send gives no size and sends the scrblt order in one piece.
  Parsed p = Parse(
      "handshake\n"
      "pn-mode 2 800 600\n"
      "pn-patblt 0xF0 solid:5 100:50:10:20:5\n"
      "pn-send 10\n"
      "pn-scrblt 5 6 copy - 7:8:3:4:5\n"
      "pn-send\n"
      "terminate\n");
  ASSERT_TRUE(p.ok) << p.error.line << ": " << p.error.message;
  const TsScenario& s = *p.scenario;
  // Handshake, four packets from the first pn-send, one from the second, and terminate make seven.
  // The order lines add no steps.
  ASSERT_EQ(s.step_count, 7u);
  std::string stream;
  // The first batch is 25 + 8 = 33 bytes, cut into 10, 10, 10 and 3; the second is the 9 bytes of
  // scrblt. Packets are cut by size alone, so the mode order ends in the middle of the third one.
  const uint32_t lengths[] = {10, 10, 10, 3, 9};
  for (uint32_t i = 0; i < 5; ++i) {
    const TsStep& step = s.steps[1 + i];
    EXPECT_EQ(step.kind, kTsStepVcWrite);
    EXPECT_EQ(step.a, 9u);
    EXPECT_EQ(step.data_length, lengths[i]);
    // Joining the packets again lets the orders be compared as one stream, wherever the cuts fell.
    stream += DataOf(s, step);
  }
  // A packet carries the line of the pn-send that made it, not that of the order whose bytes it
  // holds.
  EXPECT_EQ(s.steps[1].line, 4u);
  EXPECT_EQ(s.steps[5].line, 6u);
  // The last four bytes are the screen size, low byte first: 800 is 0x0320 and 600 is 0x0258. The
  // count of 25 is needed because the literal is full of zeros.
  const std::string mode("\x83\0\0\0\0\0\0\0\0\x01\0\0\0\x02\0\0\0\x14\0\x01\0\x20\x03\x58\x02",
                         25);
  // The last two bytes are the width and height less one: 10 becomes 0x09 and 20 becomes 0x13. The
  // size 3 by 4 at the end of the scrblt bytes below follows the same rule, as 0x02 and 0x03.
  const std::string patblt("\x03\xF0\x05\x90\xA1\x32\x09\x13", 8);
  const std::string scrblt("\x04\x05\x06\x08\x1C\xA0\x08\x02\x03", 9);
  EXPECT_EQ(stream, mode + patblt + scrblt);
}

TEST(TestServerScenario, SaveAndRestoreLines) {
  Parsed p = Parse(
      "pn-save-bits 677:451:300:50 0x123 0xABC 0x456\n"
      "pn-restore-bits 0x123 677:451\n"
      "pn-restore-bits 0xFFF\n"
      "pn-send\n");
  ASSERT_TRUE(p.ok) << p.error.line << ": " << p.error.message;
  // Three orders and a pn-send without a size give one step, so the whole stream can be compared
  // at once.
  ASSERT_EQ(p.scenario->step_count, 1u);
  // The head, the block count less one (2), block 1's handle with block 2's; then both
  // restores, the first with its new position.
  const std::string expected(
      "\x07\x01\x23\x2A\xA5\xC3\x31\x2B\x02\x00\x4A\xBC\x56"
      "\x08\x81\x23\x0A\xA5\xC3\x08\x0F\xFF",
      22);
  EXPECT_EQ(DataOf(*p.scenario, p.scenario->steps[0]), expected);
}

TEST(TestServerScenario, BadDisplayOrderLinesNameTheirLineAndReason) {
  struct Case {
    const char* text;
    uint32_t line;
    const char* message;
  };
  // A faulty order is reported on its own line and not on that of the pn-send after it. Orders
  // still waiting are an error both when another step follows and when the text ends, so no order
  // is dropped silently. A lone pn-send is refused too, as there is nothing to send.
  const Case cases[] = {
      {"pn-patblt 0x55 solid:1 0:0:1:1\npn-send\n", 1, "the operation takes no brush"},
      {"pn-patblt 0xF0 - 0:0:1:1\npn-send\n", 1, "a brush is"},
      {"pn-patblt 0x55 - 0:0:2:5:1\npn-send\n", 1, "the order cannot be encoded"},
      {"pn-patblt 0x55 - 0:0:1\npn-send\n", 1, "a place is"},
      {"pn-patblt 0x55 - 2048:0:1:1\npn-send\n", 1, "x out of range"},
      {"pn-patblt 0xF0 define:3:0x177:0xE1:-:-:-:00 0:0:1:1\npn-send\n", 1,
       "origin must be a number"},
      {"pn-patblt 0xF0 define:3:0x177:0xE1:1:-:0:00 0:0:1:1\npn-send\n", 1,
       "colour of 1 bits must be '-'"},
      {"pn-patblt 0xF0 transient:0x30:1:2:3:0102 0:0:1:1\npn-send\n", 1,
       "the order cannot be encoded"},
      {"pn-patblt-list 0 - 1:0:0\npn-send\n", 1, "the order cannot be encoded"},
      {"pn-patblt-list 0 - 0:0:0:1\npn-send\n", 1, "an item of type 0 has 4 fields"},
      {"pn-patblt-list 0 -\npn-send\n", 1, "a rectangle list needs at least one item"},
      {"pn-fills 0:0:1:1:2:3\npn-send\n", 1, "a box is"},
      {"pn-fills 0:0:1:33\npn-send\n", 1, "the order cannot be encoded"},
      {"pn-nop\nterminate\n", 2, "the display orders of line 1 wait for pn-send"},
      {"handshake\npn-nop\n", 2, "display orders without a pn-send"},
      {"pn-send\n", 1, "no display orders to send"},
      {"pn-nop\npn-send 0\n", 2, "packet size out of range"},
      {"pn-mode 2 800\npn-send\n", 1, "missing height"},
      {"pn-frob\n", 1, "unknown keyword 'pn-frob'"},
      {"pn-save-bits 0:0:1:1\npn-send\n", 1, "a saved area needs the handle of each block"},
      {"pn-save-bits 0:0:1\npn-send\n", 1, "missing height"},
      {"pn-save-bits 0:0:2049:1 1\npn-send\n", 1, "width out of range"},
      {"pn-save-bits 0:0:1:1:1 1\npn-send\n", 1, "an area is X:Y:W:H"},
      {"pn-save-bits 0:0:1:1 4096\npn-send\n", 1, "block handle out of range"},
      {"pn-restore-bits 1 2048:0\npn-send\n", 1, "x out of range"},
      {"pn-restore-bits 1 5\npn-send\n", 1, "missing y"},
      {"pn-restore-bits 1 0:0 2\npn-send\n", 1, "too many arguments"},
      {"pn-nop\npn-send\nprotocol 5\n", 3, "settings must come before the first step"},
  };
  for (const Case& c : cases) {
    // Adds the case's text to the report of any check that fails in this pass of the loop.
    SCOPED_TRACE(c.text);
    Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error.line, c.line);
    EXPECT_NE(std::string(p.error.message).find(c.message), std::string::npos) << p.error.message;
  }
}

TEST(TestServerScenario, GlyphRunLines) {
  // The first order has two glyphs with their bits given in the line, one of them written C0*2,
  // which repeats the byte for both rows. The second order adds clip boxes, a stored glyph and a
  // space, so the pair covers most item forms in one batch.
  Parsed p = Parse(
      "pn-text text 2 12:1 - 16:20:7:16:10 full:0:0:-:-:18,28:3,3,0,-3,4:A040A0 "
      "full:0:0:l:-:r1:2,2,0,-2,0:C0*2\n"
      "pn-text clipped 0xA4 7:8 264 short:-3 clip:3:10:20:300:400 clip:0:11:19:298:403 "
      "stored:0xABC:3:s-5 space:2 short:100:la:-:1,1,0,0,300:80\n"
      "pn-send\n");
  ASSERT_TRUE(p.ok) << p.error.line << ": " << p.error.message;
  ASSERT_EQ(p.scenario->step_count, 1u);
  // Before any mode order the colours are in their 16-colour form: one byte, the background in
  // its high nibble.
  const std::string opaque(
      "\x82\x02\x1C\x87\x00\x05\x0F\x09"
      "\x00\x00\x00\x24\x80\x03\x03\x18\xA0\xFF\x00\x80\xA0\x40\xA0"
      "\x10\x00\x00\x03\x02\x10\xC0\xFF\x00\x00\xC0\xC0",
      35);
  // Colours 7:8 give 87, and the 264 follows as 08 01, low byte first.
  const std::string clipped(
      "\x85\xA4\x87\x08\x01\xFD\x02\x2B\x00\x05\x58\x02\x32\xC4\x7D"
      "\xE4\xD5\xFB\x16\x12\xC9\x01\x08\x00\x00\x00\x80\x25\x80",
      29);
  EXPECT_EQ(DataOf(*p.scenario, p.scenario->steps[0]), opaque + clipped);

  struct Case {
    const char* text;
    const char* message;
  };
  // Several cases set an argument against the run's flags value, as where a pitch of 5 is given
  // but the flags say that there is none. Others break an item: a glyph 8 wide and 1 high takes
  // one byte of bits, so FFFF is one too many. Clip items are refused outside a clipped run, and
  // do not count as the item that a run needs.
  const Case bad[] = {
      {"pn-text text 1 1:2 - 0:0:0 end\n", "the run keeps its colours"},
      {"pn-text text 0 1:2 5 0:0:0 end\n", "the run has no pitch"},
      {"pn-text text 0x20 1:2 - 0:0:0 end\n", "a short box is"},
      {"pn-text text 0 1:2 - 0:0:5:3 end\n", "a box of type 5 has 2 sizes"},
      {"pn-text text 0 1:2 - 0:0:0 clip:3:0:0:1:1 end\n", "only a clipped run"},
      {"pn-text clipped 0 1:2 - 0:0:0 clip:3:0:0:1:1\n", "a run needs at least one item"},
      {"pn-text text 0 1:2 - 0:0:0\n", "pn-text ORDER"},
      {"pn-text text 0 1:2 - 0:0:0 full:0:0:l:-:0,0:8,1,0,0,0:FFFF\n", "bits are 1 bytes"},
      {"pn-text text 0 1:2 - 0:0:0 full:0:0:lx:-:0,0:8,1,0,0,0:FF\n", "item flags"},
      {"pn-text text 0 1:2 - 0:0:0 index:1:0,0\n", "the order cannot be encoded"},
      {"pn-text text 0 1:2 - 0:0:0 full:0:0:l:-:-:8,1,0,0,0:FF\n", "the order cannot be encoded"},
      {"pn-text text 8 1:2 - 0:0:0 full:0:0:l:-:0,0:8,1,0,0,8:FF\n", "needs the new-advance flag"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    Parsed q = Parse((std::string(c.text) + "pn-send\n").c_str());
    EXPECT_FALSE(q.ok);
    EXPECT_EQ(q.error.line, 1u);
    EXPECT_NE(std::string(q.error.message).find(c.message), std::string::npos) << q.error.message;
  }
}

}  // namespace
