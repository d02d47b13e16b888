// The window front end's fonts: the 256 characters of code page 437 at 8x16 (the VGA's text
// modes of 400 lines) and 8x8 (43 and 50 lines, and every text mode whose characters are 8 lines
// high). A glyph is one byte a row, the leftmost pixel in bit 7. The build makes them from the
// host's console fonts (tools/fontgen.cc).
#pragma once

#include <cstdint>

namespace machine {

extern const uint8_t kWindowFont8x16[256][16];
extern const uint8_t kWindowFont8x8[256][8];

}  // namespace machine
