/*
 * Talks to NetBIOS through the machine's interrupt 5Ch, passing the control block by its far
 * address in ES:BX. A block is cleared, given its command and buffer, then submitted; while its
 * complete field reads kNcbRunning the request is still open, and the cancel path polls that
 * field.
 */
#include "net/ncb.h"

#include <cstring>

#include "engine/timing.h"
#include "machine/machine.h"

namespace {

constexpr uint8_t kIret = 0xCF;
constexpr uint8_t kNetBiosVector = 0x5C;

}  // namespace

// DOS function 35h returns the vector in ES:BX; a null vector, or a handler that is a bare IRET,
// counts as no NetBIOS.
bool NcbPresent() {
  machine::Machine& m = machine::Machine::Current();
  machine::Regs r;
  r.ax = static_cast<uint16_t>(0x3500 | kNetBiosVector);
  m.Int(0x21, r);
  if (r.es == 0 && r.bx == 0) return false;
  const uint8_t* handler = m.arena().At(machine::FarPtr{r.es, r.bx});
  return handler != nullptr && *handler != kIret;
}

void NcbClear(Ncb* ncb) {
  std::memset(ncb, 0, sizeof(*ncb));
}

bool NcbSetBuffer(Ncb* ncb, const void* data, uint16_t length) {
  uint16_t segment = 0, offset = 0;
  if (!machine::CurrentFarAddress(data, &segment, &offset) ||
      !machine::Machine::Current().arena().Contains(data, length)) {
    return false;
  }
  ncb->buffer_segment = segment;
  ncb->buffer_offset = offset;
  ncb->length = length;
  return true;
}

uint8_t NcbSubmit(Ncb* ncb) {
  uint16_t segment = 0, offset = 0;
  if (!machine::CurrentFarAddress(ncb, &segment, &offset)) return kNcbInvalidCommand;
  machine::Regs r;
  r.es = segment;
  r.bx = offset;
  r.set_al(kNcbRunning);
  machine::Machine::Current().Int(kNetBiosVector, r);
  return r.al();
}

// The result comes from the target's own complete field, not the cancel's return code.
bool NcbCancel(Ncb* cancel, Ncb* target) {
  if (target->complete != kNcbRunning) return true;
  NcbClear(cancel);
  cancel->command = NCB_CANCEL;
  cancel->lana = target->lana;
  NcbSetBuffer(cancel, target, sizeof(*target));
  NcbSubmit(cancel);
  for (uint16_t i = 0; i < kNcbCancelPolls && target->complete == kNcbRunning; ++i) {
    UtilDelayMs(kNcbCancelPollMs);
  }
  return target->complete != kNcbRunning;
}
