// Keyboard and mouse input to the server: the commands, the lock-key report, the backlogs when
// no buffer is free, the TTY phase, output stop and resume, and the server's pointer commands.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/timing.h"
#include "engine/vntkbd.h"
#include "engine/vntmouse.h"
#include "machine/mouse.h"
#include "pd/stack.h"
#include "wdharness.h"

namespace {

Status Keys(WdHarness& h, const Bytes& codes) {
  WdKeyboardInput input{static_cast<uint16_t>(codes.size()), codes.data()};
  return h.Set(WDINFO_KEYBOARD_SCANCODES, &input, sizeof input);
}

Status Chars(WdHarness& h, const Bytes& chars) {
  WdKeyboardInput input{static_cast<uint16_t>(chars.size()), chars.data()};
  return h.Set(WDINFO_KEYBOARD_CHARS, &input, sizeof input);
}

Status Mouse(WdHarness& h, uint16_t count) {
  std::vector<MouseEvent> events(count);
  for (uint16_t i = 0; i < count; ++i) {
    events[i] = MouseEvent{static_cast<uint16_t>(i * 100), static_cast<uint16_t>(i), kMouseMove};
  }
  WdMouseInput input{count, events.data()};
  return h.Set(WDINFO_MOUSE_EVENTS, &input, sizeof input);
}

struct Connected {
  WdHarness h;
  bool Start(const WdHarnessOptions& o = {}) {
    if (h.Start(o) != STATUS_SUCCESS || !h.Handshake()) return false;
    return true;
  }
};

TEST(WsdrvKeys, CommandsAndTheLockReport) {
  Connected c;
  ASSERT_TRUE(c.Start());
  KbdTable()->KbdSetLockState(kKbdLockNum | kKbdLockCaps);
  // Caps Lock first: no lock report; the next make code brings it.
  ASSERT_EQ(Keys(c.h, {0x3A}), STATUS_SUCCESS);
  ASSERT_EQ(Keys(c.h, {0xBA}), STATUS_SUCCESS);
  ASSERT_EQ(Keys(c.h, {0x1E, 0x9E}), STATUS_SUCCESS);
  ASSERT_EQ(Keys(c.h, {0x30}), STATUS_SUCCESS);
  EXPECT_EQ(c.h.ClientCommands(),
            (std::vector<ClientCommand>{{WDCMD_KEYBOARD, {0x3A}},
                                        {WDCMD_KEYBOARD, {0xBA}},
                                        {WDCMD_LOCK_KEY_STATE, {kWdLockNum | kWdLockCaps}},
                                        {WDCMD_KEYBOARD_MULTI, {0x1E, 0x9E}},
                                        {WDCMD_KEYBOARD, {0x30}}}));
  // Asked again: before the next make code.
  ASSERT_EQ(c.h.Set(WDINFO_LOCK_STATE_RESEND, nullptr, 0), STATUS_SUCCESS);
  ASSERT_EQ(Keys(c.h, {0xB0}), STATUS_SUCCESS);
  ASSERT_EQ(Keys(c.h, {0x1F}), STATUS_SUCCESS);
  EXPECT_EQ(c.h.ClientCommands(),
            (std::vector<ClientCommand>{{WDCMD_KEYBOARD, {0xB0}},
                                        {WDCMD_LOCK_KEY_STATE, {kWdLockNum | kWdLockCaps}},
                                        {WDCMD_KEYBOARD, {0x1F}}}));
  // Input without data is accepted and ignored.
  EXPECT_EQ(c.h.Set(WDINFO_KEYBOARD_SCANCODES, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(Chars(c.h, {'a'}), STATUS_SUCCESS);  // characters: not in scan-code mode
  EXPECT_TRUE(c.h.ClientCommands().empty());
}

TEST(WsdrvKeys, NoLockKeyBringsTheLockReport) {
  Connected c;
  ASSERT_TRUE(c.Start());
  KbdTable()->KbdSetLockState(kKbdLockScroll | kKbdLockCaps);
  c.h.ClientCommands();
  // Caps Lock, Num Lock and Scroll Lock as the first key: sent without a report; the next other
  // make code brings it.
  for (uint8_t lock : {0x3A, 0x45, 0x46}) {
    SCOPED_TRACE(int(lock));
    ASSERT_EQ(c.h.Set(WDINFO_LOCK_STATE_RESEND, nullptr, 0), STATUS_SUCCESS);
    ASSERT_EQ(Keys(c.h, {lock}), STATUS_SUCCESS);
    ASSERT_EQ(Keys(c.h, {0x47}), STATUS_SUCCESS);  // Home: the code after Scroll Lock's
    EXPECT_EQ(c.h.ClientCommands(),
              (std::vector<ClientCommand>{{WDCMD_KEYBOARD, {lock}},
                                          {WDCMD_LOCK_KEY_STATE, {kWdLockScroll | kWdLockCaps}},
                                          {WDCMD_KEYBOARD, {0x47}}}));
  }
}

TEST(WsdrvKeys, KeysWithoutABufferWaitInTheBacklogAndGoOutInOrder) {
  Connected c;
  WdHarnessOptions o;
  o.out_buf_count_client = 2;
  ASSERT_TRUE(c.Start(o));
  Keys(c.h, {0x1C});  // the lock report and this key
  c.h.ClientCommands();
  c.h.loop.hold = true;
  Keys(c.h, {0x01});  // takes one buffer
  Keys(c.h, {0x02});  // takes the other
  Keys(c.h, {0x03});  // no buffer: backlog
  Keys(c.h, {0x04, 0x05});
  EXPECT_EQ(c.h.ClientCommands(),
            (std::vector<ClientCommand>{{WDCMD_KEYBOARD, {0x01}}, {WDCMD_KEYBOARD, {0x02}}}));
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);  // still no buffer
  c.h.loop.Release();
  c.h.loop.hold = false;
  Keys(c.h, {0x06});  // the next keys go after the backlog, together
  EXPECT_EQ(c.h.ClientCommands(),
            (std::vector<ClientCommand>{{WDCMD_KEYBOARD_MULTI, {0x03, 0x04, 0x05, 0x06}}}));
}

TEST(WsdrvKeys, ALargeBacklogIsCappedAndSentInPieces) {
  Connected c;
  WdHarnessOptions o;
  o.out_buf_count_client = 4;
  ASSERT_TRUE(c.Start(o));
  Keys(c.h, {0x1C});
  c.h.ClientCommands();
  c.h.loop.hold = true;
  Keys(c.h, Bytes(512, 0x01));  // fills the pool
  size_t held = c.h.loop.held.size();
  ASSERT_GT(held, 0u);
  Bytes codes(300);
  for (int round = 0; round < 10; ++round) {
    for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(round);
    EXPECT_EQ(Keys(c.h, codes), STATUS_SUCCESS);
  }
  c.h.loop.Release();
  c.h.loop.hold = false;
  c.h.PollAll(20);
  size_t total = 0;
  for (const ClientCommand& cmd : c.h.ClientCommands()) {
    ASSERT_TRUE(cmd.code == WDCMD_KEYBOARD_MULTI || cmd.code == WDCMD_KEYBOARD);
    EXPECT_LE(cmd.payload.size(), 255u);
    total += cmd.payload.size();
  }
  // What went out before the pool filled (the 512 codes and one piece of 255), then the
  // backlog up to its cap of 1024; the rest was dropped.
  EXPECT_EQ(total, 512u + 255u + 1024u);
}

TEST(WsdrvKeys, TtyPhaseCharactersGoOutPlain) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  EXPECT_EQ(Chars(h, {'x'}), STATUS_SUCCESS);  // not connected yet: ignored
  EXPECT_TRUE(h.loop.sent.empty());
  h.Set(WDINFO_CONNECT, nullptr, 0);
  EXPECT_EQ(h.Poll(), ENG_EVENT_TTY_CONNECTED);
  h.Set(WDINFO_OUTPUT_ON, nullptr, 0);
  EXPECT_EQ(Chars(h, {'d', 'i', 'r', '\r'}), STATUS_SUCCESS);
  EXPECT_EQ(h.loop.sent, (Bytes{'d', 'i', 'r', '\r'}));
  EXPECT_EQ(Keys(h, {0x1E}), STATUS_SUCCESS);  // scan codes only in protocol mode
  EXPECT_EQ(h.loop.sent.size(), 4u);
}

TEST(WsdrvMouse, EventCommandsAndBacklog) {
  Connected c;
  ASSERT_TRUE(c.Start());
  struct Case {
    uint16_t events;
    uint8_t code;
    size_t header;
  };
  const Case cases[] = {{1, WDCMD_MOUSE, 1},
                        {2, WDCMD_MOUSE_MULTI, 2},
                        {51, WDCMD_MOUSE_MULTI, 2},
                        {52, WDCMD_MOUSE_MULTI_LONG, 3},
                        // More than 64 events still go in one packet while one buffer holds them.
                        {70, WDCMD_MOUSE_MULTI_LONG, 3},
                        {101, WDCMD_MOUSE_MULTI_LONG, 3}};
  for (const Case& k : cases) {
    c.h.loop.sent.clear();
    ASSERT_EQ(Mouse(c.h, k.events), STATUS_SUCCESS);
    ASSERT_EQ(c.h.loop.sent.size(), k.header + 5u * k.events) << k.events;
    EXPECT_EQ(c.h.loop.sent[0], k.code);
    if (k.code == WDCMD_MOUSE_MULTI) {
      EXPECT_EQ(c.h.loop.sent[1], 5 * k.events);
    }
    if (k.code == WDCMD_MOUSE_MULTI_LONG) {
      EXPECT_EQ(WdGetU16(&c.h.loop.sent[1]), 5 * k.events);
    }
    // The second event's bytes: x 100, y 1, flags 1.
    if (k.events >= 2) {
      EXPECT_EQ(Bytes(c.h.loop.sent.begin() + static_cast<long>(k.header) + 5,
                      c.h.loop.sent.begin() + static_cast<long>(k.header) + 10),
                (Bytes{100, 0, 1, 0, kMouseMove}));
    }
  }
  c.h.loop.sent.clear();  // the record starts afresh
  c.h.ClientCommands();
  // No buffer: the events wait and go out whole at a later poll.
  auto fill_the_pool = [&] {
    c.h.loop.hold = true;
    while (Mouse(c.h, 20), c.h.loop.held.size() < c.h.loop.out_buf_count_client) {
    }
    c.h.ClientCommands();
    ASSERT_EQ(Mouse(c.h, 3), STATUS_SUCCESS);
    EXPECT_TRUE(c.h.ClientCommands().empty());
    c.h.loop.Release();
    c.h.loop.hold = false;
  };
  fill_the_pool();
  EXPECT_EQ(c.h.Poll(), STATUS_SUCCESS);
  std::vector<ClientCommand> cmds = c.h.ClientCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].code, WDCMD_MOUSE_MULTI);
  EXPECT_EQ(cmds[0].payload.size(), 15u);
  // The backlog and the next call's events share one packet, its header chosen by the total.
  fill_the_pool();
  ASSERT_EQ(Mouse(c.h, 70), STATUS_SUCCESS);
  cmds = c.h.ClientCommands();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].code, WDCMD_MOUSE_MULTI_LONG);
  ASSERT_EQ(cmds[0].payload.size(), 5u * 73);
  // The backlog's first event (x 0) comes first, the new call's second event (x 100) fifth.
  EXPECT_EQ(Bytes(cmds[0].payload.begin(), cmds[0].payload.begin() + 5),
            (Bytes{0, 0, 0, 0, kMouseMove}));
  EXPECT_EQ(Bytes(cmds[0].payload.begin() + 20, cmds[0].payload.begin() + 25),
            (Bytes{100, 0, 1, 0, kMouseMove}));
}

TEST(WsdrvOutput, StopAndResume) {
  Connected c;
  ASSERT_TRUE(c.Start());
  Keys(c.h, {0x1C});
  c.h.ClientCommands();
  // Off: the release-keys string at once, the stop request at the next poll.
  ASSERT_EQ(c.h.Set(WDINFO_OUTPUT_OFF, nullptr, 0), STATUS_SUCCESS);
  EXPECT_TRUE(c.h.loop.SawSet(PDINFO_OUTPUT_OFF));
  EXPECT_EQ(c.h.ClientCommands(),
            (std::vector<ClientCommand>{
                {WDCMD_KEYBOARD_MULTI, Bytes(kWdReleaseKeys, kWdReleaseKeys + 8)}}));
  EXPECT_EQ(c.h.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(c.h.ClientCommands(), (std::vector<ClientCommand>{{WDCMD_OUTPUT_STOP_REQUEST, {}}}));
  // The server's acknowledgement makes the next poll answer 18 without the 8000 ms.
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);
  c.h.ServerSend({WDCMD_OUTPUT_STOPPED});
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_WORK_PENDING);
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);
  // A second acknowledgement without a request changes nothing.
  c.h.ServerSend({WDCMD_OUTPUT_STOPPED});
  c.h.Poll();
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);
  // On: the resume, and the lock keys are reported again before the next make code.
  ASSERT_EQ(c.h.Set(WDINFO_OUTPUT_ON, nullptr, 0), STATUS_SUCCESS);
  c.h.Poll();
  Keys(c.h, {0x1E});
  std::vector<ClientCommand> cmds = c.h.ClientCommands();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].code, WDCMD_OUTPUT_RESUME);
  EXPECT_EQ(cmds[1].code, WDCMD_LOCK_KEY_STATE);
  EXPECT_EQ(cmds[2], (ClientCommand{WDCMD_KEYBOARD, {0x1E}}));
}

TEST(WsdrvOutput, StopWithoutAnswerEndsAfter8000ms) {
  Connected c;
  ASSERT_TRUE(c.Start());
  ASSERT_EQ(c.h.Set(WDINFO_OUTPUT_OFF, nullptr, 0), STATUS_SUCCESS);
  c.h.Poll();
  UtilDelayMs(7000);
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);
  UtilDelayMs(1100);
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_WORK_PENDING);
}

TEST(WsdrvOutput, StopDeadlineAcrossMidnight) {
  Connected c;
  WdHarnessOptions o;
  o.start_ms_of_day = 86400000 - 3000;  // 23:59:57
  ASSERT_TRUE(c.Start(o));
  ASSERT_EQ(c.h.Set(WDINFO_OUTPUT_OFF, nullptr, 0), STATUS_SUCCESS);
  c.h.Poll();  // the request goes out; the deadline lies after midnight
  UtilDelayMs(4000);
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_IDLE);  // past midnight, not yet 8000 ms
  UtilDelayMs(4500);
  EXPECT_EQ(c.h.Poll(), ENG_EVENT_WORK_PENDING);
}

TEST(WsdrvOutput, OffOutsideProtocolModeAnswersAtOnce) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  h.Set(WDINFO_CONNECT, nullptr, 0);
  h.Poll();
  ASSERT_EQ(h.Set(WDINFO_OUTPUT_OFF, nullptr, 0), STATUS_SUCCESS);
  EXPECT_EQ(h.Poll(), ENG_EVENT_WORK_PENDING);
  EXPECT_TRUE(h.loop.sent.empty());
}

TEST(WsdrvPointer, ServerPointerCommands) {
  Connected c;
  ASSERT_TRUE(c.Start());
  TestVd display;
  c.h.AddVd(&display, 9, false);
  c.h.GiveChannelTable();
  machine::Mouse& mouse = c.h.machine().mouse();
  EXPECT_FALSE(mouse.pointer_visible());
  c.h.ServerSend({WDCMD_POINTER_VISIBLE, 1, WDCMD_MOUSE_POSITION, 0xFF, 0x7F, 0xFF, 0x3F});
  c.h.PollAll(3);
  EXPECT_TRUE(mouse.pointer_visible());
  // A text command hides the pointer while it draws and shows it again.
  c.h.ServerSend({WDCMD_TEXT_STRING, 1, 'x'});
  c.h.PollAll(3);
  EXPECT_TRUE(mouse.pointer_visible());
  EXPECT_EQ(display.CountSets(VDINFO_POINTER_POSITION), 0);  // text mode: not for the driver
  c.h.ServerSend({WDCMD_GRAPHICS_MODE, 0, WDCMD_MOUSE_POSITION, 1, 0, 2, 0});
  c.h.PollAll(3);
  EXPECT_EQ(display.CountSets(VDINFO_ACTIVATE), 1);
  ASSERT_EQ(display.CountSets(VDINFO_POINTER_POSITION), 1);
  EXPECT_EQ(display.sets.back().data, (Bytes{1, 0, 2, 0}));
  c.h.ServerSend({WDCMD_POINTER_VISIBLE, 0});
  c.h.PollAll(3);
  EXPECT_FALSE(mouse.pointer_visible());
}

TEST(WsdrvPointer, TextScreenCommandsHideTheVisiblePointerWhileTheyRun) {
  // Codes 0x10 to 0x2E hide it; the text-mode commands beyond do not.
  struct Case {
    Bytes command;
    uint32_t hides;
  };
  const Case cases[] = {
      {{WDCMD_CLEAR_SCREEN, 0x07}, 1},
      {{WDCMD_SCROLL_RIGHT_COUNT, 1}, 1},
      {{WDCMD_SCROLL_RIGHT, WDCMD_SCROLL_LEFT_COUNT, 2}, 2},
      {{WDCMD_SET_ATTRIBUTE, 0x1F}, 0},
      {{WDCMD_VC_CREDIT, 0, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(int(k.command[0]));
    Connected c;
    ASSERT_TRUE(c.Start());
    machine::Mouse& mouse = c.h.machine().mouse();
    c.h.ServerSend({WDCMD_POINTER_VISIBLE, 1});
    c.h.PollAll(3);
    const uint32_t before = mouse.hide_calls();
    c.h.ServerSend(k.command);
    c.h.PollAll(3);
    EXPECT_EQ(mouse.hide_calls() - before, k.hides);
    EXPECT_TRUE(mouse.pointer_visible());
  }
}

}  // namespace
