/*
 * Checks the buffered file streams of the emulated C library from outside, through the functions a
 * ClibWorld's clib() hands out. A test places bytes on the host side with WriteHostFile, opens the
 * same name as a stream, and compares what reading, line reading, telling and seeking give with
 * worked-out values; for writing it goes the other way and reads the host file back. Much of the
 * data is laid out around the 1024-byte stream buffer, because translation and position keeping
 * are hardest where one fill ends and the next begins.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clib_world.h"

namespace {

// Everything a stream gives through ClibFileRead, in reads of `chunk` bytes.
std::string ReadAll(const VntClib* c, ClibStream* s, uint16_t chunk) {
  // The record size is 1, so the count returned is also the number of bytes to append. The first
  // read that gives 0 ends the loop, so a stream that gave 0 before its end would show up as a
  // text cut short.
  std::string out;
  std::vector<char> buffer(chunk);
  for (;;) {
    uint16_t got = c->ClibFileRead(buffer.data(), 1, chunk, s);
    if (got == 0) break;
    out.append(buffer.data(), got);
  }
  return out;
}

TEST(ClibStream, TextReadsTurnCrLfIntoLfAcrossTheBufferBoundary) {
  const std::string a1023(1023, 'a');
  const std::string a1024(1024, 'a');
  struct Case {
    const char* what;
    std::string file;
    std::string text;  // what a text stream gives
  };
  // With 1023 letters in front, the next byte has index 1023, the last of the first buffer, and
  // whatever follows opens the second fill. A Ctrl+Z is expected to vanish when it is the last
  // byte of a fill, even with "zz" still to come, but to stay when it lies inside one.
  const Case cases[] = {
      {"plain", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"CR LF split by the 1024-byte buffer", a1023 + "\r\nb\r\n", a1023 + "\nb\n"},
      {"lone CR at the buffer's end", a1023 + "\rx", a1023 + "\rx"},
      {"CR at the buffer's end, CR LF after", a1023 + "\r\r\nx", a1023 + "\r\nx"},
      {"CR at the end of the file", "end\r", "end\r"},
      {"lone LF and CR", "a\nb\rc", "a\nb\rc"},
      {"Ctrl+Z ending the file", "abc\x1a", "abc"},
      {"Ctrl+Z inside",
       "a\x1a"
       "b",
       "a\x1a"
       "b"},
      {"Ctrl+Z ending a full buffer", a1023 + "\x1azz", a1023 + "zz"},
      {"Ctrl+Z right after the buffer", a1024 + "\x1a", a1024},
      {"empty", "", ""},
  };
  for (const Case& k : cases) {
    ClibWorld w;
    const VntClib* c = w.clib();
    w.WriteHostFile("TEXT.TXT", k.file);
    // One byte at a time, a size that does not divide 1024, and one larger than the buffer: the
    // result must not depend on how the caller slices its reads.
    for (uint16_t chunk : {uint16_t{1}, uint16_t{7}, uint16_t{4000}}) {
      ClibStream* text = c->ClibFileOpen("C:\\TEXT.TXT", "r");
      ASSERT_NE(text, nullptr) << k.what;
      EXPECT_EQ(ReadAll(c, text, chunk), k.text) << k.what << ", chunk " << chunk;
      EXPECT_EQ(c->ClibFileClose(text), 0);
      // A binary stream gives the bytes as they are.
      ClibStream* binary = c->ClibFileOpen("C:\\TEXT.TXT", "rb");
      ASSERT_NE(binary, nullptr);
      EXPECT_EQ(ReadAll(c, binary, chunk), k.file) << k.what << ", chunk " << chunk;
      EXPECT_EQ(c->ClibFileClose(binary), 0);
    }
  }
}

TEST(ClibStream, ReadCountsSizeTimesCount) {
  ClibWorld w;
  const VntClib* c = w.clib();
  w.WriteHostFile("DATA.BIN", "0123456789");
  ClibStream* s = c->ClibFileOpen("DATA.BIN", "rb");
  ASSERT_NE(s, nullptr);
  char buffer[16] = {};
  // Two records of 3 bytes take 6 of the ten, which leaves 4 for the next call although it asks
  // for 16.
  EXPECT_EQ(c->ClibFileRead(buffer, 3, 2, s), 6);
  EXPECT_EQ(std::string(buffer, 6), "012345");
  EXPECT_EQ(c->ClibFileRead(buffer, 4, 4, s), 4);  // bytes read, not records
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(c->ClibFileRead(buffer, 4, 4, s), 0);
  EXPECT_EQ(c->ClibFileClose(s), 0);
}

TEST(ClibStream, ModesOpenCreateOrRefuse) {
  ClibWorld w;
  const VntClib* c = w.clib();
  EXPECT_EQ(c->ClibFileOpen("MISSING.TXT", "rb"), nullptr);
  EXPECT_EQ(c->ClibFileOpen("MISSING.TXT", "r"), nullptr);
  EXPECT_FALSE(w.HostFileExists("MISSING.TXT"));
  // An unsupported or empty mode is refused before anything is created, which the check on the
  // host file confirms.
  EXPECT_EQ(c->ClibFileOpen("NEW.TXT", "a"), nullptr);
  EXPECT_EQ(c->ClibFileOpen("NEW.TXT", ""), nullptr);
  EXPECT_FALSE(w.HostFileExists("NEW.TXT"));

  // "w" recreates the file and opens it for writing only.
  w.WriteHostFile("OLD.TXT", "old contents");
  ClibStream* s = c->ClibFileOpen("OLD.TXT", "wb");
  ASSERT_NE(s, nullptr);
  // The old contents are gone as soon as the file is opened, before any write.
  EXPECT_EQ(w.ReadHostFile("OLD.TXT"), "");
  char byte;
  EXPECT_EQ(c->ClibFileRead(&byte, 1, 1, s), 0);
  // "Key=-5" is 6 characters and CR LF adds 2. The stream is binary, so the CR does not depend on
  // text mode.
  EXPECT_EQ(c->ClibFilePrintf(s, "%s=%d\n", "Key", -5), 8);  // "\n" is written as CR LF
  EXPECT_EQ(c->ClibFilePrintf(s, "%lu", uint32_t{4000000000u}), 10);
  EXPECT_EQ(c->ClibFileClose(s), 0);
  EXPECT_EQ(w.ReadHostFile("OLD.TXT"), "Key=-5\r\n4000000000");

  // Closing gives back the record and the buffer.
  uint32_t before = 0, after = 0;
  // Taken while no stream is open, so the comparison covers exactly one open and close.
  c->ClibHeapStats(nullptr, &before, nullptr);
  s = c->ClibFileOpen("OLD.TXT", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & kClibStreamBinary, 0);
  EXPECT_GE(c->ClibMsize(s->buffer), kClibStreamBufferSize);
  EXPECT_EQ(c->ClibFileClose(s), 0);
  c->ClibHeapStats(nullptr, &after, nullptr);
  EXPECT_EQ(after, before);
}

TEST(ClibStream, PrintfIsCutAtItsBuffer) {
  ClibWorld w;
  const VntClib* c = w.clib();
  ClibStream* s = c->ClibFileOpen("LONG.TXT", "w");
  ASSERT_NE(s, nullptr);
  const std::string long_text(700, 'x');
  // The result counts the characters written, not the 700 the full text would need.
  EXPECT_EQ(c->ClibFilePrintf(s, "%s", long_text.c_str()), 511);
  EXPECT_EQ(c->ClibFileClose(s), 0);
  EXPECT_EQ(w.ReadHostFile("LONG.TXT"), std::string(511, 'x'));
}

TEST(ClibStream, GetsSkipsLineEndsInFrontAndStopsAtTheNext) {
  ClibWorld w;
  const VntClib* c = w.clib();
  w.WriteHostFile("LINES.TXT", "\r\n\r\nfirst\r\n\nsecond line\nthird\rfourth\r\nabcdefgh\r\nlast");
  // Both modes must give the same lines, since a CR, an LF or a run of them ends a line whether or
  // not CR LF was translated first.
  for (const char* mode : {"r", "rb"}) {
    ClibStream* s = c->ClibFileOpen("LINES.TXT", mode);
    ASSERT_NE(s, nullptr);
    char line[64];
    std::vector<std::string> got;
    while (c->ClibFileGets(line, sizeof line, s) != 0) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second line", "third", "fourth", "abcdefgh",
                                             "last"}))
        << mode;
    // Blank lines are skipped, never returned as length 0, so 0 can only mean the end here; the
    // buffer is still set to an empty string.
    EXPECT_EQ(c->ClibFileGets(line, sizeof line, s), 0);
    EXPECT_STREQ(line, "");
    EXPECT_EQ(c->ClibFileClose(s), 0);
  }
  // At most size - 1 characters; the rest of the line comes with the next call.
  ClibStream* s = c->ClibFileOpen("LINES.TXT", "r");
  char small[4];
  std::vector<std::string> got;
  uint16_t length;
  // Three characters fit beside the NUL. "fourth" fills two calls exactly, and its line end is
  // then skipped at the front of the next call, so no empty piece comes between "rth" and "abc".
  while ((length = c->ClibFileGets(small, sizeof small, s)) != 0) {
    EXPECT_EQ(length, std::string(small).size());
    got.push_back(small);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"fir", "st", "sec", "ond", " li", "ne", "thi", "rd",
                                           "fou", "rth", "abc", "def", "gh", "las", "t"}));
  EXPECT_EQ(c->ClibFileClose(s), 0);
}

TEST(ClibStream, TellAndUnreadLineFollowTheReaderExactly) {
  ClibWorld w;
  const VntClib* c = w.clib();
  // Lines of 25 bytes (23 characters and CR LF): line 40 begins at 1000 and its CR is the last
  // byte of the first 1024-byte buffer, its LF the first of the next.
  auto text_of = [](int i) {
    // The number is padded to five digits so that every line has the same length and line i begins
    // at byte i * 25.
    char line[32];
    std::snprintf(line, sizeof line, "line %05d.............", i);
    return std::string(line);
  };
  std::string file;
  for (int i = 0; i < 200; ++i) file += text_of(i) + "\r\n";
  w.WriteHostFile("MANY.TXT", file);
  ClibStream* s = c->ClibFileOpen("MANY.TXT", "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c->ClibFileTell(s), 0);
  char line[32];
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(c->ClibFileGets(line, sizeof line, s), 23);
    ASSERT_EQ(line, text_of(i));
    // The file position less the bytes still buffered: just after this line's LF, also when
    // the CR LF was turned into LF and when the buffer was refilled on the way.
    ASSERT_EQ(c->ClibFileTell(s), (i + 1) * 25) << i;
    if (i % 37 == 5 || i == 40) {
      c->ClibFileUnreadLine(s);
      EXPECT_EQ(c->ClibFileTell(s), i * 25);
      ASSERT_EQ(c->ClibFileGets(line, sizeof line, s), 23);
      EXPECT_EQ(line, text_of(i));
      EXPECT_EQ(c->ClibFileTell(s), (i + 1) * 25);
    }
  }
  ASSERT_EQ(c->ClibFileSeek(s, 40 * 25, 0), 40 * 25);
  ASSERT_EQ(c->ClibFileGets(line, sizeof line, s), 23);
  EXPECT_EQ(line, text_of(40));
  ASSERT_EQ(c->ClibFileGets(line, sizeof line, s), 23);
  EXPECT_EQ(line, text_of(41));
  c->ClibFileUnreadLine(s);
  ASSERT_EQ(c->ClibFileGets(line, sizeof line, s), 23);
  EXPECT_EQ(line, text_of(41));
  EXPECT_EQ(c->ClibFileClose(s), 0);
}

TEST(ClibStream, SeekDropsTheBufferAndCountsFromTheReader) {
  ClibWorld w;
  const VntClib* c = w.clib();
  std::string file;
  // The letters repeat every 26 bytes, and 1024 is not a multiple of 26, so a position wrong by
  // one whole buffer gives a different letter.
  for (int i = 0; i < 3000; ++i) file += static_cast<char>('A' + i % 26);
  w.WriteHostFile("SEEK.BIN", file);
  ClibStream* s = c->ClibFileOpen("SEEK.BIN", "rb");
  ASSERT_NE(s, nullptr);
  char buffer[16];
  ASSERT_EQ(c->ClibFileRead(buffer, 1, 10, s), 10);
  EXPECT_EQ(c->ClibFileTell(s), 10);  // DOS stands at 1024; 1014 bytes are buffered
  struct Step {
    int32_t offset;
    int origin;
    int32_t position;
  };
  // The steps run in order on one stream, and each is followed by a one-byte read, so those with
  // origin 1 depend on the step before. The first goes from 10 to 15; counted from where DOS
  // stands it would land at 1029.
  const Step steps[] = {
      {5, 1, 15},   // from where the reader stands
      {-3, 1, 13},  // 16 after the byte read, less 3
      {100, 0, 100}, {-1, 2, 2999}, {2000, 0, 2000},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(c->ClibFileSeek(s, step.offset, step.origin), step.position);
    EXPECT_EQ(c->ClibFileTell(s), step.position);
    ASSERT_EQ(c->ClibFileRead(buffer, 1, 1, s), 1);
    EXPECT_EQ(buffer[0], file[static_cast<size_t>(step.position)]) << step.position;
  }
  // An unknown origin is answered with -1, as are closing and telling on a null stream below.
  EXPECT_EQ(c->ClibFileSeek(s, 0, 7), -1);
  EXPECT_EQ(c->ClibFileClose(s), 0);
  EXPECT_EQ(c->ClibFileClose(nullptr), -1);
  EXPECT_EQ(c->ClibFileTell(nullptr), -1);
}

}  // namespace
