// The random device: an installable character device ("RANDOM$") whose reads give bytes of the
// host's random source. It is how a program on the machine gets unpredictable bytes: it opens the
// device and reads it through DOS, as it would a resident driver's device.
#pragma once

#include <cstdint>

#include "machine/dosfile.h"

namespace machine {

inline constexpr char kEntropyDeviceName[] = "RANDOM$";

class EntropyDevice : public CharDevice {
 public:
  // Fills all `count` bytes from the host's random source; a source that fails gives
  // kDosErrGeneralFailure and nothing read.
  uint16_t Read(uint8_t* data, uint16_t count, uint16_t* done) override;
  // The device takes nothing.
  uint16_t Write(const uint8_t* data, uint16_t count, uint16_t* done) override;
};

}  // namespace machine
