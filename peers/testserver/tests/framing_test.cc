// The server's side of a framed line: from the client's detect string on, what the server sends
// is frames and what it receives is taken frame by frame.
#include "pd/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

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
