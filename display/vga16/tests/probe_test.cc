// The chipset probe against each chipset the machine can be: the call it finds, the flags that
// chose it, and the 800x600 mode that call sets on that machine.
#include "vga16/probe.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16test.h"

namespace vga16 {
namespace {

using machine::VideoChipset;

// Writes to ports the machine leaves unmapped (or to any port, when laid over the card's),
// recorded in order.
struct PortSpy {
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  int reads = 0;
  void Map(machine::Machine& m, uint16_t first, uint16_t count) {
    m.MapPorts(
        first, count,
        [](void* c, uint16_t) -> uint8_t {
          ++static_cast<PortSpy*>(c)->reads;
          return 0xFF;
        },
        [](void* c, uint16_t port, uint8_t value) {
          static_cast<PortSpy*>(c)->writes.emplace_back(port, value);
        },
        this);
  }
};

TEST(SvgaProbe, EachChipsetGetsItsModeCall) {
  struct Case {
    const char* name;
    VideoChipset chipset;
    bool vesa;
    SvgaModeCall call;
    bool ProbeFlags::*flag;  // the flag that decided (null: none, or the probe ended at step 1)
  };
  const Case cases[] = {
      {"plain VGA", VideoChipset::kNone, false, {}, nullptr},
      {"plain VGA with a VESA BIOS", VideoChipset::kNone, true, {0x006A, 0}, &ProbeFlags::p2},
      {"mode 6Ah accepted", VideoChipset::kMode6A, true, {0x006A, 0}, nullptr},
      {"\"31\" in the ROM", VideoChipset::kRom31, true, {0x0054, 0}, &ProbeFlags::p3},
      {"AX=5F00h", VideoChipset::kInt10_5F, false, {0x0070, 0}, &ProbeFlags::p12},
      {"AX=7000h beside a VESA BIOS",
       VideoChipset::kInt10_70,
       true,
       {0x0070, 0x0002},
       &ProbeFlags::p4},
      {"ports 3DEh/3DFh", VideoChipset::kPort3DE, false, {0x0052, 0}, &ProbeFlags::p15},
      {"CRTC 2Eh and sequencer 06h", VideoChipset::kCrtc2E, false, {0x0079, 0}, &ProbeFlags::p9},
      {"sequencer 05h and 10h", VideoChipset::kSeq05, false, {0x0058, 0}, &ProbeFlags::p6},
      {"graphics controller bank 09h", VideoChipset::kGc09, false, {0x0058, 0}, &ProbeFlags::p11},
      {"sequencer 0Bh", VideoChipset::kSeq0B, false, {0x005B, 0}, &ProbeFlags::p7},
      {"CRTC 33h and 3CDh", VideoChipset::kCrtc33, false, {0x0029, 0}, &ProbeFlags::p13b},
      {"CRTC 25h and 3CDh", VideoChipset::kCrtc25, false, {0x0029, 0}, &ProbeFlags::p13},
      {"AX=6F00h", VideoChipset::kInt10_6F, false, {0x6F05, 0x0062}, &ProbeFlags::p8},
      {"graphics controller 0Fh reads 21h",
       VideoChipset::kGc0F21,
       false,
       {0x006A, 0},
       &ProbeFlags::p14a},
      {"graphics controller 0Fh reads 20h",
       VideoChipset::kGc0F20,
       false,
       {0x006A, 0},
       &ProbeFlags::p14b},
      {"AX=BF03h without VESA", VideoChipset::kInt10_BF, false, {}, &ProbeFlags::p5},
      {"sequencer 06h unlock without VESA", VideoChipset::kSeq06Swap, false, {}, &ProbeFlags::p10},
      {"AX=BF03h beside a VESA BIOS", VideoChipset::kInt10_BF, true, {0x006A, 0}, &ProbeFlags::p2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine::Machine m(machine::Virtual());
    SetChipset(m, c.chipset, c.vesa);
    ProbeFlags flags;
    const SvgaModeCall call = ProbeSvgaMode(ConventionalBuffer(m), &flags);
    EXPECT_EQ(call.ax, c.call.ax);
    EXPECT_EQ(call.bx, c.call.bx);
    if (c.flag != nullptr) {
      EXPECT_TRUE(flags.*c.flag);
    }
    EXPECT_EQ(SvgaModeFor(flags), c.chipset == VideoChipset::kMode6A ? SvgaModeCall{} : call);
    // The probe leaves the text screen as its mode set back to mode 3 left it: blank, the bytes
    // of the bank test (at B800:0000 and, in bank 1, 4 KB on) put back.
    EXPECT_EQ(m.video().mode(), 3);
    EXPECT_FALSE(m.video().planar());
    EXPECT_EQ(m.arena().Read16(0xB8000), 0x0720);
    EXPECT_EQ(m.arena().Read16(0xB9000), 0x0720);
    // A call the chipset's BIOS answers sets its 800x600 planar mode.
    if (c.chipset != VideoChipset::kNone && call.found() && c.flag != &ProbeFlags::p14a &&
        c.flag != &ProbeFlags::p14b && c.flag != &ProbeFlags::p2) {
      machine::Int10(m, call.ax, call.bx);
      EXPECT_TRUE(m.video().planar());
      machine::GraphicsScreen screen;
      ASSERT_TRUE(m.video().ReadGraphics(&screen));
      EXPECT_EQ(screen.width, 800);
      EXPECT_EQ(screen.height, 600);
    }
  }
}

// The flags against the table, where several are set: the earlier row wins.
TEST(SvgaProbe, TheFirstRowThatAppliesWins) {
  struct Case {
    const char* name;
    ProbeFlags flags;
    SvgaModeCall call;
  };
  auto with = [](std::initializer_list<bool ProbeFlags::*> set) {
    ProbeFlags f;
    for (bool ProbeFlags::*flag : set) f.*flag = true;
    return f;
  };
  const Case cases[] = {
      {"P4 over P2", with({&ProbeFlags::p4, &ProbeFlags::p2}), {0x0070, 0x0002}},
      {"P12 over P4", with({&ProbeFlags::p12, &ProbeFlags::p4}), {0x0070, 0}},
      {"P3 over everything",
       with({&ProbeFlags::p3, &ProbeFlags::p12, &ProbeFlags::p2}),
       {0x0054, 0}},
      {"P15 over P9", with({&ProbeFlags::p15, &ProbeFlags::p9}), {0x0052, 0}},
      {"P8 over P2", with({&ProbeFlags::p8, &ProbeFlags::p2}), {0x6F05, 0x0062}},
      {"P5 and P10 alone", with({&ProbeFlags::p5, &ProbeFlags::p10}), {}},
      {"P13b alone is not P13", with({&ProbeFlags::p13b}), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SvgaModeFor(c.flags), c.call) << c.name;
}

// A BIOS that sets mode 6Ah answers at once: no register of any chipset is touched.
TEST(SvgaProbe, ModeSixAhEndsTheProbeBeforeAnyRegister) {
  machine::Machine m(machine::Virtual());
  SetChipset(m, VideoChipset::kMode6A, /*vesa=*/true);
  PortSpy spy;
  spy.Map(m, 0x3C0, 0x20);
  spy.Map(m, 0x3BF, 1);
  ProbeFlags flags;
  EXPECT_EQ(ProbeSvgaMode(ConventionalBuffer(m), &flags), (SvgaModeCall{0x006A, 0}));
  EXPECT_TRUE(spy.writes.empty());
  EXPECT_EQ(spy.reads, 0);
  EXPECT_EQ(m.video().mode(), 3);
}

// The key that opens the segment register through 3BFh and 3D8h is closed again after the test.
TEST(SvgaProbe, TheSegmentRegisterKeyIsClosedAgain) {
  machine::Machine m(machine::Virtual());
  SetChipset(m, VideoChipset::kCrtc33, /*vesa=*/true);
  PortSpy spy;
  spy.Map(m, 0x3BF, 1);
  spy.Map(m, 0x3D8, 1);
  ProbeSvgaMode(ConventionalBuffer(m), nullptr);
  const std::vector<std::pair<uint16_t, uint8_t>> want = {
      {0x3BF, 0x03}, {0x3D8, 0xA0}, {0x3BF, 0x01}, {0x3D8, m.arena().Read8(0x465)}};
  EXPECT_EQ(spy.writes, want);
  EXPECT_EQ(m.arena().Read8(0x465), 0x29) << "mode 3's mode control byte";
}

}  // namespace
}  // namespace vga16
