/*
 * Tests a guest TCP stack from both sides: as a real-mode program that lays byte records in
 * machine memory and calls a far entry, and as host sockets on loopback that play the remote end.
 * The fixture writes a hosts file, then Start builds the machine and the stack on it, so Start has
 * to run before a helper touches guest memory. A call puts its record at a fixed address, points
 * ES:BX at it and reads back a result word and an error word. The calls share these addresses and
 * one data buffer, so each outcome must be checked before the next call overwrites it. Remaps
 * steer a guest port to whatever port the kernel gave the host socket.
 */
#include "machine/mstcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/netstack.h"

namespace machine {
namespace {

// Conventional memory above the program's block: the record, the result and error words, a
// socket address and a data buffer.
constexpr uint32_t kRecord = 0x40000;  // 4000:0000
// The longest record built here, a receive, takes 30 bytes (an 11-byte head and 19 more), so it
// ends short of the result word 64 bytes up. A longer record must not reach offset 40h.
constexpr uint32_t kResult = 0x40040;  // 4000:0040
constexpr uint32_t kError = 0x40042;   // 4000:0042
constexpr uint32_t kAddr = 0x40050;    // 4000:0050
// Starts where the 16 bytes at kAddr end. It holds address lengths that the stack reads and writes
// back, and also the argument word of NonBlocking.
constexpr uint32_t kLength = 0x40060;  // 4000:0060
constexpr uint32_t kData = 0x41000;    // 4100:0000

// Owns one host descriptor and closes it at the end of the scope; -1 means none. A test that
// closes fd itself must set it back to -1, or the destructor would close the same number again.
struct Peer {
  int fd = -1;
  ~Peer() {
    if (fd >= 0) close(fd);
  }
  // Asks the kernel for the port it chose, in host byte order, so it is of use only after the
  // socket is bound.
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
};

// The port stays 0 in the zeroed address, which makes the kernel pick a free one. The function
// returns void because ASSERT_EQ leaves with a plain return, and that return ends this helper, not
// the calling test.
void BindLoopback(int fd) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
}

// Gives a port with no listener behind it: the socket is bound but never listens, and the Peer
// closes it once the return value has been read.
uint16_t ClosedPort() {
  Peer p;
  p.fd = socket(AF_INET, SOCK_STREAM, 0);
  BindLoopback(p.fd);
  return p.Port();
}

// Little-endian bytes of a word and of a far pointer (offset, segment) to a linear address
// below 1 MiB.
void Word(std::vector<uint8_t>* v, uint16_t w) {
  // Low byte first: 0xFF7F goes out as 7F FF. The cast drops the upper bits.
  v->push_back(static_cast<uint8_t>(w));
  v->push_back(static_cast<uint8_t>(w >> 8));
}
void Far(std::vector<uint8_t>* v, uint32_t linear) {
  const FarPtr p = FarFromLinear(linear);
  Word(v, p.off);
  Word(v, p.seg);
}

// Gives each test its own temporary directory, seen by the guest as drive C:. The machine and the
// stack are made in Start and not in SetUp, because a remap needs the port of a listener that the
// test opens first.
class MsTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/mstcptest-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/NET");
    std::ofstream hosts(folder_ + "/NET/HOSTS");
    // The lines differ on purpose in what the lookup has to cope with: a whole-line comment, a
    // trailing comment, tab and space separators, a CRLF ending, a name in upper case and a line
    // that starts with a name. The lookup test depends on this exact text.
    hosts << "# the stack's own hosts\n"
             "127.0.0.1   localhost loopback\n"
             "server1     10.1.1.1   # a line whose first token is not an address\n"
             "10.1.2.3\tsrv1 alias1 # first address of srv1\r\n"
             "10.1.2.4 SRV1\n";
  }
  void TearDown() override {
    // The stack was built on a reference to the machine, so it goes first. The directory goes
    // last, since drive C: of the machine lies in it.
    stack_.reset();
    m_.reset();
    std::filesystem::remove_all(folder_);
  }
  void Start(NetworkSettings settings) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.drives = {{'C', folder_, false, 0}};
    m_ = std::make_unique<Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    // The settings came in by value, so filling in the default leaves the caller's object alone.
    // C:\NET is the NET directory made in SetUp, where HOSTS lies.
    if (settings.mstcp_directory.empty()) settings.mstcp_directory = "C:\\NET";
    stack_ = std::make_unique<MsTcp>(*m_, settings);
  }
  // A record head: the code, the error and result word pointers, the data segment 4000h.
  static std::vector<uint8_t> Head(uint8_t code) {
    // Eleven bytes in all: 1 for the code, 4 for each pointer and 2 for the segment. The error
    // pointer comes before the result pointer.
    std::vector<uint8_t> r = {code};
    Far(&r, kError);
    Far(&r, kResult);
    Word(&r, 0x4000);
    return r;
  }
  // Lays the record at kRecord and calls the entry; returns the result word.
  uint16_t Call(const std::vector<uint8_t>& record) {
    std::memcpy(m_->arena().At(kRecord, static_cast<uint32_t>(record.size())), record.data(),
                record.size());
    // A marker that none of the tests expects as a result, so a call that leaves the result word
    // unwritten shows up as a mismatch.
    m_->arena().Write16(kResult, 0x5A5A);
    // Cleared so that an error code left by an earlier call cannot pass for one from this call.
    m_->arena().Write16(kError, 0);
    Regs r;
    // ES:BX = 4000:0000 is kRecord, where the bytes were just copied.
    r.es = 0x4000;
    r.bx = 0;
    EXPECT_TRUE(m_->CallFarEntry(kMsTcpEntry, r));
    return m_->arena().Read16(kResult);
  }
  // Good only until the next Call, which sets the word to 0 first.
  uint16_t Error() { return m_->arena().Read16(kError); }
  uint8_t* Data() { return m_->arena().At(kData, 4096); }
  // Lays a 16-byte socket address at kAddr: the family as a little-endian word, then port and
  // address in network order, then eight zero bytes. For 0x7F000009 and 1604 (0644h) it writes 02
  // 00 06 44 7F 00 00 09.
  void PutAddress(uint32_t address, uint16_t port) {
    const uint8_t sa[16] = {2,
                            0,
                            static_cast<uint8_t>(port >> 8),
                            static_cast<uint8_t>(port),
                            static_cast<uint8_t>(address >> 24),
                            static_cast<uint8_t>(address >> 16),
                            static_cast<uint8_t>(address >> 8),
                            static_cast<uint8_t>(address)};
    std::memcpy(m_->arena().At(kAddr, 16), sa, 16);
  }
  // Asks for family 2 and protocol 0, leaving the protocol to follow from the type. The result
  // word is the new socket's number, or FFFFh on failure.
  uint16_t NewSocket(uint16_t type) {
    std::vector<uint8_t> r = Head(16);
    Word(&r, 2);
    Word(&r, type);
    Word(&r, 0);
    return Call(r);
  }
  // Overwrites whatever address lay at kAddr. Returns 0 once connected, or FFFFh with the reason
  // in Error().
  uint16_t Connect(uint16_t socket, uint32_t address, uint16_t port) {
    PutAddress(address, port);
    std::vector<uint8_t> r = Head(4);
    Word(&r, socket);
    Far(&r, kAddr);
    Word(&r, 16);
    return Call(r);
  }
  // Receives into kData and returns the byte count, 0 after the peer's close, or FFFFh. With
  // `sender` set, the record also points at kAddr and kLength for the sender's address; without it
  // both pointers are null.
  uint16_t Receive(uint16_t socket, uint16_t length, bool sender = false) {
    std::vector<uint8_t> r = Head(11);
    Word(&r, socket);
    Far(&r, kData);
    Word(&r, length);
    Word(&r, 0);
    if (sender) {
      // The stack is told the room for the address here and writes the size it used into the same
      // word, so it has to be set before every such call.
      m_->arena().Write16(kLength, 16);
      Far(&r, kAddr);
      Far(&r, kLength);
    } else {
      Far(&r, 0);
      Far(&r, 0);
    }
    r.push_back(2);
    return Call(r);
  }
  // Sends the text without its terminating NUL and returns the count sent. It copies the text over
  // kData, so received bytes must be compared before the next send. With `to` set, the destination
  // is the address at kAddr, which PutAddress must have laid beforehand.
  uint16_t Send(uint16_t socket, const char* text, bool to = false) {
    const uint16_t length = static_cast<uint16_t>(strlen(text));
    std::memcpy(Data(), text, length);
    std::vector<uint8_t> r = Head(13);
    Word(&r, socket);
    Far(&r, kData);
    Word(&r, length);
    Word(&r, 4);
    Far(&r, to ? kAddr : 0);
    Word(&r, 16);
    // This byte says whether a destination is given, in step with the pointer above: 1 with kAddr,
    // 0 with null.
    r.push_back(to ? 1 : 0);
    return Call(r);
  }
  // Switches the socket to non-blocking by passing a pointer to a word holding 1. That word is
  // kLength, so a length kept there is lost.
  uint16_t NonBlocking(uint16_t socket) {
    m_->arena().Write16(kLength, 1);
    std::vector<uint8_t> r = Head(9);
    Word(&r, socket);
    Word(&r, 1);
    Far(&r, kLength);
    return Call(r);
  }

  std::string folder_;
  std::unique_ptr<Machine> m_;
  std::unique_ptr<MsTcp> stack_;
};

TEST_F(MsTcpTest, TheDeviceOpensByNameAndItsIoctlGivesTheEntry) {
  Start(NetworkSettings{});
  DosFiles& files = m_->files();
  // The match ignores case and looks past a directory and an extension, so all three spellings
  // open the device.
  for (const char* name : {"TCPDRV$", "tcpdrv$", "C:\\NET\\TCPDRV$.SYS"}) {
    uint16_t handle = 0;
    ASSERT_EQ(files.Open(name, kOpenRead, &handle), kDosOk) << name;
    uint16_t info = 0;
    EXPECT_EQ(files.DeviceInfo(handle, &info), kDosOk);
    // Bit 7 of the DOS device information word marks a character device and not a disk file.
    EXPECT_TRUE(info & 0x80);
    EXPECT_EQ(files.Close(handle), kDosOk);
  }

  uint16_t handle = 0;
  ASSERT_EQ(files.Open("TCPDRV$", kOpenRead, &handle), kDosOk);
  // Function 2 with the key "SO": status 0 and the entry F000:E050 in bytes 4 to 7.
  uint8_t block[25] = {2, 0xAA, 'S', 'O'};
  uint16_t done = 0;
  ASSERT_EQ(files.IoctlRead(handle, block, sizeof(block), &done), kDosOk);
  EXPECT_EQ(done, 25);
  // Byte 1 went in as AAh, so the 0 shows that a status was really written. The entry is a far
  // pointer, offset E050h before segment F000h, each with its low byte first.
  const uint8_t answer[8] = {2, 0, 'S', 'O', 0x50, 0xE0, 0x00, 0xF0};
  EXPECT_EQ(std::memcmp(block, answer, 8), 0);
  // Function 3 checks the stack.
  uint8_t check[25] = {3, 0xAA, 'S', 'O'};
  ASSERT_EQ(files.IoctlRead(handle, check, sizeof(check), &done), kDosOk);
  EXPECT_EQ(check[1], 0);
  // A wrong key or function is answered with a status; a short block is refused.
  uint8_t wrong[25] = {2, 0, 'S', 'X'};
  ASSERT_EQ(files.IoctlRead(handle, wrong, sizeof(wrong), &done), kDosOk);
  EXPECT_EQ(wrong[1], kMsTcpIoctlBadRequest);
  uint8_t other[25] = {7, 0, 'S', 'O'};
  ASSERT_EQ(files.IoctlRead(handle, other, sizeof(other), &done), kDosOk);
  EXPECT_EQ(other[1], kMsTcpIoctlBadRequest);
  // The request is the good one again but one byte short of the 25-byte block, so the call itself
  // fails and no status byte is involved.
  EXPECT_EQ(files.IoctlRead(handle, block, 24, &done), kDosErrInvalidFunction);
  // Files and the standard devices have no control channel.
  uint16_t nul = 0, file = 0;
  ASSERT_EQ(files.Open("NUL", kOpenRead, &nul), kDosOk);
  EXPECT_EQ(files.IoctlRead(nul, block, 25, &done), kDosErrInvalidFunction);
  ASSERT_EQ(files.Open("C:\\NET\\HOSTS", kOpenRead, &file), kDosOk);
  EXPECT_EQ(files.IoctlRead(file, block, 25, &done), kDosErrInvalidFunction);
  EXPECT_EQ(files.IoctlRead(99, block, 25, &done), kDosErrInvalidHandle);

  // A handle keeps the device after the stack is gone; the name is gone at once.
  stack_.reset();
  ASSERT_EQ(files.IoctlRead(handle, block, sizeof(block), &done), kDosOk);
  uint16_t again = 0;
  EXPECT_EQ(files.Open("TCPDRV$", kOpenRead, &again), kDosErrFileNotFound);
  // The far entry goes with the stack, so there is nothing left to call at that address.
  Regs r;
  EXPECT_FALSE(m_->CallFarEntry(kMsTcpEntry, r));
}

// Golden records written from the record layout.
TEST_F(MsTcpTest, StreamSocketThroughHandWrittenRecords) {
  Peer listener;
  listener.fd = socket(AF_INET, SOCK_STREAM, 0);
  BindLoopback(listener.fd);
  ASSERT_EQ(listen(listener.fd, 4), 0);
  NetworkSettings settings;
  // The guest dials port 1494; the remap turns that into the loopback port the listener really
  // has.
  settings.remaps.push_back({1494, {kNetLoopback, listener.Port()}});
  Start(settings);

  const std::vector<uint8_t> socket_record = {
      16,                      // socket
      0x42, 0x00, 0x00, 0x40,  // error word at 4000:0042
      0x40, 0x00, 0x00, 0x40,  // result word at 4000:0040
      0x00, 0x40,              // data segment
      2,    0,                 // family
      1,    0,                 // stream
      0,    0,                 // protocol
  };
  // The first socket gets number 1, and the records below carry that number as a literal.
  EXPECT_EQ(Call(socket_record), 1);

  const uint8_t address[16] = {2, 0, 0x05, 0xD6, 127, 0, 0, 9};  // 127.0.0.9:1494
  std::memcpy(m_->arena().At(kAddr, 16), address, 16);
  const std::vector<uint8_t> connect_record = {
      4,                       // connect
      0x42, 0x00, 0x00, 0x40,  // error word
      0x40, 0x00, 0x00, 0x40,  // result word
      0x00, 0x40,              // data segment
      1,    0,                 // socket 1
      0x50, 0x00, 0x00, 0x40,  // address at 4000:0050
      16,   0,                 // its length
  };
  EXPECT_EQ(Call(connect_record), 0);
  Peer server;
  // The connect has already succeeded, so the connection is waiting in the listener's queue and
  // accept does not block.
  server.fd = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server.fd, 0);

  std::memcpy(Data(), "ping", 4);
  const std::vector<uint8_t> send_record = {
      13,                                                                // send
      0x42, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x00, 0x40, 1, 0,  // socket 1
      0x00, 0x00, 0x00, 0x41,                                            // buffer 4100:0000
      4,    0,                                                           // length
      4,    0,                                                           // flags
      0,    0,    0,    0,                                               // no destination
      16,   0,                                                           // its length
      0,                                                                 // no destination given
  };
  EXPECT_EQ(Call(send_record), 4);
  char got[8] = {};
  ASSERT_EQ(recv(server.fd, got, sizeof(got), 0), 4);
  EXPECT_EQ(std::string(got, 4), "ping");

  ASSERT_EQ(send(server.fd, "pong!", 5, 0), 5);
  const std::vector<uint8_t> receive_record = {
      11,                                                                // receive
      0x42, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x40, 0x00, 0x40, 1, 0,  // socket 1
      0x00, 0x00, 0x00, 0x41,                                            // buffer
      0x00, 0x01,                                                        // 256 bytes
      0,    0,                                                           // flags
      0,    0,    0,    0,                                               // no sender wanted
      0,    0,    0,    0,    2,
  };
  // The call returns the five bytes that arrived and does not wait for the 256 it had room for.
  EXPECT_EQ(Call(receive_record), 5);
  EXPECT_EQ(std::memcmp(Data(), "pong!", 5), 0);

  // The local name: family 2, the port and 127.0.0.1.
  m_->arena().Write16(kLength, 16);
  std::vector<uint8_t> name = Head(7);
  Word(&name, 1);
  Far(&name, kAddr);
  Far(&name, kLength);
  EXPECT_EQ(Call(name), 0);
  const uint8_t* sa = m_->arena().At(kAddr, 16);
  EXPECT_EQ(sa[0], 2);
  EXPECT_EQ(sa[4], 127);
  EXPECT_EQ(sa[7], 1);
  // The port was chosen when the socket connected, as no bind came before, so the test can only
  // ask that it is not 0.
  EXPECT_NE(sa[2] | sa[3], 0);

  // Linger off with {0, 1}, then non-blocking: nothing queued gives 125.
  m_->arena().Write16(kData, 0);
  m_->arena().Write16(kData + 2, 1);
  std::vector<uint8_t> linger_off = Head(14);
  Word(&linger_off, 1);
  Word(&linger_off, 0xFFFF);
  Word(&linger_off, 0xFF7F);
  Far(&linger_off, kData);
  Word(&linger_off, 4);
  EXPECT_EQ(Call(linger_off), 0);
  // This must come before the receive: nothing is queued, and a blocking socket would wait for
  // data that never comes.
  EXPECT_EQ(NonBlocking(1), 0);
  EXPECT_EQ(Receive(1, 100), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrWouldBlock);

  close(server.fd);
  server.fd = -1;
  EXPECT_EQ(Receive(1, 100), 0);  // the peer's close

  std::vector<uint8_t> close_record = Head(2);
  Word(&close_record, 1);
  EXPECT_EQ(Call(close_record), 0);
  // The first close freed the number, so using it again is an error and not a second success.
  EXPECT_EQ(Call(close_record), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrBadSocket);
}

TEST_F(MsTcpTest, ErrorNumbersOfTheStack) {
  Peer listener;
  listener.fd = socket(AF_INET, SOCK_STREAM, 0);
  BindLoopback(listener.fd);
  ASSERT_EQ(listen(listener.fd, 4), 0);
  Start(NetworkSettings{});

  struct Case {
    uint16_t family, type, protocol, error;
  };
  // Each row spoils one thing. Protocol 17 is UDP and 6 is TCP, so the last two rows pair a stream
  // with UDP and a datagram with TCP.
  const Case sockets[] = {
      {1, 1, 0, kMsTcpErrAddressFamily},
      {2, 3, 0, kMsTcpErrSocketTypeNotSupported},
      {2, 1, 17, kMsTcpErrProtocolNotSupported},
      {2, 2, 6, kMsTcpErrProtocolNotSupported},
  };
  for (const Case& c : sockets) {
    std::vector<uint8_t> r = Head(16);
    Word(&r, c.family);
    Word(&r, c.type);
    Word(&r, c.protocol);
    EXPECT_EQ(Call(r), 0xFFFF);
    EXPECT_EQ(Error(), c.error) << c.family << " " << c.type << " " << c.protocol;
  }

  const uint16_t s = NewSocket(1);
  EXPECT_EQ(Connect(s, kNetLoopback, ClosedPort()), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrConnectionRefused);
  EXPECT_EQ(Send(77, "x"), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrBadSocket);

  // A buffer pointer outside the address space, and the wrong option level.
  std::vector<uint8_t> bad = Head(13);
  Word(&bad, s);
  // The pointer is FFFF:FFF0, linear 10FFE0h. With the length of 100h the buffer would end at
  // 1100E0h, past 10FFEFh, the highest address a real-mode pointer can name.
  Word(&bad, 0xFFF0);
  Word(&bad, 0xFFFF);
  Word(&bad, 0x100);
  Word(&bad, 0);
  Far(&bad, 0);
  Word(&bad, 16);
  bad.push_back(0);
  EXPECT_EQ(Call(bad), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrBadAddress);
  std::vector<uint8_t> level = Head(14);
  Word(&level, s);
  Word(&level, 6);
  Word(&level, 0x80);
  Far(&level, kData);
  Word(&level, 4);
  EXPECT_EQ(Call(level), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrNoProtocolOption);

  // A connection the peer resets: the receive reports 116.
  const uint16_t t = NewSocket(1);
  ASSERT_EQ(Connect(t, kNetLoopback, listener.Port()), 0);
  int server = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(server, 0);
  // Linger on with a time of 0 makes close send a reset and not an orderly end. It has to be set
  // before the close, or the receive would return 0.
  linger hard = {1, 0};
  setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(server);
  EXPECT_EQ(Receive(t, 100), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrConnectionReset);
}

TEST_F(MsTcpTest, DatagramSenderIsReportedUnderTheAddressSentTo) {
  Peer master;
  master.fd = socket(AF_INET, SOCK_DGRAM, 0);
  BindLoopback(master.fd);
  NetworkSettings settings;
  settings.remaps.push_back({1604, {kNetLoopback, master.Port()}});
  Start(settings);

  const uint16_t s = NewSocket(2);
  // Address 0 and port 0 bind to any interface and leave the port to the kernel.
  PutAddress(0, 0);
  std::vector<uint8_t> bind_record = Head(1);
  Word(&bind_record, s);
  Far(&bind_record, kAddr);
  Word(&bind_record, 16);
  EXPECT_EQ(Call(bind_record), 0);

  PutAddress(0x7F000009, 1604);
  EXPECT_EQ(Send(s, "query", true), 5);
  char got[8] = {};
  sockaddr_in from{};
  socklen_t n = sizeof(from);
  // `from` is the host address the stack sent from, and the answer has to go back there.
  ASSERT_EQ(recvfrom(master.fd, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &n), 5);
  ASSERT_EQ(sendto(master.fd, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), n), 6);
  // Filled with EEh so that all 16 bytes, the eight trailing zeros included, must be written by
  // the receive.
  std::memset(m_->arena().At(kAddr, 16), 0xEE, 16);
  EXPECT_EQ(Receive(s, 100, /*sender=*/true), 6);
  const uint8_t reported[16] = {2, 0, 0x06, 0x44, 127, 0, 0, 9};
  EXPECT_EQ(std::memcmp(m_->arena().At(kAddr, 16), reported, 16), 0);
  EXPECT_EQ(m_->arena().Read16(kLength), 16);
}

TEST_F(MsTcpTest, HostLookupAndTheConfigurationDirectory) {
  Start(NetworkSettings{});
  auto lookup = [&](const char* name) {
    // The length given to the stack counts the terminating NUL.
    const uint16_t length = static_cast<uint16_t>(strlen(name) + 1);
    std::memcpy(m_->arena().At(kAddr, length), name, length);
    // Clears the addresses of an earlier lookup so that they cannot satisfy a later comparison.
    std::memset(Data(), 0, 40);
    std::vector<uint8_t> r = Head(17);
    Far(&r, kAddr);
    Word(&r, length);
    Far(&r, kData);
    return Call(r);
  };
  // Both lines that name srv1 in any case, in file order; the comment line and the line whose
  // first token is not an address do not count.
  EXPECT_EQ(lookup("Srv1"), 2);
  const uint8_t two[8] = {10, 1, 2, 3, 10, 1, 2, 4};
  EXPECT_EQ(std::memcmp(Data(), two, 8), 0);
  EXPECT_EQ(lookup("ALIAS1"), 1);
  EXPECT_EQ(lookup("loopback"), 1);
  EXPECT_EQ(std::memcmp(Data(), "\x7F\x00\x00\x01", 4), 0);
  // In order: a name on the line that starts with a name, an address in place of a name, a word
  // found only in a trailing comment, and a name found nowhere.
  for (const char* unknown : {"server1", "10.1.1.1", "first", "nosuch"}) {
    EXPECT_EQ(lookup(unknown), 0xFFFF) << unknown;
    EXPECT_EQ(Error(), kMsTcpErrHostNotFound);
  }

  std::vector<uint8_t> dir = Head(18);
  Far(&dir, kData);
  Word(&dir, 64);
  EXPECT_EQ(Call(dir), 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(Data()), "C:\\NET");
  std::vector<uint8_t> small = Head(18);
  Far(&small, kData);
  // The path has six characters and needs a seventh byte for its NUL, so a buffer of 6 is refused
  // and not filled with a cut path.
  Word(&small, 6);
  EXPECT_EQ(Call(small), 0xFFFF);
  EXPECT_EQ(Error(), kMsTcpErrInvalid);
}

}  // namespace
}  // namespace machine
