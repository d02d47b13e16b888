// What the socket layers of the DOS TCP/IP stacks have in common: BSD-style calls (a result of
// kTcpSocketError and an error number in the layer's `error`), the socket address and host entry
// they use, and the table of operations through which the TCP/IP transport and the browser's UDP
// carrier reach any one stack's layer. Each stack's layer keeps its own error numbers.
#pragma once

#include <cstdint>

#include "net/hostsfile.h"

struct VntClib;

inline constexpr int kTcpSocketError = -1;
inline constexpr uint16_t kTcpFamilyInet = 2;
inline constexpr int kTcpStream = 1;
inline constexpr int kTcpDatagram = 2;
inline constexpr int kTcpProtocolUdp = 17;
inline constexpr uint16_t kTcpSocketLevel = 0xFFFF;
inline constexpr uint16_t kTcpSockAddrSize = 16;

// The BSD socket address: port and address in network byte order as they lie in memory.
struct TcpSockAddrIn {
  uint16_t sin_family;
  uint16_t sin_port;
  uint32_t sin_addr;
  uint8_t sin_zero[8];
};
static_assert(sizeof(TcpSockAddrIn) == kTcpSockAddrSize);

// The answer of a host-name lookup, kept in the layer until its next lookup.
struct TcpHostEnt {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;  // 2
  int16_t h_length;    // 4
  char** h_addr_list;  // network byte order, null-terminated
};

inline uint16_t TcpHtons(uint16_t v) {
  return TcpSwap16(v);
}
inline uint16_t TcpNtohs(uint16_t v) {
  return TcpSwap16(v);
}
inline uint32_t TcpHtonl(uint32_t v) {
  return TcpSwap32(v);
}
inline uint32_t TcpNtohl(uint32_t v) {
  return TcpSwap32(v);
}

// What every stack's layer record begins with.
struct TcpSocketLayer {
  const VntClib* clib;
  int error;  // the error number of the last call that failed
};

// The init of a layer whose record is `Layer`: a fresh record over `clib`.
template <typename Layer>
void TcpLayerInit(TcpSocketLayer* s, const VntClib* clib) {
  *static_cast<Layer*>(s) = Layer{};
  s->clib = clib;
}

// A failed call: the error number is kept and kTcpSocketError returned.
inline int TcpFail(TcpSocketLayer* s, int error) {
  s->error = error;
  return kTcpSocketError;
}

// The little-endian fields of the stacks' request records.
inline uint16_t TcpGet16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t TcpGet32(const uint8_t* p) {
  return TcpGet16(p) | (uint32_t{TcpGet16(p + 2)} << 16);
}
inline void TcpPut16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void TcpPut32(uint8_t* p, uint32_t v) {
  TcpPut16(p, static_cast<uint16_t>(v));
  TcpPut16(p + 2, static_cast<uint16_t>(v >> 16));
}

// One stack's socket layer. `s` is that stack's own record (which begins with TcpSocketLayer);
// results are counts, socket numbers or 0, else kTcpSocketError with the number in s->error.
struct TcpSocketOps {
  // Sets the layer up over `clib` (nothing is asked of the stack yet); shutdown gives back what
  // the layer took from the heap.
  void (*init)(TcpSocketLayer* s, const VntClib* clib);
  void (*shutdown)(TcpSocketLayer* s);
  int (*socket)(TcpSocketLayer* s, int family, int type, int protocol);
  int (*close)(TcpSocketLayer* s, int socket);
  int (*bind)(TcpSocketLayer* s, int socket, const TcpSockAddrIn* address, int length);
  int (*connect)(TcpSocketLayer* s, int socket, const TcpSockAddrIn* address, int length);
  int (*get_sock_name)(TcpSocketLayer* s, int socket, TcpSockAddrIn* name, int* length);
  int (*set_sock_opt)(TcpSocketLayer* s, int socket, uint16_t level, uint16_t option,
                      const void* value, int length);
  // Non-blocking mode on, through the stack's own ioctl.
  int (*set_non_blocking)(TcpSocketLayer* s, int socket);
  // A datagram socket made ready for the browser: broadcasts allowed and non-blocking mode on,
  // in the order the stack's carrier asks for them.
  int (*datagram_options)(TcpSocketLayer* s, int socket);
  int (*recv)(TcpSocketLayer* s, int socket, void* buffer, uint16_t length, uint16_t flags);
  int (*recv_from)(TcpSocketLayer* s, int socket, void* buffer, uint16_t length, uint16_t flags,
                   TcpSockAddrIn* from, int* from_length);
  int (*send)(TcpSocketLayer* s, int socket, const void* buffer, uint16_t length, uint16_t flags);
  int (*send_to)(TcpSocketLayer* s, int socket, const void* buffer, uint16_t length, uint16_t flags,
                 const TcpSockAddrIn* to, int to_length);
  // Null when nothing names the host.
  const TcpHostEnt* (*get_host_by_name)(TcpSocketLayer* s, const char* name);
  // The stack's "operation would block" number.
  int would_block;
};
