// Module files through both loaders: the input is a module file on drive C, loaded by the
// engine's VNTMODULE (placement, name patch, resident size, the loaded-module list) and by the
// host's own loader, then listed and unloaded. The tests' modules are registered, so a file that
// carries one of their identities reaches its load routine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/vntmodule.h"
#include "engine/vntxms.h"
#include "fuzzmachine.h"
#include "host/loader.h"
#include "testmodules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine fm;
  if (fm.clib == nullptr) return 0;
  RegisterTestModules(fm.m());
  fm.WriteFile("FUZZ.DDL", data, size);
  std::vector<std::max_align_t> xms(XmsStateSize() / sizeof(std::max_align_t) + 1);
  std::vector<std::max_align_t> modules(ModuleStateSize() / sizeof(std::max_align_t) + 1);
  XmsInit(xms.data(), fm.clib, nullptr);
  uint16_t umb_use = 1;
  if (ModuleInit(modules.data(), fm.clib, XmsTable(), &umb_use) == STATUS_SUCCESS) {
    const VntModule* module = ModuleTable();
    ModuleLink link{};
    if (module->ModuleLoad("C:\\FUZZ.DDL", &link) == STATUS_SUCCESS) {
      uint16_t needed = 0;
      module->ModuleList(nullptr, 0, &needed);
      std::vector<uint8_t> list(needed);
      if (module->ModuleList(list.data(), needed, &needed) != STATUS_SUCCESS) std::abort();
      module->ModuleUnload(&link);
    }
    ModuleShutdown();
  }
  XmsShutdown();

  ModuleLinkHost host{};
  if (HostLoadModule("C:\\FUZZ.DDL", &host) == STATUS_SUCCESS) HostUnloadModule(&host);
  return 0;
}
