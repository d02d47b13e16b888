// The dotted-address parser, with two oracles: its two forms agree (the inet_addr form is the
// address in network byte order, or the "no address" value), and the C library's inet_aton,
// which follows the same BSD rules, accepts the same texts with the same address. inet_aton
// ignores whatever follows white space, so the comparison stops at the first blank.
#include <arpa/inet.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/hostsfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL by c_str()
  uint32_t address = 0;
  const bool parsed = TcpParseAddress(text.c_str(), &address);
  const uint32_t inet = TcpInetAddr(text.c_str());
  if (parsed ? inet != TcpSwap32(address) : inet != kTcpNoAddress) std::abort();

  in_addr libc{};
  const bool libc_parsed = inet_aton(text.c_str(), &libc) != 0;
  bool blank = false;
  for (char c : text) {
    if (c == '\0') break;
    if (std::isspace(static_cast<unsigned char>(c))) blank = true;
  }
  if (!blank && (parsed != libc_parsed || (parsed && ntohl(libc.s_addr) != address))) std::abort();
  return 0;
}
