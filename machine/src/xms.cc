/*
 * Acts as an XMS extended memory driver for programs in the emulated machine. A program finds it
 * through INT 2Fh, which Multiplex answers with the driver's far entry; calls to that address
 * reach Entry, which picks the function by AH. Block contents live in host vectors, while start_kb
 * and size_kb only model where each block would lie in a store of size_kb_ kilobytes, so that free
 * space and fragmentation can be reported. Move copies between blocks and conventional memory,
 * with Resolve turning each end into a native pointer.
 */
#include "machine/xms.h"

#include <algorithm>
#include <cstring>

#include "machine/machine.h"

namespace machine {
namespace {

// The highest conventional-memory byte a move can reach is FFFF:FFFF.
constexpr uint64_t kConventionalEnd = 0x10FFF0;
// Bounds the log of move lengths, from which Move drops the oldest entry.
constexpr size_t kMoveLengthsKept = 64;

// Handle numbers the driver gives out: offsets into its handle table, as such drivers do.
constexpr uint16_t HandleOf(int index) {
  // Gives 0x0F00, 0x0F0A, 0x0F14 and so on. The base keeps handles away from 0, which a move takes
  // to mean conventional memory.
  return static_cast<uint16_t>(0x0F00 + index * 10);
}

// Overwrites AX and BL, so a function that returns something in BX must set it afterwards.
void Succeed(Regs& r) {
  r.ax = 1;
  r.set_bl(0);
}

void Fail(Regs& r, uint8_t code) {
  r.ax = 0;
  r.set_bl(code);
}

}  // namespace

// Each slot gets its handle once and keeps it, so a handle number comes back into use when its
// slot is allocated again.
Xms::Xms(Machine& machine) : machine_(machine) {
  for (int i = 0; i < kXmsHandles; ++i) blocks_[i].handle = HandleOf(i);
  previous_multiplex_ = machine_.pic().GetVector(0x2F);
  machine_.pic().SetVector(0x2F, {&Xms::Multiplex, this});
  machine_.RegisterFarEntry(kXmsEntry, &Xms::DriverEntry, this);
}

// Puts the old INT 2Fh handler back only if nobody has hooked the vector since. The far entry is
// removed only while present, because set_present(false) has already removed it otherwise.
Xms::~Xms() {
  InterruptVector mine{&Xms::Multiplex, this};
  if (machine_.pic().GetVector(0x2F) == mine) machine_.pic().SetVector(0x2F, previous_multiplex_);
  if (present_) machine_.UnregisterFarEntry(kXmsEntry);
}

// Returns early on no change, so the entry is not registered or removed twice. The INT 2Fh hook
// stays in either state; Multiplex looks at present_ and passes calls on while the driver is off.
void Xms::set_present(bool on) {
  if (on == present_) return;
  present_ = on;
  if (on) {
    machine_.RegisterFarEntry(kXmsEntry, &Xms::DriverEntry, this);
  } else {
    machine_.UnregisterFarEntry(kXmsEntry);
  }
}

void Xms::DriverEntry(void* context, Regs& regs) {
  static_cast<Xms*>(context)->Entry(regs);
}

// Refused while any handle is in use, even one of zero size: FreeSpace subtracts block ends from
// size_kb_ without a sign, and a store shrunk below them would wrap.
bool Xms::set_size_kb(uint32_t kb) {
  if (handles_in_use() != 0) return false;
  size_kb_ = kb;
  return true;
}

void Xms::Multiplex(void* context, Regs& r) {
  auto* self = static_cast<Xms*>(context);
  // The standard XMS queries: 0x4300 asks whether a driver is there, 0x80 in AL meaning yes, and
  // 0x4310 asks for its entry in ES:BX.
  if (self->present_ && r.ax == 0x4300) {
    r.set_al(0x80);
    return;
  }
  if (self->present_ && r.ax == 0x4310) {
    r.es = kXmsEntry.seg;
    r.bx = kXmsEntry.off;
    return;
  }
  Pic::Call(self->previous_multiplex_, r);
}

bool Xms::CallEntry(FarPtr entry, Regs& regs) {
  if (!(entry == kXmsEntry)) {
    machine_.ServicePoint();
    return false;
  }
  return machine_.CallFarEntry(entry, regs);
}

// Tests used as well as the number, because a freed slot keeps its handle and a stale one must not
// match.
Xms::Block* Xms::Find(uint16_t handle) {
  for (Block& b : blocks_) {
    if (b.used && b.handle == handle) return &b;
  }
  return nullptr;
}

int Xms::handles_in_use() const {
  int n = 0;
  for (const Block& b : blocks_) n += b.used ? 1 : 0;
  return n;
}

// The pointer holds only until the block is freed or resized, as either may release the vector's
// storage. For an unknown handle *size_bytes is left as it was.
uint8_t* Xms::BlockData(uint16_t handle, uint32_t* size_bytes) {
  Block* b = Find(handle);
  if (b == nullptr) return nullptr;
  if (size_bytes != nullptr) *size_bytes = b->size_kb * 1024;
  return b->data.data();
}

std::vector<uint32_t> Xms::TakeMoveLengths() {
  std::vector<uint32_t> out;
  out.swap(move_lengths_);
  return out;
}

// Leaves out `except`, so a block being resized can count its own space as free; blocks of size 0
// occupy nothing. In a store of 100 with blocks at 0-9 and 30-49, a request for 20 gets 10, one
// for 30 gets 50, and one for 60 fails.
bool Xms::FindGap(uint32_t kb, const Block* except, uint32_t* start) const {
  // Blocks in store order; the first gap that holds `kb` wins.
  std::vector<const Block*> order;
  for (const Block& b : blocks_) {
    if (b.used && &b != except && b.size_kb != 0) order.push_back(&b);
  }
  std::sort(order.begin(), order.end(),
            [](const Block* a, const Block* b) { return a->start_kb < b->start_kb; });
  uint32_t at = 0;
  for (const Block* b : order) {
    if (b->start_kb - at >= kb) break;
    at = b->start_kb + b->size_kb;
  }
  // Tests at > size_kb_ first, since the unsigned subtraction would otherwise wrap to a huge gap.
  if (at > size_kb_ || size_kb_ - at < kb) return false;
  *start = at;
  return true;
}

// Adds up the gaps before, between and after the blocks. With a store of 100 and blocks at 0-9 and
// 30-49, the gaps are 20 and 50: largest 50, total 70.
void Xms::FreeSpace(uint32_t* largest, uint32_t* total) const {
  std::vector<const Block*> order;
  for (const Block& b : blocks_) {
    if (b.used && b.size_kb != 0) order.push_back(&b);
  }
  std::sort(order.begin(), order.end(),
            [](const Block* a, const Block* b) { return a->start_kb < b->start_kb; });
  uint32_t at = 0, big = 0, sum = 0;
  for (const Block* b : order) {
    big = std::max(big, b->start_kb - at);
    sum += b->start_kb - at;
    at = b->start_kb + b->size_kb;
  }
  big = std::max(big, size_kb_ - at);
  sum += size_kb_ - at;
  *largest = big;
  *total = sum;
}

void Xms::Entry(Regs& r) {
  switch (r.ah()) {
    case 0x00:  // version
      r.ax = kXmsVersion;
      r.bx = kXmsRevision;
      r.dx = 0;  // the high memory area is not offered
      break;
    case 0x08: {  // query free extended memory (kilobytes, 16-bit in this version)
      uint32_t largest = 0, total = 0;
      FreeSpace(&largest, &total);
      // Capped, because a plain cast would report 65536 free kilobytes as 0. AX carries the answer
      // here, not the success flag.
      r.ax = static_cast<uint16_t>(std::min<uint32_t>(largest, 0xFFFF));
      r.dx = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
      r.set_bl(total == 0 ? kXmsErrNoMemory : 0);
      break;
    }
    case 0x09: {  // allocate DX kilobytes
      Block* slot = nullptr;
      for (Block& b : blocks_) {
        if (!b.used) {
          slot = &b;
          break;
        }
      }
      if (slot == nullptr) return Fail(r, kXmsErrNoHandles);
      uint32_t start = 0;
      if (!FindGap(r.dx, nullptr, &start)) return Fail(r, kXmsErrNoMemory);
      slot->used = true;
      slot->start_kb = start;
      slot->size_kb = r.dx;
      slot->data.assign(size_t{r.dx} * 1024, 0);
      Succeed(r);
      // DX held the requested size until here, so the handle replaces it last.
      r.dx = slot->handle;
      break;
    }
    case 0x0A: {  // free handle DX
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, kXmsErrBadHandle);
      b->used = false;
      b->size_kb = 0;
      b->data.clear();
      // clear() alone would keep the capacity; this asks the library to give the host memory back.
      b->data.shrink_to_fit();
      Succeed(r);
      break;
    }
    case 0x0B:  // move
      Move(r);
      break;
    case 0x0F: {  // reallocate handle DX to BX kilobytes
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, kXmsErrBadHandle);
      uint32_t start = b->start_kb;
      // Shrinking, or keeping the size, never moves the block.
      if (r.bx > b->size_kb) {
        // Grows in place when the space behind it is free, else moves to the first gap.
        uint32_t gap = 0;
        // Nothing has been changed yet, so a failed growth leaves the block as it was.
        if (!FindGap(r.bx, b, &gap)) return Fail(r, kXmsErrNoMemory);
        bool in_place = true;
        for (const Block& o : blocks_) {
          if (&o == b || !o.used || o.size_kb == 0) continue;
          // Another block is in the way if it starts inside the new range: one at 10 growing to 30
          // covers 10-39, so a block at 30 forces it to the gap.
          if (o.start_kb >= b->start_kb && o.start_kb < b->start_kb + r.bx) in_place = false;
        }
        if (b->start_kb + r.bx > size_kb_) in_place = false;
        if (!in_place) start = gap;
      }
      b->start_kb = start;
      b->size_kb = r.bx;
      // Keeps the contents up to the smaller size and zeroes what is added. A new start_kb needs
      // no copying, since the bytes are not stored by position.
      b->data.resize(size_t{r.bx} * 1024, 0);
      Succeed(r);
      break;
    }
    case 0x10: {  // request an upper memory block of DX paragraphs
      uint16_t seg = 0, got = 0, largest = 0;
      if (machine_.memory().RequestUpper(r.dx, &seg, &got, &largest)) {
        Succeed(r);
        // Set after Succeed, which would otherwise clear the segment's low byte.
        r.bx = seg;
        r.dx = got;
      } else {
        // DX returns the largest block available, so the caller can ask again for less.
        Fail(r, largest != 0 ? kXmsErrSmallerUmb : kXmsErrNoUmb);
        r.dx = largest;
      }
      break;
    }
    case 0x11:  // release the upper memory block at segment DX
      if (machine_.memory().ReleaseUpper(r.dx)) {
        Succeed(r);
      } else {
        Fail(r, kXmsErrBadUmb);
      }
      break;
    default:
      Fail(r, kXmsErrNotImplemented);
      break;
  }
}

// Returns 0 and the pointer, or an error code; `source` only decides which end that code blames.
uint8_t Xms::Resolve(uint16_t handle, uint32_t offset, uint32_t length, bool source,
                     uint8_t** out) {
  if (handle == 0) {
    // With handle 0 the offset is a far pointer, segment in the high word: 0xB8000010 means
    // B800:0010, linear 0xB8010.
    const FarPtr p{static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset)};
    const uint32_t linear = Linear(p);
    // Summed in 64 bits so that a huge length cannot wrap. One byte at FFFF:FFFF (0x10FFEF) just
    // fits, two do not.
    if (uint64_t{linear} + length > kConventionalEnd) {
      return source ? kXmsErrBadSourceOffset : kXmsErrBadDestOffset;
    }
    *out = machine_.arena().At(linear, length == 0 ? 1 : length);
    return *out != nullptr ? 0 : (source ? kXmsErrBadSourceOffset : kXmsErrBadDestOffset);
  }
  Block* b = Find(handle);
  if (b == nullptr) return source ? kXmsErrBadSourceHandle : kXmsErrBadDestHandle;
  if (uint64_t{offset} + length > b->data.size()) {
    return source ? kXmsErrBadSourceOffset : kXmsErrBadDestOffset;
  }
  *out = b->data.data() + offset;
  return 0;
}

// Reads the whole record at DS:SI before copying, since the destination may cover it. Both ends
// are resolved before any byte is written, so a refused move changes nothing. Odd lengths are
// refused; length 0 succeeds and is logged.
void Xms::Move(Regs& r) {
  Arena& a = machine_.arena();
  const uint32_t rec = Linear(FarPtr{r.ds, r.si});
  if (a.At(rec, kXmsMoveRecordSize) == nullptr) return Fail(r, kXmsErrBadLength);
  const uint32_t length = a.Read32(rec + kXmsMoveLength);
  const uint16_t src_handle = a.Read16(rec + kXmsMoveSourceHandle);
  const uint32_t src_offset = a.Read32(rec + kXmsMoveSourceOffset);
  const uint16_t dst_handle = a.Read16(rec + kXmsMoveDestHandle);
  const uint32_t dst_offset = a.Read32(rec + kXmsMoveDestOffset);
  if (length & 1) return Fail(r, kXmsErrBadLength);
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  if (uint8_t e = Resolve(src_handle, src_offset, length, true, &src); e != 0) return Fail(r, e);
  if (uint8_t e = Resolve(dst_handle, dst_offset, length, false, &dst); e != 0) return Fail(r, e);
  // Both ends may lie in the same block or in conventional memory and overlap, which memcpy does
  // not allow.
  if (length != 0) std::memmove(dst, src, length);
  if (move_lengths_.size() >= kMoveLengthsKept) move_lengths_.erase(move_lengths_.begin());
  move_lengths_.push_back(length);
  Succeed(r);
}

}  // namespace machine
