// SHRINKC as the engine loads it: the module file the build wrote, loaded through VNTMODULE, its
// five procedures called through the link.
#include "pd/shrinkc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntmodule.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "pd/reducer.h"
#include "pd/stack.h"

namespace {

// Each test gets its own machine, whose C: drive is a fresh temporary folder holding a copy of
// SHRINKC.DLL. The engine services keep their state in arrays the fixture owns, so these must
// outlive the shutdown calls in TearDown.
class ShrinkcModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/shrinkctest-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', folder_, false, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // Elements of max_align_t give the state suitable alignment. The division rounds down and the
    // added element covers the remainder: with 16-byte elements, 100 bytes take 6 + 1 elements, or
    // 112 bytes.
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    xms_storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    // The arguments fix the order: this takes the clib table and ModuleInit takes the clib and XMS
    // tables, so each service must be initialised before those that use it.
    ASSERT_EQ(XmsInit(xms_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
    module_storage_.reset(new std::max_align_t[ModuleStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ModuleInit(module_storage_.get(), ClibTable(), XmsTable(), nullptr), STATUS_SUCCESS);
    module_ = ModuleTable();
    ASSERT_TRUE(machine_->modules().Register(*ShrinkcModule()));
    std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/SHRINKC.DLL",
                               folder_ + "/SHRINKC.DLL");
    // Set last, because a failed ASSERT returns early from SetUp while gtest still runs TearDown;
    // the shutdowns there run only after a complete set-up.
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      // Reverse of the order in SetUp, and before the machine is destroyed, so no service outlives
      // one it was given.
      ModuleShutdown();
      XmsShutdown();
      ClibShutdown();
    }
    machine_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, xms_storage_, module_storage_;
  const VntModule* module_ = nullptr;
  bool started_ = false;
};

TEST_F(ShrinkcModuleTest, LoadOpenInformationUnload) {
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\SHRINKC.DLL", &link), STATUS_SUCCESS);
  EXPECT_EQ(link.proc_count, kReducerProcCount);
  ASSERT_NE(link.procedures, nullptr);
  ASSERT_NE(link.instance, nullptr);
  EXPECT_TRUE(machine_->arena().Contains(link.instance));
  EXPECT_EQ(link.resident_paras, ModuleResidentParas(ShrinkcModule()->data_size));
  // Twelve bytes cover the eleven characters and the terminating zero, so this also fails if the
  // drive and root of the load path were kept in the name.
  EXPECT_EQ(std::memcmp(link.file_name, "SHRINKC.DLL\0", 12), 0);

  // Open writes the table into the caller's slot (the reducer slot of WdOpenParams).
  const ReducerApi* api = nullptr;
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcOpen, &api), STATUS_SUCCESS);
  EXPECT_EQ(api, ShrinkcTable());
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcOpen, nullptr), ERR_NULL_POINTER);
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcClose, nullptr), STATUS_SUCCESS);

  // Module information: the 36-byte head of a helper module, versions 1 and 1, no name.
  uint8_t record[40];
  // The filler makes writes visible: the buffer has 40 bytes, and record[36] still holding 0xEE
  // shows that the procedure stopped after 36.
  std::memset(record, 0xEE, sizeof record);
  DriverModuleInfoRequest request{record, sizeof record};
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcModuleInfo, &request), STATUS_SUCCESS);
  uint8_t head[36] = {36, 0, 0, 9, 1, 1};
  EXPECT_EQ(std::memcmp(record, head, sizeof head), 0);
  EXPECT_EQ(record[36], 0xEE);
  // One byte short must fail and put the needed size in the request. That leaves size at 36 for
  // the next call, so the error there comes from the null buffer.
  request.size = 35;
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcModuleInfo, &request), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(request.size, 36);
  request.buffer = nullptr;
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcModuleInfo, &request), ERR_NULL_POINTER);
  EXPECT_EQ(module_->ModuleCallProc(&link, kReducerProcModuleInfo, nullptr), ERR_NULL_POINTER);

  // The table works on memory from the engine heap.
  const uint32_t size = api->ReducerExpanderSize(10);
  void* ring = ClibTable()->ClibMalloc(static_cast<uint16_t>(size));
  ASSERT_NE(ring, nullptr);
  ReducerState state{};
  api->ReducerInitExpander(&state, 10, ring, 0);
  const uint8_t block[] = {0xFC, 0xFF, 'z', 'r', 'a'};
  EXPECT_EQ(api->ReducerExpand(block, sizeof block, &state), 3u);
  ClibTable()->ClibFree(ring);

  EXPECT_EQ(module_->ModuleUnload(&link), STATUS_SUCCESS);
  EXPECT_EQ(link.proc_count, 0);
  EXPECT_EQ(link.procedures, nullptr);
}

// The compressor's header points at its match tables: SHRINKC's table writes their
// segment:offset in the PC's memory, the reducer's own table (the test server's, which has no
// machine) an opaque handle; both tables are the same otherwise.
TEST_F(ShrinkcModuleTest, TheCompressorHeaderPointsAtItsTablesInThePc) {
  const ReducerApi* module_api = ShrinkcTable();
  const ReducerApi* plain_api = ReducerTable();
  EXPECT_EQ(module_api->ReducerCompress, plain_api->ReducerCompress);
  EXPECT_EQ(module_api->ReducerExpand, plain_api->ReducerExpand);
  const uint32_t size = module_api->ReducerCompressorSize(10, 11);
  auto* memory = static_cast<uint8_t*>(ClibTable()->ClibMalloc(static_cast<uint16_t>(size)));
  ASSERT_NE(memory, nullptr);
  // In this block 2048 bytes come before the header and the match tables directly after it; the
  // header's pointer to them is the four bytes at its offset 16.
  uint8_t* tables = memory + 2048 + kReducerCompressorHeaderSize;
  const machine::FarPtr far = machine_->arena().FarOf(tables);
  // Offset first, then segment, each low byte first: 1234h:0010h would be 10 00 34 12.
  const uint8_t want[4] = {static_cast<uint8_t>(far.off), static_cast<uint8_t>(far.off >> 8),
                           static_cast<uint8_t>(far.seg), static_cast<uint8_t>(far.seg >> 8)};
  ReducerState state{};
  ASSERT_EQ(module_api->ReducerInitCompressor(&state, 10, 11, memory, 0), 1024u);
  EXPECT_EQ(std::memcmp(memory + 2048 + 16, want, 4), 0);
  // Initialising the same block again overwrites the pointer field, so the old bytes must be gone.
  // The nonzero check below is needed too, since a field of zeros would also pass the inequality.
  ASSERT_EQ(plain_api->ReducerInitCompressor(&state, 10, 11, memory, 0), 1024u);
  EXPECT_NE(std::memcmp(memory + 2048 + 16, want, 4), 0);
  uint32_t handle = 0;
  std::memcpy(&handle, memory + 2048 + 16, 4);
  EXPECT_NE(handle, 0u);
  ClibTable()->ClibFree(memory);
}

TEST_F(ShrinkcModuleTest, TwoLoadsAreTwoInstances) {
  ModuleLink first{}, second{};
  ASSERT_EQ(module_->ModuleLoad("C:\\SHRINKC.DLL", &first), STATUS_SUCCESS);
  ASSERT_EQ(module_->ModuleLoad("C:\\SHRINKC.DLL", &second), STATUS_SUCCESS);
  // Both links are loaded at this point, so differing segments show two separate copies and not
  // one segment reused after an unload.
  EXPECT_NE(first.instance, second.instance);
  EXPECT_NE(first.load_segment, second.load_segment);
  EXPECT_EQ(module_->ModuleUnload(&second), STATUS_SUCCESS);
  EXPECT_EQ(module_->ModuleUnload(&first), STATUS_SUCCESS);
}

}  // namespace
