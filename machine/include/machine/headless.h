// The host control of a headless run: a file (a named pipe, as a test makes it) from which the
// run takes the host's keys and mouse and its requests for pictures of the screen, one command a
// line:
//   keys HEX...   set-1 codes for the keyboard controller, handed on as the PC takes them
//   point X Y     the mouse to pixel (X, Y) of the screen (PointerFeed): of the graphics screen,
//                 or of the text screen drawn 8x16 pixels a cell
//   buttons MASK  the new state of the mouse's buttons (kMouseButton* bits)
//   png FILE      the graphics screen as a PNG file (machine/pngdump.h)
//   text FILE     the text screen's dump (machine/screendump.h)
// FILE is a host path (relative ones from the program's current folder); it is written beside
// itself first and then renamed, so that a reader never sees half of it. The
// commands run in order at the machine's service points (the file is read at most every 2 ms of
// host time). A line that is none of these, or longer than 255 characters, is reported on
// standard error and skipped; the file's end (its writer gone) ends nothing.
#pragma once

#include <cstdint>
#include <string>

#include "machine/keyboard.h"
#include "machine/mouse.h"

namespace machine {

class Machine;

class HeadlessControl {
 public:
  // Opens `path` for reading without waiting for a writer; `ok` is false when it cannot be
  // opened, with the reason on standard error.
  HeadlessControl(Machine& machine, const std::string& path);
  ~HeadlessControl();
  HeadlessControl(const HeadlessControl&) = delete;
  HeadlessControl& operator=(const HeadlessControl&) = delete;

  bool ok() const { return fd_ >= 0; }
  // One command line (without its end of line); false, with the reason in `error`, for one that
  // is not a command.
  bool Run(const std::string& line, std::string* error);

 private:
  static void PollHook(void* context);
  void Poll();

  Machine& machine_;
  int fd_ = -1;
  KeyFeed keys_;
  PointerFeed pointer_;
  std::string pending_;    // the start of a line not yet ended
  bool overlong_ = false;  // the line being read is past 255 characters
  uint64_t last_read_ms_ = 0;
};

}  // namespace machine
