/*
 * Drives an emulated serial port through the machine's I/O ports, as a PC program would, and
 * checks its registers, interrupts, FIFO and modem lines. Received bytes come straight from
 * Receive, or from a far end: a socket pair, a pseudo-terminal, a TCP connection or a program. The
 * tests call ServicePoint to let far-end data and waiting interrupts through, and loops that wait
 * for the outside have a limit on their turns. The closing tests parse the settings texts and
 * follow the ports into the BIOS data area and the DOS device AUX.
 */
#include "machine/uart.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

// The usual address of COM1; the fixture pairs it with IRQ 4.
constexpr uint16_t kBase = 0x3F8;

// A machine with one port under test and a handler on its interrupt. IRQ 4 arrives at vector 0Ch,
// which is 08h + 4, and the fixture passes itself as the context so that the static handler can
// reach its counters.
class UartTest : public ::testing::Test {
 protected:
  UartTest() : m_(Config()), uart_(m_, kBase, 4) { m_.pic().SetVector(0x0C, {&Handler, this}); }
  static MachineConfig Config() {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    return cfg;
  }
  // The interrupt handler: counts its calls and keeps the identification it first read.
  static void Handler(void* context, Regs&) {
    auto* t = static_cast<UartTest*>(context);
    ++t->interrupts_;
    // Reading IIR does not take a received byte. The byte stays in the port and keeps the request
    // up until the test reads it.
    t->seen_iir_.push_back(t->m_.In(kBase + kUartIir));
    // The end-of-interrupt command to the 8259. Without it the controller would hold back every
    // later IRQ 4.
    t->m_.Out(0x20, 0x20);
  }
  uint8_t In(uint16_t offset) { return m_.In(static_cast<uint16_t>(kBase + offset)); }
  void Out(uint16_t offset, uint8_t v) { m_.Out(static_cast<uint16_t>(kBase + offset), v); }
  // Puts bytes into the receiver without a far end; `errors` are LSR error bits that arrive with
  // them.
  void Receive(const std::string& s, uint8_t errors = 0) {
    uart_.Receive(reinterpret_cast<const uint8_t*>(s.data()), s.size(), errors);
  }

  // Must stay ahead of uart_: members are built in order of declaration, and uart_ takes the
  // machine in its constructor.
  Machine m_;
  Uart uart_;
  int interrupts_ = 0;
  std::vector<uint8_t> seen_iir_;
};

TEST_F(UartTest, RegistersReadBackAsWritten) {
  struct Step {
    bool write;
    uint16_t offset;
    uint8_t value;  // written, or expected
  };
  // The rows run in order on one port, each on the state the rows before left. In IIR, bit 0 set
  // means that nothing is pending, and the two top bits show that the FIFOs are on: hence 01h
  // without them and C1h with them.
  const Step steps[] = {
      {false, kUartIir, 0x01},                          // nothing pending, no FIFOs
      {false, kUartLsr, 0x60},                          // transmitter empty
      {false, kUartMcr, 0x00}, {true, kUartLcr, 0x83},  // DLAB on, 8 data bits
      {true, kUartData, 0x0C},                          // divisor 12: 9600 bit/s
      {true, kUartIer, 0x00},  {false, kUartData, 0x0C}, {false, kUartIer, 0x00},
      {true, kUartLcr, 0x03},  // DLAB off: offsets 0 and 1 are data and IER again
      {true, kUartIer, 0xFF},  // only the four enable bits exist
      {false, kUartIer, 0x0F}, {true, kUartIer, 0x00},   {true, kUartMcr, 0xFF},  // five bits
      {false, kUartMcr, 0x1F}, {true, kUartMcr, 0x0B},   {false, kUartMcr, 0x0B},
      {true, kUartScr, 0x5A},  {false, kUartScr, 0x5A},  {false, kUartLcr, 0x03},
      {true, kUartFcr, 0xC1},  // FIFOs on, trigger 14
      {false, kUartIir, 0xC1}, {true, kUartFcr, 0x00},   {false, kUartIir, 0x01},
  };
  for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i) {
    const Step& s = steps[i];
    if (s.write) {
      Out(s.offset, s.value);
    } else {
      EXPECT_EQ(In(s.offset), s.value) << "step " << i;
    }
  }
  // Low byte 0Ch and high byte 00h make 12, and 115200 / 12 = 9600. The writes to offset 1 after
  // DLAB went off reached IER and left the divisor alone.
  EXPECT_EQ(uart_.divisor(), 12);
  EXPECT_EQ(uart_.bit_rate(), 9600u);
}

TEST_F(UartTest, A16450HasNoFifo) {
  // A second port at another address and IRQ, beside the fixture's own.
  Uart old(m_, 0x2F8, 3, UartChip::k16450);
  m_.Out(0x2F8 + kUartFcr, 0x01);
  // The write to FCR has no effect: the two FIFO bits of IIR stay 0.
  EXPECT_EQ(m_.In(0x2F8 + kUartIir), 0x01);
  EXPECT_FALSE(old.fifo_enabled());
}

// All four sources are raised before the first read and then come out by priority: line status,
// received data, transmitter, modem status. Reading LSR ends the first, reading the data the
// second, reading IIR itself the third and reading MSR the last, so each read here moves the next
// one on.
TEST_F(UartTest, IdentificationFollowsPriorityAndEachSourceClearsItsOwnWay) {
  ModemLines lines;
  lines.cts = true;
  uart_.SetModemLines(lines);  // modem status change
  Receive("A", kLsrParity);    // a byte with an error: line status and data
  Out(kUartIer, 0x0F);         // enabling the transmitter interrupt raises it (THR empty)
  EXPECT_EQ(In(kUartIir), kIirLine);
  // The data bit is there beside the error. This read clears the error but not the waiting byte,
  // so received data is identified next.
  EXPECT_EQ(In(kUartLsr) & (kLsrParity | kLsrDataReady), kLsrParity | kLsrDataReady);
  EXPECT_EQ(In(kUartIir), kIirReceived);
  EXPECT_EQ(In(kUartIir), kIirReceived);  // reading IIR does not clear received data
  EXPECT_EQ(In(kUartData), 'A');
  EXPECT_EQ(In(kUartIir), kIirTransmit);  // identified: cleared by this read
  EXPECT_EQ(In(kUartIir), kIirModem);
  EXPECT_EQ(In(kUartMsr), kMsrCts | kMsrDeltaCts);
  EXPECT_EQ(In(kUartIir), kIirNone);
  EXPECT_EQ(In(kUartMsr), kMsrCts);  // deltas are cleared by the read

  // Writing the holding register clears and (being empty again at once) re-arms the
  // transmitter interrupt; the byte reaches the line.
  Out(kUartData, 'x');
  EXPECT_EQ(In(kUartIir), kIirTransmit);
  // With no far end attached, sent bytes collect in the port until they are taken.
  EXPECT_EQ(uart_.TakeTransmitted(), "x");
}

TEST_F(UartTest, InterruptsReachThe8259OnlyWithOut2AndOutsideLoopMode) {
  Out(kUartIer, kIerReceived);
  Receive("1");
  m_.ServicePoint();
  EXPECT_EQ(interrupts_, 0) << "OUT2 off gates the request";
  // Takes the byte, so that the next one raises a new request instead of joining one that is
  // already up.
  In(kUartData);

  Out(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  Receive("2");
  m_.ServicePoint();
  // Fatal, because seen_iir_[0] is read next and would not exist without a call of the handler.
  ASSERT_EQ(interrupts_, 1);
  EXPECT_EQ(seen_iir_[0], kIirReceived);
  EXPECT_EQ(In(kUartData), '2');

  // Masked at the controller: the request waits and comes when unmasked.
  m_.Out(0x21, 0x10);
  Receive("3");
  m_.ServicePoint();
  EXPECT_EQ(interrupts_, 1);
  m_.Out(0x21, 0x00);
  // No service point lies between: the write that takes the mask away delivers the waiting
  // interrupt.
  EXPECT_EQ(interrupts_, 2);
  In(kUartData);

  // Loop mode: transmitted bytes come back, the request is not raised, and the modem outputs
  // show as inputs.
  Out(kUartMcr, kMcrLoop | kMcrOut2 | kMcrRts);
  Out(kUartData, 'L');
  m_.ServicePoint();
  EXPECT_EQ(interrupts_, 2);
  EXPECT_EQ(In(kUartLsr) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(In(kUartData), 'L');
  // In loop mode RTS shows as CTS, DTR as DSR and OUT2 as DCD. RTS and OUT2 are on and DTR is off,
  // so CTS and DCD are seen without DSR.
  EXPECT_EQ(In(kUartMsr) & 0xF0, kMsrCts | kMsrDcd);
  // The looped byte never went out on the line.
  EXPECT_EQ(uart_.TakeTransmitted(), "");
}

TEST_F(UartTest, BytesAfterIdleServicePointsStillInterrupt) {
  Out(kUartIer, kIerReceived);
  Out(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  // Idle service points before each byte, and whether the byte before it was read (an unread
  // byte keeps the request up: no new interrupt until it is taken).
  struct Case {
    int idle;
    char byte;
    bool read_before;
    int interrupts;
  };
  // The count goes up only when the request drops and rises again. Byte d arrives while c is still
  // unread, so the count stays at 3; d is read before e comes, so e makes it 4.
  const Case cases[] = {{0, 'a', false, 1},
                        {50, 'b', true, 2},
                        {0, 'c', true, 3},
                        {7, 'd', false, 3},
                        {7, 'e', true, 4}};
  for (const Case& c : cases) {
    for (int i = 0; i < c.idle; ++i) m_.ServicePoint();
    // Reading the byte lets the request fall. It must come before Receive, or the new byte would
    // find the request still up.
    if (c.read_before) uart_.ReadRegister(kUartData);
    Receive(std::string(1, c.byte));
    m_.ServicePoint();
    EXPECT_EQ(interrupts_, c.interrupts) << c.byte;
  }
}

TEST_F(UartTest, InterruptsRaisedInsideAGuardComeAtItsEnd) {
  Out(kUartMcr, kMcrOut2);
  Out(kUartIer, kIerReceived);
  {
    // While the guard lives interrupts are held back, even across a service point.
    InterruptGuard guard(m_.pic());
    Receive("g");
    m_.ServicePoint();
    EXPECT_EQ(interrupts_, 0);
  }
  // The end of the guard's scope delivered it; no further service point was needed.
  EXPECT_EQ(interrupts_, 1);
}

TEST_F(UartTest, FifoHoldsSixteenBytesAndOverrunsLoseTheNewOnes) {
  Out(kUartFcr, 0x07);  // on, both cleared, trigger 1
  std::string bytes;
  for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<char>('a' + i));
  // 18 bytes, a to r, for 16 places: q and r are the ones lost.
  Receive(bytes);
  // Kept in a variable, because a read of LSR clears the overrun bit and a second one would no
  // longer show it.
  const uint8_t lsr = In(kUartLsr);
  EXPECT_EQ(lsr & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_EQ(In(kUartLsr) & kLsrOverrun, 0) << "overrun is cleared by reading LSR";
  std::string got;
  while (In(kUartLsr) & kLsrDataReady) got.push_back(static_cast<char>(In(kUartData)));
  EXPECT_EQ(got, bytes.substr(0, 16));

  // Clearing the receive FIFO drops what waits.
  Receive("zz");
  // 03h keeps the FIFOs on and clears the receiving one.
  Out(kUartFcr, 0x03);
  EXPECT_EQ(In(kUartLsr) & kLsrDataReady, 0);
}

// The opposite of the FIFO case: here the old byte is lost. After "pq" the overrun bit is set and
// one byte, q, is left.
TEST_F(UartTest, WithoutFifoANewByteOverwritesTheWaitingOne) {
  Receive("pq");
  EXPECT_EQ(In(kUartLsr) & kLsrOverrun, kLsrOverrun);
  EXPECT_EQ(In(kUartData), 'q');
  EXPECT_EQ(In(kUartLsr) & kLsrDataReady, 0);
}

TEST_F(UartTest, TriggerLevelSeparatesDataAvailableFromTimeout) {
  struct Case {
    uint8_t fcr;
    int bytes;
    uint8_t iir;
  };
  // The top two bits of FCR set the trigger level to 1, 4, 8 or 14 bytes. At level 4, three bytes
  // are reported as a time-out and four as received data, so a program still learns of a short
  // remainder.
  const Case cases[] = {
      {0x01, 1, kIirReceived | kIirFifo},  {0x41, 3, kIirTimeout | kIirFifo},
      {0x41, 4, kIirReceived | kIirFifo},  {0x81, 7, kIirTimeout | kIirFifo},
      {0x81, 8, kIirReceived | kIirFifo},  {0xC1, 13, kIirTimeout | kIirFifo},
      {0xC1, 14, kIirReceived | kIirFifo},
  };
  Out(kUartIer, kIerReceived);
  for (const Case& c : cases) {
    // The clear bit drops the bytes of the case before, which would otherwise count towards this
    // level.
    Out(kUartFcr, static_cast<uint8_t>(c.fcr | kFcrClearRx));
    Receive(std::string(static_cast<size_t>(c.bytes), 'x'));
    EXPECT_EQ(In(kUartIir), c.iir) << "fcr " << int{c.fcr} << " bytes " << c.bytes;
  }
}

// LSR shows the errors of the oldest waiting byte, while its FIFO error bit tells of one anywhere
// in the queue. Of a, b and c only b is damaged: the framing bit appears once a has been read, and
// both bits are gone after b.
TEST_F(UartTest, ErrorBitsBelongToTheByteAtTheHead) {
  Out(kUartFcr, 0x01);
  Receive("a");
  Receive("b", kLsrFraming);
  Receive("c");
  uint8_t lsr = In(kUartLsr);
  EXPECT_EQ(lsr & kLsrFraming, 0) << "the head byte has no error";
  EXPECT_EQ(lsr & kLsrFifoError, kLsrFifoError) << "one byte in the FIFO has";
  EXPECT_EQ(In(kUartData), 'a');
  lsr = In(kUartLsr);
  EXPECT_EQ(lsr & kLsrFraming, kLsrFraming);
  EXPECT_EQ(In(kUartData), 'b');
  lsr = In(kUartLsr);
  EXPECT_EQ(lsr & (kLsrFraming | kLsrFifoError), 0);
  EXPECT_EQ(In(kUartData), 'c');
}

TEST_F(UartTest, ModemStatusDeltasAndTrailingEdgeOfRing) {
  struct Change {
    ModemLines lines;
    uint8_t msr;
  };
  // ring starts as a copy of all and differs only in RI, so the steps to it and back change that
  // line alone.
  ModemLines none, cts, all, ring;
  cts.cts = true;
  all.cts = all.dsr = all.dcd = true;
  ring = all;
  ring.ri = true;
  // The rows run in order, and each read of MSR clears the deltas, so a row shows just the changes
  // since the row before. RI is reported only when it drops, by its trailing-edge bit.
  const Change changes[] = {
      {cts, kMsrCts | kMsrDeltaCts},
      {all, kMsrCts | kMsrDsr | kMsrDcd | kMsrDeltaDsr | kMsrDeltaDcd},
      {ring, kMsrCts | kMsrDsr | kMsrDcd | kMsrRi},  // the leading edge of RI sets no delta
      {all, kMsrCts | kMsrDsr | kMsrDcd | kMsrTrailingRi},
      {none, kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd},
  };
  for (const Change& c : changes) {
    uart_.SetModemLines(c.lines);
    EXPECT_EQ(In(kUartMsr), c.msr);
  }
}

// A far end over a socket pair: both directions, and its close drops the lines.
TEST_F(UartTest, SocketFarEndCarriesBothDirectionsAndItsCloseDropsTheLines) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The port takes over this end of the pair; the test keeps sv[1] and closes only that one.
  uart_.SetFarEndFd(sv[0]);
  EXPECT_EQ(In(kUartMsr) & 0xF0, kMsrCts | kMsrDsr | kMsrDcd);

  for (char c : std::string("hello")) Out(kUartData, static_cast<uint8_t>(c));
  m_.ServicePoint();
  char buffer[16];
  // One service point has to send all five bytes, as this single read expects them together.
  ASSERT_EQ(read(sv[1], buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // 40 bytes from the far end pass a 16-byte FIFO under an interrupt handler that drains it.
  Out(kUartFcr, 0x01);
  Out(kUartMcr, kMcrOut2);
  Out(kUartIer, kIerReceived);
  std::string drained;
  struct Drain {
    Machine* m;
    std::string* out;
    static void Run(void* context, Regs&) {
      auto* d = static_cast<Drain*>(context);
      // Reads until the FIFO is empty, so that the request falls and later bytes can raise it
      // again.
      while (d->m->In(kBase + kUartLsr) & kLsrDataReady) {
        d->out->push_back(static_cast<char>(d->m->In(kBase + kUartData)));
      }
      d->m->Out(0x20, 0x20);
    }
  } drain{&m_, &drained};
  // Replaces the fixture's handler, which leaves the data unread and would let the FIFO fill up.
  m_.pic().SetVector(0x0C, {&Drain::Run, &drain});
  std::string sent;
  for (int i = 0; i < 40; ++i) sent.push_back(static_cast<char>(i));
  ASSERT_EQ(write(sv[1], sent.data(), sent.size()), 40);
  // Stops after 100 turns at most, so lost bytes end in a failed comparison instead of an endless
  // loop.
  for (int i = 0; i < 100 && drained.size() < sent.size(); ++i) m_.ServicePoint();
  EXPECT_EQ(drained, sent);

  close(sv[1]);
  for (int i = 0; i < 100 && uart_.far_end_open(); ++i) m_.ServicePoint();
  EXPECT_FALSE(uart_.far_end_open());
  // The deltas from attaching were cleared by the first read of MSR, so these come from the close:
  // three lines down and none left up.
  EXPECT_EQ(In(kUartMsr), kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd);
}

// The i / 251 term keeps the bytes from repeating every 256: position 0 holds 0, and position 256
// holds 1792 + 1, cut to 1. A lost or doubled block of 256 bytes therefore shows in a comparison.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + i / 251));
  return s;
}

// A far end with RTS/CTS flow control sends only while RTS is on: bytes wait instead of being
// lost, and a far end that closes meanwhile is still seen (the bytes taken before the close
// arrive, the rest go with the line).
TEST_F(UartTest, TheFarEndKeepsToRtsAndItsCloseIsSeenWhileItsBytesWait) {
  struct Case {
    const char* what;
    size_t sent;
    bool close;
    // How many bytes the program gets in the end. With RTS off the port takes in 4096 ahead of
    // time, and that is all that outlives a close.
    size_t arrive;
  };
  const Case cases[] = {
      {"held back, then all of it", 20000, false, 20000},
      {"held back and closed: the lines drop, what was taken arrives", 20000, true, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Uart uart(m_, 0x2F8, 3);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The test is writer and reader in one thread, so a blocking write to a full socket would
    // never return. Now it fails, and a service point can make room before the next try.
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    uart.SetFarEndFd(sv[0]);
    uart.SetRtsFlowControl(true);
    m_.Out(0x2F8 + kUartFcr, 0x01);
    m_.Out(0x2F8 + kUartMcr, kMcrDtr);  // RTS off: the far end waits
    const std::string sent = Pattern(c.sent);
    size_t written = 0;
    for (int i = 0; i < 1000 && written < sent.size(); ++i) {
      const ssize_t n = write(sv[1], sent.data() + written, sent.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      m_.ServicePoint();
    }
    ASSERT_EQ(written, sent.size());
    if (c.close) close(sv[1]);
    // Many service points with RTS off, to give held-back bytes every chance to slip through and
    // the close time to be seen.
    for (int i = 0; i < 100; ++i) m_.ServicePoint();
    EXPECT_EQ(m_.In(0x2F8 + kUartLsr) & kLsrDataReady, 0) << "nothing passes while RTS is off";
    EXPECT_EQ(uart.far_end_open(), !c.close);
    EXPECT_EQ((m_.In(0x2F8 + kUartMsr) & kMsrDsr) != 0, !c.close);

    m_.Out(0x2F8 + kUartMcr, kMcrDtr | kMcrRts);
    std::string got;
    for (int i = 0; i < 10000 && got.size() < c.arrive; ++i) {
      m_.ServicePoint();
      while (m_.In(0x2F8 + kUartLsr) & kLsrDataReady) {
        got.push_back(static_cast<char>(m_.In(0x2F8)));
      }
    }
    // Further turns after the expected count, so that a surplus byte would show up in the check
    // below.
    for (int i = 0; i < 100; ++i) m_.ServicePoint();
    EXPECT_EQ(m_.In(0x2F8 + kUartLsr) & (kLsrDataReady | kLsrOverrun), 0);
    EXPECT_EQ(got, sent.substr(0, c.arrive));
    // In the other case the test's end is closed already, and the descriptor must not be closed
    // twice.
    if (!c.close) close(sv[1]);
  }
}

// A handler that drains a bounded number of bytes per run (as the serial layer's does) keeps up
// with a far end that never pauses: bytes arrive between its runs, not during them, so no run
// ends with data left and the interrupt lost.
TEST_F(UartTest, AFloodReachesACappedHandlerWhole) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  uart_.SetFarEndFd(sv[0]);
  Out(kUartFcr, 0x01);
  Out(kUartMcr, kMcrOut2);
  Out(kUartIer, kIerReceived);
  struct Drain {
    Machine* m;
    std::string out;
    static void Run(void* context, Regs&) {
      auto* d = static_cast<Drain*>(context);
      // At most 8192 rounds with one byte each, so a single run cannot take the whole 400000
      // bytes.
      for (int round = 0; round < 8192; ++round) {
        if (d->m->In(kBase + kUartLsr) & kLsrDataReady) {
          d->out.push_back(static_cast<char>(d->m->In(kBase + kUartData)));
        }
        // Bit 0 of IIR is set when nothing is pending, and only then does the handler leave before
        // its limit.
        if (d->m->In(kBase + kUartIir) & kIirNone) break;
      }
      d->m->Out(0x20, 0x20);
    }
  } drain{&m_, {}};
  m_.pic().SetVector(0x0C, {&Drain::Run, &drain});
  const std::string sent = Pattern(400000);
  size_t written = 0;
  for (int i = 0; i < 100000 && drain.out.size() < sent.size(); ++i) {
    // Writing goes on between service points for as long as bytes are left, so the far end keeps
    // sending while the handler drains.
    if (written < sent.size()) {
      const ssize_t n = write(sv[1], sent.data() + written, sent.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
    }
    m_.ServicePoint();
  }
  EXPECT_EQ(drain.out.size(), sent.size());
  // Compared inside EXPECT_TRUE, so a failure does not print both strings of 400000 bytes.
  EXPECT_TRUE(drain.out == sent);
  close(sv[1]);
}

TEST_F(UartTest, PseudoTerminalFarEndNamesItsSlave) {
  FarEndSpec spec;
  std::string error;
  ASSERT_TRUE(ParseFarEnd("pty", &spec, &error));
  ASSERT_TRUE(uart_.SetFarEnd(spec, &error)) << error;
  // The path names the side that another program opens; the test plays that program.
  ASSERT_FALSE(uart_.pty_path().empty());
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  const int slave = open(uart_.pty_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(slave, "ok", 2), 2);
  std::string got;
  for (int i = 0; i < 200 && got.size() < 2; ++i) {
    m_.ServicePoint();
    while (In(kUartLsr) & kLsrDataReady) got.push_back(static_cast<char>(In(kUartData)));
    // Sleeps a millisecond when bytes are still missing, since the kernel may pass them on with a
    // delay.
    if (got.size() < 2) usleep(1000);
  }
  EXPECT_EQ(got, "ok");
  Out(kUartData, '!');
  m_.ServicePoint();
  char c = 0;
  // One character without a newline: a terminal in line mode would hold it back, so this also
  // needs the pseudo-terminal to pass bytes on singly.
  for (int i = 0; i < 200 && read(slave, &c, 1) != 1; ++i) usleep(1000);
  EXPECT_EQ(c, '!');
  close(slave);
}

TEST_F(UartTest, TcpAndProgramFarEndsEcho) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  std::memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port number is still 0 from the memset, so the system picks a free one; getsockname then
  // fetches it for the far-end text.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  FarEndSpec spec;
  std::string error;
  ASSERT_TRUE(ParseFarEnd("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), &spec, &error))
      << error;
  ASSERT_TRUE(uart_.SetFarEnd(spec, &error)) << error;
  // The connection was completed into the listener's queue during SetFarEnd, so one thread can
  // connect first and accept afterwards.
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  Out(kUartData, 'T');
  m_.ServicePoint();
  char c = 0;
  ASSERT_EQ(read(peer, &c, 1), 1);
  EXPECT_EQ(c, 'T');
  close(peer);
  close(listener);

  // A program as the far end: cat echoes the line.
  ASSERT_TRUE(ParseFarEnd("exec:/bin/cat", &spec, &error));
  ASSERT_TRUE(uart_.SetFarEnd(spec, &error)) << error;
  // With the FIFO on, the four echoed bytes can wait together; without it a later one would
  // overwrite the one before.
  Out(kUartFcr, 0x01);
  for (char ch : std::string("echo")) Out(kUartData, static_cast<uint8_t>(ch));
  std::string got;
  // Up to 2000 turns of about a millisecond, as the program has to start before it can echo.
  for (int i = 0; i < 2000 && got.size() < 4; ++i) {
    m_.ServicePoint();
    while (In(kUartLsr) & kLsrDataReady) got.push_back(static_cast<char>(In(kUartData)));
    if (got.size() < 4) usleep(1000);
  }
  EXPECT_EQ(got, "echo");
  uart_.CloseFarEnd();
}

TEST(UartSettings, FarEndTextsAndKeys) {
  struct Case {
    const char* text;
    bool ok;
    FarEndKind kind;
  };
  const Case cases[] = {
      {"none", true, FarEndKind::kNone},
      {"PTY", true, FarEndKind::kPty},
      {"tcp:127.0.0.1:5001", true, FarEndKind::kTcp},
      {"tcp:127.0.0.1", false, FarEndKind::kNone},
      {"tcp:10.0.0.1:5001", false, FarEndKind::kNone},  // loopback only
      {"exec:/bin/prog -x  y", true, FarEndKind::kExec},
      {"exec:", false, FarEndKind::kNone},
      {"modem", false, FarEndKind::kNone},
  };
  for (const Case& c : cases) {
    FarEndSpec spec;
    std::string error;
    EXPECT_EQ(ParseFarEnd(c.text, &spec, &error), c.ok) << c.text;
    // The kind is compared only for texts that parse; for the others the table's kNone is a
    // filler.
    if (c.ok) {
      EXPECT_EQ(spec.kind, c.kind) << c.text;
    }
  }
  FarEndSpec spec;
  // The error pointer may be null when the caller does not want the message.
  ASSERT_TRUE(ParseFarEnd("exec:/bin/prog -x  y", &spec, nullptr));
  // Arguments are split at spaces, and the two spaces before y give no empty argument.
  EXPECT_EQ(spec.argv, (std::vector<std::string>{"/bin/prog", "-x", "y"}));
  ASSERT_TRUE(ParseFarEnd("tcp:127.0.0.1:5001", &spec, nullptr));
  EXPECT_EQ(spec.address, 0x7F000001u);
  EXPECT_EQ(spec.port, 5001);

  SerialSettings s;
  std::string error;
  // Port names are accepted in either case, and COM3 is index 2. There are four ports, so COM5 is
  // refused.
  EXPECT_TRUE(ParseSerialSetting("com3", "pty", &s, &error));
  EXPECT_TRUE(s.present[2]);
  EXPECT_TRUE(ParseSerialSetting("COM2", "absent", &s, &error));
  EXPECT_FALSE(s.present[1]);
  EXPECT_FALSE(ParseSerialSetting("COM5", "pty", &s, &error));
  EXPECT_FALSE(ParseSerialSetting("LPT1", "pty", &s, &error));
}

TEST(SerialPortsTest, BiosListsThePortsFoundAndDosReachesThem) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.serial.present[1] = false;  // COM1 and COM3
  cfg.serial.present[2] = true;
  Machine m(cfg);
  SerialPorts& ports = m.serial();
  // The BIOS table is filled without gaps: with COM2 absent, COM3's address 3E8h moves into the
  // second entry and the rest are 0.
  EXPECT_EQ(m.arena().Read16(kBdaComBase + 0), 0x3F8);
  EXPECT_EQ(m.arena().Read16(kBdaComBase + 2), 0x3E8);
  EXPECT_EQ(m.arena().Read16(kBdaComBase + 4), 0);
  EXPECT_EQ(m.arena().Read16(kBdaComBase + 6), 0);
  // Bits 9 to 11 of the equipment word hold the number of serial ports.
  EXPECT_EQ((m.arena().Read16(0x410) >> 9) & 7, 2);
  ASSERT_NE(ports.port(0), nullptr);
  // Unlike the BIOS table, port() goes by the fixed number: index 1 is the absent COM2 and COM3
  // stays at index 2.
  EXPECT_EQ(ports.port(1), nullptr);
  ASSERT_NE(ports.port(2), nullptr);
  // COM3 shares IRQ 4 with COM1.
  EXPECT_EQ(ports.port(2)->irq(), 4);
  EXPECT_EQ(m.In(0x2F8 + kUartScr), 0xFF) << "no chip at COM2";

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ports.port(0)->SetFarEndFd(sv[0]);
  uint16_t handle = 0, done = 0;
  // Mode 2 opens the device for reading and writing; a result of 0 is success.
  ASSERT_EQ(m.files().Open("AUX", 2, &handle), 0);
  ASSERT_EQ(m.files().Write(handle, "dos", 3, &done), 0);
  EXPECT_EQ(done, 3);
  m.ServicePoint();
  char buffer[8];
  ASSERT_EQ(read(sv[1], buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 3), "dos");
  ASSERT_EQ(write(sv[1], "in", 2), 2);
  std::string got;
  for (int i = 0; i < 100 && got.size() < 2; ++i) {
    char b[4];
    // A read may return fewer bytes than asked for, even none, so the loop adds up the pieces by
    // the count in done.
    ASSERT_EQ(m.files().Read(handle, b, sizeof(b), &done), 0);
    got.append(b, done);
  }
  EXPECT_EQ(got, "in");
  m.files().Close(handle);
  close(sv[1]);
}

}  // namespace
}  // namespace machine
