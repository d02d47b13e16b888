/*
 * Exercises a byte-stuffing frame codec from both sides: FramingEncode writes a payload through a
 * sink callback, and FramingReceive takes received bytes in blocks and hands payloads to a
 * delivery callback. Encode gathers the sink calls into one frame, and Receiver feeds bytes in and
 * keeps what comes out, so a test can compare either side with fixed vectors from Goldens. The
 * other tests damage, cut, overfill or strip the wire bytes and check which frames survive and
 * which status comes back. Receiver state lasts across Feed calls, so tests that need a fresh
 * start make a new Receiver.
 */
#include "pd/framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The sink for Encode. The encoder calls it several times per frame, so it appends to the vector
// behind `owner` instead of replacing its contents.
Status Append(void* owner, const uint8_t* bytes, uint16_t n) {
  static_cast<Bytes*>(owner)->insert(static_cast<Bytes*>(owner)->end(), bytes, bytes + n);
  return STATUS_SUCCESS;
}

// The length is narrowed to 16 bits, so a payload must stay below 65536 bytes. A failed encode is
// recorded but does not end the test; the bytes gathered so far are still returned.
Bytes Encode(const Bytes& payload) {
  Bytes out;
  EXPECT_EQ(FramingEncode(payload.data(), static_cast<uint16_t>(payload.size()), Append, &out),
            STATUS_SUCCESS);
  return out;
}

// The terminating NUL is not counted, so it enters neither the payload nor the CRC.
Bytes Text(const char* text) {
  return Bytes(text, text + std::char_traits<char>::length(text));
}

// A receiver with its own buffer, collecting what it delivers.
struct Receiver {
  // `r.buffer` points into this object's own vector. A copied Receiver would still point at the
  // storage of the original, so use each one where it was constructed.
  explicit Receiver(uint16_t capacity = 512) : buffer(capacity) {
    r.buffer = buffer.data();
    r.capacity = capacity;
  }
  Status Feed(const Bytes& bytes) {
    return FramingReceive(&r, bytes.data(), static_cast<uint32_t>(bytes.size()), Deliver, this);
  }
  static Status Deliver(void* owner, const uint8_t* payload, uint16_t n) {
    auto* self = static_cast<Receiver*>(owner);
    // The payload is copied, so the collected frames do not depend on how long the receiver keeps
    // its buffer unchanged.
    self->frames.emplace_back(payload, payload + n);
    // A test sets `answer` to an error to play a layer above that fails; the frame has been
    // recorded by then.
    return self->answer;
  }
  Bytes buffer;
  FramingReceiver r{};
  std::vector<Bytes> frames;
  Status answer = STATUS_SUCCESS;
};

// Payloads with their CRCs and frames, worked out by dividing each message by x^16 + x^12 + x^5 + 1
// by hand and escaping by the byte classes.
struct Golden {
  const char* name;
  Bytes payload;
  // Sent low byte first: 0x1EE4 appears in the frame as E4 1E.
  uint16_t crc;
  Bytes frame;
};

const std::vector<Golden>& Goldens() {
  // An escaped byte becomes 7D followed by the byte XOR 0x20, so 7E turns into 7D 5E and 91 into
  // 7D B1. CRC bytes are escaped by the same rule: 0x7E43 goes out as 43 7D 5E.
  static const std::vector<Golden> goldens = {
      {"abc", Text("abc"), 0x1EE4, {0x7E, 0x61, 0x62, 0x63, 0xE4, 0x1E, 0x7E}},
      {"empty", {}, 0x0000, {0x7E, 0x00, 0x00, 0x7E}},
      {"one byte", {0x01}, 0x0001, {0x7E, 0x01, 0x01, 0x00, 0x7E}},
      {"every special byte",
       {0x7E, 0x7D, 0x11, 0x13, 0x91, 0x93},
       0xF9F5,
       {0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x7D, 0x31, 0x7D, 0x33, 0x7D, 0xB1, 0x7D, 0xB3, 0xF5, 0xF9,
        0x7E}},
      {"CRC with an escape in both bytes",
       {0x20, 0x7D},
       0x207D,
       {0x7E, 0x20, 0x7D, 0x5D, 0x7D, 0x5D, 0x20, 0x7E}},
      {"CRC whose high byte is the flag",
       Text("FVA"),
       0x7E43,
       {0x7E, 0x46, 0x56, 0x41, 0x43, 0x7D, 0x5E, 0x7E}},
      {"CRC whose low byte is a control byte",
       Text("YAM"),
       0x8A91,
       {0x7E, 0x59, 0x41, 0x4D, 0x7D, 0xB1, 0x8A, 0x7E}},
      {"plain bytes around specials",
       {0x41, 0x42, 0x13, 0x43, 0x44},
       0x2025,
       {0x7E, 0x41, 0x42, 0x7D, 0x33, 0x43, 0x44, 0x25, 0x20, 0x7E}},
  };
  return goldens;
}

TEST(FramingCodecTest, TheCheckValueOfTheCrc) {
  const Bytes abc = Text("abc");
  EXPECT_EQ(FramingCrc(abc.data(), 3), 0x1EE4);  // CRC-16/XMODEM would give 0x9DD6
  // The CRC runs on across calls.
  EXPECT_EQ(FramingCrc(abc.data() + 1, 2, FramingCrc(abc.data(), 1)), 0x1EE4);
}

TEST(FramingCodecTest, ByteClasses) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    uint8_t expected = kFramingPlain;
    if (b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93) expected = kFramingControl;
    if (b == 0x7D) expected = kFramingEscapeByte;
    if (b == 0x7E) expected = kFramingFlagByte;
    EXPECT_EQ(FramingByteClass(static_cast<uint8_t>(b)), expected) << b;
  }
}

TEST(FramingCodecTest, GoldenFramesEncodeAndDecode) {
  for (const Golden& g : Goldens()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(FramingCrc(g.payload.data(), static_cast<uint32_t>(g.payload.size())), g.crc);
    EXPECT_EQ(Encode(g.payload), g.frame);
    // The size counts escapes, CRC and both flags. For the six special bytes that is 12 + 2 + 2 =
    // 16.
    EXPECT_EQ(FramingEncodedSize(g.payload.data(), static_cast<uint16_t>(g.payload.size())),
              g.frame.size());
    Receiver r;
    EXPECT_EQ(r.Feed(g.frame), STATUS_SUCCESS);
    if (g.payload.empty()) {
      EXPECT_TRUE(r.frames.empty());  // two bytes between the flags: dropped
    } else {
      EXPECT_EQ(r.frames, std::vector<Bytes>{g.payload});
    }
  }
}

TEST(FramingCodecTest, TheEncoderHandsOverRunsOfPlainBytesAndEachEscapeInOneCall) {
  std::vector<Bytes> calls;
  // Keeps one entry per sink call, so the call boundaries show as well as the bytes. It captures
  // nothing, which lets it convert to a plain function pointer; the state travels through `owner`.
  auto record = [](void* owner, const uint8_t* bytes, uint16_t n) {
    static_cast<std::vector<Bytes>*>(owner)->emplace_back(bytes, bytes + n);
    return STATUS_SUCCESS;
  };
  const Bytes payload = {0x41, 0x42, 0x13, 0x43, 0x44};
  ASSERT_EQ(FramingEncode(payload.data(), 5, record, &calls), STATUS_SUCCESS);
  // The CRC bytes 0x25 and 0x20 are plain, yet each comes in a call of its own and is not joined
  // to the run before it.
  const std::vector<Bytes> expected = {{0x7E}, {0x41, 0x42}, {0x7D, 0x33}, {0x43, 0x44},
                                       {0x25}, {0x20},       {0x7E}};
  EXPECT_EQ(calls, expected);
}

TEST(FramingCodecTest, ASinkErrorStopsTheFrame) {
  int calls = 0;
  // The first two calls carry the opening flag and 0x41; the third, the escape of 0x13, is
  // refused. A count that stays at 3 shows that neither 0x42 nor the CRC and closing flag were
  // offered afterwards.
  auto refuse_third = [](void* owner, const uint8_t*, uint16_t) {
    return ++*static_cast<int*>(owner) == 3 ? ERR_NO_OUTPUT_BUFFER : STATUS_SUCCESS;
  };
  const Bytes payload = {0x41, 0x13, 0x42};
  EXPECT_EQ(FramingEncode(payload.data(), 3, refuse_third, &calls), ERR_NO_OUTPUT_BUFFER);
  EXPECT_EQ(calls, 3);
}

TEST(FramingCodecTest, ReceiverEdgeCases) {
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<Bytes> frames;
  };
  const Bytes abc = {0x7E, 0x61, 0x62, 0x63, 0xE4, 0x1E, 0x7E};
  // Takes the first part by value, so `abc` stays intact for the cases that follow.
  auto then = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"bytes before the first flag are ignored",
       then({0x61, 0x62, 0xE4, 0x1E}, abc),
       {Text("abc")}},
      {"two flags in a row yield no frame", {0x7E, 0x7E, 0x7E}, {}},
      {"the closing flag opens the next frame",
       then(abc, {0x61, 0x62, 0x63, 0xE4, 0x1E, 0x7E}),
       {Text("abc"), Text("abc")}},
      {"frames of one and two bytes are dropped", {0x7E, 0x01, 0x7E, 0x01, 0x00, 0x7E}, {}},
      {"a corrupted payload byte drops the frame",
       then({0x7E, 0x61, 0x62, 0x64, 0xE4, 0x1E, 0x7E}, abc),
       {Text("abc")}},
      {"a corrupted CRC drops the frame",
       then({0x7E, 0x61, 0x62, 0x63, 0xE4, 0x1F, 0x7E}, abc),
       {Text("abc")}},
      // 7D 7E aborts: the flag does not open a frame, so the bytes up to the next flag are
      // hunted over and the frame after that arrives.
      {"7D 7E aborts and opens nothing",
       then({0x7E, 0x61, 0x7D, 0x7E, 0x61, 0x62, 0x63, 0xE4, 0x1E}, abc),
       {Text("abc")}},
      {"7D 7D aborts too", then({0x7E, 0x61, 0x7D, 0x7D, 0x7E}, abc), {Text("abc")}},
      {"an escaped plain byte is stored XOR 0x20",
       {0x7E, 0x7D, 0x41, 0x62, 0x63, 0xE4, 0x1E, 0x7E},
       {Text("abc")}},
      // The whole frame's opening flag closes the cut one (two bytes: dropped).
      {"a cut frame followed by a whole one", then({0x7E, 0x61, 0x62}, abc), {Text("abc")}},
      {"a cut frame with a CRC's worth of bytes",
       then({0x7E, 0x61, 0x62, 0x63}, abc),
       {Text("abc")}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Receiver r;
    // Damaged, short and aborted frames are dropped without an error, so the status is success in
    // every case and only the collected frames tell them apart.
    EXPECT_EQ(r.Feed(t.wire), STATUS_SUCCESS);
    EXPECT_EQ(r.frames, t.frames);
  }
}

TEST(FramingCodecTest, AFrameLongerThanTheBufferIsLostAndTheNextArrives) {
  Receiver r(8);
  // The capacity has to hold the CRC as well: 9 + 2 = 11 bytes do not fit into 8, and the largest
  // payload that does is 6 bytes.
  Bytes nine(9, 0x41);
  Bytes wire = Encode(nine);
  const Bytes eight_with_crc = Encode(Bytes(6, 0x42));  // 6 + 2 bytes: exactly fills the buffer
  wire.insert(wire.end(), eight_with_crc.begin(), eight_with_crc.end());
  EXPECT_EQ(r.Feed(wire), STATUS_SUCCESS);
  EXPECT_EQ(r.frames, std::vector<Bytes>{Bytes(6, 0x42)});
}

TEST(FramingCodecTest, EveryCutOfTheStreamGivesTheSameFrames) {
  Bytes wire;
  std::vector<Bytes> payloads;
  for (const Golden& g : Goldens()) {
    wire.insert(wire.end(), g.frame.begin(), g.frame.end());
    if (!g.payload.empty()) payloads.push_back(g.payload);
  }
  // Both ends are included, so one of the two feeds is empty at cut 0 and at the full size. Other
  // cuts fall between 7D and the byte it escapes, which works only if the receiver remembers the
  // escape from one block to the next.
  for (size_t cut = 0; cut <= wire.size(); ++cut) {
    Receiver r;
    ASSERT_EQ(r.Feed(Bytes(wire.begin(), wire.begin() + cut)), STATUS_SUCCESS);
    ASSERT_EQ(r.Feed(Bytes(wire.begin() + cut, wire.end())), STATUS_SUCCESS);
    EXPECT_EQ(r.frames, payloads) << cut;
  }
}

// A line that strips bit 7 turns the CRC bytes of "HAA" (0x888D) into 0D 08.
TEST(FramingCodecTest, ALineThatStripsBitSevenIsRecognised) {
  auto strip = [](Bytes bytes) {
    // For "YAM" the escaped CRC byte 7D B1 becomes 7D 31, which unescapes to 11 instead of 91, and
    // 8A becomes 0A.
    for (uint8_t& b : bytes) b &= 0x7F;
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes payload;
    bool eight_bit_seen;
    Status expected;
  };
  const Case cases[] = {
      {"CRC with bits 7 and 15 set", Text("HAA"), false, ERR_SEVEN_BIT_PATH},
      {"an escaped CRC byte stripped too", Text("YAM"), false, ERR_SEVEN_BIT_PATH},
      {"after an 8-bit frame", Text("HAA"), true, STATUS_SUCCESS},
      {"a CRC with bit 7 clear (0xC809)", Text("LAA"), false, STATUS_SUCCESS},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Receiver r;
    if (t.eight_bit_seen) {
      // The payload byte 0xC1 arriving in a good frame proves that the path carries eight bits, so
      // the later mismatch counts as ordinary damage. The frames are cleared so that the final
      // count covers only the second feed.
      ASSERT_EQ(r.Feed(Encode({0xC1, 0x42, 0x43})), STATUS_SUCCESS);
      ASSERT_EQ(r.frames.size(), 1u);
      EXPECT_EQ(r.r.flags & kFramingEightBit, kFramingEightBit);
      r.frames.clear();
    }
    // An intact frame follows the stripped one in the same block, so its arrival shows whether the
    // receiver read on.
    Bytes wire = strip(Encode(t.payload));
    const Bytes after = Encode(Text("abc"));
    wire.insert(wire.end(), after.begin(), after.end());
    EXPECT_EQ(r.Feed(wire), t.expected);
    // On 1074 the rest of the block is not read; otherwise the stripped frame is dropped.
    EXPECT_EQ(r.frames.size(), t.expected == STATUS_SUCCESS ? 1u : 0u);
  }
}

TEST(FramingCodecTest, AnEightBitFrameIsOnlyOneThatArrivedWhole) {
  Receiver r;
  // A bad frame holding 0xC1 does not set the flag; a good frame whose only high bit is in its
  // CRC does.
  ASSERT_EQ(r.Feed({0x7E, 0xC1, 0x42, 0x43, 0x00, 0x00, 0x7E}), STATUS_SUCCESS);
  EXPECT_EQ(r.r.flags, 0);
  ASSERT_EQ(r.Feed(Encode(Text("HAA"))), STATUS_SUCCESS);
  EXPECT_EQ(r.r.flags, kFramingEightBit);
}

TEST(FramingCodecTest, AnErrorOfTheLayerAboveStopsTheBlock) {
  Receiver r;
  // Delivery of "abc" fails after recording it, so "def", already waiting in the same block, must
  // not be delivered.
  r.answer = ERR_PD_ERROR;
  Bytes wire = Encode(Text("abc"));
  const Bytes second = Encode(Text("def"));
  wire.insert(wire.end(), second.begin(), second.end());
  EXPECT_EQ(r.Feed(wire), ERR_PD_ERROR);
  EXPECT_EQ(r.frames, std::vector<Bytes>{Text("abc")});
}

}  // namespace
