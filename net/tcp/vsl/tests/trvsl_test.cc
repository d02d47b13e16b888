#include "net/trvsl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "machine/netstack.h"
#include "machine/pic.h"
#include "machine/vsl.h"
#include "tdharness.h"
#include "testresolver.h"
#include "transport_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The machine builds its VSL with itself, from the fixture's settings: there is no stack for a
// test to add.
struct NoStack {
  NoStack(machine::Machine&, const machine::NetworkSettings&) {}
};

struct VslTraits {
  using Stack = NoStack;
  static const machine::ModuleDescriptor* Module() { return TrVslModule(); }
  static constexpr const char* kSection = kTrVslSection;
  static constexpr const char* kTransportDriver = "TCP/IP - VSL";
  static constexpr const char* kModulePath = "C:\\TRVSL.DDL";
};

// VSL loaded with a buffer of `buffer` bytes, knowing the name SRV as 127.0.0.1 and NEAR as
// 127.0.0.2.
machine::NetworkSettings VslNetwork(uint16_t buffer) {
  machine::NetworkSettings n;
  n.vsl = true;
  n.vsl_buffer = buffer;
  n.vsl_names = {{"SRV", machine::kNetLoopback}, {"NEAR", machine::kNetLoopback + 1}};
  return n;
}

// In front of VSL's interrupt: keeps every request with the buffer's bytes, and answers the
// requests queued for its code itself (result, error).
struct VslTap {
  machine::Machine* m = nullptr;
  machine::InterruptVector vsl;
  struct Request {
    uint8_t code;
    Bytes bytes;
  };
  std::vector<Request> requests;
  std::map<uint8_t, std::deque<std::pair<uint16_t, uint16_t>>> answers;

  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<VslTap*>(context);
    machine::Vsl& v = *self->m->vsl();
    uint8_t* b = self->m->arena().At(v.buffer(), v.buffer_size());
    const uint8_t code = r.ah();
    if (code < 0xFE) self->requests.push_back({code, Bytes(b, b + 32)});
    auto queued = self->answers.find(code);
    if (queued != self->answers.end() && !queued->second.empty()) {
      TcpPut16(b, queued->second.front().first);
      TcpPut16(b + 2, queued->second.front().second);
      queued->second.pop_front();
      return;
    }
    machine::Pic::Call(self->vsl, r);
  }
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> codes;
    for (const Request& q : requests) codes.push_back(q.code);
    return codes;
  }
  // The lengths (byte 6) of the requests with `code`.
  std::vector<uint16_t> Lengths(uint8_t code) const {
    std::vector<uint16_t> lengths;
    for (const Request& q : requests) {
      if (q.code == code) lengths.push_back(TcpGet16(q.bytes.data() + 6));
    }
    return lengths;
  }
};

class TrVslTest : public TcpTransportTest<VslTraits> {
 protected:
  explicit TrVslTest(uint16_t buffer = 2048) : TcpTransportTest<VslTraits>(VslNetwork(buffer)) {}
  machine::Vsl& Vsl() { return *h_.m().vsl(); }
  void Tap() {
    tap_.m = &h_.m();
    tap_.vsl = h_.m().pic().GetVector(Vsl().vector());
    h_.m().pic().SetVector(Vsl().vector(), {&VslTap::Interrupt, &tap_, tap_.vsl.entry});
  }
  void Connected(Listener& peer) {
    ASSERT_EQ(Open({"Address=127.0.0.1:" + std::to_string(peer.Port())}), STATUS_SUCCESS);
    ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  }
  Bytes Info() {
    uint8_t info[60];
    DriverModuleInfoRequest request = {info, sizeof(info)};
    EXPECT_EQ(Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
    return Bytes(info + 36, info + 54);
  }
  VslTap tap_;
};

class TrVslSmallBufferTest : public TrVslTest {
 protected:
  TrVslSmallBufferTest() : TrVslTest(300) {}
};

class TrVslMissingTest : public TcpTransportTest<VslTraits> {};

// The open asks nothing of VSL and no name resolver is asked; the connect's requests in order;
// a session both ways; the module information before and after the connection.
TEST_F(TrVslTest, ASessionThroughVsl) {
  Listener peer;
  Tap();
  ASSERT_EQ(Open({"Address=127.0.0.1:" + std::to_string(peer.Port())}), STATUS_SUCCESS);
  EXPECT_EQ(link_.proc_count, 9);
  EXPECT_TRUE(tap_.requests.empty());
  EXPECT_EQ(Vsl().calls(machine::kVslIdentify), 0u);
  // Before the connection: family 2, then 14 zero bytes.
  EXPECT_EQ(Info(), (Bytes{0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  EXPECT_EQ(tap_.Codes(), (std::vector<uint8_t>{9, 13, 3, 11, 13}));
  EXPECT_EQ(Bytes(tap_.requests[1].bytes.begin() + 6, tap_.requests[1].bytes.begin() + 14),
            (Bytes{0xFF, 0xFF, 0x40, 0, 2, 0, 1, 0}));
  EXPECT_EQ(Bytes(tap_.requests[4].bytes.begin() + 6, tap_.requests[4].bytes.begin() + 14),
            (Bytes{0xFF, 0xFF, 0x08, 0, 2, 0, 1, 0}));
  EXPECT_EQ(Bytes(tap_.requests[3].bytes.begin() + 6, tap_.requests[3].bytes.begin() + 10),
            (Bytes{4, 0, 4, 0}));
  EXPECT_EQ(TestResolverCallCounts().name[0], '\0');

  // After it: the local port and address follow the family.
  const Bytes info = Info();
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 4), (Bytes{0, 2, 2, 0}));
  EXPECT_NE(info[4] | info[5], 0);
  EXPECT_EQ(Bytes(info.begin() + 6, info.end()), (Bytes{127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_TRUE(peer.Accept());
  EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  ASSERT_EQ(Write("hello, server"), STATUS_SUCCESS);
  EXPECT_EQ(peer.Read(), "hello, server");
  ASSERT_EQ(send(peer.server, "echo: hello", 11, 0), 11);
  ASSERT_EQ(PollUntil([&] { return upper_->received == "echo: hello"; }), STATUS_SUCCESS);
  EXPECT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
  EXPECT_TRUE(upper_->errors.empty());

  EXPECT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
  EXPECT_EQ(Vsl().sockets().open_count(), 0);
  EXPECT_EQ(peer.Read(), "");
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
}

// A dotted Address is the server's address as written; any other name is looked up by VSL;
// Address splits at its last ':'. Each connect is refused here, to see what it was given.
TEST_F(TrVslTest, TheServerIsADottedAddressOrANameVslLooksUp) {
  Tap();
  const struct {
    std::vector<std::string> lines;
    const char* looked_up;  // null: no lookup
    Bytes port_and_address;
  } cases[] = {
      {{"Address=10.0.0.5:2000"}, nullptr, {0x07, 0xD0, 10, 0, 0, 5}},
      {{"Address=10.1"}, nullptr, {0x05, 0xD6, 10, 0, 0, 1}},
      {{"Address=near"}, "NEAR", {0x05, 0xD6, 127, 0, 0, 2}},
      {{"Address=Near", "ZRAPortNumber=2002"}, "NEAR", {0x07, 0xD2, 127, 0, 0, 2}},
      {{"Address=near:2001", "ZRAPortNumber=2002"}, "NEAR", {0x07, 0xD1, 127, 0, 0, 2}},
      {{"Address=near", "ZRAPortNumber=0"}, "NEAR", {0x05, 0xD6, 127, 0, 0, 2}},
      // The value for no address: asked of VSL, whose lookup gives it back.
      {{"Address=255.255.255.255:2000"}, "255.255.255.255", {0x07, 0xD0, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    tap_.requests.clear();
    tap_.answers[machine::kVslConnect] = {{0xFFFF, 61}};
    ASSERT_EQ(Open(c.lines), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    ExpectError(61, "Connection refused");
    std::vector<uint8_t> codes = {9, 13, 3, 7};
    if (c.looked_up != nullptr) {
      codes.insert(codes.begin(), 54);
      EXPECT_STREQ(reinterpret_cast<const char*>(tap_.requests[0].bytes.data() + 4), c.looked_up);
    }
    EXPECT_EQ(tap_.Codes(), codes);
    const Bytes& connect = tap_.requests[codes.size() - 2].bytes;
    EXPECT_EQ(Bytes(connect.begin() + 6, connect.begin() + 10), (Bytes{16, 0, 2, 0}));
    EXPECT_EQ(Bytes(connect.begin() + 10, connect.begin() + 16), c.port_and_address);
    EXPECT_EQ(Vsl().sockets().open_count(), 0);
    Unload();
  }
}

// The connect's failures, each latched and shown under "TCP/IP" with its own text.
TEST_F(TrVslTest, ConnectFailuresAndTheirTexts) {
  Listener closed;
  const uint16_t port = closed.Port();
  close(closed.fd);
  closed.fd = -1;
  ASSERT_EQ(Open({"Address=127.0.0.1:" + std::to_string(port)}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(61, "Connection refused");
  EXPECT_EQ(Vsl().sockets().open_count(), 0);
  Unload();

  ASSERT_EQ(Open({"Address=nowhere:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(0xFFFE, "Could not find host");
  Unload();

  // VSL's own numbers: the text of each, the fallback for those without one; a failure without a
  // number is 255.
  Tap();
  const struct {
    uint16_t error;
    const char* text;
  } cases[] = {{65, "No route to host"},
               {92, "TCPIP busy"},
               {59, "Transport Driver error"},
               {1, "Transport Driver error"},
               {0, "Unknown native TCP/IP error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    tap_.answers[machine::kVslSocket] = {{0xFFFF, c.error}};
    ASSERT_EQ(Open({"Address=127.0.0.1:2000"}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    ExpectError(c.error != 0 ? c.error : 255, c.text);
    Unload();
  }
}

// Without VSL the open succeeds and the connect fails with the not-loaded text.
TEST_F(TrVslMissingTest, WithoutVslTheConnectFails) {
  ASSERT_EQ(Open({"Address=127.0.0.1:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(0xFFFF, "Virtual Socket Library (VSL.COM) not loaded");
  // Only the first error of a connection is kept.
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  EXPECT_EQ(LastError().code, 0xFFFF);
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
}

// A 300-byte buffer takes 289 bytes of data at a time: a 512-byte output buffer goes out in two
// pieces, one per poll, and receives ask for 289 bytes.
TEST_F(TrVslSmallBufferTest, DataGoesInPiecesOfTheBufferSizeLess11) {
  Listener peer;
  Tap();
  ASSERT_NO_FATAL_FAILURE(Connected(peer));
  tap_.requests.clear();
  const std::string data(512, 'd');
  ASSERT_EQ(Write(data), STATUS_SUCCESS);
  EXPECT_EQ(tap_.Lengths(machine::kVslSend), (std::vector<uint16_t>{289}));
  Poll();
  EXPECT_EQ(tap_.Lengths(machine::kVslSend), (std::vector<uint16_t>{289, 223}));
  EXPECT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
  std::string got;
  while (got.size() < data.size()) {
    const std::string more = peer.Read();
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, data);
  for (const uint16_t asked : tap_.Lengths(machine::kVslReceive)) EXPECT_EQ(asked, 289);
}

// A name too long for a 300-byte buffer (64 characters and 248 bytes of room for the answer) is
// not looked up: no host either.
TEST_F(TrVslSmallBufferTest, ANameTooLongForTheBufferIsNoHost) {
  Tap();
  ASSERT_EQ(Open({"Address=" + std::string(52, 'n')}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(0xFFFE, "Could not find host");
  EXPECT_EQ(tap_.Codes(), (std::vector<uint8_t>{54}));
  Unload();
  tap_.requests.clear();
  ASSERT_EQ(Open({"Address=" + std::string(53, 'n')}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(0xFFFE, "Could not find host");
  EXPECT_TRUE(tap_.requests.empty());
  Unload();
}

// A send VSL answers with 35 is sent again on a later poll; a receive with 35 is idle; other
// failures end the connection with their text, a failure without a number with 255's.
TEST_F(TrVslTest, SendsAndReceivesThatFail) {
  Listener peer;
  Tap();
  ASSERT_NO_FATAL_FAILURE(Connected(peer));
  tap_.answers[machine::kVslSend] = {{0xFFFF, 35}};
  ASSERT_EQ(Write("later"), STATUS_SUCCESS);
  EXPECT_EQ(LastError().code, 0);
  EXPECT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
  EXPECT_EQ(peer.Read(), "later");
  EXPECT_EQ(tap_.Lengths(machine::kVslSend), (std::vector<uint16_t>{5, 5}));
  tap_.answers[machine::kVslReceive] = {{0xFFFF, 35}};
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  Unload();

  const struct {
    uint8_t code;
    uint16_t error;
    uint16_t latched;
    const char* text;
  } cases[] = {{machine::kVslSend, 57, 57, "Socket is not connected"},
               {machine::kVslReceive, 50, 50, "Network is down"},
               {machine::kVslReceive, 0, 255, "Unknown native TCP/IP error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Listener other;
    ASSERT_NO_FATAL_FAILURE(Connected(other));
    tap_.answers[c.code] = {{0xFFFF, c.error}};
    const Status status = c.code == machine::kVslSend ? Write("x") : Poll();
    EXPECT_EQ(status, ERR_PD_ERROR);
    ExpectError(c.latched, c.text);
    Set(PDINFO_DISCONNECT);
    Unload();
  }
}

// A server that closes the connection is reported, as one that resets it is, never taken for
// silence.
TEST_F(TrVslTest, AServerThatClosesOrResetsEndsTheSession) {
  CheckAServerThatClosesOrResetsEndsTheSession(54, "Connection reset by peer", 54,
                                               "Connection reset by peer");
}

}  // namespace
