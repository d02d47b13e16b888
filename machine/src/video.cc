#include "machine/video.h"

#include "machine/machine.h"

namespace machine {

Video::Video(Machine& machine) : machine_(machine) { (void)machine_; }

Video::~Video() = default;

}  // namespace machine
