// Tests of the host's INI reader over the engine's C library on a machine with drive C mapped to
// a scratch folder.
#include "host/vntprofile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A body as the reader returns it: each line NUL-terminated.
std::string Body(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + '\0';
  return body;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vntprof_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.start_time_given = true;
    cfg.drives = {{'C', dir_}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    storage_.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
    ASSERT_EQ(ClibInit(storage_.data(), nullptr), 0);
    clib_ = ClibTable();
    p_ = ProfileTable(clib_);
    baseline_files_ = machine_->files().files_in_use();
    clib_->ClibHeapStats(nullptr, &baseline_free_, nullptr);
  }

  // Everything the caches took from the heap has been given back.
  void ExpectHeapRestored() {
    uint32_t total_free = 0;
    clib_->ClibHeapStats(nullptr, &total_free, nullptr);
    EXPECT_EQ(total_free, baseline_free_);
  }

  void TearDown() override {
    if (p_ != nullptr) p_->ProfileFlushAll();
    ProfileTable(nullptr);
    ClibShutdown();
    machine_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Writes `bytes` as C:\<name> (the name in upper case, as DOS would create it).
  void Put(const std::string& name, const std::string& bytes) {
    WriteHostFile(dir_ + "/" + name, bytes);
  }

  std::string Get(const char* section, const char* key, const char* file,
                  const char* fallback = "<default>") {
    char buffer[512];
    uint32_t n = p_->ProfileGetString(section, key, fallback, buffer, sizeof(buffer), file);
    std::string value(buffer);
    EXPECT_EQ(n, value.size());
    return value;
  }

  // The whole-section read into a buffer of `size` bytes: the result and the bytes up to the
  // result plus the two that follow it.
  std::string Whole(const char* section, const char* file, uint32_t size, uint32_t* result) {
    std::vector<char> buffer(size + 8, '#');
    *result = p_->ProfileGetString(section, nullptr, "dflt", buffer.data(), size, file);
    return std::string(buffer.data(), std::min<size_t>(*result + 2, size));
  }

  std::string dir_;
  std::unique_ptr<machine::Machine> machine_;
  std::vector<std::max_align_t> storage_;
  const VntClib* clib_ = nullptr;
  const VntProfile* p_ = nullptr;
  uint16_t baseline_files_ = 0;
  uint32_t baseline_free_ = 0;
};

// The sample fixture, with LF line ends as in the data folder and converted to CR LF.
class SampleTest : public ProfileTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    const char* data = getenv("FARSCOPE_TESTDATA");
    ASSERT_NE(data, nullptr);
    std::string text = ReadHostFile(std::string(data) + "/sample.ini");
    ASSERT_FALSE(text.empty());
    Put("SAMPLE.INI", GetParam() ? ToCrLf(text) : text);
  }
  static constexpr const char* kFile = "C:\\SAMPLE.INI";
};

INSTANTIATE_TEST_SUITE_P(LineEnds, SampleTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CrLf" : "Lf"; });

TEST_P(SampleTest, KeysSectionsCaseTrimmingAndComments) {
  struct Case {
    const char* section;
    const char* key;
    const char* file;
    const char* expected;
  } cases[] = {
      {"Farscope", "LogFile", kFile, "farscope.log"},
      {"farscope", "logfile", "c:\\sample.ini", "farscope.log"},  // any case, file names too
      {"FARSCOPE", "LOGFILE", "C:\\Sample.Ini", "farscope.log"},
      {"Farscope", "Spaced Key", kFile, "spaced value"},  // blanks and tabs trimmed
      {"Farscope", "KEYCASE", kFile, "Upper"},            // the first key wins
      {"Farscope", "Commented", kFile, "<default>"},      // ';' first: a comment
      {"Farscope", ";Commented", kFile, "<default>"},
      {"Farscope", "A line without an equals sign", kFile, "<default>"},
      {"Farscope", "Empty", kFile, ""},                // present and empty
      {"Farscope", "Url", kFile, "http://host/?a=b"},  // split at the first '='
      {"Farscope", "BoolOff", kFile, "off"},           // past a mid-section comment
      {"Small", "bb", kFile, "22"},
      {"Ends", "Before", kFile, "1"},
      {"Ends", "After", kFile, "<default>"},  // a line beginning with '[' ended the section
      {"not a header, but it ends the section", "After", kFile, "<default>"},
      {"Last", "final", kFile, "yes"},
      {"Missing", "LogFile", kFile, "<default>"},
      {"Farscope", "Missing", kFile, "<default>"},
      {"Farscope", "LogFile", "C:\\NOFILE.INI", "<default>"},
      {"", "LogFile", kFile, "<default>"},
      {" Farscope", "LogFile", kFile, "<default>"},
      {"Farscope", " LogFile", kFile, "<default>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.section, c.key, c.file), c.expected) << c.section << " / " << c.key;
  }
  EXPECT_EQ(Get(nullptr, "LogFile", kFile), "<default>");
  EXPECT_EQ(Get("Farscope", "LogFile", nullptr), "<default>");
  EXPECT_EQ(Get("Farscope", "Missing", kFile, nullptr), "");
}

TEST_P(SampleTest, Numbers) {
  struct Case {
    const char* key;
    uint32_t as_long;
    uint16_t as_int;
  } cases[] = {
      {"Number", 10, 10},
      {"HexPrefix", 0x1F, 0x1F},
      {"HexSuffix", 0x1F, 0x1F},
      {"Embedded", 0x10, 0x10},  // "abc0x10": hexadecimal after the "0x"
      {"Mixed", 0x12, 0x12},     // "12h34": hexadecimal up to the 'h'
      {"Blank", 0, 0},           // present but empty: 0, not the default
      {"Padded", 42, 42},
      {"Big", 4294967295u, 65535},
      {"Wide", 70000, 70000 - 65536},
      {"Missing", 4000000000u, 1234},  // the defaults below, formatted and read back
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p_->ProfileGetLong("Farscope", c.key, 4000000000u, kFile), c.as_long) << c.key;
    EXPECT_EQ(p_->ProfileGetInt("Farscope", c.key, 1234, kFile), c.as_int) << c.key;
  }
  EXPECT_EQ(p_->ProfileGetInt("Farscope", "Missing", 65535, kFile), 65535);
  EXPECT_EQ(p_->ProfileGetLong("Nowhere", "Missing", 0, kFile), 0u);
}

TEST_P(SampleTest, Booleans) {
  struct Case {
    const char* key;
    uint16_t default_value;
    uint16_t expected;
  } cases[] = {
      {"BoolOn", 0, 1},     {"BoolYes", 0, 1}, {"BoolTrue", 0, 1},
      {"BoolBlanks", 0, 1},  // "On   ": the blanks are trimmed
      {"BoolOne", 1, 0},    {"BoolOff", 1, 0}, {"Empty", 1, 0},
      {"Missing", 1, 1},    {"Missing", 0, 0}, {"Missing", 7, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p_->ProfileGetBool("Farscope", c.key, c.default_value, kFile), c.expected)
        << c.key << " default " << c.default_value;
  }
}

TEST_P(SampleTest, WholeSectionReads) {
  uint32_t result = 0;
  const std::string small = Body({"a=1", "bb=22"});  // 10 bytes
  EXPECT_EQ(Whole("small", kFile, 64, &result), small + '\0' + '#');
  EXPECT_EQ(result, 10u);
  EXPECT_EQ(Whole("Small", kFile, 11, &result), small + '\0');
  EXPECT_EQ(result, 10u);
  // Too long for the buffer (the used length is the size or more): size - 2 bytes, two NULs.
  EXPECT_EQ(Whole("Small", kFile, 10, &result), std::string("a=1\0bb=2\0\0", 10));
  EXPECT_EQ(result, 8u);
  EXPECT_EQ(Whole("Small", kFile, 9, &result), std::string("a=1\0bb=\0\0", 9));
  EXPECT_EQ(result, 7u);
  EXPECT_EQ(Whole("Small", kFile, 6, &result), std::string("a=1\0\0\0", 6));
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(Whole("Small", kFile, 2, &result), std::string("\0\0", 2));
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(Whole("Small", kFile, 1, &result), std::string("\0", 1));
  EXPECT_EQ(result, 0u);
  // Size 0 stores nothing at all.
  char untouched[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(p_->ProfileGetString("Small", nullptr, "dflt", untouched, 0, kFile), 0u);
  EXPECT_EQ(std::string(untouched, 4), "####");

  // The lines as read, before trimming; comments and lines without '=' left out.
  const std::string farscope = Body({"LogFile=farscope.log",
                                     "  Spaced Key  \t=  \tspaced value\t  ",
                                     "KeyCase=Upper",
                                     "keycase=lower",
                                     "Empty=",
                                     "Url=http://host/?a=b",
                                     "Number=10",
                                     "HexPrefix=0x1F",
                                     "HexSuffix=1Fh",
                                     "Embedded=abc0x10",
                                     "Mixed=12h34",
                                     "Blank=",
                                     "Padded=   42   ",
                                     "Big=4294967295",
                                     "Wide=70000",
                                     "BoolOn=on",
                                     "BoolYes=YES",
                                     "BoolTrue=True",
                                     "BoolBlanks=On   ",
                                     "BoolOne=1",
                                     "BoolOff=off"});
  EXPECT_EQ(Whole("Farscope", kFile, 1024, &result), farscope + '\0' + '#');
  EXPECT_EQ(result, farscope.size());

  EXPECT_EQ(Whole("Ends", kFile, 64, &result), Body({"Before=1"}) + '\0' + '#');
  // An existing section without entries gives an empty body; a missing one the default.
  Whole("Empty Section", kFile, 64, &result);
  EXPECT_EQ(result, 0u);
  char empty[8];
  EXPECT_EQ(p_->ProfileGetString("Empty Section", nullptr, "dflt", empty, sizeof(empty), kFile),
            0u);
  EXPECT_EQ(empty[0], '\0');
  EXPECT_EQ(Whole("Missing", kFile, 64, &result), std::string("dflt\0#", 6));
  EXPECT_EQ(result, 4u);
}

TEST_P(SampleTest, SmallBuffersForOneValue) {
  char buffer[8];
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(p_->ProfileGetString("Farscope", "KeyCase", "dflt", buffer, 0, kFile), 0u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(p_->ProfileGetString("Farscope", "KeyCase", "dflt", buffer, 1, kFile), 0u);
  EXPECT_EQ(std::string(buffer, 2), std::string("\0#", 2));
  EXPECT_EQ(p_->ProfileGetString("Farscope", "KeyCase", "dflt", buffer, 3, kFile), 2u);
  EXPECT_EQ(std::string(buffer, 4), std::string("Up\0#", 4));
  EXPECT_EQ(p_->ProfileGetString("Farscope", "Missing", "default", buffer, 4, kFile), 3u);
  EXPECT_EQ(std::string(buffer, 4), std::string("def\0", 4));
}

TEST_P(SampleTest, EnumeratesEntriesInOrder) {
  char key[16];
  char value[8];
  struct Case {
    uint16_t index;
    uint16_t result;
    const char* key;
    const char* value;
  } cases[] = {
      {0, 1, "LogFile", "farscop"},  // each cut to its buffer
      {1, 1, "Spaced Key", "spaced "},
      {2, 1, "KeyCase", "Upper"},
      {3, 1, "keycase", "lower"},  // duplicates are entries of their own
      {4, 1, "Empty", ""},
      {20, 1, "BoolOff", "off"},
      {21, 0, "", ""},
      {65535, 0, "", ""},
  };
  for (const Case& c : cases) {
    memset(key, '#', sizeof(key));
    memset(value, '#', sizeof(value));
    EXPECT_EQ(
        p_->ProfileEnumEntry("FARSCOPE", c.index, key, sizeof(key), value, sizeof(value), kFile),
        c.result)
        << c.index;
    EXPECT_STREQ(key, c.key) << c.index;
    EXPECT_STREQ(value, c.value) << c.index;
  }
  EXPECT_EQ(p_->ProfileEnumEntry("Missing", 0, key, sizeof(key), value, sizeof(value), kFile), 0);
  EXPECT_STREQ(key, "");
  // A key that cannot come back (no room) does not count.
  EXPECT_EQ(p_->ProfileEnumEntry("Small", 0, key, 1, value, sizeof(value), kFile), 0);
  EXPECT_EQ(p_->ProfileEnumEntry("Small", 1, key, 2, value, 2, kFile), 1);
  EXPECT_STREQ(key, "b");
  EXPECT_STREQ(value, "2");
}

TEST(ProfileValueRules, Numbers) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"10", 10},
      {"0x1F", 0x1F},
      {"0X1f", 0x1F},
      {"1Fh", 0x1F},
      {"1fH", 0x1F},
      {"abc0x10", 0x10},
      {"12h34", 0x12},
      {"", 0},
      {"0x", 0},
      {"0xZZ", 0},
      {"0x1G", 1},
      {"h", 0},
      {"zz1h", 0},
      {"42abc", 42},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"12h0x5", 5},
      {"x10", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileParseNumber(c.text), c.value) << c.text;
  EXPECT_EQ(ProfileParseNumber(nullptr), 0u);
}

TEST(ProfileValueRules, Booleans) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"on", 1}, {"ON", 1},  {"yes", 1}, {"YES", 1}, {"True", 1},       {"TRUE", 1}, {"On   ", 1},
      {"1", 0},  {"off", 0}, {"", 0},    {"onx", 0}, {"yes please", 0}, {"tru", 0},  {"no", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProfileParseBool(c.text), c.value) << c.text;
  EXPECT_EQ(ProfileParseBool(nullptr), 0);
}

// Start: the byte just before the header's '[' (0 at the file's start); end: the byte just before
// the next line that begins with '[', or the file's length. Offsets counted by hand.
TEST_F(ProfileTest, SectionOffsets) {
  Put("CRLF.INI",
      "; top\r\n"    // 0-6: the LF at 6
      "[One]\r\n"    // '[' at 7
      "a=1\r\n"      // 14-18
      "\r\n"         // 19-20: the LF at 20
      "[Two]\r\n"    // '[' at 21
      "b=2\r\n"      // 28-32: the LF at 32
      "[broken\r\n"  // '[' at 33: not a header, but it ends [Two]
      "c=3\r\n");    // 42-46; length 47
  Put("LF.INI",
      "[A]\n"      // '[' at 0
      "k=v\n"      // 4-7
      "  [Not]\n"  // 8-15: does not begin with '['
      "[B]\n");    // '[' at 16; length 20
  Put("NOEND.INI",
      "[First]\r\n"   // 0-8
      "x=1\r\n"       // 9-13
      "[Second]\r\n"  // '[' at 14
      "y=2");         // 24-26, no line end; length 27
  struct Case {
    const char* file;
    const char* section;
    uint16_t found;
    uint32_t start, end;
  } cases[] = {
      {"C:\\CRLF.INI", "One", 1, 6, 20},    {"C:\\CRLF.INI", "two", 1, 20, 32},
      {"C:\\CRLF.INI", "broken", 0, 0, 0},  {"C:\\LF.INI", "A", 1, 0, 15},
      {"C:\\LF.INI", "B", 1, 15, 20},       {"C:\\LF.INI", "Not", 0, 0, 0},
      {"C:\\NOEND.INI", "First", 1, 0, 13}, {"C:\\NOEND.INI", "Second", 1, 13, 27},
      {"C:\\NONE.INI", "First", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t start = 0xDEAD, end = 0xBEEF;
    EXPECT_EQ(p_->ProfileLocateSection(c.section, &start, &end, c.file), c.found) << c.section;
    if (c.found) {
      EXPECT_EQ(start, c.start) << c.section;
      EXPECT_EQ(end, c.end) << c.section;
    } else {
      EXPECT_EQ(start, 0xDEADu);
      EXPECT_EQ(end, 0xBEEFu);
    }
  }
  EXPECT_EQ(Get("Two", "b", "C:\\CRLF.INI"), "2");
  EXPECT_EQ(Get("Two", "c", "C:\\CRLF.INI"), "<default>");
  EXPECT_EQ(Get("Second", "y", "C:\\NOEND.INI"), "2");
  EXPECT_EQ(p_->ProfileLocateSection("One", nullptr, nullptr, "C:\\CRLF.INI"), 1);
}

// Whatever was looked up before, a section that occurs twice is always its first occurrence.
TEST_F(ProfileTest, ARepeatedSectionIsAlwaysItsFirstOccurrence) {
  Put("DUP.INI",
      "[Dup]\n"    // '[' at 0
      "k=first\n"  // 6-13
      "[Other]\n"  // '[' at 14
      "o=1\n"
      "[DUP]\n"
      "k=second\n"
      "only=second\n");
  const char* file = "C:\\DUP.INI";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Get("Other", "o", file), "1");
    EXPECT_EQ(Get("dup", "k", file), "first");
    EXPECT_EQ(Get("Dup", "only", file), "<default>");
    uint32_t start = 0, end = 0;
    EXPECT_EQ(p_->ProfileLocateSection("DUP", &start, &end, file), 1);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 13u);
    p_->ProfileForgetFile(file);
  }
}

// A line is one line whatever its length: no tail of it becomes an entry or ends the section.
TEST_F(ProfileTest, LongLinesAreReadWhole) {
  const std::string brackets(995, '[');
  std::string pairs;
  while (pairs.size() < 5000) pairs += "k=";
  const std::string long_name(300, 'S');
  const std::string text =
      "[LongLines]\r\n"
      "First=1\r\n"
      "Brackets=" +
      brackets +
      "\r\n"
      "Pairs=" +
      pairs +
      "\r\n"
      "After=2\r\n"
      "[" +
      long_name +
      "]\r\n"
      "n=1\r\n";
  Put("LONG.INI", text);
  const char* file = "C:\\LONG.INI";
  char key[32];
  std::vector<char> value(6000);
  const char* keys[] = {"First", "Brackets", "Pairs", "After"};
  for (uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(
        p_->ProfileEnumEntry("LongLines", i, key, sizeof(key), value.data(), value.size(), file),
        1);
    EXPECT_STREQ(key, keys[i]);
  }
  EXPECT_EQ(
      p_->ProfileEnumEntry("LongLines", 4, key, sizeof(key), value.data(), value.size(), file), 0);
  EXPECT_EQ(p_->ProfileGetString("LongLines", "Brackets", "", value.data(), value.size(), file),
            995u);
  EXPECT_EQ(std::string(value.data()), brackets);
  EXPECT_EQ(p_->ProfileGetString("LongLines", "Pairs", "", value.data(), value.size(), file),
            5000u);
  EXPECT_EQ(std::string(value.data()), pairs);
  EXPECT_EQ(Get("LongLines", "k", file), "<default>");
  EXPECT_EQ(Get("LongLines", "After", file), "2");
  EXPECT_EQ(Get(long_name.c_str(), "n", file), "1");
  uint32_t start = 0, end = 0;
  ASSERT_EQ(p_->ProfileLocateSection("LongLines", &start, &end, file), 1);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, text.find("[SSS") - 1);
}

// A NUL byte in a line ends the line's text, as for any string; the line still ends at its line
// end.
TEST_F(ProfileTest, ANulByteEndsALinesText) {
  const char text[] = "[S]\nk=ab\0cd=x\nnext=1\n[T\0]\nt=1\n";
  Put("ZERO.INI", std::string(text, sizeof(text) - 1));
  const char* file = "C:\\ZERO.INI";
  EXPECT_EQ(Get("S", "k", file), "ab");
  EXPECT_EQ(Get("S", "cd", file), "<default>");
  EXPECT_EQ(Get("S", "next", file), "1");
  EXPECT_EQ(Get("T", "t", file), "<default>");  // "[T" holds no ']'
  EXPECT_EQ(Get("S", "t", file), "<default>");  // but it ends [S]
}

// Offsets and sizes are 32 bits wide: a 100 KB file with a section past 64 KB and a section
// body of more than 64 KB.
TEST_F(ProfileTest, FilesBeyond64KB) {
  std::string text = "[Filler]\r\n";
  std::string filler_body;
  char last_key[16] = "";
  for (int i = 0; text.size() < 70000; ++i) {
    snprintf(last_key, sizeof(last_key), "Key%05d", i);
    const std::string line = std::string(last_key) + "=" + std::string(50, 'v');
    text += line + "\r\n";
    filler_body += line + '\0';
  }
  text += "; a comment after the filler\r\n";
  const size_t far_at = text.size();
  text += "[Far]\r\nWhere=beyond\r\n";
  const size_t tail_at = text.size();
  text += "[Tail]\r\n";
  while (text.size() < 100 * 1024) text += "t=" + std::string(60, 't') + "\r\n";
  text += "Last=end";
  Put("BIG.INI", text);
  const char* file = "C:\\BIG.INI";
  ASSERT_GT(far_at, 65536u);
  ASSERT_GT(filler_body.size(), 65536u);

  uint32_t start = 0, end = 0;
  ASSERT_EQ(p_->ProfileLocateSection("Far", &start, &end, file), 1);
  EXPECT_EQ(start, far_at - 1);
  EXPECT_EQ(end, tail_at - 1);
  ASSERT_EQ(p_->ProfileLocateSection("Tail", &start, &end, file), 1);
  EXPECT_EQ(end, text.size());
  EXPECT_EQ(Get("Far", "Where", file), "beyond");
  EXPECT_EQ(Get("Tail", "Last", file), "end");
  EXPECT_EQ(Get("Filler", "Key00000", file), std::string(50, 'v'));
  EXPECT_EQ(Get("Filler", last_key, file), std::string(50, 'v'));

  std::vector<char> buffer(128 * 1024, '#');
  EXPECT_EQ(p_->ProfileGetString("Filler", nullptr, "", buffer.data(), buffer.size(), file),
            filler_body.size());
  EXPECT_EQ(std::string(buffer.data(), filler_body.size() + 1), filler_body + '\0');
  EXPECT_EQ(p_->ProfileGetString("Filler", nullptr, "", buffer.data(), 65536, file), 65534u);
  EXPECT_EQ(std::string(buffer.data(), 65534), filler_body.substr(0, 65534));
  EXPECT_EQ(buffer[65534], '\0');
  EXPECT_EQ(buffer[65535], '\0');
  p_->ProfileFlushAll();
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_);
  ExpectHeapRestored();
}

// The caches keep what they read until the file is forgotten or everything is flushed.
TEST_F(ProfileTest, ForgetAndFlushSeeTheFileAnew) {
  Put("FLUSH.INI", "[S]\nk=old\n");
  const char* file = "C:\\FLUSH.INI";
  EXPECT_EQ(Get("S", "k", file), "old");
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_ + 1);  // the stream stays open

  Put("FLUSH.INI", "[S]\nk=new\n[T]\nt=1\n");
  EXPECT_EQ(Get("S", "k", file), "old");  // another writer's change is not seen yet
  EXPECT_EQ(p_->ProfileForgetFile("c:\\flush.ini"), 1);
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_);
  ExpectHeapRestored();
  EXPECT_EQ(Get("S", "k", file), "new");
  EXPECT_EQ(Get("T", "t", file), "1");

  Put("FLUSH.INI", "[S]\nk=third\n");
  EXPECT_EQ(p_->ProfileForgetFile("C:\\OTHER.INI"), 1);  // not open: nothing to do
  EXPECT_EQ(Get("S", "k", file), "new");
  EXPECT_EQ(p_->ProfileFlushAll(), 0);
  EXPECT_EQ(machine_->files().files_in_use(), baseline_files_);
  ExpectHeapRestored();
  EXPECT_EQ(Get("S", "k", file), "third");
  EXPECT_EQ(Get("T", "t", file), "<default>");

  // A file that could not be opened is tried again on the next lookup.
  EXPECT_EQ(Get("S", "k", "C:\\LATER.INI"), "<default>");
  Put("LATER.INI", "[S]\nk=here\n");
  EXPECT_EQ(Get("S", "k", "C:\\LATER.INI"), "here");
}

TEST_F(ProfileTest, WithoutTheLibraryEveryLookupGivesTheDefault) {
  Put("X.INI", "[S]\nk=value\nn=5\n");
  const VntProfile* p = ProfileTable(nullptr);
  char buffer[16];
  EXPECT_EQ(p->ProfileGetString("S", "k", "dflt", buffer, sizeof(buffer), "C:\\X.INI"), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(p->ProfileGetInt("S", "n", 77, "C:\\X.INI"), 77);
  EXPECT_EQ(p->ProfileGetBool("S", "k", 1, "C:\\X.INI"), 1);
  EXPECT_EQ(p->ProfileLocateSection("S", nullptr, nullptr, "C:\\X.INI"), 0);
  EXPECT_EQ(p->ProfileForgetFile("C:\\X.INI"), 1);
  EXPECT_EQ(p->ProfileFlushAll(), 0);
  p_ = ProfileTable(clib_);
  EXPECT_EQ(p_->ProfileGetInt("S", "n", 77, "C:\\X.INI"), 5);
}

}  // namespace
