#include "machine/vga.h"

namespace machine {
namespace {

// The bits each register implements; the others read back as 0.
constexpr uint8_t kSeqBits[] = {0x03, 0x3D, 0x0F, 0x3F, 0x0E};
constexpr uint8_t kGcBits[] = {0x0F, 0x0F, 0x0F, 0x1F, 0x03, 0x7B, 0x0F, 0x0F, 0xFF};

// A set/reset bit spread over a whole byte.
constexpr uint8_t Spread(uint8_t bits, int plane) {
  return ((bits >> plane) & 1) != 0 ? 0xFF : 0x00;
}

constexpr uint8_t RotateRight(uint8_t value, int count) {
  count &= 7;
  return static_cast<uint8_t>((value >> count) | (value << ((8 - count) & 7)));
}

}  // namespace

Vga::Vga() {
  LoadPlanarState();
}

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
}

void Vga::ClearPlanes() {
  for (auto& p : planes_) p.fill(0);
}

uint8_t Vga::sequencer(uint8_t index) const {
  return index < kSeqRegisters ? seq_[index] : 0;
}

void Vga::SetSequencer(uint8_t index, uint8_t value) {
  if (index < kSeqRegisters) seq_[index] = value & kSeqBits[index];
}

uint8_t Vga::graphics(uint8_t index) const {
  return index < kGcRegisters ? gc_[index] : 0;
}

void Vga::SetGraphics(uint8_t index, uint8_t value) {
  if (index < kGcRegisters) gc_[index] = value & kGcBits[index];
}

uint8_t Vga::Read(uint16_t offset) {
  for (int p = 0; p < kPlanes; ++p) latches_[p] = planes_[p][offset];
  if ((gc_[kGcMode] & 0x08) == 0) return latches_[gc_[kGcReadMap] & 3];
  // Colour compare: a bit is set where every plane that counts matches the compare colour.
  uint8_t differ = 0;
  for (int p = 0; p < kPlanes; ++p) {
    if (((gc_[kGcDontCare] >> p) & 1) != 0) {
      differ |= static_cast<uint8_t>(latches_[p] ^ Spread(gc_[kGcColourCompare], p));
    }
  }
  return static_cast<uint8_t>(~differ);
}

void Vga::Write(uint16_t offset, uint8_t value) {
  const uint8_t map_mask = seq_[kSeqMapMask];
  const int write_mode = gc_[kGcMode] & 3;
  if (write_mode == 1) {
    for (int p = 0; p < kPlanes; ++p) {
      if (((map_mask >> p) & 1) != 0) planes_[p][offset] = latches_[p];
    }
    return;
  }
  const uint8_t rotated = RotateRight(value, gc_[kGcRotate] & 7);
  uint8_t bit_mask = gc_[kGcBitMask];
  if (write_mode == 3) bit_mask &= rotated;
  const int function = (gc_[kGcRotate] >> 3) & 3;
  for (int p = 0; p < kPlanes; ++p) {
    if (((map_mask >> p) & 1) == 0) continue;
    uint8_t data;
    switch (write_mode) {
      case 0:
        data = ((gc_[kGcEnableSetReset] >> p) & 1) != 0 ? Spread(gc_[kGcSetReset], p) : rotated;
        break;
      case 2:
        data = Spread(value, p);
        break;
      default:
        data = Spread(gc_[kGcSetReset], p);
        break;
    }
    const uint8_t latch = latches_[p];
    switch (function) {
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
    planes_[p][offset] = static_cast<uint8_t>((data & bit_mask) | (latch & ~bit_mask));
  }
}

}  // namespace machine
