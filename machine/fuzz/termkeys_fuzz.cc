// The terminal front end's key and mouse decoder, with its oracle: bytes fed at once, a byte at a
// time and in the cuts the input chooses give the same scan codes and mouse reports (only a
// time-out may split a sequence, and none is given while the bytes come). At the end a time-out
// ends a pending sequence, and the decoder takes more bytes after it.
//
// Input: a seed byte for the cuts, then the terminal's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "machine/termkeys.h"

namespace {

bool Same(const machine::TermInput& a, const machine::TermInput& b) {
  return a.scan_codes == b.scan_codes && a.mouse == b.mouse;
}

template <typename Cut>
machine::TermInput Decode(const uint8_t* data, size_t size, Cut cut) {
  machine::TermKeyDecoder decoder;
  machine::TermInput out;
  for (size_t at = 0; at < size;) {
    const size_t n = std::min<size_t>(cut(), size - at);
    machine::TermKeyFeed(&decoder, data + at, n, &out);
    at += n;
  }
  if (machine::TermKeyTimeoutPending(decoder)) machine::TermKeyTimeout(&decoder, &out);
  const uint8_t enter = '\r';
  machine::TermKeyFeed(&decoder, &enter, 1, &out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t seed = data[0] * 2654435761u + 1;
  ++data;
  --size;
  const machine::TermInput whole = Decode(data, size, [&] { return size; });
  const machine::TermInput bytes = Decode(data, size, [] { return size_t{1}; });
  const machine::TermInput cut = Decode(data, size, [&] {
    seed = seed * 1103515245u + 12345u;
    return size_t{1} + (seed >> 16) % 13;
  });
  if (!Same(whole, bytes) || !Same(whole, cut)) std::abort();
  return 0;
}
