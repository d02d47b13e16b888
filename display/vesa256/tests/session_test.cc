// A graphical session in one process: the test server plays the desktop scenario against WSDRV
// (over the loopback transport) with DISPVESA loaded from its module file on the display
// channel, as the engine loads, opens and polls it. The server reads the driver's module record,
// switches the session to graphics, draws; the test moves the mouse and clicks, and the server
// sees the click where it was made; after a key the screen goes back to text mode and the session
// ends. The screen is compared with a golden picture at each step.
#include <gtest/gtest.h>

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
  GraphicalSession s;
  ASSERT_EQ(s.Start(DispVesaModule(), "DISPVESA.DDL",
                    std::string(TESTSERVER_SCENARIOS) + "/display/desktop.scn"),
            "");
  // The server read the driver's record: 640x480 now, four offered (640x480 twice).
  EXPECT_EQ(s.report().display_info.capability.pair_count, 4);
  EXPECT_EQ(VesaMode(s.h), 0x101);
  EXPECT_EQ(machine::CheckGoldenPng(s.h.machine(), "session-desktop.png"), "");

  // The host pointer as a front end hands it to the machine: a move away from the screen's
  // centre, then a click at (400, 300), read by the engine's mouse library and handed to WSDRV.
  EXPECT_EQ(SessionDisplayClick(s.h, 400, 300), STATUS_SUCCESS);
  // The driver's poll puts the pointer where the mouse is.
  EXPECT_EQ(s.display.Call(kProcPoll, nullptr), ENG_EVENT_IDLE);
  EXPECT_EQ(machine::CheckGoldenPng(s.h.machine(), "session-clicked.png"), "");
  s.Run();
  EXPECT_FALSE(TsSessionEnded(s.link.session));
  ExpectSessionEndsOnKey(s, 400, 300);
  // Back in text mode.
  EXPECT_EQ(VesaMode(s.h), 0);
  EXPECT_EQ(s.display.Call(kProcClose, nullptr), STATUS_SUCCESS);
}

}  // namespace
}  // namespace vesa256
