// What the TCP/IP socket layers share: the dotted-address parser and the HOSTS file scanner.
//
// Dotted addresses follow the BSD inet_addr rules: one to four parts separated by dots, each
// decimal, octal with a leading 0 or hexadecimal with 0x; with fewer than four parts the last one
// fills the remaining low-order bytes; a trailing character that is not white space, more than
// four parts, a part too large for the bytes it fills or a bad digit give no address.
//
// A HOSTS file is read in blocks and split into lines at LF; on each line everything from '#' on
// is a comment, the rest is split into tokens at blanks, tabs and CRs: the address, the official
// name and the aliases. A line whose first token is not an address is skipped. The first line
// whose official name or one of whose aliases equals the wanted name in any case is the answer.
// A line longer than the scanner's line limit is cut there and the rest of it is ignored.
#pragma once

#include <cstdint>

// The "no address" value of inet_addr.
inline constexpr uint32_t kTcpNoAddress = 0xFFFFFFFF;

// Parses `text` by the BSD rules into `address` (host byte order); false when it is none.
bool TcpParseAddress(const char* text, uint32_t* address);
// The inet_addr form: the address in network byte order as a BSD program holds it in memory
// (its first byte the address's first part), or kTcpNoAddress.
uint32_t TcpInetAddr(const char* text);
// Byte-order swaps of the PC (a little-endian machine).
inline uint16_t TcpSwap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}
inline uint32_t TcpSwap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

inline constexpr uint16_t kHostsNameSize = 65;      // names kept with their terminator
inline constexpr uint16_t kHostsMaxAliases = 10;    // aliases kept (all of them are compared)
inline constexpr uint16_t kHostsMaxLineSize = 256;  // the longest line limit a scanner takes

struct HostsScanner {
  // Set by HostsScanBegin.
  char wanted[kHostsNameSize];
  uint16_t line_limit;
  // The line being gathered.
  char line[kHostsMaxLineSize + 1];
  uint16_t line_length;
  bool skipping;  // the line passed the limit: the rest of it is ignored
  // The answer.
  bool found;
  uint32_t address;  // host byte order
  char official[kHostsNameSize];
  uint16_t alias_count;
  char aliases[kHostsMaxAliases][kHostsNameSize];
};

// Starts a search for `name` (cut to 64 characters) with lines of at most `line_limit`
// characters (at most kHostsMaxLineSize).
void HostsScanBegin(HostsScanner* scanner, const char* name, uint16_t line_limit);
// Feeds the next bytes of the file; true once the answer is found (later bytes change nothing).
bool HostsScanFeed(HostsScanner* scanner, const uint8_t* data, uint16_t length);
// Ends the file (a last line without LF counts); true when the answer is found.
bool HostsScanEnd(HostsScanner* scanner);
