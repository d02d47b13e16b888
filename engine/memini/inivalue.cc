/*
 * Reads INI text as numbers or switches and compares names with ASCII letters folded. A number is
 * tried in three readings in a fixed order: "0x", then 'h', then decimal. A switch is decided by
 * the same name comparison that the image search uses for sections and keys.
 */
#include "engine/inivalue.h"

#include <cstring>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits from `p`, stopping at the first other character or at `end` (null: no end).
uint32_t ReadHex(const char* p, const char* end) {
  uint32_t value = 0;
  for (; (end == nullptr || p < end) && HexDigit(*p) >= 0; ++p) {
    // Past eight digits the highest ones are shifted out.
    value = (value << 4) | static_cast<uint32_t>(HexDigit(*p));
  }
  return value;
}

char Fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

uint32_t IniParseNumber(const char* text) {
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // This pass covers the whole text before 'h' is looked for, so "abc0xffh" gives 255.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return ReadHex(p + 2, nullptr);
  }
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == 'h' || *p == 'H') return ReadHex(text, p);
  }
  const char* p = text;
  while (IsSpace(*p)) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  // Unsigned arithmetic wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - value : value;
}

bool IniSameName(const char* a, uint32_t a_length, const char* b, uint32_t b_length) {
  if (a_length != b_length) return false;
  for (uint32_t i = 0; i < a_length; ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

uint16_t IniParseBool(const char* text) {
  if (text == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  static const char* const kOn[] = {"on", "yes", "true"};
  for (const char* word : kOn) {
    if (IniSameName(text, length, word, static_cast<uint32_t>(std::strlen(word)))) return 1;
  }
  return 0;
}
