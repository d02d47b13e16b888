/*
 * Checks how dotted IPv4 text is parsed and how HOSTS text is searched for a name. The address
 * test runs a table of texts through TcpParseAddress, then looks at the memory order that
 * TcpInetAddr gives. The scanner tests go through begin, feed and end, with the text cut into
 * blocks of several sizes, so that a line split between two feeds is covered too.
 */
#include "net/hostsfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The last part fills all the bytes that are left: in 10.258 the value 258 is 0102h over three
// bytes, giving 0A000102h. A leading 0 means octal (017 is 15, 08 fails), and 10.0x1000000 fails
// because that part needs more than 24 bits.
TEST(TcpAddressTest, DottedFormsByTheBsdRules) {
  const struct {
    const char* text;
    bool ok;
    uint32_t address;
  } cases[] = {
      {"10.1.2.3", true, 0x0A010203},
      {"10.258", true, 0x0A000102},
      {"10.1.258", true, 0x0A010102},
      {"167772161", true, 0x0A000001},
      {"0x0A.0x01.0.017", true, 0x0A01000F},
      {"012.1.2.3", true, 0x0A010203},
      {"10.1.2.3 trailing", true, 0x0A010203},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"1.2.3.4.5", false, 0},
      {"10.1.2.3x", false, 0},
      {"10..2.3", false, 0},
      {"", false, 0},
      {"08.1.2.3", false, 0},
      {"256.1.2.3", false, 0},
      {"10.1.2.256", false, 0},
      {"10.0x1000000", false, 0},
      {"0x", false, 0},
      {"srv1", false, 0},
      {"4294967296", false, 0},
      {" 10.1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t address = 0;
    EXPECT_EQ(TcpParseAddress(c.text, &address), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address, c.address) << c.text;
    }
  }
  // inet_addr's form: the bytes in memory in address order.
  const uint32_t value = TcpInetAddr("10.1.2.3");
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(bytes[3], 3);
  EXPECT_EQ(TcpInetAddr("1.2.3.4.5"), kTcpNoAddress);
}

const char kHosts[] =
    "# hosts\n"
    "127.0.0.1 localhost\r\n"
    "server1   10.9.9.9  # first token not an address\n"
    "10.1.2.3\tsrv1   alias1 alias2 # srv1's first line\n"
    "10.1.2.4 srv1\n"
    "10.1.2.5 last";  // no LF at the end

bool Scan(const char* name, uint16_t limit, uint16_t block, HostsScanner* s) {
  HostsScanBegin(s, name, limit);
  const auto* p = reinterpret_cast<const uint8_t*>(kHosts);
  const size_t n = std::strlen(kHosts);
  // Feeding stops at the first match. Otherwise HostsScanEnd decides, since a last line without LF
  // is complete only then.
  for (size_t at = 0; at < n; at += block) {
    const uint16_t len = static_cast<uint16_t>(n - at < block ? n - at : block);
    if (HostsScanFeed(s, p + at, len)) return true;
  }
  return HostsScanEnd(s);
}

TEST(HostsScannerTest, FirstMatchingLineByNameOrAliasInAnyCase) {
  // Every block size gives the same answers (lines split across blocks are gathered).
  for (uint16_t block : {1, 3, 7, 1024}) {
    HostsScanner s;
    ASSERT_TRUE(Scan("SRV1", 256, block, &s)) << block;
    EXPECT_EQ(s.address, 0x0A010203u);
    EXPECT_STREQ(s.official, "srv1");
    ASSERT_EQ(s.alias_count, 2);
    EXPECT_STREQ(s.aliases[0], "alias1");
    EXPECT_STREQ(s.aliases[1], "alias2");
    ASSERT_TRUE(Scan("Alias1", 256, block, &s));
    EXPECT_EQ(s.address, 0x0A010203u);
    ASSERT_TRUE(Scan("LAST", 256, block, &s));
    EXPECT_EQ(s.address, 0x0A010205u);
    ASSERT_TRUE(Scan("localhost", 256, block, &s));
    EXPECT_EQ(s.address, 0x7F000001u);
    // These words do stand in the text, but in comments or on the line whose first token is no
    // address; the empty name must match nothing.
    for (const char* missing : {"server1", "10.9.9.9", "first", "hosts", ""}) {
      EXPECT_FALSE(Scan(missing, 256, block, &s)) << missing;
    }
  }
}

TEST(HostsScannerTest, AnOverlongLineIsCutAndItsRestIgnored) {
  // The address and its space take 9 characters and the x's 200, so the first "wanted" starts far
  // past the limit of 128.
  std::string text = "10.0.0.1 " + std::string(200, 'x') + " wanted\n10.0.0.2 wanted\n";
  HostsScanner s;
  HostsScanBegin(&s, "wanted", 128);
  HostsScanFeed(&s, reinterpret_cast<const uint8_t*>(text.data()),
                static_cast<uint16_t>(text.size()));
  ASSERT_TRUE(HostsScanEnd(&s));
  EXPECT_EQ(s.address, 0x0A000002u);  // the alias past the limit is not seen on the first line
}

}  // namespace
