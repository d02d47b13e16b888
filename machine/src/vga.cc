/*
 * Models the planar memory path of the VGA. Register writes are masked to their implemented bits,
 * stored, and expanded into per-plane bytes and flags, so that memory accesses need not decode
 * registers again. A read loads one latch per plane, and a later write merges its byte with those
 * latches, not with what memory holds at the target. A write meant to preserve neighbouring pixels
 * therefore needs a read of the same offset first. The run methods give bytewise results with less
 * work per byte.
 */
#include "machine/vga.h"

#include <algorithm>

namespace machine {
namespace {

// The bits each register implements; the others read back as 0.
constexpr uint8_t kSeqBits[] = {0x03, 0x3D, 0x0F, 0x3F, 0x0E};
constexpr uint8_t kGcBits[] = {0x0F, 0x0F, 0x0F, 0x1F, 0x03, 0x7B, 0x0F, 0x0F, 0xFF};

// A set/reset bit spread over a whole byte.
constexpr uint8_t Spread(uint8_t bits, int plane) {
  // With bits 0x05, planes 0 and 2 give 0xFF and planes 1 and 3 give 0x00.
  return ((bits >> plane) & 1) != 0 ? 0xFF : 0x00;
}

// The graphics controller's memory maps: first linear address and size.
constexpr uint32_t kMemoryMaps[4][2] = {
    {0xA0000, 0x20000}, {0xA0000, 0x10000}, {0xB0000, 0x8000}, {0xB8000, 0x8000}};

constexpr uint8_t RotateRight(uint8_t value, int count) {
  count &= 7;
  // The second mask keeps a count of 0 in range: the left shift becomes 0 instead of 8 and the
  // value comes back unchanged. 0x81 rotated by 1 gives 0xC0.
  return static_cast<uint8_t>((value >> count) | (value << ((8 - count) & 7)));
}

}  // namespace

Vga::Vga() {
  LoadPlanarState();
}

// Stores to the register arrays directly, so the closing Derive is what brings the expanded state
// into step. Plane contents and latches are left alone.
void Vga::LoadPlanarState() {
  seq_[kSeqReset] = 0x03;
  seq_[kSeqClocking] = 0x01;
  seq_[kSeqMapMask] = 0x0F;
  seq_[kSeqCharMap] = 0x00;
  seq_[kSeqMemoryMode] = 0x06;
  for (uint8_t& r : gc_) r = 0;
  gc_[kGcMisc] = 0x05;  // graphics, 64 KB at A000h
  gc_[kGcDontCare] = 0x0F;
  gc_[kGcBitMask] = 0xFF;
  Derive();
}

void Vga::ClearPlanes() {
  for (auto& p : planes_) p.fill(0);
}

uint8_t Vga::sequencer(uint8_t index) const {
  return index < kSeqRegisters ? seq_[index] : 0;
}

void Vga::SetSequencer(uint8_t index, uint8_t value) {
  if (index < kSeqRegisters) {
    seq_[index] = value & kSeqBits[index];
    DeriveSequencer(index);
  }
}

uint8_t Vga::graphics(uint8_t index) const {
  return index < kGcRegisters ? gc_[index] : 0;
}

void Vga::SetGraphics(uint8_t index, uint8_t value) {
  if (index < kGcRegisters) {
    gc_[index] = value & kGcBits[index];
    DeriveGraphics(index);
  }
}

void Vga::Derive() {
  // The map mask is the only sequencer register with derived state.
  DeriveSequencer(kSeqMapMask);
  for (uint8_t index = 0; index < kGcRegisters; ++index) DeriveGraphics(index);
}

// Lists the enabled planes in ascending order, so writes loop over those alone: a map mask of 0x0A
// gives planes 1 and 3 with a count of 2.
void Vga::DeriveSequencer(uint8_t index) {
  if (index != kSeqMapMask) return;
  enabled_count_ = 0;
  for (int p = 0; p < kPlanes; ++p) {
    if (((seq_[kSeqMapMask] >> p) & 1) != 0) enabled_[enabled_count_++] = static_cast<uint8_t>(p);
  }
}

void Vga::DeriveGraphics(uint8_t index) {
  switch (index) {
    case kGcSetReset:
      for (int p = 0; p < kPlanes; ++p) set_reset_[p] = Spread(gc_[kGcSetReset], p);
      break;
    // Both registers feed from_set_reset_, so a write to either recomputes it. Write mode 3
    // overrides the enable bits.
    case kGcEnableSetReset:
    case kGcMode:
      write_mode_ = gc_[kGcMode] & 3;
      compare_read_ = (gc_[kGcMode] & 0x08) != 0;
      for (int p = 0; p < kPlanes; ++p)
        from_set_reset_[p] = write_mode_ == 3 ? 0xFF : Spread(gc_[kGcEnableSetReset], p);
      break;
    case kGcColourCompare:
      for (int p = 0; p < kPlanes; ++p) compare_[p] = Spread(gc_[kGcColourCompare], p);
      break;
    case kGcRotate:
      rotate_ = gc_[kGcRotate] & 7;
      function_ = (gc_[kGcRotate] >> 3) & 3;
      break;
    case kGcReadMap:
      read_map_ = gc_[kGcReadMap] & 3;
      break;
    case kGcMisc:
      // Bits 2-3 pick the map: 0x05 selects entry 1 (A0000h, 64 KB), 0x0E entry 3 (B8000h, 32 KB).
      map_base_ = kMemoryMaps[(gc_[kGcMisc] >> 2) & 3][0];
      map_size_ = kMemoryMaps[(gc_[kGcMisc] >> 2) & 3][1];
      break;
    case kGcDontCare:
      for (int p = 0; p < kPlanes; ++p) counts_[p] = Spread(gc_[kGcDontCare], p);
      break;
    default:
      break;
  }
}

uint8_t Vga::LoadLatches(uint16_t offset) {
  // All planes are latched whichever one the read returns, because a following write may need each
  // of them.
  for (int p = 0; p < kPlanes; ++p) latches_[p] = planes_[p][offset];
  if (!compare_read_) return latches_[read_map_];
  // Colour compare: a bit is set where every plane that counts matches the compare colour.
  uint8_t differ = 0;
  for (int p = 0; p < kPlanes; ++p)
    differ |= static_cast<uint8_t>((latches_[p] ^ compare_[p]) & counts_[p]);
  return static_cast<uint8_t>(~differ);
}

// Computes the byte plane p receives: the write mode picks the data, the function combines it with
// the latch, and the bit mask chooses between result and latch for each bit.
uint8_t Vga::Combine(int p, uint8_t value, uint8_t latch) const {
  const uint8_t rotated = RotateRight(value, rotate_);
  uint8_t bit_mask = gc_[kGcBitMask];
  uint8_t data;
  switch (write_mode_) {
    case 1:
      // Copies the latch whole, skipping both the function and the bit mask.
      return latch;
    case 2:
      data = Spread(value, p);
      break;
    case 3:
      // The rotated byte narrows the bit mask here instead of supplying data.
      bit_mask &= rotated;
      data = set_reset_[p];
      break;
    default:
      data = static_cast<uint8_t>((set_reset_[p] & from_set_reset_[p]) |
                                  (rotated & ~from_set_reset_[p]));
      break;
  }
  switch (function_) {
    case 1:
      data &= latch;
      break;
    case 2:
      data |= latch;
      break;
    case 3:
      data ^= latch;
      break;
    default:
      break;
  }
  // Data 0xFF, mask 0x0F and latch 0xA0 give 0xAF.
  return static_cast<uint8_t>((data & bit_mask) | (latch & ~bit_mask));
}

void Vga::StoreAt(uint16_t offset, uint8_t value) {
  for (int i = 0; i < enabled_count_; ++i) {
    const int p = enabled_[i];
    planes_[p][offset] = Combine(p, value, latches_[p]);
  }
}

uint8_t Vga::Read(uint16_t offset) {
  return LoadLatches(offset);
}

void Vga::Write(uint16_t offset, uint8_t value) {
  StoreAt(offset, value);
}

// In read mode 0 a run answers with the selected plane's bytes as they are; the latches end as
// the last byte loads them.
void Vga::ReadRun(uint16_t offset, uint8_t* out, uint32_t count) {
  // Without this, offset + count - 1 would name the byte before the run and load the latches from
  // there.
  if (count == 0) return;
  if (compare_read_) {
    for (uint32_t i = 0; i < count; ++i) out[i] = LoadLatches(static_cast<uint16_t>(offset + i));
    return;
  }
  // The block copy does not wrap at the end of the plane, so offset + count must stay within it.
  std::copy_n(planes_[read_map_].data() + offset, count, out);
  LoadLatches(static_cast<uint16_t>(offset + count - 1));
}

// The latches stay as they are over a run of writes, so each plane receives one byte throughout.
void Vga::WriteRun(uint16_t offset, uint8_t value, uint32_t count) {
  for (int i = 0; i < enabled_count_; ++i) {
    const int p = enabled_[i];
    std::fill_n(planes_[p].data() + offset, count, Combine(p, value, latches_[p]));
  }
}

void Vga::WriteRun(uint16_t offset, const uint8_t* values, uint32_t count) {
  for (int i = 0; i < enabled_count_; ++i) {
    const int p = enabled_[i];
    uint8_t* plane = planes_[p].data() + offset;
    const uint8_t latch = latches_[p];
    // Under these settings Combine returns its input unchanged, so a plain copy is equivalent. The
    // test is made per plane because from_set_reset_ can differ between planes.
    if (write_mode_ == 0 && function_ == 0 && rotate_ == 0 && gc_[kGcBitMask] == 0xFF &&
        from_set_reset_[p] == 0) {
      std::copy_n(values, count, plane);  // each byte stored as it is
    } else {
      for (uint32_t k = 0; k < count; ++k) plane[k] = Combine(p, values[k], latch);
    }
  }
}

void Vga::AndRun(uint16_t offset, uint8_t mask, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t at = static_cast<uint16_t>(offset + i);
    // The latches are reloaded for each byte, so the store merges with that byte's own contents;
    // they end holding the last byte's.
    StoreAt(at, static_cast<uint8_t>(LoadLatches(at) & mask));
  }
}

}  // namespace machine
