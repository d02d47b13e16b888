#include "fuzzmachine.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/vntclib.h"

FuzzMachine::FuzzMachine(void (*configure)(machine::MachineConfig*)) {
  std::string pattern = (std::filesystem::temp_directory_path() / "farscopefuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  folder_ = pattern;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.drives = {{'C', folder_, false, 0x1A2B3C4D}};
  if (configure != nullptr) configure(&cfg);
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");
  clib_storage_.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
  if (ClibInit(clib_storage_.data(), nullptr) == STATUS_SUCCESS) clib = ClibTable();
}

FuzzMachine::~FuzzMachine() {
  if (clib != nullptr) ClibShutdown();
  machine_.reset();
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

void FuzzMachine::WriteFile(const std::string& name, const uint8_t* data, size_t size) const {
  std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

FuzzStack::FuzzStack(machine::Machine& m, machine::NetworkSettings settings, bool mstcp) {
  settings.lanwp = !mstcp;
  settings.mstcp = mstcp;
  if (mstcp) {
    ms = std::make_unique<machine::MsTcp>(m, settings);
  } else {
    lanwp = std::make_unique<machine::LanWorkPlace>(m, settings);
  }
}
