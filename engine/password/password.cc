// The password text codec and the unscrambler: what reads a password text needs no clock.
#include "engine/password.h"

#include <cstring>

#include "engine/clientinfo.h"
#include "hextext.h"

namespace {

// The value of a lower-case hex digit, or -1.
int DigitValue(char c) {
  // Upper-case digits are refused, so that each byte string has exactly one valid text.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a hex text of the form 4 + 2N digits. True with N and the text's extent when it is one.
bool ParseHexText(const char* text, uint16_t length, uint16_t* count) {
  if (text == nullptr) return false;
  const size_t extent = strnlen(text, length);
  if (extent < kHexCountDigits) return false;
  uint32_t n = 0;
  // All digits are checked before any is used, so the sums here and in ByteAt never include the
  // -1.
  for (uint32_t i = 0; i < extent; ++i) {
    if (DigitValue(text[i]) < 0) return false;
  }
  for (uint32_t i = 0; i < kHexCountDigits; ++i)
    n = n * 16 + static_cast<uint32_t>(DigitValue(text[i]));
  // The length must match exactly: "00043cdc82dd" gives n = 4, and 4 + 2 * 4 = 12 digits.
  if (extent != kHexCountDigits + 2 * n) return false;
  *count = static_cast<uint16_t>(n);
  return true;
}

// Call only after ParseHexText accepted the text, with index below its count.
uint8_t ByteAt(const char* text, uint32_t index) {
  const char* p = text + kHexCountDigits + 2 * index;
  return static_cast<uint8_t>(DigitValue(p[0]) * 16 + DigitValue(p[1]));
}

}  // namespace

void UtilHexTableInit() {}

uint16_t UtilHexEncode(const uint8_t* header, uint16_t header_count, const uint8_t* data,
                       uint16_t data_count, char* out, uint16_t size) {
  // Added in 32 bits so that the limit check sees the true sum.
  const uint32_t n = uint32_t{header_count} + data_count;
  if (out == nullptr || n > 0xFFFF) return 0;
  if ((header == nullptr && header_count != 0) || (data == nullptr && data_count != 0)) return 0;
  const uint32_t text_length = kHexCountDigits + 2 * n;
  // Room for the NUL is required but not counted in the result: 3 bytes need a size of 11 and
  // return 10.
  if (text_length + 1 > size) return 0;
  PutHexByte(out, static_cast<uint8_t>(n >> 8));
  PutHexByte(out + 2, static_cast<uint8_t>(n));
  char* p = out + kHexCountDigits;
  for (uint32_t i = 0; i < header_count; ++i, p += 2) PutHexByte(p, header[i]);
  for (uint32_t i = 0; i < data_count; ++i, p += 2) PutHexByte(p, data[i]);
  *p = '\0';
  return static_cast<uint16_t>(text_length);
}

uint16_t UtilHexDecode(const char* text, uint16_t length, uint8_t* buffer, uint16_t size) {
  uint16_t n = 0;
  // A result of 0 means a refused text or a valid empty one, "0000".
  if (!ParseHexText(text, length, &n) || n > size || (buffer == nullptr && n != 0)) return 0;
  for (uint32_t i = 0; i < n; ++i) buffer[i] = ByteAt(text, i);
  return n;
}

Status UtilUnscramble(uint8_t seed, uint8_t* data, uint16_t count) {
  if (count == 0) return STATUS_SUCCESS;
  if (data == nullptr) return ERR_NULL_POINTER;
  // Runs from the end because each step needs the still scrambled byte before it. With seed 12h,
  // B7 5A 58 gives 58^5A^12 = 10, then 5A^B7^12 = FF.
  for (uint32_t i = count - 1; i >= 1; --i) {
    data[i] = static_cast<uint8_t>(data[i] ^ data[i - 1] ^ seed);
  }
  data[0] = static_cast<uint8_t>(data[0] ^ (seed | kScrambleSeedMask));
  return STATUS_SUCCESS;
}

int32_t UtilDecodePassword(const char* text, uint16_t length, char* buffer, uint16_t size) {
  uint16_t n = 0;
  // The first byte is the seed, so n <= size leaves one byte free for the caller's NUL.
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
