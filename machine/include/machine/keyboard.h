// The keyboard: the 8042 controller (port 60h, IRQ 1), the BIOS keyboard handler on int 9 with the shift flags and key buffer in the BIOS data area, int 16h, and DOS console input.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

class Keyboard {
 public:
  explicit Keyboard(Machine& machine);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

 private:
  Machine& machine_;
};

}  // namespace machine
