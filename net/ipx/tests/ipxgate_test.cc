/*
 * Checks the IPX gate against simulated machines with and without the driver: parsing hexadecimal
 * addresses, finding the entry point, and giving up control. The gate calls take no machine
 * argument and act on the machine that exists at the time, so each test builds its machine before
 * it touches the gate. The address test needs no machine.
 */
#include "net/ipxgate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/machine.h"

namespace {

// Writes the bytes in uppercase hexadecimal with a colon after the fourth, so a ten-byte address
// comes out in the same form as the wanted strings of the cases.
std::string Hex(const uint8_t* bytes, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02X", bytes[i]);
    s += b;
    if (i == 3) s += ':';
  }
  return s;
}

TEST(IpxHexAddress, ReadFromTheEndIntoNodeThenNetwork) {
  struct Case {
    const char* text;
    const char* want;  // network:node, or null when refused
  } cases[] = {
      {"1A2B:00001B2C3D4E", "00001A2B:00001B2C3D4E"},
      {"  1a2b-1b2c3d4e", "00001A2B:00001B2C3D4E"},
      {"ABC", "00000000:000000000ABC"},
      {"1:2", "00000001:000000000002"},
      {":FFFFFFFFFFFF", "00000000:FFFFFFFFFFFF"},
      {"12345678:", "12345678:000000000000"},
      {"", nullptr},
      {"   ", nullptr},
      {"SERVER", nullptr},
      {"1A2B 3C", nullptr},
      {"1:2:3", nullptr},
      {"1234567890ABC", nullptr},  // 13 digits for a 6-byte node
      {"123456789:1", nullptr},    // 9 digits for a 4-byte network
  };
  for (const Case& c : cases) {
    uint8_t out[kIpxNetworkNodeSize];
    const bool ok = IpxParseHexAddress(c.text, out);
    EXPECT_EQ(ok, c.want != nullptr) << c.text;
    // The bytes are compared only after a successful parse, because the array starts
    // uninitialised.
    if (ok && c.want != nullptr) {
      EXPECT_EQ(Hex(out, sizeof(out)), c.want) << c.text;
    }
  }
}

TEST(IpxGateTest, FoundOnlyWhereTheDriverAnswers) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  {
    // The inner scope ends this machine before the one with a driver is built, so the two never
    // exist together.
    machine::Machine bare(cfg);
    IpxGate gate{};
    EXPECT_FALSE(IpxGateFind(&gate));
    machine::Regs r;
    EXPECT_FALSE(IpxGateCall(&gate, machine::kSpxInstallCheck, &r));
  }
  cfg.ipx.loaded = true;
  machine::Machine m(cfg);
  IpxGate gate{};
  ASSERT_TRUE(IpxGateFind(&gate));
  EXPECT_EQ(gate.entry, machine::kIpxEntry);
  machine::Regs r;
  ASSERT_TRUE(IpxGateCall(&gate, machine::kSpxInstallCheck, &r));
  EXPECT_EQ(r.al(), 0xFF);
}

// Relinquishing control is IPX function 0Ah when the driver is there; without it the rest of the
// time slice goes to a multitasking host (int 2Fh AX=1680h).
TEST(IpxGateTest, RelinquishingControlWithoutTheDriverReleasesTheTimeSlice) {
  struct Multiplex {
    machine::InterruptVector dos;
    int releases = 0;
    static void Int2F(void* context, machine::Regs& r) {
      auto* self = static_cast<Multiplex*>(context);
      if (r.ax == 0x1680) ++self->releases;
      machine::Pic::Call(self->dos, r);
    }
  };
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  for (const bool loaded : {false, true}) {
    cfg.ipx.loaded = loaded;
    machine::Machine m(cfg);
    IpxGate gate{};
    ASSERT_EQ(IpxGateFind(&gate), loaded);
    // Keeps the previous handler so that Int2F can count the call and then pass it on.
    Multiplex multiplex{m.pic().GetVector(0x2F)};
    m.pic().SetVector(0x2F, {&Multiplex::Int2F, &multiplex});
    const uint64_t before = m.clock().NowMicros();
    IpxRelinquish(&gate);
    EXPECT_EQ(multiplex.releases, loaded ? 0 : 1) << loaded;
    EXPECT_GT(m.clock().NowMicros(), before) << "the rest of the machine ran";
    // The vector holds a pointer to the local object, so it must be put back before the object
    // goes out of scope.
    m.pic().SetVector(0x2F, multiplex.dos);
  }
}

}  // namespace
