/*
 * Lets tests drive the host connection against a scripted engine and a C library whose allocations
 * can be made to fail. SetUp builds a virtual-clock machine with a temporary folder as drive C,
 * copies the real library table, puts wrappers over some of its entries and attaches a context
 * that holds the result. Calls into the engine land in the Fake functions, which record themselves
 * in the current FakeEngine and answer from the results the test put there. The wrappers and the
 * engine procedures share file-level state, so an engine object has to be alive while its
 * procedures run. TearDown undoes the setup, detaching the users of the library before the library
 * itself goes down.
 */
#include "fakes.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/connection.h"

namespace conntest {

namespace {

// The one test and the one fake engine running (the tables' procedures are plain functions).
HostTest* g_test = nullptr;
FakeEngine* g_engine = nullptr;

// Heap wrapping.
const VntClib* g_real = nullptr;
int g_allocations_left = -1;  // -1: no limit
bool g_fake_free = false;
// Stands in for the total in WrappedHeapStats while g_fake_free is set and is ignored otherwise.
uint32_t g_free = 0;
std::string g_console;  // every byte given to ClibPutChar

// Spends one allocation from the budget that the malloc, far malloc, realloc and strdup wrappers
// share. At 0 the counter stays put, so every later request is refused too, until the budget is
// set again.
bool MayAllocate() {
  if (g_allocations_left < 0) return true;
  if (g_allocations_left == 0) return false;
  --g_allocations_left;
  return true;
}

void* WrappedMalloc(uint16_t size) {
  return MayAllocate() ? g_real->ClibMalloc(size) : nullptr;
}

void* WrappedMallocFar(uint32_t size) {
  return MayAllocate() ? g_real->ClibMallocFar(size) : nullptr;
}

// A refusal returns before the real procedure sees the block, so the old block stays valid and
// still belongs to the caller.
void* WrappedRealloc(void* block, uint16_t size) {
  return MayAllocate() ? g_real->ClibRealloc(block, size) : nullptr;
}

char* WrappedStrdup(const char* text) {
  return MayAllocate() ? g_real->ClibStrdup(text) : nullptr;
}

// The real figures are fetched first and just the total is replaced, so the size, the largest free
// block and the return value stay real even while a total is being faked.
uint32_t WrappedHeapStats(uint32_t* size, uint32_t* total_free, uint32_t* largest_free) {
  uint32_t result = g_real->ClibHeapStats(size, total_free, largest_free);
  if (g_fake_free && total_free != nullptr) *total_free = g_free;
  return result;
}

int WrappedPutChar(int character) {
  g_console += static_cast<char>(character);
  return g_real->ClibPutChar(character);
}

// Binary mode keeps carriage returns and NULs as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ----- The fake engine's procedures.

void Record(const char* procedure, const std::string& argument) {
  g_engine->calls.push_back(EngineCall{procedure, argument});
}

// Heap blocks the fake drivers hold until EngUnloadDrivers.
std::vector<void*> g_driver_blocks;

// The first entry with a matching name decides, so a later duplicate has no effect. A null name or
// one without an entry counts as success.
Status ResultOf(const char* file) {
  for (const auto& r : g_engine->load_results) {
    if (file != nullptr && r.first == file) return r.second;
  }
  return STATUS_SUCCESS;
}

// Shared by the three driver loaders. The call is recorded before its result is looked up, so
// failed loads show up in the call list as well.
Status LoadDriver(const char* procedure, EngDriverLoadRecord* record) {
  Record(procedure, record->file_name != nullptr ? record->file_name : "(null)");
  // The drivers get the empty fallback block: two NULs.
  EXPECT_EQ(std::memcmp(record->image, "\0\0", 2), 0);
  Status status = ResultOf(record->file_name);
  if (status == STATUS_SUCCESS && g_engine->bytes_per_load > 0) {
    // Taken from the real table, so these blocks neither use up the test's allocation budget nor
    // fail because of it, yet they do lower the real free heap.
    g_driver_blocks.push_back(g_real->ClibMallocFar(g_engine->bytes_per_load));
  }
  record->result = status != STATUS_SUCCESS ? 1 : 0;
  return status;
}

Status FakeLoad(ModuleLinkHost*) {
  Record("EngLoad", "");
  return 0;
}

Status FakeUnloadDrivers(uint16_t handle) {
  Record("EngUnloadDrivers", std::to_string(handle));
  for (void* block : g_driver_blocks) g_real->ClibFree(block);
  g_driver_blocks.clear();
  return 0;
}

Status FakeOpenSession(const EngSessionOpenRecord* record, uint16_t* handle) {
  Record("EngOpenSession", record->client_name != nullptr ? record->client_name : "");
  EXPECT_EQ(record->version, kEngSessionVersion);
  EXPECT_EQ(record->poll_hook, nullptr);
  // A refused open has already been recorded but leaves the handle, the callback and session_open
  // untouched.
  if (g_engine->open_result != 0) return g_engine->open_result;
  // FakeRun delivers its events through this pointer, so a session must be opened before the loop
  // is run.
  g_engine->status_callback = record->status_callback;
  g_engine->client_name = record->client_name != nullptr ? record->client_name : "";
  g_engine->session_open = true;
  *handle = kEngSessionHandle;
  return 0;
}

Status FakeCloseSession(uint16_t handle) {
  Record("EngCloseSession", std::to_string(handle));
  g_engine->session_open = false;
  return 0;
}

Status FakeLoadWd(uint16_t, EngDriverLoadRecord* record) {
  return LoadDriver("EngLoadWd", record);
}

Status FakeLoadPd(uint16_t, EngDriverLoadRecord* record) {
  return LoadDriver("EngLoadPd", record);
}

Status FakeLoadVd(uint16_t, EngDriverLoadRecord* record) {
  return LoadDriver("EngLoadVd", record);
}

Status FakeQueryInformation(uint16_t, uint16_t info_class, void* buffer, uint16_t size) {
  Record("EngQueryInformation", std::to_string(info_class));
  // The one class answered is the driver error, and just when the test has supplied one.
  // Everything else is refused with the buffer left alone.
  if (info_class != kEngQueryDriverError || !g_engine->has_driver_error) {
    return ERR_INVALID_REQUEST;
  }
  EXPECT_GE(size, sizeof(EngDriverError));
  std::memcpy(buffer, &g_engine->driver_error, sizeof(EngDriverError));
  return 0;
}

Status FakeSetInformation(uint16_t, uint16_t info_class, void* data, uint16_t) {
  Record("EngSetInformation", std::to_string(info_class));
  if (info_class == kEngSetReceiveHook) g_engine->receive_hook = data;
  if (info_class == kEngClearReceiveHook) g_engine->receive_hook = nullptr;
  return 0;
}

Status FakeApplySettings(uint16_t, EngDriverLoadRecord* record) {
  Record("EngApplySettings", record->file_name);
  const char* image = record->image;
  // The image through its closing double NUL (the first byte is the leading NUL).
  size_t size = 1;
  while (!(image[size] == '\0' && image[size + 1] == '\0')) ++size;
  g_engine->image.assign(image, size + 2);
  record->result = g_engine->apply_result != 0 ? 1 : 0;
  return g_engine->apply_result;
}

Status FakeConnect(uint16_t) {
  Record("EngConnect", "");
  return g_engine->connect_result;
}

Status FakeDisconnect(uint16_t) {
  Record("EngDisconnect", "");
  // The second and later disconnects are still recorded but fail, so a test can see both the
  // repeated call and how the caller copes with the error.
  if (g_engine->disconnected) return ERR_NOT_CONNECTED;
  g_engine->disconnected = true;
  return 0;
}

Status FakePoll(uint16_t) {
  Record("EngPoll", "");
  return 0;
}

// The session loop: each scripted event goes to the status callback until the host disconnects,
// or, as the engine's loop does, after ENG_EVENT_BROKEN_BY_HOST or an error. A script that runs
// out before either counts as a loop that never ends.
Status FakeRun(uint16_t handle) {
  Record("EngRun", "");
  bool stopped = false;
  for (size_t i = 0; i < g_engine->run_events.size() && !g_engine->disconnected && !stopped; ++i) {
    // The hook runs after the loop has checked for a disconnect, so an event whose hook
    // disconnects is still delivered, and the loop ends before the next one.
    if (g_engine->before_event) g_engine->before_event(i);
    const uint16_t code = g_engine->run_events[i];
    g_engine->status_callback(handle, code, 0, 0);
    // Decided after the callback, so the event that ends the loop also reaches the host. Codes of
    // 1000 and up count as errors here.
    stopped = code == ENG_EVENT_BROKEN_BY_HOST || code >= 1000;
  }
  EXPECT_TRUE(g_engine->disconnected || stopped) << "the session loop would not have ended";
  return 0;
}

}  // namespace

// Ends each line with a NUL and the body with one more: {"A=1"} gives the 5 bytes "A=1\0\0", and
// an empty list gives a single NUL.
std::string Body(const std::vector<std::string>& lines) {
  std::string body;
  for (const std::string& line : lines) body += line + '\0';
  return body + '\0';
}

// Like Body, but with a leading NUL and the sections run together without a separator. Headers are
// ordinary lines, so the caller writes their numbers: {{"[A]0", "K=v"}} gives 1 + 5 + 4 + 1 = 11
// bytes.
std::string Image(const std::vector<std::vector<std::string>>& sections) {
  std::string image(1, '\0');
  for (const auto& section : sections) {
    for (const std::string& line : section) image += line + '\0';
  }
  return image + '\0';
}

// Makes NULs visible, so that a failed comparison prints whole: "A=1\0\0" becomes "A=1||".
std::string Show(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) shown += c == '\0' ? '|' : c;
  return shown;
}

FakeEngine::FakeEngine() {
  // Filled by position, so the order has to follow the fields of EngProcedureTable. Note that
  // FakeLoadVd stands apart from the other two loaders.
  table_ = EngProcedureTable{
      FakeLoad,    FakeUnloadDrivers,    FakeOpenSession,    FakeCloseSession, FakeLoadWd,
      FakeLoadPd,  FakeQueryInformation, FakeSetInformation, FakeLoadVd,       FakeApplySettings,
      FakeConnect, FakeDisconnect,       FakePoll,           FakeRun};
  g_engine = this;
}

// Frees blocks that were never unloaded. That needs the real heap, so an engine still holding
// blocks has to be destroyed before TearDown shuts the library down. The global is cleared just
// when it still points here, as a newer engine may have replaced it.
FakeEngine::~FakeEngine() {
  for (void* block : g_driver_blocks) g_real->ClibFree(block);
  g_driver_blocks.clear();
  if (g_engine == this) g_engine = nullptr;
}

// Keeps the order of the calls across the three driver kinds, so tests can check the load sequence
// as one list.
std::vector<std::string> FakeEngine::Loads() const {
  std::vector<std::string> loads;
  for (const EngineCall& call : calls) {
    if (call.procedure == "EngLoadPd") loads.push_back("PD " + call.argument);
    if (call.procedure == "EngLoadWd") loads.push_back("WD " + call.argument);
    if (call.procedure == "EngLoadVd") loads.push_back("VD " + call.argument);
  }
  return loads;
}

std::vector<std::string> FakeEngine::Procedures() const {
  std::vector<std::string> names;
  for (const EngineCall& call : calls) names.push_back(call.procedure);
  return names;
}

void HostTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hostconn_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.start_time_given = true;
  cfg.drives = {{'C', dir_}};
  machine_ = std::make_unique<machine::Machine>(cfg);
  machine_->StartProgram("C:\\FARSCOPE.EXE", "");
  uint16_t room = 0, largest = 0;
  // Holds a block of DOS memory while the library initializes and gives it back afterwards, so
  // that this much is free again once ClibInit has run.
  if (dos_room_paras_ != 0) {
    ASSERT_EQ(machine_->memory().Allocate(dos_room_paras_, machine_->psp(), &room, &largest), 0);
  }
  // The division rounds down, and the extra element covers the remainder: 40 bytes at 16 per
  // element gives 3 elements, or 48 bytes.
  storage_.resize(ClibStateSize() / sizeof(std::max_align_t) + 1);
  ASSERT_EQ(ClibInit(storage_.data(), LogTable()), 0);
  if (room != 0) {
    ASSERT_EQ(machine_->memory().Free(room), 0);
  }
  g_real = ClibTable();
  // Working on a copy leaves the real table intact for the wrappers to call, and entries not
  // replaced below go straight to the real procedures.
  wrapped_ = *g_real;
  wrapped_.ClibMalloc = WrappedMalloc;
  wrapped_.ClibMallocFar = WrappedMallocFar;
  wrapped_.ClibRealloc = WrappedRealloc;
  wrapped_.ClibStrdup = WrappedStrdup;
  wrapped_.ClibHeapStats = WrappedHeapStats;
  wrapped_.ClibPutChar = WrappedPutChar;
  g_console.clear();
  // These globals outlive a test, so a limit or a faked total left by the previous one must not
  // carry over.
  g_allocations_left = -1;
  g_fake_free = false;
  LogAttachClib(&wrapped_);
  log_ = LogTable();
  profile_ = ProfileTable(&wrapped_);
  g_test = this;
  Attach(nullptr);
  // Measured last, so that whatever the log and profile setup took from the heap does not count as
  // a leak.
  baseline_free_ = RealHeapFree();
}

// googletest calls this even when SetUp stopped at a failed assertion, which is why the log and
// profile pointers are checked.
void HostTest::TearDown() {
  HostConnectionAttach(nullptr);
  // Lifted before the log closes and the profiles are flushed, so that an allocation failure meant
  // for the test cannot disturb the cleanup.
  AllowAllocations();
  ReportRealHeap();
  if (log_ != nullptr) log_->LogClose();
  if (profile_ != nullptr) profile_->ProfileFlushAll();
  ProfileTable(nullptr);
  LogAttachClib(nullptr);
  ClibShutdown();
  machine_.reset();
  g_test = nullptr;
  std::filesystem::remove_all(dir_);
}

// Copies the files of one test data folder into drive C, replacing those of the same name. The
// folder should hold plain files, because copy_file throws on a directory. A missing variable ends
// this function, but the calling test runs on unless it checks for the failure.
void HostTest::UseFixture(const std::string& name) {
  const char* data = getenv("FARSCOPE_TESTDATA");
  ASSERT_NE(data, nullptr);
  for (const auto& file : std::filesystem::directory_iterator(std::string(data) + "/" + name)) {
    std::filesystem::copy_file(file.path(), dir_ + "/" + file.path().filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

void HostTest::Put(const std::string& name, const std::string& text) {
  std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string HostTest::ReadFile(const std::string& name) const {
  return ReadHost(dir_ + "/" + name);
}

std::string HostTest::ConsoleBytes() const {
  return g_console;
}

// Lets count more allocations through and then refuses the rest: 0 fails the very next one, 1
// fails from the second on.
void HostTest::FailAllocations(int count) {
  g_allocations_left = count;
}

void HostTest::AllowAllocations() {
  g_allocations_left = -1;
}

void HostTest::ReportHeapFree(uint32_t total_free) {
  g_fake_free = true;
  g_free = total_free;
}

void HostTest::ReportRealHeap() {
  g_fake_free = false;
}

// Asks the real table directly, so a total set with ReportHeapFree does not affect leak checks.
uint32_t HostTest::RealHeapFree() const {
  uint32_t total_free = 0;
  g_real->ClibHeapStats(nullptr, &total_free, nullptr);
  return total_free;
}

// Compares total free bytes with the baseline, so blocks held by the fake drivers count as missing
// until they are unloaded or the engine is destroyed.
void HostTest::ExpectHeapRestored() const {
  EXPECT_EQ(RealHeapFree(), baseline_free_);
}

// Call it before the code under test allocates: the baseline is taken anew at the end, and
// anything held by then would no longer be noticed as a leak.
void HostTest::OpenLog() {
  LogOpenParams p{};
  p.class_mask = kLogClassNormal;
  p.event_mask = 0xFF;
  std::strcpy(p.file_name, "C:\\TEST.LOG");
  ASSERT_EQ(log_->LogOpen(&p), 0);
  // The log's own buffers are not the loader's: measure from here.
  baseline_free_ = RealHeapFree();
}

std::vector<std::string> HostTest::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile("TEST.LOG"));
  std::string line;
  while (std::getline(in, line)) {
    // getline removes just the line feed, so the carriage return of a DOS line ending is dropped
    // here. The time prefix is 10 characters long: "01:02:345 Open" comes out as "Open", while a
    // line shorter than that is kept whole.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "mm:ss:mmm " in front of every line.
    lines.push_back(line.size() >= 10 ? line.substr(10) : line);
  }
  return lines;
}

// Rebuilds the tables and the context from scratch, so nothing from an earlier call remains. With
// a null engine the procedures pointer is null too.
void HostTest::Attach(FakeEngine* engine, const VntKbd* kbd, const VntVideo* video,
                      uint16_t batch) {
  tables_ = HostEngineTables{};
  tables_.procedures = engine != nullptr ? engine->table() : nullptr;
  tables_.clib = &wrapped_;
  tables_.kbd = kbd;
  tables_.video = video;
  context_ = HostContext{};
  context_.engine = &tables_;
  context_.log = log_;
  context_.profile = profile_;
  // Points into client_name_, so a test that changes the name has to call Attach again.
  context_.client_name = client_name_.c_str();
  context_.batch = batch;
  HostConnectionAttach(&context_);
}

}  // namespace conntest
