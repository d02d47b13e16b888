// What the tests of the TCP/IP transports share: a listener on loopback that stands for the
// server, a fixture that loads a transport's module file over a machine with that transport's
// stack, opens it with a test's settings and binds a layer above, and the checks that hold for
// every TCP/IP transport (the codes and texts passed in are the transport's own).
//
// The fixture takes a traits struct that names the transport:
//   struct Traits {
//     using Stack = machine::...;                        // the machine's stack interface
//     static const machine::ModuleDescriptor* Module();  // the transport's descriptor
//     static constexpr const char* kSection = ...;       // its settings section
//     static constexpr const char* kTransportDriver = ...;  // [Server] TransportDriver
//     static constexpr const char* kModulePath = ...;    // its module file on drive C
//   };
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "machine/netstack.h"
#include "machine/overlay.h"
#include "pd/stack.h"
#include "tdharness.h"
#include "testresolver.h"

// A TCP listener on 127.0.0.1 of the test's own; Accept takes a waiting connection (or -1).
struct Listener {
  int fd = -1;
  int server = -1;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd, 4);
  }
  ~Listener() {
    if (server >= 0) close(server);
    if (fd >= 0) close(fd);
  }
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
  bool Accept() {
    server = accept(fd, nullptr, nullptr);
    return server >= 0;
  }
  // What the client sent (waiting a little for it: it comes from another socket of this
  // process), or "" at its end of the connection.
  std::string Read() {
    pollfd p = {server, POLLIN, 0};
    poll(&p, 1, 2000);
    char buffer[4096];
    const ssize_t n = recv(server, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  void Reset() {
    linger hard = {1, 0};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    close(server);
    server = -1;
  }
};

template <typename Traits>
class TcpTransportTest : public ::testing::Test {
 protected:
  // `network`: the stacks the machine builds with itself (a test adds its own with Stack).
  explicit TcpTransportTest(const machine::NetworkSettings& network = {})
      : h_(FARSCOPE_TEST_MODULE_DIR, {}, false, network) {
    h_.m().modules().Register(*Traits::Module());
    h_.m().modules().Register(*TestResolverModule());
    TestResolverAnswers() = TestResolverScript{0, 0, 0, {127, 0, 0, 1}, "", "Browser"};
    TestResolverCallCounts() = TestResolverCalls{};
    std::memset(&link_, 0, sizeof(link_));
  }
  ~TcpTransportTest() override {
    if (link_.procedures != nullptr) {
      Call(kPdProcClose, nullptr);
      h_.module->ModuleUnload(&link_);
    }
    upper_.reset();
    stack_.reset();
  }
  void Stack(const machine::NetworkSettings& settings) {
    stack_ = std::make_unique<typename Traits::Stack>(h_.m(), settings);
  }
  Status Call(uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(&link_, index, argument);
  }
  // Loads the transport's module file, opens it with `lines` in its section (and `transport` in
  // [Transport]) and binds the layer above.
  Status Open(const std::vector<std::string>& lines,
              const std::vector<std::string>& transport = {"NameResolver=TESTRES.DDL"}) {
    h_.SetImage({{"Transport", transport},
                 {"Server", {std::string("TransportDriver=") + Traits::kTransportDriver}},
                 {std::string(Traits::kSection), lines},
                 {"Farscope", {"ClientName=PC7"}}});
    heap_before_ = h_.HeapFree();
    Status status = h_.module->ModuleLoad(Traits::kModulePath, &link_);
    if (status != STATUS_SUCCESS) return status;
    PdOpenParams p = h_.OpenParams("C:\\");
    status = Call(kPdProcOpen, &p);
    if (status != STATUS_SUCCESS) return status;
    upper_ = std::make_unique<UpperLayer>(h_.clib, 512);
    DriverInfoRequest bind = PdBindRequest(upper_->binding());
    return Call(kPdProcSetInformation, &bind);
  }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Call(kPdProcSetInformation, &r);
  }
  Status Poll() {
    uint32_t now = 0;
    return Call(kPdProcPoll, &now);
  }
  Status Write(const std::string& bytes) {
    PdWriteRequest w = {upper_->Take(bytes)};
    return Call(kPdProcWrite, &w);
  }
  // Polls until `done` holds or a poll fails; a few thousand rounds at most, with a short pause
  // after an idle one (the loopback peer is another socket of this process).
  Status PollUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) {
      const Status s = Poll();
      if (s >= 1000) return s;
      if (s == ENG_EVENT_IDLE) usleep(250);
    }
    return done() ? STATUS_SUCCESS : ENG_EVENT_IDLE;
  }
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Call(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  void ExpectError(uint16_t code, const char* text) {
    DriverLastError e = LastError();
    EXPECT_STREQ(e.driver_name, "TCP/IP");
    EXPECT_EQ(e.code, code);
    EXPECT_STREQ(e.text, text);
  }
  void Unload() {
    Call(kPdProcClose, nullptr);
    h_.module->ModuleUnload(&link_);
    std::memset(&link_, 0, sizeof(link_));
    upper_.reset();
  }

  // The checks both transports make, with the transport's own codes and texts.

  // After a connect to `peer` through the test resolver: the resolver was asked for "SRV" by
  // "PC7", the session comes up, bytes go both ways and are counted, and the disconnect closes
  // the socket.
  void CheckTheSessionAfterTheConnect(Listener& peer) {
    EXPECT_STREQ(TestResolverCallCounts().name, "SRV");
    EXPECT_STREQ(TestResolverCallCounts().client_name, "PC7");
    EXPECT_EQ(TestResolverCallCounts().unloads, 1);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);

    ASSERT_EQ(Write("hello, server"), STATUS_SUCCESS);
    EXPECT_EQ(peer.Read(), "hello, server");
    ASSERT_EQ(send(peer.server, "echo: hello", 11, 0), 11);
    ASSERT_EQ(PollUntil([&] { return upper_->received == "echo: hello"; }), STATUS_SUCCESS);
    EXPECT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
    EXPECT_TRUE(upper_->errors.empty());

    uint8_t stats[28] = {};
    DriverInfoRequest q = {PDINFO_STATISTICS, stats, sizeof(stats), 0};
    ASSERT_EQ(Call(kPdProcQueryInformation, &q), STATUS_SUCCESS);
    PdStatistics s;
    PdStatisticsDecode(stats, &s);
    EXPECT_EQ(s.bytes_sent, 13u);
    EXPECT_EQ(s.writes, 1u);
    EXPECT_GE(s.reads, 1u);
    EXPECT_EQ(s.read_errors, 0u);

    // Flush and disconnect: the socket is closed.
    EXPECT_EQ(Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
    EXPECT_EQ(stack_->sockets().open_count(), 0);
    EXPECT_EQ(peer.Read(), "");
  }

  // The Address names the host and the port; ZRAPortNumber when it names none, 1494 when that
  // is missing or 0.
  void CheckTheAddressNamesTheHostAndThePort() {
    Listener p2000, p2001, p2002, p1494;
    machine::NetworkSettings settings;
    settings.remaps = {{2000, {machine::kNetLoopback, p2000.Port()}},
                       {2001, {machine::kNetLoopback, p2001.Port()}},
                       {2002, {machine::kNetLoopback, p2002.Port()}},
                       {1494, {machine::kNetLoopback, p1494.Port()}}};
    Stack(settings);
    const struct {
      std::vector<std::string> lines;
      const char* name;
      Listener* reached;
    } cases[] = {
        {{"Address=srv:2000"}, "SRV", &p2000},
        {{"Address=fe80::1:2001"}, "FE80::1", &p2001},
        {{"Address=Srv", "ZRAPortNumber=2002"}, "SRV", &p2002},
        {{"Address=srv:2000", "ZRAPortNumber=2002"}, "SRV", &p2000},
        {{"Address=srv"}, "SRV", &p1494},
        {{"Address=srv", "ZRAPortNumber=0"}, "SRV", &p1494},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.lines[0]);
      ASSERT_EQ(Open(c.lines), STATUS_SUCCESS);
      ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
      EXPECT_STREQ(TestResolverCallCounts().name, c.name);
      EXPECT_TRUE(c.reached->Accept());
      close(c.reached->server);
      c.reached->server = -1;
      Set(PDINFO_DISCONNECT);
      Unload();
    }
  }

  // A refused connect latches `refused_code`; without a resolver a name fails and a dotted
  // address is taken as written; the resolver's own failures reach the caller.
  void CheckConnectFailuresAndTheirTexts(uint16_t refused_code) {
    Listener closed;
    const uint16_t closed_port = closed.Port();
    close(closed.fd);
    closed.fd = -1;
    Listener peer;
    Stack(machine::NetworkSettings{});
    const std::string closed_address = "Address=srv:" + std::to_string(closed_port);

    // Refused: `refused_code` latched, the caller sees ERR_PD_ERROR with the transport's text.
    ASSERT_EQ(Open({closed_address}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    ExpectError(refused_code, "Connection refused");
    EXPECT_EQ(stack_->sockets().open_count(), 0);  // the failed socket was closed
    Unload();

    // No resolver configured: a name fails with ERR_NAME_NOT_RESOLVED (not latched) ...
    ASSERT_EQ(Open({"Address=srv:2000"}, {}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_NAME_NOT_RESOLVED);
    EXPECT_EQ(LastError().code, 0);
    Unload();
    // ... and a dotted address is taken as written.
    ASSERT_EQ(Open({"Address=127.0.0.1:" + std::to_string(peer.Port())}, {}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    EXPECT_TRUE(peer.Accept());
    Set(PDINFO_DISCONNECT);
    Unload();

    // The resolver cannot reach the browser: ERR_PD_ERROR with the resolver's own name and text.
    TestResolverAnswers().resolve_result = 19;
    TestResolverAnswers().error_text = "Unable to contact the Vantar Server Browser.";
    ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    DriverLastError e = LastError();
    EXPECT_STREQ(e.driver_name, "Browser");
    EXPECT_EQ(e.code, 19);
    EXPECT_STREQ(e.text, "Unable to contact the Vantar Server Browser.");
    Unload();

    // The resolver does not know the name: ERR_NAME_NOT_RESOLVED.
    TestResolverAnswers().resolve_result = kNrNotFound;
    ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_NAME_NOT_RESOLVED);
    Unload();
  }

  // A server that closes latches `closed_code`, one that resets latches `reset_code`.
  void CheckAServerThatClosesOrResetsEndsTheSession(uint16_t closed_code, const char* closed_text,
                                                    uint16_t reset_code, const char* reset_text) {
    Listener peer;
    Stack(machine::NetworkSettings{});
    const std::string address = "Address=srv:" + std::to_string(peer.Port());
    const struct {
      bool reset;
      uint16_t code;
      const char* text;
    } cases[] = {
        {false, closed_code, closed_text},
        {true, reset_code, reset_text},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      ASSERT_EQ(Open({address}), STATUS_SUCCESS);
      ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
      ASSERT_TRUE(peer.Accept());
      EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
      EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
      ASSERT_EQ(send(peer.server, "last words", 10, 0), 10);
      ASSERT_EQ(PollUntil([&] { return upper_->received == "last words"; }), STATUS_SUCCESS);
      if (c.reset) {
        peer.Reset();
      } else {
        close(peer.server);
        peer.server = -1;
      }
      EXPECT_EQ(PollUntil([] { return false; }), ERR_PD_ERROR);
      ExpectError(c.code, c.text);
      // Later polls keep failing; the first code stays.
      EXPECT_EQ(Poll(), ERR_PD_ERROR);
      EXPECT_EQ(LastError().code, c.code);
      Set(PDINFO_DISCONNECT);
      Unload();
    }
  }

  TdHarness h_;
  std::unique_ptr<typename Traits::Stack> stack_;
  ModuleLink link_;
  std::unique_ptr<UpperLayer> upper_;
  uint32_t heap_before_ = 0;
};
