// DOS's int 21h functions that the machine answers through the interrupt, the multitasker in
// front of DOS, and the tables DOS keeps in memory (the list of lists and the system file tables).
#include "machine/doskernel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/multitasker.h"

namespace machine {
namespace {

MachineConfig VirtualPc() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.frontend = Frontend::kHeadless;
  cfg.start_time_given = true;
  cfg.start_date = DosDate{2024, 5, 17};
  return cfg;
}

using Bytes = std::vector<uint8_t>;

Bytes At(Machine& m, uint32_t linear, uint32_t count) {
  const uint8_t* p = m.arena().At(linear, count);
  return p != nullptr ? Bytes(p, p + count) : Bytes{};
}

// A free spot of conventional memory for the callers' buffers.
constexpr uint16_t kBufferSegment = 0x2000;

TEST(DosKernel, SetDateTakesDatesDosAcceptsAndRefusesTheMultitaskerCheckWithoutOne) {
  struct Case {
    const char* name;
    uint16_t ax, cx, dx;
    uint8_t al;
    DosDate after;
  };
  const Case cases[] = {
      {"a valid date", 0x2B00, 2025, 0x0C1F, 0x00, DosDate{2025, 12, 31}},
      {"30 February", 0x2B00, 2024, 0x021E, 0xFF, DosDate{2024, 5, 17}},
      {"before 1980", 0x2B00, 1979, 0x0101, 0xFF, DosDate{2024, 5, 17}},
      {"the DESQview install check", 0x2B01, 0x4445, 0x5351, 0xFF, DosDate{2024, 5, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(VirtualPc());
    EXPECT_EQ(m.multitasker(), nullptr);
    Regs r;
    r.ax = c.ax;
    r.cx = c.cx;
    r.dx = c.dx;
    m.Int(0x21, r);
    EXPECT_EQ(r.al(), c.al);
    const DosDate d = m.clock().GetDate();
    EXPECT_EQ(d.year, c.after.year);
    EXPECT_EQ(d.month, c.after.month);
    EXPECT_EQ(d.day, c.after.day);
  }
}

TEST(DosKernel, TheMultitaskerAnswersItsInstallCheckAndCountsItsCriticalSection) {
  MachineConfig cfg = VirtualPc();
  cfg.multitasker = true;
  Machine m(cfg);
  ASSERT_NE(m.multitasker(), nullptr);
  Regs check;
  check.ax = 0x2B01;
  check.cx = 0x4445;
  check.dx = 0x5351;
  m.Int(0x21, check);
  EXPECT_EQ(check.ax, kMultitaskerVersion);
  EXPECT_NE(check.al(), 0xFF);

  // Anything else reaches DOS behind it.
  Regs date;
  date.ax = 0x2B00;
  date.cx = 2030;
  date.dx = 0x0102;
  m.Int(0x21, date);
  EXPECT_EQ(date.al(), 0);
  EXPECT_EQ(m.clock().GetDate().year, 2030);

  // Sections nest; an end without a begin leaves the count at 0.
  const uint16_t calls[] = {0x101B, 0x101B, 0x101C, 0x101C, 0x101C};
  const int depths[] = {1, 2, 1, 0, 0};
  for (size_t i = 0; i < 5; ++i) {
    Regs r;
    r.ax = calls[i];
    m.Int(0x15, r);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(m.multitasker()->critical_depth(), depths[i]) << "call " << i;
  }
  EXPECT_EQ(m.multitasker()->critical_entries(), 2);

  // The BIOS behind it knows no such function.
  Regs other;
  other.ax = 0x1000;
  m.Int(0x15, other);
  EXPECT_TRUE(other.carry());
  EXPECT_EQ(other.ah(), 0x86);
}

TEST(DosKernel, WithoutAMultitaskerTheBiosRefusesTheCriticalSection) {
  Machine m(VirtualPc());
  for (uint16_t ax : {uint16_t{0x101B}, uint16_t{0x101C}}) {
    Regs r;
    r.ax = ax;
    m.Int(0x15, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ah(), 0x86);
  }
}

// Select disk answers the number of letters whether or not the drive exists; the current drive
// moves only to one that does.
TEST(DosKernel, SelectDiskAndCurrentDrive) {
  MachineConfig cfg = VirtualPc();
  cfg.drives = {{'C', "/tmp", true, 0}, {'F', "/tmp", true, 0, true}};
  Machine m(cfg);
  struct Case {
    uint8_t select;
    uint8_t current;  // afterwards
  } cases[] = {{5, 5}, {3, 5}, {2, 2}, {25, 2}};
  for (const Case& c : cases) {
    Regs r;
    r.set_ah(0x0E);
    r.set_dl(c.select);
    m.Int(0x21, r);
    EXPECT_EQ(r.al(), 26);
    r = Regs{};
    r.set_ah(0x19);
    m.Int(0x21, r);
    EXPECT_EQ(r.al(), c.current) << int{c.select};
  }
}

// Console input: the input status, the character read without echo (with and without the break
// check), and the Ctrl+Break checking switch, each in AL or DL as DOS gives them.
TEST(DosKernel, ConsoleInputAndTheBreakSwitch) {
  Machine m(VirtualPc());
  const auto dos = [&](uint16_t ax, uint8_t dl = 0) {
    Regs r;
    r.ax = ax;
    r.set_dl(dl);
    m.Int(0x21, r);
    return r;
  };
  EXPECT_EQ(dos(0x0B00).al(), 0x00);
  m.keyboard().InjectKey(0x1E);                      // a
  m.keyboard().InjectKey(0x30, machine::kModShift);  // B
  m.ServicePoint();
  EXPECT_EQ(dos(0x0B00).al(), 0xFF);
  EXPECT_EQ(dos(0x0800).al(), 'a');
  EXPECT_EQ(dos(0x0700).al(), 'B');
  EXPECT_EQ(dos(0x0B00).al(), 0x00);

  EXPECT_EQ(dos(0x3300).dl(), 0);  // off as DOS boots
  dos(0x3301, 1);
  EXPECT_TRUE(m.keyboard().dos_break_check());
  EXPECT_EQ(dos(0x3300).dl(), 1);
  dos(0x3301, 0);
  EXPECT_FALSE(m.keyboard().dos_break_check());
  EXPECT_EQ(dos(0x3300).dl(), 0);
}

// Int 21h with the registers given; the registers DOS answers.
Regs Dos(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t es = 0, uint16_t dx = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.es = es;
  r.dx = dx;
  m.Int(0x21, r);
  return r;
}

// Allocate, free and resize in DOS's registers, one call after the other on one chain: the
// program's block, then A and B allocated behind it.
TEST(DosKernel, MemoryFunctionsAnswerInDosRegisters) {
  Machine m(VirtualPc());
  const uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", "");
  EXPECT_EQ(Dos(m, 0x6200).bx, psp);
  EXPECT_EQ(Dos(m, 0x5100).bx, psp);
  const uint16_t largest = m.memory().LargestFree();
  ASSERT_GT(largest, 0x300);
  const Regs first = Dos(m, 0x4800, 0x100);
  ASSERT_FALSE(first.carry());
  const uint16_t a = first.ax;
  const uint16_t b = static_cast<uint16_t>(a + 0x101);  // behind A and its MCB
  EXPECT_EQ(m.memory().OwnerOf(a), psp) << "the block is the current program's";

  struct Case {
    const char* name;
    uint16_t ax, bx, es;
    bool carry;
    uint16_t ax_out, bx_out;  // AX and BX afterwards
  };
  const uint16_t rest = static_cast<uint16_t>(largest - 0x101);
  const Case cases[] = {
      {"48h FFFFh: too large, BX the largest", 0x4800, 0xFFFF, 0, true, 8, rest},
      {"48h one more than the largest", 0x4800, static_cast<uint16_t>(rest + 1), 0, true, 8, rest},
      {"48h B behind A", 0x4800, 0x100, 0, false, b, 0x100},
      {"4Ah A beyond the next block: BX its own size", 0x4A00, 0x101, a, true, 8, 0x100},
      {"4Ah A shrinks", 0x4A00, 0x80, a, false, 0x4A00, 0x80},
      {"4Ah A grows into what it gave back", 0x4A00, 0x100, a, false, 0x4A00, 0x100},
      {"49h inside A: no block", 0x4900, 0, static_cast<uint16_t>(a + 5), true, 9, 0},
      {"4Ah of a segment that is no block", 0x4A00, 0x10, 0x1234, true, 9, 0x10},
      {"49h B", 0x4900, 0, b, false, 0x4900, 0},
      {"49h B again: a free block", 0x4900, 0, b, true, 9, 0},
      {"4Ah of the free B", 0x4A00, 0x10, b, true, 9, 0x10},
      {"4Ah A takes B's room and the rest", 0x4A00, static_cast<uint16_t>(largest), a, false,
       0x4A00, largest},
      {"48h with nothing left", 0x4800, 1, 0, true, 8, 0},
      {"49h A", 0x4900, 0, a, false, 0x4900, 0},
  };
  for (const Case& c : cases) {
    const Regs r = Dos(m, c.ax, c.bx, c.es);
    EXPECT_EQ(r.carry(), c.carry) << c.name;
    EXPECT_EQ(r.ax, c.ax_out) << c.name;
    EXPECT_EQ(r.bx, c.bx_out) << c.name;
  }
  EXPECT_EQ(m.memory().LargestFree(), largest);
  EXPECT_TRUE(m.memory().ChainIntact());

  // A damaged chain is error 7 for each of them.
  m.arena().Write8(uint32_t{static_cast<uint16_t>(a - 1)} << 4, 'X');
  for (uint16_t ax : {uint16_t{0x4800}, uint16_t{0x4900}, uint16_t{0x4A00}}) {
    const Regs r = Dos(m, ax, 0x10, a);
    EXPECT_TRUE(r.carry()) << std::hex << ax;
    EXPECT_EQ(r.ax, 7) << std::hex << ax;
  }
}

// The allocation strategy and the upper-memory link (5800h-5803h), with what each changes.
TEST(DosKernel, StrategyAndTheUpperMemoryLink) {
  struct Case {
    const char* name;
    uint16_t ax, bx;
    bool carry;
    uint16_t ax_out;
  };
  const Case cases[] = {
      {"first fit as DOS boots", 0x5800, 0, false, 0x0000},
      {"best fit", 0x5801, 0x01, false, 0x5801},
      {"read back", 0x5800, 0, false, 0x0001},
      {"fit 3 is none", 0x5801, 0x03, true, 1},
      {"a bit no strategy has", 0x5801, 0x0101, true, 1},
      {"upper memory first, last fit", 0x5801, 0x82, false, 0x5801},
      {"read back", 0x5800, 0, false, 0x0082},
      {"not linked as DOS boots", 0x5802, 0, false, 0x5800},
      {"link", 0x5803, 1, false, 0x5803},
      {"linked", 0x5802, 0, false, 0x5801},
      {"BX 2 is neither", 0x5803, 2, true, 1},
      {"still linked", 0x5802, 0, false, 0x5801},
      {"unlink", 0x5803, 0, false, 0x5803},
      {"unlinked", 0x5802, 0, false, 0x5800},
      {"no subfunction 04h", 0x5804, 0, true, 1},
  };
  Machine m(VirtualPc());
  for (const Case& c : cases) {
    const Regs r = Dos(m, c.ax, c.bx);
    EXPECT_EQ(r.carry(), c.carry) << c.name;
    EXPECT_EQ(r.ax, c.ax_out) << c.name;
  }

  // Linked, with upper memory first, a small block comes from upper memory; unlinked, from
  // conventional memory.
  Dos(m, 0x5801, 0x80);
  Dos(m, 0x5803, 1);
  const Regs upper = Dos(m, 0x4800, 0x10);
  Dos(m, 0x5803, 0);
  const Regs low = Dos(m, 0x4800, 0x10);
  ASSERT_FALSE(upper.carry());
  ASSERT_FALSE(low.carry());
  EXPECT_GE(upper.ax, 0xA000);
  EXPECT_LT(low.ax, 0xA000);
  EXPECT_FALSE(Dos(m, 0x4900, 0, upper.ax).carry()) << "freed while unlinked";

  // Upper memory that the XMS driver owns cannot be linked; DOS 4 knows no link at all.
  MachineConfig xms_upper = VirtualPc();
  xms_upper.upper_owned_by_dos = false;
  MachineConfig dos4 = VirtualPc();
  dos4.dos_major = 4;
  dos4.dos_minor = 1;
  for (const MachineConfig& cfg : {xms_upper, dos4}) {
    Machine other(cfg);
    const Regs link = Dos(other, 0x5803, 1);
    EXPECT_TRUE(link.carry());
    EXPECT_EQ(link.ax, 1);
    EXPECT_FALSE(other.memory().upper_linked());
  }
  Machine old(dos4);
  EXPECT_TRUE(Dos(old, 0x5802).carry());
  EXPECT_FALSE(Dos(old, 0x5800).carry()) << "the strategy is older than the link";
}

// Get date and get time in their registers, across midnight and into a leap day.
TEST(DosKernel, DateAndTimeAcrossMidnight) {
  struct Case {
    const char* name;
    DosDate start;
    uint32_t start_ms;
    uint64_t advance_us;
    uint16_t year;
    uint8_t month, day, weekday;  // 0 = Sunday
    uint8_t hour, minute, second;
  };
  const Case cases[] = {
      {"an afternoon",
       {2024, 5, 17},
       ((13 * 60 + 45) * 60 + 30) * 1000 + 500,
       0,
       2024,
       5,
       17,
       5,
       13,
       45,
       30},
      {"into the new year", {2023, 12, 31}, 86399500, 1000000, 2024, 1, 1, 1, 0, 0, 0},
      {"into a leap day", {2024, 2, 28}, 86399500, 1000000, 2024, 2, 29, 4, 0, 0, 0},
      {"past it into March", {2024, 2, 29}, 86399500, 1000000, 2024, 3, 1, 5, 0, 0, 0},
      {"no leap day in 2023", {2023, 2, 28}, 86399500, 1000000, 2023, 3, 1, 3, 0, 0, 0},
      {"a whole day later", {2024, 5, 17}, 43200500, 86400000000ull, 2024, 5, 18, 6, 12, 0, 0},
  };
  for (const Case& c : cases) {
    MachineConfig cfg = VirtualPc();
    cfg.start_date = c.start;
    cfg.start_ms_of_day = c.start_ms;
    Machine m(cfg);
    m.clock().Advance(c.advance_us);
    const Regs date = Dos(m, 0x2A00);
    EXPECT_FALSE(date.carry()) << c.name;
    EXPECT_EQ(date.cx, c.year) << c.name;
    EXPECT_EQ(date.dh(), c.month) << c.name;
    EXPECT_EQ(date.dl(), c.day) << c.name;
    EXPECT_EQ(date.al(), c.weekday) << c.name;
    const Regs time = Dos(m, 0x2C00);
    EXPECT_FALSE(time.carry()) << c.name;
    EXPECT_EQ(time.ch(), c.hour) << c.name;
    EXPECT_EQ(time.cl(), c.minute) << c.name;
    EXPECT_EQ(time.dh(), c.second) << c.name;
    EXPECT_LT(time.dl(), 100) << c.name;
  }
}

// Direct console output writes DL and answers it in AL; DL = FFh reads without waiting.
TEST(DosKernel, DirectConsoleOutputAndItsInput) {
  Machine m(VirtualPc());
  const std::string before = m.console().mirrored();
  for (uint8_t c : {uint8_t{'O'}, uint8_t{'K'}}) EXPECT_EQ(Dos(m, 0x0600, 0, 0, c).al(), c);
  EXPECT_EQ(m.console().mirrored().substr(before.size()), "OK");
  EXPECT_EQ(m.arena().Read8(kTextMemoryColour), 'O');

  Regs none = Dos(m, 0x0600, 0, 0, 0xFF);
  EXPECT_EQ(none.al(), 0);
  EXPECT_TRUE(none.flags & Regs::kZero) << "no character waits";
  m.keyboard().InjectKey(0x1E);  // a
  m.ServicePoint();
  Regs key = Dos(m, 0x0600, 0, 0, 0xFF);
  EXPECT_EQ(key.al(), 'a');
  EXPECT_FALSE(key.flags & Regs::kZero);
  EXPECT_EQ(Dos(m, 0x0B00).al(), 0x00) << "the character was taken";
  EXPECT_EQ(m.console().mirrored().substr(before.size()), "OK") << "input is not echoed";
}

// FFFF:0000 is where the processor starts: a jump there resets the PC, and the reset flag is
// left as the program stored it, for the BIOS to read.
TEST(DosKernelDeathTest, TheStartAddressResetsThePc) {
  struct Report {
    static void Reset(void* context) {
      auto* m = static_cast<Machine*>(context);
      std::fprintf(stderr, "reset flag %04X\n", m->arena().Read16(kBdaResetFlag));
      std::fflush(stderr);
    }
  };
  EXPECT_EXIT(
      {
        Machine m(VirtualPc());
        m.SetResetHandler(&Report::Reset, &m);
        m.arena().Write16(kBdaResetFlag, 0x0000);  // a cold start
        Regs r;
        m.CallFarEntry(FarPtr{0xFFFF, 0x0000}, r);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "reset flag 0000");
}

TEST(DosKernel, BootDriveAndTrueVersion) {
  struct Case {
    const char* name;
    uint8_t major, minor;
    bool nt;
    char boot;
    uint16_t bx;  // 0 and AL = FFh: no answer
    uint8_t dl;
  };
  const Case cases[] = {
      {"DOS 6.22 from C:", 6, 22, false, 'C', 0x1606, 3},
      {"DOS 5.00 from A:", 5, 0, false, 'A', 0x0005, 1},
      {"the DOS box of Windows NT", 6, 22, true, 'D', 0x3205, 4},
      {"DOS 4.01: a boot drive, no true version", 4, 1, false, 'A', 0, 1},
      {"DOS 3.30: neither", 3, 30, false, 'A', 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig cfg = VirtualPc();
    cfg.dos_major = c.major;
    cfg.dos_minor = c.minor;
    cfg.windows_nt = c.nt;
    cfg.boot_drive = c.boot;
    Machine m(cfg);
    Regs version;
    version.ax = 0x3306;
    m.Int(0x21, version);
    EXPECT_FALSE(version.carry());
    EXPECT_EQ(version.bx, c.bx);
    EXPECT_EQ(version.al(), c.bx == 0 ? 0xFF : 0x06);
    Regs boot;
    boot.ax = 0x3305;
    m.Int(0x21, boot);
    EXPECT_EQ(boot.dl(), c.dl);
    EXPECT_EQ(boot.al(), c.dl == 0 ? 0xFF : 0x05);
  }
}

TEST(DosKernel, TheListOfListsAndItsFirstTableAsDosLaysThemOut) {
  MachineConfig cfg = VirtualPc();
  cfg.files = 40;
  cfg.dos_major = 6;
  Machine m(cfg);
  Regs r;
  r.set_ah(0x52);
  m.Int(0x21, r);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.es, 0x0060);
  EXPECT_EQ(r.bx, 0x0026);
  const uint32_t list = 0x0626;
  // The first MCB's segment in the word before the list.
  EXPECT_EQ(At(m, list - 2, 2), (Bytes{0x00, 0x08}));
  const Bytes head = {
      0x00, 0x00, 0x00, 0x00,  // +00 DPB chain
      0x00, 0x00, 0x66, 0x00,  // +04 first system file table at 0066:0000
      0x00, 0x00, 0x00, 0x00,  // +08 CLOCK$
      0x00, 0x00, 0x00, 0x00,  // +0C CON
      0x00, 0x02,              // +10 512-byte sectors
  };
  EXPECT_EQ(At(m, list, 18), head);
  EXPECT_EQ(m.arena().Read8(list + 0x20), 1) << "one block device: drive C";
  EXPECT_EQ(m.arena().Read8(list + 0x21), 26) << "LASTDRIVE=Z";
  const Bytes nul = {0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x80, 0x00, 0x00, 0x00,
                     0x00, 'N',  'U',  'L',  ' ',  ' ',  ' ',  ' ',  ' '};
  EXPECT_EQ(At(m, list + 0x22, 18), nul);
  // DOS's own table: 5 entries of 59 bytes (304 bytes with its head), then the next at 0079:0000
  // with the other 35 and the end of the chain.
  EXPECT_EQ(At(m, 0x660, 6), (Bytes{0x00, 0x00, 0x79, 0x00, 0x05, 0x00}));
  EXPECT_EQ(At(m, 0x790, 6), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x23, 0x00}));
}

TEST(DosKernel, TheTablesShareFilesOutAndTheirEntriesSizeByVersion) {
  struct Case {
    uint16_t files;
    uint8_t major;
    uint16_t second_segment;  // written by hand: 0066h + (6 + 5 x entry size) / 16 rounded up
    uint16_t second_count;
  };
  const Case cases[] = {
      {8, 6, 0x0079, 3},   {30, 5, 0x0079, 25}, {255, 4, 0x0079, 250},
      {40, 3, 0x0077, 35}, {20, 2, 0x0073, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "FILES=" << c.files << " DOS " << int{c.major});
    MachineConfig cfg = VirtualPc();
    cfg.files = c.files;
    cfg.dos_major = c.major;
    Machine m(cfg);
    Regs r;
    r.set_ah(0x52);
    m.Int(0x21, r);
    const uint32_t list = (uint32_t{r.es} << 4) + r.bx;
    const uint32_t first = (uint32_t{m.arena().Read16(list + 6)} << 4) + m.arena().Read16(list + 4);
    EXPECT_EQ(m.arena().Read16(first + 4), 5);
    EXPECT_EQ(m.arena().Read16(first), 0);
    EXPECT_EQ(m.arena().Read16(first + 2), c.second_segment);
    const uint32_t second = uint32_t{c.second_segment} << 4;
    EXPECT_EQ(m.arena().Read16(second), 0xFFFF);
    EXPECT_EQ(m.arena().Read16(second + 4), c.second_count);
    // Every table lies below the first MCB.
    const uint32_t entry = c.major >= 4 ? 59 : (c.major == 3 ? 53 : 40);
    EXPECT_LE(second + 6 + c.second_count * entry, uint32_t{m.memory().first_mcb()} << 4);
  }
}

TEST(DosKernel, TheLanManagerWorkstationNameAtLevelTen) {
  MachineConfig cfg = VirtualPc();
  cfg.network.workstation = "WS7";
  Machine m(cfg);
  const uint32_t buffer = uint32_t{kBufferSegment} << 4;
  m.arena().Fill(buffer, 0xAA, 256);
  Regs r;
  r.ax = 0x5F44;
  r.bx = 10;
  r.cx = 256;
  r.es = kBufferSegment;
  r.di = 0x0010;
  m.Int(0x21, r);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.dx, 27);
  const Bytes answer = {
      0x26, 0x00, 0x00, 0x20,  // computer name at 2000:0026
      0x2A, 0x00, 0x00, 0x20,  // user name: the empty string at 2000:002A
      0x2A, 0x00, 0x00, 0x20,  // LAN group
      0x02, 0x01,              // version 2.1
      0x2A, 0x00, 0x00, 0x20,  // logon domain
      0x2A, 0x00, 0x00, 0x20,  // other domains
      'W',  'S',  '7',  0x00, 0x00,
      0xAA,  // nothing beyond
  };
  EXPECT_EQ(At(m, buffer + 0x10, 28), answer);
}

TEST(DosKernel, TheWorkstationCallFailsAsLanManagerOrDosWould) {
  struct Case {
    const char* name;
    const char* workstation;
    uint16_t level, size, di;
    uint16_t ax, dx;
  };
  const Case cases[] = {
      {"no LAN Manager", "", 10, 256, 0, kDosErrInvalidFunction, 0},
      {"another level", "WS7", 1, 256, 0, kLanManInvalidLevel, 0},
      {"a buffer one byte short", "WS7", 10, 26, 0, kLanManBufferTooSmall, 27},
      {"a buffer past its segment's end", "WS7", 10, 256, 0xFFF0, kDosErrInvalidFunction, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineConfig cfg = VirtualPc();
    cfg.network.workstation = c.workstation;
    Machine m(cfg);
    const uint32_t buffer = (uint32_t{kBufferSegment} << 4) + c.di;
    m.arena().Fill(buffer, 0xAA, 16);
    Regs r;
    r.ax = 0x5F44;
    r.bx = c.level;
    r.cx = c.size;
    r.es = kBufferSegment;
    r.di = c.di;
    m.Int(0x21, r);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, c.ax);
    EXPECT_EQ(r.dx, c.dx);
    EXPECT_EQ(At(m, buffer, 16), Bytes(16, 0xAA)) << "nothing written";
  }
}

TEST(DosKernel, AFunctionDosDoesNotAnswerHereSetsTheCarry) {
  Machine m(VirtualPc());
  for (uint16_t ax : {uint16_t{0x5F45}, uint16_t{0x7300}, uint16_t{0x6C00}}) {
    Regs r;
    r.ax = ax;
    m.Int(0x21, r);
    EXPECT_TRUE(r.carry()) << std::hex << ax;
    EXPECT_EQ(r.ax, kDosErrInvalidFunction);
  }
}

// A PC with one floppy drive (A: and B: name it), a hard disk C: and a network drive D:.
class DosKernelIoctl : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/doskernel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* d : {"/a", "/c", "/d"}) std::filesystem::create_directories(root_ + d);
    MachineConfig cfg = VirtualPc();
    DriveMapping b{'B', root_ + "/a", false, 0};
    b.second_letter_of = 'A';
    DriveMapping d{'D', root_ + "/d", false, 0};
    d.remote = true;
    cfg.drives = {{'A', root_ + "/a", false, 0}, b, {'C', root_ + "/c", false, 0}, d};
    cfg.current_drive = 'C';
    m_ = std::make_unique<Machine>(cfg);
  }
  void TearDown() override {
    m_.reset();
    std::filesystem::remove_all(root_);
  }
  Regs Ioctl(uint8_t function, uint8_t drive) {
    Regs r;
    r.ax = static_cast<uint16_t>(0x4400 | function);
    r.bx = drive;
    m_->Int(0x21, r);
    return r;
  }

  std::string root_;
  std::unique_ptr<Machine> m_;
};

TEST_F(DosKernelIoctl, RemovableMediaAndRemoteDrives) {
  struct Case {
    uint8_t function, drive;
    bool carry;
    uint16_t ax, dx;  // dx: the attribute word of 4409h
  };
  const Case cases[] = {
      {0x08, 1, false, 0, 0},                      // A: a floppy drive
      {0x08, 2, false, 0, 0},                      // B: the same
      {0x08, 3, false, 1, 0},                      // C: fixed
      {0x08, 0, false, 1, 0},                      // the current drive, C:
      {0x08, 4, true, kDosErrInvalidFunction, 0},  // D: is on the network
      {0x08, 5, true, kDosErrInvalidDrive, 0},     // no E:
      {0x09, 3, false, 0x4409, kDriveAttrLocal},   // C: local
      {0x09, 4, false, 0x4409, kDriveAttrRemote},  // D: bit 12
      {0x09, 27, true, kDosErrInvalidDrive, 0},    // beyond Z:
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "44" << std::hex << int{c.function} << " drive " << int{c.drive});
    const Regs r = Ioctl(c.function, c.drive);
    EXPECT_EQ(r.carry(), c.carry);
    EXPECT_EQ(r.ax, c.ax);
    EXPECT_EQ(r.dx, c.dx);
  }
}

TEST_F(DosKernelIoctl, TheLogicalDriveMapOfTheOneFloppyDrive) {
  struct Step {
    uint8_t function, drive;
    uint8_t al;
  };
  const Step steps[] = {
      {0x0E, 1, 1}, {0x0E, 2, 1},  // A: is active
      {0x0E, 3, 0},                // C: has one letter
      {0x0F, 2, 2}, {0x0E, 1, 2},  // B: made active
      {0x0F, 3, 0},                // nothing to switch on C:
      {0x0F, 1, 1}, {0x0E, 2, 1},  // and A: again
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << "44" << std::hex << int{s.function} << " drive " << int{s.drive});
    const Regs r = Ioctl(s.function, s.drive);
    EXPECT_FALSE(r.carry());
    EXPECT_EQ(r.al(), s.al);
  }
  for (uint8_t function : {uint8_t{0x0E}, uint8_t{0x0F}}) {
    Regs r = Ioctl(function, 4);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, kDosErrInvalidFunction) << "a network drive";
    r = Ioctl(function, 6);
    EXPECT_TRUE(r.carry());
    EXPECT_EQ(r.ax, kDosErrInvalidDrive);
  }
}

// A device with a control channel: it answers by adding 1 to every byte of the block.
struct ControlChannel : public CharDevice {
  uint16_t Write(const uint8_t*, uint16_t count, uint16_t* done) override {
    *done = count;
    return 0;
  }
  uint16_t Read(uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return 0;
  }
  uint16_t IoctlRead(uint8_t* data, uint16_t count, uint16_t* done) override {
    for (uint16_t i = 0; i < count; ++i) ++data[i];
    *done = count;
    return 0;
  }
};

TEST_F(DosKernelIoctl, ReadingADevicesControlChannel) {
  m_->files().InstallDevice("CTRL$", std::make_shared<ControlChannel>());
  uint16_t device = 0, file = 0;
  ASSERT_EQ(m_->files().Open("CTRL$", kOpenRead, &device), 0);
  ASSERT_EQ(m_->files().Create("C:\\PLAIN.TXT", 0, &file), 0);
  const uint32_t buffer = uint32_t{kBufferSegment} << 4;
  struct Case {
    const char* name;
    uint16_t handle, count, dx;
    bool carry;
    uint16_t ax;
  };
  const Case cases[] = {
      {"the device", device, 4, 0, false, 4},
      {"a file", file, 4, 0, true, kDosErrInvalidFunction},
      {"a handle not open", 19, 4, 0, true, kDosErrInvalidHandle},
      {"a block past its segment's end", device, 32, 0xFFF0, true, kDosErrInvalidFunction},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_->arena().Fill(buffer, 0, 0x10000);
    m_->arena().Write8(buffer + c.dx, 0x41);
    Regs r;
    r.ax = 0x4402;
    r.bx = c.handle;
    r.cx = c.count;
    r.ds = kBufferSegment;
    r.dx = c.dx;
    m_->Int(0x21, r);
    EXPECT_EQ(r.carry(), c.carry);
    EXPECT_EQ(r.ax, c.ax);
    const Bytes answered = c.carry ? Bytes{0x41, 0, 0, 0} : Bytes{0x42, 1, 1, 1};
    EXPECT_EQ(At(*m_, buffer + c.dx, 4), answered);
  }
}

}  // namespace
}  // namespace machine
