/*
 * The tests drive the FrameUart calls against a simulated machine and check the result at both
 * ends: in the chip's registers and in what a socket peer sends or receives. Incoming bytes go
 * from the peer's socket through the UART and its interrupt into the layer's receive ring, and
 * outgoing bytes take the reverse path. Data moves when service points run, so a test has to
 * settle the machine between causing something and checking it. The port has to be opened before
 * other calls are accepted, and the fixture closes whatever port is still open at the end.
 */
#include "net/uartlayer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "machine/machine.h"
#include "machine/uart.h"

namespace {

constexpr uint16_t kPort = 1;
constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kIrq = 4;

machine::MachineConfig Config() {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  return cfg;
}

// A machine with a UART on COM1 whose far end is one side of a socket pair the test holds.
class UartLayerTest : public ::testing::Test {
 protected:
  UartLayerTest() : m_(Config()), uart_(m_, kBase, kIrq) {
    UartLayerInit(&layer_);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    uart_.SetFarEndFd(sv[0]);
    peer_ = sv[1];
  }
  // The port number comes from the layer and not from kPort, so this works for whichever port a
  // test opened. The members are still alive while the body runs, so the close can still reach the
  // chip.
  ~UartLayerTest() override {
    if (layer_.port != kUartClosed) FrameUartClose(&layer_, layer_.port);
    close(peer_);
  }
  // ASSERT_EQ returns from this helper alone: after a failed open the failure is recorded, but the
  // calling test goes on.
  void Open() { ASSERT_EQ(FrameUartOpen(&layer_, kPort, kIrq, kBase, true), STATUS_SUCCESS); }
  // The last three values are the error character '?', XON (0x11) and XOFF (0x13); the tests below
  // expect exactly these bytes on the line or in the ring.
  void SetFlow(uint8_t control, uint8_t flow) {
    UartFlowSettings f = {control, flow, '?', 0x11, 0x13};
    ASSERT_EQ(FrameUartSetFlowControl(&layer_, kPort, &f), STATUS_SUCCESS);
  }
  void PeerSends(const std::string& s) {
    ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    Settle();
  }
  // Service points until the far end has nothing more to move.
  void Settle() {
    // The number of rounds is fixed and nothing checks that the line is idle, so a test that moves
    // much more data than the 5000 bytes used below may need more of them.
    for (int i = 0; i < 64; ++i) m_.ServicePoint();
  }
  // Returns what has arrived since the last call, since recv consumes it. MSG_DONTWAIT makes an
  // empty socket end the loop instead of blocking, so "" means that nothing was sent, which
  // several tests rely on.
  std::string PeerReceives() {
    Settle();
    std::string got;
    char buffer[8192];
    ssize_t n;
    while ((n = recv(peer_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) got.append(buffer, n);
    return got;
  }
  // May return fewer bytes than asked for. The count starts at 0 because a read with a maximum of
  // 0 does not write it.
  std::string Read(uint16_t maximum) {
    std::string buffer(maximum, '\0');
    uint16_t count = 0;
    EXPECT_EQ(
        FrameUartRead(&layer_, kPort, reinterpret_cast<uint8_t*>(buffer.data()), maximum, &count),
        STATUS_SUCCESS);
    buffer.resize(count);
    return buffer;
  }
  // Returns how many bytes the transmit ring accepted, which can be fewer than given. It does not
  // settle, so a test can still change the line before the bytes go out.
  uint16_t Write(const std::string& s) {
    uint16_t count = 0;
    EXPECT_EQ(FrameUartWrite(&layer_, kPort, reinterpret_cast<const uint8_t*>(s.data()),
                             static_cast<uint16_t>(s.size()), &count),
              STATUS_SUCCESS);
    return count;
  }

  // The machine has to be declared before the UART, which is constructed on it and must be
  // destroyed first.
  machine::Machine m_;
  machine::Uart uart_;
  UartLayer layer_;
  int peer_ = -1;
};

TEST_F(UartLayerTest, DivisorTableAndPriorityRotation) {
  Open();
  struct Case {
    uint32_t rate;
    Status result;
    uint16_t divisor;
    uint32_t kept;
  };
  // The divisor comes from 115200 / rate, and the rate kept is the one the divisor really gives:
  // 86400 works out at 1.33, becomes 1 and is kept as 115200. Rate 1 would need a divisor of
  // 115200, which does not fit in 16 bits. The two refused rows expect the values of the row
  // before them, so the order of the rows matters.
  const Case cases[] = {
      {300, 0, 384, 300},           {1200, 0, 96, 1200},    {9600, 0, 12, 9600},
      {19200, 0, 6, 19200},         {38400, 0, 3, 38400},   {57600, 0, 2, 57600},
      {86400, 0, 1, 115200},        {115200, 0, 1, 115200}, {0, kUartBadRate, 1, 115200},
      {1, kUartBadRate, 1, 115200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameUartSetBaud(&layer_, kPort, c.rate), c.result) << c.rate;
    EXPECT_EQ(uart_.divisor(), c.divisor) << c.rate;
    EXPECT_EQ(layer_.rate, c.kept) << c.rate;
    // While DLAB is set, the data and interrupt-enable addresses reach the divisor latch instead,
    // so leaving it on would break every transfer that follows.
    EXPECT_EQ(uart_.lcr() & machine::kLcrDlab, 0) << "DLAB cleared again";
  }
  EXPECT_NE(layer_.state & kUartPriorityRaised, 0);
}

TEST_F(UartLayerTest, LineFormatTable) {
  Open();
  struct Case {
    UartLineFormat format;
    Status result;
    uint8_t lcr;
  };
  // The low two bits hold the data bits minus 5, bit 2 the longer stop bit and bits 3 to 5 the
  // parity. Seven bits with even parity give 2 + 0x18 = 0x1A. Stop values 1 and 2 both set bit 2.
  // The refused rows expect 0x3B because the register must still hold the last accepted format.
  const Case cases[] = {
      {{8, kUartParityNone, 0}, 0, 0x03},
      {{7, kUartParityEven, 0}, 0, 0x1A},
      {{5, kUartParityOdd, 2}, 0, 0x0C},
      {{8, kUartParityMark, 1}, 0, 0x2F},
      {{8, kUartParitySpace, 0}, 0, 0x3B},
      {{4, kUartParityNone, 0}, kUartBadFormat, 0x3B},
      {{9, kUartParityNone, 0}, kUartBadFormat, 0x3B},
      {{8, 5, 0}, kUartBadFormat, 0x3B},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameUartSetLineFormat(&layer_, kPort, &c.format), c.result);
    EXPECT_EQ(uart_.lcr(), c.lcr);
  }
  EXPECT_EQ(layer_.format.parity, kUartParitySpace) << "a refused format is not kept";
}

TEST_F(UartLayerTest, OpenHooksTheLineAndCloseUndoesIt) {
  // IRQ 4 arrives at vector 0x0C, as the first interrupt controller's lines start at vector 8.
  const machine::InterruptVector before = m_.pic().GetVector(0x0C);
  // With every line masked first, the open has to clear bit 4 itself (0xFF becomes 0xEF), and the
  // close has to bring back exactly 0xFF.
  m_.Out(0x21, 0xFF);
  Open();
  EXPECT_NE(m_.pic().GetVector(0x0C), before);
  EXPECT_EQ(m_.In(0x21), 0xFF & ~(1 << kIrq));
  // OUT2 connects the UART's interrupt output to the interrupt controller on a PC; without it no
  // interrupt would arrive.
  EXPECT_EQ(uart_.mcr(), machine::kMcrOut2 | machine::kMcrDtr | machine::kMcrRts);
  EXPECT_EQ(uart_.ier(), machine::kIerReceived | machine::kIerModem);
  EXPECT_TRUE(uart_.fifo_enabled());
  EXPECT_EQ(uart_.divisor(), 12) << "the kept rate (9600) is applied";
  EXPECT_EQ(FrameUartGetStatus(&layer_, kPort) & (kUartStatusDsr | kUartStatusCts),
            kUartStatusDsr | kUartStatusCts);

  // One port at a time; other port numbers are refused.
  EXPECT_EQ(FrameUartOpen(&layer_, 2, 3, 0x2F8, false), kUartInUse);
  uint8_t b[4];
  // The value 77 shows whether a call wrote the count at all. The refused read and write below
  // share the variable, so the final check also requires that they left it alone.
  uint16_t count = 77;
  EXPECT_EQ(FrameUartRead(&layer_, 2, b, 4, &count), kUartNotOpenData);
  EXPECT_EQ(FrameUartWrite(&layer_, 2, b, 4, &count), kUartNotOpenData);
  EXPECT_EQ(FrameUartFlush(&layer_, 2), kUartNotOpen);
  EXPECT_EQ(FrameUartSetBaud(&layer_, 2, 9600), kUartNotOpen);
  EXPECT_EQ(FrameUartGetStatus(&layer_, 2), kUartNotOpen);
  EXPECT_EQ(FrameUartRead(&layer_, kPort, b, 0, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 77) << "a maximum of 0 leaves the count alone";

  // This differs from the 9600 applied at open, so the check after the close can tell a kept rate
  // from a reset one.
  ASSERT_EQ(FrameUartSetBaud(&layer_, kPort, 38400), STATUS_SUCCESS);
  ASSERT_EQ(FrameUartClose(&layer_, kPort), STATUS_SUCCESS);
  EXPECT_EQ(m_.pic().GetVector(0x0C), before);
  EXPECT_EQ(m_.In(0x21), 0xFF);
  EXPECT_EQ(uart_.ier(), 0);
  EXPECT_EQ(uart_.mcr() & machine::kMcrOut2, 0);
  EXPECT_EQ(layer_.port, kUartClosed);
  EXPECT_EQ(layer_.rate, 38400u) << "the rate is kept between opens";
  EXPECT_EQ(FrameUartClose(&layer_, kPort), kUartNotOpen);
}

TEST_F(UartLayerTest, WithoutFifosTheProbeTurnsThemOff) {
  machine::Uart old(m_, 0x2F8, 3, machine::UartChip::k16450);
  ASSERT_EQ(FrameUartOpen(&layer_, 2, 3, 0x2F8, false), STATUS_SUCCESS);
  EXPECT_FALSE(old.fifo_enabled());
  // This second UART has no socket behind it, so the byte is put into the chip directly.
  old.Receive(reinterpret_cast<const uint8_t*>("x"), 1);
  m_.ServicePoint();
  uint8_t b = 0;
  uint16_t count = 0;
  ASSERT_EQ(FrameUartRead(&layer_, 2, &b, 1, &count), STATUS_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(b, 'x');
  // The close has to come before `old` goes out of scope; the fixture's destructor runs only after
  // that chip is gone.
  FrameUartClose(&layer_, 2);
}

TEST_F(UartLayerTest, BytesMoveBothWaysThroughTheRings) {
  Open();
  // With flow control off, 0x11 and 0x13 are ordinary data. The pattern below contains both,
  // because multiples of 7 run through all 256 byte values.
  SetFlow(0, 0);
  std::string incoming;
  for (int i = 0; i < 1000; ++i) incoming.push_back(static_cast<char>(i * 7));
  PeerSends(incoming);
  EXPECT_EQ(layer_.rx_count, 1000);
  EXPECT_EQ(Read(600), incoming.substr(0, 600));
  EXPECT_EQ(Read(600), incoming.substr(600));

  // The transmit ring takes 255 of 300 bytes; they go out under the interrupt.
  std::string outgoing(300, '\0');
  for (int i = 0; i < 300; ++i) outgoing[i] = static_cast<char>(i);
  EXPECT_EQ(Write(outgoing), 255);
  EXPECT_EQ(PeerReceives(), outgoing.substr(0, 255));
  EXPECT_EQ(Write(outgoing.substr(255)), 45);
  EXPECT_EQ(PeerReceives(), outgoing.substr(255));
}

TEST_F(UartLayerTest, SoftwareFlowControlSendsXoffAtHighWaterAndXonAtLowWater) {
  struct Case {
    bool transmitter_running;  // a write has started the transmitter before the release
  };
  // The marks are 3072 bytes going up and 1024 coming down. The byte after the first 3071 triggers
  // XOFF; reading 2047 leaves 1025 and sends nothing, and one more read reaches 1024 and sends
  // XON.
  for (const Case& c : {Case{false}, Case{true}}) {
    Open();
    SetFlow(0, kUartHonourXon | kUartSendXon);
    if (c.transmitter_running) {
      EXPECT_EQ(Write("w"), 1);
      EXPECT_EQ(PeerReceives(), "w");
    }
    PeerSends(std::string(3071, 'a'));
    EXPECT_EQ(PeerReceives(), "");
    PeerSends("b");
    EXPECT_EQ(PeerReceives(), "\x13");
    EXPECT_NE(layer_.state & kUartOurXoff, 0);
    EXPECT_EQ(Read(2047).size(), 2047u);
    EXPECT_EQ(PeerReceives(), "") << "1025 bytes left: still above the low-water mark";
    EXPECT_EQ(Read(1).size(), 1u);
    EXPECT_EQ(PeerReceives(), "\x11");
    EXPECT_EQ(layer_.state & (kUartThrottled | kUartOurXoff), 0);
    EXPECT_EQ(Read(2000).size(), 1024u);
    // Without this close the open in the second pass would be refused with kUartInUse.
    FrameUartClose(&layer_, kPort);
  }
}

TEST_F(UartLayerTest, RtsDropsAtHighWaterAndRisesAtLowWater) {
  Open();
  SetFlow(kUartDtrOn, kUartRtsFlow);
  EXPECT_EQ(uart_.mcr() & (machine::kMcrRts | machine::kMcrDtr),
            machine::kMcrRts | machine::kMcrDtr);
  PeerSends(std::string(3072, 'r'));
  EXPECT_EQ(uart_.mcr() & machine::kMcrRts, 0);
  EXPECT_EQ(PeerReceives(), "") << "no XOFF without software flow control";
  Read(2048);
  EXPECT_EQ(uart_.mcr() & machine::kMcrRts, machine::kMcrRts);
}

TEST_F(UartLayerTest, SettingsDecideDtrAndRts) {
  Open();
  struct Case {
    uint8_t control, flow, lines;
  };
  // The flow-control flags raise their lines too while the ring is empty. The last row follows one
  // with both lines up, so it shows that they are really dropped.
  const Case cases[] = {
      {kUartDtrOn, 0, machine::kMcrDtr},
      {0, kUartRtsOn, machine::kMcrRts},
      {kUartDtrFlow, kUartRtsFlow, machine::kMcrDtr | machine::kMcrRts},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    SetFlow(c.control, c.flow);
    EXPECT_EQ(uart_.mcr() & (machine::kMcrDtr | machine::kMcrRts), c.lines);
  }
}

TEST_F(UartLayerTest, PeerXoffHoldsTheTransmitterUntilXon) {
  Open();
  SetFlow(0, kUartHonourXon);
  PeerSends("a\x13");
  EXPECT_EQ(Write("held"), 4);
  EXPECT_EQ(PeerReceives(), "");
  // The hex escape ends at 'z' because that is not a hex digit; a letter from a to f would become
  // part of the escape.
  PeerSends("\x11z");
  EXPECT_EQ(PeerReceives(), "held");
  EXPECT_EQ(Read(10), "az") << "XON and XOFF are not stored";
}

TEST_F(UartLayerTest, CtsLowHoldsTheTransmitter) {
  Open();
  SetFlow(kUartCtsFlow, 0);
  machine::ModemLines lines = uart_.modem_lines();
  lines.cts = false;
  uart_.SetModemLines(lines);
  // The layer has to take in the fall of CTS before the write, or the write could start the
  // transmitter.
  m_.ServicePoint();
  EXPECT_EQ(Write("cts"), 3);
  EXPECT_EQ(PeerReceives(), "");
  lines.cts = true;
  uart_.SetModemLines(lines);  // the modem-status interrupt restarts the transmitter
  EXPECT_EQ(PeerReceives(), "cts");
}

TEST_F(UartLayerTest, RingOverflowLosesBytesCountsThemAndSetsOverrun) {
  Open();
  SetFlow(0, 0);
  std::string flood(5000, 'f');
  ASSERT_EQ(write(peer_, flood.data(), flood.size()), 5000);
  Settle();
  EXPECT_EQ(layer_.rx_count, kUartRxRingSize - 1);
  // Bytes kept and bytes lost add up to the 5000 sent, so rx_lost is an exact count and not just a
  // flag.
  EXPECT_EQ(layer_.rx_lost, 5000u - (kUartRxRingSize - 1));
  EXPECT_NE(layer_.line_status & machine::kLsrOverrun, 0);
}

TEST_F(UartLayerTest, LineErrorsAreKeptAndReplacedByTheErrorCharacter) {
  Open();
  struct Case {
    uint8_t flow;
    uint8_t error;
    char stored;
  };
  const Case cases[] = {
      {0, machine::kLsrParity, 'x'},
      {kUartErrorChar, machine::kLsrParity, '?'},
      {kUartErrorChar, machine::kLsrFraming, '?'},
      {kUartErrorChar, 0, 'x'},
  };
  for (const Case& c : cases) {
    SetFlow(0, c.flow);
    // Errors stay in line_status until cleared, so each row has to start from zero.
    layer_.line_status = 0;
    // The byte goes straight into the chip because a socket cannot carry a line error along with
    // it.
    uart_.Receive(reinterpret_cast<const uint8_t*>("x"), 1, c.error);
    m_.ServicePoint();
    EXPECT_EQ(Read(4), std::string(1, c.stored));
    EXPECT_EQ(layer_.line_status & machine::kLsrErrors, c.error);
  }
}

TEST_F(UartLayerTest, ModemControlKeepsOnlyWhatTheHighByteAllows) {
  Open();
  struct Case {
    uint8_t before;
    uint16_t value;
    uint8_t after;
  };
  constexpr uint8_t kOut2 = machine::kMcrOut2, kDtr = machine::kMcrDtr, kRts = machine::kMcrRts;
  // DTR or RTS ends up on if the high byte allows it and it was on before or the low byte sets it.
  // So 0x0100 keeps DTR and drops RTS, and 0x00FE drops both although its low byte contains the
  // RTS bit. OUT2 survives in each row.
  const Case cases[] = {
      {kOut2 | kDtr | kRts, 0x00FE, kOut2},
      {kOut2, 0x0303, kOut2 | kDtr | kRts},
      {kOut2, 0x0101, kOut2 | kDtr},
      {kOut2 | kDtr | kRts, 0x0100, kOut2 | kDtr},
      {kOut2 | kDtr | kRts, 0xFFFF, kOut2 | kDtr | kRts},
  };
  for (const Case& c : cases) {
    // The chip and the layer's own copy get the same value, so that both agree before the call.
    m_.Out(kBase + machine::kUartMcr, c.before);
    layer_.modem_control = c.before;
    ASSERT_EQ(FrameUartSetModemControl(&layer_, kPort, c.value), STATUS_SUCCESS);
    EXPECT_EQ(uart_.mcr(), c.after) << std::hex << c.value;
  }
}

TEST_F(UartLayerTest, ModemStatusFollowsTheFarEnd) {
  Open();
  machine::ModemLines lines = uart_.modem_lines();
  lines.dsr = false;
  uart_.SetModemLines(lines);
  m_.ServicePoint();
  EXPECT_EQ(FrameUartGetStatus(&layer_, kPort) & kUartStatusDsr, 0);
  lines.dsr = true;
  uart_.SetModemLines(lines);
  m_.ServicePoint();
  EXPECT_EQ(FrameUartGetStatus(&layer_, kPort) & kUartStatusDsr, kUartStatusDsr);
}

}  // namespace
