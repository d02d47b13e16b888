// DISPVGA's hooks: the settings and what the module information offers (golden bytes from the
// record's tables), the open and its channel, activation and the VDINFO classes.
#include "vga16/dispvga.h"

#include <gtest/gtest.h>

#include "display/pictolan.h"
#include "display/pnmodinfo.h"
#include "dispvgafixture.h"
#include "machine/videoprofile.h"
#include "testserver/pnencoder.h"

namespace vga16 {
namespace {

using machine::VideoChipset;

// A VGA whose chipset the probe finds 800x600 on (AX=0054h), without a VESA BIOS.
machine::VideoProfile Chipset(VideoChipset chipset = VideoChipset::kRom31) {
  machine::VideoProfile profile;
  profile.chipset = chipset;
  profile.vesa = false;
  return profile;
}

TEST(DispVga, TheModuleInformationIsTheRecordOfTheTables) {
  DriverFixture f;
  DriverOptions options;
  options.settings = {"SVGAPreference=Auto"};
  options.video = Chipset();
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  Bytes record;
  uint16_t needed = 0;
  ASSERT_EQ(f.Info(&record, 200, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 164);
  // Written from the record's table: every byte not named is zero, the bytes past the record
  // are left alone. Before the caches are sized every cache figure is 0.
  Bytes expected(164, 0);
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<ptrdiff_t>(at));
  };
  put(0, {0xA4, 0x00, 0x00, 0x03, 0x01, 0x03});
  put(19, {'v', 'd', 'p', 'n', '3', '0'});
  put(36, {0x00, 0x02, 0x00, 0x00});  // channel 9
  // The current mode: 1, colour code 1, 20, one pair 800x600.
  put(48 + 8, {0x01});
  put(48 + 12, {0x01});
  put(48 + 16, {0x14, 0x00, 0x01, 0x00, 0x20, 0x03, 0x58, 0x02});
  // The capabilities: two sizes, 640x480 then 800x600.
  put(72 + 8, {0x01});
  put(72 + 12, {0x01});
  put(72 + 16, {0x14, 0x00, 0x02, 0x00, 0x80, 0x02, 0xE0, 0x01, 0x20, 0x03, 0x58, 0x02});
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 164), expected);
  EXPECT_EQ(Bytes(record.begin() + 164, record.end()), Bytes(36, 0xEE));
}

TEST(DispVga, TheSizesFollowTheSettingsAndTheProbe) {
  const PnResolution vga{640, 480}, svga{800, 600};
  struct Case {
    const char* what;
    std::vector<std::string> settings;
    machine::VideoProfile video;
    PnResolution current;
    std::vector<PnResolution> offered;
  };
  machine::VideoProfile nothing_found = Chipset(VideoChipset::kNone);
  const Case cases[] = {
      {"found, preferred", {"SVGAPreference=auto"}, Chipset(), svga, {vga, svga}},
      {"found, not preferred", {}, Chipset(), vga, {vga, svga}},
      {"found, SVGAPreference Off", {"SVGAPreference=Off"}, Chipset(), vga, {vga, svga}},
      {"nothing found", {"SVGAPreference=Auto"}, nothing_found, vga, {vga}},
      {"off in any case", {"SVGACapability=oFF", "SVGAPreference=Auto"}, Chipset(), vga, {vga}},
      {"a VESA BIOS alone: mode 6Ah", {"SVGAPreference=Auto"}, {}, svga, {vga, svga}},
      {"variable",
       {"SVGACapability=Variable", "DesiredHRES=1024", "DesiredVRES=768"},
       Chipset(),
       {1024, 768},
       {{1024, 768}}},
      {"VARIABLE, no width", {"SVGACapability=VARIABLE", "DesiredHRES=0"}, {}, vga, {vga}},
      {"variable, no height",
       {"SVGACapability=variable", "DesiredHRES=800", "DesiredVRES=0"},
       {},
       {800, 480},
       {{800, 480}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverFixture f;
    DriverOptions options;
    options.settings = c.settings;
    options.video = c.video;
    ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
    Bytes record;
    uint16_t needed = 0;
    ASSERT_EQ(f.Info(&record, 164, &needed), STATUS_SUCCESS);
    EXPECT_EQ(Pairs(record, kPnModuleInfoCurrentMode), std::vector<PnResolution>{c.current});
    EXPECT_EQ(Pairs(record, kPnModuleInfoCapability), c.offered);
  }
}

TEST(DispVga, AShortBufferGetsTheSizeItNeeds) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  Bytes record;
  uint16_t needed = 0;
  EXPECT_EQ(f.Info(&record, 163, &needed), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 164);
  EXPECT_EQ(record, Bytes(163, 0xEE));
  EXPECT_EQ(f.Info(&record, 164, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 164);
}

TEST(DispVga, TheOpenBindsTheDisplayChannel) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  EXPECT_EQ(f.wd_classes, (std::vector<uint16_t>{WDINFO_CHANNEL_NUMBER, WDINFO_CHANNEL_REGISTER}));
  EXPECT_EQ(f.registration.channel, kDisplayChannel);
  EXPECT_EQ(f.link.instance, f.registration.driver_context);
  EXPECT_EQ(f.Poll(), ENG_EVENT_IDLE);
  // A WinStation driver without the channel: the open fails before it registers anything.
  DriverFixture none;
  DriverOptions options;
  options.channel_number = kWdNoChannel;
  EXPECT_NE(none.Open(options), STATUS_SUCCESS);
  EXPECT_EQ(none.wd_classes, std::vector<uint16_t>{WDINFO_CHANNEL_NUMBER});
}

TEST(DispVga, ActivationSetsTheModeTheServerChose) {
  struct Case {
    const char* what;
    machine::VideoProfile video;
    PnResolution order;
    uint8_t bios_mode;
  };
  const Case cases[] = {
      {"640x480", Chipset(), {640, 480}, 0x12},
      {"800x600 found", Chipset(), {800, 600}, 0x54},
      {"800x600 not found", Chipset(VideoChipset::kNone), {800, 600}, 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverFixture f;
    DriverOptions options;
    options.video = c.video;
    ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
    ASSERT_EQ(f.Input(ModeOrder(c.order.width, c.order.height)), STATUS_SUCCESS);
    EXPECT_EQ(f.BiosMode(), c.bios_mode);
    // The screen back in text mode, as the WinStation driver leaves it between sessions.
    machine::Regs r;
    r.ax = 0x0003;
    f.machine().Int(0x10, r);
    EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
    EXPECT_EQ(f.BiosMode(), c.bios_mode);
    EXPECT_EQ(f.Set(VDINFO_DEACTIVATE, {}), STATUS_SUCCESS);
    EXPECT_EQ(f.BiosMode(), c.bios_mode);
  }
}

TEST(DispVga, ActivationWithoutAModeOrderLeavesTheScreen) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  machine::Regs r;
  r.ax = 0x0003;
  f.machine().Int(0x10, r);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_EQ(f.BiosMode(), 0);
}

// VDINFO_CACHE_LIMITS sizes the caches once; the module information and VDINFO_CACHE_SIZES
// report them (golden bytes from the tables); VDINFO_CACHE_FREE and the close free them.
TEST(DispVga, TheCachesAreSizedOnceAndReported) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  // XMS available 4 MB, low memory available 120,000 bytes: a special cache of 32 KB, one heap
  // piece of 62 KB and 4 MB of XMS.
  ASSERT_EQ(f.Set(VDINFO_CACHE_LIMITS, {0x00, 0x00, 0x40, 0x00, 0xC0, 0xD4, 0x01, 0x00}),
            STATUS_SUCCESS);
  // A second request changes nothing.
  ASSERT_EQ(f.Set(VDINFO_CACHE_LIMITS, {0x00, 0x00, 0x00, 0x00, 0xC0, 0xD4, 0x01, 0x00}),
            STATUS_SUCCESS);
  Bytes record;
  uint16_t needed = 0;
  ASSERT_EQ(f.Info(&record, 164, &needed), STATUS_SUCCESS);
  for (const size_t area : {48u, 72u}) {
    EXPECT_EQ(Bytes(record.begin() + area + 2, record.begin() + area + 8),
              (Bytes{0x00, 0x80, 0x00, 0xF8, 0x40, 0x00}));
  }
  EXPECT_EQ(Bytes(record.begin() + 132, record.begin() + 148),
            (Bytes{0x00, 0x80, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00,
                   0x00, 0x00, 0x00}));

  Bytes answer(277, 0xEE);
  uint16_t length = 0;
  ASSERT_EQ(f.Query(VDINFO_CACHE_SIZES, &answer, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 20);
  Bytes expected = {0x00, 0x00, 0x40, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 'n',  '/',  'a',  0x00};
  expected.resize(277, 0xEE);
  EXPECT_EQ(answer, expected);
  Bytes short_answer(19, 0xEE);
  EXPECT_EQ(f.Query(VDINFO_CACHE_SIZES, &short_answer, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(short_answer, Bytes(19, 0xEE));
  Bytes other(8, 0xEE);
  EXPECT_EQ(f.Query(7, &other, &length), STATUS_SUCCESS);
  EXPECT_EQ(other, Bytes(8, 0xEE));

  // Freed, then sized again without XMS: the disk tier on drive C, deleted at the close.
  ASSERT_EQ(f.Set(VDINFO_CACHE_FREE, {}), STATUS_SUCCESS);
  ASSERT_EQ(f.Set(VDINFO_CACHE_LIMITS, {0x00, 0x00, 0x00, 0x00, 0xC0, 0xD4, 0x01, 0x00}),
            STATUS_SUCCESS);
  ASSERT_EQ(f.Query(VDINFO_CACHE_SIZES, &answer, &length), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + length),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,
                   0x20, 0x00, 0x00, 0x80, 0x00, 0x00, '\\', 'N',  'T',  'C',
                   'A',  'C',  'H',  'E',  '.',  'D',  'S',  'K',  0x00}));
  uint16_t attributes = 0;
  EXPECT_EQ(f.machine().files().GetAttributes("C:\\NTCACHE.DSK", &attributes), 0);
  ASSERT_EQ(f.Close(), STATUS_SUCCESS);
  EXPECT_NE(f.machine().files().GetAttributes("C:\\NTCACHE.DSK", &attributes), 0);
}

// A saved area of five blocks goes into a chain across low memory, XMS and the disk file and
// comes back from it pixel for pixel.
TEST(DispVga, ASavedAreaComesBackThroughTheThreeTiers) {
  DriverFixture f;
  DriverOptions options;
  options.settings = {"MaxCache16Color=64"};
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  ASSERT_EQ(f.Input(ModeOrder(640, 480)), STATUS_SUCCESS);
  // XMS available 16 KB, low memory available 70,132 bytes: blocks 0 to 7 in low memory, 8 to
  // 15 in XMS, 16 to 31 on disk.
  ASSERT_EQ(f.Set(VDINFO_CACHE_LIMITS, {0x00, 0x40, 0x00, 0x00, 0xF4, 0x11, 0x01, 0x00}),
            STATUS_SUCCESS);
  Bytes sizes(64, 0);
  uint16_t length = 0;
  ASSERT_EQ(f.Query(VDINFO_CACHE_SIZES, &sizes, &length), STATUS_SUCCESS);
  ASSERT_EQ(Bytes(sizes.begin(), sizes.begin() + 12),
            (Bytes{0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00}));

  uint8_t buffer[1024];
  PnWriter w;
  const auto fill = [&](uint16_t x, uint16_t width, uint8_t colour) {
    PnBrush brush{};
    brush.kind = PnBrushKind::kSolid;
    brush.colour = colour;
    ASSERT_TRUE(PnPutPatBlt(&w, 0xF0, brush, {x, 0, width, 60, 5}));
  };
  const auto send = [&]() {
    ASSERT_EQ(f.Input(Bytes(buffer, buffer + w.length)), STATUS_SUCCESS);
    PnWriterInit(&w, buffer, sizeof buffer);
  };
  PnWriterInit(&w, buffer, sizeof buffer);
  for (uint8_t i = 0; i < 8; ++i) fill(static_cast<uint16_t>(i * 40), 40, i + 1);
  send();
  const std::vector<uint8_t> before = f.Colours();
  ASSERT_NE(before[0], before[40]);
  // 60 rows of four 40-byte plane rows behind the header: 9,632 bytes in five blocks, the head
  // (6) and the next (7) in low memory, one in XMS (9), one on disk (20), the last in XMS (12).
  // Written from the order's table: head 6, x 0, y 0, height 60, width 320, then the further
  // blocks two in three bytes.
  ASSERT_EQ(f.Input({ORD_SAVE_BITS, 0x00, 0x06, 0x20, 0x00, 0x00, 0x3B, 0x3F, 0x00, 0x07, 0x09,
                     0x00, 0x14, 0x0C}),
            STATUS_SUCCESS);
  const VgaCache& cache = f.driver()->drawing->cache;
  const auto entry = [&](uint32_t block) {
    return CacheBlockEntryDecode(cache.block_table() + block * kCacheBlockEntrySize);
  };
  EXPECT_EQ(entry(6).type, kEntryChainHead);
  EXPECT_EQ(entry(6).next_block, 7);
  EXPECT_EQ(entry(20).next_block, 12);
  EXPECT_EQ(entry(12).type, kEntryChainTail);
  EXPECT_EQ(entry(12).length, 9632 - 4 * 2048);
  fill(0, 256, 15);
  fill(256, 64, 15);
  send();
  ASSERT_NE(f.Colours(), before);
  ASSERT_EQ(f.Input({ORD_RESTORE_BITS, 0x00, 0x06}), STATUS_SUCCESS);
  EXPECT_EQ(f.Colours(), before);
}

}  // namespace
}  // namespace vga16
