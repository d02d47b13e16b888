// The resolver modules, loaded from their module files, resolving through the browser peer on
// loopback over the machine's LAN WorkPlace and Microsoft TCP/IP stacks.
#include "net/resolver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "browserpeer/peer.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/mstcp.h"
#include "net/resolvers.h"

namespace {

struct Stack {
  const char* file;
  bool lanwp;
};

class ResolverTest : public ::testing::TestWithParam<Stack> {
 protected:
  void SetUp() override {
    BrowserPeerConfig config;
    config.names.push_back({"srv1", 0x0A010203, 1494});
    config.names.push_back({"both", 0x0A010204, 1494});
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0));

    // Drive D holds the stacks' HOSTS file: LAN WorkPlace finds it through TCP_CFG, the
    // Microsoft stack through its configuration directory.
    char pattern[] = "/tmp/resolver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/NET");
    std::ofstream(folder_ + "/NET/HOSTS", std::ios::binary)
        << "# the test network\r\n"
           "10.4.4.4 hostonly Alias1 # only here\r\n"
           "10.9.9.9 both\r\n"
           "127.0.0.1 browserhost\r\n";

    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}, {'D', folder_, true, 0}};
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->modules().Register(*ResLanWpModule());
    m_->modules().Register(*ResMsTcpModule());
    m_->StartProgram("C:\\FARSCOPE.EXE", "", {"TCP_CFG=D:\\NET"});
    machine::NetworkSettings net;
    net.lanwp = true;
    net.mstcp = true;
    net.mstcp_directory = "D:\\NET";
    net.broadcast_set = true;
    net.broadcast = {machine::kNetLoopback, peer_->port()};
    net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, peer_->port()}});
    if (GetParam().lanwp) {
      lanwp_ = std::make_unique<machine::LanWorkPlace>(*m_, net);
    } else {
      mstcp_ = std::make_unique<machine::MsTcp>(*m_, net);
    }
    // The peer answers at the machine's service points: no thread, no real waiting.
    m_->AddPollHook([](void* p) { static_cast<BrowserPeerSocket*>(p)->Pump(); }, peer_.get());
    ClibInit(clib_storage_, nullptr);
    clib_ = ClibTable();
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    ASSERT_EQ(ModuleInit(module_storage_.get(), clib_, nullptr, nullptr), STATUS_SUCCESS);
    module_ = ModuleTable();
    std::memset(&link_, 0, sizeof(link_));
    ASSERT_EQ(module_->ModuleLoad(GetParam().file, &link_), STATUS_SUCCESS);
  }
  void TearDown() override {
    if (module_ != nullptr && link_.procedures != nullptr) module_->ModuleUnload(&link_);
    ModuleShutdown();
    ClibShutdown();
    lanwp_.reset();
    mstcp_.reset();
    m_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  Status Open(const char* browser_address, uint16_t retry = 3) {
    std::memset(address_, 0, sizeof(address_));
    std::strncpy(address_, browser_address, sizeof(address_) - 1);
    NrOpenParams p = {};
    p.clib = clib_;
    p.tcp_browser_address = address_;
    p.ipx_browser_address = empty_;
    p.netbios_browser_address = empty_;
    p.browser_retry = retry;
    p.browser_timeout = 1000;
    return module_->ModuleCallProc(&link_, kNrProcOpen, &p);
  }
  Status Resolve(const char* name, NrNameRecord* record) {
    std::memset(record, 0, sizeof(*record));
    std::strncpy(record->name, name, kNrNameSize - 1);
    std::strcpy(record->client_name, "PC1");
    return module_->ModuleCallProc(&link_, kNrProcResolveName, record);
  }
  std::string Text(uint16_t code) {
    DriverLastError e = {};
    e.code = code;
    EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcGetErrorText, &e), STATUS_SUCCESS);
    EXPECT_STREQ(e.driver_name, "Browser");
    return e.text;
  }

  std::string folder_;
  std::unique_ptr<BrowserPeerSocket> peer_;
  std::unique_ptr<machine::Machine> m_;
  std::unique_ptr<machine::LanWorkPlace> lanwp_;
  std::unique_ptr<machine::MsTcp> mstcp_;
  alignas(16) static inline unsigned char clib_storage_[4096];
  const VntClib* clib_ = nullptr;
  std::unique_ptr<std::max_align_t[]> module_storage_;
  const VntModule* module_ = nullptr;
  ModuleLink link_;
  char address_[kBrowserAddressTextSize];
  char empty_[kBrowserAddressTextSize] = {};
};

TEST_P(ResolverTest, NameResolvesThroughThePeer) {
  ASSERT_EQ(Open(""), STATUS_SUCCESS);
  NrNameRecord record;
  ASSERT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  EXPECT_STREQ(record.name, "SRV1");
  const uint8_t want[4] = {10, 1, 2, 3};
  EXPECT_EQ(std::memcmp(record.address, want, 4), 0);
  EXPECT_EQ(peer_->counts().name_query, 1);
  // The first locate went out by broadcast.
  EXPECT_GE(peer_->counts().locate, 1);

  // A name the browser does not know: its status and the module's text.
  EXPECT_EQ(Resolve("nobody", &record), BRWSTATUS_SERVER_NOT_FOUND);
  const bool lanwp = GetParam().lanwp;
  // Each module's table holds only its fallback row: every status shows that text.
  for (Status code :
       {BRWSTATUS_SERVER_NOT_FOUND, BRWSTATUS_NO_MEMORY, BRWSTATUS_IO_ERROR, BRWSTATUS_NO_TCPIP}) {
    EXPECT_EQ(Text(code), lanwp ? "Transport Driver error" : "Cannot find host name") << code;
  }
  // A dotted address nobody knows resolves to itself after the browser fails.
  EXPECT_EQ(Resolve("10.9.8.7", &record), STATUS_SUCCESS);
  const uint8_t dotted[4] = {10, 9, 8, 7};
  EXPECT_EQ(std::memcmp(record.address, dotted, 4), 0);
}

TEST_P(ResolverTest, ConfiguredBrowserAddressIsAskedDirectly) {
  ASSERT_EQ(Open("127.0.0.1"), STATUS_SUCCESS);
  NrNameRecord record;
  ASSERT_EQ(Resolve("SRV1", &record), STATUS_SUCCESS);
  EXPECT_EQ(record.address[0], 10);
}

// A name the browser does not know comes from the stack's HOSTS file (official name or alias, in
// any case); the browser's answer wins over the file, and the configured browser may be named
// there too.
TEST_P(ResolverTest, HostsFileAnswersWhatTheBrowserDoesNotKnow) {
  NrNameRecord record;
  const uint8_t browser[4] = {10, 1, 2, 3};
  ASSERT_EQ(Open("browserhost"), STATUS_SUCCESS);
  ASSERT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(record.address, browser, 4), 0);
  // A configured browser name that nothing knows fails the open of the carrier.
  ASSERT_EQ(Open("nobrowser"), STATUS_SUCCESS);
  EXPECT_EQ(Resolve("srv1", &record), BRWSTATUS_UNREACHABLE);

  ASSERT_EQ(Open(""), STATUS_SUCCESS);
  const uint8_t hosts[4] = {10, 4, 4, 4};
  for (const char* name : {"hostonly", "ALIAS1"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(Resolve(name, &record), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(record.address, hosts, 4), 0);
  }
  ASSERT_EQ(Resolve("both", &record), STATUS_SUCCESS);
  const uint8_t both[4] = {10, 1, 2, 4};
  EXPECT_EQ(std::memcmp(record.address, both, 4), 0);
  EXPECT_EQ(Resolve("nobody", &record), BRWSTATUS_SERVER_NOT_FOUND);
}

// Every resolve opens and closes the stack's socket layer: what it takes (heap blocks, the
// device handle, the socket) is given back, so resolving again and again keeps working.
TEST_P(ResolverTest, RepeatedResolvesGiveTheStackBack) {
  ASSERT_EQ(Open(""), STATUS_SUCCESS);
  NrNameRecord record;
  for (int i = 0; i < 1500; ++i) {
    // A name with a port is taken literally: open, convert, close, no datagram.
    ASSERT_EQ(Resolve("10.0.0.1:1494", &record), BRWSTATUS_UNREACHABLE) << "pass " << i;
  }
  ASSERT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(record.address[0], 10);
}

TEST_P(ResolverTest, SilenceGivesUnreachableAfterRetryPasses) {
  peer_->config().fault = BrowserPeerFault::kSilence;
  ASSERT_EQ(Open("", 2), STATUS_SUCCESS);
  NrNameRecord record;
  EXPECT_EQ(Resolve("srv1", &record), BRWSTATUS_UNREACHABLE);
  EXPECT_EQ(peer_->counts().locate, 2);
  EXPECT_EQ(peer_->counts().name_query, 0);
}

TEST_P(ResolverTest, DamagedAnswersAreIgnored) {
  for (BrowserPeerFault fault : {BrowserPeerFault::kWrongLength, BrowserPeerFault::kWrongMagic}) {
    peer_->config().fault = fault;
    ASSERT_EQ(Open("", 1), STATUS_SUCCESS);
    NrNameRecord record;
    EXPECT_EQ(Resolve("srv1", &record), BRWSTATUS_UNREACHABLE);
    EXPECT_EQ(record.address[0], 0);
  }
  // Behind a flood the answer still comes through.
  peer_->config().fault = BrowserPeerFault::kFlood;
  peer_->config().flood_count = 20;
  ASSERT_EQ(Open("", 3), STATUS_SUCCESS);
  NrNameRecord record;
  EXPECT_EQ(Resolve("srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(record.address[0], 10);
}

TEST_P(ResolverTest, ModuleInformation) {
  uint8_t info[40];
  std::memset(info, 0xAA, sizeof(info));
  DriverModuleInfoRequest request = {info, 35};
  EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcModuleInfo, &request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.size, 36);
  request.size = 40;
  EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcModuleInfo, &request), STATUS_SUCCESS);
  EXPECT_EQ(request.size, 36);
  EXPECT_EQ(info[0], 36);
  EXPECT_EQ(info[3], MODCLASS_NR);
  EXPECT_EQ(info[35], 0);
  EXPECT_EQ(info[36], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(Stacks, ResolverTest,
                         ::testing::Values(Stack{"C:\\RESLANWP.DDL", true},
                                           Stack{"C:\\RESMSTCP.DDL", false}),
                         [](const auto& info) {
                           return std::string(info.param.lanwp ? "LanWorkPlace" : "MsTcp");
                         });

}  // namespace
