// The frame decoder on a hostile line, with two oracles: the same bytes fed whole and in cuts the
// input chooses give the same frames and the same status (the decoder keeps its state between
// blocks), and every frame delivered encodes back into a frame the decoder takes again unchanged.
//
// Input: the receive buffer's size (two bytes), a seed for the cuts, then the line's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pd/framing.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  std::vector<Bytes> frames;
  Status status = STATUS_SUCCESS;
};

Status Collect(void* owner, const uint8_t* payload, uint16_t n) {
  static_cast<Outcome*>(owner)->frames.emplace_back(payload, payload + n);
  return STATUS_SUCCESS;
}

Status Append(void* owner, const uint8_t* bytes, uint16_t n) {
  static_cast<Bytes*>(owner)->insert(static_cast<Bytes*>(owner)->end(), bytes, bytes + n);
  return STATUS_SUCCESS;
}

template <typename Cut>
Outcome Feed(uint16_t capacity, const uint8_t* data, size_t size, Cut cut) {
  Bytes buffer(capacity);
  FramingReceiver receiver{buffer.data(), capacity, 0, 0, 0};
  Outcome outcome;
  for (size_t at = 0; at < size && outcome.status == STATUS_SUCCESS;) {
    const size_t n = std::min<size_t>(cut(), size - at);
    outcome.status =
        FramingReceive(&receiver, data + at, static_cast<uint32_t>(n), Collect, &outcome);
    at += n;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint16_t capacity = static_cast<uint16_t>((data[0] | (data[1] << 8)) % 2048);
  uint32_t seed = data[2] * 2654435761u + 1;
  data += 3;
  size -= 3;
  const Outcome whole = Feed(capacity, data, size, [&] { return size; });
  const Outcome cut = Feed(capacity, data, size, [&] {
    seed = seed * 1103515245u + 12345u;
    return 1 + (seed >> 16) % 64;
  });
  if (whole.frames != cut.frames || whole.status != cut.status) std::abort();
  for (const Bytes& frame : whole.frames) {
    if (frame.size() + kFramingCrcSize > capacity) std::abort();
    Bytes wire;
    FramingEncode(frame.data(), static_cast<uint16_t>(frame.size()), Append, &wire);
    if (wire.size() != FramingEncodedSize(frame.data(), static_cast<uint16_t>(frame.size()))) {
      std::abort();
    }
    const Outcome again = Feed(capacity, wire.data(), wire.size(), [&] { return wire.size(); });
    if (again.frames.size() != 1 || again.frames[0] != frame) std::abort();
  }
  return 0;
}
