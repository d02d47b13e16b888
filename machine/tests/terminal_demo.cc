// A program for the end-to-end test of the terminal front end: it runs a machine with the
// terminal front end, writes a few lines into text memory and shows every scan code the keyboard
// controller delivers (read on int 9, ahead of the BIOS) in hex, the last key word the BIOS
// buffer gave (int 16h) and the mouse driver's position and buttons. Esc ends it with status 0;
// it gives up with status 3 after two minutes.
//
// Built with FARSCOPE_DEMO_WINDOW it is the same program in the window front end, with the
// mouse pointer shown: `window_demo SNAPSHOT` writes the window's picture to SNAPSHOT on SIGUSR1.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/mouse.h"
#include "machine/terminal.h"
#ifdef FARSCOPE_DEMO_WINDOW
#include "machine/window.h"
#endif

namespace {

using machine::Arena;
using machine::Machine;

constexpr uint32_t kText = machine::kTextMemoryColour;
constexpr int kColumns = 80;
constexpr int kCodesRow = 5;
constexpr int kCodesPerRow = 26;  // "XX " each
constexpr int kLastRow = 24;

void Put(Arena& a, int row, int column, const std::string& text, uint8_t attribute) {
  for (size_t i = 0; i < text.size() && column + static_cast<int>(i) < kColumns; ++i) {
    uint32_t at =
        kText + static_cast<uint32_t>((row * kColumns + column + static_cast<int>(i)) * 2);
    a.Write8(at, static_cast<uint8_t>(text[i]));
    a.Write8(at + 1, attribute);
  }
}

void ClearRow(Arena& a, int row) {
  Put(a, row, 0, std::string(kColumns, ' '), 0x07);
}

struct Demo {
  Machine* machine = nullptr;
  machine::InterruptVector previous;
  std::vector<uint8_t> codes;
};

// Int 9 ahead of the BIOS: the code from port 60h is recorded, then the BIOS handles it.
void Int9(void* context, machine::Regs& regs) {
  auto* demo = static_cast<Demo*>(context);
  demo->codes.push_back(demo->machine->In(0x60));
  machine::Pic::Call(demo->previous, regs);
}

void ShowCodes(Arena& a, const std::vector<uint8_t>& codes) {
  size_t per_screen = static_cast<size_t>(kCodesPerRow * (kLastRow - kCodesRow + 1));
  // When the rows are full the oldest rows go.
  size_t first = 0;
  if (codes.size() > per_screen) {
    size_t rows_over = (codes.size() - per_screen + kCodesPerRow - 1) / kCodesPerRow;
    first = rows_over * kCodesPerRow;
  }
  for (int row = kCodesRow; row <= kLastRow; ++row) ClearRow(a, row);
  for (size_t i = first; i < codes.size(); ++i) {
    size_t n = i - first;
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", codes[i]);
    Put(a, kCodesRow + static_cast<int>(n / kCodesPerRow), static_cast<int>(n % kCodesPerRow) * 3,
        hex, 0x0A);
  }
  size_t n = codes.size() - first;
  int row = kCodesRow + static_cast<int>(n / kCodesPerRow);
  int column = static_cast<int>(n % kCodesPerRow) * 3;
  if (row > kLastRow) row = kLastRow;
  a.Write8(machine::kBdaCursorPos, static_cast<uint8_t>(column));
  a.Write8(machine::kBdaCursorPos + 1, static_cast<uint8_t>(row));
}

double Seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

#ifdef FARSCOPE_DEMO_WINDOW
constexpr char kTitle[] = "Farscope window demo";
#else
constexpr char kTitle[] = "Farscope terminal demo";
#endif

}  // namespace

int main(int argc, char** argv) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kReal;
#ifdef FARSCOPE_DEMO_WINDOW
  cfg.frontend = machine::Frontend::kWindow;
  if (argc > 1) cfg.window_snapshot = argv[1];
  Machine m(cfg);
  std::string error;
  std::unique_ptr<machine::WindowFrontend> frontend = machine::StartWindowFrontend(m, &error);
  if (frontend == nullptr) {
    std::fprintf(stderr, "window_demo: %s\n", error.c_str());
    return 2;
  }
  machine::Regs show;
  show.ax = 0x0001;  // the mouse pointer shown
  m.Int(machine::kMouseVector, show);
#else
  (void)argc;
  (void)argv;
  cfg.frontend = machine::Frontend::kTerminal;
  Machine m(cfg);
  // The machine may have started the front end itself already; then this gives null.
  std::unique_ptr<machine::TerminalFrontend> frontend = machine::StartTerminalFrontend(m);
  if (frontend == nullptr && !machine::TerminalFrontendActive()) {
    std::fprintf(stderr, "terminal_demo: standard input and output must be a terminal\n");
    return 2;
  }
#endif

  Demo demo;
  demo.machine = &m;
  demo.previous = m.pic().GetVector(machine::kKeyboardVector);
  m.pic().SetVector(machine::kKeyboardVector, {&Int9, &demo});

  Arena& a = m.arena();
  for (int row = 0; row < 25; ++row) ClearRow(a, row);
  Put(a, 0, 0, kTitle, 0x1F);
  Put(a, 1, 0, "Glyphs: \x1b\x01\xc9\xcd\xbb\xb0\xb1\xb2 end", 0x07);
  Put(a, 4, 0, "Scan codes:", 0x0F);

  uint16_t last_word = 0;
  size_t shown_codes = static_cast<size_t>(-1);
  int exit_status = 3;
  const double deadline = Seconds() + 120;
  while (Seconds() < deadline) {
    m.ServicePoint();
    machine::Regs r;
    r.ax = 0x1100;
    m.Int(machine::kBiosKeyboardVector, r);
    if (!(r.flags & machine::Regs::kZero)) {
      r.ax = 0x1000;
      m.Int(machine::kBiosKeyboardVector, r);
      last_word = r.ax;
      if (last_word == 0x011B) {  // Esc
        exit_status = 0;
        break;
      }
    }
    char status[80];
    std::snprintf(status, sizeof status, "BIOS key: %04X  Mouse: %d,%d buttons %d   ", last_word,
                  m.mouse().x(), m.mouse().y(), m.mouse().buttons());
    Put(a, 2, 0, status, 0x07);
    if (demo.codes.size() != shown_codes) {
      ShowCodes(a, demo.codes);
      shown_codes = demo.codes.size();
    }
    m.clock().ReleaseTimeSlice();
  }
  m.pic().SetVector(machine::kKeyboardVector, demo.previous);
  frontend.reset();
  return exit_status;
}
