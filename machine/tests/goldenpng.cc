/*
 * Encodes the machine's graphics screen, decodes the stored PNG and compares the two as pixels, so
 * PNG files that differ only in compression count as equal. The checks run from a missing golden
 * through the size to single pixels, and the first that fails sets one text. That text, empty when
 * nothing differs, decides at the end whether a file is written.
 */
#include "goldenpng.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace machine {
namespace {

std::string DataFolder() {
  const char* folder = std::getenv("FARSCOPE_TESTDATA");
  return folder != nullptr ? folder : "tests/data";
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string Hex(uint32_t rgb) {
  std::ostringstream o;
  o << std::hex << rgb;
  return o.str();
}

}  // namespace

RgbImage ScreenPicture(Machine& machine) {
  GraphicsScreen screen;
  machine.video().ReadGraphics(&screen);
  return GraphicsPicture(screen);
}

uint32_t PixelAt(const RgbImage& image, uint32_t x, uint32_t y) {
  // Pixels inside have a zero top byte, so the value for outside matches none of them. In a
  // picture 10 wide, (2, 1) starts at byte (1 * 10 + 2) * 3 = 36.
  if (x >= image.width || y >= image.height) return 0xFF000000;
  const uint8_t* p = image.rgb.data() + (size_t{y} * image.width + x) * 3;
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

std::string CheckGoldenPng(Machine& machine, const std::string& name) {
  const RgbImage got = ScreenPicture(machine);
  if (got.width == 0) return "no graphics screen";
  std::vector<uint8_t> png;
  if (!EncodePng(got, &png)) return "the screen cannot be encoded";
  const std::string golden_path = DataFolder() + "/" + name;
  std::vector<uint8_t> golden_png;
  RgbImage want;
  std::string differs;
  // A golden that is there but cannot be decoded counts as missing, so an update replaces it too.
  if (!ReadFile(golden_path, &golden_png) || !DecodePng(golden_png, &want)) {
    differs = "no golden picture " + golden_path;
  } else if (want.width != got.width || want.height != got.height) {
    differs = "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", golden " +
              std::to_string(want.width) + "x" + std::to_string(want.height);
  } else if (want.rgb != got.rgb) {
    uint64_t count = 0;
    uint32_t first_x = 0, first_y = 0;
    // The sizes are equal here, so one pair of loops covers both pictures; going row by row makes
    // the first difference the topmost, then the leftmost.
    for (uint32_t y = 0; y < got.height; ++y) {
      for (uint32_t x = 0; x < got.width; ++x) {
        if (PixelAt(got, x, y) == PixelAt(want, x, y)) continue;
        if (count++ == 0) {
          first_x = x;
          first_y = y;
        }
      }
    }
    differs = std::to_string(count) + " pixels differ, the first at (" + std::to_string(first_x) +
              ", " + std::to_string(first_y) + "): " + Hex(PixelAt(got, first_x, first_y)) +
              ", golden " + Hex(PixelAt(want, first_x, first_y));
  }
  if (differs.empty()) return "";
  // If the golden cannot be written, the difference is still reported.
  if (std::getenv("PNG_UPDATE_GOLDEN") != nullptr && WriteFile(golden_path, png)) return "";
  WriteFile("png-got/" + name, png);
  return name + ": " + differs;
}

}  // namespace machine
