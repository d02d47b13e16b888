/*
 * Finds and sets VESA modes through Int 10h and draws in the 64 KB window at A000h. Setting a mode
 * refreshes the kept mode information and forgets the current bank; selecting a resolution also
 * records the size and bank shift that drawing needs, so it has to succeed before spans are drawn.
 * Spans are cut at 64 KB boundaries, and each piece moves the window only if its bank differs from
 * the last one. BIOS queries and palette loads share one buffer, so whatever a call returns there
 * must be read before the next call.
 */
#include "vesa256/screen.h"

#include <algorithm>
#include <cstring>

#include "engine/vntmouse.h"
#include "machine/machine.h"

namespace vesa256 {
namespace {

// AL = 4Fh says the function is supported and AH = 00h that it succeeded, so one comparison of AX
// checks both.
constexpr uint16_t kVesaOk = 0x004F;
constexpr uint16_t kWindowSegment = 0xA000;
constexpr uint32_t kWindowSize = 0x10000;
// The controller information's far list of mode numbers, at offset 14; a list is read up to its
// FFFFh end, but no further than a list could sensibly run.
constexpr size_t kModeListAt = 14;
constexpr size_t kMaxListedModes = 512;

constexpr PaletteEntry kStaticLow[10] = {
    {0, 0, 0, 0},     {128, 0, 0, 0},   {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0},
    {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0}, {192, 220, 192, 0}, {166, 202, 240, 0},
};
constexpr PaletteEntry kStaticHigh[10] = {
    {255, 251, 240, 4}, {160, 160, 164, 4}, {128, 128, 128, 4}, {255, 0, 0, 4},
    {0, 255, 0, 4},     {255, 255, 0, 4},   {0, 0, 255, 4},     {255, 0, 255, 4},
    {0, 255, 255, 4},   {255, 255, 255, 4},
};

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

machine::Machine& M() {
  return machine::Machine::Current();
}

// The window position's shift for a granularity: the doublings that take it to 64 KB; false
// for a granularity that does not reach 64 KB exactly, whose banks cannot be addressed.
bool GranularityShift(uint16_t granularity_kb, uint8_t* shift) {
  // Widened to 32 bits so that doubling cannot wrap. 4 KB reaches 64 after four doublings; 48 KB
  // jumps to 96 and is refused, and zero skips the loop and is refused too.
  uint32_t granularity = granularity_kb;
  uint8_t doublings = 0;
  while (granularity != 0 && granularity < 64) {
    granularity *= 2;
    ++doublings;
  }
  *shift = doublings;
  return granularity == 64;
}

}  // namespace

// Reads little-endian words at fixed offsets, the last at 16, so at least 18 bytes must be
// present. The window function is stored offset first, then segment.
VesaModeInfo DecodeModeInfo(const uint8_t bytes[kModeInfoKept]) {
  VesaModeInfo info;
  info.mode_attributes = Word(bytes + 0);
  info.window_a_attributes = bytes[2];
  info.window_b_attributes = bytes[3];
  info.granularity_kb = Word(bytes + 4);
  info.window_size_kb = Word(bytes + 6);
  info.window_a_segment = Word(bytes + 8);
  info.window_b_segment = Word(bytes + 10);
  info.function_offset = Word(bytes + 12);
  info.function_segment = Word(bytes + 14);
  info.bytes_per_line = Word(bytes + 16);
  return info;
}

void DefaultPalette(PaletteEntry palette[kPaletteEntries]) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    // The casts keep the low eight bits: entry 100 gets red 800 mod 256 = 32, green 8 * 12 = 96
    // and blue 16 * 1 = 16.
    palette[i] = {static_cast<uint8_t>(8 * i), static_cast<uint8_t>(8 * (i / 8)),
                  static_cast<uint8_t>(16 * (i / 64)), 4};
  }
  // The static colours go in after the ramp because they replace its first ten entries and entries
  // 246 to 255.
  std::copy(std::begin(kStaticLow), std::end(kStaticLow), palette);
  std::copy(std::begin(kStaticHigh), std::end(kStaticHigh), palette + 246);
}

VesaScreen::VesaScreen(uint8_t* bios_buffer, const VntMouse* mouse, BrushStateHooks brushes)
    : bios_buffer_(bios_buffer), mouse_(mouse), brushes_(brushes) {
  window_ = M().arena().At(machine::FarPtr{kWindowSegment, 0}, kWindowSize);
}

// Int 10h with AX, BX, CX and ES:DI at `buffer`; false when the buffer does not lie in the PC's
// memory.
bool VesaScreen::Bios(uint16_t ax, uint16_t bx, uint16_t cx, uint8_t* buffer, uint16_t* answer) {
  machine::Regs r;
  if (!machine::CurrentFarAddress(buffer, &r.es, &r.di)) return false;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  // The palette call takes its table at ES:DX while the VESA queries use ES:DI, so both registers
  // carry the same offset.
  r.dx = r.di;
  M().Int(0x10, r);
  *answer = r.ax;
  return true;
}

// Accepts a mode only if the controller lists it and its own query succeeds; `info` is written
// only then.
bool VesaScreen::FindModeInto(uint16_t mode, VesaModeInfo* info) {
  uint16_t answer = 0;
  if (!Bios(0x4F00, 0, 0, bios_buffer_, &answer) || answer != kVesaOk) return false;
  // The pointer is copied out, offset word first, and the list is walked before the mode query
  // below overwrites the buffer.
  const machine::FarPtr list{Word(bios_buffer_ + kModeListAt + 2),
                             Word(bios_buffer_ + kModeListAt)};
  const uint8_t* modes = M().arena().At(list, 2);
  bool listed = false;
  for (size_t i = 0; modes != nullptr && i < kMaxListedModes; ++i) {
    const uint16_t m = Word(modes);
    if (m == 0xFFFF) break;
    if (m == mode) {
      listed = true;
      break;
    }
    // Stepping by linear address keeps a long list from wrapping within its segment; a null result
    // ends the loop with the mode unlisted.
    modes = M().arena().At(machine::Linear(list) + 2 * static_cast<uint32_t>(i + 1), 2);
  }
  if (!listed) return false;
  if (!Bios(0x4F01, 0, mode, bios_buffer_, &answer) || answer != kVesaOk) return false;
  *info = DecodeModeInfo(bios_buffer_);
  return true;
}

bool VesaScreen::FindMode(uint16_t mode) {
  return FindModeInto(mode, &info_);
}

bool VesaScreen::SetMode(uint16_t mode) {
  return SetModeAndShift(mode, nullptr);
}

// Find, set, find again. The BIOS's answer to the mode set is checked, and the kept information
// changes only when the mode is set and found again: drawing never goes on with the information
// of a mode the adapter is not in. With `shift`, a mode whose granularity cannot be banked is
// refused before it is set.
bool VesaScreen::SetModeAndShift(uint16_t mode, uint8_t* shift) {
  VesaModeInfo info;
  uint16_t answer = 0;
  if (!FindModeInto(mode, &info)) return false;
  if (shift != nullptr && !GranularityShift(info.granularity_kb, shift)) return false;
  // The mode number goes in BX here, whereas the information query above takes it in CX.
  if (!Bios(0x4F02, mode, 0, bios_buffer_, &answer) || answer != kVesaOk) return false;
  if (!FindModeInto(mode, &info)) return false;
  if (shift != nullptr && !GranularityShift(info.granularity_kb, shift)) return false;
  info_ = info;
  // The mode set may have moved the windows, so -1 makes the next access select its bank again.
  bank_ = -1;
  return true;
}

bool VesaScreen::SelectResolution(uint16_t width, uint16_t height) {
  for (const VesaModeRow& row : kVesaModes) {
    if (row.width != width || row.height != height) continue;
    // A local is used because the shift can be written even when the mode is then refused; the
    // members change only on success.
    uint8_t shift = 0;
    if (!SetModeAndShift(row.mode, &shift)) return false;
    shift_ = shift;
    width_ = width;
    height_ = height;
    return true;
  }
  return false;
}

// Converts a 64 KB bank number to granularity units: with 4 KB granularity the shift is 4, so bank
// 3 becomes position 48, which is 192 KB.
void VesaScreen::SetBank(uint16_t bank) {
  const uint16_t position = static_cast<uint16_t>(bank << shift_);
  bank_ = bank;
  // Bit 0 marks a window that exists. Each existing one is moved to the same position, so reads
  // and writes meet the same bank whichever window serves them.
  const bool windows[2] = {(info_.window_a_attributes & 1) != 0,
                           (info_.window_b_attributes & 1) != 0};
  const machine::FarPtr function{info_.function_segment, info_.function_offset};
  for (uint16_t w = 0; w < 2; ++w) {
    if (!windows[w]) continue;
    machine::Regs r;
    r.bx = w;
    r.dx = position;
    // A mode may supply a far entry for moving the window, which is called directly; a null
    // pointer means the move goes through Int 10h, which needs its function number in AX.
    if (function.seg != 0 || function.off != 0) {
      M().CallFarEntry(function, r);
    } else {
      r.ax = 0x4F05;
      M().Int(0x10, r);
    }
  }
}

// The window byte of linear offset `offset`, the window moved to its bank first when needed.
uint8_t* VesaScreen::WindowAt(uint32_t offset) {
  const uint16_t bank = static_cast<uint16_t>(offset >> 16);
  if (bank_ != bank) SetBank(bank);
  return window_ + (offset & 0xFFFF);
}

// Does no clipping, so the caller must pass a span inside the screen.
void VesaScreen::FillSpan(uint32_t x, uint32_t y, uint32_t length, uint8_t colour) {
  uint32_t offset = y * info_.bytes_per_line + x;
  while (length != 0) {
    // Stops each piece at the end of its bank. With 640 bytes per line, a 640-pixel span at (0,
    // 102) starts at 65280: 256 pixels go to bank 0 and 384 to bank 1.
    const uint32_t part = std::min(length, kWindowSize - (offset & 0xFFFF));
    std::memset(WindowAt(offset), colour, part);
    offset += part;
    length -= part;
  }
}

// Copies either way with the same bank splitting as the fill, also without clipping; `buffer` must
// hold `length` bytes.
void VesaScreen::CopySpan(uint8_t* buffer, uint32_t x, uint32_t y, uint32_t length,
                          SpanDirection direction) {
  uint32_t offset = y * info_.bytes_per_line + x;
  while (length != 0) {
    const uint32_t part = std::min(length, kWindowSize - (offset & 0xFFFF));
    uint8_t* screen = WindowAt(offset);
    if (direction == SpanDirection::kToScreen) {
      std::memcpy(screen, buffer, part);
    } else {
      std::memcpy(buffer, screen, part);
    }
    buffer += part;
    offset += part;
    length -= part;
  }
}

void VesaScreen::ClippedCopySpan(uint8_t* buffer, int32_t x, int32_t y, int32_t length,
                                 SpanDirection direction) {
  if (y < 0 || y >= height_ || length <= 0) return;
  // The end is computed in 64 bits so that a large `x` plus `length` cannot overflow.
  int64_t from = x, to = int64_t{x} + length;
  if (from < 0) from = 0;
  if (to > width_) to = width_;
  if (from >= to) return;
  // The buffer skips the pixels cut off at the left: x = -3 with length 10 copies 7 pixels from
  // buffer + 3 to column 0.
  CopySpan(buffer + (from - x), static_cast<uint32_t>(from), static_cast<uint32_t>(y),
           static_cast<uint32_t>(to - from), direction);
}

void VesaScreen::SetDisplayMode(uint8_t colour_index, uint16_t width, uint16_t height) {
  // A refused resolution returns before the mouse, palette, brushes or colour index are touched.
  if (!SelectResolution(width, height)) return;
  if (mouse_ != nullptr && width != 0 && height != 0) {
    mouse_->MouseSetExtent(width, height);
    // The limits are inclusive, hence the subtraction; the test for zero sizes above keeps it from
    // wrapping to 65535.
    mouse_->MouseSetLimits(0, static_cast<uint16_t>(width - 1), 0,
                           static_cast<uint16_t>(height - 1));
  }
  const uint8_t previous = colour_index_;
  if (colour_index == kColours256) {
    if (previous == kColours256) {
      // Staying in 256 colours reloads the DAC from the kept palette, so its current entries
      // survive the mode set and the brushes are not made again.
      ProgramDac(kPaletteEntries);
    } else {
      InitialiseColours256();
    }
  } else if (colour_index == kColours16 && previous == kColours256) {
    // Brushes are released only on the way from 256 to 16 colours, pairing with their creation on
    // entry to 256.
    if (brushes_.free != nullptr) brushes_.free(brushes_.context);
  }
  colour_index_ = colour_index;
}

void VesaScreen::InitialiseColours256() {
  DefaultPalette(palette_);
  ProgramDac(kPaletteEntries);
  if (brushes_.make != nullptr) brushes_.make(brushes_.context);
}

void VesaScreen::ProgramDac(uint16_t count) {
  LoadDac(palette_, count);
}

// Overwrites the start of the BIOS buffer with three bytes per entry, and leaves the kept palette
// unchanged when given other entries.
void VesaScreen::LoadDac(const PaletteEntry* entries, uint16_t count) {
  count = std::min<uint16_t>(count, kPaletteEntries);
  for (uint16_t i = 0; i < count; ++i) {
    // The DAC takes six bits per component by default, so 255 becomes 63 and 192 becomes 48.
    bios_buffer_[i * 3 + 0] = static_cast<uint8_t>(entries[i].red >> 2);
    bios_buffer_[i * 3 + 1] = static_cast<uint8_t>(entries[i].green >> 2);
    bios_buffer_[i * 3 + 2] = static_cast<uint8_t>(entries[i].blue >> 2);
  }
  uint16_t answer = 0;
  Bios(0x1012, 0, count, bios_buffer_, &answer);
}

}  // namespace vesa256
