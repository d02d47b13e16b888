/*
 * Reaches the IPX driver through its far entry, lays out ECBs for it and parses hexadecimal
 * addresses. IpxGateFind has to come first: it stores the entry, and without it IpxGateCall
 * refuses. The driver gets far pointers, so ECBs and fragment data must lie in the machine's
 * arena.
 */
#include "net/ipxgate.h"

#include <cstring>

#include "engine/timing.h"
#include "machine/machine.h"

namespace {

machine::Machine& M() {
  return machine::Machine::Current();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IpxGateFind(IpxGate* gate) {
  machine::Regs r;
  r.ax = machine::kIpxInstallCheck;
  M().Int(0x2F, r);
  gate->present = r.al() == machine::kIpxInstalled;
  gate->entry = gate->present ? machine::FarPtr{r.es, r.di} : machine::FarPtr{};
  return gate->present;
}

bool IpxGateCall(const IpxGate* gate, uint16_t function, machine::Regs* regs) {
  if (!gate->present) return false;
  regs->bx = function;
  return M().CallFarEntry(gate->entry, *regs);
}

void IpxRelinquish(const IpxGate* gate) {
  machine::Regs r;
  // Without a driver the time slice is released instead, so polling loops still yield.
  if (!IpxGateCall(gate, machine::kIpxRelinquishControl, &r)) UtilReleaseTimeSlice();
}

uint8_t IpxGateEcbCall(const IpxGate* gate, uint16_t function, uint8_t* ecb, uint16_t dx) {
  machine::Regs r;
  const machine::FarPtr at = M().arena().FarOf(ecb);
  r.es = at.seg;
  r.si = at.off;
  r.dx = dx;
  // A call that cannot be made looks like a closed socket to the caller.
  if (!IpxGateCall(gate, function, &r)) return machine::kIpxSocketNotOpen;
  return r.al();
}

// Must not be used on an ECB the driver still holds, since its state is cleared. Fragments beyond
// kIpxEcbFragmentsLaid are left out.
void IpxEcbLayout(uint8_t* ecb, machine::FarPtr esr, uint16_t socket, const IpxFragment* fragments,
                  uint16_t count) {
  std::memset(ecb, 0, kIpxEcbOwner);
  if (count > kIpxEcbFragmentsLaid) count = kIpxEcbFragmentsLaid;
  auto put16 = [](uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  };
  put16(ecb + machine::kEcbEsr, esr.off);
  put16(ecb + machine::kEcbEsr + 2, esr.seg);
  put16(ecb + machine::kEcbSocket, socket);
  put16(ecb + machine::kEcbFragmentCount, count);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t* d = ecb + machine::kEcbFragments + i * machine::kEcbFragmentSize;
    const machine::FarPtr at = M().arena().FarOf(fragments[i].data);
    put16(d, at.off);
    put16(d + 2, at.seg);
    put16(d + 4, fragments[i].size);
  }
}

bool IpxParseHexAddress(const char* text, uint8_t* out) {
  while (*text == ' ' || *text == '\t') ++text;
  const size_t length = std::strlen(text);
  if (length == 0) return false;
  std::memset(out, 0, kIpxNetworkNodeSize);
  // Node bytes are out[4..9], network bytes out[0..3]; both are filled from their last byte.
  int field_end = kIpxNetworkNodeSize;  // one past the field's last byte
  int field_start = 4;
  int digits = 0;  // digits read into the current field
  bool separated = false;
  // Read from the end, so short fields need no padding: in "1:7F000001" the last digit goes to the
  // low half of out[9], and after the colon the 1 goes to out[3].
  for (size_t i = length; i-- > 0;) {
    const char c = text[i];
    if (c == ':' || c == '-') {
      if (separated) return false;
      separated = true;
      field_end = 4;
      field_start = 0;
      digits = 0;
      continue;
    }
    const int v = HexDigit(c);
    if (v < 0) return false;
    const int byte = field_end - 1 - digits / 2;
    // A thirteenth node digit or a ninth network digit falls outside its field and fails.
    if (byte < field_start) return false;
    out[byte] = static_cast<uint8_t>(out[byte] | (digits % 2 == 0 ? v : v << 4));
    ++digits;
  }
  return true;
}
