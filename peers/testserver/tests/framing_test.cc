// The server's side of a framed line: from the client's detect string on, what the server sends
// is frames and what it receives is taken frame by frame.
#include "pd/framing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "harness.h"
#include "pd/reliable.h"

namespace {

// The payloads of the frames in `wire`, joined; `frames` gets their count.
Bytes Unframe(const Bytes& wire, size_t* frames) {
  struct Out {
    Bytes joined;
    size_t count = 0;
  } out;
  Bytes buffer(4096);
  FramingReceiver r{buffer.data(), 4096, 0, 0, 0};
  auto deliver = [](void* owner, const uint8_t* payload, uint16_t n) {
    auto* o = static_cast<Out*>(owner);
    o->joined.insert(o->joined.end(), payload, payload + n);
    ++o->count;
    return STATUS_SUCCESS;
  };
  EXPECT_EQ(FramingReceive(&r, wire.data(), static_cast<uint32_t>(wire.size()), deliver, &out),
            STATUS_SUCCESS);
  *frames = out.count;
  return out.joined;
}

// A short command, and one of 257 bytes that takes two frames.
const std::string kScenario = "reducer off\nhandshake\ntext 1 2 1F \"Hi\"\nprint \"" +
                              std::string(255, 'p') + "\"\nsilence\n";

TEST(TestServerFraming, BothDirectionsAreFramedFromTheClientsDetectStringOn) {
  // The same session on a plain line, for what the frames must carry.
  Harness plain(kScenario);
  plain.Start();
  const Bytes plain_detect = plain.Take();
  plain.Send(ClientDetect());
  const Bytes plain_request = plain.Take();
  plain.Send(ModuleInfo(WdRecord(0, 0, 0)));
  plain.Send(Confirm());
  const size_t writes_before = plain.write_sizes.size();
  const Bytes plain_steps = plain.Take();
  // Each write goes out as frames of at most 256 bytes.
  size_t expected_frames = 0;
  bool long_write = false;
  for (size_t i = writes_before; i < plain.write_sizes.size(); ++i) {
    expected_frames += (plain.write_sizes[i] + 255) / 256;
    long_write = long_write || plain.write_sizes[i] > 256;
  }
  EXPECT_TRUE(long_write);

  Harness framed(kScenario, false, true);
  framed.Start();
  EXPECT_EQ(framed.Take(), plain_detect);  // the detect string goes out as it is
  framed.Send(ClientDetect());             // and so does the client's
  size_t frames = 0;
  EXPECT_EQ(Unframe(framed.Take(), &frames), plain_request);
  EXPECT_EQ(frames, 1u);
  // The module record cut over two frames, with noise between them, then the confirmation.
  const Bytes record = ModuleInfo(WdRecord(0, 0, 0));
  Bytes wire = Frame(Bytes(record.begin(), record.begin() + 40));
  wire.insert(wire.end(), {0x55, 0x55});
  const Bytes second = Frame(Bytes(record.begin() + 40, record.end()));
  wire.insert(wire.end(), second.begin(), second.end());
  const Bytes confirm = Frame(Confirm());
  wire.insert(wire.end(), confirm.begin(), confirm.end());
  framed.Send(wire);
  const Bytes steps = framed.Take();
  EXPECT_EQ(Unframe(steps, &frames), plain_steps);
  EXPECT_EQ(frames, expected_frames);
  EXPECT_EQ(framed.Report().frames_received, 3u);
  EXPECT_EQ(framed.Report().protocol_errors, 0u) << framed.LogText();
  EXPECT_TRUE(framed.Report().confirmed);
}

TEST(TestServerFraming, FramesWithoutBitSevenEndTheSession) {
  Harness h("reducer off\nhandshake\nsilence\n", false, true);
  h.Start();
  h.Take();
  h.Send(ClientDetect());
  h.Take();
  // A record whose frame's CRC has bits 7 and 15 set, through a line that clears bit 7.
  Bytes wire = Frame(Text("HAA"));
  for (uint8_t& b : wire) b &= 0x7F;
  h.Send(wire);
  EXPECT_TRUE(TsSessionEnded(h.session));
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndFailed);
  EXPECT_TRUE(h.Logged("without bit 7")) << h.LogText();
}

}  // namespace

namespace {

// The payload of each frame in `wire`, in order.
std::vector<Bytes> FramePayloads(const Bytes& wire) {
  std::vector<Bytes> frames;
  Bytes buffer(4096);
  FramingReceiver r{buffer.data(), 4096, 0, 0, 0};
  auto deliver = [](void* owner, const uint8_t* payload, uint16_t n) {
    static_cast<std::vector<Bytes>*>(owner)->emplace_back(payload, payload + n);
    return STATUS_SUCCESS;
  };
  EXPECT_EQ(FramingReceive(&r, wire.data(), static_cast<uint32_t>(wire.size()), deliver, &frames),
            STATUS_SUCCESS);
  return frames;
}

// With reliable delivery the server's first frame is its resynchronise (data, 20h, number 0,
// nothing else); the init request follows in numbered data frames.
TEST(TestServerFraming, ReliableDeliveryStartsWithAResynchroniseAndNumbersTheFrames) {
  Harness plain("reducer off\nhandshake\nsilence\n");
  plain.Start();
  plain.Take();
  plain.Send(ClientDetect());
  const Bytes request = plain.Take();

  Harness h("reducer off\nhandshake\nsilence\n", false, true, true);
  h.Start();
  h.Take();
  h.Send(ClientDetect());
  EXPECT_TRUE(h.Report().reliable);
  // The client answers the resynchronise with its own and acknowledges what came.
  h.Send(Frame({0x24, 0x00}));
  h.Send(Frame({0x02, 0x00}));
  h.Advance(50);
  std::vector<Bytes> frames = FramePayloads(h.Take());
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Bytes{0x24, 0x00}));
  // Each numbered frame once (a frame may come again after the resynchronises cross).
  std::map<uint8_t, Bytes> numbered;
  for (size_t i = 1; i < frames.size(); ++i) {
    ReliableFrameHeader header;
    const uint16_t size =
        ReliableHeaderDecode(frames[i].data(), static_cast<uint16_t>(frames[i].size()), &header);
    ASSERT_NE(size, 0u);
    if (header.kind == ReliableKind::kData && frames[i].size() > size) {
      numbered[header.sequence] = Bytes(frames[i].begin() + size, frames[i].end());
    }
  }
  Bytes carried;
  for (const auto& [sequence, payload] : numbered) {
    carried.insert(carried.end(), payload.begin(), payload.end());
  }
  EXPECT_EQ(carried, request);
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
}

}  // namespace

namespace {

// A framed serial line may lose the detect string: the server sends it again every 2 s until the
// client's arrives, and not at all on a plain connection.
TEST(TestServerFraming, TheDetectStringGoesAgainOnAFramedLineUntilTheClientsArrives) {
  for (const bool framing : {false, true}) {
    SCOPED_TRACE(framing ? "framed" : "plain");
    Harness h("reducer off\nhandshake\nsilence\n", false, framing);
    h.Start();
    const Bytes detect = h.Take();
    EXPECT_EQ(detect.size(), 6u);
    h.Advance(1999);
    EXPECT_TRUE(h.Take().empty());
    h.Advance(1);
    EXPECT_EQ(h.Take(), framing ? detect : Bytes{});
    h.Send(ClientDetect());
    h.Take();
    h.Advance(5000);
    EXPECT_TRUE(h.Take().empty());  // nothing more once the client's came
  }
}

}  // namespace
