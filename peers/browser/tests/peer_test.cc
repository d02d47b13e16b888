// The browser peer's answers and fault modes, decoded with the shared codec.
#include "browserpeer/peer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Query(const char* name) {
  uint8_t out[128];
  uint16_t n = 0;
  BrowserEncodeNameQuery({name, static_cast<uint16_t>(std::strlen(name)), 2, nullptr, 0}, out,
                         sizeof(out), &n);
  return Bytes(out, out + n);
}

std::vector<Bytes> Ask(const BrowserPeerConfig& config, const Bytes& request) {
  std::vector<Bytes> replies;
  BrowserPeerCounts counts = {};
  BrowserPeerAnswer(config, BrowserIpAddress(0x7F000001, 1604), request.data(),
                    static_cast<uint16_t>(request.size()), &replies, &counts);
  return replies;
}

// Srv1 has no port and so gets the default, while app2 sets its own. Three servers at two names a
// part make an enumeration of two parts.
BrowserPeerConfig Config() {
  BrowserPeerConfig c;
  std::string error;
  EXPECT_TRUE(BrowserPeerParseConfig(
      "# names\nname Srv1 10.1.2.3\nname app2 10.1.2.4:2000\nserver A\nserver B\nserver C\n", &c,
      &error))
      << error;
  c.names_per_part = 2;
  return c;
}

TEST(BrowserPeer, AnswersNameQueriesFromItsConfig) {
  const BrowserPeerConfig c = Config();
  // The configuration spells it "Srv1", so this also covers the comparison without regard to case.
  std::vector<Bytes> r = Ask(c, Query("SRV1"));
  ASSERT_EQ(r.size(), 1u);
  BrowserPacketHeader h;
  ASSERT_TRUE(BrowserDecodeHeader(r[0].data(), static_cast<uint16_t>(r[0].size()), &h));
  EXPECT_EQ(h.command, BRWCMD_NAME_QUERY_REPLY);
  BrowserNameQueryReply q;
  ASSERT_TRUE(BrowserDecodeNameQueryReply(r[0].data(), static_cast<uint16_t>(r[0].size()), &q));
  ASSERT_EQ(q.data_in_datagram, kBrowserReplyDataUsed);
  uint32_t address = 0;
  uint16_t port = 0;
  // The address starts 4 bytes into the reply data and is compared in host order, 0x0A010203 for
  // 10.1.2.3.
  ASSERT_TRUE(BrowserIpOf(BrowserGetAddress(q.data + 4), &address, &port));
  EXPECT_EQ(address, 0x0A010203u);
  EXPECT_EQ(port, 1494);

  r = Ask(c, Query("NOBODY"));
  ASSERT_EQ(r.size(), 1u);
  BrowserError e;
  ASSERT_TRUE(BrowserDecodeError(r[0].data(), static_cast<uint16_t>(r[0].size()), &e));
  EXPECT_EQ(e.status, BRWSTATUS_SERVER_NOT_FOUND);

  // A damaged request is not answered.
  Bytes bad = Query("SRV1");
  // A good header with a bad body would bring an error reply, so an empty result shows that the
  // request was dropped before its body was read.
  bad[4] = 0;
  EXPECT_TRUE(Ask(c, bad).empty());
}

TEST(BrowserPeer, EnumerationPartsAndFaults) {
  BrowserPeerConfig c = Config();
  uint8_t out[64];
  uint16_t n = 0;
  BrowserEncodeEnumerate({BRWENUM_SERVERS, 2}, out, sizeof(out), &n);
  const Bytes request(out, out + n);
  std::vector<Bytes> r = Ask(c, request);
  ASSERT_EQ(r.size(), 2u);
  BrowserEnumerateReply part;
  ASSERT_TRUE(BrowserDecodeEnumerateReply(r[1].data(), static_cast<uint16_t>(r[1].size()), &part));
  // Parts count from 0: A and B fill part 0, which leaves C with its closing NUL alone in part 1.
  EXPECT_EQ(part.part, 1);
  EXPECT_EQ(part.flags, kBrowserEnumLastPart);
  EXPECT_EQ(Bytes(part.data, part.data + part.data_length), (Bytes{'C', 0}));

  c.fault = BrowserPeerFault::kOutOfOrder;
  r = Ask(c, request);
  ASSERT_TRUE(BrowserDecodeEnumerateReply(r[0].data(), static_cast<uint16_t>(r[0].size()), &part));
  // With the order reversed, the first datagram to arrive carries part 1.
  EXPECT_EQ(part.part, 1);

  // `replies` counts all datagrams sent: 51 is the default flood of 50 plus the answer. `decodes`
  // says whether the last one still has a valid header.
  struct Case {
    BrowserPeerFault fault;
    size_t replies;
    bool decodes;
  } cases[] = {{BrowserPeerFault::kSilence, 0, false},
               {BrowserPeerFault::kWrongLength, 1, false},
               {BrowserPeerFault::kWrongMagic, 1, false},
               {BrowserPeerFault::kFlood, 51, true},
               {BrowserPeerFault::kSenderField, 1, true}};
  for (const Case& k : cases) {
    c.fault = k.fault;
    // Set for each case, but only kSenderField makes the peer use it.
    c.sender_field = BrowserIpAddress(0x0A000099, 1604);
    r = Ask(c, Query("SRV1"));
    ASSERT_EQ(r.size(), k.replies);
    if (r.empty()) continue;
    BrowserPacketHeader h;
    // The real answer is checked through back(), because a flood puts its junk first.
    EXPECT_EQ(BrowserDecodeHeader(r.back().data(), static_cast<uint16_t>(r.back().size()), &h),
              k.decodes);
    if (k.fault == BrowserPeerFault::kSenderField) {
      EXPECT_TRUE(BrowserAddressEqual(h.sender, c.sender_field));
    }
  }
}

TEST(BrowserPeer, ConfigRejectsBadLines) {
  // Each text breaks a different rule: no address, an incomplete address, port 0, an unknown fault
  // word, an unknown key, a missing server name and a fourth word.
  for (const char* text : {"name X", "name X 1.2.3", "name X 1.2.3.4:0", "fault loud", "bogus",
                           "server", "name X 1.2.3.4 extra"}) {
    BrowserPeerConfig c;
    std::string error;
    EXPECT_FALSE(BrowserPeerParseConfig(text, &c, &error)) << text;
  }
}

}  // namespace
