/*
 * Runs a PC serial chip by interrupts, with one ring for received bytes and one for bytes to send.
 * Handler fills the first and drains the second, while FrameUartRead and FrameUartWrite work at
 * the other ends and hold interrupts off just while indexes and counts are read or changed. Both
 * levels share the UartLayer, with its state flags and its copies of the modem-control and
 * interrupt-enable registers. Flow control joins the two directions: a receive ring at its high
 * mark holds the peer off, and reading down to the low mark lets it go on. UartLayerInit comes
 * first, then FrameUartOpen; the remaining Frame calls refuse a port that is not the open one.
 */
#include "net/uartlayer.h"

#include <cstring>

#include "machine/machine.h"
#include "machine/uart.h"

namespace {

using machine::InterruptGuard;
using machine::Machine;

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEoi = 0x20;
constexpr uint8_t kRotateToLine3 = 0xC2;  // OCW2: set priority, line 2 lowest (line 3 first)
constexpr uint8_t kRotateBack = 0xC7;     // OCW2: line 7 lowest again
constexpr uint32_t kClock = 115200;
constexpr uint32_t kFastRate = 86400;  // and above: divisor 1
constexpr uint32_t kRaisePriorityRate = 19200;
constexpr int kResetRounds = 16;
// The handler drains every pending condition; a chip that never stops reporting one is left
// after this many rounds.
constexpr int kHandlerRounds = 8192;

Machine& M() {
  return Machine::Current();
}
uint8_t In(UartLayer* l, uint16_t reg) {
  return M().In(static_cast<uint16_t>(l->io_base + reg));
}
void Out(UartLayer* l, uint16_t reg, uint8_t v) {
  M().Out(static_cast<uint16_t>(l->io_base + reg), v);
}

// The first test matters when a caller passes kUartClosed itself, which would otherwise match a
// closed layer.
bool IsOpen(const UartLayer* l, uint16_t port) {
  return l->port != kUartClosed && l->port == port;
}

// The copy lets later code change one bit without reading the chip. A direct write to the register
// would leave the copy stale, and the next change would undo it.
void WriteMcr(UartLayer* l, uint8_t value) {
  l->modem_control = value;
  Out(l, machine::kUartMcr, value);
}

// Keeps the copy in step as WriteMcr does. ApplyBaud writes to the same offset directly, because
// with the divisor latch open that offset is not the interrupt-enable register.
void WriteIer(UartLayer* l, uint8_t value) {
  l->interrupt_enable = value;
  Out(l, machine::kUartIer, value);
}

// The receive flow-control lines in the modem-control register (RTS, and DTR when asked for).
uint8_t ReceiveFlowLines(const UartLayer* l) {
  uint8_t lines = 0;
  if (l->flow.flow_flags & kUartRtsFlow) lines |= machine::kMcrRts;
  if (l->flow.control_flags & kUartDtrFlow) lines |= machine::kMcrDtr;
  return lines;
}

bool ReceiveFlowControl(const UartLayer* l) {
  return (l->flow.flow_flags & kUartSendXon) != 0 || ReceiveFlowLines(l) != 0;
}

uint16_t RxNext(uint16_t i) {
  return static_cast<uint16_t>((i + 1) % kUartRxRingSize);
}
uint16_t TxUsed(const UartLayer* l) {
  // The ring size is added first so that a wrapped writer gives no negative difference: in a ring
  // of N, write 2 and read N - 3 give 5. Equal indexes mean empty.
  return static_cast<uint16_t>((l->tx_write + kUartTxRingSize - l->tx_read) % kUartTxRingSize);
}

// Interrupt level ------------------------------------------------------------------------------

void ReceiveByte(UartLayer* l, uint8_t lsr) {
  // Read before any test, since the read is what clears the data-ready condition; a byte that is
  // dropped below must still leave the chip.
  uint8_t b = In(l, machine::kUartData);
  const uint8_t errors = lsr & machine::kLsrErrors;
  if (errors != 0) {
    l->line_status |= errors;
    // The replacement is made before the XON/XOFF test, so it is the replacement character that
    // gets compared.
    if (l->flow.flow_flags & kUartErrorChar) b = l->flow.error_char;
  }
  if (l->flow.flow_flags & kUartHonourXon) {
    // Flow characters from the peer are acted on here and never reach the receive ring.
    if (b == l->flow.xoff_char) {
      l->state |= kUartPeerXoff;
      return;
    }
    if (b == l->flow.xon_char) {
      l->state &= static_cast<uint16_t>(~kUartPeerXoff);
      return;
    }
  }
  // The ring counts as full with one slot still free. The new byte is lost, not an older one, and
  // the loss shows as an overrun.
  if (l->rx_count >= kUartRxRingSize - 1) {
    l->line_status |= machine::kLsrOverrun;
    ++l->rx_lost;
    return;
  }
  l->rx[l->rx_write] = b;
  l->rx_write = RxNext(l->rx_write);
  ++l->rx_count;
  // The throttled flag makes this happen once per filling. The lines drop at once, but XOFF is
  // only marked here: TransmitStep sends it, in the same handler round if the transmitter is
  // empty.
  if (ReceiveFlowControl(l) && (l->state & kUartThrottled) == 0 && l->rx_count >= l->rx_high) {
    l->state |= kUartThrottled | kUartXoffToSend;
    l->state &= static_cast<uint16_t>(~kUartReleased);
    const uint8_t lines = ReceiveFlowLines(l);
    if (lines != 0) WriteMcr(l, static_cast<uint8_t>(l->modem_control & ~lines));
  }
}

// Sends at most one byte per call. Our own XOFF and XON come before the CTS and peer XOFF tests,
// so they still go out when data is being held back.
void TransmitStep(UartLayer* l) {
  if (l->flow.flow_flags & kUartSendXon) {
    if (l->state & kUartXoffToSend) {
      Out(l, machine::kUartData, l->flow.xoff_char);
      l->state = static_cast<uint16_t>((l->state & ~kUartXoffToSend) | kUartOurXoff);
      return;
    }
    if (l->state & kUartXonToSend) {
      Out(l, machine::kUartData, l->flow.xon_char);
      l->state &= static_cast<uint16_t>(~(kUartXonToSend | kUartOurXoff));
      return;
    }
  }
  if (l->flow.control_flags & kUartCtsFlow) {
    if ((l->modem_status & machine::kMsrCts) == 0) {
      // With the transmit interrupt off, it is the modem-status interrupt of a CTS change that
      // brings Handler back here; the block below then turns transmission on again.
      WriteIer(l, static_cast<uint8_t>(l->interrupt_enable & ~machine::kIerTransmit));
      l->state &= static_cast<uint16_t>(~kUartTxRunning);
      return;  // nothing goes out while CTS is low
    }
    if ((l->state & kUartTxRunning) == 0) {
      WriteIer(l, static_cast<uint8_t>(l->interrupt_enable | machine::kIerTransmit));
      l->state |= kUartTxRunning;
    }
  }
  // The data stays in the ring. When XON arrives, ReceiveByte clears the flag and this step can
  // send again in the same handler round.
  if ((l->flow.flow_flags & kUartHonourXon) && (l->state & kUartPeerXoff)) return;
  if (l->tx_read != l->tx_write) {
    Out(l, machine::kUartData, l->tx[l->tx_read]);
    l->tx_read = static_cast<uint16_t>((l->tx_read + 1) % kUartTxRingSize);
  }
}

void Handler(void* context, machine::Regs&) {
  auto* l = static_cast<UartLayer*>(context);
  // A closed layer has no chip to look at, but the interrupt is still acknowledged below;
  // otherwise the controller would hold back this and lower-priority lines.
  if (l->port != kUartClosed) {
    for (int round = 0; round < kHandlerRounds; ++round) {
      l->modem_status = In(l, machine::kUartMsr);
      const uint8_t lsr = In(l, machine::kUartLsr);
      // Reading the chip's line status clears its error bits, so errors from earlier rounds are
      // carried over from the stored value.
      l->line_status = static_cast<uint8_t>((l->line_status & machine::kLsrErrors) | lsr);
      if (lsr & machine::kLsrDataReady) ReceiveByte(l, lsr);
      if (lsr & machine::kLsrThrEmpty) TransmitStep(l);
      // The PC's interrupt controller reacts to edges. Leaving with a condition pending would keep
      // the line raised, and no further interrupt would come.
      if (In(l, machine::kUartIir) & machine::kIirNone) break;
    }
  }
  M().Out(kPicCommand, kEoi);
}

// Main line ------------------------------------------------------------------------------------

// Starts the transmitter: re-enabling its interrupt raises it at once.
void Kick(UartLayer* l) {
  // The enable bit has to go off and on again, as setting a bit that is already set raises
  // nothing. Both callers hold an InterruptGuard, which keeps Handler from changing the register
  // copies in between.
  WriteIer(l, static_cast<uint8_t>(l->interrupt_enable & ~machine::kIerTransmit));
  WriteIer(l, static_cast<uint8_t>(l->interrupt_enable | machine::kIerTransmit));
  l->state |= kUartTxRunning;
  WriteMcr(l, static_cast<uint8_t>(l->modem_control | machine::kMcrOut2));
}

// After the receive ring has been read from: a throttled receiver that has fallen to the
// low-water mark releases the peer.
void MaybeRelease(UartLayer* l) {
  // The guard spans the test and the release, so no byte can arrive between them and throttle the
  // receiver again.
  InterruptGuard guard(M().pic());
  if ((l->state & kUartThrottled) == 0 || l->rx_count > l->rx_low) return;
  l->state = static_cast<uint16_t>((l->state & ~kUartThrottled) | kUartReleased | kUartXonToSend);
  if (l->flow.flow_flags & kUartSendXon) {
    // With no transmitter interrupt running, nothing would pick up the pending XON, so it is
    // written to the chip directly.
    if ((l->state & kUartTxRunning) == 0) {
      Out(l, machine::kUartData, l->flow.xon_char);
      l->state &= static_cast<uint16_t>(~(kUartXonToSend | kUartOurXoff));
    } else {
      // Left to the interrupt; with nothing else to send, no transmitter interrupt would come,
      // so the transmitter is started for it.
      Kick(l);
    }
    return;
  }
  const uint8_t lines = ReceiveFlowLines(l);
  if (lines != 0) WriteMcr(l, static_cast<uint8_t>(l->modem_control | lines));
}

void EmptyRxRing(UartLayer* l) {
  {
    InterruptGuard guard(M().pic());
    l->rx_read = l->rx_write = 0;
    l->rx_count = 0;
  }
  // Called after the first guard has ended, as it takes its own. The count is now 0, so a
  // throttled receiver is released.
  MaybeRelease(l);
}

void ApplyBaud(UartLayer* l) {
  const uint16_t divisor = UartDivisor(l->rate);
  // While the divisor latch is open the data and interrupt-enable offsets reach the divisor. An
  // interrupt in between would make Handler read a divisor byte as received data.
  InterruptGuard guard(M().pic());
  const uint8_t lcr = In(l, machine::kUartLcr);
  Out(l, machine::kUartLcr, static_cast<uint8_t>(lcr | machine::kLcrDlab));
  // Low byte first, then high: 300 bit/s has divisor 384 = 0180h, sent as 80h and 01h.
  Out(l, machine::kUartData, static_cast<uint8_t>(divisor));
  Out(l, machine::kUartIer, static_cast<uint8_t>(divisor >> 8));
  Out(l, machine::kUartLcr, static_cast<uint8_t>(lcr & ~machine::kLcrDlab));
  // Done once per open. A later, lower rate leaves the priority raised until FrameUartClose turns
  // it back.
  if (l->rate >= kRaisePriorityRate && (l->state & kUartPriorityRaised) == 0) {
    M().Out(kPicCommand, kRotateToLine3);
    l->state |= kUartPriorityRaised;
  }
}

}  // namespace

uint16_t UartDivisor(uint32_t rate) {
  if (rate >= kFastRate) return 1;
  // 0 marks a rate that cannot be set. Rate 0 would divide by zero and rate 1 needs 115200, too
  // large for 16 bits; rate 2 gives 57600, which fits.
  if (rate < 2) return 0;
  return static_cast<uint16_t>(kClock / rate);
}

uint8_t UartLineControl(const UartLineFormat& f) {
  static constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
  // Data bits 5 to 8 become 0 to 3 in the low two bits. Seven data bits, parity 2 and stop_bits 0
  // give 02h + 18h = 1Ah.
  uint8_t v = static_cast<uint8_t>((f.data_bits - 5) & 3);
  if (f.stop_bits != 0) v |= 0x04;
  if (f.parity <= kUartParitySpace) v |= kParityBits[f.parity];
  return v;
}

void UartLayerInit(UartLayer* l) {
  *l = UartLayer{};
  l->port = kUartClosed;
  l->rate = kUartDefaultRate;
  l->format = UartLineFormat{8, kUartParityNone, 0};
  l->rx_high = kUartRxHighWater;
  l->rx_low = kUartRxLowWater;
}

Status FrameUartOpen(UartLayer* l, uint16_t port, uint16_t irq, uint16_t io_base, bool reset) {
  if (l->port != kUartClosed) return kUartInUse;
  // Only the first interrupt controller is handled: the vector is the line plus 8 and the mask is
  // at port 21h.
  if (irq > 7) return kUartBadLine;
  l->port = port;
  l->io_base = io_base;
  if (reset) {
    Out(l, machine::kUartIer, 0);
    Out(l, machine::kUartMcr, 0);
    // Reading these registers clears conditions left from before, which would otherwise interrupt
    // as soon as the line is opened. The count keeps a chip that goes on reporting one from
    // hanging the open.
    for (int i = 0; i < kResetRounds; ++i) {
      In(l, machine::kUartLsr);
      In(l, machine::kUartMsr);
      In(l, machine::kUartData);
      if (In(l, machine::kUartIir) & machine::kIirNone) break;
    }
  }
  l->irq = irq;
  machine::Pic& pic = M().pic();
  const uint8_t vector = static_cast<uint8_t>(irq + 8);
  {
    InterruptGuard guard(pic);
    // The old vector is kept for FrameUartClose. The new one is in place before OUT2 and the mask
    // let the chip's interrupts through.
    l->saved_vector = pic.GetVector(vector);
    pic.SetVector(vector, {&Handler, l});
    WriteMcr(l, machine::kMcrOut2);
    M().Out(kPicMask, static_cast<uint8_t>(M().In(kPicMask) & ~(1u << irq)));
  }
  ApplyBaud(l);
  Out(l, machine::kUartLcr, UartLineControl(l->format));
  {
    InterruptGuard guard(pic);
    l->tx_read = l->tx_write = 0;
  }
  EmptyRxRing(l);
  // The transmit interrupt stays off until there is something to send; Kick turns it on.
  WriteIer(l, machine::kIerReceived | machine::kIerModem);
  WriteMcr(l, machine::kMcrOut2 | machine::kMcrDtr | machine::kMcrRts);
  l->modem_status = In(l, machine::kUartMsr);
  l->line_status = In(l, machine::kUartLsr);
  // A read clears the change bits of the modem status, so the second value is added to the first
  // instead of replacing it.
  l->modem_status = static_cast<uint8_t>(l->modem_status | In(l, machine::kUartMsr));
  In(l, machine::kUartIir);
  // FIFO probe: keep the FIFOs (trigger at one byte) only when the chip reports them.
  Out(l, machine::kUartFcr, machine::kFcrEnable);
  if ((In(l, machine::kUartIir) & machine::kIirFifo) != machine::kIirFifo) {
    Out(l, machine::kUartFcr, 0);
  }
  return STATUS_SUCCESS;
}

Status FrameUartClose(UartLayer* l, uint16_t port) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  machine::Pic& pic = M().pic();
  {
    InterruptGuard guard(pic);
    // The chip is silenced before the old vector returns, all under one guard, so that none of its
    // interrupts reaches the former handler.
    WriteIer(l, 0);
    pic.SetVector(static_cast<uint8_t>(l->irq + 8), l->saved_vector);
    M().Out(kPicMask, static_cast<uint8_t>(M().In(kPicMask) | (1u << l->irq)));
    if (l->state & kUartPriorityRaised) M().Out(kPicCommand, kRotateBack);
    // DTR and RTS keep their levels; only OUT2 drops. The write needs io_base, so that is cleared
    // afterwards.
    WriteMcr(l, static_cast<uint8_t>(l->modem_control & ~machine::kMcrOut2));
    l->state = 0;
    l->io_base = 0;
    l->port = kUartClosed;
  }
  return STATUS_SUCCESS;
}

Status FrameUartRead(UartLayer* l, uint16_t port, uint8_t* buffer, uint16_t maximum,
                     uint16_t* count) {
  if (!IsOpen(l, port)) return kUartNotOpenData;
  if (maximum == 0) return STATUS_SUCCESS;
  uint16_t done = 0;
  while (done < maximum) {
    uint16_t available, read;
    {
      InterruptGuard guard(M().pic());
      // A snapshot is enough: Handler can only add bytes meanwhile, and it writes outside the
      // occupied part being copied.
      available = l->rx_count;
      read = l->rx_read;
    }
    if (available == 0) break;
    // The bytes up to the ring's end, copied with interrupts on.
    uint16_t n = static_cast<uint16_t>(kUartRxRingSize - read);
    if (n > available) n = available;
    if (n > maximum - done) n = static_cast<uint16_t>(maximum - done);
    std::memcpy(buffer + done, l->rx + read, n);
    done = static_cast<uint16_t>(done + n);
    {
      InterruptGuard guard(M().pic());
      l->rx_read = static_cast<uint16_t>((read + n) % kUartRxRingSize);
      // Subtracted from the live count, not from the snapshot, because Handler may have stored
      // more bytes during the copy.
      l->rx_count = static_cast<uint16_t>(l->rx_count - n);
    }
  }
  *count = done;
  MaybeRelease(l);
  return STATUS_SUCCESS;
}

Status FrameUartWrite(UartLayer* l, uint16_t port, const uint8_t* data, uint16_t length,
                      uint16_t* count) {
  if (!IsOpen(l, port)) return kUartNotOpenData;
  uint16_t done = 0;
  while (done < length) {
    uint16_t write, free_bytes;
    {
      InterruptGuard guard(M().pic());
      write = l->tx_write;
      // One slot always stays empty, since a completely full ring would have equal indexes and
      // look empty.
      free_bytes = static_cast<uint16_t>(kUartTxRingSize - 1 - TxUsed(l));
    }
    // A full ring ends the call without waiting; count tells the caller how many bytes were taken.
    if (free_bytes == 0) break;
    uint16_t n = static_cast<uint16_t>(kUartTxRingSize - write);
    if (n > free_bytes) n = free_bytes;
    if (n > length - done) n = static_cast<uint16_t>(length - done);
    std::memcpy(l->tx + write, data + done, n);
    done = static_cast<uint16_t>(done + n);
    {
      InterruptGuard guard(M().pic());
      // The index moves only after the copy. Handler sends nothing at or past tx_write, so it
      // never sees a byte that is not yet in place.
      l->tx_write = static_cast<uint16_t>((write + n) % kUartTxRingSize);
    }
  }
  *count = done;
  {
    InterruptGuard guard(M().pic());
    // An idle transmitter raises no interrupt on its own, so new data would sit in the ring
    // without this start.
    if (l->line_status & machine::kLsrThrEmpty) Kick(l);
  }
  return STATUS_SUCCESS;
}

Status FrameUartFlush(UartLayer* l, uint16_t port) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  InterruptGuard guard(M().pic());
  // Drops what has not been sent yet; a byte already handed to the chip still goes out.
  l->tx_read = l->tx_write;
  l->state |= kUartTxFlushed;
  return STATUS_SUCCESS;
}

Status FrameUartSetBaud(UartLayer* l, uint16_t port, uint32_t rate) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  if (UartDivisor(rate) == 0) return kUartBadRate;
  // The rate kept is the one the chip runs at: 100000 has divisor 1 and is stored as 115200.
  l->rate = rate >= kFastRate ? kClock : rate;
  ApplyBaud(l);
  return STATUS_SUCCESS;
}

Status FrameUartSetLineFormat(UartLayer* l, uint16_t port, const UartLineFormat* format) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  // Checked before anything is stored, so a refused format leaves the old one in force.
  if (format->data_bits < 5 || format->data_bits > 8 || format->parity > kUartParitySpace) {
    return kUartBadFormat;
  }
  l->format = *format;
  Out(l, machine::kUartLcr, UartLineControl(l->format));
  return STATUS_SUCCESS;
}

Status FrameUartSetFlowControl(UartLayer* l, uint16_t port, const UartFlowSettings* flow) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  InterruptGuard guard(M().pic());
  l->flow = *flow;
  // DTR and RTS follow the settings: on when asked for, or when they are the receive
  // flow-control line (and the receiver is not throttled).
  uint8_t mcr = static_cast<uint8_t>(l->modem_control & ~(machine::kMcrDtr | machine::kMcrRts));
  const bool throttled = (l->state & kUartThrottled) != 0;
  // A throttled receiver keeps its flow line down here, and MaybeRelease raises it later. Raising
  // it now would let the peer send into a ring that is still above its low mark.
  if ((flow->control_flags & kUartDtrOn) || ((flow->control_flags & kUartDtrFlow) && !throttled)) {
    mcr |= machine::kMcrDtr;
  }
  if ((flow->flow_flags & kUartRtsOn) || ((flow->flow_flags & kUartRtsFlow) && !throttled)) {
    mcr |= machine::kMcrRts;
  }
  WriteMcr(l, mcr);
  return STATUS_SUCCESS;
}

Status FrameUartSetModemControl(UartLayer* l, uint16_t port, uint16_t value) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  constexpr uint8_t kLines = machine::kMcrDtr | machine::kMcrRts;
  InterruptGuard guard(M().pic());
  const uint8_t cur = l->modem_control;
  // The low byte names lines to switch on, the high byte those allowed to stay on. With DTR (01h)
  // up, 0202h gives (01h | 02h) & 02h: RTS on, DTR off.
  const uint8_t lines = static_cast<uint8_t>(((cur | (value & 0xFF)) & (value >> 8)) & kLines);
  WriteMcr(l, static_cast<uint8_t>((cur & ~kLines) | lines));
  return STATUS_SUCCESS;
}

uint16_t FrameUartGetStatus(UartLayer* l, uint16_t port) {
  if (!IsOpen(l, port)) return kUartNotOpen;
  // This is the value last stored by Handler or the open, not a fresh read of the chip.
  return l->modem_status;
}
