/*
 * Hands out DOS memory in 16-byte paragraphs from a chain of one-paragraph headers stored in the
 * arena itself, where the running program can overwrite them. Methods that work on the chain
 * therefore walk it afresh into a vector, decide from that copy, and write changed headers back.
 * Allocating and resizing first merge neighbouring free blocks, since freeing only marks a block.
 * Upper memory that DOS manages is chained behind conventional memory and can be linked or
 * unlinked, while XMS upper blocks live in a separate list outside the arena.
 */
#include "machine/dosmem.h"

#include <algorithm>

#include "machine/arena.h"

namespace machine {
namespace {

constexpr uint8_t kMcbMore = 'M';
constexpr uint8_t kMcbLast = 'Z';
constexpr uint16_t kOwnerFree = 0;
// A nonzero owner is what keeps system blocks out of the searches, which consider only blocks
// whose owner is 0.
constexpr uint16_t kOwnerSystem = 8;
constexpr size_t kMaxChain = 0x10000;  // more links than paragraphs means a loop

}  // namespace

DosMemory::DosMemory(Arena& arena, uint16_t first_mcb, uint16_t conventional_top,
                     std::vector<UpperRegion> dos_upper, std::vector<UpperRegion> xms_upper)
    : arena_(arena), first_mcb_(first_mcb), conventional_top_(conventional_top) {
  // The chain runs upwards through memory, so the regions must be in ascending order before the
  // gap sizes are computed by subtraction.
  std::sort(dos_upper.begin(), dos_upper.end(),
            [](const UpperRegion& a, const UpperRegion& b) { return a.first_seg < b.first_seg; });
  // A region needs one paragraph for its own header and, unless it is the last, one more for the
  // header of the following gap. With a single paragraph, the size paras - 2 would wrap around.
  dos_upper.erase(std::remove_if(dos_upper.begin(), dos_upper.end(),
                                 [&](const UpperRegion& r) {
                                   return r.paras < 2 || r.first_seg < conventional_top;
                                 }),
                  dos_upper.end());
  has_dos_upper_ = !dos_upper.empty();
  if (!has_dos_upper_) {
    WriteMcb(first_mcb_, kMcbLast, kOwnerFree,
             static_cast<uint16_t>(conventional_top_ - first_mcb_ - 1));
  } else {
    // DOS keeps one system block at the top of conventional memory whose MCB bridges the
    // adapter area to the first upper region; the upper regions are chained behind it, with a
    // system block over every gap between them.
    link_mcb_ = static_cast<uint16_t>(conventional_top_ - 1);
    // The block ends right below the link header. With a top of A000h the link header sits at
    // 9FFFh, and this block's size makes the next header fall exactly there.
    WriteMcb(first_mcb_, kMcbLast, kOwnerFree, static_cast<uint16_t>(link_mcb_ - first_mcb_ - 1));
    uint16_t at = link_mcb_;
    for (size_t i = 0; i < dos_upper.size(); ++i) {
      const UpperRegion& r = dos_upper[i];
      // Covers the space up to the next region's header. From 9FFFh to a region at C800h the size
      // is 2800h, and 9FFFh + 2800h + 1 = C800h. Regions that touch get a system block of size 0
      // between them.
      WriteMcb(at, kMcbMore, kOwnerSystem, static_cast<uint16_t>(r.first_seg - at - 1));
      bool last = i + 1 == dos_upper.size();
      uint16_t end = static_cast<uint16_t>(r.first_seg + r.paras);
      if (last) {
        WriteMcb(r.first_seg, kMcbLast, kOwnerFree, static_cast<uint16_t>(r.paras - 1));
      } else {
        // The region's last paragraph holds the MCB of the gap block that follows it.
        WriteMcb(r.first_seg, kMcbMore, kOwnerFree, static_cast<uint16_t>(r.paras - 2));
        at = static_cast<uint16_t>(end - 1);
      }
    }
    upper_linked_ = false;
  }
  for (const UpperRegion& r : xms_upper) {
    if (r.paras > 0) xms_umbs_.push_back({r.first_seg, r.paras, false});
  }
}

// Fills in the fields even when it returns false; the result says only whether the type byte marks
// a header. The owner is at offset 1 and the size, which leaves out the header itself, at offset
// 3.
bool DosMemory::ReadMcb(uint16_t seg, Mcb* m) const {
  uint32_t lin = uint32_t{seg} << 4;
  m->seg = seg;
  m->type = arena_.Read8(lin);
  m->owner = arena_.Read16(lin + 1);
  m->size = arena_.Read16(lin + 3);
  return m->type == kMcbMore || m->type == kMcbLast;
}

void DosMemory::WriteMcb(uint16_t seg, uint8_t type, uint16_t owner, uint16_t size) {
  uint32_t lin = uint32_t{seg} << 4;
  arena_.Write8(lin, type);
  arena_.Write16(lin + 1, owner);
  arena_.Write16(lin + 3, size);
}

// The bridging system block counts as upper memory, although its header occupies the last
// conventional paragraph.
bool DosMemory::InUpper(uint16_t mcb_seg) const {
  return has_dos_upper_ && mcb_seg >= link_mcb_;
}

// Walks the chain from the first MCB. Without `include_upper` the walk stops at the end of
// conventional memory whatever the link state.
bool DosMemory::Walk(std::vector<Mcb>* out, bool include_upper) const {
  out->clear();
  uint32_t seg = first_mcb_;
  for (size_t n = 0; n < kMaxChain; ++n) {
    Mcb m;
    if (seg >= 0xFFFF || !ReadMcb(static_cast<uint16_t>(seg), &m)) return false;
    if (!include_upper && InUpper(m.seg)) return true;
    out->push_back(m);
    uint32_t next = seg + m.size + 1;
    bool last = m.type == kMcbLast;
    // The caller's choice, not the type byte, decides whether the walk crosses this point. That is
    // how blocks in upper memory can still be freed or resized while it is unlinked.
    if (has_dos_upper_ && next == link_mcb_) {
      // The last conventional block: 'Z' while upper memory is unlinked.
      if (!include_upper) return true;
      last = false;
    }
    if (last) return true;
    // The sum is kept in 32 bits so that a damaged size running past the last segment is caught
    // here instead of wrapping to a low address.
    if (next <= seg || next > 0xFFFF) return false;
    seg = next;
  }
  return false;
}

// Checks the upper part too, even while it is unlinked.
bool DosMemory::ChainIntact() const {
  std::vector<Mcb> chain;
  return Walk(&chain, has_dos_upper_);
}

// Merges runs of free blocks, as DOS does while it searches for memory. A run never crosses the
// system block that bridges conventional and upper memory, which is never free.
void DosMemory::Coalesce() {
  std::vector<Mcb> chain;
  // A broken chain is left untouched and not reported here; the caller's own walk returns the
  // error.
  if (!Walk(&chain, has_dos_upper_)) return;
  for (size_t i = 0; i < chain.size();) {
    if (chain[i].owner != kOwnerFree) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    uint32_t size = chain[i].size;
    uint8_t type = chain[i].type;
    while (j < chain.size() && chain[j].owner == kOwnerFree &&
           chain[j - 1].seg + chain[j - 1].size + 1u == chain[j].seg && chain[j].seg != link_mcb_) {
      // Each absorbed block also gives up its header paragraph: free blocks of 10h and 20h merge
      // into one of 31h. The type comes from the last block absorbed, so an end mark is kept.
      size += chain[j].size + 1u;
      type = chain[j].type;
      ++j;
    }
    if (j > i + 1) WriteMcb(chain[i].seg, type, kOwnerFree, static_cast<uint16_t>(size));
    i = j;
  }
}

// Upper blocks are candidates only while linked, because the walk stops short of them otherwise.
// On success the segment returned is the one after the header; on failure no block is taken and
// the largest free size is reported.
uint16_t DosMemory::Allocate(uint16_t paras, uint16_t owner, uint16_t* seg, uint16_t* largest) {
  Coalesce();
  std::vector<Mcb> chain;
  if (!Walk(&chain, upper_linked_)) return kDosErrMcbDestroyed;
  const int fit = strategy_ & 0x03;  // 0 first, 1 best, 2 last
  const bool upper_first = (strategy_ & 0x80) != 0;
  const bool upper_only = (strategy_ & 0x40) != 0;
  const Mcb* pick = nullptr;
  uint16_t biggest = 0;
  for (int pass = 0; pass < 2 && pick == nullptr; ++pass) {
    // With the upper-first strategy upper memory is searched before conventional memory.
    bool want_upper = upper_first || upper_only ? pass == 0 : pass == 1;
    if (pass == 1 && upper_only) break;
    for (const Mcb& m : chain) {
      if (m.owner != kOwnerFree || InUpper(m.seg) != want_upper) continue;
      biggest = std::max(biggest, m.size);
      if (m.size < paras) continue;
      // Last fit lets every later match replace the pick, and best fit replaces it only with a
      // strictly smaller block, so the lowest address wins a tie.
      if (pick == nullptr || fit == 2 || (fit == 1 && m.size < pick->size)) pick = &m;
      if (fit == 0) break;
    }
  }
  if (pick == nullptr) {
    for (const Mcb& m : chain) {
      if (m.owner == kOwnerFree) biggest = std::max(biggest, m.size);
    }
    if (largest != nullptr) *largest = biggest;
    return kDosErrNoMemory;
  }
  Mcb m = *pick;
  // Splitting costs one paragraph for the second header. Taking 40h from a block of 100h leaves a
  // rest of C0h, which becomes a header and a free block of BFh. The upper piece inherits the old
  // type, since it now stands where the whole block ended.
  uint16_t rest = static_cast<uint16_t>(m.size - paras);
  if (rest == 0) {
    WriteMcb(m.seg, m.type, owner, m.size);
    *seg = static_cast<uint16_t>(m.seg + 1);
  } else if (fit == 2) {
    // Last fit takes the high end of the block.
    WriteMcb(m.seg, kMcbMore, kOwnerFree, static_cast<uint16_t>(rest - 1));
    uint16_t at = static_cast<uint16_t>(m.seg + rest);
    WriteMcb(at, m.type, owner, paras);
    *seg = static_cast<uint16_t>(at + 1);
  } else {
    WriteMcb(m.seg, kMcbMore, owner, paras);
    WriteMcb(static_cast<uint16_t>(m.seg + paras + 1), m.type, kOwnerFree,
             static_cast<uint16_t>(rest - 1));
    *seg = static_cast<uint16_t>(m.seg + 1);
  }
  return 0;
}

// Accepts only the exact segment that follows a header. A block already free or the bridging block
// is refused, and merging with neighbours is left to the next allocation or resize.
uint16_t DosMemory::Free(uint16_t seg) {
  std::vector<Mcb> chain;
  if (!Walk(&chain, has_dos_upper_)) return kDosErrMcbDestroyed;
  for (const Mcb& m : chain) {
    if (m.seg + 1u == seg && m.seg != link_mcb_ && m.owner != kOwnerFree) {
      WriteMcb(m.seg, m.type, kOwnerFree, m.size);
      return 0;
    }
  }
  return kDosErrBadBlock;
}

// Merging first means that at most one free block can follow the one being resized, so looking one
// entry ahead finds all the room. The block never moves.
uint16_t DosMemory::Resize(uint16_t seg, uint16_t paras, uint16_t* largest) {
  Coalesce();
  std::vector<Mcb> chain;
  if (!Walk(&chain, has_dos_upper_)) return kDosErrMcbDestroyed;
  for (size_t i = 0; i < chain.size(); ++i) {
    const Mcb m = chain[i];
    if (m.seg + 1u != seg || m.seg == link_mcb_ || m.owner == kOwnerFree) continue;
    // What the block can grow into: itself and the free block right behind it.
    uint32_t room = m.size;
    uint8_t end_type = m.type;
    bool next_free = i + 1 < chain.size() && chain[i + 1].owner == kOwnerFree &&
                     chain[i + 1].seg == m.seg + m.size + 1u && chain[i + 1].seg != link_mcb_;
    if (next_free) {
      // The neighbour's header becomes usable as well: a block of 20h before a free one of 0Fh has
      // room for 30h.
      room += chain[i + 1].size + 1u;
      end_type = chain[i + 1].type;
    }
    if (paras > room) {
      if (largest != nullptr) *largest = static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF));
      return kDosErrNoMemory;
    }
    if (paras == room) {
      WriteMcb(m.seg, end_type, m.owner, paras);
    } else {
      // Serves both growing and shrinking. With room for 30h and a request of 28h, the new free
      // header lies 29h above the block's header and has size 7. If only one paragraph is left
      // over, it becomes a free block of size 0.
      WriteMcb(m.seg, kMcbMore, m.owner, paras);
      WriteMcb(static_cast<uint16_t>(m.seg + paras + 1), end_type, kOwnerFree,
               static_cast<uint16_t>(room - paras - 1));
    }
    return 0;
  }
  return kDosErrBadBlock;
}

// Adds up runs of free blocks as merging would, but writes nothing, so it can stay const. A broken
// chain answers 0.
uint16_t DosMemory::LargestFree() const {
  std::vector<Mcb> chain;
  if (!Walk(&chain, upper_linked_)) return 0;
  uint32_t best = 0;
  for (size_t i = 0; i < chain.size();) {
    if (chain[i].owner != kOwnerFree) {
      ++i;
      continue;
    }
    uint32_t run = chain[i].size;
    size_t j = i + 1;
    while (j < chain.size() && chain[j].owner == kOwnerFree && chain[j].seg != link_mcb_) {
      run += chain[j].size + 1u;
      ++j;
    }
    best = std::max(best, run);
    i = j;
  }
  return static_cast<uint16_t>(std::min<uint32_t>(best, 0xFFFF));
}

uint16_t DosMemory::SetStrategy(uint16_t s) {
  // The low two bits choose the fit, 40h searches upper memory only and 80h searches it first. So
  // 81h is accepted, while 03h and 04h are refused and the old strategy stays.
  if ((s & 0x03) == 3 || (s & ~0xC3) != 0) return 1;
  strategy_ = s;
  return 0;
}

uint16_t DosMemory::SetUpperLink(bool on) {
  if (!has_dos_upper_) return 1;
  std::vector<Mcb> chain;
  // The walk stops before upper memory whatever the current state, so the final entry is the block
  // whose mark must change.
  if (!Walk(&chain, false)) return kDosErrMcbDestroyed;
  // The last conventional block is marked 'M' while the chain goes on into upper memory.
  const Mcb& last = chain.back();
  WriteMcb(last.seg, on ? kMcbMore : kMcbLast, last.owner, last.size);
  upper_linked_ = on;
  return 0;
}

// Looks only at the paragraph below the segment and does not walk the chain, so 0 can mean a free
// block or no header there.
uint16_t DosMemory::OwnerOf(uint16_t seg) const {
  Mcb m;
  return seg > 0 && ReadMcb(static_cast<uint16_t>(seg - 1), &m) ? m.owner : 0;
}

uint16_t DosMemory::SizeOf(uint16_t seg) const {
  Mcb m;
  return seg > 0 && ReadMcb(static_cast<uint16_t>(seg - 1), &m) ? m.size : 0;
}

// Takes any segment inside a used block, not just its first, and returns the segment just past the
// end. A header at 1000h with size 20h covers 1001h to 1020h and gives 1021h.
bool DosMemory::AllocatedEnd(uint16_t seg, uint32_t* end) const {
  std::vector<Mcb> chain;
  if (!Walk(&chain, has_dos_upper_)) return false;
  for (const Mcb& m : chain) {
    const uint32_t first = uint32_t{m.seg} + 1;
    // The system block that bridges conventional and upper memory covers adapter memory and
    // holds nothing.
    const bool bridge = has_dos_upper_ && m.seg == link_mcb_;
    if (m.owner == kOwnerFree || bridge || seg < first || seg >= first + m.size) continue;
    *end = first + m.size;
    return true;
  }
  for (const XmsUmb& b : xms_umbs_) {
    if (!b.used || seg < b.seg || seg >= uint32_t{b.seg} + b.paras) continue;
    *end = uint32_t{b.seg} + b.paras;
    return true;
  }
  return false;
}

// Takes the first free block that is large enough. A request for 0 paragraphs always fails, but
// still reports the largest free block.
bool DosMemory::RequestUpper(uint16_t paras, uint16_t* seg, uint16_t* got, uint16_t* largest) {
  uint16_t biggest = 0;
  for (size_t i = 0; i < xms_umbs_.size(); ++i) {
    XmsUmb& b = xms_umbs_[i];
    if (b.used) continue;
    biggest = std::max(biggest, b.paras);
    if (paras == 0 || b.paras < paras) continue;
    if (b.paras > paras) {
      // The free remainder goes right behind the taken part, keeping touching pieces next to each
      // other in the list for a later merge. Taking 40h from 100h at D000h leaves C0h at D040h.
      xms_umbs_.insert(xms_umbs_.begin() + static_cast<long>(i) + 1,
                       {static_cast<uint16_t>(b.seg + paras),
                        static_cast<uint16_t>(xms_umbs_[i].paras - paras), false});
    }
    // Inserting may move the vector's storage, so the entry is looked up again by index; the
    // earlier reference may no longer be valid.
    XmsUmb& taken = xms_umbs_[i];
    taken.paras = paras;
    taken.used = true;
    *seg = taken.seg;
    *got = paras;
    return true;
  }
  if (largest != nullptr) *largest = biggest;
  return false;
}

bool DosMemory::ReleaseUpper(uint16_t seg) {
  for (size_t i = 0; i < xms_umbs_.size(); ++i) {
    if (xms_umbs_[i].seg != seg || !xms_umbs_[i].used) continue;
    xms_umbs_[i].used = false;
    // Merge with free neighbours that touch it.
    if (i + 1 < xms_umbs_.size() && !xms_umbs_[i + 1].used &&
        xms_umbs_[i].seg + xms_umbs_[i].paras == xms_umbs_[i + 1].seg) {
      // The following neighbour is absorbed first, because erasing it leaves index i valid for the
      // check against the preceding one.
      xms_umbs_[i].paras = static_cast<uint16_t>(xms_umbs_[i].paras + xms_umbs_[i + 1].paras);
      xms_umbs_.erase(xms_umbs_.begin() + static_cast<long>(i) + 1);
    }
    if (i > 0 && !xms_umbs_[i - 1].used &&
        xms_umbs_[i - 1].seg + xms_umbs_[i - 1].paras == xms_umbs_[i].seg) {
      xms_umbs_[i - 1].paras = static_cast<uint16_t>(xms_umbs_[i - 1].paras + xms_umbs_[i].paras);
      xms_umbs_.erase(xms_umbs_.begin() + static_cast<long>(i));
    }
    return true;
  }
  return false;
}

}  // namespace machine
