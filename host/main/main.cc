// farscope: the client's DOS program, on the machine.
#include <cstdio>

#include "host/startup.h"
#include "linkedmodules.h"
#include "machine/overlay.h"

namespace {

// Every module whose code is linked into the program. Its module file beside the program
// (SESSCORE.DDL, WSDRV.DDL, ...) carries the identity that leads to this code when the engine
// loads the file.
bool RegisterLinkedModules() {
  for (int i = 0; i < kLinkedModuleCount; ++i) {
    const machine::ModuleDescriptor* d = kLinkedModules[i]();
    if (!machine::RegisterModule(*d)) {
      std::fprintf(stderr, "farscope: the module %s could not be registered\n", d->id);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!RegisterLinkedModules()) return 1;
  return FarscopeMain(argc, argv);
}
