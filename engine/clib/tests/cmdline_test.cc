#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clib_world.h"

namespace {

std::vector<std::string> Parse(ClibWorld& w, uint16_t psp, Status* status = nullptr) {
  const VntClib* c = w.clib();
  uint16_t count = 0xFFFF;
  char** words = nullptr;
  Status s = c->ClibParseCommandLine(psp, &count, &words);
  if (status != nullptr) *status = s;
  std::vector<std::string> out;
  if (s != STATUS_SUCCESS) return out;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_NE(words[i], nullptr);
    out.push_back(words[i]);
  }
  EXPECT_EQ(words[count], nullptr);  // the array ends with a null pointer
  c->ClibFreeCommandLine(words);
  return out;
}

TEST(ClibCommandLine, ProgramPathFirstThenTheWordsOfTheTail) {
  struct Case {
    const char* tail;
    std::vector<std::string> words;  // after the program's path
  };
  const Case cases[] = {
      {" args", {"args"}},
      {"", {}},
      {"   ", {}},
      {" one two\tthree ", {"one", "two", "three"}},
      {" /username:smith /password x", {"/username:smith", "/password", "x"}},
      {" \"Sales Server\" /q", {"Sales Server", "/q"}},
      {" \"a  b\"\t\"c\td\"", {"a  b", "c\td"}},
      {" pre\"fix and\"post next", {"prefix andpost", "next"}},
      {" \"\" x", {"", "x"}},
      {" \"unterminated quote", {"unterminated quote"}},
      {"\"tight\"\"er\"", {"tighter"}},
  };
  for (const Case& k : cases) {
    ClibWorld w(nullptr, "C:\\FARSCOPE\\FARSCOPE.EXE", k.tail);
    uint16_t psp = w.psp();
    std::vector<std::string> want = {"C:\\FARSCOPE\\FARSCOPE.EXE"};
    want.insert(want.end(), k.words.begin(), k.words.end());
    EXPECT_EQ(Parse(w, psp), want) << "tail [" << k.tail << "]";
  }
}

TEST(ClibCommandLine, PathComesFromBehindTheEnvironmentStrings) {
  ClibWorld w(nullptr, "D:\\BIN\\FS.EXE", " x",
              {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS;C:\\BIN"});
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"D:\\BIN\\FS.EXE", "x"}));
}

TEST(ClibCommandLine, DamagedEnvironmentsAndTailsStayInBounds) {
  ClibWorld w;
  machine::Arena& arena = w.machine().arena();
  const uint32_t psp = uint32_t{w.psp()} << 4;
  const uint16_t env_seg = arena.Read16(psp + 0x2C);

  // No environment at all: an empty path, the tail still parsed.
  arena.Write16(psp + 0x2C, 0);
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"", "args"}));

  // An environment without its double NUL in the first 32 KB (graphics memory full of 'E').
  arena.Fill(0xA0000, 'E', 0x10000);
  arena.Write16(psp + 0x2C, 0xA000);
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"", "args"}));

  // A count of 0 names no path.
  arena.Fill(0xA0000, 0, 8);
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"", "args"}));

  // A path that does not end within 260 characters is no path.
  arena.Fill(0xA0000, 'E', 0x10000);
  arena.Write32(0xA0000, 0x00010000);  // double NUL, count 1
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"", "args"}));

  // An environment that runs into the end of the address space.
  arena.Fill(0x10FF00, 'E', 0x100);
  arena.Write16(psp + 0x2C, 0xFFFF);
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"", "args"}));
  arena.Write16(psp + 0x2C, env_seg);

  // A length byte above 127 is cut to the 127 bytes the tail can hold.
  arena.Write8(psp + 0x80, 0xFF);
  arena.Fill(psp + 0x81, 'a', 127);
  arena.Fill(psp + 0x100, 'Z', 16);  // what lies behind the prefix is never read
  EXPECT_EQ(Parse(w, w.psp()),
            (std::vector<std::string>{"C:\\FARSCOPE.EXE", std::string(127, 'a')}));
  // The length cuts the text; the CR and what follows it are not read.
  arena.Write8(psp + 0x80, 3);
  arena.Write8(psp + 0x81, ' ');
  arena.Write8(psp + 0x82, 'o');
  arena.Write8(psp + 0x83, 'k');
  EXPECT_EQ(Parse(w, w.psp()), (std::vector<std::string>{"C:\\FARSCOPE.EXE", "ok"}));
}

TEST(ClibCommandLine, BlocksAreCutToSizeAndFreedAgain) {
  ClibWorld w(nullptr, "C:\\FARSCOPE.EXE", " a bb ccc");
  const VntClib* c = w.clib();
  uint16_t psp = w.psp();
  uint32_t free_before = 0, free_after = 0;
  c->ClibHeapStats(nullptr, &free_before, nullptr);
  uint16_t count = 0;
  char** words = nullptr;
  ASSERT_EQ(c->ClibParseCommandLine(psp, &count, &words), STATUS_SUCCESS);
  ASSERT_EQ(count, 4);
  // Five pointers (with the null) and 16 + 2 + 3 + 4 bytes of text, not 128 pointers and 1 KB.
  EXPECT_GE(c->ClibMsize(words), 5 * sizeof(char*));
  EXPECT_LT(c->ClibMsize(words), 8 * sizeof(char*));
  EXPECT_GE(c->ClibMsize(words[0]), 25u);
  EXPECT_LT(c->ClibMsize(words[0]), 40u);
  // The texts lie one behind the other in the one block.
  EXPECT_EQ(words[1], words[0] + 16);
  EXPECT_EQ(words[2], words[1] + 2);
  EXPECT_EQ(words[3], words[2] + 3);
  c->ClibFreeCommandLine(words);
  c->ClibHeapStats(nullptr, &free_after, nullptr);
  EXPECT_EQ(free_after, free_before);
  c->ClibFreeCommandLine(nullptr);
  EXPECT_EQ(c->ClibParseCommandLine(psp, nullptr, &words), ERR_NULL_POINTER);
}

TEST(ClibCommandLine, NoMemoryGivesErrNoMemoryAndLeaksNothing) {
  // With no memory at all, and with room for the word array (1,024 bytes, 260 units) but not
  // for the text block behind it.
  for (bool room_for_array : {false, true}) {
    ClibWorld w;
    const VntClib* c = w.clib();
    void* hole = c->ClibMalloc(1024);
    std::vector<void*> fill;
    while (void* b = c->ClibMallocFar(30000)) fill.push_back(b);
    while (void* b = c->ClibMalloc(100)) fill.push_back(b);
    while (void* b = c->ClibMalloc(8)) fill.push_back(b);
    if (room_for_array) {
      ASSERT_EQ(c->ClibFree(hole), 0);
    } else {
      fill.push_back(hole);
    }
    uint32_t free_before = 0, free_after = 0;
    c->ClibHeapStats(nullptr, &free_before, nullptr);
    Status status = STATUS_SUCCESS;
    EXPECT_TRUE(Parse(w, w.psp(), &status).empty());
    EXPECT_EQ(status, ERR_NO_MEMORY) << room_for_array;
    c->ClibHeapStats(nullptr, &free_after, nullptr);
    EXPECT_EQ(free_after, free_before) << room_for_array;
    for (void* b : fill) ASSERT_EQ(c->ClibFree(b), 0);
  }
}

}  // namespace
