// The hex text both halves of the password codec write: a 4-digit count, then two lower-case
// hex digits per byte, high nibble first.
#pragma once

#include <cstdint>

inline constexpr char kHexDigits[] = "0123456789abcdef";
inline constexpr uint32_t kHexCountDigits = 4;

inline void PutHexByte(char* out, uint8_t value) {
  out[0] = kHexDigits[value >> 4];
  out[1] = kHexDigits[value & 0x0F];
}
