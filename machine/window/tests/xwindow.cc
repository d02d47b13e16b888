/*
 * Finds the X11 window under an SDL window and sends a window a close request through a separate X
 * connection.
 */
#include "xwindow.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace machine {

unsigned long XWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL reads the version from the struct, so it must be set before the call.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return info.info.x11.window;
}

bool AskWindowToClose(unsigned long window) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &close);
  XCloseDisplay(display);  // flushes the request
  return true;
}

}  // namespace machine
