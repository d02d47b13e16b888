// Expanded memory: an EMS 4.0 driver (as EMM386 gives it) found through its device name and
// called through int 67h with the function in AH.
//
// A program finds the driver by the int 67h vector: the vector's segment holds a device header
// whose name (at offset 10) is "EMMXXXX0"; the name also opens as a DOS device. Expanded memory
// is a store of its own beside the arena, handed out in 16 KB logical pages under handles. The
// page frame is arena memory: four physical pages of 16 KB from the frame segment on. Mapping a
// logical page into a physical page writes the physical page's bytes back to the logical page
// it held and fills it from the new one, so what a program reads there is the page's contents.
//
// Functions: 40h status, 41h page frame (BX), 42h page counts (BX unallocated, DX total), 43h
// allocate BX pages (DX the handle), 44h map logical page BX of handle DX into physical page AL
// (BX=FFFFh unmaps), 45h release handle DX, 46h version (AL=40h). AH=0 on success, else the EMS
// error code; other functions answer 84h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "machine/arena.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr char kEmsDeviceName[] = "EMMXXXX0";
inline constexpr uint32_t kEmsPageSize = 16384;
inline constexpr int kEmsPhysicalPages = 4;
inline constexpr int kEmsHandles = 255;  // handle 0 is the system's and never handed out
// The driver's device header and its int 67h entry (inside the BIOS ROM area, where no program
// data can be).
inline constexpr uint16_t kEmsHeaderSegment = 0xF0F0;
inline constexpr FarPtr kEmsEntry{kEmsHeaderSegment, 0x0020};

// Error codes in AH.
inline constexpr uint8_t kEmsErrBadHandle = 0x83;
inline constexpr uint8_t kEmsErrBadFunction = 0x84;
inline constexpr uint8_t kEmsErrNoHandles = 0x85;
inline constexpr uint8_t kEmsErrMoreThanTotal = 0x87;
inline constexpr uint8_t kEmsErrMoreThanFree = 0x88;
inline constexpr uint8_t kEmsErrZeroPages = 0x89;
inline constexpr uint8_t kEmsErrBadLogicalPage = 0x8A;
inline constexpr uint8_t kEmsErrBadPhysicalPage = 0x8B;

class Ems {
 public:
  // Installs the driver with `kb` of expanded memory (rounded down to whole pages) and its page
  // frame at `frame_segment`.
  Ems(Machine& machine, uint16_t frame_segment, uint32_t kb);
  ~Ems();
  Ems(const Ems&) = delete;
  Ems& operator=(const Ems&) = delete;

  uint16_t frame_segment() const { return frame_; }
  uint16_t total_pages() const { return total_pages_; }
  uint16_t free_pages() const;
  // Map calls since the driver was installed (each one swaps a physical page's contents).
  uint64_t maps() const { return maps_; }

 private:
  struct Handle {
    bool used = false;
    std::vector<uint8_t> pages;  // its logical pages, 16 KB each
  };
  struct Mapping {
    int handle = -1;  // -1: nothing mapped
    uint16_t page = 0;
  };
  static void Interrupt(void* context, Regs& regs);
  void Service(Regs& r);
  void Map(Regs& r);
  void Release(Regs& r);
  uint8_t* Frame(int physical);
  void WriteBack(int physical);
  bool ValidHandle(uint16_t h) const;

  Machine& machine_;
  uint16_t frame_;
  uint16_t total_pages_;
  Handle handles_[kEmsHandles + 1];
  Mapping mapped_[kEmsPhysicalPages];
  uint64_t maps_ = 0;
};

}  // namespace machine
