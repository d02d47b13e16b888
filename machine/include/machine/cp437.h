// Code page 437, the PC's character set, as Unicode: the glyphs the text screen shows for each
// of the 256 character codes, control codes included (01h is a smiling face, 1Ah an arrow). Code
// 00h shows as a blank and is given as a space, FFh as a no-break space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace machine {

extern const uint16_t kCp437Unicode[256];

// The UTF-8 form of character `c` in `out` (1 to 3 bytes); returns the byte count.
size_t Cp437ToUtf8(uint8_t c, char out[3]);

// Appends the UTF-8 form of `c`.
void AppendCp437Utf8(std::string* out, uint8_t c);

}  // namespace machine
