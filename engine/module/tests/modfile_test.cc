#include "engine/modfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testmodules.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const ModuleFileLayout& layout) {
  uint32_t size = 0;
  EXPECT_EQ(ModuleFileEncode(layout, nullptr, 0, &size), ERR_BUFFER_TOO_SMALL);
  Bytes out(size);
  EXPECT_EQ(ModuleFileEncode(layout, out.data(), size, &size), STATUS_SUCCESS);
  return out;
}

TEST(ModuleFileEncode, WritesTheHeaderTheJumpTheNameFieldAndTheIdentity) {
  // clang-format off
  const Bytes expected = {
      // MZ header: bytes in the last page 84, 1 page, 1 relocation, 2 header paragraphs,
      // 2 extra paragraphs (20 bytes rounded up), maximum FFFFh, SS:SP, checksum, CS:IP 0,
      // relocation table at 1Ch, overlay 0; the relocation 0000:0024.
      0x4D, 0x5A, 0x54, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0xFF, 0xFF,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,
      0x24, 0x00, 0x00, 0x00,
      // Image: near jump to 20h and three fillers.
      0xE9, 0x1D, 0x00, 0x90, 0x90, 0x90,
      // "unknown dll " and NUL.
      'u', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'd', 'l', 'l', ' ', 0x00,
      // The identity: "FSMD", the id blank-padded, a zero byte.
      'F', 'S', 'M', 'D', 'T', 'E', 'S', 'T', 'A', ' ', ' ', ' ', 0x00,
      // The entry stub (mov ax, 0FFFFh; retf), the segment word, zeros up to 30h.
      0xB8, 0xFF, 0xFF, 0xCB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00,
      // Four bytes of data in the file.
      0x00, 0x00, 0x00, 0x00};
  // clang-format on
  EXPECT_EQ(Encode({"TESTA", 4, 20}), expected);
}

TEST(ModuleFileEncode, AFileOfWholePagesHasZeroBytesInItsLastPage) {
  const Bytes file = Encode({"X", 1024 - kModuleFileMinSize, 0});
  ASSERT_EQ(file.size(), 1024u);
  EXPECT_EQ(file[2] | file[3] << 8, 0);
  EXPECT_EQ(file[4] | file[5] << 8, 2);
  const Bytes one_more = Encode({"X", 1025 - kModuleFileMinSize, 0});
  EXPECT_EQ(one_more[2] | one_more[3] << 8, 1);
  EXPECT_EQ(one_more[4] | one_more[5] << 8, 3);
}

TEST(ModuleFileEncode, RefusesWhatTheHeaderCannotDescribe) {
  uint8_t buffer[256];
  uint32_t size = 7;
  for (const char* id : {"", "testa", "NINECHARS", "A-B"}) {
    EXPECT_EQ(ModuleFileEncode({id, 0, 0}, buffer, sizeof buffer, &size), ERR_INVALID_PARAMETER)
        << id;
  }
  EXPECT_EQ(ModuleFileEncode({nullptr, 0, 0}, buffer, sizeof buffer, &size), ERR_INVALID_PARAMETER);
  EXPECT_EQ(ModuleFileEncode({"X", 0xFFFFFFF0u, 0}, buffer, sizeof buffer, &size),
            ERR_INVALID_PARAMETER);  // more than 65,535 pages
  EXPECT_EQ(ModuleFileEncode({"X", 0, 0x100000}, buffer, sizeof buffer, &size),
            ERR_INVALID_PARAMETER);  // more than 65,535 extra paragraphs
  EXPECT_EQ(ModuleFileEncode({"X", 0, 0}, buffer, kModuleFileMinSize - 1, &size),
            ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kModuleFileMinSize);
}

TEST(ModuleFileEncode, TheResidentSizeRunsToTheEndOfTheDataArea) {
  EXPECT_EQ(ModuleResidentParas(0), 3);  // the data area begins at 30h
  EXPECT_EQ(ModuleResidentParas(1), 4);
  EXPECT_EQ(ModuleResidentParas(16), 4);
  EXPECT_EQ(ModuleResidentParas(17), 5);
  EXPECT_EQ(ModuleResidentParas(0xFFFFFFF0u), 0xFFFF);
}

TEST(ModuleFiles, TheBuildWritesEachRegisteredModuleWithItsDataAreaAsExtraParagraphs) {
  std::ifstream in(std::string(FARSCOPE_TEST_MODULE_DIR) + "/TESTB.DDL", std::ios::binary);
  ASSERT_TRUE(in.good());
  const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const machine::ModuleDescriptor* b = TestModuleB();
  EXPECT_EQ(written, Encode(ModuleFileLayoutOf(*b)));
  ASSERT_GE(written.size(), 12u);
  EXPECT_EQ(written[10] | written[11] << 8, static_cast<int>((b->data_size + 15) / 16));
}

}  // namespace
