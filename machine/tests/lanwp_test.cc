#include "machine/lanwp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/netstack.h"

namespace machine {
namespace {

// Conventional memory above the program's block, where nothing else lives in these tests: the
// request block, and data buffers after it.
constexpr uint32_t kBlock = 0x40000;  // 4000:0000
constexpr uint32_t kRequest = kBlock + kLanWpRequestOffset;
constexpr uint32_t kData = 0x41000;  // 4100:0000
constexpr FarPtr kDataFar{0x4100, 0x0000};
// The part of the request the tests compare byte by byte.
constexpr size_t kFields = 42;

// A host socket of the test's own (the peer on loopback).
struct Peer {
  int fd = -1;
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
};

void BindLoopback(int fd) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
}

void Listen(Peer* p) {
  p->fd = socket(AF_INET, SOCK_STREAM, 0);
  BindLoopback(p->fd);
  ASSERT_EQ(listen(p->fd, 4), 0);
}

void Datagram(Peer* p) {
  p->fd = socket(AF_INET, SOCK_DGRAM, 0);
  BindLoopback(p->fd);
}

// A loopback port nothing listens on.
uint16_t ClosedPort() {
  Peer p;
  p.fd = socket(AF_INET, SOCK_STREAM, 0);
  BindLoopback(p.fd);
  return p.Port();
}

class LanWpTest : public ::testing::Test {
 protected:
  void Start(const NetworkSettings& settings, bool multitasker = false,
             const std::vector<std::string>& environment = {}) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.multitasker = multitasker;
    cfg.network = NetworkSettings{};  // the test's own stack is the only one
    m_ = std::make_unique<Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "", environment);
    stack_ = std::make_unique<LanWorkPlace>(*m_, settings);
  }
  void TearDown() override {
    stack_.reset();
    m_.reset();
  }
  uint8_t* Request() { return m_->arena().At(kRequest, kLanWpRequestSize); }
  // Lays `fields` (the first bytes of the request, the rest zero) into the block and calls the
  // entry with ES:BX at the request.
  uint8_t Issue(const std::vector<uint8_t>& fields) {
    std::memset(m_->arena().At(kBlock, kLanWpBlockSize), 0, kLanWpBlockSize);
    std::memcpy(Request(), fields.data(), fields.size());
    Regs r;
    const FarPtr at = FarFromLinear(kRequest);
    r.es = at.seg;
    r.bx = at.off;
    EXPECT_TRUE(m_->CallFarEntry(kLanWpEntry, r));
    return Request()[kLanWpStatus];
  }
  std::vector<uint8_t> Fields() { return std::vector<uint8_t>(Request(), Request() + kFields); }
  // A request of `code` on `socket` with the first parameter word (all else zero).
  uint8_t Simple(uint8_t code, uint8_t socket, uint16_t param = 0) {
    std::vector<uint8_t> f(kFields, 0);
    f[21] = code;
    f[22] = socket;
    f[23] = 0xFF;
    f[24] = static_cast<uint8_t>(param);
    f[25] = static_cast<uint8_t>(param >> 8);
    return Issue(f);
  }
  uint8_t NewSocket(uint16_t protocol) {
    EXPECT_EQ(Simple(17, 0, protocol), 255);
    return Request()[22];
  }
  // Receive or send of `length` bytes at kData.
  uint8_t Transfer(uint8_t code, uint8_t socket, uint16_t length, uint16_t flags = 0) {
    std::vector<uint8_t> f(kFields, 0);
    f[21] = code;
    f[22] = socket;
    f[23] = 0xFF;
    f[24] = static_cast<uint8_t>(flags);
    f[32] = static_cast<uint8_t>(length);
    f[33] = static_cast<uint8_t>(length >> 8);
    f[34] = 1;
    f[36] = static_cast<uint8_t>(kDataFar.off);
    f[37] = static_cast<uint8_t>(kDataFar.off >> 8);
    f[38] = static_cast<uint8_t>(kDataFar.seg);
    f[39] = static_cast<uint8_t>(kDataFar.seg >> 8);
    f[40] = static_cast<uint8_t>(length);
    f[41] = static_cast<uint8_t>(length >> 8);
    return Issue(f);
  }
  uint16_t Count() { return static_cast<uint16_t>(Request()[32] | (Request()[33] << 8)); }
  uint8_t* Data() { return m_->arena().At(kData, 4096); }
  uint8_t SetNonBlocking(uint8_t socket) {
    std::vector<uint8_t> f(kFields, 0);
    f[21] = 11;
    f[22] = socket;
    f[23] = 0xFF;
    f[24] = 1;
    f[28] = 0x7E;
    f[29] = 0x66;
    return Issue(f);
  }
  uint8_t Connect(uint8_t socket, uint32_t address, uint16_t port) {
    std::vector<uint8_t> f(kFields, 0);
    f[21] = 4;
    f[22] = socket;
    f[23] = 0xFF;
    f[24] = static_cast<uint8_t>(port >> 8);
    f[25] = static_cast<uint8_t>(port);
    f[26] = static_cast<uint8_t>(address >> 24);
    f[27] = static_cast<uint8_t>(address >> 16);
    f[28] = static_cast<uint8_t>(address >> 8);
    f[29] = static_cast<uint8_t>(address);
    return Issue(f);
  }

  std::unique_ptr<Machine> m_;
  std::unique_ptr<LanWorkPlace> stack_;
};

TEST_F(LanWpTest, MultiplexAnswersTheInstallCheckAndChainsTheRest) {
  Start(NetworkSettings{}, /*multitasker=*/true);
  Regs r;
  r.ax = 0x7A40;
  m_->Int(0x2F, r);
  EXPECT_EQ(r.ax, 0x7AFF);
  EXPECT_EQ(r.es, 0xF000);
  EXPECT_EQ(r.di, 0xE040);
  EXPECT_EQ(r.bx, 0x0184);
  // The watched vector pair names the entry: offset E040h, segment F000h.
  const uint8_t watched[4] = {0x40, 0xE0, 0x00, 0xF0};
  EXPECT_EQ(std::memcmp(m_->arena().At(0x184, 4), watched, 4), 0);
  // The machine's own multiplex functions still answer (release time slice under a multitasker).
  Regs slice;
  slice.ax = 0x1680;
  m_->Int(0x2F, slice);
  EXPECT_EQ(slice.al(), 0);

  stack_.reset();
  Regs gone;
  gone.ax = 0x7A40;
  m_->Int(0x2F, gone);
  EXPECT_EQ(gone.ax, 0x7A40);
  Regs call;
  EXPECT_FALSE(m_->CallFarEntry(kLanWpEntry, call));
}

// Golden request bytes written from the request layout: a stream socket, then a connect to
// 127.0.0.9:1494, which the remap leads to the test's listener.
TEST_F(LanWpTest, StreamSocketConnectSendReceiveAndClose) {
  Peer listener;
  Listen(&listener);
  NetworkSettings settings;
  settings.remaps.push_back({1494, {kNetLoopback, listener.Port()}});
  Start(settings);

  const std::vector<uint8_t> socket_request = {
      0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-20
      17,                                                                // code: socket
      0,                                                                 // socket number
      0xFF,                                                              // status: issued
      6,    0,                                                           // protocol 6
  };
  EXPECT_EQ(Issue(socket_request), 255);
  std::vector<uint8_t> answered = socket_request;
  answered.resize(kFields, 0);
  answered[22] = 1;  // the first socket
  EXPECT_EQ(Fields(), answered);

  const std::vector<uint8_t> connect_request = {
      0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-20
      4,                                                                    // code: connect
      1,                                                                    // socket 1
      0xFF,                                                                 // issued
      0x05, 0xD6,        // port 1494, network order
      127,  0,    0, 9,  // 127.0.0.9
  };
  EXPECT_EQ(Issue(connect_request), 255);
  Peer server;
  server.fd = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server.fd, 0);

  std::memcpy(Data(), "hello", 5);
  const std::vector<uint8_t> send_request = {
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-20
      20,   1,    0xFF,              // send on socket 1
      0,    0,                       // flags
      0,    0,    0,    0,    0, 0,  // 26-31
      5,    0,                       // byte count
      1,    0,                       // one buffer
      0x00, 0x00, 0x00, 0x41,        // buffer 4100:0000
      5,    0,                       // its length
  };
  EXPECT_EQ(Issue(send_request), 255);
  EXPECT_EQ(Count(), 5);
  char got[16] = {};
  ASSERT_EQ(recv(server.fd, got, sizeof(got), 0), 5);
  EXPECT_STREQ(got, "hello");

  // A blocking receive gets what the peer sent; then non-blocking mode, with nothing queued.
  ASSERT_EQ(send(server.fd, "world!", 6, 0), 6);
  EXPECT_EQ(Transfer(18, 1, 100), 255);
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(std::memcmp(Data(), "world!", 6), 0);
  EXPECT_EQ(SetNonBlocking(1), 255);
  EXPECT_EQ(Transfer(18, 1, 100), kLanWpErrWouldBlock);
  EXPECT_EQ(Count(), 0);

  // The peer closes: the receive succeeds with a count of 0.
  close(server.fd);
  server.fd = -1;
  EXPECT_EQ(Transfer(18, 1, 100), 255);
  EXPECT_EQ(Count(), 0);

  EXPECT_EQ(Simple(3, 1), 255);
  EXPECT_EQ(Simple(3, 1), kLanWpErrBadSocket);
  EXPECT_EQ(stack_->sockets().open_count(), 0);
}

TEST_F(LanWpTest, ErrorNumbersOfTheStack) {
  Peer listener;
  Listen(&listener);
  Start(NetworkSettings{});
  const uint8_t s = NewSocket(6);

  EXPECT_EQ(Connect(s, kNetLoopback, ClosedPort()), kLanWpErrConnectionRefused);
  EXPECT_EQ(Simple(17, 0, 99), kLanWpErrProtocolNotSupported);
  EXPECT_EQ(Simple(20, 30), kLanWpErrBadSocket);
  EXPECT_EQ(Simple(15, s, 0x1234), kLanWpErrNoProtocolOption);
  EXPECT_EQ(Simple(99, s), kLanWpErrInvalid);
  // ioctl with a command the stack does not know.
  std::vector<uint8_t> ioctl(kFields, 0);
  ioctl[21] = 11;
  ioctl[22] = s;
  ioctl[28] = 3;
  EXPECT_EQ(Issue(ioctl), kLanWpErrInvalid);
  // Send with two buffers, and with a buffer outside the address space.
  std::vector<uint8_t> send(kFields, 0);
  send[21] = 20;
  send[22] = s;
  send[32] = 4;
  send[34] = 2;
  send[40] = 4;
  EXPECT_EQ(Issue(send), kLanWpErrInvalid);
  send[34] = 1;
  send[36] = 0xF0;
  send[37] = 0xFF;
  send[38] = 0xFF;
  send[39] = 0xFF;  // FFFF:FFF0 + 4 bytes runs past the arena
  send[40] = 0x00;
  send[41] = 0x10;
  send[32] = 0x00;
  send[33] = 0x10;
  EXPECT_EQ(Issue(send), kLanWpErrFault);

  // A connection the peer resets: the receive reports 54.
  const uint8_t t = NewSocket(6);
  ASSERT_EQ(Connect(t, kNetLoopback, listener.Port()), 255);
  int server = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server, 0);
  linger hard = {1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(server);
  EXPECT_EQ(Transfer(18, t, 100), kLanWpErrConnectionReset);
}

TEST_F(LanWpTest, NonBlockingConnectFinishesAtAServicePoint) {
  Peer listener;
  Listen(&listener);
  Start(NetworkSettings{});
  const uint8_t s = NewSocket(6);
  ASSERT_EQ(SetNonBlocking(s), 255);
  const uint8_t first = Connect(s, kNetLoopback, listener.Port());
  ASSERT_TRUE(first == 255 || first == kLanWpErrInProgress) << int(first);
  if (first == kLanWpErrInProgress) {
    // Loopback connects complete at once in the host; the next service point notices.
    m_->ServicePoint();
    EXPECT_EQ(Connect(s, kNetLoopback, listener.Port()), kLanWpErrIsConnected);
  }
  std::memcpy(Data(), "x", 1);
  EXPECT_EQ(Transfer(20, s, 1), 255);
}

// The service point only looks at the table while a connect is under way: a socket closed with
// its connect pending, and one whose connect failed, leave the others' connects to be noticed.
TEST(HostSocketsTest, PendingConnectsAreNoticedWhateverHappenedToTheOthers) {
  Peer listener;
  Listen(&listener);
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  Machine m(cfg);
  HostSockets sockets(m, NetworkSettings{}, 4);
  int n[3] = {};
  for (int& s : n) {
    ASSERT_EQ(sockets.Open(true, &s), NetError::kOk);
    ASSERT_EQ(sockets.SetNonBlocking(s, true), NetError::kOk);
  }
  const NetEndpoint peer{kNetLoopback, listener.Port()};
  const NetEndpoint nobody{kNetLoopback, ClosedPort()};
  const NetError first = sockets.Connect(n[0], peer);
  ASSERT_TRUE(first == NetError::kOk || first == NetError::kInProgress);
  ASSERT_EQ(sockets.Close(n[0]), NetError::kOk);
  const NetError refused = sockets.Connect(n[1], nobody);
  const NetError second = sockets.Connect(n[2], peer);
  ASSERT_TRUE(second == NetError::kOk || second == NetError::kInProgress);
  for (int round = 0; round < 100; ++round) {
    m.ServicePoint();
    if (sockets.Connect(n[2], peer) == NetError::kIsConnected) break;
    usleep(1000);
  }
  EXPECT_EQ(sockets.Connect(n[2], peer), NetError::kIsConnected);
  if (refused == NetError::kInProgress) {
    EXPECT_EQ(sockets.Connect(n[1], nobody), NetError::kConnectionRefused);
  } else {
    EXPECT_EQ(refused, NetError::kConnectionRefused);
  }
  // A socket opened afterwards connects as the first one would have.
  int again = 0;
  ASSERT_EQ(sockets.Open(true, &again), NetError::kOk);
  ASSERT_EQ(sockets.SetNonBlocking(again, true), NetError::kOk);
  const NetError third = sockets.Connect(again, peer);
  ASSERT_TRUE(third == NetError::kOk || third == NetError::kInProgress);
  for (int round = 0; round < 100 && third == NetError::kInProgress; ++round) {
    m.ServicePoint();
    if (sockets.Connect(again, peer) == NetError::kIsConnected) break;
    usleep(1000);
  }
  EXPECT_EQ(sockets.Connect(again, peer), NetError::kIsConnected);
}

TEST_F(LanWpTest, DatagramsRemapsBroadcastAndTheReportedSender) {
  Peer browser, master;
  Datagram(&browser);
  Datagram(&master);
  NetworkSettings settings;
  settings.broadcast_set = true;
  settings.broadcast = {kNetLoopback, browser.Port()};
  settings.remaps.push_back({1604, {kNetLoopback, master.Port()}});
  Start(settings);

  const uint8_t s = NewSocket(17);
  // Bind to port 0, address 0; the local name then gives the machine's address and a port.
  EXPECT_EQ(Simple(2, s), 255);
  EXPECT_EQ(Simple(8, s), 255);
  const uint8_t* q = Request();
  const uint16_t local_port = static_cast<uint16_t>((q[24] << 8) | q[25]);
  EXPECT_NE(local_port, 0);
  EXPECT_EQ(q[26], 127);
  EXPECT_EQ(q[29], 1);
  std::vector<uint8_t> option(kFields, 0);
  option[21] = 15;
  option[22] = s;
  option[24] = 0x20;  // broadcast
  option[26] = 1;     // on
  EXPECT_EQ(Issue(option), 255);

  // Send to 255.255.255.255:1604: the broadcast target gets it.
  std::memcpy(Data(), "locate", 6);
  std::vector<uint8_t> sendto_request = {
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0-20
      21,   s,    0xFF,                                                           // send to
      0,    0,                                                                    // flags
      0x06, 0x44,                                                                 // port 1604
      0xFF, 0xFF, 0xFF, 0xFF,                                                     // 255.255.255.255
      6,    0,    1,    0,           // count, one buffer
      0x00, 0x00, 0x00, 0x41, 6, 0,  // 4100:0000, 6 bytes
  };
  EXPECT_EQ(Issue(sendto_request), 255);
  EXPECT_EQ(Count(), 6);
  char got[16] = {};
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  ASSERT_EQ(
      recvfrom(browser.fd, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &from_length),
      6);
  EXPECT_EQ(std::string(got, 6), "locate");
  EXPECT_EQ(ntohs(from.sin_port), local_port);

  // The browser answers from its own address: reported as it is.
  ASSERT_EQ(sendto(browser.fd, "reply", 5, 0, reinterpret_cast<sockaddr*>(&from), from_length), 5);
  EXPECT_EQ(Transfer(18, s, 100), 255);
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(std::memcmp(Data(), "reply", 5), 0);
  EXPECT_EQ(q[26] << 8 | q[27], browser.Port());
  EXPECT_EQ(q[28], 127);
  EXPECT_EQ(q[31], 1);

  // Send to 127.0.0.9:1604, remapped to the master; its answer is reported as 127.0.0.9:1604.
  sendto_request[28] = 127;
  sendto_request[29] = 0;
  sendto_request[30] = 0;
  sendto_request[31] = 9;
  EXPECT_EQ(Issue(sendto_request), 255);
  from_length = sizeof(from);
  ASSERT_EQ(
      recvfrom(master.fd, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &from_length),
      6);
  ASSERT_EQ(sendto(master.fd, "mine", 4, 0, reinterpret_cast<sockaddr*>(&from), from_length), 4);
  EXPECT_EQ(Transfer(18, s, 100), 255);
  EXPECT_EQ(Count(), 4);
  const uint8_t reported[6] = {0x06, 0x44, 127, 0, 0, 9};
  EXPECT_EQ(std::memcmp(q + 26, reported, 6), 0);
}

TEST_F(LanWpTest, BroadcastWithoutATargetIsSentAndLost) {
  Start(NetworkSettings{});
  const uint8_t s = NewSocket(17);
  std::vector<uint8_t> request(kFields, 0);
  request[21] = 21;
  request[22] = s;
  request[26] = 0x06;
  request[27] = 0x44;
  request[28] = request[29] = request[30] = request[31] = 0xFF;
  request[32] = 3;
  request[34] = 1;
  request[39] = 0x41;
  request[40] = 3;
  EXPECT_EQ(Issue(request), 255);
  EXPECT_EQ(Count(), 3);
}

TEST_F(LanWpTest, ConfigurationVariablesComeFromTheProgramEnvironment) {
  Start(NetworkSettings{}, false, {"PATH=C:\\DOS", "TCP_CFG=C:\\NET;D:\\LWP"});
  std::vector<uint8_t> f(kFields, 0);
  f[21] = 24;
  f[23] = 0xFF;
  std::memcpy(&f[24], "TCP_CFG", 8);
  EXPECT_EQ(Issue(f), 255);
  const uint8_t* q = Request();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(q + 32), 14),
            std::string("C:\\NET;D:\\LWP\0", 14));
  EXPECT_EQ(q[160] | (q[161] << 8), 13);

  std::memcpy(&f[24], "EXCELAN", 8);
  EXPECT_EQ(Issue(f), 255);
  EXPECT_EQ(q[160] | (q[161] << 8), 0);
  // A name without its terminator within 8 bytes.
  std::memcpy(&f[24], "TCP_CFGX", 8);
  EXPECT_EQ(Issue(f), kLanWpErrNameTooLong);
}

TEST_F(LanWpTest, LocalAddressBusyAnswersAndTheWatchedVector) {
  NetworkSettings settings;
  settings.address = 0x0A000005;  // 10.0.0.5
  Start(settings);
  EXPECT_EQ(Simple(5, 0), 255);
  const uint8_t address[4] = {10, 0, 0, 5};
  EXPECT_EQ(std::memcmp(Request() + 26, address, 4), 0);

  stack_->AnswerBusy(2);
  EXPECT_EQ(Simple(5, 0), kLanWpStatusBusy);
  EXPECT_EQ(Simple(5, 0), kLanWpStatusBusy);
  EXPECT_EQ(Simple(5, 0), 255);
  EXPECT_FALSE(stack_->last_call_marked());
  // Marked as a program does it under a multitasker: F001:E030 is the same address.
  m_->arena().Write16(0x184, 0xE030);
  m_->arena().Write16(0x186, 0xF001);
  EXPECT_EQ(Simple(5, 0), 255);
  EXPECT_TRUE(stack_->last_call_marked());
}

TEST(NetworkSettingsTest, KeysOfTheNetworkSection) {
  NetworkSettings s;
  std::string error;
  EXPECT_TRUE(ParseNetworkSetting("lanwp", "yes", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("mstcp", " On ", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("address", "10.1.2.3", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("broadcast", "127.0.0.1:6000", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("remap_1494", "127.0.0.1:5000", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("remap_1604", "127.0.0.2:5001", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("remap_1494", "127.0.0.3:5002", &s, &error));
  EXPECT_TRUE(ParseNetworkSetting("mstcp_directory", "C:\\NET", &s, &error));
  EXPECT_TRUE(s.lanwp);
  EXPECT_TRUE(s.mstcp);
  EXPECT_EQ(s.address, 0x0A010203u);
  EXPECT_TRUE(s.broadcast_set);
  EXPECT_EQ(s.broadcast, (NetEndpoint{kNetLoopback, 6000}));
  ASSERT_EQ(s.remaps.size(), 2u);
  EXPECT_EQ(s.remaps[0].port, 1494);
  EXPECT_EQ(s.remaps[0].to, (NetEndpoint{0x7F000003, 5002}));
  EXPECT_EQ(s.remaps[1].to, (NetEndpoint{0x7F000002, 5001}));
  EXPECT_EQ(s.mstcp_directory, "C:\\NET");

  const struct {
    const char* key;
    const char* value;
  } bad[] = {
      {"lanwp", "maybe"},         {"address", "10.1.2"},        {"address", "10.1.2.256"},
      {"broadcast", "127.0.0.1"}, {"broadcast", "127.0.0.1:0"}, {"remap_0", "127.0.0.1:1"},
      {"remap_x", "127.0.0.1:1"}, {"remap_1494", "host:5000"},  {"remap_70000", "1.2.3.4:5"},
      {"unknown", "1"},           {"address", "1.2.3.4.5"},     {"broadcast", "1.2.3.4:65536"},
  };
  for (const auto& b : bad) {
    error.clear();
    EXPECT_FALSE(ParseNetworkSetting(b.key, b.value, &s, &error)) << b.key << "=" << b.value;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace machine
