// What the machine's own tests share: a machine on the virtual clock, the video BIOS called with
// its registers, and host sockets on loopback that play the far end of a network stack.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "machine/machine.h"

namespace machine {

// A machine whose clock moves only when the test moves it.
inline MachineConfig Virtual() {
  MachineConfig cfg;
  cfg.clock_mode = ClockMode::kVirtual;
  return cfg;
}

// Int 10h with AX, BX, CX, DX and ES:DI; the registers as the BIOS left them.
inline Regs Int10(Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                  FarPtr esdi = {}) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.es = esdi.seg;
  r.di = esdi.off;
  m.Int(0x10, r);
  return r;
}

// A host socket of the test's own, bound to a free loopback port (and listening when it is a
// stream socket).
struct HostSocket {
  int fd = -1;
  explicit HostSocket(int type) {
    fd = socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    if (type == SOCK_STREAM) listen(fd, 4);
  }
  HostSocket(const HostSocket&) = delete;
  HostSocket& operator=(const HostSocket&) = delete;
  ~HostSocket() {
    if (fd >= 0) close(fd);
  }
  uint16_t Port() const {
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &n);
    return ntohs(sa.sin_port);
  }
};

// True when `fd` has something to read within `ms` milliseconds.
inline bool Readable(int fd, int ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1;
}

}  // namespace machine
