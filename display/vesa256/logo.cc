// The start-up logo.
#include "vesa256/logo.h"

#include <cstring>

#include "engine/vntclib.h"

namespace vesa256 {

namespace {

constexpr uint16_t kScreenWidth = 640;
constexpr uint16_t kScreenHeight = 480;

// Whether exactly `count` bytes came into `buffer`.
bool ReadAll(const VntClib* clib, int handle, uint8_t* buffer, uint16_t count) {
  uint16_t done = 0;
  // A DOS read at the end of the file can succeed with fewer bytes than asked for, so the count is
  // compared as well as the error code.
  return clib->ClibDosRead(static_cast<uint16_t>(handle), buffer, count, &done) == 0 &&
         done == count;
}

// Any early return simply abandons the picture, since the caller closes the handle and frees
// `block`. `table` is filled only when the header has the palette signature; otherwise the
// caller's own entries go to the DAC.
void Draw(const VntClib* clib, int handle, uint8_t* block, VesaScreen& screen,
          PaletteEntry table[kPaletteEntries], const LogoBandSink& sink) {
  if (!ReadAll(clib, handle, block, kLogoHeaderSize)) return;
  const bool with_palette = std::memcmp(block + kLogoSignatureAt, kLogoSignaturePalette, 4) == 0;
  if (!with_palette && std::memcmp(block + kLogoSignatureAt, kLogoSignatureNoPalette, 4) != 0) {
    return;
  }
  if (with_palette) {
    // Rewinding reads the header a second time, which puts the palette right behind it in `block`
    // and leaves the file position just after the palette.
    if (clib->ClibSeek(handle, 0, 0) != 0) return;
    if (!ReadAll(clib, handle, block, kLogoHeaderSize + kLogoPaletteSize)) return;
    for (int i = 0; i < kPaletteEntries; ++i) {
      const uint8_t* e = block + kLogoHeaderSize + 4 * i;
      table[i] = PaletteEntry{e[0], e[1], e[2], e[3]};
    }
  }
  const uint8_t* field = block + kLogoPictureAt;
  const LogoPicture picture =
      LogoPictureDecode(field[0] | (field[1] << 8) | (field[2] << 16) | (uint32_t{field[3]} << 24));
  if (picture.format != kLogoEightBit) return;
  if (picture.width_field > kLogoMaxWidthField) return;

  screen.LoadDac(table, kPaletteEntries);
  const uint16_t w = picture.width_field, h = picture.height_field;
  // The width field is one less than the pixels drawn per row, while the height field is the row
  // count itself. For fields 319 and 200, x0 is (640 - 319) / 2 = 160 and y is 140.
  const int32_t x0 = w < kScreenWidth ? (kScreenWidth - w) / 2 : 0;
  int32_t y = h < kScreenHeight ? (kScreenHeight - h) / 2 : 0;
  if (h == 0) return;

  const uint32_t stride = LogoRowBytes(w, 8);
  uint32_t left = h;
  for (bool first = true; left > 0; first = false) {
    if (!ReadAll(clib, handle, block, kLogoBlockSize)) return;
    // A row wider than the first block's room (W = 2040) leaves that block without rows; the
    // picture begins in the next block. A further block always holds a row, so every block
    // after the first moves the picture on.
    const uint32_t room = LogoRowsPerBlock(stride, first);
    if (room == 0 && !first) return;
    const uint32_t rows = room < left ? room : left;
    // Only the first block can get here with no rows; `continue` still clears `first`, so the next
    // block is read without the skip.
    if (rows == 0) continue;
    const uint8_t* data = block + (first ? kLogoFirstBlockSkip : 0);
    sink.draw(sink.context, data, stride, x0, y, uint32_t{w} + 1, rows);
    y += static_cast<int32_t>(rows);
    left -= rows;
  }
}

}  // namespace

void ShowLogo(const VntClib* clib, VesaScreen& screen, PaletteEntry table[kPaletteEntries],
              const LogoBandSink& sink) {
  screen.SelectResolution(kScreenWidth, kScreenHeight);
  char cwd[80];
  if (clib->ClibGetCwd(cwd, sizeof cwd) == nullptr) return;
  const char drive = cwd[0];
  // The mode is already set here; with a diskette as current drive, only the picture is left out.
  if (drive == 'A' || drive == 'a' || drive == 'B' || drive == 'b') return;
  auto* block = static_cast<uint8_t*>(clib->ClibMalloc(kLogoBlockSize));
  if (block == nullptr) return;
  const int handle = clib->ClibOpen(kLogoFile256, kClibOpenRead);
  if (handle >= 0) {
    Draw(clib, handle, block, screen, table, sink);
    clib->ClibClose(handle);
  }
  clib->ClibFree(block);
}

}  // namespace vesa256
