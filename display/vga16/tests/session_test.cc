// A 16-colour graphical session in one process: the test server plays the 16-colour desktop
// against WSDRV (over the loopback transport) with DISPVGA loaded from its module file on the
// display channel, as the engine loads, opens and polls it. The server reads the driver's record,
// switches the session to graphics in 16 colours and draws; the test clicks and the server sees
// the click where it was made; after a key the screen goes back to text mode and the session
// ends. The screen is compared with a golden picture at each step.
#include <gtest/gtest.h>

#include <string>

#include "displaysession.h"
#include "goldenpng.h"
#include "vga16/dispvga.h"

namespace vga16 {
namespace {

uint8_t BiosMode(WdHarness& h) {
  machine::GraphicsScreen s;
  return h.machine().video().ReadGraphics(&s) ? s.bios_mode : 0;
}

TEST(GraphicalSession16, TheDesktopIsDrawnClickedAndGivenBack) {
  // The engine's part: DISPVGA loaded and opened on the display channel.
  GraphicalSession s;
  ASSERT_EQ(s.Start(DispVgaModule(), "DISPVGA.DDL",
                    std::string(TESTSERVER_SCENARIOS) + "/display/desktop16.scn"),
            "");
  // The server read the driver's record: 16 colours, 640x480 now, 800x600 offered beside it.
  EXPECT_EQ(s.report().display_info.current.colour_flags, kPnColourFlags16);
  EXPECT_EQ(s.report().display_info.capability.pair_count, 2);
  EXPECT_EQ(BiosMode(s.h), 0x12);
  EXPECT_EQ(machine::CheckGoldenPng(s.h.machine(), "session16-desktop.png"), "");
  // The desktop's colour 3 at the corners, the first window's title bar in colour 1 across its
  // width, the pattern's two colours 12 and 7 side by side.
  const machine::RgbImage picture = machine::ScreenPicture(s.h.machine());
  EXPECT_EQ(machine::PixelAt(picture, 0, 0), machine::PixelAt(picture, 639, 0));
  EXPECT_EQ(machine::PixelAt(picture, 43, 43), machine::PixelAt(picture, 336, 60));
  EXPECT_NE(machine::PixelAt(picture, 0, 0), machine::PixelAt(picture, 43, 43));
  EXPECT_NE(machine::PixelAt(picture, 60, 80), machine::PixelAt(picture, 61, 80));

  // The host pointer as a front end hands it to the machine: a move away from the screen's
  // centre, then a click at (400, 300), read by the engine's mouse library and handed to WSDRV.
  EXPECT_EQ(SessionDisplayClick(s.h, 400, 300), STATUS_SUCCESS);
  s.Run();
  EXPECT_EQ(machine::CheckGoldenPng(s.h.machine(), "session16-clicked.png"), "");
  EXPECT_FALSE(TsSessionEnded(s.link.session));
  ExpectSessionEndsOnKey(s, 400, 300);
  // Back in text mode.
  EXPECT_EQ(BiosMode(s.h), 0);
  EXPECT_EQ(s.display.Call(kProcClose, nullptr), STATUS_SUCCESS);
}

}  // namespace
}  // namespace vga16
