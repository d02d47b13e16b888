// RESIPX and ENUIPX, loaded from their module files, over the machine's IPX driver and the
// browser peer answering IPX packets on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "browserpeer/peer.h"
#include "engine/drvinfo.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "machine/ipx.h"
#include "machine/machine.h"
#include "machine/netware.h"
#include "net/enumerator.h"
#include "net/ipxcarrier.h"
#include "net/ipxmodules.h"
#include "net/resolver.h"

namespace {

// Where a SAP answer may point: the peer's station, or one that is no station.
enum class Sap { kNone, kPeer, kZeroNode };

class IpxBrowserTest : public ::testing::Test {
 protected:
  // Broadcasts reach the peer only where the test says.
  // `netware`: the NetWare requester the machine loads (no, netx, vlm), whose file server's
  // bindery holds the peer's address as ZRABROWSER's.
  void Start(Sap sap, bool broadcast, bool driver = true, const char* netware = "no") {
    BrowserPeerConfig config;
    config.names.push_back({"srv1", 0x7F000001, 1494});
    config.servers = {"SRV1", "SRV2"};
    config.applications = {"Notepad"};
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0, true));
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}};
    cfg.ipx.loaded = driver;
    cfg.ipx.broadcast_set = broadcast;
    cfg.ipx.broadcast = {machine::kNetLoopback, peer_->port()};
    cfg.ipx.remaps.push_back({kIpxSocketBrowser, {machine::kNetLoopback, peer_->port()}});
    std::string error;
    bool handled = false;
    if (sap == Sap::kPeer) {
      machine::ParseIpxSetting("ipx_sap", "083D FARSCOPE 00000001:00007F000001:85BA", &cfg.ipx,
                               &error, &handled);
    } else if (sap == Sap::kZeroNode) {
      machine::ParseIpxSetting("ipx_sap", "083D FARSCOPE 00000001:000000000000:85BA", &cfg.ipx,
                               &error, &handled);
    }
    machine::ParseNetWareSetting("netware", netware, &cfg.netware, &error, &handled);
    machine::ParseNetWareSetting("netware_property",
                                 "083D ZRABROWSER NET_ADDRESS 00000001:00007F000001:85BA",
                                 &cfg.netware, &error, &handled);
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->modules().Register(*ResIpxModule());
    m_->modules().Register(*EnuIpxModule());
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    // The peer answers at the machine's service points: no thread, no real waiting.
    m_->AddPollHook([](void* p) { static_cast<BrowserPeerSocket*>(p)->Pump(); }, peer_.get());
    ClibInit(clib_storage_, nullptr);
    clib_ = ClibTable();
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    ASSERT_EQ(ModuleInit(module_storage_.get(), clib_, nullptr, nullptr), STATUS_SUCCESS);
    module_ = ModuleTable();
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    if (link_.procedures != nullptr) module_->ModuleUnload(&link_);
    link_ = {};
    ModuleShutdown();
    ClibShutdown();
    m_.reset();
    started_ = false;
  }
  Status Load(const char* file) {
    if (link_.procedures != nullptr) module_->ModuleUnload(&link_);
    std::memset(&link_, 0, sizeof(link_));
    return module_->ModuleLoad(file, &link_);
  }
  Status Resolve(const char* browser_address, const char* name, NrNameRecord* record) {
    EXPECT_EQ(Load("C:\\RESIPX.DDL"), STATUS_SUCCESS);
    std::memset(address_, 0, sizeof(address_));
    std::strncpy(address_, browser_address, sizeof(address_) - 1);
    NrOpenParams p = {};
    p.clib = clib_;
    p.tcp_browser_address = empty_;
    p.ipx_browser_address = address_;
    p.netbios_browser_address = empty_;
    p.browser_retry = 2;
    p.browser_timeout = 500;
    EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcOpen, &p), STATUS_SUCCESS);
    std::memset(record, 0, sizeof(*record));
    std::strncpy(record->name, name, kNrNameSize - 1);
    std::strcpy(record->client_name, "PC1");
    const Status status = module_->ModuleCallProc(&link_, kNrProcResolveName, record);
    module_->ModuleCallProc(&link_, kNrProcClose, nullptr);
    return status;
  }
  std::string Text(uint16_t code) {
    DriverLastError e = {};
    e.code = code;
    EXPECT_EQ(module_->ModuleCallProc(&link_, kNrProcGetErrorText, &e), STATUS_SUCCESS);
    return e.text;
  }
  Status Enumerate(uint16_t kind, std::string* list) {
    EXPECT_EQ(Load("C:\\ENUIPX.DDL"), STATUS_SUCCESS);
    NeOpenParams open = {clib_, nullptr};
    EXPECT_EQ(module_->ModuleCallProc(&link_, kNeProcOpen, &open), STATUS_SUCCESS);
    NeEnumRequest r = {};
    r.tcp_browser_address = "";
    r.ipx_browser_address = "";
    r.netbios_browser_address = "";
    r.browser_retry = 2;
    r.browser_timeout = 500;
    r.request_type = kBrowserEnumRequestType;
    r.kind = kind;
    r.result = buffer_;
    r.size = sizeof(buffer_);
    const Status status = module_->ModuleCallProc(&link_, kNeProcEnumerate, &r);
    list->assign(reinterpret_cast<char*>(buffer_), status == 0 ? r.size : 0);
    module_->ModuleCallProc(&link_, kNeProcClose, nullptr);
    return status;
  }

  std::unique_ptr<BrowserPeerSocket> peer_;
  std::unique_ptr<machine::Machine> m_;
  alignas(16) static inline unsigned char clib_storage_[4096];
  const VntClib* clib_ = nullptr;
  std::unique_ptr<std::max_align_t[]> module_storage_;
  const VntModule* module_ = nullptr;
  ModuleLink link_{};
  char address_[kBrowserAddressTextSize];
  char empty_[kBrowserAddressTextSize] = {};
  uint8_t buffer_[256];
  bool started_ = false;
};

// The server's SPX address: network 1, the node of 127.0.0.1, socket 1090h.
const uint8_t kServer[12] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1, 0x10, 0x90};

// Broadcasts reach nobody here: only the browser SAP names can answer.
TEST_F(IpxBrowserTest, TheNearestBrowserFromSapIsAsked) {
  Start(Sap::kPeer, false);
  NrNameRecord record;
  ASSERT_EQ(Resolve("", "srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(record.address, kServer, sizeof(kServer)), 0);
  EXPECT_EQ(peer_->counts().name_query, 1);
  EXPECT_EQ(Resolve("", "nobody", &record), BRWSTATUS_SERVER_NOT_FOUND);
  EXPECT_EQ(Text(BRWSTATUS_SERVER_NOT_FOUND), BrowserStatusText(BRWSTATUS_SERVER_NOT_FOUND));
}

// A silent SAP, or an answer that names no station, leaves the broadcast locate.
TEST_F(IpxBrowserTest, WithoutAUsableSapAnswerTheLocateIsBroadcast) {
  for (Sap sap : {Sap::kNone, Sap::kZeroNode}) {
    Start(sap, true);
    NrNameRecord record;
    ASSERT_EQ(Resolve("", "srv1", &record), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(record.address, kServer, sizeof(kServer)), 0);
    EXPECT_GE(peer_->counts().locate, 1);
    TearDown();
  }
}

// A hexadecimal browser address is asked directly (SAP and broadcasts would lead nowhere); a
// configured name that is no address cannot be looked up.
TEST_F(IpxBrowserTest, ConfiguredBrowserAddresses) {
  Start(Sap::kZeroNode, false);
  NrNameRecord record;
  ASSERT_EQ(Resolve("1:00007F000001", "srv1", &record), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(record.address, kServer, sizeof(kServer)), 0);
  EXPECT_EQ(Resolve("BROWSERSERVER", "srv1", &record), BRWSTATUS_UNREACHABLE);
}

// A browser named by its bindery object is looked up once, at open; a hexadecimal address needs
// no lookup; a name the bindery does not know converts to nothing.
TEST_F(IpxBrowserTest, ABrowserNamedByItsObjectIsFoundInTheBindery) {
  for (const char* requester : {"netx", "vlm"}) {
    SCOPED_TRACE(requester);
    Start(Sap::kZeroNode, false, true, requester);
    NrNameRecord record;
    ASSERT_EQ(Resolve("zrabrowser", "srv1", &record), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(record.address, kServer, sizeof(kServer)), 0);
    EXPECT_EQ(m_->netware()->ncp_requests(), 1);
    ASSERT_EQ(Resolve("1:00007F000001", "srv1", &record), STATUS_SUCCESS);
    EXPECT_EQ(m_->netware()->ncp_requests(), 1);
    EXPECT_EQ(Resolve("BROWSERSERVER", "srv1", &record), BRWSTATUS_UNREACHABLE);
    EXPECT_EQ(m_->netware()->ncp_requests(), 2);
    TearDown();
  }
}

TEST_F(IpxBrowserTest, WithoutTheDriverIpxIsNotAvailable) {
  Start(Sap::kPeer, true, false);
  NrNameRecord record;
  EXPECT_EQ(Resolve("", "srv1", &record), BRWSTATUS_NO_IPX);
  EXPECT_EQ(Text(BRWSTATUS_NO_IPX), "IPX protocol is not available.");
  std::string list;
  EXPECT_EQ(Enumerate(BRWENUM_SERVERS, &list), ERR_PROTOCOL_NOT_AVAILABLE);
}

TEST_F(IpxBrowserTest, ServersAndApplicationsAreListed) {
  Start(Sap::kPeer, false);
  std::string list;
  ASSERT_EQ(Enumerate(BRWENUM_SERVERS, &list), STATUS_SUCCESS);
  EXPECT_EQ(list, std::string("SRV1\0SRV2\0\0", 11));
  ASSERT_EQ(Enumerate(BRWENUM_APPLICATIONS, &list), STATUS_SUCCESS);
  EXPECT_EQ(list, std::string("Notepad\0\0", 9));
}

TEST(IpxCarrierTest, SameAddressIsNetworkAndNode) {
  IpxCarrier ipx;
  BrowserCarrier carrier{};
  IpxCarrierInit(&ipx, &carrier, "", nullptr, nullptr, nullptr);
  const uint8_t a[10] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1};
  uint8_t b[10];
  std::memcpy(b, a, 10);
  EXPECT_TRUE(carrier.same_address(&ipx, BrowserIpxAddress(a, 0x85BA), BrowserIpxAddress(a, 1)));
  b[9] = 2;
  EXPECT_FALSE(
      carrier.same_address(&ipx, BrowserIpxAddress(a, 0x85BA), BrowserIpxAddress(b, 0x85BA)));
  b[9] = 1;
  b[3] = 2;
  EXPECT_FALSE(
      carrier.same_address(&ipx, BrowserIpxAddress(a, 0x85BA), BrowserIpxAddress(b, 0x85BA)));
  EXPECT_FALSE(
      carrier.same_address(&ipx, BrowserIpxAddress(a, 0x85BA), BrowserIpAddress(0x7F000001, 1604)));
  // The text forms: hexadecimal (with the browser socket), nothing else.
  BrowserAddress out{};
  ASSERT_TRUE(carrier.text_to_address(&ipx, " 1a2b:1B2C3D4E", false, &out));
  const uint8_t want[12] = {0, 0, 0x1A, 0x2B, 0, 0, 0x1B, 0x2C, 0x3D, 0x4E, 0x85, 0xBA};
  EXPECT_EQ(out.family, BRWADDR_IPX);
  EXPECT_EQ(std::memcmp(out.body, want, 12), 0);
  EXPECT_FALSE(carrier.text_to_address(&ipx, "SERVER", true, &out));
  EXPECT_FALSE(carrier.text_to_address(&ipx, "", false, &out));
}

}  // namespace
