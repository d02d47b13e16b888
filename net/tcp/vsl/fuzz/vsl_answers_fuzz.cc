// VSL's answers in its request buffer as the layer and TRVSL decode them: a VSL of the target's
// own (multiplex number C5h, interrupt 63h) lends a request buffer whose size comes from the
// input and answers every request from the input; TRVSL, loaded from its module file, is opened
// with a server name VSL must look up and driven through a session (TdFuzzTransportSession);
// then the layer's lookup and local name are asked directly.
//
// Input: two bytes, the buffer's size (little-endian, taken modulo 1025; the buffer starts a
// paragraph, so its offset is 0); then one answer per request,
// in the order of the requests:
//   a flag byte: bit 0 refused (AH 80h, DL FFh), else the result and error words follow
//   (little-endian) and are written at bytes 0 and 2; bit 1: a length byte n follows, then n
//   bytes, written into the buffer from byte 4 (as far as the buffer goes).
// When the input ends every request fails with 35 ("operation would block").
// Oracles: what reaches the layer above never exceeds the room of one receive buffer per poll;
// a local name is at most 16 bytes; a host entry the layer gives points only into its own record,
// with names cut to 64 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/vntclib.h"
#include "machine/pic.h"
#include "net/trvsl.h"
#include "net/vslsock.h"
#include "tdharness.h"

namespace {

constexpr uint16_t kOutBufLength = 512;
constexpr uint16_t kMaxBuffer = 1024;
constexpr uint8_t kMultiplex = 0xC5;
constexpr uint8_t kInterrupt = 0x63;

struct Script {
  machine::Machine* m;
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t* buffer = nullptr;
  uint16_t buffer_size = 0;
  machine::InterruptVector previous_2f{};

  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  static void Multiplex(void* context, machine::Regs& r) {
    auto* self = static_cast<Script*>(context);
    if (r.ah() == kMultiplex && r.al() == 0) {
      r.set_al(kInterrupt);
      return;
    }
    machine::Pic::Call(self->previous_2f, r);
  }
  static void Interrupt(void* context, machine::Regs& r) {
    auto* self = static_cast<Script*>(context);
    if (r.ah() == 0xFF) {
      r.set_ah(0x88);
      return;
    }
    if (r.ah() == 0xFE) {
      const machine::FarPtr far = self->m->arena().FarOf(self->buffer);
      r.dx = far.seg;
      r.bx = far.off;
      r.ax = self->buffer_size;
      return;
    }
    uint8_t* b = self->buffer;
    const uint16_t n = self->buffer_size;
    auto put = [&](uint16_t at, uint8_t value) {
      if (at < n) b[at] = value;
    };
    if (self->at >= self->size) {
      put(0, 0xFF), put(1, 0xFF), put(2, 35), put(3, 0);
      return;
    }
    const uint8_t flags = self->Byte();
    if (flags & 1) {
      r.set_ah(0x80);
      r.set_dl(0xFF);
      return;
    }
    for (uint16_t i = 0; i < 4; ++i) put(i, self->Byte());
    if (flags & 2) {
      const uint8_t count = self->Byte();
      for (uint16_t i = 0; i < count; ++i) put(static_cast<uint16_t>(4 + i), self->Byte());
    }
  }
};

// Whether `p` lies in the layer's own record.
bool InRecord(const VslSockets* s, const void* p) {
  const auto* base = reinterpret_cast<const uint8_t*>(s);
  const auto* at = static_cast<const uint8_t*>(p);
  return at >= base && at < base + sizeof(*s);
}

void CheckHost(const VslSockets* s, const TcpHostEnt* host) {
  if (host == nullptr) return;
  if (!InRecord(s, host->h_name) || std::strlen(host->h_name) >= kVslNameSize) std::abort();
  if (host->h_addr_list[0] == nullptr) std::abort();
  for (int i = 0; host->h_aliases[i] != nullptr; ++i) {
    if (i >= kVslMaxAliases || !InRecord(s, host->h_aliases[i])) std::abort();
    if (std::strlen(host->h_aliases[i]) >= kVslNameSize) std::abort();
  }
  for (int i = 0; host->h_addr_list[i] != nullptr; ++i) {
    if (i >= kVslMaxAddresses || !InRecord(s, host->h_addr_list[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TdHarness h(FARSCOPE_TEST_MODULE_DIR);
  h.m().modules().Register(*TrVslModule());
  Script script{&h.m(), data, size, 0, nullptr, 0, {}};
  script.buffer_size = static_cast<uint16_t>(script.Word() % (kMaxBuffer + 1));
  // The buffer starts a paragraph, so its offset is 0 and positions in it are offsets.
  auto* memory = static_cast<uint8_t*>(h.clib->ClibMalloc(kMaxBuffer + 16));
  if (memory == nullptr) return 0;
  script.buffer = memory + (16 - h.m().arena().LinearOf(memory) % 16) % 16;
  std::memset(script.buffer, 0, kMaxBuffer);
  machine::Pic& pic = h.m().pic();
  script.previous_2f = pic.GetVector(0x2F);
  pic.SetVector(0x2F, {&Script::Multiplex, &script, machine::FarPtr{0xF000, 0xE500}});
  pic.SetVector(kInterrupt, {&Script::Interrupt, &script, machine::FarPtr{0xC800, 0}});

  TdFuzzTransportSession(h, "C:\\TRVSL.DDL",
                         {{"Transport", {}},
                          {"Server", {"TransportDriver=TCP/IP - VSL"}},
                          {"Farscope", {}},
                          {"TCP/IP - VSL", {"Address=server:2000", "OutBufLength=512"}}},
                         kOutBufLength);

  // The layer's own lookup and its local name, in the machine's memory as in a module.
  void* room = h.clib->ClibMalloc(sizeof(VslSockets));
  VslSockets* s = room != nullptr ? new (room) VslSockets{} : nullptr;
  if (s != nullptr) {
    kVslSocketOps.init(s, h.clib);
    for (int round = 0; round < 4; ++round) CheckHost(s, VslHostLookup(s, "SERVER"));
    const int socket = VslSocket(s, kTcpFamilyInet, kTcpStream, 0);
    TcpSockAddrIn local{};
    int length = sizeof(local);
    if (VslLocalName(s, socket, &local, &length) == 0 && length > kTcpSockAddrSize) std::abort();
    h.clib->ClibFree(s);
  }
  h.clib->ClibFree(memory);
  return 0;
}
