// DOS memory: the chain of memory control blocks (MCBs) in the arena, as DOS keeps it.
// An MCB is one paragraph in front of its block: type 'M' (more follow) or 'Z' (last), owner
// (0 free, 8 DOS), size in paragraphs, three reserved bytes and an eight-byte owner name.
// Conventional memory ends at the configured top; upper memory blocks lie between A000h and
// F000h and are either linked into the chain by DOS (int 21h AX=5803h) or handed out by the XMS
// driver, as the machine's settings say.
#pragma once

#include <cstdint>
#include <vector>

namespace machine {

class Arena;

// DOS error codes of the memory functions.
inline constexpr uint16_t kDosErrMcbDestroyed = 7;
inline constexpr uint16_t kDosErrNoMemory = 8;
inline constexpr uint16_t kDosErrBadBlock = 9;

struct UpperRegion {
  uint16_t first_seg = 0;  // first paragraph of the region
  uint16_t paras = 0;      // paragraphs in it
};

class DosMemory {
 public:
  // `first_mcb` is the first MCB of the chain (DOS itself lies below it); `conventional_top` the
  // first paragraph above conventional memory (A000h for 640 KB). Upper regions owned by DOS are
  // chained behind conventional memory; the others are served by RequestUpper / ReleaseUpper.
  DosMemory(Arena& arena, uint16_t first_mcb, uint16_t conventional_top,
            std::vector<UpperRegion> dos_upper, std::vector<UpperRegion> xms_upper);

  // int 21h AH=48h: allocate `paras` paragraphs for `owner`; the block's segment, or on error 8
  // the largest free block through `largest`.
  uint16_t Allocate(uint16_t paras, uint16_t owner, uint16_t* seg, uint16_t* largest);
  // int 21h AH=49h.
  uint16_t Free(uint16_t seg);
  // int 21h AH=4Ah; on error 8 the largest size the block can take goes through `largest`.
  uint16_t Resize(uint16_t seg, uint16_t paras, uint16_t* largest);
  // The largest block AH=48h could give now.
  uint16_t LargestFree() const;

  // int 21h AX=5800h/5801h: allocation strategy (bits 0-1 fit, bit 7 upper first).
  uint16_t strategy() const { return strategy_; }
  uint16_t SetStrategy(uint16_t s);
  // int 21h AX=5802h/5803h: whether upper memory is linked into the chain. Linking fails (error 1)
  // when DOS owns no upper memory.
  bool upper_linked() const { return upper_linked_; }
  uint16_t SetUpperLink(bool on);

  // The XMS driver's upper memory blocks (XMS functions 10h and 11h): on failure the size of the
  // largest available block goes through `largest`.
  bool RequestUpper(uint16_t paras, uint16_t* seg, uint16_t* got, uint16_t* largest);
  bool ReleaseUpper(uint16_t seg);

  uint16_t first_mcb() const { return first_mcb_; }
  uint16_t conventional_top() const { return conventional_top_; }
  // Owner stored in a block's MCB (for tests and the memory report).
  uint16_t OwnerOf(uint16_t seg) const;
  uint16_t SizeOf(uint16_t seg) const;
  // The end (the first paragraph behind it) of the allocated block that holds paragraph `seg`:
  // a block of the chain with an owner (not the system block that bridges conventional and upper
  // memory), or an upper memory block the XMS driver handed out.
  // False when no such block holds it (or the chain is damaged).
  bool AllocatedEnd(uint16_t seg, uint32_t* end) const;
  // Walks the chain and checks every MCB; false when the chain is damaged.
  bool ChainIntact() const;

 private:
  struct Mcb {
    uint16_t seg;  // segment of the MCB itself
    uint8_t type;
    uint16_t owner;
    uint16_t size;
  };
  bool ReadMcb(uint16_t seg, Mcb* m) const;
  void WriteMcb(uint16_t seg, uint8_t type, uint16_t owner, uint16_t size);
  bool InUpper(uint16_t mcb_seg) const;
  void Coalesce();
  bool Walk(std::vector<Mcb>* out, bool include_upper) const;

  Arena& arena_;
  uint16_t first_mcb_;
  uint16_t conventional_top_;
  uint16_t link_mcb_ = 0;  // the MCB at the top of conventional memory that spans into upper memory
  bool has_dos_upper_ = false;
  bool upper_linked_ = false;
  uint16_t strategy_ = 0;
  struct XmsUmb {
    uint16_t seg, paras;
    bool used;
  };
  std::vector<XmsUmb> xms_umbs_;
};

}  // namespace machine
