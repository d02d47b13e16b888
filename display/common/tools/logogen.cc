// Writes the two logo files from the logo description: logogen DESCRIPTION ZRA.LGO ZRA16.LGO.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "display/logofile.h"

namespace {

// The two pictures share one size: Fill works out a place from the 256-colour picture's width and
// uses it for both, so the sizes and pixel arrays must change together. Until a size line is read
// both are 0 by 0 and drawing does nothing.
struct Pictures {
  LogoImage colours256{kLogoEightBit, true, {}, 0, 0, {}};
  LogoImage colours16{kLogoFourBit, false, {}, 0, 0, {}};

  // Clips pixel by pixel, so a rectangle may start at a negative place or run over an edge: x = -2
  // with w = 5 sets columns 0 to 2. The 16-colour value keeps its low four bits, so 18 is stored
  // as 2.
  void Fill(long x, long y, long w, long h, int c256, int c16) {
    for (long row = y; row < y + h; ++row) {
      for (long col = x; col < x + w; ++col) {
        if (row < 0 || col < 0 || row >= colours256.height || col >= colours256.width) continue;
        const size_t at = static_cast<size_t>(row) * colours256.width + static_cast<size_t>(col);
        colours256.pixels[at] = static_cast<uint8_t>(c256);
        colours16.pixels[at] = static_cast<uint8_t>(c16 & 0x0F);
      }
    }
  }
};

bool Fail(const std::string& path, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: %s\n", path.c_str(), line, what);
  return false;
}

bool Read(const std::string& path, Pictures* p) {
  std::ifstream in(path);
  if (!in) return Fail(path, 0, "cannot be read");
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    ++line;
    std::istringstream words(text);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "size") {
      long w = 0, h = 0;
      if (!(words >> w >> h) || w < 1 || w > 2041 || h < 1 || h > 2047) {
        return Fail(path, line, "size WIDTH HEIGHT");
      }
      // Filling both arrays with 0 means that a second size line wipes what was drawn before it.
      for (LogoImage* image : {&p->colours256, &p->colours16}) {
        image->width = static_cast<uint16_t>(w);
        image->height = static_cast<uint16_t>(h);
        image->pixels.assign(static_cast<size_t>(w * h), 0);
      }
    } else if (word == "palette") {
      long i = 0, r = 0, g = 0, b = 0;
      if (!(words >> i >> r >> g >> b) || i < 0 || i > 255) return Fail(path, line, "palette");
      p->colours256.palette[i][0] = static_cast<uint8_t>(r);
      p->colours256.palette[i][1] = static_cast<uint8_t>(g);
      p->colours256.palette[i][2] = static_cast<uint8_t>(b);
    } else if (word == "rect") {
      long x = 0, y = 0, w = 0, h = 0;
      int c256 = 0, c16 = 0;
      if (!(words >> x >> y >> w >> h >> c256 >> c16)) return Fail(path, line, "rect");
      p->Fill(x, y, w, h, c256, c16);
    } else if (word == "grid") {
      long x = 0, y = 0, cell = 0;
      int c256 = 0, c16 = 0;
      if (!(words >> x >> y >> cell >> c256 >> c16)) return Fail(path, line, "grid");
      // Rows come from the same stream up to a line that is exactly "end", so a row starting with
      // '#' is drawn here, not skipped as a comment. With x = 10, y = 20 and cell = 4, a '#' in
      // row 1, column 2 fills the square whose corner is (18, 24).
      for (long row = 0; std::getline(in, text) && text != "end"; ++row) {
        ++line;
        for (size_t col = 0; col < text.size(); ++col) {
          if (text[col] == '#') {
            p->Fill(x + static_cast<long>(col) * cell, y + row * cell, cell, cell, c256, c16);
          }
        }
      }
      // Counts the "end" line, which leaves the loop before the count inside it.
      ++line;
    } else {
      return Fail(path, line, "unknown line");
    }
  }
  // A size line with a width below 1 is refused, so 0 here means that none was read.
  if (p->colours256.width == 0) return Fail(path, line, "no size");
  return true;
}

bool Write(const std::string& path, const LogoImage& image) {
  const std::vector<uint8_t> file = LogoFileEncode(image);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  // An empty encoding counts as a failure, and a failed open shows in the stream's state after the
  // write.
  return !file.empty() && static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: logogen DESCRIPTION ZRA.LGO ZRA16.LGO\n");
    return 2;
  }
  Pictures pictures;
  if (!Read(argv[1], &pictures)) return 1;
  if (!Write(argv[2], pictures.colours256) || !Write(argv[3], pictures.colours16)) {
    std::fprintf(stderr, "logogen: the logo files cannot be written\n");
    return 1;
  }
  return 0;
}
