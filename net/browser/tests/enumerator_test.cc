// The enumerator modules, loaded from their module files, listing the browser peer's servers and
// published applications on loopback over the machine's LAN WorkPlace and Microsoft TCP/IP
// stacks.
#include "net/enumerator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "browserpeer/peer.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "machine/mstcp.h"
#include "net/enumerators.h"

namespace {

using namespace std::string_literals;

// The two fields have to agree: SetUp builds just the one stack that the flag selects, and the
// module in the file must find that stack in the machine.
struct Stack {
  const char* file;
  bool lanwp;
};

class EnumeratorTest : public ::testing::TestWithParam<Stack> {
 protected:
  // The order matters. The peer is bound first because the network settings need its port, the
  // stack is built on a machine that already has a running program, and the module is loaded and
  // opened last, once the C library table and the module layer exist.
  void SetUp() override {
    BrowserPeerConfig config;
    config.servers = {"ALPHA", "BETA", "GAMMA", "DELTA", "EPSILON"};
    config.applications = {"Notepad", "Calculator"};
    // Five servers at two names a part need several parts, so the expected server list also checks
    // that the parts are joined in order.
    config.names_per_part = 2;
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0));
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}};
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->modules().Register(*EnuLanWpModule());
    m_->modules().Register(*EnuMsTcpModule());
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    machine::NetworkSettings net;
    net.lanwp = GetParam().lanwp;
    net.mstcp = !GetParam().lanwp;
    net.broadcast_set = true;
    net.broadcast = {machine::kNetLoopback, peer_->port()};
    // The module addresses the browser's fixed port; this remap and the broadcast setting above
    // both lead to whatever port the peer was given.
    net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, peer_->port()}});
    if (GetParam().lanwp) {
      lanwp_ = std::make_unique<machine::LanWorkPlace>(*m_, net);
    } else {
      mstcp_ = std::make_unique<machine::MsTcp>(*m_, net);
    }
    // The peer has no thread of its own. It answers when the machine polls, which has to happen
    // while a module call waits for its reply. The hook keeps a raw pointer, so the peer must
    // outlive the machine.
    m_->AddPollHook([](void* p) { static_cast<BrowserPeerSocket*>(p)->Pump(); }, peer_.get());
    ClibInit(clib_storage_, nullptr);
    clib_ = ClibTable();
    // The division rounds up to whole 16-byte units: 100 bytes give 100 / 16 + 1 = 7 units, or 112
    // bytes.
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    ASSERT_EQ(ModuleInit(module_storage_.get(), clib_, nullptr, nullptr), STATUS_SUCCESS);
    module_ = ModuleTable();
    // Cleared before loading, so that after a failed load TearDown finds no procedures and skips
    // close and unload.
    std::memset(&link_, 0, sizeof(link_));
    ASSERT_EQ(module_->ModuleLoad(GetParam().file, &link_), STATUS_SUCCESS);
    NeOpenParams open = {clib_, nullptr};
    ASSERT_EQ(module_->ModuleCallProc(&link_, kNeProcOpen, &open), STATUS_SUCCESS);
  }
  void TearDown() override {
    // module_ is tested first because link_ holds no defined value when SetUp stops before
    // clearing it.
    if (module_ != nullptr && link_.procedures != nullptr) {
      module_->ModuleCallProc(&link_, kNeProcClose, nullptr);
      module_->ModuleUnload(&link_);
    }
    ModuleShutdown();
    ClibShutdown();
    // The stacks were built on a reference to the machine, so they go before it. Only one of them
    // exists; resetting the other does nothing.
    lanwp_.reset();
    mstcp_.reset();
    m_.reset();
  }

  // The request's size works both ways: it carries the room in and the size used or needed out. On
  // failure the list receives a single byte, since the size then does not describe what the buffer
  // holds.
  Status Enumerate(uint16_t kind, uint16_t room, std::string* list, uint16_t* size) {
    NeEnumRequest r = {};
    r.tcp_browser_address = address_;
    r.ipx_browser_address = "";
    r.netbios_browser_address = "";
    r.browser_retry = 3;
    r.browser_timeout = 1000;
    r.request_type = kBrowserEnumRequestType;
    r.kind = kind;
    r.result = buffer_;
    r.size = room;
    // The filler makes a zero in the buffer proof that the module wrote it, which the checks on
    // the first byte rely on.
    std::memset(buffer_, 0xEE, sizeof buffer_);
    const Status status = module_->ModuleCallProc(&link_, kNeProcEnumerate, &r);
    *size = r.size;
    list->assign(reinterpret_cast<char*>(buffer_), status == 0 ? r.size : 1);
    return status;
  }

  std::unique_ptr<BrowserPeerSocket> peer_;
  std::unique_ptr<machine::Machine> m_;
  std::unique_ptr<machine::LanWorkPlace> lanwp_;
  std::unique_ptr<machine::MsTcp> mstcp_;
  alignas(16) static inline unsigned char clib_storage_[4096];
  const VntClib* clib_ = nullptr;
  std::unique_ptr<std::max_align_t[]> module_storage_;
  const VntModule* module_ = nullptr;
  ModuleLink link_;
  char address_[kBrowserAddressTextSize] = {};
  uint8_t buffer_[256];
};

TEST_P(EnumeratorTest, ServersAndApplicationsComeFromTheBrowser) {
  std::string list;
  uint16_t size = 0;
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, sizeof buffer_, &list, &size), STATUS_SUCCESS);
  // Each name ends in a zero and one more zero ends the list. The s suffix keeps those inner zeros
  // in the expected string.
  EXPECT_EQ(list, "ALPHA\0BETA\0GAMMA\0DELTA\0EPSILON\0\0"s);
  // The whole list, parts included, came from a single request.
  EXPECT_EQ(peer_->counts().enumerate, 1);
  ASSERT_EQ(Enumerate(BRWENUM_APPLICATIONS, sizeof buffer_, &list, &size), STATUS_SUCCESS);
  EXPECT_EQ(list, "Notepad\0Calculator\0\0"s);
  // Too little room: the size needed, and the buffer's first byte cleared.
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, 10, &list, &size), ERR_BUFFER_TOO_SMALL);
  // 6 + 5 + 6 + 6 + 8 bytes for the names with their terminators, plus the closing zero, make 32.
  EXPECT_EQ(size, 32);
  EXPECT_EQ(buffer_[0], 0);
  // The module describes itself as an enumerator.
  uint8_t info[36];
  DriverModuleInfoRequest request = {info, sizeof info};
  ASSERT_EQ(module_->ModuleCallProc(&link_, kNeProcModuleInfo, &request), STATUS_SUCCESS);
  EXPECT_EQ(info[3], MODCLASS_NE);
}

TEST_P(EnumeratorTest, NoBrowserIsReportedAsUnreachable) {
  // The fault is set after SetUp, so the module is already open and the failure belongs to the
  // enumeration itself.
  peer_->config().fault = BrowserPeerFault::kSilence;
  std::string list;
  uint16_t size = 0;
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, sizeof buffer_, &list, &size), ERR_BROWSER_UNREACHABLE);
  // The 256 passed in as room is replaced by 0, so a caller that reads the size after this failure
  // sees an empty result.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(buffer_[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Stacks, EnumeratorTest,
                         ::testing::Values(Stack{"C:\\ENULANWP.DDL", true},
                                           Stack{"C:\\ENUMSTCP.DDL", false}),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, so it must be
                           // unique and made of letters, digits or underscores.
                           return std::string(info.param.lanwp ? "LanWorkPlace" : "MsTcp");
                         });

}  // namespace
