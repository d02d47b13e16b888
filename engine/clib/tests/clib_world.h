// A machine with drive C on a fresh host folder, a started program and the C library built on
// it: what every test of the library stands on.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"

class ClibWorld {
 public:
  // `tweak` may change the configuration before the machine is built; the program is started
  // with `path`, `tail` and `environment` before the library takes its heap.
  explicit ClibWorld(std::function<void(machine::MachineConfig&)> tweak,
                     const std::string& path = "C:\\FARSCOPE.EXE",
                     const std::string& tail = " args",
                     const std::vector<std::string>& environment = {}) {
    char pattern[] = "/tmp/clibtest-XXXXXX";
    char* made = mkdtemp(pattern);
    folder_ = made != nullptr ? made : "";
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', folder_, false, 0x1234ABCD}};
    if (tweak) tweak(cfg);
    machine_ = std::make_unique<machine::Machine>(cfg);
    psp_ = machine_->StartProgram(path, tail, environment);
    storage_.reset(new std::max_align_t[(ClibStateSize() + sizeof(std::max_align_t) - 1) /
                                        sizeof(std::max_align_t)]);
    status_ = ClibInit(storage_.get(), nullptr);
    clib_ = ClibTable();
  }
  ClibWorld() : ClibWorld(nullptr) {}
  ~ClibWorld() {
    ClibShutdown();
    machine_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  ClibWorld(const ClibWorld&) = delete;
  ClibWorld& operator=(const ClibWorld&) = delete;

  const VntClib* clib() const { return clib_; }
  machine::Machine& machine() { return *machine_; }
  Status init_status() const { return status_; }
  uint16_t psp() const { return psp_; }
  const std::string& folder() const { return folder_; }
  std::string HostPath(const std::string& name) const { return folder_ + "/" + name; }

  void WriteHostFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(HostPath(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string ReadHostFile(const std::string& name) const {
    std::ifstream in(HostPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool HostFileExists(const std::string& name) const {
    return std::filesystem::exists(HostPath(name));
  }

  // Linear address of a pointer into the address space.
  uint32_t LinearOf(const void* p) { return machine_->arena().LinearOf(p); }

 private:
  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> storage_;
  const VntClib* clib_ = nullptr;
  Status status_ = 0;
  uint16_t psp_ = 0;
};
