/*
 * Drives the TRCOM serial transport through its numbered module procedures, as the stack would,
 * and checks the results in its own data, in emulated UART registers and at the far end of a
 * socket pair. The fixture loads the module once per test. A test then opens it with configuration
 * keys, which fills the device record, and connects, which programs the port. Repeated polls next
 * report the connection events and deliver received bytes to the layer bound above. Nothing runs
 * in the background: bytes move when a test runs the machine's service point or polls, so the
 * order of those calls matters.
 */
#include "net/trcom.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntmodule.h"
#include "machine/uart.h"
#include "tdharness.h"

namespace {

TEST(TrcomSettings, IoBaseAndInterruptTexts) {
  struct Case {
    const char* text;
    uint16_t port;
    uint16_t base;
  };
  // A trailing h or a leading 0x in either case means hexadecimal, and bare digits are decimal:
  // 1016 is 0x3F8. The word Default, in any of the letter cases listed, looks the base up by port
  // number, and port 7, beyond the four known ports, gets COM1's. Empty text gives 0, not the
  // default.
  const Case bases[] = {
      {"Default", 1, 0x3F8}, {"default", 2, 0x2F8},
      {"DEFAULT", 3, 0x3E8}, {"Default", 4, 0x2E8},
      {"Default", 7, 0x3F8}, {"3F8h", 1, 0x3F8},
      {"0x3F8", 1, 0x3F8},   {"0X2e8", 1, 0x2E8},
      {"1016", 1, 1016},     {"", 1, 0},
  };
  for (const Case& c : bases) EXPECT_EQ(TrcomParseIoBase(c.text, c.port), c.base) << c.text;
  // Case is reused here, with base holding the expected interrupt. By default ports 1 and 3 share
  // 4, and ports 2 and 4 share 3; an explicit "5" overrides port 2's 3.
  const Case lines[] = {
      {"Default", 1, 4}, {"Default", 2, 3}, {"Default", 3, 4}, {"Default", 4, 3}, {"5", 2, 5},
  };
  for (const Case& c : lines) EXPECT_EQ(TrcomParseInterrupt(c.text, c.port), c.base) << c.text;
}

// TRCOM loaded from its module file, over a machine with UARTs on COM1 and COM2; the far end of
// COM1 is a socket pair whose other side the test holds (and echoes, when asked).
class TrcomTest : public ::testing::Test {
 protected:
  TrcomTest() : h_(FARSCOPE_TEST_MODULE_DIR) {
    h_.m().modules().Register(*TrcomModule());
    com1_ = std::make_unique<machine::Uart>(h_.m(), 0x3F8, 4);
    com2_ = std::make_unique<machine::Uart>(h_.m(), 0x2F8, 3);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    com1_->SetFarEndFd(sv[0]);
    peer_ = sv[1];
    // The destructor decides whether to unload by testing link_.instance, so it must be null
    // before the load is tried.
    std::memset(&link_, 0, sizeof(link_));
    EXPECT_EQ(h_.module->ModuleLoad("C:\\TRCOM.DDL", &link_), STATUS_SUCCESS);
  }
  // Teardown runs from the top down: the bound layer, the module, then the UARTs the module
  // drives. h_ is declared first and so destroyed last, which keeps the machine alive for the
  // UARTs built on it.
  ~TrcomTest() override {
    upper_.reset();
    if (link_.instance != nullptr) h_.module->ModuleUnload(&link_);
    com2_.reset();
    com1_.reset();
    close(peer_);
  }
  Status Proc(uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(&link_, index, argument);
  }
  // Points into the loaded module's instance, so tests see its live state rather than a copy. It
  // is valid only while the module is loaded.
  TrcomData* Data() { return static_cast<TrcomData*>(link_.instance); }
  // Opens with `keys` in the port's section and binds a layer above (unless `bind` is false).
  Status Open(const std::vector<std::string>& keys, bool bind = true) {
    // The keys under test go in the "Serial Port" section, while [Server] names the driver as
    // "Standard COM Port"; the two names differ.
    h_.SetImage({{"Transport", {}},
                 {"Server", {"TransportDriver=Standard COM Port"}},
                 {"Farscope", {}},
                 {"Serial Port", keys}});
    PdOpenParams p = h_.OpenParams();
    const Status status = Proc(kPdProcOpen, &p);
    // With bind false, upper_ stays null, so such a test must not read upper_->received. The
    // request declared inside hides the parameter of the same name, which has been tested by then.
    if (status == STATUS_SUCCESS && bind) {
      upper_ = std::make_unique<UpperLayer>(h_.clib, 512);
      DriverInfoRequest bind = PdBindRequest(upper_->binding());
      EXPECT_EQ(Proc(kPdProcSetInformation, &bind), STATUS_SUCCESS);
    }
    return status;
  }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Proc(kPdProcSetInformation, &r);
  }
  // The time passed is constantly 0, so no time-out can run out through this helper. A test that
  // needs the clock to move calls Proc with its own value.
  Status Poll() {
    uint32_t now = 0;
    return Proc(kPdProcPoll, &now);
  }
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Proc(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  void SetDsr(bool on) {
    // Starts from the current lines so that only DSR changes; CTS and DCD keep their state.
    machine::ModemLines lines = com1_->modem_lines();
    lines.dsr = on;
    com1_->SetModemLines(lines);
    h_.m().ServicePoint();
  }
  // The far end sends back whatever reached it.
  void Echo() {
    // The service points come first, to let transmitted bytes reach the socket. MSG_DONTWAIT then
    // ends the loop once the socket is empty; a blocking recv would hang, as this same thread
    // drives the machine.
    for (int i = 0; i < 8; ++i) h_.m().ServicePoint();
    char buffer[4096];
    ssize_t n;
    while ((n = recv(peer_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
      EXPECT_EQ(write(peer_, buffer, n), n);
    }
  }

  TdHarness h_;
  std::unique_ptr<machine::Uart> com1_, com2_;
  int peer_ = -1;
  ModuleLink link_;
  std::unique_ptr<UpperLayer> upper_;
};

TEST_F(TrcomTest, KeysBecomeTheDeviceRecord) {
  struct Case {
    std::vector<std::string> keys;
    uint16_t port, irq, base;
    uint32_t rate;
    uint8_t control, flow, xon, xoff;
    UartLineFormat format;
  };
  // The stop bits field is a code, not a count: "1.5" gives 1, "2" gives 2, and the default or the
  // unknown "3" gives 0. Unknown parity likewise falls back to 0. DTR, CTS and DSR settings land
  // in the control flags, RTS and XON/XOFF settings in the flow flags. In the second case, turning
  // hardware flow control off removes the CTS and RTS handshakes, leaving the fixed line states:
  // RTS on, DTR off. In the fifth, explicit Interrupt and IOBase values replace port 3's 4 and
  // 0x3E8.
  const Case cases[] = {
      {{}, 1, 4, 0x3F8, 38400, kUartDtrOn | kUartCtsFlow, kUartRtsFlow, 0, 0, {8, 0, 0}},
      {{"PortNumber=2", "BaudRate=115200", "HardwareFlowControl=Off", "RTS=On", "DTR=Off"},
       2,
       3,
       0x2F8,
       115200,
       0,
       kUartRtsOn,
       0,
       0,
       {8, 0, 0}},
      {{"ReceiveFlowControl=dtr", "TransmitFlowControl=DSR", "SoftwareFlowControl=On", "XonChar=1",
        "XoffChar=2"},
       1,
       4,
       0x3F8,
       38400,
       kUartDtrFlow | kUartDsrFlow,
       kUartHonourXon | kUartSendXon,
       1,
       2,
       {8, 0, 0}},
      {{"TransmitFlowControl=None", "DataBits=7", "Parity=even", "StopBits=2"},
       1,
       4,
       0x3F8,
       38400,
       kUartDtrOn,
       kUartRtsFlow,
       0,
       0,
       {7, kUartParityEven, 2}},
      {{"PortNumber=3", "Interrupt=5", "IOBase=2E8h", "StopBits=1.5", "Parity=Space"},
       3,
       5,
       0x2E8,
       38400,
       kUartDtrOn | kUartCtsFlow,
       kUartRtsFlow,
       0,
       0,
       {8, kUartParitySpace, 1}},
      {{"Parity=bogus", "StopBits=3"},
       1,
       4,
       0x3F8,
       38400,
       kUartDtrOn | kUartCtsFlow,
       kUartRtsFlow,
       0,
       0,
       {8, 0, 0}},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(Open(c.keys), STATUS_SUCCESS);
    const TrcomDevice& d = Data()->device;
    EXPECT_EQ(Data()->td.context.transport_type, kTrcomTransportType);
    EXPECT_EQ(d.port, c.port) << i;
    EXPECT_EQ(d.irq, c.irq) << i;
    EXPECT_EQ(d.io_base, c.base) << i;
    EXPECT_EQ(d.rate, c.rate) << i;
    EXPECT_EQ(d.flow.control_flags, c.control) << i;
    EXPECT_EQ(d.flow.flow_flags, c.flow) << i;
    EXPECT_EQ(d.flow.xon_char, c.xon) << i;
    EXPECT_EQ(d.flow.xoff_char, c.xoff) << i;
    EXPECT_EQ(d.format.data_bits, c.format.data_bits) << i;
    EXPECT_EQ(d.format.parity, c.format.parity) << i;
    EXPECT_EQ(d.format.stop_bits, c.format.stop_bits) << i;
    EXPECT_NE(d.receive_buffer, nullptr);
    EXPECT_EQ(com1_->ier(), 0) << "open does not touch the port";
    Proc(kPdProcClose, nullptr);
  }
}

TEST_F(TrcomTest, SessionEchoesThroughTheStackInterface) {
  ASSERT_EQ(Open({"BaudRate=57600"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // The UART clock gives 115200 at divisor 1, so 57600 needs 115200 / 57600 = 2. The line control
  // value 0x03 below is eight data bits, no parity and one stop bit.
  EXPECT_EQ(com1_->divisor(), 2);
  EXPECT_EQ(com1_->lcr(), 0x03);
  EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);

  std::string message;
  for (int i = 0; i < 400; ++i) message.push_back(static_cast<char>('A' + i % 26));
  OutBuf* b = upper_->Take(message);
  ASSERT_NE(b, nullptr);
  PdWriteRequest w = {b};
  ASSERT_EQ(Proc(kPdProcWrite, &w), STATUS_SUCCESS);
  // Each round returns what has reached the far end, then polls to read it back. The limit of 50
  // makes a lost byte fail the comparison below instead of looping for ever.
  for (int i = 0; i < 50 && upper_->received.size() < message.size(); ++i) {
    Echo();
    Poll();
  }
  EXPECT_EQ(upper_->received, message);
  ASSERT_EQ(upper_->done.size(), 1u) << "the buffer came back as sent";
  EXPECT_EQ(upper_->done_as[0].second, message.size());
  EXPECT_EQ(upper_->errors.size(), 0u);

  uint8_t info[60];
  DriverModuleInfoRequest r = {info, sizeof(info)};
  ASSERT_EQ(Proc(kPdProcModuleInfo, &r), STATUS_SUCCESS);
  EXPECT_EQ(info[4], 1);
  EXPECT_EQ(info[5], 2);
  EXPECT_STREQ(reinterpret_cast<char*>(info + 40), "COM1");

  // Disconnect drops DTR and RTS and gives the line back.
  const machine::InterruptVector hooked = h_.m().pic().GetVector(0x0C);
  ASSERT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
  // OUT2 is checked with the two modem lines because on a PC it gates the UART's interrupt onto
  // the bus.
  EXPECT_EQ(com1_->mcr() & (machine::kMcrDtr | machine::kMcrRts | machine::kMcrOut2), 0);
  // COM1 uses IRQ 4, which the PC maps to vector 8 + 4 = 0x0C. The vector was read while
  // connected, so a different value now shows that the module's handler is gone.
  EXPECT_NE(h_.m().pic().GetVector(0x0C), hooked);
  EXPECT_EQ(Proc(kPdProcClose, nullptr), STATUS_SUCCESS);
}

// Bytes that come while nothing is bound above still reach the receive hook.
TEST_F(TrcomTest, BytesReadWhileUnboundStillReachTheReceiveHook) {
  ASSERT_EQ(Open({}, false), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // The hook lambda captures nothing, so it can reach only static storage. The string outlives the
  // test body, hence the clear.
  static std::string seen;
  seen.clear();
  DriverInfoRequest rx = PdHookRequest(PDINFO_RECEIVE_HOOK_SET, [](const uint8_t* d, uint16_t n) {
    seen.append(reinterpret_cast<const char*>(d), n);
  });
  ASSERT_EQ(Proc(kPdProcSetInformation, &rx), STATUS_SUCCESS);
  ASSERT_EQ(write(peer_, "hi", 2), 2);
  for (int i = 0; i < 20 && seen.size() < 2; ++i) {
    h_.m().ServicePoint();
    Poll();
  }
  EXPECT_EQ(seen, "hi");
  ASSERT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
  EXPECT_EQ(Proc(kPdProcClose, nullptr), STATUS_SUCCESS);
}

TEST_F(TrcomTest, ThePortNumberChoosesThePortOpened) {
  ASSERT_EQ(Open({"PortNumber=2"}), STATUS_SUCCESS);
  // COM2 has no far end attached to raise its lines, and with default flow control a connect
  // without DSR fails, so the test raises them by hand.
  machine::ModemLines on;
  on.cts = on.dsr = on.dcd = true;
  com2_->SetModemLines(on);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // The exact match also shows that the transmit interrupt is not enabled while there is nothing
  // to send.
  EXPECT_EQ(com2_->ier(), machine::kIerReceived | machine::kIerModem);
  EXPECT_EQ(com1_->ier(), 0);
  EXPECT_EQ(Data()->uart.port, 2);
  Set(PDINFO_DISCONNECT);
}

TEST_F(TrcomTest, DeviceFailuresAreLatchedFirstCodeKept) {
  struct Case {
    std::vector<std::string> keys;
    bool dsr;
    uint16_t code;
    const char* text;
  };
  // DSR is on in the first three cases so that the bad key is the sole cause of failure; the last
  // has good settings and lacks only DSR.
  const Case cases[] = {
      {{"Interrupt=9"}, true, kTrcomOpenFailed, "Device Open Failed"},
      {{"BaudRate=0"}, true, kTrcomBadParameter, "Bad Device Parameter"},
      {{"DataBits=9"}, true, kTrcomBadParameter, "Bad Device Parameter"},
      {{}, false, kTrcomNotConnected, "Serial Port Not Connected"},
  };
  for (const Case& c : cases) {
    SetDsr(c.dsr);
    // Open accepts even unusable settings such as DataBits=9; they are rejected at connect, when
    // the port is set up.
    ASSERT_EQ(Open(c.keys), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    EXPECT_EQ(Data()->uart.port, kUartClosed) << "the port is given back";
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    const DriverLastError e = LastError();
    EXPECT_STREQ(e.driver_name, "SERIAL");
    EXPECT_EQ(e.code, c.code);
    EXPECT_STREQ(e.text, c.text);
    Proc(kPdProcClose, nullptr);
  }
}

TEST_F(TrcomTest, DsrTransmitFlowControlConnectsWithoutDsr) {
  SetDsr(false);
  // The same low DSR makes a default connect fail with kTrcomNotConnected. Once DSR is the
  // transmit handshake, low means "hold output" and no longer "nobody there", at connect and in
  // the polls after it.
  ASSERT_EQ(Open({"TransmitFlowControl=DSR"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  Set(PDINFO_DISCONNECT);
}

// A serial line's TTY phase waits as long as a person takes to log on; from the server's detect
// string on, the start of the session has its bound and ends with TRCOM's own time-out text.
TEST_F(TrcomTest, TheTtyPhaseWaitsAndTheHandshakeIsBounded) {
  ASSERT_EQ(Open({}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  uint32_t now = 1000;
  EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_CONNECTED);
  // 1000 + 36,000,000 ms still fits in 32 bits, so the clock does not wrap here.
  now = 1000 + 10 * 3600 * 1000;  // ten hours at the terminal server's prompt
  EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_IDLE);
  // This request carries no time. The polls on both sides of it pass the same now, so the limit
  // counts from that value, and a poll exactly kTdStartTimeoutMs later already fails.
  ASSERT_EQ(Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
  EXPECT_EQ(Proc(kPdProcPoll, &now), ENG_EVENT_IDLE);
  now += kTdStartTimeoutMs;
  EXPECT_EQ(Proc(kPdProcPoll, &now), ERR_PD_ERROR);
  const DriverLastError e = LastError();
  EXPECT_EQ(e.code, kTrcomTimedOut);
  EXPECT_STREQ(e.text, "Operation timed out");
  Set(PDINFO_DISCONNECT);
}

TEST_F(TrcomTest, ADroppedLineEndsTheSession) {
  ASSERT_EQ(Open({}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  Poll();
  Poll();
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  close(peer_);  // the far end goes away: its lines drop
  // The descriptor number may be reused once closed; with -1, the destructor's close merely fails.
  peer_ = -1;
  // The UART's lines change at a service point, so the poll would have no drop to see without this
  // one.
  h_.m().ServicePoint();
  EXPECT_EQ(Poll(), ERR_PD_ERROR);
  EXPECT_EQ(LastError().code, kTrcomNotConnected);
  Set(PDINFO_DISCONNECT);
}

TEST_F(TrcomTest, SoftwareFlowControlThrottlesAFloodingPeer) {
  ASSERT_EQ(Open({"SoftwareFlowControl=On"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  Poll();
  Poll();
  const std::string flood(3500, 'q');
  ASSERT_EQ(write(peer_, flood.data(), flood.size()), 3500);
  // No poll happens during these rounds, so nothing empties the receive buffer and it fills to the
  // mark.
  for (int i = 0; i < 16; ++i) h_.m().ServicePoint();
  char c = 0;
  ASSERT_EQ(recv(peer_, &c, 1, MSG_DONTWAIT), 1);
  // No XonChar or XoffChar key is given, so the defaults apply: 19 to stop the peer and 17 to
  // resume. The flood is made of 'q', which is neither.
  EXPECT_EQ(c, 19) << "XOFF at the high-water mark";
  for (int i = 0; i < 20 && upper_->received.size() < flood.size(); ++i) Poll();
  EXPECT_EQ(upper_->received, flood);
  // The polls have drained the buffer, but the XON still needs service points to travel out to the
  // socket.
  for (int i = 0; i < 16; ++i) h_.m().ServicePoint();
  ASSERT_EQ(recv(peer_, &c, 1, MSG_DONTWAIT), 1);
  EXPECT_EQ(c, 17) << "XON once read down to the low-water mark";
  Set(PDINFO_DISCONNECT);
}

}  // namespace
