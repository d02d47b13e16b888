// Whole sessions over the serial line in one process, on the machine's virtual clock. The host's
// own connection loader loads a COM1 entry with the framing, reliable-delivery, encryption and
// compression drivers on, from the module files and the INI files as a user installs them (the
// tests' channel driver CHANSINK added to the WinStation driver's list); the engine connects
// through TRCOM and the PC's UART. The UART's far end is one end of a socket pair whose other end
// the test server's session plays, framed and numbered as the client's drivers are, and between
// them lies the machine's faulty stretch of line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chansink.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "host/connection.h"
#include "host/host.h"
#include "host/loader.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "machine/entropy.h"
#include "machine/faultline.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/uart.h"
#include "net/trcom.h"
#include "pd/acklink.h"
#include "pd/cipher.h"
#include "pd/framer.h"
#include "pd/pktcomp.h"
#include "pd/shrinkc.h"
#include "testserver/scenario.h"
#include "testserver/session.h"
#include "wd/wsdrv.h"

namespace {

constexpr char kEntry[] = "DemoChannel";
constexpr char kFolder[] = "C:\\FARSCOPE";
constexpr char kAppsrv[] = "C:\\FARSCOPE\\APPSRV.INI";
constexpr char kModuleIni[] = "C:\\FARSCOPE\\MODULE.INI";
constexpr char kFarscopeIni[] = "C:\\FARSCOPE\\FARSCOPE.INI";
// The number the WinStation driver gives the first channel name outside its own table; the
// scenarios check it with `expect channel`.
constexpr uint16_t kSinkChannel = 12;
constexpr uint32_t kMaxRetryTime = 60000;       // [Reliable] MaxRetryTime as installed
constexpr time_t kModuleFileTime = 1767268800;  // 2026-01-01 12:00 UTC

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHostFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Two drivers as the engine loads them, watched: each load routine is the driver's own, and then
// the link the engine (or the driver above) calls through gets a copy of the driver's procedure
// table whose poll notes each stall it reports, with whether ACKLINK had a receive gap open at
// that moment. ACKLINK is where stalls come from; WSDRV's poll is what the engine receives.
struct Watched {
  const ModuleProc* procedures = nullptr;  // the driver's own table
  ModuleProc table[kPdProcCount] = {};     // the copy the link holds
  const void* instance = nullptr;
  int stalls = 0;
  int with_gap = 0;
};
Watched g_acklink_watch, g_wsdrv_watch;
const AcklinkData* g_acklink = nullptr;

Status WatchedPoll(void* instance, void* argument) {
  Watched* w = instance == g_acklink_watch.instance ? &g_acklink_watch : &g_wsdrv_watch;
  const Status status = w->procedures[kProcPoll](instance, argument);
  if (status == ENG_EVENT_SEND_STALLED) {
    ++w->stalls;
    if (g_acklink != nullptr && g_acklink->link.gap_open()) ++w->with_gap;
  }
  return status;
}

void Watch(void* link, Watched* w) {
  auto* l = static_cast<ModuleLink*>(link);
  w->procedures = l->procedures;
  for (uint16_t i = 0; i < l->proc_count && i < kPdProcCount; ++i) w->table[i] = l->procedures[i];
  w->table[kProcPoll] = WatchedPoll;
  l->procedures = w->table;
  w->instance = l->instance;
}

uint16_t WatchAcklinkLoad(void* link, uint16_t segment) {
  const uint16_t status = AcklinkModule()->load(link, segment);
  if (status == STATUS_SUCCESS) {
    g_acklink = static_cast<const AcklinkData*>(ModuleImageData(segment));
    Watch(link, &g_acklink_watch);
  }
  return status;
}

uint16_t WatchWsdrvLoad(void* link, uint16_t segment) {
  const uint16_t status = WsdrvModule()->load(link, segment);
  if (status == STATUS_SUCCESS) Watch(link, &g_wsdrv_watch);
  return status;
}

// The machine's random device for these sessions: seeded, so that the encryption key the client
// makes, and with it every byte on the line and each fault the line's seed picks, are the same on
// every run.
class SeededRandomDevice : public machine::CharDevice {
 public:
  explicit SeededRandomDevice(uint32_t seed) : state_(seed != 0 ? seed : 1) {}
  uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) override {
    for (uint16_t i = 0; i < count; ++i) {
      state_ ^= state_ << 13;
      state_ ^= state_ >> 17;
      state_ ^= state_ << 5;
      data[i] = static_cast<uint8_t>(state_ >> 24);
    }
    *done = count;
    return machine::kDosOk;
  }
  uint16_t Write(const uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return machine::kDosErrAccessDenied;
  }

 private:
  uint32_t state_;
};

// The events the engine gave the host's status callback.
std::vector<uint16_t>* g_events = nullptr;

uint16_t StatusCallback(uint16_t, uint16_t code, uint16_t, uint16_t) {
  if (g_events != nullptr) g_events->push_back(code);
  return 0;
}

// The stream `vc-random` sends: its bytes' hash (as CHANSINK keeps it) and its number of writes,
// from the generator as the scenario format defines it.
struct RandomStream {
  uint64_t hash = kChanSinkHashStart;
  uint32_t writes = 0;
};
RandomStream ExpectedStream(uint32_t bytes, uint32_t seed, uint32_t largest) {
  auto next = [](uint32_t* x) {
    *x ^= *x << 13;
    *x ^= *x >> 17;
    *x ^= *x << 5;
    return *x;
  };
  RandomStream out;
  uint32_t data = seed != 0 ? seed : 1;
  uint32_t size = seed ^ 0x9E3779B9u;
  for (uint32_t sent = 0; sent < bytes; ++out.writes) {
    const uint32_t n = std::min(1 + next(&size) % largest, bytes - sent);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = static_cast<uint8_t>(next(&data) >> 24);
      out.hash = ChanSinkHash(out.hash, &b, 1);
    }
    sent += n;
  }
  return out;
}

// The PC with the installed client in C:\FARSCOPE, the engine loaded by the host's loader, and
// the test server at the far end of COM1.
class ChannelSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chansession-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::string program = folder_ + "/FARSCOPE";
    std::filesystem::create_directories(program);
    // The module records the client sends carry each file's time and date, which DOS gives in
    // local time: one stamp and one time zone, so that the same bytes cross the line on every
    // run and every host.
    setenv("TZ", "UTC0", 1);
    tzset();
    for (const char* file : {"SESSCORE.DDL", "WSDRV.DDL", "SHRINKC.DLL", "TRCOM.DDL", "FRAMER.DDL",
                             "ACKLINK.DDL", "CIPHER.DDL", "PKTCOMP.DDL", "CHANSINK.DDL"}) {
      const std::string installed = program + "/" + file;
      std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + file, installed);
      const utimbuf stamp = {kModuleFileTime, kModuleFileTime};
      ASSERT_EQ(utime(installed.c_str(), &stamp), 0) << installed;
    }
    InstallIniFiles(program);

    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.start_time_given = true;
    cfg.start_ms_of_day = 10 * 3600000;
    cfg.drives = {{'C', folder_, false, 0}};
    pc_ = std::make_unique<machine::Machine>(cfg);
    pc_->files().InstallDevice(machine::kEntropyDeviceName,
                               std::make_shared<SeededRandomDevice>(1));
    const machine::ModuleDescriptor watched_acklink = {"ACKLINK", WatchAcklinkLoad,
                                                       AcklinkModule()->data_size};
    const machine::ModuleDescriptor watched_wsdrv = {"WSDRV", WatchWsdrvLoad,
                                                     WsdrvModule()->data_size};
    for (const machine::ModuleDescriptor* d :
         {SesscoreModule(), ShrinkcModule(), TrcomModule(), FramerModule(), CipherModule(),
          PktCompModule(), ChanSinkModule(), &watched_acklink, &watched_wsdrv}) {
      ASSERT_TRUE(pc_->modules().Register(*d)) << d->id;
    }
    ASSERT_NE(pc_->StartProgram("C:\\FARSCOPE\\FARSCOPE.EXE", ""), 0);

    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server_fd_ = fds[1];
    fcntl(server_fd_, F_SETFL, fcntl(server_fd_, F_GETFL) | O_NONBLOCK);
    uart_ = pc_->serial().port(0);
    ASSERT_NE(uart_, nullptr);
    uart_->SetFarEndFd(fds[0]);

    g_events = &events_;
    log_ = LogTable();
    engine_link_.log = log_;
    ASSERT_EQ(HostLoadEngine(kFolder, &engine_link_), STATUS_SUCCESS);
    engine_loaded_ = true;
    const HostEngineTables& engine = HostEngine();
    eng_ = engine.procedures;
    LogAttachClib(engine.clib);
    context_.entry_name = kEntry;
    context_.ini_names = {"C:\\FARSCOPE\\", kFarscopeIni, kAppsrv, kModuleIni, "", ""};
    context_.logon = {"PC1", "", "", "", nullptr, nullptr, "", ""};
    context_.client_name = "PC1";
    context_.engine = &engine;
    context_.log = log_;
    context_.profile = ProfileTable(engine.clib);
    context_.load_connection = HostLoadConnection;
    HostConnectionAttach(&context_);
  }

  void TearDown() override {
    if (session_open_) {
      eng_->EngDisconnect(handle_);
      eng_->EngUnloadDrivers(handle_);
      eng_->EngCloseSession(handle_);
    }
    g_acklink = nullptr;
    g_acklink_watch = g_wsdrv_watch = Watched{};
    HostConnectionAttach(nullptr);
    if (context_.profile != nullptr) context_.profile->ProfileFlushAll();
    if (engine_loaded_) HostUnloadEngine(&engine_link_);
    LogAttachClib(nullptr);
    g_events = nullptr;
    if (session_ != nullptr) TsSessionDestroy(session_);
    pc_.reset();
    if (server_fd_ >= 0) close(server_fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The INI files as installed, with the channel driver in the WinStation driver's list and the
  // entry: COM1 with all four protocol drivers on.
  static void InstallIniFiles(const std::string& program) {
    const std::string source = FARSCOPE_INI_SOURCE;
    std::string module = ReadHostFile(source + "/MODULE.INI");
    const std::string list = "VirtualDriver =";
    const size_t at = module.find(list);
    ASSERT_NE(at, std::string::npos);
    module.insert(at + list.size(), " ChanSink");
    module += "\r\n[ChanSink]\r\nDriverName = CHANSINK.DDL\r\n";
    WriteHostFile(program + "/MODULE.INI", module);
    WriteHostFile(program + "/FARSCOPE.INI", ReadHostFile(source + "/FARSCOPE.INI"));
    WriteHostFile(program + "/APPSRV.INI",
                  ReadHostFile(source + "/APPSRV.INI") + "\r\n[" + kEntry +
                      "]\r\nTransportDriver = Standard COM Port\r\nWinStationDriver = ZRA "
                      "3.0\r\nDeviceName = COM1\r\nFraming = On\r\nReliable = On\r\nEncrypt = "
                      "On\r\nCompress = On\r\n");
  }

  uint64_t NowMs() { return pc_->clock().NowMicros() / 1000; }

  // Loads the scenario (from this folder's data) into the server's session.
  void StartServer(const char* name) {
    scenario_ = std::make_unique<TsScenario>();
    TsParseError error{};
    const std::string path = std::string(SESSION_SCENARIOS) + "/" + name;
    ASSERT_TRUE(TsScenarioLoad(path.c_str(), scenario_.get(), &error))
        << error.line << ": " << error.message;
    TsSessionOptions options{};
    options.log = [](void* context, const char* line) {
      static_cast<ChannelSession*>(context)->server_log_.emplace_back(line);
    };
    options.log_context = this;
    options.framing = true;
    options.reliable = true;
    session_ = TsSessionCreate(scenario_.get(), &options);
    ASSERT_NE(session_, nullptr);
    TsSessionStart(session_, NowMs());
  }

  // The server's side of the line: what the client's UART sent is fed to the session, its
  // timers run as time passes (its acknowledgements among them), and what it writes goes onto
  // the line as far as the socket takes it. True when bytes moved.
  bool PumpServer() {
    bool moved = false;
    const uint64_t now = NowMs();
    uint8_t buffer[4096];
    for (;;) {
      const ssize_t n = recv(server_fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      TsSessionReceive(session_, buffer, static_cast<uint32_t>(n), now);
      moved = true;
    }
    if (moved || now != advanced_ms_) {
      TsSessionAdvance(session_, now);
      advanced_ms_ = now;
    }
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (TsSessionPeekWrite(session_, &data, &length)) {
      const ssize_t n = send(server_fd_, data, length, MSG_NOSIGNAL);
      if (n <= 0) break;
      TsSessionWriteDone(session_, static_cast<uint32_t>(n));
      TsSessionAdvance(session_, now);
      moved = true;
    }
    return moved;
  }

  // The far end runs at every service point of the machine, as a program on the other side of
  // the line would run beside it: the server's session is pumped. The virtual clock otherwise
  // moves only when the client yields, so the far end lets machine time pass while nothing
  // happens: a microsecond at the first quiet service point, twice as much after every 32 more
  // of them, up to a millisecond; bytes crossing the socket, sent by the UART's transmitter or
  // waiting in its receiver start it over. So the client's own work takes little time (a frame
  // it sends is not spread over milliseconds) and an idle wait little real time. Past the run's
  // bound the far end hangs up, which ends the session.
  static void FarEndHook(void* context) { static_cast<ChannelSession*>(context)->FarEnd(); }
  void FarEnd() {
    if (server_fd_ < 0) return;
    const uint64_t transmitted = uart_->transmitted();
    if (PumpServer() || uart_->received_waiting() > 0 || transmitted != transmitted_) {
      transmitted_ = transmitted;
      quiet_ = 0;
    } else {
      pc_->clock().Advance(uint64_t{1} << std::min<uint32_t>(quiet_++ / 32, 10));
    }
    if (script_) script_();
    if (NowMs() > give_up_ms_) {
      close(server_fd_);
      server_fd_ = -1;
    }
  }

  // Opens the session, loads the entry with the host's connection loader, connects and runs the
  // session loop until the session ends (or `virtual_ms` of machine time have passed and the far
  // end hung up). The result is the event that ended it: ENG_EVENT_BROKEN_BY_HOST or an error.
  Status Run(uint64_t virtual_ms) {
    const EngSessionOpenRecord record{kEngSessionVersion, StatusCallback, "PC1", nullptr, nullptr};
    EXPECT_EQ(eng_->EngOpenSession(&record, &handle_), STATUS_SUCCESS);
    session_open_ = true;
    const Status loaded =
        HostLoadConnection(handle_, kEntry, nullptr, kAppsrv, kModuleIni, "", kFarscopeIni);
    EXPECT_EQ(loaded, STATUS_SUCCESS);
    if (loaded != STATUS_SUCCESS) return loaded;
    EXPECT_NE(g_acklink, nullptr) << "the reliable-delivery driver was not loaded";
    EXPECT_NE(g_wsdrv_watch.instance, nullptr) << "the WinStation driver was not loaded";
    const Status connected = eng_->EngConnect(handle_);
    EXPECT_EQ(connected, STATUS_SUCCESS);
    if (connected != STATUS_SUCCESS) return connected;
    give_up_ms_ = NowMs() + virtual_ms;
    pc_->AddPollHook(&ChannelSession::FarEndHook, this);
    eng_->EngRun(handle_);
    pc_->RemovePollHook(&ChannelSession::FarEndHook, this);
    for (const uint16_t event : events_) {
      if (event == ENG_EVENT_BROKEN_BY_HOST || event >= 1000) return event;
    }
    return 0;
  }

  bool Saw(uint16_t event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

  // The scenario line of its first step of `kind`.
  uint32_t LineOf(uint8_t kind) const {
    for (uint32_t i = 0; i < scenario_->step_count; ++i) {
      if (scenario_->steps[i].kind == kind) return scenario_->steps[i].line;
    }
    return 0;
  }

  // Whether the server's scenario waits at `line`, with nothing of its own left to send and
  // nothing of the client's unacknowledged.
  bool ServerWaitsAt(uint32_t line) {
    return TsSessionLine(session_) == line && TsSessionPending(session_) == 0 &&
           g_acklink->link.in_flight() == 0;
  }

  ChanSinkTotals SinkTotals() {
    struct {
      EngVdRequest head;
      uint8_t answer[kChanSinkTotalsSize];
    } request{};
    request.head.channel = kSinkChannel;
    request.head.info_class = kChanSinkQueryTotals;
    request.head.data_length = kChanSinkTotalsSize;
    EXPECT_EQ(eng_->EngQueryInformation(handle_, kEngQueryVdRequest, &request, sizeof request),
              STATUS_SUCCESS);
    ChanSinkTotals totals{};
    EXPECT_TRUE(ChanSinkTotalsDecode(request.answer, sizeof request.answer, &totals));
    return totals;
  }

  std::string ServerLog() const {
    std::string all;
    for (const std::string& line : server_log_) all += line + "\n";
    return all;
  }
  bool ServerLogged(const std::string& part) const {
    return ServerLog().find(part) != std::string::npos;
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> pc_;
  machine::Uart* uart_ = nullptr;
  int server_fd_ = -1;
  std::unique_ptr<TsScenario> scenario_;
  TsSession* session_ = nullptr;
  std::vector<std::string> server_log_;
  const VntLog* log_ = nullptr;
  ModuleLinkHost engine_link_{};
  bool engine_loaded_ = false;
  const EngProcedureTable* eng_ = nullptr;
  HostContext context_{};
  uint16_t handle_ = 0;
  bool session_open_ = false;
  std::vector<uint16_t> events_;
  uint64_t give_up_ms_ = 0;
  uint64_t advanced_ms_ = 0;      // the server's time at its last advance
  uint32_t quiet_ = 0;            // service points in a row at which nothing happened
  uint64_t transmitted_ = 0;      // the UART's transmitter count at the last service point
  std::function<void()> script_;  // run by the far end after each pump
};

// The channel driver's hash is 64-bit FNV-1a (its published values), carried on from one packet
// to the next, and its totals answer is laid out as its header says.
TEST(ChanSink, HashesAsFnv1aAcrossPacketsAndAnswersItsTotalsLittleEndian) {
  const auto text = [](const char* t) { return reinterpret_cast<const uint8_t*>(t); };
  EXPECT_EQ(ChanSinkHash(kChanSinkHashStart, nullptr, 0), 0xCBF29CE484222325ull);
  EXPECT_EQ(ChanSinkHash(kChanSinkHashStart, text("a"), 1), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(ChanSinkHash(kChanSinkHashStart, text("foobar"), 6), 0x85944171F73967E8ull);
  EXPECT_EQ(ChanSinkHash(ChanSinkHash(kChanSinkHashStart, text("foo"), 3), text("bar"), 3),
            0x85944171F73967E8ull);
  const uint8_t answer[kChanSinkTotalsSize] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0xE8, 0x67, 0x39, 0xF7, 0x71, 0x41, 0x94, 0x85};
  ChanSinkTotals totals{};
  ASSERT_TRUE(ChanSinkTotalsDecode(answer, sizeof answer, &totals));
  EXPECT_EQ(totals.packets, 3u);
  EXPECT_EQ(totals.bytes, 1u << 20);
  EXPECT_EQ(totals.hash, 0x85944171F73967E8ull);
  EXPECT_FALSE(ChanSinkTotalsDecode(answer, kChanSinkTotalsSize - 1, &totals));
}

// The faulty line of these sessions: of the bursts in each direction a tenth is dropped, a tenth
// repeated and a tenth held back 30 ms, as the seed picks them.
machine::LineFaults TenthsOfBurstsFaulty(uint32_t seed) {
  machine::LineFaults faults;
  faults.seed = seed;
  faults.drop = 10;
  faults.duplicate = 10;
  faults.reorder = 10;
  faults.reorder_ms = 30;
  return faults;
}

// A line that loses, repeats and reorders one burst in ten each way, from the detect strings to
// the terminate: the megabyte arrives on the channel whole, in order and in the packets the
// server wrote, and stalls reach the engine through the WinStation driver's poll while the
// reliable-delivery driver has a receive gap open (the engine consumes them: neither the status
// callback nor the log sees one).
TEST_F(ChannelSession, AMegabyteOfChannelDataCrossesAFaultyLineByteExact) {
  uart_->SetLineFaults(TenthsOfBurstsFaulty(15));
  StartServer("megabyte.scn");
  const auto started = std::chrono::steady_clock::now();
  const uint64_t virtual_start = NowMs();
  EXPECT_EQ(Run(3'600'000), ENG_EVENT_BROKEN_BY_HOST) << ServerLog();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const RandomStream expected = ExpectedStream(1 << 20, 15, 2000);
  const ChanSinkTotals got = SinkTotals();
  EXPECT_EQ(got.bytes, 1u << 20);
  EXPECT_EQ(got.hash, expected.hash) << "the data arrived changed or out of order";
  EXPECT_EQ(got.packets, expected.writes);
  EXPECT_TRUE(Saw(ENG_EVENT_CONNECTED));
  EXPECT_EQ(TsSessionReport(session_)->expect_failures, 0u) << ServerLog();
  for (const char* line :
       {"compression running", "encryption: both directions", "terminate sent"}) {
    EXPECT_TRUE(ServerLogged(line)) << line << "\n" << ServerLog();
  }

  EXPECT_GT(g_acklink_watch.with_gap, 0) << g_acklink_watch.stalls << " stalls, none with a gap";
  EXPECT_GT(g_wsdrv_watch.with_gap, 0) << "no stall reached the engine";
  for (const machine::FaultLine* line : {uart_->rx_faults(), uart_->tx_faults()}) {
    const machine::FaultCounts& c = line->counts();
    EXPECT_GT(c.dropped, c.bursts / 20);
    EXPECT_GT(c.duplicated, c.bursts / 20);
    EXPECT_GT(c.reordered, c.bursts / 20);
  }
  RecordProperty("virtual_ms", std::to_string(NowMs() - virtual_start));
  RecordProperty("real_ms", std::to_string(static_cast<int>(seconds * 1000)));
  RecordProperty("stalls", std::to_string(g_acklink_watch.stalls));
  RecordProperty("stalls_with_gap", std::to_string(g_acklink_watch.with_gap));
  RecordProperty("bursts_to_client", std::to_string(uart_->rx_faults()->counts().bursts));
}

// The start of a session over the same faulty line, for fault seeds whose faults fall on the
// frames of the handshake: the client's module records, each sent as one burst, are lost,
// repeated and overtaken until the reliable-delivery driver gets them through, and the session
// connects, carries its channel data and ends as the server says.
class FaultyStart : public ChannelSession, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FaultyStart, TheSessionConnectsAndEndsAsTheServerSays) {
  uart_->SetLineFaults(TenthsOfBurstsFaulty(GetParam()));
  StartServer("connect.scn");
  EXPECT_EQ(Run(600'000), ENG_EVENT_BROKEN_BY_HOST) << ServerLog();
  EXPECT_TRUE(Saw(ENG_EVENT_CONNECTED));
  const ChanSinkTotals got = SinkTotals();
  EXPECT_EQ(got.bytes, 4096u);
  EXPECT_EQ(got.hash, ExpectedStream(4096, 15, 2000).hash);
  EXPECT_EQ(TsSessionReport(session_)->expect_failures, 0u) << ServerLog();
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultyStart, ::testing::Values(1u, 2u, 4u, 5u, 7u, 8u, 9u));

// The line goes dead in the middle of the session: a key the client sends then is never
// acknowledged, and the session ends with 1069 once MaxRetryTime of back-off is spent, which on
// the virtual clock takes no real minute.
TEST_F(ChannelSession, ADeadLinkEndsTheSessionWithConnectionDroppedAtMaxRetryTime) {
  StartServer("deadlink.scn");
  const uint32_t wait_line = LineOf(kTsStepWaitKey);
  uint64_t pressed = 0;
  uint64_t sent = 0;  // when the key's frame was sent and kept for its acknowledgement
  script_ = [&] {
    if (pressed != 0) {
      if (sent == 0 && g_acklink->link.in_flight() > 0) sent = NowMs();
      return;
    }
    if (!Saw(ENG_EVENT_CONNECTED) || !ServerWaitsAt(wait_line)) return;
    machine::LineFaults dead;
    dead.silent = true;
    dead.silent_at_ms = NowMs();
    uart_->SetLineFaults(dead);
    pressed = NowMs();
    EXPECT_TRUE(pc_->keyboard().InjectKey(0x1E));
  };
  EXPECT_EQ(Run(10 * kMaxRetryTime), ERR_CONNECTION_DROPPED) << ServerLog();
  EXPECT_TRUE(Saw(ERR_CONNECTION_DROPPED)) << "the host was not told";
  ASSERT_NE(pressed, 0u) << "the server never waited for the key\n" << ServerLog();
  ASSERT_NE(sent, 0u) << "the key's frame never reached the line";
  // The drop comes once MaxRetryTime of back-off has been spent since the frame's send: each
  // retransmission deadline is seen at the engine's next poll of the driver, a timer tick at
  // most while the engine idles, so the seven deadlines from the first time-out on add less
  // than a second.
  const uint64_t elapsed = NowMs() - sent;
  EXPECT_GE(g_acklink->link.backoff_spent(), kMaxRetryTime);
  EXPECT_GE(elapsed, kMaxRetryTime);
  EXPECT_LT(elapsed, kMaxRetryTime + 1000);
  EXPECT_GT(g_acklink_watch.stalls, 0) << "the back-off was never reported as a stall";
  EXPECT_GT(uart_->tx_faults()->counts().silenced, 0u) << "nothing the client sent met the silence";
  RecordProperty("virtual_ms_to_drop", std::to_string(elapsed));
}

}  // namespace
