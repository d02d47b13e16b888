// The VGA: its planar memory against a per-pixel model of the card's documented rules, its ports,
// mode 12h in the BIOS and the picture a planar screen gives through the attribute palette.
#include "machine/vga.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/machine.h"
#include "machine/pngdump.h"
#include "machine/video.h"
#include "machinetest.h"

namespace machine {
namespace {

// The card as the programmer's reference describes it, one pixel at a time: memory is a 4-bit
// colour a pixel, the latches are the eight colours of the last byte read, and each register
// acts on one pixel's colour.
class PixelVga {
 public:
  uint8_t map_mask = 0x0F, set_reset = 0, enable_set_reset = 0, compare = 0, rotate = 0,
          function = 0, read_map = 0, write_mode = 0, read_mode = 0, dont_care = 0x0F,
          bit_mask = 0xFF;

  uint8_t pixel(uint16_t offset, int x) const { return pixels_[offset * 8u + x]; }

  uint8_t Read(uint16_t offset) {
    for (int x = 0; x < 8; ++x) latch_[x] = pixel(offset, x);
    uint8_t result = 0;
    for (int x = 0; x < 8; ++x) {
      bool bit = read_mode == 0 ? ((latch_[x] >> read_map) & 1) != 0
                                : ((latch_[x] ^ compare) & dont_care) == 0;
      if (bit) result |= static_cast<uint8_t>(0x80 >> x);
    }
    return result;
  }

  void Write(uint16_t offset, uint8_t value) {
    for (int x = 0; x < 8; ++x) {
      // Pixel x is bit 7 - x; rotating right by r brings bit (7 - x + r) mod 8 there.
      const bool data_bit = ((value >> ((7 - x + rotate) & 7)) & 1) != 0;
      const bool masked_in = ((bit_mask >> (7 - x)) & 1) != 0;
      const uint8_t latch = latch_[x];
      uint8_t colour = latch;
      if (write_mode == 1) {
        colour = latch;
      } else {
        uint8_t source;
        bool in = masked_in;
        if (write_mode == 0) {
          source = static_cast<uint8_t>((set_reset & enable_set_reset) |
                                        ((data_bit ? 0x0F : 0x00) & ~enable_set_reset));
        } else if (write_mode == 2) {
          source = value & 0x0F;
        } else {
          source = set_reset;
          in = masked_in && data_bit;
        }
        colour = in ? Combine(source, latch) : latch;
      }
      uint8_t& stored = pixels_[offset * 8u + x];
      stored = static_cast<uint8_t>(((colour & map_mask) | (stored & ~map_mask)) & 0x0F);
    }
  }

  // Puts the model's registers into the card through its register interface.
  void Load(Vga& vga) const {
    vga.SetSequencer(Vga::kSeqMapMask, map_mask);
    vga.SetGraphics(Vga::kGcSetReset, set_reset);
    vga.SetGraphics(Vga::kGcEnableSetReset, enable_set_reset);
    vga.SetGraphics(Vga::kGcColourCompare, compare);
    vga.SetGraphics(Vga::kGcRotate, static_cast<uint8_t>(rotate | (function << 3)));
    vga.SetGraphics(Vga::kGcReadMap, read_map);
    vga.SetGraphics(Vga::kGcMode, static_cast<uint8_t>(write_mode | (read_mode << 3)));
    vga.SetGraphics(Vga::kGcDontCare, dont_care);
    vga.SetGraphics(Vga::kGcBitMask, bit_mask);
  }

 private:
  uint8_t Combine(uint8_t source, uint8_t latch) const {
    switch (function) {
      case 1:
        return source & latch;
      case 2:
        return source | latch;
      case 3:
        return source ^ latch;
      default:
        return source;
    }
  }

  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(Vga::kPlaneSize * 8u, 0);
  std::array<uint8_t, 8> latch_{};
};

// The same pixel colour read out of the planes.
uint8_t PlaneColour(const Vga& vga, uint16_t offset, int x) {
  uint8_t c = 0;
  for (int p = 0; p < 4; ++p)
    c |= static_cast<uint8_t>(((vga.plane(p)[offset] >> (7 - x)) & 1) << p);
  return c;
}

// Random register states, each followed by a few reads and writes over a small stretch of memory
// (so that latches from one offset are written to another): every byte read, every latch and
// every pixel written must agree with the per-pixel model.
TEST(VgaPlanes, EveryWriteAndReadModeFollowsThePixelRules) {
  for (int write_mode = 0; write_mode < 4; ++write_mode) {
    for (int read_mode = 0; read_mode < 2; ++read_mode) {
      SCOPED_TRACE(testing::Message()
                   << "write mode " << write_mode << ", read mode " << read_mode);
      std::mt19937 rng(static_cast<unsigned>(17 + write_mode * 2 + read_mode));
      auto byte = [&] { return static_cast<uint8_t>(rng()); };
      Vga vga;
      PixelVga model;
      // Seed memory with random pixels through write mode 2, the same way on both.
      model.Load(vga);
      for (uint16_t off = 0; off < 64; ++off) {
        model.Read(off);
        vga.Read(off);
        model.write_mode = 2;
        model.bit_mask = byte();
        model.Load(vga);
        const uint8_t colour = byte();
        model.Write(off, colour);
        vga.Write(off, colour);
        model.write_mode = 0;
        model.bit_mask = 0xFF;
      }
      for (int round = 0; round < 400; ++round) {
        model.map_mask = byte() & 0x0F;
        model.set_reset = byte() & 0x0F;
        model.enable_set_reset = byte() & 0x0F;
        model.compare = byte() & 0x0F;
        model.rotate = byte() & 7;
        model.function = byte() & 3;
        model.read_map = byte() & 3;
        model.dont_care = byte() & 0x0F;
        model.bit_mask = (round % 3 == 0) ? 0xFF : byte();
        model.write_mode = static_cast<uint8_t>(write_mode);
        model.read_mode = static_cast<uint8_t>(read_mode);
        model.Load(vga);
        const uint16_t from = byte() & 63, to = byte() & 63;
        ASSERT_EQ(vga.Read(from), model.Read(from)) << "read at " << from << ", round " << round;
        for (int p = 0; p < 4; ++p) {
          uint8_t want = 0;
          for (int x = 0; x < 8; ++x) {
            want |= static_cast<uint8_t>(((model.pixel(from, x) >> p) & 1) << (7 - x));
          }
          ASSERT_EQ(vga.latch(p), want) << "latch " << p << ", round " << round;
        }
        const uint8_t value = byte();
        vga.Write(to, value);
        model.Write(to, value);
        for (int x = 0; x < 8; ++x) {
          ASSERT_EQ(PlaneColour(vga, to, x), model.pixel(to, x))
              << "pixel " << x << " of byte " << to << " after writing " << int{value} << ", round "
              << round;
        }
      }
    }
  }
}

// A few writes worked out by hand from the register descriptions, one per path.
TEST(VgaPlanes, HandWorkedWrites) {
  struct Case {
    const char* name;
    uint8_t latches[4];  // every plane's byte at offset 0, read into the latches
    uint8_t map_mask, set_reset, enable, rotate_function, mode, bit_mask, value;
    uint8_t planes_after[4];
  };
  const Case cases[] = {
      // Write mode 0, set/reset on planes 0 and 2 (colour 5 there), plane 1 takes the data.
      {"mode 0, set/reset on planes 0 and 2",
       {0, 0, 0, 0},
       0x0F,
       0x05,
       0x05,
       0x00,
       0x00,
       0xFF,
       0x3C,
       {0xFF, 0x3C, 0xFF, 0x3C}},
      // Rotate right by 4: 0x0F becomes 0xF0; the bit mask keeps the low nibble of the latches.
      {"mode 0, rotate 4, bit mask F0h",
       {0xAA, 0xAA, 0xAA, 0xAA},
       0x0F,
       0,
       0,
       0x04,
       0x00,
       0xF0,
       0x0F,
       {0xFA, 0xFA, 0xFA, 0xFA}},
      // XOR with the latches through the map mask of plane 3 only.
      {"mode 0, XOR, plane 3 only",
       {0x0F, 0x0F, 0x0F, 0x0F},
       0x08,
       0,
       0,
       0x18,
       0x00,
       0xFF,
       0xFF,
       {0xEE, 0xEE, 0xEE, 0xF0}},
      // Write mode 1 copies the latches whatever the value and bit mask.
      {"mode 1",
       {0x12, 0x34, 0x56, 0x78},
       0x0F,
       0,
       0,
       0x00,
       0x01,
       0x00,
       0x00,
       {0x12, 0x34, 0x56, 0x78}},
      // Write mode 2: colour 9 (planes 0 and 3) into the bits of the bit mask, AND function.
      {"mode 2, AND",
       {0xFF, 0xFF, 0xFF, 0xFF},
       0x0F,
       0,
       0,
       0x08,
       0x02,
       0x0F,
       0x09,
       {0xFF, 0xF0, 0xF0, 0xFF}},
      // Write mode 3: the rotated value ANDed with the bit mask selects the set/reset colour's
      // bits.
      // (Unrotated, 78h would select 38h.)
      {"mode 3, rotate 1",
       {0, 0, 0, 0},
       0x0F,
       0x06,
       0,
       0x01,
       0x03,
       0x3C,
       0x78,
       {0x00, 0x3C, 0x3C, 0x00}},
      {"mode 3, OR",
       {0x01, 0x01, 0x01, 0x01},
       0x0F,
       0x06,
       0,
       0x10,
       0x03,
       0xFF,
       0xC0,
       {0x01, 0xC1, 0xC1, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The write goes to byte 1, which holds EEh: only the planes the map mask leaves out keep it,
    // the bits outside the bit mask come from the latches.
    Vga vga;
    for (int p = 0; p < 4; ++p) {
      vga.plane(p)[0] = c.latches[p];
      vga.plane(p)[1] = 0xEE;
    }
    vga.Read(0);
    vga.SetSequencer(Vga::kSeqMapMask, c.map_mask);
    vga.SetGraphics(Vga::kGcSetReset, c.set_reset);
    vga.SetGraphics(Vga::kGcEnableSetReset, c.enable);
    vga.SetGraphics(Vga::kGcRotate, c.rotate_function);
    vga.SetGraphics(Vga::kGcMode, c.mode);
    vga.SetGraphics(Vga::kGcBitMask, c.bit_mask);
    vga.Write(1, c.value);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.plane(p)[1], c.planes_after[p]) << "plane " << p;
  }
}

TEST(VgaPlanes, ReadModesByHand) {
  Vga vga;
  // Pixels 0-7 of byte 0 have colours 0, 1, 2, ... 7; of byte 1 all colour 12.
  const uint8_t planes[4] = {0x55, 0x33, 0x0F, 0x00};
  for (int p = 0; p < 4; ++p) {
    vga.plane(p)[0] = planes[p];
    vga.plane(p)[1] = (12 >> p) & 1 ? 0xFF : 0x00;
  }
  for (uint8_t map = 0; map < 4; ++map) {
    vga.SetGraphics(Vga::kGcReadMap, map);
    EXPECT_EQ(vga.Read(0), planes[map]) << "read map " << int{map};
  }
  vga.SetGraphics(Vga::kGcMode, 0x08);
  vga.SetGraphics(Vga::kGcColourCompare, 5);
  EXPECT_EQ(vga.Read(0), 0x04);  // only pixel 5
  vga.SetGraphics(Vga::kGcDontCare, 0x03);
  EXPECT_EQ(vga.Read(0), 0x44);  // colours 1 and 5 agree in planes 0 and 1
  vga.SetGraphics(Vga::kGcDontCare, 0x00);
  EXPECT_EQ(vga.Read(0), 0xFF);  // nothing compared: every pixel matches
  vga.SetGraphics(Vga::kGcDontCare, 0x0F);
  vga.SetGraphics(Vga::kGcColourCompare, 12);
  EXPECT_EQ(vga.Read(1), 0xFF);
  EXPECT_EQ(vga.latch(2), 0xFF);
  EXPECT_EQ(vga.latch(0), 0x00);
}

// A program keeps the latches by writing them to a spare byte in write mode 1 and loads them
// again later by reading that byte; a byte holding its plane's number tells which plane the read
// map selects.
TEST(VgaPlanes, LatchesSurviveACopyToASpareByte) {
  Vga vga;
  const uint16_t kSpare = 60746, kPlaneNumbers = 60749;
  for (int p = 0; p < 4; ++p) {
    vga.plane(p)[100] = static_cast<uint8_t>(0x11 * (p + 1));
    vga.plane(p)[kPlaneNumbers] = static_cast<uint8_t>(p);
  }
  vga.SetGraphics(Vga::kGcReadMap, 2);
  vga.Read(100);
  vga.SetGraphics(Vga::kGcMode, 0x01);
  vga.Write(kSpare, 0);
  vga.SetGraphics(Vga::kGcMode, 0x00);
  EXPECT_EQ(vga.Read(kPlaneNumbers), 2);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.latch(p), p);
  vga.Read(kSpare);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(vga.latch(p), 0x11 * (p + 1)) << "plane " << p;
}

// Each run accessor against the same accesses made one byte after another, on a copy of the card:
// a seeded sweep of register states (every write and read mode, function, rotate, map mask, bit
// mask, set/reset and its enable, compare colour and don't care) over random plane contents, the
// run placed anywhere up to the planes' last byte. Planes, latches and the bytes read must agree.
TEST(VgaPlanes, RunsGiveWhatTheirBytesGiveOneAfterAnother) {
  enum Run { kRead, kWriteValue, kWriteValues, kAnd };
  std::mt19937 rng(23);
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  auto run = std::make_unique<Vga>();
  auto bytes = std::make_unique<Vga>();
  for (int p = 0; p < 4; ++p) {
    for (uint32_t i = 0; i < 512; ++i) run->plane(p)[i] = byte();
    for (uint32_t i = Vga::kPlaneSize - 256; i < Vga::kPlaneSize; ++i) run->plane(p)[i] = byte();
  }
  for (int kind = kRead; kind <= kAnd; ++kind) {
    for (int mode = 0; mode < 8; ++mode) {
      for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message()
                     << "run " << kind << ", mode " << mode << ", round " << round);
        run->SetSequencer(Vga::kSeqMapMask, byte());
        run->SetGraphics(Vga::kGcSetReset, byte());
        run->SetGraphics(Vga::kGcEnableSetReset, byte());
        run->SetGraphics(Vga::kGcColourCompare, byte());
        run->SetGraphics(Vga::kGcRotate, byte());
        run->SetGraphics(Vga::kGcReadMap, byte());
        run->SetGraphics(Vga::kGcMode, static_cast<uint8_t>((mode & 3) | ((mode >> 2) << 3)));
        run->SetGraphics(Vga::kGcDontCare, byte());
        run->SetGraphics(Vga::kGcBitMask, round % 4 == 0 ? 0xFF : byte());
        if (round % 5 == 0) run->SetGraphics(Vga::kGcRotate, 0);
        run->Read(byte());  // latches from somewhere else
        const uint32_t count = round % 7 == 0 ? 0 : 1 + (rng() % 80);
        const uint16_t offset = round % 6 == 1 ? static_cast<uint16_t>(Vga::kPlaneSize - count)
                                               : static_cast<uint16_t>(rng() % 400);
        uint8_t values[80], got[80] = {}, want[80] = {};
        for (uint8_t& v : values) v = byte();
        const uint8_t value = byte();
        *bytes = *run;
        for (uint32_t i = 0; i < count; ++i) {
          const uint16_t at = static_cast<uint16_t>(offset + i);
          switch (kind) {
            case kRead:
              want[i] = bytes->Read(at);
              break;
            case kWriteValue:
              bytes->Write(at, value);
              break;
            case kWriteValues:
              bytes->Write(at, values[i]);
              break;
            default:
              bytes->Write(at, static_cast<uint8_t>(bytes->Read(at) & value));
              break;
          }
        }
        switch (kind) {
          case kRead:
            run->ReadRun(offset, got, count);
            break;
          case kWriteValue:
            run->WriteRun(offset, value, count);
            break;
          case kWriteValues:
            run->WriteRun(offset, values, count);
            break;
          default:
            run->AndRun(offset, value, count);
            break;
        }
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i;
        for (int p = 0; p < 4; ++p) {
          ASSERT_EQ(run->latch(p), bytes->latch(p)) << "latch " << p;
          ASSERT_TRUE(std::equal(run->plane(p), run->plane(p) + Vga::kPlaneSize, bytes->plane(p)))
              << "plane " << p << ", " << count << " bytes from " << offset;
        }
      }
    }
  }
}

// --- The card on the machine ---------------------------------------------------------------

uint8_t Indexed(Machine& m, uint16_t port, uint8_t index, uint8_t value) {
  m.Out(port, index);
  m.Out(static_cast<uint16_t>(port + 1), value);
  return m.In(static_cast<uint16_t>(port + 1));
}

TEST(VgaPorts, RegistersHoldTheBitsTheCardHas) {
  struct Case {
    uint16_t port;
    uint8_t index, written, read;
  };
  const Case cases[] = {
      {0x3C4, 0x02, 0xFF, 0x0F}, {0x3C4, 0x04, 0xFF, 0x0E}, {0x3C4, 0x05, 0xFF, 0x00},
      {0x3C4, 0x10, 0xFF, 0x00}, {0x3CE, 0x00, 0xFF, 0x0F}, {0x3CE, 0x03, 0xFF, 0x1F},
      {0x3CE, 0x04, 0xFF, 0x03}, {0x3CE, 0x05, 0xFF, 0x7B}, {0x3CE, 0x08, 0xA5, 0xA5},
      {0x3CE, 0x09, 0xFF, 0x00}, {0x3CE, 0x0F, 0x20, 0x00}, {0x3D4, 0x0C, 0x12, 0x12},
      {0x3D4, 0x13, 0x32, 0x32}, {0x3D4, 0x1F, 0xFF, 0x00}, {0x3D4, 0x2E, 0x03, 0x00},
      {0x3D4, 0x33, 0x0F, 0x00}, {0x3D4, 0x25, 0x1F, 0x00},
  };
  Machine m(Virtual());
  Int10(m, 0x0012);
  for (const Case& c : cases) {
    EXPECT_EQ(Indexed(m, c.port, c.index, c.written), c.read)
        << std::hex << c.port << " index " << int{c.index};
    EXPECT_EQ(m.In(c.port), c.index) << "the index reads back";
  }
  // A port the VGA does not have (3CDh is a chipset's) answers FFh.
  m.Out(0x3CD, 0x00);
  EXPECT_EQ(m.In(0x3CD), 0xFF);
}

TEST(VgaPorts, CrtcTimingRegistersAreProtectedByRegister11h) {
  Machine m(Virtual());
  Int10(m, 0x0012);
  EXPECT_EQ(m.video().crtc(0x11) & 0x80, 0x80);
  EXPECT_EQ(Indexed(m, 0x3D4, 0x01, 0x00), 0x4F);          // protected
  EXPECT_EQ(Indexed(m, 0x3D4, 0x07, 0x00), 0x3E & ~0x10);  // only the line compare bit changes
  Indexed(m, 0x3D4, 0x11, 0x0C);
  EXPECT_EQ(Indexed(m, 0x3D4, 0x01, 0x27), 0x27);
}

TEST(VgaPorts, AttributeControllerAndDac) {
  Machine m(Virtual());
  Int10(m, 0x0012);
  // A read of 3DAh sets the flip-flop to index; then index and data alternate.
  m.In(0x3DA);
  m.Out(0x3C0, 0x03);
  m.Out(0x3C0, 0x2A);
  m.Out(0x3C0, 0x14);
  m.Out(0x3C0, 0x0C);
  m.Out(0x3C0, 0x11);  // the overscan register's index, and no data
  m.In(0x3DA);
  m.Out(0x3C0, 0x05);  // an index again, not the overscan
  EXPECT_EQ(m.In(0x3C1), 0x05);
  m.Out(0x3C0, 0xFF);  // palette register 5 takes 6 bits
  EXPECT_EQ(m.video().palette(3), 0x2A);
  EXPECT_EQ(m.video().palette(5), 0x3F);
  EXPECT_EQ(m.video().overscan(), 0x00);
  EXPECT_EQ(m.video().attribute(0x14), 0x0C);
  // The DAC: three components a register, the index moving on after each third.
  m.Out(0x3C8, 7);
  for (uint8_t v : {33, 34, 35, 48, 49, 0xFF}) m.Out(0x3C9, v);
  uint8_t rgb[3];
  m.video().Dac(7, rgb);
  EXPECT_EQ((std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{33, 34, 35}));
  m.video().Dac(8, rgb);
  EXPECT_EQ((std::array<uint8_t, 3>{rgb[0], rgb[1], rgb[2]}), (std::array<uint8_t, 3>{48, 49, 63}));
  EXPECT_EQ(m.In(0x3C8), 9);
  m.Out(0x3C7, 8);
  EXPECT_EQ(m.In(0x3C7), 0x03);
  EXPECT_EQ(m.In(0x3C9), 48);
  EXPECT_EQ(m.In(0x3C9), 49);
  EXPECT_EQ(m.In(0x3C9), 63);
  EXPECT_EQ(m.In(0x3C9), 0);  // register 9's red (EGA colour 9 is blue)
}

TEST(VgaPorts, AnEgaHasNoVgaPorts) {
  Machine m(Virtual());
  VideoProfile ega;
  ega.adapter = VideoAdapter::kEga;
  m.video().SetProfile(ega);
  EXPECT_EQ(Indexed(m, 0x3CE, 0x08, 0x12), 0xFF);
  Int10(m, 0x0012);
  EXPECT_FALSE(m.video().planar());
}

// --- Mode 12h -----------------------------------------------------------------------------

TEST(VgaMode12, SetsThePlanarStateAndTheStandardColours) {
  Machine m(Virtual());
  // Left over from an earlier program: a byte in the planes and odd registers.
  Int10(m, 0x0012);
  m.video().WriteMemory(FarPtr{0xA000, 10}, 0xFF);
  Indexed(m, 0x3CE, 0x05, 0x03);
  Indexed(m, 0x3C4, 0x02, 0x01);
  Int10(m, 0x0003);
  Int10(m, 0x0012);
  EXPECT_TRUE(m.video().planar());
  EXPECT_EQ(m.video().mode(), 0x12);
  EXPECT_EQ(m.video().vga().sequencer(Vga::kSeqMapMask), 0x0F);
  EXPECT_EQ(m.video().vga().graphics(Vga::kGcMode), 0x00);
  EXPECT_EQ(m.video().vga().graphics(Vga::kGcBitMask), 0xFF);
  EXPECT_EQ(m.video().vga().graphics(Vga::kGcMisc), 0x05);
  EXPECT_EQ(m.video().vga().plane(0)[10], 0x00) << "mode set clears the planes";
  EXPECT_EQ(m.In(0x3CC), 0xE3);
  const uint8_t palette[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                               0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.video().palette(i), palette[i]) << i;
  EXPECT_EQ(m.video().attribute(0x10), 0x01);
  // AL bit 7 keeps the planes.
  m.video().WriteMemory(FarPtr{0xA000, 10}, 0xFF);
  Int10(m, 0x0092);
  EXPECT_EQ(m.video().vga().plane(3)[10], 0xFF);
}

TEST(VgaMode12, MemoryGoesThroughTheCardOnlyInThePlanarMode) {
  Machine m(Virtual());
  const FarPtr at{0xA000, 0x0100};
  // Text mode: the accessors are plain memory.
  m.video().WriteMemory(at, 0x5A);
  EXPECT_EQ(m.arena().Read8(Linear(at)), 0x5A);
  m.arena().Write8(Linear(at), 0);
  Int10(m, 0x0012);
  m.video().WriteMemory16(at, 0x8001);
  EXPECT_EQ(m.arena().Read8(Linear(at)), 0x00) << "the arena under the window is not the planes";
  EXPECT_EQ(m.video().vga().plane(2)[0x100], 0x01);
  EXPECT_EQ(m.video().vga().plane(2)[0x101], 0x80);
  EXPECT_EQ(m.video().ReadMemory16(at), 0x8001);
  // Mapped at B800h instead (memory map 3): A000h is plain memory again.
  Indexed(m, 0x3CE, 0x06, 0x0D);
  m.video().WriteMemory(FarPtr{0xB800, 0x0100}, 0x42);
  EXPECT_EQ(m.video().vga().plane(0)[0x100], 0x42);
  m.video().WriteMemory(at, 0x24);
  EXPECT_EQ(m.arena().Read8(Linear(at)), 0x24);
  EXPECT_EQ(m.video().vga().plane(0)[0x100], 0x42);
}

// A pending interrupt is taken at the access, as at a port.
TEST(VgaMode12, EachMemoryAccessIsADeliveryPoint) {
  Machine m(Virtual());
  Int10(m, 0x0012);
  int taken = 0;
  m.pic().SetVector(0x0D, {[](void* c, Regs&) { ++*static_cast<int*>(c); }, &taken});
  m.pic().set_mask(static_cast<uint16_t>(m.pic().mask() & ~(1u << 5)));
  m.pic().RaiseIrq(5);
  m.video().WriteMemory(FarPtr{0xA000, 0}, 0xFF);
  EXPECT_EQ(taken, 1);
  m.pic().EndOfInterrupt();
  m.pic().RaiseIrq(5);
  m.video().ReadMemory(FarPtr{0xA000, 0});
  EXPECT_EQ(taken, 2);
  // A run is one delivery point.
  m.pic().EndOfInterrupt();
  m.pic().RaiseIrq(5);
  m.video().WriteMemoryRun(FarPtr{0xA000, 0}, 0xFF, 16);
  EXPECT_EQ(taken, 3);
}

// The adapter's runs against single accesses where the planes and the arena meet: inside the
// memory map, with the segment's offset wrapping, and across the end of the map into the arena.
// The register state lets the latches show in every write.
TEST(VgaMode12, RunsMapEachByteAsSingleAccessesDo) {
  enum Run { kRead, kWriteValue, kWriteValues, kAnd };
  struct Case {
    const char* name;
    uint8_t misc;  // the memory map
    FarPtr at;
    uint32_t count;
  };
  const Case cases[] = {{"inside the map", 0x05, {0xA000, 0x0010}, 40},
                        {"offset wrapping", 0x05, {0xA000, 0xFFF0}, 32},
                        {"across the planes' end", 0x05, {0xAFFF, 0x0008}, 16},
                        {"across the map's end", 0x0D, {0xB800, 0x7FF8}, 16}};
  const auto seeded = [](Machine& m, const Case& c) {
    Int10(m, 0x0012);
    std::mt19937 rng(5);
    for (int p = 0; p < 4; ++p) {
      Indexed(m, 0x3C4, Vga::kSeqMapMask, static_cast<uint8_t>(1 << p));
      for (uint16_t off = 0xFFC0; off != 0x0080; ++off)
        m.video().WriteMemory(FarPtr{0xA000, off}, static_cast<uint8_t>(rng()));
      for (uint16_t off = 0x7FC0; off != 0x8040; ++off)
        m.video().WriteMemory(FarPtr{0xA000, off}, static_cast<uint8_t>(rng()));
    }
    for (uint32_t i = 0; i < c.count; ++i) {
      m.arena().Write8(Linear(FarPtr{c.at.seg, static_cast<uint16_t>(c.at.off + i)}),
                       static_cast<uint8_t>(rng()));
    }
    m.video().ReadMemory(FarPtr{0xA000, 0x0070});  // latches from outside every run
    Indexed(m, 0x3CE, Vga::kGcMisc, c.misc);
    Indexed(m, 0x3C4, Vga::kSeqMapMask, 0x0B);
    Indexed(m, 0x3CE, Vga::kGcRotate, 0x1A);  // XOR, rotated right by 2
    Indexed(m, 0x3CE, Vga::kGcBitMask, 0x5A);
    Indexed(m, 0x3CE, Vga::kGcReadMap, 2);
  };
  for (const Case& c : cases) {
    for (int kind = kRead; kind <= kAnd; ++kind) {
      SCOPED_TRACE(testing::Message() << c.name << ", run " << kind);
      Machine run(Virtual()), bytes(Virtual());
      seeded(run, c);
      seeded(bytes, c);
      uint8_t values[40], got[40] = {}, want[40] = {};
      for (uint32_t i = 0; i < 40; ++i) values[i] = static_cast<uint8_t>(i * 37 + 11);
      for (uint32_t i = 0; i < c.count; ++i) {
        const FarPtr at{c.at.seg, static_cast<uint16_t>(c.at.off + i)};
        switch (kind) {
          case kRead:
            want[i] = bytes.video().ReadMemory(at);
            break;
          case kWriteValue:
            bytes.video().WriteMemory(at, 0xC3);
            break;
          case kWriteValues:
            bytes.video().WriteMemory(at, values[i]);
            break;
          default:
            bytes.video().WriteMemory(at, bytes.video().ReadMemory(at) & 0x6C);
            break;
        }
      }
      switch (kind) {
        case kRead:
          run.video().ReadMemoryRun(c.at, got, c.count);
          break;
        case kWriteValue:
          run.video().WriteMemoryRun(c.at, 0xC3, c.count);
          break;
        case kWriteValues:
          run.video().WriteMemoryRun(c.at, values, c.count);
          break;
        default:
          run.video().AndMemoryRun(c.at, 0x6C, c.count);
          break;
      }
      EXPECT_TRUE(std::equal(got, got + 40, want));
      for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(run.video().vga().latch(p), bytes.video().vga().latch(p)) << "latch " << p;
        EXPECT_TRUE(std::equal(run.video().vga().plane(p), run.video().vga().plane(p) + 0x10000,
                               bytes.video().vga().plane(p)))
            << "plane " << p;
      }
      for (uint32_t i = 0; i < c.count; ++i) {
        const uint32_t linear = Linear(FarPtr{c.at.seg, static_cast<uint16_t>(c.at.off + i)});
        ASSERT_EQ(run.arena().Read8(linear), bytes.arena().Read8(linear)) << "arena byte " << i;
      }
    }
  }
}

// Sixteen bars of 40 pixels, colour n at x = 40n, drawn with write mode 2; the picture shows them
// through the palette registers and the DAC: first mode 12h's own colours, then a palette table
// loaded with AX=1002h and DAC register 7 changed with AX=1010h.
TEST(VgaMode12, ThePictureShowsThePlanesThroughThePalette) {
  Machine m(Virtual());
  Int10(m, 0x0012);
  Video& v = m.video();
  Indexed(m, 0x3CE, 0x05, 0x02);
  for (uint16_t y = 0; y < 480; ++y) {
    for (int colour = 0; colour < 16; ++colour) {
      for (int b = 0; b < 5; ++b) {
        v.WriteMemory(FarPtr{0xA000, static_cast<uint16_t>(y * 80 + colour * 5 + b)},
                      static_cast<uint8_t>(colour));
      }
    }
  }
  auto rgb_at = [&](uint32_t x, uint32_t y) {
    GraphicsScreen s;
    EXPECT_TRUE(v.ReadGraphics(&s));
    RgbImage image = GraphicsPicture(s);
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    const uint8_t* p = &image.rgb[(y * 640 + x) * 3];
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  using Rgb = std::array<uint8_t, 3>;
  // The sixteen colours of the standard palette, 6-bit 42 and 21 widened to 170 and 85.
  const Rgb standard[16] = {{0, 0, 0},     {0, 0, 170},    {0, 170, 0},    {0, 170, 170},
                            {170, 0, 0},   {170, 0, 170},  {170, 85, 0},   {170, 170, 170},
                            {85, 85, 85},  {85, 85, 255},  {85, 255, 85},  {85, 255, 255},
                            {255, 85, 85}, {255, 85, 255}, {255, 255, 85}, {255, 255, 255}};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(rgb_at(colour * 40 + 17, 240), standard[colour]) << "colour " << colour;
    EXPECT_EQ(rgb_at(colour * 40 + 39, 479), standard[colour]) << "colour " << colour;
  }
  // Palette 0, 12, 10, 14, 49, ...: colour 1 shows EGA colour 12 (rgbRGB 001100: red and
  // secondary blue), colour 4 colour 49 (110001: blue, secondary red and green).
  uint16_t seg = 0, largest = 0;
  ASSERT_EQ(m.memory().Allocate(2, 0xFFFF, &seg, &largest), 0);
  const uint8_t table[17] = {0, 12, 10, 14, 49, 21, 35, 7, 15, 36, 18, 54, 9, 45, 27, 63, 0};
  for (int i = 0; i < 17; ++i) m.arena().Write8(Linear(FarPtr{seg, 0}) + i, table[i]);
  Regs r;
  r.ax = 0x1002;
  r.es = seg;
  r.dx = 0;
  m.Int(0x10, r);
  EXPECT_EQ(rgb_at(40 + 5, 0), (Rgb{170, 0, 85}));
  EXPECT_EQ(rgb_at(4 * 40 + 5, 0), (Rgb{85, 85, 170}));
  Int10(m, 0x1010, 7, (34 << 8) | 35, 33 << 8);
  EXPECT_EQ(rgb_at(7 * 40, 100), (Rgb{134, 138, 142})) << "colour 7 through palette 7, DAC 7";
}

// A chipset's 800x600 mode: planes of 100 bytes a row, 60000 bytes each, shown at 800x600.
TEST(VgaMode12, TheChipsetsPlanarModeIs800By600) {
  Machine m(Virtual());
  VideoProfile profile;
  profile.chipset = VideoChipset::kRom31;
  m.video().SetProfile(profile);
  EXPECT_EQ(m.arena().Read16(0xC0040), '3' | ('1' << 8));
  Int10(m, 0x0054);
  ASSERT_TRUE(m.video().planar());
  EXPECT_EQ(m.video().mode(), 0x54);
  Indexed(m, 0x3CE, 0x05, 0x02);
  m.video().WriteMemory(FarPtr{0xA000, 59999}, 0x0E);  // the last byte of the screen: yellow
  GraphicsScreen s;
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  ASSERT_EQ(s.width, 800);
  ASSERT_EQ(s.height, 600);
  RgbImage image = GraphicsPicture(s);
  const uint8_t* last = &image.rgb[(600 * 800 - 1) * 3];
  EXPECT_EQ((std::array<uint8_t, 3>{last[0], last[1], last[2]}),
            (std::array<uint8_t, 3>{255, 255, 85}));
  EXPECT_EQ(image.rgb[(599 * 800 + 791) * 3], 0) << "the byte before is black";
}

}  // namespace
}  // namespace machine
