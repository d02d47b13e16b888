// What the compression driver's tests share: random bytes (which never compress), and the packet
// "ABABABA" becomes from an empty dictionary, written by hand.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace pktcomptest {

using Bytes = std::string;

inline Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(n, 0);
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// Header 1; A and B as 9-bit byte values, then 256 "AB" and 258 "ABA" in 3 bits each.
inline const Bytes kAbababa = "\x01\x20\x90\xBD";

}  // namespace pktcomptest
