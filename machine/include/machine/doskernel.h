// DOS's own interrupt (int 21h) for the functions a program reaches through it, and the tables
// DOS keeps in memory below the first MCB.
//
// Functions answered (every one a delivery point; an unknown one sets the carry with AX = 1):
//   AH=06h   direct console output of DL (AL = DL); DL=FFh reads a waiting character into AL
//            with ZF clear, or AL = 0 with ZF set, without waiting or checking for a break
//   AH=0Eh   select disk (DL, 0 = A): AL = the number of drive letters (26, LASTDRIVE=Z)
//   AH=19h   AL = the current drive (0 = A)
//   AH=2Ah   get date: CX year, DH month, DL day, AL day of the week (0 = Sunday)
//   AH=2Bh   set date (CX year, DH month, DL day): AL = 0, or FFh for a date DOS refuses. The
//            DESQview install check (AX=2B01h, CX=4445h, DX=5351h) is such a date: without a
//            multitasker in front of DOS it gets FFh.
//   AH=2Ch   get time: CH hour, CL minute, DH second, DL hundredths
//   AX=3305h boot drive in DL (1 = A; DOS 4 and up); AX=3306h true version: BL major, BH minor
//            (DOS 5 and up; 5.50 in the DOS box of Windows NT). Else AL = FFh.
//   the file functions (1Ah, 2Fh, 36h, 39h-43h, IOCTL 44h, 45h, 47h, 4Eh, 4Fh, 56h, 57h, 59h,
//            5Bh, 68h): DosFileService, machine/dosfileservice.h.
//   AH=48h   allocate BX paragraphs for the current program (DOS before one runs): AX the
//            segment; a request too large fails with 8 and BX the largest block (BX=FFFFh is
//            how a program asks for that size)
//   AH=49h   free the block at ES (9 when ES is no block's segment)
//   AH=4Ah   resize the block at ES to BX paragraphs; 8 when it cannot grow that far (BX the
//            most it can take), 9 when ES is no block's segment
//            (48h, 49h and 4Ah answer 7 for a damaged chain)
//   AX=5800h AX = the allocation strategy; AX=5801h sets it from BX (1 for an unknown one)
//   AX=5802h AL = 1 when upper memory is linked into the chain, else 0; AX=5803h BX=1 links
//            it, BX=0 unlinks it (1 when DOS owns no upper memory). Both DOS 5 and up.
//   AH=51h, AH=62h BX = the current program's PSP segment (0 before one runs)
//   AH=52h   ES:BX = the list of lists (below).
//   AX=5F44h the LAN Manager workstation information (NetWkstaGetInfo) when a workstation name
//            is set: BX level (only 10), CX buffer size, ES:DI buffer; CF clear, AX = 0 and DX
//            the bytes written, else CF set with AX = 124 (level) or 2123 (buffer too small,
//            DX the size needed). Without LAN Manager, CF set and AX = 1.
//
// The list of lists, at kDosDataSegment:kDosListOffset (the word before it is the first MCB):
//   +00h DPB chain (0:0, not modelled)     +04h first system file table
//   +08h CLOCK$ and +0Ch CON headers (0:0) +10h largest sector (512)
//   +12h..+1Fh buffers, CDS, FCBs (0)      +20h block devices   +21h LASTDRIVE
//   +22h the NUL device header (next FFFF:FFFF, attribute 8004h, "NUL     ")
// The system file tables follow as DOS builds them from FILES=: five entries in DOS's own table,
// the rest in a second one. Each table: +00h far pointer to the next (offset FFFFh ends the
// chain), +04h the entry count, then the entries (59 bytes each on DOS 4 and up, 53 on DOS 3,
// 40 on DOS 2). The entries are DOS's to keep; the machine's open files live in DosFiles and
// are not copied into them.
#pragma once

#include <cstdint>
#include <string>

#include "machine/arena.h"
#include "machine/dosfileservice.h"
#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint16_t kDosDataSegment = 0x0060;
inline constexpr uint16_t kDosListOffset = 0x0026;
// Entries in DOS's own system file table; FILES= beyond them go to the second table.
inline constexpr uint16_t kDosFirstTableFiles = 5;
// The segment below which DOS's data must end (the lowest first MCB the settings take).
inline constexpr uint16_t kDosDataEnd = 0x0500;

// LAN Manager answers of AX=5F44h.
inline constexpr uint16_t kLanManInvalidLevel = 124;
inline constexpr uint16_t kLanManBufferTooSmall = 2123;
inline constexpr uint16_t kLanManInfoLevel = 10;
inline constexpr uint16_t kLanManInfo10Size = 22;

class DosKernel {
 public:
  // Builds DOS's tables in memory and takes the int 21h vector.
  explicit DosKernel(Machine& machine);
  DosKernel(const DosKernel&) = delete;
  DosKernel& operator=(const DosKernel&) = delete;

  FarPtr list_of_lists() const { return FarPtr{kDosDataSegment, kDosListOffset}; }

 private:
  static void Int21(void* context, Regs& r);
  void DirectConsole(Regs& r);
  void Memory(Regs& r);
  uint16_t Strategy(Regs& r);
  void BuildTables();
  void WorkstationInfo(Regs& r);

  Machine& machine_;
  DosFileService files_;
  std::string workstation_;
};

}  // namespace machine
