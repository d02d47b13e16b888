// The EMS driver (machine/ems.h).
#include "machine/ems.h"

#include <algorithm>
#include <cstring>

#include "machine/dosfile.h"
#include "machine/machine.h"

namespace machine {
namespace {

// The driver's character device: it opens, and carries no data.
class EmsDevice : public CharDevice {
 public:
  uint16_t Read(uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return kDosErrAccessDenied;
  }
  uint16_t Write(const uint8_t*, uint16_t, uint16_t* done) override {
    *done = 0;
    return kDosErrAccessDenied;
  }
};

constexpr uint16_t kUnmap = 0xFFFF;

}  // namespace

// Pages are 16 KB, so 1024 KB gives 64 pages; the count is capped at 0x7FFF.
Ems::Ems(Machine& machine, uint16_t frame_segment, uint32_t kb)
    : machine_(machine),
      frame_(frame_segment),
      total_pages_(static_cast<uint16_t>(std::min<uint32_t>(kb / 16, 0x7FFF))) {
  // The device header: no next driver, a character device with IOCTL, and the name at offset 10.
  Arena& a = machine_.arena();
  const uint32_t header = uint32_t{kEmsHeaderSegment} << 4;
  a.Write32(header, 0xFFFFFFFF);
  a.Write16(header + 4, 0xC000);
  for (uint32_t i = 0; i < 8; ++i)
    a.Write8(header + 10 + i, static_cast<uint8_t>(kEmsDeviceName[i]));
  a.Write8(Linear(kEmsEntry), 0xCF);  // the handler ends in an iret
  // The vector holds this pointer, so the object must stay in place until the destructor clears
  // the vector.
  machine_.pic().SetVector(0x67, {&Ems::Interrupt, this, kEmsEntry});
  machine_.files().InstallDevice(kEmsDeviceName, std::make_shared<EmsDevice>());
}

Ems::~Ems() {
  machine_.files().InstallDevice(kEmsDeviceName, nullptr);
  machine_.pic().SetVector(0x67, {});
  machine_.arena().Fill(uint32_t{kEmsHeaderSegment} << 4, 0, 0x21);
}

// Counted from the handles' storage, so there is no separate counter to keep in step with
// allocation and release.
uint16_t Ems::free_pages() const {
  uint32_t used = 0;
  for (const Handle& h : handles_) used += static_cast<uint32_t>(h.pages.size() / kEmsPageSize);
  return static_cast<uint16_t>(total_pages_ - used);
}

void Ems::Interrupt(void* context, Regs& regs) {
  static_cast<Ems*>(context)->Service(regs);
}

// Dispatches on AH and returns the status there, zero meaning success.
void Ems::Service(Regs& r) {
  switch (r.ah()) {
    case 0x40:
      r.set_ah(0);
      break;
    case 0x41:
      r.bx = frame_;
      r.set_ah(0);
      break;
    case 0x42:
      r.bx = free_pages();
      r.dx = total_pages_;
      r.set_ah(0);
      break;
    case 0x43: {
      if (r.bx == 0) {
        r.set_ah(kEmsErrZeroPages);
        break;
      }
      // Tested before the free count, so with 64 pages in all a request for 100 gets the total
      // error even when few are free.
      if (r.bx > total_pages_) {
        r.set_ah(kEmsErrMoreThanTotal);
        break;
      }
      if (r.bx > free_pages()) {
        r.set_ah(kEmsErrMoreThanFree);
        break;
      }
      // Handles are numbered from 1, and the array is indexed by the handle itself; entry 0 is not
      // given out.
      int h = 1;
      while (h <= kEmsHandles && handles_[h].used) ++h;
      if (h > kEmsHandles) {
        r.set_ah(kEmsErrNoHandles);
        break;
      }
      handles_[h].used = true;
      // The vector's size is the handle's page count, which Map and free_pages work out by
      // division.
      handles_[h].pages.assign(size_t{r.bx} * kEmsPageSize, 0);
      r.dx = static_cast<uint16_t>(h);
      r.set_ah(0);
      break;
    }
    case 0x44:
      Map(r);
      break;
    case 0x45:
      Release(r);
      break;
    case 0x46:
      // Version 4.0 in BCD.
      r.set_al(0x40);
      r.set_ah(0);
      break;
    default:
      r.set_ah(kEmsErrBadFunction);
      break;
  }
}

// The range is tested before the array is indexed, as the value comes straight from a guest
// register.
bool Ems::ValidHandle(uint16_t h) const {
  return h >= 1 && h <= kEmsHandles && handles_[h].used;
}

uint8_t* Ems::Frame(int physical) {
  return machine_.arena().At(FarPtr{frame_, 0}, kEmsPhysicalPages * kEmsPageSize) +
         physical * kEmsPageSize;
}

// Copies frame bytes to the handle's storage and leaves the mapping alone. A negative handle marks
// an empty physical page.
void Ems::WriteBack(int physical) {
  const Mapping& m = mapped_[physical];
  if (m.handle < 0) return;
  std::memcpy(handles_[m.handle].pages.data() + size_t{m.page} * kEmsPageSize, Frame(physical),
              kEmsPageSize);
}

// Map: the physical page's bytes go back to the logical page it held; the new logical page's
// bytes (written back first where another physical page holds it too) fill it.
void Ems::Map(Regs& r) {
  const int physical = r.al();
  // An unmap request needs a valid handle as well.
  if (!ValidHandle(r.dx)) {
    r.set_ah(kEmsErrBadHandle);
    return;
  }
  if (physical >= kEmsPhysicalPages) {
    r.set_ah(kEmsErrBadPhysicalPage);
    return;
  }
  Handle& h = handles_[r.dx];
  // Logical pages count from zero: a handle with 4 pages accepts 0 to 3.
  if (r.bx != kUnmap && r.bx >= h.pages.size() / kEmsPageSize) {
    r.set_ah(kEmsErrBadLogicalPage);
    return;
  }
  ++maps_;
  // Has to come before the mapping is replaced, which says where the bytes belong. It also keeps
  // the guest's changes when the same logical page is mapped here again.
  WriteBack(physical);
  if (r.bx == kUnmap) {
    mapped_[physical] = Mapping{};
  } else {
    // The frame holds copies, so another window may be newer than the storage. With logical page 2
    // in physical 0 and now wanted in physical 1, physical 0 is saved first and physical 1 gets
    // its current bytes.
    for (int other = 0; other < kEmsPhysicalPages; ++other) {
      if (other != physical && mapped_[other].handle == r.dx && mapped_[other].page == r.bx) {
        WriteBack(other);
      }
    }
    mapped_[physical] = Mapping{r.dx, r.bx};
    std::memcpy(Frame(physical), h.pages.data() + size_t{r.bx} * kEmsPageSize, kEmsPageSize);
  }
  r.set_ah(0);
}

void Ems::Release(Regs& r) {
  if (!ValidHandle(r.dx)) {
    r.set_ah(kEmsErrBadHandle);
    return;
  }
  // Mappings are cleared without a write-back, as the pages are about to go. One left behind would
  // make a later WriteBack copy into storage that no longer exists.
  for (Mapping& m : mapped_) {
    if (m.handle == r.dx) m = Mapping{};
  }
  handles_[r.dx] = Handle{};
  r.set_ah(0);
}

}  // namespace machine
