#include "machine/uart.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "machine/machine.h"
#include "machine/netstack.h"

namespace machine {

namespace {

constexpr size_t kHostReadChunk = 4096;
// A pause of the transmitter that ends its run of bytes on a faulty line.
constexpr uint64_t kRunGapUs = 1000;
// Rounds of filling the receiver and delivering its interrupt per service point.
constexpr int kPollRounds = 256;

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// The DOS device COMn: bytes through the UART's data register, as the BIOS would move them, with
// DTR and RTS raised first as the BIOS raises them.
class ComDevice : public CharDevice {
 public:
  explicit ComDevice(Uart* uart) : uart_(uart) {}
  uint16_t Write(const uint8_t* data, uint16_t count, uint16_t* done) override {
    RaiseLines();
    *done = 0;
    for (uint16_t i = 0; i < count; ++i) {
      if ((uart_->ReadRegister(kUartLsr) & kLsrThrEmpty) == 0) {
        uart_->Poll();
        if ((uart_->ReadRegister(kUartLsr) & kLsrThrEmpty) == 0) return kDosErrNotReady;
      }
      uart_->WriteRegister(kUartData, data[i]);
      ++*done;
    }
    return 0;
  }
  uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) override {
    RaiseLines();
    *done = 0;
    uart_->Poll();
    while (*done < count && (uart_->ReadRegister(kUartLsr) & kLsrDataReady) != 0) {
      data[(*done)++] = uart_->ReadRegister(kUartData);
    }
    return 0;
  }

 private:
  void RaiseLines() {
    const uint8_t mcr = uart_->ReadRegister(kUartMcr);
    if ((mcr & (kMcrDtr | kMcrRts)) != (kMcrDtr | kMcrRts)) {
      uart_->WriteRegister(kUartMcr, mcr | kMcrDtr | kMcrRts);
    }
  }
  Uart* uart_;
};

}  // namespace

bool ParseFarEnd(const std::string& raw, FarEndSpec* spec, std::string* error) {
  const std::string text = Trim(raw);
  const std::string upper = Upper(text);
  *spec = FarEndSpec{};
  if (upper == "NONE" || upper.empty()) return true;
  if (upper == "PTY") {
    spec->kind = FarEndKind::kPty;
    return true;
  }
  if (upper.rfind("TCP:", 0) == 0) {
    NetEndpoint ep;
    if (!ParseNetEndpoint(text.substr(4), &ep)) {
      if (error != nullptr) *error = "bad TCP endpoint \"" + text.substr(4) + "\"";
      return false;
    }
    if ((ep.address >> 24) != 127) {
      if (error != nullptr) *error = "a serial line leads to loopback endpoints only";
      return false;
    }
    spec->kind = FarEndKind::kTcp;
    spec->address = ep.address;
    spec->port = ep.port;
    return true;
  }
  if (upper.rfind("EXEC:", 0) == 0) {
    const std::string rest = text.substr(5);
    size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
      size_t j = i;
      while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t') ++j;
      if (j > i) spec->argv.push_back(rest.substr(i, j - i));
      i = j;
    }
    if (spec->argv.empty()) {
      if (error != nullptr) *error = "exec: names no program";
      return false;
    }
    spec->kind = FarEndKind::kExec;
    return true;
  }
  if (error != nullptr) *error = "unknown serial far end \"" + text + "\"";
  return false;
}

bool ParseSerialSetting(const std::string& key, const std::string& value, SerialSettings* settings,
                        std::string* error) {
  const std::string k = Upper(Trim(key));
  if (k == "INT14") {
    const std::string v = Upper(Trim(value));
    if (v == "BIOS") {
      settings->int14 = Int14Driver::kBios;
    } else if (v == "DIGIBOARD") {
      settings->int14 = Int14Driver::kDigiboard;
    } else if (v == "EQUINOX") {
      settings->int14 = Int14Driver::kEquinox;
    } else {
      if (error != nullptr) *error = "int14 is bios, digiboard or equinox, not \"" + value + "\"";
      return false;
    }
    return true;
  }
  const bool faults = k.size() == 11 && k.compare(4, 7, ".FAULTS") == 0;
  if ((k.size() != 4 && !faults) || k.compare(0, 3, "COM") != 0 || k[3] < '1' || k[3] > '4') {
    if (error != nullptr) *error = "unknown key \"" + key + "\" in [serial]";
    return false;
  }
  const int index = k[3] - '1';
  if (faults) {
    LineFaults f;
    if (!ParseLineFaults(value, &f, error)) return false;
    settings->faulty[index] = true;
    settings->faults[index] = f;
    return true;
  }
  if (Upper(Trim(value)) == "ABSENT") {
    settings->present[index] = false;
    settings->far_end[index] = FarEndSpec{};
    return true;
  }
  FarEndSpec spec;
  if (!ParseFarEnd(value, &spec, error)) return false;
  settings->present[index] = true;
  settings->far_end[index] = spec;
  return true;
}

// ---------------------------------------------------------------------------------------------

Uart::Uart(Machine& machine, uint16_t base, int irq, UartChip chip)
    : machine_(machine), base_(base), irq_(irq), chip_(chip), poll_work_(machine) {
  poll_work_.Raise();
  machine_.MapPorts(base_, 8, &Uart::PortRead, &Uart::PortWrite, this);
  machine_.AddPollHook(&Uart::PollHook, this, &poll_work_);
}

Uart::~Uart() {
  machine_.RemovePollHook(&Uart::PollHook, this);
  // Later mappings take precedence: the ports read FFh again, as with no chip.
  machine_.MapPorts(base_, 8, nullptr, nullptr, nullptr);
  DeliverBeforeClose();
  CloseFarEnd();
}

// What the transmitter sent is already on the line, so it still reaches the far end when the
// chip goes away (a faulty line decides each burst's fate, but nothing waits for its release
// time). A far end that does not read keeps only what it has room for.
void Uart::DeliverBeforeClose() {
  if (fd_ < 0) return;
  if (fault_tx_ != nullptr) {
    fault_tx_->Push(reinterpret_cast<const uint8_t*>(host_out_.data()), host_out_.size(),
                    run_start_ms_);
    host_out_.clear();
    std::vector<uint8_t> on_line;
    fault_tx_->Drain(&on_line);
    wire_out_.append(on_line.begin(), on_line.end());
  }
  FlushToHost();
}

uint8_t Uart::PortRead(void* context, uint16_t port) {
  auto* u = static_cast<Uart*>(context);
  return u->ReadRegister(static_cast<uint16_t>(port - u->base_));
}

void Uart::PortWrite(void* context, uint16_t port, uint8_t value) {
  auto* u = static_cast<Uart*>(context);
  u->WriteRegister(static_cast<uint16_t>(port - u->base_), value);
}

void Uart::PollHook(void* context) {
  static_cast<Uart*>(context)->Poll();
}

int Uart::TriggerLevel() const {
  static constexpr int kLevels[4] = {1, 4, 8, 14};
  return kLevels[(fcr_ >> 6) & 3];
}

ModemLines Uart::EffectiveLines() const {
  if ((mcr_ & kMcrLoop) == 0) return lines_;
  ModemLines l;
  l.cts = (mcr_ & kMcrRts) != 0;
  l.dsr = (mcr_ & kMcrDtr) != 0;
  l.ri = (mcr_ & kMcrOut1) != 0;
  l.dcd = (mcr_ & kMcrOut2) != 0;
  return l;
}

void Uart::LinesChanged(const ModemLines& before, const ModemLines& after) {
  if (before.cts != after.cts) msr_deltas_ |= kMsrDeltaCts;
  if (before.dsr != after.dsr) msr_deltas_ |= kMsrDeltaDsr;
  if (before.ri && !after.ri) msr_deltas_ |= kMsrTrailingRi;
  if (before.dcd != after.dcd) msr_deltas_ |= kMsrDeltaDcd;
  UpdateIrq();
}

void Uart::SetModemLines(const ModemLines& lines) {
  poll_work_.Raise();
  const ModemLines before = EffectiveLines();
  lines_ = lines;
  LinesChanged(before, EffectiveLines());
}

uint8_t Uart::Identify() const {
  if ((ier_ & kIerLine) != 0 && (lsr_errors_ & kLsrErrors) != 0) return kIirLine;
  if ((ier_ & kIerReceived) != 0 && !rx_.empty()) {
    if (fifo_enabled_ && static_cast<int>(rx_.size()) < TriggerLevel()) return kIirTimeout;
    return kIirReceived;
  }
  if ((ier_ & kIerTransmit) != 0 && thre_pending_) return kIirTransmit;
  if ((ier_ & kIerModem) != 0 && (msr_deltas_ & 0x0F) != 0) return kIirModem;
  return kIirNone;
}

void Uart::UpdateIrq() {
  const bool out = (mcr_ & kMcrOut2) != 0 && (mcr_ & kMcrLoop) == 0 && Identify() != kIirNone;
  if (out && !irq_line_) machine_.pic().RaiseIrq(irq_);
  irq_line_ = out;
}

void Uart::Receive(const uint8_t* data, size_t count, uint8_t errors) {
  poll_work_.Raise();
  errors &= kLsrParity | kLsrFraming | kLsrBreak;
  for (size_t i = 0; i < count; ++i) {
    if (static_cast<int>(rx_.size()) >= RxCapacity()) {
      lsr_errors_ |= kLsrOverrun;
      // Without FIFOs the new byte overwrites the one waiting; with them it is lost.
      if (!fifo_enabled_) {
        rx_.back() = RxByte{data[i], errors};
        lsr_errors_ |= errors;
      }
      continue;
    }
    if (rx_.empty()) lsr_errors_ |= errors;
    rx_.push_back(RxByte{data[i], errors});
  }
  UpdateIrq();
}

std::string Uart::TakeTransmitted() {
  poll_work_.Raise();
  std::string s;
  s.swap(host_out_);
  return s;
}

void Uart::Transmit(uint8_t value) {
  thre_pending_ = false;
  if ((mcr_ & kMcrLoop) != 0) {
    Receive(&value, 1);
  } else if (host_out_.size() < kUartHostQueue) {
    ++transmitted_;
    if (host_out_.empty()) run_start_ms_ = NowMs();
    run_last_us_ = machine_.clock().NowMicros();
    host_out_.push_back(static_cast<char>(value));
  }
  // The line is not paced: the holding register is empty again at once (unless the far end
  // has not taken what was sent before).
  if (host_out_.size() + kUartFifoSize <= kUartHostQueue) thre_pending_ = true;
  UpdateIrq();
}

uint8_t Uart::ReadRegister(uint16_t offset) {
  poll_work_.Raise();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  uint8_t v = 0xFF;
  switch (offset & 7) {
    case kUartData:
      if (dlab) return static_cast<uint8_t>(divisor_);
      if (rx_.empty()) return 0;
      v = rx_.front().value;
      rx_.pop_front();
      if (!rx_.empty()) lsr_errors_ |= rx_.front().errors;
      TakeFromHost();
      UpdateIrq();
      return v;
    case kUartIer:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case kUartIir:
      v = Identify();
      if (v == kIirTransmit) thre_pending_ = false;
      if (fifo_enabled_) v |= kIirFifo;
      UpdateIrq();
      return v;
    case kUartLcr:
      return lcr_;
    case kUartMcr:
      return mcr_;
    case kUartLsr: {
      v = lsr_errors_;
      if (!rx_.empty()) v |= kLsrDataReady;
      if (host_out_.size() + kUartFifoSize <= kUartHostQueue) v |= kLsrThrEmpty | kLsrTxEmpty;
      if (fifo_enabled_) {
        for (const RxByte& b : rx_) {
          if (b.errors != 0) v |= kLsrFifoError;
        }
      }
      lsr_errors_ = 0;
      UpdateIrq();
      return v;
    }
    case kUartMsr: {
      const ModemLines l = EffectiveLines();
      v = msr_deltas_;
      if (l.cts) v |= kMsrCts;
      if (l.dsr) v |= kMsrDsr;
      if (l.ri) v |= kMsrRi;
      if (l.dcd) v |= kMsrDcd;
      msr_deltas_ = 0;
      UpdateIrq();
      return v;
    }
    case kUartScr:
      return scr_;
  }
  return v;
}

void Uart::WriteRegister(uint16_t offset, uint8_t value) {
  poll_work_.Raise();
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset & 7) {
    case kUartData:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        Transmit(value);
      }
      return;
    case kUartIer:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      // Enabling the transmitter interrupt while the holding register is empty raises it.
      if ((ier_ & kIerTransmit) == 0 && (value & kIerTransmit) != 0 &&
          host_out_.size() + kUartFifoSize <= kUartHostQueue) {
        thre_pending_ = true;
      }
      ier_ = value & 0x0F;
      UpdateIrq();
      return;
    case kUartFcr: {
      if (chip_ != UartChip::k16550A) return;
      const bool enable = (value & kFcrEnable) != 0;
      if (enable != fifo_enabled_ || (value & kFcrClearRx) != 0) rx_.clear();
      fifo_enabled_ = enable;
      fcr_ = enable ? value : 0;
      TakeFromHost();
      UpdateIrq();
      return;
    }
    case kUartLcr:
      lcr_ = value;
      return;
    case kUartMcr: {
      const ModemLines before = EffectiveLines();
      mcr_ = value & 0x1F;
      LinesChanged(before, EffectiveLines());
      TakeFromHost();
      UpdateIrq();
      return;
    }
    case kUartScr:
      scr_ = value;
      return;
    default:  // LSR and MSR writes (factory test) are ignored
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// The far end.

void Uart::TakeFromHost() {
  if ((mcr_ & kMcrLoop) != 0 || host_in_.empty()) return;
  if (HeldBack()) return;
  size_t n = 0;
  while (n < host_in_.size() && static_cast<int>(rx_.size()) < RxCapacity()) {
    rx_.push_back(RxByte{host_in_[n], 0});
    ++n;
  }
  host_in_.erase(host_in_.begin(), host_in_.begin() + static_cast<ptrdiff_t>(n));
}

uint64_t Uart::NowMs() {
  return machine_.clock().NowMicros() / 1000;
}

void Uart::SetLineFaults(const LineFaults& faults) {
  fault_rx_ = faults.rx ? std::make_unique<FaultLine>(faults, 0) : nullptr;
  fault_tx_ = faults.tx ? std::make_unique<FaultLine>(faults, 1) : nullptr;
}

void Uart::FlushToHost() {
  if (fault_tx_ != nullptr) {
    // The line takes what the transmitter sent as one burst once the run of bytes is over: the
    // transmitter has sent nothing for a millisecond, or the run fills a burst. The client's
    // interrupt handler sends a frame a byte at a time while the clock moves on, so a burst per
    // millisecond would give each piece of one frame a fate of its own (a piece repeated or
    // overtaken by the next), which no line does to what a sender writes at once. The line
    // takes it while it holds less than the transmitter's queue; beyond that the transmitter
    // stays busy, as with a far end that does not read.
    const uint64_t now = NowMs();
    const bool run_over = host_out_.size() >= kFaultBurstMax ||
                          machine_.clock().NowMicros() - run_last_us_ >= kRunGapUs;
    if (!host_out_.empty() && run_over && fault_tx_->held() < kUartHostQueue) {
      fault_tx_->Push(reinterpret_cast<const uint8_t*>(host_out_.data()), host_out_.size(),
                      run_start_ms_);
      fault_tx_->EndBurst();
      host_out_.clear();
    }
    if (wire_out_.size() < kUartHostQueue) {
      std::vector<uint8_t> passed;
      fault_tx_->Take(now, &passed, kUartHostQueue - wire_out_.size());
      wire_out_.append(passed.begin(), passed.end());
    }
  }
  std::string& out = fault_tx_ != nullptr ? wire_out_ : host_out_;
  while (fd_ >= 0 && !out.empty()) {
    const ssize_t n = fd_is_socket_ ? send(fd_, out.data(), out.size(), MSG_NOSIGNAL)
                                    : write(fd_, out.data(), out.size());
    if (n > 0) {
      out.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n < 0 && errno == EIO && !pty_path_.empty()) {
      out.clear();  // no one has the pseudo-terminal open: the bytes go nowhere
      return;
    }
    CloseFarEnd();
    return;
  }
}

void Uart::Poll() {
  if (fd_ < 0 && host_in_.empty()) {
    UpdateIrq();         // no far end and nothing from it waiting: only the line can have changed
    poll_work_.Lower();  // and it cannot change again before the chip is reached
    return;
  }
  if (fd_ >= 0) {
    const bool was_busy = host_out_.size() + kUartFifoSize > kUartHostQueue;
    FlushToHost();
    // The far end took what held the transmitter: the holding register is empty again.
    if (was_busy && host_out_.size() + kUartFifoSize <= kUartHostQueue) {
      thre_pending_ = true;
      UpdateIrq();
    }
  }
  ReadFarEnd();
  for (int round = 0; round < kPollRounds; ++round) {
    TakeFromHost();
    UpdateIrq();
    if (host_in_.empty() || HeldBack() || !machine_.pic().interrupts_enabled()) break;
    const size_t before = rx_.size();
    machine_.pic().Deliver();
    if (rx_.size() >= before && static_cast<int>(rx_.size()) >= RxCapacity()) break;
  }
}

void Uart::SetRtsFlowControl(bool on) {
  poll_work_.Raise();
  rts_flow_ = on;
  TakeFromHost();
  UpdateIrq();
}

void Uart::ReadFarEnd() {
  if (fd_ < 0) return;
  // With a faulty line the bytes wait on the line instead, while it holds less than a chunk.
  const size_t waiting = fault_rx_ != nullptr ? fault_rx_->held() : host_in_.size();
  if (waiting >= kHostReadChunk) {
    // Nothing more is taken until the receiver has room, but a far end that has gone is seen.
    if (FarEndHungUp()) {
      FarEndGone();
    } else if (fault_rx_ != nullptr) {
      fault_rx_->Take(NowMs(), &host_in_, kHostReadChunk);
    }
    return;
  }
  uint8_t buffer[kHostReadChunk];
  const ssize_t n = read(fd_, buffer, kHostReadChunk - waiting);
  if (n > 0) {
    if (fault_rx_ != nullptr) {
      fault_rx_->Push(buffer, static_cast<size_t>(n), NowMs());
    } else {
      host_in_.insert(host_in_.end(), buffer, buffer + n);
    }
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                        !(errno == EIO && !pty_path_.empty()))) {
    FarEndGone();
    return;
  }
  if (fault_rx_ != nullptr) fault_rx_->Take(NowMs(), &host_in_, kHostReadChunk);
}

bool Uart::FarEndHungUp() const {
  // A pseudo-terminal reports a hang-up also while no one has opened it yet; its close is seen
  // by the read.
  if (!fd_is_socket_) return false;
  pollfd p{fd_, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The far end closed: the line drops, and what was taken from it before still arrives.
void Uart::FarEndGone() {
  std::vector<uint8_t> taken;
  taken.swap(host_in_);
  if (fault_rx_ != nullptr) fault_rx_->Drain(&taken);
  CloseFarEnd();
  host_in_.swap(taken);
}

void Uart::ChildCleanup() {
  if (child_ <= 0) return;
  // The program sees its line close; it is asked to end, then made to.
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(child_, &status, WNOHANG) == child_) {
      child_ = -1;
      return;
    }
    if (i == 20) kill(child_, SIGTERM);
    usleep(10000);
  }
  kill(child_, SIGKILL);
  waitpid(child_, &status, 0);
  child_ = -1;
}

void Uart::CloseFarEnd() {
  poll_work_.Raise();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  ChildCleanup();
  pty_path_.clear();
  host_in_.clear();
  // What was on a faulty line towards or from the far end goes with it.
  std::vector<uint8_t> lost;
  if (fault_rx_ != nullptr) fault_rx_->Drain(&lost);
  if (fault_tx_ != nullptr) fault_tx_->Drain(&lost);
  wire_out_.clear();
  fd_is_socket_ = false;
  SetModemLines(ModemLines{});
}

void Uart::SetFarEndFd(int fd) {
  CloseFarEnd();
  if (fd < 0) return;
  SetNonBlocking(fd);
  int type = 0;
  socklen_t len = sizeof(type);
  fd_is_socket_ = getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
  fd_ = fd;
  ModemLines on;
  on.cts = on.dsr = on.dcd = true;
  SetModemLines(on);
}

bool Uart::SetFarEnd(const FarEndSpec& spec, std::string* error) {
  CloseFarEnd();
  auto fail = [error](const std::string& what) {
    if (error != nullptr) *error = what + ": " + std::strerror(errno);
    return false;
  };
  switch (spec.kind) {
    case FarEndKind::kNone:
      return true;
    case FarEndKind::kPty: {
      const int master = posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0) return fail("posix_openpt");
      if (grantpt(master) != 0 || unlockpt(master) != 0) {
        close(master);
        return fail("pseudo-terminal");
      }
      char name[128];
      if (ptsname_r(master, name, sizeof(name)) != 0) {
        close(master);
        return fail("ptsname");
      }
      termios t;
      if (tcgetattr(master, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
      }
      SetFarEndFd(master);
      pty_path_ = name;
      fprintf(stderr, "serial port %Xh: pseudo-terminal %s\n", unsigned{base_}, name);
      return true;
    }
    case FarEndKind::kTcp: {
      if ((spec.address >> 24) != 127) {
        if (error != nullptr) *error = "a serial line leads to loopback endpoints only";
        return false;
      }
      const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) return fail("socket");
      sockaddr_in a;
      std::memset(&a, 0, sizeof(a));
      a.sin_family = AF_INET;
      a.sin_port = htons(spec.port);
      a.sin_addr.s_addr = htonl(spec.address);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        const int e = errno;
        close(s);
        errno = e;
        return fail("connect");
      }
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      SetFarEndFd(s);
      return true;
    }
    case FarEndKind::kExec: {
      if (spec.argv.empty()) {
        if (error != nullptr) *error = "exec: names no program";
        return false;
      }
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return fail("socketpair");
      std::vector<char*> argv;
      for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      const pid_t pid = fork();
      if (pid < 0) {
        close(sv[0]);
        close(sv[1]);
        return fail("fork");
      }
      if (pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
      }
      close(sv[1]);
      SetFarEndFd(sv[0]);
      child_ = pid;
      return true;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

SerialPorts::SerialPorts(Machine& machine, const SerialSettings& settings, std::string* error) {
  Arena& arena = machine.arena();
  for (int i = 0; i < kComPorts; ++i) arena.Write16(kBdaComBase + 2 * i, 0);
  int found = 0;
  for (int i = 0; i < kComPorts; ++i) {
    if (!settings.present[i]) continue;
    ports_[i] = std::make_unique<Uart>(machine, kComBase[i], kComIrq[i]);
    arena.Write16(kBdaComBase + 2 * found, kComBase[i]);
    ++found;
    std::string why;
    ports_[i]->SetRtsFlowControl(true);
    if (settings.faulty[i]) ports_[i]->SetLineFaults(settings.faults[i]);
    if (!ports_[i]->SetFarEnd(settings.far_end[i], &why)) {
      fprintf(stderr, "COM%d: %s\n", i + 1, why.c_str());
      if (error != nullptr && error->empty()) *error = "COM" + std::to_string(i + 1) + ": " + why;
    }
    const std::string name = "COM" + std::to_string(i + 1);
    machine.files().AttachDevice(name, std::make_shared<ComDevice>(ports_[i].get()));
  }
  // The equipment word counts the serial ports in bits 9 to 11.
  const uint16_t equipment = arena.Read16(kBdaEquipment);
  arena.Write16(kBdaEquipment, static_cast<uint16_t>((equipment & ~0x0E00) | ((found & 7) << 9)));
  machine_ = &machine;
}

SerialPorts::~SerialPorts() {
  for (int i = 0; i < kComPorts; ++i) {
    if (ports_[i] != nullptr) {
      machine_->files().AttachDevice("COM" + std::to_string(i + 1), nullptr);
    }
  }
}

void SerialPorts::DeliverBeforeClose() {
  for (auto& port : ports_) {
    if (port != nullptr) port->DeliverBeforeClose();
  }
}

}  // namespace machine
