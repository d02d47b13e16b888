#include "machine/machine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "machine/ems.h"
#include "machine/entropy.h"
#include "machine/headless.h"
#include "machine/int14.h"
#include "machine/ipx.h"
#include "machine/keyboard.h"
#include "machine/lanwp.h"
#include "machine/mouse.h"
#include "machine/mstcp.h"
#include "machine/multitasker.h"
#include "machine/netbios.h"
#include "machine/netware.h"
#include "machine/pctcp.h"
#include "machine/pngdump.h"
#include "machine/screendump.h"
#include "machine/terminal.h"
#include "machine/uart.h"
#include "machine/video.h"
#include "machine/vsl.h"
#include "machine/xms.h"

namespace machine {
namespace {

// Upper memory without the paragraphs [first, first + paras): the EMS page frame's.
std::vector<UpperRegion> WithoutRange(const std::vector<UpperRegion>& regions, uint16_t first,
                                      uint16_t paras) {
  std::vector<UpperRegion> out;
  const uint32_t cut_from = first, cut_to = uint32_t{first} + paras;
  for (const UpperRegion& r : regions) {
    const uint32_t from = r.first_seg, to = uint32_t{r.first_seg} + r.paras;
    if (to <= cut_from || from >= cut_to) {
      out.push_back(r);
      continue;
    }
    if (from < cut_from) out.push_back({r.first_seg, static_cast<uint16_t>(cut_from - from)});
    if (to > cut_to)
      out.push_back({static_cast<uint16_t>(cut_to), static_cast<uint16_t>(to - cut_to)});
  }
  return out;
}

// The BIOS and DOS handlers the PC starts with.
void EoiOnly(void* context, Regs&) {
  static_cast<Pic*>(context)->EndOfInterrupt();
}

void BiosTimer(void* context, Regs&) {
  auto* m = static_cast<Machine*>(context);
  m->arena().Write32(kBdaTicks, m->clock().BiosTicks());
  m->pic().EndOfInterrupt();
}

void IretOnly(void*, Regs&) {}

// The BIOS's system services (int 15h) answer no function of their own here: carry set, AH=86h.
void BiosSystemServices(void*, Regs& r) {
  r.set_ah(0x86);
  r.set_carry(true);
}

// The 8259's ports: 20h/A0h take the end of interrupt, 21h/A1h the mask.
uint8_t PicRead(void* context, uint16_t port) {
  auto* pic = static_cast<Pic*>(context);
  uint16_t mask = pic->mask();
  if (port == 0x21) return static_cast<uint8_t>(mask);
  if (port == 0xA1) return static_cast<uint8_t>(mask >> 8);
  return 0;
}

void PicWrite(void* context, uint16_t port, uint8_t value) {
  auto* pic = static_cast<Pic*>(context);
  if ((port == 0x20 || port == 0xA0) && (value & 0xE0) == 0x20) {
    if (port == 0x20) {
      pic->EndOfMasterInterrupt();
    } else {
      pic->EndOfSlaveInterrupt();
    }
  } else if (port == 0x21) {
    pic->set_mask(static_cast<uint16_t>((pic->mask() & 0xFF00) | value));
  } else if (port == 0xA1) {
    pic->set_mask(static_cast<uint16_t>((pic->mask() & 0x00FF) | (value << 8)));
  }
}

// DOS's own critical-error handler would ask "Abort, Retry, Fail?"; nobody can answer here, so
// it fails the call.
void DosCriticalError(void*, Regs& r) {
  r.set_al(3);
}

void Multiplex(void* context, Regs& r) {
  auto* m = static_cast<Machine*>(context);
  if (r.ax == 0x1680) {
    // Release the time slice: under a multitasker the call is answered with AL=0.
    m->clock().ReleaseTimeSlice();
    if (m->config().multitasker) r.set_al(0);
  }
}

void LocalNow(DosDate* date, uint32_t* ms) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  date->year = static_cast<uint16_t>(local.tm_year + 1900);
  date->month = static_cast<uint8_t>(local.tm_mon + 1);
  date->day = static_cast<uint8_t>(local.tm_mday);
  *ms = static_cast<uint32_t>(((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
                              ts.tv_nsec / 1000000);
  if (date->year < 1980) *date = DosDate{};
}

}  // namespace

Machine::Machine(const MachineConfig& config) : config_(config) {
  DosDate date = config_.start_date;
  uint32_t ms = config_.start_ms_of_day;
  if (!config_.start_time_given) LocalNow(&date, &ms);
  clock_ = std::make_unique<Clock>(config_.clock_mode, date, ms);

  // The BIOS data area of a colour text screen, 80 x 25, page 0.
  arena_.Write16(kBdaEquipment, 0x0020);  // 80x25 colour
  arena_.Write16(kBdaMemoryKb, static_cast<uint16_t>(config_.conventional_kb));
  arena_.Write8(kBdaVideoMode, 3);
  arena_.Write16(kBdaVideoColumns, 80);
  arena_.Write16(kBdaPageSize, 4096);
  arena_.Write8(kBdaVideoRows, 24);
  for (uint32_t i = 0; i < 80 * 25; ++i) {
    arena_.Write8(kTextMemoryColour + i * 2, ' ');
    arena_.Write8(kTextMemoryColour + i * 2 + 1, 0x07);
  }

  uint16_t top = static_cast<uint16_t>(config_.conventional_kb * 64);
  std::vector<UpperRegion> dos_upper, xms_upper;
  (config_.upper_owned_by_dos ? dos_upper : xms_upper) =
      config_.ems_present ? WithoutRange(config_.upper, config_.ems_frame, 0x1000) : config_.upper;
  memory_ = std::make_unique<DosMemory>(arena_, config_.first_mcb, top, dos_upper, xms_upper);

  std::vector<DriveMapping> drives = config_.drives;
  if (drives.empty()) drives.push_back({'C', ProgramFolder(), false, 0});
  files_ = std::make_unique<DosFiles>(*clock_, drives, config_.current_drive, config_.files,
                                      config_.handles);
  files_->SetCriticalErrorHook(&Machine::CriticalError, this);
  files_->InstallDevice(kEntropyDeviceName, std::make_shared<EntropyDevice>());
  // The terminal front end needs a terminal on both sides; without one the run is headless and
  // console output goes to standard output as text. The window front end (a library of its own,
  // started by the program) shows the console on the PC's screen only.
  const bool in_window = config_.frontend == Frontend::kWindow;
  const bool in_terminal = !in_window && config_.frontend != Frontend::kHeadless &&
                           isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  console_ = std::make_unique<Console>(arena_, pic_, in_terminal || in_window ? nullptr : stdout);
  // Writes to CON (and to the standard output and error handles) reach the screen.
  files_->SetConsoleWriter(
      [](void* context, const uint8_t* data, uint16_t count) {
        auto* console = static_cast<Console*>(context);
        for (uint16_t i = 0; i < count; ++i) console->PutChar(data[i]);
      },
      console_.get());

  InstallDefaultVectors();
  RegisterFarEntry(kResetEntry, &Machine::ResetEntry, this);
  dos_ = std::make_unique<DosKernel>(*this);
  if (config_.multitasker) multitasker_ = std::make_unique<Multitasker>(*this);
  MapPorts(0x20, 2, &PicRead, &PicWrite, &pic_);
  MapPorts(0xA0, 2, &PicRead, &PicWrite, &pic_);
  // The current machine is set before the devices are built, so they can use it.
  previous_ = current_;
  current_ = this;
  video_ = std::make_unique<Video>(*this);
  video_->SetProfile(config_.video);
  keyboard_ = std::make_unique<Keyboard>(*this);
  mouse_ = std::make_unique<Mouse>(*this);
  xms_ = std::make_unique<Xms>(*this);
  if (config_.ems_present) ems_ = std::make_unique<Ems>(*this, config_.ems_frame, config_.ems_kb);
  mouse_->set_present(config_.mouse_present);
  mouse_->set_button_count(config_.mouse_buttons);
  xms_->set_present(config_.xms_present);
  xms_->set_size_kb(config_.xms_kb);
  serial_ = std::make_unique<SerialPorts>(*this, config_.serial);
  serial_bios_ = std::make_unique<SerialBios>(*this, config_.serial.int14);
  if (config_.network.lanwp) lanwp_ = std::make_unique<LanWorkPlace>(*this, config_.network);
  if (config_.network.mstcp) mstcp_ = std::make_unique<MsTcp>(*this, config_.network);
  if (config_.network.pctcp) pctcp_ = std::make_unique<PcTcp>(*this, config_.network);
  if (config_.network.vsl) vsl_ = std::make_unique<Vsl>(*this, config_.network);
  if (config_.netbios.present) netbios_ = std::make_unique<NetBios>(*this, config_.netbios);
  if (config_.ipx.loaded) ipx_ = std::make_unique<IpxDriver>(*this, config_.network, config_.ipx);
  if (config_.netware.shell || config_.netware.vlm) {
    netware_ = std::make_unique<NetWare>(*this, config_.netware);
  }
  if (in_terminal) {
    terminal_ = StartTerminalFrontend(*this);
    if (terminal_ == nullptr) console_->set_mirror(stdout);
  }
  if (terminal_ == nullptr && !in_window && !config_.screen_control.empty()) {
    control_ = std::make_unique<HeadlessControl>(*this, config_.screen_control);
  }
  ticks_raised_ = clock_->TicksSinceStart();
}

Machine::~Machine() {
  control_.reset();
  terminal_.reset();
  netware_.reset();
  ipx_.reset();
  vsl_.reset();
  netbios_.reset();
  pctcp_.reset();
  mstcp_.reset();
  lanwp_.reset();
  serial_bios_.reset();
  serial_.reset();
  ems_.reset();
  xms_.reset();
  mouse_.reset();
  keyboard_.reset();
  video_.reset();
  multitasker_.reset();
  current_ = previous_;
}

bool CurrentFarAddress(const void* pointer, uint16_t* segment, uint16_t* offset) {
  if (!Machine::HasCurrent() || !Machine::Current().arena().Contains(pointer)) return false;
  const FarPtr far = Machine::Current().arena().FarOf(pointer);
  *segment = far.seg;
  *offset = far.off;
  return true;
}

void EndAsInterrupted() {
  signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
  raise(SIGINT);
  _exit(128 + SIGINT);
}

void Machine::InstallDefaultVectors() {
  // The BIOS's dummy handler is one IRET instruction, by which a program tells a vector that
  // nothing has taken.
  arena_.Write8(Linear(kDefaultVectorEntry), 0xCF);
  for (int irq = 0; irq < 16; ++irq) pic_.SetVector(Pic::VectorOfIrq(irq), {&EoiOnly, &pic_});
  pic_.SetVector(0x08, {&BiosTimer, this});
  for (uint8_t n : {0x05, 0x1B, 0x23}) pic_.SetVector(n, {&IretOnly, nullptr});
  pic_.SetVector(0x15, {&BiosSystemServices, nullptr});
  pic_.SetVector(0x24, {&DosCriticalError, nullptr});
  pic_.SetVector(0x2F, {&Multiplex, this});
}

uint8_t Machine::CriticalError(void* context, uint8_t code, bool is_device) {
  auto* m = static_cast<Machine*>(context);
  Regs r;
  r.di = code;
  r.set_ah(is_device ? 0x80 : 0x00);
  m->pic_.Int(0x24, r);
  return r.al();
}

void Machine::MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write,
                       void* context) {
  ports_.push_back({first, count, read, write, context});
}

uint8_t Machine::In(uint16_t port) {
  ServicePoint();
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
    if (port >= it->first && port - it->first < it->count) {
      return it->read != nullptr ? it->read(it->context, port) : 0xFF;
    }
  }
  return 0xFF;
}

void Machine::Out(uint16_t port, uint8_t value) {
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
    if (port >= it->first && port - it->first < it->count) {
      if (it->write != nullptr) it->write(it->context, port, value);
      break;
    }
  }
  ServicePoint();
}

PollWork::PollWork(Machine& machine) : raised_count_(&machine.raised_poll_work_) {}

void Machine::AddPollHook(PollHook hook, void* context, const PollWork* work) {
  pollers_.push_back({hook, context, work});
  if (work == nullptr) ++unsignalled_pollers_;
}

void Machine::RemovePollHook(PollHook hook, void* context) {
  for (auto it = pollers_.begin(); it != pollers_.end(); ++it) {
    if (it->hook == hook && it->context == context) {
      if (it->work == nullptr) --unsignalled_pollers_;
      pollers_.erase(it);
      return;
    }
  }
}

void Machine::RegisterFarEntry(FarPtr entry, FarEntryProc proc, void* context) {
  UnregisterFarEntry(entry);
  far_entries_.push_back({entry, proc, context});
}

void Machine::UnregisterFarEntry(FarPtr entry) {
  for (auto it = far_entries_.begin(); it != far_entries_.end(); ++it) {
    if (Linear(it->entry) == Linear(entry)) {
      far_entries_.erase(it);
      return;
    }
  }
}

bool Machine::CallFarEntry(FarPtr entry, Regs& regs) {
  ServicePoint();
  return CallFarEntryFromInterrupt(entry, regs);
}

bool Machine::CallFarEntryFromInterrupt(FarPtr entry, Regs& regs) {
  for (const FarEntry& e : far_entries_) {
    if (Linear(e.entry) == Linear(entry)) {
      e.proc(e.context, regs);
      return true;
    }
  }
  return false;
}

void Machine::RunPollHooks() {
  // A hook that calls a service does not run the hooks again.
  polling_ = true;
  for (size_t i = 0, n = pollers_.size(); i < n; ++i) {
    if (pollers_[i].work != nullptr && !pollers_[i].work->raised()) continue;
    const Poller p = pollers_[i];
    p.hook(p.context);
    n = pollers_.size();  // a hook may add or remove hooks
  }
  polling_ = false;
}

void Machine::RaiseTicks(uint64_t due) {
  // Ticks that fell due while interrupts were off collapse into one, as on the PC.
  for (int round = 0; ticks_raised_ < due && round < 64; ++round) {
    ++ticks_raised_;
    pic_.RaiseIrq(0);
    if (!pic_.interrupts_enabled()) break;
    pic_.Deliver();
  }
  ticks_raised_ = due;
}

uint16_t Machine::StartProgram(const std::string& dos_path, const std::string& command_tail,
                               const std::vector<std::string>& environment, uint32_t program_kb) {
  // The environment block: the strings, a double NUL, a count of 1 and the program's path.
  // Without strings of its own the program gets the environment of the machine's settings.
  const std::vector<std::string>& strings = environment.empty() ? config_.environment : environment;
  std::string env;
  for (const std::string& s : strings) env += s + '\0';
  if (strings.empty()) env += '\0';
  env += '\0';
  env += '\x01';
  env += '\0';
  env += dos_path + '\0';
  uint16_t env_paras = static_cast<uint16_t>((env.size() + 15) / 16);
  uint16_t env_seg = 0, psp = 0, largest = 0;
  if (memory_->Allocate(env_paras, kOwnerDos, &env_seg, &largest) != 0) return 0;
  std::memcpy(arena_.At(uint32_t{env_seg} << 4, static_cast<uint32_t>(env.size())), env.data(),
              env.size());

  uint32_t kb = program_kb != 0 ? program_kb : config_.program_kb;
  uint16_t paras = static_cast<uint16_t>(std::min<uint32_t>(kb * 64, 0xFFFF));
  if (memory_->Allocate(paras, 0xFFFF, &psp, &largest) != 0) {
    memory_->Free(env_seg);
    return 0;
  }
  // Both blocks belong to the program: their MCB owner is its PSP.
  arena_.Write16((uint32_t{env_seg} - 1) * 16 + 1, psp);
  arena_.Write16((uint32_t{psp} - 1) * 16 + 1, psp);

  uint32_t base = uint32_t{psp} << 4;
  arena_.Fill(base, 0, 256);
  arena_.Write8(base, 0xCD);  // int 20h
  arena_.Write8(base + 1, 0x20);
  arena_.Write16(base + 2, static_cast<uint16_t>(psp + paras));
  arena_.Write16(base + 0x2C, env_seg);
  std::string tail = command_tail.substr(0, 126);
  arena_.Write8(base + 0x80, static_cast<uint8_t>(tail.size()));
  for (size_t i = 0; i < tail.size(); ++i) {
    arena_.Write8(base + 0x81 + static_cast<uint32_t>(i), static_cast<uint8_t>(tail[i]));
  }
  arena_.Write8(base + 0x81 + static_cast<uint32_t>(tail.size()), '\r');
  psp_ = psp;
  return psp;
}

uint16_t Machine::TrueVersion() const {
  return static_cast<uint16_t>(config_.dos_major | (config_.dos_minor << 8));
}

uint8_t Machine::boot_drive() const {
  return static_cast<uint8_t>(config_.boot_drive - 'A' + 1);
}

void Machine::SetResetHandler(ResetHandler handler, void* context) {
  reset_handler_ = handler;
  reset_context_ = context;
}

void Machine::ResetEntry(void* context, Regs&) {
  static_cast<Machine*>(context)->Reset();
}

void Machine::Reset() {
  std::fflush(stdout);
  if (reset_handler_ != nullptr) reset_handler_(reset_context_);
  // The PC starts over: for the program that is the end. What its serial ports sent is on the
  // lines already.
  serial_->DeliverBeforeClose();
  std::exit(0);
}

void Machine::Exit(uint16_t status) {
  std::fflush(stdout);
  // A headless run leaves its last graphics screen, or its last text screen's dump, where the
  // settings ask for it.
  if (terminal_ == nullptr && config_.frontend != Frontend::kWindow) {
    GraphicsScreen graphics;
    if (video_->ReadGraphics(&graphics)) {
      if (!config_.screen_png.empty()) WriteScreenPng(*video_, config_.screen_png);
    } else if (!config_.screen_text.empty()) {
      std::ofstream(config_.screen_text, std::ios::binary) << DumpTextScreen(*this);
    }
  }
  // DOS keeps the low eight bits; a failure whose low byte is 0 (1024, say) must not look like
  // success to the host's shell.
  int code = status & 0xFF;
  if (status != 0 && code == 0) code = 0xFF;
  // The program ends, but what its serial ports sent is on the lines already.
  serial_->DeliverBeforeClose();
  std::exit(code);
}

}  // namespace machine
