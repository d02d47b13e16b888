/*
 * Implements a serial-port transport as a table of device hooks that the shared transport code
 * calls. Opening reads the settings into the device record without touching the hardware;
 * connecting opens the UART and applies them, and reads and writes then move bytes between the
 * UART layer's rings and the caller's buffers. The UART layer and the device record live together
 * in the module's data, which the load routine builds before any hook can run. The parsers for I/O
 * base and interrupt at the end turn setting text into numbers, with defaults that depend on the
 * port.
 */
#include "net/trcom.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/modfile.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "engine/vntmemini.h"
#include "engine/vntmodule.h"

namespace {

constexpr const char* kSection = "Serial Port";
constexpr uint16_t kTextSize = 16;
constexpr uint16_t kIoBaseSize = 10;  // 9 characters and the terminator
constexpr uint16_t kDeviceNameOffset = 40;
constexpr uint16_t kModuleInfoSize = 60;
// The zero high byte allows neither line to stay on, so the RTS bit in the low byte has no effect.
constexpr uint16_t kDropLines = 0x00FE;  // DTR and RTS off, the other bits kept

const TdMessageRow kMessages[] = {
    {kTrcomOpenFailed, "Device Open Failed"},          {kTrcomBadParameter, "Bad Device Parameter"},
    {kTrcomReadFailed, "Device Read Failed"},          {kTrcomWriteFailed, "Device Write Failed"},
    {kTrcomNotConnected, "Serial Port Not Connected"}, {kTrcomTimedOut, "Operation timed out"},
    {kTdFallbackCode, "Transport Driver error"},       {0, nullptr},
};

// The cast relies on LoadRoutine having built a TrcomData in the module's image.
TrcomData* Mod(TdContext* c) {
  return reinterpret_cast<TrcomData*>(TdModuleOf(c));
}
TrcomDevice* Dev(TdContext* c) {
  return &Mod(c)->device;
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Compares without regard to ASCII case. The loop stops at the end of the shorter text, and the
// last comparison then rejects a mere prefix: "1" against "1.5" compares the terminator with '.'.
bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (Upper(*a) != Upper(*b)) return false;
  }
  return *a == *b;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Upper(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stops at `end` or at the first character that is not a hex digit, and gives 0 if there are no
// digits. Only the low 16 bits are kept, so "123F8" becomes 0x23F8.
uint16_t ReadHex(const char* p, const char* end) {
  uint16_t v = 0;
  for (; p < end && HexDigit(*p) >= 0; ++p) v = static_cast<uint16_t>(v * 16 + HexDigit(*p));
  return v;
}

// Text that does not start with a digit gives 0, and values above 65535 wrap.
uint16_t ReadDecimal(const char* p) {
  uint16_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) v = static_cast<uint16_t>(v * 10 + (*p - '0'));
  return v;
}

// When DSR serves as transmit flow control, a low DSR means a pause and not a missing peer, so it
// must not count as a lost connection.
bool DsrRequired(const TrcomDevice* d) {
  return (d->flow.control_flags & kUartDsrFlow) == 0;
}
// Meaningful only while the port is open: otherwise the call returns the error code kUartNotOpen,
// whose bits say nothing about the line.
bool DsrPresent(TrcomData* m) {
  return (FrameUartGetStatus(&m->uart, m->device.port) & kUartStatusDsr) != 0;
}

void ReadSettings(TrcomData* m) {
  const VntMemIni* ini = m->td.memini;
  TrcomDevice* d = &m->device;
  // The port is read first because the default I/O base and interrupt below depend on it.
  d->port = ini->MemIniGetInt(kSection, "PortNumber", 1);
  d->rate = ini->MemIniGetLong(kSection, "BaudRate", 38400);
  char text[kTextSize];
  ini->MemIniGetString(kSection, "IOBase", "Default", text, kIoBaseSize);
  d->io_base = TrcomParseIoBase(text, d->port);
  ini->MemIniGetString(kSection, "Interrupt", "Default", text, sizeof(text));
  d->irq = TrcomParseInterrupt(text, d->port);

  uint8_t control = 0, flow = 0;
  if (ini->MemIniGetBool(kSection, "DTR", 1)) control |= kUartDtrOn;
  if (ini->MemIniGetBool(kSection, "RTS", 0)) flow |= kUartRtsOn;
  // The range is not checked here; a width such as 4 or 9 is refused by FrameUartSetLineFormat at
  // connect time.
  d->format.data_bits = static_cast<uint8_t>(ini->MemIniGetInt(kSection, "DataBits", 8));
  ini->MemIniGetString(kSection, "StopBits", "1", text, sizeof(text));
  // The stored code is 0 for one stop bit, 1 for 1.5 and 2 for two; unknown text counts as one.
  d->format.stop_bits = SameText(text, "1.5") ? 1 : SameText(text, "2") ? 2 : 0;
  ini->MemIniGetString(kSection, "Parity", "None", text, sizeof(text));
  d->format.parity = SameText(text, "ODD")     ? kUartParityOdd
                     : SameText(text, "EVEN")  ? kUartParityEven
                     : SameText(text, "MARK")  ? kUartParityMark
                     : SameText(text, "SPACE") ? kUartParitySpace
                                               : kUartParityNone;
  // Without software flow control the two characters keep the zeros from DeviceOpen. The defaults
  // 17 and 19 are XON (0x11) and XOFF (0x13).
  if (ini->MemIniGetBool(kSection, "SoftwareFlowControl", 0)) {
    flow |= kUartHonourXon | kUartSendXon;
    d->flow.xon_char = static_cast<uint8_t>(ini->MemIniGetInt(kSection, "XonChar", 17));
    d->flow.xoff_char = static_cast<uint8_t>(ini->MemIniGetInt(kSection, "XoffChar", 19));
  }
  // A line used for receive flow control loses its steady-on flag, since the two uses exclude each
  // other. With all defaults the result is DTR steadily on, RTS as receive flow control and CTS as
  // transmit flow control.
  if (ini->MemIniGetBool(kSection, "HardwareFlowControl", 1)) {
    ini->MemIniGetString(kSection, "ReceiveFlowControl", "RTS", text, sizeof(text));
    if (SameText(text, "DTR")) {
      control = static_cast<uint8_t>((control & ~kUartDtrOn) | kUartDtrFlow);
    } else if (SameText(text, "RTS")) {
      flow = static_cast<uint8_t>((flow & ~kUartRtsOn) | kUartRtsFlow);
    }
    ini->MemIniGetString(kSection, "TransmitFlowControl", "CTS", text, sizeof(text));
    if (SameText(text, "CTS")) {
      control |= kUartCtsFlow;
    } else if (SameText(text, "DSR")) {
      control |= kUartDsrFlow;
    }
  }
  d->flow.control_flags = control;
  d->flow.flow_flags = flow;
}

// Device hooks ---------------------------------------------------------------------------------

Status DeviceOpen(TdContext* c, PdOpenParams* p) {
  TrcomData* m = Mod(c);
  c->transport_type = kTrcomTransportType;
  p->header_reserve = 0;
  p->trailer_reserve = 0;
  p->per_buffer_reserve = 0;
  // This has to come before the buffer is allocated, as it would wipe the pointer, and before
  // ReadSettings, which does not fill every field.
  std::memset(&m->device, 0, sizeof(m->device));
  c->device = &m->device;
  // A length of 0 still asks for one byte, so a null result can only mean that memory ran out.
  m->device.receive_buffer =
      static_cast<uint8_t*>(m->td.clib->ClibMalloc(c->out_buf_length == 0 ? 1 : c->out_buf_length));
  if (m->device.receive_buffer == nullptr) return ERR_NO_MEMORY;
  ReadSettings(m);
  return STATUS_SUCCESS;
}

Status DeviceClose(TdContext* c, void*) {
  TrcomData* m = Mod(c);
  // The check and the reset below let this run after a failed open or a second time without
  // freeing anything twice. The UART itself is released by DeviceDisconnect.
  if (m->device.receive_buffer != nullptr) m->td.clib->ClibFree(m->device.receive_buffer);
  m->device.receive_buffer = nullptr;
  return STATUS_SUCCESS;
}

Status DeviceInfo(TdContext* c, uint8_t* record) {
  record[4] = 1;
  record[5] = 2;
  // The name field runs from offset 40 to 60, so the caller's record needs at least 60 bytes. The
  // longest name, "COM65535", fits with its terminator.
  std::snprintf(reinterpret_cast<char*>(record + kDeviceNameOffset),
                kModuleInfoSize - kDeviceNameOffset, "COM%u", unsigned{Dev(c)->port});
  return STATUS_SUCCESS;
}

Status DeviceDisconnect(TdContext* c) {
  TrcomData* m = Mod(c);
  // The lines have to be dropped before the close, because the UART layer refuses calls for a port
  // that is not open. Both results are ignored, so disconnecting always succeeds.
  FrameUartSetModemControl(&m->uart, m->device.port, kDropLines);
  FrameUartClose(&m->uart, m->device.port);
  return STATUS_SUCCESS;
}

Status DeviceConnect(TdContext* c) {
  TrcomData* m = Mod(c);
  TrcomDevice* d = &m->device;
  if (FrameUartOpen(&m->uart, d->port, d->irq, d->io_base, false) != STATUS_SUCCESS) {
    return TdLatchError(c, kTrcomOpenFailed);
  }
  // From here on, each failure path disconnects before it reports; a port left open would make the
  // next connect fail with kUartInUse.
  if (DsrRequired(d) && !DsrPresent(m)) {
    DeviceDisconnect(c);
    return TdLatchError(c, kTrcomNotConnected);
  }
  // The first setting refused stops the chain, so the later ones are not tried. A baud rate of 0,
  // for example, ends here as a bad parameter.
  if (FrameUartSetFlowControl(&m->uart, d->port, &d->flow) != STATUS_SUCCESS ||
      FrameUartSetBaud(&m->uart, d->port, d->rate) != STATUS_SUCCESS ||
      FrameUartSetLineFormat(&m->uart, d->port, &d->format) != STATUS_SUCCESS) {
    DeviceDisconnect(c);
    return TdLatchError(c, kTrcomBadParameter);
  }
  // Starting from the current total keeps losses of an earlier connection out of the first report
  // of this one.
  m->lost_reported = m->uart.rx_lost;
  return STATUS_SUCCESS;
}

Status DeviceRead(TdContext* c) {
  TrcomData* m = Mod(c);
  TrcomDevice* d = &m->device;
  uint16_t count = 0;
  if (FrameUartRead(&m->uart, d->port, d->receive_buffer, c->out_buf_length, &count) !=
      STATUS_SUCCESS) {
    return TdLatchError(c, kTrcomReadFailed);
  }
  // rx_lost is a running total, so the log gets the difference: with 100 reported and 130 lost, it
  // says 30. The total is noted even when there is no log.
  if (m->uart.rx_lost != m->lost_reported) {
    // The receive ring overflowed: the bytes are gone, and the log says how many.
    if (m->td.log != nullptr) {
      m->td.log->LogPrintf(kTdLogClass, kLogEventErrors, "RECEIVE OVERFLOW: %lu bytes lost",
                           static_cast<unsigned long>(m->uart.rx_lost - m->lost_reported));
    }
    m->lost_reported = m->uart.rx_lost;
  }
  // DSR is looked at only when the ring is empty, so bytes that arrived before the peer went away
  // are still delivered.
  if (count == 0) {
    if (DsrRequired(d) && !DsrPresent(m)) return TdLatchError(c, kTrcomNotConnected);
    return ENG_EVENT_IDLE;
  }
  return TdPassReceived(c, d->receive_buffer, count);
}

Status DeviceWrite(TdContext* c, OutBuf* buffer, uint16_t* count) {
  TrcomData* m = Mod(c);
  // Success can come with a short count, as the ring takes only what fits: 300 bytes offered to an
  // empty ring give 255. A refused write leaves the count unwritten, so it is zeroed below.
  if (FrameUartWrite(&m->uart, m->device.port, buffer->data, buffer->length, count) !=
      STATUS_SUCCESS) {
    *count = 0;
    return TdLatchError(c, kTrcomWriteFailed);
  }
  return STATUS_SUCCESS;
}

// Nothing is left to do here, because DeviceWrite has already copied the bytes into the transmit
// ring.
Status DeviceWriteDone(TdContext*, OutBuf*) {
  return STATUS_SUCCESS;
}

Status DeviceBufferFreed(TdContext* c, OutBuf*) {
  TrcomData* m = Mod(c);
  // The result is ignored, so freeing a buffer succeeds even when the port is no longer open.
  FrameUartFlush(&m->uart, m->device.port);
  return STATUS_SUCCESS;
}

Status DeviceSetInformation(TdContext*, DriverInfoRequest*) {
  return STATUS_SUCCESS;
}

// The entries are positional, and several hooks share a signature (connect, disconnect and read,
// for instance), so swapping two of them would still compile.
const TdDeviceHooks kHooks = {
    DeviceOpen, DeviceClose, DeviceInfo,      DeviceConnect,     DeviceDisconnect,
    DeviceRead, DeviceWrite, DeviceWriteDone, DeviceBufferFreed, DeviceSetInformation,
};

const TdModuleFacts kFacts = {
    "SERIAL",       kMessages,          TdLatchPolicy::kEveryCode, &kHooks,
    kTrcomTimedOut, TdTtyPhase::kWaits, TdUnboundReceive::kShown,
};

uint16_t LoadRoutine(void* link, uint16_t segment) {
  // The object is built in place in the module's own image, so it must never be deleted. The facts
  // and the UART layer are set up before TdLoad receives the module.
  auto* m = new (ModuleImageData(segment)) TrcomData{};
  m->td.facts = &kFacts;
  UartLayerInit(&m->uart);
  const Status status = TdLoad(m, link);
  if (status != STATUS_SUCCESS) return status;
  static_cast<ModuleLink*>(link)->resident_paras = ModuleResidentParas(sizeof(TrcomData));
  return STATUS_SUCCESS;
}

// The size has to cover the TrcomData that LoadRoutine constructs in the image.
const machine::ModuleDescriptor kDescriptor = {"TRCOM", LoadRoutine, sizeof(TrcomData)};

}  // namespace

// Accepts "Default" in any case, hex after a "0x" anywhere in the text, hex before an 'h', or else
// decimal: "0x3F8", "3F8h" and "1016" all give 0x3F8. Ports other than 2 to 4 get the first port's
// default. Empty text gives 0.
uint16_t TrcomParseIoBase(const char* text, uint16_t port) {
  if (SameText(text, "Default")) {
    switch (port) {
      case 2:
        return 0x2F8;
      case 3:
        return 0x3E8;
      case 4:
        return 0x2E8;
      default:
        return 0x3F8;
    }
  }
  const char* end = text + std::strlen(text);
  for (const char* p = text; p + 1 < end; ++p) {
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return ReadHex(p + 2, end);
  }
  for (const char* p = text; p < end; ++p) {
    if (*p == 'h' || *p == 'H') return ReadHex(text, p);
  }
  // Hex digits without a marker are not recognised: "3F8" stops at the 'F' and gives 3.
  return ReadDecimal(text);
}

// By default ports 2 and 4 share interrupt 3, and every other port number gets 4.
uint16_t TrcomParseInterrupt(const char* text, uint16_t port) {
  if (SameText(text, "Default")) return (port == 2 || port == 4) ? 3 : 4;
  return ReadDecimal(text);
}

const machine::ModuleDescriptor* TrcomModule() {
  return &kDescriptor;
}
