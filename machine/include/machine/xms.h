// The XMS driver: its entry (found through int 2Fh AX=4300h/4310h), extended memory blocks in a store of their own, and upper memory blocks.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

class Xms {
 public:
  explicit Xms(Machine& machine);
  ~Xms();
  Xms(const Xms&) = delete;
  Xms& operator=(const Xms&) = delete;

 private:
  Machine& machine_;
};

}  // namespace machine
