// The 256-colour screen of the VESA BIOS: the modes the driver offers and how one is chosen and
// set, the bank arithmetic under every pixel access, the span primitives the blit engine builds
// on, and the 256-entry palette with its way to the DAC.
//
// Every BIOS service is asked for through int 10h (AX=4F00h, 4F01h, 4F02h, 4F05h, 1012h) or,
// where the mode information names one, through a far call of the window function. Pixels are
// written through the 64 KB window at A000:0000: a pixel's bank is its linear offset's 64 KB
// unit, and the window is moved only when a span leaves the bank it is in.
#pragma once

#include <cstddef>
#include <cstdint>

struct VntMouse;

namespace vesa256 {

// One row of the mode table, searched in order by Select resolution.
struct VesaModeRow {
  uint16_t mode;
  uint8_t bits_per_pixel;
  uint16_t width, height;
};
inline constexpr VesaModeRow kVesaModes[] = {
    {0x107, 8, 1280, 1024}, {0x105, 8, 1024, 768}, {0x103, 8, 800, 600},
    {0x101, 8, 640, 480},   {0x100, 8, 640, 400},
};

// The first 18 bytes of the VESA mode information block, the part the screen keeps.
inline constexpr size_t kModeInfoKept = 18;
struct VesaModeInfo {
  uint16_t mode_attributes = 0;
  uint8_t window_a_attributes = 0;  // bit 0: the window exists
  uint8_t window_b_attributes = 0;
  uint16_t granularity_kb = 0;
  uint16_t window_size_kb = 0;
  uint16_t window_a_segment = 0;
  uint16_t window_b_segment = 0;
  uint16_t function_offset = 0;  // the window function, 0000:0000 when there is none
  uint16_t function_segment = 0;
  uint16_t bytes_per_line = 0;
};
VesaModeInfo DecodeModeInfo(const uint8_t bytes[kModeInfoKept]);

// Colour indexes of the display mode.
inline constexpr uint8_t kColours16 = 0;
inline constexpr uint8_t kColours256 = 1;
inline constexpr uint8_t kColoursNone = 4;  // before the first mode set

struct PaletteEntry {
  uint8_t red, green, blue, flags;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};
inline constexpr int kPaletteEntries = 256;

// The 16 standard colours' places in the 256-colour palette, by 4-bit colour value.
inline constexpr uint8_t kStandardColours[16] = {0, 1,    2,    3,    4,    5,    6,    0xF8,
                                                 7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF};

// The default palette: entry i is (8i mod 256, 8(i div 8) mod 256, 16(i div 64)) with flags 4,
// then the 20 static colours in entries 0-9 (flags 0) and 246-255 (flags 4).
void DefaultPalette(PaletteEntry palette[kPaletteEntries]);

// The blit engine's 256-colour brush state, made when the 256-colour state is initialised and
// freed when the colour index leaves 1. `make` may find the state already made (a mode order
// that passed through another index) and then starts it afresh.
struct BrushStateHooks {
  void (*make)(void* context) = nullptr;
  void (*free)(void* context) = nullptr;
  void* context = nullptr;
};

enum class SpanDirection : uint8_t { kToScreen, kFromScreen };

// BIOS record room the screen needs: the controller information (1,024 bytes), the mode
// information (256) and the DAC block (768) share it.
inline constexpr size_t kBiosBufferSize = 1024;

class VesaScreen {
 public:
  // `bios_buffer`: kBiosBufferSize bytes in the PC's conventional memory, the screen's own while
  // it lives. `mouse`: the mouse library told of every new screen size (may be null).
  VesaScreen(uint8_t* bios_buffer, const VntMouse* mouse, BrushStateHooks brushes = {});
  VesaScreen(const VesaScreen&) = delete;
  VesaScreen& operator=(const VesaScreen&) = delete;

  // Whether the VESA BIOS answers and lists `mode`; on success the mode information of `mode`
  // is kept.
  bool FindMode(uint16_t mode);
  // Sets `mode` and keeps its information; false (and nothing kept) when it cannot be set.
  bool SetMode(uint16_t mode);
  // The first row of the mode table with that size, set; false when no row matches or the mode
  // cannot be set, and then the screen and its state stay as they were.
  bool SelectResolution(uint16_t width, uint16_t height);

  // Moves the window to 64 KB unit `bank` of video memory.
  void SetBank(uint16_t bank);

  // The span primitives: `length` pixels from (x, y) on, split at 64 KB boundaries.
  void FillSpan(uint32_t x, uint32_t y, uint32_t length, uint8_t colour);
  void CopySpan(uint8_t* buffer, uint32_t x, uint32_t y, uint32_t length, SpanDirection direction);
  // As CopySpan, the span clipped to the screen first (the buffer moves with its start).
  void ClippedCopySpan(uint8_t* buffer, int32_t x, int32_t y, int32_t length,
                       SpanDirection direction);

  // Sets the display mode for colour index `colour_index` and the size, with the colour
  // transition from the previous index; nothing changes when the size cannot be set.
  void SetDisplayMode(uint8_t colour_index, uint16_t width, uint16_t height);
  // Loads the first `count` palette entries into the DAC, 6 bits a component.
  void ProgramDac(uint16_t count);
  // Loads the first `count` entries of another table (the logo's) into the DAC, 6 bits a
  // component; the palette stays as it is.
  void LoadDac(const PaletteEntry* entries, uint16_t count);

  PaletteEntry* palette() { return palette_; }
  const PaletteEntry* palette() const { return palette_; }
  uint8_t colour_index() const { return colour_index_; }
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  const VesaModeInfo& mode_info() const { return info_; }
  uint8_t granularity_shift() const { return shift_; }
  int32_t current_bank() const { return bank_; }  // -1: none since the mode was set

 private:
  uint8_t* WindowAt(uint32_t offset);
  bool Bios(uint16_t ax, uint16_t bx, uint16_t cx, uint8_t* buffer, uint16_t* answer);
  bool FindModeInto(uint16_t mode, VesaModeInfo* info);
  bool SetModeAndShift(uint16_t mode, uint8_t* shift);
  void InitialiseColours256();

  uint8_t* bios_buffer_;
  const VntMouse* mouse_;
  BrushStateHooks brushes_;
  uint8_t* window_ = nullptr;  // A000:0000, 64 KB
  VesaModeInfo info_;
  uint8_t shift_ = 0;
  uint16_t width_ = 0, height_ = 0;
  int32_t bank_ = -1;
  uint8_t colour_index_ = kColoursNone;
  PaletteEntry palette_[kPaletteEntries] = {};
};

}  // namespace vesa256
