// A display driver in a whole session of the harness, as the engine has it: loaded from its
// module file on drive C, opened on the display channel with the engine's library tables and
// polled after every round of the server link; and what the graphical session tests do there
// (run the link, click, read the session's log, end the session with a key).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "engine/vnttimer.h"
#include "engine/vntxms.h"
#include "machine/mouse.h"
#include "serverlink.h"

struct SessionDisplay {
  ModuleLink link{};
  Status Call(uint16_t procedure, void* argument) {
    return ModuleProcAt(&link, procedure)(link.instance, argument);
  }
};

// Loads C:\<file> into `display`, hands it the display channel and opens it; the open's status,
// and in `channel_mask` the mask the driver set in its open record.
inline Status SessionDisplayOpen(WdHarness& h, const std::string& file, SessionDisplay* display,
                                 uint32_t* channel_mask) {
  Status status = ModuleTable()->ModuleLoad(("C:\\" + file).c_str(), &display->link);
  if (status != STATUS_SUCCESS) return status;
  h.channels[kDisplayChannel] = &display->link;
  VdOpenParams params{};
  params.module = ModuleTable();
  params.clib = ClibTable();
  params.mouse = MouseTable();
  params.timer = TimerTable();
  params.xms = XmsTable();
  params.memini = MemIniTable();
  params.wd_link = &h.wd;
  status = display->Call(kProcOpen, &params);
  *channel_mask = params.channel_mask;
  return status;
}

// The whole start of a graphical session: the scenario `path` loaded into `scenario`, the
// harness started with the display driver `module` as C:\<file>, the driver opened (its channel
// mask must be the display channel's alone) and the server linked and connected. A failure says
// which step failed.
inline std::string SessionDisplayStart(WdHarness& h, const machine::ModuleDescriptor* module,
                                       const std::string& file, const std::string& path,
                                       TsScenario* scenario, SessionDisplay* display,
                                       ServerLink* link) {
  TsParseError error;
  if (!TsScenarioLoad(path.c_str(), scenario, &error))
    return "scenario: " + std::string(error.message);
  WdHarnessOptions options;
  options.extra_modules = {{module, file}};
  if (h.Start(options) != STATUS_SUCCESS) return "the harness did not start";
  uint32_t mask = 0;
  if (SessionDisplayOpen(h, file, display, &mask) != STATUS_SUCCESS) return "the open failed";
  if (mask != 1u << kDisplayChannel) return "the driver took another channel";
  if (!ServerLinkOpen(link, &h, scenario, LinkCut::kWhole)) return "no server link";
  ServerLinkConnect(link);
  return "";
}

// Twenty rounds of the link, the display driver polled after each.
inline void SessionDisplayRun(ServerLink& link, SessionDisplay& display) {
  for (int i = 0; i < 20; ++i) {
    ServerLinkRun(&link);
    display.Call(kProcPoll, nullptr);
  }
}

// The host pointer as a front end hands it to the machine on a 640x480 screen: a move to
// (120, 90), away from the centre, then to (x, y) and a left click there, read by the engine's
// mouse library and handed to WSDRV; its status.
inline Status SessionDisplayClick(WdHarness& h, int x, int y) {
  machine::PointerFeed pointer;
  pointer.MoveTo(h.machine().mouse(), 120, 90, 640, 480, 0, 0);
  h.machine().ServicePoint();
  pointer.MoveTo(h.machine().mouse(), x, y, 640, 480, 0, 0);
  h.machine().mouse().InjectButtons(machine::kMouseButtonLeft);
  h.machine().ServicePoint();
  h.machine().mouse().InjectButtons(0);
  h.machine().ServicePoint();
  MouseEvent events[8];
  uint16_t count = 8;
  const Status status = MouseTable()->MouseReadEvents(events, &count);
  if (status != STATUS_SUCCESS) return status;
  WdMouseInput input{count, events};
  return h.Set(WDINFO_MOUSE_EVENTS, &input, sizeof input);
}

// The session's log, a line each.
inline std::string SessionDisplayLog(const ServerLink& link) {
  std::string all;
  for (const std::string& line : link.log) all += line + "\n";
  return all;
}

// A graphical session as the session tests hold it: the scenario, the harness, the driver and
// the server link, closed when the session goes.
struct GraphicalSession {
  std::unique_ptr<TsScenario> scenario = std::make_unique<TsScenario>();
  WdHarness h;
  SessionDisplay display;
  ServerLink link;

  GraphicalSession() = default;
  GraphicalSession(const GraphicalSession&) = delete;
  GraphicalSession& operator=(const GraphicalSession&) = delete;
  ~GraphicalSession() { ServerLinkClose(&link); }

  // SessionDisplayStart with the scenario file `path`, then a run of the link: the session must
  // still be on and the server must have read the driver's record, whose channel mask names the
  // display channel alone. "" or what failed.
  std::string Start(const machine::ModuleDescriptor* module, const std::string& file,
                    const std::string& path) {
    const std::string failed =
        SessionDisplayStart(h, module, file, path, scenario.get(), &display, &link);
    if (!failed.empty()) return failed;
    Run();
    if (TsSessionEnded(link.session)) return "the session ended:\n" + Log();
    if (!report().has_display_info) return "the server read no module record";
    if (report().display_info.channel_mask != 1u << kDisplayChannel) {
      return "the module record names another channel";
    }
    return "";
  }
  void Run() { SessionDisplayRun(link, display); }
  std::string Log() const { return SessionDisplayLog(link); }
  const TsReport& report() const { return *TsSessionReport(link.session); }
};

// The end every desktop scenario has: a key (Enter), and the server gives the screen back and
// ends the session, which succeeded; the server saw the mouse, its last report naming the pixel
// (x, y) of the 640x480 screen.
inline void ExpectSessionEndsOnKey(GraphicalSession& s, uint32_t x, uint32_t y) {
  const uint8_t enter[2] = {0x1C, 0x9C};
  WdKeyboardInput keys{2, enter};
  EXPECT_EQ(s.h.Set(WDINFO_KEYBOARD_SCANCODES, &keys, sizeof keys), STATUS_SUCCESS);
  s.Run();
  EXPECT_TRUE(TsSessionEnded(s.link.session));
  EXPECT_TRUE(TsSessionSucceeded(s.link.session)) << s.Log();
  const TsReport& report = s.report();
  EXPECT_GE(report.mouse_count, 1u);
  // The server's units, 0 to 65535 across the screen, name the pixel clicked.
  EXPECT_EQ((report.last_mouse.x * 640u) >> 16, x);
  EXPECT_EQ((report.last_mouse.y * 480u) >> 16, y);
}
