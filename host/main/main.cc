// farscope: the client's DOS program, on the machine.
#include <vector>

#include "host/startup.h"
#include "linkedmodules.h"
#include "machine/overlay.h"

namespace {

// Every module whose code is linked into the program. Its module file beside the program
// (SESSCORE.DDL, WSDRV.DDL, ...) carries the identity that leads to this code when the engine
// loads the file.
std::vector<const machine::ModuleDescriptor*> LinkedModules() {
  std::vector<const machine::ModuleDescriptor*> modules;
  for (int i = 0; i < kLinkedModuleCount; ++i) modules.push_back(kLinkedModules[i]());
  return modules;
}

}  // namespace

int main(int argc, char** argv) {
  return FarscopeMain(argc, argv, LinkedModules());
}
