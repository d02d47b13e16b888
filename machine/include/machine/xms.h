// The XMS driver: found through the multiplex interrupt (int 2Fh AX=4300h answers AL=80h, AX=4310h
// gives the driver's entry in ES:BX), called at that entry with the function in AH. Extended
// memory is a store of its own beside the arena, handed out in kilobyte blocks with handles;
// upper memory blocks are the regions the machine's settings give the XMS driver.
//
// Functions: 00h version, 08h query free memory, 09h allocate, 0Ah free, 0Bh move (the
// extended-move record at DS:SI in conventional memory), 0Fh reallocate, 10h request and 11h
// release an upper memory block. A successful call answers AX=1; a failed one AX=0 with the error
// in BL. Other functions answer AX=0 with BL=80h, the XMS code for an unknown function.
//
// Code is not reached through far pointers here: the entry's address stands for the driver, a
// far entry of the machine while the driver is loaded, and a far call to it goes through
// Machine::CallFarEntry.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/arena.h"
#include "machine/pic.h"
#include "machine/regs.h"

namespace machine {

class Machine;

inline constexpr uint32_t kXmsDefaultKb = 15 * 1024;  // a 16 MB PC
inline constexpr int kXmsHandles = 32;
inline constexpr uint16_t kXmsVersion = 0x0300;   // XMS 3.00, BCD
inline constexpr uint16_t kXmsRevision = 0x0350;  // the driver's own revision, BCD
// Where the driver's entry lies (inside the BIOS ROM area, where no program data can be).
inline constexpr FarPtr kXmsEntry{0xF000, 0xE010};

// Error codes in BL.
inline constexpr uint8_t kXmsErrNotImplemented = 0x80;
inline constexpr uint8_t kXmsErrNoMemory = 0xA0;
inline constexpr uint8_t kXmsErrNoHandles = 0xA1;
inline constexpr uint8_t kXmsErrBadHandle = 0xA2;
inline constexpr uint8_t kXmsErrBadSourceHandle = 0xA3;
inline constexpr uint8_t kXmsErrBadSourceOffset = 0xA4;
inline constexpr uint8_t kXmsErrBadDestHandle = 0xA5;
inline constexpr uint8_t kXmsErrBadDestOffset = 0xA6;
inline constexpr uint8_t kXmsErrBadLength = 0xA7;
inline constexpr uint8_t kXmsErrSmallerUmb = 0xB0;
inline constexpr uint8_t kXmsErrNoUmb = 0xB1;
inline constexpr uint8_t kXmsErrBadUmb = 0xB2;

// The extended-move record of function 0Bh: 16 bytes, little-endian. A handle of 0 names
// conventional memory; its offset is then a far pointer (offset in the low word, segment in the
// high word).
inline constexpr uint32_t kXmsMoveLength = 0;        // dword, even
inline constexpr uint32_t kXmsMoveSourceHandle = 4;  // word
inline constexpr uint32_t kXmsMoveSourceOffset = 6;  // dword
inline constexpr uint32_t kXmsMoveDestHandle = 10;   // word
inline constexpr uint32_t kXmsMoveDestOffset = 12;   // dword
inline constexpr uint32_t kXmsMoveRecordSize = 16;

class Xms {
 public:
  explicit Xms(Machine& machine);
  ~Xms();
  Xms(const Xms&) = delete;
  Xms& operator=(const Xms&) = delete;

  // Whether the driver is loaded. Without it int 2Fh AX=4300h is not answered and CallEntry
  // reaches nothing. Blocks are kept while it is switched off.
  bool present() const { return present_; }
  void set_present(bool on);
  // Size of extended memory. It can change only while no block is allocated.
  uint32_t size_kb() const { return size_kb_; }
  bool set_size_kb(uint32_t kb);

  // The driver's entry: the function in AH, as the entry's far call would run it.
  void Entry(Regs& regs);
  // A far call to `entry` that reaches only this driver: runs it when its entry lies there
  // (true); otherwise nothing answers and the registers stay as they are (false). A delivery
  // point.
  bool CallEntry(FarPtr entry, Regs& regs);

  // Tests and reports: the bytes of a block (nullptr for an unknown handle), blocks in use, and
  // the lengths of the moves made since the last call (the most recent 64).
  uint8_t* BlockData(uint16_t handle, uint32_t* size_bytes);
  int handles_in_use() const;
  std::vector<uint32_t> TakeMoveLengths();

 private:
  struct Block {
    bool used = false;
    uint16_t handle = 0;
    uint32_t start_kb = 0;  // place in the store, for the free-memory arithmetic
    uint32_t size_kb = 0;
    std::vector<uint8_t> data;
  };

  static void Multiplex(void* context, Regs& regs);
  static void DriverEntry(void* context, Regs& regs);
  Block* Find(uint16_t handle);
  // The first gap of `kb` kilobytes, ignoring `except` (a block being moved); false when none.
  bool FindGap(uint32_t kb, const Block* except, uint32_t* start) const;
  void FreeSpace(uint32_t* largest, uint32_t* total) const;
  void Move(Regs& regs);
  // Resolves one side of a move: a native pointer to `length` bytes, or an error code.
  uint8_t Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool source, uint8_t** out);

  Machine& machine_;
  bool present_ = true;
  uint32_t size_kb_ = kXmsDefaultKb;
  InterruptVector previous_multiplex_;
  Block blocks_[kXmsHandles];
  std::vector<uint32_t> move_lengths_;
};

}  // namespace machine
