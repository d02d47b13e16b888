// What the connection tests share: a machine with drive C in a scratch folder, the engine's C
// library (wrapped, so a test can make the heap refuse allocations or report a chosen amount of
// free memory), the host's INI reader and event log, and a fake engine that records every
// procedure call the host makes and plays scripted events to the status callback.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sesscore.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntvideo.h"
#include "host/host.h"
#include "host/vntlog.h"
#include "host/vntprofile.h"
#include "machine/machine.h"

namespace conntest {

// A body or an image piece: each line NUL-terminated, then a closing NUL.
std::string Body(const std::vector<std::string>& lines);
// A MemIniImage: the leading NUL, the sections (each a header with its n, then its lines), the
// closing NUL. Headers and n are given by the caller, as written by hand.
std::string Image(const std::vector<std::vector<std::string>>& sections);
// Bytes shown with NULs as '|', for readable failures.
std::string Show(const std::string& bytes);

// One call the host made to the engine.
struct EngineCall {
  std::string procedure;  // "EngLoadPd", ...
  std::string argument;   // the file name, the class, the image bytes
};

// The fake engine: an EngProcedureTable whose procedures record their calls. The results of the
// driver loads and of EngConnect can be set per file name; EngRun plays a script of events to the
// status callback given to EngOpenSession, stopping when the host disconnects.
class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();
  const EngProcedureTable* table() const { return &table_; }

  std::vector<EngineCall> calls;
  // The driver files loaded, in order, by kind ("PD TRLANWP.DDL", "WD WSDRV.DDL", ...).
  std::vector<std::string> Loads() const;
  std::vector<std::string> Procedures() const;

  // Status of a load of that file name (default 0).
  std::vector<std::pair<std::string, Status>> load_results;
  // Heap allocated by each driver load (from the real heap, given back at EngUnloadDrivers), so
  // that the loader's free-memory checks see drivers take memory.
  uint32_t bytes_per_load = 0;
  Status open_result = 0;
  Status connect_result = 0;
  Status apply_result = 0;
  // Events EngRun passes to the status callback, in order, until the host disconnects.
  std::vector<uint16_t> run_events;
  // Called before each scripted event (a test can press a key or feed the TTY hook there).
  std::function<void(size_t index)> before_event;
  // The last driver error that EngQueryInformation class 0 gives (a 271-byte record).
  bool has_driver_error = false;
  EngDriverError driver_error{};

  std::string image;  // the image of the last EngApplySettings
  EngStatusCallback status_callback = nullptr;
  std::string client_name;
  void* receive_hook = nullptr;
  bool disconnected = false;
  bool session_open = false;

 private:
  EngProcedureTable table_;
};

// The test base: machine, C library, INI reader and log; INI fixtures copied into drive C.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const VntClib* clib() const { return &wrapped_; }
  const VntProfile* profile() const { return profile_; }
  const VntLog* log() const { return log_; }
  machine::Machine& machine() { return *machine_; }

  // Copies the fixture folder tests/data/<name> into drive C.
  void UseFixture(const std::string& name);
  // Writes C:\<name>.
  void Put(const std::string& name, const std::string& text);
  std::string ReadFile(const std::string& name) const;

  // Every byte the code under test gave to ClibPutChar (the console), unfiltered.
  std::string ConsoleBytes() const;

  // Lets `count` more heap allocations succeed, then refuses every one.
  void FailAllocations(int count);
  void AllowAllocations();
  // Makes ClibHeapStats report `total_free` free bytes (until ReportRealHeap).
  void ReportHeapFree(uint32_t total_free);
  void ReportRealHeap();
  uint32_t RealHeapFree() const;
  // Everything taken from the heap since SetUp has been given back.
  void ExpectHeapRestored() const;

  // Opens the event log on C:\TEST.LOG with every event bit.
  void OpenLog();
  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() const;

  // A host context over these tables and `engine` (attached to the connection loader).
  void Attach(FakeEngine* engine, const VntKbd* kbd = nullptr, const VntVideo* video = nullptr,
              uint16_t batch = 0);

  std::string dir_;
  std::unique_ptr<machine::Machine> machine_;
  // DOS memory kept free beside the C library's heap (which takes the largest block), for the
  // module files a test loads.
  uint16_t dos_room_paras_ = 0;
  std::vector<std::max_align_t> storage_;
  VntClib wrapped_{};
  const VntProfile* profile_ = nullptr;
  const VntLog* log_ = nullptr;
  uint32_t baseline_free_ = 0;
  HostEngineTables tables_{};
  HostContext context_{};
  std::string client_name_ = "HOSTPC";
};

}  // namespace conntest
