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
};

}  // namespace machine
