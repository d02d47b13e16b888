/*
 * Runs a test driver on the protocol-driver framework between a fake layer below and a fake layer
 * above. PdLoad puts the driver into the link owned by the fake below, and the test calls through
 * that same link, so a call enters the framework first and reaches the fake below only if it is
 * passed on. Traffic going up starts at the callbacks the fake below was bound with and ends in
 * the lists of the fake above. Load comes before open and open before bind. Results are judged by
 * the returned status, the hook names recorded and what the two fakes saw.
 */
#include "pd/pdframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pdharness.h"

namespace {

// A driver whose hooks record their calls and answer as the test sets.
struct Recorder {
  // Has to stay the first member, because Rec turns a pointer to this module into a pointer to the
  // whole Recorder.
  PdModule pd;
  std::vector<std::string> calls;
  // Keyed by the name a hook passes to Note; a name without an entry answers STATUS_SUCCESS.
  std::map<std::string, Status> results;
  std::string server_data;
  // The open hook copies these into its parameters, so a test that wants other reserves sets them
  // before Open.
  uint16_t header = 2, trailer = 1;
  bool ready_at_open = false;

  // The call is recorded before the result is looked up, so a hook told to fail still shows up in
  // calls.
  Status Note(const char* name) {
    calls.emplace_back(name);
    auto found = results.find(name);
    return found != results.end() ? found->second : STATUS_SUCCESS;
  }
};

// Works only for a context whose module is embedded in a Recorder, since the cast is unchecked.
Recorder* Rec(PdContext* c) {
  return reinterpret_cast<Recorder*>(PdModuleOf(c));
}

// The tests look for this value at byte 8 of the server's data and at byte 36 of the module
// information.
constexpr uint16_t kTestType = 5;

// The entries are matched by position, so a hook added to the type needs its entry at the same
// place here. A nullptr entry leaves that step to the framework.
const PdDriverHooks kHooks = {
    [](PdContext* c, PdOpenParams* p) {
      // The context and the parameters are filled in before the result is looked up, so an open
      // told to fail has already left traces that the framework must clear.
      Recorder* r = Rec(c);
      c->pd_type = kTestType;
      p->header_reserve = r->header;
      p->trailer_reserve = r->trailer;
      p->flags = kStackOneMoreBuffer;
      c->driver_data = r;
      // Ready can be set this early, before any poll; the connected event still waits for the
      // layer below to report it.
      if (r->ready_at_open) FramePdSetReady(c);
      return r->Note("open");
    },
    [](PdContext* c) { return Rec(c)->Note("close"); },
    nullptr,  // the framework's plain record
    [](PdContext* c) { return Rec(c)->Note("connect"); },
    [](PdContext* c) { return Rec(c)->Note("disconnect"); },
    [](PdContext* c, const uint8_t* data, uint16_t length) {
      // Stored before the answer is given, so data the hook refuses still counts as taken.
      Rec(c)->server_data.assign(reinterpret_cast<const char*>(data), length);
      return Rec(c)->Note("server data");
    },
    [](PdContext* c) { return Rec(c)->Note("init complete"); },
    [](PdContext* c) {
      // The framework clears ready for a reset; setting it again here lets the connected event be
      // reported a second time.
      FramePdSetReady(c);
      return Rec(c)->Note("reset");
    },
    nullptr,  // poll: passed down
    [](PdContext* c, PdWriteRequest* request) {
      // The result of Note is not used, so an entry for "write" in results changes nothing.
      Rec(c)->Note("write");
      // Tags the payload so that the test sees it went through the hook.
      if (request->buffer == nullptr) return FramePdCallLower(c, kPdProcWrite, request);
      // The bytes are copied unchanged into the driver's own buffers. A test knows the hook ran by
      // the recorded name and by a different buffer arriving below.
      const Status status =
          FramePdWriteBytes(c, request->buffer, request->buffer->data, request->buffer->length);
      // The source goes back before the status is looked at, so its owner gets it on the failure
      // path as well. It is no longer needed, as its bytes have been copied.
      FramePdOutBufError(c, request->buffer);
      if (status != STATUS_SUCCESS) return status;
      // Sends the partly filled buffer at once, so a short write does not stay pending.
      return FramePdFlushOutBuf(c);
    },
    [](PdContext* c) { return Rec(c)->Note("close output"); },
    nullptr,  // query: passed down
    [](PdContext* c) { return Rec(c)->Note("answer mode"); },
    [](PdContext* c) { return Rec(c)->Note("reducer active"); },
    [](PdContext* c, const uint8_t* data, uint16_t length) {
      Rec(c)->Note("receive");
      // The brackets show above that the bytes went through this hook. The string dies when the
      // hook returns, so the layer above has to copy what it wants to keep during the call.
      std::string tagged = "<" + std::string(reinterpret_cast<const char*>(data), length) + ">";
      return FramePdPassUp(c, reinterpret_cast<const uint8_t*>(tagged.data()),
                           static_cast<uint16_t>(tagged.size()));
    },
    nullptr,
};

class PdFrameTest : public ::testing::Test {
 protected:
  // Upper buffers have 512 bytes with 3 reserved in front and 1 behind, which leaves 508 for data.
  // Members are built in the order they are declared, so lower exists when calls takes its link.
  PdFrameTest() : upper(512, 3, 1), calls(lower.link()) { driver.pd.hooks = &kHooks; }

  // Loaded onto the fake driver below, opened and bound.
  void Stack(bool bind = true) {
    // A failed assertion in here ends only this helper; the test that called it goes on with the
    // failure recorded.
    ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
    PdOpenParams params{};
    ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
    if (bind) {
      ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
    }
    // Drops the records of open and bind, so a test compares only what its own calls caused. The
    // list of queries is kept.
    driver.calls.clear();
    lower.sets.clear();
  }
  PdContext* context() { return &driver.pd.context; }

  FakeLower lower;
  FakeUpper upper;
  Recorder driver{};
  PdStackCalls calls;
};

// --- stacking -------------------------------------------------------------------------------

TEST_F(PdFrameTest, LoadWithNothingBelowIsRefused) {
  // An empty link has no procedures, so there is no layer to stand on; the refused load must leave
  // the link as it was.
  ModuleLink empty{};
  EXPECT_EQ(PdLoad(&driver.pd, &empty), ERR_INVALID_DDL_LOAD);
  EXPECT_EQ(empty.procedures, nullptr);
  EXPECT_EQ(empty.instance, nullptr);
}

TEST_F(PdFrameTest, LoadSavesTheLinkBelowAndUnloadPutsItBack) {
  // Copied before the load, because loading rewrites the link in place.
  ModuleLink before = *lower.link();
  ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
  EXPECT_EQ(lower.link()->proc_count, kPdProcCount);
  EXPECT_EQ(lower.link()->procedures, kPdProcTable);
  // From here calls through the link reach the driver, and the driver finds the old target in its
  // own below.
  EXPECT_EQ(lower.link()->instance, &driver.pd);
  EXPECT_EQ(driver.pd.below.instance, &lower);
  // Unload is called through the very link it restores, so the next call through it goes to the
  // fake again.
  EXPECT_EQ(calls.Unload(), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(lower.link(), &before, sizeof before), 0);
  EXPECT_EQ(driver.pd.below.instance, nullptr);
  EXPECT_EQ(driver.pd.below.procedures, nullptr);
}

TEST_F(PdFrameTest, TwoDriversStackAndUnstackInTurn) {
  Recorder second{};
  second.pd.hooks = &kHooks;
  ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
  // Loading onto the same link puts the newer driver on top: link to second, second to driver,
  // driver to the fake. Unloading takes them off in the reverse order.
  ASSERT_EQ(PdLoad(&second.pd, lower.link()), STATUS_SUCCESS);
  EXPECT_EQ(lower.link()->instance, &second.pd);
  EXPECT_EQ(second.pd.below.instance, &driver.pd);
  ASSERT_EQ(calls.Unload(), STATUS_SUCCESS);
  EXPECT_EQ(lower.link()->instance, &driver.pd);
  ASSERT_EQ(calls.Unload(), STATUS_SUCCESS);
  EXPECT_EQ(lower.link()->instance, &lower);
}

// --- open -----------------------------------------------------------------------------------

TEST_F(PdFrameTest, OpenKeepsTheBufferParametersBelowAndTheOwnReserves) {
  // Three different values, so that a mixed-up field would show.
  lower.params = {300, 4, 5};
  ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
  PdOpenParams params{};
  ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
  // Opening asks the layer below exactly one question, the buffer parameters.
  EXPECT_EQ(lower.queries, (std::vector<uint16_t>{PDINFO_BUFFER_PARAMS}));
  const PdContext& c = *context();
  EXPECT_EQ(c.out_buf_length, 300);
  EXPECT_EQ(c.out_buf_count_host, 4);
  EXPECT_EQ(c.out_buf_count_client, 5);
  EXPECT_EQ(c.pd_type, kTestType);
  EXPECT_EQ(c.header_reserve, 2);
  EXPECT_EQ(c.trailer_reserve, 1);
  // Equality, not a bit test: a newly opened driver is open and neither ready nor in protocol
  // mode.
  EXPECT_EQ(c.flags, kPdOpen);
  EXPECT_EQ(params.flags, kStackOneMoreBuffer);
}

// Covers failure before and after the open hook; in both cases the caller gets the status of the
// step that failed, and unloading is left to the caller.
TEST_F(PdFrameTest, AFailedOpenLeavesTheContextClearedAndTheDriverStacked) {
  struct Case {
    const char* name;
    Status buffer_params, open_hook;
    Status expected;
    bool hook_ran;
  };
  const Case cases[] = {
      {"the layer below cannot answer", ERR_BUFFER_TOO_SMALL, STATUS_SUCCESS, ERR_BUFFER_TOO_SMALL,
       false},
      {"the open hook fails", STATUS_SUCCESS, ERR_NO_MEMORY, ERR_NO_MEMORY, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeLower below;
    Recorder d{};
    d.pd.hooks = &kHooks;
    below.buffer_params_status = t.buffer_params;
    d.results["open"] = t.open_hook;
    ASSERT_EQ(PdLoad(&d.pd, below.link()), STATUS_SUCCESS);
    // Leaves stale bits behind, so the comparison with a cleared context cannot pass merely
    // because nothing was ever written.
    d.pd.context.flags = 0xFFFF;
    PdOpenParams params{};
    EXPECT_EQ(PdStackCalls(below.link()).Open(&params), t.expected);
    EXPECT_EQ(!d.calls.empty(), t.hook_ran);
    const PdContext cleared{};
    EXPECT_EQ(std::memcmp(&d.pd.context, &cleared, sizeof cleared), 0);
    // The failed open does not take the driver off the link.
    EXPECT_EQ(below.link()->instance, &d.pd);
  }
}

// --- binding ----------------------------------------------------------------------------------

TEST_F(PdFrameTest, ABindRecordOfAnotherSizeIsRefusedAndChangesNothing) {
  Stack(false);
  // Size 0 is refused as well, so an empty record is no way to unbind; that takes an all-zero
  // record of the proper size.
  for (uint16_t size : {0, 27, 29, 56}) {
    EXPECT_EQ(calls.Set(PDINFO_BIND, upper.binding(), size), ERR_INVALID_BUFFER_SIZE) << size;
  }
  EXPECT_TRUE(lower.sets.empty());
  EXPECT_EQ(context()->upper.owner, nullptr);
}

TEST_F(PdFrameTest, BindInsertsTheDriverBetweenTheLayerAboveAndTheDriverBelow) {
  Stack(false);
  // Kept for two comparisons: the caller's record must not be edited when the driver puts itself
  // in between, and the context must hold the same contents.
  const PdUpperBinding given = *upper.binding();
  ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(upper.binding(), &given, sizeof given), 0);  // the caller's record
  EXPECT_EQ(std::memcmp(&context()->upper, &given, sizeof given), 0);
  EXPECT_EQ(lower.sets, (std::vector<uint16_t>{PDINFO_BIND}));
  // The owner handed down is the context, so a callback from below arrives with the driver's own
  // state as its first argument.
  EXPECT_EQ(lower.bound.owner, context());
  for (auto callback : {reinterpret_cast<void*>(lower.bound.PdOutBufAlloc),
                        reinterpret_cast<void*>(lower.bound.PdOutBufError),
                        reinterpret_cast<void*>(lower.bound.PdOutBufDone),
                        reinterpret_cast<void*>(lower.bound.PdReceiveData),
                        reinterpret_cast<void*>(lower.bound.PdUpperNotify),
                        reinterpret_cast<void*>(lower.bound.PdUpperQuery)}) {
    EXPECT_NE(callback, nullptr);
  }
}

TEST_F(PdFrameTest, TheAllZeroRecordUnbindsAllTheWayDown) {
  Stack();
  // The zeros must go down as they are. If the driver put in its own callbacks, the layer below
  // could still call up into a driver with nothing above it.
  PdUpperBinding zero{};
  ASSERT_EQ(calls.Bind(&zero), STATUS_SUCCESS);
  const PdUpperBinding cleared{};
  EXPECT_EQ(std::memcmp(&context()->upper, &cleared, sizeof cleared), 0);
  EXPECT_EQ(std::memcmp(&lower.bound, &cleared, sizeof cleared), 0);
}

TEST_F(PdFrameTest, TheLayerBelowGetsBuffersPositionedForThisDriversOutput) {
  Stack();
  OutBuf* buffer = nullptr;
  ASSERT_EQ(lower.bound.PdOutBufAlloc(lower.bound.owner, &buffer), STATUS_SUCCESS);
  // The layer above positions its buffers at memory + 3 with 512 - 3 - 1 bytes of room; this
  // driver's own reserves are a header of 2 and a trailer of 1.
  EXPECT_EQ(buffer->data - buffer->memory, 1);
  // 508 plus the 2 and 1 this driver may use itself gives 511. Starting at offset 1, the room ends
  // at 512, the full size of the memory.
  EXPECT_EQ(buffer->capacity, 508 + 3);
  EXPECT_EQ(lower.bound.PdOutBufError(lower.bound.owner, buffer), STATUS_SUCCESS);
  // The same pointer goes back up, so the owner can recognise its buffer.
  EXPECT_EQ(upper.errors, (std::vector<OutBuf*>{buffer}));
}

TEST_F(PdFrameTest, WhatComesUpGoesThroughTheDriversHooksOrStraightUp) {
  Stack();
  // Taken from the upper layer's pool, so handing it back done has to travel through the driver to
  // its owner.
  OutBuf* buffer = upper.Take("x");
  EXPECT_EQ(lower.HandBackDone(buffer), STATUS_SUCCESS);
  EXPECT_EQ(upper.done, (std::vector<OutBuf*>{buffer}));
  EXPECT_EQ(lower.Receive("abc"), STATUS_SUCCESS);
  // The brackets come from the receive hook; the finished buffer, the notification and the query
  // below have no hook here and pass unchanged.
  EXPECT_EQ(upper.received, (std::vector<std::string>{"<abc>"}));
  // The status from above returns through the hook to the layer below, which learns that its data
  // was not accepted.
  upper.receive_result = ERR_SEVEN_BIT_PATH;
  EXPECT_EQ(lower.Receive("d"), ERR_SEVEN_BIT_PATH);
  EXPECT_EQ(lower.bound.PdUpperNotify(lower.bound.owner, kPdNotifyProtocolUp, nullptr, 0),
            STATUS_SUCCESS);
  EXPECT_EQ(upper.notified, (std::vector<uint16_t>{kPdNotifyProtocolUp}));
  uint8_t version = 0;
  upper.protocol_version = 7;
  EXPECT_EQ(lower.bound.PdUpperQuery(lower.bound.owner, kPdQueryProtocolVersion, &version, 1),
            STATUS_SUCCESS);
  EXPECT_EQ(version, 7);
}

// --- poll: the connected event ----------------------------------------------------------------

TEST_F(PdFrameTest, ConnectedFromBelowIsHeldUntilTheDriverIsReadyAndReportedOnce) {
  Stack();
  // One answer is used up for each poll that gets down. The first passes straight up, the second
  // is swallowed and remembered, and the third poll finds the queue empty and gets the idle
  // status.
  lower.polls = {ENG_EVENT_TTY_CONNECTED, ENG_EVENT_CONNECTED};
  EXPECT_EQ(calls.Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);  // held back
  EXPECT_EQ(calls.Poll(), ENG_EVENT_IDLE);
  FramePdSetReady(context());
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  // Reporting the event uses up ready, so the next poll does not report it again.
  EXPECT_EQ(context()->flags & kPdReady, 0);
  const int polled = lower.polls_seen;
  EXPECT_EQ(calls.Poll(), ENG_EVENT_IDLE);
  FramePdSetReady(context());
  // Ready alone is not enough after the event has been reported: both later polls just go down,
  // which is why the count rises by 2.
  EXPECT_EQ(calls.Poll(), ENG_EVENT_IDLE);
  EXPECT_EQ(lower.polls_seen, polled + 2);
}

TEST_F(PdFrameTest, ADriverReadyAtOnceReportsConnectedAtThePollAfterTheLayerBelowDid) {
  // Must be set before Stack, because the open hook reads it.
  driver.ready_at_open = true;
  Stack();
  lower.polls = {ENG_EVENT_CONNECTED};
  // Even with ready set, the poll that sees the event below answers plain success; the event comes
  // with the following poll.
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_IDLE);
}

TEST_F(PdFrameTest, AClosedDriverAnswersItsLatchedStatusWithoutPollingBelow) {
  Stack();
  // The flush class closes the output side, after which a poll answers from latched. That starts
  // as success and is overwritten by hand below to show where the answer comes from.
  ASSERT_EQ(calls.Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  context()->latched = ERR_CONNECTION_DROPPED;
  EXPECT_EQ(calls.Poll(), ERR_CONNECTION_DROPPED);
  EXPECT_EQ(lower.polls_seen, 0);
}

// --- write ----------------------------------------------------------------------------------

TEST_F(PdFrameTest, WritesAreTransformedInProtocolModeOnlyAndNeverForPassThroughBuffers) {
  struct Case {
    const char* name;
    bool protocol_mode;
    uint16_t flags;
    const char* wire;
    bool hook;
  };
  // Only protocol mode together with a buffer not marked pass-through reaches the write hook. The
  // wire text is the same in the three rows, because the hook copies without changing anything.
  const Case cases[] = {
      {"TTY phase", false, kOutBufCompressible, "abc", false},
      {"protocol mode", true, kOutBufCompressible, "abc", true},
      {"pass-through buffer in protocol mode", true, kOutBufPassThrough, "abc", false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeLower below;
    FakeUpper above(64, 3, 1);
    Recorder d{};
    d.pd.hooks = &kHooks;
    PdStackCalls stack(below.link());
    ASSERT_EQ(PdLoad(&d.pd, below.link()), STATUS_SUCCESS);
    PdOpenParams params{};
    ASSERT_EQ(stack.Open(&params), STATUS_SUCCESS);
    ASSERT_EQ(stack.Bind(above.binding()), STATUS_SUCCESS);
    // Removes the "open" entry, which would spoil the comparison with a list holding just "write".
    d.calls.clear();
    if (t.protocol_mode) {
      ASSERT_EQ(stack.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
    }
    OutBuf* buffer = above.Take("abc", t.flags);
    ASSERT_EQ(stack.Write(buffer), STATUS_SUCCESS);
    EXPECT_EQ(below.wire, t.wire);
    EXPECT_EQ(d.calls == std::vector<std::string>{"write"}, t.hook);
    // Either the buffer itself went down, or the driver's copy did and the source came back.
    EXPECT_EQ(below.written.size(), 1u);
    // Compares pointers: without the hook the caller's buffer itself is sent, with it a buffer the
    // driver got from above.
    EXPECT_EQ(below.written[0] == buffer, !t.hook);
    // The pool is full again in both cases. With the hook, the source returns through the error
    // callback and the copy through the done callback.
    EXPECT_EQ(above.free_buffers(), 8);
  }
}

TEST_F(PdFrameTest, AWriteAfterTheOutputSideClosedComesBackNotSent) {
  Stack();
  ASSERT_EQ(calls.Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  OutBuf* buffer = upper.Take("abc");
  // Success does not mean sent here. The buffer comes back through the error callback, and the
  // status is only what was latched.
  EXPECT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  EXPECT_EQ(upper.errors, (std::vector<OutBuf*>{buffer}));
  context()->latched = ERR_CONNECTION_DROPPED;
  buffer = upper.Take("d");
  EXPECT_EQ(calls.Write(buffer), ERR_CONNECTION_DROPPED);
  EXPECT_EQ(upper.errors.back(), buffer);
  EXPECT_TRUE(lower.written.empty());
}

// --- set information ----------------------------------------------------------------------------

// The order of a step and the call below shows in the failures: a step that runs after the
// layer below does not run when that failed; one that runs first keeps the class from going down
// when it fails itself.
TEST_F(PdFrameTest, EachSetClassRunsItsStepInTheOrderOfTheStack) {
  struct Case {
    const char* name;
    uint16_t info_class;
    const char* hook;    // the step that class runs, or ""
    Status below, step;  // what each answers
    Status expected;
    bool step_runs, passed_down;
  };
  // Connect and answer mode go down first, so a failure below keeps their hook from running.
  // Disconnect and init complete run the hook first, so a failing hook leaves nothing sent down,
  // while a failure below comes after the hook has run. For reducer active, the hook answers
  // ERR_PD_ERROR and the caller still gets 0.
  const Case cases[] = {
      {"connect", PDINFO_CONNECT, "connect", 0, 0, 0, true, true},
      {"connect failing below", PDINFO_CONNECT, "connect", ERR_PD_ERROR, 0, ERR_PD_ERROR, false,
       true},
      {"connect step failing", PDINFO_CONNECT, "connect", 0, ERR_NO_MEMORY, ERR_NO_MEMORY, true,
       true},
      {"disconnect", PDINFO_DISCONNECT, "disconnect", 0, 0, 0, true, true},
      {"disconnect failing below", PDINFO_DISCONNECT, "disconnect", ERR_PD_ERROR, 0, ERR_PD_ERROR,
       true, true},
      {"disconnect step failing", PDINFO_DISCONNECT, "disconnect", 0, ERR_PD_ERROR, ERR_PD_ERROR,
       true, false},
      {"answer mode", PDINFO_ANSWER_MODE, "answer mode", 0, ERR_PD_ERROR, ERR_PD_ERROR, true, true},
      {"answer mode failing below", PDINFO_ANSWER_MODE, "answer mode", ERR_PD_ERROR, 0,
       ERR_PD_ERROR, false, true},
      {"init complete", PDINFO_INIT_COMPLETE, "init complete", 0, 0, 0, true, true},
      {"init complete failing", PDINFO_INIT_COMPLETE, "init complete", 0, ERR_PD_ERROR,
       ERR_PD_ERROR, true, false},
      {"reducer active", PDINFO_REDUCER_ACTIVE, "reducer active", 0, ERR_PD_ERROR, 0, true, true},
      {"protocol start", PDINFO_PROTOCOL_START, "", ERR_PD_ERROR, 0, ERR_PD_ERROR, false, true},
      {"output off", PDINFO_OUTPUT_OFF, "", ERR_PD_ERROR, 0, ERR_PD_ERROR, false, true},
      {"output on", PDINFO_OUTPUT_ON, "", 0, 0, 0, false, true},
      {"class 9", kPdInfoUnnamed9, "", 0, 0, 0, false, true},
      {"class 10", kPdInfoUnnamed10, "", 0, 0, 0, false, true},
      {"receive hook", PDINFO_RECEIVE_HOOK_SET, "", 0, 0, 0, false, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeLower below;
    Recorder d{};
    d.pd.hooks = &kHooks;
    ASSERT_EQ(PdLoad(&d.pd, below.link()), STATUS_SUCCESS);
    PdOpenParams params{};
    PdStackCalls stack(below.link());
    ASSERT_EQ(stack.Open(&params), STATUS_SUCCESS);
    // Open has recorded its own hook; without this the list could not equal the single expected
    // name.
    d.calls.clear();
    below.set_results[t.info_class] = t.below;
    if (t.hook[0] != '\0') d.results[t.hook] = t.step;
    EXPECT_EQ(stack.Set(t.info_class), t.expected);
    // In the rows with no hook name this compares against a list holding an empty name. Note is
    // never given one, so the result is false, as step_runs says.
    EXPECT_EQ(d.calls == std::vector<std::string>{t.hook}, t.step_runs);
    EXPECT_EQ(below.sets == std::vector<uint16_t>{t.info_class}, t.passed_down);
  }
}

TEST_F(PdFrameTest, FlushClosesTheOutputSideAndHandsThePendingBufferBackBeforeClose) {
  Stack();
  // Two bytes do not fill a buffer, so they stay pending until a flush or a close deals with them.
  // The null source means the new buffer is not derived from another one.
  ASSERT_EQ(FramePdWriteBytes(context(), nullptr, reinterpret_cast<const uint8_t*>("ab"), 2),
            STATUS_SUCCESS);
  OutBuf* pending = context()->pending;
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(calls.Set(PDINFO_FLUSH_OUTPUT), STATUS_SUCCESS);
  EXPECT_EQ(lower.sets, (std::vector<uint16_t>{PDINFO_FLUSH_OUTPUT}));
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"close output"}));
  // The pending bytes are not sent; their buffer returns to its owner as an error.
  EXPECT_EQ(upper.errors, (std::vector<OutBuf*>{pending}));
  EXPECT_EQ(context()->pending, nullptr);
  EXPECT_EQ(context()->flags & kPdOpen, 0);
  EXPECT_EQ(calls.Close(), STATUS_SUCCESS);
  // Close runs the close output step again even after a flush, so a driver's hook for it must
  // stand being called twice.
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"close output", "close output", "close"}));
}

TEST_F(PdFrameTest, ServerDataIsTakenOnlyForTheDriversTypeAndAlwaysPassedDownUnlessRefused) {
  struct Case {
    const char* name;
    std::string data;
    Status hook;
    Status expected;
    bool taken, passed_down;
  };
  std::string mine(12, '\0'), other(12, '\0');
  // The type is read at byte 8, so data needs at least 9 bytes to name one: the row with 8 bytes
  // is passed down without asking the driver, the row with 9 is taken.
  mine[8] = kTestType;
  other[8] = kTestType + 1;
  const Case cases[] = {
      {"this driver's type", mine, 0, 0, true, true},
      {"another type", other, 0, 0, false, true},
      {"refused by the driver", mine, ERR_PD_ERROR, ERR_PD_ERROR, true, false},
      {"too short to name a type", std::string(8, '\0'), 0, 0, false, true},
      {"just long enough", mine.substr(0, 9), 0, 0, true, true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeLower below;
    Recorder d{};
    d.pd.hooks = &kHooks;
    ASSERT_EQ(PdLoad(&d.pd, below.link()), STATUS_SUCCESS);
    PdOpenParams params{};
    PdStackCalls stack(below.link());
    ASSERT_EQ(stack.Open(&params), STATUS_SUCCESS);
    d.results["server data"] = t.hook;
    // Set takes a pointer to non-const data, so each row works on its own copy.
    std::string data = t.data;
    EXPECT_EQ(stack.Set(PDINFO_SERVER_PD_DATA, data.data(), static_cast<uint16_t>(data.size())),
              t.expected);
    // No row has empty data, so equality means the hook really received these bytes.
    EXPECT_EQ(d.server_data == t.data, t.taken);
    // The flag records acceptance, not arrival: data the hook refuses leaves it clear.
    EXPECT_EQ((d.pd.context.flags & kPdServerData) != 0, t.taken && t.hook == STATUS_SUCCESS);
    EXPECT_EQ(below.sets.size() == 1, t.passed_down);
    if (t.passed_down) {
      EXPECT_EQ(below.set_data[0], t.data);
    }
  }
}

TEST_F(PdFrameTest, TheProtocolPhases) {
  Stack();
  std::string data(9, '\0');
  // Nine bytes is the shortest data that names a type.
  data[8] = kTestType;
  // Init complete without the server's data: not active.
  ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
  EXPECT_TRUE(FramePdInProtocolMode(context()));
  ASSERT_EQ(calls.Set(PDINFO_INIT_COMPLETE), STATUS_SUCCESS);
  // Init complete succeeds in both rounds; whether the driver becomes active depends on the
  // server's data having been accepted before it.
  EXPECT_FALSE(FramePdIsActive(context()));
  // With it: active.
  ASSERT_EQ(calls.Set(PDINFO_SERVER_PD_DATA, data.data(), 9), STATUS_SUCCESS);
  ASSERT_EQ(calls.Set(PDINFO_INIT_COMPLETE), STATUS_SUCCESS);
  EXPECT_TRUE(FramePdIsActive(context()));
  lower.polls = {ENG_EVENT_CONNECTED};
  FramePdSetReady(context());
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  // A protocol reset goes back to pass-through with the negotiation cleared; the reset step
  // runs with ready cleared (this driver sets it again).
  driver.calls.clear();
  lower.sets.clear();
  ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
  EXPECT_EQ(driver.calls, (std::vector<std::string>{"reset"}));
  EXPECT_EQ(lower.sets, (std::vector<uint16_t>{PDINFO_PROTOCOL_RESET}));
  // Exact equality shows that protocol mode, the server data and active are gone. Ready is there
  // only because the reset hook set it.
  EXPECT_EQ(context()->flags, kPdOpen | kPdReady);
  // The connected event comes again after the reset.
  lower.polls = {ENG_EVENT_CONNECTED};
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  // And received bytes and writes pass untouched again (the hooks see them, the write hook not).
  OutBuf* buffer = upper.Take("x");
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  // The same pointer below means the write hook did not copy it, as protocol mode ended with the
  // reset.
  EXPECT_EQ(lower.written.back(), buffer);
}

TEST_F(PdFrameTest, QueriesAndPollsGoDownWhenTheDriverHasNoHookForThem) {
  Stack();
  // An unusual status for a query, so it can only have come from the fake below.
  lower.query_results[PDINFO_SEND_WINDOW] = ERR_NO_OUTPUT_BUFFER;
  EXPECT_EQ(calls.Query(PDINFO_SEND_WINDOW, nullptr, 0), ERR_NO_OUTPUT_BUFFER);
  lower.polls = {ERR_CONNECTION_DROPPED};
  EXPECT_EQ(calls.Poll(), ERR_CONNECTION_DROPPED);
  uint8_t params[kPdBufferParamsSize];
  EXPECT_EQ(calls.Query(PDINFO_BUFFER_PARAMS, params, sizeof params), STATUS_SUCCESS);
  // The length is stored low byte first: 512 is 0x0200, so the record begins with 00 and 02.
  EXPECT_EQ(params[0], 0x00);
  EXPECT_EQ(params[1], 0x02);  // 512 from the layer below
}

// --- framework routines
// ---------------------------------------------------------------------------

TEST_F(PdFrameTest, CallLowerReachesOnlyTheProceduresOfARunningStack) {
  Stack();
  // Load, unload, open, close and module information concern one driver's own place in the stack,
  // so a hook may not send them down. kPdProcCount is the first index past the table.
  for (uint16_t procedure :
       {kPdProcLoad, kPdProcUnload, kPdProcOpen, kPdProcClose, kPdProcModuleInfo, kPdProcCount}) {
    EXPECT_EQ(FramePdCallLower(context(), procedure, nullptr), ERR_BAD_PROC_INDEX) << procedure;
  }
  uint32_t now = 0;
  EXPECT_EQ(FramePdCallLower(context(), kPdProcPoll, &now), ENG_EVENT_IDLE);
}

TEST_F(PdFrameTest, WriteBytesFillsDerivedBuffersAndSendsEachFullOne) {
  Stack();
  // An empty buffer that only lends its attributes; the payload is passed separately below.
  OutBuf* source = upper.Take("", kOutBufUnsequenced | kOutBufCompressible);
  source->sequence = 9;
  source->send_time = 1234;
  source->sub_buffer_count = 2;
  // Each own buffer holds 508 + 2 + 1 bytes; 1100 bytes fill two and leave 78 pending.
  std::string bytes(1100, '\0');
  // 7 shares no factor with 256, so the pattern repeats only after 256 bytes. A frame of 511 bytes
  // does not end on such a repeat, so lost or swapped frames change the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_EQ(FramePdWriteBytes(context(), source, reinterpret_cast<const uint8_t*>(bytes.data()),
                              static_cast<uint16_t>(bytes.size())),
            STATUS_SUCCESS);
  // Full buffers go down during the write itself; only the remaining 1100 - 2 * 511 = 78 bytes
  // wait for a flush.
  ASSERT_EQ(lower.frames.size(), 2u);
  EXPECT_EQ(lower.frames[0].size(), 511u);
  ASSERT_NE(context()->pending, nullptr);
  EXPECT_EQ(context()->pending->length, 78);
  OutBuf* pending = context()->pending;
  EXPECT_EQ(pending->sequence, 9);
  EXPECT_EQ(pending->send_time, 1234u);
  EXPECT_EQ(pending->sub_buffer_count, 4);  // the third buffer derived from the source
  EXPECT_EQ(pending->flags, kOutBufUnsequenced | kOutBufCompressible);
  // The source's count is handed out and raised for each buffer made from it: 2, 3 and 4 are used,
  // and 5 is left for the next.
  EXPECT_EQ(source->sub_buffer_count, 5);
  ASSERT_EQ(FramePdFlushOutBuf(context()), STATUS_SUCCESS);
  EXPECT_EQ(context()->pending, nullptr);
  EXPECT_EQ(lower.wire, bytes);
  // A flush with nothing pending succeeds and sends no empty frame, so the count below stays at 3.
  EXPECT_EQ(FramePdFlushOutBuf(context()), STATUS_SUCCESS);  // nothing pending
  EXPECT_EQ(lower.frames.size(), 3u);
}

TEST_F(PdFrameTest, WriteBytesWithoutAFreeBufferPushesTheStackAndReportsWhyItStopped) {
  struct Case {
    const char* name;
    Status push;
    Status expected;
  };
  const Case cases[] = {
      {"the push succeeds", STATUS_SUCCESS, ERR_NO_OUTPUT_BUFFER},
      {"the push fails", ERR_PD_ERROR, ERR_PD_ERROR},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeLower below;
    // The last argument limits the pool to one buffer.
    FakeUpper above(64, 3, 1, 1);
    Recorder d{};
    d.pd.hooks = &kHooks;
    ASSERT_EQ(PdLoad(&d.pd, below.link()), STATUS_SUCCESS);
    PdOpenParams params{};
    PdStackCalls stack(below.link());
    ASSERT_EQ(stack.Open(&params), STATUS_SUCCESS);
    ASSERT_EQ(stack.Bind(above.binding()), STATUS_SUCCESS);
    // The fake below keeps what it is sent, so the single buffer never returns to the pool.
    below.complete_writes = false;
    std::string bytes(100, 'z');
    // The one buffer fills with 60 + 2 + 1 bytes and goes down; the next one cannot be had.
    ASSERT_EQ(FramePdWriteBytes(&d.pd.context, nullptr,
                                reinterpret_cast<const uint8_t*>(bytes.data()), 63),
              STATUS_SUCCESS);
    // Set only after the first write, which has to succeed. From now on it answers the push, a
    // write request without a buffer.
    below.write_result = t.push;
    EXPECT_EQ(FramePdWriteBytes(&d.pd.context, nullptr,
                                reinterpret_cast<const uint8_t*>(bytes.data()), 1),
              t.expected);
    // One push is tried. If it succeeds and there is still no buffer, the caller gets
    // ERR_NO_OUTPUT_BUFFER; if it fails, the caller gets the status of the push.
    EXPECT_EQ(below.null_writes, 1);
    EXPECT_EQ(d.pd.context.pending, nullptr);
  }
}

TEST_F(PdFrameTest, WriteBytesGivesUpOnABufferWithoutRoom) {
  // A layer above that hands out buffers with no room at all.
  static uint8_t memory[8];
  // Static, because the two callbacks below are plain function pointers and their lambdas cannot
  // capture locals.
  static OutBuf empty;
  static int given_back;
  // Reset by hand, since a static keeps its value if the test is repeated in one process.
  given_back = 0;
  PdUpperBinding binding = *upper.binding();
  binding.PdOutBufAlloc = [](void*, OutBuf** out) {
    empty = OutBuf{};
    empty.memory = empty.data = memory;
    *out = &empty;
    return STATUS_SUCCESS;
  };
  binding.PdOutBufError = [](void*, OutBuf*) {
    ++given_back;
    return STATUS_SUCCESS;
  };
  // With reserves of 2 and 1 the buffer would gain three bytes of room, as in the positioning
  // test, and the write would succeed. The open hook reads both values, so they are set before
  // Open.
  driver.header = 0;
  driver.trailer = 0;
  ASSERT_EQ(PdLoad(&driver.pd, lower.link()), STATUS_SUCCESS);
  PdOpenParams params{};
  ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
  ASSERT_EQ(calls.Bind(&binding), STATUS_SUCCESS);
  const uint8_t byte = 1;
  // A buffer that can take nothing ends the write with an error; going on would ask for new
  // buffers without end.
  EXPECT_EQ(FramePdWriteBytes(context(), nullptr, &byte, 1), ERR_INVALID_BUFFER_SIZE);
  EXPECT_EQ(context()->pending, nullptr);
  EXPECT_EQ(given_back, 1);
}

TEST_F(PdFrameTest, ModuleInformationHeadAndType) {
  Stack();
  uint8_t record[48];
  // The filler shows which bytes a call has written.
  std::memset(record, 0xAA, sizeof record);
  // One byte less than needed. The call fails, reports 40 as the size wanted and leaves the record
  // alone.
  DriverModuleInfoRequest request{record, 39};
  EXPECT_EQ(calls.Call(kPdProcModuleInfo, &request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.size, 40);
  EXPECT_EQ(record[0], 0xAA);
  request.size = sizeof record;
  ASSERT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  // The size comes back as the 40 bytes written, not the 48 offered, and the last 8 keep their
  // filler.
  EXPECT_EQ(request.size, 40);
  uint8_t expected[48];
  std::memset(expected, 0, 40);
  std::memset(expected + 40, 0xAA, 8);
  expected[0] = 40;          // length
  expected[3] = 4;           // MODCLASS_PD
  expected[4] = 1;           // version low
  expected[5] = 1;           // version high
  expected[36] = kTestType;  // the PD type
  EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);

  // One byte more than the common head, as for a driver that adds a field of its own. The returned
  // pointer is the start of the record, and the length byte counts the extra byte too.
  uint8_t named[41];
  DriverModuleInfoRequest with_name{named, sizeof named};
  uint8_t* at = nullptr;
  ASSERT_EQ(FramePdModuleInfo(context(), &with_name, 41, "PDCRYPT1", &at), STATUS_SUCCESS);
  EXPECT_EQ(at, named);
  EXPECT_EQ(named[0], 41);
  // Nine characters are compared so that the zero ending the eight-letter name is checked as well.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(named + 19), 9), std::string("PDCRYPT1\0", 9));
}

}  // namespace
