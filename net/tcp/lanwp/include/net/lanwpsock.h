// The socket layer over Novell LAN WorkPlace: BSD-style calls (a result of -1 and an error number
// in the layer's `error`) built on the stack's request interface (machine/lanwp.h gives the
// request layout and the stack's numbers). The transport TRLANWP, the name resolver and the name
// enumerator of this stack each link it; its state lives in the module's data.
//
// Requests travel in 188-byte blocks from a pool of 16 taken from the heap on first use (a free
// list through the far pointer 26 bytes into each block); the stack is given the request 26
// bytes into the block, which is zero-filled when taken and goes back after every call. The
// stack is found on the first request (int 2Fh AX=7A40h) and the answer kept. Under a
// DESQview-style multitasker each request runs inside its critical section, with the vector pair
// the stack watches marked busy. A busy stack is asked again, at most kLwMaxBusyRetries times.
//
// Buffers given to the calls must lie in the machine's address space (the heap, a module's data):
// the stack is handed far pointers. Socket addresses and the other records are in-process.
#pragma once

#include <cstdint>

#include "machine/arena.h"
#include "net/hostsfile.h"

struct VntClib;

inline constexpr int kLwSocketError = -1;
inline constexpr uint16_t kLwPoolBlocks = 16;
inline constexpr int kLwMaxBusyRetries = 1000;

// Error numbers of the layer itself (the stack's own are in machine/lanwp.h).
inline constexpr int kLwErrNotLoaded = 66;    // the stack is not loaded
inline constexpr int kLwErrMultitasker = 67;  // request code 128 or above under a multitasker
inline constexpr int kLwErrBusy = 68;         // still busy after kLwMaxBusyRetries answers
inline constexpr int kLwErrNoBlock = 69;      // no free request block

inline constexpr uint16_t kLwFamilyInet = 2;
inline constexpr int kLwStream = 1;
inline constexpr int kLwDatagram = 2;
inline constexpr int kLwRaw = 3;
inline constexpr uint16_t kLwSocketLevel = 0xFFFF;
inline constexpr uint16_t kLwSockAddrSize = 16;

// The BSD socket address: port and address in network byte order as they lie in memory.
struct LwSockAddrIn {
  uint16_t sin_family;
  uint16_t sin_port;
  uint32_t sin_addr;
  uint8_t sin_zero[8];
};
static_assert(sizeof(LwSockAddrIn) == kLwSockAddrSize);

struct LwHostEnt {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;  // 2
  int16_t h_length;    // 4
  char** h_addr_list;  // one address
};

// HOSTS directories: from the TCP_CFG variable (at most 10, each at most 64 characters; longer
// ones are passed over) and EXCELAN's value with "\TCP" appended.
inline constexpr int kLwMaxDirectories = 10;
inline constexpr uint16_t kLwDirectorySize = 65;
inline constexpr uint16_t kLwConfigValueSize = 513;  // TCP_CFG: up to 512 characters
inline constexpr uint16_t kLwHostsBlock = 1024;
inline constexpr uint16_t kLwHostsLineLimit = 256;

struct LwSockets {
  const VntClib* clib;
  int error;  // the error number of the last call that failed; cleared by every request
  bool probed;
  bool present;
  machine::FarPtr entry;
  uint16_t watched;  // offset of the stack's vector pair in segment 0
  bool multitasker;
  uint8_t* pool;       // the blocks, or null before the first request
  uint8_t* free_list;  // the first free request (26 bytes into its block), or null
  // The answer of LwGetHostByName.
  HostsScanner scan;
  LwHostEnt host;
  char* alias_list[kHostsMaxAliases + 1];
  char* address_list[2];
  uint32_t address;
};

// Sets the layer up over `clib` (nothing is asked of the stack yet); LwShutdown gives the pool
// back.
void LwInit(LwSockets* s, const VntClib* clib);
void LwShutdown(LwSockets* s);
// Finds the stack (once): whether it is loaded.
bool LwStackPresent(LwSockets* s);

int LwSocket(LwSockets* s, int family, int type, int protocol);
int LwClose(LwSockets* s, int socket);
int LwBind(LwSockets* s, int socket, const LwSockAddrIn* address, int length);
int LwConnect(LwSockets* s, int socket, const LwSockAddrIn* address, int length);
// `value` in and out: 4 bytes for command 3, else 2 (the system uses FIONBIO, 0x667E).
int LwIoctl(LwSockets* s, int socket, uint16_t command, uint32_t* value);
// Counts, or -1. A receive on a datagram socket reports the sender when `from` is given.
int LwRecv(LwSockets* s, int socket, void* buffer, uint16_t length, uint16_t flags);
int LwRecvFrom(LwSockets* s, int socket, void* buffer, uint16_t length, uint16_t flags,
               LwSockAddrIn* from, int* from_length);
int LwSend(LwSockets* s, int socket, const void* buffer, uint16_t length, uint16_t flags);
int LwSendTo(LwSockets* s, int socket, const void* buffer, uint16_t length, uint16_t flags,
             const LwSockAddrIn* to, int to_length);
int LwGetSockName(LwSockets* s, int socket, LwSockAddrIn* name, int* length);
int LwSetSockOpt(LwSockets* s, int socket, uint16_t level, uint16_t option, const void* value,
                 int length);
// The machine's IPv4 address, in network byte order as it lies in memory.
int LwLocalAddress(LwSockets* s, uint32_t* address);
// The stack's configuration variable `name` (upper-cased) into `value`; its length, or -1.
int LwConfigVariable(LwSockets* s, const char* name, char* value, uint16_t size);

inline uint16_t LwHtons(uint16_t v) {
  return TcpSwap16(v);
}
inline uint16_t LwNtohs(uint16_t v) {
  return TcpSwap16(v);
}
inline uint32_t LwHtonl(uint32_t v) {
  return TcpSwap32(v);
}
inline uint32_t LwNtohl(uint32_t v) {
  return TcpSwap32(v);
}
inline uint32_t LwInetAddr(const char* text) {
  return TcpInetAddr(text);
}

// Looks `name` up in the HOSTS files; null when no file names it.
const LwHostEnt* LwGetHostByName(LwSockets* s, const char* name);
