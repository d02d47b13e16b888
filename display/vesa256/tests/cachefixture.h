// A machine for the bitmap cache's tests: a VESA profile, the C library and VNTXMS over it, and
// the memory the cache can find (EMS, XMS, both or neither), with a bitmap cache allocated from
// the settings.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "machine/xms.h"
#include "vesa256/bmcache.h"
#include "vesa256/screen.h"

namespace vesa256 {

// Where the main cache can come from.
struct CacheMemory {
  bool ems = false;
  uint32_t ems_kb = 2048;
  bool xms = false;
  uint32_t xms_kb = 15360;
};
inline constexpr CacheMemory kConventionalOnly{};
inline constexpr CacheMemory kEmsOnly{true, 8192, false, 0};
inline constexpr CacheMemory kXmsOnly{false, 0, true, 15360};

class CacheFixture {
 public:
  explicit CacheFixture(const CacheMemory& memory, const machine::VideoProfile& profile = {})
      : machine_(Config(memory)) {
    machine_.video().SetProfile(profile);
    machine_.xms().set_present(memory.xms);
    if (memory.xms) machine_.xms().set_size_kb(memory.xms_kb);
    machine_.StartProgram("C:\\FARSCOPE.EXE", "");
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    xms_storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(XmsInit(xms_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
  }
  ~CacheFixture() {
    cache_.Free();
    XmsShutdown();
    ClibShutdown();
  }
  CacheFixture(const CacheFixture&) = delete;
  CacheFixture& operator=(const CacheFixture&) = delete;

  bool Allocate(const CacheSettings& settings) {
    return cache_.Allocate(ClibTable(), XmsTable(), settings);
  }

  machine::Machine& m() { return machine_; }
  const VntClib* clib() const { return ClibTable(); }
  const VntXms* xms() const { return XmsTable(); }
  BitmapCache& cache() { return cache_; }

  // A block of conventional memory from the C library's heap (the driver's buffers live there).
  uint8_t* Conventional(uint16_t size) { return static_cast<uint8_t*>(clib()->ClibMalloc(size)); }

 private:
  static machine::MachineConfig Config(const CacheMemory& memory) {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.ems_present = memory.ems;
    cfg.ems_kb = memory.ems_kb;
    cfg.xms_present = memory.xms;
    if (memory.xms) cfg.xms_kb = memory.xms_kb;
    return cfg;
  }

  machine::Machine machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_;
  std::unique_ptr<std::max_align_t[]> xms_storage_;
  BitmapCache cache_;
};

}  // namespace vesa256
