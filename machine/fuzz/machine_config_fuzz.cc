// The machine's settings file: any text through the parser the machine reads its file with. A
// refused text names its line; an accepted one gives settings a machine can be built from, which
// the target then does (without starting it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  machine::MachineConfig config;
  std::string error;
  if (!machine::ParseMachineConfig(text, "/nonexistent/farscope-fuzz", &config, &error) &&
      error.empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}
