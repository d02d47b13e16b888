#include "machine/keyboard.h"

#include "machine/machine.h"

namespace machine {

Keyboard::Keyboard(Machine& machine) : machine_(machine) { (void)machine_; }

Keyboard::~Keyboard() = default;

}  // namespace machine
