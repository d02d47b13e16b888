/*
 * Drives a virtual-clock Machine through the interrupts by which a DOS program talks to a NetWare
 * requester, then checks the settings parser by itself. The fixture feeds settings text through
 * that parser into a MachineConfig, builds the machine from it and allocates one guest block,
 * seg_, where the tests lay out requests, replies and a stack. Each fixture test calls Start
 * first, because m_ is null and seg_ is zero until then. Results are read back from the registers
 * and from guest memory.
 */
#include "machine/netware.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/ncpwire.h"

namespace machine {
namespace {

class NetWareMachineTest : public ::testing::Test {
 protected:
  void Start(const char* requester) {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.drives = {{'C', "/tmp", true, 0}, {'F', "/tmp", true, 0, true}};
    std::string error;
    bool handled = false;
    ParseNetWareSetting("netware", requester, &cfg.netware, &error, &handled);
    ParseNetWareSetting("netware_drive", "f", &cfg.netware, &error, &handled);
    // A property of two segments and a bit: 200 bytes.
    std::string value;
    // Each byte is a hex digit followed by 0, so byte i is (i % 16) << 4: byte 0 is 00h, byte 127
    // is F0h and byte 128 is 00h again. The std::string makes the plus a concatenation, not
    // pointer arithmetic.
    for (int i = 0; i < 200; ++i) value += "0123456789ABCDEF"[i % 16] + std::string("0");
    ParseNetWareSetting("netware_property", "083D LONG LIST " + value, &cfg.netware, &error,
                        &handled);
    m_ = std::make_unique<Machine>(cfg);
    uint16_t largest = 0;
    // A failed ASSERT here only leaves Start; the calling test goes on with seg_ unset.
    ASSERT_EQ(m_->memory().Allocate(64, 0x0100, &seg_, &largest), 0);
  }
  uint8_t* At(uint16_t off) { return m_->arena().At(FarPtr{seg_, off}); }

  std::unique_ptr<Machine> m_;
  uint16_t seg_ = 0;
};

// The shell's request, written by hand: Read Property Value of LONG's LIST, segment `segment`
// (the rest of the request: 4 + 4 + 6 bytes).
std::vector<uint8_t> Request(uint8_t segment) {
  // The first two bytes are the length, high byte first, and do not count themselves: 000Eh is 14
  // of the 16 bytes. Both names carry a length byte in front.
  return {0x00, 0x0E, 0x3D,    0x08, 0x3D, 0x04, 'L', 'O',
          'N',  'G',  segment, 0x04, 'L',  'I',  'S', 'T'};
}

TEST_F(NetWareMachineTest, TheShellAnswersFromItsTablesAndTheBindery) {
  Start("netx");
  Regs r;
  r.set_ah(kShellConnectionNumber);
  m_->Int(0x21, r);
  EXPECT_EQ(r.al(), 3);
  // The connection number comes back as two ASCII digits as well, tens in CL and units in CH:
  // "03".
  EXPECT_EQ(r.cx, ('3' << 8) | '0');
  r = Regs{};
  r.ax = kShellDriveFlags;
  m_->Int(0x21, r);
  const uint8_t* flags = m_->arena().At(FarPtr{r.es, r.si}, kShellDrives);
  ASSERT_NE(flags, nullptr);
  EXPECT_EQ(flags[0], 0);                   // A: free
  EXPECT_EQ(flags[2], kShellDriveLocal);    // C:
  EXPECT_EQ(flags[5], kShellDriveNetWare);  // F:
  // Segment by segment: 128 bytes and more to come, then the last 72 and the rest zero, then
  // no third segment.
  struct Case {
    uint8_t segment;
    uint8_t completion;
    uint8_t first, last, more;
  } cases[] = {{1, kNcpOk, 0x00, 0xF0, 0xFF},
               {2, kNcpOk, 0x00, 0x00, 0x00},
               {3, kNcpNoSuchSegment, 0, 0, 0},
               {0, kNcpNoSuchSegment, 0, 0, 0}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> q = Request(c.segment);
    std::memcpy(At(0), q.data(), q.size());
    // The reply area starts out non-zero, so the zeros expected for segment 2 must have been
    // written by the call.
    std::memset(At(256), 0xEE, kNcpPropertyReplySize);
    r = Regs{};
    r.set_ah(kShellNcpRequest);
    r.set_al(kNcpFunctionBindery);
    r.ds = seg_;
    r.si = 0;
    r.cx = static_cast<uint16_t>(q.size());
    r.es = seg_;
    r.di = 256;
    r.dx = kNcpPropertyReplySize;
    m_->Int(0x21, r);
    ASSERT_EQ(r.al(), c.completion) << int{c.segment};
    if (c.completion != kNcpOk) continue;
    EXPECT_EQ(*At(256), c.first);
    EXPECT_EQ(*At(256 + 127), c.last);
    EXPECT_EQ(*At(256 + 128), c.more);
  }
  // The two refused segments count as requests too.
  EXPECT_EQ(m_->netware()->ncp_requests(), 4);
  // A request that is not one: the server refuses it.
  std::vector<uint8_t> q = Request(1);
  // The length now claims 15 bytes where 14 follow. Only AX and CX are set again below; the
  // pointers and DX carry over from the loop's last call.
  q[1] = 0x0F;
  std::memcpy(At(0), q.data(), q.size());
  r.set_ah(kShellNcpRequest);
  r.set_al(kNcpFunctionBindery);
  r.cx = static_cast<uint16_t>(q.size());
  m_->Int(0x21, r);
  EXPECT_EQ(r.al(), kNcpBadRequest);
}

TEST_F(NetWareMachineTest, VlmAnswersItsInstallCheckOnly) {
  Start("vlm");
  Regs r;
  r.ax = kVlmInstallCheck;
  // With BX at 1 the check must not report an installed requester; AX = 0 is the installed answer,
  // and it comes with BX at 0.
  r.bx = 1;
  m_->Int(0x2F, r);
  EXPECT_NE(r.ax, 0);
  r = Regs{};
  r.ax = kVlmInstallCheck;
  m_->Int(0x2F, r);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ((FarPtr{r.es, r.bx}), kVlmEntry);
  // The function and the destination come from the stack: 10h/0Fh, one connection.
  uint8_t* stack = At(0);
  const uint8_t words[6] = {kVlmConnectionCount, 0, kVlmDestConnections, 0, 0, 0};
  std::memcpy(stack, words, sizeof(words));
  r = Regs{};
  r.ss = seg_;
  r.sp = 0;
  ASSERT_TRUE(m_->CallFarEntry(kVlmEntry, r));
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.cx, 1);
  // Without the shell, int 21h AH=DCh is DOS's: CX stays 0.
  r = Regs{};
  r.set_ah(kShellConnectionNumber);
  m_->Int(0x21, r);
  EXPECT_EQ(r.cx, 0);
}

// Refused values are still reported as handled, so a bad value can be told from a foreign key. A
// property may lack its value but not its name, an odd count of hex digits is refused, and so are
// a three-digit type and a 16-character name.
TEST(NetWareSettingsTest, KeysAreChecked) {
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {
      {"netware", "both", true},
      {"netware", "yes", false},
      {"netware_attach", "drive", true},
      {"netware_attach", "later", false},
      {"netware_drive", "F", true},
      {"netware_drive", "FG", false},
      {"netware_server", "00000001:00007F000001:0451", true},
      {"netware_server", "00000001:00007F000001", false},
      {"netware_property", "083D ZRABROWSER NET_ADDRESS 00000001:00007F000001:85BA", true},
      {"netware_property", "083D ZRABROWSER NET_ADDRESS 0000000", false},
      {"netware_property", "083D ZRABROWSER NET_ADDRESS", true},
      {"netware_property", "083D ZRABROWSER", false},
      {"netware_property", "83D ZRABROWSER NET_ADDRESS 00", false},
      {"netware_property", "083D ZRABROWSER PROPERTY_NAME_16 00", false},
  };
  for (const Case& c : cases) {
    NetWareSettings s;
    std::string error;
    bool handled = false;
    EXPECT_EQ(ParseNetWareSetting(c.key, c.value, &s, &error, &handled), c.ok)
        << c.key << " " << c.value;
    EXPECT_TRUE(handled);
  }
  NetWareSettings s;
  std::string error;
  // Starts as true so that the parser itself has to clear it for a key it does not know.
  bool handled = true;
  ParseNetWareSetting("ipx", "yes", &s, &error, &handled);
  EXPECT_FALSE(handled);
}

}  // namespace
}  // namespace machine
