// DOS's int 21h file functions, answered on top of the machine's DosFiles with DOS's register
// conventions: on failure the carry is set and AX holds the DOS error; on success the carry is
// clear.
//
//   AH=1Ah   set the disk transfer address to DS:DX        AH=2Fh  ES:BX = the disk transfer
//   address AH=36h   disk free (DL drive, 0 = current): AX sectors per cluster (FFFFh: invalid
//   drive),
//            BX available clusters, CX bytes per sector, DX total clusters
//   AH=39h, 3Ah, 3Bh  make, remove, change directory (DS:DX path)
//   AH=3Ch   create (CX attributes, DS:DX path): AX handle; AH=5Bh the same, failing when the
//            file exists; AH=3Dh open (AL mode, DS:DX path): AX handle; AH=3Eh close (BX)
//   AH=3Fh, 40h  read, write (BX handle, CX count, DS:DX buffer): AX the bytes done
//   AH=41h   delete (DS:DX path)
//   AH=42h   seek (AL origin 0 start, 1 current, 2 end; BX handle; CX:DX offset): DX:AX position
//   AX=4300h / 4301h  get attributes into CX / set them from CX (DS:DX path)
//   AH=44h   IOCTL: AL=00h device information (BX handle) in DX; AL=02h read from a device's
//            control channel (BX handle, CX count, DS:DX buffer; AX the bytes answered); with
//            BL a drive (0 = current, 1 = A): AL=08h removable medium (AX 0) or fixed (1),
//            AL=09h the device attribute word in DX (bit 12: remote), AL=0Dh generic request
//            with CX=0866h get media id into the record at DS:DX (below), AL=0Eh / 0Fh get /
//            set the logical drive map (AL 0 or the active letter)
//   AH=45h   duplicate handle (BX): AX the copy
//   AH=47h   current directory (DL drive, 0 = current) into the 64 bytes at DS:SI, without
//            drive and leading backslash: AX = 0100h
//   AX=4B03h load overlay (DS:DX path, ES:BX parameter block: +00h load segment, +02h
//            relocation factor): the MZ file's load image goes to load segment:0000 with the
//            factor added to every relocated word. The image must fit in the allocated block
//            (chain or XMS upper memory block) that holds the load segment: a segment in no
//            such block, or an image that runs past the block's end, fails with error 8 and
//            nothing is written; a file that is not MZ or whose relocations leave the image,
//            with error 11
//   AH=4Eh   find first (CX attributes, DS:DX pattern) into the 43-byte find record at the disk
//            transfer address; AH=4Fh find next from the record there
//   AH=56h   rename (DS:DX old path, ES:DI new path)
//   AX=5700h / 5701h  get (CX time, DX date) / set the file time of handle BX
//   AH=59h   extended error (BX=0): AX code, BH class, BL action, CH locus
//   AH=68h   commit file (BX handle)
//
// The disk transfer address is the machine's; until a program sets one it is the running
// program's PSP:0080h (none before a program runs: find first and next then fail with
// invalid function).
//
// Every pointer a caller passes is checked before it is used, and a bad one fails the call with
// a DOS error (recorded for AH=59h) without touching memory: an ASCIZ path must end, its NUL
// included, within kDosPathLimit bytes, within the arena and within its 64 KB segment (else
// path not found, 3); a buffer of CX bytes, the 64-byte directory buffer, the find record and
// the media id record and the overlay's parameter block must lie in the arena and not run past
// their segment's end (else invalid function, 1).
//
// The media id record (AX=440Dh CX=0866h): +00h info level (word, the caller's 0, left as it
// is), +02h volume serial number (dword), +06h volume label (11 bytes, "NO NAME    "), +11h file
// system type (8 bytes, "FAT12   " on A: and B:, else "FAT16   ").
#pragma once

#include <cstdint>

#include "machine/arena.h"
#include "machine/regs.h"

namespace machine {

class Machine;

// DOS's longest path, its NUL included.
inline constexpr uint32_t kDosPathLimit = 128;
inline constexpr uint32_t kDosMediaIdSize = 25;
inline constexpr uint32_t kOverlayBlockSize = 4;  // load segment, relocation factor

class DosFileService {
 public:
  explicit DosFileService(Machine& machine) : machine_(machine) {}
  DosFileService(const DosFileService&) = delete;
  DosFileService& operator=(const DosFileService&) = delete;

  // Answers the file function in AH (AX); false when AH names none of them.
  bool Answer(Regs& r);

 private:
  // The disk transfer address; false when there is none.
  bool Dta(FarPtr* dta) const;
  void Ioctl(Regs& r);
  void Find(Regs& r);
  void CurrentDirectory(Regs& r);
  void MediaId(Regs& r);
  void Overlay(Regs& r);
  // Copies the ASCIZ path at `p` into `out` (kDosPathLimit bytes); false when it does not end
  // in time.
  bool ReadPath(FarPtr p, char* out) const;
  // The `count` bytes at `p`, or nullptr when they leave the arena or their segment.
  uint8_t* Buffer(FarPtr p, uint32_t count);
  // Fails the call with `error` (also recorded for the extended-error query).
  void Fail(Regs& r, uint16_t error);
  // Sets the carry and AX when `error` is one; leaves the registers otherwise.
  void Result(Regs& r, uint16_t error);

  Machine& machine_;
  FarPtr dta_{};
  bool dta_set_ = false;
};

}  // namespace machine
