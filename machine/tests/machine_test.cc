/*
 * Checks a Machine from the outside: each test builds one from settings on a virtual clock, acts
 * through its parts or interrupts, then reads back registers, arena memory or counters. Time is
 * moved explicitly, and pending ticks and poll hooks run when the test calls ServicePoint or when
 * an interrupt guard ends. Callbacks get their state through a context pointer to a local of the
 * test. The exit tests build their machine inside the death-test statement, because the call under
 * test ends the process.
 */
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <string>

namespace machine {
namespace {

MachineConfig VirtualPc() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  cfg.frontend = Frontend::kHeadless;
  return cfg;
}

// Machines nest like a stack: destroying the inner one makes the outer one current again.
TEST(Machine, OneMachineIsCurrentAtATime) {
  EXPECT_FALSE(Machine::HasCurrent());
  {
    Machine outer(VirtualPc());
    EXPECT_EQ(&Machine::Current(), &outer);
    {
      Machine inner(VirtualPc());
      EXPECT_EQ(&Machine::Current(), &inner);
    }
    EXPECT_EQ(&Machine::Current(), &outer);
  }
  EXPECT_FALSE(Machine::HasCurrent());
}

TEST(Machine, StartProgramBuildsTheEnvironmentAndTheProgramSegmentPrefix) {
  Machine m(VirtualPc());
  uint16_t before = m.memory().LargestFree();
  uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", " /v entry", {"PATH=C:\\"}, 96);
  ASSERT_NE(psp, 0);
  EXPECT_EQ(m.psp(), psp);
  Arena& a = m.arena();
  uint32_t base = uint32_t{psp} << 4;
  // The word is read low byte first, so memory holds CD 20, the INT 20h instruction that opens a
  // PSP.
  EXPECT_EQ(a.Read16(base), 0x20CD);
  // The length byte counts the nine characters of the tail but not the carriage return that ends
  // it.
  EXPECT_EQ(a.Read8(base + 0x80), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.At(base + 0x81)), 10), " /v entry\r");
  uint16_t env = a.Read16(base + 0x2C);
  const char* e = reinterpret_cast<const char*>(a.At(uint32_t{env} << 4));
  EXPECT_STREQ(e, "PATH=C:\\");
  // "PATH=C:\" is 8 characters plus its NUL, so offset 9 is just past the only variable. One more
  // NUL and a two-byte count put the program path at after + 3.
  const char* after = e + 9;
  EXPECT_EQ(after[0], '\0');                      // the double NUL
  EXPECT_EQ(a.Read16(a.LinearOf(after + 1)), 1);  // one string follows
  EXPECT_STREQ(after + 3, "C:\\FARSCOPE.EXE");
  EXPECT_EQ(m.memory().OwnerOf(env), psp);
  EXPECT_EQ(m.memory().OwnerOf(psp), psp);
  // Sizes are in 16-byte paragraphs, 64 to the kilobyte, so 96 KB is 6144.
  EXPECT_EQ(m.memory().SizeOf(psp), 96 * 64);
  EXPECT_LT(m.memory().LargestFree(), before - 96 * 64);
}

struct TickCount {
  Pic* pic;
  InterruptVector previous;
  int ticks = 0;
};

void CountTick(void* c, Regs& r) {
  auto* t = static_cast<TickCount*>(c);
  ++t->ticks;
  Pic::Call(t->previous, r);  // on to the BIOS handler, which sends the end of interrupt
}

TEST(Machine, TheProgramGetsTheEnvironmentOfTheSettings) {
  MachineConfig cfg = VirtualPc();
  cfg.environment = {"TCP_CFG=C:\\NET", "EXCELAN=C:\\EXOS"};
  Machine m(cfg);
  uint16_t psp = m.StartProgram("C:\\FARSCOPE.EXE", "");
  uint16_t env = m.arena().Read16((uint32_t{psp} << 4) + 0x2C);
  const char* e = reinterpret_cast<const char*>(m.arena().At(uint32_t{env} << 4));
  EXPECT_STREQ(e, "TCP_CFG=C:\\NET");
  // The first string is 14 characters and a NUL, so the second starts at 15.
  EXPECT_STREQ(e + 15, "EXCELAN=C:\\EXOS");
}

TEST(Machine, TimerTicksArriveAtServicePointsAndNotInsideAGuard) {
  Machine m(VirtualPc());
  // The old vector has to be read before SetVector replaces it, since CountTick chains to it.
  TickCount count{&m.pic(), m.pic().GetVector(0x08)};
  m.pic().SetVector(0x08, {&CountTick, &count});
  // A tick lasts 65536 / 1193182 s, about 54925.4 microseconds, so ten are due just after 549254.
  m.clock().Advance(549255);  // ten ticks
  EXPECT_EQ(count.ticks, 0);
  m.ServicePoint();
  EXPECT_EQ(count.ticks, 10);
  // The BIOS count keeps up only because CountTick passes each tick on.
  EXPECT_EQ(m.arena().Read32(kBdaTicks), m.clock().BiosTicks());
  {
    InterruptGuard guard(m.pic());
    m.clock().Advance(549255);
    m.ServicePoint();
    EXPECT_EQ(count.ticks, 10);
  }
  EXPECT_EQ(count.ticks, 11) << "ticks that fell due with interrupts off arrive as one";
}

void CountPoll(void* context) {
  ++*static_cast<int*>(context);
}

TEST(Machine, AHookWithAWorkSignalRunsOnlyWhileItIsRaised) {
  Machine m(VirtualPc());
  int every = 0, signalled = 0;
  PollWork work(m);
  // Both hooks share one function, so the context pointer tells them apart on removal.
  m.AddPollHook(&CountPoll, &every);
  m.AddPollHook(&CountPoll, &signalled, &work);
  struct Step {
    bool raised;
    int service_points;
    int every, signalled;  // the runs so far
  };
  // Expected counts are running totals: the second step adds two runs to both, giving 5 and 2. The
  // first step also lowers a signal that was never raised.
  const Step steps[] = {{false, 3, 3, 0}, {true, 2, 5, 2}, {false, 4, 9, 2}, {true, 1, 10, 3}};
  for (const Step& step : steps) {
    if (step.raised) {
      work.Raise();
      work.Raise();  // raising twice is raising once: one lowering undoes it
    } else {
      work.Lower();
    }
    for (int i = 0; i < step.service_points; ++i) m.ServicePoint();
    EXPECT_EQ(every, step.every) << "a hook without a signal runs at every service point";
    EXPECT_EQ(signalled, step.signalled);
  }
  m.RemovePollHook(&CountPoll, &every);
  work.Lower();
  for (int i = 0; i < 3; ++i) m.ServicePoint();
  EXPECT_EQ(signalled, 3) << "with no hook unsignalled and none raised, no hook runs";
  work.Raise();
  m.ServicePoint();
  EXPECT_EQ(signalled, 4);
  m.RemovePollHook(&CountPoll, &signalled);
}

TEST(Machine, ReleasingTheTimeSliceThroughTheMultiplexInterrupt) {
  MachineConfig cfg = VirtualPc();
  Machine plain(cfg);
  Regs r;
  r.ax = 0x1680;
  uint64_t t0 = plain.clock().NowMicros();
  plain.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0x80) << "no multitasker answers";
  EXPECT_GT(plain.clock().NowMicros(), t0) << "but the virtual clock moves on";
  cfg.multitasker = true;
  Machine shared(cfg);
  // AX is loaded again because the first call left its answer in AL.
  r.ax = 0x1680;
  shared.Int(0x2F, r);
  EXPECT_EQ(r.al(), 0);
}

TEST(Machine, VersionAndBootDriveComeFromTheSettings) {
  MachineConfig cfg = VirtualPc();
  cfg.dos_major = 6;
  cfg.dos_minor = 22;
  cfg.boot_drive = 'D';
  Machine m(cfg);
  // The minor version is in the high byte: 22 is 16h, and major 6 is the low byte.
  EXPECT_EQ(m.TrueVersion(), 0x1606);
  EXPECT_EQ(m.boot_drive(), 4);
}

TEST(Machine, WritesToTheStandardOutputHandleReachTheScreen) {
  Machine m(VirtualPc());
  uint16_t done = 0;
  ASSERT_EQ(m.files().Write(1, "C:\\>dir\r\n", 9, &done), 0);
  EXPECT_EQ(done, 9);
  EXPECT_EQ(m.console().mirrored(), "C:\\>dir\n");
  // Text cells take two bytes, character first, so offset 4 is column 2, the backslash.
  EXPECT_EQ(m.arena().Read8(kTextMemoryColour + 4), '\\');
}

TEST(MachineDeathTest, ExitKeepsTheLowByteAndNeverTurnsAFailureIntoSuccess) {
  struct Case {
    uint16_t status;
    int code;
  };
  // 1030 is 406h, which leaves 6. 1024 is 400h, whose low byte is 0, so the nonzero status becomes
  // 255.
  for (const Case& c : {Case{0, 0}, Case{13, 13}, Case{1030, 6}, Case{1024, 255}}) {
    EXPECT_EXIT(
        {
          Machine m(VirtualPc());
          m.Exit(c.status);
        },
        ::testing::ExitedWithCode(c.code), "")
        << c.status;
  }
}

TEST(MachineDeathTest, ResetEndsTheProgramNeverTheHost) {
  EXPECT_EXIT(
      {
        Machine m(VirtualPc());
        m.Reset();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace machine
