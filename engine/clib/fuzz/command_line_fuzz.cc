// The command-line splitter of VNTCLIB: the input is the command tail as DOS leaves it in the
// program's PSP at offset 80h (a count byte, then up to 127 bytes that should end with a CR), and
// the C library splits it into words the way the program's start-up does. Oracle: every word is
// a NUL-terminated string, and those of the tail are no longer than it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/vntclib.h"
#include "fuzzmachine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine fm;
  if (fm.clib == nullptr) return 0;
  machine::Regs r;
  r.ax = 0x6200;  // the PSP's segment
  fm.m().Int(0x21, r);
  const uint16_t psp = r.bx;
  machine::Arena& a = fm.m().arena();
  const uint32_t tail = (uint32_t{psp} << 4) + 0x80;
  for (size_t i = 0; i < 128; ++i)
    a.Write8(tail + static_cast<uint32_t>(i), i < size ? data[i] : 0);
  uint16_t count = 0;
  char** words = nullptr;
  if (fm.clib->ClibParseCommandLine(psp, &count, &words) == STATUS_SUCCESS && words != nullptr) {
    for (uint16_t i = 0; i < count; ++i) {
      // Word 0 is the program's path; the others come from the tail.
      if (words[i] == nullptr || (i > 0 && std::strlen(words[i]) > 127)) std::abort();
    }
    fm.clib->ClibFreeCommandLine(words);
  }
  return 0;
}
