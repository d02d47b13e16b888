// The random device (machine/entropy.h).
#include "machine/entropy.h"

#include <sys/random.h>

#include <cerrno>

namespace machine {

uint16_t EntropyDevice::Read(uint8_t* data, uint16_t count, uint16_t* done) {
  *done = 0;
  uint16_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called
  // until the count is filled. On failure the caller sees zero bytes done, even after a partial
  // fill.
  while (got < count) {
    const ssize_t n = getrandom(data + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return kDosErrGeneralFailure;
    got = static_cast<uint16_t>(got + n);
  }
  *done = got;
  return kDosOk;
}

uint16_t EntropyDevice::Write(const uint8_t*, uint16_t, uint16_t* done) {
  *done = 0;
  return kDosErrAccessDenied;
}

}  // namespace machine
