// The window front end: the machine's screen in an SDL2 window on the host's display, and the
// window's keyboard and mouse fed to the machine's keyboard controller and mouse driver. It is a
// library of its own (machinewindow), so that nothing else of the machine needs SDL2; the program
// starts it when the settings say `[screen] frontend = window`.
//
// Picture. Text modes are drawn from the text screen as the BIOS keeps it (machine/textscreen.h)
// with the code page 437 fonts of machine/windowfont.h: 8 pixels a column, 16 lines a row when
// the BIOS's character height is above 8, else 8. The colours are the adapter's: an attribute's
// colour number goes through the palette registers to the DAC (6 bits a component, widened to
// 8). With the blink bit on, attribute bit 7 makes the text blink (shown half the time, about
// twice a second); the cursor blinks at twice that rate over the scan lines of its shape, in the
// cell's foreground colour. Mode 7 draws the monochrome attributes (normal, bright, underline,
// reverse, invisible). A 256-colour graphics mode (mode 13h and the VESA modes) is drawn from the
// adapter's framebuffer, each pixel's byte through the DAC (machine::Video::ReadGraphics); other
// graphics modes show an empty screen. The picture is scaled to the window with its proportions
// kept; the window can be resized.
//
// Keyboard. Each key of the PC's 101-key keyboard sends its set-1 make code when pressed and its
// break code when released (the window's key repeat repeats the make code, as the keyboard's
// typematic does); the keys go by their place on the keyboard, so the PC reads them with its
// own US layout. Pause sends its sequence when pressed (with Ctrl held it is Break), Print Screen
// its own (with Alt held it is SysReq). The codes go to the keyboard controller one at a time as
// the PC takes them (machine::KeyFeed). Keys still down when the window loses the focus are
// released. Keys the PC's keyboard does not have (the Windows and menu keys) are not sent.
//
// Mouse. The host pointer's place over the window is the PC pointer's place (PointerFeed): in a
// text mode the mouse driver is given the cell (machine::Mouse::InjectCell), in a graphics mode
// it has a table for the point of its virtual screen, and in the others (the VESA modes) the
// motion at a mickey a pixel; buttons go as they change. While the PC's pointer is shown the host's
// cursor is hidden over the window, and a click grabs the mouse (the host pointer stays inside
// the window); Ctrl+Alt (both held) lets it go again, as does the window losing the focus. The
// title says so while the mouse is grabbed.
//
// Closing the window ends the program at once, as Ctrl+] q does in the terminal: the window is
// taken down and SIGINT's default action ends the process.
//
// Snapshot. With `[screen] snapshot` set, each SIGUSR1 makes the front end write the picture it
// shows, at the PC's resolution, as a binary PPM to that file (whole: written beside it first and
// then renamed), so that a test or a person can look at what the window shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/mouse.h"
#include "machine/textscreen.h"
#include "machine/video.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace machine {

class Machine;

// A picture of the PC's screen: 0xRRGGBB pixels, row by row.
struct WindowPicture {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The picture's binary PPM (P6): "P6\n<width> <height>\n255\n" and three bytes a pixel.
std::string EncodePpm(const WindowPicture& picture);
// Reads a binary PPM of at most 4096 x 4096 pixels with a maximum value of 255; false for
// anything else.
bool DecodePpm(const std::string& bytes, WindowPicture* picture);

// What decides how a text screen looks besides its cells.
struct TextLook {
  uint32_t colours[16] = {};  // each colour number's 0xRRGGBB
  uint8_t char_height = 16;   // the BIOS's scan lines a character (8: the 8x8 font)
  bool blink_phase = true;    // blinking text is shown (else drawn in its background)
  bool cursor_phase = true;   // the cursor is shown (when the screen shows one)
};

// How the adapter shows text now (`now_ms` on the host's monotonic clock sets the blink phases):
// the palette registers through the DAC on a VGA, the palette registers as EGA colours on the
// others, and the BIOS's character height.
TextLook TextLookOf(const Video& video, uint64_t now_ms);

// Draws `screen` into `picture` (columns * 8 by rows * 16 or 8 pixels); an empty screen (a
// graphics mode) keeps the picture's size and makes it black, 640 x 400 when it has none.
void DrawTextScreen(const TextScreen& screen, const TextLook& look, WindowPicture* picture);

// Draws a 256-colour screen into `picture` (its width by its height), each pixel's byte through
// the DAC; a screen larger than 4096 pixels a side, or with rows shorter than its width, keeps
// the picture's size and makes it black.
void DrawGraphicsScreen(const GraphicsScreen& screen, WindowPicture* picture);

// The set-1 codes a key of the window sends (SDL's scan code), pressed or released, with
// `modifiers` (kModCtrl, kModAlt) held; none for a key the PC's keyboard does not have.
std::vector<uint8_t> WindowKeyCodes(int sdl_scancode, bool pressed, uint8_t modifiers);

class WindowFrontend;

// Opens the window on the host's display. Null, with the reason in `error`, when SDL2 cannot
// open it (no display) or a window front end is active already. SDL2's video is started for the
// window and stopped with it (counted, as SDL2 counts it, so a program that keeps SDL2's video
// started itself keeps its connection to the display across windows).
std::unique_ptr<WindowFrontend> StartWindowFrontend(Machine& machine, std::string* error);
bool WindowFrontendActive();

class WindowFrontend {
 public:
  ~WindowFrontend();
  WindowFrontend(const WindowFrontend&) = delete;
  WindowFrontend& operator=(const WindowFrontend&) = delete;

  // Takes the window's events and draws the screen if it changed; done at the machine's service
  // points (events at most every 2 ms, frames at most every 20 ms), and at once when called here.
  void Poll();
  void Refresh();

  // The picture the window shows, at the PC's resolution.
  const WindowPicture& picture() const { return picture_; }
  // What the window shows, read back from the window at its own size (false when it cannot be
  // read).
  bool ReadWindow(WindowPicture* out);
  bool mouse_grabbed() const { return grabbed_; }
  bool host_cursor_hidden() const { return cursor_hidden_; }
  SDL_Window* window() const { return window_; }

 private:
  friend std::unique_ptr<WindowFrontend> StartWindowFrontend(Machine& machine, std::string* error);
  explicit WindowFrontend(Machine& machine);
  static void PollHook(void* context);
  void TakeEvents();
  void Handle(const SDL_Event& event);
  void Key(int scancode, bool pressed, bool repeat);
  void ReleaseKeys();
  void MouseTo(int x, int y);
  void SetGrab(bool on);
  void UpdateCursor();
  // Draws what the adapter shows now into `picture`, keeping screen_ (an empty one in a
  // graphics mode).
  void Draw(uint64_t now_ms, WindowPicture* picture);
  void Present();
  void WriteSnapshot();

  Machine& machine_;
  KeyFeed keys_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  uint16_t texture_width_ = 0, texture_height_ = 0;
  WindowPicture picture_;
  TextScreen screen_;  // the text screen drawn last (none in a graphics mode)
  uint64_t last_events_ms_ = 0;
  uint64_t last_frame_ms_ = 0;
  std::vector<int> keys_down_;  // SDL scan codes of the keys the PC was sent as pressed
  bool grabbed_ = false;
  bool cursor_hidden_ = false;
  // What the mouse driver was last told.
  PointerFeed mouse_;
  uint16_t mouse_buttons_ = 0;
  std::string snapshot_path_;
};

}  // namespace machine
