// The C library asks DOS through int 21h for every file service: a recorder in front of the
// vector sees each call's function and registers, and buffers outside conventional memory reach
// DOS through the library's transfer buffer, in pieces, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "clib_world.h"
#include "dosrecorder.h"
#include "machine/dosfile.h"
#include "tempfolder.h"

namespace {

using machine::DosRecorder;

// The functions (AX) of the calls `dos` saw, in order.
std::vector<uint16_t> Functions(const DosRecorder& dos) {
  std::vector<uint16_t> out;
  for (const machine::Regs& r : dos.regs()) out.push_back(r.ax);
  return out;
}

uint32_t BufferOf(const machine::Regs& r) {
  return machine::Linear(machine::FarPtr{r.ds, r.dx});
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return s;
}

// A representative call of each kind, and the int 21h functions (AX as they arrive) it makes.
TEST(ClibDosCalls, EachServiceReachesDosThroughInt21) {
  ClibWorld w;
  const VntClib* c = w.clib();
  w.WriteHostFile("OLD.TXT", "line\r");
  uint16_t handle = 0;
  char text[16] = "hello";
  ClibFindRecord found{};
  ClibDiskFreeRecord free{};
  ClibExtendedErrorRecord why{};
  uint16_t word = 0;
  uint32_t serial = 0;
  char cwd[80];
  ClibStream* stream = nullptr;
  const std::string too_long = "C:\\" + std::string(130, 'A');
  struct Case {
    const char* name;
    std::function<void()> call;
    std::vector<uint16_t> functions;
  };
  const std::vector<Case> cases = {
      {"create", [&] { EXPECT_EQ(c->ClibDosCreate("C:\\NEW.TXT", 0, &handle), 0); }, {0x3C00}},
      {"write", [&] { EXPECT_EQ(c->ClibWrite(handle, text, 5), 5); }, {0x4000}},
      {"seek", [&] { EXPECT_EQ(c->ClibSeek(handle, 1, 0), 1); }, {0x4200}},
      {"read", [&] { EXPECT_EQ(c->ClibDosRead(handle, text, 4, &word), 0); }, {0x3F00}},
      {"file time", [&] { EXPECT_EQ(c->ClibSetFileTime(handle, 0x58B1, 0x6DAF), 0); }, {0x5701}},
      {"file time back",
       [&] {
         uint16_t date = 0, time = 0;
         EXPECT_EQ(c->ClibGetFileTime(handle, &date, &time), 0);
         EXPECT_EQ(date, 0x58B1);
         EXPECT_EQ(time, 0x6DAF);
       },
       {0x5700}},
      {"commit", [&] { EXPECT_EQ(c->ClibCommit(handle), 0); }, {0x6800}},
      {"close", [&] { EXPECT_EQ(c->ClibClose(handle), 0); }, {0x3E00}},
      {"create new",
       [&] { EXPECT_EQ(c->ClibDosCreateNew("C:\\NEW.TXT", 0, &handle), 80); },
       {0x5B00}},
      {"open", [&] { EXPECT_EQ(c->ClibDosOpen("C:\\NEW.TXT", 2, &handle), 0); }, {0x3D02}},
      {"close again", [&] { EXPECT_EQ(c->ClibDosClose(handle), 0); }, {0x3E00}},
      {"a path longer than DOS takes",
       [&] { EXPECT_EQ(c->ClibDosOpen(too_long.c_str(), 0, &handle), 3); },
       {0x3D00}},
      {"open with create, missing",
       [&] { EXPECT_GE(c->ClibOpen("C:\\MADE.TXT", 0x0101), 0); },
       {0x4300, 0x3C00, 0x3E00, 0x3D01}},
      {"read text ending in CR",
       [&] {
         const int h = c->ClibOpen("C:\\OLD.TXT", 0);
         EXPECT_EQ(c->ClibReadText(h, text, 5), 5);
       },
       {0x4300, 0x3D00, 0x3F00, 0x4400, 0x3F00}},
      {"access", [&] { EXPECT_EQ(c->ClibAccess("C:\\NEW.TXT", 0), 0); }, {0x4300}},
      {"attributes", [&] { EXPECT_EQ(c->ClibGetAttributes("C:\\NEW.TXT", &word), 0); }, {0x4300}},
      {"set attributes",
       [&] { EXPECT_EQ(c->ClibSetAttributes("C:\\NEW.TXT", 0x20), 0); },
       {0x4301}},
      {"rename", [&] { EXPECT_EQ(c->ClibRename("C:\\NEW.TXT", "C:\\RENAMED.TXT"), 0); }, {0x5600}},
      {"find first",
       [&] {
         EXPECT_EQ(c->ClibFindFirst("C:\\*.TXT", 0, &found), 0);
         EXPECT_EQ(found.name[0] != '\0', true);
       },
       {0x2F00, 0x1A00, 0x4E00, 0x1A00}},
      {"find next",
       [&] { EXPECT_EQ(c->ClibFindNext(&found), 0); },
       {0x2F00, 0x1A00, 0x4F00, 0x1A00}},
      {"delete", [&] { EXPECT_EQ(c->ClibRemove("C:\\RENAMED.TXT"), 0); }, {0x4100}},
      {"make directory", [&] { EXPECT_EQ(c->ClibMakeDirectory("C:\\SUB"), 0); }, {0x3900}},
      {"change drive and directory",
       [&] { EXPECT_EQ(c->ClibChangeDirectory("c:\\SUB"), 0); },
       {0x0E00, 0x1900, 0x3B00}},
      {"current directory",
       [&] { EXPECT_STREQ(c->ClibGetCwd(cwd, sizeof cwd), "C:\\SUB"); },
       {0x1900, 0x4700}},
      {"remove directory",
       [&] {
         EXPECT_EQ(c->ClibChangeDirectory("\\"), 0);
         EXPECT_EQ(c->ClibRemoveDirectory("C:\\SUB"), 0);
       },
       {0x3B00, 0x3A00}},
      {"disk free", [&] { EXPECT_EQ(c->ClibDiskFree(3, &free), 0); }, {0x3600}},
      {"current drive", [&] { EXPECT_EQ(c->ClibGetDrive(), 3); }, {0x1900}},
      {"media id",
       [&] {
         EXPECT_EQ(c->ClibGetMediaId(0, &serial), 0);
         EXPECT_EQ(serial, 0x1234ABCDu);
       },
       {0x440D}},
      {"extended error", [&] { EXPECT_EQ(c->ClibExtendedError(&why), 0); }, {0x5900}},
      {"stream open", [&] { stream = c->ClibFileOpen("C:\\OLD.TXT", "rb"); }, {0x3D00}},
      {"stream read", [&] { EXPECT_EQ(c->ClibFileRead(text, 1, 5, stream), 5); }, {0x3F00}},
      {"stream tell", [&] { EXPECT_EQ(c->ClibFileTell(stream), 5); }, {0x4201}},
      {"stream close", [&] { EXPECT_EQ(c->ClibFileClose(stream), 0); }, {0x3E00}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DosRecorder dos(w.machine());
    k.call();
    EXPECT_EQ(Functions(dos), k.functions);
  }
}

// A buffer outside conventional memory goes to DOS through the transfer buffer in pieces; a
// buffer in the arena is handed to DOS itself. A short piece ends the transfer with the total.
TEST(ClibDosCalls, BuffersOutsideTheArenaGoThroughTheTransferBufferInPieces) {
  ClibWorld w;
  const VntClib* c = w.clib();
  uint32_t free_before = 0, free_after = 0;
  c->ClibHeapStats(nullptr, &free_before, nullptr);
  const std::string bytes = Pattern(1300);
  uint16_t handle = 0, done = 0;
  ASSERT_EQ(c->ClibDosCreate("C:\\PIECES.BIN", 0, &handle), 0);
  {
    DosRecorder dos(w.machine());
    ASSERT_EQ(c->ClibDosWrite(handle, bytes.data(), 1300, &done), 0);
    EXPECT_EQ(done, 1300);
    ASSERT_EQ(dos.regs().size(), 3u);
    EXPECT_EQ(dos.regs()[0].cx, 512);
    EXPECT_EQ(dos.regs()[1].cx, 512);
    EXPECT_EQ(dos.regs()[2].cx, 276);
    for (const machine::Regs& r : dos.regs()) EXPECT_EQ(BufferOf(r), BufferOf(dos.regs()[0]));
  }
  EXPECT_EQ(w.ReadHostFile("PIECES.BIN"), bytes);

  std::string back(1400, '\0');
  ASSERT_EQ(c->ClibSeek(handle, 0, 0), 0);
  {
    DosRecorder dos(w.machine());
    ASSERT_EQ(c->ClibDosRead(handle, back.data(), 1400, &done), 0);
    EXPECT_EQ(done, 1300);
    ASSERT_EQ(dos.regs().size(), 3u);  // 512, 512, then 276 of 376: the short piece ends it
    EXPECT_EQ(dos.regs()[2].cx, 376);
  }
  EXPECT_EQ(back.substr(0, 1300), bytes);
  EXPECT_EQ(back.substr(1300), std::string(100, '\0'));

  // A heap buffer lies in the arena: one call, DS:DX its own address.
  auto* heap = static_cast<char*>(c->ClibMalloc(1300));
  ASSERT_NE(heap, nullptr);
  ASSERT_EQ(c->ClibSeek(handle, 0, 0), 0);
  {
    DosRecorder dos(w.machine());
    ASSERT_EQ(c->ClibDosRead(handle, heap, 1300, &done), 0);
    ASSERT_EQ(dos.regs().size(), 1u);
    EXPECT_EQ(BufferOf(dos.regs()[0]), w.LinearOf(heap));
  }
  EXPECT_EQ(std::string(heap, 1300), bytes);
  c->ClibFree(heap);

  // A write at the end of the file after reads continues byte-exact, and the heap is as it was.
  ASSERT_EQ(c->ClibWrite(handle, bytes.data(), 700), 700);
  EXPECT_EQ(c->ClibDosClose(handle), 0);
  EXPECT_EQ(w.ReadHostFile("PIECES.BIN"), bytes + bytes.substr(0, 700));
  c->ClibHeapStats(nullptr, &free_after, nullptr);
  EXPECT_EQ(free_after, free_before);
}

// Where the library's state lies in conventional memory (the engine keeps it in its image), its
// own transfer buffer inside the state carries the bytes, and the heap is not touched.
TEST(ClibDosCalls, TheStateInConventionalMemoryCarriesItsOwnTransferBuffer) {
  const std::string folder = MakeTempFolder("clibdoscall");
  ASSERT_FALSE(folder.empty());
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  cfg.drives = {{'C', folder, false, 0}};
  machine::Machine m(cfg);
  const uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", "");
  uint16_t segment = 0, largest = 0;
  const uint16_t paragraphs = static_cast<uint16_t>((ClibStateSize() + 15) / 16);
  ASSERT_EQ(m.memory().Allocate(paragraphs, psp, &segment, &largest), 0);
  uint8_t* storage = m.arena().At(uint32_t{segment} << 4, paragraphs * 16u);
  ASSERT_EQ(ClibInit(storage, nullptr), STATUS_SUCCESS);
  const VntClib* c = ClibTable();
  uint32_t free_before = 0;
  c->ClibHeapStats(nullptr, &free_before, nullptr);

  const std::string bytes = Pattern(600);
  uint16_t handle = 0, done = 0;
  ASSERT_EQ(c->ClibDosCreate("C:\\STATE.BIN", 0, &handle), 0);
  {
    DosRecorder dos(m);
    ASSERT_EQ(c->ClibDosWrite(handle, bytes.data(), 600, &done), 0);
    ASSERT_EQ(dos.regs().size(), 2u);
    for (const machine::Regs& r : dos.regs()) {
      EXPECT_GE(BufferOf(r), uint32_t{segment} << 4);
      EXPECT_LT(BufferOf(r), (uint32_t{segment} << 4) + ClibStateSize());
    }
  }
  uint32_t free_now = 0;
  c->ClibHeapStats(nullptr, &free_now, nullptr);
  EXPECT_EQ(free_now, free_before);
  EXPECT_EQ(c->ClibDosClose(handle), 0);
  ClibShutdown();
  std::ifstream in(folder + "/STATE.BIN", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            bytes);
  std::filesystem::remove_all(folder);
}

int g_rescues = 0;
void CountRescue() {
  ++g_rescues;
}

// Once the heap gave up its emergency reserve, a state in host memory has no buffer of its own:
// each call takes a heap block for its length, and gives it back.
TEST(ClibDosCalls, WithoutTheReserveACallBorrowsAHeapBlock) {
  ClibWorld w;
  const VntClib* c = w.clib();
  g_rescues = 0;
  c->ClibSetOutOfMemoryHandler(&CountRescue);
  std::vector<void*> blocks;
  while (void* p = c->ClibMallocFar(0x8000)) blocks.push_back(p);
  ASSERT_EQ(g_rescues, 1);
  for (void* p : blocks) c->ClibFree(p);
  uint32_t free_before = 0, free_after = 0;
  c->ClibHeapStats(nullptr, &free_before, nullptr);

  const std::string bytes = Pattern(1100);
  uint16_t handle = 0, done = 0;
  ASSERT_EQ(c->ClibDosCreate("C:\\HEAP.BIN", 0, &handle), 0);
  ASSERT_EQ(c->ClibDosWrite(handle, bytes.data(), 1100, &done), 0);
  EXPECT_EQ(done, 1100);
  EXPECT_EQ(c->ClibDosClose(handle), 0);
  EXPECT_EQ(w.ReadHostFile("HEAP.BIN"), bytes);
  c->ClibHeapStats(nullptr, &free_after, nullptr);
  EXPECT_EQ(free_after, free_before);
  EXPECT_EQ(g_rescues, 1);
}

// A device that is not ready raises DOS's critical error; the engine's int 24h handler keeps
// the code and answers "fail", so the call returns the DOS error instead of asking the user.
TEST(ClibDosCalls, AFailingAccessFailsThroughTheEnginesCriticalErrorHandler) {
  ClibWorld w;
  const VntClib* c = w.clib();
  const int handle = c->ClibOpen("LPT2", 1);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(c->ClibWrite(handle, "x", 1), -1);
  EXPECT_EQ(*c->ClibCriticalErrorCode(), 0x0002);  // drive not ready
  ClibExtendedErrorRecord why{};
  EXPECT_EQ(c->ClibExtendedError(&why), machine::kDosErrFailOnInt24);
  EXPECT_EQ(why.locus, 4);  // a serial device
  EXPECT_EQ(c->ClibClose(handle), 0);
}

}  // namespace
