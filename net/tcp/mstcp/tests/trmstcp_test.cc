#include "net/trmstcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/mstcp.h"
#include "machine/netstack.h"
#include "tdharness.h"
#include "testresolver.h"
#include "transport_fixture.h"

namespace {

struct MsTcpTraits {
  using Stack = machine::MsTcp;
  static const machine::ModuleDescriptor* Module() { return TrMsTcpModule(); }
  static constexpr const char* kSection = kTrMsTcpSection;
  static constexpr const char* kTransportDriver = "TCP/IP - Microsoft";
  static constexpr const char* kModulePath = "C:\\TRMSTCP.DDL";
};

class TrMsTcpTest : public TcpTransportTest<MsTcpTraits> {};

TEST_F(TrMsTcpTest, ASessionThroughTheStackInterface) {
  Listener peer;
  machine::NetworkSettings settings;
  settings.remaps.push_back({2000, {machine::kNetLoopback, peer.Port()}});
  Stack(settings);
  ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(link_.proc_count, 9);

  // Another module's TCPDRV$ handle, which this transport must leave open.
  uint16_t other = 0;
  ASSERT_EQ(h_.clib->ClibDosOpen("TCPDRV$", 0, &other), 0);
  const uint16_t in_use = h_.m().files().files_in_use();

  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  EXPECT_EQ(h_.m().files().files_in_use(), in_use + 1);  // the transport's own handle

  // The module information: class, OutBufLength, the version bytes, family 2 and, from byte
  // 40, the local socket address from its port on.
  uint8_t info[60];
  DriverModuleInfoRequest request = {info, sizeof(info)};
  ASSERT_EQ(Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  uint8_t golden[60] = {60, 0, 0, 5, 1, 2};
  golden[36] = 0x00;
  golden[37] = 0x02;
  golden[38] = 2;
  golden[40] = info[40];  // the local port, whatever the host gave
  golden[41] = info[41];
  golden[42] = 127;
  golden[45] = 1;
  EXPECT_EQ(std::memcmp(info, golden, 60), 0);
  EXPECT_NE(info[40] | info[41], 0);

  ASSERT_NO_FATAL_FAILURE(CheckTheSessionAfterTheConnect(peer));
  EXPECT_EQ(stack_->stream_send_flags(), 4);  // every write is sent with flags 4
  // Only its own TCPDRV$ handle was closed.
  EXPECT_EQ(h_.m().files().files_in_use(), in_use);
  uint8_t block[25] = {3, 0, 'S', 'O'};
  uint16_t done = 0;
  EXPECT_EQ(h_.m().files().IoctlRead(other, block, sizeof(block), &done), 0);
  h_.clib->ClibDosClose(other);
  // Close and unload: the heap is as it was.
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
}

TEST_F(TrMsTcpTest, TheAddressNamesTheHostAndThePort) {
  CheckTheAddressNamesTheHostAndThePort();
}

TEST_F(TrMsTcpTest, ConnectFailuresAndTheirTexts) {
  CheckConnectFailuresAndTheirTexts(122);
}

TEST_F(TrMsTcpTest, AServerThatClosesOrResetsEndsTheSession) {
  CheckAServerThatClosesOrResetsEndsTheSession(114, "The host dropped the network connection", 116,
                                               "The host reset the connection");
}

// The stack is first asked for at connect: the open succeeds, the connect fails with its text.
TEST_F(TrMsTcpTest, WithoutTheStackTheConnectFails) {
  ASSERT_EQ(Open({"Address=127.0.0.1:2000"}, {}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(123, "The SOCKETS.EXE TSR is not loaded, or the host is down");
}

// The resolver hands back 127.0.0.5 for the name, and the port of the Address is used: only a
// listener on 127.0.0.5 at that port can take the connection.
TEST_F(TrMsTcpTest, TheResolvedAddressAndThePortOfTheAddress) {
  Listener peer;
  close(peer.fd);
  peer.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000005);
  ASSERT_EQ(bind(peer.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(listen(peer.fd, 4), 0);
  Stack(machine::NetworkSettings{});
  TestResolverAnswers().address[3] = 5;
  ASSERT_EQ(Open({"Address=srv:" + std::to_string(peer.Port())}), STATUS_SUCCESS);
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  EXPECT_TRUE(peer.Accept());
}

}  // namespace
