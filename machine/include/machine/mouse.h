// The mouse driver (int 33h) and the pointing device behind it.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

class Mouse {
 public:
  explicit Mouse(Machine& machine);
  ~Mouse();
  Mouse(const Mouse&) = delete;
  Mouse& operator=(const Mouse&) = delete;

 private:
  Machine& machine_;
};

}  // namespace machine
