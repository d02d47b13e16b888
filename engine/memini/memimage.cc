/*
 * Encodes INI sections into one block of NUL-terminated strings and finds values in it. A block is
 * a NUL, then for each section "[name]n" followed by its lines, then a final NUL. n counts the
 * bytes from the header's own NUL up to the next header, and is 0 for the last section. The
 * builder writes this, the size scan finds the closing double NUL, and the search takes the block
 * from its second byte and hops from header to header by n.
 */
#include "engine/memimage.h"

#include <cstring>

#include "engine/inivalue.h"

namespace {

// Length of the string at body[at], or -1 when no NUL ends it inside the body.
int64_t StringLength(const char* body, uint32_t size, uint32_t at) {
  const void* nul = std::memchr(body + at, '\0', size - at);
  return nul == nullptr ? -1 : static_cast<const char*>(nul) - (body + at);
}

// n behind a header's ']': an optional sign and decimal digits, as the C library reads them.
// False for a negative n or one beyond any image.
bool ReadCount(const char* p, const char* end, uint32_t* n) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint32_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    // Checked after each digit, so 4294967301 is refused before it could wrap round to 5.
    if (value > kMemIniImageMax) return false;
  }
  // "-0" passes as 0, and so does a header with no digits, which then ends the walk like a last
  // section.
  if (negative && value != 0) return false;
  *n = value;
  return true;
}

void Put(char* buffer, uint32_t buffer_size, uint32_t* at, const char* text, uint32_t length) {
  // The position advances even when nothing is copied, so it ends as the size needed. Once one
  // piece does not fit, no later one is copied either.
  if (*at + length <= buffer_size) std::memcpy(buffer + *at, text, length);
  *at += length;
}

}  // namespace

Status MemIniImageBuild(const MemIniSection* sections, uint32_t count, char* buffer,
                        uint32_t buffer_size, uint32_t* size) {
  if (size != nullptr) *size = 0;
  if (sections == nullptr || count == 0) return ERR_INVALID_PARAMETER;
  // A null buffer turns the call into a size query: the first byte already does not fit, so no
  // copy is made.
  if (buffer == nullptr) buffer_size = 0;
  uint32_t at = 0;
  Put(buffer, buffer_size, &at, "", 1);
  for (uint32_t s = 0; s < count; ++s) {
    const MemIniSection& section = sections[s];
    if (section.name == nullptr || std::strchr(section.name, ']') != nullptr) {
      return ERR_INVALID_PARAMETER;
    }
    if (section.line_count != 0 && section.lines == nullptr) return ERR_INVALID_PARAMETER;
    uint64_t n = 1;  // the header's NUL
    for (uint32_t l = 0; l < section.line_count; ++l) {
      const char* line = section.lines[l];
      // An empty line would put two NULs in a row, which reads as the end of the image, and a
      // leading '[' would read as the next header.
      if (line == nullptr || line[0] == '\0' || line[0] == '[') return ERR_INVALID_PARAMETER;
      n += std::strlen(line) + 1;
      if (n > kMemIniImageMax) return ERR_INVALID_PARAMETER;
    }
    // Cleared after the loop, so the last section's lines have still been held to the limit.
    if (s + 1 == count) n = 0;
    char number[12];
    int digits = 0;
    char reversed[12];
    // The body runs at least once, so n = 0 still writes the digit '0'.
    do {
      reversed[digits++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    for (int i = 0; i < digits; ++i) number[i] = reversed[digits - 1 - i];
    const uint32_t name_length = static_cast<uint32_t>(std::strlen(section.name));
    if (name_length > kMemIniImageMax) return ERR_INVALID_PARAMETER;
    Put(buffer, buffer_size, &at, "[", 1);
    Put(buffer, buffer_size, &at, section.name, name_length);
    Put(buffer, buffer_size, &at, "]", 1);
    Put(buffer, buffer_size, &at, number, static_cast<uint32_t>(digits));
    Put(buffer, buffer_size, &at, "", 1);
    for (uint32_t l = 0; l < section.line_count; ++l) {
      Put(buffer, buffer_size, &at, section.lines[l],
          static_cast<uint32_t>(std::strlen(section.lines[l])) + 1);
    }
    // Checking after each section stops the total long before many sections could wrap it.
    if (at > kMemIniImageMax) return ERR_INVALID_PARAMETER;
  }
  Put(buffer, buffer_size, &at, "", 1);
  if (at > kMemIniImageMax) return ERR_INVALID_PARAMETER;
  if (size != nullptr) *size = at;
  return at <= buffer_size ? STATUS_SUCCESS : ERR_BUFFER_TOO_SMALL;
}

uint32_t MemIniImageSize(const char* image) {
  if (image == nullptr || image[0] != '\0') return 0;
  // Starts at the second byte so that the leading NUL is not taken as half of the closing pair:
  // three NULs give 3, not 2.
  for (uint32_t i = 1; i + 2 <= kMemIniImageMax; ++i) {
    if (image[i] == '\0' && image[i + 1] == '\0') return i + 2;
  }
  return 0;
}

const char* MemIniImageFind(const char* body, uint32_t size, const char* section, const char* key,
                            uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (body == nullptr || section == nullptr || key == nullptr) return nullptr;
  const uint32_t section_length = static_cast<uint32_t>(std::strlen(section));
  const uint32_t key_length = static_cast<uint32_t>(std::strlen(key));
  uint32_t at = 0;
  while (at < size && body[at] != '\0') {
    const int64_t header_length = StringLength(body, size, at);
    if (header_length < 0 || body[at] != '[') return nullptr;
    const char* header = body + at;
    const char* header_end = header + header_length;
    const char* close = static_cast<const char*>(std::memchr(header, ']', header_length));
    if (close == nullptr) return nullptr;
    uint32_t n = 0;
    if (!ReadCount(close + 1, header_end, &n)) return nullptr;
    if (IniSameName(header + 1, static_cast<uint32_t>(close - header - 1), section,
                    section_length)) {
      uint32_t line = at + static_cast<uint32_t>(header_length) + 1;
      // The section's own lines are bounded by the next '[' or NUL and not by n, so a wrong n
      // affects just the sections behind it.
      while (line < size && body[line] != '\0' && body[line] != '[') {
        const int64_t line_length = StringLength(body, size, line);
        if (line_length < 0) return nullptr;
        const char* text = body + line;
        // The first '=' splits the line, so "k=a=b" has key "k" and a value of 5 - 1 - 1 = 3
        // characters.
        const char* equals = static_cast<const char*>(std::memchr(text, '=', line_length));
        if (equals != nullptr &&
            IniSameName(text, static_cast<uint32_t>(equals - text), key, key_length)) {
          if (length != nullptr) *length = static_cast<uint32_t>(text + line_length - equals - 1);
          // The result points into the body and lives no longer than it does.
          return equals + 1;
        }
        line += static_cast<uint32_t>(line_length) + 1;
      }
      // The search ends at the first section of this name, even if a later one of the same name
      // holds the key.
      return nullptr;
    }
    // Tested after the name comparison, so the last section is searched before the walk ends.
    if (n == 0) return nullptr;
    // The next header must lie forward, inside the body, right behind a NUL.
    const uint64_t next = uint64_t{at} + static_cast<uint64_t>(header_length) + n;
    if (next >= size || body[next - 1] != '\0') return nullptr;
    // For "[A]5" at 0 with the line "k=1", next is 0 + 4 + 5 = 9, just behind the line's NUL at 8.
    at = static_cast<uint32_t>(next);
  }
  return nullptr;
}
