// The host's module loader on real module files: the engine from the program's directory or a
// given one, the errors it reports, memory coming back, UI modules in DOS memory and in the
// engine's heap, and one run of a UI module with its attach record.
#include "host/loader.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dosrecorder.h"
#include "engine/format.h"
#include "engine/vntclib.h"
#include "engine/vntkbd.h"
#include "engine/vntmodule.h"
#include "host/vntlog.h"
#include "hostmodules.h"
#include "machine/machine.h"
#include "machine/overlay.h"

namespace {

// A log table that keeps its lines.
std::vector<std::string> g_lines;
Status FakeLogOpen(const LogOpenParams*) {
  return 0;
}
Status FakeLogClose() {
  return 0;
}
int FakeLogPrintf(uint32_t, uint32_t, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  ClibFormat(text, sizeof text, format, args, machine::CurrentFarAddress);
  va_end(args);
  g_lines.push_back(text);
  return 1;
}
uint32_t FakeLogHexDump(uint32_t, uint32_t, const void*, uint32_t count) {
  return count;
}
void FakeLogAssert(const char*, const char*, uint16_t, uint16_t) {}
const VntLog kFakeLog = {FakeLogOpen, FakeLogClose, FakeLogPrintf, FakeLogHexDump, FakeLogAssert};

class HostLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/hostloader-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    StartMachine();
  }
  // A fresh PC: the engine's heap takes the largest DOS block for good, so each engine load
  // needs its own machine.
  void StartMachine() {
    HostUnloadEngine(&engine_);
    machine_.reset();
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.frontend = machine::Frontend::kTerminal;  // the console is not copied to stdout
    cfg.drives = {{'C', folder_, false, 0}};
    machine_ = std::make_unique<machine::Machine>(cfg);
    ASSERT_NE(machine_->StartProgram("C:\\FARSCOPE.EXE", ""), 0);
    ASSERT_TRUE(RegisterHostTestModules(*machine_));
    HostTestResetCalls();
    g_lines.clear();
  }
  void TearDown() override {
    HostUnloadEngine(&engine_);
    machine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void Write(const machine::ModuleDescriptor* module, const std::string& relative) {
    std::filesystem::create_directories(
        std::filesystem::path(folder_ + "/" + relative).parent_path());
    ASSERT_TRUE(WriteHostTestModuleFile(*module, folder_ + "/" + relative));
  }
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::ofstream out(folder_ + "/" + relative, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // An MZ header of 28 bytes and padding, with the three fields the loader reads.
  static std::vector<uint8_t> Header(uint16_t last_page, uint16_t pages, uint16_t min_extra) {
    std::vector<uint8_t> h(64, 0);
    h[0] = 'M';
    h[1] = 'Z';
    h[2] = static_cast<uint8_t>(last_page);
    h[3] = static_cast<uint8_t>(last_page >> 8);
    h[4] = static_cast<uint8_t>(pages);
    h[5] = static_cast<uint8_t>(pages >> 8);
    h[10] = static_cast<uint8_t>(min_extra);
    h[11] = static_cast<uint8_t>(min_extra >> 8);
    return h;
  }
  uint16_t DosLargest() { return machine_->memory().LargestFree(); }
  uint32_t HeapFree() {
    uint32_t size = 0, total = 0, largest = 0;
    HostEngine().clib->ClibHeapStats(&size, &total, &largest);
    return total;
  }
  void LoadEngine() {
    Write(HostTestEngine(), "SESSCORE.DDL");
    engine_ = ModuleLinkHost{};
    engine_.log = &kFakeLog;
    ASSERT_EQ(HostLoadEngine(nullptr, &engine_), STATUS_SUCCESS);
  }
  // Takes every block DOS still has, so the next image must go to the engine's heap.
  void ExhaustDos() {
    uint16_t segment = 0, largest = 0;
    while (DosLargest() > 0 &&
           machine_->memory().Allocate(DosLargest(), machine_->psp(), &segment, &largest) == 0) {
    }
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  ModuleLinkHost engine_{};
};

TEST_F(HostLoaderTest, TheEngineLoadsFromTheProgramDirectoryAndItsTablesAreKept) {
  LoadEngine();
  const HostEngineTables& engine = HostEngine();
  EXPECT_EQ(engine.procedures, HostTestEngineProcedures());
  EXPECT_EQ(engine.clib, ClibTable());
  EXPECT_EQ(engine.kbd, KbdTable());
  EXPECT_NE(engine_.load_segment, 0);
  EXPECT_EQ(engine_.heap_block, nullptr);  // DOS memory
  // The program is C:\FARSCOPE.EXE: the directory goes to the engine without its backslash.
  EXPECT_STREQ(engine_.ddl_directory, "C:");
  EXPECT_STREQ(HostTestCallLog().last_ddl_directory, "C:");
  // The image's name field holds the file's base name, NUL-padded.
  const uint8_t* name =
      machine_->arena().At((uint32_t{engine_.load_segment} << 4) + machine::kImageNameOffset, 13);
  EXPECT_EQ(std::memcmp(name, "SESSCORE.DDL\0", 13), 0);

  EXPECT_EQ(HostUnloadEngine(&engine_), STATUS_SUCCESS);
  EXPECT_EQ(HostTestCallLog().engine_unloads, 1);
  EXPECT_EQ(HostEngine().clib, nullptr);
  EXPECT_EQ(engine_.load_segment, 0);
  EXPECT_EQ(HostUnloadEngine(&engine_), STATUS_SUCCESS);  // a second unload does nothing
  EXPECT_EQ(HostTestCallLog().engine_unloads, 1);
}

TEST_F(HostLoaderTest, AGivenDirectoryIsJoinedWithOneSeparatorAndKeptWithoutIt) {
  struct Case {
    const char* directory;
    const char* kept;
  };
  const Case cases[] = {
      {"C:\\ENGINE\\", "C:\\ENGINE"},
      {"C:\\ENGINE", "C:\\ENGINE"},
      {"C:/ENGINE/", "C:/ENGINE"},
  };
  Write(HostTestEngine(), "ENGINE/SESSCORE.DDL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    StartMachine();
    ModuleLinkHost link{};
    ASSERT_EQ(HostLoadEngine(c.directory, &link), STATUS_SUCCESS);
    EXPECT_STREQ(link.ddl_directory, c.kept);
    EXPECT_STREQ(HostTestCallLog().last_ddl_directory, c.kept);
    HostUnloadEngine(&link);
  }
}

TEST_F(HostLoaderTest, AMissingEngineIsEngineNotFoundNotADosErrorCode) {
  ModuleLinkHost link{};
  EXPECT_EQ(HostLoadEngine(nullptr, &link), ERR_ENGINE_NOT_FOUND);
  EXPECT_EQ(HostLoadEngine("C:\\NOWHERE\\", &link), ERR_ENGINE_NOT_FOUND);
  EXPECT_EQ(HostEngine().clib, nullptr);
  EXPECT_EQ(HostTestCallLog().engine_loads, 0);
}

TEST_F(HostLoaderTest, AnEngineWhoseStartUpFailsIsUnloadedThroughItsOwnRoutine) {
  const uint16_t before = DosLargest();
  Write(HostTestFailingEngine(), "SESSCORE.DDL");
  ModuleLinkHost link{};
  EXPECT_EQ(HostLoadEngine(nullptr, &link), kHostTestEngineFailure);
  EXPECT_EQ(HostTestCallLog().engine_loads, 1);
  EXPECT_EQ(HostTestCallLog().engine_unloads, 1);
  EXPECT_EQ(HostEngine().clib, nullptr);
  EXPECT_EQ(link.load_segment, 0);
  EXPECT_EQ(link.unload, nullptr);
  // The image's block came back; only the heap's DOS block stays, as DOS keeps it.
  EXPECT_LT(DosLargest(), before);
  uint16_t segment = 0, largest = 0;
  EXPECT_EQ(machine_->memory().Allocate(1, machine_->psp(), &segment, &largest), 0);
}

TEST_F(HostLoaderTest, LoadFailuresGiveTheirStatusAndLeaveDosMemoryAsItWas) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Status status;
  };
  std::vector<uint8_t> unknown;
  {
    // A module file whose identity no module linked into the program carries.
    machine::ModuleDescriptor nobody = {"NOBODY", nullptr, 16};
    ASSERT_TRUE(WriteHostTestModuleFile(nobody, folder_ + "/NOBODY.DDL"));
    std::ifstream in(folder_ + "/NOBODY.DDL", std::ios::binary);
    unknown.assign(std::istreambuf_iterator<char>(in), {});
  }
  const Case cases[] = {
      {"SHORT.DDL", std::vector<uint8_t>(10, 'M'), ERR_DDL_NOT_FOUND},
      // 511 pages, 509 bytes in the last, 30 extra paragraphs: 262,141 bytes.
      {"HUGE.DDL", Header(509, 511, 30), ERR_DDL_TOO_LARGE},
      // One byte less than that: placed, but the file holds no module image.
      {"BIG.DDL", Header(508, 511, 30), ERR_DDL_PROC_NOT_FOUND},
      {"UNKNOWN.DDL", unknown, ERR_DDL_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    const uint16_t before = DosLargest();
    ModuleLinkHost link{};
    EXPECT_EQ(HostLoadModule((std::string("C:\\") + c.name).c_str(), &link), c.status);
    EXPECT_EQ(DosLargest(), before);
    EXPECT_EQ(link.load_segment, 0);
  }
  ModuleLinkHost link{};
  EXPECT_EQ(HostLoadModule("C:\\MISSING.DDL", &link), ERR_DDL_NOT_FOUND);
  EXPECT_EQ(HostLoadModule("", &link), ERR_DDL_NOT_FOUND);
}

// The image's memory comes from DOS (48h) and goes back to it (49h); upper memory is never
// linked for it.
TEST_F(HostLoaderTest, ImageMemoryIsAllocatedAndFreedThroughDos) {
  using Call = machine::DosRecorder::Call;
  Write(HostTestUi(), "UI.DDL");
  machine::DosRecorder dos(*machine_);
  ModuleLinkHost link{};
  ASSERT_EQ(HostLoadModule("C:\\UI.DDL", &link), STATUS_SUCCESS);
  const uint16_t segment = link.load_segment;
  const uint16_t paras = machine_->memory().SizeOf(segment);
  EXPECT_EQ(HostUnloadModule(&link), STATUS_SUCCESS);
  EXPECT_EQ(dos.Calls({0x48, 0x49, 0x4A, 0x58}),
            (std::vector<Call>{{.ax = 0x4800, .bx = paras}, {.ax = 0x4900, .es = segment}}));
}

// The module file's header comes through DOS: opened read-only, 28 bytes read into the
// program's own memory, closed again; these are the only file calls of the load.
TEST_F(HostLoaderTest, TheHeaderIsReadThroughDos) {
  Write(HostTestUi(), "UI.DDL");
  ModuleLinkHost link{};
  std::vector<machine::Regs> calls;
  {
    machine::DosRecorder dos(*machine_);
    ASSERT_EQ(HostLoadModule("C:\\UI.DDL", &link), STATUS_SUCCESS);
    for (const machine::Regs& r : dos.regs()) {
      if (r.ah() >= 0x3C && r.ah() <= 0x42) calls.push_back(r);
    }
  }
  ASSERT_EQ(calls.size(), 3u);
  const uint16_t psp = machine_->psp();
  EXPECT_EQ(calls[0].ax, 0x3D00);
  EXPECT_EQ(calls[0].ds, psp);
  const uint8_t* path = machine_->arena().At(machine::FarPtr{calls[0].ds, calls[0].dx}, 10);
  EXPECT_EQ(std::memcmp(path, "C:\\UI.DDL", 10), 0);
  EXPECT_EQ(calls[1].ax, 0x3F00);
  EXPECT_EQ(calls[1].cx, 28);
  EXPECT_EQ(calls[1].ds, psp);
  EXPECT_EQ(calls[2].ax, 0x3E00);
  EXPECT_EQ(calls[2].bx, calls[1].bx);
  EXPECT_EQ(HostUnloadModule(&link), STATUS_SUCCESS);
}

TEST_F(HostLoaderTest, BeforeTheEngineAModuleNeedsDosMemory) {
  Write(HostTestUi(), "UI.DDL");
  ExhaustDos();
  ModuleLinkHost link{};
  EXPECT_EQ(HostLoadModule("C:\\UI.DDL", &link), ERR_NO_MEMORY);
}

TEST_F(HostLoaderTest, WithDosMemoryExhaustedAUiModuleLoadsIntoTheEngineHeapAndIsFreedThere) {
  LoadEngine();
  Write(HostTestUi(), "UI/MYUI.DDL");
  ExhaustDos();
  const uint32_t heap_before = HeapFree();
  ModuleLinkHost link{};
  ASSERT_EQ(HostLoadModule("C:/UI/MYUI.DDL", &link), STATUS_SUCCESS);
  ASSERT_NE(link.heap_block, nullptr);
  EXPECT_LT(HeapFree(), heap_before);
  // The image starts at the first whole paragraph inside the heap block.
  const uint32_t block = machine_->arena().LinearOf(link.heap_block);
  EXPECT_EQ(link.load_segment, (block + 15) / 16);
  const uint8_t* name =
      machine_->arena().At((uint32_t{link.load_segment} << 4) + machine::kImageNameOffset, 13);
  EXPECT_EQ(std::memcmp(name, "MYUI.DDL\0\0\0\0\0", 13), 0);
  EXPECT_EQ(link.proc_count, kUiProcCount);
  EXPECT_EQ(HostUnloadModule(&link), STATUS_SUCCESS);
  EXPECT_EQ(HostTestCallLog().ui_unloads, 1);
  EXPECT_EQ(HeapFree(), heap_before);
  EXPECT_EQ(link.heap_block, nullptr);
}

// The image is placed by DOS load-overlay (4B03h): the path in the program's own block at
// PSP:0100h, the parameter block (the load segment as load segment and relocation factor) behind
// the header buffer at PSP:019Ch. In the engine's heap the header is read again first (a second
// open), as DOS bounds the load only by the heap's own DOS block.
TEST_F(HostLoaderTest, ImagesAreLoadedThroughDosLoadOverlay) {
  Write(HostTestUi(), "UI.DDL");
  const uint16_t psp = machine_->psp();
  for (const bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "heap" : "DOS memory");
    if (heap) {
      LoadEngine();
      ExhaustDos();
    }
    ModuleLinkHost link{};
    std::vector<machine::Regs> overlays;
    size_t opens = 0;
    {
      machine::DosRecorder dos(*machine_);
      ASSERT_EQ(HostLoadModule("C:\\UI.DDL", &link), STATUS_SUCCESS);
      for (const machine::Regs& r : dos.regs()) {
        if (r.ax == 0x4B03) overlays.push_back(r);
        if (r.ah() == 0x3D) ++opens;
      }
    }
    EXPECT_EQ(link.heap_block != nullptr, heap);
    ASSERT_EQ(overlays.size(), 1u);
    const machine::Regs& r = overlays[0];
    EXPECT_EQ(r.ds, psp);
    EXPECT_EQ(r.dx, 0x100);
    EXPECT_EQ(std::memcmp(machine_->arena().At(machine::FarPtr{r.ds, r.dx}, 10), "C:\\UI.DDL", 10),
              0);
    EXPECT_EQ(r.es, psp);
    EXPECT_EQ(r.bx, 0x19C);
    const uint32_t block = (uint32_t{r.es} << 4) + r.bx;
    EXPECT_EQ(machine_->arena().Read16(block), link.load_segment);
    EXPECT_EQ(machine_->arena().Read16(block + 2), link.load_segment);
    EXPECT_EQ(opens, heap ? 2u : 1u);
    EXPECT_EQ(HostUnloadModule(&link), STATUS_SUCCESS);
  }
}

// A module file that grows between the loader's reading of its size and the load (here while
// the loader asks DOS for memory) is refused and its memory given back: in DOS memory DOS
// refuses an image larger than the block; the heap's DOS block is larger than the image's heap
// block, so there the loader sees the changed header and does not ask DOS to load at all.
TEST_F(HostLoaderTest, AFileThatGrowsBeforeTheLoadIsRefused) {
  for (const bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "heap" : "DOS memory");
    if (heap) {
      LoadEngine();
      ExhaustDos();
    }
    Write(HostTestUi(), "UI.DDL");
    const uint16_t dos_before = DosLargest();
    const uint32_t heap_before = heap ? HeapFree() : 0;
    ModuleLinkHost link{};
    size_t overlays = 0;
    {
      machine::DosRecorder dos(*machine_);
      dos.Before(0x48, [&] { WriteBytes("UI.DDL", Header(0, 40, 0)); });
      EXPECT_EQ(HostLoadModule("C:\\UI.DDL", &link), ERR_BAD_OVERLAY);
      for (const machine::Regs& r : dos.regs()) overlays += r.ax == 0x4B03 ? 1 : 0;
    }
    EXPECT_EQ(overlays, heap ? 0u : 1u);
    EXPECT_EQ(DosLargest(), dos_before);
    if (heap) {
      EXPECT_EQ(HeapFree(), heap_before);
    }
    EXPECT_TRUE(machine_->memory().ChainIntact());
    EXPECT_EQ(link.load_segment, 0);
  }
}

TEST(HostJoinPath, OneSeparatorBetweenDirectoryAndName) {
  struct Case {
    const char* directory;
    const char* joined;
  };
  const Case cases[] = {
      {"C:\\DIR", "C:\\DIR\\X.DDL"},
      {"C:\\DIR\\", "C:\\DIR\\X.DDL"},
      {"C:/DIR/", "C:/DIR/X.DDL"},
      {"", "X.DDL"},
      {nullptr, "X.DDL"},
      {"C:", "C:X.DDL"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostJoinPath(c.directory, "X.DDL"), c.joined);
}

class UiHostingTest : public HostLoaderTest {
 protected:
  void SetUp() override {
    HostLoaderTest::SetUp();
    LoadEngine();
    context_ = HostContext{};
    context_.entry_name = "";
    context_.ini_names = {"C:\\", "C:\\FARSCOPE.INI", "C:\\APPSRV.INI", "C:\\MODULE.INI",
                          "",     "farscope.log"};
    context_.logon = {"CLIENT", "user", "dom", "0001ab", nullptr, nullptr, "wd", "prog"};
    context_.client_name = "CLIENT";
    context_.engine = &HostEngine();
    context_.log = &kFakeLog;
    context_.profile = reinterpret_cast<const VntProfile*>(&profile_stand_in_);
  }
  const uint64_t profile_stand_in_ = 0;
  HostContext context_{};
};

TEST_F(UiHostingTest, AUiModuleIsAttachedRunDetachedAndUnloadedForOneUse) {
  Write(HostTestUi(), "GOOD.DDL");
  UiAttachRecord head;
  HostFillAttachHead(context_, &head);
  EXPECT_EQ(HostRunUiModule("C:\\GOOD.DDL", &head), STATUS_SUCCESS);
  EXPECT_EQ(HostTestCallLog().events, "attach run detach unload ");
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(UiHostingTest, ARefusedAttachIsLoggedAndReturnedAndTheModuleStillUnloaded) {
  Write(HostTestRefusingUi(), "REFUSE.DDL");
  const uint16_t before = DosLargest();
  UiAttachRecord head;
  HostFillAttachHead(context_, &head);
  EXPECT_EQ(HostRunUiModule("C:\\REFUSE.DDL", &head), kHostTestAttachFailure);
  EXPECT_EQ(HostTestCallLog().events, "attach unload ");
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "UI module 'C:\\REFUSE.DDL' failed to attach (1027)");
  EXPECT_EQ(DosLargest(), before);
}

TEST_F(UiHostingTest, AModuleWithoutTheThreeUiProceduresIsNotCalled) {
  Write(HostTestBadUi(), "BAD.DDL");
  UiAttachRecord head;
  HostFillAttachHead(context_, &head);
  EXPECT_EQ(HostRunUiModule("C:\\BAD.DDL", &head), ERR_BAD_PROC_INDEX);
  EXPECT_EQ(HostTestCallLog().events, "unload ");
  EXPECT_EQ(HostRunUiModule("C:\\NONE.DDL", &head), ERR_DDL_NOT_FOUND);
}

TEST_F(UiHostingTest, TheConnectionManagerGetsTheHeadFilledFromTheContext) {
  Write(HostTestUi(), "connmgr.ddl");
  EXPECT_EQ(HostRunConnectionManager(context_), STATUS_SUCCESS);
  EXPECT_EQ(HostTestCallLog().events, "attach run detach unload ");
  const UiAttachRecord& r = HostTestCallLog().last_record;
  const HostEngineTables& engine = HostEngine();
  EXPECT_EQ(r.module, engine.module);
  EXPECT_EQ(r.clib, engine.clib);
  EXPECT_EQ(r.video, engine.video);
  EXPECT_EQ(r.kbd, engine.kbd);
  EXPECT_EQ(r.mouse, engine.mouse);
  EXPECT_EQ(r.log, &kFakeLog);
  EXPECT_EQ(r.profile, context_.profile);
  EXPECT_EQ(r.reserved, nullptr);
  EXPECT_EQ(r.engine, HostTestEngineProcedures());
  EXPECT_EQ(r.load_connection, nullptr);
  EXPECT_EQ(r.load_module, &HostLoadModule);
  EXPECT_EQ(r.unload_module, &HostUnloadModule);
  EXPECT_EQ(std::memcmp(&r.ini_names, &context_.ini_names, sizeof r.ini_names), 0);
  EXPECT_EQ(std::memcmp(&r.logon, &context_.logon, sizeof r.logon), 0);
  EXPECT_EQ(r.logon_rest, nullptr);
}

TEST_F(UiHostingTest, AMissingConnectionManagerIsDdlNotFound) {
  EXPECT_EQ(HostRunConnectionManager(context_), ERR_DDL_NOT_FOUND);
  context_.ini_names.program_directory = "C:\\NOWHERE\\";
  Write(HostTestUi(), "connmgr.ddl");
  EXPECT_EQ(HostRunConnectionManager(context_), ERR_DDL_NOT_FOUND);
}

}  // namespace
