#include "machine/mouse.h"

#include "machine/machine.h"

namespace machine {

Mouse::Mouse(Machine& machine) : machine_(machine) { (void)machine_; }

Mouse::~Mouse() = default;

}  // namespace machine
