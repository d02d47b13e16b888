// The compression driver's packets byte by byte: the header written by hand for each kind of
// buffer, the raw countdown after a failed compression, the header bits a receiver reads, and
// the reset markers answered once per protocol reset.
#include "pd/pktcompwire.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "packets.h"

namespace {

using pktcomptest::Bytes;
using pktcomptest::kAbababa;
using pktcomptest::RandomBytes;

struct End {
  explicit End(uint16_t max_compress_disable = kPktCompMaxCompressDisableDefault)
      : compressor(new PktCompCompressorBlock), expander(new PktCompExpanderBlock) {
    PktCompEndInit(&end, compressor.get(), expander.get(), max_compress_disable);
  }
  // The packet for `bytes` as a sender builds it; `compressible` as the buffer is marked.
  Bytes Send(const Bytes& bytes, bool compressible = true) {
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint16_t n = static_cast<uint16_t>(bytes.size());
    if (!PktCompTakeCompressible(&end, compressible)) return Bytes(1, kPktCompRaw) + bytes;
    uint8_t out[600];
    uint16_t length = 0;
    if (!PktCompCompress(&end, in, n, out, sizeof out, &length)) {
      return Bytes(1, kPktCompRawReset) + bytes;
    }
    return Bytes(reinterpret_cast<char*>(out), length);
  }
  Status Read(const Bytes& packet, Bytes* up, bool* answer = nullptr) {
    uint8_t work[512];
    PktCompReceived received{};
    const Status status =
        PktCompRead(&end, reinterpret_cast<const uint8_t*>(packet.data()),
                    static_cast<uint16_t>(packet.size()), work, sizeof work, &received);
    up->assign(reinterpret_cast<const char*>(received.bytes), received.length);
    if (answer != nullptr) *answer = received.answer;
    return status;
  }
  std::unique_ptr<PktCompCompressorBlock> compressor;
  std::unique_ptr<PktCompExpanderBlock> expander;
  PktCompEnd end{};
};

TEST(PktCompSend, HeaderForEachKindOfBuffer) {
  const struct {
    const char* what;
    Bytes bytes;
    bool compressible;
    Bytes packet;
  } cases[] = {
      {"keyboard buffer, not compressible", "\x1c\x9c", false, Bytes("\x00\x1c\x9c", 3)},
      {"compressible text", "ABABABA", true, kAbababa},
      {"nothing compressible", "", true, "\x01"},
      {"longer compressed than raw", "AB", true,
       "\x02"
       "AB"},  // 18 bits take 3 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    End sender;
    EXPECT_EQ(sender.Send(c.bytes, c.compressible), c.packet);
  }
}

// A failed compression empties the dictionary and owes MaxCompressDisable buffers raw.
TEST(PktCompSend, RandomBytesGoRawThenTheNextBuffersToo) {
  const struct {
    uint16_t max_compress_disable;
    int raw_after;
  } cases[] = {{50, 50}, {3, 3}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_compress_disable);
    End sender(c.max_compress_disable);
    const Bytes noise = RandomBytes(200, 1);
    EXPECT_EQ(sender.Send(noise), "\x02" + noise);
    for (int i = 0; i < c.raw_after; ++i)
      ASSERT_EQ(sender.Send("ABABABA"), Bytes(1, '\0') + "ABABABA");
    EXPECT_EQ(sender.Send("ABABABA"), kAbababa);  // from an empty dictionary again
  }
}

// With MaxCompressDisable 0 a stream that fits goes compressed even when it is longer.
TEST(PktCompSend, ZeroMaxCompressDisableKeepsLongerStreams) {
  End sender(0);
  EXPECT_EQ(sender.Send("AB"), Bytes("\x01\x20\x90\x80", 4));
  const Bytes noise = RandomBytes(200, 2);
  const Bytes packet = sender.Send(noise);
  EXPECT_EQ(packet[0], kPktCompCompressed);
  EXPECT_GT(packet.size(), noise.size() + 1);
}

TEST(PktCompSend, StreamThatDoesNotFitGoesRaw) {
  End sender;
  uint8_t out[3];
  uint16_t length = 7;
  EXPECT_FALSE(PktCompCompress(&sender.end, reinterpret_cast<const uint8_t*>("ABABABA"), 7, out,
                               sizeof out, &length));
  EXPECT_EQ(length, 0);
  EXPECT_EQ(sender.end.raw_countdown, kPktCompMaxCompressDisableDefault);
}

// What a receiver hands up for each header; bits 3 to 7 mean nothing.
TEST(PktCompRead, HeaderBits) {
  const struct {
    const char* what;
    Bytes packet;
    Bytes up;
    bool answer;
  } cases[] = {
      {"raw",
       Bytes("\x00"
             "AB",
             3),
       "AB", false},
      {"raw, dictionary reset",
       "\x02"
       "AB",
       "AB", false},
      {"compressed", kAbababa, "ABABABA", false},
      {"reset marker", "\x04", "", true},
      {"marker with a stream behind it", "\x05\x20\x90\xBD", "ABABABA", true},
      {"unknown bits",
       "\xF8"
       "AB",
       "AB", false},
      {"header alone", "\x01", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    End receiver;
    Bytes up;
    bool answer = false;
    EXPECT_EQ(receiver.Read(c.packet, &up, &answer), STATUS_SUCCESS);
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(answer, c.answer);
  }
}

// Code 256 ("AB", entered by the first packet) is known after a raw packet, and not after one
// that resets the expander.
TEST(PktCompRead, ResetBitsEmptyTheExpander) {
  const struct {
    Bytes between;
    Status status;
    Bytes up;
  } cases[] = {
      {Bytes("\x00xy", 3), STATUS_SUCCESS, "AB"},
      {"\x02xy", ERR_BUFFER_TOO_SMALL, ""},
      {"\x04", ERR_BUFFER_TOO_SMALL, ""},
      {"\x06", ERR_BUFFER_TOO_SMALL, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.between[0]);
    End receiver;
    Bytes up;
    ASSERT_EQ(receiver.Read(Bytes("\x01\x20\x90\x80", 4), &up), STATUS_SUCCESS);
    ASSERT_EQ(up, "AB");
    receiver.Read(c.between, &up);
    EXPECT_EQ(receiver.Read("\x01\xC0", &up), c.status);
    EXPECT_EQ(up, c.up);
  }
}

TEST(PktCompRead, MarkerAnsweredOncePerProtocolReset) {
  End receiver;
  Bytes up;
  bool answer = false;
  receiver.Read("\x04", &up, &answer);
  ASSERT_TRUE(answer);
  EXPECT_EQ(PktCompMarker(&receiver.end), kPktCompResetMarker);
  receiver.Read("\x04", &up, &answer);
  EXPECT_FALSE(answer);
  PktCompEndReset(&receiver.end);
  receiver.Read("\x04", &up, &answer);
  EXPECT_TRUE(answer);
}

// Two ends that both answer markers: the first marker is answered, the answer is not.
TEST(PktCompRead, TwoAnsweringEndsStopAfterOneExchange) {
  End a;
  End b;
  Bytes up;
  bool answer = false;
  std::string wire(1, static_cast<char>(PktCompMarker(&a.end)));
  int markers = 1;
  for (End* reader = &b; markers < 10; reader = reader == &b ? &a : &b) {
    reader->Read(wire, &up, &answer);
    if (!answer) break;
    wire.assign(1, static_cast<char>(PktCompMarker(&reader->end)));
    ++markers;
  }
  EXPECT_EQ(markers, 2);
}

// The answer empties the compressor: after it, "ABABABA" goes from an empty dictionary.
TEST(PktCompRead, MarkerEmptiesTheCompressor) {
  End end;
  EXPECT_EQ(end.Send("ABABABA"), kAbababa);
  EXPECT_NE(end.Send("ABABABA"), kAbababa);
  PktCompMarker(&end.end);
  EXPECT_EQ(end.Send("ABABABA"), kAbababa);
}

}  // namespace
