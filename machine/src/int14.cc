/*
 * Serves interrupt 14h for four port numbers, either straight on the UART, as a BIOS does, or
 * through per-port receive and transmit buffers, as a Digiboard or Equinox driver does. Call finds
 * the UART through the port table in the BIOS data area and passes the registers to the plain or
 * the buffered set of functions. In the buffered modes Pump moves bytes between UART and buffers
 * and applies flow control; it runs from the poll hook and from the calls that send or move
 * blocks. Timed waits service the machine between tests.
 */
#include "machine/int14.h"

#include <cstring>
#include <iterator>

#include "machine/bda.h"
#include "machine/machine.h"
#include "machine/uart.h"

namespace machine {

namespace {

constexpr uint8_t kTimedOut = 0x80;  // AH bit 7 of the status
constexpr uint32_t kUartClock = 115200;
// Indexed by the top three bits of AL in function 0.
constexpr uint32_t kInitRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
constexpr char kDigiName[] = "DIGIBOARD UNIVERSAL INT 14H DRIVER";
constexpr uint16_t kEquinoxProbePort = 0x00FF;
// Digiboard flow word.
constexpr uint16_t kDigiDtrFlow = 0x01, kDigiRtsFlow = 0x02, kDigiCtsFlow = 0x10,
                   kDigiDsrFlow = 0x20, kDigiSoftware = 0x0700;
// Equinox flow flags.
constexpr uint16_t kEqnxSoftware = 0x01, kEqnxDtrDsr = 0x02, kEqnxRtsCts = 0x04;

}  // namespace

SerialBios::SerialBios(Machine& machine, Int14Driver driver) : machine_(machine), driver_(driver) {
  machine_.pic().SetVector(0x14, {&SerialBios::Interrupt, this});
  // Wait reads this byte as seconds, so each port starts with a one-second limit that the program
  // can change.
  for (uint16_t dx = 0; dx < 4; ++dx) machine_.arena().Write8(kBdaComTimeout + dx, 1);
  if (driver_ == Int14Driver::kDigiboard) {
    // The text goes into the machine's own memory, closing zero included, because Digiboard
    // function 06h returns a far pointer to it.
    uint8_t* name = machine_.arena().At(kDigiboardName, sizeof(kDigiName));
    if (name != nullptr) std::memcpy(name, kDigiName, sizeof(kDigiName));
  }
  // The plain BIOS keeps no buffers, so it has nothing to pump between calls.
  if (driver_ != Int14Driver::kBios) machine_.AddPollHook(&SerialBios::PollHook, this);
}

SerialBios::~SerialBios() {
  if (driver_ != Int14Driver::kBios) machine_.RemovePollHook(&SerialBios::PollHook, this);
  machine_.pic().SetVector(0x14, {});
}

void SerialBios::Interrupt(void* context, Regs& regs) {
  static_cast<SerialBios*>(context)->Call(regs);
}

void SerialBios::PollHook(void* context) {
  auto* s = static_cast<SerialBios*>(context);
  for (uint16_t dx = 0; dx < 4; ++dx) {
    Port* p = s->PortOf(dx);
    if (p != nullptr) s->Pump(p);
  }
}

// The base address is read from the BIOS data area on each call, so a program that rewrites the
// table is followed at once. The buffers stay with the DX number, whichever UART it now names. The
// result is null for DX above 3, a zero base, or a base that no UART has.
SerialBios::Port* SerialBios::PortOf(uint16_t dx) {
  if (dx >= 4) return nullptr;
  const uint16_t base = machine_.arena().Read16(kBdaComBase + 2u * dx);
  Port* p = &ports_[dx];
  p->uart = nullptr;
  if (base == 0) return nullptr;
  for (int i = 0; i < kComPorts; ++i) {
    Uart* u = machine_.serial().port(i);
    if (u != nullptr && u->base() == base) p->uart = u;
  }
  return p->uart != nullptr ? p : nullptr;
}

uint32_t SerialBios::bit_rate(uint16_t dx) const {
  return dx < 4 ? ports_[dx].rate : 0;
}
uint16_t SerialBios::receive_waiting(uint16_t dx) const {
  return dx < 4 ? static_cast<uint16_t>(ports_[dx].rx.size()) : 0;
}
uint16_t SerialBios::transmit_waiting(uint16_t dx) const {
  return dx < 4 ? static_cast<uint16_t>(ports_[dx].tx.size()) : 0;
}

void SerialBios::Call(Regs& regs) {
  // The probe comes before PortOf, which would reject DX = 00FFh as a port number and leave the
  // registers unanswered.
  if (driver_ == Int14Driver::kEquinox && regs.ax == 0x0300 && regs.dx == kEquinoxProbePort) {
    regs.ax = kEquinoxPresent;
    return;
  }
  Port* p = PortOf(regs.dx);
  if (p == nullptr) {
    // The Digiboard driver says so for a port it does not serve; the others leave it alone.
    if (driver_ == Int14Driver::kDigiboard && regs.ah() == 0) regs.set_dh(0xFF);
    return;
  }
  if (driver_ == Int14Driver::kBios) {
    Bios(p, regs);
  } else {
    Driver(p, regs);
  }
}

// Returns line status in AH and modem status in AL. With a buffered driver the data-ready bit
// tells whether rx holds a byte, since Pump may already have emptied the UART.
void SerialBios::Status(Port* p, Regs& regs) {
  uint8_t line = p->uart->ReadRegister(kUartLsr);
  if (driver_ != Int14Driver::kBios) {
    line = static_cast<uint8_t>((line & ~kLsrDataReady) | (p->rx.empty() ? 0 : kLsrDataReady));
  }
  regs.set_ah(line);
  regs.set_al(p->uart->ReadRegister(kUartMsr));
}

void SerialBios::SetRate(Port* p, uint32_t rate) {
  p->rate = rate;
  // 9600 gives divisor 12; 110 gives 1047, written as 17h and then 04h.
  uint32_t divisor = kUartClock / rate;
  if (divisor == 0) divisor = 1;  // faster than the UART's clock: the board's own
  const uint8_t lcr = p->uart->ReadRegister(kUartLcr);
  // While DLAB is set, the data and interrupt-enable addresses reach the two divisor bytes. It has
  // to be cleared again, or the next byte sent would change the speed.
  p->uart->WriteRegister(kUartLcr, lcr | kLcrDlab);
  p->uart->WriteRegister(kUartData, static_cast<uint8_t>(divisor));
  p->uart->WriteRegister(kUartIer, static_cast<uint8_t>(divisor >> 8));
  p->uart->WriteRegister(kUartLcr, lcr & ~kLcrDlab);
}

void SerialBios::SetLineControl(Port* p, uint8_t lcr_bits) {
  // Bit 7 is DLAB; masking it keeps the data register reachable whatever the caller passes.
  p->uart->WriteRegister(kUartLcr, lcr_bits & 0x7F);
}

void SerialBios::ExtendedInit(Port* p, const Regs& regs, const uint32_t* rates, uint16_t count) {
  // A value out of range leaves the port as it was; the callers then report its status as usual.
  if (regs.al() > 1 || regs.bh() > 4 || regs.bl() > 1 || regs.ch() > 3 || regs.cl() >= count) {
    return;
  }
  static constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
  // CH = 3, BL = 0, BH = 2 and AL = 0 give 1Bh: eight data bits, one stop bit, even parity.
  SetLineControl(p, static_cast<uint8_t>(regs.ch() | (regs.bl() << 2) | kParityBits[regs.bh()] |
                                         (regs.al() << 6)));
  SetRate(p, rates[regs.cl()]);
}

// Changes just the bits in mask; the other modem control bits keep their values.
void SerialBios::SetLines(Port* p, uint8_t bits, uint8_t mask) {
  const uint8_t mcr = p->uart->ReadRegister(kUartMcr);
  p->uart->WriteRegister(kUartMcr, static_cast<uint8_t>((mcr & ~mask) | (bits & mask)));
}

// Tests ready until it holds or the port's time limit runs out. The test comes before the clock
// check, so a limit of zero still gives one try. Between tests the time slice is released and the
// machine serviced, so other work goes on during the wait.
template <typename Ready>
bool SerialBios::Wait(uint16_t dx, Ready ready) {
  Clock& clock = machine_.clock();
  const uint64_t limit = uint64_t{machine_.arena().Read8(kBdaComTimeout + dx)} * 1000000;
  const uint64_t start = clock.NowMicros();
  for (;;) {
    if (ready()) return true;
    if (clock.NowMicros() - start >= limit) return false;
    clock.ReleaseTimeSlice();
    machine_.ServicePoint();
  }
}

void SerialBios::Bios(Port* p, Regs& regs) {
  Uart* u = p->uart;
  const uint16_t dx = regs.dx;
  switch (regs.ah()) {
    case 0: {
      const uint8_t al = regs.al();
      // Bit 3 turns parity on and bit 4 then picks even (18h) over odd (08h). AL = E3h has bit 3
      // clear, so it gives no parity, line control 03h and 9600 from rate index 7.
      const uint8_t parity = (al & 0x08) == 0 ? 0 : (al & 0x10) != 0 ? 0x18 : 0x08;
      SetLineControl(p, static_cast<uint8_t>((al & 0x07) | parity));
      SetRate(p, kInitRates[al >> 5]);
      Status(p, regs);
      return;
    }
    case 1: {
      SetLines(p, kMcrDtr | kMcrRts, kMcrDtr | kMcrRts);
      // Sending needs DSR and CTS both up and an empty holding register. If the limit passes
      // first, the byte is not written and AH reports bit 7.
      const bool ready = Wait(dx, [u] {
        const uint8_t msr = u->ReadRegister(kUartMsr);
        return (msr & (kMsrDsr | kMsrCts)) == (kMsrDsr | kMsrCts) &&
               (u->ReadRegister(kUartLsr) & kLsrThrEmpty) != 0;
      });
      if (ready) u->WriteRegister(kUartData, regs.al());
      regs.set_ah(static_cast<uint8_t>(u->ReadRegister(kUartLsr) | (ready ? 0 : kTimedOut)));
      return;
    }
    case 2: {
      SetLines(p, kMcrDtr, kMcrDtr);
      const bool ready = Wait(dx, [u] {
        return (u->ReadRegister(kUartMsr) & kMsrDsr) != 0 &&
               (u->ReadRegister(kUartLsr) & kLsrDataReady) != 0;
      });
      if (!ready) {
        regs.set_ah(static_cast<uint8_t>(u->ReadRegister(kUartLsr) | kTimedOut));
        return;
      }
      const uint8_t line = u->ReadRegister(kUartLsr);
      regs.set_al(u->ReadRegister(kUartData));
      // After a received byte AH holds error bits alone, unlike the full line status returned with
      // a timeout.
      regs.set_ah(line & kLsrErrors);
      return;
    }
    case 3:
      Status(p, regs);
      return;
    case 4:
      ExtendedInit(p, regs, kInt14BiosRates, std::size(kInt14BiosRates));
      Status(p, regs);
      return;
    case 5:
      if (regs.al() == 0) {
        // Five modem control bits are exposed, here for reading and below for writing.
        regs.set_bl(u->ReadRegister(kUartMcr) & 0x1F);
      } else if (regs.al() == 1) {
        SetLines(p, regs.bl(), 0x1F);
      } else {
        return;
      }
      Status(p, regs);
      return;
    default:
      return;
  }
}

// What a port driver does for functions 0 to 5: the BIOS's calls over its buffers.
void SerialBios::Driver(Port* p, Regs& regs) {
  const uint16_t dx = regs.dx;
  switch (regs.ah()) {
    case 1: {
      // Waits for room in tx, not for the line; the Pump that follows sends the byte at once if
      // the UART and flow control allow it.
      const bool ready = Wait(dx, [p] { return p->tx.size() < kInt14TransmitBuffer; });
      if (ready) p->tx.push_back(regs.al());
      Pump(p);
      Status(p, regs);
      if (!ready) regs.set_ah(regs.ah() | kTimedOut);
      return;
    }
    case 2: {
      const bool ready = Wait(dx, [p] { return !p->rx.empty(); });
      // Status fills AL with the modem lines, so the received byte has to be stored after it. On a
      // timeout AL keeps the modem status.
      Status(p, regs);
      if (!ready) {
        regs.set_ah(regs.ah() | kTimedOut);
        return;
      }
      regs.set_ah(regs.ah() & kLsrErrors);
      regs.set_al(p->rx.front());
      p->rx.pop_front();
      return;
    }
    case 4: {
      const bool digi = driver_ == Int14Driver::kDigiboard;
      ExtendedInit(p, regs, digi ? kInt14DigiRates : kInt14EquinoxRates,
                   digi ? std::size(kInt14DigiRates) : std::size(kInt14EquinoxRates));
      Status(p, regs);
      return;
    }
    case 0:
    case 3:
    case 5:
      // These functions act on the UART registers, yet the status they return still describes the
      // buffer, because Status looks at driver_.
      Bios(p, regs);
      return;
    default:
      if (driver_ == Int14Driver::kDigiboard) {
        Digiboard(p, regs);
      } else {
        Equinox(p, regs);
      }
      return;
  }
}

void SerialBios::Digiboard(Port* p, Regs& regs) {
  switch (regs.ah()) {
    case 0x06:
      if (regs.al() != 0xFF) return;
      regs.es = kDigiboardName.seg;
      regs.bx = kDigiboardName.off;
      return;
    case 0x09:
      // Drops the bytes still buffered; one already written to the UART is not recalled.
      p->tx.clear();
      regs.ax = 0;
      return;
    case 0x0B:
      SetLines(p, 0, kMcrDtr | kMcrRts);
      return;
    case 0x13:
      SetLines(p, kMcrDtr | kMcrRts, kMcrDtr | kMcrRts);
      return;
    case 0x0E:
      regs.ax = WriteBlock(p, FarPtr{regs.es, regs.bx}, regs.cx);
      return;
    case 0x0F:
      regs.ax = ReadBlock(p, FarPtr{regs.es, regs.bx}, regs.cx);
      return;
    case 0x12:
      regs.ax = static_cast<uint16_t>(p->tx.size());
      return;
    case 0x15:
      regs.ax = static_cast<uint16_t>(p->rx.size());
      return;
    case 0x1E: {
      const uint16_t w = regs.bx;
      p->flow_word = w;
      // A word of 12h turns on RTS for receiving and CTS for sending; any bit of 0700h turns on
      // software flow control, with its two characters taken from CL and CH.
      p->flow = Flow{(w & kDigiRtsFlow) != 0,
                     (w & kDigiDtrFlow) != 0,
                     (w & kDigiCtsFlow) != 0,
                     (w & kDigiDsrFlow) != 0,
                     (w & kDigiSoftware) != 0,
                     regs.cl(),
                     regs.ch()};
      // An XOFF received under the old settings would otherwise go on holding back output if
      // software flow control is still on.
      p->peer_xoff = false;
      return;
    }
    default:
      return;
  }
}

void SerialBios::Equinox(Port* p, Regs& regs) {
  switch (regs.ah()) {
    case 0x80:
      if (regs.al() == 0) {
        regs.bx = p->flow_word;
        regs.set_cl(p->flow.xon);
        regs.set_ch(p->flow.xoff);
        return;
      }
      if (regs.al() != 1) return;
      {
        const uint16_t f = regs.bx;
        p->flow_word = f;
        // One Equinox flag governs both directions: 04h sets RTS for receiving and CTS for
        // sending, 02h does the same with DTR and DSR.
        p->flow = Flow{(f & kEqnxRtsCts) != 0,
                       (f & kEqnxDtrDsr) != 0,
                       (f & kEqnxRtsCts) != 0,
                       (f & kEqnxDtrDsr) != 0,
                       (f & kEqnxSoftware) != 0,
                       regs.cl(),
                       regs.ch()};
        p->peer_xoff = false;
      }
      return;
    case 0x81:
      regs.ax = static_cast<uint16_t>(p->rx.size());
      regs.bx = static_cast<uint16_t>(p->tx.size());
      return;
    case 0x82:
      regs.ax = ReadBlock(p, FarPtr{regs.es, regs.di}, regs.cx);
      return;
    case 0x83:
      regs.ax = WriteBlock(p, FarPtr{regs.es, regs.di}, regs.cx);
      return;
    case 0x87:
      if (regs.al() == 0) {
        regs.bx = p->uart->ReadRegister(kUartMcr) & (kMcrDtr | kMcrRts);
        return;
      }
      if (regs.al() != 1) return;
      SetLines(p, static_cast<uint8_t>(regs.bx), kMcrDtr | kMcrRts);
      return;
    default:
      return;
  }
}

// Moves up to count bytes without waiting and returns how many were moved. If the destination is
// not within memory it returns 0 and the bytes stay in rx.
uint16_t SerialBios::ReadBlock(Port* p, FarPtr at, uint16_t count) {
  Pump(p);
  if (count > p->rx.size()) count = static_cast<uint16_t>(p->rx.size());
  uint8_t* to = machine_.arena().At(at, count);
  if (to == nullptr || count == 0) return 0;
  for (uint16_t i = 0; i < count; ++i) {
    to[i] = p->rx.front();
    p->rx.pop_front();
  }
  Pump(p);  // the far end may send again
  return count;
}

uint16_t SerialBios::WriteBlock(Port* p, FarPtr at, uint16_t count) {
  // The subtraction relies on tx not exceeding kInt14TransmitBuffer, which function 1 and the
  // clipping below both keep to.
  const size_t room = kInt14TransmitBuffer - p->tx.size();
  if (count > room) count = static_cast<uint16_t>(room);
  const uint8_t* from = machine_.arena().At(at, count);
  if (from == nullptr || count == 0) return 0;
  p->tx.insert(p->tx.end(), from, from + count);
  Pump(p);
  // The return value may be less than the caller asked for, and the remainder is for the caller to
  // send again.
  return count;
}

// Asks the far end to stop or go on, by dropping or raising the chosen lines, by queueing XOFF or
// XON, or both. There is one slot for the control byte, so a newer one replaces an older one that
// has not gone out.
void SerialBios::Throttle(Port* p, bool on) {
  p->throttled = on;
  uint8_t lines = 0;
  if (p->flow.receive_rts) lines |= kMcrRts;
  if (p->flow.receive_dtr) lines |= kMcrDtr;
  if (lines != 0) SetLines(p, on ? 0 : lines, lines);
  if (p->flow.software) p->control_to_send = on ? p->flow.xoff : p->flow.xon;
}

// The driver's interrupt work: received bytes into the buffer, waiting bytes to the transmitter.
void SerialBios::Pump(Port* p) {
  Uart* u = p->uart;
  // A full buffer ends the reading and leaves further bytes with the UART.
  while (p->rx.size() < kInt14ReceiveBuffer) {
    if ((u->ReadRegister(kUartLsr) & kLsrDataReady) == 0) {
      // Lets the UART fetch more before the loop concludes that nothing is waiting.
      u->Poll();
      if ((u->ReadRegister(kUartLsr) & kLsrDataReady) == 0) break;
    }
    const uint8_t byte = u->ReadRegister(kUartData);
    // With software flow control these two characters are taken out of the data and remembered as
    // the far end's state.
    if (p->flow.software && (byte == p->flow.xoff || byte == p->flow.xon)) {
      p->peer_xoff = byte == p->flow.xoff;
      continue;
    }
    p->rx.push_back(byte);
  }
  // Two separate marks keep the throttle from switching with every byte: it goes on at the high
  // one and off at the low one.
  if (!p->throttled && p->rx.size() >= kInt14HighWater) Throttle(p, true);
  if (p->throttled && p->rx.size() <= kInt14LowWater) Throttle(p, false);

  while ((u->ReadRegister(kUartLsr) & kLsrThrEmpty) != 0) {
    // A control byte goes ahead of buffered data and ignores CTS, DSR and the peer's XOFF, so two
    // ends that have both stopped can still release each other. A value of -1 means that none is
    // waiting.
    if (p->control_to_send >= 0) {
      u->WriteRegister(kUartData, static_cast<uint8_t>(p->control_to_send));
      p->control_to_send = -1;
      continue;
    }
    const uint8_t msr = u->ReadRegister(kUartMsr);
    if (p->tx.empty() || (p->flow.transmit_cts && (msr & kMsrCts) == 0) ||
        (p->flow.transmit_dsr && (msr & kMsrDsr) == 0) || (p->flow.software && p->peer_xoff)) {
      break;
    }
    u->WriteRegister(kUartData, p->tx.front());
    p->tx.pop_front();
  }
}

}  // namespace machine
