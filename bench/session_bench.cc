// Sessions against the test server program (farscope-testserver) on loopback:
//   BM_PlainSocket/<scenario>  a plain socket that sends the client's recorded bytes and reads
//                              everything the server sends: the baseline
//   BM_Session/<transport>     WSDRV over TRMSTCP or TRLANWP (the real transports and the
//                              machine's stacks) through the screens scenario, from the connect
//                              to the server's close, with the screen drawn; connect_ms is the
//                              median time from the connect to the connected event
//   BM_KeyEcho/<transport>     a key handed to WSDRV (as the engine's input pump hands it, once
//                              its KeyboardTimer interval is over) until the server's echo is on
//                              the screen: the way to the server and back
// Throughput counts the server's bytes, the same in both. The free engine heap once the session
// is up is reported beside the LowMemReserve WSDRV keeps.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntvideo.h"
#include "net/trlanwp.h"
#include "net/trmstcp.h"
#include "wdharness.h"

namespace {

std::vector<uint8_t> ReadFixture(const char* name) {
  std::ifstream in(std::string(FARSCOPE_BENCH_DATA) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// One test server program on a free loopback port, serving the scenario's sessions one after
// another until it is stopped.
class TestServer {
 public:
  explicit TestServer(const std::string& scenario) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(FARSCOPE_TESTSERVER, FARSCOPE_TESTSERVER, "--port", "0", scenario.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    // Its first line: "port N".
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "port %u", &port) == 1) port_ = static_cast<uint16_t>(port);
  }
  ~TestServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

const std::string kScreens = std::string(FARSCOPE_BENCH_DATA) + "/screens.scn";
const std::string kEcho = std::string(FARSCOPE_BENCH_DATA) + "/echo.scn";

// The plain loop: connect, send what the client sent, read to the end.
size_t PlainSession(uint16_t port, const std::vector<uint8_t>& client, std::vector<uint8_t>* in) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  size_t total = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      send(fd, client.data(), client.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(client.size())) {
    for (;;) {
      ssize_t n = recv(fd, in->data(), in->size(), 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
  }
  close(fd);
  return total;
}

void BM_PlainSocket(benchmark::State& state) {
  const std::vector<uint8_t> client = ReadFixture("screens-client.bin");
  const size_t expected = ReadFixture("screens-server.bin").size();
  TestServer server(kScreens);
  if (server.port() == 0) return state.SkipWithError("the test server does not start");
  std::vector<uint8_t> in(65536);
  for (auto _ : state) {
    if (PlainSession(server.port(), client, &in) != expected) {
      return state.SkipWithError("the server's stream is not the recorded one");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected));
}
BENCHMARK(BM_PlainSocket)->Unit(benchmark::kMillisecond);

struct Transport {
  const char* name;
  const machine::ModuleDescriptor* (*module)();
  const char* file;
  const char* section;
  bool lanwp;
};
const Transport kTransports[] = {
    {"TRMSTCP", TrMsTcpModule, "TRMSTCP.DDL", kTrMsTcpSection, false},
    {"TRLANWP", TrLanWpModule, "TRLANWP.DDL", kTrLanWpSection, true},
};

// WSDRV over the transport, opened with the server's address.
bool Open(WdHarness* h, const Transport& t, uint16_t port) {
  WdHarnessOptions o;
  o.clock = machine::ClockMode::kReal;
  o.network.lanwp = t.lanwp;
  o.network.mstcp = !t.lanwp;
  o.transport = {t.module(), t.file, t.section, {"Address=127.0.0.1:" + std::to_string(port)}};
  return h->Start(o) == STATUS_SUCCESS;
}

// Connects to the server and runs the handshake up to the connected event; false when it does
// not get there.
bool Connect(WdHarness* h) {
  h->GiveChannelTable();
  if (h->Set(WDINFO_CONNECT, nullptr, 0) != STATUS_SUCCESS) return false;
  h->Poll();
  h->Set(WDINFO_OUTPUT_ON, nullptr, 0);
  for (int i = 0; i < 2000000; ++i) {
    Status s = h->Poll();
    if (s == ENG_EVENT_CONNECTED) return true;
    if (s >= 1000) return false;
  }
  return false;
}

// Polls until the session ends (the server's close); false when it runs away.
bool RunToTheEnd(WdHarness* h) {
  for (int i = 0; i < 20000000; ++i) {
    if (h->Poll() >= 1000) return true;
  }
  return false;
}

void BM_Session(benchmark::State& state) {
  const Transport& t = kTransports[state.range(0)];
  state.SetLabel(t.name);
  const size_t bytes = ReadFixture("screens-server.bin").size();
  TestServer server(kScreens);
  if (server.port() == 0) return state.SkipWithError("the test server does not start");
  std::unique_ptr<WdHarness> h;
  std::vector<double> connect_ms;
  for (auto _ : state) {
    // A fresh driver for each session, built (and the one before taken down) off the clock.
    state.PauseTiming();
    h = std::make_unique<WdHarness>();
    const bool opened = Open(h.get(), t, server.port());
    state.ResumeTiming();
    if (!opened) return state.SkipWithError("the driver does not open");
    const auto start = std::chrono::steady_clock::now();
    if (!Connect(h.get())) return state.SkipWithError("no connection");
    connect_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!RunToTheEnd(h.get())) return state.SkipWithError("the session does not end");
  }
  std::sort(connect_ms.begin(), connect_ms.end());
  state.counters["connect_ms"] = connect_ms[connect_ms.size() / 2];
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Session)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

uint16_t CursorColumn() {
  uint16_t row = 0, column = 0;
  VideoTable()->VideoGetCursorPos(&row, &column);
  return column;
}

void BM_KeyEcho(benchmark::State& state) {
  const Transport& t = kTransports[state.range(0)];
  state.SetLabel(t.name);
  TestServer server(kEcho);
  WdHarness h;
  if (server.port() == 0 || !Open(&h, t, server.port()) || !Connect(&h)) {
    return state.SkipWithError("no connection");
  }
  // The echo scenario's screen is drawn when the cursor stands at its prompt.
  for (int i = 0; i < 2000000 && CursorColumn() != 2; ++i) h.Poll();
  uint32_t size = 0, total = 0, largest = 0;
  ClibTable()->ClibHeapStats(&size, &total, &largest);
  state.counters["heap_free"] = total;
  state.counters["heap_largest"] = largest;
  // 'a' and Backspace in turn: the echo moves the cursor one column on, then back.
  static const uint8_t kKeys[2][2] = {{0x1E, 0x9E}, {0x0E, 0x8E}};
  std::vector<double> micros;
  int key = 0;
  for (auto _ : state) {
    const uint16_t before = CursorColumn();
    WdKeyboardInput input{2, kKeys[key]};
    const auto start = std::chrono::steady_clock::now();
    h.Set(WDINFO_KEYBOARD_SCANCODES, &input, sizeof input);
    int polls = 0;
    while (CursorColumn() == before && ++polls < 20000000) h.Poll();
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (CursorColumn() == before) return state.SkipWithError("no echo");
    key ^= 1;
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["worst_us"] = micros.back();
}
BENCHMARK(BM_KeyEcho)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
