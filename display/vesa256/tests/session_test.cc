// A graphical session in one process: the test server plays the desktop scenario against WSDRV
// (over the loopback transport) with DISPVESA loaded from its module file on the display
// channel, as the engine loads, opens and polls it. The server reads the driver's module record,
// switches the session to graphics, draws; the test moves the mouse and clicks, and the server
// sees the click where it was made; after a key the screen goes back to text mode and the session
// ends. The screen is compared with a golden picture at each step.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "displaysession.h"
#include "goldenpng.h"
#include "vesa256/dispvesa.h"

namespace vesa256 {
namespace {

uint16_t VesaMode(WdHarness& h) {
  machine::GraphicsScreen s;
  return h.machine().video().ReadGraphics(&s) ? s.vesa_mode : 0;
}

TEST(GraphicalSession, TheDesktopIsDrawnClickedAndGivenBack) {
  // The engine's part: DISPVESA loaded and opened on the display channel.
  auto scenario = std::make_unique<TsScenario>();
  WdHarness h;
  SessionDisplay display;
  ServerLink link;
  ASSERT_EQ(SessionDisplayStart(h, DispVesaModule(), "DISPVESA.DDL",
                                std::string(TESTSERVER_SCENARIOS) + "/display/desktop.scn",
                                scenario.get(), &display, &link),
            "");
  auto run = [&] { SessionDisplayRun(link, display); };
  run();
  auto log = [&] { return SessionDisplayLog(link); };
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
  EXPECT_EQ(SessionDisplayClick(h, 400, 300), STATUS_SUCCESS);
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
