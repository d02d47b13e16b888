// Reads text back from a picture of the window, as a person reads the screen: each cell is
// matched against the glyphs of the window's fonts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/window.h"

namespace machine {

struct PictureCell {
  int character = -1;  // the code page 437 code, -1 when the cell matches no glyph
  uint32_t foreground = 0, background = 0;
};

// The cells of a picture of 8-pixel columns and rows of `cell_height` (16 or 8) lines. A cell of
// one colour reads as a blank in that background; where glyphs are alike, printable ASCII wins.
std::vector<PictureCell> ReadPictureCells(const WindowPicture& picture, int cell_height);
// The same as rows of UTF-8 text, "?" for a cell that matches no glyph.
std::vector<std::string> ReadPictureText(const WindowPicture& picture, int cell_height);

}  // namespace machine
