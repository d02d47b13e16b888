#include "engine/vntmodule.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dosrecorder.h"
#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntxms.h"
#include "machine/machine.h"
#include "testmodules.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Dword(const uint8_t* p) {
  return Word(p) | uint32_t{Word(p + 2)} << 16;
}

// Sizes of the test modules' images (module files as the build writes them).
constexpr uint32_t kInstanceBytes = sizeof(TestModuleInstance);
// TESTB: an instance and 3000 bytes, all of it extra paragraphs.
constexpr uint32_t kBigData = kInstanceBytes + 3000;
constexpr uint16_t kBigParas = (kModuleFileMinSize + ((kBigData + 15) / 16 + 2) * 16) / 16;

// What the loader's placement shows: the largest free conventional block, the largest free
// block while upper memory is linked, the heap's free bytes.
struct Figures {
  uint16_t conventional;
  uint16_t linked;
  uint32_t heap;
  friend bool operator==(const Figures&, const Figures&) = default;
};

struct Layout {
  bool upper_owned_by_dos = true;
  std::vector<machine::UpperRegion> upper = {{0xD000, 0x2000}};
  uint16_t dos_free_paras = 0;  // conventional memory left free beside the heap
};

class ModuleTest : public ::testing::Test {
 protected:
  void Start(const Layout& layout) {
    char pattern[] = "/tmp/moduletest-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', folder_, false, 0}};
    cfg.upper = layout.upper;
    cfg.upper_owned_by_dos = layout.upper_owned_by_dos;
    machine_ = std::make_unique<machine::Machine>(cfg);
    psp_ = machine_->StartProgram("C:\\FARSCOPE.EXE", "");
    // A block held while the heap takes the largest free block, then given back to DOS.
    uint16_t held = 0, largest = 0;
    if (layout.dos_free_paras != 0) {
      ASSERT_EQ(memory().Allocate(layout.dos_free_paras, psp_, &held, &largest), 0);
    }
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    clib_ = ClibTable();
    if (held != 0) {
      ASSERT_EQ(memory().Free(held), 0);
    }
    xms_storage_.reset(new std::max_align_t[XmsStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(XmsInit(xms_storage_.get(), clib_, nullptr), STATUS_SUCCESS);
    storage_.reset(new std::max_align_t[ModuleStateSize() / sizeof(std::max_align_t) + 1]);
    ASSERT_EQ(ModuleInit(storage_.get(), clib_, XmsTable(), &umb_use_flag_), STATUS_SUCCESS);
    module_ = ModuleTable();
    ASSERT_TRUE(RegisterTestModules(*machine_));
    for (const char* name : {"TESTA.DDL", "TESTB.DDL", "LIAR.DDL", "REFUSING.DDL", "STACKER.DDL"}) {
      std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/" + name,
                                 folder_ + "/" + name);
    }
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      ModuleShutdown();
      XmsShutdown();
      ClibShutdown();
    }
    machine_.reset();
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  machine::DosMemory& memory() { return machine_->memory(); }
  machine::Arena& arena() { return machine_->arena(); }

  void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // A module file of the module TESTA with `file_data` bytes of data in the file.
  void WriteModule(const std::string& name, const char* id, uint32_t file_data,
                   uint32_t extra_data) {
    uint32_t size = 0;
    ModuleFileEncode({id, file_data, extra_data}, nullptr, 0, &size);
    Bytes bytes(size);
    ASSERT_EQ(ModuleFileEncode({id, file_data, extra_data}, bytes.data(), size, &size),
              STATUS_SUCCESS);
    WriteFile(name, bytes);
  }
  void SetFileTime(const char* path, uint16_t date, uint16_t time) {
    uint16_t handle = 0;
    ASSERT_EQ(machine_->files().Open(path, machine::kOpenReadWrite, &handle), 0);
    ASSERT_EQ(machine_->files().SetFileTime(handle, date, time), 0);
    machine_->files().Close(handle);
  }

  Figures Now() {
    Figures f{};
    f.conventional = memory().LargestFree();
    const bool linked = memory().upper_linked();
    memory().SetUpperLink(true);
    f.linked = memory().LargestFree();
    memory().SetUpperLink(linked);
    clib_->ClibHeapStats(nullptr, &f.heap, nullptr);
    return f;
  }

  Bytes List() {
    uint16_t needed = 0;
    module_->ModuleList(nullptr, 0, &needed);
    Bytes out(needed + 1u);
    EXPECT_EQ(module_->ModuleList(out.data(), needed, &needed), STATUS_SUCCESS);
    out.resize(needed);
    return out;
  }
  // Load segments of the list's entries, newest first.
  std::vector<uint16_t> ListSegments() {
    Bytes list = List();
    std::vector<uint16_t> segments;
    for (size_t at = 0; at + kModuleListEntrySize <= list.size(); at += kModuleListEntrySize) {
      segments.push_back(Word(&list[at]));
    }
    return segments;
  }

  std::string folder_;
  std::unique_ptr<machine::Machine> machine_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, xms_storage_, storage_;
  const VntClib* clib_ = nullptr;
  const VntModule* module_ = nullptr;
  uint16_t umb_use_flag_ = 0;
  uint16_t psp_ = 0;
  bool started_ = false;
};

// A call through a procedure table reaches only a slot that is there: no table, an index at or
// past the count and an empty slot all give nothing to call, and ModuleCallProc refuses them.
TEST_F(ModuleTest, OnlyAProcedureThatIsThereIsCalled) {
  Start(Layout{});
  static int calls = 0;
  const ModuleProc count = [](void*, void*) -> Status {
    ++calls;
    return STATUS_SUCCESS;
  };
  const ModuleProc table[3] = {count, nullptr, count};
  ModuleLink link{};
  link.procedures = table;
  link.proc_count = 2;
  struct Case {
    const char* what;
    ModuleLink* link;
    uint16_t index;
    bool there;
  };
  ModuleLink empty{};
  const Case cases[] = {
      {"no link", nullptr, 0, false},        {"no table", &empty, 0, false},
      {"the first slot", &link, 0, true},    {"an empty slot", &link, 1, false},
      {"the count itself", &link, 2, false}, {"far past the count", &link, 0xFFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    EXPECT_EQ(ModuleProcAt(c.link, c.index) != nullptr, c.there);
    EXPECT_EQ(module_->ModuleCallProc(c.link, c.index, nullptr),
              c.there ? STATUS_SUCCESS : ERR_BAD_PROC_INDEX);
    EXPECT_EQ(calls, c.there ? 1 : 0);
  }
}

TEST_F(ModuleTest, LoadsAModuleFileWrittenByTheBuild) {
  Start(Layout{});
  SetFileTime("C:\\TESTA.DDL", machine::DosDateWord(1996, 5, 17), machine::DosTimeWord(13, 45, 30));
  const int loads = TestModuleCallCounts().loads;
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &link), STATUS_SUCCESS);
  EXPECT_EQ(TestModuleCallCounts().loads, loads + 1);

  const uint32_t base = uint32_t{link.load_segment} << 4;
  EXPECT_EQ(link.resident_paras, ModuleResidentParas(kInstanceBytes));
  EXPECT_EQ(link.proc_count, kTestProcCount);
  EXPECT_NE(link.procedures, nullptr);
  EXPECT_EQ(link.instance, arena().At(base + machine::kImageDataOffset));
  EXPECT_EQ(link.heap_block, nullptr);
  EXPECT_EQ(std::memcmp(link.file_name, "TESTA.DDL\0\0\0\0", 13), 0);
  EXPECT_EQ(link.file_date, machine::DosDateWord(1996, 5, 17));
  EXPECT_EQ(link.file_time, machine::DosTimeWord(13, 45, 30));
  EXPECT_EQ(link.file_size, kModuleFileMinSize);
  EXPECT_EQ(link.next, nullptr);
  // The name field of the image now holds the base name, NUL-padded.
  EXPECT_EQ(std::memcmp(arena().At(base + 6, 13), "TESTA.DDL\0\0\0\0", 13), 0);
  // The image was relocated by its load segment.
  EXPECT_EQ(arena().Read16(base + machine::kImageSegmentOffset), link.load_segment);
  uint32_t counter = 0;
  EXPECT_EQ(module_->ModuleCallProc(&link, kTestProcBump, &counter), STATUS_SUCCESS);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(ListSegments(), std::vector<uint16_t>{link.load_segment});
}

TEST_F(ModuleTest, TheMemorySizeFollowsTheHeaderFields) {
  Start({true, {}, 0x1000});
  struct Case {
    const char* what;
    uint32_t file_data, extra_data;
    uint16_t paras;
  };
  const Case cases[] = {
      // 1024-byte file: 2 pages, 0 bytes in the last page: 1024 + (0 + 2) * 16 = 1056 bytes.
      {"whole pages", 1024 - kModuleFileMinSize, 0, 66},
      // 1000-byte file: 2 pages, 488 bytes in the last: 1024 + 488 - 512 + 32 = 1032 bytes.
      {"a part page", 1000 - kModuleFileMinSize, 0, 64},
      // 1537 bytes, 7 extra paragraphs: 4 * 512 + 1 - 512 + (7 + 2) * 16 = 1681 bytes.
      {"extra paragraphs", 1537 - kModuleFileMinSize, 100, 105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteModule("SIZE.DDL", "TESTA", c.file_data, c.extra_data);
    ModuleLink link{};
    ASSERT_EQ(module_->ModuleLoad("C:\\SIZE.DDL", &link), STATUS_SUCCESS);
    EXPECT_LT(link.load_segment, 0xA000);  // DOS memory
    EXPECT_EQ(memory().SizeOf(link.load_segment), c.paras);
    module_->ModuleUnload(&link);
  }
}

TEST_F(ModuleTest, AnImageOf262141BytesIsTooLargeAnd262140Passes) {
  Start({true, {}, 16400});
  const Figures before = Now();
  // Memory size = file length + (0 + 2) * 16.
  WriteModule("HUGE.DDL", "TESTA", 262141 - 32 - kModuleFileMinSize, 0);
  ModuleLink link{};
  EXPECT_EQ(module_->ModuleLoad("C:\\HUGE.DDL", &link), ERR_DDL_TOO_LARGE);
  EXPECT_EQ(Now(), before);
  EXPECT_TRUE(List().empty());

  WriteModule("HUGE.DDL", "TESTA", 262140 - 32 - kModuleFileMinSize, 0);
  ASSERT_EQ(module_->ModuleLoad("C:\\HUGE.DDL", &link), STATUS_SUCCESS);
  EXPECT_EQ(memory().SizeOf(link.load_segment), 262140 / 16);
  module_->ModuleUnload(&link);
  EXPECT_EQ(Now(), before);
}

TEST_F(ModuleTest, PlacementTriesAnXmsUpperBlockThenDosMemoryThenTheHeap) {
  // Room for one TESTB image in the XMS driver's upper memory and one in DOS memory.
  Start({false, {{0xD000, 0x100}}, 0x100});
  const Figures before = Now();
  ModuleLink first{}, second{}, third{};

  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &first), STATUS_SUCCESS);
  EXPECT_GE(first.load_segment, 0xD000);
  EXPECT_LT(first.load_segment, 0xD100);
  EXPECT_EQ(first.heap_block, nullptr);
  // DOS memory gave nothing; the heap only the list entry.
  const Figures after_xms = Now();
  EXPECT_EQ(after_xms.conventional, before.conventional);
  const uint32_t entry = before.heap - after_xms.heap;
  EXPECT_GT(entry, 0u);
  EXPECT_LT(entry, 128u);

  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &second), STATUS_SUCCESS);
  EXPECT_LT(second.load_segment, 0xA000);
  EXPECT_EQ(second.heap_block, nullptr);
  EXPECT_EQ(memory().SizeOf(second.load_segment), kBigParas);
  const Figures after_dos = Now();
  EXPECT_LT(after_dos.conventional, before.conventional);
  EXPECT_EQ(after_xms.heap - after_dos.heap, entry);

  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &third), STATUS_SUCCESS);
  EXPECT_NE(third.heap_block, nullptr);
  const Figures after_heap = Now();
  EXPECT_EQ(after_heap.conventional, after_dos.conventional);
  // The image, shrunk to its resident size and two paragraphs, and the entry.
  EXPECT_GE(after_dos.heap - after_heap.heap, (third.resident_paras + 2u) * 16 + entry);
  EXPECT_FALSE(memory().upper_linked());

  for (ModuleLink* link : {&third, &second, &first}) module_->ModuleUnload(link);
  EXPECT_EQ(Now(), before);
  EXPECT_TRUE(List().empty());
  // The upper memory block went back to the XMS driver: the next load gets it again.
  ModuleLink again{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &again), STATUS_SUCCESS);
  EXPECT_EQ(again.load_segment, first.load_segment);
}

TEST_F(ModuleTest, DosUpperMemoryIsLinkedIntoTheChainForTheLoadOnly) {
  Start(Layout{});  // the heap holds all conventional memory; DOS owns D000h-EFFFh
  const Figures before = Now();
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &link), STATUS_SUCCESS);
  EXPECT_GE(link.load_segment, 0xD000);
  EXPECT_FALSE(memory().upper_linked());
  const Figures after = Now();
  EXPECT_EQ(after.conventional, before.conventional);
  EXPECT_LT(before.heap - after.heap, 128u);               // the list entry
  EXPECT_EQ(before.linked - after.linked, kBigParas + 1);  // the block and its MCB
  module_->ModuleUnload(&link);
  EXPECT_EQ(Now(), before);

  // While the UMB-use word is set, upper memory stays out of the chain: the heap takes it.
  umb_use_flag_ = 1;
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &link), STATUS_SUCCESS);
  EXPECT_NE(link.heap_block, nullptr);
  module_->ModuleUnload(&link);
  EXPECT_EQ(Now(), before);
}

// The loader asks DOS: upper memory linked into the chain (5803h), the block allocated (48h) and
// upper memory unlinked again, whatever the path taken; the block goes back through 49h.
TEST_F(ModuleTest, TheLoaderLinksAllocatesAndFreesThroughDos) {
  using Call = machine::DosRecorder::Call;
  Start(Layout{});  // the heap holds all conventional memory; DOS owns D000h-EFFFh
  machine::DosRecorder dos(*machine_);
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &link), STATUS_SUCCESS);
  module_->ModuleUnload(&link);
  EXPECT_EQ(dos.Calls({0x48, 0x49, 0x58}),
            (std::vector<Call>{{.ax = 0x5803, .bx = 1},
                               {.ax = 0x4800, .bx = kBigParas},
                               {.ax = 0x5803, .bx = 0},
                               {.ax = 0x4900, .es = link.load_segment}}));

  // With the UMB-use word set upper memory is not linked, DOS has nothing, the heap serves.
  umb_use_flag_ = 1;
  machine::DosRecorder heap_load(*machine_);
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &link), STATUS_SUCCESS);
  ASSERT_NE(link.heap_block, nullptr);
  module_->ModuleUnload(&link);
  EXPECT_EQ(heap_load.Calls({0x48, 0x49, 0x58}),
            (std::vector<Call>{{.ax = 0x4800, .bx = kBigParas}, {.ax = 0x5803, .bx = 0}}));
}

// The image is placed by DOS load-overlay (4B03h) in every placement: DS:DX the path, ES:BX a
// parameter block with the load segment as load segment and relocation factor. A heap image's
// header is read again before the load (a second open), as DOS bounds the load only by the
// heap's own DOS block.
TEST_F(ModuleTest, EveryPlacementIsLoadedThroughDosLoadOverlay) {
  Start({false, {{0xD000, 0x100}}, 0x100});  // XMS upper memory, then DOS memory, then the heap
  ModuleLink links[3] = {};
  const int opens[3] = {1, 1, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    machine::DosRecorder dos(*machine_);
    std::string path;
    uint16_t block[2] = {};
    dos.Before(0x4B, [&] {
      const machine::Regs& r = dos.regs().back();
      path = reinterpret_cast<const char*>(arena().At(machine::FarPtr{r.ds, r.dx}, 13));
      const uint8_t* words = arena().At(machine::FarPtr{r.es, r.bx}, 4);
      block[0] = Word(words);
      block[1] = Word(words + 2);
    });
    ASSERT_EQ(module_->ModuleLoad("C:/TESTB.DDL", &links[i]), STATUS_SUCCESS);
    const std::vector<machine::DosRecorder::Call> overlay = dos.Calls({0x4B});
    ASSERT_EQ(overlay.size(), 1u);
    EXPECT_EQ(overlay[0].ax, 0x4B03);
    EXPECT_EQ(path, "C:\\TESTB.DDL");
    EXPECT_EQ(block[0], links[i].load_segment);
    EXPECT_EQ(block[1], links[i].load_segment);
    EXPECT_EQ(dos.Calls({0x3D}).size(), static_cast<size_t>(opens[i]));
  }
  EXPECT_GE(links[0].load_segment, 0xD000);
  EXPECT_LT(links[1].load_segment, 0xA000);
  EXPECT_NE(links[2].heap_block, nullptr);
  for (ModuleLink& link : links) module_->ModuleUnload(&link);
}

// A module file that grows between the loader's reading of its size and the load (here while
// the loader links upper memory for its search) is refused with its memory given back in every
// placement: DOS refuses an image larger than the upper or DOS block; the heap's DOS block is
// larger than the image's heap block, so there the loader sees the changed header and does not ask
// DOS at all.
TEST_F(ModuleTest, AFileThatGrowsBeforeTheLoadIsRefusedInEveryPlacement) {
  Start({false, {{0xD000, 0x100}}, 0x100});
  const std::string source = std::string(FARSCOPE_TEST_MODULE_DIR) + "/TESTB.DDL";
  const size_t overlays[3] = {1, 1, 0};
  ModuleLink held[2] = {};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::copy_file(source, folder_ + "/GROWS.DDL",
                               std::filesystem::copy_options::overwrite_existing);
    const Figures before = Now();
    machine::DosRecorder dos(*machine_);
    dos.Before(0x58, [&] { WriteModule("GROWS.DDL", "TESTB", 20000, 0); });
    ModuleLink link{};
    EXPECT_EQ(module_->ModuleLoad("C:\\GROWS.DDL", &link), ERR_BAD_OVERLAY);
    EXPECT_EQ(dos.Calls({0x4B}).size(), overlays[i]);
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(memory().ChainIntact());
    EXPECT_EQ(ListSegments().size(), static_cast<size_t>(i));
    // The next placement: a good image takes the memory this one was given.
    if (i < 2) {
      ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &held[i]), STATUS_SUCCESS);
    }
  }
  for (ModuleLink& link : held) module_->ModuleUnload(&link);
}

TEST_F(ModuleTest, AHeapImageIsShrunkToItsResidentSizeAndTwoParagraphs) {
  Start({true, {}, 0});
  // A file of 4080 bytes whose module needs only its instance.
  WriteModule("FAT.DDL", "TESTA", 4000, 0);
  const Figures before = Now();
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\FAT.DDL", &link), STATUS_SUCCESS);
  ASSERT_NE(link.heap_block, nullptr);
  const uint32_t kept = (uint32_t{link.resident_paras} + 2) * 16;
  EXPECT_EQ(link.resident_paras, ModuleResidentParas(kInstanceBytes));
  EXPECT_GE(clib_->ClibMsize(link.heap_block), kept);
  EXPECT_LT(clib_->ClibMsize(link.heap_block), kept + 16);
  EXPECT_LT(before.heap - Now().heap, 1024u);
  // The image still works after the shrink.
  EXPECT_EQ(module_->ModuleCallProc(&link, kTestProcCheck, nullptr), STATUS_SUCCESS);
  module_->ModuleUnload(&link);
  EXPECT_EQ(Now(), before);
}

TEST_F(ModuleTest, AModuleClaimingMoreThanWasLoadedIsUnloadedAndRefused) {
  Start(Layout{});
  const Figures before = Now();
  const int unloads = TestModuleCallCounts().unloads;
  ModuleLink link{};
  EXPECT_EQ(module_->ModuleLoad("C:\\LIAR.DDL", &link), ERR_CORRUPTED_DDL);
  // Its unload procedure took back what its load did before the image went.
  EXPECT_EQ(TestModuleCallCounts().unloads, unloads + 1);
  EXPECT_EQ(Now(), before);
  EXPECT_TRUE(List().empty());
}

TEST_F(ModuleTest, AFailingLoadProcedureGivesItsOwnStatus) {
  Start(Layout{});
  const Figures before = Now();
  const int unloads = TestModuleCallCounts().unloads;
  ModuleLink link{};
  EXPECT_EQ(module_->ModuleLoad("C:\\REFUSING.DDL", &link), kTestRefusal);
  EXPECT_EQ(TestModuleCallCounts().unloads, unloads);
  EXPECT_EQ(Now(), before);
  EXPECT_TRUE(List().empty());
}

TEST_F(ModuleTest, NoRoomForTheListEntryUndoesTheLoad) {
  Start({true, {}, 0x100});
  // Use up the heap, the emergency reserve included.
  std::vector<void*> blocks;
  for (uint32_t size = 0x10000; size >= 4; size /= 2) {
    while (void* p = clib_->ClibMallocFar(size)) blocks.push_back(p);
  }
  const Figures before = Now();
  const int unloads = TestModuleCallCounts().unloads;
  ModuleLink link{};
  EXPECT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &link), ERR_NO_MEMORY);
  EXPECT_EQ(TestModuleCallCounts().unloads, unloads + 1);
  EXPECT_EQ(Now(), before);
  for (void* p : blocks) clib_->ClibFree(p);
  EXPECT_TRUE(List().empty());
}

TEST_F(ModuleTest, ImagesThatCannotRunAreRefusedAndTheirMemoryFreed) {
  Start(Layout{});
  const Figures before = Now();
  struct Case {
    const char* what;
    Bytes file;
    Status status;
  };
  Bytes not_mz(kModuleFileMinSize, 0);
  not_mz[4] = 1;  // one page, all of it
  Bytes empty_header(28, 0);
  empty_header[0] = 'M';
  empty_header[1] = 'Z';
  empty_header[2] = 1;  // 1 byte in the last of no pages: less than nothing
  uint32_t size = 0;
  Bytes stranger(kModuleFileMinSize);
  ModuleFileEncode({"NOBODY", 0, 0}, stranger.data(), kModuleFileMinSize, &size);
  Bytes damaged = stranger;
  ModuleFileEncode({"TESTA", 0, 0}, damaged.data(), kModuleFileMinSize, &size);
  damaged[kModuleFileHeaderSize] = 0xEB;  // the jump
  const Case cases[] = {
      {"not an MZ file", not_mz, ERR_BAD_OVERLAY},
      {"a header describing no image", empty_header, ERR_BAD_OVERLAY},
      {"an identity nobody registered", stranger, ERR_DDL_PROC_NOT_FOUND},
      {"a damaged jump", damaged, ERR_DDL_PROC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("BAD.DDL", c.file);
    ModuleLink link{};
    EXPECT_EQ(module_->ModuleLoad("C:\\BAD.DDL", &link), c.status);
    EXPECT_EQ(Now(), before);
    EXPECT_TRUE(List().empty());
  }
}

TEST_F(ModuleTest, FilesThatCannotBeReadAreNotFound) {
  Start(Layout{});
  WriteFile("TINY.DDL", Bytes(20, 'M'));
  std::filesystem::create_directory(folder_ + "/SUBDIR");
  const Figures before = Now();
  const std::string long_path = "C:\\" + std::string(200, 'A');
  for (const char* path : {"C:\\MISSING.DDL", "C:\\NODIR\\TESTA.DDL", "C:\\SUBDIR", "C:\\TINY.DDL",
                           "", long_path.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(path != nullptr ? path : "(null)");
    ModuleLink link{};
    EXPECT_EQ(module_->ModuleLoad(path, &link), ERR_DDL_NOT_FOUND);
  }
  EXPECT_EQ(Now(), before);
}

TEST_F(ModuleTest, APathWithForwardSlashesLoadsAndIsLeftAsItWas) {
  Start(Layout{});
  std::filesystem::create_directory(folder_ + "/DDL");
  std::filesystem::copy_file(folder_ + "/TESTA.DDL", folder_ + "/DDL/TESTA.DDL");
  char path[] = "C:/DDL/TESTA.DDL";
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad(path, &link), STATUS_SUCCESS);
  EXPECT_STREQ(path, "C:/DDL/TESTA.DDL");
  EXPECT_STREQ(link.file_name, "TESTA.DDL");
  // A path without a backslash is its own base name.
  ModuleLink bare{};
  ASSERT_EQ(module_->ModuleLoad("TESTB.DDL", &bare), STATUS_SUCCESS);
  EXPECT_STREQ(bare.file_name, "TESTB.DDL");
}

TEST_F(ModuleTest, ModuleListGivesNewestFirst47ByteRecords) {
  Start(Layout{});
  uint16_t needed = 99;
  EXPECT_EQ(module_->ModuleList(nullptr, 0, &needed), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 0);
  SetFileTime("C:\\TESTA.DDL", 0x20B1, 0x6DAF);
  SetFileTime("C:\\TESTB.DDL", 0x2222, 0x4000);
  ModuleLink a{}, b{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &a), STATUS_SUCCESS);
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTB.DDL", &b), STATUS_SUCCESS);

  EXPECT_EQ(module_->ModuleList(nullptr, 500, &needed), ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 94);
  uint8_t buffer[100];
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(module_->ModuleList(buffer, 93, nullptr), ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(module_->ModuleList(buffer, 94, &needed), STATUS_SUCCESS);
  EXPECT_EQ(buffer[94], 0xEE);

  auto expect_record = [&](const uint8_t* r, const ModuleLink& link, const char* name,
                           uint16_t date, uint16_t time, uint32_t file_size) {
    const uint16_t seg = link.load_segment;
    const uint16_t instance_seg = static_cast<uint16_t>(seg + machine::kImageDataOffset / 16);
    // clang-format off
    const uint8_t head[18] = {
        static_cast<uint8_t>(seg), static_cast<uint8_t>(seg >> 8),
        static_cast<uint8_t>(link.resident_paras), static_cast<uint8_t>(link.resident_paras >> 8),
        kTestProcCount, 0x00,
        r[6], r[7], r[8], r[9],  // the procedure table: a handle, checked below
        0x00, 0x00, static_cast<uint8_t>(instance_seg), static_cast<uint8_t>(instance_seg >> 8),
        0x00, 0x00, 0x00, 0x00,  // no heap block
    };
    // clang-format on
    EXPECT_EQ(std::memcmp(r, head, sizeof head), 0);
    EXPECT_NE(Dword(r + 6), 0u);
    EXPECT_EQ(std::memcmp(r + 18, name, 13), 0);
    // clang-format off
    const uint8_t tail[8] = {
        static_cast<uint8_t>(date), static_cast<uint8_t>(date >> 8),
        static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8),
        static_cast<uint8_t>(file_size), static_cast<uint8_t>(file_size >> 8),
        static_cast<uint8_t>(file_size >> 16), static_cast<uint8_t>(file_size >> 24),
    };
    // clang-format on
    EXPECT_EQ(std::memcmp(r + 31, tail, sizeof tail), 0);
    EXPECT_EQ(Dword(r + 43), 0u);  // reserved
  };
  expect_record(buffer, b, "TESTB.DDL\0\0\0\0", 0x2222, 0x4000, kModuleFileMinSize);
  expect_record(buffer + 47, a, "TESTA.DDL\0\0\0\0", 0x20B1, 0x6DAF, kModuleFileMinSize);
  // The newer entry's next is the older entry, a heap block in the arena; the last has none.
  const uint32_t next = uint32_t{Word(buffer + 41)} * 16 + Word(buffer + 39);
  EXPECT_NE(next, 0u);
  EXPECT_LT(next, 0xA0000u);
  EXPECT_EQ(Dword(buffer + 47 + 39), 0u);
}

TEST(ModuleListEntryEncode, WritesTheRecordByteForByte) {
  machine::Arena arena;
  ModuleLink link{};
  link.load_segment = 0x1234;
  link.resident_paras = 0x0056;
  link.proc_count = 9;
  link.procedures = reinterpret_cast<const ModuleProc*>(arena.At(0x23457));
  link.instance = arena.At(0x12370);
  link.heap_block = arena.At(0x50008);
  std::memcpy(link.file_name, "WSDRV.DDL\0\0\0\0", 13);
  link.file_date = 0x2345;
  link.file_time = 0x6789;
  link.file_size = 0x00012345;
  link.next = reinterpret_cast<ModuleLink*>(arena.At(0x60010));
  link.reserved[0] = 0xAA;  // never written out
  // clang-format off
  const uint8_t expected[kModuleListEntrySize] = {
      0x34, 0x12,              // load segment
      0x56, 0x00,              // resident paragraphs
      0x09, 0x00,              // procedure count
      0x07, 0x00, 0x45, 0x23,  // procedure table 2345:0007
      0x00, 0x00, 0x37, 0x12,  // instance 1237:0000
      0x08, 0x00, 0x00, 0x50,  // heap block 5000:0008
      'W', 'S', 'D', 'R', 'V', '.', 'D', 'D', 'L', 0, 0, 0, 0,
      0x45, 0x23,              // date
      0x89, 0x67,              // time
      0x45, 0x23, 0x01, 0x00,  // size
      0x00, 0x00, 0x01, 0x60,  // next 6000:0010 normalised to 6001:0000
      0x00, 0x00, 0x00, 0x00,  // reserved
  };
  // clang-format on
  uint8_t out[kModuleListEntrySize];
  ModuleListEntryEncode(arena, link, out);
  EXPECT_EQ(Bytes(out, out + sizeof out), Bytes(expected, expected + sizeof expected));

  // A pointer outside the arena becomes a non-zero handle; null stays 0.
  static const ModuleProc kNative[1] = {nullptr};
  link.procedures = kNative;
  link.heap_block = nullptr;
  ModuleListEntryEncode(arena, link, out);
  EXPECT_NE(Dword(out + 6), 0u);
  EXPECT_EQ(Dword(out + 14), 0u);
}

TEST_F(ModuleTest, UnloadRemovesTheEntryOfTheLinkPassed) {
  Start(Layout{});
  for (bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "the newer load" : "the older load");
    const Figures before = Now();
    ModuleLink older{}, newest{};
    ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &older), STATUS_SUCCESS);
    ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &newest), STATUS_SUCCESS);
    ASSERT_EQ(ListSegments(), (std::vector<uint16_t>{newest.load_segment, older.load_segment}));
    ModuleLink& gone = newer ? newest : older;
    ModuleLink& kept = newer ? older : newest;
    const int unloads = TestModuleCallCounts().unloads;
    EXPECT_EQ(module_->ModuleUnload(&gone), STATUS_SUCCESS);
    EXPECT_EQ(TestModuleCallCounts().unloads, unloads + 1);
    EXPECT_EQ(ListSegments(), std::vector<uint16_t>{kept.load_segment});
    EXPECT_EQ(module_->ModuleCallProc(&kept, kTestProcCheck, nullptr), STATUS_SUCCESS);
    module_->ModuleUnload(&kept);
    EXPECT_TRUE(List().empty());
    EXPECT_EQ(Now(), before);
  }
}

TEST_F(ModuleTest, TwoLoadsOfOneFileGiveTwoIndependentInstances) {
  Start(Layout{});
  ModuleLink one{}, two{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &one), STATUS_SUCCESS);
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &two), STATUS_SUCCESS);
  EXPECT_NE(one.load_segment, two.load_segment);
  EXPECT_NE(one.instance, two.instance);
  uint32_t counter = 0;
  module_->ModuleCallProc(&one, kTestProcBump, &counter);
  module_->ModuleCallProc(&one, kTestProcBump, &counter);
  EXPECT_EQ(counter, 2u);
  module_->ModuleCallProc(&two, kTestProcBump, &counter);
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(static_cast<TestModuleInstance*>(one.instance)->load_segment, one.load_segment);
  EXPECT_EQ(static_cast<TestModuleInstance*>(two.instance)->load_segment, two.load_segment);
}

TEST_F(ModuleTest, ModuleCallProcRefusesAnIndexOutsideTheTable) {
  Start(Layout{});
  ModuleLink link{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &link), STATUS_SUCCESS);
  EXPECT_EQ(module_->ModuleCallProc(&link, kTestProcCheck, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(module_->ModuleCallProc(&link, kTestProcCount, nullptr), ERR_BAD_PROC_INDEX);
  EXPECT_EQ(module_->ModuleCallProc(&link, 0xFFFF, nullptr), ERR_BAD_PROC_INDEX);
  ModuleLink empty{};
  EXPECT_EQ(module_->ModuleCallProc(&empty, 0, nullptr), ERR_BAD_PROC_INDEX);
  EXPECT_EQ(module_->ModuleCallProc(nullptr, 0, nullptr), ERR_BAD_PROC_INDEX);
  // A module whose unload set its count to 0 has no procedures left.
  link.proc_count = 0;
  EXPECT_EQ(module_->ModuleCallProc(&link, kTestProcCheck, nullptr), ERR_BAD_PROC_INDEX);
}

TEST_F(ModuleTest, AStackedModuleGivesTheLinkBelowBackWhenUnloaded) {
  Start(Layout{});
  const Figures before = Now();
  ModuleLink stack{};
  ASSERT_EQ(module_->ModuleLoad("C:\\TESTA.DDL", &stack), STATUS_SUCCESS);
  const ModuleLink bottom = stack;
  ASSERT_EQ(module_->ModuleLoad("C:\\STACKER.DDL", &stack), STATUS_SUCCESS);
  EXPECT_STREQ(stack.file_name, "STACKER.DDL");
  const uint16_t top_segment = stack.load_segment;
  EXPECT_EQ(ListSegments(), (std::vector<uint16_t>{top_segment, bottom.load_segment}));

  // The stacked module's unload puts the bottom link back; its own image and entry go.
  module_->ModuleUnload(&stack);
  EXPECT_EQ(stack.load_segment, bottom.load_segment);
  EXPECT_STREQ(stack.file_name, "TESTA.DDL");
  EXPECT_EQ(ListSegments(), std::vector<uint16_t>{bottom.load_segment});
  EXPECT_EQ(module_->ModuleCallProc(&stack, kTestProcCheck, nullptr), STATUS_SUCCESS);
  module_->ModuleUnload(&stack);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Now(), before);
}

}  // namespace
