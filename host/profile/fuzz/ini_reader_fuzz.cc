// The host's INI reader (VNTPROFILE) over a file of the input's bytes on drive C: every section
// header the file holds is located and enumerated, and every key enumerated is read back as a
// string, a number and a switch, with buffers small and large. Oracles: every string result is
// NUL-terminated at the length returned and fits its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzmachine.h"
#include "host/vntprofile.h"

namespace {

constexpr const char* kFile = "C:\\FUZZ.INI";

void CheckString(const char* buffer, uint32_t size, uint32_t length) {
  if (size == 0) return;
  if (length >= size || std::strlen(buffer) != length) std::abort();
}

// The names between '[' and ']' at the start of a line: what a caller would ask for.
std::vector<std::string> HeaderNames(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  for (size_t at = 0; at < size && names.size() < 16; ++at) {
    if (data[at] != '[' || (at != 0 && data[at - 1] != '\n')) continue;
    size_t end = at + 1;
    while (end < size && data[end] != ']' && data[end] != '\n' && end - at < 80) ++end;
    names.emplace_back(reinterpret_cast<const char*>(data + at + 1), end - at - 1);
  }
  names.emplace_back("missing");
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine fm;
  if (fm.clib == nullptr) return 0;
  fm.WriteFile("FUZZ.INI", data, size);
  const VntProfile* p = ProfileTable(fm.clib);
  for (const std::string& section : HeaderNames(data, size)) {
    const char* s = section.c_str();
    uint32_t start = 0, end = 0;
    p->ProfileLocateSection(s, &start, &end, kFile);
    for (uint16_t index = 0; index < 32; ++index) {
      char key[64];
      char value[128];
      if (p->ProfileEnumEntry(s, index, key, sizeof key, value, sizeof value, kFile) == 0) break;
      if (std::memchr(key, 0, sizeof key) == nullptr ||
          std::memchr(value, 0, sizeof value) == nullptr) {
        std::abort();
      }
      for (uint32_t room : {1u, 8u, 300u}) {
        std::vector<char> buffer(room);
        CheckString(buffer.data(), room,
                    p->ProfileGetString(s, key, "default", buffer.data(), room, kFile));
      }
      p->ProfileGetInt(s, key, 7, kFile);
      p->ProfileGetLong(s, key, 7, kFile);
      p->ProfileGetBool(s, key, 1, kFile);
    }
  }
  p->ProfileFlushAll();
  p->ProfileForgetFile(kFile);
  return 0;
}
