// The lists of Entry Properties through the LAN WorkPlace enumerator, loaded from its module
// file, against the browser peer on loopback.
#include "setup/enumerate.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browserpeer/peer.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "host/vntprofile.h"
#include "machine/lanwp.h"
#include "machine/machine.h"
#include "net/enumerators.h"

namespace {

class SetupEnumerateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 80; ++i) servers_.push_back("SERVER-" + std::to_string(100 + i) + "-LONG");
    BrowserPeerConfig config;
    config.servers = servers_;
    config.servers.push_back(servers_[3]);  // reported twice
    config.servers.push_back("BAD\aNAME");  // not printable
    config.applications = {"Notepad", "Calculator"};
    config.names_per_part = 20;
    peer_ = std::make_unique<BrowserPeerSocket>(config);
    ASSERT_TRUE(peer_->Bind(0));
    char pattern[] = "/tmp/setupenum-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ + "/APPSRV.INI", std::ios::binary)
        << "[Farscope]\r\nBrowserTimeout=500\r\n";
    std::ofstream(folder_ + "/MODULE.INI", std::ios::binary)
        << "[TCP/IP - Novell Lan Workplace]\r\nNameEnumerator=ENULANWP.DDL\r\n"
           "[Plain]\r\nDriverName=X.DDL\r\n[Escaping]\r\nNameEnumerator=..\\ENULANWP.DDL\r\n";
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', FARSCOPE_TEST_MODULE_DIR, true, 0}, {'D', folder_, false, 0}};
    m_ = std::make_unique<machine::Machine>(cfg);
    m_->modules().Register(*EnuLanWpModule());
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    machine::NetworkSettings net;
    net.lanwp = true;
    net.broadcast_set = true;
    net.broadcast = {machine::kNetLoopback, peer_->port()};
    net.remaps.push_back({kBrowserUdpPort, {machine::kNetLoopback, peer_->port()}});
    lanwp_ = std::make_unique<machine::LanWorkPlace>(*m_, net);
    m_->AddPollHook([](void* p) { static_cast<BrowserPeerSocket*>(p)->Pump(); }, peer_.get());
    clib_storage_ = std::make_unique<std::max_align_t[]>(ClibStateSize() / 16 + 1);
    ClibInit(clib_storage_.get(), nullptr);
    module_storage_ = std::make_unique<std::max_align_t[]>(ModuleStateSize() / 16 + 1);
    ASSERT_EQ(ModuleInit(module_storage_.get(), ClibTable(), nullptr, nullptr), STATUS_SUCCESS);
    tables_ = {ModuleTable(), ClibTable(),      nullptr,         ProfileTable(ClibTable()),
               "C:\\",        "D:\\APPSRV.INI", "D:\\MODULE.INI"};
  }
  void TearDown() override {
    ProfileTable(nullptr);
    ModuleShutdown();
    ClibShutdown();
    lanwp_.reset();
    m_.reset();
    std::filesystem::remove_all(folder_);
  }
  // The names as the dialog's list takes them, or the status.
  Status List(const char* transport, uint16_t kind, std::vector<std::string>* names) {
    char* list = nullptr;
    uint16_t size = 0;
    const Status status = SetupEnumerate(tables_, transport, kind, &list, &size);
    names->clear();
    SetupEachName(
        list, size,
        [](void* c, const char* name) {
          static_cast<std::vector<std::string>*>(c)->push_back(name);
        },
        names);
    if (list != nullptr) ClibTable()->ClibFree(list);
    return status;
  }

  std::vector<std::string> servers_;
  std::unique_ptr<BrowserPeerSocket> peer_;
  std::string folder_;
  std::unique_ptr<machine::Machine> m_;
  std::unique_ptr<machine::LanWorkPlace> lanwp_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, module_storage_;
  SetupEnumTables tables_{};
};

// A list longer than the first buffer is asked for once more; a name reported twice, and one
// that is not printable, are left out.
TEST_F(SetupEnumerateTest, TheServerListComesWholeAndEachNameOnce) {
  std::vector<std::string> names;
  ASSERT_EQ(List("TCP/IP - Novell Lan Workplace", kSetupEnumServers, &names), STATUS_SUCCESS);
  EXPECT_EQ(names, servers_);
  EXPECT_EQ(peer_->counts().enumerate, 2);
  ASSERT_EQ(List("TCP/IP - Novell Lan Workplace", kSetupEnumApplications, &names), STATUS_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"Notepad", "Calculator"}));
}

TEST_F(SetupEnumerateTest, WithoutAnEnumeratorOrABrowser) {
  std::vector<std::string> names;
  // No NameEnumerator: nothing asked, no list, no error.
  EXPECT_EQ(List("Plain", kSetupEnumServers, &names), STATUS_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(peer_->counts().enumerate, 0);
  // A path in the setting is not joined to the program directory.
  EXPECT_EQ(List("Escaping", kSetupEnumServers, &names), ERR_INVALID_PARAMETER);
  // A silent browser: the status, and no list.
  peer_->config().fault = BrowserPeerFault::kSilence;
  EXPECT_EQ(List("TCP/IP - Novell Lan Workplace", kSetupEnumServers, &names),
            ERR_BROWSER_UNREACHABLE);
  EXPECT_TRUE(names.empty());
}

// Lists as a hostile browser might send them: each name at most once, nothing read past the
// list.
TEST(SetupEachName, TakesEachNameOnceAndStaysInsideTheList) {
  using namespace std::string_literals;
  const struct {
    std::string list;
    std::vector<std::string> names;
  } cases[] = {
      {"A\0B\0A\0\0"s, {"A", "B"}},
      {"\0\0"s, {}},
      {"A\0B"s, {"A"}},  // the last name has no end
      {"A\0\x01\0C\0\0"s, {"A", "C"}},
      {"A\0\0B\0\0"s, {"A"}},  // the list ends at the empty name
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    SetupEachName(
        c.list.data(), static_cast<uint16_t>(c.list.size()),
        [](void* p, const char* name) {
          static_cast<std::vector<std::string>*>(p)->push_back(name);
        },
        &names);
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace
