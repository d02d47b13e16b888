// farscope over the tests' own engine and UI modules: the program the host tests run as a child
// process while they look at its console output and exit status.
#include <cstdio>

#include "host/startup.h"
#include "hostmodules.h"

int main(int argc, char** argv) {
  if (!RegisterHostTestModules()) {
    std::fprintf(stderr, "farscope_testhost: the test modules could not be registered\n");
    return 1;
  }
  return FarscopeMain(argc, argv);
}
