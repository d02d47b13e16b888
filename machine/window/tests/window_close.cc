// window_close WINDOW_ID: asks an X window to close as a window manager does, for the scripts
// that close the program's window.
#include <cstdio>
#include <cstdlib>

#include "xwindow.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_close WINDOW_ID\n");
    return 2;
  }
  const unsigned long window = std::strtoul(argv[1], nullptr, 0);
  if (window == 0 || !machine::AskWindowToClose(window)) {
    std::fprintf(stderr, "window_close: no display, or no window %s\n", argv[1]);
    return 1;
  }
  return 0;
}
