/*
 * Drives a PC's IPX and SPX services the way a program inside it would: it lays event control
 * blocks and packets in guest memory, calls the driver's far entry and runs service points until a
 * block's in-use byte falls to zero. The other end is a second guest socket or a host socket on
 * loopback, so the tests see both what goes out and what lands in guest memory. In the fixture
 * tests Start has to come first, because the helpers work through the machine it creates. The SPX
 * tests add a connection that runs over a host TCP stream, reached through a port remap. The
 * settings parser is tested without a machine.
 */
#include "machine/ipx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machinetest.h"

namespace machine {
namespace {

// ECBs at 4000:0000 (52 bytes apart), headers and buffers from 4100:0000.
constexpr uint32_t kEcbs = 0x40000;
constexpr uint32_t kBuffers = 0x41000;
// The event-service routine's entry, in the BIOS area where the tests place it.
constexpr FarPtr kEsr{0xF000, 0xE300};

// The blocks end where the buffers begin, so n may run from 0 to 77: 78 * 52 = 4056 bytes fit in
// the 4096 between the two bases, one more would not.
uint32_t Ecb(int n) {
  return kEcbs + static_cast<uint32_t>(n) * 52;
}
// Buffers are 1024 bytes apart, so the fragments of one block must add up to no more than that or
// they run into the next buffer.
uint32_t Buffer(int n) {
  return kBuffers + static_cast<uint32_t>(n) * 0x400;
}
// Socket numbers stand high byte first in DX and in the blocks, while the tests use plain values:
// 0x4001 becomes 0x0140. Swapping twice gives the value back, so the same function serves for both
// directions.
uint16_t Swap(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

class IpxTest : public ::testing::Test {
 protected:
  // Builds a fresh machine from the caller's IPX settings, with the driver switched on whatever
  // they say. It may be called again in one test: the new machine is built first and then replaces
  // the old one, while the recorded routine calls in the fixture stay.
  void Start(IpxSettings ipx = {}) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.network = NetworkSettings{};
    ipx.loaded = true;
    cfg.ipx = ipx;
    m_ = std::make_unique<Machine>(cfg);
    m_->RegisterFarEntry(kEsr, &IpxTest::Esr, this);
  }
  // Runs inside the machine when a block with a routine completes. It notes the block's address
  // from ES:SI and whether interrupts were on at that moment, since both are gone by the time the
  // test can check them.
  static void Esr(void* context, Regs& regs) {
    auto* self = static_cast<IpxTest*>(context);
    self->esr_calls_.push_back(Linear(FarPtr{regs.es, regs.si}));
    self->esr_interrupts_on_ = self->m_->pic().interrupts_enabled();
  }
  Arena& A() { return m_->arena(); }
  // Goes through the driver's far entry with the function in BX, the block in ES:SI and a socket
  // or connection in DX. The caller swaps a socket number first; a connection id goes in as the
  // driver gave it. The registers come back so that callers can read AL and DX.
  Regs Call(uint16_t function, uint32_t ecb = 0, uint16_t dx = 0) {
    Regs r;
    const FarPtr at = FarFromLinear(ecb);
    r.bx = function;
    r.es = at.seg;
    r.si = at.off;
    r.dx = dx;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(m_->CallFarEntry(kIpxEntry, r));
    return r;
  }
  // Socket 0 asks the driver for a dynamic number, which comes back in DX high byte first and is
  // swapped for the test's use.
  uint16_t Open(uint16_t socket = 0) {
    Regs r = Call(kIpxOpenSocket, 0, Swap(socket));
    EXPECT_EQ(r.al(), kIpxOk);
    return Swap(r.dx);
  }
  // An ECB on `socket` with fragments of the given sizes laid one after the other at `buffer`.
  void LayEcb(uint32_t ecb, uint16_t socket, uint32_t buffer, std::vector<uint16_t> sizes,
              bool esr = false) {
    // Clearing the whole block removes the state of an earlier use and leaves the routine pointer
    // zero when no routine is wanted.
    A().Fill(ecb, 0, 52);
    if (esr) {
      A().Write16(ecb + kEcbEsr, kEsr.off);
      A().Write16(ecb + kEcbEsr + 2, kEsr.seg);
    }
    A().Write16(ecb + kEcbSocket, Swap(socket));
    A().Write16(ecb + kEcbFragmentCount, static_cast<uint16_t>(sizes.size()));
    uint32_t at = buffer;
    for (size_t i = 0; i < sizes.size(); ++i) {
      const FarPtr p = FarFromLinear(at);
      // A fragment descriptor takes 6 bytes: offset, segment, size. Sizes {30, 100} at Buffer(1)
      // give 0x41400 with 30 bytes and 0x4141E with 100, so header and data lie in memory as one
      // packet.
      A().Write16(ecb + kEcbFragments + 6 * i, p.off);
      A().Write16(ecb + kEcbFragments + 6 * i + 2, p.seg);
      A().Write16(ecb + kEcbFragments + 6 * i + 4, sizes[i]);
      at += sizes[i];
    }
  }
  // Fills in the destination and the packet type and leaves length and source zero; the driver
  // completes those, as the receiving tests check. The network is 00000001, the one the driver
  // reports as its own.
  void Header(uint32_t at, uint32_t address, uint16_t socket, uint8_t type = kIpxPacketTypeIpx) {
    IpxHeader h{};
    h.packet_type = type;
    IpxNodeOf(address, h.destination.node);
    h.destination.network[3] = 1;
    h.destination.socket = socket;
    IpxEncodeHeader(h, A().At(at, kIpxHeaderSize));
  }
  // Service points until the ECB is free (bounded).
  bool WaitFree(uint32_t ecb) {
    for (int i = 0; i < 2000; ++i) {
      m_->ServicePoint();
      // A free block says nothing about success, because cancelled and failed requests are freed
      // too. Callers read the completion code afterwards.
      if (A().Read8(ecb + kEcbInUse) == 0) return true;
      // Loopback traffic needs real time even though the PC's clock is virtual. With 2000 rounds
      // of 1 ms the wait gives up after about two seconds.
      usleep(1000);
    }
    return false;
  }
  std::unique_ptr<Machine> m_;
  std::vector<uint32_t> esr_calls_;
  // Starts as true so that a routine that never ran cannot pass the check for interrupts being
  // off.
  bool esr_interrupts_on_ = true;
};

TEST_F(IpxTest, MultiplexAnswersWithTheEntryAndSpxIsPresent) {
  Start();
  Regs r;
  r.ax = kIpxInstallCheck;
  m_->Int(0x2F, r);
  EXPECT_EQ(r.al(), 0xFF);
  EXPECT_EQ(r.es, kIpxEntry.seg);
  EXPECT_EQ(r.di, kIpxEntry.off);
  EXPECT_EQ(Call(kSpxInstallCheck).al(), 0xFF);
  // Without the driver nothing answers.
  m_.reset();
  // Unlike in Start, neither the network nor the driver is configured here.
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  Machine bare(cfg);
  Regs q;
  q.ax = kIpxInstallCheck;
  bare.Int(0x2F, q);
  EXPECT_NE(q.al(), 0xFF);
}

TEST_F(IpxTest, SocketsOpenDynamicallyOrByNumberOnce) {
  Start();
  const uint16_t a = Open();
  EXPECT_GE(a, kIpxFirstDynamicSocket);
  EXPECT_LE(a, kIpxLastDynamicSocket);
  const uint16_t b = Open();
  EXPECT_NE(a, b);
  // The driver uses one code for several refusals: here it means that the number is taken, and in
  // the cancel test that the block is not in use.
  EXPECT_EQ(Call(kIpxOpenSocket, 0, Swap(a)).al(), kIpxSocketNotOpen);  // already open
  Call(kIpxCloseSocket, 0, Swap(a));
  EXPECT_EQ(m_->ipx()->open_sockets(), 1);
  // The internetwork address: the network, then the node of 127.0.0.1.
  Call(kIpxGetInternetworkAddress, Buffer(0));
  // Four network bytes come first, then six node bytes: two zeros and the IPv4 address.
  const uint8_t expected[10] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(A().At(Buffer(0), 10), expected, 10), 0);
}

TEST_F(IpxTest, DatagramReachesAListenWithTheSendersAddressAndItsRoutine) {
  Start();
  const uint16_t from = Open(), to = Open();
  // The data fragment has room for 100 bytes and gets 5. A packet shorter than its fragments still
  // completes without an error.
  LayEcb(Ecb(1), to, Buffer(1), {kIpxHeaderSize, 100}, true);
  Call(kIpxListen, Ecb(1));
  EXPECT_EQ(A().Read8(Ecb(1) + kEcbInUse), kEcbListening);

  LayEcb(Ecb(0), from, Buffer(0), {kIpxHeaderSize, 5});
  Header(Buffer(0), kNetLoopback, to);
  std::memcpy(A().At(Buffer(0) + kIpxHeaderSize, 5), "hello", 5);
  Call(kIpxSendPacket, Ecb(0));
  ASSERT_TRUE(WaitFree(Ecb(0)));
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kIpxOk);

  ASSERT_TRUE(WaitFree(Ecb(1)));
  EXPECT_EQ(A().Read8(Ecb(1) + kEcbCompletion), kIpxOk);
  IpxHeader h{};
  ASSERT_TRUE(IpxDecodeHeader(A().At(Buffer(1), kIpxHeaderSize + 5), kIpxHeaderSize + 5, &h));
  // Header left the length zero, so 35 is what the driver worked out from the fragments: 30 for
  // the header and 5 of data.
  EXPECT_EQ(h.length, kIpxHeaderSize + 5);
  EXPECT_EQ(h.source.socket, from);
  EXPECT_EQ(h.source.node[2], 127);
  EXPECT_EQ(std::memcmp(A().At(Buffer(1) + kIpxHeaderSize, 5), "hello", 5), 0);
  // The sending block was laid without a routine, so the single call belongs to the listen.
  ASSERT_EQ(esr_calls_.size(), 1u);
  EXPECT_EQ(esr_calls_[0], Ecb(1));
  EXPECT_FALSE(esr_interrupts_on_);
}

TEST_F(IpxTest, HostileDatagramsAreDroppedAndACutOneIsReported) {
  Start();
  const uint16_t to = Open();
  HostSocket peer(SOCK_DGRAM);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // An IPX socket number is also the UDP port on the host, so a plain datagram to this port
  // arrives at the guest's socket.
  sa.sin_port = htons(to);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto send = [&](std::vector<uint8_t> d) {
    sendto(peer.fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  };
  // Bytes 2 and 3 carry the length, high byte first. Everything else is 0x55, the source address
  // included, which makes a copied field easy to recognise.
  auto packet = [](uint16_t size, uint16_t length_field) {
    std::vector<uint8_t> d(size, 0x55);
    if (size >= 4) {
      d[2] = static_cast<uint8_t>(length_field >> 8);
      d[3] = static_cast<uint8_t>(length_field);
    }
    return d;
  };
  send(packet(20, 20));  // shorter than a header
  send(packet(40, 30));  // the length field short of the datagram
  send(packet(40, 50));  // the length field beyond it
  send(packet(60, 60));  // whole: 30 data bytes, into a 10-byte fragment
  // The listen is posted after the four datagrams were sent. The first three must be dropped
  // without using up the block, so that the fourth completes it.
  LayEcb(Ecb(0), to, Buffer(0), {kIpxHeaderSize, 10});
  A().Fill(Buffer(0), 0, 0x100);
  Call(kIpxListen, Ecb(0));
  ASSERT_TRUE(WaitFree(Ecb(0)));
  // The fragments hold 30 + 10 bytes and the packet has 60, so the completion code reports the
  // cut.
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kIpxMalformed);
  // What fitted was copied; the source is the host's view of the sender, not what it wrote.
  EXPECT_EQ(A().Read8(Buffer(0) + kIpxHeaderSize + 9), 0x55);
  // The buffer was zeroed beforehand, so a byte written past the 10-byte fragment would show here
  // as 0x55.
  EXPECT_EQ(A().Read8(Buffer(0) + kIpxHeaderSize + 10), 0);
  IpxHeader h{};
  IpxDecodeHeader(A().At(Buffer(0), 60), 60, &h);
  EXPECT_EQ(h.source.socket, peer.Port());
  EXPECT_EQ(h.source.node[2], 127);
  EXPECT_EQ(h.source.node[0], 0);
}

TEST_F(IpxTest, SapNearestServerIsAnsweredFromTheSettings) {
  for (bool configured : {true, false}) {
    IpxSettings ipx;
    if (configured) {
      std::string error;
      bool handled = false;
      // The fields are the server type, its name and the address as network:node:socket, in
      // hexadecimal. Node byte 5 and the socket are checked in the answer below.
      ASSERT_TRUE(ParseIpxSetting("ipx_sap", "083D BROWSER 00000001:00007F000002:85BA", &ipx,
                                  &error, &handled));
    }
    Start(ipx);
    const uint16_t s = Open();
    LayEcb(Ecb(1), s, Buffer(1), {kIpxHeaderSize, 512});
    // The answer comes back to the socket that asked, so a listen has to stand there before the
    // query goes out.
    Call(kIpxListen, Ecb(1));
    LayEcb(Ecb(0), s, Buffer(0), {kIpxHeaderSize, kSapQuerySize});
    IpxHeader h{};
    h.packet_type = kIpxPacketTypeIpx;
    std::memset(h.destination.node, 0xFF, 6);
    h.destination.socket = kIpxSocketSap;
    IpxEncodeHeader(h, A().At(Buffer(0), kIpxHeaderSize));
    SapEncodeQuery({kSapNearestQuery, 0x083D}, A().At(Buffer(0) + kIpxHeaderSize, 4));
    Call(kIpxSendPacket, Ecb(0));
    ASSERT_TRUE(WaitFree(Ecb(0)));
    // The query's own completion does not tell whether an answer follows. The extra service points
    // let one arrive, and in the run without a server they give a wrong one the chance to show.
    for (int i = 0; i < 20; ++i) m_->ServicePoint();
    if (!configured) {
      EXPECT_EQ(A().Read8(Ecb(1) + kEcbInUse), kEcbListening);
      continue;
    }
    ASSERT_EQ(A().Read8(Ecb(1) + kEcbInUse), 0);
    SapAnswer a{};
    ASSERT_TRUE(SapDecodeAnswer(A().At(Buffer(1) + kIpxHeaderSize, 66), 66, &a));
    EXPECT_EQ(a.response_type, kSapNearestAnswer);
    EXPECT_EQ(a.server_type, 0x083D);
    EXPECT_EQ(a.address.node[5], 2);
    EXPECT_EQ(a.address.socket, kIpxSocketBrowser);
    IpxHeader from{};
    // 96 bytes are the 30 of the header and the 66 of the answer.
    IpxDecodeHeader(A().At(Buffer(1), 96), 96, &from);
    EXPECT_EQ(from.source.socket, kIpxSocketSap);
  }
}

TEST_F(IpxTest, CancelTakesAListenBack) {
  Start();
  const uint16_t s = Open();
  LayEcb(Ecb(0), s, Buffer(0), {kIpxHeaderSize});
  Call(kIpxListen, Ecb(0));
  EXPECT_EQ(m_->ipx()->held_ecbs(), 1);
  EXPECT_EQ(Call(kIpxCancelEvent, Ecb(0)).al(), kIpxOk);
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbInUse), 0);
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kIpxCancelled);
  EXPECT_EQ(Call(kIpxCancelEvent, Ecb(0)).al(), kIpxSocketNotOpen);  // not in use
  // Closing a socket cancels what it still holds.
  Call(kIpxListen, Ecb(0));
  // The block was posted again as it stood; closing its socket takes it out of the driver's hands,
  // so the count of held blocks returns to zero.
  Call(kIpxCloseSocket, 0, Swap(s));
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kIpxCancelled);
  EXPECT_EQ(m_->ipx()->held_ecbs(), 0);
}

class SpxTest : public IpxTest {
 protected:
  // Brings up a machine with an established connection: id_ is the guest's side, fd_ the far end.
  // The remap leads the guest's call for kIpxSocketZra to whatever port the host gave the server,
  // so no fixed port is needed.
  void Connect(HostSocket& server) {
    IpxSettings ipx;
    NetPortRemap r;
    r.port = kIpxSocketZra;
    r.to = {kNetLoopback, server.Port()};
    ipx.remaps.push_back(r);
    Start(ipx);
    socket_ = Open();
    // Both listens are in place before the connection exists, so the first packets find a block.
    // Blocks 10 and 11 are filled in the order they were posted.
    for (int i = 0; i < 2; ++i) {
      LayEcb(Ecb(10 + i), socket_, Buffer(10 + i), {kSpxPacketHeaderSize, 100}, true);
      Call(kSpxListenSequenced, Ecb(10 + i));
    }
    LayEcb(Ecb(0), socket_, Buffer(0), {kSpxPacketHeaderSize});
    A().Fill(Buffer(0), 0, kSpxPacketHeaderSize);
    Header(Buffer(0), kNetLoopback, kIpxSocketZra, kIpxPacketTypeSpx);
    // The call returns at once with the connection id in DX; the outcome of the connection attempt
    // comes later through the block.
    Regs r2 = Call(kSpxEstablishConnection, Ecb(0));
    EXPECT_EQ(r2.al(), kIpxOk);
    id_ = r2.dx;
    // Blocks until the stream arrives. No service points run meanwhile, so the call above must
    // itself have started the connection.
    fd_ = accept(server.fd, nullptr, nullptr);
    ASSERT_GE(fd_, 0);
    ASSERT_TRUE(WaitFree(Ecb(0)));
    ASSERT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kIpxOk);
  }
  void TearDown() override {
    // Tests that close the stream themselves set fd_ to -1, or the descriptor would be closed
    // twice.
    if (fd_ >= 0) close(fd_);
  }
  // A packet as the far end sends it.
  std::vector<uint8_t> Packet(const char* data, uint8_t datastream = 0, int length = -1) {
    const size_t n = std::strlen(data);
    std::vector<uint8_t> p(kSpxPacketHeaderSize + n);
    IpxHeader h{};
    // Without an explicit length the field matches the packet: "first" gives 42 + 5 = 47. An
    // explicit one changes the field alone and not the number of bytes sent.
    h.length = static_cast<uint16_t>(length < 0 ? p.size() : static_cast<size_t>(length));
    h.packet_type = kIpxPacketTypeSpx;
    IpxEncodeHeader(h, p.data());
    SpxHeader s{};
    s.datastream_type = datastream;
    SpxEncodeHeader(s, p.data() + kIpxHeaderSize);
    std::memcpy(p.data() + kSpxPacketHeaderSize, data, n);
    return p;
  }
  uint16_t socket_ = 0, id_ = 0;
  int fd_ = -1;
};

TEST_F(SpxTest, SequencedPacketsCrossTheStreamWhole) {
  HostSocket server(SOCK_STREAM);
  Connect(server);
  // Out: one fragment of header and data.
  LayEcb(Ecb(1), socket_, Buffer(1), {kSpxPacketHeaderSize + 3});
  A().Fill(Buffer(1), 0, kSpxPacketHeaderSize);
  std::memcpy(A().At(Buffer(1) + kSpxPacketHeaderSize, 3), "abc", 3);
  Call(kSpxSendSequenced, Ecb(1), id_);
  ASSERT_TRUE(WaitFree(Ecb(1)));
  EXPECT_EQ(A().Read8(Ecb(1) + kEcbCompletion), kIpxOk);
  uint8_t got[64];
  ASSERT_TRUE(Readable(fd_, 2000));
  ASSERT_EQ(recv(fd_, got, sizeof(got), 0), kSpxPacketHeaderSize + 3);
  IpxHeader h{};
  SpxHeader s{};
  ASSERT_TRUE(SpxDecodePacket(got, kSpxPacketHeaderSize + 3, &h, &s));
  EXPECT_EQ(h.packet_type, kIpxPacketTypeSpx);
  EXPECT_EQ(s.source_connection, id_);
  EXPECT_EQ(std::memcmp(got + kSpxPacketHeaderSize, "abc", 3), 0);

  // In: two packets in one burst, then the far end's end of connection.
  std::vector<uint8_t> burst = Packet("first");
  const std::vector<uint8_t> second = Packet("second");
  burst.insert(burst.end(), second.begin(), second.end());
  // A TCP stream has no packet borders, so these 47 + 48 bytes can arrive in one piece. The driver
  // has to cut them apart by their length fields.
  send(fd_, burst.data(), burst.size(), 0);
  ASSERT_TRUE(WaitFree(Ecb(10)));
  ASSERT_TRUE(WaitFree(Ecb(11)));
  EXPECT_EQ(std::memcmp(A().At(Buffer(10) + kSpxPacketHeaderSize, 5), "first", 5), 0);
  EXPECT_EQ(std::memcmp(A().At(Buffer(11) + kSpxPacketHeaderSize, 6), "second", 6), 0);
  EXPECT_EQ(esr_calls_.size(), 2u);

  Call(kSpxListenSequenced, Ecb(10));
  const std::vector<uint8_t> end = Packet("", kSpxEndOfConnection);
  send(fd_, end.data(), end.size(), 0);
  ASSERT_TRUE(WaitFree(Ecb(10)));
  // The datastream type is the second byte after the IPX header, at offset 31.
  EXPECT_EQ(A().Read8(Buffer(10) + kIpxHeaderSize + 1), kSpxEndOfConnection);
  // Sending on the ended connection reports it.
  Call(kSpxSendSequenced, Ecb(1), id_);
  // There is no wait here: the refusal is in the block as soon as the call returns.
  EXPECT_EQ(A().Read8(Ecb(1) + kEcbCompletion), kSpxTerminatedByRemote);
}

TEST_F(SpxTest, TerminateSendsTheEndAndCloses) {
  HostSocket server(SOCK_STREAM);
  Connect(server);
  LayEcb(Ecb(2), socket_, Buffer(2), {kSpxPacketHeaderSize});
  Call(kSpxTerminateConnection, Ecb(2), id_);
  ASSERT_TRUE(WaitFree(Ecb(2)));
  EXPECT_EQ(A().Read8(Ecb(2) + kEcbCompletion), kIpxOk);
  uint8_t got[64];
  ASSERT_TRUE(Readable(fd_, 2000));
  ASSERT_EQ(recv(fd_, got, sizeof(got), 0), kSpxPacketHeaderSize);
  EXPECT_EQ(got[kIpxHeaderSize + 1], kSpxEndOfConnection);
  // A stream that has ended also counts as readable, and recv then returns 0.
  ASSERT_TRUE(Readable(fd_, 2000));
  EXPECT_EQ(recv(fd_, got, sizeof(got), 0), 0);  // closed
  EXPECT_EQ(m_->ipx()->open_connections(), 0);
}

TEST_F(SpxTest, BrokenStreamsEndTheConnectionAbnormally) {
  struct Case {
    const char* what;
    bool bad_length;
  } cases[] = {{"closed without the end packet", false}, {"a length below 42", true}};
  for (const Case& c : cases) {
    HostSocket server(SOCK_STREAM);
    Connect(server);
    if (c.bad_length) {
      // The packet is 45 bytes long but claims 41, one less than the two headers take.
      const std::vector<uint8_t> bad = Packet("xyz", 0, 41);
      send(fd_, bad.data(), bad.size(), 0);
    } else {
      close(fd_);
      fd_ = -1;
    }
    ASSERT_TRUE(WaitFree(Ecb(10))) << c.what;
    EXPECT_EQ(A().Read8(Ecb(10) + kEcbCompletion), kSpxConnectionFailed) << c.what;
    EXPECT_EQ(A().Read8(Ecb(11) + kEcbInUse), kEcbListening) << c.what;  // reported once
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    m_.reset();
  }
}

TEST_F(SpxTest, EstablishToNobodyFails) {
  uint16_t closed_port = 0;
  {
    HostSocket gone(SOCK_STREAM);
    closed_port = gone.Port();
  }
  IpxSettings ipx;
  ipx.remaps.push_back({kIpxSocketZra, {kNetLoopback, closed_port}});
  Start(ipx);
  const uint16_t s = Open();
  LayEcb(Ecb(0), s, Buffer(0), {kSpxPacketHeaderSize});
  A().Fill(Buffer(0), 0, kSpxPacketHeaderSize);
  Header(Buffer(0), kNetLoopback, kIpxSocketZra, kIpxPacketTypeSpx);
  // Success here means that the attempt has begun. That nobody listens on the port shows later, in
  // the completion code.
  EXPECT_EQ(Call(kSpxEstablishConnection, Ecb(0)).al(), kIpxOk);
  ASSERT_TRUE(WaitFree(Ecb(0)));
  EXPECT_EQ(A().Read8(Ecb(0) + kEcbCompletion), kSpxConnectionFailed);
  // And a header fragment too short for SPX is refused at once.
  LayEcb(Ecb(1), s, Buffer(1), {kIpxHeaderSize});
  EXPECT_EQ(Call(kSpxEstablishConnection, Ecb(1)).al(), kIpxMalformed);
}

TEST(IpxSettingsTest, KeysAreChecked) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"ipx", "yes", true},
      {"ipx", "maybe", false},
      {"ipx_network", "0000ABCD", true},
      {"ipx_network", "ABCD", false},
      {"ipx_broadcast", "127.0.0.1:6000", true},
      {"ipx_remap_85BA", "127.0.0.1:6000", true},
      {"ipx_remap_85B", "127.0.0.1:6000", false},
      {"ipx_sap", "083D NAME 00000001:00007F000001:85BA", true},
      {"ipx_sap", "083D NAME 00000001:00007F000001", false},
      {"ipx_sap", "083D 00000001:00007F000001:85BA", false},
  };
  for (const Case& c : cases) {
    IpxSettings s;
    std::string error;
    bool handled = false;
    EXPECT_EQ(ParseIpxSetting(c.key, c.value, &s, &error, &handled), c.ok) << c.key << c.value;
    // A known key with a bad value still counts as handled, which lets a caller tell a wrong value
    // from a key that belongs to someone else.
    EXPECT_TRUE(handled);
  }
  IpxSettings s;
  std::string error;
  // Starts as true, so the parser has to clear it for a key it does not know.
  bool handled = true;
  ParseIpxSetting("lanwp", "yes", &s, &error, &handled);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace machine
