// The information classes and the poll: what is answered, what is passed down the stack, the
// poll's results and how they combine, and the screen taken back at the end of a poll.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/vntvideo.h"
#include "pd/stack.h"
#include "wdharness.h"

namespace {

TEST(WsdrvQuery, ClassesAnsweredAndRefused) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  uint8_t buffer[300] = {};
  uint16_t length = 99;
  EXPECT_EQ(h.Query(0, buffer, sizeof buffer, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(h.Query(1, buffer, sizeof buffer, &length), STATUS_SUCCESS);
  // The last error comes from the stack.
  EXPECT_EQ(h.Query(WDINFO_LAST_ERROR, buffer, 268, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 268);
  EXPECT_EQ(std::memcmp(buffer, "TDLOOP", 6), 0);
  // Classes nobody lists are refused, not passed down with a class never set.
  for (uint16_t info_class : {3, 17, 26, 35, 37, 200}) {
    size_t sets = h.loop.sets.size();
    EXPECT_EQ(h.Query(info_class, buffer, sizeof buffer, &length), ERR_INVALID_REQUEST)
        << info_class;
    EXPECT_EQ(h.loop.sets.size(), sets);
  }
  // No server version yet: 0.
  uint8_t version = 9;
  EXPECT_EQ(h.Query(WDINFO_SERVER_VERSION, &version, 1, &length), STATUS_SUCCESS);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(h.Query(WDINFO_SERVER_VERSION, &version, 0, &length), ERR_BUFFER_TOO_SMALL);
}

TEST(WsdrvSet, ClassesPassedDownTheStack) {
  struct Case {
    uint16_t wd_class;
    uint16_t stack_class;  // 0: not passed down
  };
  const Case cases[] = {
      {WDINFO_CONNECT, PDINFO_CONNECT},
      {WDINFO_DISCONNECT, PDINFO_DISCONNECT},
      {WDINFO_OUTPUT_OFF, PDINFO_OUTPUT_OFF},
      {WDINFO_OUTPUT_ON, PDINFO_OUTPUT_ON},
      {7, 9},
      {8, 10},
      {WDINFO_RECEIVE_HOOK_SET, PDINFO_RECEIVE_HOOK_SET},
      {WDINFO_RECEIVE_HOOK_CLEAR, PDINFO_RECEIVE_HOOK_CLEAR},
      {WDINFO_TRANSMIT_HOOK_SET, PDINFO_TRANSMIT_HOOK_SET},
      {WDINFO_TRANSMIT_HOOK_CLEAR, PDINFO_TRANSMIT_HOOK_CLEAR},
      {WDINFO_KEYBOARD_CHARS, 0},
      {WDINFO_LOCK_STATE_RESEND, 0},
      {kWdSetSessionHandle, 0},
      {kWdClearSessionHandle, 0},
      {99, 0},
  };
  for (const Case& c : cases) {
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    h.loop.sets.clear();
    EXPECT_EQ(h.Set(c.wd_class, nullptr, 0), STATUS_SUCCESS) << c.wd_class;
    std::vector<uint16_t> want;
    if (c.stack_class != 0) want.push_back(c.stack_class);
    EXPECT_EQ(h.loop.sets, want) << c.wd_class;
  }
}

TEST(WsdrvSet, ClientFlagAndClientType) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  EXPECT_EQ(h.Set(WDINFO_CLIENT_FLAG_ON, nullptr, 0), ERR_NOT_CONNECTED);
  ASSERT_TRUE(h.Handshake());
  ASSERT_EQ(h.Set(WDINFO_CLIENT_FLAG_ON, nullptr, 0), STATUS_SUCCESS);
  h.Poll();
  EXPECT_EQ(h.ClientCommands(), (std::vector<ClientCommand>{{WDCMD_SET_CLIENT_FLAG, {1}}}));
  h.Set(WDINFO_CLIENT_FLAG_ON, nullptr, 0);
  h.Set(WDINFO_CLIENT_FLAG_OFF, nullptr, 0);
  h.Poll();
  EXPECT_EQ(h.ClientCommands(), (std::vector<ClientCommand>{{WDCMD_SET_CLIENT_FLAG, {0}}}));
  // The client type goes into the module information.
  uint16_t type = 257;
  ASSERT_EQ(h.Set(WDINFO_CLIENT_TYPE, &type, 2), STATUS_SUCCESS);
  Bytes record(1024);
  DriverModuleInfoRequest request{record.data(), 1024};
  ASSERT_EQ(ModuleTable()->ModuleCallProc(&h.wd, kWdProcModuleInfo, &request), STATUS_SUCCESS);
  EXPECT_EQ(WdGetU16(&record[66]), 257);
  EXPECT_EQ(h.Set(WDINFO_CLIENT_TYPE, &type, 1), ERR_INVALID_BUFFER_SIZE);
}

TEST(WsdrvSet, ClientType257NeedsTheServersFeature) {
  // The server lacks the feature when its WinStation-driver version is below 5 or bit 0 of the
  // flags byte at +24 of its class 2 record is clear.
  struct Case {
    uint8_t wd_version;
    uint8_t flags;
    bool refused;
  };
  const Case cases[] = {{6, 0x01, false}, {5, 0x01, false}, {4, 0x01, true},
                        {6, 0x00, true},  {6, 0xFE, true},  {6, 0xFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "version " << int(c.wd_version) << " flags " << int(c.flags));
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    uint16_t type = 257;
    h.Set(WDINFO_CLIENT_TYPE, &type, 2);
    h.server_flags = c.flags;
    ASSERT_TRUE(h.Handshake(6, c.wd_version));
    const Status status = h.Poll();
    if (c.refused) {
      EXPECT_EQ(status, ERR_CLIENT_TYPE_REFUSED);
    } else {
      EXPECT_NE(status, ERR_CLIENT_TYPE_REFUSED);
    }
  }
}

TEST(WsdrvPoll, Results) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  TestVd busy;
  h.AddVd(&busy, 14);
  h.GiveChannelTable();
  EXPECT_EQ(h.Poll(), ENG_EVENT_IDLE);  // nothing to do
  busy.poll_result = STATUS_SUCCESS;
  EXPECT_EQ(h.Poll(), STATUS_SUCCESS);  // only a busy virtual driver
  busy.poll_result = ENG_EVENT_IDLE;
  h.Set(WDINFO_CONNECT, nullptr, 0);
  EXPECT_EQ(h.Poll(), ENG_EVENT_TTY_CONNECTED);  // the stack's event passes up
  EXPECT_EQ(h.Poll(), STATUS_SUCCESS);           // its connected event counts as work
  EXPECT_EQ(h.Poll(), ENG_EVENT_IDLE);
}

TEST(WsdrvPoll, AnEndingTakesTheScreenBackUnlessKeptOrAHotkey) {
  // A result that ends the poll takes the screen from the display driver, unless the screen is
  // to be kept or the result is one of the three hotkey events (the codes beside them are none).
  struct Case {
    Status result;
    uint16_t keep;
    int deactivations;
  };
  const Case cases[] = {{ERR_VD_ERROR, 0, 1},         {ERR_VD_ERROR, 1, 0},
                        {ENG_EVENT_HOTKEY1, 0, 0},    {ENG_EVENT_HOTKEY2, 0, 0},
                        {ENG_EVENT_HOTKEY3, 0, 0},    {ENG_EVENT_HOTKEY3 + 1, 0, 1},
                        {ENG_EVENT_HOTKEY1 - 1, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " keep " << c.keep);
    WdHarness h;
    ASSERT_EQ(h.Start(), STATUS_SUCCESS);
    TestVd display, other;
    h.AddVd(&display, 9, false);
    h.AddVd(&other, 20);
    ASSERT_TRUE(h.Handshake());
    uint16_t keep = c.keep;
    h.Set(WDINFO_KEEP_SCREEN, &keep, 2);
    h.ServerSend({WDCMD_GRAPHICS_MODE, 0});
    h.PollAll(3);
    other.poll_result = c.result;
    EXPECT_EQ(h.Poll(), c.result);
    EXPECT_EQ(display.CountSets(VDINFO_DEACTIVATE), c.deactivations);
  }
}

TEST(WsdrvPoll, ServerEndWithInputOff) {
  WdHarness h;
  ASSERT_EQ(h.Start(), STATUS_SUCCESS);
  ASSERT_TRUE(h.Handshake(6, 3));
  h.Set(WDINFO_OUTPUT_OFF, nullptr, 0);
  h.Poll();
  h.ServerSend({WDCMD_TERMINATE, 1, 1});
  EXPECT_EQ(h.Poll(), ENG_EVENT_BROKEN_BY_HOST);
  EXPECT_EQ(h.Poll(), ENG_EVENT_BROKEN_BY_HOST);
}

}  // namespace
