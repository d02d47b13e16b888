/*
 * Plays the DOS program's side of a TCP/IP kernel that is reached through a software interrupt,
 * with host sockets on the loopback address as the other end. The fixture builds a machine, copies
 * arguments into its memory, loads the registers and raises the interrupt. The tests then judge
 * the returned registers, the carry flag and the bytes left in the record or data buffer. A
 * descriptor has to be made before it can be opened, and opened before it can be read or written.
 * The host delivers data in its own time, so the tests poll with short sleeps instead of expecting
 * an answer at once.
 */
#include "machine/pctcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/netstack.h"
#include "machine/pic.h"
#include "machinetest.h"

namespace machine {
namespace {

// Conventional memory above the program: an address record, a data buffer, a name.
constexpr FarPtr kRecord{0x4000, 0x0000};
// The three areas start 1000h bytes apart (linear 40000h, 41000h, 42000h), so up to 4096 bytes of
// data fit here before they would run into the name.
constexpr FarPtr kData{0x4100, 0x0000};
constexpr FarPtr kName{0x4200, 0x0000};

// Start must run before any other helper, because m_ is null until then. The helpers that return a
// value use EXPECT, since ASSERT needs a function returning void.
class PcTcpTest : public ::testing::Test {
  // Public for the tables of cases below.
 public:
  // Takes the settings by value and turns the kernel on in its own copy, so a caller sets only
  // what its test needs, such as the vector or the broadcast endpoint.
  void Start(NetworkSettings settings = {}) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    settings.pctcp = true;
    cfg.network = settings;
    m_ = std::make_unique<Machine>(cfg);
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    ASSERT_NE(m_->pctcp(), nullptr);
  }
  // Raises the kernel's interrupt with AH = function.
  Regs Call(uint8_t function, Regs r = {}) {
    // The registers are a copy and the flags start at zero, so a carry in the result comes from
    // this call and not from an earlier result the caller passed in again.
    r.set_ah(function);
    r.flags = 0;
    m_->Int(m_->pctcp()->vector(), r);
    return r;
  }
  uint16_t NewDescriptor() {
    const Regs r = Call(kPcTcpNewDescriptor);
    EXPECT_FALSE(r.carry());
    return r.ax;
  }
  // The value itself travels in DS:DX, high word in DS, not a pointer to it: 30000 is 7530h, so DS
  // is 0 and DX is 7530h. The tests give length 4 with a time-out and 0 with the non-blocking
  // switch.
  Regs SetOption(uint16_t d, uint16_t cls, uint16_t option, uint32_t value, uint16_t length) {
    Regs r;
    r.bx = d;
    r.si = cls;
    r.di = option;
    r.ds = static_cast<uint16_t>(value >> 16);
    r.dx = static_cast<uint16_t>(value);
    r.cx = length;
    return Call(kPcTcpSetOption, r);
  }
  // Points straight into the machine's memory, so it shows what the kernel wrote back as well as
  // what the test put there.
  uint8_t* Record() { return m_->arena().At(kRecord, kPcTcpRecordSize); }
  // The record holds the remote address in bytes 0 to 3, the remote port in 4 and 5 and the local
  // port in 6 and 7, both low byte first. Each call overwrites whatever the shared record held
  // before.
  Regs Open(uint16_t d, uint8_t type, const uint8_t (&record)[kPcTcpRecordSize]) {
    std::memcpy(Record(), record, kPcTcpRecordSize);
    Regs r;
    r.bx = d;
    r.dx = type;
    r.ds = kRecord.seg;
    r.si = kRecord.off;
    return Call(kPcTcpOpen, r);
  }
  // Flags 42h with length 0 peek: CX gives the number of bytes waiting and they stay queued. Flags
  // 40h take up to `length` bytes out of the queue into the data buffer.
  Regs Read(uint16_t d, uint16_t length, uint16_t flags, bool record = false) {
    Regs r;
    r.bx = d;
    r.ds = kData.seg;
    r.si = kData.off;
    r.cx = length;
    r.dx = flags;
    if (record) {
      r.es = kRecord.seg;
      r.di = kRecord.off;
    }
    return Call(kPcTcpRead, r);
  }
  // ES:DI points at the record for both write functions, but this helper doesn't fill it, so a
  // datagram test must store the destination there first. The data goes into the same buffer Read
  // uses and replaces what was read earlier.
  Regs Write(uint8_t function, uint16_t d, const std::string& data, uint16_t flags) {
    std::memcpy(m_->arena().At(kData, static_cast<uint32_t>(data.size())), data.data(),
                data.size());
    Regs r;
    r.bx = d;
    r.ds = kData.seg;
    r.si = kData.off;
    r.cx = static_cast<uint16_t>(data.size());
    r.dx = flags;
    r.es = kRecord.seg;
    r.di = kRecord.off;
    return Call(function, r);
  }
  // The terminating zero is copied too, hence the size plus one; a name of 256 characters takes
  // 257 bytes.
  Regs Lookup(const std::string& name) {
    std::memcpy(m_->arena().At(kName, static_cast<uint32_t>(name.size()) + 1), name.c_str(),
                name.size() + 1);
    Regs r;
    r.ds = kName.seg;
    r.dx = kName.off;
    return Call(kPcTcpHostLookup, r);
  }
  // A stream descriptor connected to `port` on 127.0.0.1, in non-blocking mode.
  uint16_t Connected(uint16_t port) {
    const uint16_t d = NewDescriptor();
    const uint8_t record[kPcTcpRecordSize] = {
        127, 0, 0, 1, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0, 4};
    EXPECT_FALSE(Open(d, kPcTcpStream, record).carry());
    // Set only after the open, so the open runs in the descriptor's initial mode and the later
    // reads report would-block instead of waiting.
    EXPECT_FALSE(SetOption(d, 4, kPcTcpOptNonBlocking, 1, 0).carry());
    return d;
  }

  std::unique_ptr<Machine> m_;
};

// The six characters three bytes past the handler's entry, which int 21h AH=35h names; other
// vectors lead to the BIOS's dummy return.
TEST_F(PcTcpTest, TheHandlerCarriesItsSignatureOnTheConfiguredVector) {
  for (const uint8_t vector : {uint8_t{0x61}, uint8_t{0x7A}}) {
    NetworkSettings settings;
    settings.pctcp_vector = vector;
    Start(settings);
    Regs r;
    r.ax = 0x3500 | vector;
    m_->Int(0x21, r);
    EXPECT_EQ(r.es, 0xF000);
    EXPECT_EQ(r.bx, 0xE070);
    // The signature starts three bytes past the entry, here at F000:E073.
    const uint8_t* at = m_->arena().At(FarPtr{r.es, static_cast<uint16_t>(r.bx + 3)}, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), 6), "TCPTSR");
    r.ax = 0x3562 + (vector == 0x61 ? 0x18 : 0);  // 62h, or 7Ah beside a kernel on 61h
    m_->Int(0x21, r);
    EXPECT_EQ(r.es, 0xF000);
    EXPECT_EQ(r.bx, 0xFF53);
    EXPECT_EQ(Call(kPcTcpNewDescriptor).ax, 1);
    // Destroys this machine before the next round builds its own; the assignment in Start alone
    // would construct the new one while the old one still lived.
    m_.reset();
  }
}

// Both ends of the range are accepted, in either letter case, and their neighbours 1F and E0 are
// refused. So are a suffix and leading zeros, even where the number itself would be in range.
TEST(PcTcpSettings, TheVectorIsAHexadecimalNumberFrom20ToDF) {
  struct Case {
    const char* text;
    bool ok;
    uint8_t vector;
  } cases[] = {{"61", true, 0x61}, {"20", true, 0x20}, {"df", true, 0xDF}, {"7A", true, 0x7A},
               {"1F", false, 0},   {"E0", false, 0},   {"", false, 0},     {"61h", false, 0},
               {"0061", false, 0}, {"x", false, 0}};
  for (const Case& c : cases) {
    // Fresh settings for each case, so a vector stored by an earlier one can't satisfy the check.
    NetworkSettings s;
    std::string error;
    EXPECT_EQ(ParseNetworkSetting("pctcp_vector", c.text, &s, &error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s.pctcp_vector, c.vector) << c.text;
    } else {
      EXPECT_NE(error.find("pctcp_vector"), std::string::npos);
    }
  }
  NetworkSettings s;
  std::string error;
  EXPECT_TRUE(ParseNetworkSetting("pctcp", "yes", &s, &error));
  EXPECT_TRUE(s.pctcp);
}

// The whole life of a connection: check, descriptor, options, open (the local port written back
// into the record), peeks and reads, a write, the local address, the peer's close, the close.
TEST_F(PcTcpTest, AStreamConnection) {
  Start();
  HostSocket server(SOCK_STREAM);
  Regs r;
  r.bx = 0x007F;  // 127.0.0.1 as stored: bytes 7F 00 00 01
  r.dx = 0x0100;
  r.cx = 0x40;
  EXPECT_FALSE(Call(kPcTcpBeforeOpen, r).carry());

  const uint16_t d = NewDescriptor();
  EXPECT_FALSE(SetOption(d, 4, kPcTcpOptTimeout, 30000, 4).carry());
  EXPECT_EQ(m_->pctcp()->timeout_ms(d), 30000u);
  const uint16_t port = server.Port();
  const uint8_t record[kPcTcpRecordSize] = {
      0x7F, 0, 0, 1, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0, 4};
  ASSERT_FALSE(Open(d, kPcTcpStream, record).carry());
  // Bytes 6 and 7 went in as zero and come back as the port chosen, low byte first: 40h 9Ch would
  // be 9C40h, port 40000.
  const uint16_t local_port = static_cast<uint16_t>(Record()[6] | (Record()[7] << 8));
  EXPECT_NE(local_port, 0);
  EXPECT_EQ(std::memcmp(Record(), record, 6), 0);
  EXPECT_EQ(Record()[8], 4);
  EXPECT_FALSE(SetOption(d, 4, kPcTcpOptNonBlocking, 1, 0).carry());
  const int peer = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  r = Read(d, 0, 0x42);  // nothing waits yet
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.al(), kPcTcpErrWouldBlock);

  ASSERT_EQ(send(peer, "hello", 5, 0), 5);
  // Waits up to about a second of host time, 100 tries of 10 ms. Peeking leaves all five bytes
  // queued for the checks that follow.
  for (int i = 0; i < 100 && Read(d, 0, 0x42).carry(); ++i) usleep(10000);
  r = Read(d, 0, 0x42);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.cx, 5);
  r = Read(d, 3, 0x40);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.cx, 3);
  EXPECT_EQ(std::memcmp(m_->arena().At(kData, 3), "hel", 3), 0);
  EXPECT_EQ(Read(d, 0, 0x42).cx, 2);

  r = Write(kPcTcpWrite, d, "world!", 0x50);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 6);
  ASSERT_TRUE(Readable(peer));
  // Zero-filled, so the six received bytes are followed by a terminator for the string comparison.
  char got[16] = {};
  EXPECT_EQ(recv(peer, got, sizeof(got), 0), 6);
  EXPECT_STREQ(got, "world!");

  r.bx = d;
  r = Call(kPcTcpLocalAddress, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 0x007F);
  EXPECT_EQ(r.dx, 0x0100);

  // The rest of the data, then the end of receive.
  EXPECT_EQ(Read(d, 100, 0x40).cx, 2);
  // The queue was emptied just above, so what the next reads meet is the end of the stream and not
  // leftover data.
  close(peer);
  for (int i = 0; i < 100 && Read(d, 0, 0x42).al() == kPcTcpErrWouldBlock; ++i) usleep(10000);
  // The peek and the real read both report the end, which shows that reporting it once doesn't use
  // it up.
  for (const uint16_t flags : {0x42, 0x40}) {
    r = Read(d, flags == 0x42 ? 0 : 100, flags);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.al(), kPcTcpErrEndOfReceive);
  }

  r.bx = d;
  EXPECT_FALSE(Call(kPcTcpClose, r).carry());
  EXPECT_EQ(m_->pctcp()->open_descriptors(), 0);
  EXPECT_EQ(m_->pctcp()->sockets().open_count(), 0);
}

TEST_F(PcTcpTest, APeersResetIsReported) {
  Start();
  HostSocket server(SOCK_STREAM);
  const uint16_t d = Connected(server.Port());
  const int peer = accept(server.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // Linger switched on with a time of zero makes close reset the connection instead of ending it
  // in the normal way.
  linger hard = {1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  close(peer);
  Regs r;
  for (int i = 0; i < 100; ++i) {
    r = Read(d, 0, 0x42);
    // Leaves with the first answer other than would-block still in r, so the checks look at that
    // read and not at a second one.
    if (r.al() != kPcTcpErrWouldBlock) break;
    usleep(10000);
  }
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.al(), kPcTcpErrReset);
}

// Refusals, each with the kernel's number in AL and the carry set.
TEST_F(PcTcpTest, FailuresCarryTheKernelsNumbers) {
  Start();
  const uint16_t d = NewDescriptor();
  const uint8_t zeros[kPcTcpRecordSize] = {};
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can't capture anything and get the fixture and the
    // descriptor as arguments.
    Regs (*call)(PcTcpTest* t, uint16_t d);
    uint8_t error;
  } cases[] = {
      {"open to a port nobody listens on",
       [](PcTcpTest* t, uint16_t d) {
         // The temporary socket is destroyed at the end of this statement, which leaves a port
         // number that was just in use but has no listener.
         const uint16_t port = HostSocket(SOCK_STREAM).Port();
         const uint8_t record[kPcTcpRecordSize] = {
             0x7F, 0, 0, 1, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8), 0, 0, 4};
         return t->Open(d, kPcTcpStream, record);
       },
       kPcTcpErrNotListening},
      {"open of another type", [](PcTcpTest* t, uint16_t d) { return t->Open(d, 5, {}); },
       kPcTcpErrBadArgument},
      {"read before the open", [](PcTcpTest* t, uint16_t d) { return t->Read(d, 10, 0x40); },
       kPcTcpErrNotEstablished},
      {"write before the open",
       [](PcTcpTest* t, uint16_t d) { return t->Write(kPcTcpWrite, d, "x", 0x50); },
       kPcTcpErrNotEstablished},
      {"an option of class 5", [](PcTcpTest* t, uint16_t d) { return t->SetOption(d, 5, 1, 1, 0); },
       kPcTcpErrBadArgument},
      {"option 3", [](PcTcpTest* t, uint16_t d) { return t->SetOption(d, 4, 3, 1, 0); },
       kPcTcpErrBadArgument},
      {"a time-out of 2 bytes",
       [](PcTcpTest* t, uint16_t d) { return t->SetOption(d, 4, 2, 1000, 2); },
       kPcTcpErrBadArgument},
      {"read of descriptor 0", [](PcTcpTest* t, uint16_t) { return t->Read(0, 10, 0x40); },
       kPcTcpErrNotDescriptor},
      {"close of descriptor 33",
       [](PcTcpTest* t, uint16_t) {
         Regs r;
         r.bx = 33;
         return t->Call(kPcTcpClose, r);
       },
       kPcTcpErrNotDescriptor},
      {"local address of a descriptor not open",
       [](PcTcpTest* t, uint16_t d) {
         Regs r;
         r.bx = d;
         return t->Call(kPcTcpLocalAddress, r);
       },
       kPcTcpErrNoAddress},
      {"check of address 0", [](PcTcpTest* t, uint16_t) { return t->Call(kPcTcpBeforeOpen); },
       kPcTcpErrHostUnreachable},
      {"check of the broadcast address",
       [](PcTcpTest* t, uint16_t) {
         Regs r;
         r.bx = 0xFFFF;
         r.dx = 0xFFFF;
         return t->Call(kPcTcpBeforeOpen, r);
       },
       kPcTcpErrHostUnreachable},
      {"function 99h", [](PcTcpTest* t, uint16_t) { return t->Call(0x99); }, kPcTcpErrBadCall},
      {"a name that is not a dotted address",
       [](PcTcpTest* t, uint16_t) { return t->Lookup("SERVER"); }, kPcTcpErrHostUnknown},
      {"a name of 256 characters",
       [](PcTcpTest* t, uint16_t) { return t->Lookup(std::string(256, '1')); },
       kPcTcpErrBadArgument},
  };
  // The rows share one descriptor and run in order: the two refused opens must leave it unopened,
  // or the later rows that expect not-established or no-address would fail.
  for (const Case& c : cases) {
    const Regs r = c.call(this, d);
    EXPECT_TRUE(r.carry()) << c.what;
    EXPECT_EQ(r.al(), c.error) << c.what;
  }
  // A buffer reaching past the address space.
  const uint16_t s = NewDescriptor();
  ASSERT_FALSE(Open(s, kPcTcpDatagram, zeros).carry());
  Regs r;
  r.bx = s;
  // FFFF:FFFF is linear 10FFEFh, the highest address a real-mode pointer can form, so 100 bytes
  // from there can't fit.
  r.ds = 0xFFFF;
  r.si = 0xFFFF;
  r.cx = 100;
  r.dx = 0x40;
  r = Call(kPcTcpRead, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.al(), kPcTcpErrBadBuffer);
  // A stream write on a datagram descriptor.
  r = Write(kPcTcpWrite, s, "x", 0x50);
  EXPECT_EQ(r.al(), kPcTcpErrIllegal);
}

// Descriptors are numbered upwards from 1 and count against the limit as soon as they are handed
// out, though none is opened here.
TEST_F(PcTcpTest, DescriptorsRunOut) {
  Start();
  for (int i = 1; i <= kNetMaxSockets; ++i) EXPECT_EQ(NewDescriptor(), i);
  const Regs r = Call(kPcTcpNewDescriptor);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.al(), kPcTcpErrNoDescriptor);
}

// A datagram descriptor: opened on a local port of its own, a write to a peer, the answer read
// with its sender in the record, and broadcasts only with flag bit 7.
TEST_F(PcTcpTest, Datagrams) {
  // Both peers exist before the machine starts, because the broadcast peer's port goes into its
  // settings.
  HostSocket peer(SOCK_DGRAM), broadcast_peer(SOCK_DGRAM);
  NetworkSettings settings;
  settings.broadcast_set = true;
  settings.broadcast = NetEndpoint{kNetLoopback, broadcast_peer.Port()};
  Start(settings);
  const uint16_t d = NewDescriptor();
  EXPECT_FALSE(SetOption(d, 3, kPcTcpOptTimeout, 60000, 4).carry());
  const uint8_t zeros[kPcTcpRecordSize] = {0, 0, 0, 0, 0, 0, 0, 0, 3};
  ASSERT_FALSE(Open(d, kPcTcpDatagram, zeros).carry());
  const uint16_t local_port = static_cast<uint16_t>(Record()[6] | (Record()[7] << 8));
  EXPECT_NE(local_port, 0);
  EXPECT_FALSE(SetOption(d, 3, kPcTcpOptNonBlocking, 1, 0).carry());

  const uint16_t port = peer.Port();
  const uint8_t to[kPcTcpRecordSize] = {127,
                                        0,
                                        0,
                                        1,
                                        static_cast<uint8_t>(port),
                                        static_cast<uint8_t>(port >> 8),
                                        static_cast<uint8_t>(local_port),
                                        static_cast<uint8_t>(local_port >> 8),
                                        3};
  std::memcpy(Record(), to, sizeof(to));
  Regs r = Write(kPcTcpDatagramWrite, d, "ping", 0x50);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 4);
  ASSERT_TRUE(Readable(peer.fd));
  char got[16] = {};
  sockaddr_in from{};
  socklen_t from_length = sizeof(from);
  EXPECT_EQ(
      recvfrom(peer.fd, got, sizeof(got), 0, reinterpret_cast<sockaddr*>(&from), &from_length), 4);
  EXPECT_STREQ(got, "ping");
  // The port the peer sees as the sender is the one the open wrote into the record.
  EXPECT_EQ(ntohs(from.sin_port), local_port);

  EXPECT_EQ(Read(d, 100, 0x40, true).al(), kPcTcpErrWouldBlock);
  ASSERT_EQ(sendto(peer.fd, "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), from_length), 5);
  for (int i = 0; i < 100 && Read(d, 0, 0x42).carry(); ++i) usleep(10000);
  // Clears the peer's address left over from the write, so the comparison below passes only if the
  // read stored the sender.
  std::memset(Record(), 0, kPcTcpRecordSize);
  r = Read(d, 100, 0x40, true);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.cx, 5);
  const uint8_t sender[6] = {
      127, 0, 0, 1, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)};
  EXPECT_EQ(std::memcmp(Record(), sender, 6), 0);

  // The record names port 0644h (1604), yet the datagram arrives at broadcast_peer: the configured
  // endpoint takes the place of the broadcast address and port.
  const uint8_t everyone[kPcTcpRecordSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x06, 0, 0, 3};
  std::memcpy(Record(), everyone, sizeof(everyone));
  r = Write(kPcTcpDatagramWrite, d, "all", 0x50);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.al(), kPcTcpErrCantBroadcast);
  std::memcpy(Record(), everyone, sizeof(everyone));
  // D0h is 50h with bit 7 (80h) added; the same write with 50h was refused just before.
  EXPECT_FALSE(Write(kPcTcpDatagramWrite, d, "all", 0xD0).carry());
  ASSERT_TRUE(Readable(broadcast_peer.fd));
  EXPECT_EQ(recv(broadcast_peer.fd, got, sizeof(got), 0), 3);
}

TEST_F(PcTcpTest, TheLookupKnowsDottedAddresses) {
  Start();
  Regs r = Lookup("10.0.0.9");
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 0x000A);  // bytes 0A 00 00 09
  EXPECT_EQ(r.dx, 0x0900);
  r = Lookup("SERVER");
  // AL is left out of the comparison because it carries the error number when the lookup fails.
  EXPECT_EQ(r.ax & 0xFF00, 0);
  EXPECT_EQ(r.dx, 0);
}

}  // namespace
}  // namespace machine
