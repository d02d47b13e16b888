// Server-browser datagrams through the browser core: a name query or an enumeration (each with
// its master-browser search) whose every receive takes the next datagram the input carries, from
// the sender the input picks, on the machine's virtual clock.
//
// Input: a flags byte (bit 0: a browser address is configured; bit 1: query the alternate
// addresses; bit 2: enumerate instead of querying a name; bit 3: enumerate the published
// applications), then datagrams, each a sender byte (0 the configured browser, 1 a stranger, 2 the
// broadcast answer of anyone, 3 unknown), a 16-bit little-endian length and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engine/vntclib.h"
#include "machine/machine.h"
#include "net/browsercore.h"

namespace {

const BrowserAddress kSenders[] = {BrowserIpAddress(0x0A000009, 1604),
                                   BrowserIpAddress(0x0A000042, 1604),
                                   BrowserIpAddress(0x0A000077, 1604)};

struct Arrival {
  std::vector<uint8_t> data;
  uint8_t sender;
};

struct Script {
  std::deque<Arrival> arrivals;
  bool configured;
};

Script* Of(void* context) {
  return static_cast<Script*>(context);
}

uint16_t Receive(void* context, uint8_t* buffer, uint16_t size, uint16_t* count,
                 BrowserAddress* from, bool* known) {
  Script* s = Of(context);
  *count = 0;
  if (s->arrivals.empty()) return 0;
  const Arrival a = s->arrivals.front();
  s->arrivals.pop_front();
  // A datagram longer than the buffer arrives cut, as a socket delivers it.
  const uint16_t n = static_cast<uint16_t>(a.data.size() < size ? a.data.size() : size);
  if (n != 0) std::memcpy(buffer, a.data.data(), n);
  *count = n;
  *known = a.sender < 3;
  if (*known) *from = kSenders[a.sender];
  return 0;
}

uint16_t Sent(void*, const BrowserAddress&, const uint8_t*, uint16_t) {
  return 0;
}
uint16_t Broadcast(void*, const uint8_t*, uint16_t) {
  return 0;
}
uint16_t First(void* context, BrowserAddress* a) {
  if (!Of(context)->configured) return BRWSTATUS_UNREACHABLE;
  *a = kSenders[0];
  return 0;
}
uint16_t NextAlternate(void*, BrowserAddress*) {
  return BRWSTATUS_UNREACHABLE;
}
bool Same(void*, const BrowserAddress& a, const BrowserAddress& b) {
  return BrowserAddressEqual(a, b);
}
bool TextToAddress(void*, const char*, bool, BrowserAddress*) {
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Script script{{}, (data[0] & 1) != 0};
  const bool alternate = (data[0] & 2) != 0;
  for (size_t at = 1; at + 3 <= size;) {
    const size_t n = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
    script.arrivals.push_back({std::vector<uint8_t>(data + at + 3, data + at + 3 + n),
                               static_cast<uint8_t>(data[at] & 3)});
    at += 3 + n;
  }

  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  auto m = std::make_unique<machine::Machine>(cfg);
  m->StartProgram("C:\\FARSCOPE.EXE", "");
  alignas(16) static unsigned char storage[4096];
  ClibInit(storage, nullptr);
  BrowserCarrier carrier{&script, nullptr,       nullptr, Receive,       Sent, Broadcast,
                         First,   NextAlternate, Same,    TextToAddress, false};
  BrowserCore core{};
  core.clib = ClibTable();
  core.carrier = &carrier;
  core.retry = 2;
  core.timeout = 200;
  if ((data[0] & 4) != 0) {
    // A small list buffer, so that long lists take the too-small path too.
    uint8_t list[64];
    uint16_t room = sizeof list;
    const uint16_t kind = (data[0] & 8) != 0 ? BRWENUM_APPLICATIONS : BRWENUM_SERVERS;
    if (FrameNeEnumerate(&core, kind, kBrowserEnumRequestType, alternate, list, &room) == 0 &&
        (room < 2 || room > sizeof list || list[room - 1] != 0 || list[room - 2] != 0)) {
      __builtin_trap();  // a list always ends with two NULs inside its room
    }
  } else {
    char name[] = "server1";
    BrowserAddress answer{};
    FrameNrQueryName(&core, name, "PC1", alternate, &answer);
  }
  ClibShutdown();
  return 0;
}
