// Int 14h, the serial services: the BIOS's, or those of a port driver that the settings load in
// front of it and that takes int 14h over (the Digiboard driver, the Equinox SuperSerial driver).
// DX is the port: the index of its base in the BIOS data area's list (0040:0000, 0 for COM1 when
// COM1 exists). A port the list does not hold is left alone: the registers come back as they
// went in.
//
// The BIOS (functions 0 to 5; 4 and 5 as later BIOSes extended them) programs the port's UART and
// polls it; it keeps no buffer. Function 1 raises DTR and RTS, waits for DSR and CTS and then for
// the transmitter; function 2 raises DTR and waits for DSR and a byte. Each wait lasts at most the
// port's time-out (the byte at 0040:007C + DX, in seconds, 1 by default); a wait that ends
// unanswered sets AH bit 7 and nothing is sent or read.
//   AH=0 initialise: AL = rate (bits 7-5: 110 ... 9600), parity (bits 4-3: x0 none, 01 odd, 11
//        even), stop bits (bit 2: one, two), word length (bits 1-0: 10 seven, 11 eight bits);
//        returns the status
//   AH=1 send AL; AH = line status (bit 7 on a time-out)
//   AH=2 receive: AL = the byte, AH = its line errors (bit 7 on a time-out)
//   AH=3 status: AH = line status, AL = modem status
//   AH=4 extended initialise: AL = break (0 off, 1 on), BH = parity (0 none, 1 odd, 2 even,
//        3 mark, 4 space), BL = stop bits - 1, CH = data bits - 5, CL = rate code
//        (kInt14BiosRates); a value out of range changes nothing; returns the status
//   AH=5 modem control: AL=0 reads it into BL, AL=1 writes BL (bit 0 DTR, 1 RTS, 2 OUT1, 3 OUT2,
//        4 loop); returns the status
//
// A port driver owns its ports' buffers (kInt14ReceiveBuffer bytes in, kInt14TransmitBuffer
// out) and moves bytes between them and the UARTs at every service point, as its interrupt
// handler would: received bytes wait in its buffer, and bytes to send wait until the transmitter
// takes them, following the port's flow control. Receive flow control lets the far end send
// until kInt14HighWater bytes wait and again below kInt14LowWater (the flow line dropped and
// raised, or XOFF and XON sent); transmit flow control sends only while its line (CTS, DSR) is on
// and, with software flow control, while no XOFF of the far end is in force (XON and XOFF
// received are not stored). Functions 0 to 5 work on the buffers (status bit 0: a byte waits;
// function 1 stores the byte, function 2 takes one, each waiting as the BIOS does when it must)
// and function 4 knows the driver's own rates. The Digiboard driver:
//   AH=0 also DH = 0FFh when the port is not one it serves
//   AH=6 AL=0FFh: ES:BX = the driver's name ("DIGIBOARD ...")
//   AH=9 empties the port's transmit buffer; AX = 0
//   AH=0Bh drops DTR and RTS; AH=13h raises them
//   AH=0Eh write: CX bytes from ES:BX into the transmit buffer; AX = the bytes taken
//   AH=0Fh read: at most CX bytes into ES:BX; AX = the bytes read
//   AH=12h AX = the bytes in the transmit buffer; AH=15h AX = the bytes in the receive buffer
//   AH=1Eh flow control: BX bit 0 DTR and bit 1 RTS receive flow lines, bit 4 CTS and bit 5 DSR
//        transmit flow lines, high byte 7 software flow control; CL = XON, CH = XOFF
// The Equinox SuperSerial driver:
//   AX=0300h with DX=00FFh: AX = 55AAh (the driver is present)
//   AH=80h flow control: AL=0 reads it (BX, CL = XON, CH = XOFF), AL=1 sets it: BX bit 0
//        software flow control, bit 1 DTR/DSR, bit 2 RTS/CTS hardware flow control
//   AH=81h AX = the bytes in the receive buffer, BX = those in the transmit buffer
//   AH=82h read: at most CX bytes into ES:DI; AX = the bytes read
//   AH=83h write: CX bytes from ES:DI into the transmit buffer; AX = the bytes taken
//   AH=87h line bits: AL=0 reads them into BX, AL=1 sets them from BX (bit 0 DTR, bit 1 RTS)
// A block that does not lie wholly in the address space moves nothing (AX = 0).
#pragma once

#include <cstdint>
#include <deque>

#include "machine/arena.h"
#include "machine/regs.h"

namespace machine {

class Machine;
class Uart;

// Who answers int 14h ([serial] int14 = bios | digiboard | equinox).
enum class Int14Driver : uint8_t { kBios, kDigiboard, kEquinox };

// The rates of function 4's rate codes.
inline constexpr uint32_t kInt14BiosRates[] = {110,  150,   300,   600,   1200,  2400,  4800,
                                               9600, 19200, 38400, 57600, 76800, 115200};
inline constexpr uint32_t kInt14DigiRates[] = {110,    150,  300,   600,   1200,  2400,
                                               4800,   9600, 19200, 38400, 57600, 76800,
                                               115200, 50,   75,    134,   200,   1800};
inline constexpr uint32_t kInt14EquinoxRates[] = {110,    150,    300,    600,   1200,  2400,
                                                  4800,   9600,   19200,  38400, 57600, 76800,
                                                  115200, 230400, 460800, 921600};

inline constexpr uint16_t kInt14ReceiveBuffer = 4096;
inline constexpr uint16_t kInt14TransmitBuffer = 1024;
inline constexpr uint16_t kInt14HighWater = 3072;
inline constexpr uint16_t kInt14LowWater = 1024;

// Where the Digiboard driver keeps its name.
inline constexpr FarPtr kDigiboardName{0xF000, 0xE100};
// The Equinox driver's answer to its presence check.
inline constexpr uint16_t kEquinoxPresent = 0x55AA;

class SerialBios {
 public:
  // Installs int 14h (and, for a driver, its work at the service points).
  SerialBios(Machine& machine, Int14Driver driver);
  ~SerialBios();
  SerialBios(const SerialBios&) = delete;
  SerialBios& operator=(const SerialBios&) = delete;

  Int14Driver driver() const { return driver_; }
  // The bit rate port `dx` was last set to (0 for a port the list does not hold); rates above
  // what the UART's divisor can express are kept here.
  uint32_t bit_rate(uint16_t dx) const;
  // What a driver holds for port `dx` (0 for the BIOS).
  uint16_t receive_waiting(uint16_t dx) const;
  uint16_t transmit_waiting(uint16_t dx) const;

 private:
  // A port's flow control, in the driver's terms.
  struct Flow {
    bool receive_rts = false;
    bool receive_dtr = false;
    bool transmit_cts = false;
    bool transmit_dsr = false;
    bool software = false;
    uint8_t xon = 0x11;
    uint8_t xoff = 0x13;
  };
  struct Port {
    Uart* uart = nullptr;
    uint32_t rate = 0;
    std::deque<uint8_t> rx;
    std::deque<uint8_t> tx;
    Flow flow;
    uint16_t flow_word = 0;    // the flow control as the driver was given it (Equinox AH=80h)
    bool peer_xoff = false;    // the far end's XOFF holds our output
    bool throttled = false;    // our receive flow control holds the far end
    int control_to_send = -1;  // XON or XOFF waiting for the transmitter
  };

  static void Interrupt(void* context, Regs& regs);
  static void PollHook(void* context);
  void Call(Regs& regs);
  Port* PortOf(uint16_t dx);
  void Bios(Port* p, Regs& regs);
  void Driver(Port* p, Regs& regs);
  void Digiboard(Port* p, Regs& regs);
  void Equinox(Port* p, Regs& regs);
  void Status(Port* p, Regs& regs);
  void SetRate(Port* p, uint32_t rate);
  void SetLineControl(Port* p, uint8_t lcr_bits);
  void ExtendedInit(Port* p, const Regs& regs, const uint32_t* rates, uint16_t count);
  void SetLines(Port* p, uint8_t bits, uint8_t mask);
  // Waits (yielding) until `ready` holds or the port's time-out has passed.
  template <typename Ready>
  bool Wait(uint16_t dx, Ready ready);
  uint16_t ReadBlock(Port* p, FarPtr at, uint16_t count);
  uint16_t WriteBlock(Port* p, FarPtr at, uint16_t count);
  void Pump(Port* p);
  void Throttle(Port* p, bool on);

  Machine& machine_;
  Int14Driver driver_;
  Port ports_[4];
};

}  // namespace machine
