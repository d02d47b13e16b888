// The start-up logo.
#include "vga16/logo.h"

#include <cstring>

#include "engine/timing.h"
#include "engine/vntclib.h"
#include "machine/machine.h"
#include "machine/video.h"
#include "vga16/modes.h"
#include "vga16/vgaio.h"

namespace vga16 {
namespace {

constexpr uint16_t kScreenWidth = 640;
constexpr uint16_t kScreenHeight = 480;
constexpr uint16_t kBytesPerRow = kScreenWidth / 8;
constexpr uint16_t kCwdSize = 260;
constexpr uint32_t kLogoPauseMs = 1000;
// The plane bytes of a row: the widest picture's bytes and one more for the start column's shift.
constexpr uint32_t kPlaneStride = kLogoWorkSize / 4;
static_assert((kLogoMaxWidthField + 1u + 7u) / 8u + 1u <= kPlaneStride);

machine::Machine& M() {
  return machine::Machine::Current();
}

// Whether exactly `count` bytes came into `buffer`.
bool ReadAll(const VntClib* clib, int handle, uint8_t* buffer, uint16_t count) {
  uint16_t done = 0;
  return clib->ClibDosRead(static_cast<uint16_t>(handle), buffer, count, &done) == 0 &&
         done == count;
}

// Where the picture goes and how its rows are laid out.
struct Placement {
  uint16_t left, top;
  uint32_t pixels;     // pixels a row: the width field plus one
  uint32_t row_bytes;  // bytes a row takes in the file
  uint32_t span;       // screen bytes a row touches, from the start column's byte
  uint8_t first_mask, last_mask;
};

Placement Place(const LogoPicture& picture) {
  Placement p{};
  const uint16_t w = picture.width_field, h = picture.height_field;
  p.left = static_cast<uint16_t>(w < kScreenWidth ? (kScreenWidth - w) / 2 : 0);
  p.top = static_cast<uint16_t>(h < kScreenHeight ? (kScreenHeight - h) / 2 : 0);
  p.pixels = uint32_t{w} + 1;
  p.row_bytes = LogoRowBytes(w, 4);
  const uint32_t shift = p.left % 8, end = shift + p.pixels;
  p.span = (end + 7) / 8;
  p.first_mask = static_cast<uint8_t>(0xFF >> shift);
  p.last_mask = static_cast<uint8_t>(0xFF << ((8 - end % 8) % 8));
  if (p.span == 1) p.first_mask &= p.last_mask;
  return p;
}

// One file row into the four planes' bytes, each pixel moved to its screen bit: pixel x lands at
// bit position (left mod 8) + x of its plane's row.
void SplitRow(const uint8_t* row, const Placement& p, uint8_t* planes) {
  std::memset(planes, 0, 4 * kPlaneStride);
  const uint32_t shift = p.left % 8;
  for (uint32_t x = 0; x < p.pixels; ++x) {
    const uint8_t v = (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    const uint32_t at = shift + x;
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (at % 8));
    for (uint32_t plane = 0; plane < 4; ++plane) {
      if (v & (1u << plane)) planes[plane * kPlaneStride + at / 8] |= bit;
    }
  }
}

// The row's plane bytes into video memory at screen row `y`, plane by plane; the edge bytes
// through the bit mask, each read first so that the latches hold the bits beside the picture.
void WriteRow(const uint8_t* planes, const Placement& p, const uint16_t* row_offsets, uint16_t y) {
  machine::Video& video = M().video();
  const uint32_t first_column = p.left / 8;
  for (uint8_t plane = 0; plane < 4; ++plane) {
    PutIndexed(kSeqIndex, kSeqMapMask, static_cast<uint8_t>(1 << plane));
    for (uint32_t i = 0; i < p.span && first_column + i < kBytesPerRow; ++i) {
      uint8_t mask = 0xFF;
      if (i == 0) mask = p.first_mask;
      if (i + 1 == p.span) mask &= p.last_mask;
      const machine::FarPtr at{0xA000, static_cast<uint16_t>(row_offsets[y] + first_column + i)};
      PutIndexed(kGcIndex, kGcBitMask, mask);
      video.ReadMemory(at);
      video.WriteMemory(at, planes[plane * kPlaneStride + i]);
    }
  }
  PutIndexed(kGcIndex, kGcBitMask, 0xFF);
  PutIndexed(kSeqIndex, kSeqMapMask, 0x0F);
}

bool Draw(const VntClib* clib, int handle, uint8_t* block, uint8_t* planes, uint16_t* row_offsets) {
  if (!ReadAll(clib, handle, block, kLogoHeaderSize)) return false;
  if (std::memcmp(block + kLogoSignatureAt, kLogoSignatureNoPalette, 4) != 0) return false;
  const uint8_t* field = block + kLogoPictureAt;
  const LogoPicture picture =
      LogoPictureDecode(field[0] | (field[1] << 8) | (field[2] << 16) | (uint32_t{field[3]} << 24));
  // A width beyond the format's widest row is refused: its rows would not fit a block.
  if (picture.format != kLogoFourBit || picture.width_field > kLogoMaxWidthField) return false;
  const Placement p = Place(picture);
  for (uint16_t y = 0; y < kScreenHeight; ++y) row_offsets[y] = static_cast<uint16_t>(y * 80);

  uint32_t done = 0;
  bool drawn = false;
  for (bool first = true; done < picture.height_field && p.top + done < kScreenHeight;
       first = false) {
    if (!ReadAll(clib, handle, block, kLogoBlockSize)) break;
    // Rows of the widest picture take 1,024 bytes: every block holds at least one.
    const uint32_t room = LogoRowsPerBlock(p.row_bytes, first);
    const uint32_t left = picture.height_field - done;
    const uint32_t rows = room < left ? room : left;
    const uint8_t* data = block + (first ? kLogoFirstBlockSkip : 0);
    // The band's rows lie bottom row first.
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t y = p.top + done + r;
      if (y >= kScreenHeight) break;
      SplitRow(data + (rows - 1 - r) * p.row_bytes, p, planes);
      WriteRow(planes, p, row_offsets, static_cast<uint16_t>(y));
      drawn = true;
    }
    done += rows;
  }
  return drawn;
}

}  // namespace

bool DrawLogoFile(const VntClib* clib, const char* name) {
  auto* block = static_cast<uint8_t*>(clib->ClibMalloc(kLogoBlockSize));
  auto* planes = static_cast<uint8_t*>(clib->ClibMalloc(kLogoWorkSize));
  auto* row_offsets = static_cast<uint16_t*>(clib->ClibMalloc(kLogoWorkSize));
  bool drawn = false;
  if (block != nullptr && planes != nullptr && row_offsets != nullptr) {
    const int handle = clib->ClibOpen(name, kClibOpenRead);
    if (handle >= 0) {
      drawn = Draw(clib, handle, block, planes, row_offsets);
      clib->ClibClose(handle);
    }
  }
  if (row_offsets != nullptr) clib->ClibFree(row_offsets);
  if (planes != nullptr) clib->ClibFree(planes);
  if (block != nullptr) clib->ClibFree(block);
  return drawn;
}

void ShowLogo(const VntClib* clib, uint8_t* bios_buffer) {
  char cwd[kCwdSize];
  if (clib->ClibGetCwd(cwd, sizeof cwd) == nullptr) return;
  const char drive = cwd[0];
  if (drive == 'A' || drive == 'a' || drive == 'B' || drive == 'b') return;
  SetLogoMode(bios_buffer);
  DrawLogoFile(clib, kLogoFile16);
  UtilDelayMs(kLogoPauseMs);
}

}  // namespace vga16
