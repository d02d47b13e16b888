// RESFTP and ENUFTP, loaded from their module files, reaching the browser peer on loopback
// through the machine's PC/TCP kernel; a tap in front of the kernel keeps what each call asked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "browserpeer/peer.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "machine/pctcp.h"
#include "machine/pic.h"
#include "net/enumerator.h"
#include "net/enumerators.h"
#include "net/resolver.h"
#include "net/resolvers.h"

namespace {

using namespace std::string_literals;

// In front of the kernel: each call's function, registers and, for datagram writes and reads,
// the address record.
struct KernelTap {
  machine::Machine* m = nullptr;
  // The vector that was installed before the tap; each recorded call is passed on to it.
  machine::InterruptVector kernel;
  struct Call {
    machine::Regs regs;
    std::vector<uint8_t> record;
    std::string name;
  };
  std::vector<Call> calls;

  // The vector takes a plain function and a context pointer, so this is static and finds its tap
  // through the context.
  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<KernelTap*>(context);
    // The registers are copied before the kernel runs, so a record shows what was asked and not
    // what came back.
    Call call{r, {}, {}};
    machine::Arena& a = self->m->arena();
    if (r.ah() == machine::kPcTcpDatagramWrite) {
      // The address record is the 9 bytes at ES:DI. They are copied now because the caller may
      // reuse that memory after the call.
      const uint8_t* record = a.At(machine::FarPtr{r.es, r.di}, 9);
      if (record != nullptr) call.record.assign(record, record + 9);
    }
    if (r.ah() == machine::kPcTcpHostLookup) {
      call.name = reinterpret_cast<const char*>(a.At(machine::FarPtr{r.ds, r.dx}));
    }
    self->calls.push_back(call);
    // Passing the call on after recording it means calls the kernel refuses are kept as well.
    machine::Pic::Call(self->kernel, r);
  }
  // Returns copies in call order, so index 0 is the earliest call and a result stays valid when
  // the list is cleared later.
  std::vector<Call> Of(uint8_t function) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.regs.ah() == function) out.push_back(c);
    }
    return out;
  }
};

class PcTcpBrowserTest : public ::testing::Test {
 protected:
  // No kernel is installed here. Tests call Kernel() when they need one, which lets the others see
  // what the modules do on a machine without TCP/IP.
  void SetUp() override {
    BrowserPeerConfig config;
    config.names.push_back({"srv1", 0x0A010203, 1494});
    config.servers = {"ALPHA", "BETA", "GAMMA"};
    config.applications = {"Notepad"};
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0));
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}};
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->modules().Register(*ResFtpModule());
    m_->modules().Register(*EnuFtpModule());
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    m_->AddPollHook([](void* p) { static_cast<BrowserPeerSocket*>(p)->Pump(); }, peer_.get());
    ClibInit(clib_storage_, nullptr);
    clib_ = ClibTable();
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    ASSERT_EQ(ModuleInit(module_storage_.get(), clib_, nullptr, nullptr), STATUS_SUCCESS);
    module_ = ModuleTable();
    std::memset(&link_, 0, sizeof(link_));
  }
  void TearDown() override {
    // The kernel goes before the machine it was built on. The tap is a member and is still alive
    // when both are released, so the vector's context pointer holds until the end.
    if (module_ != nullptr && link_.procedures != nullptr) module_->ModuleUnload(&link_);
    ModuleShutdown();
    ClibShutdown();
    kernel_.reset();
    m_.reset();
  }
  // The kernel, with the browser's port and broadcasts leading to the peer, and the tap.
  void Kernel() {
    machine::NetworkSettings net;
    net.broadcast_set = true;
    net.broadcast = {machine::kNetLoopback, peer_->port()};
    net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, peer_->port()}});
    kernel_ = std::make_unique<machine::PcTcp>(*m_, net);
    tap_.m = m_.get();
    // The vector is read after the kernel object exists and before the tap replaces it. Read any
    // earlier, it would not be the kernel's; read any later, the tap would call itself without
    // end.
    tap_.kernel = m_->pic().GetVector(kernel_->vector());
    // Handler and context change, but the entry value stays the kernel's own.
    m_->pic().SetVector(kernel_->vector(), {&KernelTap::Interrupt, &tap_, tap_.kernel.entry});
  }
  // Loads and opens the resolver, with or without a kernel present. The load is checked with
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  Status OpenResolver(const char* browser_address) {
    EXPECT_EQ(module_->ModuleLoad("C:\\RESFTP.DDL", &link_), STATUS_SUCCESS);
    std::memset(address_, 0, sizeof(address_));
    // Clearing the array and copying one byte less than its size leaves a terminator even when the
    // address is too long.
    std::strncpy(address_, browser_address, sizeof(address_) - 1);
    NrOpenParams p = {};
    p.clib = clib_;
    p.tcp_browser_address = address_;
    p.ipx_browser_address = empty_;
    p.netbios_browser_address = empty_;
    p.browser_retry = 2;
    p.browser_timeout = 1000;
    return module_->ModuleCallProc(&link_, kNrProcOpen, &p);
  }
  // The record carries the question in and the answer out. Clearing it first keeps an earlier
  // answer from passing for a new one.
  Status Resolve(const char* name, NrNameRecord* record) {
    std::memset(record, 0, sizeof(*record));
    std::strncpy(record->name, name, kNrNameSize - 1);
    std::strcpy(record->client_name, "PC1");
    return module_->ModuleCallProc(&link_, kNrProcResolveName, record);
  }
  // Each lookup also checks the driver name, so every code in the text table is tested for both.
  std::string Text(uint16_t code) {
    DriverLastError e = {};
    e.code = code;
    EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcGetErrorText, &e), STATUS_SUCCESS);
    EXPECT_STREQ(e.driver_name, "Browser");
    return e.text;
  }

  std::unique_ptr<BrowserPeerSocket> peer_;
  std::unique_ptr<machine::Machine> m_;
  std::unique_ptr<machine::PcTcp> kernel_;
  KernelTap tap_;
  alignas(16) static inline unsigned char clib_storage_[4096];
  const VntClib* clib_ = nullptr;
  std::unique_ptr<std::max_align_t[]> module_storage_;
  const VntModule* module_ = nullptr;
  ModuleLink link_;
  char address_[kBrowserAddressTextSize];
  char empty_[kBrowserAddressTextSize] = {};
};

// With no browser address the locate goes to 255.255.255.255 with flags D0h; the datagram
// descriptor is opened as the kernel wants it and closed again.
TEST_F(PcTcpBrowserTest, ANameResolvesByBroadcast) {
  Kernel();
  ASSERT_EQ(OpenResolver(""), STATUS_SUCCESS);
  NrNameRecord record;
  ASSERT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  // The peer's 0x0A010203 is expected with its high byte first.
  const uint8_t want[4] = {10, 1, 2, 3};
  EXPECT_EQ(std::memcmp(record.address, want, 4), 0);

  std::vector<uint8_t> opening;
  // Bounded by the number of recorded calls too, so too few calls show up as a failed comparison
  // and not as a read past the end.
  for (size_t i = 0; i < 4 && i < tap_.calls.size(); ++i)
    opening.push_back(tap_.calls[i].regs.ah());
  EXPECT_EQ(opening, (std::vector<uint8_t>{0x22, 0x20, 0x13, 0x20}));
  const auto options = tap_.Of(machine::kPcTcpSetOption);
  ASSERT_GE(options.size(), 2u);
  EXPECT_EQ(options[0].regs.si, 3);
  EXPECT_EQ(options[0].regs.di, 2);
  // The option's value is 32 bits wide, with the low word in DX and the high word in DS: 60000 is
  // 0xEA60, so DX holds all of it and DS is 0. The 4 expected in CX matches its size in bytes.
  EXPECT_EQ(options[0].regs.dx | (uint32_t{options[0].regs.ds} << 16), 60000u);
  EXPECT_EQ(options[0].regs.cx, 4);
  EXPECT_EQ(options[1].regs.si, 3);
  EXPECT_EQ(options[1].regs.di, 1);
  EXPECT_EQ(options[1].regs.cx, 0);

  const auto writes = tap_.Of(machine::kPcTcpDatagramWrite);
  // At least two writes are needed, the locate and the name query, since the first and the last
  // are examined separately.
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].regs.dx, 0xD0);
  ASSERT_EQ(writes[0].record.size(), 9u);
  // The record starts with the four address bytes, then the port low byte first: 0x44, 0x06 is
  // 0x0644, or 1604. Inside the browser's own datagrams the port has the opposite byte order.
  EXPECT_EQ(std::vector<uint8_t>(writes[0].record.begin(), writes[0].record.begin() + 6),
            (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x44, 0x06}));
  EXPECT_EQ(writes[0].record[8], 3);
  EXPECT_NE(writes[0].record[6] | writes[0].record[7], 0);  // the descriptor's own port
  // The name query goes to the browser that answered, without the broadcast flag.
  EXPECT_EQ(writes.back().regs.dx, 0x50);
  // The resolver is still loaded here, so the descriptor was given back by the resolve itself and
  // not by an unload.
  EXPECT_EQ(kernel_->open_descriptors(), 0);
}

// A configured browser is asked alone; a name the kernel cannot look up fails the open with 19.
TEST_F(PcTcpBrowserTest, AConfiguredBrowserIsAskedDirectly) {
  Kernel();
  ASSERT_EQ(OpenResolver("127.0.0.1"), STATUS_SUCCESS);
  NrNameRecord record;
  ASSERT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(record.address[0], 10);
  // Every write is checked, so a single broadcast among the directed ones would fail the test.
  for (const auto& c : tap_.Of(machine::kPcTcpDatagramWrite)) {
    EXPECT_EQ(c.regs.dx, 0x50);
    EXPECT_EQ(c.record[0], 127);
  }
  // link_ describes one module at a time, so the first resolver is unloaded before the next load
  // fills it again.
  module_->ModuleUnload(&link_);
  // Opening the resolver succeeds even with a name that cannot be looked up; the name is first
  // used when something is resolved.
  ASSERT_EQ(OpenResolver("BROWSER"), STATUS_SUCCESS);
  // Drops the first resolver's calls so that the counts below belong to the second one alone.
  tap_.calls.clear();
  EXPECT_EQ(Resolve("srv1", &record), BRWSTATUS_UNREACHABLE);
  const auto lookups = tap_.Of(machine::kPcTcpHostLookup);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].name, "BROWSER");
  // After the failed lookup nothing is sent, so the resolver does not fall back to a broadcast.
  EXPECT_TRUE(tap_.Of(machine::kPcTcpDatagramWrite).empty());
  EXPECT_EQ(kernel_->open_descriptors(), 0);
}

// The texts are the browser's for its statuses, never the kernel's.
TEST_F(PcTcpBrowserTest, TheResolverShowsTheBrowsersTexts) {
  // Kernel() is deliberately not called: both the missing protocol and the texts can be had
  // without one.
  ASSERT_EQ(OpenResolver(""), STATUS_SUCCESS);
  NrNameRecord record;
  EXPECT_EQ(Resolve("srv1", &record), BRWSTATUS_NO_TCPIP);  // no kernel
  // Codes 21 and 39 share the general transport text, while the others have texts of their own.
  const struct {
    uint16_t code;
    const char* text;
  } cases[] = {
      {5, "I/O Error."},
      {6, "Read Timeout."},
      {14, "The Vantar Server you have selected can not be located."},
      {16, "Invalid Vantar Server Browser command received on request."},
      {19,
       "Unable to contact the Vantar Server Browser.  Either your network is not functional, "
       "or you need to configure an address under Server Browsing, or the configured address "
       "is incorrect."},
      {23, "TCP/IP protocol is not available."},
      {21, "Transport Driver error"},
      {39, "Transport Driver error"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.code), c.text) << c.code;
}

TEST_F(PcTcpBrowserTest, TheEnumeratorListsServersAndApplications) {
  ASSERT_EQ(module_->ModuleLoad("C:\\ENUFTP.DDL", &link_), STATUS_SUCCESS);
  NeOpenParams open = {clib_, nullptr};
  ASSERT_EQ(module_->ModuleCallProc(&link_, kNeProcOpen, &open), STATUS_SUCCESS);
  uint8_t buffer[256];
  // The request is built anew for each call because the module overwrites its size. On failure the
  // list is left empty.
  auto enumerate = [&](uint16_t kind, std::string* list) {
    NeEnumRequest r = {};
    r.tcp_browser_address = empty_;
    r.ipx_browser_address = "";
    r.netbios_browser_address = "";
    r.browser_retry = 2;
    r.browser_timeout = 1000;
    r.request_type = kBrowserEnumRequestType;
    r.kind = kind;
    r.result = buffer;
    r.size = sizeof(buffer);
    const Status status = module_->ModuleCallProc(&link_, kNeProcEnumerate, &r);
    list->assign(reinterpret_cast<char*>(buffer), status == 0 ? r.size : 0);
    return status;
  };
  std::string list;
  // No kernel: the TCP/IP protocol is not available.
  EXPECT_EQ(enumerate(BRWENUM_SERVERS, &list), ERR_PROTOCOL_NOT_AVAILABLE);
  // The module was loaded and opened before this point and is not reopened. The next call
  // succeeds, so the earlier failure was not remembered and the kernel is looked for again.
  Kernel();
  ASSERT_EQ(enumerate(BRWENUM_SERVERS, &list), STATUS_SUCCESS);
  EXPECT_EQ(list, "ALPHA\0BETA\0GAMMA\0\0"s);
  ASSERT_EQ(enumerate(BRWENUM_APPLICATIONS, &list), STATUS_SUCCESS);
  EXPECT_EQ(list, "Notepad\0\0"s);
  // Only the close is needed for the descriptor check; the unload is left to TearDown.
  module_->ModuleCallProc(&link_, kNeProcClose, nullptr);
  EXPECT_EQ(kernel_->open_descriptors(), 0);
}

}  // namespace
