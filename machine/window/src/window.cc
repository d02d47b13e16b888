/*
 * Shows the PC's screen in an SDL2 window and feeds the window's keys and mouse to the machine.
 * StartWindowFrontend draws a first picture, sizes the window from it and registers a poll hook;
 * from then on Poll takes events, passes waiting key codes on and calls Refresh. Refresh draws a
 * complete new picture, presents it only if it differs from picture_, then updates the host cursor
 * and serves a pending snapshot. Draw also leaves the text screen in screen_, whose columns and
 * rows the mouse code uses. File-level state records whether a window is active and whether
 * SIGUSR1 has asked for a snapshot, so one window exists at a time.
 */
#include "machine/window.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "machine/machine.h"
#include "machine/mouse.h"
#include "machine/video.h"
#include "machine/windowfont.h"

namespace machine {

namespace {

constexpr uint64_t kEventIntervalMs = 2;
// Refresh restarts this interval itself, so a direct call also puts off the next frame that Poll
// would draw.
constexpr uint64_t kFrameIntervalMs = 20;
// Blinking text is shown and hidden for this long each; the cursor at twice the rate.
constexpr uint64_t kBlinkHalfPeriodMs = 267;
constexpr uint64_t kCursorHalfPeriodMs = 133;
// Key repeats are left out while this many codes wait for the PC.
constexpr size_t kRepeatPendingLimit = 32;
// Keeps both sides within the uint16_t fields of WindowPicture and bounds the memory one picture
// can take.
constexpr int kMaxPictureSide = 4096;
constexpr char kTitle[] = "Farscope";
constexpr char kGrabbedTitle[] = "Farscope (Ctrl+Alt releases the mouse)";

// The monochrome display's shades.
constexpr uint32_t kMonoNormal = 0xAAAAAA;
constexpr uint32_t kMonoBright = 0xFFFFFF;

// Set only once the window and renderer exist, so the destructor can tell from it whether there is
// a hook and a signal handler to undo.
bool g_active = false;
// The type a signal handler may write. It is a flag and not a count: several signals before the
// next frame give one snapshot.
volatile sig_atomic_t g_snapshot_wanted = 0;
// Filled only when a snapshot path is set; the destructor restores it under the same condition.
struct sigaction g_previous_usr1;

// The monotonic clock keeps the intervals and blink phases steady when the host's wall clock is
// set.
uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Only sets the flag, because file output is not allowed in a signal handler; Refresh does the
// writing.
void OnSnapshotSignal(int) {
  g_snapshot_wanted = 1;
}

// A 6-bit DAC component as 8 bits.
uint32_t Widen(uint8_t six) {
  // The top two bits are repeated at the bottom so that the full range is reached: 3Fh becomes FCh
  // | 03h = FFh, and 2Ah becomes A8h | 02h = AAh.
  six &= 0x3F;
  return static_cast<uint32_t>((six << 2) | (six >> 4));
}

// An EGA colour (bits rgbRGB: secondary, then primary) as 0xRRGGBB.
uint32_t EgaColour(uint8_t c) {
  // The primary bit adds two thirds of full brightness and the secondary bit one third. For 14h,
  // red has its primary (AAh), green only its secondary (55h) and blue neither, which gives
  // 0xAA5500, brown.
  auto component = [c](int primary, int secondary) {
    return static_cast<uint32_t>(((c >> primary) & 1) * 0xAA + ((c >> secondary) & 1) * 0x55);
  };
  return component(2, 5) << 16 | component(1, 4) << 8 | component(0, 3);
}

// The PC's key numbers (machine/keyboard.h: the set-1 make code, E0h in the high byte for the
// gray keys) by SDL scan code; 0 for keys the PC's keyboard does not have.
uint16_t PcKey(int scancode) {
  // SDL numbers the letters alphabetically while make codes follow the rows of the keyboard, so
  // the order has to come from a table.
  static constexpr uint8_t kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) {
    return kLetters[scancode - SDL_SCANCODE_A];
  }
  // 1 to 9, then 0: make codes 02h to 0Bh.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0) {
    return static_cast<uint16_t>(0x02 + scancode - SDL_SCANCODE_1);
  }
  // Only F1 to F10 have consecutive make codes; F11 and F12 lie elsewhere and are in the table
  // below.
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F10) {
    return static_cast<uint16_t>(kKeyF1 + scancode - SDL_SCANCODE_F1);
  }
  static constexpr struct {
    int scancode;
    uint16_t key;
  } kKeys[] = {
      {SDL_SCANCODE_RETURN, kKeyEnter},
      {SDL_SCANCODE_ESCAPE, kKeyEsc},
      {SDL_SCANCODE_BACKSPACE, kKeyBackspace},
      {SDL_SCANCODE_TAB, kKeyTab},
      {SDL_SCANCODE_SPACE, kKeySpace},
      {SDL_SCANCODE_MINUS, 0x0C},
      {SDL_SCANCODE_EQUALS, 0x0D},
      {SDL_SCANCODE_LEFTBRACKET, 0x1A},
      {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
      {SDL_SCANCODE_BACKSLASH, 0x2B},
      {SDL_SCANCODE_NONUSHASH, 0x2B},
      {SDL_SCANCODE_SEMICOLON, 0x27},
      {SDL_SCANCODE_APOSTROPHE, 0x28},
      {SDL_SCANCODE_GRAVE, 0x29},
      {SDL_SCANCODE_COMMA, 0x33},
      {SDL_SCANCODE_PERIOD, 0x34},
      {SDL_SCANCODE_SLASH, 0x35},
      {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
      {SDL_SCANCODE_CAPSLOCK, kKeyCapsLock},
      {SDL_SCANCODE_F11, kKeyF11},
      {SDL_SCANCODE_F12, kKeyF12},
      {SDL_SCANCODE_PRINTSCREEN, kKeyPrintScreen},
      {SDL_SCANCODE_SCROLLLOCK, kKeyScrollLock},
      {SDL_SCANCODE_PAUSE, kKeyPause},
      {SDL_SCANCODE_INSERT, kKeyInsert},
      {SDL_SCANCODE_HOME, kKeyHome},
      {SDL_SCANCODE_PAGEUP, kKeyPageUp},
      {SDL_SCANCODE_DELETE, kKeyDelete},
      {SDL_SCANCODE_END, kKeyEnd},
      {SDL_SCANCODE_PAGEDOWN, kKeyPageDown},
      {SDL_SCANCODE_RIGHT, kKeyRight},
      {SDL_SCANCODE_LEFT, kKeyLeft},
      {SDL_SCANCODE_DOWN, kKeyDown},
      {SDL_SCANCODE_UP, kKeyUp},
      {SDL_SCANCODE_NUMLOCKCLEAR, kKeyNumLock},
      {SDL_SCANCODE_KP_DIVIDE, kKeyPadSlash},
      {SDL_SCANCODE_KP_MULTIPLY, 0x37},
      {SDL_SCANCODE_KP_MINUS, 0x4A},
      {SDL_SCANCODE_KP_PLUS, 0x4E},
      {SDL_SCANCODE_KP_ENTER, kKeyPadEnter},
      {SDL_SCANCODE_KP_1, 0x4F},
      {SDL_SCANCODE_KP_2, 0x50},
      {SDL_SCANCODE_KP_3, 0x51},
      {SDL_SCANCODE_KP_4, 0x4B},
      {SDL_SCANCODE_KP_5, 0x4C},
      {SDL_SCANCODE_KP_6, 0x4D},
      {SDL_SCANCODE_KP_7, 0x47},
      {SDL_SCANCODE_KP_8, 0x48},
      {SDL_SCANCODE_KP_9, 0x49},
      {SDL_SCANCODE_KP_0, 0x52},
      {SDL_SCANCODE_KP_PERIOD, kKeyPadDelete},
      {SDL_SCANCODE_LCTRL, kKeyLeftCtrl},
      {SDL_SCANCODE_LSHIFT, kKeyLeftShift},
      {SDL_SCANCODE_LALT, kKeyLeftAlt},
      {SDL_SCANCODE_RCTRL, kKeyRightCtrl},
      {SDL_SCANCODE_RSHIFT, kKeyRightShift},
      {SDL_SCANCODE_RALT, kKeyRightAlt},
  };
  for (const auto& k : kKeys) {
    if (k.scancode == scancode) return k.key;
  }
  return 0;
}

bool IsCtrl(int scancode) {
  return scancode == SDL_SCANCODE_LCTRL || scancode == SDL_SCANCODE_RCTRL;
}
bool IsAlt(int scancode) {
  return scancode == SDL_SCANCODE_LALT || scancode == SDL_SCANCODE_RALT;
}

// Closing the window: the program ends as an interrupt from the keyboard would end it, the
// window taken down first.
[[noreturn]] void Close() {
  // Close does not return to its caller, so SDL is shut down here as a whole instead of leaving it
  // to the front end's destructor.
  SDL_Quit();
  EndAsInterrupted();
}

}  // namespace

std::string EncodePpm(const WindowPicture& picture) {
  std::string out =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  out.reserve(out.size() + picture.pixels.size() * 3);
  for (uint32_t p : picture.pixels) {
    // Each cast keeps the low 8 bits, so 0x123456 goes out as 12h, 34h, 56h.
    out.push_back(static_cast<char>(p >> 16));
    out.push_back(static_cast<char>(p >> 8));
    out.push_back(static_cast<char>(p));
  }
  return out;
}

// All checks come before the first write to the picture, so a refused file leaves it as it was. A
// header with comment lines is refused, since '#' is no digit.
bool DecodePpm(const std::string& bytes, WindowPicture* picture) {
  // Three numbers after "P6", each after white space; one white space character ends the header.
  size_t at = 2;
  // A string shorter than two bytes fails here too, so the scan can start at index 2.
  if (bytes.compare(0, 2, "P6") != 0) return false;
  uint32_t numbers[3];
  for (uint32_t& n : numbers) {
    const size_t start = at;
    while (at < bytes.size() && std::strchr(" \t\r\n", bytes[at]) != nullptr) ++at;
    if (at == start) return false;
    n = 0;
    const size_t digits = at;
    // Stopping once n is above the limit keeps a long number from overflowing: 99999 stops at
    // 9999, which the range check below then refuses.
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && n <= kMaxPictureSide) {
      n = n * 10 + static_cast<uint32_t>(bytes[at++] - '0');
    }
    if (at == digits) return false;
  }
  if (numbers[0] == 0 || numbers[1] == 0 || numbers[0] > kMaxPictureSide ||
      numbers[1] > kMaxPictureSide || numbers[2] != 255) {
    return false;
  }
  if (at >= bytes.size() || std::strchr(" \t\r\n", bytes[at]) == nullptr) return false;
  ++at;
  const size_t count = size_t{numbers[0]} * numbers[1];
  // The pixel data must fill the rest of the string exactly; both missing and extra bytes are
  // refused.
  if (bytes.size() - at != count * 3) return false;
  picture->width = static_cast<uint16_t>(numbers[0]);
  picture->height = static_cast<uint16_t>(numbers[1]);
  picture->pixels.resize(count);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
  for (size_t i = 0; i < count; ++i, p += 3) {
    picture->pixels[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  return true;
}

namespace {

// The picture of a screen that shows nothing: black, at the last size or 640 x 400.
void DrawNothing(WindowPicture* picture) {
  // The caller's size is kept so that a mode with nothing to show does not change the window's
  // picture size.
  if (picture->width == 0 || picture->height == 0) {
    picture->width = 640;
    picture->height = 400;
  }
  picture->pixels.assign(size_t{picture->width} * picture->height, 0);
}

}  // namespace

void DrawGraphicsScreen(const GraphicsScreen& screen, WindowPicture* picture) {
  // These checks guard the reads below: a row shorter than the width would make the last row read
  // past its end.
  if (screen.pixels == nullptr || screen.dac == nullptr || screen.width == 0 ||
      screen.height == 0 || screen.width > kMaxPictureSide || screen.height > kMaxPictureSide ||
      screen.bytes_per_line < screen.width) {
    DrawNothing(picture);
    return;
  }
  // The DAC is converted once per frame, so each pixel costs only a table lookup.
  uint32_t colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i] =
        Widen(screen.dac[i][0]) << 16 | Widen(screen.dac[i][1]) << 8 | Widen(screen.dac[i][2]);
  }
  picture->width = screen.width;
  picture->height = screen.height;
  picture->pixels.resize(size_t{screen.width} * screen.height);
  for (size_t y = 0; y < screen.height; ++y) {
    // Rows may be longer than the visible width; the bytes beyond it are skipped.
    const uint8_t* row = screen.pixels + y * screen.bytes_per_line;
    uint32_t* out = &picture->pixels[y * screen.width];
    for (size_t x = 0; x < screen.width; ++x) out[x] = colours[row[x]];
  }
}

void DrawTextScreen(const TextScreen& screen, const TextLook& look, WindowPicture* picture) {
  // Only two fonts exist, so a character height such as 14 is drawn with the 16-line one.
  const int cell_height = look.char_height > 8 ? 16 : 8;
  const bool shown = screen.columns != 0 && screen.rows != 0 &&
                     screen.columns * 8 <= kMaxPictureSide &&
                     screen.rows * cell_height <= kMaxPictureSide &&
                     screen.cells.size() == size_t{screen.columns} * screen.rows;
  // The cell count must match the dimensions, because the loops index cells by row and column
  // without further checks.
  if (!shown) {
    DrawNothing(picture);
    return;
  }
  picture->width = static_cast<uint16_t>(screen.columns * 8);
  picture->height = static_cast<uint16_t>(screen.rows * cell_height);
  picture->pixels.resize(size_t{picture->width} * picture->height);
  for (int row = 0; row < screen.rows; ++row) {
    for (int column = 0; column < screen.columns; ++column) {
      // The low byte is the character and the high byte its attribute: 1F41h is 'A' in colour 15
      // on colour 1.
      const uint16_t cell = screen.cells[static_cast<size_t>(row) * screen.columns + column];
      const uint8_t character = static_cast<uint8_t>(cell);
      const uint8_t attribute = static_cast<uint8_t>(cell >> 8);
      const bool blinking = screen.blink && (attribute & 0x80);
      uint32_t foreground, background;
      bool visible = true, underline = false;
      if (screen.mono) {
        // Black on black (with or without the bright and blink bits) shows nothing, 70h is
        // reverse video, and a foreground of 1 is underlined.
        const uint8_t kind = attribute & 0x77;
        // The mask drops the bright and blink bits, so 08h, 80h and 88h come here as well.
        // Foreground and background are both black, so a cursor on such a cell does not show
        // either.
        if (kind == 0x00) {
          visible = false;
          foreground = background = 0;
        } else if (kind == 0x70) {
          foreground = 0;
          // With blinking off, bit 7 brightens the background instead, so F0h is black on white
          // and 70h black on gray.
          background = (!screen.blink && (attribute & 0x80)) ? kMonoBright : kMonoNormal;
        } else {
          foreground = (attribute & 0x08) ? kMonoBright : kMonoNormal;
          background = 0;
          underline = (attribute & 0x07) == 0x01;
        }
      } else {
        foreground = look.colours[attribute & 0x0F];
        // With blinking on, bit 7 is the blink bit and only colours 0 to 7 can be backgrounds.
        // Attribute 9Eh is then blinking colour 14 on colour 1; with blinking off it is steady on
        // colour 9.
        background = look.colours[screen.blink ? (attribute >> 4) & 0x07 : attribute >> 4];
      }
      if (blinking && !look.blink_phase) visible = false;
      // A start line below the end line draws no cursor, even when the screen marks it visible.
      const bool cursor = look.cursor_phase && screen.cursor_visible &&
                          screen.cursor_column == column && screen.cursor_row == row &&
                          screen.cursor_start <= screen.cursor_end;
      const uint8_t* glyph =
          cell_height == 16 ? kWindowFont8x16[character] : kWindowFont8x8[character];
      for (int y = 0; y < cell_height; ++y) {
        uint8_t bits = visible ? glyph[y] : 0;
        if (visible && underline && y == cell_height - 1) bits = 0xFF;
        // Applied last so that the cursor shows over text in its hidden blink phase. Cursor lines
        // beyond the cell's height match no y and draw nothing.
        if (cursor && y >= screen.cursor_start && y <= screen.cursor_end) bits = 0xFF;
        uint32_t* out =
            &picture->pixels[(static_cast<size_t>(row) * cell_height + y) * picture->width +
                             static_cast<size_t>(column) * 8];
        for (int x = 0; x < 8; ++x) out[x] = (bits & (0x80 >> x)) ? foreground : background;
      }
    }
  }
}

std::vector<uint8_t> WindowKeyCodes(int sdl_scancode, bool pressed, uint8_t modifiers) {
  const uint16_t key = PcKey(sdl_scancode);
  if (key == 0) return {};
  if (key == kKeyPause) {
    // The whole sequence goes when the key is pressed; with Ctrl held the key is Break.
    if (!pressed) return {};
    // Make and break go together, so the release has nothing left to send.
    if (modifiers & kModCtrl) return {0xE0, 0x46, 0xE0, 0xC6};
    return {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
  }
  if (key == kKeyPrintScreen) {
    // Alt makes it SysReq; with Shift or Ctrl held the keyboard sends no shift of its own.
    if (modifiers & kModAlt) return {static_cast<uint8_t>(pressed ? 0x54 : 0xD4)};
    if (modifiers & (kModShift | kModCtrl)) {
      return {0xE0, static_cast<uint8_t>(pressed ? 0x37 : 0xB7)};
    }
    // Without a modifier the key is wrapped in a shift of its own: the shift goes down before the
    // key and comes up after it.
    if (pressed) return {0xE0, 0x2A, 0xE0, 0x37};
    return {0xE0, 0xB7, 0xE0, 0xAA};
  }
  // Bit 7 marks a release: A sends 1Eh when pressed and 9Eh when released. A nonzero high byte of
  // the key number goes first as the prefix.
  const uint8_t code = static_cast<uint8_t>((key & 0x7F) | (pressed ? 0 : 0x80));
  if (key >> 8) return {static_cast<uint8_t>(key >> 8), code};
  return {code};
}

bool WindowFrontendActive() {
  return g_active;
}

std::unique_ptr<WindowFrontend> StartWindowFrontend(Machine& machine, std::string* error) {
  if (g_active) {
    *error = "a window is open already";
    return nullptr;
  }
  // The program keeps its own signals: Ctrl+C in a terminal is not turned into a window event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  // A failure here returns before a WindowFrontend exists, so its destructor does not stop a video
  // subsystem that was not started.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = SDL_GetError();
    return nullptr;
  }
  // From here on the object owns the video start: each early return destroys it, and its
  // destructor gives the start back.
  std::unique_ptr<WindowFrontend> frontend(new WindowFrontend(machine));
  // SDL2 falls back to drivers that draw into memory when it cannot reach the display: no window
  // anyone could see.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "offscreen") == 0 ||
      std::strcmp(driver, "dummy") == 0) {
    *error = "no display to open a window on";
    return nullptr;
  }
  WindowFrontend& f = *frontend;
  // Drawn before the window is made, because the window's size comes from this picture.
  // DrawNothing's fallback size means it cannot be empty.
  f.Draw(NowMs(), &f.picture_);
  // Twice the PC's size where the display has room for it.
  int scale = 2;
  SDL_Rect bounds;
  // A 640 x 400 picture needs 1280 x 800 usable pixels to be doubled. If the bounds cannot be
  // read, the scale stays 2.
  if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 &&
      (bounds.w < f.picture_.width * 2 || bounds.h < f.picture_.height * 2)) {
    scale = 1;
  }
  f.window_ =
      SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       f.picture_.width * scale, f.picture_.height * scale, SDL_WINDOW_RESIZABLE);
  // Without a window the renderer stays null, so the one test below covers both failures.
  if (f.window_ != nullptr) f.renderer_ = SDL_CreateRenderer(f.window_, -1, 0);
  if (f.renderer_ == nullptr) {
    *error = SDL_GetError();
    return nullptr;  // the destructor takes down what was made
  }
  // Keys are read by their place on the keyboard; no text input is wanted.
  SDL_StopTextInput();
  g_active = true;
  f.snapshot_path_ = machine.config().window_snapshot;
  if (!f.snapshot_path_.empty()) {
    // Drops a request left over from an earlier window.
    g_snapshot_wanted = 0;
    struct sigaction sa {};
    sa.sa_handler = &OnSnapshotSignal;
    sigemptyset(&sa.sa_mask);
    // Lets system calls that the signal interrupts elsewhere in the program restart where the
    // system supports it.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sa, &g_previous_usr1);
  }
  // Refresh presents only changes, so the first picture has to be presented here or a still screen
  // would not appear.
  f.Present();
  // The hook keeps a raw pointer. It stays valid when the unique_ptr is moved, and the destructor
  // removes it.
  machine.AddPollHook(&WindowFrontend::PollHook, &f);
  return frontend;
}

// Keeps a reference to the machine and uses it again in the destructor, so the machine must
// outlive the window.
WindowFrontend::WindowFrontend(Machine& machine) : machine_(machine), keys_(machine.keyboard()) {}

WindowFrontend::~WindowFrontend() {
  // True only for the front end that finished starting: a second start is refused before it
  // constructs an object, and a failed one never sets the flag.
  if (g_active) {
    machine_.RemovePollHook(&WindowFrontend::PollHook, this);
    if (!snapshot_path_.empty()) sigaction(SIGUSR1, &g_previous_usr1, nullptr);
    g_active = false;
  }
  // Torn down in reverse order of creation, since the texture belongs to the renderer and the
  // renderer to the window.
  if (texture_ != nullptr) SDL_DestroyTexture(texture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void WindowFrontend::PollHook(void* context) {
  static_cast<WindowFrontend*>(context)->Poll();
}

void WindowFrontend::Poll() {
  const uint64_t now = NowMs();
  if (now - last_events_ms_ >= kEventIntervalMs) {
    last_events_ms_ = now;
    TakeEvents();
  }
  // Done on every call, outside the event interval, because the PC takes codes one at a time. It
  // follows TakeEvents so that new keys can start on their way in the same poll.
  keys_.Feed();
  if (now - last_frame_ms_ >= kFrameIntervalMs) Refresh();
}

TextLook TextLookOf(const Video& video, uint64_t now_ms) {
  TextLook look;
  const bool vga = video.profile().adapter == VideoAdapter::kVga;
  for (int i = 0; i < 16; ++i) {
    // The palette entry is a DAC index on a VGA and the colour itself on the other adapters.
    const uint8_t entry = video.palette(i);
    if (vga) {
      uint8_t rgb[3];
      video.Dac(entry, rgb);
      look.colours[i] = Widen(rgb[0]) << 16 | Widen(rgb[1]) << 8 | Widen(rgb[2]);
    } else {
      look.colours[i] = EgaColour(entry);
    }
  }
  look.char_height = video.char_height();
  // Text shows from 0 to 266 ms, hides from 267 to 533 ms, and so on. The changed pixels alone
  // make Refresh present the new phase.
  look.blink_phase = (now_ms / kBlinkHalfPeriodMs) % 2 == 0;
  look.cursor_phase = (now_ms / kCursorHalfPeriodMs) % 2 == 0;
  return look;
}

void WindowFrontend::Refresh() {
  const uint64_t now = NowMs();
  last_frame_ms_ = now;
  WindowPicture next;
  // Hands the current size on, since a screen with nothing to show keeps the size it is given.
  next.width = picture_.width;
  next.height = picture_.height;
  Draw(now, &next);
  // The sizes are compared as well because black pictures of different shapes can hold equal pixel
  // vectors.
  if (next.width != picture_.width || next.height != picture_.height ||
      next.pixels != picture_.pixels) {
    picture_ = std::move(next);
    Present();
  }
  UpdateCursor();
  if (g_snapshot_wanted) {
    // Cleared before writing, so a signal that arrives during the write still gets a snapshot of
    // its own.
    g_snapshot_wanted = 0;
    WriteSnapshot();
  }
}

void WindowFrontend::Draw(uint64_t now_ms, WindowPicture* picture) {
  Video& video = machine_.video();
  GraphicsScreen graphics;
  if (video.ReadGraphics(&graphics)) {
    // Cleared so that MouseTo passes zero columns and rows in a graphics mode and not the last
    // text screen's.
    screen_ = TextScreen{};
    DrawGraphicsScreen(graphics, picture);
    return;
  }
  ReadTextScreen(machine_.arena(), &screen_);
  DrawTextScreen(screen_, TextLookOf(video, now_ms), picture);
}

void WindowFrontend::Present() {
  // The texture is rebuilt only when the picture's size changes; otherwise its pixels are just
  // replaced.
  if (texture_ == nullptr || texture_width_ != picture_.width ||
      texture_height_ != picture_.height) {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 picture_.width, picture_.height);
    // texture_ is null now, so the next Present tries again, and ReadWindow returns false until
    // one succeeds.
    if (texture_ == nullptr) return;
    texture_width_ = picture_.width;
    texture_height_ = picture_.height;
    // SDL then scales the picture with its proportions kept, and also reports mouse positions in
    // picture pixels, which MouseTo relies on.
    SDL_RenderSetLogicalSize(renderer_, picture_.width, picture_.height);
  }
  SDL_UpdateTexture(texture_, nullptr, picture_.pixels.data(),
                    picture_.width * static_cast<int>(sizeof(uint32_t)));
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  // Clears the bars beside the scaled picture to black.
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

bool WindowFrontend::ReadWindow(WindowPicture* out) {
  int width = 0, height = 0;
  if (texture_ == nullptr || SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 ||
      width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) {
    return false;
  }
  // Drawn again and read before it is presented: what the window shows next.
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  out->width = static_cast<uint16_t>(width);
  out->height = static_cast<uint16_t>(height);
  out->pixels.assign(static_cast<size_t>(width) * height, 0);
  // The whole output, not the logical picture's viewport.
  SDL_RenderSetLogicalSize(renderer_, 0, 0);
  SDL_RenderSetViewport(renderer_, nullptr);
  const int read = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888,
                                        out->pixels.data(), width * 4);
  // Must be put back here: Present sets the logical size only when it makes a new texture.
  SDL_RenderSetLogicalSize(renderer_, picture_.width, picture_.height);
  SDL_RenderPresent(renderer_);
  if (read != 0) return false;
  // The format's top byte is unused and may hold anything; clearing it makes the pixels comparable
  // with 0xRRGGBB values.
  for (uint32_t& p : out->pixels) p &= 0xFFFFFF;
  return true;
}

void WindowFrontend::WriteSnapshot() {
  const std::string bytes = EncodePpm(picture_);
  const std::string temporary = snapshot_path_ + ".tmp";
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (f == nullptr) return;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the test so that the file is closed even after a short write, and
  // because the last buffered bytes may fail only there.
  if (std::fclose(f) == 0 && written) {
    std::rename(temporary.c_str(), snapshot_path_.c_str());
  } else {
    std::remove(temporary.c_str());
  }
}

void WindowFrontend::TakeEvents() {
  SDL_Event event;
  // A bounded number per call, so that a flood of events cannot hold the machine.
  for (int i = 0; i < 256 && SDL_PollEvent(&event); ++i) Handle(event);
}

void WindowFrontend::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      // Close does not return, so nothing falls through into the next case.
      Close();
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          Close();
        case SDL_WINDOWEVENT_FOCUS_LOST:
          // The releases of keys still held would go to another window, and the PC would see those
          // keys stuck down.
          ReleaseKeys();
          SetGrab(false);
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // Repeats the present picture; Refresh would skip it because no pixel of the PC's screen
          // changed.
          Present();
          break;
        default:
          break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      Key(event.key.keysym.scancode, event.type == SDL_KEYDOWN, event.key.repeat != 0);
      break;
    case SDL_MOUSEMOTION:
      MouseTo(event.motion.x, event.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Moves the pointer first, so that the PC sees the button change at the place of the click.
      MouseTo(event.button.x, event.button.y);
      uint16_t bit = 0;
      if (event.button.button == SDL_BUTTON_LEFT) bit = kMouseButtonLeft;
      if (event.button.button == SDL_BUTTON_RIGHT) bit = kMouseButtonRight;
      if (event.button.button == SDL_BUTTON_MIDDLE) bit = kMouseButtonMiddle;
      if (bit == 0) break;
      const uint16_t buttons = event.type == SDL_MOUSEBUTTONDOWN
                                   ? static_cast<uint16_t>(mouse_buttons_ | bit)
                                   : static_cast<uint16_t>(mouse_buttons_ & ~bit);
      // A repeated press or release of the same button changes nothing and is not sent.
      if (buttons != mouse_buttons_) {
        mouse_buttons_ = buttons;
        machine_.mouse().InjectButtons(buttons);
      }
      // cursor_hidden_ tells whether the PC showed its pointer at the last refresh; without one, a
      // click does not grab the mouse.
      if (event.type == SDL_MOUSEBUTTONDOWN && cursor_hidden_) SetGrab(true);
      break;
    }
    default:
      break;
  }
}

void WindowFrontend::Key(int scancode, bool pressed, bool repeat) {
  const bool down = std::find(keys_down_.begin(), keys_down_.end(), scancode) != keys_down_.end();
  if (!pressed && !down) return;  // pressed before the window had the focus
  // Only repeats are dropped when the PC falls behind. First presses and releases are still
  // queued, so no key stays down for it.
  if (pressed && repeat && keys_.pending() >= kRepeatPendingLimit) return;
  uint8_t modifiers = 0;
  // Collected before keys_down_ changes, so a key being pressed for the first time is not among
  // its own modifiers.
  for (int held : keys_down_) {
    if (IsCtrl(held)) modifiers |= kModCtrl;
    if (IsAlt(held)) modifiers |= kModAlt;
    if (held == SDL_SCANCODE_LSHIFT || held == SDL_SCANCODE_RSHIFT) modifiers |= kModShift;
  }
  const std::vector<uint8_t> codes = WindowKeyCodes(scancode, pressed, modifiers);
  // An empty list alone is no reason to stop: releasing Pause sends nothing but must still take
  // the key out of keys_down_.
  if (codes.empty() && PcKey(scancode) == 0) return;
  if (pressed && !down) keys_down_.push_back(scancode);
  // The search cannot fail, since a release of a key not in the list returned at the top.
  if (!pressed) keys_down_.erase(std::find(keys_down_.begin(), keys_down_.end(), scancode));
  keys_.Add(codes.data(), codes.size());
  // The modifiers leave out the key just pressed, so it is tested itself and either order of Ctrl
  // and Alt works. The PC still gets both keys.
  if (pressed && grabbed_ && (IsCtrl(scancode) || IsAlt(scancode))) {
    const bool ctrl = IsCtrl(scancode) || (modifiers & kModCtrl);
    const bool alt = IsAlt(scancode) || (modifiers & kModAlt);
    if (ctrl && alt) SetGrab(false);
  }
}

// Each call removes the key it releases, so the loop ends; the latest key pressed goes up first.
void WindowFrontend::ReleaseKeys() {
  while (!keys_down_.empty()) Key(keys_down_.back(), false, false);
}

void WindowFrontend::MouseTo(int x, int y) {
  // The position is in picture pixels. The column and row counts describe the text grid and are
  // zero when screen_ is empty.
  mouse_.MoveTo(machine_.mouse(), x, y, picture_.width, picture_.height, screen_.columns,
                screen_.rows);
}

void WindowFrontend::SetGrab(bool on) {
  // UpdateCursor asks for a release on each refresh without a PC pointer, so repeated requests
  // must cost nothing.
  if (on == grabbed_) return;
  grabbed_ = on;
  SDL_SetWindowGrab(window_, on ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowTitle(window_, on ? kGrabbedTitle : kTitle);
}

void WindowFrontend::UpdateCursor() {
  const Mouse& mouse = machine_.mouse();
  const bool hide = mouse.present() && mouse.pointer_visible();
  if (hide != cursor_hidden_) {
    cursor_hidden_ = hide;
    SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE);
  }
  // A grab lasts only while the PC shows its pointer, so a program that hides it also frees the
  // host's mouse.
  if (!hide) SetGrab(false);
}

}  // namespace machine
