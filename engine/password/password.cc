// The password text codec and the chained exclusive-or scrambler.
#include "engine/password.h"

#include <cstring>

#include "engine/clientinfo.h"
#include "engine/timing.h"

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr uint32_t kCountDigits = 4;

// The value of a lower-case hex digit, or -1.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void PutByte(char* out, uint8_t value) {
  out[0] = kDigits[value >> 4];
  out[1] = kDigits[value & 0x0F];
}

// Reads a hex text of the form 4 + 2N digits. True with N and the text's extent when it is one.
bool ParseHexText(const char* text, uint16_t length, uint16_t* count) {
  if (text == nullptr) return false;
  const size_t extent = strnlen(text, length);
  if (extent < kCountDigits) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < extent; ++i) {
    if (DigitValue(text[i]) < 0) return false;
  }
  for (uint32_t i = 0; i < kCountDigits; ++i)
    n = n * 16 + static_cast<uint32_t>(DigitValue(text[i]));
  if (extent != kCountDigits + 2 * n) return false;
  *count = static_cast<uint16_t>(n);
  return true;
}

uint8_t ByteAt(const char* text, uint32_t index) {
  const char* p = text + kCountDigits + 2 * index;
  return static_cast<uint8_t>(DigitValue(p[0]) * 16 + DigitValue(p[1]));
}

uint8_t PickSeed() {
  const uint8_t low = static_cast<uint8_t>(UtilMsSinceMidnight());
  return low != 0 ? low : kScrambleFallbackSeed;
}

}  // namespace

void UtilHexTableInit() {}

uint16_t UtilHexEncode(const uint8_t* header, uint16_t header_count, const uint8_t* data,
                       uint16_t data_count, char* out, uint16_t size) {
  const uint32_t n = uint32_t{header_count} + data_count;
  if (out == nullptr || n > 0xFFFF) return 0;
  if ((header == nullptr && header_count != 0) || (data == nullptr && data_count != 0)) return 0;
  const uint32_t text_length = kCountDigits + 2 * n;
  if (text_length + 1 > size) return 0;
  PutByte(out, static_cast<uint8_t>(n >> 8));
  PutByte(out + 2, static_cast<uint8_t>(n));
  char* p = out + kCountDigits;
  for (uint32_t i = 0; i < header_count; ++i, p += 2) PutByte(p, header[i]);
  for (uint32_t i = 0; i < data_count; ++i, p += 2) PutByte(p, data[i]);
  *p = '\0';
  return static_cast<uint16_t>(text_length);
}

uint16_t UtilHexDecode(const char* text, uint16_t length, uint8_t* buffer, uint16_t size) {
  uint16_t n = 0;
  if (!ParseHexText(text, length, &n) || n > size || (buffer == nullptr && n != 0)) return 0;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = ByteAt(text, i);
  return n;
}

Status UtilScramble(uint8_t* seed, uint8_t* data, uint16_t count) {
  if (count == 0) return STATUS_SUCCESS;
  if (seed == nullptr || data == nullptr) return ERR_NULL_POINTER;
  if (*seed == 0) *seed = PickSeed();
  const uint8_t s = *seed;
  data[0] = static_cast<uint8_t>(data[0] ^ (s | kScrambleSeedMask));
  for (uint32_t i = 1; i < count; ++i) data[i] = static_cast<uint8_t>(data[i] ^ data[i - 1] ^ s);
  return STATUS_SUCCESS;
}

Status UtilUnscramble(uint8_t seed, uint8_t* data, uint16_t count) {
  if (count == 0) return STATUS_SUCCESS;
  if (data == nullptr) return ERR_NULL_POINTER;
  for (uint32_t i = count - 1; i >= 1; --i) {
    data[i] = static_cast<uint8_t>(data[i] ^ data[i - 1] ^ seed);
  }
  data[0] = static_cast<uint8_t>(data[0] ^ (seed | kScrambleSeedMask));
  return STATUS_SUCCESS;
}

uint16_t UtilEncodePassword(const char* password, uint16_t length, char* out, uint16_t size) {
  const uint32_t n = uint32_t{length} + 1;
  const uint32_t text_length = kCountDigits + 2 * n;
  if (out == nullptr || (password == nullptr && length != 0) || n > 0xFFFF ||
      text_length + 1 > size) {
    return 0;
  }
  // The scrambled bytes are produced one by one straight into the text, so the caller's
  // password is never changed and no copy of it is left behind.
  uint8_t seed = length != 0 ? PickSeed() : 0;
  PutByte(out, static_cast<uint8_t>(n >> 8));
  PutByte(out + 2, static_cast<uint8_t>(n));
  PutByte(out + 4, seed);
  char* p = out + kCountDigits + 2;
  uint8_t previous = 0;
  for (uint32_t i = 0; i < length; ++i, p += 2) {
    const uint8_t d = static_cast<uint8_t>(password[i]);
    const uint8_t s = i == 0 ? static_cast<uint8_t>(d ^ (seed | kScrambleSeedMask))
                             : static_cast<uint8_t>(d ^ previous ^ seed);
    PutByte(p, s);
    previous = s;
  }
  *p = '\0';
  return static_cast<uint16_t>(text_length);
}

int32_t UtilDecodePassword(const char* text, uint16_t length, char* buffer, uint16_t size) {
  uint16_t n = 0;
  if (!ParseHexText(text, length, &n) || n == 0 || n > size || buffer == nullptr) {
    return kPasswordBadText;
  }
  const uint8_t seed = ByteAt(text, 0);
  const uint16_t count = static_cast<uint16_t>(n - 1);
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < count; ++i) out[i] = ByteAt(text, i + 1);
  UtilUnscramble(seed, out, count);
  return count;
}
