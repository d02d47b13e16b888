// The tests' stand-in for the host: a PC with its C: drive in a temporary folder, the module
// files of the engine and of the test drivers written into C:\FARSCOPE, and the engine loaded
// from its module file as the host's loader does (DOS memory, load-overlay, the image's entry).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/memimage.h"
#include "engine/modfile.h"
#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmemini.h"
#include "engine/vntmouse.h"
#include "machine/machine.h"
#include "machine/overlay.h"
#include "testdrivers.h"

// An image's sections as the tests write them.
struct TestSection {
  std::string name;
  std::vector<std::string> lines;
};

inline std::vector<char> BuildImage(const std::vector<TestSection>& sections) {
  std::vector<MemIniSection> list;
  std::vector<std::vector<const char*>> lines(sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    for (const std::string& l : sections[i].lines) lines[i].push_back(l.c_str());
    list.push_back(
        {sections[i].name.c_str(), lines[i].data(), static_cast<uint32_t>(lines[i].size())});
  }
  uint32_t size = 0;
  MemIniImageBuild(list.data(), static_cast<uint32_t>(list.size()), nullptr, 0, &size);
  std::vector<char> image(size);
  EXPECT_EQ(
      MemIniImageBuild(list.data(), static_cast<uint32_t>(list.size()), image.data(), size, &size),
      STATUS_SUCCESS);
  return image;
}

struct EngineOptions {
  uint32_t start_ms_of_day = 10 * 3600000;
  bool mouse_present = true;
  const char* ddl_directory = "C:\\FARSCOPE";
  bool exhaust_dos_memory = false;  // no DOS memory left for the engine's heap
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetWorld(); }

  // Builds the PC, writes the module files and loads the engine; the engine's start-up status.
  Status Start(const EngineOptions& options = EngineOptions()) {
    char pattern[] = "/tmp/sesscoretest-XXXXXX";
    char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    folder_ = made;
    std::filesystem::create_directories(folder_ + "/FARSCOPE");
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.start_time_given = true;
    cfg.start_ms_of_day = options.start_ms_of_day;
    cfg.drives = {{'C', folder_, false, 0}};
    cfg.mouse_present = options.mouse_present;
    machine_ = std::make_unique<machine::Machine>(cfg);
    psp_ = machine_->StartProgram("C:\\FARSCOPE\\FARSCOPE.EXE", "");
    EXPECT_TRUE(machine_->modules().Register(*SesscoreModule()));
    EXPECT_TRUE(RegisterTestDrivers(*machine_));
    WriteModuleFile("SESSCORE.DDL", *SesscoreModule());
    for (const machine::ModuleDescriptor* d : TestDriverModules()) {
      WriteModuleFile(std::string(d->id) + ".DDL", *d);
    }
    return LoadEngine(options);
  }

  // Unloads the engine and ends the PC; a test may Start again afterwards.
  void TearDown() override {
    if (loaded_ && host_.unload != nullptr) host_.unload(&host_);
    loaded_ = false;
    if (engine_segment_ != 0) machine_->memory().Free(engine_segment_);
    engine_segment_ = 0;
    machine_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }

  void WriteModuleFile(const std::string& name, const machine::ModuleDescriptor& module) {
    const ModuleFileLayout layout = ModuleFileLayoutOf(module);
    uint32_t size = 0;
    ModuleFileEncode(layout, nullptr, 0, &size);
    std::vector<uint8_t> bytes(size);
    ASSERT_EQ(ModuleFileEncode(layout, bytes.data(), size, &size), STATUS_SUCCESS);
    std::ofstream out(folder_ + "/FARSCOPE/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  }

  // The host's loader: DOS memory for the image, load-overlay and the call of the image's entry
  // with the host form of the link.
  Status LoadEngine(const EngineOptions& options) {
    const machine::ModuleDescriptor& engine = *SesscoreModule();
    const ModuleFileLayout layout = ModuleFileLayoutOf(engine);
    uint32_t file_size = 0;
    ModuleFileEncode(layout, nullptr, 0, &file_size);
    std::vector<uint8_t> file(file_size);
    ModuleFileEncode(layout, file.data(), file_size, &file_size);
    const uint32_t last = file[2] | (file[3] << 8);
    const uint32_t pages = file[4] | (file[5] << 8);
    const uint32_t extra = file[10] | (file[11] << 8);
    const uint32_t bytes = pages * 512 + (last != 0 ? last - 512 : 0) + (extra + 2) * 16;
    const uint16_t paras = static_cast<uint16_t>(bytes / 16);
    uint16_t largest = 0;
    EXPECT_EQ(machine_->memory().Allocate(paras, psp_, &engine_segment_, &largest), 0);
    EXPECT_EQ(machine::LoadOverlay(*machine_, "C:\\FARSCOPE\\SESSCORE.DDL", engine_segment_,
                                   engine_segment_, uint32_t{paras} * 16),
              0);
    if (options.exhaust_dos_memory) {
      uint16_t block = 0;
      machine_->memory().Allocate(0xFFFF, psp_, &block, &largest);
      if (largest != 0) machine_->memory().Allocate(largest, psp_, &block, &largest);
    }
    host_ = ModuleLinkHost{};
    host_.ddl_directory = options.ddl_directory;
    host_.log = TestEventLog();
    uint16_t status = 0xFFFF;
    EXPECT_EQ(
        machine::CallModuleEntry(*machine_, engine_segment_, uint32_t{paras} * 16, &host_, &status),
        machine::kEntryCalled);
    loaded_ = true;
    eng_ = static_cast<const EngProcedureTable*>(host_.procedures);
    return status;
  }

  EngState* state() { return static_cast<EngState*>(ModuleImageData(engine_segment_)); }

  // Session and drivers.
  void OpenSession(const char* client_name = "PC#7") {
    EngSessionOpenRecord record{kEngSessionVersion, TestHostStatus, client_name, nullptr, nullptr};
    uint16_t handle = 0;
    ASSERT_EQ(eng_->EngOpenSession(&record, &handle), STATUS_SUCCESS);
    ASSERT_EQ(handle, kEngSessionHandle);
  }
  Status Apply(const std::vector<char>& image) {
    image_ = image;
    EngDriverLoadRecord record{0xFFFF, "FARSCOPE.EXE", image_.data()};
    return eng_->EngApplySettings(1, &record);
  }
  Status LoadPd(const char* file) {
    EngDriverLoadRecord record{0xFFFF, file, image_.data()};
    return eng_->EngLoadPd(1, &record);
  }
  Status LoadWd(const char* file = "TESTWD.DDL") {
    EngDriverLoadRecord record{0xFFFF, file, image_.data()};
    return eng_->EngLoadWd(1, &record);
  }
  Status LoadVd(const char* file, uint16_t* result = nullptr) {
    EngDriverLoadRecord record{0xFFFF, file, image_.data()};
    const Status status = eng_->EngLoadVd(1, &record);
    if (result != nullptr) *result = record.result;
    return status;
  }
  // The whole stack of test drivers: transport, two protocol drivers, the WinStation driver and
  // the virtual drivers with one and with two channels.
  void LoadAll() {
    ASSERT_EQ(LoadPd("TESTTD.DDL"), STATUS_SUCCESS);
    ASSERT_EQ(LoadPd("TESTPD1.DDL"), STATUS_SUCCESS);
    ASSERT_EQ(LoadPd("TESTPD2.DDL"), STATUS_SUCCESS);
    ASSERT_EQ(LoadWd(), STATUS_SUCCESS);
    ASSERT_EQ(LoadVd("TESTVD2.DDL"), STATUS_SUCCESS);
    ASSERT_EQ(LoadVd("TESTVD1.DDL"), STATUS_SUCCESS);
  }

  // The number of loaded-module list entries.
  uint16_t ListedModules() {
    uint16_t needed = 0;
    host_.module->ModuleList(nullptr, 0, &needed);
    return needed / kModuleListEntrySize;
  }

  // The WinStation driver's set calls of one class.
  std::vector<WdSetCall> SetsOf(uint16_t info_class) {
    std::vector<WdSetCall> out;
    for (const WdSetCall& c : World().wd_sets) {
      if (c.info_class == info_class) out.push_back(c);
    }
    return out;
  }

  // The client module's record, as the WinStation driver asks for it.
  Status ClientInfo(std::vector<uint8_t>* out, uint16_t size = 1024, uint16_t* needed = nullptr) {
    out->assign(size, 0xEE);
    DriverModuleInfoRequest request{out->data(), size};
    const Status status =
        host_.module->ModuleCallProc(&state()->client_module, kProcModuleInfo, &request);
    if (needed != nullptr) *needed = request.size;
    if (status == STATUS_SUCCESS) out->resize(request.size);
    return status;
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  uint16_t psp_ = 0;
  uint16_t engine_segment_ = 0;
  bool loaded_ = false;
  ModuleLinkHost host_{};
  const EngProcedureTable* eng_ = nullptr;
  std::vector<char> image_ = std::vector<char>(2, '\0');
};
