/*
 * Checks the image format from both sides: the builder's output against bytes written by hand, and
 * the search against images written by hand, well formed and damaged. The hand-written images keep
 * an error shared by builder and search from hiding itself. A last test joins the two by searching
 * what the builder wrote. The search tests run over tables of lookups and pass the image without
 * its leading NUL.
 */
#include "engine/memimage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Image bytes written by hand; the literal's own closing NUL is not part of it.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // The explicit length keeps the embedded NULs; building from the pointer alone would stop at the
  // first one, leaving an empty string.
  return std::string(text, N - 1);
}

TEST(MemIniImageBuild, WritesTheFormatByteForByte) {
  const char* farscope[] = {"Compress=On", "Port=1494"};
  const char* last[] = {"a="};
  const MemIniSection sections[] = {
      {"Farscope", farscope, 2},
      {"Empty", nullptr, 0},
      {"Last", last, 1},
  };
  // n of [Farscope]: its NUL (1) + "Compress=On" and NUL (12) + "Port=1494" and NUL (10) = 23;
  // of [Empty]: its NUL alone; the last section has 0.
  const std::string expected =
      Bytes("\0[Farscope]23\0Compress=On\0Port=1494\0[Empty]1\0[Last]0\0a=\0\0");
  char buffer[128];
  uint32_t size = 0;
  ASSERT_EQ(MemIniImageBuild(sections, 3, buffer, sizeof buffer, &size), STATUS_SUCCESS);
  EXPECT_EQ(std::string(buffer, size), expected);
  // The size found by scanning must agree with the size the builder counted, here 57 bytes.
  EXPECT_EQ(MemIniImageSize(buffer), expected.size());

  // Exactly the size fits; one byte less gives the size needed.
  EXPECT_EQ(MemIniImageBuild(sections, 3, buffer, static_cast<uint32_t>(expected.size()), &size),
            STATUS_SUCCESS);
  EXPECT_EQ(
      MemIniImageBuild(sections, 3, buffer, static_cast<uint32_t>(expected.size() - 1), &size),
      ERR_BUFFER_TOO_SMALL);
  // The failed call still reports the full size, so a caller can allocate and try again.
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(MemIniImageBuild(sections, 3, nullptr, 0, &size), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
}

TEST(MemIniImageBuild, RefusesWhatTheFormatCannotCarry) {
  const char* empty_line[] = {""};
  const char* bracket_line[] = {"[x=1"};
  const char* ok[] = {"k=v"};
  // Longer than a whole image may be, so the line is refused whatever the buffer's size.
  const std::string huge(70000, 'v');
  const char* huge_line[] = {huge.c_str()};
  const MemIniSection bad_name[] = {{"a]b", ok, 1}};
  const MemIniSection bad_empty[] = {{"S", empty_line, 1}};
  const MemIniSection bad_bracket[] = {{"S", bracket_line, 1}};
  const MemIniSection too_big[] = {{"S", huge_line, 1}};
  char buffer[64];
  uint32_t size = 1;
  // A count of 0 is refused before a record is looked at, so the bad name plays no part here.
  EXPECT_EQ(MemIniImageBuild(bad_name, 0, buffer, sizeof buffer, &size), ERR_INVALID_PARAMETER);
  for (const MemIniSection* s : {bad_name, bad_empty, bad_bracket, too_big}) {
    // The oversized line must give the parameter error and not the buffer error: the limit is
    // checked while the lines are measured, before the section is written.
    EXPECT_EQ(MemIniImageBuild(s, 1, buffer, sizeof buffer, &size), ERR_INVALID_PARAMETER);
  }
}

TEST(MemIniImageSize, EndsAtTheFirstDoubleNul) {
  // 1 leading NUL, 5 for the header with its NUL, 3 for "k=v" and 2 closing NULs make 11; the
  // bytes behind them do not count.
  EXPECT_EQ(MemIniImageSize(Bytes("\0[S]0\0k=v\0\0garbage").c_str()), 11u);
  EXPECT_EQ(MemIniImageSize(Bytes("\0\0\0").c_str()), 3u);
  EXPECT_EQ(MemIniImageSize("[S]0"), 0u);  // the first byte is not NUL
  EXPECT_EQ(MemIniImageSize(nullptr), 0u);
  // No double NUL within 65,535 bytes: not an image.
  std::string endless(70000, 'x');
  endless[0] = '\0';
  // NULs at even offsets with 'x' between them: plenty of string ends, but no two side by side.
  for (size_t i = 2; i < endless.size(); i += 2) endless[i] = '\0';
  EXPECT_EQ(MemIniImageSize(endless.c_str()), 0u);
}

// Looks a key up in an image written by hand (the body is the image from its second byte).
struct Lookup {
  const char* what;
  // Held as a string with its length, since the images contain NULs; a found value points into it.
  std::string image;
  const char* section;
  const char* key;
  const char* value;  // nullptr: not found
};

// Where n is 5 it covers the header's NUL and a three-character line with its NUL; n is 1 for a
// section without lines. The rows with n = 0 on a first section show that the sections behind it
// are out of reach while its own lines are still found.
TEST(MemIniImageFind, WalksSectionsAndLinesAsTheFormatSays) {
  const Lookup cases[] = {
      {"a key", Bytes("\0[A]5\0k=1\0[B]0\0j=2\0\0"), "B", "j", "2"},
      {"case of section and key", Bytes("\0[Farscope]0\0Compress=On\0\0"), "FARSCOPE", "COMPRESS",
       "On"},
      {"first section of n = 0 ends the walk", Bytes("\0[A]0\0k=1\0[B]0\0j=2\0\0"), "B", "j",
       nullptr},
      {"its own lines stop at the next header", Bytes("\0[A]0\0k=1\0[B]0\0j=2\0\0"), "A", "j",
       nullptr},
      {"in the first section of n = 0", Bytes("\0[A]0\0k=1\0[B]0\0j=2\0\0"), "A", "k", "1"},
      {"only the first of two sections is searched", Bytes("\0[S]5\0x=1\0[S]0\0y=2\0\0"), "S", "y",
       nullptr},
      {"the first of two sections", Bytes("\0[S]5\0x=1\0[S]0\0y=2\0\0"), "s", "X", "1"},
      {"an empty value", Bytes("\0[S]0\0k=\0\0"), "S", "k", ""},
      {"a value holding '='", Bytes("\0[S]0\0k=a=b\0\0"), "S", "k", "a=b"},
      {"a key that is a prefix", Bytes("\0[S]0\0kk=1\0\0"), "S", "k", nullptr},
      {"a line without '='", Bytes("\0[S]0\0plain\0k=v\0\0"), "S", "plain", nullptr},
      {"behind a line without '='", Bytes("\0[S]0\0plain\0k=v\0\0"), "S", "k", "v"},
      {"a line beginning with '[' ends the section", Bytes("\0[S]0\0[x\0k=v\0\0"), "S", "k",
       nullptr},
      {"a section without lines", Bytes("\0[E]1\0[S]0\0k=v\0\0"), "S", "k", "v"},
      {"no such section", Bytes("\0[A]5\0k=1\0[B]0\0j=2\0\0"), "C", "k", nullptr},
      {"an empty image", Bytes("\0\0\0"), "S", "k", nullptr},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.what);
    // A nonzero start shows that a failed search clears the length itself.
    uint32_t length = 99;
    const char* found = MemIniImageFind(
        c.image.data() + 1, static_cast<uint32_t>(c.image.size() - 1), c.section, c.key, &length);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(length, 0u);
    } else {
      ASSERT_NE(found, nullptr);
      // Comparing by the returned length checks that length as well as the start of the value.
      EXPECT_EQ(std::string(found, length), c.value);
    }
  }
}

// Each damaged header stands before a section that a careless walk might reach. 4294967301 would
// wrap to 5 and land exactly on "[B]". With n = 3 the target is 4 + 3 = 7, but the byte before it
// is '=', not a NUL. An n onto the final NUL passes the checks and simply ends the walk.
TEST(MemIniImageFind, NeverFollowsASectionLengthOutOfTheImage) {
  const Lookup cases[] = {
      {"n past the end", Bytes("\0[A]99\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"n onto the final NUL", Bytes("\0[A]5\0k=1\0\0"), "B", "j", nullptr},
      {"n of 65,536 and more", Bytes("\0[A]4294967301\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"a negative n", Bytes("\0[A]-5\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"n into the middle of a line", Bytes("\0[A]3\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"a header without ']'", Bytes("\0[A5\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"a header without '['", Bytes("\0A]5\0k=1\0[B]0\0j=2\0\0"), "B", "j", nullptr},
      {"a section that is still read", Bytes("\0[A]99\0k=1\0[B]0\0j=2\0\0"), "A", "k", "1"},
  };
  for (const Lookup& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t length = 0;
    const char* found = MemIniImageFind(
        c.image.data() + 1, static_cast<uint32_t>(c.image.size() - 1), c.section, c.key, &length);
    if (c.value == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(std::string(found, length), c.value);
    }
  }
  // A body that does not end in NULs (not made by MemIniSetImage) is not read past its size.
  const std::string cut = "[A]0";
  // The header has no NUL within the four bytes given, so it is refused before its name is
  // compared.
  EXPECT_EQ(MemIniImageFind(cut.data(), static_cast<uint32_t>(cut.size()), "A", "k", nullptr),
            nullptr);
  // Here the header is complete but the line lacks its NUL, so even a matching key gives no value.
  const std::string open_line = Bytes("[A]0\0k=1");
  EXPECT_EQ(
      MemIniImageFind(open_line.data(), static_cast<uint32_t>(open_line.size()), "A", "k", nullptr),
      nullptr);
}

TEST(MemIniImageFind, ReadsWhatTheBuilderWrites) {
  const char* a[] = {"Key1=one", "Key2=two"};
  const char* b[] = {"Key1=other"};
  // The builder accepts a repeated name; the search then sees just the first "Alpha".
  const MemIniSection sections[] = {{"Alpha", a, 2}, {"Beta", b, 1}, {"Alpha", b, 1}};
  char image[128];
  uint32_t size = 0;
  ASSERT_EQ(MemIniImageBuild(sections, 3, image, sizeof image, &size), STATUS_SUCCESS);
  uint32_t length = 0;
  // Reaching "Beta" takes one hop over "Alpha", whose n is 1 + 9 + 9 = 19. Names are given in
  // another case than they were built with.
  const char* v = MemIniImageFind(image + 1, size - 1, "beta", "key1", &length);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, length), "other");
  // "Key2" is the second line of the first "Alpha", so the search must step over "Key1=one" to
  // reach it.
  v = MemIniImageFind(image + 1, size - 1, "ALPHA", "Key2", &length);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, length), "two");
}

}  // namespace
