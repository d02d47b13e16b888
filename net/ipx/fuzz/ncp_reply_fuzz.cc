// A hostile file server's replies to the bindery lookup, through the machine's NETX shell or VLM
// requester: whatever the reply, the lookup either fails or gives an address that names a
// station. The same bytes go through the request decoder the server uses.
//
// Input: a byte whose bit 0 chooses the requester (0 the shell, 1 VLM), then the reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "fuzzmachine.h"
#include "machine/ncpwire.h"
#include "machine/netware.h"
#include "net/netware.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Shell(machine::MachineConfig* c) {
  c->netware.shell = true;
}
void Vlm(machine::MachineConfig* c) {
  c->netware.vlm = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  NcpPropertyRequest request{};
  NcpDecodePropertyRequest(data + 1, size - 1, &request);
  Check(request.object_length <= kNcpMaxObjectName &&
        request.property_length <= kNcpMaxPropertyName);
  FuzzMachine fm((data[0] & 1) != 0 ? Vlm : Shell);
  if (fm.folder().empty()) return 0;
  machine::Machine& m = fm.m();
  m.netware()->SetReplyOverride(std::vector<uint8_t>(data + 1, data + size));
  // The requester's record in conventional memory, where the requester reaches it.
  auto* nw = new (m.arena().At(0x40000, sizeof(NwRequester))) NwRequester{};
  uint8_t address[10] = {};
  if (NwBinderyLookup(nw, fm.clib, "ZRABROWSER", address)) {
    // VLM says how long the reply was: only a whole one counts. The shell does not, and what
    // its reply did not fill reads as zero.
    const size_t length = size - 1;
    if ((data[0] & 1) != 0) Check(length >= kNcpPropertyReplySize);
    for (size_t i = 0; i < 10; ++i) Check(address[i] == (i < length ? data[1 + i] : 0));
    bool zero = true, broadcast = true;
    for (int i = 4; i < 10; ++i) {
      zero = zero && address[i] == 0;
      broadcast = broadcast && address[i] == 0xFF;
    }
    Check(!zero && !broadcast);
  }
  Check(m.netware()->ncp_requests() == 1);
  return 0;
}
