#include "engine/format.h"

#include <cstdint>

namespace {

// The output side of one formatting run: characters past the room are counted as cut, never
// stored.
struct Sink {
  char* out;
  size_t room;  // characters that may still be stored (the NUL is kept apart)
  size_t stored;
};

void Put(Sink* s, char c) {
  if (s->stored < s->room) s->out[s->stored++] = c;
}

void PutRun(Sink* s, char c, int count) {
  for (int i = 0; i < count; ++i) Put(s, c);
}

void PutText(Sink* s, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) Put(s, *p);
}

// Digits of `value` in `base`, most significant first, into `digits` (at least 11 bytes).
int Digits(uint32_t value, uint32_t base, bool upper, char* digits) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[12];
  int count = 0;
  do {
    reversed[count++] = set[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
  digits[count] = '\0';
  return count;
}

// A number with its sign, padded to `width`: zero padding puts the '-' before the zeros,
// right-justified blanks put it right before the digits, left-justified it comes first and the
// blanks follow. The '-' counts in the width.
void PutNumber(Sink* s, bool negative, const char* digits, int count, int width, bool left,
               bool zero) {
  int length = count + (negative ? 1 : 0);
  int pad = width > length ? width - length : 0;
  if (left) {
    if (negative) Put(s, '-');
    PutText(s, digits);
    PutRun(s, ' ', pad);
  } else if (zero) {
    if (negative) Put(s, '-');
    PutRun(s, '0', pad);
    PutText(s, digits);
  } else {
    PutRun(s, ' ', pad);
    if (negative) Put(s, '-');
    PutText(s, digits);
  }
}

// A pointer as "%04lX:%04lX": a pointer into the PC's address space prints the segment and
// offset `far_address` gives; any other pointer prints an opaque non-zero handle that nothing
// follows.
void PutPointer(Sink* s, const void* p, FarAddressOf far_address) {
  uint32_t seg = 0, off = 0;
  if (p != nullptr) {
    uint16_t segment = 0, offset = 0;
    if (far_address != nullptr && far_address(p, &segment, &offset)) {
      seg = segment;
      off = offset;
    } else {
      seg = 0xFFFF;
      off = (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) & 0xFFFF) | 1;
    }
  }
  char digits[12];
  int count = Digits(seg, 16, true, digits);
  PutNumber(s, false, digits, count, 4, false, true);
  Put(s, ':');
  count = Digits(off, 16, true, digits);
  PutNumber(s, false, digits, count, 4, false, true);
}

}  // namespace

int ClibFormat(char* buffer, size_t size, const char* format, va_list args,
               FarAddressOf far_address) {
  if (buffer == nullptr || size == 0) return 0;
  Sink s{buffer, size - 1, 0};
  if (format == nullptr) {
    buffer[0] = '\0';
    return 0;
  }
  const char* f = format;
  while (*f != '\0') {
    char c = *f++;
    if (c == '\n') {
      Put(&s, '\r');
      Put(&s, '\n');
      continue;
    }
    if (c != '%') {
      Put(&s, c);
      continue;
    }
    bool left = false, zero = false, wide = false;
    int width = 0;
    while (*f == '-') {
      left = true;
      ++f;
    }
    if (*f == '0') {
      // Zero padding is only a flag as the first width character; it ends left-justification.
      zero = true;
      left = false;
      ++f;
    }
    while (*f >= '0' && *f <= '9') {
      if (width < 0xFFFF) width = width * 10 + (*f - '0');
      if (width > 0xFFFF) width = 0xFFFF;
      ++f;
    }
    if (*f == 'l' || *f == 'L') {
      wide = true;
      ++f;
    }
    char conversion = *f;
    if (conversion == '\0') break;  // a format that ends inside a conversion
    ++f;
    char digits[12];
    switch (conversion) {
      case 'd':
      case 'i': {
        uint32_t value;
        bool negative;
        if (wide) {
          value = va_arg(args, uint32_t);
          negative = value > 0x7FFFFFFFu;
          if (negative) value = 0u - value;
        } else {
          value = static_cast<uint16_t>(va_arg(args, int));
          negative = value > 0x7FFFu;
          if (negative) value = 0x10000u - value;
        }
        int count = Digits(value, 10, false, digits);
        PutNumber(&s, negative, digits, count, width, left, zero);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t value = wide ? va_arg(args, uint32_t) : static_cast<uint16_t>(va_arg(args, int));
        uint32_t base = conversion == 'u' ? 10 : 16;
        int count = Digits(value, base, conversion == 'X', digits);
        // Hexadecimal is always right-justified.
        PutNumber(&s, false, digits, count, width, conversion == 'u' && left, zero);
        break;
      }
      case 'c':
        Put(&s, static_cast<char>(va_arg(args, int)));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "<null>";
        int length = 0;
        while (text[length] != '\0' && length < width) ++length;
        int pad = width > length ? width - length : 0;
        if (!left) PutRun(&s, ' ', pad);
        PutText(&s, text);
        if (left) PutRun(&s, ' ', pad);
        break;
      }
      case 'p':
        PutPointer(&s, va_arg(args, const void*), far_address);
        break;
      default:
        Put(&s, conversion);
        break;
    }
  }
  buffer[s.stored] = '\0';
  return static_cast<int>(s.stored);
}

int ClibFormatTo(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = ClibFormat(buffer, size, format, args, nullptr);
  va_end(args);
  return length;
}
