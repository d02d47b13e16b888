#include "net/trint14.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntmodule.h"
#include "machine/int14.h"
#include "machine/uart.h"
#include "tdharness.h"

namespace {

using machine::Int14Driver;

// One of the three modules: its file, section, error name and the int 14h it needs.
struct Module {
  const char* file;
  const char* transport;  // its section, the [Server] TransportDriver
  const char* error_name;
  Int14Driver driver;
};
const Module kBios = {"C:\\TRBIOS14.DDL", "Int 14 - Bios", "INT14", Int14Driver::kBios};
const Module kDigi = {"C:\\TRDIGI14.DDL", "Int 14 - Digiboard", "DIGIBOARD",
                      Int14Driver::kDigiboard};
const Module kEqnx = {"C:\\TREQNX14.DDL", "Int 14 - Equinox SuperSerial", "EQUINOX",
                      Int14Driver::kEquinox};

// An int 14h call as the machine saw it.
struct Call {
  uint16_t ax, bx, cx, dx;
  friend bool operator==(const Call&, const Call&) = default;
};
std::ostream& operator<<(std::ostream& o, const Call& c) {
  char text[64];
  std::snprintf(text, sizeof(text), "{%04X %04X %04X %04X}", c.ax, c.bx, c.cx, c.dx);
  return o << text;
}

// The modules loaded from their files over a machine whose int 14h is the one a test asks for,
// and whose every call is recorded on its way. COM1's far end is a socket pair whose other side
// the test holds.
class TrInt14Test : public ::testing::Test {
 protected:
  TrInt14Test() : h_(FARSCOPE_TEST_MODULE_DIR) {
    for (auto* d : {TrBios14Module(), TrDigi14Module(), TrEqnx14Module()}) {
      h_.m().modules().Register(*d);
    }
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    com1()->SetFarEndFd(sv[0]);
    peer_ = sv[1];
  }
  ~TrInt14Test() override {
    upper_.reset();
    if (link_.instance != nullptr) h_.module->ModuleUnload(&link_);
    bios_.reset();
    if (peer_ >= 0) close(peer_);
  }
  machine::Uart* com1() { return h_.m().serial().port(0); }

  // Loads `module` over its int 14h (`driver`: another one, to see it missing).
  Status Load(const Module& module, Int14Driver driver) {
    if (link_.instance != nullptr) {
      upper_.reset();
      h_.module->ModuleUnload(&link_);
    }
    bios_.reset();
    bios_ = std::make_unique<machine::SerialBios>(h_.m(), driver);
    real_ = h_.m().pic().GetVector(0x14);
    h_.m().pic().SetVector(0x14, {&Record, this});
    std::memset(&link_, 0, sizeof(link_));
    module_ = module;
    return h_.module->ModuleLoad(module.file, &link_);
  }
  Status Open(const Module& module, const std::vector<std::string>& keys,
              const std::vector<std::string>& own = {}) {
    return OpenOver(module, module.driver, keys, own);
  }
  Status OpenOver(const Module& module, Int14Driver driver, const std::vector<std::string>& keys,
                  const std::vector<std::string>& own = {}) {
    EXPECT_EQ(Load(module, driver), STATUS_SUCCESS);
    h_.SetImage({{"Transport", own},
                 {"Server", {std::string("TransportDriver=") + module.transport}},
                 {"Farscope", {}},
                 {module.transport, own},
                 {"Serial Port", keys}});
    PdOpenParams p = h_.OpenParams();
    const Status status = Proc(kPdProcOpen, &p);
    if (status == STATUS_SUCCESS) {
      upper_ = std::make_unique<UpperLayer>(h_.clib, 512);
      DriverInfoRequest bind = PdBindRequest(upper_->binding());
      EXPECT_EQ(Proc(kPdProcSetInformation, &bind), STATUS_SUCCESS);
    }
    calls_.clear();
    answers_.clear();
    return status;
  }
  static void Record(void* context, machine::Regs& r) {
    auto* t = static_cast<TrInt14Test*>(context);
    t->calls_.push_back({r.ax, r.bx, r.cx, r.dx});
    machine::Pic::Call(t->real_, r);
    t->answers_.push_back({r.ax, r.bx, r.cx, r.dx});
  }
  Status Proc(uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(&link_, index, argument);
  }
  Int14Data* Data() { return static_cast<Int14Data*>(link_.instance); }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Proc(kPdProcSetInformation, &r);
  }
  Status Poll() {
    uint32_t now = 0;
    return Proc(kPdProcPoll, &now);
  }
  Status Write(const std::string& bytes) {
    OutBuf* b = upper_->Take(bytes);
    EXPECT_NE(b, nullptr);
    PdWriteRequest w = {b};
    return Proc(kPdProcWrite, &w);
  }
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Proc(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  // Connected, and the two first polls (TTY-connected, connected) done.
  void Connect(const Module& module, const std::vector<std::string>& keys = {"RTS=On"}) {
    ASSERT_EQ(Open(module, keys), STATUS_SUCCESS);
    ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  }
  std::string PeerReceive() {
    for (int i = 0; i < 8; ++i) h_.m().ServicePoint();
    std::string got;
    char b[4096];
    ssize_t n;
    while ((n = recv(peer_, b, sizeof(b), MSG_DONTWAIT)) > 0) got.append(b, static_cast<size_t>(n));
    return got;
  }
  void PeerSend(const std::string& s) {
    ASSERT_EQ(write(peer_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  void SetCts(bool on) {
    machine::ModemLines lines = com1()->modem_lines();
    lines.cts = on;
    com1()->SetModemLines(lines);
  }
  // The functions (AH) of the calls recorded.
  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const Call& c : calls_) f.push_back(static_cast<uint8_t>(c.ax >> 8));
    return f;
  }

  TdHarness h_;
  std::unique_ptr<machine::SerialBios> bios_;
  machine::InterruptVector real_;
  std::vector<Call> calls_;
  std::vector<Call> answers_;  // the registers each call came back with
  int peer_ = -1;
  ModuleLink link_{};
  Module module_;
  std::unique_ptr<UpperLayer> upper_;
};

TEST_F(TrInt14Test, KeysBecomeTheDeviceRecord) {
  struct Case {
    const Module* module;
    std::vector<std::string> keys, own;
    Int14Device want;  // the settings' part
  };
  auto Want = [](uint16_t port, uint32_t rate, uint16_t stop, uint16_t data, uint8_t parity,
                 bool dtr, bool rts, uint8_t xon, uint8_t xoff, bool software, uint8_t receive,
                 uint8_t transmit, const char* name) {
    Int14Device d{};
    d.port = port;
    d.rate = rate;
    d.stop_bits = stop;
    d.data_bits = data;
    d.parity = parity;
    d.dtr = dtr;
    d.rts = rts;
    d.xon_char = xon;
    d.xoff_char = xoff;
    d.software_flow = software;
    d.receive_flow = receive;
    d.transmit_flow = transmit;
    std::snprintf(d.device_name, sizeof(d.device_name), "%s", name);
    return d;
  };
  const Case cases[] = {
      // The defaults; TRBIOS14 reads no flow control keys.
      {&kBios, {}, {}, Want(1, 38400, 1, 8, 0, true, false, 0, 0, false, 0, 0, "COM1")},
      {&kDigi, {}, {}, Want(1, 38400, 1, 8, 0, true, false, 17, 19, false, 1, 1, "COM1")},
      {&kEqnx, {}, {}, Want(1, 38400, 1, 8, 0, true, false, 17, 19, false, 1, 1, "COM1")},
      {&kBios,
       {"PortNumber=2", "BaudRate=115200", "StopBits=2", "DataBits=7", "Parity=odd", "DTR=Off",
        "RTS=On", "SoftwareFlowControl=On", "ReceiveFlowControl=DTR"},
       {"DeviceName=Modem line"},
       Want(2, 115200, 2, 7, 1, false, true, 0, 0, false, 0, 0, "Modem line")},
      {&kDigi,
       {"Parity=EVEN", "SoftwareFlowControl=On", "XonChar=1", "XoffChar=2",
        "ReceiveFlowControl=dtr", "TransmitFlowControl=Dsr"},
       {},
       Want(1, 38400, 1, 8, 2, true, false, 1, 2, true, 2, 2, "COM1")},
      {&kEqnx,
       {"Parity=Mark", "ReceiveFlowControl=None", "TransmitFlowControl=bogus"},
       {},
       Want(1, 38400, 1, 8, 0, true, false, 17, 19, false, 0, 0, "COM1")},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(Open(*c.module, c.keys, c.own), STATUS_SUCCESS) << i;
    const Int14Device& d = Data()->device;
    EXPECT_EQ(Data()->td.context.transport_type, kInt14TransportType);
    EXPECT_EQ(d.port_in_use, 0) << i;
    EXPECT_NE(d.receive_buffer, nullptr) << i;
    EXPECT_STREQ(d.device_name, c.want.device_name) << i;
    EXPECT_EQ(d.port, c.want.port) << i;
    EXPECT_EQ(d.rate, c.want.rate) << i;
    EXPECT_EQ(d.stop_bits, c.want.stop_bits) << i;
    EXPECT_EQ(d.data_bits, c.want.data_bits) << i;
    EXPECT_EQ(d.parity, c.want.parity) << i;
    EXPECT_EQ(d.dtr, c.want.dtr) << i;
    EXPECT_EQ(d.rts, c.want.rts) << i;
    EXPECT_EQ(d.xon_char, c.want.xon_char) << i;
    EXPECT_EQ(d.xoff_char, c.want.xoff_char) << i;
    EXPECT_EQ(d.software_flow, c.want.software_flow) << i;
    EXPECT_EQ(d.receive_flow, c.want.receive_flow) << i;
    EXPECT_EQ(d.transmit_flow, c.want.transmit_flow) << i;
    uint8_t info[60];
    DriverModuleInfoRequest r = {info, sizeof(info)};
    ASSERT_EQ(Proc(kPdProcModuleInfo, &r), STATUS_SUCCESS);
    EXPECT_EQ(info[3], 5);
    EXPECT_STREQ(reinterpret_cast<char*>(info + 40), c.want.device_name) << i;
    Proc(kPdProcClose, nullptr);
  }
}

// Each module's open finds its port driver or gives 1042; nothing stays allocated.
TEST_F(TrInt14Test, AMissingStackOrPortFailsTheOpen) {
  struct Case {
    const Module* module;
    Int14Driver driver;
    const char* keys;
    Status want;
  };
  const Case cases[] = {
      {&kBios, Int14Driver::kBios, "PortNumber=0", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kBios, Int14Driver::kDigiboard, "PortNumber=1", STATUS_SUCCESS},
      {&kDigi, Int14Driver::kBios, "PortNumber=1", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kDigi, Int14Driver::kEquinox, "PortNumber=1", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kDigi, Int14Driver::kDigiboard, "PortNumber=0", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kDigi, Int14Driver::kDigiboard, "PortNumber=2", STATUS_SUCCESS},
      {&kEqnx, Int14Driver::kBios, "PortNumber=1", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kEqnx, Int14Driver::kDigiboard, "PortNumber=1", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kEqnx, Int14Driver::kEquinox, "PortNumber=0", ERR_TRANSPORT_NOT_AVAILABLE},
      {&kEqnx, Int14Driver::kEquinox, "PortNumber=2", STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OpenOver(*c.module, c.driver, {c.keys}), c.want) << c.module->file << " " << c.keys;
    if (c.want == STATUS_SUCCESS) {
      Proc(kPdProcClose, nullptr);
    } else {
      EXPECT_EQ(Data()->device.receive_buffer, nullptr) << c.module->file << ": freed";
    }
  }
}

// The connect's calls, register by register, as each port driver is to be given them.
TEST_F(TrInt14Test, TheConnectSetsUpThePortThroughItsDriver) {
  struct Case {
    const Module* module;
    std::vector<std::string> keys;
    Status result;
    std::vector<Call> calls;  // after the ones a test cannot know in advance (marked 0xFFFF)
  };
  constexpr uint16_t kAny = 0xFFFF;
  const Case cases[] = {
      // 19200: function 0 at 9600 (code 7), function 4 with code 8; DTR kept, RTS set.
      {&kBios,
       {"BaudRate=19200", "RTS=On"},
       STATUS_SUCCESS,
       {{0x00E3, 0, 0, 0}, {0x0400, 0x0000, 0x0308, 0}, {0x0500, 0, 0, 0}, {0x0501, 0x03, 0, 0}}},
      // 600 on COM2, even parity, two stop bits, seven bits; DTR off.
      {&kBios,
       {"BaudRate=600", "PortNumber=2", "Parity=Even", "StopBits=2", "DataBits=7", "DTR=Off"},
       STATUS_SUCCESS,
       {{0x0063, 0, 0, 1}, {0x0400, 0x0201, 0x0203, 1}, {0x0500, 0, 0, 1}, {0x0501, 0, 0, 1}}},
      // 14400 is above 9600 but not in the table: code 7, then "Invalid Baud Rate Selected".
      {&kBios, {"BaudRate=14400"}, ERR_PD_ERROR, {{0x00E3, 0, 0, 0}}},
      // 2000 is below 9600 and not in the table: index 13, AL = 0A3h.
      {&kBios, {"BaudRate=2000"}, ERR_PD_ERROR, {{0x00A3, 0, 0, 0}}},
      // 1800: rate code 17; CTS and RTS flow control; DTR: the lines are raised.
      {&kDigi,
       {"BaudRate=1800"},
       STATUS_SUCCESS,
       {{0x00E3, 0, 0, 0},
        {kAny, 0, 0, 0},
        {0x1E00, 0x0012, 0x1311, 0},
        {0x1300, 0, 0, 0},
        {0x0400, 0x0000, 0x0311, 0}}},
      // DSR and DTR flow control, software flow control, odd parity.
      {&kDigi,
       {"TransmitFlowControl=DSR", "ReceiveFlowControl=DTR", "SoftwareFlowControl=On", "XonChar=5",
        "XoffChar=6", "Parity=Odd", "BaudRate=57600", "DTR=Off"},
       STATUS_SUCCESS,
       {{0x00E3, 0, 0, 0},
        {kAny, 0, 0, 0},
        {0x1E00, 0x0721, 0x0605, 0},
        {0x1300, 0, 0, 0},
        {0x0400, 0x0100, 0x030A, 0}}},
      // No line asked for: flow control off and the lines dropped; 230400 is not Digiboard's.
      {&kDigi,
       {"ReceiveFlowControl=None", "TransmitFlowControl=None", "DTR=Off", "BaudRate=230400"},
       ERR_PD_ERROR,
       {{0x00E3, 0, 0, 0},
        {kAny, 0, 0, 0},
        {0x1E00, 0x0000, 0x1311, 0},
        {0x1E00, 0x0000, 0x1311, 0},
        {0x0B00, 0, 0, 0}}},
      // Equinox: 230400 is code 13; RTS/CTS flow (4) with DTR and RTS (the receive line) set.
      {&kEqnx,
       {"BaudRate=230400"},
       STATUS_SUCCESS,
       {{0x00E3, 0, 0, 0},
        {0x8000, 0, 0, 0},
        {0x8001, 0x0000, 0x1311, 0},
        {0x8701, 0x0003, 0, 0},
        {0x8001, 0x0004, 0x1311, 0},
        {0x0400, 0x0000, 0x030D, 0}}},
      // Software, DTR/DSR (2) and RTS/CTS (4 from CTS alone); DTR off, DTR the receive line.
      {&kEqnx,
       {"SoftwareFlowControl=On", "ReceiveFlowControl=DTR", "DTR=Off", "XonChar=1", "XoffChar=2",
        "BaudRate=1800"},
       ERR_PD_ERROR,
       {{0x00E3, 0, 0, 0},
        {0x8000, 0, 0, 0},
        {0x8001, 0x0000, 0x1311, 0},
        {0x8701, 0x0001, 0, 0},
        {0x8001, 0x0007, 0x0201, 0}}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(Open(*c.module, c.keys), STATUS_SUCCESS) << i;
    EXPECT_EQ(Set(PDINFO_CONNECT), c.result) << i;
    ASSERT_EQ(calls_.size(), c.calls.size()) << i;
    for (size_t k = 0; k < calls_.size(); ++k) {
      Call want = c.calls[k];
      if (want.ax == kAny) want.ax = static_cast<uint16_t>(calls_[k].ax & 0x00FF);
      // The second initialisation repeats the first one's AL, whatever the driver said.
      EXPECT_EQ(calls_[k], want) << i << " call " << k;
    }
    EXPECT_EQ(Data()->device.port_in_use, Data()->device.port) << i;
    if (c.result != STATUS_SUCCESS) {
      const DriverLastError e = LastError();
      EXPECT_STREQ(e.driver_name, c.module->error_name) << i;
      EXPECT_EQ(e.code, kInt14BadRate) << i;
      EXPECT_STREQ(e.text, "Invalid Baud Rate Selected") << i;
    }
    Proc(kPdProcClose, nullptr);
  }
}

// The second initialisation repeats the first one's AL; its AX is kept as the buffer value, the
// bound of function 12h's answer while a write is still held.
TEST_F(TrInt14Test, TheDigiboardKeepsTheSecondInitialisationsAnswer) {
  ASSERT_EQ(Open(kDigi, {}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  ASSERT_GE(answers_.size(), 2u);
  EXPECT_EQ(calls_[1].ax, answers_[0].ax & 0x00FF);
  EXPECT_EQ(Data()->device.buffer_value, answers_[1].ax);
  Set(PDINFO_DISCONNECT);
}

// Bytes both ways through each module, and a read with nothing waiting: 21 and no block read.
TEST_F(TrInt14Test, BytesMoveBothWaysAndAnIdleReadReadsNothing) {
  for (const Module* module : {&kBios, &kDigi, &kEqnx}) {
    Connect(*module);
    calls_.clear();
    EXPECT_EQ(Poll(), ENG_EVENT_IDLE) << module->file;
    for (uint8_t f : Functions()) {
      EXPECT_TRUE(f != 0x02 && f != 0x0F && f != 0x82) << module->file << " function " << int(f);
    }
    EXPECT_EQ(Write("hello, far end"), STATUS_SUCCESS);
    EXPECT_EQ(PeerReceive(), "hello, far end") << module->file;
    for (int i = 0; i < 4 && upper_->done.empty(); ++i) Poll();
    EXPECT_EQ(upper_->done.size(), 1u) << module->file;
    EXPECT_EQ(Data()->td.context.bytes_sent, 14u);

    std::string message;
    for (int i = 0; i < 1500; ++i) message.push_back(static_cast<char>('a' + i % 26));
    PeerSend(message);
    for (int i = 0; i < 200 && upper_->received.size() < message.size(); ++i) Poll();
    EXPECT_EQ(upper_->received, message) << module->file;
    EXPECT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
    EXPECT_EQ(com1()->mcr() & (machine::kMcrDtr | machine::kMcrRts), 0) << module->file;
    EXPECT_EQ(Data()->device.port_in_use, 0);
    Proc(kPdProcClose, nullptr);
  }
}

// A disconnect of a port not in use by this record: "Invalid Device Handle".
TEST_F(TrInt14Test, DisconnectingAPortNotInUseIsAnInvalidHandle) {
  for (const Module* module : {&kBios, &kDigi, &kEqnx}) {
    ASSERT_EQ(Open(*module, {}), STATUS_SUCCESS);
    Set(PDINFO_DISCONNECT);
    EXPECT_TRUE(calls_.empty()) << module->file << ": the port is not touched";
    const DriverLastError e = LastError();
    EXPECT_STREQ(e.driver_name, module->error_name);
    EXPECT_EQ(e.code, kInt14BadHandle);
    EXPECT_STREQ(e.text, "Invalid Device Handle");
    Proc(kPdProcClose, nullptr);
  }
}

// A byte the port driver did not take is not counted as sent: it goes out later. TRBIOS14's
// function 1 times out while CTS is off; the Digiboard driver's buffer fills while CTS holds it.
TEST_F(TrInt14Test, OutputTheDriverDidNotTakeIsSentLater) {
  for (const Module* module : {&kBios, &kDigi}) {
    Connect(*module);
    SetCts(false);
    const std::string text(500, 'z');
    int writes = 0;
    while (Data()->td.context.bytes_sent < machine::kInt14TransmitBuffer + 100 && writes < 8) {
      EXPECT_EQ(Write(text), STATUS_SUCCESS);
      ++writes;
      if (module == &kBios) break;
    }
    const uint32_t sent = Data()->td.context.bytes_sent;
    EXPECT_EQ(sent, module == &kBios ? 0u : machine::kInt14TransmitBuffer) << module->file;
    EXPECT_EQ(PeerReceive(), "") << module->file;
    SetCts(true);
    std::string got;
    for (int i = 0; i < 40 && got.size() < text.size() * writes; ++i) {
      Poll();
      got += PeerReceive();
    }
    EXPECT_EQ(got, std::string(text.size() * writes, 'z')) << module->file;
    EXPECT_EQ(Data()->td.context.bytes_sent, text.size() * writes) << module->file;
    Set(PDINFO_DISCONNECT);
    Proc(kPdProcClose, nullptr);
  }
}

// The Equinox driver holds a written buffer (BX of function 81h not 0) until CTS lets it go.
TEST_F(TrInt14Test, TheEquinoxWriteIsDoneWhenTheDriverHoldsNothing) {
  Connect(kEqnx);
  SetCts(false);
  EXPECT_EQ(Write("held"), STATUS_SUCCESS);
  for (int i = 0; i < 4; ++i) Poll();
  EXPECT_TRUE(upper_->done.empty());
  SetCts(true);
  for (int i = 0; i < 4; ++i) Poll();
  EXPECT_EQ(upper_->done.size(), 1u);
  EXPECT_EQ(PeerReceive(), "held");
  Set(PDINFO_DISCONNECT);
}

// The far end hangs up: the session ends with the module's "Serial Port Not Connected". What
// it sent first reaches the session through a port driver's buffer; the BIOS reads a byte only
// while DSR is on, so there the last bytes go with the line.
TEST_F(TrInt14Test, AFarEndThatHangsUpEndsTheSession) {
  for (const Module* module : {&kDigi, &kEqnx, &kBios}) {
    Connect(*module);
    PeerSend("last words");
    close(peer_);
    peer_ = -1;
    Status result = STATUS_SUCCESS;
    for (int i = 0; i < 20 && result != ERR_PD_ERROR; ++i) result = Poll();
    EXPECT_EQ(result, ERR_PD_ERROR) << module->file;
    EXPECT_EQ(upper_->received, module == &kBios ? "" : "last words") << module->file;
    const DriverLastError e = LastError();
    EXPECT_EQ(e.code, kInt14NotConnected);
    EXPECT_STREQ(e.text, "Serial Port Not Connected");
    EXPECT_STREQ(e.driver_name, module->error_name);
    Set(PDINFO_DISCONNECT);
    Proc(kPdProcClose, nullptr);
    // A new far end for the next module.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    com1()->SetFarEndFd(sv[0]);
    peer_ = sv[1];
    upper_->received.clear();
  }
}

// A line that never had DSR (a cable without it) is not taken for a hang-up.
TEST_F(TrInt14Test, ALineWithoutDsrStaysConnected) {
  machine::ModemLines lines = com1()->modem_lines();
  lines.dsr = false;
  com1()->SetModemLines(lines);
  Connect(kDigi);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  Set(PDINFO_DISCONNECT);
}

}  // namespace
