// The C library's DOS calls: int 21h with the registers DOS expects, and the transfer buffer
// that carries a caller's bytes into conventional memory when they lie outside it.
#include <algorithm>
#include <cstring>
#include <optional>

#include "clib_internal.h"
#include "machine/dosfile.h"
#include "machine/machine.h"

namespace vntclib {
namespace {

using machine::FarPtr;
using machine::Regs;

constexpr uint16_t kDosErrNotEnoughMemory = 8;
constexpr uint32_t kSegmentSize = 0x10000;
// The highest byte a far pointer reaches is FFFF:FFFF.
constexpr uint32_t kFarReach = 0x10FFF0;
// Where the transfer buffer keeps the second path, or the record of a call with a path.
constexpr uint16_t kSecondPart = 128;

// The transfer buffer for one call: the one in the library's state, which the engine keeps in
// its image in conventional memory. A state kept in host memory (as test harnesses keep it)
// borrows the data of the heap's emergency reserve instead, which the heap holds unused. When
// neither is free (another call holds it, or the reserve was given up), a heap block serves for
// the length of the call.
class Transfer {
 public:
  Transfer() {
    machine::Arena& arena = machine::Machine::Current().arena();
    if (g_clib != nullptr && !g_clib->transfer_busy) {
      bytes_ = arena.Contains(g_clib->transfer, kClibTransferSize)
                   ? g_clib->transfer
                   : static_cast<uint8_t*>(g_clib->heap.reserve);
      own_ = bytes_ != nullptr;
      g_clib->transfer_busy = own_;
    }
    if (bytes_ == nullptr) bytes_ = static_cast<uint8_t*>(ClibTakeScratch(kClibTransferSize));
    if (bytes_ != nullptr) far_ = arena.FarOf(bytes_);
  }
  ~Transfer() {
    if (own_) {
      g_clib->transfer_busy = false;
    } else if (bytes_ != nullptr) {
      ClibFree(bytes_);
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  uint8_t* bytes() const { return bytes_; }
  FarPtr at(uint16_t offset = 0) const {
    return FarPtr{far_.seg, static_cast<uint16_t>(far_.off + offset)};
  }
  // Copies the ASCIZ `path` to `offset`, at most DOS's 128 bytes: a longer path arrives without
  // its NUL, and DOS refuses it.
  void PutPath(uint16_t offset, const char* path) {
    const size_t length = strnlen(path, kSecondPart);
    std::memcpy(bytes_ + offset, path, std::min<size_t>(length + 1, kSecondPart));
  }

 private:
  uint8_t* bytes_ = nullptr;
  FarPtr far_{};
  bool own_ = false;
};

// Whether `count` bytes at `p` lie in the part of the arena far pointers reach.
bool InConventionalMemory(const void* p, uint32_t count) {
  const machine::Arena& arena = machine::Machine::Current().arena();
  return arena.Contains(p, count) && arena.LinearOf(p) + count <= kFarReach;
}

void SetDsDx(Regs& r, FarPtr p) {
  r.ds = p.seg;
  r.dx = p.off;
}

// AH=3Fh (read) or 40h (write) of `count` bytes at `data`.
uint16_t HandleIo(uint8_t function, uint16_t handle, uint8_t* data, uint16_t count,
                  uint16_t* done) {
  *done = 0;
  const bool reading = function == 0x3F;
  const bool direct = count == 0 || InConventionalMemory(data, count);
  machine::Arena& arena = machine::Machine::Current().arena();
  std::optional<Transfer> transfer;
  if (!direct) {
    transfer.emplace();
    if (!transfer->ok()) return kDosErrNotEnoughMemory;
  }
  uint32_t total = 0;
  do {
    FarPtr at;
    uint32_t piece = count - total;
    if (direct) {
      at = arena.FarOf(data + total);
      piece = std::min(piece, kSegmentSize - at.off);
    } else {
      at = transfer->at();
      piece = std::min<uint32_t>(piece, kClibTransferSize);
      if (!reading) std::memcpy(transfer->bytes(), data + total, piece);
    }
    Regs r;
    r.set_ah(function);
    r.bx = handle;
    r.cx = static_cast<uint16_t>(piece);
    SetDsDx(r, at);
    const uint16_t error = DosCall(r);
    if (error != 0) {
      if (total == 0) return error;
      break;  // what was done stands; the next call meets the error
    }
    const uint32_t moved = std::min<uint32_t>(r.ax, piece);
    if (!direct && reading) std::memcpy(data + total, transfer->bytes(), moved);
    total += moved;
    if (moved < piece) break;
  } while (total < count);
  *done = static_cast<uint16_t>(total);
  return 0;
}

// AH=2Fh: the disk transfer address.
FarPtr GetDta() {
  Regs r;
  r.set_ah(0x2F);
  DosCall(r);
  return FarPtr{r.es, r.bx};
}

// AH=1Ah.
void SetDta(FarPtr p) {
  Regs r;
  r.set_ah(0x1A);
  SetDsDx(r, p);
  DosCall(r);
}

// AH=4Eh or 4Fh with the disk transfer address at the caller's record, or at the transfer
// buffer when the record lies outside conventional memory; the address is restored after.
uint16_t FindCall(Regs& r, Transfer& transfer, ClibFindRecord* record) {
  const bool direct = InConventionalMemory(record, sizeof *record);
  uint8_t* copy = transfer.bytes() + kSecondPart;
  if (!direct) std::memcpy(copy, record, sizeof *record);
  const FarPtr saved = GetDta();
  SetDta(direct ? machine::Machine::Current().arena().FarOf(record) : transfer.at(kSecondPart));
  const uint16_t error = DosCall(r);
  SetDta(saved);
  if (!direct) std::memcpy(record, copy, sizeof *record);
  return error;
}

}  // namespace

uint16_t DosCall(Regs& r) {
  r.set_carry(false);
  machine::Machine::Current().Int(0x21, r);
  return r.carry() ? r.ax : 0;
}

uint16_t DosPathCall(Regs& r, const char* path, const char* second) {
  Transfer transfer;
  if (!transfer.ok()) return kDosErrNotEnoughMemory;
  transfer.PutPath(0, path);
  SetDsDx(r, transfer.at());
  if (second != nullptr) {
    transfer.PutPath(kSecondPart, second);
    const FarPtr at = transfer.at(kSecondPart);
    r.es = at.seg;
    r.di = at.off;
  }
  return DosCall(r);
}

uint16_t DosBufferCall(Regs& r, uint16_t Regs::*offset, void* out, uint16_t size) {
  Transfer transfer;
  if (!transfer.ok()) return kDosErrNotEnoughMemory;
  std::memset(transfer.bytes(), 0, size);
  r.ds = transfer.at().seg;
  r.*offset = transfer.at().off;
  const uint16_t error = DosCall(r);
  if (error == 0) std::memcpy(out, transfer.bytes(), size);
  return error;
}

uint16_t DosRead(uint16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  return HandleIo(0x3F, handle, static_cast<uint8_t*>(buffer), count, done);
}

uint16_t DosWrite(uint16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  // The bytes are only read: DOS's write takes the buffer as it is.
  return HandleIo(0x40, handle, static_cast<uint8_t*>(const_cast<void*>(buffer)), count, done);
}

uint16_t DosSeek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  Regs r;
  r.set_ah(0x42);
  r.set_al(origin);
  r.bx = handle;
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  const uint16_t error = DosCall(r);
  if (error == 0) *position = (uint32_t{r.dx} << 16) | r.ax;
  return error;
}

uint16_t DosFind(const char* pattern, uint16_t attributes, ClibFindRecord* record) {
  Transfer transfer;
  if (!transfer.ok()) return kDosErrNotEnoughMemory;
  transfer.PutPath(0, pattern);
  Regs r;
  r.set_ah(0x4E);
  r.cx = attributes;
  SetDsDx(r, transfer.at());
  return FindCall(r, transfer, record);
}

uint16_t DosFindNext(ClibFindRecord* record) {
  Transfer transfer;
  if (!transfer.ok()) return kDosErrNotEnoughMemory;
  Regs r;
  r.set_ah(0x4F);
  return FindCall(r, transfer, record);
}

}  // namespace vntclib
