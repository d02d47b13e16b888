// snapshot_compare SNAPSHOT.ppm GOLDEN.png: whether a snapshot of the window shows the same
// picture as a golden picture of the screen (exit status 0), else what differs (status 1); for
// the end-to-end scripts that compare the window with the headless tests' goldens.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "machine/pngdump.h"
#include "machine/window.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: snapshot_compare SNAPSHOT.ppm GOLDEN.png\n");
    return 2;
  }
  std::ifstream ppm(argv[1], std::ios::binary);
  std::stringstream ppm_bytes;
  ppm_bytes << ppm.rdbuf();
  machine::WindowPicture snapshot;
  if (!ppm || !machine::DecodePpm(ppm_bytes.str(), &snapshot)) {
    std::fprintf(stderr, "snapshot_compare: %s is not a snapshot\n", argv[1]);
    return 2;
  }
  std::ifstream png(argv[2], std::ios::binary);
  const std::vector<uint8_t> png_bytes((std::istreambuf_iterator<char>(png)), {});
  machine::RgbImage golden;
  if (png_bytes.empty() || !machine::DecodePng(png_bytes, &golden)) {
    std::fprintf(stderr, "snapshot_compare: %s is not a picture\n", argv[2]);
    return 2;
  }
  if (snapshot.width != golden.width || snapshot.height != golden.height) {
    std::printf("the snapshot is %ux%u, the golden picture %ux%u\n", snapshot.width,
                snapshot.height, golden.width, golden.height);
    return 1;
  }
  uint32_t differing = 0, first_x = 0, first_y = 0;
  for (uint32_t y = 0; y < golden.height; ++y) {
    for (uint32_t x = 0; x < golden.width; ++x) {
      const uint8_t* g = &golden.rgb[(size_t{y} * golden.width + x) * 3];
      const uint32_t want = (uint32_t{g[0]} << 16) | (g[1] << 8) | g[2];
      if ((snapshot.at(static_cast<int>(x), static_cast<int>(y)) & 0xFFFFFF) == want) continue;
      if (differing++ == 0) first_x = x, first_y = y;
    }
  }
  if (differing == 0) return 0;
  std::printf("%u pixels differ, the first at (%u, %u)\n", differing, first_x, first_y);
  return 1;
}
