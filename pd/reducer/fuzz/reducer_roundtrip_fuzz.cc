// The reducer's compressor and expander together, with their oracle: what the compressor turns
// into blocks, the gatherer and the expander give back exactly, however the blocks are cut.
//
// Input: the compressor's power, its history bits, the expander's power, the output buffer's
// length, a seed for the payload and chunk cuts, then the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "reducer_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using reducertest::Bytes;
  if (size < 5) return 0;
  const ReducerApi* api = ReducerTable();
  const uint32_t power = kReducerMinPower + data[0] % 6;
  const uint32_t history_bits = 1 + data[1] % 16;
  const uint32_t expander_power = kReducerMinPower + data[2] % 6;
  const uint16_t out_buf_length = static_cast<uint16_t>(3 + data[3] * 16);
  reducertest::Random random(data[4] * 2654435761u + 1);
  const Bytes input(data + 5, data + size);
  // Only pairs the two ends agree on: the history fits the expander's ring and the compressor
  // takes the payload.
  const uint32_t payload = out_buf_length - kReducerBlockHeaderSize;
  const uint32_t allocated = api->ReducerCompressorSize(power, static_cast<uint8_t>(history_bits));
  if (history_bits > expander_power ||
      !ReducerCompressorFits(api, power, history_bits, allocated, payload)) {
    return 0;
  }

  reducertest::Link link(power, history_bits, expander_power, out_buf_length);
  const Bytes stream = link.SendAll(input, [&] { return 1 + random.Below(payload); });
  if (link.status() != STATUS_SUCCESS) std::abort();  // the sender refused a payload it takes
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min<size_t>(1 + random.Below(700), stream.size() - at);
    if (link.Receive(stream.data() + at, n) != STATUS_SUCCESS) std::abort();
    at += n;
  }
  if (link.received() != input) std::abort();
  return 0;
}
