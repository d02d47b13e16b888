// The machine: the PC beneath the client. It owns the address space, DOS memory and files, the
// clock, the interrupt controller and the console, and it is the only way any module reaches
// the host system.
//
// One machine is current in a process (the PC the program runs on); a test makes its own and it
// is current until it is destroyed. Every service is a defined point at which pending interrupts
// are delivered.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/arena.h"
#include "machine/bda.h"
#include "machine/clock.h"
#include "machine/config.h"
#include "machine/console.h"
#include "machine/dosfile.h"
#include "machine/doskernel.h"
#include "machine/dosmem.h"
#include "machine/overlay.h"
#include "machine/pic.h"
#include "machine/pollwork.h"
#include "machine/regs.h"

namespace machine {

// Text memory of the colour modes and of the monochrome mode 7.
inline constexpr uint32_t kTextMemoryColour = 0xB8000;
inline constexpr uint32_t kTextMemoryMono = 0xB0000;

// The processor's start address: a far jump there starts the PC over.
inline constexpr FarPtr kResetEntry{0xFFFF, 0x0000};

// DOS owner word of blocks that belong to DOS itself.
inline constexpr uint16_t kOwnerDos = 0x0008;

class Ems;
class HeadlessControl;
class IpxDriver;
class Keyboard;
class Mouse;
class LanWorkPlace;
class MsTcp;
class NetBios;
class NetWare;
class PcTcp;
class Vsl;
class Multitasker;
class SerialBios;
class SerialPorts;
class TerminalFrontend;
class Video;
class Xms;

// I/O port handlers.
using PortRead = uint8_t (*)(void* context, uint16_t port);
using PortWrite = void (*)(void* context, uint16_t port, uint8_t value);
// Work a device does at every service point (host input, timers of its own).
using PollHook = void (*)(void* context);
// The code behind a far entry of a resident program.
using FarEntryProc = void (*)(void* context, Regs& regs);

// The segment:offset of a pointer into the current machine's address space; false for any other
// pointer and when no machine is current. What code on the machine passes where a shared codec
// asks where a pointer lies (engine/faraddress.h).
bool CurrentFarAddress(const void* pointer, uint16_t* segment, uint16_t* offset);

// Ends the process at once as an interrupt from the keyboard would (SIGINT's default action,
// whatever the program does with SIGINT): what a front end does when the person at the PC ends
// the program from outside it (Ctrl+] q in the terminal, closing the window).
[[noreturn]] void EndAsInterrupted();

class Machine {
 public:
  explicit Machine(const MachineConfig& config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The current machine; there is always one while a program runs.
  static Machine& Current() {
    if (current_ == nullptr) std::abort();  // a program always runs on a machine
    return *current_;
  }
  static bool HasCurrent() { return current_ != nullptr; }

  const MachineConfig& config() const { return config_; }
  Arena& arena() { return arena_; }
  Clock& clock() { return *clock_; }
  Pic& pic() { return pic_; }
  DosMemory& memory() { return *memory_; }
  DosFiles& files() { return *files_; }
  DosKernel& dos() { return *dos_; }
  Console& console() { return *console_; }
  Keyboard& keyboard() { return *keyboard_; }
  Mouse& mouse() { return *mouse_; }
  Video& video() { return *video_; }
  Xms& xms() { return *xms_; }
  // The EMS driver the settings install (null when absent).
  Ems* ems() { return ems_.get(); }
  SerialPorts& serial() { return *serial_; }
  // Int 14h: the BIOS's serial services, or the port driver the settings load.
  SerialBios& serial_bios() { return *serial_bios_; }
  // The network stacks the settings install (null when absent).
  LanWorkPlace* lanwp() { return lanwp_.get(); }
  MsTcp* mstcp() { return mstcp_.get(); }
  PcTcp* pctcp() { return pctcp_.get(); }
  Vsl* vsl() { return vsl_.get(); }
  NetBios* netbios() { return netbios_.get(); }
  IpxDriver* ipx() { return ipx_.get(); }
  // The NetWare requesters the settings load (null when neither).
  NetWare* netware() { return netware_.get(); }
  // The multitasker the settings load in front of DOS (null when absent).
  Multitasker* multitasker() { return multitasker_.get(); }
  // Whether the screen is shown in the terminal (else the run is headless).
  bool terminal_shown() const { return terminal_ != nullptr; }

  // I/O ports: a device maps the ports it answers; an unmapped port reads FFh and ignores
  // writes. Port access is a delivery point.
  void MapPorts(uint16_t first, uint16_t count, PortRead read, PortWrite write, void* context);
  uint8_t In(uint16_t port);
  void Out(uint16_t port, uint8_t value);

  // Devices that take input from the host register a poll hook; hooks run at service points,
  // before pending interrupts are delivered. A hook registered with a `work` signal runs only
  // while the signal is raised: the device raises it whenever something can have changed for
  // the hook (input queued, a register written, a far end attached, a connect started) and
  // lowers it when the hook finds nothing more to do, so that a service point with nothing
  // waiting costs nothing. A hook without one runs at every service point.
  void AddPollHook(PollHook hook, void* context, const PollWork* work = nullptr);
  void RemovePollHook(PollHook hook, void* context);

  // Far entries of resident programs. Code is not reached through far pointers here: the entry's
  // address stands for the program, and a far call to it goes through CallFarEntry. Entries lie
  // in the BIOS ROM area, where no program data can be.
  void RegisterFarEntry(FarPtr entry, FarEntryProc proc, void* context);
  void UnregisterFarEntry(FarPtr entry);
  // A far call to `entry` (a delivery point): runs the program whose entry lies there (true);
  // otherwise nothing answers and the registers stay as they are (false).
  bool CallFarEntry(FarPtr entry, Regs& regs);
  // The same far call made by a driver's interrupt-level code (the mouse driver calling the
  // program's event handler): no delivery point, as the interrupt is still being served.
  bool CallFarEntryFromInterrupt(FarPtr entry, Regs& regs);

  // The modules linked into the program, which a far call to a module image's entry reaches.
  ModuleRegistry& modules() { return modules_; }

  // A defined point: timer ticks that fell due are raised and pending interrupts delivered. In
  // line: most service points find no poller to run, no tick due and nothing pending.
  void ServicePoint() {
    if (!polling_ && (unsignalled_pollers_ != 0 || raised_poll_work_ != 0)) RunPollHooks();
    const uint64_t due = clock_->TicksSinceStart();
    if (ticks_raised_ != due) RaiseTicks(due);
    pic_.Deliver();
  }

  // The software interrupt `int n` (a delivery point).
  void Int(uint8_t n, Regs& regs) {
    ServicePoint();
    pic_.Int(n, regs);
  }

  // Sets up the running program as DOS would: an environment block holding `environment`
  // ("NAME=value" strings; when empty, the settings' [environment]) and the program's full DOS
  // path, and a program segment prefix with the command tail, in a block of `program_kb` (the
  // configured size when 0). Returns the PSP segment.
  uint16_t StartProgram(const std::string& dos_path, const std::string& command_tail,
                        const std::vector<std::string>& environment = {}, uint32_t program_kb = 0);
  uint16_t psp() const { return psp_; }
  // DOS true version (int 21h AX=3306h): major in the low byte, minor in the high byte.
  uint16_t TrueVersion() const;
  uint8_t boot_drive() const;  // 1 = A

  // The PC's reset, what a jump to kResetEntry starts (the BIOS reads its reset flag there; who
  // wants a warm start stores it first). The machine never resets the host: the program ends as
  // the PC would, through the reset handler (tests set their own).
  using ResetHandler = void (*)(void* context);
  void SetResetHandler(ResetHandler handler, void* context);
  [[noreturn]] void Reset();

  // The program's exit (int 21h AH=4Ch): the low eight bits of the status go to the host; a
  // non-zero status whose low eight bits are 0 exits with 255.
  [[noreturn]] void Exit(uint16_t status);

 private:
  static uint8_t CriticalError(void* context, uint8_t code, bool is_device);
  static void ResetEntry(void* context, Regs& regs);
  void InstallDefaultVectors();

  MachineConfig config_;
  Arena arena_;
  Pic pic_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<DosMemory> memory_;
  std::unique_ptr<DosFiles> files_;
  std::unique_ptr<DosKernel> dos_;
  std::unique_ptr<Multitasker> multitasker_;
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Mouse> mouse_;
  std::unique_ptr<Video> video_;
  std::unique_ptr<Xms> xms_;
  std::unique_ptr<Ems> ems_;
  std::unique_ptr<SerialPorts> serial_;
  std::unique_ptr<SerialBios> serial_bios_;
  std::unique_ptr<LanWorkPlace> lanwp_;
  std::unique_ptr<MsTcp> mstcp_;
  std::unique_ptr<PcTcp> pctcp_;
  std::unique_ptr<Vsl> vsl_;
  std::unique_ptr<NetBios> netbios_;
  std::unique_ptr<IpxDriver> ipx_;
  std::unique_ptr<NetWare> netware_;
  std::unique_ptr<TerminalFrontend> terminal_;
  std::unique_ptr<HeadlessControl> control_;
  struct PortRange {
    uint16_t first, count;
    PortRead read;
    PortWrite write;
    void* context;
  };
  std::vector<PortRange> ports_;
  void RunPollHooks();
  // Raises the timer ticks up to `due`, the ticks since start.
  void RaiseTicks(uint64_t due);

  struct Poller {
    PollHook hook;
    void* context;
    const PollWork* work;
  };
  std::vector<Poller> pollers_;
  int unsignalled_pollers_ = 0;  // hooks without a work signal: they run at every service point
  int raised_poll_work_ = 0;     // work signals raised
  friend class PollWork;
  struct FarEntry {
    FarPtr entry;
    FarEntryProc proc;
    void* context;
  };
  std::vector<FarEntry> far_entries_;
  ModuleRegistry modules_;
  bool polling_ = false;
  uint64_t ticks_raised_ = 0;
  uint16_t psp_ = 0;
  ResetHandler reset_handler_ = nullptr;
  void* reset_context_ = nullptr;
  Machine* previous_ = nullptr;
  static inline Machine* current_ = nullptr;
};

}  // namespace machine
