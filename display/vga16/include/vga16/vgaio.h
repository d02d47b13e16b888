// The VGA as the 16-colour driver reaches it: the index and data ports of the sequencer and the
// graphics controller, the registers the driver programs, and the far address of a byte of video
// memory at A000h. Every access goes through the machine's ports and memory accessors, so that the
// card's latches and controllers see it.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace vga16 {

inline constexpr uint16_t kSeqIndex = 0x3C4;
inline constexpr uint16_t kGcIndex = 0x3CE;
inline constexpr uint16_t kCrtcIndex = 0x3D4;

inline constexpr uint8_t kSeqMapMask = 0x02;
inline constexpr uint8_t kGcSetReset = 0x00;
inline constexpr uint8_t kGcEnableSetReset = 0x01;
inline constexpr uint8_t kGcColourCompare = 0x02;
inline constexpr uint8_t kGcFunction = 0x03;
inline constexpr uint8_t kGcReadMap = 0x04;
inline constexpr uint8_t kGcMode = 0x05;
inline constexpr uint8_t kGcDontCare = 0x07;
inline constexpr uint8_t kGcBitMask = 0x08;

// Register `index` behind the index port `index_port` (its data port is the next one).
inline void PutIndexed(uint16_t index_port, uint8_t index, uint8_t value) {
  machine::Machine& m = machine::Machine::Current();
  m.Out(index_port, index);
  m.Out(static_cast<uint16_t>(index_port + 1), value);
}
inline uint8_t GetIndexed(uint16_t index_port, uint8_t index) {
  machine::Machine& m = machine::Machine::Current();
  m.Out(index_port, index);
  return m.In(static_cast<uint16_t>(index_port + 1));
}

inline void SeqOut(uint8_t index, uint8_t value) {
  PutIndexed(kSeqIndex, index, value);
}
inline void GcOut(uint8_t index, uint8_t value) {
  PutIndexed(kGcIndex, index, value);
}
inline uint8_t SeqIn(uint8_t index) {
  return GetIndexed(kSeqIndex, index);
}
inline uint8_t GcIn(uint8_t index) {
  return GetIndexed(kGcIndex, index);
}

// Byte `offset` of the video memory window at A000:0000.
constexpr machine::FarPtr VideoAt(uint32_t offset) {
  return machine::FarPtr{0xA000, static_cast<uint16_t>(offset)};
}

}  // namespace vga16
