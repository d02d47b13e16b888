// farscope: the client's DOS program, on the machine.
#include <cstdio>

#include "host/startup.h"
#include "machine/overlay.h"

#if FARSCOPE_HAVE_SESSCORE
#include "engine/sesscore.h"
#endif
#if FARSCOPE_HAVE_WSDRV
#include "wd/wsdrv.h"
#endif
#if FARSCOPE_HAVE_SHRINKC
#include "pd/shrinkc.h"
#endif
#if FARSCOPE_HAVE_TRCOM
#include "net/trcom.h"
#endif
#if FARSCOPE_HAVE_TRLANWP
#include "net/trlanwp.h"
#endif
#if FARSCOPE_HAVE_TRMSTCP
#include "net/trmstcp.h"
#endif
#if FARSCOPE_HAVE_RESOLVERS
#include "net/resolvers.h"
#endif

namespace {

// Every module whose code is linked into the program. Its module file beside the program
// (SESSCORE.DDL, WSDRV.DDL, ...) carries the identity that leads to this code when the engine
// loads the file.
bool RegisterLinkedModules() {
  const machine::ModuleDescriptor* modules[] = {
#if FARSCOPE_HAVE_SESSCORE
    SesscoreModule(),
#endif
#if FARSCOPE_HAVE_WSDRV
    WsdrvModule(),
#endif
#if FARSCOPE_HAVE_SHRINKC
    ShrinkcModule(),
#endif
#if FARSCOPE_HAVE_TRCOM
    TrcomModule(),
#endif
#if FARSCOPE_HAVE_TRLANWP
    TrLanWpModule(),
#endif
#if FARSCOPE_HAVE_TRMSTCP
    TrMsTcpModule(),
#endif
#if FARSCOPE_HAVE_RESOLVERS
    ResLanWpModule(),
    ResMsTcpModule(),
#endif
    nullptr,
  };
  for (const machine::ModuleDescriptor* d : modules) {
    if (d == nullptr) break;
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
