// The chained exclusive-or scrambler and the password encoder, whose seed comes from the clock.
#include <cstring>

#include "engine/clientinfo.h"
#include "engine/password.h"
#include "engine/timing.h"
#include "hextext.h"

namespace {

uint8_t PickSeed() {
  const uint8_t low = static_cast<uint8_t>(UtilMsSinceMidnight());
  return low != 0 ? low : kScrambleFallbackSeed;
}

}  // namespace

Status UtilScramble(uint8_t* seed, uint8_t* data, uint16_t count) {
  if (count == 0) return STATUS_SUCCESS;
  if (seed == nullptr || data == nullptr) return ERR_NULL_POINTER;
  if (*seed == 0) *seed = PickSeed();
  const uint8_t s = *seed;
  data[0] = static_cast<uint8_t>(data[0] ^ (s | kScrambleSeedMask));
  for (uint32_t i = 1; i < count; ++i) data[i] = static_cast<uint8_t>(data[i] ^ data[i - 1] ^ s);
  return STATUS_SUCCESS;
}

uint16_t UtilEncodePassword(const char* password, uint16_t length, char* out, uint16_t size) {
  const uint32_t n = uint32_t{length} + 1;
  const uint32_t text_length = kHexCountDigits + 2 * n;
  if (out == nullptr || (password == nullptr && length != 0) || n > 0xFFFF ||
      text_length + 1 > size) {
    return 0;
  }
  // The scrambled bytes are produced one by one straight into the text, so the caller's
  // password is never changed and no copy of it is left behind.
  uint8_t seed = length != 0 ? PickSeed() : 0;
  PutHexByte(out, static_cast<uint8_t>(n >> 8));
  PutHexByte(out + 2, static_cast<uint8_t>(n));
  PutHexByte(out + 4, seed);
  char* p = out + kHexCountDigits + 2;
  uint8_t previous = 0;
  for (uint32_t i = 0; i < length; ++i, p += 2) {
    const uint8_t d = static_cast<uint8_t>(password[i]);
    const uint8_t s = i == 0 ? static_cast<uint8_t>(d ^ (seed | kScrambleSeedMask))
                             : static_cast<uint8_t>(d ^ previous ^ seed);
    PutHexByte(p, s);
    previous = s;
  }
  *p = '\0';
  return static_cast<uint16_t>(text_length);
}
