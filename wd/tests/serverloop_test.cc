// End to end: the real WinStation driver, loaded from its module file, talks through the loopback
// transport to the project's test server running a scenario file in the same process. The two
// sides' codecs meet here: the server decodes what the driver and the client module really sent
// and checks it against the fixture the client was configured from, and the driver paints what
// the server's encoders produced.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/clientinfo.h"
#include "serverlink.h"

namespace {

const std::string kData = SERVERLOOP_DATA;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The client fixture: [record] values and [settings] lines.
struct ClientFixture {
  std::map<std::string, std::string> record;
  std::vector<std::string> settings;
};

ClientFixture LoadFixture() {
  ClientFixture f;
  std::istringstream in(ReadFile(kData + "/loop_client.ini"));
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    if (section == "[settings]") {
      f.settings.push_back(line);
    } else {
      size_t eq = line.find('=');
      if (eq != std::string::npos) f.record[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return f;
}

uint32_t Number(const std::string& text) {
  return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// The client-information record the engine would build from the fixture, scrambled.
Bytes ClientRecord(const ClientFixture& f) {
  const auto& r = f.record;
  EngClientInfoFields fields{};
  fields.flags = static_cast<uint8_t>(Number(r.at("Flags")));
  fields.keyboard_layout = Number(r.at("KeyboardLayout"));
  fields.keyboard_type_value = Number(r.at("KeyboardType"));
  std::istringstream ports(r.at("Ports"));
  for (uint8_t& p : fields.ports) {
    unsigned v = 0;
    ports >> v;
    p = static_cast<uint8_t>(v);
  }
  fields.domain = r.at("Domain").c_str();
  fields.user_name = r.at("UserName").c_str();
  fields.password = r.at("Password").c_str();
  fields.client_directory = r.at("ClientDirectory").c_str();
  fields.work_directory = r.at("WorkDirectory").c_str();
  fields.initial_program = r.at("InitialProgram").c_str();
  fields.client_name = r.at("ClientName").c_str();
  Bytes record(EngClientInfoLength(fields));
  uint32_t length = 0;
  EXPECT_EQ(
      EngClientInfoEncode(fields, record.data(), static_cast<uint32_t>(record.size()), &length),
      STATUS_SUCCESS);
  EXPECT_EQ(EngClientInfoScramble(record.data(), length,
                                  static_cast<uint8_t>(Number(r.at("ScrambleSeed")))),
            STATUS_SUCCESS);
  return record;
}

struct Options {
  std::string scenario;  // file in the data folder
  LinkCut cut = LinkCut::kWhole;
  uint32_t seed = 1;
  bool reducer = false;
  bool split = false;  // the server's split fault from the start of the session
};

// One session: the fixture's client, the scenario, the link; connected and run until quiet.
struct Loop {
  ClientFixture fixture = LoadFixture();
  WdHarness h;
  TsScenario scenario;  // large: the Loop lives on the heap
  ServerLink link;

  bool Start(const Options& o) {
    std::string text = ReadFile(kData + "/" + o.scenario);
    if (o.split) {
      size_t at = text.find("\nhandshake\n");
      if (at == std::string::npos) return false;
      text.insert(at + 11, "fault split on\n");
    }
    TsParseError error{};
    if (!TsScenarioParse(text.data(), static_cast<uint32_t>(text.size()), &scenario, &error)) {
      ADD_FAILURE() << o.scenario << ":" << error.line << ": " << error.message;
      return false;
    }
    WdHarnessOptions options;
    options.settings = fixture.settings;
    options.reducer = o.reducer;
    options.client_record = ClientRecord(fixture);
    if (h.Start(options) != STATUS_SUCCESS) return false;
    if (!ServerLinkOpen(&link, &h, &scenario, o.cut, o.seed)) return false;
    ServerLinkConnect(&link);
    ServerLinkRun(&link);
    return true;
  }
  ~Loop() { ServerLinkClose(&link); }

  const TsReport& report() const { return *TsSessionReport(link.session); }
  std::string Log() const {
    std::string out;
    for (const std::string& line : link.log) out += line + "\n";
    return out;
  }
  void Keys(const Bytes& codes) {
    WdKeyboardInput input{static_cast<uint16_t>(codes.size()), codes.data()};
    ASSERT_EQ(h.Set(WDINFO_KEYBOARD_SCANCODES, &input, sizeof input), STATUS_SUCCESS);
    ServerLinkRun(&link);
  }
  // The client ends the session.
  void Disconnect() {
    ASSERT_EQ(h.Set(WDINFO_DISCONNECT, nullptr, 0), STATUS_SUCCESS);
    ServerLinkRun(&link);
  }
};

std::unique_ptr<Loop> Session(const Options& o) {
  auto loop = std::make_unique<Loop>();
  EXPECT_TRUE(loop->Start(o)) << o.scenario;
  return loop;
}

std::string Golden(const std::string& name, const std::string& actual) {
  std::string expected = ReadFile(kData + "/" + name);
  if (expected != actual) {
    std::ofstream(testing::TempDir() + name + ".actual", std::ios::binary) << actual;
  }
  return expected;
}

TEST(ServerLoop, WholeStartDecodesEveryFieldAsConfigured) {
  auto loop = Session({"loop_start.scn"});
  Loop& l = *loop;
  const TsReport& r = l.report();
  EXPECT_TRUE(r.client_detected);
  EXPECT_TRUE(r.confirmed);
  EXPECT_TRUE(ServerLinkSaw(l.link, ENG_EVENT_TTY_CONNECTED));
  EXPECT_TRUE(ServerLinkSaw(l.link, ENG_EVENT_CONNECTED));

  // One module record per poll, the client's first: the client module, the transport, WSDRV.
  ASSERT_EQ(r.module_count, 3u);
  const uint8_t classes[] = {MODCLASS_CLIENT, MODCLASS_TD, MODCLASS_WD};
  const char* files[] = {"SESSCORE.DDL", "LOOPTD.DDL", "WSDRV.DDL"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.modules[i].head.module_class, classes[i]) << i;
    EXPECT_EQ(r.modules[i].head.remaining, 2 - i) << i;
    EXPECT_STREQ(r.modules[i].head.file_name, files[i]) << i;
  }
  std::vector<size_t> module_writes;
  for (size_t i = 0; i < l.h.loop.writes.size(); ++i) {
    if (!l.h.loop.writes[i].bytes.empty() && l.h.loop.writes[i].bytes[0] == WDCMD_MODULE_INFO)
      module_writes.push_back(i);
  }
  EXPECT_EQ(module_writes.size(), 3u);

  // The client record, decoded by the server, against the fixture.
  ASSERT_TRUE(r.has_client_info);
  const TsClientInfo& ci = r.client_info;
  const auto& f = l.fixture.record;
  const struct {
    const char* key;
    const char* decoded;
  } strings[] = {
      {"ClientName", ci.client_name},
      {"UserName", ci.user_name},
      {"Domain", ci.domain},
      {"Password", ci.password},
      {"ClientDirectory", ci.client_directory},
      {"WorkDirectory", ci.work_directory},
      {"InitialProgram", ci.initial_program},
  };
  for (const auto& s : strings) EXPECT_EQ(f.at(s.key), s.decoded) << s.key;
  uint32_t type = Number(f.at("KeyboardType"));
  const struct {
    const char* what;
    uint32_t expected, decoded;
  } numbers[] = {
      {"flags", Number(f.at("Flags")), ci.flags},
      {"layout", Number(f.at("KeyboardLayout")), ci.keyboard_layout},
      {"scrambled", 1, ci.scrambled},
      {"seed", Number(f.at("ScrambleSeed")), ci.seed},
      {"version low", 1, ci.version_low},
      {"version high", 4, ci.version_high},
      {"build", kClientInfoBuild, ci.build},
      {"keyboard type low", type & 0xFFFF, ci.keyboard_type_low},
      {"keyboard type third", (type >> 16) & 0xFF, ci.keyboard_type_third},
      {"keyboard type (fourth byte 0x81)", 1, ci.keyboard_type},
      {"function keys (fourth byte 0x81)", 525, ci.function_keys},
      {"lpt1", 1, ci.ports[0]},
      {"port1", 3, ci.ports[1]},
      {"lpt2", 2, ci.ports[2]},
      {"port2", 4, ci.ports[3]},
      {"lpt3", 0, ci.ports[4]},
      {"port3", 0, ci.ports[5]},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.expected, n.decoded) << n.what;

  // WSDRV's record: what its settings and the transport configured.
  ASSERT_TRUE(r.has_wd_info);
  EXPECT_EQ(r.wd_info.buffer_length, 1024);
  EXPECT_EQ(r.wd_info.out_buf_count_host, l.h.loop.out_buf_count_host);
  EXPECT_EQ(r.wd_info.volume_serial, 0x1A2B3C4Du);
  EXPECT_EQ(r.wd_info.client_to_server_power, 0);  // no reducer in this session
  EXPECT_EQ(r.wd_info.server_to_client_power, 0);
  EXPECT_GT(r.wd_info.video_mode_count, 0);

  // The scenario's own checks, then the server's terminate: acknowledged, the session ends.
  EXPECT_EQ(r.expect_failures, 0u) << l.Log();
  EXPECT_EQ(r.protocol_errors, 0u) << l.Log();
  EXPECT_TRUE(TsSessionEnded(l.link.session));
  EXPECT_TRUE(TsSessionSucceeded(l.link.session)) << l.Log();
  EXPECT_EQ(r.terminate_acks, 1u);
  EXPECT_TRUE(ServerLinkSaw(l.link, ENG_EVENT_BROKEN_BY_HOST));
}

TEST(ServerLoop, DetectStringAndStartSurviveAnyCut) {
  const Options cases[] = {
      {"loop_start.scn", LinkCut::kSingle},
      {"loop_start.scn", LinkCut::kRandom, 7},
      {"loop_start.scn", LinkCut::kRandom, 12345},
  };
  for (const Options& o : cases) {
    auto loop = Session(o);
    EXPECT_TRUE(TsSessionSucceeded(loop->link.session)) << o.seed << "\n" << loop->Log();
    EXPECT_TRUE(ServerLinkSaw(loop->link, ENG_EVENT_CONNECTED)) << o.seed;
  }
}

// The text scenario paints the golden screen whatever the cut, with the server's split fault,
// and with the reducer on in both directions; the client then ends the session.
TEST(ServerLoop, TextScreenIsTheSameUnderEveryTransport) {
  struct Case {
    const char* what;
    Options o;
  };
  const Case cases[] = {
      {"whole writes", {"loop_text.scn"}},
      {"1-byte chunks", {"loop_text.scn", LinkCut::kSingle}},
      {"random cuts", {"loop_text.scn", LinkCut::kRandom, 99}},
      {"server split fault", {"loop_text.scn", LinkCut::kWhole, 1, false, true}},
      {"reducer", {"loop_text.scn", LinkCut::kWhole, 1, true}},
      {"reducer, random cuts", {"loop_text.scn", LinkCut::kRandom, 5, true}},
      {"reducer, split fault", {"loop_text.scn", LinkCut::kWhole, 1, true, true}},
  };
  for (const Case& c : cases) {
    auto loop = Session(c.o);
    Loop& l = *loop;
    std::string screen = l.h.Screen();
    EXPECT_EQ(screen, Golden("loop_text.screen", screen)) << c.what;
    const TsReport& r = l.report();
    EXPECT_EQ(r.compress_server, c.o.reducer) << c.what;
    EXPECT_EQ(r.compress_client, c.o.reducer) << c.what;
    if (c.o.reducer) {
      EXPECT_EQ(r.wd_info.server_to_client_power, 13) << c.what;
      EXPECT_EQ(r.wd_info.client_to_server_power, 11) << c.what;
    }
    EXPECT_FALSE(TsSessionEnded(l.link.session)) << c.what << "\n" << l.Log();
    l.Disconnect();
    EXPECT_TRUE(TsSessionEnded(l.link.session)) << c.what;
    EXPECT_EQ(TsSessionEnd(l.link.session), kTsEndClientTerminated) << c.what;
    EXPECT_TRUE(TsSessionSucceeded(l.link.session)) << c.what << "\n" << l.Log();
    EXPECT_EQ(r.terminate_requests, 1u) << c.what;
  }
}

TEST(ServerLoop, TypedKeysArriveAndAreEchoed) {
  for (bool reducer : {false, true}) {
    auto loop = Session({"loop_echo.scn", LinkCut::kWhole, 1, reducer});
    Loop& l = *loop;
    // Shift+H, i, space, 5 (make and release codes), then Enter.
    l.Keys({0x2A, 0x23, 0xA3, 0xAA, 0x17, 0x97, 0x39, 0xB9, 0x06, 0x86});
    EXPECT_FALSE(TsSessionEnded(l.link.session));
    l.Keys({0x1C, 0x9C});
    const TsReport& r = l.report();
    EXPECT_EQ(r.key_count, 12u) << reducer;
    const uint8_t first[] = {0x2A, 0x23, 0xA3, 0xAA};
    EXPECT_EQ(0, std::memcmp(r.keys, first, sizeof first)) << reducer;
    std::string screen = l.h.Screen();
    std::istringstream rows(screen);
    std::string header, row0, row1, row2;
    std::getline(rows, header);
    std::getline(rows, row0);
    std::getline(rows, row1);
    std::getline(rows, row2);
    EXPECT_EQ(row0.substr(0, 6), "> Hi 5") << reducer << "\n" << screen;
    EXPECT_EQ(row2.substr(0, 4), "done") << reducer;
    l.Disconnect();
    EXPECT_TRUE(TsSessionSucceeded(l.link.session)) << reducer << "\n" << l.Log();
  }
}

TEST(ServerLoop, OutputStopAndResume) {
  auto loop = Session({"loop_stop.scn"});
  Loop& l = *loop;
  uint32_t resumes = l.report().resumes;  // output-on at connect already sent one
  ASSERT_EQ(l.h.Set(WDINFO_OUTPUT_OFF, nullptr, 0), STATUS_SUCCESS);
  ServerLinkRun(&l.link);
  EXPECT_EQ(l.report().stop_requests, 1u);
  EXPECT_EQ(l.h.Screen().find("resumed"), std::string::npos);
  ASSERT_EQ(l.h.Set(WDINFO_OUTPUT_ON, nullptr, 0), STATUS_SUCCESS);
  ServerLinkRun(&l.link);
  EXPECT_EQ(l.report().resumes, resumes + 1);
  EXPECT_NE(l.h.Screen().find("resumed"), std::string::npos) << l.Log();
  l.Disconnect();
  EXPECT_TRUE(TsSessionSucceeded(l.link.session)) << l.Log();
}

// Hostile server input does not crash the client (the sanitizer build checks every access), the
// session goes on, and ordinary text still paints afterwards.
TEST(ServerLoop, FaultModesDoNoHarm) {
  for (bool reducer : {false, true}) {
    auto loop = Session({"loop_faults.scn", LinkCut::kRandom, 3, reducer});
    Loop& l = *loop;
    EXPECT_NE(l.h.Screen().find("still here"), std::string::npos) << reducer << "\n" << l.Log();
    l.Disconnect();
    EXPECT_TRUE(TsSessionEnded(l.link.session)) << reducer;
    EXPECT_EQ(l.report().terminate_requests, 1u) << reducer;
  }
}

}  // namespace
