// The INI value rules: any text read as a number, as a switch and compared as a name. Oracles:
// a name equals itself and the comparison is symmetric and agrees with an ASCII case fold; a
// switch is 0 or 1; a plain decimal text that fits 32 bits reads as the C library reads it.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/inivalue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  const std::string text = all.c_str();  // as the readers hand it: up to the first NUL
  const uint32_t number = IniParseNumber(text.c_str());
  if (IniParseBool(text.c_str()) > 1) std::abort();
  bool hex = text.find_first_of("hH") != std::string::npos ||
             text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
  // Past nine digits a decimal may not fit 32 bits, where readers differ (the rules wrap).
  size_t digits = 0, run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    digits = std::max(digits, run);
  }
  if (!hex && digits <= 9 &&
      number != static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10))) {
    std::abort();
  }
  // The two halves of the input as two names.
  const size_t half = size / 2;
  const char* a = reinterpret_cast<const char*>(data);
  const char* b = a + half;
  const uint32_t an = static_cast<uint32_t>(half), bn = static_cast<uint32_t>(size - half);
  const bool same = IniSameName(a, an, b, bn);
  if (same != IniSameName(b, bn, a, an) || !IniSameName(a, an, a, an)) std::abort();
  bool folded = an == bn;
  for (uint32_t i = 0; folded && i < an; ++i) {
    folded = std::tolower(static_cast<unsigned char>(a[i])) ==
             std::tolower(static_cast<unsigned char>(b[i]));
  }
  if (same != folded) std::abort();
  return 0;
}
