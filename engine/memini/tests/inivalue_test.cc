#include "engine/inivalue.h"

#include <gtest/gtest.h>

namespace {

TEST(IniValue, NumbersFollowTheHexAndDecimalRules) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // clang-format off
  const Case cases[] = {
      {"1F", 1},           // decimal reading stops at F
      {"1Fh", 31},         // 'h' anywhere: hex from the start up to it
      {"x0x10", 16},       // "0x" anywhere: the hex digits after it
      {"0X1f", 31},        // either case of the x and of the digits
      {"abc0xffh", 255},   // "0x" wins over 'h'
      {"10H20", 16},       // cut at the first 'H'
      {"zh", 0},           // no hex digits before the 'h'
      {"0x", 0},           // no hex digits after the "0x"
      {"0xG1", 0},
      {"  42", 42},        // the C library's conversion: leading white space
      {"\t+7", 7},
      {"-1", 0xFFFFFFFFu},  // a negative value wraps
      {"12abc", 12},
      {"", 0},
      {"on", 0},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(IniParseNumber(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(IniParseNumber(nullptr), 0u);
}

TEST(IniValue, SwitchesAreOnlyTheThreeWordsInAnyCase) {
  struct Case {
    const char* text;
    uint16_t value;
  };
  const Case cases[] = {
      {"Yes", 1}, {"ON", 1},  {"true", 1}, {"tRUE", 1}, {"1", 0}, {"off", 0},
      {"", 0},    {"on ", 0}, {" on", 0},  {"yess", 0}, {"o", 0}, {"enabled", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IniParseBool(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(IniParseBool(nullptr), 0);
}

TEST(IniValue, NamesCompareWithoutRegardToCaseAndLength) {
  EXPECT_TRUE(IniSameName("Compress", 8, "COMPRESS", 8));
  EXPECT_FALSE(IniSameName("Compress", 8, "COMPRES", 7));
  EXPECT_FALSE(IniSameName("[", 1, "{", 1));  // only letters fold
  EXPECT_TRUE(IniSameName("", 0, "", 0));
}

}  // namespace
