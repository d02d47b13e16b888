// The UDP datagram carrier of the browser core, for the TCP/IP resolvers and enumerators: the
// table of configured browser addresses (the TCP primary browser address and its four
// alternates, port 1604), broadcasts to 255.255.255.255, and the text-to-address conversion.
// Underneath it a small socket interface (BrowserUdpOps) reaches the DOS stack's UDP.
#pragma once

#include <cstdint>

#include "net/browsercore.h"

// One DOS stack's UDP. Addresses and ports in host byte order.
struct BrowserUdpOps {
  // Opens a datagram socket bound to port 0, broadcasts allowed, non-blocking: 0, 23 when no
  // datagram socket can be had, 5 when it cannot be set up (the socket is closed again).
  uint16_t (*open)(void* stack);
  void (*close)(void* stack);
  // 0, or 5 when the stack refuses.
  uint16_t (*send)(void* stack, uint32_t address, uint16_t port, const uint8_t* data,
                   uint16_t length);
  // Non-blocking: 0 with count 0 when nothing has arrived; 5 on an error. The sender's address
  // and port come with a datagram.
  uint16_t (*receive)(void* stack, uint8_t* buffer, uint16_t size, uint16_t* count,
                      uint32_t* from_address, uint16_t* from_port);
  // The stack's host-name lookup (HOSTS files); false when the name is unknown.
  bool (*lookup)(void* stack, const char* name, uint32_t* address);
};

struct UdpCarrier {
  const BrowserUdpOps* ops;
  BrowserCarrier* carrier;
  void* stack;
  // Configuration, set before open: the TCP primary browser address text and the TCP
  // BrowserAddressList (null when none).
  const char* primary;
  const char* list;
  BrowserAddressTable table;
  bool open;
};

// Makes `carrier` the browser carrier over `udp`.
void UdpCarrierInit(UdpCarrier* udp, BrowserCarrier* carrier, const BrowserUdpOps* ops, void* stack,
                    const char* primary, const char* list);
