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
#include "net/tcpsock.h"

inline constexpr uint16_t kLwPoolBlocks = 16;
inline constexpr int kLwMaxBusyRetries = 1000;

// Error numbers of the layer itself (the stack's own are in machine/lanwp.h).
inline constexpr int kLwErrNotLoaded = 66;    // the stack is not loaded
inline constexpr int kLwErrMultitasker = 67;  // request code 128 or above under a multitasker
inline constexpr int kLwErrBusy = 68;         // still busy after kLwMaxBusyRetries answers
inline constexpr int kLwErrNoBlock = 69;      // no free request block

inline constexpr int kLwRaw = 3;

// HOSTS directories: from the TCP_CFG variable (at most 10, each at most 64 characters; longer
// ones are passed over) and EXCELAN's value with "\TCP" appended.
inline constexpr int kLwMaxDirectories = 10;
inline constexpr uint16_t kLwDirectorySize = 65;
inline constexpr uint16_t kLwConfigValueSize = 513;  // TCP_CFG: up to 512 characters
inline constexpr uint16_t kLwHostsBlock = 1024;
inline constexpr uint16_t kLwHostsLineLimit = 256;

// The layer's record: TcpSocketLayer's error is cleared by every request.
struct LwSockets : TcpSocketLayer {
  bool probed;
  bool present;
  machine::FarPtr entry;
  uint16_t watched;  // offset of the stack's vector pair in segment 0
  bool multitasker;
  uint8_t* pool;       // the blocks, or null before the first request
  uint8_t* free_list;  // the first free request (26 bytes into its block), or null
  // The answer of LwGetHostByName.
  HostsScanner scan;
  TcpHostEnt host;
  char* alias_list[kHostsMaxAliases + 1];
  char* address_list[2];
  uint32_t address;
};

// The layer's calls (net/tcpsock.h): init asks nothing of the stack yet, and shutdown gives the
// pool back. A receive on a datagram socket reports the sender when `from` is given. The host
// lookup reads the HOSTS files; null when no file names the host.
extern const TcpSocketOps kLwSocketOps;

// Finds the stack (once): whether it is loaded.
bool LwStackPresent(LwSockets* s);
// `value` in and out: 4 bytes for command 3, else 2 (the system uses FIONBIO, 0x667E).
int LwIoctl(LwSockets* s, int socket, uint16_t command, uint32_t* value);
// The machine's IPv4 address, in network byte order as it lies in memory.
int LwLocalAddress(LwSockets* s, uint32_t* address);
// The stack's configuration variable `name` (upper-cased) into `value`; its length, or -1.
int LwConfigVariable(LwSockets* s, const char* name, char* value, uint16_t size);
