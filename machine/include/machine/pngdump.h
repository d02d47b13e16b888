// PNG pictures of the graphics screen: every pixel through the DAC (6-bit components widened
// to 8 bits; a planar screen's pixels reach it through the attribute palette, Video::ReadGraphics),
// written as an 8-bit RGB image. The headless front end and tests dump the screen
// this way; tests compare such pictures with golden files through the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/video.h"

namespace machine {

// A picture as RGB triples, row by row.
struct RgbImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3 bytes
  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// The graphics screen through its DAC (an empty picture in a text mode).
RgbImage GraphicsPicture(const GraphicsScreen& screen);

// The PNG file of a picture; false when the encoder fails.
bool EncodePng(const RgbImage& image, std::vector<uint8_t>* png);
// A PNG file back into RGB triples (any colour type and depth libpng reads is converted); false
// for a file that is not a PNG picture or larger than 8192 pixels a side.
bool DecodePng(const std::vector<uint8_t>& png, RgbImage* image);

// Writes the current graphics screen of `video` as a PNG file on the host; false in a text mode
// or when the file cannot be written.
bool WriteScreenPng(Video& video, const std::string& host_path);

}  // namespace machine
