// DOS console output. Characters written to the console (DOS direct console output, the CON
// device, standard output) go to the machine's text screen through the BIOS teletype: the
// character at the cursor in video memory at B800:0000, CR, LF, backspace, bell, scrolling. A
// headless run also writes them, filtered to printable text, to the host's standard output, so
// that scripts can read what the program printed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace machine {

class Arena;
class Pic;

class Console {
 public:
  // `mirror` receives the filtered text (null: none). Characters go to the screen through the
  // BIOS teletype (int 10h AH=0Eh) once a video BIOS has installed it.
  Console(Arena& arena, Pic& pic, std::FILE* mirror);

  void set_mirror(std::FILE* mirror) { mirror_ = mirror; }

  void PutChar(uint8_t c);
  void Write(const char* text);

  // The teletype into text memory at the BIOS data area's cursor, for a machine without a video
  // BIOS.
  void Teletype(uint8_t c);

  // Everything mirrored so far (for tests).
  const std::string& mirrored() const { return mirrored_; }

 private:
  void Mirror(uint8_t c);

  Arena& arena_;
  Pic& pic_;
  std::FILE* mirror_;
  std::string mirrored_;
  bool last_cr_ = false;
};

}  // namespace machine
