// The session loop on the virtual clock: the input pump's pace and batches, hotkeys, event
// dispatch, the end of a session, the idle time-slice release, the script driver and midnight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/timing.h"
#include "enginefixture.h"
#include "machine/keyboard.h"
#include "machine/mouse.h"

namespace {

// The timing tests accept up to two ticks above the expected interval, because readings of that
// clock advance in these steps. With a timer of 200 ms the accepted range is 200 up to, but not
// including, 310 ms.
constexpr uint32_t kTick = 55;  // the DOS clock moves in timer ticks

std::vector<uint16_t> Codes(const std::vector<TestWorld::HostEvent>& events) {
  std::vector<uint16_t> out;
  for (const TestWorld::HostEvent& e : events) out.push_back(e.code);
  return out;
}

class SessionTest : public EngineTest {
 protected:
  // A connected session over the test transport and WinStation driver.
  void Connect(const std::vector<std::string>& farscope, EngineOptions options = EngineOptions()) {
    // A fatal failure returns only from this helper, not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(Start(options), STATUS_SUCCESS);
    OpenSession();
    // Settings come before the drivers: Apply keeps the image in image_, and LoadPd and LoadWd
    // hand that same image to the engine.
    ASSERT_EQ(Apply(BuildImage({{"Farscope", farscope}})), STATUS_SUCCESS);
    ASSERT_EQ(LoadPd("TESTTD.DDL"), STATUS_SUCCESS);
    ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
    ASSERT_EQ(eng_->EngConnect(1), STATUS_SUCCESS);
    // Forgets the set calls made while loading and connecting, so the tests see only those of the
    // running session. Host events and the log are kept.
    World().wd_sets.clear();
  }
  // EngRun returns once the session is over. It gives STATUS_SUCCESS even when a driver or script
  // error ended the session; the reason is seen in the host events instead.
  void Run() { ASSERT_EQ(eng_->EngRun(1), STATUS_SUCCESS); }

  const VntKbd* kbd() { return host_.kbd; }
};

TEST_F(SessionTest, CharactersGoEveryKeyboardTimerInBatchesOfTen) {
  ASSERT_NO_FATAL_FAILURE(Connect({"KeyboardTimer=200"}));
  uint32_t pushed_at = 0, second_at = 0, sent_at = 0;
  int phase = 0;
  // The driver's poll also steers the test: WdPoll calls this closure with a running number from
  // 1, and phase tells what has been done so far. Phase 0 types 23 keys, 1 waits until they have
  // arrived, 2 waits for quiet and types XYZ, 3 adds 12 after half an interval, and 4 ends the
  // session when 23 + 3 + 2 = 28 characters were sent.
  World().wd_poll = [&](int poll) -> Status {
    const uint32_t now = UtilMsSinceMidnight();
    size_t sent = 0;
    for (const WdSetCall& c : SetsOf(WDINFO_KEYBOARD_CHARS)) sent += c.bytes.size();
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;  // the session is ready: input goes to it
    if (phase == 0) {
      // 23 keys typed at once.
      for (int i = 0; i < 23; ++i) kbd()->KbdPushKey(0, 0, static_cast<uint16_t>('a' + i));
      pushed_at = now;
      phase = 1;
    } else if (phase == 1 && sent == 23) {
      sent_at = now;
      phase = 2;
    } else if (phase == 2 && UtilElapsedMs(sent_at, now) >= 400) {
      // After a quiet time: three keys, and two more half an interval later.
      for (char c : {'X', 'Y', 'Z'}) kbd()->KbdPushKey(0, 0, static_cast<uint16_t>(c));
      second_at = now;
      phase = 3;
    } else if (phase == 3 && UtilElapsedMs(second_at, now) >= 100) {
      for (char c : {'1', '2'}) kbd()->KbdPushKey(0, 0, static_cast<uint16_t>(c));
      phase = 4;
    } else if (phase == 4 && sent == 28) {
      return ENG_EVENT_BROKEN_BY_HOST;
    }
    return ENG_EVENT_IDLE;
  };
  Run();
  const std::vector<WdSetCall> sets = SetsOf(WDINFO_KEYBOARD_CHARS);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(std::string(sets[0].bytes.begin(), sets[0].bytes.end()), "abcdefghij");
  EXPECT_EQ(std::string(sets[1].bytes.begin(), sets[1].bytes.end()), "klmnopqrst");
  EXPECT_EQ(std::string(sets[2].bytes.begin(), sets[2].bytes.end()), "uvw");
  EXPECT_EQ(std::string(sets[3].bytes.begin(), sets[3].bytes.end()), "XYZ12");
  // The three batches of one reading go together, one interval after the keys were typed.
  EXPECT_EQ(sets[0].ms, sets[2].ms);
  EXPECT_GE(UtilElapsedMs(pushed_at, sets[0].ms), 200u);
  EXPECT_LT(UtilElapsedMs(pushed_at, sets[0].ms), 200u + 2 * kTick);
  // A first key after a quiet time waits one interval, and takes along what was typed meanwhile.
  EXPECT_GE(UtilElapsedMs(second_at, sets[3].ms), 200u);
  EXPECT_LT(UtilElapsedMs(second_at, sets[3].ms), 200u + 2 * kTick);
  EXPECT_TRUE(SetsOf(WDINFO_KEYBOARD_SCANCODES).empty());
}

TEST_F(SessionTest, ScanCodesFromTheKeyboardGoInBatchesOfTen) {
  ASSERT_NO_FATAL_FAILURE(Connect({"KeyboardTimer=100"}));
  std::vector<uint8_t> typed;
  // Eleven presses, 0x10 to 0x1A, each followed by its release (0x10 gives 0x90), make 22 codes,
  // and the lone press of A makes 23. That fills two batches of ten and leaves three, so a short
  // last batch is tested as well.
  for (int i = 0; i < 11; ++i) {
    typed.push_back(static_cast<uint8_t>(0x10 + i));         // Q W E R T Y U I O P [
    typed.push_back(static_cast<uint8_t>(0x10 + i + 0x80));  // and their releases
  }
  typed.push_back(0x1E);  // A
  ASSERT_EQ(typed.size(), 23u);
  World().wd_poll = [&](int poll) -> Status {
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    if (poll == 2) {
      kbd()->KbdSetMode(kKbdModeScanCodes);
      machine_->keyboard().InjectScanCodes(typed.data(), typed.size());
    }
    size_t sent = 0;
    for (const WdSetCall& c : SetsOf(WDINFO_KEYBOARD_SCANCODES)) sent += c.bytes.size();
    return sent == typed.size() ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
  };
  Run();
  const std::vector<WdSetCall> sets = SetsOf(WDINFO_KEYBOARD_SCANCODES);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].bytes, std::vector<uint8_t>(typed.begin(), typed.begin() + 10));
  EXPECT_EQ(sets[1].bytes, std::vector<uint8_t>(typed.begin() + 10, typed.begin() + 20));
  EXPECT_EQ(sets[2].bytes, std::vector<uint8_t>(typed.begin() + 20, typed.end()));
}

TEST_F(SessionTest, MouseEventsGoInBatchesOfTwentyFive) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  World().wd_poll = [&](int poll) -> Status {
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    if (poll == 3) {
      const MouseParameters room{0, 69, 10, 4, 4};
      host_.mouse->MouseSetParameters(&room);
      // All 60 events are posted within one poll, after the parameters are set, so the pump finds
      // them waiting together and has to split them 25, 25 and 10. The x values step by 8 from 0
      // to 472, so no two events are alike.
      for (uint16_t i = 0; i < 60; ++i) {
        const MouseEvent e{static_cast<uint16_t>(i * 8), 16, kMouseRightUp};
        EXPECT_EQ(host_.mouse->MousePostEvent(&e), STATUS_SUCCESS);
      }
    }
    size_t sent = 0;
    // WdSet records each mouse event as five bytes: x low and high, y low and high, then the
    // flags. A full batch of 25 is therefore 125 bytes.
    for (const WdSetCall& c : SetsOf(WDINFO_MOUSE_EVENTS)) sent += c.bytes.size() / 5;
    return sent == 60 ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
  };
  Run();
  const std::vector<WdSetCall> sets = SetsOf(WDINFO_MOUSE_EVENTS);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].bytes.size(), 25u * 5);
  EXPECT_EQ(sets[1].bytes.size(), 25u * 5);
  EXPECT_EQ(sets[2].bytes.size(), 10u * 5);
  for (const WdSetCall& c : sets) {
    for (size_t i = 4; i < c.bytes.size(); i += 5) EXPECT_EQ(c.bytes[i], kMouseRightUp);
  }
}

TEST_F(SessionTest, WithoutAMouseDriverNoMouseDataIsSent) {
  EngineOptions options;
  options.mouse_present = false;
  ASSERT_NO_FATAL_FAILURE(Connect({}, options));
  World().wd_poll = [&](int poll) -> Status {
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    if (poll == 2) machine_->mouse().InjectMove(40, 40);
    return poll == 50 ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
  };
  Run();
  EXPECT_TRUE(SetsOf(WDINFO_MOUSE_EVENTS).empty());
  EXPECT_EQ(World().wd_polls, 50);
}

TEST_F(SessionTest, HotkeyTurnsInputOffAndIsHeardAtTheNextWorkPending) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  const uint16_t hotkeys[4] = {1, ENG_EVENT_HOTKEY1, 0, 0x3B};  // F1 without shift keys
  ASSERT_EQ(
      eng_->EngSetInformation(1, kEngSetHotkeys, const_cast<uint16_t*>(hotkeys), sizeof hotkeys),
      STATUS_SUCCESS);
  int off_poll = 0, pending_poll = 0;
  uint32_t off_at = 0;
  // The closure first waits for the engine's WDINFO_OUTPUT_OFF, which shows that the hotkey was
  // recognised, then plays the server's reply. off_poll and pending_poll hold the polls at which
  // each happened; 0 means not yet, which works because polls count from 1.
  World().wd_poll = [&](int poll) -> Status {
    const uint32_t now = UtilMsSinceMidnight();
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    if (poll == 2) {
      kbd()->KbdSetMode(kKbdModeScanCodes);
      const uint8_t f1[2] = {0x3B, 0xBB};  // pressed and released
      machine_->keyboard().InjectScanCodes(f1, 2);
    }
    if (off_poll == 0 && !SetsOf(WDINFO_OUTPUT_OFF).empty()) {
      off_poll = poll;
      off_at = now;
    }
    // The server acknowledges the output stop a while later (the key's release is read in the
    // meantime, while input is off).
    if (off_poll != 0 && pending_poll == 0 && UtilElapsedMs(off_at, now) >= 400) {
      pending_poll = poll;
      return ENG_EVENT_WORK_PENDING;
    }
    if (pending_poll != 0 && poll == pending_poll + 3) return ENG_EVENT_BROKEN_BY_HOST;
    return ENG_EVENT_IDLE;
  };
  Run();
  ASSERT_NE(off_poll, 0);
  ASSERT_NE(pending_poll, 0);
  // Session ready comes first, although the TTY connection that causes it was the poll result: the
  // engine announces readiness before it passes that result on.
  EXPECT_EQ(
      Codes(World().host_events),
      (std::vector<uint16_t>{ENG_EVENT_SESSION_READY, ENG_EVENT_TTY_CONNECTED, ENG_EVENT_HOTKEY1,
                             ENG_EVENT_WORK_PENDING, ENG_EVENT_BROKEN_BY_HOST}));
  // The host hears of the hotkey at the WinStation driver's next 18, not before.
  EXPECT_EQ(World().host_events[2].wd_poll, pending_poll);
  // Neither the hotkey nor its release reached the server.
  EXPECT_TRUE(SetsOf(WDINFO_KEYBOARD_SCANCODES).empty());
  EXPECT_TRUE(SetsOf(WDINFO_KEYBOARD_CHARS).empty());
  // Input on at session ready, off at the hotkey, on again at the work-pending event.
  std::vector<uint16_t> input;
  for (const WdSetCall& c : World().wd_sets) {
    if (c.info_class == WDINFO_OUTPUT_ON || c.info_class == WDINFO_OUTPUT_OFF) {
      input.push_back(c.info_class);
    }
  }
  EXPECT_EQ(input, (std::vector<uint16_t>{WDINFO_OUTPUT_ON, WDINFO_OUTPUT_OFF, WDINFO_OUTPUT_ON}));
}

// What the WinStation driver's poll results become: kept, dispatched, or the end of the session.
TEST_F(SessionTest, PollResultsReachTheHostAsTheyShould) {
  struct Case {
    const char* why;
    std::vector<std::string> farscope;
    std::vector<Status> polls;  // results of polls 1, 2, ... (then a last one that must not come)
    std::vector<uint16_t> heard;
    int polls_made;
  };
  // In the first case nine results give four host events: the send and receive results and
  // ENG_EVENT_NONE stay in the engine, and session ready is added before the TTY connection. With
  // DosConnectTTY off it is added before ENG_EVENT_CONNECTED instead. In the driver error case the
  // fifth result must stay unread: four polls are made and the error is heard once.
  const Case cases[] = {
      {"session ready after the TTY connection",
       {},
       {ENG_EVENT_SEND_STARTED, ENG_EVENT_TTY_CONNECTED, ENG_EVENT_SEND_DONE, ENG_EVENT_CONNECTED,
        ENG_EVENT_RECEIVE_STARTED, ENG_EVENT_RECEIVE_IDLE, ENG_EVENT_SEND_STALLED, ENG_EVENT_NONE,
        ENG_EVENT_BROKEN_BY_HOST},
       {ENG_EVENT_SESSION_READY, ENG_EVENT_TTY_CONNECTED, ENG_EVENT_CONNECTED,
        ENG_EVENT_BROKEN_BY_HOST},
       9},
      {"session ready after the connection without DosConnectTTY",
       {"DosConnectTTY=Off"},
       {ENG_EVENT_TTY_CONNECTED, ENG_EVENT_CONNECTED, ENG_EVENT_BROKEN_BY_HOST},
       {ENG_EVENT_TTY_CONNECTED, ENG_EVENT_SESSION_READY, ENG_EVENT_CONNECTED,
        ENG_EVENT_BROKEN_BY_HOST},
       3},
      {"a driver error reaches the host once and ends the session",
       {},
       {ENG_EVENT_TTY_CONNECTED, ENG_EVENT_IDLE, 0, ERR_PD_ERROR, ERR_PD_ERROR},
       {ENG_EVENT_SESSION_READY, ENG_EVENT_TTY_CONNECTED, ERR_PD_ERROR},
       4},
      {"modem events go to the host and the session goes on",
       {},
       {ENG_EVENT_MODEM_DIALING, ENG_EVENT_MODEM_NO_RESPONSE, ENG_EVENT_BUSY,
        ERR_CONNECTION_DROPPED},
       {ENG_EVENT_MODEM_DIALING, ENG_EVENT_MODEM_NO_RESPONSE, ENG_EVENT_BUSY,
        ERR_CONNECTION_DROPPED},
       4},
      {"a hotkey from the driver is held for the next 18",
       {},
       {ENG_EVENT_HOTKEY2, ENG_EVENT_IDLE, ENG_EVENT_WORK_PENDING, ENG_EVENT_BROKEN_BY_HOST},
       {ENG_EVENT_HOTKEY2, ENG_EVENT_WORK_PENDING, ENG_EVENT_BROKEN_BY_HOST},
       4},
      {"the third hotkey is not held: it reaches the host at once",
       {},
       {ENG_EVENT_HOTKEY3, ENG_EVENT_IDLE, ENG_EVENT_BROKEN_BY_HOST},
       {ENG_EVENT_HOTKEY3, ENG_EVENT_BROKEN_BY_HOST},
       3},
  };
  // Each case gets its own PC and world. ResetWorld sets the poll count back, so numbering starts
  // at 1 again, and the explicit TearDown ends the PC before the next Start. The framework's own
  // TearDown after the last case finds nothing loaded and no folder left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetWorld();
    ASSERT_NO_FATAL_FAILURE(Connect(c.farscope));
    World().wd_poll = [&](int poll) -> Status {
      // Poll numbers start at 1, list indexes at 0. Past the list the driver is idle, so a session
      // that fails to end polls on to the limit and shows up in the poll count.
      return poll <= static_cast<int>(c.polls.size()) ? c.polls[poll - 1] : ENG_EVENT_IDLE;
    };
    Run();
    EXPECT_EQ(Codes(World().host_events), c.heard);
    EXPECT_EQ(World().wd_polls, c.polls_made);
    TearDown();
  }
}

TEST_F(SessionTest, BrokenByClientStopsPollingButTheLoopRunsUntilTheHostDisconnects) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  World().wd_poll = [&](int poll) -> Status {
    return poll == 2 ? ENG_EVENT_BROKEN_BY_CLIENT : ENG_EVENT_IDLE;
  };
  int heard_after = 0;
  World().on_host_event = [&](uint16_t code) -> uint16_t {
    if (code == ENG_EVENT_BROKEN_BY_CLIENT) heard_after = World().wd_polls;
    return 0;
  };
  // The host's poll hook runs while input is off; it disconnects after a while.
  static const EngProcedureTable* engine = nullptr;
  // The hook is a plain function pointer, so its lambda cannot capture anything and reaches the
  // engine and the counter through statics. These outlive a run of the test, which is why both are
  // set again below.
  static int hook_calls = 0;
  engine = eng_;
  hook_calls = 0;
  // Opening the session a second time replaces what OpenSession gave: the same status callback,
  // now with a poll hook beside it.
  EngSessionOpenRecord record{kEngSessionVersion, TestHostStatus, "PC",
                              [] {
                                if (++hook_calls == 20) engine->EngDisconnect(1);
                              },
                              nullptr};
  uint16_t handle = 0;
  ASSERT_EQ(eng_->EngOpenSession(&record, &handle), STATUS_SUCCESS);
  Run();
  EXPECT_EQ(heard_after, 2);
  EXPECT_EQ(World().wd_polls, 2);  // no poll after the break
  EXPECT_EQ(hook_calls, 20);
  EXPECT_EQ(Codes(World().host_events), (std::vector<uint16_t>{ENG_EVENT_BROKEN_BY_CLIENT}));
}

TEST_F(SessionTest, TimeSliceIsReleasedOnlyAfterAHundredMillisecondsWithoutWork) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  // Each poll moves the virtual clock by 2 ms, so a larger gap between two recorded poll times
  // means that time passed between the polls, which here is the release.
  World().poll_advance_us = 2000;
  // Work at polls 1 and 200; idle otherwise; the session ends at poll 400.
  World().wd_poll = [&](int poll) -> Status {
    if (poll == 1 || poll == 200) return STATUS_SUCCESS;
    return poll == 400 ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
  };
  Run();
  const std::vector<uint64_t>& t = World().poll_times_us;
  const std::vector<uint32_t>& now = World().poll_now_ms;
  ASSERT_EQ(t.size(), 400u);
  // A release moves the clock on between two polls by more than a poll takes. It follows poll i
  // exactly when poll i was idle and its reading is 100 ms or more past the reading of the first
  // idle poll after the last work.
  int releases = 0;
  size_t idle_from = 0;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const int poll = static_cast<int>(i) + 1;
    const bool work = poll == 1 || poll == 200;
    if (work) {
      // The poll after the work is the first idle one and starts the wait anew. Work at poll 200
      // (index 199) sets this to 200, so no release is due until a reading is 100 ms past that of
      // poll 201.
      idle_from = i + 1;
      EXPECT_EQ(t[i + 1] - t[i], 2000u) << poll;
      continue;
    }
    // Judged by the readings the engine handed to the poll, which move in clock ticks, and not by
    // the finer times in t.
    const bool due = UtilElapsedMs(now[idle_from], now[i]) >= 100;
    const bool released = t[i + 1] - t[i] > 2000;
    EXPECT_EQ(released, due) << poll;
    if (released) ++releases;
  }
  // Without this the loop would also pass if no release ever became due.
  EXPECT_GT(releases, 100);
}

TEST_F(SessionTest, InputKeepsFlowingAcrossMidnight) {
  EngineOptions options;
  // Midnight falls 1.5 seconds into the test. A key takes at least 200 ms to be sent and another
  // 250 ms pass before the next, so at most four of the sixteen keys are typed before midnight, at
  // about 0, 450, 900 and 1350 ms.
  options.start_ms_of_day = kMsPerDay - 1500;
  ASSERT_NO_FATAL_FAILURE(Connect({"KeyboardTimer=200"}, options));
  struct Key {
    uint32_t pushed;
    uint32_t sent;
  };
  std::vector<Key> keys;
  World().wd_poll = [&](int poll) -> Status {
    const uint32_t now = UtilMsSinceMidnight();
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    const std::vector<WdSetCall> sets = SetsOf(WDINFO_KEYBOARD_CHARS);
    for (size_t i = 0; i < sets.size() && i < keys.size(); ++i) keys[i].sent = sets[i].ms;
    const bool waiting = !keys.empty() && sets.size() < keys.size();
    // The pause of 250 ms is longer than the keyboard timer, so each key is a first key after a
    // quiet time and must wait a full interval.
    if (!waiting && (keys.empty() || UtilElapsedMs(keys.back().sent, now) >= 250)) {
      if (keys.size() == 16) return ENG_EVENT_BROKEN_BY_HOST;
      kbd()->KbdPushKey(0, 0, static_cast<uint16_t>('a' + keys.size()));
      keys.push_back({now, 0});
    }
    return ENG_EVENT_IDLE;
  };
  Run();
  ASSERT_EQ(keys.size(), 16u);
  int after_midnight = 0;
  for (const Key& k : keys) {
    // The time restarts at 0 at midnight: a key typed before it has a time near 86,400,000, one
    // typed after it a small number.
    if (k.pushed < 60000) ++after_midnight;
    EXPECT_GE(UtilElapsedMs(k.pushed, k.sent), 200u);
    EXPECT_LT(UtilElapsedMs(k.pushed, k.sent), 200u + 2 * kTick);
  }
  EXPECT_GE(after_midnight, 8);
  EXPECT_LT(keys.back().pushed, 60000u);
}

TEST_F(SessionTest, EngineEventsSendTheirScanCodeStrings) {
  ASSERT_EQ(Start(), STATUS_SUCCESS);
  OpenSession();
  LoadAll();
  ASSERT_FALSE(World().vd_opens.empty());
  // The engine hands this procedure to a virtual driver when opening it. VdOpen recorded the
  // parameters, so the test can call it as a driver would, without a connected session.
  const EngDispatchProc dispatch = World().vd_opens[0].eng_dispatch_event;
  struct Case {
    uint16_t code;
    const char* codes;
  };
  // Keys are pressed in order and released in reverse, a release being the press code plus 0x80.
  // Ctrl+Alt+Del is 1D 38 53, then D3 B8 9D.
  const Case cases[] = {
      {ENG_EVENT_SEND_CTRL_ALT_DEL, "1D 38 53 D3 B8 9D"},
      {ENG_EVENT_SEND_CTRL_ESC, "1D 01 81 9D"},
      {ENG_EVENT_SEND_ALT_ESC, "38 01 81 B8"},
      {ENG_EVENT_SEND_TAB, "0F 8F"},
      {ENG_EVENT_SEND_SHIFT_TAB, "2A 0F 8F AA"},
      {ENG_EVENT_SEND_CTRL_SHIFT_ESC, "1D 2A 01 81 AA 9D"},
  };
  for (const Case& c : cases) {
    World().wd_sets.clear();
    EXPECT_EQ(dispatch(1, c.code), 0);
    const std::vector<WdSetCall> sets = SetsOf(WDINFO_KEYBOARD_SCANCODES);
    ASSERT_EQ(sets.size(), 1u) << c.code;
    EXPECT_EQ(Hex(sets[0].bytes), c.codes);
  }
  EXPECT_TRUE(World().host_events.empty());
  // The host's question is answered by the host, or with 1 without a callback.
  World().on_host_event = [](uint16_t code) -> uint16_t { return code == 23 ? 42 : 0; };
  EXPECT_EQ(dispatch(1, ENG_EVENT_HOST_QUERY), 42);
  EngSessionOpenRecord record{kEngSessionVersion, nullptr, "PC", nullptr, nullptr};
  uint16_t handle = 0;
  ASSERT_EQ(eng_->EngOpenSession(&record, &handle), STATUS_SUCCESS);
  EXPECT_EQ(dispatch(1, ENG_EVENT_HOST_QUERY), 1);
}

TEST_F(SessionTest, HostPollFromTheCallbackRunsOneRound) {
  ASSERT_NO_FATAL_FAILURE(Connect({}));
  int nested = 0;
  Status nested_result = 0xFFFF;
  World().wd_poll = [&](int poll) -> Status {
    if (poll == 1) return ENG_EVENT_TTY_CONNECTED;
    if (poll == 2) return ENG_EVENT_MODEM_WAITING;  // answered by the nested poll below
    return poll >= 4 ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
  };
  World().on_host_event = [&](uint16_t code) -> uint16_t {
    // Poll 1 makes the engine call the host with the TTY event. From inside that call EngPoll
    // makes poll 2 and passes its result to the host before returning it. The counter lets only
    // the first such event nest; the outer loop then makes polls 3 and 4 itself.
    if (code == ENG_EVENT_TTY_CONNECTED && nested++ == 0) nested_result = eng_->EngPoll(0);
    return 0;
  };
  Run();
  EXPECT_EQ(nested_result, ENG_EVENT_MODEM_WAITING);
  EXPECT_EQ(Codes(World().host_events),
            (std::vector<uint16_t>{ENG_EVENT_SESSION_READY, ENG_EVENT_TTY_CONNECTED,
                                   ENG_EVENT_MODEM_WAITING, ENG_EVENT_BROKEN_BY_HOST}));
  // The nested round heard the driver's poll inside the host's handling of 15.
  EXPECT_EQ(World().host_events[2].wd_poll, 2);
}

TEST_F(SessionTest, ScriptDriverRunsDuringTheSession) {
  struct Case {
    const char* why;
    std::vector<std::string> farscope;
    std::vector<Status> script_polls;
    bool loaded;
    int script_polls_made;
    std::vector<uint16_t> heard;
    std::string file;
  };
  // In the script's poll results 0 means go on, 1 finished, and 7 is an error code. With {0, 0, 7}
  // the third poll fails and the host hears ERR_PD_ERROR before the WinStation driver's poll 10
  // can end the session. The cases that load no driver still list a 7, so a poll made by mistake
  // would end the session with an error.
  const Case cases[] = {
      {"a failing script ends the session with its error",
       {"ScriptDriver=TESTSCR.DDL", "ScriptFile=c:\\logon.scr"},
       {0, 0, 7},
       true,
       3,
       {ERR_PD_ERROR},
       "c:\\logon.scr"},
      {"a finished script is polled no more",
       {"ScriptDriver=TESTSCR.DDL", "ScriptFile=c:\\logon.scr"},
       {0, 1},
       true,
       2,
       {ENG_EVENT_BROKEN_BY_HOST},
       "c:\\logon.scr"},
      {"the script file's default",
       {"ScriptDriver=TESTSCR.DDL"},
       {1},
       true,
       1,
       {ENG_EVENT_BROKEN_BY_HOST},
       "c:\\test.scr"},
      {"a script driver with a path is refused",
       {"ScriptDriver=..\\FARSCOPE\\TESTSCR.DDL", "ScriptFile=c:\\logon.scr"},
       {7},
       false,
       0,
       {ENG_EVENT_BROKEN_BY_HOST},
       ""},
      {"no script driver, no script",
       {"ScriptFile=c:\\logon.scr"},
       {7},
       false,
       0,
       {ENG_EVENT_BROKEN_BY_HOST},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ResetWorld();
    ASSERT_NO_FATAL_FAILURE(Connect(c.farscope));
    World().script_polls = c.script_polls;
    World().wd_poll = [&](int poll) -> Status {
      return poll == 10 ? ENG_EVENT_BROKEN_BY_HOST : ENG_EVENT_IDLE;
    };
    // The script driver is loaded by EngRun, not by Connect, so a log emptied here holds its whole
    // life from load to unload.
    World().log.clear();
    Run();
    EXPECT_EQ(World().script_poll_count, c.script_polls_made);
    EXPECT_EQ(Codes(World().host_events), c.heard);
    EXPECT_EQ(World().script_file_opened, c.file);
    if (c.loaded) {
      EXPECT_EQ(World().script_wd_link, &state()->wd_link);
      std::vector<std::string> expected = {"TESTSCR load", "TESTSCR open"};
      if (c.heard[0] == ERR_PD_ERROR) expected.push_back("TESTSCR last error");
      expected.insert(expected.end(), {"TESTSCR close", "TESTSCR unload"});
      EXPECT_EQ(World().log, expected);
    } else {
      EXPECT_TRUE(World().log.empty());
    }
    if (c.heard[0] == ERR_PD_ERROR) {
      // The script's error is given once, then the WinStation driver's.
      EngDriverError error{};
      ASSERT_EQ(eng_->EngQueryInformation(1, kEngQueryDriverError, &error, sizeof error),
                STATUS_SUCCESS);
      EXPECT_STREQ(error.driver_name, "SCRIPT");
      EXPECT_EQ(error.code, 7);
      EXPECT_STREQ(error.text, "script failed with 7");
      // Six bytes include the terminating zero. The script's error has been used up by the query
      // above, so the next one is answered from this record through WdQuery.
      std::memcpy(World().wd_last_error.driver_name, "WDZRA", 6);
      ASSERT_EQ(eng_->EngQueryInformation(1, kEngQueryDriverError, &error, sizeof error),
                STATUS_SUCCESS);
      EXPECT_STREQ(error.driver_name, "WDZRA");
    }
    TearDown();
  }
}

}  // namespace
