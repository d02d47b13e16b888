// The HOSTS file scanner, with its oracles: the file fed whole and in the blocks the input
// chooses gives the same answer, and an answer is a line that names the wanted host (checked
// when the line's aliases were all kept: every alias is compared, only the first ten are kept).
//
// Input: the line limit, the wanted name's length (up to 70) and the name, a seed for the
// blocks, then the file.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/hostsfile.h"

namespace {

template <typename Cut>
HostsScanner Scan(const std::string& name, uint16_t limit, const uint8_t* data, size_t size,
                  Cut cut) {
  HostsScanner scanner;
  HostsScanBegin(&scanner, name.c_str(), limit);
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(cut(), size - at);
    HostsScanFeed(&scanner, data + at, static_cast<uint16_t>(n));
    at += n;
  }
  HostsScanEnd(&scanner);
  return scanner;
}

bool Same(const HostsScanner& a, const HostsScanner& b) {
  if (a.found != b.found) return false;
  if (!a.found) return true;
  if (a.address != b.address || std::strcmp(a.official, b.official) != 0 ||
      a.alias_count != b.alias_count) {
    return false;
  }
  for (uint16_t i = 0; i < a.alias_count && i < kHostsMaxAliases; ++i) {
    if (std::strcmp(a.aliases[i], b.aliases[i]) != 0) return false;
  }
  return true;
}

bool Names(const HostsScanner& s) {
  if (strcasecmp(s.official, s.wanted) == 0) return true;
  for (uint16_t i = 0; i < s.alias_count && i < kHostsMaxAliases; ++i) {
    if (strcasecmp(s.aliases[i], s.wanted) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t limit = static_cast<uint16_t>(data[0] + 1);
  const size_t name_length = std::min<size_t>(data[1] % 71, size - 3);
  const std::string name(reinterpret_cast<const char*>(data + 2), name_length);
  uint32_t seed = data[2 + name_length] * 2654435761u + 1;
  data += 3 + name_length;
  size -= 3 + name_length;
  const HostsScanner whole =
      Scan(name, limit, data, size, [&] { return std::min<size_t>(size, 65535); });
  const HostsScanner cut = Scan(name, limit, data, size, [&] {
    seed = seed * 1103515245u + 12345u;
    return size_t{1} + (seed >> 16) % 300;
  });
  if (!Same(whole, cut)) std::abort();
  if (whole.found && whole.alias_count < kHostsMaxAliases && !Names(whole)) std::abort();
  return 0;
}
