// The build-time writer: one small program per module writes its module file into the build's
// output folder (see ModuleFiles.cmake). It runs on the build host, not on the machine.
#include <cstdio>
#include <vector>

#include "engine/modfile.h"

int ModuleFileWriterMain(int argc, char** argv, const machine::ModuleDescriptor* module) {
  if (argc != 2 || module == nullptr) {
    std::fprintf(stderr, "usage: %s <module file>\n", argc > 0 ? argv[0] : "modwriter");
    return 2;
  }
  const ModuleFileLayout layout = ModuleFileLayoutOf(*module);
  uint32_t size = 0;
  ModuleFileEncode(layout, nullptr, 0, &size);
  std::vector<uint8_t> bytes(size);
  if (size == 0 || ModuleFileEncode(layout, bytes.data(), size, &size) != STATUS_SUCCESS) {
    std::fprintf(stderr, "%s: module %s cannot be written as a module file\n", argv[0],
                 module->id != nullptr ? module->id : "(null)");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
