// TREQNX14: the serial transport over the Equinox SuperSerial driver's int 14h interface.
#include <iterator>

#include "machine/int14.h"
#include "net/trint14.h"

namespace {

constexpr int kRates = static_cast<int>(std::size(machine::kInt14EquinoxRates));
constexpr uint16_t kInit9600 = 0x00E3;  // 9600 bit/s, no parity, one stop bit, eight data bits
// The presence probe goes to this port number, not to the port being opened.
constexpr uint16_t kProbePort = 0x00FF;
constexpr uint16_t kPresent = 0x55AA;
// The flow flags of function 80h.
constexpr uint16_t kFlowSoftware = 0x01, kFlowDtrDsr = 0x02, kFlowRtsCts = 0x04;
constexpr uint16_t kFlowOffControls = 0x1311;  // CL = 11h (XON), CH = 13h (XOFF)

const Int14Blocks kBlocks = {0x8100, 0x8200, 0x8300, &machine::Regs::di};

const Int14Kind kKind = {"Int 14 - Equinox SuperSerial", true};

// Int14Open has to succeed before the port number can be read. Port 0 is refused without a probe,
// and a probe answer other than 55AAh closes the device again before the error is returned.
Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  const Status status = Int14Open(c, p, kKind);
  if (status != STATUS_SUCCESS) return status;
  machine::Regs probe;
  probe.ax = 0x0300;
  probe.dx = kProbePort;
  if (Int14DeviceOf(c)->port != 0 && Int14Call(probe).ax == kPresent) return STATUS_SUCCESS;
  Int14Close(c, nullptr);
  return ERR_TRANSPORT_NOT_AVAILABLE;
}

// The line controls reset: flow control read, then off, then the line bits set.
void ResetLineControls(const Int14Device* d, uint16_t line_bits) {
  // The answer is not used here, unlike in DeviceBufferFreed, which needs it to restore the
  // settings.
  Int14Call(d, 0x8000);
  Int14Call(d, 0x8001, 0, kFlowOffControls);
  Int14Call(d, 0x8701, line_bits);
}

// DTR and RTS dropped.
void DropLineControls(const Int14Device* d) {
  ResetLineControls(d, 0);
}

Status DeviceConnect(TdContext* c) {
  Int14Device* d = Int14DeviceOf(c);
  d->port_in_use = d->port;
  d->dsr_seen = false;
  Int14NoteDsr(d, Int14Call(d, kInit9600).al());
  uint16_t flow = 0;
  if (d->software_flow) flow |= kFlowSoftware;
  // One flag covers both directions of a line pair, so either setting turns it on. RTS on receive
  // with DSR on transmit sets both pairs, 04h + 02h = 06h; software flow makes it 07h.
  if (d->receive_flow == kInt14ReceiveRts || d->transmit_flow == kInt14TransmitCts) {
    flow |= kFlowRtsCts;
  }
  if (d->receive_flow == kInt14ReceiveDtr || d->transmit_flow == kInt14TransmitDsr) {
    flow |= kFlowDtrDsr;
  }
  // This must come before the flow flags are sent, because the reset turns flow control off and
  // would undo them.
  ResetLineControls(d, Int14LineBits(d));
  // XOFF goes in the high byte and XON in the low one, the layout of kFlowOffControls: 13h and 11h
  // give 1311h.
  Int14Call(d, 0x8001, flow, static_cast<uint16_t>(d->xoff_char << 8 | d->xon_char));
  const int code = Int14RateCode(d->rate, machine::kInt14EquinoxRates, kRates);
  // A bad rate is latched only here, after the line bits and flow flags have reached the driver;
  // the port then stays at the 9600 of the first init.
  if (code < 0) return TdLatchError(c, kInt14BadRate);
  Int14ExtendedInit(d, code);
  return STATUS_SUCCESS;
}

Status DeviceDisconnect(TdContext* c) {
  return Int14Disconnect(c, DropLineControls);
}

Status DeviceRead(TdContext* c) {
  return Int14ReadBlocks(c, kBlocks);
}

Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  return Int14WriteBlocks(c, kBlocks, buffer, count);
}

Status DeviceWriteDone(TdContext* c, OutBuf*) {
  // Any nonzero BX from function 81h counts as output still pending; there is no stored limit as
  // with a buffer value.
  return Int14Call(Int14DeviceOf(c), 0x8100).bx != 0 ? ERR_IO_PENDING : STATUS_SUCCESS;
}

// The flow control read and given back as it was.
Status DeviceBufferFreed(TdContext* c, OutBuf*) {
  const Int14Device* d = Int14DeviceOf(c);
  const machine::Regs kept = Int14Call(d, 0x8000);
  // BX carries the flow flags and CX the two control characters, in the same places DeviceConnect
  // uses, so the answer can be handed back unchanged.
  Int14Call(d, 0x8001, kept.bx, kept.cx);
  return STATUS_SUCCESS;
}

// Filled by position: a hook moved out of the order of TdDeviceHooks would be called for another
// operation.
const TdDeviceHooks kHooks = {
    DeviceOpen, Int14Close,  Int14Info,       DeviceConnect,     DeviceDisconnect,
    DeviceRead, DeviceWrite, DeviceWriteDone, DeviceBufferFreed, Int14SetInformation,
};

const TdModuleFacts kFacts = {"EQUINOX", kInt14Messages, TdLatchPolicy::kByteCodes,
                              &kHooks,   kInt14TimedOut, TdTtyPhase::kWaits};

// The load routine takes the address of kFacts as a template argument, so the facts must stay an
// object with static storage.
const machine::ModuleDescriptor kDescriptor = {"TREQNX14", Int14LoadRoutine<&kFacts>,
                                               sizeof(Int14Data)};

}  // namespace

const machine::ModuleDescriptor* TrEqnx14Module() {
  return &kDescriptor;
}
