// farscope over the tests' own engine and UI modules: the program the host tests run as a child
// process while they look at its console output and exit status.
#include "host/startup.h"
#include "hostmodules.h"

int main(int argc, char** argv) {
  return FarscopeMain(argc, argv, HostTestModules());
}
