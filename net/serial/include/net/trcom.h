// TRCOM: the serial transport for a direct or modem line on a PC serial port, driven through
// the UART layer (net/uartlayer.h) beneath the transport-driver framework (net/tdframe.h).
//
// Settings: the entry's device section ([Serial Port]) gives the port, rate, I/O base,
// interrupt line, line format and flow control. The port named by PortNumber is the one opened.
#pragma once

#include <cstdint>

#include "machine/overlay.h"
#include "net/tdframe.h"
#include "net/uartlayer.h"

inline constexpr uint16_t kTrcomTransportType = 3;

// TRCOM's messages.
inline constexpr uint16_t kTrcomOpenFailed = 1;    // "Device Open Failed"
inline constexpr uint16_t kTrcomBadParameter = 2;  // "Bad Device Parameter"
inline constexpr uint16_t kTrcomReadFailed = 3;    // "Device Read Failed"
inline constexpr uint16_t kTrcomWriteFailed = 4;   // "Device Write Failed"
inline constexpr uint16_t kTrcomNotConnected = 5;  // "Serial Port Not Connected"
// The server sent nothing for too long during the start, after its detect string (the TTY
// phase before it has no bound: a person may be logging on to a terminal server).
inline constexpr uint16_t kTrcomTimedOut = 6;  // "Operation timed out"

// The device record (the context's device data).
struct TrcomDevice {
  uint16_t port;
  uint32_t rate;
  uint16_t irq;
  uint16_t io_base;
  UartFlowSettings flow;
  UartLineFormat format;
  uint8_t* receive_buffer;  // OutBufLength bytes
};

// The module's data: the framework's part first (its context is the instance), then the
// device record and the UART layer the interrupt handler shares.
struct TrcomData {
  TdModule td;
  TrcomDevice device;
  UartLayer uart;
  uint32_t lost_reported;  // receive-ring losses already logged
};

// Reads an IOBase text: "Default" (any case) gives the port's standard base; a text holding
// "0x"/"0X" is the hexadecimal digits after it; a text with 'h'/'H' is hexadecimal up to it;
// anything else decimal.
uint16_t TrcomParseIoBase(const char* text, uint16_t port);
// Reads an Interrupt text: "Default" gives 3 for ports 2 and 4, else 4; otherwise decimal.
uint16_t TrcomParseInterrupt(const char* text, uint16_t port);

const machine::ModuleDescriptor* TrcomModule();
