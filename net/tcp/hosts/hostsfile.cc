/*
 * Parses dotted addresses and looks up one host in a HOSTS file that arrives in blocks.
 * HostsScanBegin clears the scanner and stores the wanted name; HostsScanFeed gathers a line,
 * across blocks if need be, and hands it to EndLine at LF. EndLine splits the line, puts its first
 * token through TcpParseAddress and records the answer if a name matches. HostsScanEnd must follow
 * the last block, or a final line without LF is never examined.
 */
#include "net/hostsfile.h"

#include <cstring>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// Narrower than IsSpace: a form feed or vertical tab stays inside its token.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameName(const char* a, const char* b, size_t b_length) {
  size_t i = 0;
  for (; i < b_length; ++i) {
    if (a[i] == '\0' || Upper(a[i]) != Upper(b[i])) return false;
  }
  // The stored name must end where the token ends, otherwise "hostess" would match the token
  // "host".
  return a[i] == '\0';
}

// One part of a dotted address: decimal, octal after a leading 0, hexadecimal after 0x.
bool ParsePart(const char** cursor, uint32_t* value) {
  const char* p = *cursor;
  uint32_t base = 10;
  if (*p == '0') {
    base = 8;
    // A lone 0 needs no digit after it: the loop below adds nothing and the value stays 0.
    ++p;
    if (*p == 'x' || *p == 'X') {
      base = 16;
      ++p;
      if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) {
        return false;
      }
    }
  } else if (!(*p >= '0' && *p <= '9')) {
    return false;
  }
  // 64 bits wide so that the range test sees the overflow: the largest value let through, times 16
  // plus 15, still fits.
  uint64_t v = 0;
  for (;; ++p) {
    uint32_t digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<uint32_t>(*p - '0');
    } else if (base == 16 && *p >= 'a' && *p <= 'f') {
      digit = static_cast<uint32_t>(*p - 'a' + 10);
    } else if (base == 16 && *p >= 'A' && *p <= 'F') {
      digit = static_cast<uint32_t>(*p - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) return false;  // 8 or 9 in an octal part
    v = v * base + digit;
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  *cursor = p;
  return true;
}

void EndLine(HostsScanner* s) {
  s->line[s->line_length] = '\0';
  const uint16_t length = s->line_length;
  // The line state is reset before any return below, so a rejected line leaves nothing behind for
  // the next.
  s->line_length = 0;
  s->skipping = false;
  if (s->found) return;
  char* hash = static_cast<char*>(std::memchr(s->line, '#', length));
  const size_t end = hash != nullptr ? static_cast<size_t>(hash - s->line) : length;
  // Tokens: [start, start + length) pairs.
  size_t token_start[kHostsMaxLineSize / 2 + 1];
  // A token takes at least one character plus a separator, so 256 characters hold at most 128
  // tokens.
  size_t token_length[kHostsMaxLineSize / 2 + 1];
  size_t tokens = 0;
  for (size_t i = 0; i < end;) {
    while (i < end && IsBlank(s->line[i])) ++i;
    if (i == end) break;
    const size_t b = i;
    while (i < end && !IsBlank(s->line[i])) ++i;
    token_start[tokens] = b;
    token_length[tokens] = i - b;
    ++tokens;
  }
  if (tokens < 2) return;
  char first[kHostsNameSize];
  // An address token of 65 or more characters is refused, not cut, since a cut one might parse as
  // another address.
  if (token_length[0] >= sizeof(first)) return;
  std::memcpy(first, s->line + token_start[0], token_length[0]);
  first[token_length[0]] = '\0';
  uint32_t address = 0;
  if (!TcpParseAddress(first, &address)) return;
  bool match = false;
  for (size_t t = 1; t < tokens && !match; ++t) {
    match = SameName(s->wanted, s->line + token_start[t], token_length[t]);
  }
  if (!match) return;
  s->found = true;
  s->address = address;
  auto copy = [&](char* out, size_t t) {
    const size_t n = token_length[t] < kHostsNameSize - 1 ? token_length[t] : kHostsNameSize - 1;
    std::memcpy(out, s->line + token_start[t], n);
    out[n] = '\0';
  };
  copy(s->official, 1);
  s->alias_count = 0;
  for (size_t t = 2; t < tokens && s->alias_count < kHostsMaxAliases; ++t) {
    copy(s->aliases[s->alias_count++], t);
  }
}

}  // namespace

bool TcpParseAddress(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == 4) return false;  // a fifth part
    // This also rejects a trailing dot: after "1.2." the next part has no digit.
    if (!ParsePart(&p, &parts[count])) return false;
    ++count;
    if (*p != '.') break;
    ++p;
  }
  if (*p != '\0' && !IsSpace(*p)) return false;
  uint32_t v = 0;
  switch (count) {
    case 1:
      v = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return false;
      // "10.1" gives 0A000001h, the second part filling the low three bytes. With three parts,
      // "10.1.258" gives 0A010102h.
      v = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return false;
      v = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFF || parts[3] > 0xFF) return false;
      v = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  *address = v;
  return true;
}

uint32_t TcpInetAddr(const char* text) {
  uint32_t address = 0;
  if (!TcpParseAddress(text, &address)) return kTcpNoAddress;
  return TcpSwap32(address);
}

void HostsScanBegin(HostsScanner* s, const char* name, uint16_t line_limit) {
  // The zero fill also ends the wanted name, which is copied without its terminator. A null name
  // leaves it empty, and an empty name matches no token.
  std::memset(s, 0, sizeof(*s));
  if (name != nullptr) {
    const size_t n = strnlen(name, kHostsNameSize - 1);
    std::memcpy(s->wanted, name, n);
  }
  s->line_limit = line_limit > kHostsMaxLineSize ? kHostsMaxLineSize : line_limit;
}

bool HostsScanFeed(HostsScanner* s, const uint8_t* data, uint16_t length) {
  for (uint16_t i = 0; i < length && !s->found; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      EndLine(s);
    } else if (s->line_length < s->line_limit) {
      s->line[s->line_length++] = c;
    } else {
      // The excess is dropped up to the next LF, while the part already gathered is still
      // examined.
      s->skipping = true;
    }
  }
  return s->found;
}

bool HostsScanEnd(HostsScanner* s) {
  if (!s->found && (s->line_length > 0 || s->skipping)) EndLine(s);
  return s->found;
}
