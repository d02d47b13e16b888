#include "pd/framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "pd/framing.h"
#include "pd/pdframe.h"
#include "pdharness.h"
#include "tdharness.h"

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

std::string Frame(const std::string& payload) {
  std::string out;
  auto append = [](void* owner, const uint8_t* bytes, uint16_t n) {
    static_cast<std::string*>(owner)->append(reinterpret_cast<const char*>(bytes), n);
    return STATUS_SUCCESS;
  };
  EXPECT_EQ(FramingEncode(reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint16_t>(payload.size()), append, &out),
            STATUS_SUCCESS);
  return out;
}

// FRAMER loaded from its module file onto the fake driver below, over a machine with the
// engine's C library; the layer above takes its buffers with FRAMER's reserves (6 and 3).
class FramerTest : public ::testing::Test {
 protected:
  explicit FramerTest(int buffers = 8)
      : h_(FARSCOPE_TEST_MODULE_DIR), upper(512, 6, 3, buffers), calls(lower.link()) {
    h_.m().modules().Register(*FramerModule());
  }
  ~FramerTest() override {
    if (lower.link()->instance != &lower) {
      calls.Close();
      h_.module->ModuleUnload(lower.link());
    }
  }

  Status Load() { return h_.module->ModuleLoad("C:\\FRAMER.DDL", lower.link()); }

  void Open(bool bind = true) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    params = h_.OpenParams();
    heap_before_open_ = h_.HeapFree();
    ASSERT_EQ(calls.Open(&params), STATUS_SUCCESS);
    if (bind) {
      ASSERT_EQ(calls.Bind(upper.binding()), STATUS_SUCCESS);
    }
  }
  void ProtocolMode() { ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS); }
  PdContext* context() { return static_cast<PdContext*>(lower.link()->instance); }

  TdHarness h_;
  FakeLower lower;
  FakeUpper upper;
  PdStackCalls calls;
  PdOpenParams params{};
  uint32_t heap_before_open_ = 0;
};

TEST_F(FramerTest, OpenReportsTheReservesAndTakesAReceiveBufferOfTheLineLength) {
  lower.params = {300, 6, 6};
  Open();
  EXPECT_EQ(params.header_reserve, 6);
  EXPECT_EQ(params.trailer_reserve, 3);
  EXPECT_EQ(params.per_buffer_reserve, 0);
  EXPECT_EQ(params.flags, kStackOneMoreBuffer | kStackDoubles);
  EXPECT_EQ(context()->pd_type, PDTYPE_FRAMING);
  EXPECT_LT(h_.HeapFree(), heap_before_open_);
  ASSERT_EQ(calls.Close(), STATUS_SUCCESS);
  EXPECT_EQ(h_.HeapFree(), heap_before_open_);
}

TEST_F(FramerTest, ModuleInformation) {
  Open();
  uint8_t record[40];
  DriverModuleInfoRequest request{record, sizeof record};
  ASSERT_EQ(calls.Call(kPdProcModuleInfo, &request), STATUS_SUCCESS);
  uint8_t expected[40] = {40, 0, 0, 4, 1, 1};  // length, class MODCLASS_PD, versions 1 and 1
  expected[36] = 9;                            // PDTYPE_FRAMING
  EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);
}

TEST_F(FramerTest, TheConnectedEventIsNotHeldBack) {
  Open();
  lower.polls = {ENG_EVENT_TTY_CONNECTED, ENG_EVENT_CONNECTED};
  EXPECT_EQ(calls.Poll(), ENG_EVENT_TTY_CONNECTED);
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
  // After a protocol reset the driver is ready again at once.
  ASSERT_EQ(calls.Set(PDINFO_PROTOCOL_RESET), STATUS_SUCCESS);
  lower.polls = {ENG_EVENT_CONNECTED};
  EXPECT_EQ(calls.Poll(), STATUS_SUCCESS);
  EXPECT_EQ(calls.Poll(), ENG_EVENT_CONNECTED);
}

TEST_F(FramerTest, BeforeProtocolModeEverythingPassesUnchanged) {
  Open();
  OutBuf* buffer = upper.Take("\x7E\x7D plain");
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  EXPECT_EQ(lower.written, std::vector<OutBuf*>{buffer});
  EXPECT_EQ(lower.wire, "\x7E\x7D plain");
  ASSERT_EQ(lower.Receive(Frame("abc")), STATUS_SUCCESS);
  EXPECT_EQ(upper.received, std::vector<std::string>{Frame("abc")});
}

TEST_F(FramerTest, ABufferGoesOutAsOneFrameInBuffersDerivedFromIt) {
  Open();
  ProtocolMode();
  OutBuf* buffer = upper.Take("abc");
  buffer->sequence = 7;
  buffer->send_time = 99;
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  EXPECT_EQ(lower.wire, Bytes({0x7E, 0x61, 0x62, 0x63, 0xE4, 0x1E, 0x7E}));
  ASSERT_EQ(lower.written.size(), 1u);
  EXPECT_NE(lower.written[0], buffer);
  EXPECT_EQ(lower.written[0]->sequence, 7);
  EXPECT_EQ(lower.written[0]->send_time, 99u);
  EXPECT_EQ(upper.errors, std::vector<OutBuf*>{buffer});  // its bytes travel in the frame
  EXPECT_EQ(upper.free_buffers(), 8);
}

TEST_F(FramerTest, AnEmptyBufferGoesOutAsAnEmptyFrame) {
  Open();
  ProtocolMode();
  ASSERT_EQ(calls.Write(upper.Take("")), STATUS_SUCCESS);
  EXPECT_EQ(lower.wire, Bytes({0x7E, 0x00, 0x00, 0x7E}));
}

TEST_F(FramerTest, PassThroughBuffersAndPushesGoDownUnchangedInProtocolMode) {
  Open();
  ProtocolMode();
  OutBuf* buffer = upper.Take("\x7E", kOutBufPassThrough);
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  EXPECT_EQ(lower.written, std::vector<OutBuf*>{buffer});
  EXPECT_EQ(lower.wire, "\x7E");
  ASSERT_EQ(calls.Write(nullptr), STATUS_SUCCESS);
  EXPECT_EQ(lower.null_writes, 1);
}

TEST_F(FramerTest, AFrameThatGrowsPastOneBufferSpreadsOverSeveralAndComesBackWhole) {
  Open();
  ProtocolMode();
  // 503 flag bytes (the whole room of a buffer from above) double to 1006 bytes on the wire:
  // two buffers of 512 - 6 - 3 + 9 bytes.
  const std::string payload(503, '\x7E');
  OutBuf* buffer = upper.Take(payload);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);
  ASSERT_EQ(lower.frames.size(), 2u);
  EXPECT_EQ(lower.frames[0].size(), 512u);
  EXPECT_EQ(lower.wire.size(), 2u * 503 + 2 + 2);
  EXPECT_EQ(lower.written[0]->sub_buffer_count, 0);
  EXPECT_EQ(lower.written[1]->sub_buffer_count, 1);
  // The receiving side of a second FRAMER takes it back (its buffer holds the 505 bytes).
  FakeLower far;
  FakeUpper far_upper(512, 6, 3);
  Status status = h_.module->ModuleLoad("C:\\FRAMER.DDL", far.link());
  ASSERT_EQ(status, STATUS_SUCCESS);
  PdStackCalls far_calls(far.link());
  PdOpenParams far_params = h_.OpenParams();
  ASSERT_EQ(far_calls.Open(&far_params), STATUS_SUCCESS);
  ASSERT_EQ(far_calls.Bind(far_upper.binding()), STATUS_SUCCESS);
  ASSERT_EQ(far_calls.Set(PDINFO_PROTOCOL_START), STATUS_SUCCESS);
  EXPECT_EQ(far.Receive(lower.wire), STATUS_SUCCESS);
  EXPECT_EQ(far_upper.received, std::vector<std::string>{payload});
  far_calls.Close();
  h_.module->ModuleUnload(far.link());
}

// Three buffers in the pool: the source and two for the frame are not enough for a frame that
// needs three, so nothing of it reaches the line.
class FramerShortOfBuffersTest : public FramerTest {
 protected:
  FramerShortOfBuffersTest() : FramerTest(3) {}
};

TEST_F(FramerShortOfBuffersTest, AFrameWithoutEnoughBuffersLeavesNothingOnTheLine) {
  Open();
  ProtocolMode();
  OutBuf* buffer = upper.Take(std::string(503, '\x7D'));
  ASSERT_EQ(calls.Write(buffer), STATUS_SUCCESS);  // two buffers: it fits
  ASSERT_EQ(upper.free_buffers(), 3);
  lower.complete_writes = false;  // the line keeps what it is given
  lower.wire.clear();
  // This one needs two more, and the line holds one: no room.
  OutBuf* first = upper.Take("x");
  ASSERT_EQ(calls.Write(first), STATUS_SUCCESS);
  ASSERT_EQ(upper.free_buffers(), 2);
  lower.wire.clear();
  OutBuf* second = upper.Take(std::string(503, '\x7D'));
  EXPECT_EQ(calls.Write(second), ERR_NO_OUTPUT_BUFFER);
  EXPECT_EQ(lower.wire, "");
  EXPECT_EQ(lower.null_writes, 1);  // the stack below was pushed
  EXPECT_EQ(upper.errors.back(), second);
  EXPECT_EQ(upper.free_buffers(), 2);
}

TEST_F(FramerTest, ReceivedFramesGoUpOneAtATime) {
  Open();
  ProtocolMode();
  std::string wire = "noise" + Frame("first") + Frame("\x11\x13\x7D\x7E") +
                     Bytes({0x7E, 0x61, 0x7D, 0x7E}) + Frame("third");
  // Cut into blocks of three bytes, as a slow line delivers them.
  for (size_t at = 0; at < wire.size(); at += 3) {
    ASSERT_EQ(lower.Receive(wire.substr(at, 3)), STATUS_SUCCESS);
  }
  EXPECT_EQ(upper.received, (std::vector<std::string>{"first", "\x11\x13\x7D\x7E", "third"}));
}

TEST_F(FramerTest, ALineThatStripsBitSevenEndsWith1074) {
  Open();
  ProtocolMode();
  std::string wire = Frame("HAA") + Frame("abc");  // the CRC of "HAA" is 0x888D
  for (char& c : wire) c = static_cast<char>(c & 0x7F);
  EXPECT_EQ(lower.Receive(wire), ERR_SEVEN_BIT_PATH);
  EXPECT_TRUE(upper.received.empty());
  // The layer below returns it from its poll; the driver passes that up unchanged.
  lower.polls = {ERR_SEVEN_BIT_PATH};
  EXPECT_EQ(calls.Poll(), ERR_SEVEN_BIT_PATH);
}

TEST_F(FramerTest, NoMemoryForTheReceiveBufferFailsTheOpen) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // The heap taken up in blocks of the line's length.
  lower.params = {0xFFF0, 6, 6};
  std::vector<void*> taken;
  while (void* block = h_.clib->ClibMalloc(0xFFF0)) taken.push_back(block);
  params = h_.OpenParams();
  EXPECT_EQ(calls.Open(&params), ERR_NO_MEMORY);
  EXPECT_EQ(context()->flags & kPdOpen, 0);
  for (void* block : taken) h_.clib->ClibFree(block);
}

}  // namespace
