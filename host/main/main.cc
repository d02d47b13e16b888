// farscope: the client's DOS program, on the machine.
#include <cstdio>

#include "host/startup.h"
#include "machine/overlay.h"

#if FARSCOPE_HAVE_SESSCORE
#include "engine/sesscore.h"
#endif

int main(int argc, char** argv) {
#if FARSCOPE_HAVE_SESSCORE
  // The engine's code is linked into the program; its module file SESSCORE.DDL beside the
  // program carries the identity that leads to it.
  if (!machine::RegisterModule(*SesscoreModule())) {
    std::fprintf(stderr, "farscope: the engine module could not be registered\n");
    return 1;
  }
#endif
  return FarscopeMain(argc, argv);
}
