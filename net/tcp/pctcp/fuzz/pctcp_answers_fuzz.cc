// The PC/TCP kernel's answers as TRFTP decodes them: a kernel of the target's own on vector 61h,
// carrying the signature, answers every call from the input, and TRFTP, loaded from its module
// file, is opened, connected, polled, written to, asked for its module information and
// disconnected; the layer's datagram and host-name calls are asked too.
//
// Input: one answer per kernel call, in the order of the calls:
//   a flag byte: bit 0 failure (the next byte is AL), else AX, CX and DX follow (little-endian
//   words); bit 1: with a read, as many data bytes as the answer's CX says (at most the room
//   given) follow and are written into the caller's buffer; bit 2: 9 record bytes follow and are
//   written into the call's address record.
// When the input ends every call fails with 21 ("operation would block").
// What reaches the layer above never exceeds the room of one receive buffer per poll.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/vntclib.h"
#include "machine/pic.h"
#include "net/pctcpsock.h"
#include "net/trftp.h"
#include "tdharness.h"

namespace {

constexpr machine::FarPtr kEntry{0xF000, 0xE400};
constexpr uint16_t kOutBufLength = 512;

struct Script {
  machine::Machine* m;
  const uint8_t* data;
  size_t size;
  size_t at = 0;

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<Script*>(context);
    machine::Arena& a = self->m->arena();
    if (self->at >= self->size) {
      r.set_carry(true);
      r.set_al(21);
      return;
    }
    const uint8_t flags = self->Byte();
    if (flags & 1) {
      r.set_carry(true);
      r.set_al(self->Byte());
      return;
    }
    const uint8_t function = r.ah();
    const uint16_t room = r.cx;
    const machine::FarPtr buffer{r.ds, r.si};
    const machine::FarPtr record =
        function == 0x13 ? machine::FarPtr{r.ds, r.si} : machine::FarPtr{r.es, r.di};
    r.set_carry(false);
    r.ax = self->Word();
    r.cx = self->Word();
    r.dx = self->Word();
    if ((flags & 2) && function == 0x1B) {
      const uint16_t n = r.cx < room ? r.cx : room;
      uint8_t* to = a.At(buffer, n == 0 ? 1 : n);
      for (uint16_t i = 0; to != nullptr && i < n; ++i) to[i] = self->Byte();
    }
    if (flags & 4) {
      uint8_t* to = (record.seg != 0 || record.off != 0) ? a.At(record, 9) : nullptr;
      for (int i = 0; i < 9; ++i) {
        const uint8_t b = self->Byte();
        if (to != nullptr) to[i] = b;
      }
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TdHarness h(FARSCOPE_TEST_MODULE_DIR);
  h.m().modules().Register(*TrFtpModule());
  Script script{&h.m(), data, size};
  machine::Arena& a = h.m().arena();
  a.Write8(machine::Linear(kEntry), 0xE9);
  std::memcpy(a.At(machine::Linear(kEntry) + 3, 6), "TCPTSR", 6);
  h.m().pic().SetVector(0x61, {&Script::Interrupt, &script, kEntry});

  TdFuzzTransportSession(h, "C:\\TRFTP.DDL",
                         {{"Transport", {}},
                          {"Server", {"TransportDriver=TCP/IP - FTP"}},
                          {"Farscope", {}},
                          {"TCP/IP - FTP", {"Address=127.0.0.1:2000", "OutBufLength=512"}}},
                         kOutBufLength);

  // The layer's own datagram and host-name calls, in the machine's memory as in a module.
  void* room = h.clib->ClibMalloc(sizeof(PcSockets));
  PcSockets* s = room != nullptr ? new (room) PcSockets{} : nullptr;
  auto* buffer = static_cast<uint8_t*>(h.clib->ClibMalloc(kOutBufLength));
  if (s != nullptr && buffer != nullptr) {
    kPcSocketOps.init(s, h.clib);
    const int d = PcNewDescriptor(s);
    TcpSockAddrIn any{};
    any.sin_family = kTcpFamilyInet;
    if (d >= 0 && kPcSocketOps.bind(s, d, &any, kTcpSockAddrSize) == 0) {
      TcpSockAddrIn from{};
      int from_length = 0;
      for (int round = 0; round < 4; ++round) {
        const int n = kPcSocketOps.recv_from(s, d, buffer, kOutBufLength, 0, &from, &from_length);
        if (n > kOutBufLength) std::abort();
      }
    }
    const TcpHostEnt* host = kPcSocketOps.get_host_by_name(s, "SERVER");
    if (host != nullptr && host->h_addr_list[0] == nullptr) std::abort();
  }
  if (buffer != nullptr) h.clib->ClibFree(buffer);
  if (s != nullptr) h.clib->ClibFree(s);
  return 0;
}
