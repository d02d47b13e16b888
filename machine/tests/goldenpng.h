// Golden pictures of the graphics screen for tests. A golden is a PNG file in the test's data
// folder (FARSCOPE_TESTDATA, the module's tests/data). With PNG_UPDATE_GOLDEN set in the
// environment a differing or missing golden is written anew from the screen, to be looked at by
// eye before it is committed.
#pragma once

#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "machine/pngdump.h"

namespace machine {

// Compares the current graphics screen with the golden `name`: "" when they are equal, else what
// differs (the size, or the first differing pixel and how many differ). A differing screen is
// also written to "png-got/<name>" under the working folder, for a look at it.
std::string CheckGoldenPng(Machine& machine, const std::string& name);

// The current graphics screen as a picture (empty in a text mode).
RgbImage ScreenPicture(Machine& machine);

// Pixel (x, y) of a picture as 0xRRGGBB; 0xFF000000 outside it.
uint32_t PixelAt(const RgbImage& image, uint32_t x, uint32_t y);

}  // namespace machine
