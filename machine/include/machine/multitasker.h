// A DESQview-style multitasker loaded in front of DOS, present when the settings' [clock]
// multitasker is on. Programs find it with its install check (int 21h AX=2B01h, CX=4445h,
// DX=5351h: a set-date call DOS would refuse), which it answers with its version in AX (AH major,
// AL minor). Its critical section (int 15h AX=101Bh begin, 101Ch end) keeps other tasks from
// running; the machine has no other task, so the section is only counted, and nesting is kept as
// the multitasker keeps it. Every other call goes on to the handler in front of which it was
// installed.
#pragma once

#include <cstdint>

#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint16_t kMultitaskerCheck = 0x2B01;  // with CX and DX below ("DESQ")
inline constexpr uint16_t kMultitaskerCheckCx = 0x4445;
inline constexpr uint16_t kMultitaskerCheckDx = 0x5351;
inline constexpr uint16_t kMultitaskerVersion = 0x0234;  // 2.52
inline constexpr uint16_t kMultitaskerBeginCritical = 0x101B;
inline constexpr uint16_t kMultitaskerEndCritical = 0x101C;

class Multitasker {
 public:
  explicit Multitasker(Machine& machine);
  ~Multitasker();
  Multitasker(const Multitasker&) = delete;
  Multitasker& operator=(const Multitasker&) = delete;

  // How deep the program is inside the critical section, and how often it entered it.
  int critical_depth() const { return depth_; }
  int critical_entries() const { return entries_; }

 private:
  static void Int21(void* context, Regs& r);
  static void Int15(void* context, Regs& r);

  Machine& machine_;
  InterruptVector previous_21_;
  InterruptVector previous_15_;
  int depth_ = 0;
  int entries_ = 0;
};

}  // namespace machine
