// The EMS driver: how a program finds it, its functions, and the page frame's swapped contents.
#include "machine/ems.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/machine.h"

namespace machine {
namespace {

MachineConfig WithEms(bool on) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.ems_present = on;
  cfg.ems_kb = 256;  // 16 pages
  return cfg;
}

Regs Int67(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.dx = dx;
  m.Int(0x67, r);
  return r;
}

// As a program looks for the driver: the int 67h vector's segment, offset 10.
std::string NameAtVectorSegment(Machine& m) {
  Regs r;
  r.ax = 0x3567;
  m.Int(0x21, r);
  const char* name = reinterpret_cast<const char*>(m.arena().At(FarPtr{r.es, 10}, 8));
  return std::string(name, 8);
}

TEST(Ems, TheDriverIsFoundByItsDeviceName) {
  Machine with(WithEms(true));
  EXPECT_EQ(NameAtVectorSegment(with), "EMMXXXX0");
  uint16_t handle = 0;  // the name opens as a device
  EXPECT_EQ(with.files().Open(kEmsDeviceName, kOpenReadWrite, &handle), kDosOk);
  EXPECT_EQ(Int67(with, 0x4000).ah(), 0);
  EXPECT_EQ(Int67(with, 0x4600).al(), 0x40);

  Machine without(WithEms(false));
  EXPECT_NE(NameAtVectorSegment(without), "EMMXXXX0");
}

TEST(Ems, PagesAreHandedOutUnderHandlesAndCounted) {
  Machine m(WithEms(true));
  EXPECT_EQ(Int67(m, 0x4100).bx, 0xE000);
  Regs r = Int67(m, 0x4200);
  EXPECT_EQ(r.bx, 16);
  EXPECT_EQ(r.dx, 16);
  struct Case {
    uint16_t pages;
    uint8_t ah;
  };
  const Case cases[] = {
      {0, kEmsErrZeroPages}, {17, kEmsErrMoreThanTotal}, {10, 0}, {7, kEmsErrMoreThanFree}, {6, 0}};
  uint16_t handles[2] = {};
  int got = 0;
  for (const Case& c : cases) {
    r = Int67(m, 0x4300, c.pages);
    EXPECT_EQ(r.ah(), c.ah) << c.pages << " pages";
    if (c.ah == 0) handles[got++] = r.dx;
  }
  EXPECT_NE(handles[0], 0);
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_EQ(Int67(m, 0x4200).bx, 0);
  EXPECT_EQ(Int67(m, 0x4500, 0, handles[0]).ah(), 0);
  EXPECT_EQ(Int67(m, 0x4200).bx, 10);
  EXPECT_EQ(Int67(m, 0x4500, 0, handles[0]).ah(), kEmsErrBadHandle);  // released already
  EXPECT_EQ(Int67(m, 0x4500, 0, 0).ah(), kEmsErrBadHandle);           // the system's
  EXPECT_EQ(Int67(m, 0x4F00).ah(), kEmsErrBadFunction);
}

// Bytes written through the frame belong to the logical page mapped there: mapping another page
// brings its bytes, mapping the first back brings the written ones.
TEST(Ems, MappingSwapsThePageFramesContents) {
  Machine m(WithEms(true));
  const uint16_t a = Int67(m, 0x4300, 3).dx;
  const uint16_t b = Int67(m, 0x4300, 2).dx;
  const uint32_t frame = 0xE0000;
  auto map = [&](uint8_t physical, uint16_t logical, uint16_t handle) {
    return Int67(m, static_cast<uint16_t>(0x4400 | physical), logical, handle).ah();
  };
  ASSERT_EQ(map(0, 0, a), 0);
  ASSERT_EQ(map(1, 2, a), 0);
  m.arena().Write8(frame + 5, 0xA0);
  m.arena().Write8(frame + kEmsPageSize + 16383, 0xA2);
  ASSERT_EQ(map(0, 1, b), 0);
  EXPECT_EQ(m.arena().Read8(frame + 5), 0);  // a fresh page reads 0
  m.arena().Write8(frame + 5, 0xB1);
  ASSERT_EQ(map(0, 0, a), 0);
  EXPECT_EQ(m.arena().Read8(frame + 5), 0xA0);
  // The same logical page in two physical pages: the second map sees what the first held.
  m.arena().Write8(frame + 9, 0x99);
  ASSERT_EQ(map(3, 0, a), 0);
  EXPECT_EQ(m.arena().Read8(frame + 3 * kEmsPageSize + 9), 0x99);
  ASSERT_EQ(map(2, 1, b), 0);
  EXPECT_EQ(m.arena().Read8(frame + 2 * kEmsPageSize + 5), 0xB1);
  ASSERT_EQ(map(1, 0xFFFF, a), 0);  // unmapped: page 2 of a keeps what it had
  ASSERT_EQ(map(1, 2, a), 0);
  EXPECT_EQ(m.arena().Read8(frame + kEmsPageSize + 16383), 0xA2);
  EXPECT_EQ(m.ems()->maps(), 8u);

  EXPECT_EQ(map(4, 0, a), kEmsErrBadPhysicalPage);
  EXPECT_EQ(map(0, 3, a), kEmsErrBadLogicalPage);
  EXPECT_EQ(map(0, 0, 77), kEmsErrBadHandle);
  // A released handle's pages leave the frame; a new handle's pages start at 0.
  ASSERT_EQ(Int67(m, 0x4500, 0, a).ah(), 0);
  const uint16_t c = Int67(m, 0x4300, 3).dx;
  ASSERT_EQ(map(0, 0, c), 0);
  EXPECT_EQ(m.arena().Read8(frame + 5), 0);
  EXPECT_EQ(m.ems()->maps(), 9u);
}

// The page frame is carved out of the upper memory the settings give DOS: with D000-EFFF
// configured, upper blocks come from D000-DFFF only.
TEST(Ems, ThePageFrameIsNotUpperMemory) {
  MachineConfig cfg = WithEms(true);
  cfg.upper = {UpperRegion{0xD000, 0x2000}};
  Machine m(cfg);
  ASSERT_EQ(m.memory().SetUpperLink(true), 0);
  m.memory().SetStrategy(0x80);  // upper memory first
  int upper_blocks = 0;
  for (int i = 0; i < 8; ++i) {
    uint16_t seg = 0, largest = 0;
    ASSERT_EQ(m.memory().Allocate(0x400, 0x1234, &seg, &largest), 0);
    if (seg < 0xA000) break;
    ++upper_blocks;
    EXPECT_LE(seg + 0x400u, 0xE000u) << std::hex << seg;
  }
  EXPECT_EQ(upper_blocks, 3);
}

}  // namespace
}  // namespace machine
