// TRBIOS14: the serial transport over the BIOS's int 14h services.
#include <iterator>

#include "machine/int14.h"
#include "net/trint14.h"

namespace {

constexpr uint8_t kDataReady = 0x01;  // AH bit 0 of the status
constexpr uint8_t kTimedOut = 0x80;   // AH bit 7
constexpr uint8_t kDtr = 0x01, kRts = 0x02;
constexpr int kRates = static_cast<int>(std::size(machine::kInt14BiosRates));
// Function 0's rate field reaches 9600 bit/s at most.
constexpr uint32_t kInitMaxRate = 9600;
constexpr int kInitMaxCode = 7;
constexpr uint8_t kEightBitsOneStop = 3;

const Int14Kind kKind = {"Int 14 - Bios", false};

Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  const Status status = Int14Open(c, p, kKind);
  if (status != STATUS_SUCCESS) return status;
  if (Int14DeviceOf(c)->port != 0) return STATUS_SUCCESS;
  Int14Close(c, nullptr);
  return ERR_TRANSPORT_NOT_AVAILABLE;
}

// The modem-control bits (function 5): DTR and RTS as the settings ask, or all off.
void SetModemControl(const Int14Device* d, bool dtr, bool rts) {
  uint8_t bits = Int14Call(d, 0x0500).bl();
  bits = static_cast<uint8_t>(dtr ? (bits | kDtr) : (bits & ~kDtr));
  bits = static_cast<uint8_t>(rts ? (bits | kRts) : (bits & ~kRts));
  Int14Call(d, 0x0501, bits);
}

Status DeviceConnect(TdContext* c) {
  Int14Device* d = Int14DeviceOf(c);
  d->port_in_use = d->port;
  const int code = Int14RateCode(d->rate, machine::kInt14BiosRates, kRates);
  const int init_code = d->rate > kInitMaxRate ? kInitMaxCode : (code < 0 ? kRates : code);
  const uint8_t al = static_cast<uint8_t>(init_code * 32 + kEightBitsOneStop);
  d->dsr_seen = false;
  Int14NoteDsr(d, Int14Call(d, al).al());
  if (code < 0) return TdLatchError(c, kInt14BadRate);
  Int14ExtendedInit(d, code);
  SetModemControl(d, d->dtr, d->rts);
  return STATUS_SUCCESS;
}

// DTR and RTS dropped.
void DropLines(const Int14Device* d) {
  SetModemControl(d, false, false);
}

Status DeviceDisconnect(TdContext* c) {
  return Int14Disconnect(c, DropLines);
}

Status DeviceRead(TdContext* c) {
  Int14Device* d = Int14DeviceOf(c);
  uint16_t count = 0;
  while (count < c->out_buf_length) {
    if ((Int14Call(d, 0x0300).ah() & kDataReady) == 0) break;
    const machine::Regs r = Int14Call(d, 0x0200);
    if ((r.ah() & kTimedOut) != 0) break;
    d->receive_buffer[count++] = r.al();
  }
  return Int14Deliver(c, count);
}

// One byte at a time through function 1; a byte whose send timed out was not sent, and it and
// the rest wait for the next write.
Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  const Int14Device* d = Int14DeviceOf(c);
  uint16_t sent = 0;
  while (sent < buffer->length) {
    if ((Int14Call(d, static_cast<uint16_t>(0x0100 | buffer->data[sent])).ah() & kTimedOut) != 0) {
      break;
    }
    ++sent;
  }
  *count = sent;
  return STATUS_SUCCESS;
}

const TdDeviceHooks kHooks = {
    DeviceOpen, Int14Close,  Int14Info, DeviceConnect, DeviceDisconnect,
    DeviceRead, DeviceWrite, Int14Zero, Int14Zero,     Int14SetInformation,
};

const TdModuleFacts kFacts = {"INT14", kInt14Messages, TdLatchPolicy::kByteCodes,
                              &kHooks, kInt14TimedOut, TdTtyPhase::kWaits};

const machine::ModuleDescriptor kDescriptor = {"TRBIOS14", Int14LoadRoutine<&kFacts>,
                                               sizeof(Int14Data)};

}  // namespace

const machine::ModuleDescriptor* TrBios14Module() {
  return &kDescriptor;
}
