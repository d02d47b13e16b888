// TRDIGI14: the serial transport over the Digiboard driver's int 14h interface.
#include <cstring>
#include <iterator>

#include "machine/int14.h"
#include "machine/machine.h"
#include "net/trint14.h"

namespace {

constexpr int kRates = static_cast<int>(std::size(machine::kInt14DigiRates));
constexpr uint16_t kInit9600 = 0x00E3;  // 9600 bit/s, no parity, one stop bit, eight data bits
// DriverPresent stops at this value in AX from function 09h and does not go on to ask for the
// name.
constexpr uint16_t kNotDigiboard = 0x1234;
// Stored as the buffer limit when the second init answer has FFh in DH. No 16-bit AX is above it,
// so DeviceWriteDone then reports each write as finished.
constexpr uint16_t kNoBufferValue = 0xFFFF;
// The flow word of function 1Eh.
constexpr uint16_t kFlowCts = 0x10, kFlowDsr = 0x20, kFlowRts = 0x02, kFlowDtr = 0x01,
                   kFlowSoftware = 0x0700;
constexpr uint16_t kFlowOffControls = 0x1311;  // CL = 11h (XON), CH = 13h (XOFF)

const Int14Blocks kBlocks = {0x1500, 0x0F00, 0x0E00, &machine::Regs::bx};

const Int14Kind kKind = {"Int 14 - Digiboard", true};

// The driver answers function 9 and names itself "DIGI..." through function 6.
bool DriverPresent(const Int14Device* d) {
  if (Int14Call(d, 0x0900).ax == kNotDigiboard) return false;
  machine::Regs r;
  r.ax = 0x06FF;
  // The driver counts ports from 0: port 1 goes out as DX = 0. Port 0 would wrap to FFFFh, which
  // is why DeviceOpen tests for it before calling here.
  r.dx = static_cast<uint16_t>(d->port - 1);
  r = Int14Call(r);
  if (r.es == 0 && r.bx == 0) return false;
  const uint8_t* name = machine::Machine::Current().arena().At(machine::FarPtr{r.es, r.bx}, 4);
  return name != nullptr && std::memcmp(name, "DIGI", 4) == 0;
}

// The shared open comes first because the probe needs the port number it stores. When the probe
// fails the device is closed again, so the caller gets an error with nothing left open.
Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  const Status status = Int14Open(c, p, kKind);
  if (status != STATUS_SUCCESS) return status;
  const Int14Device* d = Int14DeviceOf(c);
  if (d->port != 0 && DriverPresent(d)) return STATUS_SUCCESS;
  Int14Close(c, nullptr);
  return ERR_TRANSPORT_NOT_AVAILABLE;
}

// Flow control off, then DTR and RTS dropped.
void DropLines(const Int14Device* d) {
  Int14Call(d, 0x1E00, 0, kFlowOffControls);
  Int14Call(d, 0x0B00);
}

Status DeviceConnect(TdContext* c) {
  Int14Device* d = Int14DeviceOf(c);
  d->port_in_use = d->port;
  // Cleared before the first init call, whose status byte may set it again through Int14NoteDsr.
  d->dsr_seen = false;
  const machine::Regs first = Int14Call(d, kInit9600);
  Int14NoteDsr(d, first.al());
  const machine::Regs second = Int14Call(d, first.al());
  // AX of the second init answer becomes the limit that DeviceWriteDone compares function 12h
  // with.
  d->buffer_value = second.dh() == 0xFF ? kNoBufferValue : second.ax;

  // The bits add up: CTS on transmit, RTS on receive and software flow give 10h + 02h + 0700h =
  // 0712h.
  uint16_t flow = 0;
  if (d->transmit_flow == kInt14TransmitCts) flow |= kFlowCts;
  if (d->transmit_flow == kInt14TransmitDsr) flow |= kFlowDsr;
  if (d->receive_flow == kInt14ReceiveRts) flow |= kFlowRts;
  if (d->receive_flow == kInt14ReceiveDtr) flow |= kFlowDtr;
  if (d->software_flow) flow |= kFlowSoftware;
  Int14Call(d, 0x1E00, flow, static_cast<uint16_t>(d->xoff_char << 8 | d->xon_char));

  // DropLines sends function 1Eh again with flow word 0, so in the else branch flow control ends
  // up off whatever was sent just above.
  if (Int14LineBits(d) != 0) {
    Int14Call(d, 0x1300);
  } else {
    DropLines(d);
  }
  const int code = Int14RateCode(d->rate, machine::kInt14DigiRates, kRates);
  // The rate is settled last: on a bad one the error is latched with the port already set up at
  // 9600 and port_in_use filled in.
  if (code < 0) return TdLatchError(c, kInt14BadRate);
  Int14ExtendedInit(d, code);
  return STATUS_SUCCESS;
}

Status DeviceDisconnect(TdContext* c) {
  return Int14Disconnect(c, DropLines);
}

Status DeviceRead(TdContext* c) {
  return Int14ReadBlocks(c, kBlocks);
}

Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  return Int14WriteBlocks(c, kBlocks, buffer, count);
}

Status DeviceWriteDone(TdContext* c, OutBuf*) {
  const Int14Device* d = Int14DeviceOf(c);
  // With a limit of 0400h, an AX of 0401h is still pending and 0400h is done.
  return Int14Call(d, 0x1200).ax > d->buffer_value ? ERR_IO_PENDING : STATUS_SUCCESS;
}

Status DeviceBufferFreed(TdContext* c, OutBuf*) {
  // The call is made for its effect on the driver; its answer is dropped and the result is
  // success.
  Int14Call(Int14DeviceOf(c), 0x0900);
  return STATUS_SUCCESS;
}

// The entries are matched by position, so their order must follow the fields of TdDeviceHooks.
const TdDeviceHooks kHooks = {
    DeviceOpen, Int14Close,  Int14Info,       DeviceConnect,     DeviceDisconnect,
    DeviceRead, DeviceWrite, DeviceWriteDone, DeviceBufferFreed, Int14SetInformation,
};

const TdModuleFacts kFacts = {"DIGIBOARD", kInt14Messages, TdLatchPolicy::kByteCodes,
                              &kHooks,     kInt14TimedOut, TdTtyPhase::kWaits};

const machine::ModuleDescriptor kDescriptor = {"TRDIGI14", Int14LoadRoutine<&kFacts>,
                                               sizeof(Int14Data)};

}  // namespace

const machine::ModuleDescriptor* TrDigi14Module() {
  return &kDescriptor;
}
