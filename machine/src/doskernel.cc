#include "machine/doskernel.h"

#include <algorithm>

#include "machine/keyboard.h"
#include "machine/machine.h"

namespace machine {
namespace {

// Offsets in the list of lists.
constexpr uint16_t kListFirstTable = 0x04;
constexpr uint16_t kListSectorSize = 0x10;
constexpr uint16_t kListBlockDevices = 0x20;
constexpr uint16_t kListLastDrive = 0x21;
constexpr uint16_t kListNulDevice = 0x22;
constexpr uint16_t kListEnd = 0x34;
// A system file table's head: the link to the next table and the entry count.
constexpr uint16_t kTableCount = 4;
constexpr uint16_t kTableHead = 6;
constexpr uint16_t kLastTable = 0xFFFF;

constexpr uint16_t kLastDrive = 26;  // LASTDRIVE=Z

uint16_t EntrySize(uint8_t dos_major) {
  if (dos_major >= 4) return 59;
  return dos_major == 3 ? 53 : 40;
}

void WriteFar(Arena& arena, uint32_t at, FarPtr p) {
  arena.Write16(at, p.off);
  arena.Write16(at + 2, p.seg);
}

uint16_t Paragraphs(uint32_t bytes) {
  return static_cast<uint16_t>((bytes + 15) / 16);
}

void Fail(Regs& r, uint16_t error) {
  r.ax = error;
  r.set_carry(true);
}

}  // namespace

DosKernel::DosKernel(Machine& machine)
    : machine_(machine), files_(machine), workstation_(machine.config().network.workstation) {
  BuildTables();
  machine_.pic().SetVector(0x21, {&DosKernel::Int21, this});
}

void DosKernel::BuildTables() {
  Arena& arena = machine_.arena();
  const uint32_t list = Linear(list_of_lists());
  arena.Write16(list - 2, machine_.memory().first_mcb());
  arena.Fill(list, 0, kListEnd);
  arena.Write16(list + kListSectorSize, 512);
  uint8_t block_devices = 0;
  for (uint8_t drive = 0; drive < kLastDrive; ++drive) {
    if (machine_.files().DriveValid(drive)) ++block_devices;
  }
  arena.Write8(list + kListBlockDevices, block_devices);
  arena.Write8(list + kListLastDrive, kLastDrive);
  const uint32_t nul = list + kListNulDevice;
  WriteFar(arena, nul, FarPtr{0xFFFF, 0xFFFF});
  arena.Write16(nul + 4, 0x8004);  // character device, the NUL device
  const char kNulName[] = "NUL     ";
  for (uint32_t i = 0; i < 8; ++i) arena.Write8(nul + 10 + i, static_cast<uint8_t>(kNulName[i]));

  // DOS's own table of five entries, then one table for the rest of FILES=.
  const uint16_t files = machine_.files().files();
  const uint16_t counts[2] = {kDosFirstTableFiles,
                              static_cast<uint16_t>(files - kDosFirstTableFiles)};
  const uint16_t entry = EntrySize(machine_.config().dos_major);
  uint16_t segment = static_cast<uint16_t>(kDosDataSegment + Paragraphs(kDosListOffset + kListEnd));
  WriteFar(arena, list + kListFirstTable, FarPtr{segment, 0});
  for (int t = 0; t < 2; ++t) {
    const uint32_t bytes = kTableHead + uint32_t{counts[t]} * entry;
    const uint16_t next = static_cast<uint16_t>(segment + Paragraphs(bytes));
    const uint32_t at = uint32_t{segment} << 4;
    arena.Fill(at, 0, bytes);
    WriteFar(arena, at, t == 0 ? FarPtr{next, 0} : FarPtr{0xFFFF, kLastTable});
    arena.Write16(at + kTableCount, counts[t]);
    segment = next;
  }
}

void DosKernel::Int21(void* context, Regs& r) {
  auto* self = static_cast<DosKernel*>(context);
  Machine& m = self->machine_;
  r.set_carry(false);
  switch (r.ah()) {
    case 0x06:
      self->DirectConsole(r);
      return;
    case 0x07:
      // Console input without echo: waits for a character; no break check.
      r.set_al(m.keyboard().DosReadCharRaw());
      return;
    case 0x08:
      // Console input without echo: waits for a character, checking for a break.
      r.set_al(m.keyboard().DosReadChar());
      return;
    case 0x0B:
      // Get input status: AL = FFh when a character waits.
      r.set_al(m.keyboard().DosCharReady() ? 0xFF : 0x00);
      return;
    case 0x0E:
      // Select disk: AL = the number of drive letters, whether the drive exists or not.
      r.set_al(m.files().SetCurrentDrive(r.dl()));
      return;
    case 0x19:
      r.set_al(m.files().current_drive());
      return;
    case 0x2A: {
      // Get date: CX year, DH month, DL day, AL day of the week (0 = Sunday).
      const DosDate date = m.clock().GetDate();
      r.cx = date.year;
      r.set_dh(date.month);
      r.set_dl(date.day);
      r.set_al(date.weekday);
      return;
    }
    case 0x2B: {
      DosDate date;
      date.year = r.cx;
      date.month = r.dh();
      date.day = r.dl();
      r.set_al(m.clock().SetDate(date) ? 0x00 : 0xFF);
      return;
    }
    case 0x2C: {
      // Get time: CH hour, CL minute, DH second, DL hundredths.
      const DosTime time = m.clock().GetTime();
      r.set_ch(time.hour);
      r.set_cl(time.minute);
      r.set_dh(time.second);
      r.set_dl(time.hundredths);
      return;
    }
    case 0x33:
      // The Ctrl+Break checking switch (3300h gets it in DL, 3301h sets it from DL). The boot
      // drive came with DOS 4, the true version with DOS 5; before them, and for
      // subfunctions DOS does not know, AL comes back as FFh.
      if (r.al() == 0x00) {
        r.set_dl(m.keyboard().dos_break_check() ? 1 : 0);
      } else if (r.al() == 0x01) {
        m.keyboard().SetDosBreakCheck(r.dl() != 0);
      } else if (r.al() == 0x05 && m.config().dos_major >= 4) {
        r.set_dl(m.boot_drive());
      } else if (r.al() == 0x06 && m.config().dos_major >= 5) {
        r.bx = m.config().windows_nt ? 0x3205 : m.TrueVersion();
        r.dx = 0;
      } else {
        r.set_al(0xFF);
      }
      return;
    case 0x35: {
      // Get interrupt vector: the handler's address in ES:BX.
      const InterruptVector v = m.pic().GetVector(r.al());
      const FarPtr entry = v.entry == FarPtr{} ? kDefaultVectorEntry : v.entry;
      r.es = entry.seg;
      r.bx = entry.off;
      return;
    }
    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x58:
      self->Memory(r);
      return;
    case 0x51:
    case 0x62:
      // The current program's PSP segment in BX (51h is the older, undocumented twin).
      r.bx = m.psp();
      return;
    case 0x52: {
      const FarPtr list = self->list_of_lists();
      r.es = list.seg;
      r.bx = list.off;
      return;
    }
    case 0x5F:
      if (r.al() == 0x44 && !self->workstation_.empty()) {
        self->WorkstationInfo(r);
        return;
      }
      break;
    default:
      if (self->files_.Answer(r)) return;
      break;
  }
  Fail(r, kDosErrInvalidFunction);
}

void DosKernel::DirectConsole(Regs& r) {
  // DL = FFh reads instead: AL the character with ZF clear, or AL 0 with ZF set when none
  // waits. It neither waits nor checks for a break.
  if (r.dl() == 0xFF) {
    Keyboard& keyboard = machine_.keyboard();
    const bool ready = keyboard.DosCharReady();
    r.set_al(ready ? keyboard.DosReadCharRaw() : 0);
    r.flags = static_cast<uint16_t>(ready ? (r.flags & ~Regs::kZero) : (r.flags | Regs::kZero));
    return;
  }
  machine_.console().PutChar(r.dl());
  r.set_al(r.dl());
}

void DosKernel::Memory(Regs& r) {
  DosMemory& memory = machine_.memory();
  uint16_t error = kDosOk;
  uint16_t largest = 0;
  switch (r.ah()) {
    case 0x48: {
      // The block belongs to the current program; before one runs, to DOS.
      const uint16_t owner = machine_.psp() != 0 ? machine_.psp() : kOwnerDos;
      uint16_t segment = 0;
      error = memory.Allocate(r.bx, owner, &segment, &largest);
      if (error == kDosOk) r.ax = segment;
      break;
    }
    case 0x49:
      error = memory.Free(r.es);
      break;
    case 0x4A:
      error = memory.Resize(r.es, r.bx, &largest);
      break;
    default:
      error = Strategy(r);
      break;
  }
  if (error == kDosOk) return;
  // A request too large answers the most DOS could give in BX.
  if (error == kDosErrNoMemory) r.bx = largest;
  Fail(r, error);
}

uint16_t DosKernel::Strategy(Regs& r) {
  DosMemory& memory = machine_.memory();
  // The upper-memory link came with DOS 5.
  const bool upper = machine_.config().dos_major >= 5;
  switch (r.al()) {
    case 0x00:
      r.ax = memory.strategy();
      return kDosOk;
    case 0x01:
      return memory.SetStrategy(r.bx);
    case 0x02:
      if (!upper) break;
      r.set_al(memory.upper_linked() ? 1 : 0);
      return kDosOk;
    case 0x03:
      if (!upper || r.bx > 1) break;
      return memory.SetUpperLink(r.bx == 1);
    default:
      break;
  }
  return kDosErrInvalidFunction;
}

void DosKernel::WorkstationInfo(Regs& r) {
  if (r.bx != kLanManInfoLevel) return Fail(r, kLanManInvalidLevel);
  // The fixed record, the computer name, and one empty string that the user name, the LAN group
  // and the domains point at: no one is logged on.
  const uint16_t name_length = static_cast<uint16_t>(workstation_.size() + 1);
  const uint16_t needed = static_cast<uint16_t>(kLanManInfo10Size + name_length + 1);
  if (r.cx < needed) {
    r.dx = needed;
    return Fail(r, kLanManBufferTooSmall);
  }
  Arena& arena = machine_.arena();
  const FarPtr buffer{r.es, r.di};
  // The answer's pointers are offsets in the caller's segment: it must not run past its end.
  if (uint32_t{r.di} + needed > 0x10000 || arena.At(buffer, needed) == nullptr) {
    return Fail(r, kDosErrInvalidFunction);
  }
  const uint32_t at = Linear(buffer);
  const FarPtr name{r.es, static_cast<uint16_t>(r.di + kLanManInfo10Size)};
  const FarPtr empty{r.es, static_cast<uint16_t>(name.off + name_length)};
  arena.Fill(at, 0, needed);
  WriteFar(arena, at, name);       // computer name
  WriteFar(arena, at + 4, empty);  // user name
  WriteFar(arena, at + 8, empty);  // LAN group
  arena.Write8(at + 12, 2);        // LAN Manager 2.1
  arena.Write8(at + 13, 1);
  WriteFar(arena, at + 14, empty);  // logon domain
  WriteFar(arena, at + 18, empty);  // other domains
  for (size_t i = 0; i < workstation_.size(); ++i) {
    arena.Write8(Linear(name) + static_cast<uint32_t>(i), static_cast<uint8_t>(workstation_[i]));
  }
  r.ax = 0;
  r.dx = needed;
}

}  // namespace machine
