#include "machine/xms.h"

#include "machine/machine.h"

namespace machine {

Xms::Xms(Machine& machine) : machine_(machine) { (void)machine_; }

Xms::~Xms() = default;

}  // namespace machine
