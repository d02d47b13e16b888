#include "machine/int14.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "machine/machine.h"
#include "machine/uart.h"

namespace machine {
namespace {

// A machine with COM1 and COM2 and the given int 14h; COM1's far end is a socket pair whose other
// side the test holds.
class Int14Test : public ::testing::Test {
 protected:
  void Start(Int14Driver driver) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.serial.int14 = driver;
    m_ = std::make_unique<Machine>(cfg);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    com1()->SetFarEndFd(sv[0]);
    peer_ = sv[1];
    uint16_t largest = 0;  // 8 KiB for the block calls
    ASSERT_EQ(m_->memory().Allocate(0x200, 0x1000, &buffer_, &largest), 0);
  }
  ~Int14Test() override {
    m_.reset();
    if (peer_ >= 0) close(peer_);
  }
  Uart* com1() { return m_->serial().port(0); }
  Regs Int14(uint16_t ax, uint16_t dx = 0, uint16_t bx = 0, uint16_t cx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.es = buffer_;
    m_->Int(0x14, r);
    return r;
  }
  void PeerSend(const std::string& s) {
    ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  std::string PeerReceive() {
    for (int i = 0; i < 8; ++i) m_->ServicePoint();
    std::string got;
    char b[8192];
    ssize_t n;
    while ((n = recv(peer_, b, sizeof(b), MSG_DONTWAIT)) > 0) got.append(b, static_cast<size_t>(n));
    return got;
  }
  uint8_t* Buffer() { return m_->arena().At(FarPtr{buffer_, 0}, 0x2000); }
  void Settle() {
    for (int i = 0; i < 16; ++i) m_->ServicePoint();
  }

  std::unique_ptr<Machine> m_;
  int peer_ = -1;
  uint16_t buffer_ = 0;
};

TEST_F(Int14Test, TheBiosSetsTheLineFromFunctionsZeroAndFour) {
  Start(Int14Driver::kBios);
  struct Case {
    uint16_t ax, bx, cx;
    uint16_t divisor;
    uint8_t lcr;
  };
  const Case cases[] = {
      {0x00E3, 0, 0, 12, 0x03},            // 9600, no parity, one stop bit, eight bits
      {0x0003, 0, 0, 1047, 0x03},          // 110
      {0x001A, 0, 0, 1047, 0x1A},          // even parity, seven bits
      {0x004E, 0, 0, 384, 0x0E},           // 300, odd parity, two stop bits, seven bits
      {0x0400, 0x0000, 0x0308, 6, 0x03},   // 19200, eight bits
      {0x0400, 0x0201, 0x030C, 1, 0x1F},   // 115200, even, two stop bits
      {0x0400, 0x0400, 0x000B, 1, 0x38},   // 76800 is beyond the divisor: 1; space, five bits
      {0x0401, 0x0300, 0x0207, 12, 0x6A},  // break on, mark parity, seven bits, 9600
      {0x0400, 0x0000, 0x030D, 12, 0x6A},  // rate code 13 is not the BIOS's: nothing changes
      {0x0400, 0x0500, 0x0307, 12, 0x6A},  // nor parity 5
  };
  for (const Case& c : cases) {
    Int14(c.ax, 0, c.bx, c.cx);
    EXPECT_EQ(com1()->divisor(), c.divisor) << std::hex << c.ax << " " << c.cx;
    EXPECT_EQ(com1()->lcr(), c.lcr) << std::hex << c.ax << " " << c.cx;
  }
  EXPECT_EQ(m_->serial_bios().bit_rate(0), 9600u);
  EXPECT_EQ((Int14(0x0400, 0, 0, 0x0C), m_->serial_bios().bit_rate(0)), 115200u);
}

TEST_F(Int14Test, TheBiosMovesBytesAndReportsModemControlAndStatus) {
  Start(Int14Driver::kBios);
  Regs r = Int14(0x0500);
  EXPECT_EQ(r.bl(), 0);
  Int14(0x0501, 0, 0x0003);
  EXPECT_EQ(com1()->mcr(), kMcrDtr | kMcrRts);
  Int14(0x0501, 0, 0x0002);
  EXPECT_EQ(Int14(0x0500).bl(), kMcrRts);

  r = Int14(0x0141);
  EXPECT_EQ(r.ah() & 0x80, 0) << "sent";
  EXPECT_EQ(r.al(), 0x41);
  EXPECT_EQ(com1()->mcr() & (kMcrDtr | kMcrRts), kMcrDtr | kMcrRts) << "raised for sending";
  EXPECT_EQ(PeerReceive(), "A");

  PeerSend("xy");
  Settle();
  r = Int14(0x0300);
  EXPECT_EQ(r.ah() & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(r.al() & (kMsrCts | kMsrDsr | kMsrDcd), kMsrCts | kMsrDsr | kMsrDcd);
  EXPECT_EQ(Int14(0x0200).ax, 'x');
  EXPECT_EQ(Int14(0x0200).ax, 'y');
}

// Each wait of the BIOS lasts the port's time-out and no longer; what timed out is not sent.
TEST_F(Int14Test, TheBiosTimesOutWhenTheFarEndIsGone) {
  Start(Int14Driver::kBios);
  close(peer_);
  peer_ = -1;
  Settle();
  struct Case {
    uint8_t timeout;
    uint16_t ax;
  };
  for (const Case c : {Case{1, 0x0141}, Case{3, 0x0200}, Case{0, 0x0141}}) {
    m_->arena().Write8(kBdaComTimeout, c.timeout);
    const uint64_t before = m_->clock().NowMicros();
    const Regs r = Int14(c.ax);
    const uint64_t waited = m_->clock().NowMicros() - before;
    EXPECT_EQ(r.ah() & 0x80, 0x80) << std::hex << c.ax;
    EXPECT_GE(waited, c.timeout * 1000000ull);
    EXPECT_LT(waited, c.timeout * 1000000ull + 200000);
  }
  EXPECT_EQ(com1()->TakeTransmitted(), "");
}

// A port the BIOS data area does not list (COM3 is absent, DX 2 and above) is left alone, by the
// BIOS and by each driver's calls (but the Digiboard driver's answer to an initialisation).
TEST_F(Int14Test, APortNotListedIsLeftAlone) {
  for (Int14Driver d : {Int14Driver::kBios, Int14Driver::kDigiboard, Int14Driver::kEquinox}) {
    Start(d);
    for (uint16_t ax : {0x00E3, 0x0141, 0x0300, 0x1500, 0x8100, 0x0E00}) {
      const Regs r = Int14(ax, 2, 0x1234, 0x5678);
      EXPECT_EQ(r.ax, ax);
      EXPECT_EQ(r.bx, 0x1234);
      EXPECT_EQ(r.cx, 0x5678);
      EXPECT_EQ(r.dh(), d == Int14Driver::kDigiboard && ax == 0x00E3 ? 0xFF : 0x00);
    }
  }
}

TEST_F(Int14Test, EachDriverAnswersItsOwnPresenceCheckOnly) {
  struct Case {
    Int14Driver driver;
    bool digiboard, equinox;
  };
  for (const Case c :
       {Case{Int14Driver::kBios, false, false}, Case{Int14Driver::kDigiboard, true, false},
        Case{Int14Driver::kEquinox, false, true}}) {
    Start(c.driver);
    EXPECT_EQ(Int14(0x0300, 0x00FF).ax == kEquinoxPresent, c.equinox);
    Regs name = Int14(0x06FF);
    const uint8_t* text = m_->arena().At(FarPtr{name.es, name.bx}, 4);
    EXPECT_EQ(text != nullptr && std::memcmp(text, "DIGI", 4) == 0 && name.es != buffer_,
              c.digiboard);
    EXPECT_NE(Int14(0x0900).ax, 0x1234);
  }
}

TEST_F(Int14Test, TheDigiboardDriverBuffersBothWays) {
  Start(Int14Driver::kDigiboard);
  Int14(0x00E3);
  Int14(0x0400, 0, 0x0000, 0x0311);
  EXPECT_EQ(m_->serial_bios().bit_rate(0), 1800u);
  Int14(0x1300);
  EXPECT_EQ(com1()->mcr() & (kMcrDtr | kMcrRts), kMcrDtr | kMcrRts);

  std::memcpy(Buffer(), "hello", 5);
  EXPECT_EQ(Int14(0x0E00, 0, 0, 5).ax, 5);
  EXPECT_EQ(PeerReceive(), "hello");
  EXPECT_EQ(Int14(0x1200).ax, 0);

  PeerSend("world!");
  Settle();
  EXPECT_EQ(Int14(0x1500).ax, 6);
  EXPECT_EQ(Int14(0x0300).ah() & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(Int14(0x0F00, 0, 0, 4).ax, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer()), 4), "worl");
  EXPECT_EQ(Int14(0x0200).al(), 'd');
  EXPECT_EQ(Int14(0x0F00, 0, 0, 100).ax, 1);
  EXPECT_EQ(Buffer()[0], '!');
  EXPECT_EQ(Int14(0x0F00, 0, 0, 100).ax, 0);

  // A block that leaves the address space moves nothing.
  Regs r;
  r.ax = 0x0E00;
  r.cx = 0x100;
  r.es = 0xFFFF;
  r.bx = 0xFFF0;
  m_->Int(0x14, r);
  EXPECT_EQ(r.ax, 0);

  Int14(0x0B00);
  EXPECT_EQ(com1()->mcr() & (kMcrDtr | kMcrRts), 0);
}

// With CTS transmit flow control the driver keeps its bytes while CTS is off; a full transmit
// buffer takes only what fits, and function 9 empties it.
TEST_F(Int14Test, TheDigiboardDriverHoldsOutputForItsFlowControl) {
  Start(Int14Driver::kDigiboard);
  Int14(0x1E00, 0, 0x0010, 0x1311);
  ModemLines lines = com1()->modem_lines();
  lines.cts = false;
  com1()->SetModemLines(lines);
  std::memset(Buffer(), 'a', 0x2000);
  EXPECT_EQ(Int14(0x0E00, 0, 0, 0x2000).ax, kInt14TransmitBuffer);
  EXPECT_EQ(Int14(0x0E00, 0, 0, 10).ax, 0);
  EXPECT_EQ(Int14(0x1200).ax, kInt14TransmitBuffer);
  EXPECT_EQ(PeerReceive(), "");
  lines.cts = true;
  com1()->SetModemLines(lines);
  EXPECT_EQ(PeerReceive(), std::string(kInt14TransmitBuffer, 'a'));

  lines.cts = false;
  com1()->SetModemLines(lines);
  EXPECT_EQ(Int14(0x0E00, 0, 0, 100).ax, 100);
  Int14(0x0900);
  EXPECT_EQ(Int14(0x1200).ax, 0);
  lines.cts = true;
  com1()->SetModemLines(lines);
  EXPECT_EQ(PeerReceive(), "");
}

// Receive flow control on RTS: the line drops at the high-water mark (the far end then holds its
// bytes) and rises again once the bytes waiting fell to the low-water mark.
TEST_F(Int14Test, TheEquinoxDriverThrottlesTheFarEndOnRts) {
  Start(Int14Driver::kEquinox);
  Int14(0x00E3);
  Int14(0x8001, 0, 0x0004, 0x1311);
  Int14(0x8701, 0, 0x0003);
  PeerSend(std::string(5000, 'b'));
  for (int i = 0; i < 400; ++i) m_->ServicePoint();
  const uint16_t waiting = Int14(0x8100).ax;
  EXPECT_GE(waiting, kInt14HighWater);
  EXPECT_LE(waiting, kInt14ReceiveBuffer);
  EXPECT_EQ(com1()->mcr() & kMcrRts, 0);
  uint16_t total = 0;
  while ((com1()->mcr() & kMcrRts) == 0) {
    ASSERT_GT(Int14(0x8100).ax, kInt14LowWater) << "released only at the low-water mark";
    total += Int14(0x8200, 0, 0, 256).ax;
  }
  EXPECT_LE(m_->serial_bios().receive_waiting(0), kInt14LowWater);
  for (int round = 0; round < 100 && total < 5000; ++round) {
    for (int i = 0; i < 20; ++i) m_->ServicePoint();
    total += Int14(0x8200, 0, 0, 0x2000).ax;
  }
  EXPECT_EQ(total, 5000) << "nothing lost";
}

TEST_F(Int14Test, TheEquinoxDriverKeepsItsControlsAndMovesBlocks) {
  Start(Int14Driver::kEquinox);
  Int14(0x0400, 0, 0x0000, 0x030F);
  EXPECT_EQ(m_->serial_bios().bit_rate(0), 921600u);
  Int14(0x8001, 0, 0x0005, 0x1411);
  Regs r = Int14(0x8000);
  EXPECT_EQ(r.bx, 0x0005);
  EXPECT_EQ(r.cx, 0x1411);
  Int14(0x8701, 0, 0x0002);
  EXPECT_EQ(Int14(0x8700).bx, kMcrRts);
  Int14(0x8701, 0, 0x0003);

  std::memcpy(Buffer(), "abc", 3);
  r.ax = 0x8300;
  r.cx = 3;
  r.es = buffer_;
  r.di = 0;
  m_->Int(0x14, r);
  EXPECT_EQ(r.ax, 3);
  EXPECT_EQ(PeerReceive(), "abc");

  // Software flow control: the far end's XOFF holds the output until its XON; neither is kept.
  PeerSend(
      "\x14"
      "de");
  Settle();
  r.ax = 0x8300;
  r.cx = 2;
  m_->Int(0x14, r);
  EXPECT_EQ(Int14(0x8100).bx, 2);
  EXPECT_EQ(PeerReceive(), "");
  PeerSend("\x11");
  EXPECT_EQ(PeerReceive(), "ab");
  r = Int14(0x8100);
  EXPECT_EQ(r.ax, 2);
  EXPECT_EQ(r.bx, 0);
  r.ax = 0x8200;
  r.cx = 10;
  r.es = buffer_;
  r.di = 0x100;
  m_->Int(0x14, r);
  EXPECT_EQ(r.ax, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer() + 0x100), 2), "de");
}

}  // namespace
}  // namespace machine
