/*
 * Runs the TRLANWP transport module through the shared TCP transport tests, over the machine's LAN
 * WorkPlace stack and loopback peers. The traits give the fixture the module, section and texts;
 * the tests here add the stack's error numbers and the module information it returns.
 */
#include "net/trlanwp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "machine/lanwp.h"
#include "machine/netstack.h"
#include "tdharness.h"
#include "testresolver.h"
#include "transport_fixture.h"

namespace {

// What the shared fixture needs to know about this transport, fixed at compile time.
struct LanWpTraits {
  using Stack = machine::LanWorkPlace;
  static const machine::ModuleDescriptor* Module() { return TrLanWpModule(); }
  static constexpr const char* kSection = kTrLanWpSection;
  static constexpr const char* kTransportDriver = "TCP/IP - Novell Lan WorkPlace";
  static constexpr const char* kModulePath = "C:\\TRLANWP.DDL";
};

class TrLanWpTest : public TcpTransportTest<LanWpTraits> {};

TEST_F(TrLanWpTest, ASessionThroughTheStackInterface) {
  Listener peer;
  machine::NetworkSettings settings;
  // Sends the machine's port 2000 to the port the listener was given on loopback, so the address
  // string can stay constant.
  settings.remaps.push_back({2000, {machine::kNetLoopback, peer.Port()}});
  Stack(settings);
  ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(link_.proc_count, 9);

  // The module information: class, OutBufLength, the version bytes, family 2 and the machine's
  // own address.
  uint8_t info[60];
  DriverModuleInfoRequest request = {info, sizeof(info)};
  ASSERT_EQ(Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  uint8_t golden[60] = {60, 0, 0, 5, 1, 2};
  golden[36] = 0x00;
  golden[37] = 0x02;
  golden[38] = 2;
  golden[42] = 127;
  golden[45] = 1;
  EXPECT_EQ(std::memcmp(info, golden, 60), 0);

  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  // A failed ASSERT in the helper returns from the helper alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(CheckTheSessionAfterTheConnect(peer));
  // Close and unload: the heap is as it was.
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
}

TEST_F(TrLanWpTest, TheAddressNamesTheHostAndThePort) {
  CheckTheAddressNamesTheHostAndThePort();
}

TEST_F(TrLanWpTest, ConnectFailuresAndTheirTexts) {
  // 61 is the stack's number for a refused connection.
  CheckConnectFailuresAndTheirTexts(61);
}

TEST_F(TrLanWpTest, AServerThatClosesOrResetsEndsTheSession) {
  // An orderly close is reported as 9 and a reset as 54, each with its text from the module's
  // table.
  CheckAServerThatClosesOrResetsEndsTheSession(9, "Connection closed", 54,
                                               "The host reset the connection");
}

TEST_F(TrLanWpTest, WithoutTheStackTheOpenFails) {
  // No stack is installed in this test, and the open itself has to notice, before a connect is
  // tried.
  EXPECT_EQ(Open({"Address=srv"}), ERR_TRANSPORT_NOT_AVAILABLE);
}

}  // namespace
