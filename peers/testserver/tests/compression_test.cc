// The server's side of the compression driver: once the client offered PKTCOMP and the scenario
// sent data for PD type 12, everything after the client's confirmation is packets (pd/
// pktcompwire.h): the server's reset marker first, then each write cut into packets compressed
// with one dictionary; the client's packets are read by their header.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "harness.h"
#include "pd/pktcompwire.h"

namespace {

// PKTCOMP's record: class 4, "PKTCOMP.DDL", the host-side name "PDCOMP" (none while the
// client's reducer runs), PD type 12 at +36, MaxCompressDisable 50 at +40.
Bytes PktCompRecord(uint8_t remaining, bool named = true) {
  Bytes b = ModuleHead(remaining, 4, "PKTCOMP.DDL", 8);
  if (named) memcpy(&b[19], "PDCOMP", 6);
  b[36] = 12;
  b[40] = 50;
  return b;
}

// The client's end of the packets.
struct ClientEnd {
  ClientEnd() { PktCompEndInit(&end, compressor.get(), expander.get(), 50); }
  // The payloads of the packets the server wrote (one write each), joined; counts them.
  Bytes Read(const Bytes& wire, const std::vector<uint32_t>& sizes, size_t first) {
    Bytes joined;
    size_t at = 0;
    for (size_t i = first; i < sizes.size(); ++i) {
      uint8_t work[2048];
      PktCompReceived received{};
      EXPECT_EQ(PktCompRead(&end, wire.data() + at, static_cast<uint16_t>(sizes[i]), work,
                            sizeof work, &received),
                STATUS_SUCCESS);
      if (wire[at] == kPktCompResetMarker) ++markers;
      if (wire[at] == kPktCompCompressed) ++compressed;
      joined.insert(joined.end(), received.bytes, received.bytes + received.length);
      at += sizes[i];
    }
    return joined;
  }
  Bytes Packet(const Bytes& bytes) {
    Bytes out(bytes.size() + 1);
    uint16_t length = 0;
    if (PktCompCompress(&end, bytes.data(), static_cast<uint16_t>(bytes.size()), out.data(),
                        static_cast<uint16_t>(out.size()), &length)) {
      out.resize(length);
      return out;
    }
    out[0] = kPktCompRawReset;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return out;
  }
  std::unique_ptr<PktCompCompressorBlock> compressor{new PktCompCompressorBlock};
  std::unique_ptr<PktCompExpanderBlock> expander{new PktCompExpanderBlock};
  PktCompEnd end{};
  int markers = 0;
  int compressed = 0;
};

// A long text that compresses, then a short command that does not (it goes raw behind 2).
const std::string kSteps =
    "handshake\nprint \"" + std::string(600, 'p') + "\"\ntext 1 2 1F \"Hi\"\nwait terminate\n";

// The client's start: detect string, PKTCOMP's record, WSDRV's record, confirmation.
void Start(Harness* h, bool named = true) {
  h->Start();
  h->Take();
  h->Send(ClientDetect());
  h->Take();
  h->Send(ModuleInfo(PktCompRecord(1, named)));
  h->Send(ModuleInfo(WdRecord(0, 0, 0)));
}

TEST(TestServerCompression, PacketsBothWaysAfterTheConfirmation) {
  // The same session without compression, for what the packets must carry.
  Harness plain("reducer off\nprotocol 4\n" + kSteps);
  Start(&plain);
  plain.Take();
  plain.Send(Confirm());
  const Bytes plain_steps = plain.Take();
  ASSERT_FALSE(plain.Report().compression);

  Harness h("reducer off\nprotocol 4\npd-record 12\n" + kSteps);
  Start(&h);
  h.Take();
  h.Send(Confirm());
  const size_t first = h.write_sizes.size();
  const Bytes wire = h.Take();
  EXPECT_TRUE(h.Report().compression) << h.LogText();
  ASSERT_GT(h.write_sizes.size(), first);
  EXPECT_EQ(h.write_sizes[first], 1u);
  EXPECT_EQ(wire[0], kPktCompResetMarker);  // the server's marker comes first
  ClientEnd client;
  EXPECT_EQ(client.Read(wire, h.write_sizes, first), plain_steps);
  EXPECT_EQ(client.markers, 1);
  EXPECT_GT(client.compressed, 0);
  EXPECT_EQ(h.Report().packets_compressed, static_cast<uint32_t>(client.compressed));
  for (size_t i = first; i < h.write_sizes.size(); ++i) EXPECT_LE(h.write_sizes[i], 512u);

  // The client answers the marker (the server does not answer back), then sends its terminate
  // request as a packet.
  const size_t writes = h.write_sizes.size();
  h.Send({kPktCompResetMarker});
  h.Take();
  EXPECT_EQ(h.write_sizes.size(), writes);
  h.Send(client.Packet({0x05, 0x01, 0x01}));
  h.Take();
  EXPECT_EQ(h.Report().markers_received, 1u);
  EXPECT_EQ(h.Report().packets_received, 2u);
  EXPECT_EQ(h.Report().terminate_requests, 1u) << h.LogText();
  EXPECT_EQ(h.Report().protocol_errors, 0u) << h.LogText();
}

// Without the scenario's data for type 12, or with a client whose reducer runs (its record has
// no name), the stream stays plain.
TEST(TestServerCompression, PlainWithoutAgreement) {
  const struct {
    const char* what;
    const char* settings;
    bool named;
  } cases[] = {
      {"no data for type 12", "reducer off\nprotocol 4\n", true},
      {"data for another type", "reducer off\nprotocol 4\npd-record 11\n", true},
      {"the client's reducer runs", "reducer off\nprotocol 4\npd-record 12\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.settings + kSteps);
    Start(&h, c.named);
    h.Take();
    h.Send(Confirm());
    const Bytes wire = h.Take();
    EXPECT_FALSE(h.Report().compression);
    ASSERT_FALSE(wire.empty());
    EXPECT_NE(wire[0], kPktCompResetMarker);
  }
}

// A scenario can ask whether the packets run.
TEST(TestServerCompression, ExpectStepSeesThePackets) {
  Harness h("reducer off\nprotocol 4\npd-record 12\nhandshake\nexpect compress.packets 1\n");
  Start(&h);
  h.Take();
  h.Send(Confirm());
  h.Take();
  EXPECT_EQ(h.Report().expect_failures, 0u) << h.LogText();
  EXPECT_TRUE(TsSessionSucceeded(h.session)) << h.LogText();
}

TEST(TestServerCompression, PacketThatDoesNotExpandEndsTheSession) {
  Harness h("reducer off\nprotocol 4\npd-record 12\n" + kSteps);
  Start(&h);
  h.Take();
  h.Send(Confirm());
  h.Take();
  h.Send({kPktCompCompressed, 0xC0});  // code 256 before it was entered
  EXPECT_TRUE(TsSessionEnded(h.session));
  EXPECT_EQ(TsSessionEnd(h.session), kTsEndFailed);
  EXPECT_TRUE(h.Logged("cannot be expanded")) << h.LogText();
}

}  // namespace
