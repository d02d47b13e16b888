// The VESA BIOS's 256-colour modes, their windows over video memory and mode 13h.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/textscreen.h"
#include "machine/video.h"
#include "machinetest.h"

namespace machine {
namespace {

FarPtr Buffer(Machine& m) {
  uint16_t seg = 0, largest = 0;
  EXPECT_EQ(m.memory().Allocate(64, 0xFFFF, &seg, &largest), 0);
  return FarPtr{seg, 0};
}

VideoProfile Windows(uint16_t granularity_kb, bool a, bool b, bool function) {
  VideoProfile p;
  p.window_granularity_kb = granularity_kb;
  p.window_a = a;
  p.window_b = b;
  p.window_function = function;
  return p;
}

std::vector<uint16_t> ListedModes(Machine& m) {
  FarPtr buf = Buffer(m);
  EXPECT_EQ(Int10(m, 0x4F00, 0, 0, 0, buf).ax, 0x004F);
  const uint8_t* p = m.arena().At(buf, 256);
  std::vector<uint16_t> modes;
  for (uint32_t at = Linear(FarPtr{uint16_t(p[16] | p[17] << 8), uint16_t(p[14] | p[15] << 8)});;
       at += 2) {
    uint16_t mode = m.arena().Read16(at);
    if (mode == 0xFFFF || modes.size() == 64) break;
    modes.push_back(mode);
  }
  return modes;
}

// The first 32 bytes of the mode information of 103h, written out from the VESA layout: mode
// attributes, window A and B attributes, granularity, window size, window A and B segments, the
// window function's offset and segment, bytes a line, width, height, character cell, planes,
// bits a pixel, banks, memory model, bank size, image pages less one, reserved.
TEST(VesaBios, ModeInformationDescribesTheWindows) {
  struct Case {
    const char* name;
    VideoProfile profile;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"window A, 64 KB, function",
       Windows(64, true, false, true),
       {0x1B, 0x00, 0x07, 0x00, 0x40, 0x00, 0x40, 0x00, 0x00, 0xA0, 0x00,
        0x00, 0xE0, 0x01, 0x00, 0xC0, 0x20, 0x03, 0x20, 0x03, 0x58, 0x02,
        8,    16,   1,    8,    1,    4,    0,    1,    1,    0}},
      {"windows A and B, 4 KB, no function",
       Windows(4, true, true, false),
       {0x1B, 0x00, 0x07, 0x07, 0x04, 0x00, 0x40, 0x00, 0x00, 0xA0, 0x00,
        0xA0, 0x00, 0x00, 0x00, 0x00, 0x20, 0x03, 0x20, 0x03, 0x58, 0x02,
        8,    16,   1,    8,    1,    4,    0,    1,    1,    0}},
      {"window B alone, 16 KB",
       Windows(16, false, true, true),
       {0x1B, 0x00, 0x00, 0x07, 0x10, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
        0xA0, 0xE0, 0x01, 0x00, 0xC0, 0x20, 0x03, 0x20, 0x03, 0x58, 0x02,
        8,    16,   1,    8,    1,    4,    0,    1,    1,    0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(Virtual());
    m.video().SetProfile(c.profile);
    FarPtr buf = Buffer(m);
    ASSERT_EQ(Int10(m, 0x4F01, 0, 0x103, 0, buf).ax, 0x004F);
    const uint8_t* p = m.arena().At(buf, 256);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 32), c.bytes);
  }
}

TEST(VesaBios, ModesAreListedWhenTheyFitInVideoMemory) {
  Machine m(Virtual());
  VideoProfile p;
  p.text_modes = {};
  p.memory_kb = 2048;
  m.video().SetProfile(p);
  EXPECT_EQ(ListedModes(m), (std::vector<uint16_t>{0x100, 0x101, 0x103, 0x105, 0x107}));
  p.memory_kb = 512;  // 1024x768 needs 768 KB
  p.graphics_modes.push_back({0x120, 1024, 256, 2048});
  p.graphics_modes.push_back({0x121, 2048, 16, 2048});  // wider than the largest mode
  p.graphics_modes.push_back({0x122, 640, 480, 320});   // rows shorter than the screen
  m.video().SetProfile(p);
  EXPECT_EQ(ListedModes(m), (std::vector<uint16_t>{0x100, 0x101, 0x103, 0x120}));
  FarPtr buf = Buffer(m);
  EXPECT_EQ(Int10(m, 0x4F01, 0, 0x105, 0, buf).ax, 0x014F);
  EXPECT_EQ(Int10(m, 0x4F02, 0x105).ax, 0x014F);
  EXPECT_EQ(Int10(m, 0x4F02, 0x121).ax, 0x014F);
  EXPECT_FALSE(m.video().graphics());
  ASSERT_EQ(Int10(m, 0x4F01, 0, 0x120, 0, buf).ax, 0x004F);
  EXPECT_EQ(m.arena().Read16(Linear(buf) + 0x10), 2048);  // bytes a line
  EXPECT_EQ(m.arena().Read8(Linear(buf) + 0x1D), 0);      // one page of 512 KB
}

TEST(VesaBios, GraphicsModeSetClearsVideoMemoryAndShowsNoTextScreen) {
  Machine m(Virtual());
  ASSERT_EQ(Int10(m, 0x4F02, 0x101).ax, 0x004F);
  GraphicsScreen s;
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.vesa_mode, 0x101);
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.bytes_per_line, 640u);
  EXPECT_EQ(Int10(m, 0x4F03).bx, 0x101);
  EXPECT_EQ(m.arena().Read8(0x449), 0x13);
  TextScreen text;
  ReadTextScreen(m.arena(), &text);
  EXPECT_EQ(text.columns, 0);

  m.arena().Write8(0xA0000 + 641, 0x2A);  // (1, 1)
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels[641], 0x2A);
  // Bit 15 keeps video memory; without it the mode set clears it.
  ASSERT_EQ(Int10(m, 0x4F02, 0x8101).ax, 0x004F);
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels[641], 0x2A);
  ASSERT_EQ(Int10(m, 0x4F02, 0x0101).ax, 0x004F);
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels[641], 0);
  EXPECT_EQ(m.arena().Read8(0xA0000 + 641), 0);

  ASSERT_EQ(Int10(m, 0x4F02, 0x0003).ax, 0x004F);
  EXPECT_FALSE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels, nullptr);
  EXPECT_EQ(m.arena().Read8(0x449), 3);
}

TEST(VesaBios, ModeThirteenIsTheWindowItself) {
  Machine m(Virtual());
  Int10(m, 0x0013);
  GraphicsScreen s;
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.vesa_mode, 0);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 200);
  EXPECT_EQ(Int10(m, 0x0F00).al(), 0x13);
  m.arena().Write8(0xA0000 + 199 * 320 + 319, 7);
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels[199 * 320 + 319], 7);
  EXPECT_EQ(Int10(m, 0x4F05, 0, 0, 1).ax, 0x014F);  // nothing to move

  VideoProfile ega;
  ega.adapter = VideoAdapter::kEga;
  m.video().SetProfile(ega);
  Int10(m, 0x0013);
  EXPECT_FALSE(m.video().graphics());
}

// A byte written at A000:0010 after each move lands at the window's position in video memory,
// and moving the window back shows what was written there before.
TEST(VesaBios, WindowMovesSwapVideoMemoryThroughTheArena) {
  struct Case {
    const char* name;
    VideoProfile profile;
    bool function;  // through the window function, else AX=4F05h
  };
  const Case cases[] = {
      {"A, 64 KB, AX=4F05h", Windows(64, true, false, false), false},
      {"A, 64 KB, function", Windows(64, true, false, true), true},
      {"A, 4 KB, function", Windows(4, true, false, true), true},
      {"A and B, 16 KB, AX=4F05h", Windows(16, true, true, false), false},
      {"B alone, 1 KB, function", Windows(1, false, true, true), true},
      {"B alone, 8 KB, AX=4F05h", Windows(8, false, true, false), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(Virtual());
    m.video().SetProfile(c.profile);
    ASSERT_EQ(Int10(m, 0x4F02, 0x105).ax, 0x004F);
    const uint8_t window = c.profile.window_a ? 0 : 1;
    const uint32_t unit = c.profile.window_granularity_kb * 1024u;
    auto move = [&](uint16_t position) {
      Regs r;
      r.bx = window;
      r.dx = position;
      if (c.function) {
        FarPtr entry = m.video().window_function();
        ASSERT_NE(entry.seg, 0);
        ASSERT_TRUE(m.CallFarEntry(entry, r));
      } else {
        r.ax = 0x4F05;
        m.Int(0x10, r);
        ASSERT_EQ(r.ax, 0x004F);
      }
    };
    const uint16_t positions[] = {1, 5, 11, 0};
    for (uint16_t pos : positions) {
      move(pos);
      m.arena().Write8(0xA0010, static_cast<uint8_t>(0x40 + pos));
    }
    GraphicsScreen s;
    ASSERT_TRUE(m.video().ReadGraphics(&s));
    for (uint16_t pos : positions) {
      EXPECT_EQ(s.pixels[pos * unit + 0x10], 0x40 + pos) << "position " << pos;
    }
    move(5);
    EXPECT_EQ(m.arena().Read8(0xA0010), 0x45);
    if (unit < 0x10000) {
      // Overlapping windows: position 1 lies inside position 0's 64 KB.
      move(0);
      EXPECT_EQ(m.arena().Read8(0xA0010 + unit), 0x41);
    }
    Regs r = Int10(m, 0x4F05, 0x0100 | window);
    EXPECT_EQ(r.ax, 0x004F);
    EXPECT_EQ(r.dx, unit < 0x10000 ? 0 : 5);
    const uint64_t moves = unit < 0x10000 ? 6 : 5;
    EXPECT_EQ(m.video().window_moves(window), moves);
    EXPECT_EQ(m.video().window_moves(1 - window), 0u);
    EXPECT_EQ(m.video().window_function_moves(), c.function ? moves : 0u);
    m.video().ClearWindowMoves();
    EXPECT_EQ(m.video().window_moves(window), 0u);
  }
}

// Windows A and B at different positions: the arena shows window A's, a write through it lands
// there whatever window B does, and moving window B leaves the arena's bytes alone.
TEST(VesaBios, BothWindowsMoveApartAndTheArenaShowsWindowA) {
  for (uint16_t granularity : {uint16_t{4}, uint16_t{16}, uint16_t{64}}) {
    SCOPED_TRACE(granularity);
    const uint32_t unit = granularity * 1024u;
    Machine m(Virtual());
    m.video().SetProfile(Windows(granularity, true, true, false));
    ASSERT_EQ(Int10(m, 0x4F02, 0x101).ax, 0x004F);
    ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, 3).ax, 0x004F);  // A at 3
    ASSERT_EQ(Int10(m, 0x4F05, 0x0001, 0, 2).ax, 0x004F);  // B at 2
    m.arena().Write8(0xA0020, 0xA1);
    ASSERT_EQ(Int10(m, 0x4F05, 0x0001, 0, 3).ax, 0x004F);  // B onto A
    EXPECT_EQ(m.arena().Read8(0xA0020), 0xA1);
    m.arena().Write8(0xA0021, 0xA2);
    ASSERT_EQ(Int10(m, 0x4F05, 0x0001, 0, 4).ax, 0x004F);  // B away again
    GraphicsScreen s;
    ASSERT_TRUE(m.video().ReadGraphics(&s));
    EXPECT_EQ(s.pixels[3 * unit + 0x20], 0xA1);
    EXPECT_EQ(s.pixels[3 * unit + 0x21], 0xA2);
    EXPECT_EQ(s.pixels[2 * unit + 0x20], 0);
    EXPECT_EQ(s.pixels[4 * unit + 0x21], 0);
    EXPECT_EQ(Int10(m, 0x4F05, 0x0100).dx, 3);
    EXPECT_EQ(Int10(m, 0x4F05, 0x0101).dx, 4);
    EXPECT_EQ(m.video().window_moves(0), 1u);
    EXPECT_EQ(m.video().window_moves(1), 3u);
  }
}

// A window that runs past the end of video memory shows video memory up to the end and 0 after
// it; a byte written past the end stays in the window only until the next move, and a mode set
// that keeps video memory shows what was written before it. Video memory of whole pages and of
// a size that ends inside a page.
TEST(VesaBios, AWindowPastTheEndOfVideoMemoryShowsZeroAndKeepsNothing) {
  for (uint32_t memory_kb : {1024u, 1022u}) {
    SCOPED_TRACE(memory_kb);
    Machine m(Virtual());
    VideoProfile p = Windows(1, true, false, false);
    p.memory_kb = memory_kb;
    m.video().SetProfile(p);
    ASSERT_EQ(Int10(m, 0x4F02, 0x101).ax, 0x004F);
    const uint16_t position = 1000;  // 1000 KB: 24 or 22 KB of video memory, then nothing
    const uint32_t inside = (memory_kb - position) * 1024;
    ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, position).ax, 0x004F);
    m.arena().Write8(0xA0000, 0x11);
    m.arena().Write8(0xA0000 + inside - 1, 0x12);
    m.arena().Write8(0xA0000 + inside, 0x13);
    m.arena().Write8(0xAFFFF, 0x14);
    EXPECT_EQ(m.arena().Read8(0xA0000 + inside), 0x13);
    ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, position).ax, 0x004F);
    EXPECT_EQ(m.arena().Read8(0xA0000), 0x11);
    EXPECT_EQ(m.arena().Read8(0xA0000 + inside - 1), 0x12);
    EXPECT_EQ(m.arena().Read8(0xA0000 + inside), 0);
    EXPECT_EQ(m.arena().Read8(0xAFFFF), 0);
    GraphicsScreen s;
    ASSERT_TRUE(m.video().ReadGraphics(&s));
    EXPECT_EQ(s.pixels[position * 1024], 0x11);
    EXPECT_EQ(s.pixels[memory_kb * 1024 - 1], 0x12);

    // Moved back to the start, then the mode set again keeping memory: window position 0.
    ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, 0).ax, 0x004F);
    m.arena().Write8(0xA0005, 0x15);
    ASSERT_EQ(Int10(m, 0x4F02, 0x8101).ax, 0x004F);
    EXPECT_EQ(m.arena().Read8(0xA0005), 0x15);
    ASSERT_TRUE(m.video().ReadGraphics(&s));
    EXPECT_EQ(s.pixels[5], 0x15);
    EXPECT_EQ(s.pixels[position * 1024], 0x11);
  }
}

// Leaving for a text mode keeps video memory; the window's bytes stay as the arena's own, and
// writing them in the text mode does not reach video memory.
TEST(VesaBios, LeavingGraphicsKeepsVideoMemoryAndTheWindowsBytes) {
  Machine m(Virtual());
  m.video().SetProfile(Windows(64, true, false, false));
  ASSERT_EQ(Int10(m, 0x4F02, 0x101).ax, 0x004F);
  ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, 2).ax, 0x004F);
  m.arena().Write8(0xA0040, 0x31);
  Int10(m, 0x0003);
  EXPECT_FALSE(m.video().graphics());
  EXPECT_EQ(m.arena().Read8(0xA0040), 0x31);
  m.arena().Write8(0xA0040, 0x32);
  ASSERT_EQ(Int10(m, 0x4F02, 0x8101).ax, 0x004F);
  EXPECT_EQ(m.arena().Read8(0xA0040), 0);  // window position 0 again
  ASSERT_EQ(Int10(m, 0x4F05, 0x0000, 0, 2).ax, 0x004F);
  EXPECT_EQ(m.arena().Read8(0xA0040), 0x31);
}

TEST(VesaBios, WindowMovesAreRefusedOutsideTheProfile) {
  Machine m(Virtual());
  m.video().SetProfile(Windows(64, true, false, false));
  ASSERT_EQ(Int10(m, 0x4F02, 0x103).ax, 0x004F);
  EXPECT_EQ(m.video().window_function().seg, 0);
  Regs r;
  EXPECT_FALSE(m.CallFarEntry(FarPtr{0xC000, 0x01E0}, r));
  EXPECT_EQ(Int10(m, 0x4F05, 0x0001, 0, 1).ax, 0x014F);   // no window B
  EXPECT_EQ(Int10(m, 0x4F05, 0x0200, 0, 1).ax, 0x014F);   // no such subfunction
  EXPECT_EQ(Int10(m, 0x4F05, 0x0000, 0, 15).ax, 0x004F);  // the last 64 KB of 1 MB
  EXPECT_EQ(Int10(m, 0x4F05, 0x0000, 0, 16).ax, 0x014F);  // past video memory
  EXPECT_EQ(Int10(m, 0x4F05, 0x0100).dx, 15);
  EXPECT_EQ(m.video().window_moves(0), 1u);

  // Window A absent: only window B moves, and the arena follows it.
  m.video().SetProfile(Windows(64, false, true, false));
  ASSERT_EQ(Int10(m, 0x4F02, 0x103).ax, 0x004F);
  EXPECT_EQ(Int10(m, 0x4F05, 0x0000, 0, 1).ax, 0x014F);
  EXPECT_EQ(Int10(m, 0x4F05, 0x0001, 0, 1).ax, 0x004F);
  m.arena().Write8(0xA0000, 9);
  GraphicsScreen s;
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.pixels[0x10000], 9);
}

TEST(VesaBios, DacRegistersProgrammedAsABlockReachTheScreen) {
  Machine m(Virtual());
  ASSERT_EQ(Int10(m, 0x4F02, 0x100).ax, 0x004F);
  FarPtr buf = Buffer(m);
  const uint8_t rgb[6] = {0x3F, 0x00, 0x15, 0xFF, 0x40, 0x2A};  // bits above 6 are dropped
  std::memcpy(m.arena().At(buf, 6), rgb, 6);
  Regs r;
  r.ax = 0x1012;
  r.bx = 254;
  r.cx = 4;  // two past the last register: only 254 and 255 are written
  r.es = buf.seg;
  r.dx = buf.off;
  m.Int(0x10, r);
  GraphicsScreen s;
  ASSERT_TRUE(m.video().ReadGraphics(&s));
  EXPECT_EQ(s.dac[254][0], 0x3F);
  EXPECT_EQ(s.dac[254][2], 0x15);
  EXPECT_EQ(s.dac[255][0], 0x3F);
  EXPECT_EQ(s.dac[255][1], 0x00);
  EXPECT_EQ(s.dac[255][2], 0x2A);
}

}  // namespace
}  // namespace machine
