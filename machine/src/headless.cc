/*
 * Reads text commands, one per line, from a path that is polled without blocking, and turns them
 * into key codes, mouse moves, button states or screen dumps written to files. The constructor
 * opens the path and registers a poll hook, which stays in place until the destructor. Each call
 * of the hook feeds queued keys, then, if enough time has passed, reads a chunk and gathers its
 * bytes into a pending line. A complete line is run as a command, and a failed one is reported on
 * stderr without stopping those after it.
 */
#include "machine/headless.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "machine/machine.h"
#include "machine/pngdump.h"
#include "machine/screendump.h"
#include "machine/textscreen.h"
#include "machine/video.h"

namespace machine {
namespace {

// The least time between two reads, so that a hook called in quick succession does not make a
// system call each time.
constexpr uint64_t kReadIntervalMs = 2;
constexpr size_t kLongestLine = 255;
constexpr size_t kMostKeys = 64;

uint64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A number of at most `digits` digits in `base`, within [0, max].
bool Number(const std::string& word, int base, size_t digits, int max, int* value) {
  // The digit limit also keeps v from overflowing: four decimal digits reach 9999 at most, two
  // hexadecimal ones 255.
  if (word.empty() || word.size() > digits) return false;
  int v = 0;
  for (char c : word) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || d >= base) return false;
    v = v * base + d;
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// Writes `bytes` to `path` through a file beside it, renamed when whole.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The partial file lies in the same directory, so the rename stays within one file system and a
  // program waiting for path does not find it half written.
  const std::string partial = path + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

HeadlessControl::HeadlessControl(Machine& machine, const std::string& path)
    : machine_(machine), keys_(machine.keyboard()) {
  // O_NONBLOCK lets a FIFO open before it has a writer, and keeps a later read from stalling the
  // machine.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    std::perror(path.c_str());
    return;
  }
  machine_.AddPollHook(&HeadlessControl::PollHook, this);
}

HeadlessControl::~HeadlessControl() {
  if (fd_ < 0) return;
  // The hook goes before the descriptor is closed; the other order would leave Poll reading a
  // closed descriptor.
  machine_.RemovePollHook(&HeadlessControl::PollHook, this);
  close(fd_);
}

void HeadlessControl::PollHook(void* context) {
  static_cast<HeadlessControl*>(context)->Poll();
}

void HeadlessControl::Poll() {
  // Keys are fed ahead of the time check, so their pace does not depend on the read interval.
  keys_.Feed();
  const uint64_t now = NowMs();
  if (now - last_read_ms_ < kReadIntervalMs) return;
  last_read_ms_ = now;
  char buffer[512];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) return;
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buffer[i];
    if (c != '\n') {
      // The 256th character sets overlong_, and the rest of the line is dropped up to its newline,
      // giving one error for the whole line.
      if (pending_.size() < kLongestLine) {
        pending_ += c;
      } else {
        overlong_ = true;
      }
      continue;
    }
    std::string error;
    if (overlong_) {
      error = "a line longer than 255 characters";
    } else {
      Run(pending_, &error);
    }
    if (!error.empty()) std::fprintf(stderr, "machine: control: %s\n", error.c_str());
    pending_.clear();
    overlong_ = false;
  }
}

bool HeadlessControl::Run(const std::string& line, std::string* error) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  const auto fail = [&](const char* reason) {
    *error = reason;
    return false;
  };
  if (words.empty()) return true;
  const std::string& command = words[0];
  if (command == "keys") {
    if (words.size() < 2 || words.size() > kMostKeys + 1) {
      return fail("keys needs 1 to 64 set-1 codes");
    }
    // Codes are collected before any is queued: "keys 1E zz" fails on its second code and adds
    // nothing.
    std::vector<uint8_t> codes;
    for (size_t i = 1; i < words.size(); ++i) {
      int code = 0;
      if (!Number(words[i], 16, 2, 0xFF, &code)) return fail("a key code is 1 or 2 hex digits");
      codes.push_back(static_cast<uint8_t>(code));
    }
    keys_.Add(codes.data(), codes.size());
    return true;
  }
  if (command == "point") {
    int x = 0, y = 0;
    if (words.size() != 3 || !Number(words[1], 10, 4, 4095, &x) ||
        !Number(words[2], 10, 4, 4095, &y)) {
      return fail("point needs X and Y (0 to 4095)");
    }
    GraphicsScreen graphics;
    if (machine_.video().ReadGraphics(&graphics)) {
      pointer_.MoveTo(machine_.mouse(), x, y, graphics.width, graphics.height, 0, 0);
    } else {
      // In text mode a character cell counts as 8 by 16 pixels, so 80 by 25 cells make a 640 by
      // 400 area for X and Y.
      TextScreen text;
      ReadTextScreen(machine_.arena(), &text);
      pointer_.MoveTo(machine_.mouse(), x, y, text.columns * 8, text.rows * 16, text.columns,
                      text.rows);
    }
    return true;
  }
  if (command == "buttons") {
    int mask = 0;
    if (words.size() != 2 || !Number(words[1], 10, 1, 7, &mask)) {
      return fail("buttons needs a mask (0 to 7)");
    }
    machine_.mouse().InjectButtons(static_cast<uint16_t>(mask));
    return true;
  }
  if (command == "png" || command == "text") {
    // Words are split at white space, so a file name cannot contain any.
    if (words.size() != 2) return fail("png and text need a file");
    if (command == "text") {
      const std::string dump = DumpTextScreen(machine_);
      if (!WriteWhole(words[1], std::vector<uint8_t>(dump.begin(), dump.end()))) {
        return fail("the text screen cannot be written");
      }
      return true;
    }
    GraphicsScreen graphics;
    std::vector<uint8_t> png;
    if (!machine_.video().ReadGraphics(&graphics)) return fail("png: the screen is in text mode");
    if (!EncodePng(GraphicsPicture(graphics), &png) || !WriteWhole(words[1], png)) {
      return fail("the picture cannot be written");
    }
    return true;
  }
  return fail("not a command: keys, point, buttons, png or text");
}

}  // namespace machine
