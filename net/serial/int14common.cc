// What the three int 14h transports share: the settings, the calls, the line format, and the
// hand-over of received bytes.
#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntmemini.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "net/trcom.h"
#include "net/trint14.h"

namespace {

constexpr const char* kSerialSection = "Serial Port";
constexpr uint16_t kTextSize = 16;
constexpr uint16_t kIoBaseSize = 10;  // 9 characters and the terminator
constexpr uint16_t kDeviceNameOffset = 40;
constexpr uint16_t kModuleInfoSize = 60;
constexpr uint8_t kMsrDsr = 0x20;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The loop stops at the shorter text's end, and the last comparison then demands that both ended:
// "RT" does not match "RTS".
bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

// A text key that names one of `choices` (any case); any other text gives 0.
uint8_t Choice(const VntMemIni* ini, const char* key, const char* fallback,
               const char* const* choices, uint8_t count) {
  // The fallback stands in only for a missing key. A misspelt value matches nothing and gives 0,
  // which is "None" in each table used here, even where the default is "RTS" or "CTS".
  char text[kTextSize];
  ini->MemIniGetString(kSerialSection, key, fallback, text, sizeof(text));
  for (uint8_t i = 0; i < count; ++i) {
    if (SameText(text, choices[i])) return i;
  }
  return 0;
}

void ReadSettings(TdModule* m, Int14Device* d, const Int14Kind& kind) {
  const VntMemIni* ini = m->memini;
  ini->MemIniGetString(kind.section, "DeviceName", "COM1", d->device_name, sizeof(d->device_name));
  // Read before IOBase and Interrupt, whose "Default" values depend on the port.
  d->port = static_cast<uint16_t>(ini->MemIniGetInt(kSerialSection, "PortNumber", 1));
  d->rate = static_cast<uint32_t>(ini->MemIniGetLong(kSerialSection, "BaudRate", 38400));
  d->stop_bits = static_cast<uint16_t>(ini->MemIniGetInt(kSerialSection, "StopBits", 1));
  d->data_bits = static_cast<uint16_t>(ini->MemIniGetInt(kSerialSection, "DataBits", 8));
  // The position in the list is the value stored, so the order must match the record's parity
  // codes. The two flow-control lists below are tied to their constants in the same way.
  static const char* const kParity[] = {"None", "Odd", "Even"};
  d->parity = Choice(ini, "Parity", "None", kParity, 3);
  d->dtr = ini->MemIniGetBool(kSerialSection, "DTR", 1) != 0;
  d->rts = ini->MemIniGetBool(kSerialSection, "RTS", 0) != 0;
  // Without the flow keys these fields keep the zeros from Int14Open, so receive_flow is none and
  // Int14LineBits follows DTR and RTS alone.
  if (!kind.flow_keys) return;
  d->xon_char = static_cast<uint8_t>(ini->MemIniGetInt(kSerialSection, "XonChar", 17));
  d->xoff_char = static_cast<uint8_t>(ini->MemIniGetInt(kSerialSection, "XoffChar", 19));
  char text[kTextSize];
  // The smaller limit is deliberate in effect: an IOBase text is cut to 9 characters although the
  // array has room for 15.
  ini->MemIniGetString(kSerialSection, "IOBase", "Default", text, kIoBaseSize);
  d->io_base = TrcomParseIoBase(text, d->port);
  ini->MemIniGetString(kSerialSection, "Interrupt", "Default", text, sizeof(text));
  d->irq = TrcomParseInterrupt(text, d->port);
  d->software_flow = ini->MemIniGetBool(kSerialSection, "SoftwareFlowControl", 0) != 0;
  static const char* const kReceive[] = {"None", "RTS", "DTR"};
  d->receive_flow = Choice(ini, "ReceiveFlowControl", "RTS", kReceive, 3);
  static const char* const kTransmit[] = {"None", "CTS", "DSR"};
  d->transmit_flow = Choice(ini, "TransmitFlowControl", "CTS", kTransmit, 3);
}

// A block call: the count the driver answers, never more than was asked; 0 when the block lies
// outside the address space the driver reaches.
uint16_t BlockCall(const Int14Device* d, uint16_t ax, const void* data, uint16_t length,
                   uint16_t machine::Regs::*offset) {
  machine::Arena& arena = machine::Machine::Current().arena();
  // A zero length makes no driver call at all, so Int14ReadBlocks can pass on an empty wait count
  // without testing it.
  if (length == 0 || data == nullptr || !arena.Contains(data, length)) return 0;
  // With so small an offset, a block of up to 65,520 bytes does not run past the end of its
  // segment.
  const machine::FarPtr at = arena.FarOf(data);  // normalised: the offset is below 16
  machine::Regs r;
  r.ax = ax;
  r.cx = length;
  r.dx = static_cast<uint16_t>(d->port - 1);
  r.es = at.seg;
  // The member pointer selects the register that takes the offset, which lets drivers with
  // different conventions share this call.
  r.*offset = at.off;
  const uint16_t answered = Int14Call(r).ax;
  // If 100 bytes were asked for and AX came back as FFFFh, the result is 100, so callers never
  // count bytes beyond their buffer.
  return answered < length ? answered : length;
}

}  // namespace

const TdMessageRow kInt14Messages[] = {
    {kInt14OpenFailed, "Device Open Failed"},
    {kInt14BadHandle, "Invalid Device Handle"},
    {kInt14BadRate, "Invalid Baud Rate Selected"},
    {kInt14NotConnected, "Serial Port Not Connected"},
    {kInt14TimedOut, "Operation timed out"},
    {kTdFallbackCode, "Transport Driver error"},
    {0, nullptr},
};

// The cast holds only while the TdModule is the first member of Int14Data.
Int14Device* Int14DeviceOf(TdContext* context) {
  return &reinterpret_cast<Int14Data*>(TdModuleOf(context))->device;
}

Status Int14Open(TdContext* c, PdOpenParams* p, const Int14Kind& kind) {
  TdModule* m = TdModuleOf(c);
  Int14Device* d = Int14DeviceOf(c);
  c->transport_type = kInt14TransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = 0;
  // Cleared before the settings are read: port_in_use 0 stands for "not connected", and dsr_seen
  // starts false.
  std::memset(d, 0, sizeof(*d));
  c->device = d;
  // One byte is requested for a zero length, so null can only mean no memory. Int14Close accepts
  // the null pointer left by a failure.
  d->receive_buffer =
      static_cast<uint8_t*>(m->clib->ClibMalloc(c->out_buf_length == 0 ? 1 : c->out_buf_length));
  if (d->receive_buffer == nullptr) return ERR_NO_MEMORY;
  ReadSettings(m, d, kind);
  return STATUS_SUCCESS;
}

Status Int14Close(TdContext* c, void*) {
  Int14Device* d = Int14DeviceOf(c);
  if (d->receive_buffer != nullptr) TdModuleOf(c)->clib->ClibFree(d->receive_buffer);
  d->receive_buffer = nullptr;
  return STATUS_SUCCESS;
}

Status Int14Info(TdContext* c, uint8_t* record) {
  record[4] = 1;
  record[5] = 2;
  // The device name, cut to what the record holds.
  const char* name = Int14DeviceOf(c)->device_name;
  // 60 - 40 - 1 leaves 19 characters, so the terminator lands at offset 59 at the latest, the
  // record's last byte.
  const size_t room = kModuleInfoSize - kDeviceNameOffset - 1;
  const size_t length = strnlen(name, room);
  std::memcpy(record + kDeviceNameOffset, name, length);
  record[kDeviceNameOffset + length] = 0;
  return STATUS_SUCCESS;
}

Status Int14Zero(TdContext*, OutBuf*) {
  return STATUS_SUCCESS;
}

Status Int14SetInformation(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

// The registers come by value; the interrupt changes this copy, which is returned as the answer
// while the caller's set stays as it was.
machine::Regs Int14Call(machine::Regs regs) {
  machine::Machine::Current().Int(0x14, regs);
  return regs;
}

machine::Regs Int14Call(const Int14Device* d, uint16_t ax, uint16_t bx, uint16_t cx) {
  machine::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  // The BIOS counts ports from 0, so PortNumber 1 is DX 0.
  r.dx = static_cast<uint16_t>(d->port - 1);
  return Int14Call(r);
}

int Int14RateCode(uint32_t rate, const uint32_t* rates, int count) {
  for (int i = 0; i < count; ++i) {
    if (rates[i] == rate) return i;
  }
  return -1;
}

// The registers take codes, not the plain numbers: 8 data bits, no parity and one stop bit give CH
// 3, BH 0 and BL 0. The rate code is narrowed to a byte, so a -1 from Int14RateCode has to be
// ruled out before this call.
void Int14ExtendedInit(const Int14Device* d, int rate_code) {
  machine::Regs r;
  r.ax = 0x0400;
  r.set_bh(d->parity);
  r.set_bl(static_cast<uint8_t>(d->stop_bits - 1));
  r.set_ch(static_cast<uint8_t>(d->data_bits - 5));
  r.set_cl(static_cast<uint8_t>(rate_code));
  r.dx = static_cast<uint16_t>(d->port - 1);
  Int14Call(r);
}

// A line used for receive flow control is raised even if its own key is off. With DTR on, RTS off
// and receive flow by RTS, the result is 3.
uint16_t Int14LineBits(const Int14Device* d) {
  uint16_t bits = 0;
  if (d->dtr || d->receive_flow == kInt14ReceiveDtr) bits |= 0x01;
  if (d->rts || d->receive_flow == kInt14ReceiveRts) bits |= 0x02;
  return bits;
}

Status Int14ReadBlocks(TdContext* c, const Int14Blocks& blocks) {
  const Int14Device* d = Int14DeviceOf(c);
  uint16_t waiting = Int14Call(d, blocks.waiting_ax).ax;
  // What exceeds the receive buffer stays with the port driver: with a 512-byte buffer and 700
  // bytes waiting, this read takes 512 and leaves 188 for the next.
  if (waiting > c->out_buf_length) waiting = c->out_buf_length;
  return Int14Deliver(c, BlockCall(d, blocks.read_ax, d->receive_buffer, waiting, blocks.offset));
}

Status Int14WriteBlocks(TdContext* c, const Int14Blocks& blocks, const OutBuf* buffer,
                        uint16_t* count) {
  *count =
      BlockCall(Int14DeviceOf(c), blocks.write_ax, buffer->data, buffer->length, blocks.offset);
  // Taking only part of the data, or none, is still success; the caller learns of it from the
  // count alone.
  return STATUS_SUCCESS;
}

Status Int14Disconnect(TdContext* c, void (*drop)(const Int14Device* d)) {
  Int14Device* d = Int14DeviceOf(c);
  // After a disconnect port_in_use is 0, so a second one for port 1 ends here with the error and
  // does not touch the lines again.
  if (d->port_in_use != d->port) return TdLatchError(c, kInt14BadHandle);
  drop(d);
  d->port_in_use = 0;
  return STATUS_SUCCESS;
}

uint16_t Int14Load(void* link, uint16_t segment, const TdModuleFacts* facts) {
  // The braces zero the record in the module's image. The facts go in before TdLoad is handed the
  // module, and the resident size is set only once that load has succeeded.
  auto* m = new (ModuleImageData(segment)) Int14Data{};
  m->td.facts = facts;
  const Status status = TdLoad(m, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(Int14Data));
  return STATUS_SUCCESS;
}

// Only ever sets the flag; a status without DSR leaves it alone, so one sighting is remembered.
void Int14NoteDsr(Int14Device* d, uint8_t msr) {
  if ((msr & kMsrDsr) != 0) d->dsr_seen = true;
}

Status Int14Deliver(TdContext* c, uint16_t count) {
  Int14Device* d = Int14DeviceOf(c);
  // The modem status is asked for only when no bytes came, so data received before a hang-up is
  // delivered first.
  if (count == 0) {
    const uint8_t msr = Int14Call(d, 0x0300).al();
    // A line that has never shown DSR counts as idle, not as hung up. Statuses 00h, 20h, 00h on
    // successive empty reads give idle, idle, then the error. The test comes before the new status
    // is noted, though a status with DSR on could not fail it.
    if ((msr & kMsrDsr) == 0 && d->dsr_seen) return TdLatchError(c, kInt14NotConnected);
    Int14NoteDsr(d, msr);
    return ENG_EVENT_IDLE;
  }
  return TdPassReceived(c, d->receive_buffer, count);
}
