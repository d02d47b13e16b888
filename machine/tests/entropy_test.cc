// The random device as a program on the machine reaches it: opened by name through DOS, read
// and written through its handle.
#include "machine/entropy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

MachineConfig VirtualPc() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.frontend = Frontend::kHeadless;
  return cfg;
}

TEST(EntropyDevice, ReadsGiveFreshBytesWithAnyExtensionAndWritesAreRefused) {
  Machine m(VirtualPc());
  for (const char* path : {"RANDOM$", "C:\\RANDOM$.BIN", "random$"}) {
    SCOPED_TRACE(path);
    uint16_t handle = 0;
    ASSERT_EQ(m.files().Open(path, kOpenReadWrite, &handle), kDosOk);
    std::vector<uint8_t> first(32), second(32);
    uint16_t done = 0;
    ASSERT_EQ(m.files().Read(handle, first.data(), 32, &done), kDosOk);
    EXPECT_EQ(done, 32);
    ASSERT_EQ(m.files().Read(handle, second.data(), 32, &done), kDosOk);
    EXPECT_EQ(done, 32);
    // 256 random bits each: equal or all zero only when the source is broken.
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
    const uint8_t byte = 1;
    EXPECT_EQ(m.files().Write(handle, &byte, 1, &done), kDosErrAccessDenied);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(m.files().Close(handle), kDosOk);
  }
}

}  // namespace
}  // namespace machine
