/*
 * Runs the NetBIOS transport driver from load to unload against a session peer on a loopback TCP
 * port. The fixture's directory maps a name on a LANA to that peer, and an UpperLayer object
 * stands in for the layer above, collecting received data, finished writes and errors. A test sets
 * up NetBIOS, opens the driver, connects, and then has to keep polling, because data and the end
 * of the session are reported only through polls. The peer answers from its own thread, since the
 * call waits for its answer inside the interrupt.
 */
#include "net/trnbios.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/drvinfo.h"
#include "engine/status.h"
#include "engine/vntmodule.h"
#include "nbfixture.h"
#include "pd/stack.h"

namespace {

std::vector<uint8_t> Bytes(const char* text, size_t length) {
  return std::vector<uint8_t>(text, text + length);
}

class TrnbiosTest : public NbFixture {
 protected:
  TrnbiosTest() { h_.m().modules().Register(*TrNbiosModule()); }
  ~TrnbiosTest() override { Unload(); }
  Status Call(uint16_t index, void* argument) {
    return h_.module->ModuleCallProc(&link_, index, argument);
  }
  // Loads TRNBIOS, opens it with `lines` in [NETBIOS] (and `transport` in [Transport]) and binds
  // the layer above.
  Status Open(const std::vector<std::string>& lines,
              const std::vector<std::string>& transport = {}) {
    h_.SetImage({{"Transport", transport},
                 {"Server", {"TransportDriver=NETBIOS"}},
                 {"NETBIOS", lines},
                 {"Farscope", {"ClientName=PC7", "NetBiosBrowserAddress=" + browser_address_}}});
    Status status = h_.module->ModuleLoad("C:\\TRNBIOS.DDL", &link_);
    if (status != STATUS_SUCCESS) return status;
    PdOpenParams p = h_.OpenParams("C:\\");
    status = Call(kPdProcOpen, &p);
    if (status != STATUS_SUCCESS) return status;
    EXPECT_EQ(p.per_buffer_reserve, 64);
    // The buffer reserve is known only after the driver's open and the layer above needs it at
    // construction, so the order is open, create, bind.
    upper_ = std::make_unique<UpperLayer>(h_.clib, 512, p.per_buffer_reserve);
    DriverInfoRequest bind = PdBindRequest(upper_->binding());
    return Call(kPdProcSetInformation, &bind);
  }
  void Unload() {
    // A null procedure table means nothing is loaded. The memset below restores that state, so a
    // test can unload midway, open again, and still leave the destructor a harmless call.
    if (link_.procedures == nullptr) return;
    Call(kPdProcClose, nullptr);
    h_.module->ModuleUnload(&link_);
    std::memset(&link_, 0, sizeof(link_));
    // Released last, because the driver stays bound to this layer until it is closed.
    upper_.reset();
  }
  Status Set(uint16_t info_class) {
    DriverInfoRequest r = {info_class, nullptr, 0, 0};
    return Call(kPdProcSetInformation, &r);
  }
  Status Poll() {
    uint32_t now = 0;
    return Call(kPdProcPoll, &now);
  }
  Status Write(const std::string& bytes) {
    PdWriteRequest w = {upper_->Take(bytes)};
    return Call(kPdProcWrite, &w);
  }
  // Polls until `done` holds or a poll fails (bounded); the machine's service points in between
  // move NetBIOS on, as the engine's clock reads do.
  Status PollUntil(const std::function<bool()>& done) {
    for (int round = 0; round < 4000 && !done(); ++round) {
      h_.m().ServicePoint();
      const Status s = Poll();
      // Statuses from 1000 up end the wait as failures; events below that are passed over and
      // polling goes on.
      if (s >= 1000) return s;
      if (s == ENG_EVENT_IDLE) usleep(250);
    }
    // Tests `done` once more, as the last round may have fulfilled it. ENG_EVENT_IDLE here means
    // the rounds ran out.
    return done() ? STATUS_SUCCESS : ENG_EVENT_IDLE;
  }
  DriverLastError LastError() {
    uint8_t bytes[kDriverLastErrorSize];
    DriverInfoRequest r = {PDINFO_LAST_ERROR, bytes, sizeof(bytes), 0};
    EXPECT_EQ(Call(kPdProcQueryInformation, &r), STATUS_SUCCESS);
    DriverLastError e;
    DriverLastErrorDecode(bytes, &e);
    return e;
  }
  void ExpectError(uint16_t code, const char* text) {
    const DriverLastError e = LastError();
    EXPECT_STREQ(e.driver_name, "NETBIOS");
    EXPECT_EQ(e.code, code);
    EXPECT_STREQ(e.text, text);
  }

  ModuleLink link_{};
  std::unique_ptr<UpperLayer> upper_;
  std::string browser_address_;
};

TEST_F(TrnbiosTest, ASessionOverTheCallToTheAddressedName) {
  SessionPeer peer;
  NetBios({0}, {{0, "SRV01", peer.endpoint()}});
  ASSERT_EQ(Open({"Address=srv01"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // No resolver: the Address, upper-cased, padded with dots, called from the node name.
  EXPECT_EQ(peer.called(), Bytes("SRV01..........\0", 16));
  EXPECT_EQ(peer.calling(), Bytes("\0\0\0\0\0\0\0\0\0\0\x02\x4E\x42\0\0\0", 16));
  // The connect is reported as two events, one per poll and in this order.
  EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  ASSERT_EQ(Write("hello, server"), STATUS_SUCCESS);
  ASSERT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
  EXPECT_EQ(peer.WaitForMessages(1), std::vector<std::string>{"hello, server"});
  peer.Send("echo: hello");
  ASSERT_EQ(PollUntil([&] { return upper_->received == "echo: hello"; }), STATUS_SUCCESS);
  EXPECT_TRUE(upper_->errors.empty());
  uint8_t stats[28] = {};
  DriverInfoRequest q = {PDINFO_STATISTICS, stats, sizeof(stats), 0};
  ASSERT_EQ(Call(kPdProcQueryInformation, &q), STATUS_SUCCESS);
  PdStatistics s;
  PdStatisticsDecode(stats, &s);
  // Only message bytes count, without the frame headers: "echo: hello" is 11 and "hello, server"
  // is 13.
  EXPECT_EQ(s.bytes_received, 11u);
  EXPECT_EQ(s.bytes_sent, 13u);
  // The module information names the adapter's node address.
  uint8_t info[60] = {};
  DriverModuleInfoRequest r = {info, sizeof(info)};
  ASSERT_EQ(Call(kPdProcModuleInfo, &r), STATUS_SUCCESS);
  // Twelve hex digits at offset 40, the same six bytes that end the calling name above.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 40), 12), "024e42000000");
  EXPECT_EQ(Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_DISCONNECT), STATUS_SUCCESS);
  // Gives NetBIOS one more chance to move on before the open sessions are counted.
  h_.m().ServicePoint();
  EXPECT_EQ(netbios_->open_sessions(), 0);
}

TEST_F(TrnbiosTest, TheCallNameOfAnAddress) {
  // The result is up to 15 characters padded with dots, then a zero. The 23-character name is cut
  // after "A-VERY-LONG-SER"; in the datagram form the blanks become dots and the '<' in the last
  // place gives way to the zero; dots already in a name stay.
  const struct {
    const char* name;
    const char* call;
  } cases[] = {
      {"SRV01", "SRV01..........\0"},
      {"A-VERY-LONG-SERVER-NAME", "A-VERY-LONG-SER\0"},
      {"SRV01          <", "SRV01..........\0"},  // the datagram form from a browser
      {"X..", "X..............\0"},
  };
  for (const auto& c : cases) {
    uint8_t name[16] = {};
    // A name of 16 or more characters fills the array and leaves no terminator, so the conversion
    // must go by the size.
    std::memcpy(name, c.name, std::min<size_t>(16, std::strlen(c.name)));
    uint8_t call[16];
    TrnbiosCallName(name, call);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(call), 16), Bytes(c.call, 16)) << c.name;
  }
}

TEST_F(TrnbiosTest, TheConnectLooksForAnAdapterFromTheConfiguredLana) {
  SessionPeer peer;
  // LanaNumber 3 with only LANA 0 working: 3, 4, 5, 6, 7, then 0, where the call is made.
  NetBios({0}, {{0, "SRV01", peer.endpoint()}});
  ASSERT_EQ(Open({"Address=SRV01", "LanaNumber=3"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  EXPECT_EQ(netbios_->calls(NCB_ADAPTER_STATUS), 6u);
  EXPECT_EQ(netbios_->calls(NCB_CALL), 1u);
  // Open reuses link_, so the first driver has to be unloaded before the second one is loaded.
  Unload();
  // An adapter whose network does not know the name is passed over for the next.
  SessionPeer second;
  NetBios({0, 5}, {{0, "SRV01", second.endpoint()}});
  ASSERT_EQ(Open({"Address=SRV01", "LanaNumber=3"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // From 3 the search finds LANA 5, where the call fails, then wraps round to 0, where it
  // succeeds: two calls. The new NetBIOS object counts from zero.
  EXPECT_EQ(netbios_->calls(NCB_CALL), 2u);
  EXPECT_TRUE(second.calls());
}

TEST_F(TrnbiosTest, WithoutNetBiosOrAServerTheConnectFailsWith254) {
  // This peer takes the TCP connection and reads the call, but answers with a refusal and closes.
  SessionPeer refusing(false);
  const struct {
    bool netbios;
    const char* address;
  } cases[] = {
      {false, "SRV01"},   // no NetBIOS at all
      {true, "NOBODY"},   // a name no LANA knows
      {true, "REFUSER"},  // a server that does not take the call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    netbios_.reset();
    if (c.netbios) NetBios({0, 1}, {{0, "REFUSER", refusing.endpoint()}});
    // Opening succeeds even without NetBIOS; the three causes show up only at the connect, with
    // the same error.
    ASSERT_EQ(Open({std::string("Address=") + c.address}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    ExpectError(254, "NetBIOS not available");
    Unload();
  }
}

TEST_F(TrnbiosTest, TheServersEndOfTheSessionIsReported) {
  SessionPeer peer;
  NetBios({0}, {{0, "SRV01", peer.endpoint()}});
  ASSERT_EQ(Open({"Address=SRV01"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // These two polls take the two connect events.
  Poll();
  Poll();
  peer.Send("last words");
  // The peer closes only after its queued output has gone out, so the message precedes the end of
  // the session.
  peer.Close();
  // The condition can't hold, so polling goes on until a poll fails; the text must have been
  // delivered by then.
  EXPECT_EQ(PollUntil([] { return false; }), ERR_PD_ERROR);
  EXPECT_EQ(upper_->received, "last words");
  ExpectError(10, "Session has been closed");
}

TEST_F(TrnbiosTest, AMessageLongerThanTheReceiveBufferArrivesWhole) {
  SessionPeer peer;
  NetBios({0}, {{0, "SRV01", peer.endpoint()}});
  ASSERT_EQ(Open({"Address=SRV01"}, {"OutBufLength=16"}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // At 40 bytes the message is more than twice the configured 16, so it has to be put together
  // from several pieces.
  const std::string message(40, 'm');
  peer.Send(message);
  ASSERT_EQ(PollUntil([&] { return upper_->received.size() >= 40; }), STATUS_SUCCESS)
      << LastError().code;
  EXPECT_EQ(upper_->received, message);
}

}  // namespace
