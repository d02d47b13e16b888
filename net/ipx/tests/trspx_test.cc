/*
 * Runs the SPX transport module inside a test machine, with a loopback TCP socket playing the
 * server. The fixture loads the module, drives it through its numbered procedures as the layer
 * above would, and reads or writes raw packets at the server's end. Data the module passes up
 * gathers in the upper layer's received string, and finished sends in its done list. A test first
 * starts the driver on the listener's port, then opens, connects and polls. The last test needs
 * none of this and checks the completion code tables directly.
 */
#include "net/trspx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/ipx.h"
#include "tdharness.h"

namespace {

// Kept small so that the overflow case needs only 101 data bytes to go one past the receive
// buffer.
constexpr uint16_t kTestOutBufLength = 100;

// The server's side: a TCP listener on loopback that the machine's SPX reaches for socket 1090h.
struct Listener {
  int fd = -1;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at zero, so the system picks a free one; Port() asks for it afterwards.
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd, 4);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
};

// An SPX packet as the server sends it; `length` overrides the IPX length field.
std::string ServerPacket(const std::string& data, uint8_t datastream = 0, int length = -1) {
  std::string p(kSpxPacketHeaderSize + data.size(), '\0');
  IpxHeader h{};
  // With no override the field holds the real size: 5 data bytes after the 42 header bytes give
  // 47. An override changes the field only, not the number of bytes sent.
  h.length = static_cast<uint16_t>(length < 0 ? p.size() : static_cast<size_t>(length));
  h.packet_type = kIpxPacketTypeSpx;
  IpxEncodeHeader(h, reinterpret_cast<uint8_t*>(p.data()));
  SpxHeader s{};
  s.datastream_type = datastream;
  SpxEncodeHeader(s, reinterpret_cast<uint8_t*>(p.data()) + kIpxHeaderSize);
  std::memcpy(p.data() + kSpxPacketHeaderSize, data.data(), data.size());
  return p;
}

// Holds one module, one driver and one server connection at a time. A test that runs several cases
// must take these down itself between cases, since the destructor runs only once per test.
class TrSpxTest : public ::testing::Test {
 protected:
  TrSpxTest() : h_(FARSCOPE_TEST_MODULE_DIR) { h_.m().modules().Register(*TrSpxModule()); }
  // The driver goes last, because the module may still call it while it is being unloaded. The
  // link's instance is null when no module was loaded, and then the unload is skipped.
  ~TrSpxTest() override {
    upper_.reset();
    if (link_.instance != nullptr) h_.module->ModuleUnload(&link_);
    for (void* p : blocks_) h_.clib->ClibFree(p);
    if (server_ >= 0) close(server_);
    ipx_.reset();
  }
  // The IPX driver, its SPX socket 1090h led to `port`.
  void Driver(uint16_t port) {
    machine::IpxSettings s;
    s.loaded = true;
    s.remaps.push_back({kIpxSocketZra, {machine::kNetLoopback, port}});
    machine::NetworkSettings n;
    ipx_ = std::make_unique<machine::IpxDriver>(h_.m(), n, s);
  }
  // Loads the module, writes its settings and calls its open procedure. The upper layer is created
  // and bound only when the open succeeds, so upper_ stays null after a refusal.
  Status Open(const std::string& address) {
    // The same link serves several loads in one test, so what the last one left is cleared.
    std::memset(&link_, 0, sizeof(link_));
    EXPECT_EQ(h_.module->ModuleLoad("C:\\TRSPX.DDL", &link_), STATUS_SUCCESS);
    h_.SetImage({{"Transport", {"OutBufLength=" + std::to_string(kTestOutBufLength)}},
                 {"Server", {"TransportDriver=SPX"}},
                 {"Farscope", {"ClientName=TESTER"}},
                 {kTrSpxSection, {"Address=" + address}}});
    PdOpenParams p = h_.OpenParams();
    const Status status = Proc(kPdProcOpen, &p);
    if (status == STATUS_SUCCESS) {
      EXPECT_EQ(p.header_reserve, kSpxPacketHeaderSize);
      EXPECT_EQ(p.per_buffer_reserve, kIpxEcbSize);
      upper_ = std::make_unique<UpperLayer>(h_.clib, 512);
      DriverInfoRequest bind = PdBindRequest(upper_->binding());
      EXPECT_EQ(Proc(kPdProcSetInformation, &bind), STATUS_SUCCESS);
    }
    return status;
  }
  Status Proc(uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(&link_, index, argument);
  }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Proc(kPdProcSetInformation, &r);
  }
  Status Poll() {
    uint32_t now = 0;
    return Proc(kPdProcPoll, &now);
  }
  // Polls (bounded) until `bytes` have come up or a poll fails; the failure, or 0.
  Status PollUntil(size_t bytes) {
    for (int i = 0; i < 4000; ++i) {
      const Status s = Poll();
      if (s >= 1000) return s;  // an error, not an event
      // With a count of zero this never ends the loop, so PollUntil(0) waits for a failure and
      // returns success only when all 4000 polls passed without one.
      if (upper_->received.size() >= bytes && bytes != 0) return STATUS_SUCCESS;
      // Sleeps only when nothing happened, so waiting packets are taken without delay, while 4000
      // idle polls allow at least one second.
      if (s == ENG_EVENT_IDLE) usleep(250);
    }
    return STATUS_SUCCESS;
  }
  // Fetches the last error in its encoded form and decodes it, the way a caller outside the module
  // receives it.
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Proc(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  // Connects to the listener and takes the server's end of the stream.
  void Connect(Listener& l) {
    Driver(l.Port());
    ASSERT_EQ(Open("00000001:00007F000001"), STATUS_SUCCESS);
    ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    // The connect has already succeeded here, because the listening socket's backlog completes a
    // TCP connection before anyone accepts it.
    server_ = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(server_, 0);
    // The first two polls after a connect report its two stages in this order; data is looked for
    // only after them.
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  }
  void ServerSend(const std::string& bytes) {
    ASSERT_EQ(send(server_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Collects at least the wanted number of bytes, or fewer when the peer closes or 2000 rounds of
  // up to 1 ms pass. Callers therefore check the size of the result.
  std::string ServerReceive(size_t want) {
    std::string got;
    char b[2048];
    for (int i = 0; i < 2000 && got.size() < want; ++i) {
      // Gives the machine a turn in each round, so that a packet still on its way inside it can
      // reach the socket.
      h_.m().ServicePoint();
      pollfd p{server_, POLLIN, 0};
      if (poll(&p, 1, 1) != 1) continue;
      const ssize_t n = recv(server_, b, sizeof(b), 0);
      if (n <= 0) break;
      got.append(b, static_cast<size_t>(n));
    }
    return got;
  }
  // A buffer as the layers above hand it down: 42 free bytes in front of its data and its ECB
  // room.
  OutBuf* Buffer(const std::string& bytes) {
    OutBuf* b = upper_->Take(static_cast<uint16_t>(bytes.size() + kSpxPacketHeaderSize), 0);
    b->data = b->memory + kSpxPacketHeaderSize;
    b->length = static_cast<uint16_t>(bytes.size());
    std::memcpy(b->data, bytes.data(), bytes.size());
    b->per_buffer = static_cast<uint8_t*>(h_.clib->ClibMalloc(kIpxEcbSize));
    std::memset(b->per_buffer, 0, kIpxEcbSize);
    // The ECB room is remembered here and freed by the destructor, not together with the buffer.
    blocks_.push_back(b->per_buffer);
    return b;
  }

  TdHarness h_;
  std::unique_ptr<machine::IpxDriver> ipx_;
  ModuleLink link_{};
  std::unique_ptr<UpperLayer> upper_;
  std::vector<void*> blocks_;
  // Negative while there is no connection; the destructor closes any other value.
  int server_ = -1;
};

TEST_F(TrSpxTest, WithoutTheDriverTheOpenFails) {
  // No driver was started, so the open is refused at the install check, before an address matters.
  EXPECT_EQ(Open("00000001:00007F000001"), ERR_TRANSPORT_NOT_AVAILABLE);
}

TEST_F(TrSpxTest, AWholeExchange) {
  Listener l;
  Connect(l);
  // Nothing yet: an idle poll.
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  // Two packets in one burst arrive one per read.
  ServerSend(ServerPacket("hello ") + ServerPacket("world"));
  // The two texts have 6 and 5 bytes, so 11 bytes mean that both packets came up.
  EXPECT_EQ(PollUntil(11), STATUS_SUCCESS);
  EXPECT_EQ(upper_->received, "hello world");
  auto* data = static_cast<TrSpxData*>(link_.instance);
  EXPECT_EQ(data->td.context.bytes_received, 11u);
  // Out: the packet carries the 42 header bytes and the data.
  PdWriteRequest w = {Buffer("abc")};
  EXPECT_EQ(Proc(kPdProcWrite, &w), STATUS_SUCCESS);
  const std::string got = ServerReceive(kSpxPacketHeaderSize + 3);
  ASSERT_EQ(got.size(), kSpxPacketHeaderSize + 3u);
  IpxHeader h{};
  SpxHeader s{};
  ASSERT_TRUE(SpxDecodePacket(reinterpret_cast<const uint8_t*>(got.data()), got.size(), &h, &s));
  EXPECT_EQ(h.packet_type, kIpxPacketTypeSpx);
  EXPECT_EQ(h.destination.socket, 0);  // the driver's connection, not the header, leads it
  EXPECT_EQ(got.substr(kSpxPacketHeaderSize), "abc");
  // The send finishes on its own time; a later poll notices it and hands the buffer back, which
  // shows as one entry in the done list.
  for (int i = 0; i < 20 && upper_->done.empty(); ++i) Poll();
  EXPECT_EQ(upper_->done.size(), 1u);
  // The module information: family 6 and the machine's internetwork address.
  uint8_t info[60] = {};
  DriverModuleInfoRequest r = {info, sizeof(info)};
  ASSERT_EQ(Proc(kPdProcModuleInfo, &r), STATUS_SUCCESS);
  EXPECT_EQ(info[38], 6);
  const uint8_t address[10] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(info + 40, address, 10), 0);
  // The disconnect terminates the connection: the server sees the end packet.
  EXPECT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
  const std::string end = ServerReceive(kSpxPacketHeaderSize);
  ASSERT_EQ(end.size(), kSpxPacketHeaderSize);
  EXPECT_EQ(static_cast<uint8_t>(end[kIpxHeaderSize + 1]), kSpxEndOfConnection);
  // After a disconnect the driver must hold neither the socket nor any receive, send or control
  // ECB.
  EXPECT_EQ(ipx_->open_sockets(), 0);
  EXPECT_EQ(ipx_->held_ecbs(), 0);
}

// Each way a connection ends or goes wrong gives its code and text, and no hang.
TEST_F(TrSpxTest, EndsAndFaultsAreReported) {
  // The faulty length of 41 is one less than the 42 header bytes, and the oversized packet carries
  // 101 data bytes for a buffer of 100.
  struct Case {
    const char* what;
    std::string send;  // what the server sends; empty: it closes
    uint16_t code;
    const char* text;
  } cases[] = {
      {"the server's terminate", ServerPacket("", kSpxEndOfConnection), 0xA3EC,
       "The host terminated the connection"},
      {"a close without terminate", "", 0xA3ED, "The connection ended abnormally"},
      {"a length below the headers", ServerPacket("xyz", 0, 41), 0xA3ED,
       "The connection ended abnormally"},
      {"more than a receive buffer holds", ServerPacket(std::string(kTestOutBufLength + 1, 'x')),
       0xA3FD, "Packet overflow"},
  };
  for (const Case& c : cases) {
    Listener l;
    Connect(l);
    if (c.send.empty()) {
      close(server_);
      server_ = -1;
    } else {
      ServerSend(c.send);
    }
    EXPECT_EQ(PollUntil(0), ERR_PD_ERROR) << c.what;
    const DriverLastError e = LastError();
    EXPECT_EQ(e.code, c.code) << c.what;
    EXPECT_STREQ(e.text, c.text) << c.what;
    EXPECT_STREQ(e.driver_name, "SPX") << c.what;
    // Takes everything down in order for the next case: connection, device, upper layer, module,
    // server socket, driver. Setting server_ to -1 keeps the destructor from closing the same
    // descriptor again.
    Set(PDINFO_DISCONNECT);
    Proc(kPdProcClose, nullptr);
    upper_.reset();
    h_.module->ModuleUnload(&link_);
    if (server_ >= 0) close(server_);
    server_ = -1;
    ipx_.reset();
  }
}

TEST_F(TrSpxTest, ConnectFailures) {
  uint16_t nobody = 0;
  {
    // Borrows a free port and closes the listener at the end of the scope, so that a connect to
    // that port finds nobody.
    Listener gone;
    nobody = gone.Port();
  }
  struct Case {
    const char* address;
    uint16_t code;
    const char* text;
  } cases[] = {
      {"00000001:00007F000001", 0xA2ED,
       "The Vantar server you have selected is not available, please try again later."},
      {"", 0xA001, "There is no Vantar Server configured on the specified address"},
      {"SERVER", 0xA001, "There is no Vantar Server configured on the specified address"},
  };
  for (const Case& c : cases) {
    Driver(nobody);
    // The open succeeds even with an empty or unreadable address, because the text is parsed only
    // at connect.
    ASSERT_EQ(Open(c.address), STATUS_SUCCESS) << c.address;
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR) << c.address;
    const DriverLastError e = LastError();
    EXPECT_EQ(e.code, c.code) << c.address;
    EXPECT_STREQ(e.text, c.text) << c.address;
    // A failed connect must give back its socket and the receives it had already posted.
    EXPECT_EQ(ipx_->open_sockets(), 0) << c.address;
    EXPECT_EQ(ipx_->held_ecbs(), 0) << c.address;
    Proc(kPdProcClose, nullptr);
    upper_.reset();
    h_.module->ModuleUnload(&link_);
    ipx_.reset();
  }
}

// The same completion byte can mean different things to different calls: 0xEE becomes 0xA2EE for a
// send but stays 0x00EE for a receive or a connect. Zero stays zero in all three.
TEST(TrSpxCodes, CompletionCodesMapByCall) {
  struct Case {
    uint8_t completion;
    uint16_t receive, send, connect;
  } cases[] = {
      {0x00, 0x0000, 0x0000, 0x0000}, {0xEC, 0xA3EC, 0xA3EC, 0x00EC},
      {0xED, 0xA3ED, 0xA3ED, 0xA2ED}, {0xEE, 0x00EE, 0xA2EE, 0x00EE},
      {0xEF, 0x00EF, 0x00EF, 0xA3EF}, {0xFC, 0xA3FC, 0xA3FC, 0xA3FC},
      {0xFD, 0xA3FD, 0xA2FD, 0xA2FD}, {0xFF, 0xA2FF, 0x00FF, 0xA2FF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrSpxReceiveCode(c.completion), c.receive) << int(c.completion);
    EXPECT_EQ(TrSpxSendCode(c.completion), c.send) << int(c.completion);
    EXPECT_EQ(TrSpxConnectCode(c.completion), c.connect) << int(c.completion);
  }
}

}  // namespace
