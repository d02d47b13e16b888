/*
 * Checks the lookup library through its function table, running on a virtual-clock machine and the
 * C library's real heap. Each test hands over an image or a fallback block and then reads strings,
 * numbers and switches back, mostly with a default that could not be mistaken for the stored
 * value. The library keeps one global state, so the fixture builds it anew for each test and shuts
 * it down afterwards. Free heap totals taken before and after calls show whether image copies and
 * number buffers were returned.
 */
#include "engine/vntmemini.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "engine/vntclib.h"
#include "machine/machine.h"

namespace {

// Takes the literal as an array, so NULs inside it survive; a plain const char* would end at the
// first one. N counts the compiler's closing NUL, which is dropped: "\0" gives a string of one
// byte.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A machine, the C library's heap and VNTMEMINI over it.
class MemIniTest : public ::testing::Test {
 protected:
  // The C library must be up first, because MemIniInit keeps its table and later allocates and
  // frees through it.
  void SetUp() override {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // Allocating in units of max_align_t gives the placement-built state its alignment. The
    // division rounds down and the + 1 makes up for it, so the block is never smaller than the
    // state.
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
    storage_.reset(new std::max_align_t[MemIniStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(MemIniInit(storage_.get(), clib_), STATUS_SUCCESS);
    ini_ = MemIniTable();
  }
  // Reverse order of SetUp: MemIniShutdown frees the image copy through the C library, so that
  // heap must still exist.
  void TearDown() override {
    MemIniShutdown();
    ClibShutdown();
    machine_.reset();
  }
  // Bytes free in the C library's heap. Tests compare two readings rather than rely on an absolute
  // figure.
  uint32_t HeapFree() {
    uint32_t total = 0;
    clib_->ClibHeapStats(nullptr, &total, nullptr);
    return total;
  }
  // Looks a string up in a buffer filled with '#', so a write at or beyond `size` shows up. `size`
  // must not exceed 300. With size 0 no NUL is stored, so the buffer cannot be read as a string
  // and an empty one is returned.
  std::string Get(const char* section, const char* key, const char* def, uint16_t size,
                  uint16_t* length) {
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    *length = ini_->MemIniGetString(section, key, def, buffer, size);
    // Nothing past the buffer size is touched.
    for (size_t i = size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << i;
    return size == 0 ? std::string() : std::string(buffer);
  }

  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_;
  std::unique_ptr<std::max_align_t[]> storage_;
  // Both tables are only function pointers; the state they work on lies in the two storage blocks
  // above.
  const VntClib* clib_ = nullptr;
  const VntMemIni* ini_ = nullptr;
};

// The fixture image, written by hand.
const std::string kImage = Bytes(
    "\0"
    "[Farscope]56\0"  // its NUL and the six lines: 1 + 12 + 7 + 8 + 10 + 7 + 11
    "Compress=On\0"
    "Int=1F\0"
    "Hex=1Fh\0"
    "Mid=x0x10\0"
    "Neg=-1\0"
    "Wide=70000\0"
    "[Empty]1\0"
    "[Farscope]0\0"
    "Second=yes\0"
    "Exact=abcd\0"
    "Empty=\0"
    "Yes=Yes\0"
    "One=1\0"
    "\0");

// The leading NUL is checked but not copied, so the result is one less than the image size. The
// small image has 1 + 5 + 4 + 1 = 11 bytes and gives 10. The lookup after the refused block shows
// that the earlier copy is gone too.
TEST_F(MemIniTest, SetImageCopiesFromTheSecondByteThroughTheDoubleNul) {
  EXPECT_EQ(ini_->MemIniSetImage(kImage.c_str()), kImage.size() - 1);
  EXPECT_EQ(ini_->MemIniSetImage("[Farscope]0"), 0);  // the first byte is not NUL
  uint16_t length = 0;
  EXPECT_EQ(Get("Farscope", "Compress", "dflt", 32, &length), "dflt");
  EXPECT_EQ(ini_->MemIniSetImage(Bytes("\0[S]0\0k=v\0\0").c_str()), 10);
  EXPECT_EQ(Get("S", "k", "dflt", 32, &length), "v");
}

// A new copy is allocated before the old one is freed, so five sets must still leave just one
// block in use. Freeing with no image present is allowed and returns 0.
TEST_F(MemIniTest, RepeatedSetsAndAFailedSetLeakNothing) {
  const uint32_t before = HeapFree();
  for (int i = 0; i < 5; ++i) ASSERT_NE(ini_->MemIniSetImage(kImage.c_str()), 0);
  EXPECT_LT(HeapFree(), before);
  // A block that is not an image drops the copy as well.
  EXPECT_EQ(ini_->MemIniSetImage("not an image"), 0);
  EXPECT_EQ(HeapFree(), before);
  ASSERT_NE(ini_->MemIniSetImage(kImage.c_str()), 0);
  EXPECT_EQ(ini_->MemIniFreeImage(), 0);
  EXPECT_EQ(HeapFree(), before);
  EXPECT_EQ(ini_->MemIniFreeImage(), 0);
}

// A default is cut to fit, but an image value is stored whole or not at all. "70000" with size 3
// therefore leaves the empty default in the buffer and still returns 5, so a result of at least
// `size` tells the caller that the value did not fit.
TEST_F(MemIniTest, GetStringFollowsTheImageAndStaysInsideTheBuffer) {
  ASSERT_NE(ini_->MemIniSetImage(kImage.c_str()), 0);
  struct Case {
    const char* what;
    const char* section;
    const char* key;
    const char* def;
    uint16_t size;
    const char* text;
    uint16_t length;
  };
  const Case cases[] = {
      {"a key", "Farscope", "Compress", "x", 32, "On", 2},
      {"case", "FARSCOPE", "COMPRESS", "x", 32, "On", 2},
      {"only the first of two sections", "Farscope", "Second", "dflt", 32, "dflt", 4},
      {"missing key", "Farscope", "Nothing", "dflt", 32, "dflt", 4},
      {"missing section", "Nowhere", "Compress", "dflt", 32, "dflt", 4},
      {"a section without lines", "Empty", "Compress", "dflt", 32, "dflt", 4},
      {"a value one shorter than the buffer", "Farscope", "Compress", "dflt", 3, "On", 2},
      // A value of exactly the buffer size does not fit: the default stays, and the result is
      // the value's length.
      {"a value exactly filling the buffer", "Farscope", "Compress", "d", 2, "d", 2},
      {"a value longer than the buffer", "Farscope", "Wide", "", 3, "", 5},
      // The default is stored only as far as the buffer holds.
      {"a default longer than the buffer", "Farscope", "Nothing", "abcdef", 4, "abc", 3},
      {"a buffer of one byte", "Farscope", "Nothing", "abcdef", 1, "", 0},
      {"a buffer of no bytes", "Farscope", "Nothing", "abcdef", 0, "", 0},
      {"a null default", "Farscope", "Nothing", nullptr, 8, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint16_t length = 0;
    EXPECT_EQ(Get(c.section, c.key, c.def, c.size, &length), c.text);
    EXPECT_EQ(length, c.length);
  }
}

// The number after a section name leads the walk to the next section. With 0 in [A] the search
// never reaches [B], and j is not taken for a key of [A] either.
TEST_F(MemIniTest, ASectionOfLengthZeroFirstEndsTheWalk) {
  ASSERT_NE(ini_->MemIniSetImage(Bytes("\0[A]0\0k=1\0[B]0\0j=2\0\0").c_str()), 0);
  uint16_t length = 0;
  EXPECT_EQ(Get("B", "j", "none", 16, &length), "none");
  EXPECT_EQ(Get("A", "k", "none", 16, &length), "1");
  EXPECT_EQ(Get("A", "j", "none", 16, &length), "none");
}

// GetInt is GetLong cut to 16 bits: 70000 is 0x11170 and becomes 0x1170, or 4464, and -1 becomes
// 0xFFFF. The default passes through the same cut, while GetBool hands its default back unchanged,
// even 7.
TEST_F(MemIniTest, NumbersAndSwitchesFollowTheValueRules) {
  ASSERT_NE(ini_->MemIniSetImage(kImage.c_str()), 0);
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Int", 9), 1);   // decimal stops at F
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Hex", 9), 31);  // 'h': hex
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Mid", 9), 16);  // "0x" anywhere
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Neg", 9), 0xFFFF);
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Wide", 9), 70000 & 0xFFFF);
  EXPECT_EQ(ini_->MemIniGetLong("Farscope", "Wide", 9), 70000u);
  EXPECT_EQ(ini_->MemIniGetLong("Farscope", "Neg", 9), 0xFFFFFFFFu);
  EXPECT_EQ(ini_->MemIniGetInt("Farscope", "Nothing", 9), 9);
  EXPECT_EQ(ini_->MemIniGetLong("Farscope", "Nothing", 0x12345678), 0x12345678u);
  EXPECT_EQ(ini_->MemIniGetBool("Farscope", "Compress", 7), 1);
  EXPECT_EQ(ini_->MemIniGetBool("Farscope", "Int", 7), 0);
  EXPECT_EQ(ini_->MemIniGetBool("Farscope", "Nothing", 7), 7);  // the default as given

  // In a second image: an empty value gives the default, Yes is on and 1 is off.
  ASSERT_NE(ini_->MemIniSetImage(Bytes("\0[S]0\0Empty=\0Yes=Yes\0One=1\0\0").c_str()), 0);
  EXPECT_EQ(ini_->MemIniGetInt("S", "Empty", 9), 9);
  EXPECT_EQ(ini_->MemIniGetBool("S", "Empty", 5), 5);
  EXPECT_EQ(ini_->MemIniGetBool("S", "Yes", 0), 1);
  // The default is 1 here, so the 0 can only come from the value.
  EXPECT_EQ(ini_->MemIniGetBool("S", "One", 1), 0);
}

// Numbers and switches are fetched into 256 bytes with an empty default. A value of 300 or 258
// characters does not fit, the empty text stays, and that counts as a missing key.
TEST_F(MemIniTest, ANumberTooLongForItsBufferGivesTheDefault) {
  // Built from pieces because the NULs must be added as single characters; inside a literal turned
  // into a string they would cut it short.
  const std::string image = std::string(1, '\0') + "[S]0" + '\0' + "N=" + std::string(300, '7') +
                            '\0' + "B=" + std::string(256, ' ') + "on" + '\0' + '\0';
  ASSERT_NE(ini_->MemIniSetImage(image.c_str()), 0);
  const uint32_t before = HeapFree();
  EXPECT_EQ(ini_->MemIniGetInt("S", "N", 42), 42);
  EXPECT_EQ(ini_->MemIniGetLong("S", "N", 42), 42u);
  EXPECT_EQ(ini_->MemIniGetBool("S", "B", 3), 3);
  EXPECT_EQ(HeapFree(), before);  // the 256-byte buffers went back
}

// The fallback block has no sections, so any section name matches. Its values are cut to the
// buffer, unlike those of an image, and the length returned is that of the cut text.
TEST_F(MemIniTest, WithoutAnImageTheFallbackBlockIsSearched) {
  // MemIniSetFile stores the pointer without copying, so the block must live as long as lookups
  // may use it.
  const std::string block = Bytes(" Port \t= 1494 \0no equals sign\0Name=  Farscope Client\t\0\0");
  EXPECT_EQ(ini_->MemIniSetFile(block.c_str()), 0);
  struct Case {
    const char* key;
    const char* def;
    uint16_t size;
    const char* text;
    uint16_t length;
  };
  const Case cases[] = {
      {"PORT", "x", 16, "1494", 4},
      {"name", "x", 32, "Farscope Client", 15},
      {"name", "x", 9, "Farscope", 8},  // at most size - 1 characters
      {"no equals sign", "dflt", 16, "dflt", 4},
      {"missing", "default", 5, "defa", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    uint16_t length = 0;
    EXPECT_EQ(Get("any section", c.key, c.def, c.size, &length), c.text);
    EXPECT_EQ(length, c.length);
  }
  EXPECT_EQ(ini_->MemIniGetInt("x", "Port", 0), 1494);

  // An image hides the fallback block; freeing it brings the block back.
  ASSERT_NE(ini_->MemIniSetImage(Bytes("\0[S]0\0Port=23\0\0").c_str()), 0);
  // Section x is not in the image, yet the block's 1494 is not used: the fallback counts only
  // while there is no image at all.
  EXPECT_EQ(ini_->MemIniGetInt("x", "Port", 0), 0);
  EXPECT_EQ(ini_->MemIniGetInt("S", "Port", 0), 23);
  ini_->MemIniFreeImage();
  EXPECT_EQ(ini_->MemIniGetInt("S", "Port", 0), 1494);
  // A bare file name yields the defaults, and nothing behind its NUL is read (the sanitizer
  // build sees to that).
  static const char kName[] = "APPSRV.INI";
  ini_->MemIniSetFile(kName);
  uint16_t length = 0;
  EXPECT_EQ(ini_->MemIniGetInt("S", "Port", 77), 77);
  EXPECT_EQ(Get("S", "APPSRV.INI", "dflt", 16, &length), "dflt");
  // An empty block: one empty string.
  static const char kEmpty[2] = {'\0', '\0'};
  ini_->MemIniSetFile(kEmpty);
  EXPECT_EQ(ini_->MemIniGetInt("S", "Port", 78), 78);
}

// This is the state straight after MemIniInit: both pointers are null, and the default's own
// length, 4, is returned.
TEST_F(MemIniTest, WithNoImageAndNoFallbackEveryLookupGivesTheDefault) {
  uint16_t length = 0;
  EXPECT_EQ(Get("S", "k", "dflt", 16, &length), "dflt");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(ini_->MemIniGetInt("S", "k", 5), 5);
  EXPECT_EQ(ini_->MemIniGetBool("S", "k", 1), 1);
}

}  // namespace
