// A recorder in front of int 21h, for tests that show which DOS calls a module makes: it keeps
// the registers of every call as the caller made it, then lets DOS answer. It gives the vector
// back when it goes, so it must go before its machine.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace machine {

class DosRecorder {
 public:
  explicit DosRecorder(Machine& m) : machine_(m), dos_(m.pic().GetVector(0x21)) {
    m.pic().SetVector(0x21, {&Record, this});
  }
  ~DosRecorder() { machine_.pic().SetVector(0x21, dos_); }
  DosRecorder(const DosRecorder&) = delete;
  DosRecorder& operator=(const DosRecorder&) = delete;

  // A call as the caller made it: the function in AH (and the subfunction in AL), and the
  // registers DOS's memory, console and clock functions take.
  struct Call {
    uint16_t ax = 0, bx = 0, dx = 0, es = 0;
    bool operator==(const Call&) const = default;
  };
  // The calls with one of `functions` in AH (every call when none is given), in order.
  std::vector<Call> Calls(std::initializer_list<uint8_t> functions = {}) const {
    std::vector<Call> out;
    for (const Regs& r : regs_) {
      bool wanted = functions.size() == 0;
      for (uint8_t f : functions) wanted = wanted || r.ah() == f;
      if (wanted) out.push_back({r.ax, r.bx, r.dx, r.es});
    }
    return out;
  }
  // Every call's registers as the caller made them, in order.
  const std::vector<Regs>& regs() const { return regs_; }
  void Clear() { regs_.clear(); }
  // Runs `action` at every call with `function` in AH, once its registers are kept and before
  // DOS answers: a test's way to change what DOS will find between two of a module's calls.
  void Before(uint8_t function, std::function<void()> action) {
    before_function_ = function;
    before_ = std::move(action);
  }

 private:
  static void Record(void* context, Regs& r) {
    auto* self = static_cast<DosRecorder*>(context);
    self->regs_.push_back(r);
    if (self->before_ && r.ah() == self->before_function_) self->before_();
    Pic::Call(self->dos_, r);
  }

  Machine& machine_;
  InterruptVector dos_;
  std::vector<Regs> regs_;
  uint8_t before_function_ = 0;
  std::function<void()> before_;
};

inline std::ostream& operator<<(std::ostream& out, const DosRecorder::Call& c) {
  const auto flags = out.flags();
  out << std::hex << "{ax " << c.ax << " bx " << c.bx << " dx " << c.dx << " es " << c.es << "}";
  out.flags(flags);
  return out;
}

}  // namespace machine
