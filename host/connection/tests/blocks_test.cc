// The block operations of the connection image, each against bytes written by hand, and their
// failures when the heap has no room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fakes.h"
#include "host/connection.h"

namespace {

using conntest::Body;
using conntest::HostTest;

std::string Bytes(const HostBlock& block) {
  return block.data == nullptr ? std::string() : std::string(block.data, block.length);
}

class BlocksTest : public HostTest {
 protected:
  // A body of these lines in a heap block.
  HostBlock Make(const std::vector<std::string>& lines) {
    std::string bytes = Body(lines);
    HostBlock block{};
    block.data = static_cast<char*>(clib()->ClibMalloc(static_cast<uint16_t>(bytes.size())));
    EXPECT_NE(block.data, nullptr);
    memcpy(block.data, bytes.data(), bytes.size());
    block.length = static_cast<uint32_t>(bytes.size());
    return block;
  }
};

TEST_F(BlocksTest, CombineKeepsFirstBlockAndAddsOnlyMissingKeys) {
  struct Case {
    const char* what;
    std::vector<std::string> a, b;
    std::string expected;
  };
  const Case cases[] = {
      {"disjoint keys follow in b's order",
       {"A=1", "B=2"},
       {"D=4", "C=3"},
       std::string("A=1\0B=2\0D=4\0C=3\0\0", 17)},
      {"a key a holds is not taken, whatever its case",
       {"Colour=red"},
       {"COLOUR=blue", "Size=2"},
       std::string("Colour=red\0Size=2\0\0", 19)},
      {"keys with blanks inside are whole keys",
       {"Current Dialing Prefix=Home"},
       {"Current Card=x", "Current Dialing Prefix=Work"},
       std::string("Current Dialing Prefix=Home\0Current Card=x\0\0", 44)},
      {"an empty a takes all of b", {}, {"K=v"}, std::string("K=v\0\0", 5)},
      {"an empty b adds nothing", {"K=v"}, {}, std::string("K=v\0\0", 5)},
      {"both empty", {}, {}, std::string("\0", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostBlock a = Make(c.a);
    HostBlock b = Make(c.b);
    HostBlock result{};
    ASSERT_EQ(CombinePrivateProfileEntries(&a, &b, &result), STATUS_SUCCESS);
    EXPECT_EQ(Bytes(result), c.expected);
    HostBlockFree(&a);
    HostBlockFree(&b);
    HostBlockFree(&result);
  }
  ExpectHeapRestored();
}

TEST_F(BlocksTest, AddEntryReplacesTheFirstLineOfItsKeyOrAppends) {
  HostBlock body = Make({"ClientName=old", "Other=1", "clientname=second"});
  ASSERT_EQ(AddEntrySection(&body, "ClientName", "HOSTPC"), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(body), std::string("ClientName=HOSTPC\0Other=1\0clientname=second\0\0", 45));
  ASSERT_EQ(AddEntrySection(&body, "New", ""), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(body),
            std::string("ClientName=HOSTPC\0Other=1\0clientname=second\0New=\0\0", 50));
  HostBlockFree(&body);
  ExpectHeapRestored();
}

// Sections go in front: the first one put in stays last with n = 0; every other header carries
// the bytes from its NUL through its last line's NUL.
TEST_F(BlocksTest, HeadersAndConcatenationEncodeAsTheImageFormat) {
  HostImage image{};
  HostBlock server = Make({"Username=bob", "Address=srv"});
  HostBlock empty{};
  ASSERT_TRUE(HostBlockEmpty(&empty));
  HostBlock com = Make({"BaudRate=9600"});
  HostImageSection* s = nullptr;
  ASSERT_EQ(AddHeaderSection(&server, "Server", &s), STATUS_SUCCESS);
  EXPECT_EQ(server.data, nullptr);  // taken over
  ASSERT_EQ(ConcatSections(&image, s), STATUS_SUCCESS);
  ASSERT_EQ(AddHeaderSection(&empty, "Empty", &s), STATUS_SUCCESS);
  ASSERT_EQ(ConcatSections(&image, s), STATUS_SUCCESS);
  ASSERT_EQ(AddHeaderSection(&com, "COM1", &s), STATUS_SUCCESS);
  ASSERT_EQ(ConcatSections(&image, s), STATUS_SUCCESS);

  // "[COM1]" n: 1 + 14 = 15; "[Empty]" n: 1; "[Server]0".
  const std::string expected = std::string("\0[COM1]15\0BaudRate=9600\0", 24) +
                               std::string("[Empty]1\0", 9) +
                               std::string("[Server]0\0Username=bob\0Address=srv\0\0", 36);
  EXPECT_EQ(image.size, expected.size());
  char* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(HostImageEncode(&image, &bytes, &size), STATUS_SUCCESS);
  EXPECT_EQ(std::string(bytes, size), expected);
  clib()->ClibFree(bytes);
  HostImageFree(&image);
  ExpectHeapRestored();
}

TEST_F(BlocksTest, ImageNeverGrowsBeyondTheFormatsLimit) {
  // One section of 65,520 bytes fits; a second one no longer does.
  std::string value(65500, 'x');
  HostImage image{};
  HostBlock big{};
  ASSERT_TRUE(HostBlockEmpty(&big));
  ASSERT_EQ(AddEntrySection(&big, "Key", value.c_str()), STATUS_SUCCESS);
  HostImageSection* s = nullptr;
  ASSERT_EQ(AddHeaderSection(&big, "Big", &s), STATUS_SUCCESS);
  ASSERT_EQ(ConcatSections(&image, s), STATUS_SUCCESS);
  // "\0" "[Big]0\0" "Key=" value "\0" "\0"
  EXPECT_EQ(image.size, 1u + 7u + 4u + 65500u + 1u + 1u);

  HostBlock more{};
  ASSERT_TRUE(HostBlockEmpty(&more));
  ASSERT_EQ(AddEntrySection(&more, "K", std::string(30, 'y').c_str()), STATUS_SUCCESS);
  ASSERT_EQ(AddHeaderSection(&more, "More", &s), STATUS_SUCCESS);
  EXPECT_EQ(ConcatSections(&image, s), ERR_CONCAT_SECTIONS);
  // The refused section stays the caller's; the image is unchanged.
  EXPECT_EQ(image.first->next, nullptr);
  HostImage alone{s, 0};
  HostImageFree(&alone);

  char* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(HostImageEncode(&image, &bytes, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, image.size);
  clib()->ClibFree(bytes);
  HostImageFree(&image);
  ExpectHeapRestored();
}

TEST_F(BlocksTest, NamesThatCannotHeadASectionAreRefused) {
  HostBlock body = Make({"K=v"});
  HostImageSection* s = nullptr;
  EXPECT_EQ(AddHeaderSection(&body, "Bad]Name", &s), ERR_ADD_HEADER_SECTION);
  EXPECT_EQ(s, nullptr);
  EXPECT_NE(body.data, nullptr);  // still the caller's
  HostBlockFree(&body);
  ExpectHeapRestored();
}

// Every operation reports its own code when the heap has no room, and leaves nothing behind.
TEST_F(BlocksTest, EachOperationReportsItsOwnCodeWithoutMemory) {
  HostBlock a = Make({"A=1"});
  HostBlock b = Make({"B=2"});
  HostBlock result{};
  HostImageSection* s = nullptr;
  FailAllocations(0);
  EXPECT_EQ(CombinePrivateProfileEntries(&a, &b, &result), ERR_COMBINE_ENTRIES);
  EXPECT_EQ(result.data, nullptr);
  EXPECT_EQ(AddEntrySection(&a, "C", "3"), ERR_ADD_ENTRY_SECTION);
  EXPECT_EQ(std::string(a.data, a.length), std::string("A=1\0\0", 5));  // unchanged
  EXPECT_EQ(AddHeaderSection(&a, "Name", &s), ERR_ADD_HEADER_SECTION);
  // The header's name copy is the second allocation: the first one is given back.
  FailAllocations(1);
  EXPECT_EQ(AddHeaderSection(&a, "Name", &s), ERR_ADD_HEADER_SECTION);
  AllowAllocations();
  HostBlockFree(&a);
  HostBlockFree(&b);
  ExpectHeapRestored();
}

}  // namespace
