// The BIOS video services (int 10h) for text modes, text memory at B800:0000 and B000:0000, the VESA BIOS profile, cursor, palette and DAC state, and the speaker.
#pragma once

#include <cstdint>

namespace machine {

class Machine;

class Video {
 public:
  explicit Video(Machine& machine);
  ~Video();
  Video(const Video&) = delete;
  Video& operator=(const Video&) = delete;

 private:
  Machine& machine_;
};

}  // namespace machine
