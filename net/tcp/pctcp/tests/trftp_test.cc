#include "net/trftp.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "machine/netstack.h"
#include "machine/pctcp.h"
#include "machine/pic.h"
#include "tdharness.h"
#include "testresolver.h"
#include "transport_fixture.h"

namespace {

struct PcTcpTraits {
  using Stack = machine::PcTcp;
  static const machine::ModuleDescriptor* Module() { return TrFtpModule(); }
  static constexpr const char* kSection = kTrFtpSection;
  static constexpr const char* kTransportDriver = "TCP/IP - FTP";
  static constexpr const char* kModulePath = "C:\\TRFTP.DDL";
};

// In front of the machine's kernel: keeps every call's function and length, and answers the
// writes queued in `writes` itself (a count taken, or a failure with a number).
struct KernelTap {
  machine::InterruptVector kernel;
  std::vector<std::pair<uint8_t, uint16_t>> calls;  // AH, CX
  struct Answer {
    uint8_t error;
    uint16_t taken;
  };
  std::deque<Answer> writes;
  // When set, function 30h fails with this number (0 included).
  int refuse_check = -1;

  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<KernelTap*>(context);
    self->calls.push_back({r.ah(), r.cx});
    if (r.ah() == machine::kPcTcpBeforeOpen && self->refuse_check >= 0) {
      r.set_carry(true);
      r.set_al(static_cast<uint8_t>(self->refuse_check));
      return;
    }
    if (r.ah() == machine::kPcTcpWrite && !self->writes.empty()) {
      const Answer a = self->writes.front();
      self->writes.pop_front();
      r.set_carry(a.error != 0);
      if (a.error != 0) {
        r.set_al(a.error);
      } else {
        r.ax = a.taken;
      }
      return;
    }
    machine::Pic::Call(self->kernel, r);
  }
  size_t Count(uint8_t function) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.first == function ? 1 : 0;
    return n;
  }
};

class TrFtpTest : public TcpTransportTest<PcTcpTraits> {
 protected:
  // Puts the tap in front of the kernel's vector; the kernel keeps its entry and signature.
  void Tap() {
    tap_.kernel = h_.m().pic().GetVector(stack_->vector());
    h_.m().pic().SetVector(stack_->vector(), {&KernelTap::Interrupt, &tap_, tap_.kernel.entry});
  }
  // Opens and connects to `peer` through the test resolver, up to the connected event.
  void Connected(Listener& peer) {
    ASSERT_EQ(Open({"Address=srv:" + std::to_string(peer.Port())}), STATUS_SUCCESS);
    ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(Poll(), ENG_EVENT_TTY_CONNECTED);
    EXPECT_EQ(Poll(), ENG_EVENT_CONNECTED);
  }
  KernelTap tap_;
};

// The kernel's calls of the connect, in order, then a whole session; the module information
// carries family 2 and the local address at byte 42.
TEST_F(TrFtpTest, ASessionThroughTheKernel) {
  Listener peer;
  machine::NetworkSettings settings;
  settings.remaps.push_back({2000, {machine::kNetLoopback, peer.Port()}});
  Stack(settings);
  Tap();
  ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(link_.proc_count, 9);
  tap_.calls.clear();
  ASSERT_EQ(Set(PDINFO_CONNECT), STATUS_SUCCESS);
  const std::vector<std::pair<uint8_t, uint16_t>> connect = {
      {0x30, 0x40}, {0x22, 0}, {0x20, 4}, {0x13, 0}, {0x20, 0}};
  EXPECT_EQ(tap_.calls, connect);
  EXPECT_EQ(stack_->timeout_ms(1), 30000u);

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

  ASSERT_NO_FATAL_FAILURE(CheckTheSessionAfterTheConnect(peer));
  EXPECT_EQ(stack_->open_descriptors(), 0);
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
}

TEST_F(TrFtpTest, TheAddressNamesTheHostAndThePort) {
  CheckTheAddressNamesTheHostAndThePort();
}

// A broken connection is reported, never taken for silence.
TEST_F(TrFtpTest, AServerThatClosesOrResetsEndsTheSession) {
  CheckAServerThatClosesOrResetsEndsTheSession(19, "End of receive", 20, "Connection reset");
}

// No vector carries the signature: the open fails before anything is allocated; once the
// kernel is loaded, the next open finds it.
TEST_F(TrFtpTest, WithoutTheKernelTheOpenFails) {
  EXPECT_EQ(Open({"Address=srv"}), ERR_TRANSPORT_NOT_AVAILABLE);
  Unload();
  EXPECT_EQ(h_.HeapFree(), heap_before_);
  Stack(machine::NetworkSettings{});
  EXPECT_EQ(Open({"Address=srv"}), STATUS_SUCCESS);
}

// A refused open closes its descriptor; the caller sees the kernel's text under "TCP/IP".
TEST_F(TrFtpTest, ARefusedOpenClosesItsDescriptor) {
  Listener closed;
  const uint16_t port = closed.Port();
  close(closed.fd);
  closed.fd = -1;
  Stack(machine::NetworkSettings{});
  ASSERT_EQ(Open({"Address=srv:" + std::to_string(port)}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(12, "No process listening on socket");
  EXPECT_EQ(stack_->open_descriptors(), 0);
  EXPECT_EQ(stack_->sockets().open_count(), 0);
  EXPECT_EQ(stack_->calls(machine::kPcTcpClose), 1u);

  // The check before the open refuses the address: nothing more is asked.
  Unload();
  TestResolverAnswers().address[0] = 0;
  TestResolverAnswers().address[3] = 0;
  ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
  EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
  ExpectError(10, "Host unreachable");
  EXPECT_EQ(stack_->calls(machine::kPcTcpNewDescriptor), 1u);
}

// A poll with nothing waiting is one peek; writes the kernel takes in part, or refuses with 21,
// are sent on later polls; another refusal ends the connection.
TEST_F(TrFtpTest, PollsAndWrites) {
  Listener peer;
  Stack(machine::NetworkSettings{});
  Tap();
  ASSERT_NO_FATAL_FAILURE(Connected(peer));

  tap_.calls.clear();
  EXPECT_EQ(Poll(), ENG_EVENT_IDLE);
  const std::vector<std::pair<uint8_t, uint16_t>> peek = {{0x1B, 0}};
  EXPECT_EQ(tap_.calls, peek);

  const std::string data(300, 'x');
  tap_.writes = {{0, 100}, {21, 0}};
  tap_.calls.clear();
  EXPECT_EQ(Write(data), STATUS_SUCCESS);
  EXPECT_EQ(PollUntil([&] { return upper_->done.size() == 1; }), STATUS_SUCCESS);
  std::vector<uint16_t> lengths;
  for (const auto& c : tap_.calls) {
    if (c.first == machine::kPcTcpWrite) lengths.push_back(c.second);
  }
  // 100 taken of 300; the rest refused once, then taken whole.
  EXPECT_EQ(lengths, (std::vector<uint16_t>{300, 200, 200}));
  std::string got;
  while (got.size() < 200) {
    const std::string more = peer.Read();
    if (more.empty()) break;
    got += more;
  }
  EXPECT_EQ(got, std::string(200, 'x'));
  EXPECT_EQ(LastError().code, 0);

  tap_.writes = {{20, 0}};
  EXPECT_EQ(Write("more"), ERR_PD_ERROR);
  ExpectError(20, "Connection reset");
}

// A failed connect shows the kernel's text for its number, the fallback for every other; a
// failure without a number is not taken for success.
TEST_F(TrFtpTest, TheKernelsTexts) {
  Stack(machine::NetworkSettings{});
  Tap();
  const struct {
    int refusal;
    uint16_t code;
    const char* text;
  } cases[] = {{1, 1, "Address in use"},
               {13, 13, "Timeout"},
               {16, 16, "Bad response from server"},
               {28, 28, "got ICMP error"},
               {39, 39, "FTP TCP Kernel Not Loaded"},
               {40, 40, "Transport Driver error"},
               {0, 255, "Transport Driver error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    tap_.refuse_check = c.refusal;
    ASSERT_EQ(Open({"Address=srv:2000"}), STATUS_SUCCESS);
    EXPECT_EQ(Set(PDINFO_CONNECT), ERR_PD_ERROR);
    ExpectError(c.code, c.text);
    Unload();
  }
  EXPECT_EQ(stack_->calls(machine::kPcTcpNewDescriptor), 0u);
}

}  // namespace
