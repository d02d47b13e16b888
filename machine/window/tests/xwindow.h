// The X11 side of the display tests, kept apart from the tests (Xlib's macros would clash).
#pragma once

struct SDL_Window;

namespace machine {

// The X window behind an SDL window (0 when it is not on X11).
unsigned long XWindowOf(SDL_Window* window);
// Asks the window to close as a window manager does (WM_PROTOCOLS with WM_DELETE_WINDOW, over a
// connection of its own); false when the display cannot be reached.
bool AskWindowToClose(unsigned long window);

}  // namespace machine
