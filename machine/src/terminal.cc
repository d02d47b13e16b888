#include "machine/terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/arena.h"
#include "machine/cp437.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/mouse.h"

namespace machine {

// Alternate screen, auto-wrap off, cursor hidden, mouse reports (clicks, motion with a button
// held, the SGR form).
const char kTerminalEnter[] = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?1000h\x1b[?1002h\x1b[?1006h";
// Mouse reports off, colours reset, auto-wrap on, cursor shown, main screen back.
const char kTerminalLeave[] =
    "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

namespace {

constexpr uint64_t kInputIntervalMs = 1;
constexpr uint64_t kFrameIntervalMs = 20;
constexpr uint64_t kEscTimeoutMs = 50;
// Codes that may wait for the PC before the terminal is read again.
constexpr size_t kPendingCodesLimit = 4096;

// PC colour number (blue, green, red bits) to ANSI colour number (red, green, blue bits).
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string* out, unsigned n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (len > 0) out->push_back(digits[--len]);
}

void AppendMoveTo(std::string* out, unsigned row, unsigned column) {
  out->append("\x1b[");
  AppendNumber(out, row + 1);
  out->push_back(';');
  AppendNumber(out, column + 1);
  out->push_back('H');
}

// The SGR sequence for a PC attribute; every one starts from the reset so nothing carries over.
void AppendAttribute(std::string* out, uint8_t a, bool mono, bool blink) {
  out->append("\x1b[0;");
  bool blinking = blink && (a & 0x80) != 0;
  if (mono) {
    uint8_t kind = a & 0x77;
    if (kind == 0x00) {
      out->append("30;40");  // invisible
    } else if (kind == 0x70) {
      out->append("30;47");  // reverse
    } else {
      out->append((a & 0x08) ? "97;40" : "37;40");
      if ((a & 0x07) == 0x01) out->append(";4");  // underline
    }
  } else {
    unsigned fg = (a & 0x08 ? 90u : 30u) + kAnsiOfPc[a & 7];
    bool bright_bg = !blink && (a & 0x80) != 0;
    unsigned bg = (bright_bg ? 100u : 40u) + kAnsiOfPc[(a >> 4) & 7];
    AppendNumber(out, fg);
    out->push_back(';');
    AppendNumber(out, bg);
  }
  if (blinking) out->append(";5");
  out->push_back('m');
}

// The code page 437 glyph of a character as UTF-8; a table entry that is not a printable
// character shows as a blank, so nothing but glyphs ever reaches the terminal.
void AppendGlyph(std::string* out, uint8_t c) {
  uint16_t u = kCp437Unicode[c];
  if (u < 0x20 || (u >= 0x7F && u < 0xA0) || (u >= 0xD800 && u < 0xE000)) {
    out->push_back(' ');
  } else {
    AppendCp437Utf8(out, c);
  }
}

// The terminal's last line when it is smaller than the PC's screen, cut to its width (the
// renderer has just cleared it).
void AppendSmallerNotice(std::string* out, uint16_t row, uint16_t term_columns,
                         const TextScreen& screen) {
  std::string text = "The terminal is smaller than the PC's " + std::to_string(screen.columns) +
                     "x" + std::to_string(screen.rows) +
                     " screen: make it larger to see all of it.";
  if (term_columns != 0 && text.size() > term_columns) text.resize(term_columns);
  AppendMoveTo(out, row, 0);
  AppendAttribute(out, 0x70, false, false);
  out->append(text);
  out->append("\x1b[0m");
}

const char kHideCursor[] = "\x1b[?25l";
const char kShowCursor[] = "\x1b[?25h";

uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The terminal as it was before the front end started, put back by whichever exit comes first.
// Signal handlers read it, so it is plain data written before they are installed.
struct SavedTerminal {
  volatile sig_atomic_t active = 0;
  int in_fd = 0;
  int out_fd = 1;
  termios saved{};
};

SavedTerminal g_terminal;
volatile sig_atomic_t g_resized = 0;
bool g_atexit_registered = false;

constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous_actions[3];
bool g_installed[3] = {};
struct sigaction g_previous_winch;

void WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
    } else if (w < 0 && errno == EINTR) {
      continue;
    } else if (w < 0 && errno == EAGAIN) {
      pollfd pfd{fd, POLLOUT, 0};
      if (poll(&pfd, 1, 100) <= 0) return;  // the terminal does not take output: give up
    } else {
      return;
    }
  }
}

// Async-signal-safe: write, tcsetattr.
void RestoreTerminal() {
  if (!g_terminal.active) return;
  g_terminal.active = 0;
  WriteAll(g_terminal.out_fd, kTerminalLeave, sizeof kTerminalLeave - 1);
  tcsetattr(g_terminal.in_fd, TCSANOW, &g_terminal.saved);
}

void RestoreAtExit() {
  RestoreTerminal();
}

void OnFatalSignal(int sig) {
  int saved_errno = errno;
  RestoreTerminal();
  // The signal's default action ends the program as it would have without the front end.
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

// Ctrl+] q: the program ends as an interrupt from the keyboard would end it, the terminal put
// back first.
[[noreturn]] void Quit() {
  RestoreTerminal();
  EndAsInterrupted();
}

void OnResize(int) {
  g_resized = 1;
}

void InstallSignalHandlers() {
  for (int i = 0; i < 3; ++i) {
    struct sigaction old {};
    sigaction(kRestoreSignals[i], nullptr, &old);
    g_installed[i] = false;
    // A signal the program ignores or handles itself is left to it.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = &OnFatalSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(kRestoreSignals[i], &sa, &g_previous_actions[i]);
      g_installed[i] = true;
    }
  }
  struct sigaction sa {};
  sa.sa_handler = &OnResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &g_previous_winch);
}

void RemoveSignalHandlers() {
  for (int i = 0; i < 3; ++i) {
    if (g_installed[i]) sigaction(kRestoreSignals[i], &g_previous_actions[i], nullptr);
    g_installed[i] = false;
  }
  sigaction(SIGWINCH, &g_previous_winch, nullptr);
}

}  // namespace

void RenderTextScreen(TerminalView* view, const TextScreen& next, uint16_t term_columns,
                      uint16_t term_rows, std::string* out) {
  const TextScreen& prev = view->shown;
  bool full = !view->valid || prev.columns != next.columns || prev.rows != next.rows ||
              prev.mono != next.mono || prev.blink != next.blink ||
              prev.cells.size() != next.cells.size() || view->term_columns != term_columns ||
              view->term_rows != term_rows;
  uint16_t columns = next.columns, rows = next.rows;
  if (term_columns != 0 && term_columns < columns) columns = term_columns;
  if (term_rows != 0 && term_rows < rows) rows = term_rows;
  if (next.cells.size() < size_t{next.columns} * next.rows) columns = rows = 0;  // malformed
  // The notice takes the terminal's last line; on a terminal as tall as the screen or shorter
  // that is a line of the screen.
  const bool smaller = (term_columns != 0 && term_columns < next.columns) ||
                       (term_rows != 0 && term_rows < next.rows);
  const uint16_t notice_row = static_cast<uint16_t>(term_rows != 0 ? term_rows - 1 : next.rows - 1);
  if (smaller && rows > notice_row) rows = notice_row;

  bool drawn = false;
  auto hide_cursor = [&]() {
    if (!drawn && (view->cursor_shown || !view->valid)) out->append(kHideCursor);
    view->cursor_shown = false;
    drawn = true;
  };
  if (full) {
    hide_cursor();
    out->append("\x1b[0m\x1b[2J");
    view->attribute = -1;
  }
  for (uint16_t r = 0; r < rows; ++r) {
    int at_column = -1;  // where the terminal's cursor is on this row, -1 unknown
    for (uint16_t c = 0; c < columns; ++c) {
      size_t i = size_t{r} * next.columns + c;
      uint16_t cell = next.cells[i];
      if (!full && prev.cells[i] == cell) continue;
      hide_cursor();
      if (at_column != c) AppendMoveTo(out, r, c);
      uint8_t attribute = static_cast<uint8_t>(cell >> 8);
      if (view->attribute != attribute) {
        AppendAttribute(out, attribute, next.mono, next.blink);
        view->attribute = attribute;
      }
      AppendGlyph(out, static_cast<uint8_t>(cell));
      at_column = c + 1;
    }
  }

  if (smaller && full) {
    AppendSmallerNotice(out, notice_row, term_columns, next);
    view->attribute = -1;
  }

  bool want_cursor = next.cursor_visible && next.cursor_column < columns && next.cursor_row < rows;
  bool moved = !view->valid || next.cursor_column != prev.cursor_column ||
               next.cursor_row != prev.cursor_row;
  if (want_cursor) {
    if (drawn || moved || !view->cursor_shown) {
      AppendMoveTo(out, next.cursor_row, next.cursor_column);
      if (!view->cursor_shown) out->append(kShowCursor);
      view->cursor_shown = true;
    }
  } else if (view->cursor_shown || !view->valid) {
    if (!drawn) out->append(kHideCursor);
    view->cursor_shown = false;
  }
  view->shown = next;
  view->term_columns = term_columns;
  view->term_rows = term_rows;
  view->valid = true;
}

bool TerminalFrontendActive() {
  return g_terminal.active != 0;
}

std::unique_ptr<TerminalFrontend> StartTerminalFrontend(Machine& machine) {
  if (g_terminal.active) return nullptr;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return nullptr;
  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Reads return at once with what is there: no blocking, and no O_NONBLOCK on a descriptor
  // that standard output may share.
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;

  std::fflush(stdout);
  g_terminal.in_fd = STDIN_FILENO;
  g_terminal.out_fd = STDOUT_FILENO;
  g_terminal.saved = saved;
  if (!g_atexit_registered) {
    std::atexit(&RestoreAtExit);
    g_atexit_registered = true;
  }
  g_resized = 0;
  g_terminal.active = 1;
  InstallSignalHandlers();
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    g_terminal.active = 0;
    RemoveSignalHandlers();
    return nullptr;
  }
  WriteAll(STDOUT_FILENO, kTerminalEnter, sizeof kTerminalEnter - 1);

  std::unique_ptr<TerminalFrontend> frontend(new TerminalFrontend(machine));
  machine.AddPollHook(&TerminalFrontend::PollHook, frontend.get());
  frontend->Refresh();
  return frontend;
}

TerminalFrontend::TerminalFrontend(Machine& machine)
    : machine_(machine), keys_(machine.keyboard()) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
    term_columns_ = ws.ws_col;
    term_rows_ = ws.ws_row;
  }
}

TerminalFrontend::~TerminalFrontend() {
  machine_.RemovePollHook(&TerminalFrontend::PollHook, this);
  RestoreTerminal();
  RemoveSignalHandlers();
}

void TerminalFrontend::PollHook(void* context) {
  static_cast<TerminalFrontend*>(context)->Poll();
}

void TerminalFrontend::Poll() {
  uint64_t now = NowMs();
  if (now - last_input_ms_ >= kInputIntervalMs) {
    last_input_ms_ = now;
    ReadInput(now);
  }
  keys_.Feed();
  if (now - last_frame_ms_ >= kFrameIntervalMs) Refresh();
}

void TerminalFrontend::ReadInput(uint64_t now_ms) {
  uint8_t buffer[512];
  TermInput input;
  // A bounded amount per call, so that a flood of input cannot hold the machine.
  for (int round = 0; round < 8 && keys_.pending() < kPendingCodesLimit; ++round) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    TermKeyFeed(&decoder_, buffer, static_cast<size_t>(n), &input);
    last_byte_ms_ = now_ms;
    if (static_cast<size_t>(n) < sizeof buffer) break;
  }
  if (TermKeyTimeoutPending(decoder_) && now_ms - last_byte_ms_ >= kEscTimeoutMs) {
    TermKeyTimeout(&decoder_, &input);
  }
  Deliver(input);
}

void TerminalFrontend::Deliver(const TermInput& input) {
  if (input.quit) Quit();
  keys_.Add(input.scan_codes.data(), input.scan_codes.size());
  Mouse& mouse = machine_.mouse();
  for (const TermMouseEvent& e : input.mouse) {
    if (!mouse_known_ || e.column != mouse_column_ || e.row != mouse_row_) {
      mouse.InjectCell(e.column, e.row);
      mouse_column_ = e.column;
      mouse_row_ = e.row;
      mouse_known_ = true;
    }
    if (e.buttons != mouse_buttons_) {
      mouse.InjectButtons(e.buttons);
      mouse_buttons_ = e.buttons;
    }
  }
}

void TerminalFrontend::Refresh() {
  last_frame_ms_ = NowMs();
  if (g_resized) {
    g_resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
      term_columns_ = ws.ws_col;
      term_rows_ = ws.ws_row;
    }
    view_.valid = false;
  }
  ReadTextScreen(machine_.arena(), &screen_);
  frame_.clear();
  RenderTextScreen(&view_, screen_, term_columns_, term_rows_, &frame_);
  WriteOut(frame_);
}

void TerminalFrontend::WriteOut(const std::string& bytes) {
  if (bytes.empty() || !g_terminal.active) return;
  WriteAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

}  // namespace machine
