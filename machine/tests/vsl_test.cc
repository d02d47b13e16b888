/*
 * Drives the socket service a machine offers its emulated programs through a software interrupt,
 * and checks both the answers in the shared buffer and the traffic on real loopback sockets. A
 * test starts a machine, places arguments in the buffer, raises the interrupt, and then reads a
 * result word at byte 0 and an error word at byte 2. Requests reuse that one buffer, so an answer
 * has to be read before the next request goes out. The last test needs no machine and checks how
 * the service's settings are parsed from text.
 */
#include "machine/vsl.h"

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

#include "machine/dosmem.h"
#include "machine/machine.h"
#include "machine/netstack.h"

namespace machine {
namespace {

// A real loopback server for the emulated program to connect to. Binding with port 0 lets the
// system choose a free port, which is why Port() has to ask for it afterwards. The backlog lets a
// connection complete before Accept() runs, which matters because the connect request and Accept()
// are made one after the other on the same thread.
struct Listener {
  int fd = -1;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    listen(fd, 4);
  }
  ~Listener() { close(fd); }
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
  int Accept() const {
    pollfd p = {fd, POLLIN, 0};
    // Waits at most two seconds, so a connection that never arrives gives -1 instead of hanging
    // the test. The caller owns the returned descriptor and closes it.
    if (poll(&p, 1, 2000) != 1) return -1;
    return accept(fd, nullptr, nullptr);
  }
};

class VslTest : public ::testing::Test {
 public:
  void Start(NetworkSettings settings = {}) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    // Overrides whatever the caller passed, so a test sets only the fields it cares about.
    settings.vsl = true;
    cfg.network = settings;
    m_ = std::make_unique<Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    ASSERT_NE(m_->vsl(), nullptr);
  }
  uint8_t* Buffer() { return m_->arena().At(m_->vsl()->buffer(), m_->vsl()->buffer_size()); }
  // Writes the argument bytes from byte 4 and raises the interrupt with AH = code.
  Regs Request(uint8_t code, const std::vector<uint8_t>& arguments) {
    // The arguments must fit in the buffer size less 4, as nothing here checks it. Bytes past them
    // keep what earlier requests left.
    std::memcpy(Buffer() + 4, arguments.data(), arguments.size());
    Regs r;
    r.set_ah(code);
    m_->Int(m_->vsl()->vector(), r);
    return r;
  }
  uint16_t Word(uint16_t at) {
    // Words are little-endian: bytes 2C 01 read as 012Ch, 300.
    return static_cast<uint16_t>(Buffer()[at] | (Buffer()[at + 1] << 8));
  }
  uint16_t Result() { return Word(0); }
  uint16_t Error() { return Word(2); }
  // A connected stream socket's handle.
  uint16_t Connect(uint16_t port) {
    Request(kVslSocket, {2, 0, 1, 0, 0, 0});
    const uint16_t h = Result();
    const uint8_t hi = static_cast<uint8_t>(port >> 8), lo = static_cast<uint8_t>(port);
    Request(
        kVslConnect,
        {static_cast<uint8_t>(h), 0, 16, 0, 2, 0, hi, lo, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(Result(), 0);
    EXPECT_EQ(Error(), 0);
    return h;
  }

  std::unique_ptr<Machine> m_;
};

// The multiplex number answers the interrupt, which answers the identification and the buffer;
// other multiplex calls still reach the handlers before it.
TEST_F(VslTest, ItIsFoundThroughItsMultiplexNumber) {
  NetworkSettings settings;
  settings.vsl_multiplex = 0xC3;
  settings.vsl_vector = 0x61;
  settings.vsl_buffer = 300;
  Start(settings);
  // AL goes in as 0, so just the configured number C3h may change it, to the interrupt vector 61h.
  for (unsigned ah = 0xC0; ah <= 0xFE; ++ah) {
    Regs r;
    r.ax = static_cast<uint16_t>(ah << 8);
    m_->Int(0x2F, r);
    EXPECT_EQ(r.al(), ah == 0xC3 ? 0x61 : 0) << std::hex << ah;
  }
  Regs xms;
  // 4300h is the XMS installation check, and 80h in AL means a driver is present.
  xms.ax = 0x4300;
  m_->Int(0x2F, xms);
  EXPECT_EQ(xms.al(), 0x80);

  Regs r;
  r.ax = 0xFF00;
  m_->Int(0x61, r);
  EXPECT_EQ(r.ah(), 0x88);
  r.ax = 0xFE00;
  m_->Int(0x61, r);
  EXPECT_EQ(r.ax, 300);
  EXPECT_EQ((FarPtr{r.dx, r.bx}), m_->vsl()->buffer());
  // The buffer lies in the program's own block, 16 bytes past its handler's entry.
  const uint16_t block = r.dx;
  EXPECT_EQ(r.bx, 16);
  EXPECT_EQ(m_->memory().OwnerOf(block), block);
  // SizeOf counts 16-byte paragraphs. The 16 bytes before the buffer plus its 300 make 316, so the
  // block needs at least 20 paragraphs.
  EXPECT_GE(m_->memory().SizeOf(block) * 16u, 316u);
  // DOS function 35h returns the handler of the interrupt in AL as ES:BX, here offset 0 of the
  // same block.
  r.ax = 0x3561;
  m_->Int(0x21, r);
  EXPECT_EQ((FarPtr{r.es, r.bx}), (FarPtr{block, 0}));

  // Unknown requests are refused without touching the buffer.
  Buffer()[0] = 0x5A;
  r.ax = 0x2000;
  m_->Int(0x61, r);
  // This refusal comes back in registers, unlike a failed socket request, which reports through
  // the buffer's result and error words.
  EXPECT_EQ(r.ah(), kVslRefused);
  EXPECT_EQ(r.dl(), 0xFF);
  EXPECT_EQ(Buffer()[0], 0x5A);

  m_.reset();
  MachineConfig plain;
  plain.clock_mode = ClockMode::kVirtual;
  Machine without(plain);
  EXPECT_EQ(without.vsl(), nullptr);
  r.ax = 0xC000;
  without.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0);
}

// A connection's whole life, the buffer filled byte by byte as the requests' table gives it.
TEST_F(VslTest, AStreamConnection) {
  Start();
  Listener server;
  const uint16_t h = Connect(server.Port());
  // Handles start at 1, and the literal {1, 0} at the head of the requests below relies on it.
  EXPECT_EQ(h, 1);
  const int peer = server.Accept();
  ASSERT_GE(peer, 0);

  // Options 40h and 8 at level FFFFh, then non-blocking mode.
  Request(kVslSetOption, {1, 0, 0xFF, 0xFF, 0x40, 0, 2, 0, 1, 0});
  EXPECT_EQ(Result(), 0);
  Request(kVslSetOption, {1, 0, 0xFF, 0xFF, 0x08, 0, 2, 0, 1, 0});
  EXPECT_EQ(Result(), 0);
  Request(kVslModeControl, {1, 0, 4, 0, 4, 0});
  EXPECT_EQ(Result(), 0);

  // Nothing waits: error 35.
  Request(kVslReceive, {1, 0, 100, 0, 0, 0});
  EXPECT_EQ(Result(), 0xFFFF);
  EXPECT_EQ(Error(), kVslErrWouldBlock);

  // A send: the data from byte 10.
  Request(kVslSend, {1, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(Result(), 5);
  EXPECT_EQ(Error(), 0);
  // Zero-filled and larger than the five bytes expected, so the text stays terminated for the
  // string comparison.
  char got[8] = {};
  pollfd p = {peer, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(read(peer, got, sizeof(got)), 5);
  EXPECT_STREQ(got, "hello");

  // A receive: the count, the data from byte 10; a peek leaves it waiting.
  ASSERT_EQ(write(peer, "abc", 3), 3);
  // The handle is non-blocking by now, so a receive made before loopback delivers the bytes would
  // answer error 35. The pause gives them time to arrive.
  usleep(20000);
  Request(kVslReceive, {1, 0, 100, 0, 2, 0});
  EXPECT_EQ(Result(), 3);
  // Asking for 2 of the 3 waiting bytes leaves one queued, and the next receive returns just that
  // 'c' although it asks for 100.
  Request(kVslReceive, {1, 0, 2, 0, 0, 0});
  EXPECT_EQ(Result(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer() + 10), 2), "ab");
  Request(kVslReceive, {1, 0, 100, 0, 0, 0});
  EXPECT_EQ(Result(), 1);
  EXPECT_EQ(Buffer()[10], 'c');

  // The local name: the length at byte 6, the address from byte 8.
  Request(kVslLocalName, {1, 0, 16, 0});
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Word(6), 16);
  const uint8_t* sa = Buffer() + 8;
  EXPECT_EQ(sa[0], 2);
  EXPECT_EQ(sa[1], 0);
  // The system picks the local port, so the test can only require that its two bytes are not both
  // zero.
  EXPECT_NE(sa[2] | sa[3], 0);
  EXPECT_EQ(std::vector<uint8_t>(sa + 4, sa + 16),
            (std::vector<uint8_t>{127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The peer's orderly close reads as a count of 0.
  close(peer);
  usleep(20000);
  Request(kVslReceive, {1, 0, 100, 0, 0, 0});
  // Count 0 with error 0 marks the end of the stream, while an open but idle connection gave FFFFh
  // with error 35.
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Error(), 0);

  Request(kVslClose, {1, 0});
  EXPECT_EQ(Result(), 0);
  // The first close freed the handle, so using it again is refused as not a socket.
  Request(kVslClose, {1, 0});
  EXPECT_EQ(Result(), 0xFFFF);
  EXPECT_EQ(Error(), kVslErrNotSocket);
  EXPECT_EQ(m_->vsl()->sockets().open_count(), 0);
}

// Requests the program refuses, each with its error number and result FFFFh.
TEST_F(VslTest, BadRequestsAnswerTheirErrorNumbers) {
  NetworkSettings settings;
  settings.vsl_buffer = 64;
  Start(settings);
  // Opens handle 1 and leaves it unconnected for the rows below. The send and receive rows with
  // bad sizes or flags therefore also show that those errors win over the not-connected one.
  Request(kVslSocket, {2, 0, 1, 0, 0, 0});
  ASSERT_EQ(Result(), 1);
  struct Case {
    const char* what;
    uint8_t code;
    std::vector<uint8_t> arguments;
    uint16_t error;
  } cases[] = {
      {"family", kVslSocket, {3, 0, 1, 0, 0, 0}, kVslErrFamilyNotSupported},
      {"type", kVslSocket, {2, 0, 5, 0, 0, 0}, kVslErrSocketTypeNotSupported},
      {"protocol", kVslSocket, {2, 0, 1, 0, 17, 0}, kVslErrProtocolNotSupported},
      {"free handle", kVslClose, {9, 0}, kVslErrNotSocket},
      {"handle 0", kVslSend, {0, 0, 1, 0, 0, 0, 'x'}, kVslErrNotSocket},
      {"address length", kVslConnect, {1, 0, 8, 0, 2, 0, 0, 1, 127, 0, 0, 1}, kVslErrInvalid},
      {"address family",
       kVslConnect,
       {1, 0, 16, 0, 9, 0, 0, 1, 127, 0, 0, 1},
       kVslErrAddressFamily},
      {"mode command", kVslModeControl, {1, 0, 3, 0, 4, 0}, kVslErrInvalid},
      {"option level", kVslSetOption, {1, 0, 6, 0, 8, 0, 2, 0, 1, 0}, kVslErrNoProtocolOption},
      {"option", kVslSetOption, {1, 0, 0xFF, 0xFF, 0x99, 0, 2, 0, 1, 0}, kVslErrNoProtocolOption},
      {"option length", kVslSetOption, {1, 0, 0xFF, 0xFF, 8, 0, 3, 0, 1, 0}, kVslErrInvalid},
      {"linger length", kVslSetOption, {1, 0, 0xFF, 0xFF, 0x80, 0, 2, 0, 1, 0}, kVslErrInvalid},
      // 64 bytes of buffer leave room for 54 bytes of data.
      {"send beyond the buffer", kVslSend, {1, 0, 55, 0, 0, 0}, kVslErrMessageSize},
      {"send flags", kVslSend, {1, 0, 1, 0, 1, 0}, kVslErrOperationNotSupported},
      {"receive flags", kVslReceive, {1, 0, 1, 0, 1, 0}, kVslErrOperationNotSupported},
      {"receive before connect", kVslReceive, {1, 0, 10, 0, 0, 0}, kVslErrNotConnected},
      {"local name length", kVslLocalName, {1, 0, 15, 0}, kVslErrInvalid},
  };
  for (const Case& c : cases) {
    Request(c.code, c.arguments);
    EXPECT_EQ(Result(), 0xFFFF) << c.what;
    EXPECT_EQ(Error(), c.error) << c.what;
  }
}

// The host entry lies in the buffer with far pointers into it; names of the settings and dotted
// addresses are known, others fail.
TEST_F(VslTest, HostLookupWritesTheHostEntryIntoTheBuffer) {
  NetworkSettings settings;
  settings.vsl_names.push_back({"SRV", 0x7F000002});
  settings.vsl_buffer = 300;
  Start(settings);
  const FarPtr buffer = m_->vsl()->buffer();
  // A far pointer is stored as offset first, then segment.
  auto far = [&](uint16_t at) {
    return std::vector<uint16_t>{Word(at), Word(static_cast<uint16_t>(at + 2))};
  };
  // With the buffer at offset 16, for example, position 36 is expected as offset 52 in the
  // buffer's segment.
  auto in_buffer = [&](uint16_t at) {
    return std::vector<uint16_t>{static_cast<uint16_t>(buffer.off + at), buffer.seg};
  };
  // The lookup ignores case, as the setting is SRV, and byte 36 returns the spelling asked for.
  // The entry is written from byte 4, over the name just passed in, so the name has to be read
  // before the entry is stored.
  Request(kVslHostLookup, {'s', 'r', 'v', 0});
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(Error(), 0);
  EXPECT_EQ(far(4), in_buffer(36));   // the name
  EXPECT_EQ(far(8), in_buffer(20));   // the alias list: empty
  EXPECT_EQ(Word(12), 2);             // the address type
  EXPECT_EQ(Word(14), 4);             // the address length
  EXPECT_EQ(far(16), in_buffer(24));  // the address list
  EXPECT_EQ(far(20), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(far(24), in_buffer(32));
  EXPECT_EQ(far(28), (std::vector<uint16_t>{0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(Buffer() + 32, Buffer() + 36),
            (std::vector<uint8_t>{127, 0, 0, 2}));
  EXPECT_STREQ(reinterpret_cast<char*>(Buffer() + 36), "srv");

  Request(kVslHostLookup, {'1', '0', '.', '1', '.', '2', '.', '3', 0});
  EXPECT_EQ(Result(), 0);
  EXPECT_EQ(std::vector<uint8_t>(Buffer() + 32, Buffer() + 36),
            (std::vector<uint8_t>{10, 1, 2, 3}));

  Request(kVslHostLookup, {'o', 't', 'h', 'e', 'r', 0});
  EXPECT_EQ(Result(), 0xFFFF);
  EXPECT_EQ(Error(), kVslErrHostNotFound);

  // A name without its terminator inside the buffer.
  std::memset(Buffer() + 4, 'a', 296);
  // Raised by hand because the fill has already placed the argument: 296 bytes from byte 4 reach
  // the end of the 300-byte buffer with no zero among them.
  Regs r;
  r.set_ah(kVslHostLookup);
  m_->Int(m_->vsl()->vector(), r);
  EXPECT_EQ(Result(), 0xFFFF);
  EXPECT_EQ(Error(), kVslErrNameTooLong);
}

// The rows sit on both sides of each limit: C0 to FE for the multiplex number and 60 to 66 for the
// vector, both read as hexadecimal, and 32 to 32768 for the buffer, read as decimal. A name is the
// part of the key after vsl_name_, so an empty one is refused.
TEST(VslSettings, NumbersBufferAndNames) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"vsl", "yes", true},           {"vsl", "maybe", false},
      {"vsl_multiplex", "C0", true},  {"vsl_multiplex", "fe", true},
      {"vsl_multiplex", "BF", false}, {"vsl_multiplex", "FF", false},
      {"vsl_vector", "60", true},     {"vsl_vector", "66", true},
      {"vsl_vector", "5F", false},    {"vsl_vector", "67", false},
      {"vsl_buffer", "32", true},     {"vsl_buffer", "32768", true},
      {"vsl_buffer", "31", false},    {"vsl_buffer", "32769", false},
      {"vsl_buffer", "2k", false},    {"vsl_name_srv", "127.0.0.2", true},
      {"vsl_name_srv", "srv", false}, {"vsl_name_", "127.0.0.2", false},
  };
  for (const Case& c : cases) {
    NetworkSettings s;
    std::string error;
    EXPECT_EQ(ParseNetworkSetting(c.key, c.value, &s, &error), c.ok) << c.key << "=" << c.value;
    if (!c.ok) {
      // A rejected setting has to name its key in the message.
      EXPECT_NE(error.find(c.key), std::string::npos) << error;
    }
  }
  NetworkSettings s;
  std::string error;
  ASSERT_TRUE(ParseNetworkSetting("vsl_multiplex", "c3", &s, &error));
  ASSERT_TRUE(ParseNetworkSetting("vsl_vector", "61", &s, &error));
  ASSERT_TRUE(ParseNetworkSetting("vsl_buffer", "300", &s, &error));
  ASSERT_TRUE(ParseNetworkSetting("vsl_name_Srv", "10.0.0.5", &s, &error));
  ASSERT_TRUE(ParseNetworkSetting("vsl_name_SRV", "10.0.0.6", &s, &error));
  EXPECT_EQ(s.vsl_multiplex, 0xC3);
  EXPECT_EQ(s.vsl_vector, 0x61);
  EXPECT_EQ(s.vsl_buffer, 300);
  ASSERT_EQ(s.vsl_names.size(), 1u);
  EXPECT_EQ(s.vsl_names[0].name, "SRV");
  EXPECT_EQ(s.vsl_names[0].address, 0x0A000006u);
}

}  // namespace
}  // namespace machine
