// The PC's serial ports: an 8250/16450/16550A-compatible UART per COM port, programmed through
// its eight I/O ports and interrupting through the 8259 on line 4 (COM1, COM3) or 3 (COM2,
// COM4).
//
// Each port's far end is a host byte stream: a pseudo-terminal (its slave path is printed so a
// user or a test can attach), a TCP connection to a loopback endpoint, a program started with
// its standard input and output as the line, or (for tests) any stream descriptor. Bytes move at
// the machine's service points; the line is not paced by the bit rate: a byte written to the
// transmitter leaves at once, and received bytes enter the receiver as fast as the receiver has
// room, so the host side never overruns it. A far end made from the machine's settings keeps to
// RTS/CTS flow control, as a modem does by default: while RTS is off its bytes wait at the far
// end instead of being lost (a program that keeps RTS off receives nothing); one attached as a
// descriptor sends freely unless a test asks for the flow control (SetRtsFlowControl). The far
// end's modem-status lines (CTS, DSR, DCD) are on while a far end is attached and its stream is
// open, and drop when it closes, also while its bytes are held back (the bytes already taken from
// it still arrive); a test sets them as it likes.
//
// Register model (offsets from the base):
//   0 RBR (read) / THR (write); DLL when DLAB (LCR bit 7) is set
//   1 IER (bits 0 received data, 1 transmitter empty, 2 line status, 3 modem status); DLM
//   2 IIR (read: bit 0 no interrupt, bits 1-3 the source, bits 6-7 FIFOs enabled) / FCR (write)
//   3 LCR, 4 MCR (DTR, RTS, OUT1, OUT2, loop), 5 LSR, 6 MSR, 7 SCR
// Interrupt priority: line status (06h), received data (04h; 0Ch for bytes below the FIFO
// trigger level), transmitter empty (02h), modem status (00h). The interrupt request reaches
// the 8259 only while OUT2 is on and the loop mode is off, and is raised on its rising edge.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "machine/faultline.h"
#include "machine/int14.h"
#include "machine/pollwork.h"

namespace machine {

class Machine;

inline constexpr int kComPorts = 4;
inline constexpr uint16_t kComBase[kComPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr int kComIrq[kComPorts] = {4, 3, 4, 3};

// Register offsets.
inline constexpr uint16_t kUartData = 0;
inline constexpr uint16_t kUartIer = 1;
inline constexpr uint16_t kUartIir = 2;  // read
inline constexpr uint16_t kUartFcr = 2;  // write
inline constexpr uint16_t kUartLcr = 3;
inline constexpr uint16_t kUartMcr = 4;
inline constexpr uint16_t kUartLsr = 5;
inline constexpr uint16_t kUartMsr = 6;
inline constexpr uint16_t kUartScr = 7;

// Register bits.
inline constexpr uint8_t kIerReceived = 0x01, kIerTransmit = 0x02, kIerLine = 0x04,
                         kIerModem = 0x08;
inline constexpr uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirTransmit = 0x02,
                         kIirReceived = 0x04, kIirLine = 0x06, kIirTimeout = 0x0C, kIirFifo = 0xC0;
inline constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04;
inline constexpr uint8_t kLcrDlab = 0x80;
inline constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08,
                         kMcrLoop = 0x10;
inline constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04,
                         kLsrFraming = 0x08, kLsrBreak = 0x10, kLsrThrEmpty = 0x20,
                         kLsrTxEmpty = 0x40, kLsrFifoError = 0x80;
inline constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
inline constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTrailingRi = 0x04,
                         kMsrDeltaDcd = 0x08, kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40,
                         kMsrDcd = 0x80;

inline constexpr int kUartFifoSize = 16;
// Bytes the transmitter may have queued towards the far end before it reports itself busy.
inline constexpr size_t kUartHostQueue = 4096;

enum class UartChip : uint8_t { k16450, k16550A };

// Where a port's line leads. Parsed from the machine's settings:
//   none                    nothing attached (all modem-status lines off)
//   pty                     a pseudo-terminal
//   tcp:127.0.0.1:5001      a TCP connection to a loopback endpoint (127.0.0.0/8 only)
//   exec:/path/prog args    a program, its standard input and output being the line (the words
//                           are split at blanks and passed as they are; no shell is involved)
enum class FarEndKind : uint8_t { kNone, kPty, kTcp, kExec };
struct FarEndSpec {
  FarEndKind kind = FarEndKind::kNone;
  uint32_t address = 0;  // kTcp: IPv4, host byte order
  uint16_t port = 0;
  std::vector<std::string> argv;  // kExec
};
bool ParseFarEnd(const std::string& text, FarEndSpec* spec, std::string* error);

// The far end's modem-status lines as the UART sees them.
struct ModemLines {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
};

class Uart {
 public:
  // Maps the eight ports at `base` and joins the machine's service points.
  Uart(Machine& machine, uint16_t base, int irq, UartChip chip = UartChip::k16550A);
  ~Uart();
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }

  // Attaches the far end (closing the one before). False with `error` filled when it cannot be
  // made; the line is then unattached.
  bool SetFarEnd(const FarEndSpec& spec, std::string* error);
  // Attaches a connected stream descriptor (socket, pipe-like pair, pty master); the UART owns
  // it from now on.
  void SetFarEndFd(int fd);
  void CloseFarEnd();
  // The machine is going away (the program ended): what the transmitter has sent is on the
  // line, so it is handed to the far end at once.
  void DeliverBeforeClose();
  bool far_end_open() const { return fd_ >= 0; }
  // Whether the far end sends only while RTS is on.
  void SetRtsFlowControl(bool on);
  // Puts a faulty stretch of line between the chip and the far end (machine/faultline.h), in
  // the directions `faults` names; it replaces the one before and stays across far ends.
  void SetLineFaults(const LineFaults& faults);
  // The fault line of each direction, or nullptr where the line is sound.
  const FaultLine* rx_faults() const { return fault_rx_.get(); }
  const FaultLine* tx_faults() const { return fault_tx_.get(); }
  // The slave device of a pseudo-terminal far end ("" for other kinds).
  const std::string& pty_path() const { return pty_path_; }

  // The far end's modem-status lines (delta bits and the modem-status interrupt follow).
  void SetModemLines(const ModemLines& lines);
  ModemLines modem_lines() const { return lines_; }

  // Bytes arriving on the line, as the receiver takes them: `errors` (parity, framing, break
  // bits of the LSR) go with each byte. A byte that finds the receiver full is lost and the
  // overrun bit is set (unlike bytes from a far end, which wait until there is room).
  void Receive(const uint8_t* data, size_t count, uint8_t errors = 0);
  // Bytes the transmitter sent that have not gone to a far end (kept while none is attached).
  std::string TakeTransmitted();

  // Moves bytes between the far end and the chip; run at the service points while it can have
  // work.
  void Poll();

  // Register access (what In/Out at base + offset do).
  uint8_t ReadRegister(uint16_t offset);
  void WriteRegister(uint16_t offset, uint8_t value);

  // For tests and the settings display.
  uint16_t divisor() const { return divisor_; }
  uint8_t lcr() const { return lcr_; }
  uint8_t mcr() const { return mcr_; }
  uint8_t ier() const { return ier_; }
  bool fifo_enabled() const { return fifo_enabled_; }
  uint32_t bit_rate() const { return divisor_ == 0 ? 0 : 115200u / divisor_; }
  size_t received_waiting() const { return rx_.size(); }
  // Bytes the transmitter has sent towards the line.
  uint64_t transmitted() const { return transmitted_; }

 private:
  struct RxByte {
    uint8_t value;
    uint8_t errors;
  };
  static uint8_t PortRead(void* context, uint16_t port);
  static void PortWrite(void* context, uint16_t port, uint8_t value);
  static void PollHook(void* context);

  int RxCapacity() const { return fifo_enabled_ ? kUartFifoSize : 1; }
  int TriggerLevel() const;
  uint8_t Identify() const;  // the IIR source bits of the highest pending condition, or kIirNone
  void UpdateIrq();
  void Transmit(uint8_t value);
  // The far end holds its bytes back while RTS is off.
  bool HeldBack() const { return rts_flow_ && (mcr_ & kMcrRts) == 0; }
  void TakeFromHost();
  void ReadFarEnd();
  bool FarEndHungUp() const;
  void FarEndGone();
  void FlushToHost();
  void LinesChanged(const ModemLines& before, const ModemLines& after);
  ModemLines EffectiveLines() const;
  void ChildCleanup();
  uint64_t NowMs();

  Machine& machine_;
  uint16_t base_;
  int irq_;
  UartChip chip_;

  // Registers.
  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, fcr_ = 0;
  uint16_t divisor_ = 0;
  uint8_t msr_deltas_ = 0;
  uint8_t lsr_errors_ = 0;  // overrun and the errors of the byte at the head, until LSR is read
  bool fifo_enabled_ = false;
  bool thre_pending_ = false;  // transmitter-empty interrupt waiting to be identified
  bool irq_line_ = false;
  // Raised while Poll can have work: a far end is attached, its bytes wait, or the chip was
  // reached (a register, the lines, received bytes) since the last poll that found nothing.
  PollWork poll_work_;
  std::deque<RxByte> rx_;
  bool rts_flow_ = false;  // the far end keeps to RTS/CTS flow control

  // Far end.
  ModemLines lines_;
  int fd_ = -1;
  bool fd_is_socket_ = false;
  pid_t child_ = -1;
  std::string pty_path_;
  std::vector<uint8_t> host_in_;  // read from the far end, not yet taken by the receiver
  std::string host_out_;          // sent by the transmitter, not yet written to the far end
  // Faulty line: what the transmitter sent passes fault_tx_ into wire_out_ on its way to the
  // far end; what the far end sent passes fault_rx_ into host_in_.
  std::unique_ptr<FaultLine> fault_rx_, fault_tx_;
  std::string wire_out_;
  // The transmitter's current run on a faulty line: when its first byte and its last byte were
  // sent.
  uint64_t run_start_ms_ = 0;
  uint64_t run_last_us_ = 0;
  uint64_t transmitted_ = 0;
};

// The machine's serial ports: the UARTs of COM1 to COM4 that exist, their far ends, the BIOS
// data area's list of their bases, and the DOS devices COM1 to COM4 and AUX.
//
// Settings ([serial] section of the machine's file):
//   COM1 = none | pty | tcp:127.0.0.1:5001 | exec:/path/prog args | absent
//   int14 = bios | digiboard | equinox   (who answers int 14h, machine/int14.h)
//   COM1.faults = drop=10 duplicate=10 reorder=10 seed=7   (machine/faultline.h)
// COM1 and COM2 exist by default (with nothing attached); COM3 and COM4 exist when named.
// "absent" removes a port.
struct SerialSettings {
  bool present[kComPorts] = {true, true, false, false};
  FarEndSpec far_end[kComPorts];
  Int14Driver int14 = Int14Driver::kBios;
  bool faulty[kComPorts] = {false, false, false, false};
  LineFaults faults[kComPorts];
};
bool ParseSerialSetting(const std::string& key, const std::string& value, SerialSettings* settings,
                        std::string* error);

class SerialPorts {
 public:
  // Builds the ports; a far end that cannot be made is reported in `error` (the port then has
  // nothing attached) and logged to standard error.
  SerialPorts(Machine& machine, const SerialSettings& settings, std::string* error = nullptr);
  ~SerialPorts();
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  // COM1 is index 0; nullptr for a port that does not exist.
  Uart* port(int index) { return index >= 0 && index < kComPorts ? ports_[index].get() : nullptr; }
  // Every port's Uart::DeliverBeforeClose.
  void DeliverBeforeClose();

 private:
  Machine* machine_ = nullptr;
  std::unique_ptr<Uart> ports_[kComPorts];
};

}  // namespace machine
