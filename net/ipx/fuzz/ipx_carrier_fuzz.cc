// IPX datagrams from the network through the machine's IPX driver into the browser carrier's
// receive ECBs and out of its receive and SAP search: whatever arrives, every count lies within
// the room given, every sender is of the IPX family, and the SAP search ends with an address of
// a station or none.
//
// Input: datagrams, each a length byte n and n bytes (a byte of 255 takes the next two bytes as a
// big-endian length), sent from a host socket on loopback to the carrier's socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "fuzzmachine.h"
#include "machine/ipx.h"
#include "net/ipxcarrier.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Configure(machine::MachineConfig* c) {
  c->ipx.loaded = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMachine fm(Configure);
  if (fm.folder().empty()) return 0;
  machine::Machine& m = fm.m();
  // The carrier's record in conventional memory, where the driver reaches it.
  auto* ipx = new (m.arena().At(0x40000, sizeof(IpxCarrier))) IpxCarrier{};
  BrowserCarrier carrier{};
  const uint16_t timeout = 100;
  IpxCarrierInit(ipx, &carrier, "", nullptr, &timeout, nullptr);
  Check(carrier.open(ipx) == 0);
  const uint16_t port = static_cast<uint16_t>((ipx->socket >> 8) | (ipx->socket << 8));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (size_t at = 0; at < size;) {
    size_t n = data[at++];
    if (n == 255 && at + 2 <= size) {
      n = (size_t{data[at]} << 8) | data[at + 1];
      at += 2;
    }
    n = std::min(n, size - at);
    sendto(fd, data + at, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    at += n;
  }
  uint8_t buffer[200];
  for (int i = 0; i < 64; ++i) {
    uint16_t count = 0xFFFF;
    BrowserAddress from{};
    bool known = false;
    const uint16_t status = carrier.receive(ipx, buffer, sizeof(buffer), &count, &from, &known);
    if (status != 0) continue;
    Check(count <= sizeof(buffer));
    if (count > 0) Check(known && from.family == BRWADDR_IPX);
    m.ServicePoint();
  }
  BrowserAddress found{};
  if (carrier.first_address(ipx, &found) == 0) Check(found.family == BRWADDR_IPX);
  carrier.close(ipx);
  close(fd);
  return 0;
}
