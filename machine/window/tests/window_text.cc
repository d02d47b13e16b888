// window_text SNAPSHOT.ppm [CELL_HEIGHT]: prints the text a snapshot of the window shows, one
// line a row (UTF-8, "?" for a cell that matches no glyph), for tests that read the window as
// tmux's capture-pane reads a terminal. The cell height is 16 unless given.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "windowtext.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: window_text SNAPSHOT.ppm [16|8]\n");
    return 2;
  }
  const int cell_height = argc == 3 && std::string(argv[2]) == "8" ? 8 : 16;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  machine::WindowPicture picture;
  if (!in || !machine::DecodePpm(bytes.str(), &picture)) {
    std::fprintf(stderr, "window_text: %s is not a snapshot\n", argv[1]);
    return 1;
  }
  for (const std::string& row : machine::ReadPictureText(picture, cell_height)) {
    std::printf("%s\n", row.c_str());
  }
  return 0;
}
