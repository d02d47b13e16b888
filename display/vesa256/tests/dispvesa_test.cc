// DISPVESA's hooks: the open and what it binds, the module information (golden bytes from the
// record's tables), the VDINFO classes, the mouse hook and the poll.
#include "vesa256/dispvesa.h"

#include <gtest/gtest.h>

#include <cstring>

#include "display/pictolan.h"
#include "display/pnmodinfo.h"
#include "driverfixture.h"
#include "machine/mouse.h"

namespace vesa256 {
namespace {

// Builds a complete mode order: the order code, then a mode record that is zero except for the
// bytes set here. Record offset 16 holds 20, the offset of the size pair, so width and height go
// in at 20 to 23, low byte first: 800 becomes 0x20, 0x03.
Bytes ModeOrder(uint16_t width, uint16_t height) {
  Bytes order(1 + kPnModeRecordSize, 0);
  order[0] = ORD_MODE;
  order[1 + 12] = 0x02;  // 256 colours
  order[1 + 16] = 20;
  order[1 + 20] = static_cast<uint8_t>(width);
  order[1 + 21] = static_cast<uint8_t>(width >> 8);
  order[1 + 22] = static_cast<uint8_t>(height);
  order[1 + 23] = static_cast<uint8_t>(height >> 8);
  return order;
}

// Gives 0 when the video has no graphics screen to read, so the tests below take 0 to mean that
// text mode is on.
uint16_t VesaMode(DriverFixture& f) {
  machine::GraphicsScreen s;
  return f.machine().video().ReadGraphics(&s) ? s.vesa_mode : 0;
}

// The WinStation driver takes the screen back in text mode 3.
void TextMode(DriverFixture& f) {
  // AH 0 is the BIOS call that sets a video mode and AL is the mode. The call goes straight to the
  // BIOS and not through the driver, so the driver's own idea of its screen stays as it was.
  machine::Regs r;
  r.ax = 0x0003;
  f.machine().Int(0x10, r);
}

// Takes the mode out of the BIOS's list and leaves the rest of the default profile alone, apart
// from the memory size.
machine::VideoProfile WithoutMode(uint16_t mode, uint32_t memory_kb = 1024) {
  machine::VideoProfile profile;
  profile.memory_kb = memory_kb;
  std::erase_if(profile.graphics_modes,
                [mode](const machine::VideoGraphicsMode& m) { return m.vesa_mode == mode; });
  return profile;
}

TEST(DispVesa, TheModuleInformationIsTheRecordOfTheTables) {
  DriverFixture f;
  DriverOptions options;
  // Each setting shows up in the bytes below: VESA3 makes 1024x768 the current mode, 16 KB is
  // 0x4000 and 2048 KB is 0x200000.
  options.settings = {"SVGACapability=VESA3", "VesaLowMemorySpecialCache=16",
                      "MaxCache16Color=2048"};
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  Bytes record;
  uint16_t needed = 0;
  ASSERT_EQ(f.Info(&record, 200, &needed), STATUS_SUCCESS);
  EXPECT_EQ(needed, 164);
  // Written from the record's layout: every byte not named here is zero, and the bytes past
  // the record are left alone.
  Bytes expected(164, 0);
  // Writes bytes over the zeroed record at an absolute offset. The bytes must end within its 164,
  // as nothing checks that here.
  auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<ptrdiff_t>(at));
  };
  // The first word is the record's own length, 0x00A4 = 164, low byte first like the other numbers
  // in the record.
  put(0, {0xA4, 0x00, 0x00, 0x03, 0x01, 0x03});
  put(19, {'v', 'd', 'p', 'n', '3', '0'});
  put(36, {0x00, 0x02, 0x00, 0x00});  // channel 9
  // The current mode: 16 KB of pattern store, 2 MB of main cache in use (two chunks of XMS), 1,
  // colour flags 2, offset 20, one pair 1024x768.
  put(48 + 2, {0x00, 0x40, 0x00, 0x00, 0x20, 0x00});
  put(48 + 8, {0x01});
  put(48 + 12, {0x02});
  // The offset 20 counts from the start of the mode record, not of the whole: 48 + 20 = 68 holds
  // the pair, whose four bytes end at 72, where the capabilities begin.
  put(48 + 16, {0x14, 0x00, 0x01, 0x00, 0x00, 0x04, 0x00, 0x03});
  // The capabilities: the same cache figures, three pairs, 640x480, 800x600, 1024x768.
  put(72 + 2, {0x00, 0x40, 0x00, 0x00, 0x20, 0x00});
  put(72 + 8, {0x01});
  put(72 + 12, {0x02});
  put(72 + 16, {0x14, 0x00, 0x03, 0x00});
  // The capability pairs start at 72 + 20 = 92, two words each: 0x0280 x 0x01E0 is 640x480.
  put(92, {0x80, 0x02, 0xE0, 0x01, 0x20, 0x03, 0x58, 0x02, 0x00, 0x04, 0x00, 0x03});
  // Pattern store 16 KB, no conventional cache, 2 MB extended.
  put(132, {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00});
  EXPECT_EQ(Bytes(record.begin(), record.begin() + 164), expected);
  EXPECT_EQ(Bytes(record.begin() + 164, record.end()), Bytes(36, 0xEE));
}

TEST(DispVesa, TheCapabilityListFollowsTheSettingAndTheBios) {
  const PnResolution vga{640, 480}, svga{800, 600}, xga{1024, 768}, sxga{1280, 1024};
  struct Case {
    const char* setting;
    machine::VideoProfile video;
    PnResolution current;
    std::vector<PnResolution> offered;
  };
  // 1280x1024 at one byte a pixel takes 1,310,720 bytes, more than 1 MB, so the row that expects
  // it gets 2 MB.
  machine::VideoProfile two_mb;
  two_mb.memory_kb = 2048;
  // When the setting names no usable mode, 640x480 becomes the current one and is also added at
  // the end of the offered list, so it stands there twice. The number is read as a number (VESA03
  // is VESA3), but the letters must be capitals.
  const Case cases[] = {
      {"SVGACapability=VESA3", {}, xga, {vga, svga, xga}},
      {"SVGACapability=VESA2", {}, svga, {vga, svga, xga}},
      {"SVGACapability=VESA4", two_mb, sxga, {vga, svga, xga, sxga}},
      {"SVGACapability=VESA1", {}, vga, {vga, svga, xga, vga}},
      {"SVGACapability=Auto", {}, vga, {vga, svga, xga, vga}},
      {"SVGACapability=VESA", {}, vga, {vga, svga, xga, vga}},
      {"SVGACapability=vesa3", {}, vga, {vga, svga, xga, vga}},
      {"SVGACapability=VESA03", {}, xga, {vga, svga, xga}},
      {"Other=1", {}, vga, {vga, svga, xga, vga}},
      // A mode the BIOS lacks is neither offered nor desired.
      {"SVGACapability=VESA4", {}, vga, {vga, svga, xga, vga}},
      {"SVGACapability=VESA3", WithoutMode(0x105), vga, {vga, svga, vga}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    DriverFixture f;
    DriverOptions options;
    options.settings = {c.setting};
    options.video = c.video;
    ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
    Bytes record;
    uint16_t needed = 0;
    // The record keeps its 164 bytes whether three or four pairs are offered, so one buffer size
    // serves each row.
    ASSERT_EQ(f.Info(&record, 164, &needed), STATUS_SUCCESS);
    EXPECT_EQ(Pairs(record, 48), std::vector<PnResolution>{c.current});
    EXPECT_EQ(Pairs(record, 72), c.offered);
    // The same bytes go through the shared decoder too, so the driver's layout and the decoder's
    // must agree.
    PnModuleInfo decoded{};
    ASSERT_TRUE(PnModuleInfoDecode(record.data(), 164, &decoded));
    EXPECT_EQ(decoded.current.pairs[0], c.current);
    EXPECT_EQ(decoded.capability.pair_count, c.offered.size());
  }
}

// 163 is one byte short. The size needed is still reported, and the fill of 0xEE shows that no
// partial record was written.
TEST(DispVesa, AShortInformationBufferGetsTheSizeAndNothingElse) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  Bytes record;
  uint16_t needed = 0;
  EXPECT_EQ(f.Info(&record, 163, &needed), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 164);
  EXPECT_EQ(record, Bytes(163, 0xEE));
}

TEST(DispVesa, TheOpenNeedsMode101AndTheDisplayChannel) {
  struct Case {
    const char* what;
    machine::VideoProfile video;
    uint16_t channel;
    Status status;
    // The information classes the driver asked for, in order. They show where a failed open
    // stopped: the video is checked before anything is asked, and a missing channel ends the open
    // before the register class.
    std::vector<uint16_t> asked;
  };
  machine::VideoProfile no_vesa;
  no_vesa.vesa = false;
  const Case cases[] = {
      {"the display channel",
       {},
       kDisplayChannel,
       STATUS_SUCCESS,
       {WDINFO_CHANNEL_NUMBER, WDINFO_CHANNEL_REGISTER}},
      {"no mode 0x101", WithoutMode(0x101), kDisplayChannel, ERR_VD_ERROR, {}},
      {"no VESA BIOS", no_vesa, kDisplayChannel, ERR_VD_ERROR, {}},
      {"no such channel", {}, kWdNoChannel, ERR_VD_ERROR, {WDINFO_CHANNEL_NUMBER}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DriverFixture f;
    DriverOptions options;
    options.video = c.video;
    options.channel_number = c.channel;
    EXPECT_EQ(f.Open(options), c.status);
    EXPECT_EQ(f.wd_classes, c.asked);
    if (c.status == STATUS_SUCCESS) {
      // The mask has one bit for each channel number, so channel 9 gives 0x200.
      EXPECT_EQ(f.params.channel_mask, 1u << kDisplayChannel);
      EXPECT_EQ(f.registration.channel, kDisplayChannel);
      EXPECT_EQ(f.registration.driver_context, f.link.instance);
      // The open leaves the screen in 640x480, logo or not.
      EXPECT_EQ(VesaMode(f), 0x101);
    }
  }
}

// The 640x480 screen set by the open does not count as a kept mode; only a mode order from the
// stream makes one.
TEST(DispVesa, ActivationSetsTheKeptModeAgainAndOnlyThat) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  // Before any mode order the video mode stays as it is.
  TextMode(f);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_EQ(VesaMode(f), 0);
  // After one, the screen the WinStation driver took back gets that mode again.
  ASSERT_EQ(f.Input(ModeOrder(800, 600)), STATUS_SUCCESS);
  EXPECT_EQ(VesaMode(f), 0x103);
  TextMode(f);
  EXPECT_EQ(f.Set(VDINFO_DEACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_EQ(VesaMode(f), 0x103);
  EXPECT_EQ(f.ScreenWidth(), 800);
}

TEST(DispVesa, ActivationAbandonsASuspendedOrder) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  Bytes mode = ModeOrder(800, 600);
  // Ten bytes end before the width, so the input succeeds but the decoder waits for the rest of
  // the order.
  ASSERT_EQ(f.Input(Bytes(mode.begin(), mode.begin() + 10)), STATUS_SUCCESS);
  EXPECT_EQ(f.driver()->drawing->decoder.pending_code(), ORD_MODE);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  // Code 0 means no order is pending. Were the order kept, the first bytes of the next input would
  // be taken as its missing end.
  EXPECT_EQ(f.driver()->drawing->decoder.pending_code(), 0);
}

// Positions are fractions of 65536 of the screen, rounded down: 49152 * 768 / 65536 = 576, and
// 65535 * 640 / 65536 gives 639, so the largest value still lands on the last pixel.
TEST(DispVesa, TheServerMovesThePointerAcrossTheScreen) {
  struct Case {
    uint16_t width, height, x, y;
    int32_t to_x, to_y;
  };
  const Case cases[] = {
      {800, 600, 32768, 32768, 400, 300},
      {640, 480, 0, 0, 0, 0},
      {640, 480, 65535, 65535, 639, 479},
      {1024, 768, 16384, 49152, 256, 576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    DriverFixture f;
    ASSERT_EQ(f.Open(), STATUS_SUCCESS);
    ASSERT_EQ(f.Input(ModeOrder(c.width, c.height)), STATUS_SUCCESS);
    const Bytes data = {static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.x >> 8),
                        static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.y >> 8)};
    EXPECT_EQ(f.Set(VDINFO_POINTER_POSITION, data), STATUS_SUCCESS);
    EXPECT_EQ(f.driver()->drawing->display.pointer.x(), c.to_x);
    EXPECT_EQ(f.driver()->drawing->display.pointer.y(), c.to_y);
    // A short datum moves nothing.
    EXPECT_EQ(f.Set(VDINFO_POINTER_POSITION, {1, 2, 3}), STATUS_SUCCESS);
    EXPECT_EQ(f.driver()->drawing->display.pointer.x(), c.to_x);
  }
}

TEST(DispVesa, TheCacheClassesAnswerAndTheOthersAreAccepted) {
  // No EMS or XMS: a conventional cache of 31 KB beside a pattern store of 32 KB.
  DriverFixture f;
  DriverOptions options;
  options.xms = false;
  options.settings = {"VesaLowMemoryCache=31"};
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  DispVesa* d = f.driver();
  // Three bytes longer than the answer, so the last three must keep their 0xEE.
  Bytes answer(20, 0xEE);
  uint16_t length = 0;
  ASSERT_EQ(f.Query(VDINFO_CACHE_SIZES, &answer, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 17);
  // Extended 0, conventional 31,744, 0, pattern store 32,768, a zero byte.
  const Bytes expected = {0x00, 0x00, 0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(answer, expected);
  // One byte less than the 17 needed: the query is refused and the buffer left untouched.
  Bytes short_answer(16, 0xEE);
  EXPECT_EQ(f.Query(VDINFO_CACHE_SIZES, &short_answer, &length), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(short_answer, Bytes(16, 0xEE));
  Bytes other(8, 0xEE);
  // A class the driver has no answer for succeeds without writing to the buffer.
  EXPECT_EQ(f.Query(7, &other, &length), STATUS_SUCCESS);
  EXPECT_EQ(other, Bytes(8, 0xEE));

  EXPECT_EQ(f.Set(VDINFO_CACHE_LIMITS, {}), STATUS_SUCCESS);
  EXPECT_TRUE(d->cache_limits);
  EXPECT_EQ(f.Set(VDINFO_CACHE_FREE, {}), STATUS_SUCCESS);
  EXPECT_FALSE(d->cache_limits);
  for (uint16_t info_class : {VDINFO_DISCONNECT, VDINFO_CHANNEL_CONTROL, uint16_t{99}}) {
    EXPECT_EQ(f.Set(info_class, {1, 2, 3, 4}), STATUS_SUCCESS);
  }
  // The flag is set once more because the free above cleared it; otherwise the check after the
  // close would prove nothing.
  f.Set(VDINFO_CACHE_LIMITS, {});
  EXPECT_EQ(f.Close(), STATUS_SUCCESS);
  EXPECT_FALSE(d->cache_limits);
}

TEST(DispVesa, TheMouseHookHandsThePositionToThePoll) {
  DriverFixture f;
  ASSERT_EQ(f.Open(), STATUS_SUCCESS);
  DispVesa* d = f.driver();
  ASSERT_EQ(f.Input(ModeOrder(640, 480)), STATUS_SUCCESS);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_TRUE(d->hooks_in);
  // Injecting only queues the movement; the service point is where the hook runs and leaves the
  // event for the poll. The hook itself does not move the pointer.
  f.machine().mouse().InjectPosition(100, 50);
  f.machine().ServicePoint();
  EXPECT_TRUE(d->pointer_pending);
  // The poll moves the pointer; the hook asked for delta positioning.
  EXPECT_EQ(f.Poll(), ENG_EVENT_IDLE);
  EXPECT_FALSE(d->pointer_pending);
  // Compared with the event and not with 100, 50, since the position need not equal the injected
  // one under delta positioning. The check that x is not 0 rules out a match between two untouched
  // zeros.
  EXPECT_EQ(d->drawing->display.pointer.x(), d->pointer_event.x);
  EXPECT_EQ(d->drawing->display.pointer.y(), d->pointer_event.y);
  EXPECT_NE(d->pointer_event.x, 0);
  // Deactivated, the hook is out.
  EXPECT_EQ(f.Set(VDINFO_DEACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_FALSE(d->hooks_in);
  f.machine().mouse().InjectPosition(300, 200);
  f.machine().ServicePoint();
  // The poll had cleared the flag, so only a hook still in place could have set it again.
  EXPECT_FALSE(d->pointer_pending);
}

// A missing mouse is no error: activation succeeds, and the poll runs with no hook to feed it.
TEST(DispVesa, WithoutAMouseActivationAddsNoHooks) {
  DriverFixture f;
  DriverOptions options;
  options.mouse = false;
  ASSERT_EQ(f.Open(options), STATUS_SUCCESS);
  EXPECT_EQ(f.Set(VDINFO_ACTIVATE, {}), STATUS_SUCCESS);
  EXPECT_FALSE(f.driver()->hooks_in);
  EXPECT_EQ(f.Poll(), ENG_EVENT_IDLE);
}

}  // namespace
}  // namespace vesa256
