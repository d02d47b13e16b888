// The planar drawing engine against the per-pixel reference: random fills, strips and block
// transfers over a random screen, each compared pixel by pixel, with the adapter back in its plain
// state and the bytes beyond the screen untouched after every primitive; the cases the drawing
// rules single out; the packed-to-planar conversion byte for byte; and the register state kept
// across a drawing that interrupts another.
#include "vga16/planar.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/modes.h"
#include "vga16/planar_reference.h"
#include "vga16test.h"

namespace vga16 {
namespace {

namespace ref = vga16::reference;

class PlanarTest : public ::testing::Test {
 protected:
  PlanarTest() : m_(machine::Virtual()) {
    engine_.geometry = SetVideoMode(640, 480, SvgaModeCall{}, ConventionalBuffer(m_));
  }

  const machine::Vga& vga() { return m_.video().vga(); }
  ref::Picture Screen() { return ref::Snapshot(vga(), engine_.geometry); }
  uint8_t At(int32_t x, int32_t y) {
    const size_t at = static_cast<size_t>(y) * engine_.geometry.bytes_per_row + x / 8;
    uint8_t colour = 0;
    for (int p = 0; p < 4; ++p) colour |= ((vga().plane(p)[at] >> (7 - x % 8)) & 1) << p;
    return colour;
  }

  void Out(uint16_t port, uint8_t index, uint8_t value) {
    m_.Out(port, index);
    m_.Out(port + 1, value);
  }

  // Every plane's bytes random, the screen and beyond it (all but the plane-number byte).
  void RandomScreen(std::mt19937& rng) {
    for (int p = 0; p < 4; ++p) {
      Out(0x3C4, 0x02, static_cast<uint8_t>(1 << p));
      for (uint32_t at = 0; at < 0x10000; ++at) {
        if (at == kPlaneNumberByte) continue;
        m_.video().WriteMemory({0xA000, static_cast<uint16_t>(at)}, static_cast<uint8_t>(rng()));
      }
    }
    Out(0x3C4, 0x02, 0x0F);
    beyond_ = Beyond();
  }

  std::vector<uint8_t> Beyond() {
    std::vector<uint8_t> bytes;
    const uint32_t end = uint32_t{engine_.geometry.bytes_per_row} * engine_.geometry.height;
    for (int p = 0; p < 4; ++p)
      bytes.insert(bytes.end(), vga().plane(p) + end, vga().plane(p) + 0x10000);
    return bytes;
  }

  // The plain state, and nothing written beyond the screen.
  void ExpectPlainAndOnScreen() {
    EXPECT_EQ(vga().graphics(machine::Vga::kGcMode) & 0x0B, 0x00);
    EXPECT_EQ(vga().graphics(machine::Vga::kGcRotate), 0x00);
    EXPECT_EQ(vga().graphics(machine::Vga::kGcEnableSetReset), 0x00);
    EXPECT_EQ(vga().graphics(machine::Vga::kGcBitMask), 0xFF);
    EXPECT_EQ(vga().sequencer(machine::Vga::kSeqMapMask), 0x0F);
    EXPECT_TRUE(Beyond() == beyond_) << "a write reached the bytes beyond the screen";
  }

  machine::Machine m_;
  Planar engine_;
  std::vector<uint8_t> beyond_;
};

constexpr uint8_t kFunctions[4] = {kFunctionReplace, kFunctionAnd, kFunctionOr, kFunctionXor};

// A rectangle that may reach past the screen's edges, or be empty.
PnRect RandomRect(std::mt19937& rng, int32_t width, int32_t height, int32_t most) {
  std::uniform_int_distribution<int32_t> x(-20, width + 10), y(-20, height + 10), w(0, most);
  const int32_t left = x(rng), top = y(rng);
  return PnRect{left, top, left + w(rng), top + w(rng) / 4};
}

TEST_F(PlanarTest, FillsMatchTheReference) {
  std::mt19937 rng(11);
  RandomScreen(rng);
  ref::Picture want = Screen();
  for (int i = 0; i < 120; ++i) {
    SCOPED_TRACE(i);
    const PnRect rect = RandomRect(rng, 640, 480, 200);
    std::vector<PnRect> clips(rng() % 4);
    for (PnRect& c : clips) c = RandomRect(rng, 640, 480, 300);
    const uint8_t colour = rng() & 15, function = kFunctions[rng() % 4];
    PlanarFillRects(engine_, colour, function, rect, clips.data(),
                    static_cast<uint32_t>(clips.size()));
    ref::Fill(want, rect, clips.data(), static_cast<uint32_t>(clips.size()), colour, function);
    ASSERT_TRUE(Screen() == want);
    ExpectPlainAndOnScreen();
  }
}

TEST_F(PlanarTest, StripsOfEveryKindMatchTheReference) {
  std::mt19937 rng(12);
  RandomScreen(rng);
  ref::Picture want = Screen();
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    const auto kind = static_cast<StripKind>(rng() % 8);
    StripRecord record;
    record.x = static_cast<int32_t>(rng() % 700) - 30;
    record.y = static_cast<int32_t>(rng() % 540) - 30;
    record.up = rng() & 1;
    ref::Style style;
    std::vector<uint32_t> dashes(rng() % 5);
    for (uint32_t& d : dashes) d = rng() % 7;
    style.dashes = dashes;
    if (kind == StripKind::kDashedHorizontal || kind == StripKind::kDashedVertical)
      record.style = DashedStyle(dashes.data(), static_cast<uint8_t>(dashes.size()));
    if (kind == StripKind::kPatternHorizontal || kind == StripKind::kPatternVertical) {
      style.pattern = static_cast<uint8_t>(rng());
      style.per_bit = 1 + static_cast<int>(rng() % 3);
      record.style = PatternStyle(style.pattern, static_cast<uint8_t>(style.per_bit));
    }
    const uint8_t colour = rng() & 15, function = kFunctions[rng() % 4];
    // Every other line cut by a rectangle of its own, the others by the screen alone.
    PnRect clip{-100, -100, 800, 600};
    if (i % 2) {
      clip = RandomRect(rng, 640, 480, 400);
      clip.bottom = clip.top + static_cast<int32_t>(rng() % 300);
    }
    int32_t x = record.x, y = record.y;
    // A line in two calls: the record carries the position and the style on.
    for (int call = 0; call < 2; ++call) {
      std::vector<int32_t> lengths(1 + rng() % 6);
      for (int32_t& n : lengths) n = 1 + static_cast<int32_t>(rng() % 40);
      PlanarStrips(engine_, record, kind, lengths.data(), static_cast<uint32_t>(lengths.size()),
                   colour, function, clip);
      ref::Strips(want, x, y, record.up, kind, lengths, style, colour, function, clip);
      EXPECT_EQ(record.x, x);
      EXPECT_EQ(record.y, y);
    }
    ASSERT_TRUE(Screen() == want);
    ExpectPlainAndOnScreen();
  }
}

// A source bitmap of random bytes: four plane rows a row, or one row of bits.
struct Bitmap {
  std::vector<uint8_t> bits;
  BltSource source;
};
Bitmap RandomBitmap(std::mt19937& rng, BltSourceKind kind) {
  Bitmap b;
  b.source.kind = kind;
  b.source.width = static_cast<uint16_t>(1 + rng() % 90);
  b.source.height = static_cast<uint16_t>(1 + rng() % 40);
  b.source.stride = (b.source.width + 7) / 8 + rng() % 2;
  b.bits.resize(size_t{b.source.stride} * b.source.height *
                (kind == BltSourceKind::kPlanar ? 4 : 1));
  for (uint8_t& v : b.bits) v = static_cast<uint8_t>(rng());
  b.source.bits = b.bits.data();
  return b;
}

TEST_F(PlanarTest, BlocksTransferAsTheReference) {
  std::mt19937 rng(13);
  RandomScreen(rng);
  ref::Picture want = Screen();
  constexpr BltSourceKind kinds[] = {BltSourceKind::kNone, BltSourceKind::kScreen,
                                     BltSourceKind::kPlanar, BltSourceKind::kMono,
                                     BltSourceKind::kScreenAsMono};
  for (int i = 0; i < 400; ++i) {
    SCOPED_TRACE(i);
    const uint8_t rop = static_cast<uint8_t>(rng());
    Bitmap bitmap = RandomBitmap(rng, kinds[rng() % 5]);
    BltSource& source = bitmap.source;
    source.foreground = rng() & 15;
    source.background = rng() & 15;
    PnRect dest = RandomRect(rng, 640, 480, 120);
    dest.bottom = dest.top + static_cast<int32_t>(rng() % 50);
    if (source.kind == BltSourceKind::kScreen || source.kind == BltSourceKind::kScreenAsMono) {
      // Near the destination often, so that the two overlap in every direction.
      source.x = dest.left + static_cast<int32_t>(rng() % 21) - 10;
      source.y = dest.top + static_cast<int32_t>(rng() % 11) - 5;
    } else {
      source.x = static_cast<int32_t>(rng() % 40) - 10;
      source.y = static_cast<int32_t>(rng() % 20) - 5;
    }
    BltBrush brush;
    brush.kind = static_cast<BltBrushKind>(rng() % 3);
    brush.colour = rng() & 15;
    // Few brush colours, so that the kept 1-bit expansion is met again and changed.
    brush.foreground = rng() % 3;
    brush.background = rng() % 2;
    for (int r = 0; r < 8; ++r) {
      brush.mono[r] = static_cast<uint8_t>(i % 7 == 0 ? rng() : 0x5A + r);
      for (int p = 0; p < 4; ++p) brush.planes[p][r] = static_cast<uint8_t>(rng());
    }
    std::vector<PnRect> clips(rng() % 3);
    for (PnRect& c : clips) c = RandomRect(rng, 640, 480, 200);
    PlanarBlt(engine_, dest, source, &brush, rop, clips.data(),
              static_cast<uint32_t>(clips.size()));
    ref::Blt(want, dest, source, &brush, rop, clips.data(), static_cast<uint32_t>(clips.size()));
    ASSERT_TRUE(Screen() == want) << "rop " << int{rop} << " source kind " << int(source.kind);
    ExpectPlainAndOnScreen();
  }
}

TEST_F(PlanarTest, CasesTheRulesSingleOut) {
  std::mt19937 rng(14);
  RandomScreen(rng);
  // Eight white pixels, then five black ones.
  PlanarFillRects(engine_, 15, kFunctionReplace, {16, 10, 24, 11}, nullptr, 0);
  PlanarFillRects(engine_, 0, kFunctionReplace, {24, 10, 29, 11}, nullptr, 0);
  ref::Picture before = Screen();

  // A rectangle inside one byte, XORed: written twice, the pixels would come back as they were.
  PlanarFillRects(engine_, 9, kFunctionXor, {33, 20, 37, 22}, nullptr, 0);
  ref::Picture want = before;
  ref::Fill(want, {33, 20, 37, 22}, nullptr, 0, 9, kFunctionXor);
  EXPECT_TRUE(Screen() == want);
  for (int x = 33; x < 37; ++x) EXPECT_NE(At(x, 20), before.at(x, 20));
  EXPECT_EQ(At(32, 20), before.at(32, 20));
  EXPECT_EQ(At(37, 20), before.at(37, 20));

  // Mix 6 (not D) twice restores the pixels.
  auto mixed = [&](uint8_t mix, uint8_t pen, const PnRect& r) {
    const MixEntry& e = MixTable[mix];
    if (e.invert_first) PlanarFillRects(engine_, 15, kFunctionXor, r, nullptr, 0);
    PlanarFillRects(engine_, MixColourFor(mix, pen), e.function, r, nullptr, 0);
  };
  before = Screen();
  mixed(6, 3, {100, 100, 180, 104});
  EXPECT_EQ(At(101, 101), 15 - before.at(101, 101));
  mixed(6, 3, {100, 100, 180, 104});
  EXPECT_TRUE(Screen() == before);

  // Mix 2 (not (D or P)) with pen 0 on white gives 0; mix 14 (P or not D) with pen 4 on 0, 15.
  PlanarFillRects(engine_, 15, kFunctionReplace, {200, 200, 210, 201}, nullptr, 0);
  mixed(2, 0, {200, 200, 210, 201});
  EXPECT_EQ(At(205, 200), 0);
  PlanarFillRects(engine_, 0, kFunctionReplace, {200, 200, 210, 201}, nullptr, 0);
  mixed(14, 4, {200, 200, 210, 201});
  EXPECT_EQ(At(205, 200), 15);

  // Every mix from the table's colour, function and first pass gives its result, on every
  // destination colour with every pen.
  for (uint8_t mix = 0; mix < 16; ++mix) {
    for (uint8_t pen = 0; pen < 16; ++pen) {
      for (uint8_t d = 0; d < 16; ++d)
        PlanarFillRects(engine_, d, kFunctionReplace, {d, 300, d + 1, 301}, nullptr, 0);
      mixed(mix, pen, {0, 300, 16, 301});
      for (uint8_t d = 0; d < 16; ++d)
        ASSERT_EQ(At(d, 300), ref::MixResult(mix, d, pen))
            << "mix " << int{mix} << " pen " << int{pen} << " on " << int{d};
    }
  }

  // A screen copy one pixel right of itself: the row shifted, not smeared.
  before = Screen();
  BltSource screen;
  screen.kind = BltSourceKind::kScreen;
  screen.x = 10;
  screen.y = 10;
  PlanarBlt(engine_, {11, 10, 41, 12}, screen, nullptr, 0xCC, nullptr, 0);
  for (int x = 11; x < 41; ++x) EXPECT_EQ(At(x, 10), before.at(x - 1, 10)) << x;
  EXPECT_EQ(At(41, 10), before.at(41, 10));

  // A 1-bit source in foreground 4 and background 0.
  const uint8_t bits[2] = {0xA5, 0x0F};
  BltSource mono;
  mono.kind = BltSourceKind::kMono;
  mono.bits = bits;
  mono.stride = 2;
  mono.width = 16;
  mono.height = 1;
  mono.foreground = 4;
  PlanarBlt(engine_, {3, 50, 19, 51}, mono, nullptr, 0xCC, nullptr, 0);
  for (int x = 0; x < 16; ++x)
    EXPECT_EQ(At(3 + x, 50), ((bits[x / 8] >> (7 - x % 8)) & 1) ? 4 : 0) << x;
}

TEST_F(PlanarTest, PackedPixelsBecomePlanes) {
  // Pixels 0..9 of colours 1, 2, 4, 8, 15, 0, 3, 12 | 5, 10: plane p holds bit p of each, the
  // first pixel in bit 7; the last group of one byte is padded with 0.
  const uint8_t packed[5] = {0x12, 0x48, 0xF0, 0x3C, 0x5A};
  uint8_t planes[8];
  PlanarFromPacked(packed, planes, 5);
  const uint8_t want[8] = {0x8A, 0x80, 0x4A, 0x40, 0x29, 0x80, 0x19, 0x40};
  EXPECT_EQ(std::vector<uint8_t>(planes, planes + 8), std::vector<uint8_t>(want, want + 8));
}

TEST_F(PlanarTest, SaveAndRestoreKeepEveryRegisterAndTheLatches) {
  std::mt19937 rng(15);
  RandomScreen(rng);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    // Registers in a random state and the latches loaded from a random byte.
    for (uint8_t index = 0; index < 9; ++index) {
      if (index == 6) continue;
      Out(0x3CE, index, static_cast<uint8_t>(rng()));
    }
    Out(0x3CE, 0x05, static_cast<uint8_t>(rng() & 0x0B));
    Out(0x3CE, 0x04, static_cast<uint8_t>(rng() & 3));
    Out(0x3C4, 0x02, static_cast<uint8_t>(rng() & 15));
    m_.video().ReadMemory({0xA000, static_cast<uint16_t>(rng() % 38400)});
    m_.Out(0x3C4, static_cast<uint8_t>(rng() % 5));
    m_.Out(0x3CE, static_cast<uint8_t>(rng() % 9));
    uint8_t seq[5], gc[9], latches[4];
    for (uint8_t k = 0; k < 5; ++k) seq[k] = vga().sequencer(k);
    for (uint8_t k = 0; k < 9; ++k) gc[k] = vga().graphics(k);
    for (int p = 0; p < 4; ++p) latches[p] = vga().latch(p);
    const uint8_t seq_index = m_.In(0x3C4), gc_index = m_.In(0x3CE);

    PlanarSaveState(engine_);
    EXPECT_EQ(vga().graphics(machine::Vga::kGcMode), 0x00);
    EXPECT_EQ(vga().sequencer(machine::Vga::kSeqMapMask), 0x0F);
    // Drawing between the two, as the pointer does.
    PlanarFillRects(engine_, rng() & 15, kFunctionXor, {0, 0, 64, 2}, nullptr, 0);
    PlanarRestoreState(engine_);

    for (uint8_t k = 0; k < 5; ++k) EXPECT_EQ(vga().sequencer(k), seq[k]) << "sequencer " << int{k};
    for (uint8_t k = 0; k < 9; ++k) EXPECT_EQ(vga().graphics(k), gc[k]) << "graphics " << int{k};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(vga().latch(p), latches[p]) << "latch " << p;
    EXPECT_EQ(m_.In(0x3C4), seq_index);
    EXPECT_EQ(m_.In(0x3CE), gc_index);
  }
}

// A drawing at interrupt time after any access to the card, saved and restored around as the
// pointer does, leaves every primitive's picture as it would have been.
TEST_F(PlanarTest, ADrawingInterruptingAnyAccessChangesNothing) {
  std::mt19937 rng(16);
  RandomScreen(rng);
  struct Interrupter {
    PlanarTest* test;
    uint32_t every, count = 0;
    Planar engine;
  } irq{this, 7, 0, engine_};
  auto hook = [](void* context) {
    auto* self = static_cast<Interrupter*>(context);
    if (++self->count % self->every != 0) return;
    PlanarSaveState(self->engine);
    // Drawn twice with XOR: the screen is as it was, the card's registers and latches are not.
    for (int k = 0; k < 2; ++k)
      PlanarFillRects(self->engine, 5, kFunctionXor, {600, 470, 613, 472}, nullptr, 0);
    PlanarRestoreState(self->engine);
  };
  ref::Picture want = Screen();
  m_.AddPollHook(hook, &irq);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    irq.every = 3 + rng() % 17;
    const uint8_t colour = rng() & 15, function = kFunctions[rng() % 4];
    const PnRect rect = RandomRect(rng, 560, 400, 60);
    PlanarFillRects(engine_, colour, function, rect, nullptr, 0);
    ref::Fill(want, rect, nullptr, 0, colour, function);
    StripRecord record;
    record.x = static_cast<int32_t>(rng() % 500);
    record.y = static_cast<int32_t>(rng() % 400);
    const int32_t lengths[3] = {9, 17, 4};
    int32_t x = record.x, y = record.y;
    const PnRect screen_rect{0, 0, 640, 480};
    PlanarStrips(engine_, record, StripKind::kHorizontal, lengths, 3, colour, function,
                 screen_rect);
    ref::Style style;
    ref::Strips(want, x, y, false, StripKind::kHorizontal, {9, 17, 4}, style, colour, function,
                screen_rect);
    BltSource screen;
    screen.kind = BltSourceKind::kScreen;
    screen.x = static_cast<int32_t>(rng() % 500);
    screen.y = static_cast<int32_t>(rng() % 400);
    const PnRect dest = RandomRect(rng, 560, 400, 60);
    const uint8_t rop = static_cast<uint8_t>(rng());
    BltBrush brush;
    brush.colour = rng() & 15;
    PlanarBlt(engine_, dest, screen, &brush, rop, nullptr, 0);
    ref::Blt(want, dest, screen, &brush, rop, nullptr, 0);
    ASSERT_TRUE(Screen() == want);
  }
  m_.RemovePollHook(hook, &irq);
}

}  // namespace
}  // namespace vga16
