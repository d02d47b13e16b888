// A graphical session in one process: the test server plays the desktop scenario against WSDRV
// (over the loopback transport) with DISPVESA loaded from its module file on the display
// channel, as the engine loads, opens and polls it. The server reads the driver's module record,
// switches the session to graphics, draws; the test moves the mouse and clicks, and the server
// sees the click where it was made; after a key the screen goes back to text mode and the session
// ends. The screen is compared with a golden picture at each step.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntxms.h"
#include "goldenpng.h"
#include "machine/mouse.h"
#include "serverlink.h"
#include "vesa256/dispvesa.h"

namespace vesa256 {
namespace {

struct Display {
  ModuleLink link{};
  Status Call(uint16_t procedure, void* argument) {
    return ModuleProcAt(&link, procedure)(link.instance, argument);
  }
};

uint16_t VesaMode(WdHarness& h) {
  machine::GraphicsScreen s;
  return h.machine().video().ReadGraphics(&s) ? s.vesa_mode : 0;
}

TEST(GraphicalSession, TheDesktopIsDrawnClickedAndGivenBack) {
  auto scenario = std::make_unique<TsScenario>();
  TsParseError error;
  const std::string path = std::string(TESTSERVER_SCENARIOS) + "/display/desktop.scn";
  ASSERT_TRUE(TsScenarioLoad(path.c_str(), scenario.get(), &error)) << error.message;

  WdHarness h;
  WdHarnessOptions options;
  options.extra_modules = {{DispVesaModule(), "DISPVESA.DDL"}};
  ASSERT_EQ(h.Start(options), STATUS_SUCCESS);
  // The engine's part: DISPVESA loaded and opened on the display channel.
  Display display;
  ASSERT_EQ(ModuleTable()->ModuleLoad("C:\\DISPVESA.DDL", &display.link), STATUS_SUCCESS);
  h.channels[kDisplayChannel] = &display.link;
  VdOpenParams params{};
  params.module = ModuleTable();
  params.clib = ClibTable();
  params.mouse = MouseTable();
  params.timer = TimerTable();
  params.xms = XmsTable();
  params.memini = MemIniTable();
  params.wd_link = &h.wd;
  ASSERT_EQ(display.Call(kProcOpen, &params), STATUS_SUCCESS);
  EXPECT_EQ(params.channel_mask, 1u << kDisplayChannel);

  ServerLink link;
  ASSERT_TRUE(ServerLinkOpen(&link, &h, scenario.get(), LinkCut::kWhole));
  ServerLinkConnect(&link);
  auto run = [&] {
    for (int i = 0; i < 20; ++i) {
      ServerLinkRun(&link);
      display.Call(kProcPoll, nullptr);
    }
  };
  run();
  auto log = [&] {
    std::string all;
    for (const std::string& line : link.log) all += line + "\n";
    return all;
  };
  ASSERT_FALSE(TsSessionEnded(link.session)) << log();
  const TsReport& report = *TsSessionReport(link.session);
  // The server read the driver's record: 640x480 now, four offered (640x480 twice).
  ASSERT_TRUE(report.has_display_info);
  EXPECT_EQ(report.display_info.channel_mask, 1u << kDisplayChannel);
  EXPECT_EQ(report.display_info.capability.pair_count, 4);
  EXPECT_EQ(VesaMode(h), 0x101);
  EXPECT_EQ(machine::CheckGoldenPng(h.machine(), "session-desktop.png"), "");

  // The host pointer as a front end hands it to the machine: a move away from the screen's
  // centre, then a click at (400, 300), read by the engine's mouse library and handed to WSDRV.
  machine::PointerFeed pointer;
  pointer.MoveTo(h.machine().mouse(), 120, 90, 640, 480, 0, 0);
  h.machine().ServicePoint();
  pointer.MoveTo(h.machine().mouse(), 400, 300, 640, 480, 0, 0);
  h.machine().mouse().InjectButtons(machine::kMouseButtonLeft);
  h.machine().ServicePoint();
  h.machine().mouse().InjectButtons(0);
  h.machine().ServicePoint();
  MouseEvent events[8];
  uint16_t count = 8;
  ASSERT_EQ(MouseTable()->MouseReadEvents(events, &count), STATUS_SUCCESS);
  WdMouseInput input{count, events};
  EXPECT_EQ(h.Set(WDINFO_MOUSE_EVENTS, &input, sizeof input), STATUS_SUCCESS);
  // The driver's poll puts the pointer where the mouse is.
  EXPECT_EQ(display.Call(kProcPoll, nullptr), ENG_EVENT_IDLE);
  EXPECT_EQ(machine::CheckGoldenPng(h.machine(), "session-clicked.png"), "");
  run();
  EXPECT_FALSE(TsSessionEnded(link.session));
  // A key: the server gives the screen back and ends the session.
  const uint8_t enter[2] = {0x1C, 0x9C};
  WdKeyboardInput keys{2, enter};
  EXPECT_EQ(h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys), STATUS_SUCCESS);
  run();
  EXPECT_TRUE(TsSessionEnded(link.session));
  EXPECT_TRUE(TsSessionSucceeded(link.session)) << log();
  EXPECT_GE(report.mouse_count, 1u);
  // The server's units, 0 to 65535 across the screen, name the pixel clicked.
  EXPECT_EQ((report.last_mouse.x * 640u) >> 16, 400u);
  EXPECT_EQ((report.last_mouse.y * 480u) >> 16, 300u);
  // Back in text mode.
  EXPECT_EQ(VesaMode(h), 0);
  EXPECT_EQ(display.Call(kProcClose, nullptr), STATUS_SUCCESS);
  ServerLinkClose(&link);
}

}  // namespace
}  // namespace vesa256
