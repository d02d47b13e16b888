// The reducer's block gatherer and expander on a hostile stream, with the gatherer's oracle: the
// same bytes fed whole and in cuts the input chooses expand to the same bytes and end in the same
// status, since a block is expanded only once it is whole.
//
// Input: the expander's power (any byte: the server may announce anything), a seed for the cuts,
// then the stream of blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reducer_link.h"

namespace {

struct Outcome {
  reducertest::Bytes expanded;
  Status status;
};

template <typename Cut>
Outcome Feed(uint32_t expander_power, const uint8_t* data, size_t size, Cut cut) {
  reducertest::Link link(kReducerMinPower, kReducerHistoryBits, expander_power, 512);
  Status status = STATUS_SUCCESS;
  for (size_t at = 0; at < size && status == STATUS_SUCCESS;) {
    const size_t n = std::min<size_t>(cut(), size - at);
    status = link.Receive(data + at, n);
    at += n;
  }
  return {link.received(), status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Powers above the largest ring a receiver would allocate only refuse; keep the memory bounded.
  const uint32_t expander_power = data[0] % 18;
  reducertest::Random random(data[1] * 2654435761u + 1);
  data += 2;
  size -= 2;
  const Outcome whole = Feed(expander_power, data, size, [&] { return size; });
  const Outcome cut = Feed(expander_power, data, size, [&] { return 1 + random.Below(64); });
  if (whole.expanded != cut.expanded ||
      (whole.status == STATUS_SUCCESS) != (cut.status == STATUS_SUCCESS)) {
    std::abort();
  }
  return 0;
}
