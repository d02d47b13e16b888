// What the video adapter is: its kind, its memory and the modes of its VESA BIOS, as the
// machine's settings or a test choose them (machine/video.h models the adapter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {

enum class VideoAdapter : uint8_t { kMda, kCga, kEga, kVga };

// A text mode beyond the standard ones: set with AH=00h and its BIOS mode number (VGA only) and,
// when the VESA BIOS is present and the mode has a VESA number, with AX=4F02h.
struct VideoTextMode {
  uint16_t vesa_mode;  // 0: none
  uint8_t bios_mode;   // the mode byte the BIOS data area holds while the mode is set
  uint16_t columns, rows;
  uint8_t char_width, char_height;
};

// The five VESA text modes: 80x60 (108h), 132x25 (109h), 132x43 (10Ah), 132x50 (10Bh) and
// 132x60 (10Ch).
std::vector<VideoTextMode> DefaultVesaTextModes();

// A 256-colour graphics mode of the VESA BIOS: packed pixels, `bytes_per_line` bytes a row (at
// least the width). The BIOS lists it only when its rows fit in video memory.
struct VideoGraphicsMode {
  uint16_t vesa_mode;
  uint16_t width, height;
  uint16_t bytes_per_line;
};

// 100h (640x400), 101h (640x480), 103h (800x600), 105h (1024x768) and 107h (1280x1024), a byte
// of each row a pixel.
std::vector<VideoGraphicsMode> DefaultVesaGraphicsModes();

// The SVGA chipset behind a VGA: the extended registers, BIOS answers and option-ROM signature by
// which a program can recognise it, and the int 10h call with which its BIOS sets its 800x600
// 16-colour planar mode. Each is named after the way it is recognised:
//   kNone        a plain VGA: no extended register, no 800x600 mode
//   kMode6A      the BIOS sets mode 6Ah (800x600) with AH=00h and reports it with AH=0Fh
//   kRom31       the ROM holds "31" at C000:0040h; mode 54h
//   kInt10_5F    AX=5F00h answers AL=5Fh; mode 70h
//   kInt10_70    AX=7000h answers AL=70h; mode 70h with BL=02h
//   kPort3DE     the registers at ports 3DEh/3DFh, index 11h read and written; mode 52h
//   kCrtc2E      CRT controller index 2Eh (bits 0-1) and sequencer index 06h (bits 0-5); mode 79h
//   kSeq05       sequencer index 05h, and index 10h while 05h holds 01h; mode 58h
//   kGc09        graphics controller index 09h, the bank of the window, writable once index 0Fh
//                holds x5h; mode 58h
//   kSeq0B       sequencer index 0Bh reads 03h; mode 5Bh
//   kCrtc33      CRT controller index 33h (bits 0-3) and port 3CDh; mode 29h
//   kCrtc25      CRT controller index 25h (bits 0-4) and port 3CDh (bits 0-5); mode 29h
//   kInt10_6F    AX=6F00h answers BX=5637h; AX=6F05h with BL=62h
//   kGc0F21      graphics controller index 0Fh reads back 20h as 21h; no 800x600 call
//   kGc0F20      graphics controller index 0Fh reads back 20h as 20h; no 800x600 call
//   kInt10_BF    AX=BF03h keeps AX and answers CL bit 6 set; no 800x600 call
//   kSeq06Swap   sequencer index 06h reads 1 after the identification byte of CRT controller
//                index 1Fh (index 0Ch xor EAh) is written, else 0; no 800x600 call
enum class VideoChipset : uint8_t {
  kNone,
  kMode6A,
  kRom31,
  kInt10_5F,
  kInt10_70,
  kPort3DE,
  kCrtc2E,
  kSeq05,
  kGc09,
  kSeq0B,
  kCrtc33,
  kCrtc25,
  kInt10_6F,
  kGc0F21,
  kGc0F20,
  kInt10_BF,
  kSeq06Swap,
};

// The settings' names of the chipsets ("none", "mode6a", "rom31", "int10-5f", "int10-70",
// "port3de", "crtc2e", "seq05", "gc09", "seq0b", "crtc33", "crtc25", "int10-6f", "gc0f-21",
// "gc0f-20", "int10-bf", "seq06-swap"); false for any other name (case is ignored).
bool VideoChipsetByName(const std::string& name, VideoChipset* chipset);

// What the adapter is. The defaults make a VGA with a colour monitor, 1 MB of video memory and a
// VESA BIOS 1.2 with the five VESA text modes and the 256-colour modes that fit in memory, one
// 64 KB window (A) with 64 KB granularity and a window function.
struct VideoProfile {
  VideoAdapter adapter = VideoAdapter::kVga;
  bool monochrome_display = false;  // EGA/VGA: a monochrome monitor (the BIOS starts in mode 7)
  uint32_t memory_kb = 1024;        // EGA/VGA video memory (AH=12h reports at most 256 KB)
  bool vesa = true;                 // VGA only: the VESA BIOS (AX=4Fxxh) answers
  uint16_t vesa_version = 0x0102;
  std::string vesa_oem = "FARSCOPE MACHINE VGA";
  std::vector<VideoTextMode> text_modes = DefaultVesaTextModes();
  std::vector<VideoGraphicsMode> graphics_modes = DefaultVesaGraphicsModes();
  // The graphics modes' windows: the granularity in KB (reported as it stands, so a BIOS with a
  // granularity that does not divide 64 KB by a power of two can be modelled; 0 reads as 64),
  // which of the two windows exist, and whether the mode information names a window function.
  uint16_t window_granularity_kb = 64;
  bool window_a = true;
  bool window_b = false;
  bool window_function = true;
  VideoChipset chipset = VideoChipset::kNone;  // VGA only
};

}  // namespace machine
