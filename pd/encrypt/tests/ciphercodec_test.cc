// The encryption driver's wire format: golden bytes worked out by hand from the cipher's rule
// (c = c ^ p ^ key), the generator's two stages, the key answer and the check packets, and the
// client's handling of every packet type.
#include "pd/ciphercodec.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Value-initialised, so off and permanent start at 0. CipherSetKey loads the key and both chains,
// and key_established is set by hand because an encrypted or check packet is dropped on a state
// without a key.
CipherState Keyed(uint8_t key) {
  CipherState state{};
  CipherSetKey(&state, key);
  state.key_established = 1;
  return state;
}

// The start value is the key ORed with the chain mask. The four cases pin the mask to 5Ah: 12h
// lies wholly inside it and gives 5Ah, 01h and 80h each add a bit (5Bh, DAh), and A5h is its
// complement, giving FFh.
TEST(CipherChain, StartsAtKeyOrMask) {
  struct Case {
    uint8_t key, start;
  };
  for (const Case c : {Case{0x12, 0x5A}, Case{0x01, 0x5B}, Case{0xA5, 0xFF}, Case{0x80, 0xDA}}) {
    CipherState state{};
    // Set before the key is loaded, so the last check shows that neither CipherSetKey nor
    // CipherRestartChains touches the flag.
    state.off = 1;
    CipherSetKey(&state, c.key);
    EXPECT_EQ(state.send_chain, c.start) << int(c.key);
    EXPECT_EQ(state.receive_chain, c.start) << int(c.key);
    // Two different values, neither of them a start value, so the restart has to rewrite each
    // chain from the key rather than copy one to the other.
    state.send_chain = 0x33;
    state.receive_chain = 0x44;
    CipherRestartChains(&state);
    EXPECT_EQ(state.send_chain, c.start);
    EXPECT_EQ(state.receive_chain, c.start);
    EXPECT_EQ(state.off, 1);
  }
}

// Key 12h, chain 5Ah, "ABC": 5A^41^12 = 09, 09^42^12 = 59, 59^43^12 = 08.
TEST(CipherChain, EncryptsAndDecryptsGoldenBytes) {
  uint8_t chain = 0x5A;
  Bytes bytes = {0x41, 0x42, 0x43};
  CipherEncrypt(0x12, &chain, bytes.data(), bytes.size());
  EXPECT_EQ(bytes, (Bytes{0x09, 0x59, 0x08}));
  EXPECT_EQ(chain, 0x08);

  // Decrypting is p = c ^ chain ^ key, after which the chain becomes c, the cipher byte and not
  // the plain one: 09^5A^12 = 41, 59^09^12 = 42, 08^59^12 = 43. Both ends therefore finish on 08.
  const Bytes cipher = {0x09, 0x59, 0x08};
  Bytes plain(3);
  uint8_t receive = 0x5A;
  CipherDecrypt(0x12, &receive, cipher.data(), plain.data(), plain.size());
  EXPECT_EQ(plain, (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(receive, 0x08);
}

TEST(CipherChain, RoundTripEndsWithBothChainsOnTheLastCipherByte) {
  CipherState sender = Keyed(0x37);
  CipherState receiver = Keyed(0x37);
  Bytes bytes = {0x00, 0xFF, 0x5A};
  CipherEncrypt(sender.key, &sender.send_chain, bytes.data(), bytes.size());
  // Saved now because the decryption below overwrites the same buffer with the plain bytes.
  const uint8_t last = bytes.back();
  // Source and destination are the same buffer, so the decoder must keep each cipher byte for the
  // chain before it stores the plain byte over it.
  CipherDecrypt(receiver.key, &receiver.receive_chain, bytes.data(), bytes.data(), bytes.size());
  EXPECT_EQ(bytes, (Bytes{0x00, 0xFF, 0x5A}));
  EXPECT_EQ(sender.send_chain, last);
  EXPECT_EQ(receiver.receive_chain, last);
}

TEST(CipherChain, SecondPacketContinuesTheChainOfTheFirst) {
  CipherState sender = Keyed(0x6C);
  const Bytes first_plain = {1, 2, 3, 4}, second_plain = {5, 6, 7, 8};
  Bytes first = first_plain, second = second_plain;
  CipherEncrypt(sender.key, &sender.send_chain, first.data(), first.size());
  CipherEncrypt(sender.key, &sender.send_chain, second.data(), second.size());
  // The second packet's first byte depends on the first packet's last cipher byte.
  Bytes alone = second_plain;
  // The value a new chain would start from, 6C | 5A = 7E. From there the plain byte 05 encrypts to
  // 7E^05^6C = 17. After the first packet (13 7D 12 7A) the chain is 7A, so the same byte gives
  // 13.
  uint8_t fresh = static_cast<uint8_t>(0x6C | kCipherChainMask);
  CipherEncrypt(0x6C, &fresh, alone.data(), alone.size());
  EXPECT_NE(alone[0], second[0]);

  CipherState in_order = Keyed(0x6C), reversed = Keyed(0x6C);
  Bytes out(4);
  CipherDecrypt(0x6C, &in_order.receive_chain, first.data(), out.data(), 4);
  EXPECT_EQ(out, first_plain);
  CipherDecrypt(0x6C, &in_order.receive_chain, second.data(), out.data(), 4);
  EXPECT_EQ(out, second_plain);
  // Out of order, the first byte of each packet comes out wrong and the rest are right, since a
  // plain byte depends on its own cipher byte, the one before it and the key. Here the second
  // packet starts 13^7E^6C = 01 instead of 05. Packets must therefore be decrypted in the order
  // they were encrypted.
  CipherDecrypt(0x6C, &reversed.receive_chain, second.data(), out.data(), 4);
  EXPECT_NE(out, second_plain);
  CipherDecrypt(0x6C, &reversed.receive_chain, first.data(), out.data(), 4);
  EXPECT_NE(out, first_plain);
}

// A time source that hands out the given readings in turn and counts the reads.
struct ScriptedTime {
  // Must hold at least one reading, because Read takes the index modulo the size. When the list
  // runs out it starts again from the front.
  std::vector<std::array<uint8_t, 4>> readings;
  size_t reads = 0;
  // Static, so it can serve as a plain function pointer; the object comes back through the context
  // argument.
  static void Read(void* context, uint8_t time[4]) {
    auto* self = static_cast<ScriptedTime*>(context);
    const auto& r = self->readings[self->reads % self->readings.size()];
    for (int i = 0; i < 4; ++i) time[i] = r[i];
    ++self->reads;
  }
  // The source holds a pointer to this object, which must outlive each use of it.
  CipherTimeSource Source() { return {this, &ScriptedTime::Read}; }
};

// Seed 01 02 03 04; the first reading 10 20 30 40 (decimal) makes the pool 0B 16 21 2C, the
// second 01 01 01 01 makes it 0C 17 22 2D from byte 4 on.
TEST(CipherRandom, PoolAddsTheTimeBeforeEveryFourthByte) {
  const uint8_t seed[4] = {1, 2, 3, 4};
  struct Case {
    size_t n;
    Bytes expected;
    size_t reads;
  };
  // The sizes sit on either side of the four-byte step: 0 bytes take no reading, 1 to 4 take one,
  // and the fifth byte takes a second. That byte is 0B + 01 = 0C, not 01 + 01 = 02, so a reading
  // is added to the running pool and not to the seed.
  for (const Case& c : {Case{0, {}, 0}, Case{1, {0x0B}, 1}, Case{4, {0x0B, 0x16, 0x21, 0x2C}, 1},
                        Case{5, {0x0B, 0x16, 0x21, 0x2C, 0x0C}, 2},
                        Case{6, {0x0B, 0x16, 0x21, 0x2C, 0x0C, 0x17}, 2}}) {
    // Built anew for each case, so the script begins at the first reading and the count at 0.
    ScriptedTime time{{{10, 20, 30, 40}, {1, 1, 1, 1}}};
    Bytes out(c.n);
    CipherRandomPool(seed, time.Source(), out.data(), out.size());
    EXPECT_EQ(out, c.expected) << c.n;
    EXPECT_EQ(time.reads, c.reads) << c.n;
  }
}

// 0B 16, s = A5: round 0 gives B0 C6 (s C7), round 1 77 3C (s 3E), round 2 B5 F3 (s F0),
// round 3 A5 99.
TEST(CipherRandom, MixRunsFourRoundsWithOneCarriedByte) {
  // The worked numbers fit this step: add s to the byte modulo 256, then set s to the new byte ^
  // (round + index). In round 1, B0 + C7 = 77 and s = 77^1 = 76, then C6 + 76 = 3C and s = 3C^2 =
  // 3E. Since s is carried from byte to byte and round to round, the order of the loops matters.
  Bytes two = {0x0B, 0x16};
  CipherRandomMix(two.data(), two.size());
  EXPECT_EQ(two, (Bytes{0xA5, 0x99}));
  // One byte 00: A5 (s A5), 4A (s 4B), 95 (s 97), 2C.
  Bytes one = {0x00};
  CipherRandomMix(one.data(), 1);
  EXPECT_EQ(one, (Bytes{0x2C}));

  // The two stages joined: the seed plus the first reading gives the pool 0B 16, which the mix
  // turns into the A5 99 found above.
  const uint8_t seed[4] = {1, 2, 3, 4};
  ScriptedTime time{{{10, 20, 30, 40}}};
  Bytes both(2);
  CipherRandomBytes(seed, time.Source(), both.data(), both.size());
  EXPECT_EQ(both, (Bytes{0xA5, 0x99}));
}

// A key of 0 has to be replaced on the sending side because CipherKeyAnswerDecode refuses it.
// Other values pass through unchanged, as 1 and FFh show.
TEST(CipherRandom, KeyIsNeverZero) {
  EXPECT_EQ(CipherKeyFrom(0), kCipherKeyFallback);
  EXPECT_EQ(CipherKeyFrom(1), 1);
  EXPECT_EQ(CipherKeyFrom(0xFF), 0xFF);
  for (int b = 0; b < 256; ++b) EXPECT_NE(CipherKeyFrom(static_cast<uint8_t>(b)), 0) << b;
  EXPECT_NE(kCipherKeyFallback, 0);
}

TEST(CipherPackets, KeyAnswerBytes) {
  uint8_t out[kCipherKeyAnswerSize];
  CipherKeyAnswerEncode(0x9E, out);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x04, 0x00, 0x9E}));

  struct Case {
    Bytes body;
    bool ok;
    uint8_t key;
  };
  // The decoder gets the body after the type byte: exactly two bytes, a 0 and then a nonzero key.
  // A refused body must not hand out its key byte, so {01 9E} ends with key still 0.
  for (const Case& c : {Case{{0x00, 0x9E}, true, 0x9E}, Case{{0x00, 0x01}, true, 0x01},
                        Case{{0x00, 0x00}, false, 0}, Case{{0x01, 0x9E}, false, 0},
                        Case{{0x00}, false, 0}, Case{{0x00, 0x9E, 0x00}, false, 0}}) {
    uint8_t key = 0;
    EXPECT_EQ(CipherKeyAnswerDecode(c.body.data(), c.body.size(), &key), c.ok);
    EXPECT_EQ(key, c.key);
  }
}

// Key 12h, chain 5Ah, 55 zero pad bytes: the chain alternates 48, 5A, ..., 48 (byte 54); the
// text "CRYPT-OFF" then gives 19 59 12 50 16 29 74 20 74.
TEST(CipherPackets, OffCheckPacketGoldenBytes) {
  CipherState state = Keyed(0x12);
  const uint8_t pad[kCipherCheckPadSize] = {};
  uint8_t out[kCipherCheckPacketSize];
  CipherCheckPacketEncode(&state, kCipherTypeOffCheck, pad, out);
  Bytes expected = {0x06};
  // The type byte 06 goes out in clear and does not move the chain. A zero pad byte just XORs the
  // chain with the key, 5A^12 = 48 and 48^12 = 5A, so even positions hold 48. The text then starts
  // from 48: 48^43^12 = 19.
  for (size_t i = 0; i < 55; ++i) expected.push_back(i % 2 == 0 ? 0x48 : 0x5A);
  for (uint8_t b : {0x19, 0x59, 0x12, 0x50, 0x16, 0x29, 0x74, 0x20, 0x74}) expected.push_back(b);
  EXPECT_EQ(Bytes(out, out + sizeof out), expected);
  EXPECT_EQ(state.send_chain, 0x74);
}

TEST(CipherPackets, CheckTextsAreNineAsciiBytesAndDiffer) {
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kCipherOffCheckText), 9), "CRYPT-OFF");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(kCipherPermanentCheckText), 9), "CRYPT-ALL");
  // These compare pointers, so the lookup must return the constant arrays themselves and not a
  // copy of the text.
  EXPECT_EQ(CipherCheckText(6), kCipherOffCheckText);
  EXPECT_EQ(CipherCheckText(7), kCipherPermanentCheckText);
  for (uint8_t type : {0, 1, 2, 4, 5, 8, 255}) EXPECT_EQ(CipherCheckText(type), nullptr);
}

TEST(CipherPackets, CheckBodyMatchesOnlyItsOwnTextAtSixtyFourBytes) {
  for (uint8_t type : {kCipherTypeOffCheck, kCipherTypePermanentCheck}) {
    CipherState server = Keyed(0x21);
    uint8_t pad[kCipherCheckPadSize];
    // A varied pad, cut to eight bits, shows that the match rests on the text and not on what the
    // pad holds.
    for (size_t i = 0; i < sizeof pad; ++i) pad[i] = static_cast<uint8_t>(i * 7);
    uint8_t packet[kCipherCheckPacketSize];
    CipherCheckPacketEncode(&server, type, pad, packet);

    CipherState client = Keyed(0x21);
    // The length is tested before anything is decrypted. A short body leaves the receive chain at
    // its start, so this client can still match the full packet below.
    EXPECT_FALSE(CipherCheckBodyMatches(&client, type, packet + 1, 63));
    EXPECT_EQ(client.receive_chain, static_cast<uint8_t>(0x21 | kCipherChainMask));
    // The attempt with the wrong type runs on a copy, so whatever it does to the chain cannot
    // spoil the real match made with client.
    CipherState other = client;
    const uint8_t wrong =
        type == kCipherTypeOffCheck ? kCipherTypePermanentCheck : kCipherTypeOffCheck;
    EXPECT_FALSE(CipherCheckBodyMatches(&other, wrong, packet + 1, 64));
    EXPECT_TRUE(CipherCheckBodyMatches(&client, type, packet + 1, 64));
    EXPECT_EQ(client.receive_chain, server.send_chain);
  }
}

TEST(CipherPackets, SplitTakesTheTypeByteUnlessPermanent) {
  // The body points into the caller's buffer, so it is valid just as long as that buffer. Once
  // permanent there is no type byte on the wire: the split reports kCipherTypeEncrypted itself and
  // the body is the whole packet.
  const Bytes data = {0x01, 0xAA, 0xBB};
  CipherState typed{};
  CipherPacket p = CipherPacketSplit(typed, data.data(), data.size());
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.type, 1);
  EXPECT_EQ(p.body, data.data() + 1);
  EXPECT_EQ(p.body_length, 2u);
  EXPECT_FALSE(CipherPacketSplit(typed, data.data(), 0).valid);

  CipherState permanent{};
  permanent.permanent = 1;
  p = CipherPacketSplit(permanent, data.data(), data.size());
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.type, kCipherTypeEncrypted);
  EXPECT_EQ(p.body, data.data());
  EXPECT_EQ(p.body_length, 3u);
}

// A client driver stand-in that records what the codec asked of it.
struct Recorder {
  Bytes delivered;
  size_t deliveries = 0;
  size_t key_opens = 0;
  std::vector<uint8_t> answers;
  Status deliver_status = STATUS_SUCCESS;

  // Appends, so data delivered in several pieces can be compared as one run, while deliveries
  // counts the pieces. The data is recorded even when deliver_status is an error.
  static Status Deliver(void* context, const uint8_t* data, size_t length) {
    auto* self = static_cast<Recorder*>(context);
    self->delivered.insert(self->delivered.end(), data, data + length);
    ++self->deliveries;
    return self->deliver_status;
  }
  static Status KeyOpen(void* context) {
    ++static_cast<Recorder*>(context)->key_opens;
    return STATUS_SUCCESS;
  }
  static Status CheckAnswer(void* context, uint8_t type) {
    static_cast<Recorder*>(context)->answers.push_back(type);
    return STATUS_SUCCESS;
  }
  // The initialisers are positional and must follow the member order of CipherClientOps. The
  // recorder must outlive the returned value, which points to it.
  CipherClientOps Ops() { return {this, &Deliver, &KeyOpen, &CheckAnswer}; }
};

// Builds the packet from a new sender, so its chain starts at the key's start value and fits a
// client that has received nothing yet. A body below 64 cuts the end off; a larger one would read
// past the array.
Bytes CheckPacket(uint8_t key, uint8_t type, size_t body = kCipherCheckBodySize) {
  CipherState server = Keyed(key);
  const uint8_t pad[kCipherCheckPadSize] = {};
  uint8_t packet[kCipherCheckPacketSize];
  CipherCheckPacketEncode(&server, type, pad, packet);
  return Bytes(packet, packet + 1 + body);
}

TEST(CipherClientReceive, EveryTypeInEveryState) {
  enum StateKind { kNoKey, kKey, kPermanent };
  struct Case {
    const char* name;
    StateKind state;
    Bytes packet;
    CipherReceived what;
    Bytes delivered;
    size_t key_opens;
    Bytes answers;
    // Expected flags after the call, not before it: a matched check sets its own flag to 1, and a
    // dropped packet leaves both as they were.
    uint16_t off, permanent;
  };
  const uint8_t k = 0x12;
  const Case cases[] = {
      {"empty", kKey, {}, CipherReceived::kDropped, {}, 0, {}, 0, 0},
      {"plain before key", kNoKey, {0, 'h', 'i'}, CipherReceived::kData, {'h', 'i'}, 0, {}, 0, 0},
      {"plain after key", kKey, {0, 'h', 'i'}, CipherReceived::kData, {'h', 'i'}, 0, {}, 0, 0},
      {"plain empty body", kKey, {0}, CipherReceived::kData, {}, 0, {}, 0, 0},
      {"encrypted",
       kKey,
       {1, 0x09, 0x59, 0x08},
       CipherReceived::kData,
       {'A', 'B', 'C'},
       0,
       {},
       0,
       0},
      {"encrypted before key", kNoKey, {1, 0x09, 0x59}, CipherReceived::kDropped, {}, 0, {}, 0, 0},
      {"permanent takes the whole packet",
       kPermanent,
       {0x09, 0x59, 0x08},
       CipherReceived::kData,
       {'A', 'B', 'C'},
       0,
       {},
       0,
       1},
      {"key open", kNoKey, {2, 0xEE}, CipherReceived::kKeyOpen, {}, 1, {}, 0, 0},
      {"key open bare", kNoKey, {2}, CipherReceived::kKeyOpen, {}, 1, {}, 0, 0},
      {"second key open", kKey, {2}, CipherReceived::kDropped, {}, 0, {}, 0, 0},
      {"off check", kKey, CheckPacket(k, 6), CipherReceived::kCheck, {}, 0, {6}, 1, 0},
      {"permanent check", kKey, CheckPacket(k, 7), CipherReceived::kCheck, {}, 0, {7}, 0, 1},
      {"off check 63 bytes",
       kKey,
       CheckPacket(k, 6, 63),
       CipherReceived::kDropped,
       {},
       0,
       {},
       0,
       0},
      {"off check with the permanent text",
       kKey,
       [&] {
         // The type byte lies outside the encryption, so it can be changed without disturbing the
         // rest. The body still decrypts properly but reads CRYPT-ALL, which does not match type
         // 6.
         Bytes p = CheckPacket(k, 7);
         p[0] = 6;
         return p;
       }(),
       CipherReceived::kDropped,
       {},
       0,
       {},
       0,
       0},
      {"off check before key",
       kNoKey,
       CheckPacket(k, 6),
       CipherReceived::kDropped,
       {},
       0,
       {},
       0,
       0},
      {"key answer type from the server",
       kKey,
       {4, 0, 9},
       CipherReceived::kDropped,
       {},
       0,
       {},
       0,
       0},
      {"unknown type", kKey, {3, 1, 2}, CipherReceived::kDropped, {}, 0, {}, 0, 0},
      {"type 255", kNoKey, {255}, CipherReceived::kDropped, {}, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    CipherState state{};
    if (c.state != kNoKey) state = Keyed(k);
    if (c.state == kPermanent) state.permanent = 1;
    Recorder recorder;
    // Smaller than the 64-byte check body, so a check must be matched without needing the whole
    // body to fit in the scratch buffer.
    uint8_t scratch[16];
    const CipherReceiveResult result = CipherClientReceive(&state, c.packet.data(), c.packet.size(),
                                                           scratch, sizeof scratch, recorder.Ops());
    EXPECT_EQ(result.what, c.what) << c.name;
    // Holds for the dropped packets too: a drop is reported in what and is not an error status.
    EXPECT_EQ(result.status, STATUS_SUCCESS) << c.name;
    EXPECT_EQ(recorder.delivered, c.delivered) << c.name;
    EXPECT_EQ(recorder.key_opens, c.key_opens) << c.name;
    EXPECT_EQ(recorder.answers, c.answers) << c.name;
    EXPECT_EQ(state.off, c.off) << c.name;
    EXPECT_EQ(state.permanent, c.permanent) << c.name;
  }
}

TEST(CipherClientReceive, ChecksAreIgnoredOnceOffOrPermanent) {
  CipherState state = Keyed(0x12);
  state.permanent = 1;
  // While permanent the type byte is data: a check packet decrypts as 65 data bytes.
  Recorder recorder;
  uint8_t scratch[80];
  const Bytes check = CheckPacket(0x12, 6);
  CipherClientReceive(&state, check.data(), check.size(), scratch, sizeof scratch, recorder.Ops());
  EXPECT_TRUE(recorder.answers.empty());
  EXPECT_EQ(recorder.delivered.size(), check.size());
  EXPECT_EQ(state.off, 0);
}

TEST(CipherClientReceive, LongEncryptedDataGoesUpInScratchSizedPiecesWithTheChainRunningOn) {
  CipherState server = Keyed(0x4D);
  Bytes plain(100);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + 1);
  Bytes packet = {kCipherTypeEncrypted};
  Bytes body = plain;
  CipherEncrypt(server.key, &server.send_chain, body.data(), body.size());
  packet.insert(packet.end(), body.begin(), body.end());

  CipherState client = Keyed(0x4D);
  Recorder recorder;
  // 7 does not divide 100, so the last piece is a short one. The chain must carry over from piece
  // to piece, or the first byte of each later piece would decrypt wrongly.
  uint8_t scratch[7];
  const CipherReceiveResult result = CipherClientReceive(&client, packet.data(), packet.size(),
                                                         scratch, sizeof scratch, recorder.Ops());
  EXPECT_EQ(result.what, CipherReceived::kData);
  EXPECT_EQ(recorder.delivered, plain);
  EXPECT_EQ(recorder.deliveries, 15u);  // 14 pieces of 7 and one of 2
  EXPECT_EQ(client.receive_chain, server.send_chain);
}

TEST(CipherClientReceive, AnErrorFromAboveStopsTheDeliveryAndIsReturned) {
  CipherState server = Keyed(0x4D), client = Keyed(0x4D);
  Bytes body(20, 0x61);
  CipherEncrypt(server.key, &server.send_chain, body.data(), body.size());
  // Put in front after encrypting, because the type byte travels in clear and must not enter the
  // chain.
  body.insert(body.begin(), kCipherTypeEncrypted);
  Recorder recorder;
  recorder.deliver_status = ERR_BUFFER_TOO_SMALL;
  uint8_t scratch[8];
  const CipherReceiveResult result = CipherClientReceive(&client, body.data(), body.size(), scratch,
                                                         sizeof scratch, recorder.Ops());
  EXPECT_EQ(result.status, ERR_BUFFER_TOO_SMALL);
  // 20 bytes through an 8-byte scratch would take three deliveries (8, 8 and 4); the error from
  // the first one stops the other two.
  EXPECT_EQ(recorder.deliveries, 1u);
}

}  // namespace
