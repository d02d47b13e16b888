// The 16-colour driver's channel input: the mode order through the card and the mouse, the
// palette order that reads nothing, out-of-sync and skipped codes, every cut of the stream.
#include "vga16/handlers.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/vntmouse.h"
#include "machine/machine.h"
#include "machine/video.h"

namespace vga16 {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<std::vector<uint16_t>>* g_extents = nullptr;
Status RecordExtent(uint16_t width, uint16_t height) {
  g_extents->push_back({width, height});
  return 0;
}

// A mode order: colour flags `flags`, the resolution pair at `offset` (20 as the server builds
// it) and the bytes 0 to 11 that the driver keeps without reading.
Bytes ModeOrder(uint16_t flags, uint16_t width, uint16_t height, uint16_t offset = 20) {
  Bytes order = {ORD_MODE, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};
  order.insert(order.end(),
               {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), 0, 0,
                static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0, 0});
  order.insert(order.end(), {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
                             static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8)});
  return order;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A machine with the given chipset, the probe's answer and a display over them.
struct Fixture {
  explicit Fixture(machine::VideoChipset chipset = machine::VideoChipset::kRom31) : m(Config()) {
    machine::VideoProfile profile;
    profile.chipset = chipset;
    profile.vesa = false;
    m.video().SetProfile(profile);
    uint16_t seg = 0, largest = 0;
    EXPECT_EQ(m.memory().Allocate(16, 0xFFFF, &seg, &largest), 0);
    buffer = m.arena().At(machine::FarPtr{seg, 0}, 256);
    mouse.MouseSetExtent = &RecordExtent;
    g_extents = &extents;
    display = std::make_unique<VgaDisplay>(&mouse, ProbeSvgaMode(buffer, nullptr), buffer);
    display->Open();
  }
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }
  // `stream` in packets of the given sizes (the rest in one); the statuses that are not 0.
  std::vector<Status> Feed(const Bytes& stream, const std::vector<size_t>& cuts = {}) {
    std::vector<Status> bad;
    size_t at = 0;
    auto packet = [&](size_t n) {
      const Status s = display->ChannelInput(stream.data() + at, static_cast<uint16_t>(n));
      if (s != STATUS_SUCCESS) bad.push_back(s);
      at += n;
    };
    for (size_t cut : cuts) packet(cut);
    packet(stream.size() - at);
    return bad;
  }

  machine::Machine m;
  uint8_t* buffer = nullptr;
  VntMouse mouse{};
  std::vector<std::vector<uint16_t>> extents;
  std::unique_ptr<VgaDisplay> display;
};

TEST(VgaHandlers, TheModeOrderKeepsItsRecordAndSetsAnOfferedMode) {
  struct Case {
    const char* name;
    machine::VideoChipset chipset;
    Bytes order;
    ScreenGeometry geometry;
    uint8_t bios_mode;
    uint16_t kept_width, kept_height;
  };
  const Case cases[] = {
      {"640x480",
       machine::VideoChipset::kRom31,
       ModeOrder(1, 640, 480),
       {640, 480, 80},
       0x12,
       640,
       480},
      // A record for 256 colours is set in 16 all the same.
      {"800x600 found",
       machine::VideoChipset::kRom31,
       ModeOrder(2, 800, 600),
       {800, 600, 100},
       0x54,
       800,
       600},
      {"800x600 not found",
       machine::VideoChipset::kNone,
       ModeOrder(1, 800, 600),
       {640, 480, 80},
       0x12,
       800,
       600},
      {"a size never offered",
       machine::VideoChipset::kRom31,
       ModeOrder(1, 1024, 768),
       {640, 480, 80},
       0x12,
       1024,
       768},
      // A pair that does not lie inside the record: the size stays 0 x 0.
      {"the pair past the record",
       machine::VideoChipset::kRom31,
       ModeOrder(1, 800, 600, 21),
       {640, 480, 80},
       0x12,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut <= c.order.size(); ++cut) {
      Fixture f(c.chipset);
      EXPECT_TRUE(f.Feed(c.order, {cut}).empty());
      EXPECT_EQ(f.display->geometry(), c.geometry);
      EXPECT_EQ(f.m.video().mode(), c.bios_mode);
      EXPECT_EQ(f.extents,
                (std::vector<std::vector<uint16_t>>{{c.geometry.width, c.geometry.height}}));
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
    Fixture f;
    EXPECT_TRUE(f.Feed(stream, {cut}).empty()) << cut;
    EXPECT_EQ(f.display->geometry(), (ScreenGeometry{800, 600, 100})) << cut;
    EXPECT_EQ(f.display->pending_code(), 0);
  }
  Fixture f;
  EXPECT_TRUE(f.Feed(stream, std::vector<size_t>(stream.size(), 1)).empty());
  EXPECT_EQ(f.display->geometry(), (ScreenGeometry{800, 600, 100}));
}

TEST(VgaHandlers, CodeZeroDropsThePacketsRestAndActivationAbandonsAnOrder) {
  Fixture f;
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
