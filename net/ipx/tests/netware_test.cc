// The bindery lookup through each NetWare requester of the machine, and without one; hostile
// file-server replies.
#include "net/netware.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/ncpwire.h"
#include "machine/netware.h"

namespace {

// The browser's address in the bindery: network 1, the node of 127.0.0.1, socket 85BAh.
const char kBrowserValue[] = "00000001:00007F000001:85BA";
const uint8_t kBrowser[10] = {0, 0, 0, 1, 0, 0, 127, 0, 0, 1};

struct Requester {
  const char* requester;  // the settings' netware value
  const char* attach;     // login or drive
  char current_drive;
};

class NetWareTest : public ::testing::Test {
 protected:
  void Start(const Requester& s) {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    const char* folder = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
    cfg.drives = {{'C', folder, true, 0}, {'F', folder, true, 0, true}};
    cfg.current_drive = s.current_drive;
    Set(&cfg, "netware", s.requester);
    Set(&cfg, "netware_attach", s.attach);
    Set(&cfg, "netware_drive", "F");
    Set(&cfg, "netware_server", "00000001:00007F000002:0451");
    Set(&cfg, "netware_property", std::string("083D ZRABROWSER NET_ADDRESS ") + kBrowserValue);
    Set(&cfg, "netware_property", "083D NOWHERE IDENTIFICATION 4E4F");
    m_ = std::make_unique<machine::Machine>(cfg);
    // The requester's record in a DOS block, where the requester reaches it.
    uint16_t seg = 0, largest = 0;
    ASSERT_EQ(m_->memory().Allocate((sizeof(NwRequester) + 15) / 16, 0x0100, &seg, &largest), 0);
    nw_ = new (m_->arena().At(uint32_t{seg} << 4, sizeof(NwRequester))) NwRequester{};
    m_->StartProgram("C:\\FARSCOPE.EXE", "");
    ClibInit(clib_storage_, nullptr);
    clib_ = ClibTable();
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    ClibShutdown();
    m_.reset();
    started_ = false;
  }
  static void Set(machine::MachineConfig* cfg, const char* key, const std::string& value) {
    std::string error;
    bool handled = false;
    ASSERT_TRUE(machine::ParseNetWareSetting(key, value, &cfg->netware, &error, &handled))
        << key << ": " << error;
  }
  bool Lookup(const char* name, uint8_t* out) { return NwBinderyLookup(nw_, clib_, name, out); }
  machine::NetWare& netware() { return *m_->netware(); }

  std::unique_ptr<machine::Machine> m_;
  alignas(16) static inline unsigned char clib_storage_[4096];
  const VntClib* clib_ = nullptr;
  NwRequester* nw_ = nullptr;
  bool started_ = false;
};

// Each requester, its server attached from the start or only by the search on its drive, with
// the current drive local or the NetWare drive: one Read Property Value gives the address.
TEST_F(NetWareTest, EachRequesterFindsTheBrowserInTheBindery) {
  const Requester setups[] = {
      {"netx", "login", 'C'}, {"netx", "drive", 'C'}, {"netx", "login", 'F'},
      {"vlm", "login", 'C'},  {"vlm", "drive", 'C'},  {"vlm", "login", 'F'},
      {"both", "login", 'C'}, {"both", "drive", 'C'},
  };
  for (const Requester& s : setups) {
    SCOPED_TRACE(std::string(s.requester) + " " + s.attach + " " + s.current_drive);
    Start(s);
    EXPECT_EQ(netware().attached(), std::string(s.attach) == "login");
    uint8_t address[10] = {};
    ASSERT_TRUE(Lookup("ZRABROWSER", address));
    EXPECT_EQ(std::memcmp(address, kBrowser, 10), 0);
    EXPECT_TRUE(netware().attached());
    EXPECT_EQ(netware().ncp_requests(), 1);
    // Names the bindery does not hold, or holds without the address.
    EXPECT_FALSE(Lookup("SOMEONE", address));
    EXPECT_FALSE(Lookup("NOWHERE", address));
    EXPECT_EQ(netware().ncp_requests(), 3);
    TearDown();
  }
}

// The VLM path hands the request in the four fragments and takes the reply in three.
TEST_F(NetWareTest, TheVlmRequestGoesInFourFragments) {
  Start({"vlm", "login", 'C'});
  NcpPropertyReply reply{};
  uint16_t handle = 0;
  ASSERT_EQ(NwInit(nw_), 0);
  ASSERT_EQ(NwDefaultConnection(nw_, &handle), 0);
  EXPECT_EQ(handle, machine::kVlmFirstHandle);
  ASSERT_EQ(NwReadPropertyValue(nw_, handle, 0x083D, "ZRABROWSER", 1, "NET_ADDRESS", &reply), 0);
  auto sizes = [](const uint8_t* list) {
    std::vector<int> out;
    for (int i = 0; i < (list[0] | list[1] << 8); ++i) out.push_back(list[2 + i * 6 + 4]);
    return out;
  };
  EXPECT_EQ(sizes(nw_->request_list), (std::vector<int>{6, 10, 2, 11}));
  EXPECT_EQ(sizes(nw_->reply_list), (std::vector<int>{128, 1, 1}));
  EXPECT_EQ(std::memcmp(reply.value, kBrowser, 10), 0);
  EXPECT_EQ(reply.more_segments, 0);
  // A segment the property does not have; a handle that is no connection.
  EXPECT_EQ(NwReadPropertyValue(nw_, handle, 0x083D, "ZRABROWSER", 2, "NET_ADDRESS", &reply),
            machine::kNwErrServer + kNcpNoSuchSegment);
  EXPECT_EQ(std::memcmp(reply.value, "\0\0\0\0", 4), 0);
  EXPECT_EQ(NwReadPropertyValue(nw_, 7, 0x083D, "ZRABROWSER", 1, "NET_ADDRESS", &reply),
            machine::kNwErrBadConnection);
}

TEST_F(NetWareTest, WithoutARequesterNothingIsAsked) {
  Start({"no", "login", 'C'});
  EXPECT_EQ(m_->netware(), nullptr);
  EXPECT_EQ(NwInit(nw_), kNwErrNoRequester);
  uint8_t address[10] = {};
  EXPECT_FALSE(Lookup("ZRABROWSER", address));
}

// A server attached only by a search on the NetWare drive, and no library to search with: no
// connection, no request.
TEST_F(NetWareTest, WithoutASearchAnUnattachedServerIsNotAsked) {
  for (const char* requester : {"netx", "vlm"}) {
    Start({requester, "drive", 'C'});
    uint8_t address[10] = {};
    EXPECT_FALSE(NwBinderyLookup(nw_, nullptr, "ZRABROWSER", address));
    EXPECT_FALSE(netware().attached());
    EXPECT_EQ(netware().ncp_requests(), 0);
    TearDown();
  }
}

// Replies of a hostile file server, whatever was asked.
TEST_F(NetWareTest, HostileRepliesGiveNoAddress) {
  auto reply = [](size_t length, const char* head, uint8_t more) {
    std::vector<uint8_t> r(length, 0);
    const size_t n = std::min(std::strlen(head) / 2, length);
    for (size_t i = 0; i < n; ++i)
      r[i] = static_cast<uint8_t>(std::stoul(std::string(head + i * 2, 2), nullptr, 16));
    if (length > 128) r[128] = more;
    return r;
  };
  const char* good = "0000000100007F000001";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool vlm_found;    // through VLM, which says how long the reply was
    bool shell_found;  // through the shell, which does not
  };
  const Case cases[] = {
      {"whole", reply(130, good, 0), true, true},
      {"more segments follow", reply(130, good, 0xFF), true, true},
      {"longer than asked", reply(400, good, 0), true, true},
      {"without the flags byte", reply(129, good, 0), false, true},
      // The shell cannot tell a cut reply: what it did not fill stays zero.
      {"the address alone", reply(10, good, 0), false, true},
      {"cut inside the network", reply(3, good, 0), false, false},
      {"empty", {}, false, false},
      {"a zero node", reply(130, "00000001000000000000", 0), false, false},
      {"the broadcast node", reply(130, "00000001FFFFFFFFFFFF", 0), false, false},
  };
  for (const char* requester : {"vlm", "netx"}) {
    Start({requester, "login", 'C'});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(requester) + ": " + c.what);
      netware().SetReplyOverride(c.bytes);
      uint8_t address[10] = {};
      const bool found = Lookup("ZRABROWSER", address);
      EXPECT_EQ(found, std::string(requester) == "vlm" ? c.vlm_found : c.shell_found);
      if (found) {
        EXPECT_EQ(std::memcmp(address, kBrowser, 10), 0);
      }
    }
    TearDown();
  }
}

}  // namespace
