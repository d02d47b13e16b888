#include "engine/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace {

std::string ClibFormatAt(char* buffer, size_t size, FarAddressOf far_address, const char* format,
                         ...) {
  va_list args;
  va_start(args, format);
  const int length = ClibFormat(buffer, size, format, args, far_address);
  va_end(args);
  return std::string(buffer, static_cast<size_t>(length));
}

std::string F(const char* format, ...) {
  char buffer[512];
  std::memset(buffer, 0x55, sizeof buffer);
  va_list args;
  va_start(args, format);
  int length = ClibFormat(buffer, sizeof buffer, format, args, machine::CurrentFarAddress);
  va_end(args);
  EXPECT_EQ(static_cast<size_t>(length), std::strlen(buffer)) << format;
  return std::string(buffer, static_cast<size_t>(length));
}

struct Case {
  std::string got;
  const char* want;
};

void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

TEST(ClibFormat, SignedDecimalWidthAndFlags) {
  Check({
      {F("%d", 0), "0"},
      {F("%d", 42), "42"},
      {F("%i", 42), "42"},
      {F("%5d", 42), "   42"},
      {F("%05d", 42), "00042"},
      {F("%-5d|", 42), "42   |"},
      // The sign counts in the width in all three layouts.
      {F("%5d", -42), "  -42"},
      {F("%05d", -42), "-0042"},
      {F("%-5d|", -42), "-42  |"},
      {F("%3d", -42), "-42"},
      {F("%2d", -42), "-42"},
      {F("%1d", 12345), "12345"},
      // '0' as the first width character turns left-justification off again.
      {F("%-05d|", -42), "-0042|"},
      {F("%--5d|", 7), "7    |"},
      // A '0' after the first width character is a digit of the width.
      {F("%10d|", 1), "         1|"},
      {F("%010d", -1), "-000000001"},
  });
}

TEST(ClibFormat, SixteenBitArgumentsWithoutL) {
  Check({
      {F("%d", 0x7FFF), "32767"},
      {F("%d", 0x8000), "-32768"},
      {F("%u", 0x8000), "32768"},
      {F("%d", 0xFFFF), "-1"},
      {F("%u", 0xFFFF), "65535"},
      {F("%d", -1), "-1"},
      {F("%u", -1), "65535"},
      // Only the low 16 bits of the int argument count.
      {F("%d", 0x12345), "9029"},
      {F("%u", 0x1FFFF), "65535"},
      {F("%x", 0xABCDEF), "cdef"},
      {F("%d %d", 0x10000, 3), "0 3"},
  });
}

TEST(ClibFormat, ThirtyTwoBitArgumentsWithL) {
  Check({
      {F("%ld", int32_t{100000}), "100000"},
      {F("%Ld", int32_t{-100000}), "-100000"},
      {F("%ld", uint32_t{0x7FFFFFFF}), "2147483647"},
      {F("%ld", uint32_t{0x80000000}), "-2147483648"},
      {F("%li", uint32_t{0xFFFFFFFF}), "-1"},
      {F("%lu", uint32_t{0xFFFFFFFF}), "4294967295"},
      {F("%lu", uint32_t{0x80000000}), "2147483648"},
      {F("%lx", uint32_t{0xDEADBEEF}), "deadbeef"},
      {F("%lX", uint32_t{0xDEADBEEF}), "DEADBEEF"},
      {F("%08lX", uint32_t{0xBEEF}), "0000BEEF"},
      {F("%8ld", int32_t{-123456}), " -123456"},
      {F("%08ld", int32_t{-123456}), "-0123456"},
      {F("%-8ld|", int32_t{-123456}), "-123456 |"},
      {F("%lu %u", uint32_t{70000}, 5), "70000 5"},
  });
}

TEST(ClibFormat, UnsignedAndHex) {
  Check({
      {F("%5u", 42), "   42"},
      {F("%05u", 42), "00042"},
      {F("%-5u|", 42), "42   |"},
      {F("%x", 0xAB), "ab"},
      {F("%X", 0xAB), "AB"},
      {F("%4x", 0xAB), "  ab"},
      {F("%04X", 0xAB), "00AB"},
      // Hexadecimal is always right-justified.
      {F("%-4x|", 0xAB), "  ab|"},
      {F("%-04X|", 0xAB), "00AB|"},
      {F("%x", 0), "0"},
      {F("%X", 0xFFFF), "FFFF"},
  });
}

TEST(ClibFormat, CharactersAndStrings) {
  Check({
      {F("%c", 'A'), "A"},
      {F("[%5c]", 'A'), "[A]"},  // the width does not apply to 'c'
      {F("[%-5c]", 'A'), "[A]"},
      {F("%c%c", 'o', 'k'), "ok"},
      {F("%s", "text"), "text"},
      {F("[%6s]", "abc"), "[   abc]"},
      {F("[%-6s]", "abc"), "[abc   ]"},
      {F("[%06s]", "abc"), "[   abc]"},    // blanks only
      {F("[%2s]", "abcdef"), "[abcdef]"},  // no precision: never cut
      {F("%s", static_cast<const char*>(nullptr)), "<null>"},
      {F("[%8s]", static_cast<const char*>(nullptr)), "[  <null>]"},
      {F("%s", ""), ""},
      {F("[%3s]", ""), "[   ]"},
      // Text of an argument is written as it stands: only the format's "\n" becomes CR LF.
      {F("%s", "a\nb"), "a\nb"},
  });
}

TEST(ClibFormat, PercentUnknownConversionsAndNewlines) {
  Check({
      {F("100%%"), "100%"},
      {F("%5%"), "%"},
      {F("%q"), "q"},
      {F("%-08lq|"), "q|"},
      {F("a%"), "a"},  // a format ending inside a conversion
      {F("line\n"), "line\r\n"},
      {F("\n\n"), "\r\n\r\n"},
      {F("%d\n%d", 1, 2), "1\r\n2"},
      {F("\r\n"), "\r\r\n"},
      {F("plain"), "plain"},
      {F(""), ""},
  });
}

TEST(ClibFormat, PointersAsSegmentAndOffset) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  machine::Machine m(cfg);
  uint8_t* text = m.arena().At(0xB8000);
  uint8_t* odd = m.arena().At(0x12345);
  int local = 0;
  std::string opaque = F("%p", static_cast<void*>(&local));
  Check({
      {F("%p", static_cast<void*>(nullptr)), "0000:0000"},
      {F("%p", static_cast<void*>(text)), "B800:0000"},
      {F("%p", static_cast<void*>(odd)), "1234:0005"},  // normalised: offset below 16
      {F("[%12p]", static_cast<void*>(odd)), "[1234:0005]"},
  });
  // Outside the address space: an opaque handle that is not null and can never be followed.
  ASSERT_EQ(opaque.size(), 9u);
  EXPECT_EQ(opaque.substr(0, 5), "FFFF:");
  EXPECT_NE(opaque, "FFFF:0000");
  EXPECT_NE(std::stoul(opaque.substr(5), nullptr, 16) & 1, 0u);
}

// The formatter asks only the caller where a pointer lies: with no machine, what the caller's
// function answers is printed, and without a function every pointer is a handle.
TEST(ClibFormat, PointersAsTheCallerPlacesThem) {
  static int placed = 0;
  int other = 0;
  const FarAddressOf fixed = [](const void* p, uint16_t* segment, uint16_t* offset) {
    if (p != &placed) return false;
    *segment = 0x1234;
    *offset = 0xABCD;
    return true;
  };
  auto format = [](FarAddressOf far_address, const void* p) {
    char buffer[32];
    return ClibFormatAt(buffer, sizeof buffer, far_address, "%p", p);
  };
  EXPECT_EQ(format(fixed, &placed), "1234:ABCD");
  EXPECT_EQ(format(fixed, &other).substr(0, 5), "FFFF:");
  EXPECT_EQ(format(nullptr, &placed).substr(0, 5), "FFFF:");
  EXPECT_EQ(format(nullptr, nullptr), "0000:0000");
}

TEST(ClibFormat, BoundedByTheBufferSize) {
  struct Bound {
    size_t size;
    const char* format;  // takes one int, 42
    const char* want;
  };
  const Bound bounds[] = {
      {1, "abc", ""},     {2, "abc", "a"},      {3, "abc", "ab"},
      {4, "abc", "abc"},  {10, "abc", "abc"},   {3, "a\nb", "a\r"},  // CR LF cut in the middle
      {4, "%5d", "   "},  {6, "%5d", "   42"},  {5, "%-6d|", "42  "},
      {4, "%05d", "000"}, {7, "x%p", "x0000:"},
  };
  char buffer[16];
  for (const Bound& b : bounds) {
    std::memset(buffer, 'Z', sizeof buffer);
    int length = std::strstr(b.format, "%p") != nullptr
                     ? ClibFormatTo(buffer, b.size, b.format, static_cast<void*>(nullptr))
                     : ClibFormatTo(buffer, b.size, b.format, 42);
    EXPECT_STREQ(buffer, b.want) << b.format << " size " << b.size;
    EXPECT_EQ(length, static_cast<int>(std::strlen(b.want)));
    EXPECT_EQ(buffer[b.size], 'Z') << "wrote past the size: " << b.format;
  }
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(ClibFormatTo(buffer, 0, "abc"), 0);
  EXPECT_EQ(buffer[0], 'Z');  // size 0 stores nothing
  EXPECT_EQ(ClibFormatTo(nullptr, 10, "abc"), 0);
  // A long result is cut at the size, whatever the width asks for.
  char big[64];
  std::memset(big, 'Z', sizeof big);
  EXPECT_EQ(ClibFormatTo(big, 32, "%60d", 1), 31);
  EXPECT_EQ(big[31], '\0');
  EXPECT_EQ(big[32], 'Z');
}

}  // namespace
