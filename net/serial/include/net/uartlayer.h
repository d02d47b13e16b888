// The UART layer: one serial port on an 8250/16450/16550-compatible UART, driven through its
// I/O ports with an interrupt handler that fills a receive ring and drains a transmit ring. The
// serial transport and the modem detection module each carry it.
//
// All of the layer's state is one UartLayer record, kept in the carrying module's data and
// shared with the interrupt handler (the handler's vector context is the record). Only one port
// is open per record. Every procedure takes the port number first; a port that is not the open
// one gives kUartNotOpenData (read, write) or kUartNotOpen (the others).
//
// Hand-over between the handler and the main line: the handler writes the receive ring and its
// count, the kept statuses and the flags, and reads the transmit ring; the main line reads the
// receive ring and writes the transmit ring. Pointer and count updates shared with the handler
// are made with interrupts off; the copying between them runs with interrupts on.
#pragma once

#include <cstdint>

#include "engine/status.h"
#include "machine/pic.h"

// UartFlowSettings control flags.
inline constexpr uint8_t kUartDtrOn = 0x01;    // DTR requested on
inline constexpr uint8_t kUartDtrFlow = 0x02;  // DTR is the receive flow-control line
inline constexpr uint8_t kUartCtsFlow = 0x08;  // CTS transmit flow control
inline constexpr uint8_t kUartDsrFlow = 0x10;  // DSR transmit flow control
// UartFlowSettings flow flags.
inline constexpr uint8_t kUartHonourXon = 0x01;  // honour XON/XOFF from the peer
inline constexpr uint8_t kUartSendXon = 0x02;    // send XON/XOFF to the peer
inline constexpr uint8_t kUartErrorChar = 0x04;  // replace bytes received with an error
inline constexpr uint8_t kUartRtsOn = 0x40;      // RTS requested on
inline constexpr uint8_t kUartRtsFlow = 0x80;    // RTS is the receive flow-control line

struct UartFlowSettings {
  uint8_t control_flags;
  uint8_t flow_flags;
  uint8_t error_char;
  uint8_t xon_char;
  uint8_t xoff_char;
};

// Parity values.
inline constexpr uint8_t kUartParityNone = 0, kUartParityOdd = 1, kUartParityEven = 2,
                         kUartParityMark = 3, kUartParitySpace = 4;
struct UartLineFormat {
  uint8_t data_bits;  // 5 to 8
  uint8_t parity;     // kUartParity*
  uint8_t stop_bits;  // 0 one; other values two (one and a half with 5 data bits)
};

// State flags.
inline constexpr uint16_t kUartTxRunning = 0x02;
inline constexpr uint16_t kUartXoffToSend = 0x04;
inline constexpr uint16_t kUartXonToSend = 0x08;
inline constexpr uint16_t kUartThrottled = 0x10;
inline constexpr uint16_t kUartReleased = 0x20;
inline constexpr uint16_t kUartTxFlushed = 0x80;
inline constexpr uint16_t kUartPriorityRaised = 0x100;
inline constexpr uint16_t kUartOurXoff = 0x200;
inline constexpr uint16_t kUartPeerXoff = 0x400;

inline constexpr uint16_t kUartClosed = 0xFFFF;
inline constexpr uint16_t kUartRxRingSize = 4096;  // one slot stays empty: 4095 bytes
inline constexpr uint16_t kUartTxRingSize = 256;   // 255 bytes
inline constexpr uint16_t kUartRxHighWater = 3072;
inline constexpr uint16_t kUartRxLowWater = 1024;
inline constexpr uint32_t kUartDefaultRate = 9600;

// Results.
inline constexpr Status kUartInUse = 0x8000;        // open: a port is already open
inline constexpr Status kUartNotOpenData = 0x8001;  // read, write: not the open port
inline constexpr Status kUartNotOpen = 0xFFFF;      // the others: not the open port
inline constexpr Status kUartBadLine = 0x8002;      // open: an interrupt line this layer
                                                    // does not serve (8 and above)
inline constexpr Status kUartBadFormat = 0xFFFF;    // set line format: out of range

// Modem-status bits of FrameUartGetStatus.
inline constexpr uint16_t kUartStatusCts = 0x10;
inline constexpr uint16_t kUartStatusDsr = 0x20;

struct UartLayer {
  UartFlowSettings flow;
  UartLineFormat format;
  uint16_t port;  // kUartClosed when closed
  uint16_t io_base;
  uint32_t rate;
  uint16_t state;
  uint8_t modem_status;
  uint8_t modem_control;     // as last written
  uint8_t line_status;       // the last read, with the error bits of received bytes added
  uint8_t interrupt_enable;  // as last written
  uint8_t rx[kUartRxRingSize];
  uint16_t rx_write, rx_read, rx_count;
  uint8_t tx[kUartTxRingSize];
  uint16_t tx_write, tx_read;
  uint16_t rx_high, rx_low;
  uint16_t irq;
  machine::InterruptVector saved_vector;
  // Bytes lost because the receive ring was full (besides the overrun bit in line_status).
  uint32_t rx_lost;
};

// Sets up a closed layer with the default rate and format (8 data bits, no parity, one stop).
void UartLayerInit(UartLayer* layer);

Status FrameUartOpen(UartLayer* layer, uint16_t port, uint16_t irq, uint16_t io_base, bool reset);
Status FrameUartClose(UartLayer* layer, uint16_t port);
Status FrameUartRead(UartLayer* layer, uint16_t port, uint8_t* buffer, uint16_t maximum,
                     uint16_t* count);
Status FrameUartWrite(UartLayer* layer, uint16_t port, const uint8_t* data, uint16_t length,
                      uint16_t* count);
Status FrameUartFlush(UartLayer* layer, uint16_t port);
// kUartBadRate for rate 0, and for rates below 2, whose divisor the latch cannot hold.
inline constexpr Status kUartBadRate = 19;
Status FrameUartSetBaud(UartLayer* layer, uint16_t port, uint32_t rate);
Status FrameUartSetLineFormat(UartLayer* layer, uint16_t port, const UartLineFormat* format);
Status FrameUartSetFlowControl(UartLayer* layer, uint16_t port, const UartFlowSettings* flow);
Status FrameUartSetModemControl(UartLayer* layer, uint16_t port, uint16_t value);
uint16_t FrameUartGetStatus(UartLayer* layer, uint16_t port);

// The divisor latch value for a rate (0 for a rate that has none), and the line-control value
// of a format.
uint16_t UartDivisor(uint32_t rate);
uint8_t UartLineControl(const UartLineFormat& format);
