// CHANSINK on the virtual-driver framework: the channel bound at open, each packet counted and
// hashed as it arrives, the totals answered to the driver's own query class.
#include "chansink.h"

#include "display/vdframe.h"
#include "wd/wdproto.h"

namespace {

// Carries per-packet totals from a channel callback to a query answer and back into a struct. Open
// resets the totals, binds the channel and registers Input, which updates them; Query encodes them
// as 16 bytes, and ChanSinkTotalsDecode reverses that for the caller. The hooks share one
// ChanSinkData record, reached through Data. ChanSinkModule hands out the descriptor whose load
// routine installs the hooks.
struct ChanSinkData {
  // Must stay the first member: Data casts the module's address straight to the whole record.
  VdModule vd;
  uint16_t channel;
  VdChannelOutput output;
  ChanSinkTotals totals;
};

ChanSinkData* Data(VdModule* module) {
  return reinterpret_cast<ChanSinkData*>(module);
}

Status Input(void* context, uint16_t /*channel*/, const uint8_t* data, uint16_t length) {
  ChanSinkData* d = Data(VdModuleOf(static_cast<VdInstance*>(context)));
  ++d->totals.packets;
  d->totals.bytes += length;
  d->totals.hash = ChanSinkHash(d->totals.hash, data, length);
  return STATUS_SUCCESS;
}

Status Open(VdModule* module, VdOpenParams* params) {
  ChanSinkData* d = Data(module);
  // Reset before registering, so that no packet is counted into old totals.
  d->totals = ChanSinkTotals{0, 0, kChanSinkHashStart};
  const Status status = VdBindChannel(module, params, kChanSinkChannelName, &d->channel);
  if (status != STATUS_SUCCESS) return status;
  return VdRegisterChannel(module, d->channel, Input, &d->output);
}

// The record is the head alone: class MODCLASS_VD, versions 1 and 1.
Status Info(VdModule* /*module*/, DriverModuleInfoRequest* request) {
  // The size is checked before the buffer, so a caller may pass size 0 and a null buffer to learn
  // the size needed.
  if (request->size < kDriverModuleInfoHeadSize) {
    request->size = kDriverModuleInfoHeadSize;
    return ERR_BUFFER_TOO_SMALL;
  }
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  request->size = kDriverModuleInfoHeadSize;
  DriverModuleInfoHead head{};
  head.length = kDriverModuleInfoHeadSize;
  head.module_class = MODCLASS_VD;
  head.version_low = 1;
  head.version_high = 1;
  DriverModuleInfoHeadEncode(head, static_cast<uint8_t*>(request->buffer));
  return STATUS_SUCCESS;
}

// Lowest byte first, whatever the host's byte order: 0x0102 in 4 bytes gives 02 01 00 00.
void Put(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

Status Query(VdModule* module, DriverInfoRequest* request) {
  if (request->info_class != kChanSinkQueryTotals) return ERR_INVALID_REQUEST;
  // Set ahead of the checks, so a short buffer's caller still learns the length.
  request->length = kChanSinkTotalsSize;
  if (request->size < kChanSinkTotalsSize) return ERR_BUFFER_TOO_SMALL;
  if (request->buffer == nullptr) return ERR_NULL_POINTER;
  const ChanSinkTotals& t = Data(module)->totals;
  auto* out = static_cast<uint8_t*>(request->buffer);
  Put(out, t.packets, 4);
  Put(out + 4, t.bytes, 4);
  Put(out + 8, t.hash, 8);
  return STATUS_SUCCESS;
}

const VdDriverHooks kHooks = {Open, nullptr, Info, nullptr, Query, nullptr};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  return VdLoadModule<ChanSinkData>(link, segment, &kHooks);
}

const machine::ModuleDescriptor kDescriptor = {"CHANSINK", LoadRoutine, sizeof(ChanSinkData)};

uint64_t Get(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  // Widened before the shift, since shifts here reach 56 bits, too many for an int.
  for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

}  // namespace

bool ChanSinkTotalsDecode(const uint8_t* answer, uint16_t length, ChanSinkTotals* totals) {
  // On false, `totals` is left untouched; bytes past the first 16 are ignored.
  if (answer == nullptr || length < kChanSinkTotalsSize) return false;
  totals->packets = static_cast<uint32_t>(Get(answer, 4));
  totals->bytes = static_cast<uint32_t>(Get(answer + 4, 4));
  totals->hash = Get(answer + 8, 8);
  return true;
}

uint64_t ChanSinkHash(uint64_t hash, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // XOR before multiply is the FNV-1a order; the product wraps modulo 2^64. Packet boundaries
    // leave no trace: "ab" hashes like "a" then "b".
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  return hash;
}

const machine::ModuleDescriptor* ChanSinkModule() {
  return &kDescriptor;
}
