// The int 14h serial transports: TRBIOS14 (the BIOS's serial services with the extended
// functions 4 and 5), TRDIGI14 (the Digiboard driver's int 14h interface) and TREQNX14 (the
// Equinox SuperSerial driver's). Each is the transport-driver framework (net/tdframe.h) with its
// own device hooks; the port driver owns the buffers and the interrupt, and the transport polls
// it through int 14h with DX = PortNumber - 1.
//
// Settings: the transport's own section gives DeviceName (kept, addresses nothing); the entry's
// device section ([Serial Port]) gives the port, rate and line format, DTR and RTS, and for the
// two port drivers the flow control.
//
// Beyond the calls the drivers are given, two things are this system's own: a write reports the
// bytes the port driver took (a byte whose send timed out, or that found the driver's buffer
// full, is sent again later), and a line whose DSR was seen and then dropped (the far end hung
// up) ends the session with "Serial Port Not Connected" once the bytes already received are read.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "machine/regs.h"
#include "net/tdframe.h"

inline constexpr uint16_t kInt14TransportType = 3;

// The messages of the three modules.
inline constexpr uint16_t kInt14OpenFailed = 1;    // "Device Open Failed"
inline constexpr uint16_t kInt14BadHandle = 2;     // "Invalid Device Handle"
inline constexpr uint16_t kInt14BadRate = 3;       // "Invalid Baud Rate Selected"
inline constexpr uint16_t kInt14NotConnected = 5;  // "Serial Port Not Connected"
inline constexpr uint16_t kInt14TimedOut = 6;      // "Operation timed out"
extern const TdMessageRow kInt14Messages[];

inline constexpr uint16_t kInt14DeviceNameSize = 60;  // 59 characters and the terminator

// ReceiveFlowControl and TransmitFlowControl.
inline constexpr uint8_t kInt14FlowNone = 0;
inline constexpr uint8_t kInt14ReceiveRts = 1, kInt14ReceiveDtr = 2;
inline constexpr uint8_t kInt14TransmitCts = 1, kInt14TransmitDsr = 2;

// The device record (the context's device data).
struct Int14Device {
  uint16_t port_in_use;     // 0 when not connected
  uint8_t* receive_buffer;  // OutBufLength bytes
  char device_name[kInt14DeviceNameSize];
  uint16_t port;  // PortNumber
  uint32_t rate;  // BaudRate
  uint16_t stop_bits;
  uint16_t data_bits;
  uint8_t parity;  // 0 none, 1 odd, 2 even
  bool dtr;
  bool rts;
  // The port drivers' flow control.
  uint8_t xon_char;
  uint8_t xoff_char;
  uint16_t io_base;
  uint16_t irq;
  bool software_flow;
  uint8_t receive_flow;   // kInt14FlowNone, kInt14ReceiveRts, kInt14ReceiveDtr
  uint8_t transmit_flow;  // kInt14FlowNone, kInt14TransmitCts, kInt14TransmitDsr
  // TRDIGI14: the value the driver's second initialisation answered (0FFFFh: none).
  uint16_t buffer_value;
  bool dsr_seen;  // the line's DSR was on since the connect
};

// A module's data: the framework's part first (its context is the instance), then the device.
struct Int14Data {
  TdModule td;
  Int14Device device;
};

// What each module adds to the shared open: its own section and whether it reads the flow
// control keys.
struct Int14Kind {
  const char* section;  // "Int 14 - Bios", "Int 14 - Digiboard", "Int 14 - Equinox SuperSerial"
  bool flow_keys;
};

// The shared device hooks.
Int14Device* Int14DeviceOf(TdContext* context);
Status Int14Open(TdContext* context, PdOpenParams* params, const Int14Kind& kind);
Status Int14Close(TdContext* context, void* argument);
Status Int14Info(TdContext* context, uint8_t* record);
Status Int14Zero(TdContext* context, OutBuf* buffer);
Status Int14SetInformation(TdContext* context, DriverInfoRequest* request);

// Int 14h with the registers as given, and with DX = the record's port - 1.
machine::Regs Int14Call(machine::Regs regs);
machine::Regs Int14Call(const Int14Device* d, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0);
// The rate's code in `rates` (its index), or -1 when it is not there.
int Int14RateCode(uint32_t rate, const uint32_t* rates, int count);
// Function 4 with AL = 0 and the record's line format and `rate_code`.
void Int14ExtendedInit(const Int14Device* d, int rate_code);
// The device record's line bits for the port drivers: bit 0 DTR, bit 1 RTS, with the receive
// flow control's line added.
uint16_t Int14LineBits(const Int14Device* d);
// Notes whether the modem status `msr` (function 3's AL) shows DSR.
void Int14NoteDsr(Int14Device* d, uint8_t msr);
// For the read hooks: `count` bytes in the receive buffer are passed up. None gives
// ENG_EVENT_IDLE, or the not-connected error when the port's status shows that DSR, once seen,
// has dropped.
Status Int14Deliver(TdContext* context, uint16_t count);

// The port drivers' block calls: the function that answers the bytes waiting in AX, the block
// read and the block write (CX bytes at ES and `offset`, BX or DI; AX the bytes moved).
struct Int14Blocks {
  uint16_t waiting_ax;
  uint16_t read_ax;
  uint16_t write_ax;
  uint16_t machine::Regs::*offset;
};
// The port drivers' read hook: the bytes waiting, at most OutBufLength, read into the receive
// buffer and handed over (Int14Deliver); no block read when none wait.
Status Int14ReadBlocks(TdContext* context, const Int14Blocks& blocks);
// The port drivers' write hook: the count is what the driver took, never more than was given;
// nothing when the data lies outside the address space the driver reaches.
Status Int14WriteBlocks(TdContext* context, const Int14Blocks& blocks, const OutBuf* buffer,
                        uint16_t* count);
// The disconnect hooks: "Invalid Device Handle" when the port in use is not the record's;
// otherwise `drop` lowers the port's lines and the port is forgotten.
Status Int14Disconnect(TdContext* context, void (*drop)(const Int14Device* d));

// The modules' load routine: the module's data in its image, its facts, the framework's load.
uint16_t Int14Load(void* link, uint16_t segment, const TdModuleFacts* facts);
template <const TdModuleFacts* Facts>
uint16_t Int14LoadRoutine(void* link, uint16_t segment) {
  return Int14Load(link, segment, Facts);
}

const machine::ModuleDescriptor* TrBios14Module();
const machine::ModuleDescriptor* TrDigi14Module();
const machine::ModuleDescriptor* TrEqnx14Module();
