// The VGA's planar video memory and the registers every access to it passes through: four
// 64 KB planes, the four latches, the sequencer's map mask and the graphics controller (set/reset,
// enable set/reset, colour compare, data rotate and function select, read map select, write
// modes 0 to 3, read modes 0 and 1, colour don't care and bit mask).
//
// A read of a byte loads the latches from all four planes at its offset and answers with one
// plane's byte (read mode 0) or with the colour-compare result (read mode 1). A write combines the
// byte written, the set/reset colour and the latches as the write mode says and stores the result
// into the planes the map mask enables. Registers hold only the bits the VGA implements; an index
// the VGA does not have reads 0 and ignores writes.
//
// Everything a write or read works out from the registers alone (the enabled planes, each plane's
// set/reset byte, the write mode's data path) is worked out when a register is written, so that an
// access does only the work that depends on the byte and the latches. The run accessors give
// exactly what the same accesses made one byte after another give, latches included: what a
// `rep stosb`, a `rep movsb` or a loop of `and` over video memory does on the card.
//
// The model knows nothing of ports or of the machine: the video adapter (machine/video.h) routes
// its ports and the memory window at A000:0000 here.
#pragma once

#include <array>
#include <cstdint>

namespace machine {

class Vga {
 public:
  static constexpr uint32_t kPlaneSize = 0x10000;
  static constexpr int kPlanes = 4;

  // Sequencer and graphics controller indices the model implements.
  static constexpr uint8_t kSeqReset = 0x00;
  static constexpr uint8_t kSeqClocking = 0x01;
  static constexpr uint8_t kSeqMapMask = 0x02;
  static constexpr uint8_t kSeqCharMap = 0x03;
  static constexpr uint8_t kSeqMemoryMode = 0x04;
  static constexpr uint8_t kGcSetReset = 0x00;
  static constexpr uint8_t kGcEnableSetReset = 0x01;
  static constexpr uint8_t kGcColourCompare = 0x02;
  static constexpr uint8_t kGcRotate = 0x03;
  static constexpr uint8_t kGcReadMap = 0x04;
  static constexpr uint8_t kGcMode = 0x05;
  static constexpr uint8_t kGcMisc = 0x06;
  static constexpr uint8_t kGcDontCare = 0x07;
  static constexpr uint8_t kGcBitMask = 0x08;

  static constexpr int kSeqRegisters = 5;
  static constexpr int kGcRegisters = 9;

  Vga();

  // The registers as the BIOS leaves them after setting a 16-colour planar mode: map mask 0Fh,
  // bit mask FFh, write and read mode 0, function replace, no set/reset, colour don't care 0Fh.
  void LoadPlanarState();
  void ClearPlanes();

  uint8_t sequencer(uint8_t index) const;
  void SetSequencer(uint8_t index, uint8_t value);
  uint8_t graphics(uint8_t index) const;
  void SetGraphics(uint8_t index, uint8_t value);

  // A memory read or write at `offset` into the planes.
  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);

  // Runs of `count` accesses at offset, offset + 1, ... (offset + count at most kPlaneSize):
  // reads into `out`; writes of one value; writes of `values`; each byte read and written back
  // ANDed with `mask`.
  void ReadRun(uint16_t offset, uint8_t* out, uint32_t count);
  void WriteRun(uint16_t offset, uint8_t value, uint32_t count);
  void WriteRun(uint16_t offset, const uint8_t* values, uint32_t count);
  void AndRun(uint16_t offset, uint8_t mask, uint32_t count);

  // Where the graphics controller's memory map puts the planes in the processor's address space:
  // the first linear address and the window's size.
  uint32_t map_base() const { return map_base_; }
  uint32_t map_size() const { return map_size_; }

  uint8_t latch(int plane) const { return latches_[plane & 3]; }
  const uint8_t* plane(int p) const { return planes_[p & 3].data(); }
  uint8_t* plane(int p) { return planes_[p & 3].data(); }

 private:
  std::array<std::array<uint8_t, kPlaneSize>, kPlanes> planes_{};
  // The state an access needs, worked out again whenever a register changes.
  void Derive();
  void DeriveSequencer(uint8_t index);
  void DeriveGraphics(uint8_t index);
  uint8_t LoadLatches(uint16_t offset);
  // The byte a write of `value` stores into plane `p` over latch `latch`.
  uint8_t Combine(int p, uint8_t value, uint8_t latch) const;
  void StoreAt(uint16_t offset, uint8_t value);

  uint8_t latches_[kPlanes] = {};
  uint8_t seq_[kSeqRegisters] = {};
  uint8_t gc_[kGcRegisters] = {};

  uint8_t enabled_[kPlanes] = {};  // the planes the map mask enables, in order
  int enabled_count_ = 0;
  int write_mode_ = 0, function_ = 0, rotate_ = 0;
  bool compare_read_ = false;
  uint8_t read_map_ = 0;
  // Per plane: the set/reset byte, and in write mode 0 which of its bits come from it (FFh where
  // enable set/reset is on, 00h where the rotated byte goes in).
  uint8_t set_reset_[kPlanes] = {}, from_set_reset_[kPlanes] = {};
  // Per plane: the colour-compare byte, and FFh where the plane counts in a compare.
  uint8_t compare_[kPlanes] = {}, counts_[kPlanes] = {};
  uint32_t map_base_ = 0, map_size_ = 0;
};

}  // namespace machine
