/*
 * Drives the timer hook table on a simulated PC with a virtual clock. A test adds hooks, advances
 * the clock past a tick and reaches a service point, where the interrupt handler walks the list.
 * Each hook appends its letter to one shared string, which thus shows what ran and in what order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/vntclib.h"
#include "engine/vnttimer.h"
#include "machine/machine.h"

namespace {

// One tick of the 18.2 Hz timer (65536 / 1,193,180 s = 54,925.4 us), rounded up.
constexpr uint64_t kTickUs = 54926;

std::string g_trace;
void HookA() {
  g_trace += 'A';
}
void HookB() {
  g_trace += 'B';
}
void HookThatRemovesItself() {
  g_trace += 'S';
  TimerTable()->TimerRemoveHook(&HookThatRemovesItself);
}
bool g_enabled_inside = false;
void HookSeesInterrupts() {
  g_trace += 'E';
  g_enabled_inside = machine::Machine::Current().pic().interrupts_enabled();
}

class TimerTest : public ::testing::Test {
 protected:
  TimerTest() : m_(Config()) {
    m_.StartProgram("C:\\FARSCOPE.EXE", "");
    // The division rounds down and the extra element covers the remainder: 40 bytes with 16-byte
    // elements would give 3 elements, 48 bytes.
    clib_storage_.reset(new std::max_align_t[ClibStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(ClibInit(clib_storage_.get(), nullptr), STATUS_SUCCESS);
    // Must be read before TimerInit puts its own handler on this vector.
    bios_timer_ = m_.pic().GetVector(0x08);
    timer_storage_.reset(new std::max_align_t[TimerStateSize() / sizeof(std::max_align_t) + 1]);
    EXPECT_EQ(TimerInit(timer_storage_.get(), ClibTable()), STATUS_SUCCESS);
    timer_ = TimerTable();
    g_trace.clear();
  }
  ~TimerTest() override {
    // Removes the remaining hooks through the library's list calls, so it must come before
    // ClibShutdown. If a test has already shut the timer down, it returns at once.
    TimerShutdown();
    ClibShutdown();
  }
  static machine::MachineConfig Config() {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    return cfg;
  }
  // Lets `n` timer ticks pass, each reaching a service point of its own.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      m_.clock().Advance(kTickUs);
      m_.ServicePoint();
    }
  }

  machine::Machine m_;
  std::unique_ptr<std::max_align_t[]> clib_storage_, timer_storage_;
  machine::InterruptVector bios_timer_;
  const VntTimer* timer_ = nullptr;
};

TEST_F(TimerTest, HooksRunOnEveryTimerInterruptBeforeTheBiosHandler) {
  ASSERT_EQ(timer_->TimerAddHook(&HookA), STATUS_SUCCESS);
  ASSERT_EQ(timer_->TimerAddHook(&HookB), STATUS_SUCCESS);
  ASSERT_EQ(timer_->TimerAddHook(&HookA), STATUS_SUCCESS) << "a listed hook is not added twice";
  const uint32_t ticks_before = TimerTickCount();
  Ticks(3);
  // The list is newest first, and each tick runs it once.
  EXPECT_EQ(g_trace, "BABABA");
  EXPECT_EQ(TimerTickCount() - ticks_before, 3u);
  // The previous handler ran too: it keeps the BIOS tick count.
  EXPECT_EQ(m_.arena().Read32(machine::kBdaTicks), m_.clock().BiosTicks());
  EXPECT_FALSE(m_.pic().IrqPending(0));
}

TEST_F(TimerTest, NoTickNoHooks) {
  timer_->TimerAddHook(&HookA);
  m_.clock().Advance(kTickUs / 2);
  m_.ServicePoint();
  m_.ServicePoint();
  EXPECT_EQ(g_trace, "") << "hooks run on timer interrupts, not at every service point";
  // The two advances, 27463 and 27464 us, add up to 54927, just past one tick.
  m_.clock().Advance(kTickUs / 2 + 1);
  m_.ServicePoint();
  EXPECT_EQ(g_trace, "A");
}

TEST_F(TimerTest, HooksWaitWhileAGuardIsHeld) {
  timer_->TimerAddHook(&HookA);
  {
    // No service point follows this block, so the single A must come from the guard's release.
    machine::InterruptGuard guard(m_.pic());
    Ticks(3);
    EXPECT_EQ(g_trace, "");
  }
  // Ticks that fell due with interrupts off collapse into one, as on the PC.
  EXPECT_EQ(g_trace, "A");
  Ticks(1);
  EXPECT_EQ(g_trace, "AA");
}

TEST_F(TimerTest, HooksRunWithInterruptsEnabled) {
  // The handler enables interrupts before its walk. The flag starts false, and the E proves that
  // the hook ran to set it.
  timer_->TimerAddHook(&HookSeesInterrupts);
  Ticks(1);
  EXPECT_EQ(g_trace, "E");
  EXPECT_TRUE(g_enabled_inside);
}

TEST_F(TimerTest, RemovingHooks) {
  timer_->TimerAddHook(&HookA);
  timer_->TimerAddHook(&HookThatRemovesItself);
  timer_->TimerAddHook(&HookB);
  // The first tick gives BSA and unlinks S, the second gives BA.
  Ticks(2);
  EXPECT_EQ(g_trace, "BSABA") << "a hook that removes itself does not break the walk";
  g_trace.clear();
  EXPECT_EQ(timer_->TimerRemoveHook(&HookB), STATUS_SUCCESS);
  EXPECT_EQ(timer_->TimerRemoveHook(&HookB), STATUS_SUCCESS) << "removing an absent hook is 0";
  Ticks(1);
  EXPECT_EQ(g_trace, "A");
  timer_->TimerAddHook(&HookB);
  EXPECT_EQ(timer_->TimerRemoveHook(nullptr), STATUS_SUCCESS);
  // The list is empty by now; the A checked next is left from the earlier tick, as the trace was
  // not cleared.
  Ticks(2);
  EXPECT_EQ(g_trace, "A") << "null removes every hook";
  EXPECT_EQ(timer_->TimerAddHook(nullptr), ERR_INVALID_REQUEST);
}

TEST_F(TimerTest, ShutdownGivesTheVectorBack) {
  EXPECT_NE(m_.pic().GetVector(0x08), bios_timer_);
  timer_->TimerAddHook(&HookA);
  uint32_t free_before = 0, free_after = 0, size = 0, largest = 0;
  ClibTable()->ClibHeapStats(&size, &free_before, &largest);
  TimerShutdown();
  EXPECT_EQ(m_.pic().GetVector(0x08), bios_timer_);
  ClibTable()->ClibHeapStats(&size, &free_after, &largest);
  EXPECT_GT(free_after, free_before) << "the hook nodes go back to the heap";
  Ticks(2);
  EXPECT_EQ(g_trace, "");
  // The table is static, so timer_ still works as a pointer, but with no state behind it the call
  // is refused.
  EXPECT_EQ(timer_->TimerAddHook(&HookA), ERR_NOT_OPEN);
}

}  // namespace
