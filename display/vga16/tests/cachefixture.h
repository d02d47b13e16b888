// A machine for the 16-colour caches' tests: drives A (a floppy), C and D (a network drive) on
// host folders of a fresh directory, the C library and VNTXMS over it, a log that keeps its
// lines, and a cache configured from the settings.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "vga16/cache.h"

namespace vga16 {

// A braced list fills these fields by position, as kThreeTierMachine does, so their order must
// stay as it is.
struct CacheMachineSetup {
  bool xms = true;
  uint32_t xms_kb = 16384;
  char current_drive = 'C';
  uint32_t c_free_kb = 0;  // 0: the host's free space
};

struct LogLine {
  uint32_t class_mask, event_mask;
  std::string text;
};

class CacheMachine {
 public:
  // base_ is made in the initialiser list because Config maps the drives onto folders under it;
  // the C library comes up before XMS, since XmsInit takes ClibTable().
  explicit CacheMachine(const CacheMachineSetup& setup = {}) : base_(MakeBase()) {
    machine_ = std::make_unique<machine::Machine>(Config(setup));
    machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // Counting in max_align_t units gives the state suitable alignment, and the added unit covers
    // the remainder of the division: with 16-byte units a 100-byte state gets 6 + 1 = 7 units, 112
    // bytes.
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    xms_storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(XmsInit(xms_storage_.get(), ClibTable(), nullptr), STATUS_SUCCESS);
    lines_ = &log_lines_;
  }
  // Teardown reverses the constructor: the cache is freed while XMS and the C library are still
  // up, and the host folders go last, after the machine that maps them.
  ~CacheMachine() {
    cache_.CacheFreeAll();
    XmsShutdown();
    ClibShutdown();
    machine_.reset();
    lines_ = nullptr;
    // FTW_DEPTH hands over a directory's contents before the directory itself, so remove meets it
    // empty; FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(base_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  CacheMachine(const CacheMachine&) = delete;
  CacheMachine& operator=(const CacheMachine&) = delete;

  VgaCache& Configure(const CacheSettings& settings = {}) {
    cache_.Configure({ClibTable(), XmsTable(), &kLog}, settings);
    return cache_;
  }

  VgaCache& cache() { return cache_; }
  machine::Machine& m() { return *machine_; }
  const VntClib* clib() const { return ClibTable(); }
  const VntXms* xms() const { return XmsTable(); }
  const std::vector<LogLine>& log() const { return log_lines_; }
  std::string Host(const std::string& rel) const { return base_ + "/" + rel; }
  bool HostExists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }

 private:
  static std::string MakeBase() {
    char tmpl[] = "/tmp/vgacache-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    // realpath returns a malloc'd string, hence the free once base holds a copy.
    char* real = realpath(tmpl, nullptr);
    std::string base = real;
    free(real);
    for (const char* d : {"/a", "/c", "/d"}) EXPECT_EQ(mkdir((base + d).c_str(), 0700), 0);
    return base;
  }
  machine::MachineConfig Config(const CacheMachineSetup& setup) const {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.xms_present = setup.xms;
    cfg.xms_kb = setup.xms_kb;
    cfg.current_drive = setup.current_drive;
    machine::DriveMapping a, c, d;
    a.letter = 'A';
    a.host_folder = Host("a");
    c.letter = 'C';
    c.host_folder = Host("c");
    c.free_kb = setup.c_free_kb;
    d.letter = 'D';
    d.host_folder = Host("d");
    d.remote = true;
    cfg.drives = {a, c, d};
    return cfg;
  }
  static int Remove(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path);
  }
  static int Printf(uint32_t class_mask, uint32_t event_mask, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    ClibTable()->ClibVsprintf(text, format, args);
    va_end(args);
    if (lines_ != nullptr) lines_->push_back({class_mask, event_mask, text});
    return 0;
  }
  // Printf is called through a plain function pointer without an object, so it finds the log
  // through this static. One machine at a time can collect lines, and lines are dropped while it
  // is null.
  static inline std::vector<LogLine>* lines_ = nullptr;
  static constexpr VntLog kLog = {nullptr, nullptr, Printf, nullptr, nullptr};

  std::string base_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_;
  std::unique_ptr<std::max_align_t[]> xms_storage_;
  std::vector<LogLine> log_lines_;
  VgaCache cache_;
};

// A store of 64 KB over the three tiers: blocks 0-7 in low memory, 8-15 in XMS and 16-31 on
// disk (the disk tier comes because the memory tiers stay below MinMemoryCache).
inline constexpr CacheMachineSetup kThreeTierMachine = {true, 16384, 'C', 10240};
inline constexpr uint32_t kThreeTierBlocks = 32;
inline VgaCache& ConfigureThreeTiers(CacheMachine& machine) {
  CacheSettings settings;
  settings.max_cache = kThreeTierBlocks * 2048;
  VgaCache& cache = machine.Configure(settings);
  // Configure has to come first, as it brings the 64 KB limit. The 16,384 bytes of XMS hold 8
  // blocks of 2,048; with 8 more in low memory, 16 of the 32 are left for the disk.
  cache.CacheSize(70132, 16384);
  return cache;
}

}  // namespace vga16
