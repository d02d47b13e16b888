#include "machine/xms.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

// Conventional memory the tests use for move records and data: inside the free block of the DOS
// chain, where nothing else lives in these tests.
constexpr uint32_t kRecord = 0x9000;  // 0900:0000
constexpr uint32_t kData = 0x9100;    // 0910:0000

class XmsTest : public ::testing::Test {
 protected:
  XmsTest() : m_(Config()) {}
  static MachineConfig Config() {
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.multitasker = true;
    cfg.upper = {{0xD000, 0x1000}};
    cfg.upper_owned_by_dos = false;  // the XMS driver hands out upper memory
    return cfg;
  }
  Regs Call(uint8_t function, uint16_t bx = 0, uint16_t dx = 0) {
    Regs r;
    r.set_ah(function);
    r.bx = bx;
    r.dx = dx;
    EXPECT_TRUE(m_.xms().CallEntry(kXmsEntry, r));
    return r;
  }
  uint16_t Alloc(uint16_t kb) {
    Regs r = Call(0x09, 0, kb);
    EXPECT_EQ(r.ax, 1);
    return r.dx;
  }
  // Writes a move record by hand at kRecord and runs function 0Bh.
  Regs Move(uint32_t length, uint16_t src_handle, uint32_t src_offset, uint16_t dst_handle,
            uint32_t dst_offset) {
    const uint8_t rec[16] = {
        uint8_t(length),           uint8_t(length >> 8),     uint8_t(length >> 16),
        uint8_t(length >> 24),     uint8_t(src_handle),      uint8_t(src_handle >> 8),
        uint8_t(src_offset),       uint8_t(src_offset >> 8), uint8_t(src_offset >> 16),
        uint8_t(src_offset >> 24), uint8_t(dst_handle),      uint8_t(dst_handle >> 8),
        uint8_t(dst_offset),       uint8_t(dst_offset >> 8), uint8_t(dst_offset >> 16),
        uint8_t(dst_offset >> 24)};
    std::memcpy(m_.arena().At(kRecord, 16), rec, 16);
    Regs r;
    r.set_ah(0x0B);
    r.ds = kRecord >> 4;
    r.si = 0;
    EXPECT_TRUE(m_.xms().CallEntry(kXmsEntry, r));
    return r;
  }
  Machine m_;
};

TEST_F(XmsTest, MultiplexFindsTheDriverAndChainsOtherFunctions) {
  Regs r;
  r.ax = 0x4300;
  m_.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x80);
  r = {};
  r.ax = 0x4310;
  m_.Int(0x2F, r);
  EXPECT_EQ((FarPtr{r.es, r.bx}), kXmsEntry);
  r = {};
  r.ax = 0x1680;  // answered by DOS's own handler behind the driver
  m_.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x00);

  m_.xms().set_present(false);
  r = {};
  r.ax = 0x4300;
  m_.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x00);
  r = {};
  r.ax = 0x4310;
  r.es = 0x1234;
  m_.Int(0x2F, r);
  EXPECT_EQ(r.es, 0x1234);
  r = {};
  r.ax = 0x1234;
  EXPECT_FALSE(m_.xms().CallEntry(kXmsEntry, r));
  EXPECT_EQ(r.ax, 0x1234);
  m_.xms().set_present(true);
  EXPECT_FALSE(m_.xms().CallEntry(FarPtr{0xF000, 0x0000}, r)) << "no driver at that address";
}

// The driver's entry is a far entry of the machine while the driver is loaded: a far call to
// the address int 2Fh gave runs it.
TEST_F(XmsTest, TheEntryIsAFarEntryWhileTheDriverIsLoaded) {
  Regs r;
  r.set_ah(0x00);
  ASSERT_TRUE(m_.CallFarEntry(kXmsEntry, r));
  EXPECT_EQ(r.ax, kXmsVersion);
  m_.xms().set_present(false);
  r = {};
  r.ax = 0x1234;
  EXPECT_FALSE(m_.CallFarEntry(kXmsEntry, r));
  EXPECT_EQ(r.ax, 0x1234);
  m_.xms().set_present(true);
  r = {};
  ASSERT_TRUE(m_.CallFarEntry(kXmsEntry, r));
  EXPECT_EQ(r.ax, kXmsVersion);
}

TEST_F(XmsTest, FunctionsThroughTheirRegisters) {
  struct Step {
    uint8_t ah;
    uint16_t bx, dx;  // in (for 0Ah/0Fh a handle index into `handles`, see below)
    bool use_handle;  // DX is handles[dx]
    uint16_t ax;      // out
    uint8_t bl;       // out when ax == 0
    int32_t dx_out;   // -1: not checked
  } steps[] = {
      {0x00, 0, 0, false, kXmsVersion, 0, 0},
      {0x08, 0, 0, false, 15360, 0, 15360},
      {0x09, 0, 15361, false, 0, kXmsErrNoMemory, -1},  // more than there is
      {0x09, 0, 1024, false, 1, 0, -1},                 // handles[0]
      {0x09, 0, 1024, false, 1, 0, -1},                 // handles[1]
      {0x09, 0, 1024, false, 1, 0, -1},                 // handles[2]
      {0x08, 0, 0, false, 12288, 0, 12288},
      {0x0A, 0, 1, true, 1, 0, -1},  // a hole of 1024 in the middle
      {0x08, 0, 0, false, 12288, 0, 13312},
      {0x0A, 0, 1, true, 0, kXmsErrBadHandle, -1},  // freed twice
      {0x0F, 2048, 0, true, 1, 0, -1},              // grows into the hole
      {0x08, 0, 0, false, 12288, 0, 12288},
      {0x0F, 13312, 2, true, 1, 0, -1},  // grows up to the end of the store
      {0x08, 0, 0, false, 0, kXmsErrNoMemory, 0},
      {0x09, 0, 1, false, 0, kXmsErrNoMemory, -1},
      {0x0F, 1, 2, true, 1, 0, -1},  // shrinks
      {0x08, 0, 0, false, 13311, 0, 13311},
      {0x0F, 5, 0x7777, false, 0, kXmsErrBadHandle, -1},
      {0x0C, 0, 0, false, 0, kXmsErrNotImplemented, -1},  // lock: not offered
  };
  std::vector<uint16_t> handles;
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    uint16_t dx = s.use_handle ? handles.at(s.dx) : s.dx;
    Regs r = Call(s.ah, s.bx, dx);
    EXPECT_EQ(r.ax, s.ax);
    if (s.ax == 0) {
      EXPECT_EQ(r.bl(), s.bl);
    }
    if (s.dx_out >= 0) {
      EXPECT_EQ(r.dx, s.dx_out);
    }
    if (s.ah == 0x09 && r.ax == 1) handles.push_back(r.dx);
  }
}

TEST_F(XmsTest, ReallocKeepsTheContentsWhereverTheBlockGoes) {
  const uint16_t a = Alloc(4);
  const uint16_t b = Alloc(4);  // behind a: a cannot grow in place
  uint32_t size = 0;
  uint8_t* data = m_.xms().BlockData(a, &size);
  ASSERT_EQ(size, 4096u);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(Call(0x0F, 8, a).ax, 1);
  data = m_.xms().BlockData(a, &size);
  ASSERT_EQ(size, 8192u);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i * 7)) << i;
  for (uint32_t i = 4096; i < size; ++i) ASSERT_EQ(data[i], 0) << i;
  (void)b;
}

TEST_F(XmsTest, HandlesRunOut) {
  for (int i = 0; i < kXmsHandles; ++i) Alloc(1);
  EXPECT_EQ(m_.xms().handles_in_use(), kXmsHandles);
  Regs r = Call(0x09, 0, 1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsErrNoHandles);
}

TEST_F(XmsTest, MoveRecordIsReadFromConventionalMemory) {
  const uint16_t h = Alloc(2);
  const uint16_t g = Alloc(1);
  for (uint32_t i = 0; i < 16; ++i) m_.arena().Write8(kData + i, static_cast<uint8_t>(0xA0 + i));
  // Conventional (handle 0, offset = segment:offset) to the block at 1000.
  Regs r = Move(10, 0, (kData >> 4) << 16 | 0x0003, h, 1000);
  ASSERT_EQ(r.ax, 1);
  uint8_t* block = m_.xms().BlockData(h, nullptr);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(block[1000 + i], 0xA3 + i) << i;
  EXPECT_EQ(block[999], 0);
  EXPECT_EQ(block[1010], 0);
  // Block to block, then back to conventional memory at another place.
  ASSERT_EQ(Move(10, h, 1000, g, 1014).ax, 1);
  ASSERT_EQ(Move(10, g, 1014, 0, 0x0920'0000).ax, 1);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(m_.arena().Read8(0x9200 + i), 0xA3 + i) << i;
  EXPECT_EQ(m_.xms().TakeMoveLengths(), (std::vector<uint32_t>{10, 10, 10}));
  EXPECT_TRUE(m_.xms().TakeMoveLengths().empty());
}

TEST_F(XmsTest, MoveErrors) {
  const uint16_t h = Alloc(1);
  struct Case {
    uint32_t length;
    uint16_t src;
    uint32_t src_offset;
    uint16_t dst;
    uint32_t dst_offset;
    uint8_t bl;
  } cases[] = {
      {3, 0, 0x0910'0000, 1, 0, kXmsErrBadLength},  // odd
      {2, 0x7777, 0, 0, 0x0910'0000, kXmsErrBadSourceHandle},
      {2, 1, 1023, 0, 0x0910'0000, kXmsErrBadSourceOffset},  // runs past the block
      {2, 0, 0x0910'0000, 0x7777, 0, kXmsErrBadDestHandle},
      {4, 0, 0x0910'0000, 1, 1022, kXmsErrBadDestOffset},
      {0x20, 0, 0xFFFF'FFF0, 1, 0, kXmsErrBadSourceOffset},  // past FFFF:FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bl);
    const uint16_t src = c.src == 1 ? h : c.src;
    const uint16_t dst = c.dst == 1 ? h : c.dst;
    Regs r = Move(c.length, src, c.src_offset, dst, c.dst_offset);
    EXPECT_EQ(r.ax, 0);
    EXPECT_EQ(r.bl(), c.bl);
  }
  EXPECT_TRUE(m_.xms().TakeMoveLengths().empty()) << "a refused move moves nothing";
}

TEST_F(XmsTest, UpperMemoryBlocks) {
  Regs r = Call(0x10, 0, 0x0400);
  ASSERT_EQ(r.ax, 1);
  const uint16_t first = r.bx;
  EXPECT_GE(first, 0xD000);
  EXPECT_EQ(r.dx, 0x0400);
  r = Call(0x10, 0, 0x2000);  // more than is left
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsErrSmallerUmb);
  EXPECT_GT(r.dx, 0);
  EXPECT_LT(r.dx, 0x1000);
  EXPECT_EQ(Call(0x11, 0, first).ax, 1);
  r = Call(0x11, 0, first);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsErrBadUmb);
}

TEST(XmsNoUpperMemory, RequestFailsWithNoBlocks) {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.upper_owned_by_dos = true;  // upper memory belongs to DOS: the XMS driver has none
  Machine m(cfg);
  Regs r;
  r.set_ah(0x10);
  r.dx = 1;
  ASSERT_TRUE(m.xms().CallEntry(kXmsEntry, r));
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kXmsErrNoUmb);
}

TEST_F(XmsTest, SizeChangesOnlyWhileNothingIsAllocated) {
  EXPECT_TRUE(m_.xms().set_size_kb(64));
  EXPECT_EQ(Call(0x08).dx, 64);
  const uint16_t h = Alloc(1);
  EXPECT_FALSE(m_.xms().set_size_kb(1024));
  EXPECT_EQ(Call(0x0A, 0, h).ax, 1);
  EXPECT_TRUE(m_.xms().set_size_kb(1024));
}

}  // namespace
}  // namespace machine
