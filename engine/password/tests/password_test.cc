#include "engine/password.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/clientinfo.h"
#include "engine/timing.h"
#include "machine/machine.h"

namespace {

machine::MachineConfig VirtualPcAt(uint32_t ms_of_day) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.start_ms_of_day = ms_of_day;
  return cfg;
}

std::string Encode(const std::string& password, uint16_t size = 128) {
  char out[128];
  std::memset(out, '#', sizeof out);
  uint16_t n =
      UtilEncodePassword(password.data(), static_cast<uint16_t>(password.size()), out, size);
  return n == 0 ? std::string() : std::string(out, n);
}

// Hand-computed texts. The mask is A5h; at midnight the clock's low byte is 0, so the encoder
// takes the fallback seed 3Ch: seed | mask = BDh.
//   "abc": 61^BD = DC, 62^DC^3C = 82, 63^82^3C = DD.
//   "x":   78^BD = C5.
TEST(PasswordText, EncodesToTheHandComputedText) {
  machine::Machine m(VirtualPcAt(0));
  ASSERT_EQ(static_cast<uint8_t>(UtilMsSinceMidnight()), 0);
  EXPECT_EQ(Encode("abc"), "00043cdc82dd");
  EXPECT_EQ(Encode("x"), "00023cc5");
  // The empty password is not scrambled and keeps the seed 0.
  EXPECT_EQ(Encode(""), "000100");
}

TEST(PasswordText, ScramblerMatchesItsChainedForm) {
  // Seed 12h: seed | mask = B7h. d = 00 FF 10: s0 = 00^B7 = B7, s1 = FF^B7^12 = 5A,
  // s2 = 10^5A^12 = 58.
  uint8_t data[] = {0x00, 0xFF, 0x10};
  uint8_t seed = 0x12;
  ASSERT_EQ(UtilScramble(&seed, data, 3), STATUS_SUCCESS);
  EXPECT_EQ(seed, 0x12);
  EXPECT_EQ(data[0], 0xB7);
  EXPECT_EQ(data[1], 0x5A);
  EXPECT_EQ(data[2], 0x58);
  ASSERT_EQ(UtilUnscramble(seed, data, 3), STATUS_SUCCESS);
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0xFF);
  EXPECT_EQ(data[2], 0x10);
}

TEST(PasswordText, ScramblerPicksItsSeedFromTheClockOnlyWhenItHasData) {
  machine::Machine m(VirtualPcAt(12340));
  const uint8_t expected = static_cast<uint8_t>(UtilMsSinceMidnight());
  ASSERT_NE(expected, 0);
  uint8_t seed = 0;
  uint8_t data[2] = {1, 2};
  EXPECT_EQ(UtilScramble(&seed, data, 0), STATUS_SUCCESS);
  EXPECT_EQ(seed, 0);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(UtilScramble(&seed, data, 2), STATUS_SUCCESS);
  EXPECT_EQ(seed, expected);
}

TEST(PasswordText, EncoderNeverWritesPastItsBufferAndLeavesThePasswordAlone) {
  machine::Machine m(VirtualPcAt(5000));
  // 14 characters need 34 digits and the NUL.
  const std::string password = "fourteen-chars";
  ASSERT_EQ(password.size(), 14u);
  char out[40];
  std::memset(out, '#', sizeof out);
  char copy[15];
  std::memcpy(copy, password.c_str(), 15);
  EXPECT_EQ(UtilEncodePassword(copy, 14, out, 34), 0);
  EXPECT_EQ(out[0], '#');  // nothing written
  EXPECT_EQ(UtilEncodePassword(copy, 14, out, 35), 34);
  EXPECT_EQ(out[34], '\0');
  EXPECT_EQ(out[35], '#');
  EXPECT_STREQ(copy, "fourteen-chars");

  // The generic encoder has the same bound: N = 3 needs 10 digits and the NUL.
  const uint8_t header[1] = {0xAB};
  const uint8_t data[2] = {0x01, 0xF0};
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(UtilHexEncode(header, 1, data, 2, out, 10), 0);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(UtilHexEncode(header, 1, data, 2, out, 11), 10);
  EXPECT_STREQ(out, "0003ab01f0");
}

TEST(PasswordText, RoundTripsAndDiffersFromEncodingToEncoding) {
  machine::Machine m(VirtualPcAt(43210));
  const std::string passwords[] = {"", "a", "secret", "fourteen-chars",
                                   std::string("\x01\xFF\x80", 3)};
  for (const std::string& p : passwords) {
    const std::string first = Encode(p);
    m.clock().Advance(70000);
    const std::string second = Encode(p);
    ASSERT_FALSE(first.empty());
    if (!p.empty()) {
      EXPECT_NE(first, second) << p;
    }
    for (const std::string& text : {first, second}) {
      char buffer[32];
      std::memset(buffer, '#', sizeof buffer);
      int32_t n = UtilDecodePassword(text.c_str(), static_cast<uint16_t>(text.size()), buffer,
                                     static_cast<uint16_t>(p.size() + 1));
      ASSERT_EQ(n, static_cast<int32_t>(p.size())) << text;
      EXPECT_EQ(std::string(buffer, n), p);
      EXPECT_EQ(buffer[n], '#');  // no NUL is added
    }
  }
}

TEST(PasswordText, DecoderRejectsMalformedText) {
  struct Case {
    const char* text;
    uint16_t size;
    const char* why;
  };
  const Case cases[] = {
      {"", 16, "empty"},
      {"000", 16, "too short for the count"},
      {"0000", 16, "no seed byte"},
      {"00043cdc82", 16, "count claims more bytes than follow"},
      {"00043cdc82ddff", 16, "bytes beyond the count"},
      {"00043CDC82DD", 16, "upper-case digits"},
      {"00043cdc82dD", 16, "one upper-case digit"},
      {"0004 3cdc82d", 16, "a blank"},
      {"00043cdg82dd", 16, "not a digit"},
      {"00043cdc82dd", 3, "a password that leaves no room for the NUL"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(
        UtilDecodePassword(c.text, static_cast<uint16_t>(std::strlen(c.text)), buffer, c.size),
        kPasswordBadText)
        << c.why;
    EXPECT_EQ(buffer[0], '#') << c.why;
  }
  // The text ends at its length or at a NUL, whichever comes first.
  char buffer[16];
  EXPECT_EQ(UtilDecodePassword("00043cdc82ddJUNK", 12, buffer, 16), 3);
  EXPECT_EQ(UtilDecodePassword("00043cdc82dd\0JUNK", 17, buffer, 16), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(UtilDecodePassword("00043cdc82dd", 11, buffer, 16), kPasswordBadText);
  // The empty password decodes to 0, which is not the bad-text result.
  EXPECT_EQ(UtilDecodePassword("000100", 6, buffer, 16), 0);
}

TEST(PasswordText, HexDecoderTakesTheSameForm) {
  uint8_t bytes[4];
  EXPECT_EQ(UtilHexDecode("0003ab01f0", 10, bytes, 4), 3);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[2], 0xF0);
  EXPECT_EQ(UtilHexDecode("0003ab01f0", 10, bytes, 2), 0);  // N above the buffer size
  EXPECT_EQ(UtilHexDecode("0003AB01F0", 10, bytes, 4), 0);
  EXPECT_EQ(UtilHexDecode("0003ab01", 8, bytes, 4), 0);
}

}  // namespace
