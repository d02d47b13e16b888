// The 16-colour driver's channel input: the mode order through the card and the mouse, the
// palette order that reads nothing, out-of-sync and skipped codes, every cut of the stream.
#include "vga16/handlers.h"

#include <gtest/gtest.h>

#include <vector>

#include "orderfixture.h"

namespace vga16 {
namespace {

TEST(VgaHandlers, TheModeOrderKeepsItsRecordAndSetsAnOfferedMode) {
  struct Case {
    const char* name;
    machine::VideoChipset chipset;
    Bytes order;
    ScreenGeometry geometry;
    uint8_t bios_mode;
    uint16_t kept_width, kept_height;
  };
  constexpr machine::VideoChipset kRom31 = machine::VideoChipset::kRom31;
  constexpr machine::VideoChipset kNone = machine::VideoChipset::kNone;
  const Case cases[] = {
      {"640x480", kRom31, ModeOrder(1, 640, 480), {640, 480, 80}, 0x12, 640, 480},
      // A record for 256 colours is set in 16 all the same.
      {"800x600 found", kRom31, ModeOrder(2, 800, 600), {800, 600, 100}, 0x54, 800, 600},
      {"800x600 not found", kNone, ModeOrder(1, 800, 600), {640, 480, 80}, 0x12, 800, 600},
      {"a size never offered", kRom31, ModeOrder(1, 1024, 768), {640, 480, 80}, 0x12, 1024, 768},
      // A pair that does not lie inside the record: the size stays 0 x 0.
      {"the pair past the record", kRom31, ModeOrder(1, 800, 600, 21), {640, 480, 80}, 0x12, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut <= c.order.size(); ++cut) {
      OrderFixture f(c.chipset);
      EXPECT_TRUE(f.Feed(c.order, {cut}).empty());
      EXPECT_EQ(f.display->geometry(), c.geometry);
      EXPECT_EQ(f.m.video().mode(), c.bios_mode);
      EXPECT_EQ(f.extents,
                (std::vector<std::vector<uint16_t>>{{c.geometry.width, c.geometry.height}}));
      // The mouse kept to the screen set, and the pointer marked for the next tick.
      EXPECT_EQ(
          f.limits,
          (std::vector<std::vector<uint16_t>>{{0, static_cast<uint16_t>(c.geometry.width - 1), 0,
                                               static_cast<uint16_t>(c.geometry.height - 1)}}));
      EXPECT_TRUE(f.display->pointer.enabled);
      EXPECT_TRUE(f.display->pointer.redraw_pending);
      EXPECT_EQ(Bytes(f.display->mode_record(), f.display->mode_record() + 24),
                Bytes(c.order.begin() + 1, c.order.end()));
      EXPECT_EQ(f.display->mode_width(), c.kept_width);
      EXPECT_EQ(f.display->mode_height(), c.kept_height);
      EXPECT_EQ(f.display->pending_code(), 0);
    }
  }
}

TEST(VgaHandlers, CodesOfNoOrderAreSkippedAndThePaletteOrderReadsNothing) {
  // The palette order ends at once: the mode order's code right after it starts that order.
  const Bytes stream =
      Cat({{ORD_NOP, 0x20, 0x7F, 0x88, 0xFF, ORD_PALETTE}, ModeOrder(1, 800, 600), {ORD_NOP}});
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    OrderFixture f;
    EXPECT_TRUE(f.Feed(stream, {cut}).empty()) << cut;
    EXPECT_EQ(f.display->geometry(), (ScreenGeometry{800, 600, 100})) << cut;
    EXPECT_EQ(f.display->pending_code(), 0);
  }
  OrderFixture f;
  EXPECT_TRUE(f.Feed(stream, std::vector<size_t>(stream.size(), 1)).empty());
  EXPECT_EQ(f.display->geometry(), (ScreenGeometry{800, 600, 100}));
}

TEST(VgaHandlers, CodeZeroDropsThePacketsRestAndActivationAbandonsAnOrder) {
  OrderFixture f;
  // The mode order after the 0 is dropped with the rest of its packet.
  EXPECT_EQ(f.Feed(Cat({{ORD_NOP, 0x00}, ModeOrder(1, 800, 600)})),
            (std::vector<Status>{ERR_PICTOLAN_OUT_OF_SYNC}));
  EXPECT_TRUE(f.extents.empty());
  // A mode order cut short and abandoned: its remaining bytes are read as codes of no order.
  const Bytes mode = ModeOrder(1, 800, 600);
  EXPECT_TRUE(f.Feed(Bytes(mode.begin(), mode.begin() + 5)).empty());
  EXPECT_EQ(f.display->pending_code(), ORD_MODE);
  f.display->Reset();
  EXPECT_EQ(f.display->pending_code(), 0);
  EXPECT_TRUE(f.Feed({0xA5, 0xA6, 0xFF}).empty());
  EXPECT_TRUE(f.extents.empty());
  EXPECT_TRUE(f.Feed(mode).empty());
  EXPECT_EQ(f.display->geometry(), (ScreenGeometry{800, 600, 100}));
}

}  // namespace
}  // namespace vga16
