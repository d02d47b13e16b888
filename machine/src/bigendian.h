// Big-endian words, as the NetWare packets carry them (for the wire codecs of this folder).
#pragma once

#include <cstdint>

namespace bigendian {

inline uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace bigendian
