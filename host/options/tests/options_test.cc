// The option parser over the host's own table, command lines as main gives them (the words
// after the program name, mode 8), and the parser's mode bits over a small table of the tests'.
#include "host/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What main does with the parser's result: the usage and that exit status, or it goes on.
bool ShowsUsage(uint16_t result, const HostOptions& o) {
  // A run without words sets kHostOptNoWords, which makes the result nonzero without being an
  // error, so it has to be let through here. Help asks for the usage even when the result is 0.
  return (result != 0 && (result & kHostOptNoWords) == 0) || o.help != 0;
}

// The parser's result bits together with the fields it filled, so that a case can check both after
// one parse.
struct Parsed {
  uint16_t result;
  HostOptions options;
};

Parsed ParseHost(const std::vector<std::string>& words) {
  Parsed p{};
  // Has to come before the parse, because kHostParseKeep leaves untouched whatever no word sets.
  // That is how log_append still holds its "not given" value of 2 in cases without /a.
  HostOptionsInit(&p.options);
  HostOptionRow table[kHostOptionTableSize];
  HostBuildOptionTable(&p.options, table);
  // The parser takes char* words, so the constant strings are copied first. The vector must not
  // grow once the pointers are taken: a short string can keep its characters inside the string
  // object, and moving it would leave argv dangling.
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& w : copies) argv.push_back(w.data());
  // Ends the list with a null pointer as main's argv does. The count passed to the parser leaves
  // it out.
  argv.push_back(nullptr);
  p.result =
      HostParseOptions(static_cast<uint16_t>(words.size()), argv.data(), table, kHostParseKeep);
  return p;
}

// One command line and the complete outcome expected of it. Fields that the words do not touch are
// listed too, so a value stored in the wrong row is noticed.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> words;
  uint16_t result;
  bool usage;
  // Fields that must hold these values afterwards (empty strings where not listed).
  std::string user_name, domain, password, entry_name, initial_program, modem_ini, module_ini;
  uint16_t help, verbose, batch, no_umb;
  // 2 stands for "/a not given"; "/a:1" turns it into 1.
  uint16_t log_append;
  uint32_t class_mask, event_mask;
};

// 25 letters, five more than the user name row takes, so the case that uses it expects the first
// 20. It has to be defined above the table, since objects at namespace scope in one source file
// are constructed in the order of their definitions.
const std::string k25 = "abcdefghijklmnopqrstuvwxy";

// {name, words, result, usage, user, domain, password, entry, cmdline, modem, module,
//  help, verbose, batch, noumb, /a, /c, /e}
// clang-format off
const CommandLineCase kCommandLines[] = {
    {"no words at all", {}, kHostOptNoWords, false, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"help alone", {"/?"}, 0, true, "", "", "", "", "", "", "", 1, 0, 0, 0, 2, 0, 0},
    {"dash prefix and case", {"-USERNAME:x"}, 0, false, "x", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"a name that is only a prefix of a row", {"/user:x"}, kHostOptBad, true, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"values from the next words", {"/username", "x", "/domain", "y"}, 0, false, "x", "y", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"a value longer than the row is cut", {"/username:" + k25}, 0, false, k25.substr(0, 20), "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"two positional words", {"first", "second"}, kHostOptExtraWord, true, "", "", "", "first", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"flag with ':' text is set", {"/batch:yes", "-NOUMB:"}, 0, false, "", "", "", "", "", "", "", 0, 0, 1, 1, 2, 0, 0},
    {"an option given twice", {"/v", "-V"}, kHostOptTwice, true, "", "", "", "", "", "", "", 0, 1, 0, 0, 2, 0, 0},
    {"unknown option", {"/bogus"}, kHostOptBad, true, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"a flag name followed by more letters", {"/vv"}, kHostOptBad, true, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"hex numbers after ':' and as the next word", {"/a:1", "/c:80000000", "/e", "0X1f"}, 0, false, "", "", "", "", "", "", "", 0, 0, 0, 0, 1, 0x80000000, 0x1F},
    {"hex digits stop at the first other character", {"/c:12zz", "/e:zz"}, 0, false, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0x12, 0},
    {"a number beginning with '-' is refused", {"/a:-1"}, kHostOptBad, true, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"a number without a value", {"/c"}, kHostOptBad, true, "", "", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"a string without a value is empty", {"/username", "/domain:d"}, 0, false, "", "d", "", "", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"an option word is never a value", {"/password", "-v"}, 0, false, "", "", "", "", "", "", "", 0, 1, 0, 0, 2, 0, 0},
    {"entry name and logon values", {"Office", "/username:u", "/password:pw", "/cmdline", "notepad"}, 0, false, "u", "", "pw", "Office", "notepad", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"rows with a common beginning", {"/inimodem", "m.ini", "/inimodule:mod.ini"}, 0, false, "", "", "", "", "", "m.ini", "mod.ini", 0, 0, 0, 0, 2, 0, 0},
    {"empty value after ':'", {"/username:", "e"}, 0, false, "", "", "", "e", "", "", "", 0, 0, 0, 0, 2, 0, 0},
    {"help and an error: the first error returns", {"/?", "/bogus", "/v"}, kHostOptBad, true, "", "", "", "", "", "", "", 1, 0, 0, 0, 2, 0, 0},
};
// clang-format on

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// Runs once per row of kCommandLines. An error does not undo earlier work: for "/v" "-V" the
// result is kHostOptTwice, yet verbose stays 1 from the first word.
TEST_P(CommandLineTest, GivesTheResultBitsAndFields) {
  const CommandLineCase& c = GetParam();
  Parsed p = ParseHost(c.words);
  const HostOptions& o = p.options;
  EXPECT_EQ(p.result, c.result);
  EXPECT_EQ(ShowsUsage(p.result, o), c.usage);
  EXPECT_STREQ(o.user_name, c.user_name.c_str());
  EXPECT_STREQ(o.domain, c.domain.c_str());
  EXPECT_STREQ(o.password, c.password.c_str());
  EXPECT_STREQ(o.entry_name, c.entry_name.c_str());
  EXPECT_STREQ(o.initial_program, c.initial_program.c_str());
  EXPECT_STREQ(o.modem_ini, c.modem_ini.c_str());
  EXPECT_STREQ(o.module_ini, c.module_ini.c_str());
  EXPECT_EQ(o.help, c.help);
  EXPECT_EQ(o.verbose, c.verbose);
  EXPECT_EQ(o.batch, c.batch);
  EXPECT_EQ(o.no_umb, c.no_umb);
  EXPECT_EQ(o.log_append, c.log_append);
  EXPECT_EQ(o.class_mask, c.class_mask);
  EXPECT_EQ(o.event_mask, c.event_mask);
}

// GoogleTest wants test names made of letters, digits and underscores, and no two alike. Each
// other character becomes '_', so "help alone" turns into "help_alone". Two case names that differ
// only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(HostTable, CommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                           std::string n;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may hold.
                             n += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
                           }
                           return n;
                         });

// Pins the table that ties option names to fields of HostOptions. A row with the wrong destination
// or size would make the parser store into another field or past the end of one.
TEST(HostOptionTable, RowsInTableOrderWithTheirTypesAndSizes) {
  HostOptions o;
  HostOptionsInit(&o);
  HostOptionRow table[kHostOptionTableSize];
  HostBuildOptionTable(&o, table);
  struct Row {
    const char* name;
    uint16_t type, size;
    const void* destination;
  };
  // Types are written as plain numbers, so a changed constant fails as well. Type 1 goes with
  // 2-byte flags, 4 with strings, 9 with the 2-byte number and 10 with the 4-byte ones. A string's
  // size counts characters without the NUL.
  const Row expected[kHostOptionRowCount] = {
      {"/?", 1, 2, &o.help},
      {"/v", 1, 2, &o.verbose},
      {"/batch", 1, 2, &o.batch},
      {"/username", 4, 20, o.user_name},
      {"/domain", 4, 17, o.domain},
      {"/password", 4, 14, o.password},
      {"/cmdline", 4, 256, o.initial_program},
      {"/workdir", 4, 256, o.work_directory},
      {"/clientname", 4, 20, o.client_name},
      {"/logfile", 4, 260, o.log_file},
      {"/inifarscope", 4, 260, o.farscope_ini},
      {"/inimodem", 4, 260, o.modem_ini},
      {"/inimodule", 4, 260, o.module_ini},
      {"/iniappsrv", 4, 260, o.appsrv_ini},
      {"/noumb", 1, 2, &o.no_umb},
      {"/a", 9, 2, &o.log_append},
      {"/c", 10, 4, &o.class_mask},
      {"/e", 10, 4, &o.event_mask},
      {nullptr, 4, 40, o.entry_name},  // the positional row
  };
  for (int i = 0; i < kHostOptionRowCount; ++i) {
    SCOPED_TRACE(i);
    // A null name here marks the positional row. Its real name may be anything that does not begin
    // with '/' or '-', since such a beginning would make it an option.
    if (expected[i].name != nullptr) {
      EXPECT_STREQ(table[i].name, expected[i].name);
    } else {
      ASSERT_NE(table[i].name, nullptr);
      EXPECT_TRUE(table[i].name[0] != '/' && table[i].name[0] != '-');
    }
    EXPECT_EQ(table[i].type, expected[i].type);
    EXPECT_EQ(table[i].size, expected[i].size);
    EXPECT_EQ(table[i].destination, expected[i].destination);
    EXPECT_EQ(table[i].flags, 0);
  }
  // The null name that ends the table sits one past the counted rows, so an array for it needs
  // kHostOptionRowCount + 1 entries.
  EXPECT_EQ(table[kHostOptionRowCount].name, nullptr);
  // Every string buffer holds its size and a NUL.
  EXPECT_EQ(sizeof o.user_name, 21u);
  // The row allows 14 characters and the buffer has 15 bytes, leaving one for the NUL. Enlarging a
  // row's size without its buffer would break this.
  EXPECT_EQ(sizeof o.password, 15u);
  EXPECT_EQ(sizeof o.entry_name, 41u);
  EXPECT_EQ(sizeof o.log_file, 261u);
  EXPECT_EQ(o.log_append, kHostLogAppendNotGiven);
}

// A small table of the tests' own for the mode bits: a required string, a flag, a number and
// two positional rows.
class ParserModes : public ::testing::Test {
 protected:
  // All destinations start with values that are neither empty nor 0, nor what the tests store, so
  // cleared, kept and newly set can be told apart. The string rows allow 8 characters in arrays of
  // 9. "/number" stands between the two positional rows on purpose, so that finding the second one
  // means stepping over an option row.
  void SetUp() override {
    std::strcpy(text_, "initial");
    flag_ = 7;
    number_ = 9;
    std::strcpy(first_, "one");
    std::strcpy(second_, "two");
    rows_[0] = {"/text", kHostOptionRequired, 0, kHostOptionString, 8, text_};
    rows_[1] = {"/flag", 0, 0, kHostOptionFlag, 2, &flag_};
    rows_[2] = {"first", 0, 0, kHostOptionString, 8, first_};
    rows_[3] = {"/number", 0, 0, kHostOptionHexWord, 2, &number_};
    rows_[4] = {"second", 0, 0, kHostOptionString, 8, second_};
    rows_[5] = {nullptr, 0, 0, 0, 0, nullptr};
  }
  // The words move into a member, so their characters outlive the call. No null pointer is
  // appended here, so the parser has to go by the count alone.
  uint16_t Parse(std::vector<std::string> words, uint16_t mode) {
    words_ = std::move(words);
    std::vector<char*> argv;
    for (std::string& w : words_) argv.push_back(w.data());
    return HostParseOptions(static_cast<uint16_t>(argv.size()), argv.data(), rows_, mode);
  }
  // The parser records a match in the row's own flags, which therefore last beyond the call, in
  // the same field as kHostOptionRequired.
  bool Seen(int row) const { return (rows_[row].flags & kHostOptionSeen) != 0; }

  char text_[9], first_[9], second_[9];
  uint16_t flag_, number_;
  HostOptionRow rows_[6];
  std::vector<std::string> words_;
};

// Mode 0 lacks the keep bit, so the rows that no word names lose their starting values: 7 and 9
// become 0, and "one" and "two" become empty.
TEST_F(ParserModes, WithoutKeepEveryDestinationIsClearedFirst) {
  EXPECT_EQ(Parse({"/text:t"}, 0), 0);
  EXPECT_STREQ(text_, "t");
  EXPECT_EQ(flag_, 0);
  EXPECT_EQ(number_, 0);
  EXPECT_STREQ(first_, "");
  EXPECT_STREQ(second_, "");
}

// Only /text is marked as required. The other rows may be absent without setting a bit, and the
// flag is stored although the result reports an error.
TEST_F(ParserModes, KeepLeavesDestinationsAndAMissingRequiredRowSetsBitZero) {
  EXPECT_EQ(Parse({"/flag"}, kHostParseKeep), kHostOptMissing);
  EXPECT_STREQ(text_, "initial");
  EXPECT_EQ(flag_, 1);
  EXPECT_EQ(number_, 9);
  EXPECT_STREQ(first_, "one");
}

// "a" goes to row 2 and "b" to row 4, past the option row between them. The option given between
// the two words does not disturb the count of positional words.
TEST_F(ParserModes, PositionalWordsFillThePositionalRowsInTableOrder) {
  EXPECT_EQ(Parse({"/text:t", "a", "/number:ff", "b"}, 0), 0);
  EXPECT_STREQ(first_, "a");
  EXPECT_STREQ(second_, "b");
  EXPECT_EQ(number_, 0xFF);
  EXPECT_TRUE(Seen(2));
  EXPECT_TRUE(Seen(4));
}

// With kHostParseGoOn the word "/x" sets the first bit, the second "/flag" the next, "c" finds no
// positional row left, and /text is missing at the end. The good words in between are still
// stored.
TEST_F(ParserModes, GoOnCollectsEveryErrorBit) {
  // Unknown, twice, a third positional word, and the required row never seen.
  EXPECT_EQ(Parse({"/x", "/flag", "/flag", "a", "b", "c"}, kHostParseGoOn),
            kHostOptBad | kHostOptTwice | kHostOptExtraWord | kHostOptMissing);
  EXPECT_STREQ(first_, "a");
  EXPECT_STREQ(second_, "b");
}

// The required /text is absent here too, but kHostOptMissing is not in the result: an early return
// skips that final check.
TEST_F(ParserModes, WithoutGoOnTheFirstErrorReturns) {
  EXPECT_EQ(Parse({"/x", "/flag", "a"}, kHostParseKeep), kHostOptBad);
  EXPECT_EQ(flag_, 7);  // not reached
  EXPECT_STREQ(first_, "one");
}

// /flag is stored and the call ends there. "/text:t" is not read, and its row counts as neither
// missing nor set, so the result is 0.
TEST_F(ParserModes, FirstValueReturnsAfterTheFirstStoredValue) {
  EXPECT_EQ(Parse({"/flag", "/text:t"}, kHostParseFirstValue | kHostParseKeep), 0);
  EXPECT_EQ(flag_, 1);
  EXPECT_STREQ(text_, "initial");
}

// The unknown word is dropped together with the value after its ':', and parsing goes on with the
// next word.
TEST_F(ParserModes, SkipUnknownIgnoresUnknownOptions) {
  EXPECT_EQ(Parse({"/x:1", "/text", "t"}, kHostParseSkipUnknown), 0);
  EXPECT_STREQ(text_, "t");
}

// The rows keep their flags between calls, so without the clearing the second call would report
// both options as given twice.
TEST_F(ParserModes, SeenBitsAreClearedAtEveryCall) {
  EXPECT_EQ(Parse({"/text:t", "/flag"}, 0), 0);
  EXPECT_EQ(Parse({"/text:u", "/flag"}, 0), 0);  // not "given twice"
  EXPECT_STREQ(text_, "u");
}

// The process's argument memory as Linux lays it out: the strings back to back, each with its
// NUL, in one block.
struct ArgumentBlock {
  // Offsets are collected first and turned into pointers only when all bytes are in place, because
  // the vector may move its memory while it grows. A copy of this object would have an argv that
  // points into the original's bytes.
  explicit ArgumentBlock(const std::vector<std::string>& words) {
    for (const std::string& w : words) {
      offsets.push_back(bytes.size());
      bytes.insert(bytes.end(), w.begin(), w.end());
      bytes.push_back('\0');
    }
    for (size_t at : offsets) argv.push_back(bytes.data() + at);
    argv.push_back(nullptr);
  }
  // The block as /proc/<pid>/cmdline shows it, NULs as '|'.
  std::string Shown() const {
    std::string s(bytes.begin(), bytes.end());
    for (char& c : s) c = c == '\0' ? '|' : c;
    return s;
  }
  std::vector<char> bytes;
  std::vector<size_t> offsets;
  std::vector<char*> argv;
};

struct WipeCase {
  std::vector<std::string> words;
  // The number of password values found, not of bytes changed. An empty value after ':' counts as
  // well, though its text stays the same.
  int cleared;
  std::string shown;
};

// The password becomes the one-character placeholder whatever its length; the words after it
// move up and the freed bytes are NULs at the end of the block.
const WipeCase kWipes[] = {
    {{"farscope", "/password:secret", "entry"}, 1, "farscope|/password:*|entry||||||"},
    {{"farscope", "/password:x", "entry"}, 1, "farscope|/password:*|entry|"},
    {{"farscope", "/password:", "entry"}, 1, "farscope|/password:|entry|"},  // nothing to hide
    {{"farscope", "-PASSWORD", "secret", "/v"}, 1, "farscope|-PASSWORD|*|/v||||||"},
    {{"farscope", "/password", "/v"}, 0, "farscope|/password|/v|"},
    {{"farscope", "/username", "/password:pw", "/password", "x"},
     2,
     "farscope|/username|/password:*|/password|*||"},
    {{"farscope", "/cmdline:/password:x", "/passwordx:y"},
     0,
     "farscope|/cmdline:/password:x|/passwordx:y|"},
    {{"farscope", "/domain", "/password:a b"}, 1, "farscope|/domain|/password:*|||"},
    {{"/password:zero"}, 0, "/password:zero|"},  // the program's own word is not an option
};

// For "secret" the six characters shrink to one '*', so "entry" moves up by five bytes and the
// block ends in its own NUL plus five more. The block keeps its length throughout.
TEST(PasswordWipe, ClearsTheValuesInTheArgumentMemoryAndNothingElse) {
  for (const WipeCase& c : kWipes) {
    ArgumentBlock block(c.words);
    SCOPED_TRACE(block.Shown());
    EXPECT_EQ(HostWipePasswordWords(static_cast<int>(c.words.size()), block.argv.data()),
              c.cleared);
    EXPECT_EQ(block.Shown(), c.shown);
    // The word list still points at the words as they now lie.
    std::string listed;
    for (size_t i = 0; i < c.words.size(); ++i) listed += std::string(block.argv[i]) + "|";
    // Cuts the expected block after its last word: the position of the last character that is not
    // '|', plus one for that character and one for its own NUL. "entry||||||" becomes "entry|",
    // which is how the words read through argv are joined.
    EXPECT_EQ(listed, c.shown.substr(0, c.shown.find_last_not_of('|') + 2));
  }
}

// The password stands in a word of its own, so wiping it moves "/username:u" up, and the parser
// finds that option only if argv was adjusted too. Parsing after the wipe yields the placeholder
// as password, so the real one has to be read before it.
TEST(PasswordWipe, TheParserStillReadsTheOtherOptionsAfterTheWipe) {
  ArgumentBlock block({"farscope", "/password", "secret", "/username:u"});
  HostWipePasswordWords(4, block.argv.data());
  HostOptions o;
  HostOptionsInit(&o);
  HostOptionRow table[kHostOptionTableSize];
  HostBuildOptionTable(&o, table);
  // The parser gets the words without the program name, hence 3 and argv + 1, whereas the wipe
  // above takes all 4.
  EXPECT_EQ(HostParseOptions(3, block.argv.data() + 1, table, kHostParseKeep), 0);
  EXPECT_STREQ(o.password, kHostPasswordPlaceholder);
  EXPECT_STREQ(o.user_name, "u");
}

}  // namespace
