/*
 * Checks how an MZ file becomes an overlay in guest memory and how a module image found there is
 * started. LoadOverlay is tested directly, with the room given as an argument, and through int
 * 21h, where the room comes from the DOS memory blocks. CallModuleEntry then checks the head of an
 * image and passes control to a host routine that was registered under the image's identity. The
 * last test joins both halves: the relocation done by the load is what makes the entry check pass.
 * Refusals are tested by filling memory with CCh first and looking for changes.
 */
#include "machine/overlay.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores a word low byte first, as MZ headers and the guest's memory hold it. A buffer that is too
// short grows, with zeros in any gap.
void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Each test gets its own host folder as drive C:, so files written with WriteFile can be opened by
// the machine under C:\.
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/overlaytest-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    folder_ = made;
    MachineConfig cfg;
    cfg.clock_mode = ClockMode::kVirtual;
    cfg.drives = {{'C', folder_, false, 0}};
    machine_ = std::make_unique<Machine>(cfg);
  }
  void TearDown() override {
    // The machine goes first, so that it no longer exists when the folder behind its drive is
    // removed.
    machine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void WriteFile(const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  Arena& arena() { return machine_->arena(); }

  std::string folder_;
  std::unique_ptr<Machine> machine_;
};

// Direct loads go to this fixed segment, linear 30000h, without allocating it: LoadOverlay is told
// the room and does not need a memory block there.
constexpr uint16_t kSeg = 0x3000;
constexpr uint32_t kBase = uint32_t{kSeg} << 4;

// An MZ file written field by field: two relocations, a three-paragraph header, a 40-byte image.
Bytes SmallMzFile() {
  Bytes f(48, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put16(f, 2, 88);       // bytes in the last page: 48 + 40
  Put16(f, 4, 1);        // pages
  Put16(f, 6, 2);        // relocations
  Put16(f, 8, 3);        // header paragraphs
  Put16(f, 10, 0);       // minimum extra paragraphs
  Put16(f, 24, 0x1C);    // relocation table
  Put16(f, 28, 0x0004);  // entry 1: 0000:0004
  Put16(f, 30, 0x0000);
  Put16(f, 32, 0x0002);  // entry 2: 0001:0002, image offset 0x12
  Put16(f, 34, 0x0001);
  // Image byte i holds 40h + i, so a value read back tells which offset it came from. The two
  // words written next replace the pattern where the relocations point.
  for (uint8_t i = 0; i < 40; ++i) f.push_back(static_cast<uint8_t>(0x40 + i));
  Put16(f, 48 + 0x04, 0x1111);
  Put16(f, 48 + 0x12, 0x0020);
  return f;
}

TEST_F(OverlayTest, PlacesTheLoadImageAndAppliesTheRelocations) {
  WriteFile("SMALL.DDL", SmallMzFile());
  // The fill covers 64 bytes, 24 more than the image, which leaves a margin that shows a write
  // past the end.
  arena().Fill(kBase, 0xCC, 64);
  ASSERT_EQ(LoadOverlay(*machine_, "C:\\SMALL.DDL", kSeg, 0x0123, 64), 0);
  // The header is not loaded: the image's first byte is the file's byte 48.
  EXPECT_EQ(arena().Read8(kBase + 0), 0x40);
  EXPECT_EQ(arena().Read8(kBase + 1), 0x41);
  EXPECT_EQ(arena().Read16(kBase + 0x04), 0x1111 + 0x0123);
  EXPECT_EQ(arena().Read16(kBase + 0x12), 0x0020 + 0x0123);
  EXPECT_EQ(arena().Read8(kBase + 0x27), 0x40 + 0x27);
  // Nothing behind the image is touched.
  EXPECT_EQ(arena().Read8(kBase + 40), 0xCC);
}

// Two whole pages are 1024 bytes; less the 32-byte header that leaves 992 bytes of image, offsets
// 0 to 991. The file's last 100 bytes lie beyond the counted pages and must stay out, although the
// room of 1100 would take some of them.
TEST_F(OverlayTest, ZeroBytesInTheLastPageMeansWholePagesAndTrailingBytesAreNotLoaded) {
  Bytes f(1024 + 100, 0x77);
  std::memset(f.data(), 0, 32);
  f[0] = 'M';
  f[1] = 'Z';
  Put16(f, 2, 0);  // whole pages
  Put16(f, 4, 2);
  Put16(f, 8, 2);
  Put16(f, 24, 0x1C);
  WriteFile("PAGES.DDL", f);
  arena().Fill(kBase, 0xCC, 1100);
  ASSERT_EQ(LoadOverlay(*machine_, "C:\\PAGES.DDL", kSeg, kSeg, 1100), 0);
  EXPECT_EQ(arena().Read8(kBase + 991), 0x77);  // 1024 - 32 bytes of image
  EXPECT_EQ(arena().Read8(kBase + 992), 0xCC);
}

// The header promises 1024 - 48 = 976 bytes of image, but the file holds 40. The load succeeds
// with those 40 and leaves the memory behind them as it was, so success does not mean that the
// whole promised image is present.
TEST_F(OverlayTest, AFileShorterThanItsHeaderSaysGivesWhatItHolds) {
  Bytes f = SmallMzFile();
  Put16(f, 4, 2);  // claims 2 pages
  Put16(f, 2, 0);
  WriteFile("SHORT.DDL", f);
  arena().Fill(kBase, 0xCC, 1024);
  ASSERT_EQ(LoadOverlay(*machine_, "C:\\SHORT.DDL", kSeg, 0, 1024), 0);
  EXPECT_EQ(arena().Read8(kBase + 39), 0x40 + 39);
  EXPECT_EQ(arena().Read8(kBase + 40), 0xCC);
}

// Each case spoils one thing in a good file. Guest memory must stay untouched even for a bad
// relocation, so the relocations have to be checked before the image is placed. The numbers sit
// close to or past the limits: a word at 27h needs bytes 27h and 28h of a 40-byte image, 200
// relocations need 800 bytes of an 88-byte file, and a room of 39 is one byte short.
TEST_F(OverlayTest, RefusesWhatItCannotPlaceAndWritesNothing) {
  struct Case {
    const char* what;
    void (*damage)(Bytes& f);
    uint32_t room;
    uint16_t error;
  };
  const Case cases[] = {
      {"not an MZ file", [](Bytes& f) { f[0] = 'X'; }, 64, kDosErrBadFormat},
      {"a relocation past the image",
       [](Bytes& f) { Put16(f, 32, 0x0017); },  // 0001:0017 = 0x27, the word would pass the end
       64, kDosErrBadFormat},
      {"a relocation table past the file end", [](Bytes& f) { Put16(f, 6, 200); }, 64,
       kDosErrBadFormat},
      {"a header larger than the file", [](Bytes& f) { Put16(f, 8, 40); }, 64, kDosErrBadFormat},
      {"a last-page count above 512", [](Bytes& f) { Put16(f, 2, 600); }, 64, kDosErrBadFormat},
      {"an image larger than the room", [](Bytes&) {}, 39, kDosErrNoMemory},
      {"a header cut short", [](Bytes& f) { f.resize(20); }, 64, kDosErrBadFormat},
  };
  // Compared again at the end, so a refusal path that forgets to close its file shows up.
  const uint16_t open_before = machine_->files().files_in_use();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes f = SmallMzFile();
    c.damage(f);
    WriteFile("BAD.DDL", f);
    arena().Fill(kBase, 0xCC, 64);
    EXPECT_EQ(LoadOverlay(*machine_, "C:\\BAD.DDL", kSeg, kSeg, c.room), c.error);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(arena().Read8(kBase + i), 0xCC) << i;
  }
  EXPECT_EQ(LoadOverlay(*machine_, "C:\\MISSING.DDL", kSeg, kSeg, 64), kDosErrFileNotFound);
  // Every file was closed again.
  EXPECT_EQ(machine_->files().files_in_use(), open_before);
}

// Load-overlay through int 21h AX=4B03h: DS:DX the path, ES:BX the load segment and the
// relocation factor. Regs for a call whose path and parameter block lie in the block at `at`.
Regs OverlayCall(Arena& arena, uint16_t at, const char* path, uint16_t segment, uint16_t factor) {
  const uint32_t base = uint32_t{at} << 4;
  // The path starts at offset 0 and must fit, with its NUL, in the 128 bytes before the parameter
  // block at 80h.
  std::memcpy(arena.At(base, 128), path, std::strlen(path) + 1);
  arena.Write16(base + 0x80, segment);
  arena.Write16(base + 0x82, factor);
  Regs r;
  r.ax = 0x4B03;
  r.ds = at;
  r.dx = 0;
  r.es = at;
  r.bx = 0x80;
  return r;
}

TEST_F(OverlayTest, Int21LoadOverlayPlacesTheImageInTheCallersBlock) {
  WriteFile("SMALL.DDL", SmallMzFile());
  DosMemory& memory = machine_->memory();
  uint16_t call = 0, image = 0, largest = 0;
  // Nine paragraphs are 144 bytes; the path area and the four-byte parameter block together need
  // 132, so eight would be too few.
  ASSERT_EQ(memory.Allocate(9, kOwnerDos, &call, &largest), 0);
  ASSERT_EQ(memory.Allocate(3, kOwnerDos, &image, &largest), 0);  // 48 bytes for 40
  const uint32_t at = uint32_t{image} << 4;
  arena().Fill(at, 0xCC, 48);
  Regs r = OverlayCall(arena(), call, "C:\\SMALL.DDL", image, 0x0123);
  machine_->Int(0x21, r);
  ASSERT_FALSE(r.carry()) << r.ax;
  EXPECT_EQ(arena().Read8(at), 0x40);            // the file's byte 48
  EXPECT_EQ(arena().Read16(at + 0x04), 0x1234);  // 1111h + 0123h
  EXPECT_EQ(arena().Read16(at + 0x12), 0x0143);  // 0020h + 0123h
  EXPECT_EQ(arena().Read8(at + 0x27), 0x40 + 0x27);
  EXPECT_EQ(arena().Read8(at + 40), 0xCC);
  // The relocation factor is the caller's, whatever the load segment.
  r = OverlayCall(arena(), call, "C:\\SMALL.DDL", image, 0);
  machine_->Int(0x21, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(arena().Read16(at + 0x04), 0x1111);
}

// The pointers are checked as well as the target: the image has to fit between the load segment
// and the end of an allocated block. A segment inside a block is judged by what is left, so one
// paragraph into the 48-byte block only 32 bytes remain for an image of 40. Each refusal sets
// carry and puts the DOS error code in AX.
TEST_F(OverlayTest, Int21LoadOverlayRefusesBadPointersAndForeignMemory) {
  Bytes mz = SmallMzFile();
  WriteFile("SMALL.DDL", mz);
  mz[0] = 'X';
  WriteFile("NOTMZ.DDL", mz);
  DosMemory& memory = machine_->memory();
  uint16_t call = 0, small = 0, fits = 0, largest = 0;
  ASSERT_EQ(memory.Allocate(9, kOwnerDos, &call, &largest), 0);
  ASSERT_EQ(memory.Allocate(2, kOwnerDos, &small, &largest), 0);  // 32 bytes
  ASSERT_EQ(memory.Allocate(3, kOwnerDos, &fits, &largest), 0);
  uint16_t freed = 0;
  ASSERT_EQ(memory.Allocate(4, kOwnerDos, &freed, &largest), 0);
  // The block was large enough for the image, so only its being free can cause the refusal.
  ASSERT_EQ(memory.Free(freed), 0);
  struct Case {
    const char* what;
    const char* path;
    uint16_t segment;
    void (*damage)(Regs& r);
    uint16_t error;
  };
  const Case cases[] = {
      {"a path that does not end within its segment", "C:\\SMALL.DDL", fits,
       [](Regs& r) {
         r.ds = 0x2000;
         r.dx = 0xFFF8;
       },
       3},
      {"a parameter block that runs past its segment", "C:\\SMALL.DDL", fits,
       [](Regs& r) { r.bx = 0xFFFE; }, 1},
      {"a load segment in a free block", "C:\\SMALL.DDL", freed, [](Regs&) {}, 8},
      {"a load segment above conventional memory", "C:\\SMALL.DDL", 0xA000, [](Regs&) {}, 8},
      {"an image larger than its block", "C:\\SMALL.DDL", small, [](Regs&) {}, 8},
      {"an image running past the block from inside it", "C:\\SMALL.DDL",
       static_cast<uint16_t>(fits + 1), [](Regs&) {}, 8},
      {"a file that is not MZ", "C:\\NOTMZ.DDL", fits, [](Regs&) {}, 11},
      {"a missing file", "C:\\MISSING.DDL", fits, [](Regs&) {}, 2},
  };
  arena().Fill(0x2FFF8, 'A', 8);  // 2000:FFF8 up to the segment's end, without a NUL
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t at = uint32_t{c.segment} << 4;
    // The smallest block's bytes: a load that began would have changed them.
    arena().Fill(at, 0xCC, 32);
    Regs r = OverlayCall(arena(), call, c.path, c.segment, c.segment);
    // The damage comes after the call is set up, so it replaces good pointers with bad ones just
    // before the interrupt.
    c.damage(r);
    machine_->Int(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, c.error);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(arena().Read8(at + i), 0xCC) << i;
  }
  // The byte checks cover only the start of each target; this one looks at the links between the
  // blocks, which a load past a block's end could overwrite.
  ASSERT_TRUE(memory.ChainIntact());
}

// A module of the test's own: records how it was called.
struct Call {
  int count = 0;
  void* link = nullptr;
  uint16_t segment = 0;
};
// The load routine is a plain function pointer, so it records into a global. Tests that read the
// record reset it first, since it outlives each test.
Call g_call;

// The return value is a recognisable one, so a test can see it arrive in the status of
// CallModuleEntry.
uint16_t RecordingLoad(void* link, uint16_t segment) {
  ++g_call.count;
  g_call.link = link;
  g_call.segment = segment;
  return 0x1234;
}

// Gives the registry tests a second routine with another address, to set up a conflict over one
// id.
uint16_t OtherLoad(void*, uint16_t) {
  return 0;
}

// The 64 is the size of the module's data area: a call needs room for kImageDataOffset + 64 bytes.
const ModuleDescriptor kRecorder = {"OVLTEST", &RecordingLoad, 64};

// The head of a module image as the module-file writer lays it out.
Bytes ImageHead(const char* id, uint16_t segment_word) {
  Bytes h(kImageHeadSize, 0);
  // A near jump of three bytes: 3 + 1Dh = 20h, the offset where the entry stub is copied below.
  // Three filler bytes follow it.
  const uint8_t jump[6] = {0xE9, 0x1D, 0x00, 0x90, 0x90, 0x90};
  std::memcpy(h.data(), jump, 6);
  std::memcpy(h.data() + 6, "unknown dll ", 12);
  std::memcpy(h.data() + 0x13, "FSMD", 4);
  // The identity field is eight bytes wide and padded with spaces, so the id may have at most
  // eight characters.
  std::memset(h.data() + 0x17, ' ', 8);
  std::memcpy(h.data() + 0x17, id, std::strlen(id));
  std::memcpy(h.data() + 0x20, kImageEntryStub, 4);
  Put16(h, 0x24, segment_word);
  return h;
}

// Registering is repeatable only with the same id, routine and data size; a change in either of
// the last two is a conflict and is refused. An id has one to eight characters, without lower
// case, and needs a load routine.
TEST(ModuleRegistry, KeepsOneModulePerIdAndRefusesMalformedIds) {
  ModuleRegistry registry;
  EXPECT_TRUE(registry.Register(kRecorder));
  EXPECT_TRUE(registry.Register(kRecorder));  // the same module again
  EXPECT_FALSE(registry.Register({"OVLTEST", &OtherLoad, 64}));
  EXPECT_FALSE(registry.Register({"OVLTEST", &RecordingLoad, 65}));
  EXPECT_FALSE(registry.Register({"lower", &OtherLoad, 0}));
  EXPECT_FALSE(registry.Register({"", &OtherLoad, 0}));
  EXPECT_FALSE(registry.Register({"NINECHARS", &OtherLoad, 0}));
  EXPECT_FALSE(registry.Register({"NOLOAD", nullptr, 0}));
  // An image stores its id padded to eight bytes, so the padded and the bare spelling must find
  // the same entry.
  EXPECT_EQ(registry.Find("OVLTEST ", 8), registry.Find("OVLTEST", 7));
  ASSERT_NE(registry.Find("OVLTEST", 7), nullptr);
  EXPECT_EQ(registry.Find("OVLTEST", 7)->load, &RecordingLoad);
  EXPECT_EQ(registry.Find("NOBODY", 6), nullptr);
}

TEST(ModuleRegistry, HoldsAtMostItsTableAndStaysWithItsMachine) {
  ModuleRegistry registry;
  // One id more than the table holds: the last one must be refused and must not be found
  // afterwards.
  static char ids[kMaxModules + 1][9];
  for (int i = 0; i <= kMaxModules; ++i) {
    std::snprintf(ids[i], sizeof ids[i], "M%d", i);
    EXPECT_EQ(registry.Register({ids[i], &OtherLoad, 0}), i < kMaxModules) << ids[i];
  }
  EXPECT_TRUE(registry.Register({ids[0], &OtherLoad, 0}));  // a known module, with the table full
  EXPECT_EQ(registry.Find(ids[kMaxModules], std::strlen(ids[kMaxModules])), nullptr);

  // A module registered with one machine is unknown to another.
  MachineConfig config;
  Machine first(config);
  ASSERT_TRUE(first.modules().Register(kRecorder));
  Machine second(config);
  EXPECT_EQ(second.modules().Find("OVLTEST", 7), nullptr);
  EXPECT_NE(first.modules().Find("OVLTEST", 7), nullptr);
}

// The head is copied straight into memory with its segment word already right, so this tests the
// entry call without the loader. The room is exactly enough for the data area, and the link
// pointer must reach the routine unchanged.
TEST_F(OverlayTest, TheEntryCallReachesTheRegisteredLoadRoutine) {
  ASSERT_TRUE(machine_->modules().Register(kRecorder));
  Bytes head = ImageHead("OVLTEST", kSeg);
  std::memcpy(arena().At(kBase, kImageHeadSize), head.data(), head.size());
  int link = 0;
  uint16_t status = 0;
  g_call = Call{};
  ASSERT_EQ(CallModuleEntry(*machine_, kSeg, kImageDataOffset + 64, &link, &status), kEntryCalled);
  EXPECT_EQ(status, 0x1234);
  EXPECT_EQ(g_call.count, 1);
  EXPECT_EQ(g_call.link, &link);
  EXPECT_EQ(g_call.segment, kSeg);
}

// A head that differs from the expected layout is a bad image, while a sound head whose identity
// is not registered is an unknown module, even if that identity could never be an id. No refusal
// may run the routine or write the status.
TEST_F(OverlayTest, ADamagedOrUnknownImageIsNeverRun) {
  ASSERT_TRUE(machine_->modules().Register(kRecorder));
  struct Case {
    const char* what;
    void (*damage)(Bytes& h);
    uint32_t room;
    uint16_t result;
  };
  const Case cases[] = {
      {"a short jump", [](Bytes& h) { h[0] = 0xEB; }, 0x70, kEntryBadImage},
      {"a jump elsewhere", [](Bytes& h) { h[1] = 0x1E; }, 0x70, kEntryBadImage},
      {"a filler byte", [](Bytes& h) { h[5] = 0xCC; }, 0x70, kEntryBadImage},
      {"the magic", [](Bytes& h) { h[0x13] = 'X'; }, 0x70, kEntryBadImage},
      {"a segment word that was not relocated", [](Bytes& h) { Put16(h, 0x24, 0); }, 0x70,
       kEntryBadImage},
      {"an identity nobody registered",
       [](Bytes& h) { std::memcpy(h.data() + 0x17, "NOBODY  ", 8); }, 0x70, kEntryUnknownModule},
      {"an identity that is not an id", [](Bytes& h) { h[0x17] = 0; }, 0x70, kEntryUnknownModule},
      {"a data area larger than the room", [](Bytes&) {}, kImageDataOffset + 63, kEntryNoRoom},
      {"a room smaller than the head", [](Bytes&) {}, 0x20, kEntryBadImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes head = ImageHead("OVLTEST", kSeg);
    c.damage(head);
    std::memcpy(arena().At(kBase, kImageHeadSize), head.data(), head.size());
    g_call = Call{};
    // A marker value that shows whether a refused call wrote to the status.
    uint16_t status = 0xBEEF;
    EXPECT_EQ(CallModuleEntry(*machine_, kSeg, c.room, nullptr, &status), c.result);
    EXPECT_EQ(g_call.count, 0);
    EXPECT_EQ(status, 0xBEEF);
  }
}

// The file's segment word is zero, so after loading it equals the relocation factor. Factor 3000h
// matches the load segment and the entry runs; factor 1000h loads without error, but the word then
// names another segment and the entry is refused.
TEST_F(OverlayTest, AnOverlaidModuleFileRunsOnlyWhenRelocatedByItsLoadSegment) {
  ASSERT_TRUE(machine_->modules().Register(kRecorder));
  // Header of two paragraphs with one relocation: the image's segment word at 0x24.
  Bytes f(32, 0);
  f[0] = 'M';
  f[1] = 'Z';
  const uint32_t length = 32 + kImageHeadSize;
  // The page count is rounded up and the remainder goes into the last-page field; a remainder of
  // zero would correctly mean a full last page.
  Put16(f, 2, static_cast<uint16_t>(length % 512));
  Put16(f, 4, static_cast<uint16_t>((length + 511) / 512));
  Put16(f, 6, 1);
  Put16(f, 8, 2);
  Put16(f, 10, 4);  // the data area: 64 bytes not in the file
  Put16(f, 24, 0x1C);
  // The only entry, 0000:0024, fills bytes 28 to 31, so the table ends exactly where the 32-byte
  // header does.
  Put16(f, 28, 0x0024);
  Put16(f, 30, 0x0000);
  Bytes head = ImageHead("OVLTEST", 0);
  f.insert(f.end(), head.begin(), head.end());
  WriteFile("OVLTEST.DDL", f);

  const uint32_t room = kImageDataOffset + 64;
  ASSERT_EQ(LoadOverlay(*machine_, "C:\\OVLTEST.DDL", kSeg, kSeg, room), 0);
  EXPECT_EQ(arena().Read16(kBase + kImageSegmentOffset), kSeg);
  g_call = Call{};
  uint16_t status = 0;
  EXPECT_EQ(CallModuleEntry(*machine_, kSeg, room, nullptr, &status), kEntryCalled);
  EXPECT_EQ(g_call.count, 1);

  ASSERT_EQ(LoadOverlay(*machine_, "C:\\OVLTEST.DDL", kSeg, 0x1000, room), 0);
  EXPECT_EQ(CallModuleEntry(*machine_, kSeg, room, nullptr, &status), kEntryBadImage);
  // Still 1 from the first call, so the refused image did not reach the routine.
  EXPECT_EQ(g_call.count, 1);
}

}  // namespace
}  // namespace machine
