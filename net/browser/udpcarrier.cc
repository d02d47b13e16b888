/*
 * Fills a browser carrier's function table with UDP routines, each reaching the TCP/IP stack only
 * through the ops table. The owner's record travels as the context pointer and holds the open flag
 * and the address table. Opening starts the stack's socket layer and converts the configured
 * browser texts into that table, which the first and next calls then walk. Sending and receiving
 * translate between browser addresses and an IP address with its port.
 */
#include "net/udpcarrier.h"

#include <cstring>

#include "net/hostsfile.h"
#include "net/resolver.h"

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// Blank-skipped, upper-cased copy of at most 64 characters.
void Normalize(const char* text, char* out) {
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = 0;
  // Longer text is cut silently; the bound leaves the last byte of the caller's kBrowserMaxName +
  // 1 array for the terminator.
  for (; n < kBrowserMaxName && text[n] != '\0'; ++n) {
    const char c = text[n];
    out[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[n] = '\0';
}

bool TextToAddress(UdpCarrier* udp, const char* text, bool literal_only, BrowserAddress* out) {
  char name[kBrowserMaxName + 1];
  Normalize(text, name);
  if (name[0] == '\0') return false;
  uint32_t address = 0;
  if (std::strchr(name, '.') != nullptr && TcpParseAddress(name, &address)) {
    *out = BrowserIpAddress(address, kBrowserUdpPort);
    return true;
  }
  if (literal_only || udp->ops->lookup == nullptr) return false;
  if (!udp->ops->lookup(udp->stack, name, &address)) return false;
  *out = BrowserIpAddress(address, kBrowserUdpPort);
  return true;
}

bool ConvertAny(void* context, const char* text, BrowserAddress* out) {
  return TextToAddress(static_cast<UdpCarrier*>(context), text, false, out);
}

uint16_t Open(void* context) {
  auto* udp = static_cast<UdpCarrier*>(context);
  std::memset(&udp->table, 0, sizeof(udp->table));
  udp->carrier->no_broadcast = false;
  const uint16_t status = udp->ops->open(udp->stack);
  if (status != 0) return status;
  udp->open = true;
  // The stack must already be open, since converting a name may call its lookup. On failure it is
  // closed here, because Close does nothing once the flag is clear.
  if (!BrowserTableFill(&udp->table, udp->primary, udp->list, ConvertAny, udp)) {
    udp->ops->close(udp->stack);
    udp->open = false;
    return BRWSTATUS_UNREACHABLE;
  }
  // A valid table of configured addresses rules out broadcasting until the next open.
  udp->carrier->no_broadcast = udp->table.valid;
  return 0;
}

void Close(void* context) {
  auto* udp = static_cast<UdpCarrier*>(context);
  if (udp->open) udp->ops->close(udp->stack);
  udp->open = false;
}

uint16_t Receive(void* context, uint8_t* buffer, uint16_t size, uint16_t* count,
                 BrowserAddress* from, bool* from_known) {
  auto* udp = static_cast<UdpCarrier*>(context);
  uint32_t address = 0;
  uint16_t port = 0;
  *count = 0;
  *from_known = false;
  const uint16_t status = udp->ops->receive(udp->stack, buffer, size, count, &address, &port);
  if (status != 0) return BRWSTATUS_IO_ERROR;
  // Success with a zero count means no datagram, so the sender stays unknown.
  if (*count > 0) {
    *from = BrowserIpAddress(address, port);
    *from_known = true;
  }
  return 0;
}

uint16_t SendTo(void* context, const BrowserAddress& to, const uint8_t* data, uint16_t length) {
  auto* udp = static_cast<UdpCarrier*>(context);
  uint32_t address = 0;
  uint16_t port = 0;
  if (!BrowserIpOf(to, &address, &port)) return BRWSTATUS_IO_ERROR;
  return udp->ops->send(udp->stack, address, port, data, length) == 0 ? 0 : BRWSTATUS_IO_ERROR;
}

uint16_t Broadcast(void* context, const uint8_t* data, uint16_t length) {
  auto* udp = static_cast<UdpCarrier*>(context);
  return udp->ops->send(udp->stack, kBroadcast, kBrowserUdpPort, data, length) == 0
             ? 0
             : BRWSTATUS_IO_ERROR;
}

uint16_t First(void* context, BrowserAddress* address) {
  return BrowserTableFirst(&static_cast<UdpCarrier*>(context)->table, address);
}

uint16_t Next(void* context, BrowserAddress* address) {
  return BrowserTableNext(&static_cast<UdpCarrier*>(context)->table, address);
}

bool Same(void*, const BrowserAddress& a, const BrowserAddress& b) {
  uint32_t x = 0, y = 0;
  return BrowserIpOf(a, &x, nullptr) && BrowserIpOf(b, &y, nullptr) && x == y;
}

bool Convert(void* context, const char* text, bool literal_only, BrowserAddress* address) {
  return TextToAddress(static_cast<UdpCarrier*>(context), text, literal_only, address);
}

}  // namespace

void UdpCarrierInit(UdpCarrier* udp, BrowserCarrier* carrier, const BrowserUdpOps* ops, void* stack,
                    const char* primary, const char* list) {
  // Clears the open flag too, so a close before the first open does nothing. The two texts are
  // kept as pointers and read at each open, so they must outlive the carrier.
  std::memset(udp, 0, sizeof(*udp));
  udp->ops = ops;
  udp->carrier = carrier;
  udp->stack = stack;
  udp->primary = primary;
  udp->list = list;
  carrier->context = udp;
  carrier->open = Open;
  carrier->close = Close;
  carrier->receive = Receive;
  carrier->send_to = SendTo;
  carrier->broadcast = Broadcast;
  carrier->first_address = First;
  carrier->next_alternate = Next;
  carrier->same_address = Same;
  carrier->text_to_address = Convert;
  carrier->no_broadcast = false;
}
